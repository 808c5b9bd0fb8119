// The noise reducer's debugging images and tables: clamped access, sums with wrap-around, the running
// offset, tags, slot allocation and the raw and text dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vqd/debug_images.h"
#include "vqd/lib.h"

namespace xel::vqd {
namespace {

// A file that cannot be opened yields no bytes, so a missing dump shows up as a failed comparison
// with an empty vector. Binary mode keeps the bytes untranslated.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Sample (x, y) holds 10y + x, so a value names its own position while the width is at most 10.
// The new image is used unchecked, so both sizes must be above 0.
std::unique_ptr<VqdImage16> Numbered(int w, int h) {
  auto image = CreateVqdImage16(w, h, "test", 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetVqdSample16(*image, x, y, static_cast<int16_t>(10 * y + x));
  return image;
}

TEST(VqdImages, CreationAndClampedAccess) {
  EXPECT_EQ(CreateVqdImage16(0, 5, "test", 1), nullptr);
  EXPECT_EQ(CreateVqdImage32(5, 0, "test", 1), nullptr);
  auto image = Numbered(4, 4);
  EXPECT_EQ(GetVqdSample16(*image, -3, 7), 30);  // (0, 3)
  EXPECT_EQ(GetVqdSample16(*image, 9, -1), 3);   // (3, 0)
  // Reads clamp, but writes beside the image are dropped. Clamped, these two would land on (3, 0)
  // and (0, 0), which the loop below reads back.
  SetVqdSample16(*image, 4, 0, 99);
  SetVqdSample16(*image, 0, -1, 99);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GetVqdSample16(*image, x, 0), x);

  auto wide = CreateVqdImage32(3, 2, "test", 2);
  EXPECT_EQ(GetVqdSample32(*wide, 2, 1), 0);  // zeroed
  SetVqdSample32(*wide, 2, 1, 100000);
  SetVqdSample32(*wide, 3, 1, 7);
  // The read clamps to (2, 1). It finds 100000, a value too large for 16 bits, so the write at x =
  // 3 did not land on the last column either.
  EXPECT_EQ(GetVqdSample32(*wide, 50, 50), 100000);
  EXPECT_EQ(GetVqdSample32(*wide, 0, 1), 0);
  FreeVqdImage32(wide);
  EXPECT_EQ(wide, nullptr);
}

TEST(VqdImages, SumsWrapAndTheOffsetRuns) {
  // a (2 x 3) takes b (3 x 2) in row order: a's sample i gains b's sample i.
  auto a = Numbered(2, 3);
  auto b = Numbered(3, 2);
  SetVqdSample16(*a, 0, 0, 32767);
  AddVqdImages(*a, *b);
  const std::vector<int16_t> bOrder = {0, 1, 2, 10, 11, 12};
  const std::vector<int16_t> aBefore = {32767, 1, 10, 11, 20, 21};
  // The shapes differ, so pairing by index matters: a's sample 3 is (1, 1), 11, and gains b's
  // sample 3, (0, 1), 10, giving 21. Pairing by coordinates would give 22.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(GetVqdSample16(*a, i % 2, i / 2), static_cast<int16_t>(aBefore[i] + bOrder[i])) << i;

  auto c = Numbered(2, 1);
  AddVqdConst(*c, -2);
  EXPECT_EQ(GetVqdSample16(*c, 0, 0), -2);
  EXPECT_EQ(c->offset, -2);
  SetVqdSample16(*c, 1, 0, 32700);
  AddVqdConstClamped(*c, 100, -50000, 40000);
  // 32700 + 100 = 32800 is within the limit of 40000 but not within 16 bits, so the clamped sum
  // stops at 32767 instead of wrapping.
  EXPECT_EQ(GetVqdSample16(*c, 1, 0), 32767);
  EXPECT_EQ(GetVqdSample16(*c, 0, 0), 98);
  EXPECT_EQ(c->offset, 98);
  AddVqdConstClamped(*c, -100, 0, 100);
  // 98 - 100 = -2 is raised to the lower limit; the other sample, 32667, is cut to 100.
  EXPECT_EQ(GetVqdSample16(*c, 0, 0), 0);
  EXPECT_EQ(GetVqdSample16(*c, 1, 0), 100);
  AddVqdConst(*c, 32767);
  AddVqdConst(*c, 1);
  // The plain sum has no clamp: 0 + 32767 fits, and 1 more wraps to the lowest value.
  EXPECT_EQ(GetVqdSample16(*c, 0, 0), -32768);

  auto copy = CloneVqdImage(*c, "copier", 7);
  EXPECT_EQ(copy->offset, c->offset);
  EXPECT_EQ(GetVqdSample16(*copy, 1, 0), GetVqdSample16(*c, 1, 0));
  EXPECT_STREQ(copy->tag.file.data(), "copier");
  EXPECT_EQ(copy->tag.line, 7u);
  auto larger = CreateVqdImage16(3, 3, "test", 1);
  CopyVqdImage(*larger, *c);
  EXPECT_EQ(larger->offset, c->offset);
  EXPECT_EQ(GetVqdSample16(*larger, 0, 0), -32768);
  // Column 2 lies outside the two-column source and keeps the zero it was created with; the source
  // is not extended by its edge sample.
  EXPECT_EQ(GetVqdSample16(*larger, 2, 0), 0);
}

TEST(VqdImages, SlotsAndTags) {
  const std::string longName(300, 'n');
  // The name is cut to 255 characters and still ends in a terminator, since it is read back as a C
  // string.
  EXPECT_EQ(std::string(CreateVqdImage16(1, 1, longName, 3)->tag.file.data()), std::string(255, 'n'));

  std::unique_ptr<VqdImage16> slots[3];
  EXPECT_EQ(AllocVqdImages(slots, 2, 2), 0);
  for (auto& slot : slots) {
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->tag.file.data(), "lib");
    EXPECT_EQ(slot->tag.line, 66u);
  }
  // The slots are still full here; the new images take the place of the old ones.
  EXPECT_EQ(AllocVqdImagesTagged(slots, 4, 1, "stage", 12), 0);
  EXPECT_EQ(slots[2]->width(), 4);
  EXPECT_STREQ(slots[2]->tag.file.data(), "stage");
  EXPECT_EQ(slots[2]->tag.line, 12u);
  // A failed creation empties its slot, leaves the later ones and answers 3.
  const VqdImage16* kept = slots[1].get();
  EXPECT_EQ(AllocVqdImages(std::span(slots).first(1), 0, 2), 3);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[1].get(), kept);
  EXPECT_EQ(AllocVqdImages({}, 2, 2), 0);
  // Slot 0 is already empty after the failed creation, so freeing has to accept empty slots among
  // full ones.
  FreeVqdImages(slots);
  for (auto& slot : slots) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(VqdDebugNothing(), 0);
}

TEST(VqdImages, DumpsWriteLittleEndianRows) {
  const auto folder = std::filesystem::temp_directory_path() / "xel_vqd_dumps";
  std::filesystem::create_directories(folder);
  auto image = CreateVqdImage16(2, 1, "test", 1);
  SetVqdSample16(*image, 0, 0, -1);
  SetVqdSample16(*image, 1, 0, 0x1234);
  const auto path = [&](const char* name) { return (folder / name).string(); };
  ASSERT_TRUE(DumpVqdImage16(*image, path("plain.raw")));
  EXPECT_EQ(FileBytes(path("plain.raw")), (std::vector<uint8_t>{0xFF, 0xFF, 0x34, 0x12}));
  ASSERT_TRUE(DumpVqdImage16Plus(*image, path("plus.raw"), 2));
  // The constant is added to the written values: -1 + 2 = 1 and 0x1234 + 2 = 0x1236, low byte
  // first.
  EXPECT_EQ(FileBytes(path("plus.raw")), (std::vector<uint8_t>{0x01, 0x00, 0x36, 0x12}));
  ASSERT_TRUE(DumpVqdImage16NonNeg(*image, path("nonneg.raw")));
  EXPECT_EQ(FileBytes(path("nonneg.raw")), (std::vector<uint8_t>{0x00, 0x00, 0x34, 0x12}));
  auto wide = CreateVqdImage32(1, 2, "test", 1);
  SetVqdSample32(*wide, 0, 0, 0x01020304);
  SetVqdSample32(*wide, 0, 1, -2);
  ASSERT_TRUE(DumpVqdImage32(*wide, path("wide.raw")));
  // Four different bytes in the first sample expose any wrong byte order. The second row follows
  // directly, with no header or padding.
  EXPECT_EQ(FileBytes(path("wide.raw")), (std::vector<uint8_t>{4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(DumpVqdImage16(*image, path("missing/plain.raw")));
  std::filesystem::remove_all(folder);
}

TEST(VqdTables, TableFormsAndTheirDump) {
  Segments9 slopes{}, starts{};
  slopes[0] = 32;
  starts[0] = 5;
  slopes[5] = 64;  // shift 5 here too: two per entry
  starts[8] = 3000;
  const Table1024 uniform = BuildVqdPwlTableUniform(slopes, starts);
  for (int j : {0, 1, 63}) EXPECT_EQ(uniform[j], 5 + j);
  // Entry 612 is 100 into its segment: (64 x 100) >> 5 = 200, on a start of 0.
  EXPECT_EQ(uniform[512 + 100], 200);
  // The last segment starts at 3000, and entries are held to at most 2047.
  EXPECT_EQ(uniform[1000], 2047);

  // Segments 0-63, 64-127, 128-255, 256-511, 512-1023 with shifts 4, 5, 5, 5, 6.
  const Table1024 five = BuildVqdPwlTable5({-1, 0, 0, 64, 64}, {10, 20, 30, 40, 1800});
  EXPECT_EQ(five[0], 10);
  EXPECT_EQ(five[1], 9);  // -1 >> 4 is -1
  EXPECT_EQ(five[64], 20);
  EXPECT_EQ(five[255], 30);
  // 255 entries into the fourth segment: (255 x 64) >> 5 = 510.
  EXPECT_EQ(five[511], 40 + 510);
  EXPECT_EQ(five[512 + 200], 2000);
  // 1800 + ((511 x 64) >> 6) = 2311, cut to 2047.
  EXPECT_EQ(five[1023], 2047);
  // 88 entries into the last segment the line is at (88 x -8) >> 6 = -11, which is raised to 0.
  EXPECT_EQ(BuildVqdPwlTable5({0, 0, 0, 0, -8}, {0, 0, 0, 0, 0})[600], 0);

  const auto folder = std::filesystem::temp_directory_path() / "xel_vqd_table";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "table.txt").string();
  ASSERT_TRUE(DumpVqdTable(five, path.c_str(), 3));
  const std::vector<uint8_t> text = FileBytes(path);
  EXPECT_EQ(std::string(text.begin(), text.end()), "0,10\n1,9\n2,9\n");
  const std::string missing = (folder / "none" / "table.txt").string();
  // The failure message goes to standard output, so capturing has to start before the call.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(DumpVqdTable(five, missing.c_str(), 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] file open error:" + missing + "\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xel::vqd
