/*
 * Fills the one settings record of a circuit call by asking the host for property after property,
 * then derives values from the answers. The order of the reads is part of the behaviour, because
 * hosts see it, so some values are asked for and dropped. The derived part at the end depends on
 * earlier reads: the model id selects the traits, and these decide how the white level is adjusted
 * and which rule gives the pre-pass black level.
 */
#include "circuit/circuit_settings.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

// Reads a block into its field and says whether the host gave it.
template <size_t N>
bool ReadBlock(const host::Settings& host, const host::Property<p::Bytes<N>>& property, p::Bytes<N>* out) {
  // The value is copied even when the read failed, so the field then holds what Read supplies in
  // its place.
  const auto read = host.Read(property);
  *out = read.value;
  return read.ok();
}

}  // namespace

// With four levels of 2048 the sum is 8192: the mean rule gives 2048 and the remaining rule 4096.
// The ISO rule ignores the levels and gives 4080 from ISO 102400 up, 2048 below.
int32_t GetPrePassBlackLevel(PrePassBlackLevelRule rule, uint32_t isoSpeed, const std::array<uint32_t, 4>& levels) {
  if (rule == PrePassBlackLevelRule::kByIso) return isoSpeed >= 102400 ? 4080 : 2048;
  // The half sum, twice the mean, is the offset around which some cameras' filter blocks are given.
  const int32_t sum = static_cast<int32_t>(levels[0] + levels[1] + levels[2] + levels[3]);
  return rule == PrePassBlackLevelRule::kMeanOfChannels ? sum / 4 : sum / 2;
}

void ReadCircuitSettings(const CircuitCall& call, CircuitSettings* s) {
  const host::Settings host(call.settings);
  *s = CircuitSettings{};

  s->nrPluginBlockRead = ReadBlock(host, p::kNrPluginBlock, &s->nrPluginBlock);
  p::Bytes<256> unusedBlock;
  // Asked only to keep the sequence of reads; the block and its status are dropped.
  ReadBlock(host, p::kSecondPluginBlock, &unusedBlock);
  s->bayerFirFallbackRead = ReadBlock(host, p::kBayerFirFallback, &s->bayerFirFallback);
  s->developOption = host.Get(p::kDevelopOption);
  s->exposureValue = host.Get(p::kExposureValue);
  p::Bytes<48> unusedOffsets;
  ReadBlock(host, p::kImageOffsets, &unusedOffsets);
  s->blackLevels = host.Get(p::kBlackLevels);
  s->whiteBalance = host.Get(p::kWhiteBalance);
  s->altIsoIndex = host.Get(p::kAltIsoIndex);
  s->chromaIsoIndex = host.Get(p::kChromaIsoIndex);
  const auto isoIndex = host.Read(p::kIsoIndex);
  // The fallback property is asked for only when the first read fails.
  s->isoIndex = isoIndex.ok() ? isoIndex.value : host.Get(p::kIsoIndexFallback);
  s->modelId = host.Get(p::kCameraModelId);
  s->isoSpeed = host.Get(p::kIsoSpeed);
  host.Get(p::kDevelopFlag);  // asked twice by the entry; the second answer is the one kept
  ReadBlock(host, p::kFalloffSettings, &s->falloffSettings);
  s->prePassLevelCode = host.Get(p::kPrePassLevelCode);
  s->caStrength = host.Get(p::kCaStrength);
  s->caRed = host.Get(p::kCaRed);
  s->caBlue = host.Get(p::kCaBlue);
  // Without a strength, red and blue are cleared as well, even if the host gave them.
  if (!host.Has(p::kCaStrength.id)) s->caStrength = s->caRed = s->caBlue = 0.0;
  s->gainSelectorA = host.Get(p::kGainSelectorA);
  s->gainSelectorB = host.Get(p::kGainSelectorB);
  s->pixelPitchNm = host.Get(p::kPixelPitch);
  s->lensWord = host.Get(p::kLensWord);
  s->apertureWord = host.Get(p::kApertureWord);
  s->settingsVersion = host.Get(p::kSettingsVersion);
  s->shotWord = host.Get(p::kShotWord);
  const p::HostFraction fNumber = host.Get(p::kFNumber);
  s->fNumber = fNumber.denominator == 0 ? 0.0 : double(fNumber.numerator) / double(fNumber.denominator);
  s->whiteLevel = host.Get(p::kWhiteLevel);
  s->bayerPhase = host.Get(p::kBayerPhase);
  s->developFlag = host.Get(p::kDevelopFlag);
  ReadBlock(host, p::kLensCaRecord, &s->lensCaRecord);
  s->lensExtraRecordRead = ReadBlock(host, p::kLensExtraRecord, &s->lensExtraRecord);
  s->sensorPosition = host.Get(p::kSensorPosition);
  s->opticalCentre = host.Get(p::kOpticalCentre);
  s->nrGroup = host.Get(p::kNrGroup);
  s->nrChannelGains = host.Get(p::kNrChannelGains);
  s->prePassLevels = host.Get(p::kPrePassBlackLevels);
  s->nrTuningBlockRead = ReadBlock(host, p::kNrTuningBlock, &s->nrTuningBlock);
  s->nrGainTableRead = ReadBlock(host, p::kNrGainTable, &s->nrGainTable);
  const bool prePassPresent = host.Has(p::kPrePassSwitch.id);
  // Takes both a property that is present and a value of exactly 1, so a default alone can't
  // switch the pre-pass on.
  s->prePassEnabled = host.Get(p::kPrePassSwitch) == 1 && prePassPresent;
  // Stays kOk when the pre-pass is off, so a read that was skipped doesn't look like one that
  // failed.
  s->bayerFirHeadStatus = Status::kOk;
  if (s->prePassEnabled) {
    const auto head = host.Read(p::kBayerFirHead);
    s->bayerFirHead = head.value;
    s->bayerFirHeadStatus = head.status;
  }
  // The one property read from the source image's handle instead of the settings handle.
  s->sourceVariant = host::Settings(call.source).Get(p::kSourceVariant);

  s->modelIndex = GetCameraModelIndex(s->modelId);
  s->traits = &CameraTraitsOf(s->modelId);
  // Models with this trait keep the host's white level; for the others it is adjusted in place
  // from the white balance, the ISO speed and the model's cap.
  if (!s->traits->familyAOrListed) {
    const int32_t channelLevels[4] = {int32_t(s->whiteBalance[0]), int32_t(s->whiteBalance[1]),
                                      int32_t(s->whiteBalance[2]), int32_t(s->whiteBalance[3])};
    AdjustWhiteLevelForModel(&s->whiteLevel, channelLevels, int32_t(s->isoSpeed), s->traits->whiteLevelCap);
  }
  // Works from the pre-pass levels, not blackLevels, whose default may differ when the host gives
  // none.
  s->prePassBlackLevel = GetPrePassBlackLevel(s->traits->prePassBlackLevel, s->isoSpeed, s->prePassLevels);
}

}  // namespace xel::circuit
