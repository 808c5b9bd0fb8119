// Debug writers of a host image's planes, and the pixel-format tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/raw_file.h"
#include "host/host_image_record.h"

namespace xel::host {
namespace {

TEST(ImageDumps, PlusAndMinusFilesSplitTheSigns) {
  const auto folder = std::filesystem::temp_directory_path() / "xel_host_dumps";
  std::filesystem::create_directories(folder);
  // 3 x 2 samples in rows of 4: the fourth sample of a row is padding.
  uint16_t samples[8] = {1, 0xFFFF, 5, 99, 0x8000, 7, 2, 99};
  XelHostImageRecord record{};
  record.width = 3, record.height = 2, record.rowStride = 8, record.bitsPerSample = 16, record.pixelFormat = 1;
  record.planes[0] = samples;
  const ValidRect valid{1, 2, 3, 4};
  ASSERT_TRUE(DumpImagePlusMinusRaw(&record, folder.string().c_str(), "g", valid, true));
  std::vector<uint16_t> plus, minus;
  ASSERT_TRUE(ReadRaw16File(folder / "g_size(3x2)_valid(1,2)(3x4)_plus.raw", 3, 2, &plus));
  ASSERT_TRUE(ReadRaw16File(folder / "g_size(3x2)_valid(1,2)(3x4)_minus.raw", 3, 2, &minus));
  EXPECT_EQ(plus, (std::vector<uint16_t>{1, 0, 5, 0, 7, 2}));
  EXPECT_EQ(minus, (std::vector<uint16_t>{0, 1, 0, 32768, 0, 0}));
  // Without the split the samples go to the plus file as they are, and no minus file is made.
  std::filesystem::remove(folder / "g_size(3x2)_valid(1,2)(3x4)_minus.raw");
  ASSERT_TRUE(DumpImagePlusMinusRaw(&record, folder.string().c_str(), "g", valid, false));
  ASSERT_TRUE(ReadRaw16File(folder / "g_size(3x2)_valid(1,2)(3x4)_plus.raw", 3, 2, &plus));
  EXPECT_EQ(plus, (std::vector<uint16_t>{1, 0xFFFF, 5, 0x8000, 7, 2}));
  EXPECT_FALSE(std::filesystem::exists(folder / "g_size(3x2)_valid(1,2)(3x4)_minus.raw"));

  // Every present plane of the format as it lies, padding included; a slot the format does not use is not
  // read, whatever it holds.
  uint16_t second[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  record.planes[2] = second;
  const std::string prefix = (folder / "all").string();
  const auto dumpedBytes = [&] {
    std::ifstream file(prefix + "_size(3x2)_valid(1,2)(3x4).raw", std::ios::binary);
    return std::vector<char>{std::istreambuf_iterator<char>(file), {}};
  };
  ASSERT_TRUE(DumpImageRaw(&record, prefix.c_str(), valid));  // format 1: one plane
  EXPECT_EQ(dumpedBytes().size(), 16u);
  record.pixelFormat = 2, record.layout = 1;  // three colour planes, the second one absent
  record.planes[3] = second;                  // not one of them
  ASSERT_TRUE(DumpImageRaw(&record, prefix.c_str(), valid));
  const std::vector<char> bytes = dumpedBytes();
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[16], 10);
  EXPECT_EQ(bytes[30], 17);
  record.layout = 2;  // interleaved: all in the first plane
  ASSERT_TRUE(DumpImageRaw(&record, prefix.c_str(), valid));
  EXPECT_EQ(dumpedBytes().size(), 16u);
  record.pixelFormat = 13;
  EXPECT_FALSE(DumpImageRaw(&record, prefix.c_str(), valid));
  record.pixelFormat = 1, record.layout = 0, record.planes[2] = record.planes[3] = nullptr;
  EXPECT_FALSE(DumpImageRaw(nullptr, prefix.c_str(), valid));
  record.bitsPerSample = 8;
  EXPECT_FALSE(DumpImagePlusMinusRaw(&record, folder.string().c_str(), "g", valid, true));
  std::filesystem::remove_all(folder);
}

TEST(ImageDumps, PixelFormatSets) {
  struct Case {
    PixelFormatSet set;
    int32_t format;
    uint32_t layout;
    bool in;
  };
  for (const Case& c :
       {Case{PixelFormatSet::k3_10_11_12Planar, 10, 1, true}, Case{PixelFormatSet::k3_10_11_12Planar, 10, 2, false},
        Case{PixelFormatSet::k3_10_11_12NotPlanar, 12, 2, true},
        Case{PixelFormatSet::k3_10_11_12NotPlanar, 4, 2, false}, Case{PixelFormatSet::k11_12, 11, 2, true},
        Case{PixelFormatSet::k11_12, 10, 1, false}, Case{PixelFormatSet::k3_12, 3, 1, true},
        Case{PixelFormatSet::k3_12, 11, 1, false}, Case{PixelFormatSet::k10_11, 10, 2, true},
        Case{PixelFormatSet::k10_11, 12, 1, false}, Case{PixelFormatSet::k3_10_11_12, 3, 2, true},
        Case{PixelFormatSet::k3_10_11_12, 2, 1, false}, Case{PixelFormatSet::k2_4_6_7_8, 7, 1, true},
        Case{PixelFormatSet::k2_4_6_7_8, 5, 1, false}})
    EXPECT_EQ(IsPixelFormatIn(c.set, c.format, c.layout), c.in) << c.format << " " << c.layout;
}

}  // namespace
}  // namespace xel::host
