/*
 * The math module beside the library: resampling and the two-dimensional discrete Fourier transforms.
 * On Windows the library imports these by ordinal (1 to 8, in the order below); elsewhere by name.
 * The module keeps no state and every function may run on several threads at once.
 */
#ifndef XEL_XELMATH_H
#define XEL_XELMATH_H

#include <stdint.h>

#include "xel/xelcore.h"

#if defined(_WIN32)
#if defined(XEL_BUILDING_MATH)
#define XEL_MATH_API __declspec(dllexport)
#else
#define XEL_MATH_API __declspec(dllimport)
#endif
#else
#define XEL_MATH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  XEL_RESIZE_BILINEAR = 2,
  XEL_RESIZE_BICUBIC = 4, /* Catmull-Rom */
  XEL_RESIZE_AREA = 8
};

XEL_MATH_API uint32_t XelMathInitialize(void* a, void* b, void* c, void* d); /* 1: answers 0 */
XEL_MATH_API uint32_t XelMathTerminate(void);                                /* 2: answers 0 */
/* 3 and 4: interleaved pixels of 1 to 4 samples of 8 or 16 bits; 7 for another mode or depth, 96 for a
 * null buffer, an empty size or a region outside the source. */
XEL_MATH_API uint32_t XelMathResize(uint32_t mode, uint32_t channels, uint32_t bits, const void* source,
                                    XelSize32 sourceSize, uint32_t sourceStride, void* destination,
                                    XelSize32 destinationSize, uint32_t destinationStride);
XEL_MATH_API uint32_t XelMathResizeWithRegion(uint32_t mode, uint32_t channels, uint32_t bits, const void* source,
                                              XelSize32 sourceSize, uint32_t sourceStride,
                                              const XelResizeRegion* region, void* destination,
                                              XelSize32 destinationSize, uint32_t destinationStride);
/* 5 to 8: forward (unscaled, exp(-2 pi i ...)) and inverse (divided by width x height) transforms. */
XEL_MATH_API uint32_t XelMathForwardDft(float* realIn, float* imagIn, float* realOut, float* imagOut, int32_t width,
                                        int32_t height, int32_t planes);
XEL_MATH_API uint32_t XelMathInverseDft(float* realIn, float* imagIn, float* realOut, float* imagOut, int32_t width,
                                        int32_t height, int32_t planes);
XEL_MATH_API uint32_t XelMathForwardDftD(double* realIn, double* imagIn, double* realOut, double* imagOut,
                                         int32_t width, int32_t height, int32_t planes);
XEL_MATH_API uint32_t XelMathInverseDftD(double* realIn, double* imagIn, double* realOut, double* imagOut,
                                         int32_t width, int32_t height, int32_t planes);

#ifdef __cplusplus
}
#endif

#endif /* XEL_XELMATH_H */
