// Every property the library reads, named once with its type and default. Logic names a property by
// these constants, never by its number.
#pragma once

#include <array>
#include <cstdint>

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
inline constexpr Property<uint32_t> kSourceVariant{XEL_PROP_SOURCE_VARIANT, 0};
inline constexpr Property<uint32_t> kPluginMode{XEL_PROP_PLUGIN_MODE, 0};

// ---- Circuit 43 ----------------------------------------------------------------------------------------
inline constexpr Property<Bytes<980>> kWindowStatistic{XEL_PROP_WINDOW_STATISTIC, {}};

// ---- Circuit 37 ----------------------------------------------------------------------------------------
inline constexpr uint32_t kGainToneCurveId = XEL_PROP_GAIN_TONE_CURVE;  // 131072 i32, read into a buffer
inline constexpr uint32_t kGainToneCurveBytes = 524288;
inline constexpr uint32_t kGainMapParamsId = XEL_PROP_GAIN_MAP_PARAMS;

// ---- Circuits 38 and 39 ----------------------------------------------------------------------------
inline constexpr Property<uint32_t> kClipFlag{XEL_PROP_CLIP_FLAG, 0};
inline constexpr Property<Bytes<112>> kClipRecord{XEL_PROP_CLIP_RECORD, {}};
inline constexpr Property<Bytes<312>> kSensorLevels{XEL_PROP_SENSOR_LEVELS, {}};
inline constexpr Property<uint32_t> kClipWhiteLevel{XEL_PROP_CLIP_WHITE_LEVEL, 0};
inline constexpr Property<uint32_t> kClipLevel{XEL_PROP_CLIP_LEVEL, 4095};
inline constexpr Property<DoublePair> kSensorOffset{XEL_PROP_SENSOR_OFFSET, {}};

}  // namespace xel::host::property
