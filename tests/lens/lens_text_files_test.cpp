// The developer's lens files: the lens list, the lens information text and the coefficient texts.
#include "lens/lens_text_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace xel::lens {
namespace {

class LensTextFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("xel-lens-text-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "bin");
    files_.textFolder = root_ / "bin";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::filesystem::path root_;
  LensTextFiles files_;
};

TEST_F(LensTextFilesTest, LensListAndLensCodes) {
  Write(root_ / "list.txt",
        "L101:LensID_40:FileID_3:Ext_0\r\nnot a lens "
        "line\nL102:LensID_10040:FileID_4:Ext_1\nL103:LensID_40:FileID_5:Ext_0\n");
  const std::vector<LensListEntry> list = ReadLensList(root_ / "list.txt");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].number, 102);
  EXPECT_EQ(list[1].lensId, 10040);
  EXPECT_EQ(list[1].extender, 1);
  EXPECT_TRUE(ReadLensList(root_ / "absent.txt").empty());
  EXPECT_TRUE(ReadLensList(root_).empty());  // a folder is not a list

  LensDesignTables tables;
  const LensDesignTables::LensNumber numbers[] = {{7, 5}, {7, 6}};
  tables.lensNumbers = numbers;
  tables.extenderSuffixes = {"", "_XA", "_XB", "_XC", "_XD"};
  EXPECT_EQ(MakeLensCodeName(40, 0, tables, list), "L101");     // the first line of the id
  EXPECT_EQ(MakeLensCodeName(40, 1, tables, list), "L102_XA");  // looked up as 10040
  EXPECT_EQ(MakeLensCodeName(7, 0, tables, list), "L5");        // the table's first row, before the list
  EXPECT_EQ(MakeLensCodeName(8, 2, tables, list), "L0_XB");     // in neither
  EXPECT_EQ(MakeLensCodeName(0, 0, tables, list), std::nullopt);
}

TEST_F(LensTextFilesTest, InformationFileReplacesTheGrid) {
  Write(root_ / "L5" / "Lens_Information" / "L5_Information.txt",
        "LensID:77\nZoom:2\n24, 70\nFNumber:3:1\n2.8,4,  5.6\nFocus:2:2\n1000,500\n900\n"
        "OTFNum:16\nDivNum:10\nLensType:1\nMaxFrequency:250\n");
  const std::filesystem::path path = LensInformationPath(files_, "L5");
  LensOtfData data;
  ASSERT_EQ(ReadLensInformation(path, data), LensTextFileStatus::kRead);
  EXPECT_EQ(data.lensId, 77u);
  EXPECT_EQ(data.zoomPositions, (std::vector<double>{24, 70}));
  EXPECT_EQ(data.fNumberTable, (std::vector<double>{2.8, 4, 5.6}));
  EXPECT_EQ(data.focusTable, (std::vector<double>{1000, 500, 900, 0}));  // a missing number stays 0
  EXPECT_EQ(data.otfTerms, 17u);
  EXPECT_EQ(data.lensType, 1u);
  EXPECT_EQ(data.axisBytes, (2 * 2 + 3 + 2) * 8u);
  EXPECT_EQ(OtfCoefficientPath(files_, "L5", 0, 2, 9, 17).filename(), "COEFFnc_L5_Z01_F03_D10_RGB_DEG16.txt");

  LensOtfData none;
  EXPECT_EQ(ReadLensInformation(root_ / "L6" / "L6_Information.txt", none), LensTextFileStatus::kAbsent);
}

TEST_F(LensTextFilesTest, UnusableInformationFilesFail) {
  const char* const kFiles[] = {
      "Zoom:1\n50\nFNumber:1:2\n4\n",                                              // two rows for one zoom
      "Zoom:0\n24,70\nFNumber:2:1\n2.8,8\nFocus:1:1\n1000\nOTFNum:3\nDivNum:2\n",  // an empty row read
      // More values than a line holds (no 80 GB table), and a grid whose coefficients outgrow 32-bit sizes.
      "Zoom:1\n50\nFNumber:100000:100000\n4\nFocus:1:1\n1000\nOTFNum:3\nDivNum:2\n",
      "Zoom:514\n50\nFNumber:1:1\n4\nFocus:1:1\n1000\nOTFNum:3\nDivNum:2\n",
      "Zoom:1\n50\nFNumber:1:1\n4\nFocus:1:1\n1000\nOTFNum:100\nDivNum:9000\n",
      "Zoom:3\n24,35,70\nFNumber:1:1\n4\nFocus:1:1\n1000\nOTFNum:100\nDivNum:3000\n",
  };
  for (const char* text : kFiles) {
    Write(root_ / "L6" / "L6_Information.txt", text);
    LensOtfData data;
    EXPECT_EQ(ReadLensInformation(LensInformationPath(files_, "L6"), data), LensTextFileStatus::kFailed) << text;
  }
}

TEST_F(LensTextFilesTest, CoefficientFile) {
  const std::filesystem::path path = OtfCoefficientPath(files_, "L5", 0, 0, 0, 3);
  Write(path, "0.5, -1.25,\n3e-2,");
  DoubleArray out(5);
  out[4] = 9;
  ASSERT_TRUE(ReadOtfCoefficientFile(path, out));
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], -1.25);
  EXPECT_EQ(out[2], 0.03);
  EXPECT_EQ(out[3], 0);  // past the last number read
  EXPECT_EQ(out[4], 9);
  Write(path, "0.5, inf,");
  EXPECT_FALSE(ReadOtfCoefficientFile(path, out));
  EXPECT_FALSE(ReadOtfCoefficientFile(root_ / "absent.txt", out));
}

TEST_F(LensTextFilesTest, ConditionCoefficientsFromTextFiles) {
  // Lens 8 is in no table: its code is L0. One condition of two terms and one zone.
  Write(root_ / "L0" / "L0_Information.txt", "Zoom:1\n50\nFNumber:1:1\n4\nFocus:1:1\n1000\nOTFNum:1\nDivNum:1\n");
  std::string numbers;
  for (int i = 1; i <= 24; ++i) numbers += std::to_string(i) + ",";
  Write(OtfCoefficientPath(files_, "L0", 0, 0, 0, 2), numbers);
  LensOtfData data;  // no host data at all
  ShootingCondition condition;
  condition.lensId = 8;
  condition.focalLength = 50;
  condition.fNumber = 4;
  condition.subjectDistance = 1000;
  OtfCoefficients c;
  ASSERT_EQ(LoadConditionOtf(data, condition, ShippedLensDesignTables(), &files_, c), Status::kOk);
  ASSERT_EQ(c.count(), 12u);
  // Stored per row r and column s: three real values (one per colour), then three imaginary ones.
  for (int colour = 0; colour < 3; ++colour)
    for (int r = 0; r < 2; ++r)
      for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(c.re[(colour * 2 + r) * 2 + s], (r * 2 + s) * 6 + colour + 1);
        EXPECT_EQ(c.im[(colour * 2 + r) * 2 + s], (r * 2 + s) * 6 + colour + 4);
      }
}

}  // namespace
}  // namespace xel::lens
