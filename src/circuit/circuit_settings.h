// The settings of one circuit call: everything the entry reads from the settings handle before it looks at
// the circuit id, and the values it derives from them. Every circuit driver and step takes this one
// record instead of a long list of arguments. A failed read keeps the property's default.
#pragma once

#include <array>
#include <cstdint>

#include "circuit/circuit_call.h"
#include "core/camera_traits.h"
#include "host/properties.h"

namespace xel::circuit {

// The bit depth that the circuit steps hand to RAW development.
inline constexpr uint32_t kDevelopBitDepth = 14;

struct CircuitSettings {
  // Host blocks, kept as read (zero when absent), with whether the read succeeded where that matters.
  host::property::Bytes<256> nrPluginBlock;  // the plug-ins get it only when it was read
  bool nrPluginBlockRead;
  host::property::Bytes<256> bayerFirFallback;
  bool bayerFirFallbackRead;
  host::property::Bytes<44> falloffSettings;  // its u16 at byte 36 feeds the pre-pass
  host::property::Bytes<712> lensCaRecord;
  host::property::Bytes<876> lensExtraRecord;
  bool lensExtraRecordRead;
  host::property::Bytes<162> nrTuningBlock;
  bool nrTuningBlockRead;
  host::property::Bytes<128> nrGainTable;
  bool nrGainTableRead;

  // Camera and shot.
  CameraModelId modelId;
  CameraModelIndex modelIndex;
  const CameraTraits* traits;  // the model's row, looked up once with the id
  uint32_t isoSpeed;
  uint32_t developFlag;  // 2 selects the second parameter sets
  uint32_t bayerPhase;   // 1..4: the colour of sample (0, 0)
  uint32_t pixelPitchNm;
  double fNumber;  // numerator / denominator, 0 when the denominator is 0
  double settingsVersion;
  double exposureValue;

  // Levels.
  std::array<uint32_t, 4> whiteBalance;    // R, G1, G2, B; 1024 = 1.0
  std::array<uint32_t, 4> blackLevels;     // per Bayer phase
  std::array<uint32_t, 4> prePassLevels;   // the same property, 2048 each when absent
  std::array<uint32_t, 4> nrChannelGains;  // 1024 each when absent
  uint32_t whiteLevel;                     // adjusted per model
  int32_t prePassBlackLevel;

  // Noise-reduction indexes and words passed through to RAW development.
  double isoIndex;
  double altIsoIndex;
  double chromaIsoIndex;
  uint32_t developOption;
  uint32_t lensWord;
  uint32_t apertureWord;
  uint32_t shotWord;
  uint32_t nrGroup;

  // Lens colour aberration: all three are 0 unless the strength is present.
  double caStrength;  // percent
  double caRed;
  double caBlue;

  // Geometry.
  std::array<double, 2> sensorPosition;  // sensor x, y of the source's sample (0, 0)
  std::array<double, 2> opticalCentre;

  // Circuit 37.
  double gainSelectorA;
  double gainSelectorB;
  uint32_t sourceVariant;  // of the source image; non-zero selects the 16-bit-knot variants

  // The Bayer pre-pass.
  uint32_t prePassLevelCode;  // low 16 bits used
  bool prePassEnabled;
  host::property::Bytes<6> bayerFirHead;  // read only when the pre-pass is enabled
  Status bayerFirHeadStatus;
};

// Reads the settings in the order hosts see them asked, then derives the white level and the pre-pass
// black level. Never fails: every read that fails keeps its default.
void ReadCircuitSettings(const CircuitCall& call, CircuitSettings* settings);

// The black level the Bayer pre-pass adds and removes around its filtering.
int32_t GetPrePassBlackLevel(PrePassBlackLevelRule rule, uint32_t isoSpeed, const std::array<uint32_t, 4>& levels);

}  // namespace xel::circuit
