// Circuit 11's plug-in roads beside stand-ins of the four plug-ins: which plug-in a camera reaches, the
// request it is handed, read byte by byte as a plug-in reads it, the padded mosaic it points at, and where
// what the plug-in writes back lands in the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/camera_model.h"
#include "doubles.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace {

using xel::reference::Image;
using xel::reference::ReferenceHost;

constexpr size_t kRequestBytes = 2992, kMosaicRecordBytes = 112, kBlockBytes = 256;

// The byte ranges that hold nothing, as offset and length.
struct Range {
  size_t from, bytes;
};
constexpr Range kRequestZeros[] = {{0x014, 4},  {0x01c, 4},  {0x038, 8},  {0x048, 8},   {0x33c, 20},
                                   {0x356, 2},  {0x35e, 10}, {0x390, 64}, {0x404, 712}, {0xa40, 4},
                                   {0xac4, 92}, {0xb2c, 4},  {0xb3c, 4},  {0xb94, 20}};
constexpr Range kMosaicRecordZeros[] = {{0x0e, 10}, {0x21, 1}, {0x38, 56}};

template <class T>
T At(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(value));
  return value;
}

// The source: 101 x 77 samples, each value distinct, and a region at x > 0 of odd size. The destination
// holds the region with a frame at (2, 1) and two more columns and rows around it.
constexpr uint32_t kSourceWidth = 101, kSourceHeight = 77;
constexpr int32_t kRegion[4] = {37, 5, 51, 33};
constexpr int32_t kFrameX = 2, kFrameY = 1;
constexpr uint32_t kDestWidth = 51 + 4, kDestHeight = 33 + 3;
constexpr double kSensorX = 3.4, kSensorY = 2.6;
constexpr uint16_t kUntouched = 0x7777;

uint16_t SourceSample(int64_t x, int64_t y) { return uint16_t(1000 + 7 * x + 311 * y); }

// Where the padded mosaic lies, from the block grid and margin that the camera's road asks for.
struct Layout {
  int64_t block, margin, minimum;
};
struct Geometry {
  int64_t originX, originY;  // of mosaic sample (0, 0) in source coordinates
  int64_t width, height;
};
int64_t Origin(double sensor, int64_t start, const Layout& l) {
  const auto onSensor = int64_t(sensor + 0.5);
  int64_t origin = (onSensor + start) - (onSensor + start) % l.block - onSensor - l.margin;
  while (origin < -l.block) origin += l.block;
  return origin;
}
int64_t Size(int64_t origin, int64_t start, int64_t size, int64_t sourceSize, const Layout& l) {
  const int64_t end = start - origin + size + l.block - 1;
  int64_t padded = end - end % l.block + l.margin;
  while (origin + padded > sourceSize + l.block) padded -= l.block;
  return std::max(padded, l.minimum);
}
Geometry Expected(const Layout& l) {
  Geometry g{Origin(kSensorX, kRegion[0], l), Origin(kSensorY, kRegion[1], l), 0, 0};
  g.width = Size(g.originX, kRegion[0], kRegion[2], kSourceWidth, l);
  g.height = Size(g.originY, kRegion[1], kRegion[3], kSourceHeight, l);
  return g;
}

// What a plug-in was handed, copied while it ran, and what it does: the D, W and Q stand-ins write the
// destination's planes from the mosaic, plane 6 + k taking sample + k; the M stand-in returns the same
// values as interleaved pixels in a block of its own.
struct Seen {
  int calls = 0;
  char plugin = 0;
  std::vector<uint8_t> request, mosaicRecord, block, output;
  std::vector<uint16_t> mosaic;
  uint32_t rowWord = ~0u;
  // How the stand-in answers: its status (M: 1 = developed), and whether it sets the host's cancel word.
  uint32_t answer = 0;
  bool cancelInside = false;
  std::vector<uint16_t> pixels;  // the M stand-in's block
};

void WritePlanes(const uint8_t* r, const uint16_t* mosaic, uint32_t width, uint32_t height) {
  const auto window = At<std::array<int32_t, 4>>(r, 0xb60);
  const auto planes = At<std::array<uint16_t*, 4>>(r, 0xb70);
  const auto rowBytes = At<uint32_t>(r, 0xb90);
  for (int32_t y = 0; y < window[3]; ++y)
    for (int32_t x = 0; x < window[2]; ++x) {
      const int64_t mx = window[0] + x, my = window[1] + y;
      if (mx < 0 || my < 0 || mx >= width || my >= height) continue;
      for (size_t k = 0; k < 4; ++k)
        planes[k][size_t(y) * (rowBytes / 2) + size_t(x)] = uint16_t(mosaic[size_t(my) * width + size_t(mx)] + k);
    }
}

void WritePixels(uint8_t* r, Seen* seen, const uint16_t* mosaic, uint32_t width, uint32_t height) {
  // Rows 24 bytes longer than the pixels, which start 16 bytes into the block.
  const uint32_t pitch = width * 8 + 24;
  seen->pixels.assign(size_t{pitch} / 2 * height + 8, 0);
  uint16_t* pixels = seen->pixels.data() + 8;
  // Channels in the order blue, green, red, luminance: planes 8, 7, 6, 9.
  constexpr uint16_t kPlaneOfChannel[4] = {8, 7, 6, 9};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (size_t c = 0; c < 4; ++c)
        pixels[size_t{y} * (pitch / 2) + 4 * x + c] = uint16_t(mosaic[size_t{y} * width + x] + kPlaneOfChannel[c] - 6);
  uint8_t* output = At<uint8_t*>(r, 0x000);
  std::memcpy(output, &pixels, 8);
  void* block = seen->pixels.data();
  std::memcpy(output + 8, &block, 8);
  std::memcpy(output + 0x18, &pitch, 4);
}

template <char kPlugin>
uint32_t Receive(void* request, void* block, void* context) {
  auto* seen = static_cast<Seen*>(context);
  auto* r = static_cast<uint8_t*>(request);
  ++seen->calls;
  seen->plugin = kPlugin;
  seen->request.assign(r, r + kRequestBytes);
  const auto* record = At<const uint8_t*>(r, 0x008);
  seen->mosaicRecord.assign(record, record + kMosaicRecordBytes);
  const auto width = At<uint16_t>(record, 0), height = At<uint16_t>(record, 2);
  const auto* samples = At<const uint16_t*>(record, 0x18);
  seen->mosaic.assign(samples, samples + size_t{width} * height);
  if (const auto* word = At<const uint32_t*>(r, 0x028); word != nullptr) seen->rowWord = *word;
  seen->block.clear();
  if (block != nullptr) seen->block.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + kBlockBytes);
  if (const auto* output = At<const uint8_t*>(r, 0x000); output != nullptr) seen->output.assign(output, output + 32);
  if (seen->cancelInside) *At<uint32_t*>(r, 0x040) = 1;
  if (kPlugin == 'M') {
    if (At<uint8_t*>(r, 0x000) != nullptr) WritePixels(r, seen, samples, width, height);
  } else {
    WritePlanes(r, samples, width, height);
  }
  return seen->answer;
}

uint32_t Progress(int32_t, void*, uint32_t*) { return 0; }

class DevelopRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);
    ReferenceHost::Register();
    ReferenceHost::ClearFaults();
    DoublePluginM()->onApply = &Receive<'M'>;
    DoublePluginW()->onApply = &Receive<'W'>;
    DoublePluginD()->onApply = &Receive<'D'>;
    DoublePluginQ()->onApply = &Receive<'Q'>;
    for (PluginCalls* calls : {DoublePluginM(), DoublePluginW(), DoublePluginD(), DoublePluginQ()})
      calls->onApplyContext = &seen;
  }
  void TearDown() override {
    for (PluginCalls* calls : {DoublePluginM(), DoublePluginW(), DoublePluginD(), DoublePluginQ()})
      calls->onApply = nullptr, calls->onApplyContext = nullptr;
    ASSERT_EQ(XelCSTerminate(), 0u);
  }

  // Fresh images, a fresh record of the plug-in's call, and the shot of that camera.
  void Prepare(xel::CameraModelIndex index) {
    source = Image::Make16(kSourceWidth, kSourceHeight, 5);
    destination = Image::Make16(kDestWidth, kDestHeight, 3);
    second = Image::Make16(13, 10);
    for (uint32_t y = 0; y < kSourceHeight; ++y)
      for (uint32_t x = 0; x < kSourceWidth; ++x) source->Row<uint16_t>(1, y)[x] = SourceSample(x, y);
    destination->info.frameX = kFrameX;
    destination->info.frameY = kFrameY;
    for (uint32_t id = 6; id <= 9; ++id)
      for (uint32_t y = 0; y < kDestHeight; ++y) std::fill_n(destination->Row<uint16_t>(id, y), kDestWidth, kUntouched);
    for (uint32_t id = 6; id <= 8; ++id) second->Plane(id);
    seen = Seen{};
    cancel = 0;
    settings = std::make_unique<xel::reference::Settings>();
    SetShot(index);
  }

  // A distinct value for every setting the request carries.
  void SetShot(xel::CameraModelIndex index) {
    xel::reference::Settings& settings = *this->settings;
    settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, xel::GetCameraModelId(index));
    settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 3200);
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_OPTION, 0x11);
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_FLAG, 3);
    settings.Set<double>(XEL_PROP_CA_STRENGTH, 50.0);
    settings.Set<double>(XEL_PROP_CA_RED, 2.0);
    settings.Set<double>(XEL_PROP_CA_BLUE, -1.0);
    settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4300);
    settings.SetBytes(XEL_PROP_LENS_CA_RECORD, Pattern(712, 3).data(), 712);
    settings.Set<uint32_t>(XEL_PROP_LENS_WORD, 0xabcdef);
    settings.Set<uint32_t>(XEL_PROP_APERTURE_WORD, 0x1234);
    settings.Set<double>(XEL_PROP_SETTINGS_VERSION, 7.25);
    settings.Set<uint32_t>(XEL_PROP_SHOT_WORD, 0x4321);
    settings.Set(XEL_PROP_OPTICAL_CENTRE, std::array<double, 2>{50.5, 40.25});
    settings.Set(XEL_PROP_SENSOR_POSITION, std::array<double, 2>{kSensorX, kSensorY});
    settings.Set<double>(XEL_PROP_ALT_ISO_INDEX, 6.5);
    settings.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, 3.25);
    settings.Set<double>(XEL_PROP_ISO_INDEX, 4.75);
    settings.Set(XEL_PROP_F_NUMBER, std::array<int32_t, 2>{-28, 10});
    settings.Set(XEL_PROP_WHITE_BALANCE, std::array<uint32_t, 4>{2048, 1024, 1030, 1536});
    settings.Set(XEL_PROP_BLACK_LEVELS, std::array<uint32_t, 4>{100, 101, 102, 103});
    settings.Set<uint32_t>(XEL_PROP_BAYER_PHASE, 3);
    settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL, 15000);
    settings.Set<double>(XEL_PROP_EXPOSURE_VALUE, 0.75);
    settings.SetBytes(XEL_PROP_LENS_EXTRA_RECORD, Pattern(876, 5).data(), 876);
    settings.SetBytes(XEL_PROP_NR_GAIN_TABLE, Pattern(128, 11).data(), 128);
    settings.Set<uint32_t>(XEL_PROP_PLUGIN_MODE, 9);
    settings.SetBytes(XEL_PROP_NR_PLUGIN_BLOCK, Pattern(kBlockBytes, 13).data(), kBlockBytes);
    settings.Set<uint32_t>(XEL_PROP_DEVELOP_OUTPUT_MODE, 7);  // handed to plug-in D; any value but 0x10001
  }
  static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * seed + 1);
    return v;
  }

  uint32_t Run() {
    seen.calls = 0;
    return XelCSProcessImageProcessingCircuit(11, settings->handle(), source->handle(), second->handle(), nullptr,
                                              destination->handle(), kRegion, &Progress, nullptr, &progressContext,
                                              &cancel);
  }
  bool DestinationUntouched() {
    for (uint32_t id = 6; id <= 9; ++id)
      for (uint32_t y = 0; y < kDestHeight; ++y)
        for (uint32_t x = 0; x < kDestWidth; ++x)
          if (destination->Row<uint16_t>(id, y)[x] != kUntouched) return false;
    return true;
  }

  std::unique_ptr<xel::reference::Settings> settings;
  std::shared_ptr<Image> source, second, destination;
  uint32_t cancel = 0;
  int progressContext = 0;
  Seen seen;
};

struct RoadCase {
  const char* name;
  xel::CameraModelIndex index;
  uint32_t detailMode, quickSwitch, blockSwitch;  // properties 0x2e0150, 0x20507 and 0x1e0007
  bool block;                                     // whether the host has the plug-ins' block
  bool dvRoad;                                    // the road of plug-in D, which also carries the output mode
  char plugin;
  uint32_t requestIndex;  // the model index the request carries
  Layout layout;
};

// The roads by camera: D for indexes 100, 102 and 103, W for 90-99, 101 and 104, M for 76 and 78-87; Q
// instead of D by either switch, instead of W by the first alone. Index 102 reaches Q under the index of
// its sibling 100 when the second switch chose it.
constexpr RoadCase kRoads[] = {
    {"D", 102, 0, 0, 0, true, true, 'D', 102, {64, 512, 1024}},
    {"Q by the detail mode", 102, 4, 0, 0, true, true, 'Q', 102, {64, 512, 1024}},
    {"Q by the second switch", 102, 0, 1, 0, true, true, 'Q', 100, {64, 512, 1024}},
    {"Q by the second switch, index kept", 103, 0, 1, 0, false, true, 'Q', 103, {64, 512, 1024}},
    {"W", 95, 0, 0, 0, true, false, 'W', 95, {32, 256, 0}},
    {"W without the block", 90, 0, 0, 0, false, false, 'W', 90, {32, 256, 0}},
    {"W ignores the second switch", 95, 0, 1, 0, true, false, 'W', 95, {32, 256, 0}},
    {"Q instead of W", 104, 4, 0, 0, true, false, 'Q', 104, {32, 256, 0}},
    {"M", 83, 0, 0, 0, true, false, 'M', 83, {32, 256, 288}},
    {"M on the finer grid", 78, 0, 0, 0, true, false, 'M', 78, {16, 128, 288}},
    {"M on the coarser grid by the switch", 78, 0, 0, 1, true, false, 'M', 78, {32, 256, 288}},
    {"M for index 76, no least size", 76, 0, 0, 1, false, false, 'M', 76, {16, 128, 0}},
};

TEST_F(DevelopRoads, EachPlugInReceivesTheRequestAndTheRegionsPixels) {
  for (const RoadCase& road : kRoads) {
    SCOPED_TRACE(road.name);
    Prepare(road.index);
    settings->Set<uint32_t>(XEL_PROP_DETAIL_MODE, road.detailMode);
    settings->Set<uint32_t>(XEL_PROP_FACE_DETECTION, road.quickSwitch);
    settings->Set<uint32_t>(XEL_PROP_TONE_SWITCH, road.blockSwitch);
    if (!road.block) settings->Remove(XEL_PROP_NR_PLUGIN_BLOCK);
    seen.answer = road.plugin == 'M' ? 1 : 0;
    const int freedBefore = DoublePluginM()->freeCalls;
    ASSERT_EQ(Run(), 0u);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.plugin, road.plugin);
    const bool writesPlanes = road.plugin != 'M';
    const uint8_t* r = seen.request.data();
    const uint8_t* d = seen.mosaicRecord.data();

    // The padded mosaic: its place on the sensor's grid, and the region inside it.
    const Geometry g = Expected(road.layout);
    const auto width = At<uint16_t>(d, 0), height = At<uint16_t>(d, 2);
    EXPECT_EQ(width, g.width);
    EXPECT_EQ(height, g.height);
    EXPECT_EQ(At<uint16_t>(d, 4), kRegion[0] - g.originX);
    EXPECT_EQ(At<uint16_t>(d, 6), kRegion[1] - g.originY);
    EXPECT_EQ(At<uint16_t>(d, 8), kRegion[2]);
    EXPECT_EQ(At<uint16_t>(d, 10), kRegion[3]);
    EXPECT_EQ(At<uint16_t>(d, 0x0c), road.index);
    EXPECT_EQ(At<uint8_t>(d, 0x20), 14);
    EXPECT_EQ((At<std::array<uint16_t, 4>>(d, 0x22)), (std::array<uint16_t, 4>{2048, 1024, 1030, 1536}));
    EXPECT_EQ((At<std::array<uint16_t, 4>>(d, 0x2a)), (std::array<uint16_t, 4>{100, 101, 102, 103}));
    EXPECT_EQ(At<uint16_t>(d, 0x32), 3);
    EXPECT_EQ(At<uint32_t>(d, 0x34), 2u * width);
    for (const auto [from, bytes] : kMosaicRecordZeros)
      for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(d[from + i], 0) << "mosaic record byte " << from + i;
    // Every mosaic sample that lies on the source is that source sample, the region's and its margin's.
    ASSERT_EQ(seen.mosaic.size(), size_t(width) * height);
    for (int64_t y = 0; y < height; ++y)
      for (int64_t x = 0; x < width; ++x) {
        const int64_t sx = x + g.originX, sy = y + g.originY;
        if (sx < 0 || sy < 0 || sx >= kSourceWidth || sy >= kSourceHeight) continue;
        ASSERT_EQ(seen.mosaic[size_t(y) * width + size_t(x)], SourceSample(sx, sy)) << "mosaic " << x << "," << y;
      }

    // The request, field by field.
    EXPECT_EQ(At<const void*>(r, 0x000) != nullptr, road.plugin == 'M');
    EXPECT_EQ(At<uint32_t>(r, 0x010), 1u);
    EXPECT_EQ(At<uint32_t>(r, 0x018), 0x11u);
    EXPECT_EQ(At<uint32_t>(r, 0x020), road.requestIndex);
    EXPECT_EQ(At<uint32_t>(r, 0x024), 3200u);
    EXPECT_EQ(seen.rowWord, 0u);
    EXPECT_EQ(At<uint32_t>(r, 0x030), 3u);
    EXPECT_EQ(At<uint32_t>(r, 0x034), 2u);
    EXPECT_EQ(At<const uint32_t*>(r, 0x040), &cancel);
    EXPECT_EQ((At<std::array<uint32_t, 4>>(r, 0x050)), (std::array<uint32_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(At<double>(r, 0x060), 2.0 * 0.21635);
    EXPECT_EQ(At<double>(r, 0x068), -1.0 * 0.21635);
    EXPECT_EQ(At<uint16_t>(r, 0x070), 512);
    EXPECT_EQ(At<uint16_t>(r, 0x072), 4300);
    std::vector<uint8_t> lens = Pattern(712, 3);
    lens[698] = 0x00, lens[699] = 0x03;
    EXPECT_EQ(std::memcmp(r + 0x074, lens.data(), lens.size()), 0);
    EXPECT_EQ(At<uint32_t>(r, 0x350), 0xabcdefu);
    EXPECT_EQ(At<uint16_t>(r, 0x354), 0x1234);
    EXPECT_EQ(At<float>(r, 0x358), 7.25f);
    EXPECT_EQ(At<uint16_t>(r, 0x35c), 0x4321);
    EXPECT_EQ(At<uint32_t>(r, 0x368), width);
    EXPECT_EQ(At<uint32_t>(r, 0x36c), height);
    EXPECT_EQ(At<double>(r, 0x370), 50.5);
    EXPECT_EQ(At<double>(r, 0x378), 40.25);
    EXPECT_EQ(At<double>(r, 0x380), kSensorX + double(g.originX));
    EXPECT_EQ(At<double>(r, 0x388), kSensorY + double(g.originY));
    EXPECT_EQ(At<double>(r, 0x3d0), 6.5);
    EXPECT_EQ(At<double>(r, 0x3d8), 3.25);
    EXPECT_EQ(At<double>(r, 0x3e0), 4.75);
    EXPECT_EQ(At<double>(r, 0x3e8), -2.8);
    EXPECT_EQ(At<double>(r, 0x3f0), 1.5);
    EXPECT_EQ(At<double>(r, 0x3f8), 2.0);
    EXPECT_EQ(At<uint32_t>(r, 0x400), 15000u);
    EXPECT_EQ(At<int32_t>(r, 0x6cc), 4500);
    EXPECT_EQ(std::memcmp(r + 0x6d0, Pattern(876, 5).data(), 876), 0);
    EXPECT_EQ(At<uint32_t>(r, 0xa3c), 1u);
    EXPECT_EQ(std::memcmp(r + 0xa44, Pattern(128, 11).data(), 128), 0);
    EXPECT_EQ(At<XelHandle>(r, 0xb20), settings->handle());
    EXPECT_EQ(At<uint32_t>(r, 0xb28), 9u);
    EXPECT_EQ(At<XelProgressFn>(r, 0xb30), &Progress);
    EXPECT_EQ(At<uint32_t>(r, 0xb38), 2u);
    EXPECT_EQ(At<const void*>(r, 0xb40), &progressContext);
    // The D and W roads write the destination themselves: its window, planes 6 to 9 and row stride.
    const std::array<int32_t, 4> window = {int32_t(kRegion[0] - g.originX) - kFrameX,
                                           int32_t(kRegion[1] - g.originY) - kFrameY, kDestWidth, kDestHeight};
    EXPECT_EQ((At<std::array<int32_t, 4>>(r, 0xb60)), (writesPlanes ? window : std::array<int32_t, 4>{}));
    for (uint32_t k = 0; k < 4; ++k)
      EXPECT_EQ(At<uint8_t*>(r, 0xb70 + 8 * k), writesPlanes ? destination->Plane(6 + k) : nullptr) << k;
    EXPECT_EQ(At<uint32_t>(r, 0xb90), writesPlanes ? destination->info.rowStride : 0);
    EXPECT_EQ(At<uint32_t>(r, 0xba8), 0u);
    EXPECT_EQ(At<uint32_t>(r, 0xbac), road.dvRoad ? 7u : 0u);
    for (const auto [from, bytes] : kRequestZeros)
      for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(r[from + i], 0) << "request byte " << std::hex << from + i;
    // The host's callbacks reach the settings through the handle the request carries.
    for (size_t offset : {0xb48, 0xb50, 0xb58}) ASSERT_NE(At<const void*>(r, offset), nullptr) << std::hex << offset;
    uint32_t iso = 0, present = 0;
    EXPECT_EQ(At<XelGetPropertyFn>(r, 0xb48)(At<XelHandle>(r, 0xb20), XEL_PROP_ISO_SPEED, 0, 4, &iso), 0u);
    EXPECT_EQ(iso, 3200u);
    EXPECT_EQ(At<XelQueryPropertyFn>(r, 0xb50)(At<XelHandle>(r, 0xb20), XEL_PROP_LENS_WORD, &present), 0u);
    EXPECT_EQ(present, 1u);
    const uint32_t written = 0x5150;
    EXPECT_EQ(At<XelSetPropertyFn>(r, 0xb58)(At<XelHandle>(r, 0xb20), 0x7fff0001, 0, 4, &written), 0u);
    EXPECT_EQ(settings->Get<uint32_t>(0x7fff0001), written);
    // The plug-ins' block, or null.
    EXPECT_EQ(seen.block, road.block ? Pattern(kBlockBytes, 13) : std::vector<uint8_t>{});
    if (road.plugin == 'M') {
      // The output record as the plug-in found it: no pointers yet, the mosaic's size, format 0x10002.
      ASSERT_EQ(seen.output.size(), 32u);
      for (size_t i = 0; i < 16; ++i) EXPECT_EQ(seen.output[i], 0) << i;
      EXPECT_EQ(At<uint32_t>(seen.output.data(), 0x10), width);
      EXPECT_EQ(At<uint32_t>(seen.output.data(), 0x14), height);
      EXPECT_EQ(At<uint32_t>(seen.output.data(), 0x18), 0u);
      EXPECT_EQ(At<uint32_t>(seen.output.data(), 0x1c), 0x10002u);
      // Its block goes back to it, by the second pointer.
      EXPECT_EQ(DoublePluginM()->freeCalls, freedBefore + 1);
      EXPECT_EQ(DoublePluginM()->freed, seen.pixels.data());
    }

    // What the plug-in wrote, or returned and the circuit scattered: from the destination's frame on,
    // plane 6 + k holds the source sample + k.
    for (uint32_t y = kFrameY; y < kDestHeight; ++y)
      for (uint32_t x = kFrameX; x < kDestWidth; ++x) {
        const int64_t sx = kRegion[0] + x - kFrameX, sy = kRegion[1] + y - kFrameY;
        if (sx >= kSourceWidth || sy >= kSourceHeight) continue;
        for (uint32_t k = 0; k < 4; ++k)
          ASSERT_EQ(destination->Row<uint16_t>(6 + k, y)[x], SourceSample(sx, sy) + k)
              << "plane " << 6 + k << " at " << x << "," << y;
      }
  }
}

// What a plug-in answers is what the circuit answers; plug-in M's block goes back to it however the call
// ends, and without a result there is nothing to scatter.
TEST_F(DevelopRoads, PlugInAnswersAndStops) {
  struct Case {
    const char* name;
    xel::CameraModelIndex index;
    uint32_t answer;
    bool cancelInside;
    uint32_t status;
    bool written;
  } cases[] = {
      {"D fails", 102, 12, false, 12, true},
      {"W fails", 95, 3, false, 3, true},
      {"M develops, then the host cancels", 83, 1, true, 5, false},
      {"M declines", 83, 0, false, 3, false},
      {"M answers something else", 83, 2, false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.index);
    seen.answer = c.answer;
    seen.cancelInside = c.cancelInside;
    const int freedBefore = DoublePluginM()->freeCalls;
    EXPECT_EQ(Run(), c.status);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(DestinationUntouched(), !c.written);
    if (c.index == 83) {
      EXPECT_EQ(DoublePluginM()->freeCalls, freedBefore + 1);
      EXPECT_EQ(DoublePluginM()->freed, seen.pixels.data());
    }
  }
}

// With the plug-ins switched off, every camera takes the library's own development, which here lacks its
// records.
TEST_F(DevelopRoads, TheSwitchKeepsEveryCameraOffThePlugIns) {
  for (xel::CameraModelIndex index : {102u, 95u, 83u}) {
    Prepare(index);
    settings->Set<uint32_t>(XEL_PROP_DETAIL_TABLE_CORING, 1);
    EXPECT_EQ(Run(), 3u) << index;
    EXPECT_EQ(seen.calls, 0) << index;
    EXPECT_TRUE(DestinationUntouched()) << index;
  }
}

}  // namespace
