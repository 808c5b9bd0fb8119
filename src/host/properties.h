// Every property the library reads, named once with its type and default. Logic names a property by
// these constants, never by its number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/settings.h"
#include "xel/properties.h"

namespace xel::host::property {

inline constexpr Property<uint32_t> kCameraModelId{XEL_PROP_CAMERA_MODEL_ID, 0};
inline constexpr Property<uint32_t> kIsoSpeed{XEL_PROP_ISO_SPEED, 0};

// ---- Circuit settings: what the circuit entry reads before every circuit ----------------------------

template <size_t N>
using Bytes = std::array<uint8_t, N>;
using FourWords = std::array<uint32_t, 4>;
using DoublePair = std::array<double, 2>;

// A fraction as the host stores it: signed numerator, unsigned denominator.
struct HostFraction {
  int32_t numerator;
  uint32_t denominator;
};

inline constexpr Property<Bytes<256>> kNrPluginBlock{XEL_PROP_NR_PLUGIN_BLOCK, {}};
inline constexpr Property<Bytes<256>> kSecondPluginBlock{XEL_PROP_SECOND_PLUGIN_BLOCK, {}};
inline constexpr Property<Bytes<256>> kBayerFirFallback{XEL_PROP_BAYER_FIR_FALLBACK, {}};
inline constexpr Property<uint32_t> kDevelopOption{XEL_PROP_DEVELOP_OPTION, 0};
inline constexpr Property<double> kExposureValue{XEL_PROP_EXPOSURE_VALUE, 0.0};
inline constexpr Property<Bytes<48>> kImageOffsets{XEL_PROP_IMAGE_OFFSETS, {}};
// What the library reads of the image offsets block: the frame's size and where the image lies in it.
struct ImageOffsets {
  uint8_t unread0[24];
  uint32_t frameWidth, frameHeight;
  int32_t x, y;
  uint8_t unread40[8];
};
static_assert(offsetof(ImageOffsets, frameWidth) == 24 && offsetof(ImageOffsets, frameHeight) == 28 &&
              offsetof(ImageOffsets, x) == 32 && offsetof(ImageOffsets, y) == 36 && sizeof(ImageOffsets) == 48);
inline ImageOffsets ParseImageOffsets(const Bytes<48>& block) {
  ImageOffsets offsets;
  std::memcpy(&offsets, block.data(), sizeof(offsets));
  return offsets;
}
inline constexpr Property<FourWords> kBlackLevels{XEL_PROP_BLACK_LEVELS, {}};
inline constexpr Property<FourWords> kPrePassBlackLevels{XEL_PROP_BLACK_LEVELS, {2048, 2048, 2048, 2048}};
inline constexpr Property<FourWords> kWhiteBalance{XEL_PROP_WHITE_BALANCE, {}};
inline constexpr Property<double> kAltIsoIndex{XEL_PROP_ALT_ISO_INDEX, 0.0};
inline constexpr Property<double> kChromaIsoIndex{XEL_PROP_CHROMA_ISO_INDEX, 0.0};
inline constexpr Property<double> kIsoIndex{XEL_PROP_ISO_INDEX, 0.0};
inline constexpr Property<double> kIsoIndexFallback{XEL_PROP_ISO_INDEX_FALLBACK, 0.0};
inline constexpr Property<uint32_t> kDevelopFlag{XEL_PROP_DEVELOP_FLAG, 0};
inline constexpr uint32_t kDevelopFlagSecondSets = 2;  // the value of kDevelopFlag that selects them
inline constexpr Property<Bytes<44>> kFalloffSettings{XEL_PROP_FALLOFF_SETTINGS, {}};
inline constexpr Property<uint32_t> kPrePassLevelCode{XEL_PROP_PREPASS_LEVEL_CODE, 0};
inline constexpr Property<double> kCaStrength{XEL_PROP_CA_STRENGTH, 0.0};
inline constexpr Property<double> kCaRed{XEL_PROP_CA_RED, 0.0};
inline constexpr Property<double> kCaBlue{XEL_PROP_CA_BLUE, 0.0};
inline constexpr Property<double> kGainSelectorA{XEL_PROP_GAIN_SELECTOR_A, 0.0};
inline constexpr Property<double> kGainSelectorB{XEL_PROP_GAIN_SELECTOR_B, 0.0};
inline constexpr Property<uint32_t> kPixelPitch{XEL_PROP_PIXEL_PITCH, 6400};
inline constexpr Property<uint32_t> kLensWord{XEL_PROP_LENS_WORD, 0};
inline constexpr Property<uint32_t> kApertureWord{XEL_PROP_APERTURE_WORD, 0};
inline constexpr Property<double> kSettingsVersion{XEL_PROP_SETTINGS_VERSION, 0.0};
inline constexpr Property<uint32_t> kShotWord{XEL_PROP_SHOT_WORD, 0};
inline constexpr Property<HostFraction> kFNumber{XEL_PROP_F_NUMBER, {0, 0}};
inline constexpr Property<uint32_t> kWhiteLevel{XEL_PROP_WHITE_LEVEL, 16383};
inline constexpr Property<uint32_t> kBayerPhase{XEL_PROP_BAYER_PHASE, 0};
inline constexpr Property<Bytes<712>> kLensCaRecord{XEL_PROP_LENS_CA_RECORD, {}};
inline constexpr Property<Bytes<876>> kLensExtraRecord{XEL_PROP_LENS_EXTRA_RECORD, {}};
inline constexpr Property<DoublePair> kSensorPosition{XEL_PROP_SENSOR_POSITION, {}};
inline constexpr Property<DoublePair> kOpticalCentre{XEL_PROP_OPTICAL_CENTRE, {}};
inline constexpr Property<uint32_t> kNrGroup{XEL_PROP_NR_GROUP, 0};
inline constexpr Property<FourWords> kNrChannelGains{XEL_PROP_NR_CHANNEL_GAINS, {1024, 1024, 1024, 1024}};
inline constexpr Property<Bytes<162>> kNrTuningBlock{XEL_PROP_NR_TUNING_BLOCK, {}};
inline constexpr Property<Bytes<128>> kNrGainTable{XEL_PROP_NR_GAIN_TABLE, {}};
inline constexpr Property<uint32_t> kPrePassSwitch{XEL_PROP_PREPASS_SWITCH, 0};
inline constexpr Property<Bytes<6>> kBayerFirHead{XEL_PROP_BAYER_FIR_BLOCK, {}};
inline constexpr Property<int16_t> kPrePassDesignGain{XEL_PROP_PREPASS_DESIGN_GAIN, 1};
inline constexpr Property<uint32_t> kPrePassFullWidth{XEL_PROP_PREPASS_FULL_WIDTH, 0};
inline constexpr Property<double> kPrePassNoiseFactor{XEL_PROP_PREPASS_NOISE_FACTOR, 1.0};  // written
inline constexpr Property<uint32_t> kSourceVariant{XEL_PROP_SOURCE_VARIANT, 0};
inline constexpr Property<uint32_t> kPluginMode{XEL_PROP_PLUGIN_MODE, 0};

// ---- Circuit 43 ----------------------------------------------------------------------------------------
inline constexpr Property<Bytes<980>> kWindowStatistic{XEL_PROP_WINDOW_STATISTIC, {}};

// ---- Tone stage (circuit 40) ---------------------------------------------------------------------------
inline constexpr Property<uint32_t> kToneSwitch{XEL_PROP_TONE_SWITCH, 0};
inline constexpr uint32_t kTonePresentId = XEL_PROP_TONE_PRESENT;
inline constexpr Property<uint16_t> kDvToneSwitch{XEL_PROP_DV_TONE_SWITCH, 0};
// A tone curve block, the main one or the second: 72 little-endian words. The enable word, then 17 knots on
// a 16-bit level scale, and the slopes, shift codes and offsets (the curve's values at the knots) of the
// level curves, 17 words each.
struct ToneCurveBlock {
  uint32_t unread0;
  uint32_t enable;
  std::array<uint32_t, 2> unread1;
  std::array<uint32_t, 17> knots;
  std::array<int32_t, 17> slopes;
  std::array<int32_t, 17> shiftCodes;
  std::array<int32_t, 17> offsets;
};
static_assert(offsetof(ToneCurveBlock, enable) == 4 && offsetof(ToneCurveBlock, knots) == 16 &&
              offsetof(ToneCurveBlock, slopes) == 84 && offsetof(ToneCurveBlock, shiftCodes) == 152 &&
              offsetof(ToneCurveBlock, offsets) == 220 && sizeof(ToneCurveBlock) == 288);
inline constexpr Property<ToneCurveBlock> kToneCurveBlock{XEL_PROP_TONE_CURVE_BLOCK, {}};
inline constexpr Property<ToneCurveBlock> kSecondToneCurveBlock{XEL_PROP_SECOND_TONE_CURVE_BLOCK, {}};
inline constexpr Property<FourWords> kToneWindow{XEL_PROP_TONE_WINDOW, {}};
// Circuit 42 reads the window shift as the source's sensor position.
inline constexpr Property<DoublePair> kToneWindowShift{XEL_PROP_TONE_WINDOW_SHIFT, {}};
inline constexpr Property<uint32_t> kTonePlacement{XEL_PROP_TONE_PLACEMENT, 1};
inline constexpr Property<uint32_t> kToneWindowMode{XEL_PROP_EXPOSURE_STEP_CODE,
                                                    1};  // the tone stage reads it with default 1;
inline constexpr uint32_t kToneWindowModeScaled = 2;
inline constexpr Property<Bytes<48>> kLevelGeometry{XEL_PROP_LEVEL_GEOMETRY, {}};
// What the tone stage reads of the level geometry: the level origin before the Bayer phase, and the size of
// the developed picture, to which the finest level is enlarged.
struct LevelGeometry {
  uint8_t unread0[32];
  uint32_t originX, originY;
  uint32_t developedWidth, developedHeight;
};
static_assert(offsetof(LevelGeometry, originX) == 32 && offsetof(LevelGeometry, developedWidth) == 40 &&
              offsetof(LevelGeometry, developedHeight) == 44 && sizeof(LevelGeometry) == 48);
inline LevelGeometry ParseLevelGeometry(const Bytes<48>& block) {
  LevelGeometry geometry;
  std::memcpy(&geometry, block.data(), sizeof(geometry));
  return geometry;
}
inline constexpr Property<uint32_t> kGuideGainSwitch{XEL_PROP_GUIDE_GAIN_SWITCH, 0};
inline constexpr Property<uint32_t> kDisplayPeakCode{XEL_PROP_DISPLAY_PEAK_CODE, 0};

// ---- Circuit 37 ----------------------------------------------------------------------------------------
inline constexpr uint32_t kGainToneCurveId = XEL_PROP_GAIN_TONE_CURVE;  // 131072 i32, read into a buffer
inline constexpr uint32_t kGainToneCurveBytes = 524288;
inline constexpr uint32_t kGainMapParamsId = XEL_PROP_GAIN_MAP_PARAMS;

// ---- Circuits 35 and 36 --------------------------------------------------------------------------------
inline constexpr Property<uint32_t> kRegionModelId{XEL_PROP_REGION_MODEL_ID, 0};
inline constexpr Property<double> kWindowEv{XEL_PROP_WINDOW_EV, 0.0};
inline constexpr Property<double> kFalloffAmount{XEL_PROP_FALLOFF_AMOUNT, 0.0};
inline constexpr Property<double> kFalloffDivisor{XEL_PROP_FALLOFF_DIVISOR, 1.0};
inline constexpr uint32_t kFalloffTableId = XEL_PROP_FALLOFF_TABLE;
inline constexpr uint32_t kFalloffTableBytes = 262144;
inline constexpr Property<uint32_t> kExposureStepCode{XEL_PROP_EXPOSURE_STEP_CODE, 0};
inline constexpr Property<double> kExposureStepValue{XEL_PROP_EXPOSURE_STEP_VALUE, 0.0};
inline constexpr Property<uint32_t> kGeometryScale{XEL_PROP_GEOMETRY_SCALE, 256};
inline constexpr Property<DoublePair> kRegionOrigin{XEL_PROP_REGION_ORIGIN, {}};
inline constexpr Property<uint32_t> kRegionMix{XEL_PROP_REGION_MIX, 0};
inline constexpr Property<uint32_t> kPixelPitchOrZero{XEL_PROP_PIXEL_PITCH, 0};
// Detail enhancement (circuits 44 and 45). The parameter block, the level map and the matrix record are
// read whole with ReadBytes.
inline constexpr Property<uint32_t> kDetailMode{XEL_PROP_DETAIL_MODE, 0};
inline constexpr Property<uint32_t> kLevelTableCoring{XEL_PROP_PLAIN_ROADS, 0};
// The first four bytes of the face record, read as a switch here and on circuit 11's road of plug-in D.
inline constexpr Property<uint32_t> kFaceDetectionWord{XEL_PROP_FACE_DETECTION, 0};
inline constexpr Property<uint32_t> kDetailOff{XEL_PROP_DETAIL_OFF, 0};
inline constexpr Property<uint32_t> kDetailOn{XEL_PROP_DETAIL_ON, 0};
// kSourceVariant on the settings handle, non-zero: the source converts by the matrix record.
inline constexpr Property<uint32_t> kRaisedLuma{XEL_PROP_RAISED_LUMA, 0};
inline constexpr Property<uint32_t> kRaisedLuma2{XEL_PROP_RAISED_LUMA_2, 0};
// ---- Circuit 41: dual-pixel processing (also kFNumber, kDevelopFlag, kPrePassBlackLevels) -----------
struct Rect32 {
  int32_t x, y, width, height;
};
struct DefectLines {
  uint16_t row[256];
};
struct FolderName {
  char text[260];
};
inline constexpr Property<int32_t> kOrientation{XEL_PROP_ORIENTATION, 0};
inline constexpr Property<uint32_t> kDualPixelBorderMode{XEL_PROP_DP_BORDER_MODE, 0};
inline constexpr Property<DefectLines> kDefectLines{XEL_PROP_DP_DEFECT_LINES, {}};
// The white level of circuit 41 is a 12-bit value.
inline constexpr Property<uint32_t> kWhiteLevel12{XEL_PROP_WHITE_LEVEL, 4095};
inline constexpr Property<uint32_t> kWhiteLevel03{XEL_PROP_WHITE_LEVEL_03, 4095};
inline constexpr Property<uint32_t> kLineOffsetFlag{XEL_PROP_LINE_OFFSET_FLAG, 0};
inline constexpr Property<double> kRefocusAmount{XEL_PROP_DP_REFOCUS_AMOUNT, 0.0};
inline constexpr Property<double> kRefocusStrength{XEL_PROP_DP_REFOCUS_STRENGTH, 0.0};
inline constexpr Property<double> kWeightingAmount{XEL_PROP_DP_WEIGHTING, 0.0};
inline constexpr Property<Rect32> kWeightingWindow{XEL_PROP_DP_WEIGHTING_WINDOW, {}};
inline constexpr Property<Rect32> kReductionWindow{XEL_PROP_DP_REDUCTION_WINDOW, {}};
inline constexpr Property<FolderName> kDebugFolder{XEL_PROP_DEBUG_FOLDER, {}};
inline constexpr Property<Rect32> kDualPixelRect{XEL_PROP_DP_RECT, {}};

// ---- Highlight clipping of RAW development --------------------------------------------------------
inline constexpr Property<uint32_t> kClipFlag{XEL_PROP_CLIP_FLAG, 0};
inline constexpr Property<Bytes<112>> kClipRecord{XEL_PROP_CLIP_RECORD, {}};
inline constexpr Property<Bytes<312>> kSensorLevels{XEL_PROP_SENSOR_LEVELS, {}};
inline constexpr Property<Bytes<312>> kSensorLevelsPresent{XEL_PROP_SENSOR_LEVELS_PRESENT, {}};

// ---- RAW development ------------------------------------------------------------------------------
inline constexpr Property<uint32_t> kDevelopOutputMode{XEL_PROP_DEVELOP_OUTPUT_MODE, 0};
inline constexpr uint32_t kCopyMosaicBack = 0x10001;  // the value of kDevelopOutputMode
// Non-zero: every camera by the built-in road.
inline constexpr Property<uint32_t> kPluginsOff{XEL_PROP_PLAIN_ROADS, 0};
inline constexpr Property<uint32_t> kFastKernels{XEL_PROP_FAST_KERNELS, 0};
inline constexpr Property<int32_t> kFastKernelsOverride{XEL_PROP_FAST_KERNELS_OVERRIDE, 0};
inline constexpr Property<Bytes<520>> kInterpRecord{XEL_PROP_INTERP_RECORD, {}};
inline constexpr Property<uint32_t> kPlaneDumpSwitch{XEL_PROP_PLANE_DUMP_SWITCH, 0};
inline constexpr Property<Bytes<256>> kPlaneDumpFolder{XEL_PROP_PLANE_DUMP_FOLDER, {}};
inline constexpr Property<uint32_t> kBandFilterLevel{XEL_PROP_BAND_FILTER_LEVEL, 0};
inline constexpr Property<uint32_t> kSmoothedOutput{XEL_PROP_SOURCE_VARIANT, 0};  // on the settings handle
// Circuit 11 also reads, under the names of their other readers: kDetailMode = 4 or a non-zero
// kFaceDetectionWord = plug-in Q instead of D (kDetailMode alone instead of W); kToneSwitch, non-zero = the
// larger sensor grid for some cameras.

// ---- Circuits 38 and 39 ----------------------------------------------------------------------------
inline constexpr Property<uint32_t> kClipWhiteLevel{XEL_PROP_CLIP_WHITE_LEVEL, 0};
inline constexpr Property<DoublePair> kSensorOffset{XEL_PROP_SENSOR_OFFSET, {}};
// ---- Circuit 42: the preview's scale (in 1/256; 128 = half size); the sensor position is kToneWindowShift
inline constexpr Property<uint32_t> kPreviewScale{XEL_PROP_GEOMETRY_SCALE, 128};
// ---- Circuit 46: hardware-model noise reduction (also the falloff properties of circuits 35 and 36; the
// blot switch is kPluginMode, non-zero takes red and blue blots off; the high-ISO clip is kWhiteLevel03) --
inline constexpr Property<FourWords> kNrWhiteBalance{XEL_PROP_NR_WHITE_BALANCE, {}};
inline constexpr uint32_t kVqdToneTableId = XEL_PROP_GAIN_TONE_CURVE;
inline constexpr uint32_t kVqdWideToneTableId = XEL_PROP_TONE_TABLE_WIDE;
inline constexpr uint32_t kVqdToneTableEntries = 131072;  // u32 each
inline constexpr uint32_t kRadialGainOnId = XEL_PROP_RADIAL_GAIN_ON;
inline constexpr Property<std::array<double, 10>> kRadialGainCurve{XEL_PROP_RADIAL_GAIN_CURVE, {}};
inline constexpr Property<double> kRadialGainRadius{XEL_PROP_RADIAL_GAIN_RADIUS, 0.0};
inline constexpr Property<double> kNrLevel{XEL_PROP_NR_LEVEL, 0.0};
inline constexpr Property<std::array<int32_t, 3>> kNrClipLevels{XEL_PROP_NR_CLIP_LEVELS, {32767, 32767, 32767}};
// The colours' own shifts and the optical centre's, little-endian; zeros when the host has none. The
// restoration takes the colour shifts as its pre-shift.
struct AberrationShiftRecord {
  uint8_t enable;  // non-zero: use the record (the mosaic corrections ask for 1)
  uint8_t reserved1[7];
  double redShiftX, redShiftY, blueShiftX, blueShiftY;  // mm
  double coefficients[6];                               // of the curves' polynomial: red, then blue
  double centreShiftX, centreShiftY;                    // mm; used by the falloff correction
};
static_assert(offsetof(AberrationShiftRecord, redShiftX) == 8 && offsetof(AberrationShiftRecord, blueShiftX) == 24 &&
              offsetof(AberrationShiftRecord, coefficients) == 40 &&
              offsetof(AberrationShiftRecord, centreShiftX) == 88 && sizeof(AberrationShiftRecord) == 104);
inline constexpr Property<AberrationShiftRecord> kAberrationShift{XEL_PROP_ABERRATION_SHIFT, {}};

// ---- Circuit 47: face relighting (also kCameraModelId, kLineOffsetFlag, kLensCaRecord, kFalloffSettings)
// The whole face detection record (the detail circuits read only its first word); 0x2e0300 the radial
// falloff curve, read as the lens record of the circuit settings.
inline constexpr Property<Bytes<1172>> kFaceDetection{XEL_PROP_FACE_DETECTION, {}};
inline constexpr Property<Bytes<274>> kFaceSelection{XEL_PROP_FACE_SELECTION, {}};
inline constexpr Property<uint32_t> kFaceBrightnessMode{XEL_PROP_FACE_BRIGHTNESS_MODE, 0};
inline constexpr Property<uint16_t> kFaceExposure{XEL_PROP_FACE_EXPOSURE, 0};

// ---- Recovery filter design (also kCameraModelId, kPixelPitchOrZero, kApertureWord, kLineOffsetFlag) ----
struct SensorOlpf {
  uint32_t mode;
  uint16_t d1, d2;  // thousandths
};
inline constexpr Property<SensorOlpf> kSensorOlpf{XEL_PROP_SENSOR_OLPF, {}};
// Five lens aperture values a to e: the recovery design reads a to d, face relighting takes e as its
// falloff gain limit (0: none).
inline constexpr Property<std::array<uint16_t, 5>> kLensAperture{XEL_PROP_FACE_GAIN_LIMIT, {}};
inline constexpr size_t kFaceGainLimitValue = 4;
inline constexpr Property<uint32_t> kCentreShiftOn{XEL_PROP_CENTRE_SHIFT_ON, 0};
inline constexpr Property<uint32_t> kFrameAspect{XEL_PROP_FRAME_ASPECT, 0};
inline constexpr Property<uint32_t> kCentreRecordCancelled{XEL_PROP_CENTRE_RECORD_CANCELLED, 0};
// The optical centre record: the centre's shift in pixels, and the centre offset of the whole-frame zone
// grid.
struct OpticalCentreRecord {
  int32_t unread0[2];
  int32_t shiftX, shiftY;
  int32_t unread16[2];
  int32_t zoneOffsetX, zoneOffsetY;
};
static_assert(offsetof(OpticalCentreRecord, shiftX) == 8 && offsetof(OpticalCentreRecord, shiftY) == 12 &&
              offsetof(OpticalCentreRecord, zoneOffsetX) == 24 && offsetof(OpticalCentreRecord, zoneOffsetY) == 28 &&
              sizeof(OpticalCentreRecord) == 32);
inline constexpr Property<OpticalCentreRecord> kCentreRecord{XEL_PROP_OPTICAL_CENTRE_RECORD, {}};
inline constexpr uint32_t kLensParameterTableId = XEL_PROP_LENS_PARAMETER_TABLE;

// ---- Lens restoration (also kCentreShiftOn, XEL_PROP_OPTICAL_CENTRE_RECORD's presence) ----------------
inline constexpr Property<double> kCentreShiftSize{XEL_PROP_CENTRE_SHIFT_SIZE, 0.0};
inline constexpr Property<std::array<uint16_t, 4>> kLensValidArea{XEL_PROP_LENS_VALID_AREA, {}};
inline constexpr Property<std::array<char16_t, 260>> kImageFileName{XEL_PROP_IMAGE_FILE_NAME, {}};

}  // namespace xel::host::property
