// The restoration driver: the recipe's lens on a blurred picture, the three roads to the same filter, a
// region against the whole frame, and the requests and failures it must refuse.
#include "lens/tamblin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/memory.h"
#include "core/system_properties.h"
#include "host/callbacks.h"
#include "lens/filter_creation.h"
#include "lens/recovery_filter.h"
#include "lens/restoration.h"
#include "lens_otf_data.h"
#include "lens_recipe.h"
#include "support/png_file.h"
#include "xel/properties.h"

namespace xel::lens {
namespace {

constexpr uint32_t kSize = 512;

// Squares of 24 pixels blurred by a Gaussian of one pixel (the recipe lens at a 6.4 um pitch), on black
// 2048.
std::vector<uint16_t> BlurredSquares(uint32_t size) {
  auto edge = [](double u) {
    const double phase = u / 24.0;
    const double sign = std::fmod(std::floor(phase), 2.0) == 0 ? 1.0 : -1.0;
    return sign * std::erf(std::abs(u - std::round(phase) * 24.0) / std::sqrt(2.0));
  };
  std::vector<uint16_t> m(size * size);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      m[y * size + x] = static_cast<uint16_t>(2048 + 5000 + 3000 * edge(x + 5.0) * edge(y + 11.0));
  return m;
}

// How much neighbouring same-colour samples differ: rises as the picture sharpens.
double Detail(const std::vector<uint16_t>& m, uint32_t width, uint32_t height) {
  double sum = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 2; x < width; ++x) sum += std::abs(int(m[y * width + x]) - int(m[y * width + x - 2]));
  return sum;
}

struct Recipe {
  std::vector<uint8_t> lensData = scene::MakeGaussianLensOtfData({});
  std::vector<uint16_t> image;
  std::vector<uint16_t> output;
  XelAberrationMeasurement measurement{};  // every zone invalid: no colour shift
  XelTamblinRequest request = scene::RecipeRestorationRequest(lensData);
  XelRecoveryFilter* made = nullptr;
  uint8_t* block = nullptr;
  uint32_t blockSize = 0;
  TamblinCall call;

  explicit Recipe(uint32_t size = kSize) : image(BlurredSquares(size)), output(size * size, 0xABCD) {
    call.image = image.data();
    call.width = call.height = size;
    call.area = {0, 0, int32_t(size), int32_t(size)};
    call.output = output.data();
    call.request = &request;
    call.amount = 75;
    call.measurement = {reinterpret_cast<const uint8_t*>(&measurement), sizeof measurement};
    call.madeFilter = &made;
    call.newBlock = &block;
    call.newBlockSize = &blockSize;
  }
  ~Recipe() {
    ReleaseRecoveryFilter(&made);
    std::free(block);
  }
};

TEST(LensRestoration, LensDataBlockAndKeptFilterGiveOnePicture) {
  Recipe fromLensData;
  ASSERT_EQ(RunTamblinRecovery(fromLensData.call), Status::kOk);
  ASSERT_NE(fromLensData.made, nullptr);
  EXPECT_EQ(fromLensData.made->zoneColumns, 15);
  EXPECT_EQ(fromLensData.made->zoneRows, 11);
  ASSERT_NE(fromLensData.block, nullptr);
  EXPECT_EQ(fromLensData.blockSize, 17u * 17 * 10 * 48 + 48);
  EXPECT_GT(Detail(fromLensData.output, kSize, kSize), 1.1 * Detail(fromLensData.image, kSize, kSize));
  // Before and after, side by side: 256 x 256 of the mosaic, samples 2048..14048 as grey.
  std::vector<uint8_t> picture(512 * 256);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x)
      for (int side = 0; side < 2; ++side) {
        const auto& m = side == 0 ? fromLensData.image : fromLensData.output;
        picture[y * 512 + side * 256 + x] =
            static_cast<uint8_t>(std::clamp((m[(128 + y) * kSize + 128 + x] - 2048) / 47, 0, 255));
      }
  WriteGreyPng("lens_restoration.png", 512, 256, picture);

  Recipe fromBlock;
  fromBlock.request.lensDataSize = 0;
  fromBlock.request.lensData = nullptr;
  fromBlock.call.block = {fromLensData.block, fromLensData.blockSize};
  ASSERT_EQ(RunTamblinRecovery(fromBlock.call), Status::kOk);
  EXPECT_EQ(fromBlock.block, nullptr);  // a block was passed in
  EXPECT_EQ(fromBlock.output, fromLensData.output);

  Recipe kept;
  kept.call.keptFilter = fromLensData.made;
  ASSERT_EQ(RunTamblinRecovery(kept.call), Status::kOk);
  EXPECT_EQ(kept.made, nullptr);
  EXPECT_EQ(kept.block, nullptr);  // nothing was prepared
  EXPECT_EQ(kept.blockSize, 0u);
  EXPECT_EQ(kept.output, fromLensData.output);
}

TEST(LensRestoration, ARegionEqualsThatPartOfTheWholeFrame) {
  Recipe whole;
  ASSERT_EQ(RunTamblinRecovery(whole.call), Status::kOk);
  Recipe part;
  part.call.keptFilter = whole.made;
  part.request.processMode = 2;
  part.call.area = {8, 6, 496, 500};
  part.call.region = {101, 77, 150, 120};  // odd corner: the copy starts a column and a row earlier
  ASSERT_EQ(RunTamblinRecovery(part.call), Status::kOk);
  Recipe wholeInArea;
  wholeInArea.call.keptFilter = whole.made;
  wholeInArea.call.area = part.call.area;
  ASSERT_EQ(RunTamblinRecovery(wholeInArea.call), Status::kOk);
  int mismatches = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 150; ++x)
      mismatches += part.output[y * 150 + x] != wholeInArea.output[(6 + 77 + y) * kSize + (8 + 101 + x)];
  EXPECT_EQ(mismatches, 0);
}

// 3 x 3 kernels that keep the centre alone: the picture must come back as it was, its last row and column
// included.
RecoveryFilterPtr IdentityFilter() {
  RecoveryFilterPtr filter(NewRecoveryFilter());
  filter->zoneColumns = 15;
  filter->zoneRows = 11;
  filter->planes = 3;
  AllocateEntries(*filter);
  for (int k = 0; k < EntryCount(*filter); ++k) AllocateTaps(filter->entries[k], 3, 3)[4] = 1;
  return filter;
}

TEST(LensRestoration, IdentityKernelsReturnThePicture) {
  const RecoveryFilterPtr identity = IdentityFilter();
  Recipe r;
  r.call.keptFilter = identity.get();
  r.request.cameraModelIndex = 3;  // real samples beyond the area may fill the margins
  ASSERT_EQ(RunTamblinRecovery(r.call), Status::kOk);
  // Equal kernel results blended between zones may come out one less; a lost row or column would not.
  ASSERT_EQ(r.output.size(), r.image.size());
  for (size_t i = 0; i < r.image.size(); ++i)
    ASSERT_TRUE(r.output[i] == r.image[i] || r.output[i] + 1 == r.image[i]) << "sample " << i;
}

TEST(LensRestoration, EveryAllocationThatFailsFailsTheCallAndLeavesTheOutput) {
  const RecoveryFilterPtr identity = IdentityFilter();
  const size_t held = ReadMemoryFigures().held;
  int failures = 0;
  for (long n = 1;; ++n) {
    Recipe r(64);
    r.call.keptFilter = identity.get();
    const std::vector<uint16_t> untouched = r.output;
    FailNthAllocation(n);
    Status status = Status::kOk;
    try {
      status = RunTamblinRecovery(r.call);
    } catch (const std::bad_alloc&) {
      status = Status::kOutOfMemory;
    }
    FailNthAllocation(0);
    if (status == Status::kOk) break;
    ++failures;
    EXPECT_EQ(status, Status::kOutOfMemory) << n;
    EXPECT_EQ(r.output, untouched) << n;
    EXPECT_EQ(ReadMemoryFigures().held, held) << n;
  }
  EXPECT_GT(failures, 10);
}

TEST(LensRestoration, RefusesWhatItCannotServe) {
  struct Case {
    const char* what;
    void (*change)(Recipe&);
    Status expected;
  };
  const Case cases[] = {
      {"amount 0", [](Recipe& r) { r.call.amount = 0; }, Status::kInvalidArgument},
      {"amount above 100", [](Recipe& r) { r.call.amount = 100.5; }, Status::kInvalidArgument},
      {"amount not a number", [](Recipe& r) { r.call.amount = NAN; }, Status::kInvalidArgument},
      {"no measurement", [](Recipe& r) { r.call.measurement = {}; }, Status::kInvalidArgument},
      {"short measurement", [](Recipe& r) { r.call.measurement = r.call.measurement.first(100); },
       Status::kInvalidArgument},
      {"pitch 0", [](Recipe& r) { r.request.pixelPitchNm = 0x10000; }, Status::kInvalidArgument},
      {"gain 0", [](Recipe& r) { r.request.gain[2] = 0; }, Status::kInvalidArgument},
      {"side above 65535", [](Recipe& r) { r.call.width = 70000; }, Status::kInvalidArgument},
      {"area outside",
       [](Recipe& r) {
         r.call.area = {10, 0, 510, 512};
       },
       Status::kInvalidArgument},
      {"area under 14 x 10",
       [](Recipe& r) {
         r.call.area = {0, 0, 13, 10};
       },
       Status::kInvalidArgument},
      {"region outside",
       [](Recipe& r) {
         r.request.processMode = 2, r.call.region = {500, 0, 20, 20};
       },
       Status::kInvalidArgument},
      {"no filter pointer", [](Recipe& r) { r.call.madeFilter = nullptr; }, Status::kInvalidArgument},
      {"no lens data", [](Recipe& r) { r.request.lensDataSize = 0; }, Status::kNotSupported},
      // Lens data that do not load leave the design without data.
      {"truncated lens data", [](Recipe& r) { r.request.lensDataSize -= 1; }, Status::kStageFailed},
      {"lens data without an entry",
       [](Recipe& r) { std::fill(r.lensData.begin() + 12, r.lensData.begin() + 16, 0); },  // entry count 0
       Status::kStageFailed},
      {"a block that does not import",
       [](Recipe& r) {
         r.request.lensDataSize = 0;
         r.call.block = {r.lensData.data(), 47};
       },
       Status::kNotSupported},
  };
  for (const Case& c : cases) {
    Recipe r;
    c.change(r);
    const std::vector<uint16_t> untouched = r.output;
    EXPECT_EQ(RunTamblinRecovery(r.call), c.expected) << c.what;
    EXPECT_EQ(r.output, untouched) << c.what;
    EXPECT_EQ(r.made, nullptr) << c.what;
    EXPECT_EQ(r.block, nullptr) << c.what;
  }
  Recipe full;
  full.call.amount = 100;
  EXPECT_EQ(RunTamblinRecovery(full.call), Status::kOk);
}

TEST(LensRestoration, AKeptFilterTheRecoveryCannotApplyGives2) {
  RecoveryFilterPtr broken = IdentityFilter();
  broken->planes = 2;
  Recipe r;
  r.call.keptFilter = broken.get();
  const std::vector<uint16_t> untouched = r.output;
  EXPECT_EQ(RunTamblinRecovery(r.call), Status::kStageFailed);
  EXPECT_EQ(r.output, untouched);
  broken->planes = 3;  // the record releases the entries its grid counts
}

TEST(LensRestoration, PreparationHandsOutTheConditionsBlock) {
  Recipe r;
  r.call.image = nullptr;
  ASSERT_EQ(RunTamblinRecovery(r.call), Status::kOk);
  ASSERT_NE(r.block, nullptr);
  EXPECT_EQ(r.blockSize, 17u * 17 * 10 * 48 + 48);
  double amount = 0;
  std::memcpy(&amount, r.block + 32, 8);
  EXPECT_EQ(amount, 75.0);
}

TEST(LensRestoration, DeveloperModeWithoutItsSettingsRestoresNothing) {
  SetLibraryModeWord(1);
  Recipe r(128);  // the test's own folder holds no developer settings
  const Status status = RunTamblinRecovery(r.call);
  SetLibraryModeWord(0);
  ASSERT_EQ(status, Status::kOk);
  EXPECT_EQ(r.output, r.image);
  ASSERT_NE(r.made, nullptr);
  EXPECT_EQ(r.made->entries, nullptr);  // no filter was designed
}

TEST(FilterCreation, AmountToGainAndFileModesOutsideDeveloperMode) {
  EXPECT_EQ(AmountToGain(50, 10.0), 2.0);
  EXPECT_EQ(AmountToGain(100, 10.0), 10.0);
  EXPECT_EQ(AmountToGain(75, 5.0), 3.5);
  EXPECT_EQ(AmountToGain(1, 10.0), 1.0);
  EXPECT_NEAR(AmountToGain(25, 10.0), 1.4897959, 1e-7);
  // Filter files exist in developer mode only: the empty filter fails.
  FilterCreationInput input;
  RecoveryFilterPtr filter(NewRecoveryFilter());
  EXPECT_EQ(CreateRecoveryFilter(input, CreateFilterMode::kFile, *filter), Status::kStageFailed);
  EXPECT_EQ(CreateRecoveryFilter(input, static_cast<CreateFilterMode>(3), *filter), Status::kStageFailed);
}

// A host whose presence states for the optical-centre record are set by the test.
std::map<uint32_t, std::vector<uint8_t>> g_hostProperties;
uint32_t g_centreRecordState = 0;
uint32_t HostGet(XelHandle, uint32_t id, uint32_t, uint32_t size, void* out) {
  const auto it = g_hostProperties.find(id);
  if (it == g_hostProperties.end() || it->second.size() < size) return 1;
  std::memcpy(out, it->second.data(), size);
  return 0;
}
uint32_t HostQuery(XelHandle, uint32_t id, uint32_t* state) {
  *state = id == XEL_PROP_OPTICAL_CENTRE_RECORD ? g_centreRecordState : g_hostProperties.count(id) != 0 ? 1 : 0;
  return 0;
}
template <class T>
void HostSet(uint32_t id, const T& value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  g_hostProperties[id] = bytes;
}

// The colours take the host's pre-shift only while the host gives the optical-centre record a state of 0;
// any other state counts it as present. Without the lateral correction only the centre shift is read.
TEST(RestorationHostSettings, PreShiftOnlyWithoutAnyStateOfTheCentreRecord) {
  const host::ImageHandlerTable saved = host::Callbacks();
  host::ImageHandlerTable table{};
  table.getProperty = HostGet;
  table.queryProperty = HostQuery;
  (void)host::RegisterCallbacks(table);
  g_hostProperties.clear();
  std::array<uint8_t, 104> shift{};
  shift[0] = 1;
  const double shifts[4] = {0.01, -0.02, 0.03, -0.04};  // red x, y, blue x, y
  std::memcpy(&shift[8], shifts, sizeof shifts);
  HostSet(XEL_PROP_ABERRATION_SHIFT, shift);
  HostSet(XEL_PROP_LENS_VALID_AREA, std::array<uint16_t, 4>{10, 20, 300, 200});
  HostSet(XEL_PROP_CENTRE_SHIFT_ON, uint32_t{1});
  HostSet(XEL_PROP_CENTRE_SHIFT_SIZE, 4.5);
  HostSet(0x1FF558u, 3.5);  // the optical centre's shift, pixels, given as it is
  HostSet(0x1FF559u, -2.0);
  int handle = 0;

  for (const uint32_t state : {0u, 1u, 2u}) {
    g_centreRecordState = state;
    const RestorationHostSettings s = ReadRestorationHostSettings(&handle, true);
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.preShift, state == 0) << "state " << state;
    EXPECT_EQ(s.preShiftRed[1], state == 0 ? -0.02 : 0.0) << "state " << state;
    EXPECT_EQ(s.preShiftBlue[0], state == 0 ? 0.03 : 0.0) << "state " << state;
    EXPECT_EQ(s.lensValidArea.width, 300);
    EXPECT_TRUE(s.centreShiftOn);
    EXPECT_EQ(s.centreShiftSize, 4.5);
  }
  g_centreRecordState = 0;
  const RestorationHostSettings given = ReadRestorationHostSettings(&handle, true);
  EXPECT_EQ(given.opticalShiftX, 3.5);
  EXPECT_EQ(given.opticalShiftY, -2.0);

  const RestorationHostSettings noLateral = ReadRestorationHostSettings(&handle, false);
  EXPECT_EQ(noLateral.opticalShiftX, 0.0);
  EXPECT_FALSE(noLateral.preShift);
  EXPECT_EQ(noLateral.lensValidArea.width, 0);
  EXPECT_TRUE(noLateral.centreShiftOn);
  EXPECT_EQ(noLateral.centreShiftSize, 4.5);
  EXPECT_FALSE(ReadRestorationHostSettings(nullptr, true).present);

  g_hostProperties.clear();
  (void)host::RegisterCallbacks(saved);
}

}  // namespace
}  // namespace xel::lens
