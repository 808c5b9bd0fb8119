/*
 * XelCoreSub: the image-processing core of a RAW developer.
 *
 * This is the whole C interface of the library: the exports, the host callbacks it calls, the status codes
 * and the records that cross between host and library. Valid C99 and C++11. Every export returns a status,
 * 0 for success, and never lets an exception or a signal out.
 *
 * Properties are addressed by 32-bit ids; include/xel/properties.h names the ones the library reads.
 */
#ifndef XEL_XELCORE_H
#define XEL_XELCORE_H

#include <stddef.h>
#include <stdint.h>

/* The version of this interface; the installed CMake package and pkg-config file give the same. */
#define XEL_VERSION_MAJOR 1
#define XEL_VERSION_MINOR 0
#define XEL_VERSION_PATCH 0

#if defined(_WIN32)
#if defined(XEL_BUILDING_LIBRARY)
#define XEL_API __declspec(dllexport)
#else
#define XEL_API __declspec(dllimport)
#endif
#else
#define XEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------------------------------------ */

enum {
  XEL_OK = 0,
  XEL_CALLBACKS_INCOMPLETE = 2, /* XelCSSetImageHandler: a slot is still empty; also a failed engine or lens
                                   curve, and a required record missing on circuits 38, 39 and 42 */
  XEL_OUT_OF_MEMORY = 3,        /* or a size out of range; on circuit 11's built-in and M roads also a required
                                   record missing (the host guide gives each circuit's answer) */
  XEL_CANCELLED = 5,            /* every stop on the cancel word, whatever non-zero value stopped it */
  XEL_NOT_SUPPORTED = 7,
  XEL_PLUGIN_MISSING = 10,    /* the noise-reduction plug-in a road needs is not installed */
  XEL_CALLBACKS_MISSING = 12, /* a callback the call needs is not registered */
  XEL_IMAGE_MISSING = 13,
  XEL_INVALID_ARGUMENT = 96, /* also a region that shares no sample with the source, a stride below the width or a
                                plane 6 to 9 of a development's destination (circuits 11, 38, 39, 42, 46) that
                                the host does not give: checked before any work */
  XEL_INVALID_OBJECT = 208
};

/* ---- Host callbacks ---------------------------------------------------------------------------------- */

typedef void* XelHandle; /* a settings handle, an image or an image list: opaque to the library */

/* The record GetImageInfo fills. The library provides all 192 bytes and reads only the named fields. */
typedef struct XelImageInfo {
  uint8_t reserved0[12];
  uint32_t width;      /* 12: pixels */
  uint32_t height;     /* 16: rows */
  int32_t frameX;      /* 20: the valid area within the full image */
  int32_t frameY;      /* 24 */
  int32_t frameWidth;  /* 28 */
  int32_t frameHeight; /* 32 */
  int32_t rowStride;   /* 36: bytes from one row of a plane to the next */
  uint8_t reserved40[20];
  uint32_t kind; /* 60: the kind CreateImage receives */
  uint8_t reserved64[128];
} XelImageInfo;

typedef uint32_t (*XelGetPropertyFn)(XelHandle handle, uint32_t id, uint32_t index, uint32_t size, void* out);
typedef uint32_t (*XelQueryPropertyFn)(XelHandle handle, uint32_t id, uint32_t* present);
typedef uint32_t (*XelGetImageInfoFn)(XelHandle image, XelImageInfo* out);
typedef uint32_t (*XelGetImagePlaneFn)(XelHandle image, uint32_t plane, void** out);
typedef uint32_t (*XelSetPropertyFn)(XelHandle handle, uint32_t id, uint32_t index, uint32_t size, const void* in);
typedef uint32_t (*XelGetChildCountFn)(XelHandle list, uint32_t* count);
typedef uint32_t (*XelGetChildFn)(XelHandle list, uint32_t index, XelHandle* child);
typedef uint32_t (*XelAddChildFn)(XelHandle list, XelHandle image);
typedef uint32_t (*XelCreateImageFn)(XelHandle templateImage, uint32_t sampleBits, uint32_t plane, uint32_t kind,
                                     XelHandle* out);
typedef uint32_t (*XelImageHandler9Fn)(void); /* must be registered; never called */
typedef uint32_t (*XelReleaseImageFn)(XelHandle image);

/* Called with a position on the host's scale. The library clears *cancel before each call; a host that
 * sets it to 1 and returns 0 cancels (status 5). Whether a non-zero return stops the call differs by
 * circuit: circuits 42 and 46 and the Bayer pre-pass stop with that status, circuits 40 and 41 with 5,
 * circuit 36 goes on and answers the last row's value, and circuits 11 (built-in road), 38, 39, 44 and 45
 * do not read it; the host guide says so per circuit.
 * It may be called from the library's worker threads, one call at a time. */
typedef uint32_t (*XelProgressFn)(int32_t position, void* context, uint32_t* cancel);

/* ---- Records ----------------------------------------------------------------------------------------- */

/* The host's own image record, which an image handle points to. Circuits 35, 36, 44, 45 and 47 read these
 * fields of it directly; the rest of it belongs to the host. */
typedef struct XelHostImageRecord {
  uint8_t reserved0[60];
  int32_t width;  /* 60 */
  int32_t height; /* 64 */
  uint8_t reserved68[8];
  int32_t rowStride; /* 76: bytes */
  uint8_t reserved80[4];
  int32_t pixelFormat;    /* 84: 1 to 12 */
  uint32_t layout;        /* 88: 1 planar, 2 interleaved */
  uint32_t bitsPerSample; /* 92 */
  uint8_t reserved96[88];
  uint32_t scaleCode; /* 184: 13 scales host coordinates by the exposure step (circuit 36) */
  uint8_t reserved188[8356];
  void* planes[4]; /* 8544: P0 to P3; P3 only for pixel format 5 */
} XelHostImageRecord;

typedef struct XelSize32 {
  uint32_t width;
  uint32_t height;
} XelSize32;

typedef struct XelResizeRegion {
  uint32_t x; /* handed to the resampler unread by the library itself */
  uint32_t y;
  uint32_t width;
  uint32_t height;
} XelResizeRegion;

/* A row renderer handed out by XelCSGetFunctionList. size packs width (low 32 bits) and height (high). */
typedef uint32_t (*XelRenderFn)(const void* context, uint64_t size, const void* value16, uint64_t reserved0,
                                uint32_t reserved1, uint32_t reserved2, uint32_t reserved3);

typedef struct XelFunctionList {
  uint32_t size; /* always 120 after the call */
  uint32_t reserved;
  XelRenderFn renderRgb;
  XelRenderFn renderYcc;
  void* unused[12];
} XelFunctionList;

/* Lens records; their layouts are in include/xel/lens.h. */
typedef struct XelTamblinRequest XelTamblinRequest;
typedef struct XelImageArea XelImageArea;
typedef struct XelRestoreRegion XelRestoreRegion;
typedef struct XelLensColorAberrationRecord XelLensColorAberrationRecord;
typedef struct XelRecoveryFilter XelRecoveryFilter;

/* ---- Lifecycle --------------------------------------------------------------------------------------- */

/* The four arguments go unread to the math module's initialisation, whose result this returns. */
XEL_API uint32_t XelCSInitialize(void* math0, void* math1, void* math2, void* math3);
XEL_API uint32_t XelCSTerminate(void);
/* A null argument keeps the callback registered before; 2 while any slot is still empty. */
XEL_API uint32_t XelCSSetImageHandler(XelGetPropertyFn getProperty, XelQueryPropertyFn queryProperty,
                                      XelGetImageInfoFn getImageInfo, XelGetImagePlaneFn getImagePlane,
                                      XelSetPropertyFn setProperty, XelGetChildCountFn getChildCount,
                                      XelGetChildFn getChild, XelAddChildFn addChild, XelCreateImageFn createImage,
                                      XelImageHandler9Fn handler9, XelReleaseImageFn releaseImage);
/* Ids 0xF0522 (mode word) and 0xF0523 (worker threads), size 4; anything else gives 7. */
XEL_API uint32_t XelCSSetSystemPropertyData(uint32_t id, uint32_t reserved, uint32_t size, const void* value);
/* Frees a block the library handed to the host; null is allowed. */
XEL_API uint32_t XelCSReleaseData(void* block);

/* ---- Processing -------------------------------------------------------------------------------------- */

/* region points to {x, y, width, height}. cancel, when not null, stops circuits 11 (its built-in road),
 * 38, 39 and 42 on any non-zero value, with 5; circuit 46 and circuit 11's plug-in roads hand it to the
 * plug-in, and the other circuits do not read it. */
XEL_API uint32_t XelCSProcessImageProcessingCircuit(uint32_t circuit, XelHandle settings, XelHandle source,
                                                    XelHandle second, XelHandle third, XelHandle destination,
                                                    const int32_t* region, XelProgressFn progress, void* reserved,
                                                    void* progressContext, uint32_t* cancel);
XEL_API uint32_t XelCSProcessImageProcessingCircuitEx(uint32_t circuit, void* reserved0, uint32_t mode,
                                                      XelHandle settings, XelHandle inputs, XelHandle outputs,
                                                      void* reserved1, XelProgressFn progress, uint32_t progressMode,
                                                      void* progressContext);
XEL_API uint32_t XelCSGetSetup(XelHandle settings, uint32_t* value);
XEL_API uint32_t XelCSGetFunctionList(XelFunctionList* table);

/* ---- Resampling and transforms (the math module does the work) --------------------------------------- */

XEL_API uint32_t XelCSResize(uint32_t mode, uint32_t channels, uint32_t bits, const void* source, XelSize32 sourceSize,
                             uint32_t sourceStride, void* destination, XelSize32 destinationSize,
                             uint32_t destinationStride);
XEL_API uint32_t XelCSResizeWithRegion(uint32_t mode, uint32_t channels, uint32_t bits, const void* source,
                                       XelSize32 sourceSize, uint32_t sourceStride, const XelResizeRegion* region,
                                       void* destination, XelSize32 destinationSize, uint32_t destinationStride);
/* Two-dimensional discrete Fourier transforms of `planes` planes of width x height samples, back to back,
 * origin at (0, 0); in place allowed. The forward transform is unscaled with exp(-2 pi i ...); the inverse
 * is divided by width x height. */
XEL_API uint32_t XelCSConvertOtfFromPsf(float* realIn, float* imagIn, float* realOut, float* imagOut, int32_t width,
                                        int32_t height, int32_t planes);
XEL_API uint32_t XelCSConvertPsfFromOtf(float* realIn, float* imagIn, float* realOut, float* imagOut, int32_t width,
                                        int32_t height, int32_t planes);
XEL_API uint32_t XelCSConvertOtfFromPsf_D(double* realIn, double* imagIn, double* realOut, double* imagOut,
                                          int32_t width, int32_t height, int32_t planes);
XEL_API uint32_t XelCSConvertPsfFromOtf_D(double* realIn, double* imagIn, double* realOut, double* imagOut,
                                          int32_t width, int32_t height, int32_t planes);

/* ---- Lens correction --------------------------------------------------------------------------------- */

XEL_API uint32_t XelCSApplyTamblin(uint16_t* image, XelSize32 size, const XelImageArea* area,
                                   const XelRestoreRegion* region, uint16_t* output, const XelTamblinRequest* request,
                                   double amount, uint64_t hasLensAberrationRecord, uint32_t reserved,
                                   const uint8_t* measurement, uint32_t measurementSize,
                                   const XelLensColorAberrationRecord* aberration, XelRecoveryFilter* filter,
                                   XelRecoveryFilter** madeFilter, const uint8_t* lensData, uint32_t lensDataSize,
                                   uint8_t** newLensData, uint32_t* newLensDataSize);
XEL_API uint32_t XelCSPrepareTamblinRecoveryLensData(const XelTamblinRequest* request, double amount,
                                                     uint8_t** lensData, uint32_t* lensDataSize);
XEL_API uint32_t XelCSCreateAberrationLensData(const uint16_t* image, XelSize32 size, const XelImageArea* area,
                                               const XelTamblinRequest* request,
                                               const XelLensColorAberrationRecord* aberration, void* reserved,
                                               void** measurement, uint32_t* measurementSize);
/* codes and heights hold count values (heights on the scale 4095 = 21.635 mm, increasing); out receives
 * outCount + 1 values, out[i] at height i on that scale. 2 when no curve can be made (a count below 1, a
 * last height of 0 or above outCount), 96 for a null array; heights out of order are not refused. */
XEL_API uint32_t XelCSOptiGetDistortionLensData(uint16_t* codes, uint16_t* heights, int16_t count, double* out,
                                                int32_t outCount);
/* These three follow the engine convention: 1 success, 0 failure. */
XEL_API uint32_t XelCSTMB_AllocRecoveryFilter(XelRecoveryFilter** filter);
XEL_API uint32_t XelCSTMB_CopyRecoveryFilter(const XelRecoveryFilter* source, XelRecoveryFilter* destination);
XEL_API uint32_t XelCSTMB_ReleaseRecoveryFilter(XelRecoveryFilter** filter);

#ifdef __cplusplus
}
#endif

#endif /* XEL_XELCORE_H */
