// Filter files: their two layouts, what a short or unusable file gives, and the names a condition and an
// image choose.
#include "lens/rec_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "lens/recovery_filter.h"
#include "platform/platform.h"

namespace xel::lens {
namespace {

namespace fs = std::filesystem;

void PutWord(std::vector<char>& bytes, uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
}

// columns x rows zones, 3 planes, w x h kernels; float32 taps when `singles`, tap k of entry e = e + k / 100.
std::vector<char> RecFile(bool singles, uint32_t columns, uint32_t rows, uint32_t w, uint32_t h, uint32_t planes = 3) {
  std::vector<char> bytes;
  if (singles) PutWord(bytes, 0);
  for (uint32_t v : {columns, rows, w, h, planes}) PutWord(bytes, v);
  for (uint32_t e = 0; e < columns * rows * planes; ++e)
    for (uint32_t k = 0; k < w * h; ++k) {
      const double tap = e + k / 100.0;
      if (singles) {
        const float f = static_cast<float>(tap);
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(&f), reinterpret_cast<const char*>(&f) + 4);
      } else {
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(&tap), reinterpret_cast<const char*>(&tap) + 8);
      }
    }
  return bytes;
}

class RecFiles : public ::testing::Test {
 protected:
  fs::path folder =
      fs::temp_directory_path() / ("xel-rec-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(folder); }
  void TearDown() override { fs::remove_all(folder); }
  fs::path Write(const std::string& name, const std::vector<char>& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return folder / name;
  }
};

TEST_F(RecFiles, ReadsBothLayoutsAndRefusesShortOrUnusableFiles) {
  const std::vector<char> singles = RecFile(true, 15, 11, 33, 33);
  ASSERT_EQ(singles.size(), 2156244u);
  RecoveryFilterPtr filter(NewRecoveryFilter());
  ASSERT_TRUE(ReadRecFile(Write("a.rec", singles), *filter));
  EXPECT_EQ(filter->mode, 0);
  EXPECT_EQ(EntryCount(*filter), 495);
  EXPECT_FLOAT_EQ(static_cast<float>(filter->entries[494].taps[1088]), static_cast<float>(494 + 10.88));

  RecoveryFilterPtr short_(NewRecoveryFilter());
  EXPECT_FALSE(ReadRecFile(Write("b.rec", std::vector<char>(singles.begin(), singles.end() - 1)), *short_));

  RecoveryFilterPtr doubles(NewRecoveryFilter());
  ASSERT_TRUE(ReadRecFile(Write("c.rec", RecFile(false, 15, 11, 3, 3)), *doubles));
  EXPECT_EQ(doubles->mode, 15);
  EXPECT_EQ(doubles->zoneColumns, 15);
  EXPECT_EQ(doubles->entries[2].taps[8], 2.08);

  for (const std::vector<char>& unusable : {RecFile(true, 15, 11, 3, 3, 2), RecFile(true, 1, 11, 3, 3)}) {
    RecoveryFilterPtr refused(NewRecoveryFilter());
    EXPECT_FALSE(ReadRecFile(Write("d.rec", unusable), *refused));
  }
  RecoveryFilterPtr folderItself(NewRecoveryFilter());
  EXPECT_FALSE(ReadRecFile(folder, *folderItself));
}

TEST_F(RecFiles, TheConditionsIndexesAndTheImagesName) {
  const RecShootingInfo info = BuildRecShootingInfo(0, 5.6, 50.9, 3);
  EXPECT_EQ(info.lensCode, "L0");
  EXPECT_EQ(info.fIndex, 56u);
  EXPECT_EQ(info.zIndex, 50);
  EXPECT_EQ(info.dIndex, 333330);
  EXPECT_EQ(BuildRecShootingInfo(0, 4, 50, 0).dIndex, kNoDistanceIndex);

  // No condition file: the image's, named by its last component up to the first dot.
  Write("shot_1.rec", RecFile(false, 2, 2, 1, 1));
  Write("default.rec", RecFile(false, 3, 3, 1, 1));
  RecShootingInfo named = info;
  named.imageFileName = u"C:\\photos\\shot_1.A.raw";
  RecoveryFilterPtr filter(NewRecoveryFilter());
  ASSERT_TRUE(LoadRecFilter(folder, named, *filter));
  EXPECT_EQ(filter->zoneColumns, 2);
  // A name that is only a folder's or a parent's falls to the default.
  named.imageFileName = u"photos/..";
  RecoveryFilterPtr fallback(NewRecoveryFilter());
  ASSERT_TRUE(LoadRecFilter(folder, named, *fallback));
  EXPECT_EQ(fallback->zoneColumns, 3);
  // A file named directly.
  RecoveryFilterPtr direct(NewRecoveryFilter());
  ASSERT_TRUE(LoadRecFilter(folder / "shot_1.rec", info, *direct));
  EXPECT_EQ(direct->zoneColumns, 2);
  // Nothing to read and no brackets.
  RecoveryFilterPtr none(NewRecoveryFilter());
  EXPECT_FALSE(LoadRecFilter(folder / "absent", info, *none));
}

// Bracketing files lie in tmb/rec beside the executable; the blend reads them from the folder given.
TEST(RecFileBrackets, BlendsTheFilesAroundTheCondition) {
  const fs::path rec = fs::path(platform::NativePath(platform::ExecutableFolder())) / "tmb" / "rec";
  fs::create_directories(rec);
  auto write = [&](const std::string& name, const std::vector<char>& bytes) {
    std::ofstream(rec / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // F 4.0 with 1 x 1 kernels (tap e), F 5.0 with 3 x 3 kernels (taps e + k / 100).
  write("L0_F40_Z50_D20.rec", RecFile(false, 2, 2, 1, 1));
  write("L0_F50_Z50_D20.rec", RecFile(false, 2, 2, 3, 3));
  // F 4.5, 50 mm; the distance index 200 lies past the search's end, so the file below it serves.
  const RecShootingInfo info = BuildRecShootingInfo(0, 4.5, 50, 5000);
  ASSERT_EQ(info.dIndex, 200);
  RecoveryFilterPtr filter(NewRecoveryFilter());
  ASSERT_TRUE(LoadRecFilter(rec, info, *filter));
  ASSERT_EQ(filter->entries[5].width, 3);
  EXPECT_DOUBLE_EQ(filter->entries[5].taps[0], 0.5 * 5.0);  // the small kernel is centred
  EXPECT_DOUBLE_EQ(filter->entries[5].taps[4], 0.5 * 5.0 + 0.5 * 5.04);

  // Corners of different grids give no filter.
  write("L0_F50_Z50_D20.rec", RecFile(false, 3, 2, 1, 1));
  RecoveryFilterPtr mixed(NewRecoveryFilter());
  EXPECT_FALSE(LoadRecFilter(rec, info, *mixed));
  fs::remove_all(rec.parent_path());
}

}  // namespace
}  // namespace xel::lens
