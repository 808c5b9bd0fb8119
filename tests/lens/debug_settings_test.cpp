/*
 * Checks how the lens debug settings are parsed from text, echoed back as text and loaded from a
 * folder. The early tests pass strings straight to ParseLensDebugSettings and compare fields, so
 * they touch neither files nor global state. The last test writes ini files into a temporary
 * folder of its own and calls ReadLensDebugConfig under different values of the mode word. That
 * word is set before reading and put back to 0 at the end, because it outlives the test.
 */
#include "lens/debug_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "core/system_properties.h"

namespace xel::lens {
namespace {

TEST(LensDebugSettings, DefaultsSwitchesAndNumbers) {
  const LensDebugSettings absent = ParseLensDebugSettings("");
  EXPECT_EQ(absent.modeImageColorAberrationCoeff, 2);
  EXPECT_EQ(absent.restLimitParam, 75);
  EXPECT_TRUE(absent.modeRecovery && absent.saturationRingingDecrease && absent.restLimit && absent.limitColorDiff &&
              absent.offOlpfPixCorrect);

  const LensDebugSettings s = ParseLensDebugSettings(
      "; developer settings\n"
      "[qim]\r\n"
      "modeRecovery = 2\r\n"  // only exactly 1 switches on
      "NRLINKOFFMODE=2\n"     // this one takes any non-zero value
      "RestLimitParam = -12\n"
      "ACGain = 1.5\n"  // a point whatever the locale
      "Gwmax = not a number\n"
      "[TS]\n"
      "ShiftValue_X = -0.25\n"
      "TsLensEnable = 1\n"
      "[DetectColorAberration]\n"
      "AberrationEstimateOutputDir = \"out dir\"\n");
  // This switch is on by default, so false proves that the line was found, with its section
  // written [qim] and its end \r\n, and that 2 turned it off.
  EXPECT_FALSE(s.modeRecovery);
  EXPECT_TRUE(s.nrLinkOffMode);
  EXPECT_EQ(s.restLimitParam, -12);
  EXPECT_EQ(s.acGain, 1.5);
  EXPECT_EQ(s.gwMax, 0.0);
  EXPECT_EQ(s.shiftValueX, -0.25);
  EXPECT_TRUE(s.tsLensEnable);
  EXPECT_EQ(s.aberrationEstimateOutputDir, "out dir");
}

// Numbers are read as "%lf" reads them, the same in every locale.
TEST(LensDebugSettings, NumbersReadAsTheCLibraryReadsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0x10", 16.0},  {"0X1p-2", 0.25}, {"1e400", inf},    {"-1e400", -inf}, {"0.0001e-400", 0.0},
      {"1e-400", 0.0}, {"  +2.5", 2.5},  {"3.25abc", 3.25}, {"-inf", -inf},   {"0x", 0.0},
      {"1,5", 1.0},    {".5", 0.5},      {"12e", 12.0},     {"abc", 0.0},     {"", 0.0},       // 0: the default
      {"--1", 0.0},    {"+-2", 0.0},     {"0x-1", 0.0},     {"-0x-1", 0.0},   {"0xinf", 0.0},  // one sign only
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseLensDebugSettings(std::string("[QIM]\nGwmax = ") + c.text + "\n").gwMax, c.value) << c.text;
  // NaN compares unequal to itself, so it cannot sit in the table above, while the infinities can.
  EXPECT_TRUE(std::isnan(ParseLensDebugSettings("[QIM]\nGwmax = nan\n").gwMax));
}

TEST(LensDebugSettings, Utf16FilesAndLongTexts) {
  const std::string utf8 = "[Common]\nLensListPath = caf\xC3\xA9\n[LensCorrection]\nColorAberrationLensDataR_Input = " +
                           std::string(1500, 'x') + "\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"[Common]\nLensListPath = caf\u00E9\n")) {
    // Low byte first, to match the FF FE mark: U+00E9 is stored as E9 00 and must come back as the
    // UTF-8 bytes C3 A9.
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(ParseLensDebugSettings(utf16).lensListPath, "caf\xC3\xA9");
  const LensDebugSettings s = ParseLensDebugSettings(utf8);
  EXPECT_EQ(s.lensListPath, "caf\xC3\xA9");
  // 1500 characters went in, so a long value is cut rather than dropped.
  EXPECT_EQ(s.colorAberrationRedInput.size(), 1023u);
}

TEST(LensDebugSettings, EchoListsTheSectionsWithTheirValues) {
  LensDebugSettings s;
  s.lensListPath = "lenses.txt";
  s.acGain = 0.5;
  s.tsLensEnable = true;
  const std::string echo = FormatLensDebugSettings(s);
  // Searching backwards from position 0 can match only at the start, so this pins the echo's very
  // first lines.
  EXPECT_EQ(echo.rfind("\n[Common]\nLensListPath: lenses.txt\n", 0), 0u);
  EXPECT_NE(echo.find("\n\n[QIM]\nModeRecovery: 1\n"), std::string::npos);
  // Numbers are echoed with six decimals and switches as 0 or 1.
  EXPECT_NE(echo.find("Low_n: 0.000000\nEnableACGain: 0\nACGain: 0.500000\n"), std::string::npos);
  EXPECT_NE(echo.find("TsLensEnable: 1\n"), std::string::npos);
  EXPECT_EQ(echo.find("LensDebugConfigPath"), std::string::npos);
  EXPECT_EQ(echo.find("AmpM_shift"), std::string::npos);
}

TEST(LensDebugSettings, ReadOnlyInDeveloperModeAndFromTheNamedFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("xel-lens-settings-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path named = folder / "other.ini", echo = folder / "echo.txt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before anything reads it.
  std::ofstream(folder / "LensDebugConfig.ini")
      << "[Common]\nLensDebugConfigPath = " << named.string() << "\n[QIM]\nRestLimitParam = 5\n";
  std::ofstream(named) << "[QIM]\nRestLimitParam = 9\n[Common]\nLensDebugConfigOutputPath = " << echo.string() << "\n";

  SetLibraryModeWord(0);
  EXPECT_FALSE(ReadLensDebugConfig(folder));
  SetLibraryModeWord(1);
  const auto s = ReadLensDebugConfig(folder);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->restLimitParam, 9);  // every key from the named file
  EXPECT_TRUE(std::filesystem::exists(echo));
  std::filesystem::remove(named);
  // With the named file gone the read fails as a whole; it does not fall back on the value 5 in
  // the first file.
  EXPECT_FALSE(ReadLensDebugConfig(folder));
  // Present but empty, the key names no file: nothing is read and nothing echoed. Absent, the settings
  // come from the file itself.
  std::filesystem::remove(echo);
  std::ofstream(folder / "LensDebugConfig.ini")
      << "[Common]\nLensDebugConfigPath =\nLensDebugConfigOutputPath = " << echo.string() << "\n";
  EXPECT_FALSE(ReadLensDebugConfig(folder));
  EXPECT_FALSE(std::filesystem::exists(echo));
  std::ofstream(folder / "LensDebugConfig.ini") << "[Common]\nLensDebugConfigOutputPath = " << echo.string() << "\n";
  EXPECT_TRUE(ReadLensDebugConfig(folder));
  EXPECT_TRUE(std::filesystem::exists(echo));
  SetLibraryModeWord(0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xel::lens
