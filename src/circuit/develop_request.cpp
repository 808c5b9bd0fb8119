/*
 * Builds the request record that the development roads and their plug-ins read, and translates its
 * lens part into the form the colour-aberration code takes. The request is first filled from the
 * settings and the mosaic, with no host handle or destination; separate steps then add progress,
 * host access and output planes where a road needs them. The colour-aberration translation comes
 * last, since it may query the host through the handle stored in the request.
 */
#include "circuit/develop_request.h"

#include <cmath>
#include <cstring>

#include "core/fixed_point.h"
#include "host/callbacks.h"
#include "host/optical_center_shift.h"
#include "xel/properties.h"

namespace xel::circuit {
namespace {

// The colour-aberration coefficients reach development in this unit.
constexpr double kCaCoefficientScale = 0.21635;
// Where the lens record's format word lies, and the format development expects there.
constexpr size_t kLensCaFormatByte = 698;
constexpr uint16_t kLensCaFormat = 0x300;

}  // namespace

// Zeroing the whole record also nulls the pixel and block pointers, so a later test for null shows
// whether a development allocated anything.
void ResetRawDevelopOutput(RawDevelopOutput* output, uint32_t width, uint32_t height) {
  std::memset(output, 0, sizeof(*output));
  output->width = width;
  output->height = height;
  output->format = kRgbFormatBgr16;  // with attribute0 = 1: the word 0x10002
  output->attribute0 = 1;
}

// The request points at the description and the row word inside the same frame. The frame must
// therefore outlive the request's use and must not be copied or moved once filled. Fields not set
// here stay zero from the clearing at the start.
void BuildRawDevelopRequest(const CircuitCall& call, const CircuitSettings& s, const DevelopMosaic& mosaic,
                            DevelopRequestFrame* frame) {
  std::memset(frame, 0, sizeof(*frame));
  RawImageDesc& desc = frame->mosaic;
  desc.width = static_cast<uint16_t>(mosaic.width);
  desc.height = static_cast<uint16_t>(mosaic.height);
  desc.regionX = mosaic.regionX;
  desc.regionY = mosaic.regionY;
  desc.regionWidth = mosaic.regionWidth;
  desc.regionHeight = mosaic.regionHeight;
  desc.modelIndex = static_cast<uint16_t>(s.modelIndex);
  desc.samples = mosaic.samples;
  desc.bitDepth = kDevelopBitDepth;
  for (int i = 0; i < 4; ++i) {
    desc.whiteBalance[i] = static_cast<uint16_t>(s.whiteBalance[i]);
    desc.blackLevels[i] = static_cast<uint16_t>(s.blackLevels[i]);
  }
  desc.bayerPhase = static_cast<uint16_t>(s.bayerPhase);
  // Two bytes per sample and no padding: a mosaic 6032 samples wide has rows of 12064 bytes.
  desc.rowBytes = 2 * mosaic.width;

  RawDevelopRequest& r = frame->request;
  r.mosaic = &desc;
  r.one = 1;
  r.developOption = s.developOption;
  r.modelIndex = s.modelIndex;
  r.isoSpeed = s.isoSpeed;
  r.rowWord = &frame->rowWord;
  r.developFlag = s.developFlag;
  r.two = 2;
  r.cancel = call.hostCancel;
  const uint32_t caEnabled = s.caStrength != 0.0 ? 1 : 0;  // a NaN counts as not 0
  for (uint32_t& word : r.caEnabled) word = caEnabled;
  r.caRed = s.caRed * kCaCoefficientScale;
  r.caBlue = s.caBlue * kCaCoefficientScale;
  // Converts a percentage to a fixed-point factor where 1024 is the whole: 100 gives 1024 and 50
  // gives 512, with fractions cut off.
  r.caStrength = static_cast<uint16_t>(TruncateToInt32(s.caStrength * 1024 / 100));
  r.pixelPitchNm = static_cast<uint16_t>(s.pixelPitchNm);
  std::memcpy(r.lensCaRecord, s.lensCaRecord.data(), sizeof(r.lensCaRecord));
  // Must follow the copy above, which would otherwise put the host's own format word back.
  std::memcpy(r.lensCaRecord + kLensCaFormatByte, &kLensCaFormat, sizeof(kLensCaFormat));
  r.lensWord = s.lensWord;
  r.apertureWord = static_cast<uint16_t>(s.apertureWord);
  r.settingsVersion = static_cast<float>(s.settingsVersion);
  r.shotWord = static_cast<uint16_t>(s.shotWord);
  r.mosaicWidth = mosaic.width;
  r.mosaicHeight = mosaic.height;
  r.opticalCentreX = s.opticalCentre[0];
  r.opticalCentreY = s.opticalCentre[1];
  r.sensorX = mosaic.sensorX;
  r.sensorY = mosaic.sensorY;
  r.altIsoIndex = s.altIsoIndex;
  r.chromaIsoIndex = s.chromaIsoIndex;
  r.isoIndex = s.isoIndex;
  r.fNumber = s.fNumber;
  // Gains are fixed-point with 1024 as 1.0, so 2048 becomes 2.0. Index 3 is blue and index 0 is
  // red.
  r.blueGain = s.whiteBalance[3] / 1024.0;
  r.redGain = s.whiteBalance[0] / 1024.0;
  r.whiteLevel = s.whiteLevel;
  // Counts in steps of 1/6000. An exposure value of 0.25 gives 1500.5, which is cut to 1500; the
  // added half rounds positive values to the nearest step.
  r.exposureValue = TruncateToInt32(s.exposureValue * 6000 + 0.5);
  std::memcpy(r.lensExtraRecord, s.lensExtraRecord.data(), sizeof(r.lensExtraRecord));
  r.lensExtraRecordRead = s.lensExtraRecordRead ? 1 : 0;
  // If the table was not read, the request's copy stays all zero. The built-in development tests
  // the same flag before it builds gains from it.
  if (s.nrGainTableRead) std::memcpy(r.nrGainTable, s.nrGainTable.data(), sizeof(r.nrGainTable));
  // Stays null until SetRequestHost runs, so code that reaches the host through the request has to
  // come after that call.
  r.settings = nullptr;
  r.pluginMode = host::Settings(call.settings).Get(host::property::kPluginMode);
}

void SetRequestProgress(const CircuitCall& call, RawDevelopRequest* request) {
  request->progress = call.progress;
  request->progressMode = 2;
  request->progressContext = call.progressContext;
}

// Puts the host's property functions and the settings handle in together, because the functions
// are called with that handle.
void SetRequestHost(XelHandle settings, RawDevelopRequest* request) {
  const host::ImageHandlerTable& callbacks = host::Callbacks();
  request->getProperty = callbacks.getProperty;
  request->queryProperty = callbacks.queryProperty;
  request->setProperty = callbacks.setProperty;
  request->settings = settings;
}

// Copies the window but only the addresses of the four planes; the planes remain the caller's and
// must stay valid while the plug-in writes them.
void SetRequestDestination(const DevelopDestination& destination, RawDevelopRequest* request) {
  std::memcpy(request->outputWindow, destination.window, sizeof(request->outputWindow));
  for (int i = 0; i < 4; ++i) request->outputPlanes[i] = destination.planes[i];
  request->outputRowBytes = destination.rowBytes;
}

// Copies both lens records out of the request into the caller's storage and points the result at
// them, so that storage must outlive the result. The two switches come from different words of
// caEnabled, which BuildRawDevelopRequest sets alike.
lens::ColorAberrationRequest ColorAberrationRequestOf(const RawDevelopRequest& r, ColorAberrationRecords* records) {
  static_assert(sizeof(RawDevelopRequest::lensExtraRecord) >= sizeof(lens::LensRadiusMapRecord));
  static_assert(sizeof(RawDevelopRequest::lensCaRecord) == sizeof(XelLensColorAberrationRecord));
  std::memcpy(&records->lens, r.lensCaRecord, sizeof(records->lens));
  std::memcpy(&records->radiusMap, r.lensExtraRecord, sizeof(records->radiusMap));
  lens::ColorAberrationRequest c;
  c.enabled = r.caEnabled[0] != 0;
  c.radial = r.caEnabled[2] != 0;
  c.mapped = r.lensExtraRecordRead != 0;
  c.redLinear = r.caRed;
  c.blueLinear = r.caBlue;
  c.gain = static_cast<int16_t>(r.caStrength);
  c.pixelPitchNm = r.pixelPitchNm;
  c.lensRecord = &records->lens;
  c.imageWidth = static_cast<int32_t>(r.mosaicWidth);
  c.imageHeight = static_cast<int32_t>(r.mosaicHeight);
  c.centreX = r.opticalCentreX;
  c.centreY = r.opticalCentreY;
  c.columnOffset = r.sensorX;
  c.rowOffset = r.sensorY;
  c.radiusMap = &records->radiusMap;
  // The radial rule's centre moves by the host's optical-centre shift, asked only when that rule runs.
  // The centre record counts rows downward, the host's other shifts upward.
  if (c.enabled && !c.mapped && c.radial && c.pixelPitchNm != 0) {
    const host::ImageHandlerTable& host = host::Callbacks();
    double shiftX = 0, shiftY = 0;
    host::GetOpticalCenterShift(r.settings, host.getProperty, host.setProperty, host.queryProperty, &shiftX, &shiftY,
                                0);
    uint32_t recordPresent = 0;
    // Without a query function the flag stays 0 and the record counts as absent.
    if (host.queryProperty != nullptr) host.queryProperty(r.settings, XEL_PROP_OPTICAL_CENTRE_RECORD, &recordPresent);
    c.centreShiftX = shiftX;
    // A vertical shift of 3 stays 3 when the centre record is present and becomes -3 otherwise, so
    // both sources end up counting downward.
    c.centreShiftY = recordPresent == 1 ? shiftY : -shiftY;
  }
  return c;
}

}  // namespace xel::circuit
