// Developer lens settings: switches, numeric overrides and output folders read from LensDebugConfig.ini
// beside the host's executable (or from the file its LensDebugConfigPath names). They are read only in
// developer mode (a non-zero library mode word), once per export call, and echoed to the file
// LensDebugConfigOutputPath names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xel::lens {

struct LensDebugSettings {
  // Common
  std::u16string configPath;
  std::string lensListPath, qimBinFolderPath, qimTextFolderPath, recFolderPath, modelIdReplace;
  int32_t replaceLensId = 0;
  bool disableDividedRaw = false, loggingLensParams = false;
  std::string configOutputPath;
  // LensCorrection
  int32_t vignettingDataWeight = 0;
  bool distortionSliderExpand = false, purpleFringeCorrection = false;
  std::string vignettingInput, distortionInput, colorAberrationRedInput, colorAberrationBlueInput;
  std::string vignettingOutput, distortionOutput, colorAberrationRedOutput, colorAberrationBlueOutput;
  // QIM
  bool modeRecovery = true, saturationRingingDecrease = true, restLimit = true;
  int32_t restLimitParam = 75;
  bool limitColorDiff = true;
  int32_t createFilterMode = 0;
  bool outputRawFile = false;
  std::string tmbDebugOutputRoot;
  int32_t rawRecoveryModeIpl = 0;
  bool enableAcGain = false;
  double acGain = 0;
  bool offOlpfPixCorrect = true;
  double gwMax = 0, gwMin = 0, lowMtf1 = 0, lowFreqThreshold = 0, aRatio = 0, gainThreshold = 0, lowN = 0, ampShift = 0;
  bool nrLinkOffMode = false;
  // DetectColorAberration
  int32_t modeImageColorAberrationCoeff = 2;
  int32_t aberrationEstimateOutputMode = 0;                // bit 0 the reliability table, bit 1 the reference curves
  std::optional<std::string> aberrationEstimateOutputDir;  // absent: a fresh folder, see DumpFolder
  std::string outputDetectColorAbeInputPlane;              // the measurement's planes go here when set
  // ManufacturingCorrection
  double redH = 0, redV = 0, redC1 = 0, redC2 = 0, redC3 = 0, blueH = 0, blueV = 0, blueC1 = 0, blueC2 = 0, blueC3 = 0,
         greenH = 0, greenV = 0;
  int32_t bitshiftCenter = 0, bitshiftRb1 = 0, bitshiftRb2 = 0, bitshiftRb3 = 0;
  int32_t abePosition = 0;
  std::string abePositionDir;
  int32_t abeMode = 0;
  bool manufacturingErrorLog = false;
  std::optional<std::string> manufacturingErrorLogDir;
  // TS
  double shiftValueX = 0, shiftValueY = 0;
  bool tsLensEnable = false;
  double tsLensShift = 0, tsLensTilt = 0, tsLensAllRevo = 0, tsLensTsRevo = 0;
  bool showOpticalCenter = false;
};

// Settings from an INI text (UTF-8, or UTF-8 / UTF-16 with a byte-order mark); names are matched without
// regard to case, numbers are read the same in every locale. Absent or unreadable values keep defaults.
LensDebugSettings ParseLensDebugSettings(std::string_view fileBytes);

// The echo of the settings, section by section, one "key: value" line each.
std::string FormatLensDebugSettings(const LensDebugSettings& settings);

// Reads the settings in developer mode: from `folder`/LensDebugConfig.ini, or from the file named by its
// LensDebugConfigPath; echoes them when an output path is set. Empty outside developer mode or when
// either file cannot be read. The folder defaults to the host executable's.
std::optional<LensDebugSettings> ReadLensDebugConfig(const std::filesystem::path& folder = {});

// A file or folder a setting names, as this platform spells it (backslashes are separators everywhere).
std::filesystem::path SettingPath(std::string_view utf8);

// Where a dump whose folder a setting gives goes: that folder; a fresh folder of this process's user under
// the temporary folder when the setting is absent; none when it is set but empty (a bare file name would
// land in the root of the file system).
std::optional<std::filesystem::path> DumpFolder(const std::optional<std::string>& setting);

// Six decimals with a point, whatever the locale.
std::string FormatFixed6(double v);

}  // namespace xel::lens
