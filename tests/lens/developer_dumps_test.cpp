// What developer mode writes and reads beside the results: curve files, the manufacturing log, the
// measurement's planes and the fit's table and curves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lens/aberration_curves.h"
#include "lens/aberration_measure.h"
#include "lens/debug_settings.h"

namespace xel::lens {
namespace {

namespace fs = std::filesystem;

// A folder of this test's own under the temporary folder, removed afterwards.
class DeveloperDumps : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("xel-lens-dumps-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

  fs::path folder_;
};

TEST_F(DeveloperDumps, FoldersComeFromTheSettingOrAreMadeFresh) {
  EXPECT_EQ(DumpFolder(std::string()), std::nullopt);  // set but empty: the root is no place for dumps
  EXPECT_EQ(DumpFolder(folder_.string()), folder_);
  EXPECT_EQ(SettingPath("a\\b"), fs::path("a") / "b");

  const std::optional<fs::path> first = DumpFolder(std::nullopt), second = DumpFolder(std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const fs::path& made : {*first, *second}) {
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    EXPECT_EQ(made.parent_path(), fs::temp_directory_path());
#ifndef _WIN32
    EXPECT_EQ(fs::status(made).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
    fs::remove(made);
  }
}

TEST_F(DeveloperDumps, CurveFilesReplaceTheCurvesAndTheLogShowsEachColour) {
  std::ofstream(folder_ / "red.txt") << "0.01\n  0.02\nnot a number\n";
  std::ofstream(folder_ / "blue.txt", std::ios::binary) << "-0.03\r\n";
  LensDebugSettings developer;
  developer.colorAberrationRedInput = (folder_ / "red.txt").string();
  developer.colorAberrationBlueInput = (folder_ / "blue.txt").string();
  developer.blueC1 = 0.002;  // replaces blue's given polynomial
  developer.manufacturingErrorLog = true;
  developer.manufacturingErrorLogDir = folder_.string();

  XelLensColorAberrationRecord record{};  // every knot at position 0: zero curves
  record.lensId = 77;
  const ManufacturingCoefficients given{{0.001, 0, 0}, {0.5, 0, 0}};
  auto curves = std::make_unique<AberrationCurves>();
  BuildAberrationCurves(record, &given, &developer, *curves);

  // Red was read again in blue's pass, so where its file has lines it holds them alone; past them it keeps
  // the record's curve with red's polynomial. Blue holds its file, then the record's curve, plus the
  // developer's polynomial.
  const double* red = curves->samples;
  const double* blue = curves->samples + kCurveSamples;
  EXPECT_EQ(red[0], 0.01);
  EXPECT_EQ(red[1], 0.02);
  EXPECT_EQ(red[2], 0.0);
  EXPECT_DOUBLE_EQ(red[4095], 0.001 * 21.635);
  EXPECT_DOUBLE_EQ(blue[0], -0.03);
  EXPECT_DOUBLE_EQ(blue[4095], 0.002 * 21.635);

  const std::vector<std::string> redLog = Lines(Read(folder_ / "ManufacturingLog77_0.csv"));
  const std::vector<std::string> blueLog = Lines(Read(folder_ / "ManufacturingLog77_1.csv"));
  ASSERT_EQ(redLog.size(), kCurveSamples);
  ASSERT_EQ(blueLog.size(), kCurveSamples);
  EXPECT_EQ(redLog[0].substr(0, 9), "0, 0.0100");  // the curve as read, before the polynomial
  EXPECT_EQ(redLog[4095].rfind("4095, 0.000000, 0.021635, 0.021635", 0), 0u);
  EXPECT_EQ(blueLog[4095].rfind("4095, 0.000000, 0.043270, 0.043270", 0), 0u);
}

TEST_F(DeveloperDumps, MeasurementWritesItsThreePlanes) {
  const size_t w = 40, h = 30;
  std::vector<uint16_t> mosaic(w * h, 3000);
  LensDebugSettings developer;
  developer.outputDetectColorAbeInputPlane = folder_.string();
  MeasurementInput input;
  input.mosaic = {mosaic.data(), w, h, static_cast<ptrdiff_t>(w)};
  input.regionWidth = int32_t(w), input.regionHeight = int32_t(h);
  input.pixelPitchNm = 5000;
  input.developer = &developer;
  XelAberrationMeasurement record;
  MeasureAberration(input, record);
  for (const char* name : {"planeR_40x30.raw", "planeG_40x30.raw", "planeB_40x30.raw"}) {
    const std::string bytes = Read(folder_ / name);
    ASSERT_EQ(bytes.size(), w * h * 2) << name;
    const size_t inside = 2 * (10 * w + 10);  // away from the edges that interpolation leaves
    EXPECT_EQ(uint8_t(bytes[inside]) | uint8_t(bytes[inside + 1]) << 8, 3000) << name;
  }
}

TEST_F(DeveloperDumps, FitWritesItsTableAndTheReferenceCurves) {
  XelAberrationMeasurement m{};
  for (int z = 0; z < 8; ++z) {
    m.redRadius[1 + z] = m.blueRadius[1 + z] = 500.0 * (z + 1);
    m.redValid[z] = m.blueValid[z] = 1;
  }
  LensDebugSettings developer;
  developer.modeImageColorAberrationCoeff = 0;  // keep the limits
  developer.aberrationEstimateOutputMode = 3;
  developer.aberrationEstimateOutputDir = folder_.string();
  XelLensColorAberrationRecord lens{};
  lens.form = 8192;
  lens.pointCount = 2;
  lens.knotPositions[1] = 4095;
  lens.redKnots[0] = lens.redKnots[1] = 16384 + 4096;  // 0.05 mm at every height
  lens.blueKnots[0] = lens.blueKnots[1] = 16384;
  auto curves = std::make_unique<AberrationCurves>();
  ASSERT_EQ(EstimateAberrationCurves({reinterpret_cast<const uint8_t*>(&m), sizeof m}, &lens, {}, &developer, *curves),
            Status::kOk);

  const std::vector<std::string> table = Lines(Read(folder_ / "Debug_Reliability.txt"));
  ASSERT_EQ(table.size(), 2 + kCurveSamples);
  EXPECT_EQ(table[0], "");
  EXPECT_EQ(table[1].substr(0, 2), "\x95\xE2");  // titles in code page 932
  EXPECT_NE(table[1].find("\tGainPoint\tGaint\t"), std::string::npos);
  // Sample 4095 of red: the fitted curve, the band of 0.006 around the reference, and the curve handed out.
  const std::string& line = table[2 + 4095];
  EXPECT_NE(line.find("\t0\t0.000000\t0.044000\t0.050000\t0.056000\t" + FormatFixed6(curves->samples[4095]) + "\t\t"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\r'), std::string::npos);

  const std::string reference = Read(folder_ / "lensdata_0.bin");
  ASSERT_EQ(reference.size(), sizeof(AberrationCurves));
  double redAt4095;
  std::memcpy(&redAt4095, reference.data() + 4095 * sizeof(double), sizeof redAt4095);
  EXPECT_EQ(redAt4095, DecodeKnot(16384 + 4096));
}

}  // namespace
}  // namespace xel::lens
