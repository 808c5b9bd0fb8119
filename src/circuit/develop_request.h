// The request that hands one development job of a Bayer mosaic to RAW development, to the colour
// aberration correction and to the noise-reduction plug-ins. The plug-ins are separate modules that read
// it by offset, so its layout is fixed byte for byte; everything not named here is zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "circuit/circuit_call.h"
#include "circuit/circuit_settings.h"
#include "core/rgb_image.h"
#include "lens/lens.h"
#include "xel/xelcore.h"

namespace xel::circuit {

// The mosaic as the request describes it.
struct RawImageDesc {
  uint16_t width;
  uint16_t height;
  uint16_t regionX, regionY, regionWidth, regionHeight;  // the source image inside the mosaic
  uint16_t modelIndex;
  uint8_t reserved14[10];
  uint16_t* samples;  // rows packed
  uint8_t bitDepth;   // 14
  uint8_t reserved33;
  uint16_t whiteBalance[4];  // R, G1, G2, B; 1024 = 1.0
  uint16_t blackLevels[4];
  uint16_t bayerPhase;
  uint32_t rowBytes;
  uint8_t reserved56[56];
};
static_assert(offsetof(RawImageDesc, modelIndex) == 0x0c && offsetof(RawImageDesc, samples) == 0x18 &&
              offsetof(RawImageDesc, bitDepth) == 0x20 && offsetof(RawImageDesc, whiteBalance) == 0x22 &&
              offsetof(RawImageDesc, blackLevels) == 0x2a && offsetof(RawImageDesc, bayerPhase) == 0x32 &&
              offsetof(RawImageDesc, rowBytes) == 0x34 && sizeof(RawImageDesc) == 112);

// The result of a development: interleaved four-sample pixels in a block that the receiver frees.
using RawDevelopOutput = RgbImageBuffer;
inline constexpr size_t kRawDevelopOutputBytes = 32;  // what crosses to the callee
static_assert(offsetof(RgbImageBuffer, stride) == 0x18 && offsetof(RgbImageBuffer, format) == 0x1c);

// Sets the output record to {null, null, width, height, 0, 0x10002} before a development.
void ResetRawDevelopOutput(RawDevelopOutput* output, uint32_t width, uint32_t height);

struct RawDevelopRequest {
  RawDevelopOutput* output;  // null unless the branch develops into a buffer
  RawImageDesc* mosaic;
  uint32_t one;  // 1
  uint32_t reserved14;
  uint32_t developOption;
  uint32_t reserved1c;
  uint32_t modelIndex;
  uint32_t isoSpeed;
  uint32_t* rowWord;  // a word of the step, 0 at first; development writes its row count there
  uint32_t developFlag;
  uint32_t two;  // 2
  uint8_t reserved38[8];
  uint32_t* cancel;  // the circuit's cancel word, passed through
  uint8_t reserved48[8];
  uint32_t caEnabled[4];  // 1 when the colour-aberration strength is not 0.0
  double caRed;           // x 0.21635
  double caBlue;
  uint16_t caStrength;  // 1024 = 100 %
  uint16_t pixelPitchNm;
  uint8_t lensCaRecord[712];  // with the u16 at record byte 698 set to 0x300
  uint8_t reserved33c[20];
  uint32_t lensWord;
  uint16_t apertureWord;
  uint8_t reserved356[2];
  float settingsVersion;
  uint16_t shotWord;
  uint8_t reserved35e[10];
  uint32_t mosaicWidth;
  uint32_t mosaicHeight;
  double opticalCentreX;
  double opticalCentreY;
  double sensorX;  // of mosaic sample (0, 0)
  double sensorY;
  uint8_t reserved390[64];
  double altIsoIndex;
  double chromaIsoIndex;
  double isoIndex;
  double fNumber;
  double blueGain;  // white-balance gain / 1024
  double redGain;
  uint32_t whiteLevel;
  uint8_t reserved404[712];
  int32_t exposureValue;  // x 6000, rounded
  uint8_t lensExtraRecord[876];
  uint32_t lensExtraRecordRead;
  uint8_t reserveda40[4];
  uint8_t nrGainTable[128];
  uint8_t reservedac4[92];
  XelHandle settings;
  uint32_t pluginMode;
  uint8_t reservedb2c[4];
  XelProgressFn progress;
  uint32_t progressMode;  // 2 while progress is given
  uint8_t reservedb3c[4];
  void* progressContext;
  XelGetPropertyFn getProperty;
  XelQueryPropertyFn queryProperty;
  XelSetPropertyFn setProperty;
  int32_t outputWindow[4];    // x, y, width, height of the destination
  uint16_t* outputPlanes[4];  // destination planes 6, 7, 8, 9
  uint32_t outputRowBytes;
  uint8_t reservedb94[20];
  uint32_t hardwareModelNr;  // 1 for the hardware-model noise reduction
  uint32_t pluginExtraWord;
};
static_assert(offsetof(RawDevelopRequest, developOption) == 0x018 && offsetof(RawDevelopRequest, rowWord) == 0x028 &&
              offsetof(RawDevelopRequest, cancel) == 0x040 && offsetof(RawDevelopRequest, caEnabled) == 0x050 &&
              offsetof(RawDevelopRequest, caStrength) == 0x070 && offsetof(RawDevelopRequest, lensCaRecord) == 0x074 &&
              offsetof(RawDevelopRequest, lensWord) == 0x350 && offsetof(RawDevelopRequest, settingsVersion) == 0x358 &&
              offsetof(RawDevelopRequest, shotWord) == 0x35c && offsetof(RawDevelopRequest, mosaicWidth) == 0x368 &&
              offsetof(RawDevelopRequest, opticalCentreX) == 0x370 && offsetof(RawDevelopRequest, sensorX) == 0x380 &&
              offsetof(RawDevelopRequest, altIsoIndex) == 0x3d0 && offsetof(RawDevelopRequest, redGain) == 0x3f8 &&
              offsetof(RawDevelopRequest, whiteLevel) == 0x400 && offsetof(RawDevelopRequest, exposureValue) == 0x6cc &&
              offsetof(RawDevelopRequest, lensExtraRecord) == 0x6d0 &&
              offsetof(RawDevelopRequest, lensExtraRecordRead) == 0xa3c &&
              offsetof(RawDevelopRequest, nrGainTable) == 0xa44 && offsetof(RawDevelopRequest, settings) == 0xb20 &&
              offsetof(RawDevelopRequest, pluginMode) == 0xb28 && offsetof(RawDevelopRequest, progress) == 0xb30 &&
              offsetof(RawDevelopRequest, progressMode) == 0xb38 &&
              offsetof(RawDevelopRequest, progressContext) == 0xb40 &&
              offsetof(RawDevelopRequest, getProperty) == 0xb48 && offsetof(RawDevelopRequest, setProperty) == 0xb58 &&
              offsetof(RawDevelopRequest, outputWindow) == 0xb60 &&
              offsetof(RawDevelopRequest, outputPlanes) == 0xb70 &&
              offsetof(RawDevelopRequest, outputRowBytes) == 0xb90 &&
              offsetof(RawDevelopRequest, hardwareModelNr) == 0xba8 &&
              offsetof(RawDevelopRequest, pluginExtraWord) == 0xbac && sizeof(RawDevelopRequest) == 2992);

// The mosaic that a step develops and where the source image lies in it.
struct DevelopMosaic {
  uint16_t* samples;  // rows packed
  uint32_t width;
  uint32_t height;
  uint16_t regionX, regionY, regionWidth, regionHeight;
  double sensorX, sensorY;  // of sample (0, 0)
};

// What a step owns for the length of one request: the request, its mosaic record and its row word.
struct DevelopRequestFrame {
  RawDevelopRequest request;
  RawImageDesc mosaic;
  uint32_t rowWord;
};

// Fills every byte of the frame from the settings, the mosaic and the call. The output record, the
// progress fields, the callbacks and the destination fields stay zero: the steps set them when their
// branch needs them (SetRequestProgress, SetRequestHost, SetRequestDestination).
void BuildRawDevelopRequest(const CircuitCall& call, const CircuitSettings& settings, const DevelopMosaic& mosaic,
                            DevelopRequestFrame* frame);
void SetRequestProgress(const CircuitCall& call, RawDevelopRequest* request);
void SetRequestHost(XelHandle settings, RawDevelopRequest* request);

struct DevelopDestination {
  int32_t window[4];    // x, y, width, height
  uint16_t* planes[4];  // planes 6, 7, 8 and 9
  uint32_t rowBytes;
};
void SetRequestDestination(const DevelopDestination& destination, RawDevelopRequest* request);

// What the lateral colour-aberration correction reads of a request: its switches, coefficients and
// lens record, the mosaic's size, the optical centre and where the mosaic lies on the sensor, the radius
// map of the extra lens record and, for the radial rule, the optical-centre shift the host gives for the
// request's settings handle (set it first). The two records are copied into `records`, which the
// correction then reads.
struct ColorAberrationRecords {
  XelLensColorAberrationRecord lens;
  lens::LensRadiusMapRecord radiusMap;
};
lens::ColorAberrationRequest ColorAberrationRequestOf(const RawDevelopRequest& request,
                                                      ColorAberrationRecords* records);

// The plug-ins' block: its address when the host gave it, else null.
inline const void* NrPluginBlockOrNull(const CircuitSettings& settings) {
  return settings.nrPluginBlockRead ? settings.nrPluginBlock.data() : nullptr;
}

}  // namespace xel::circuit
