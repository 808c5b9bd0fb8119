// The bytes every call of the table leaves behind, held against hashes recorded beside this file: a change
// that is meant to make the library faster or clearer must leave every one of them as it was. Each case runs
// on 1, 3 and 8 worker threads, with and without AVX2, and every run must give the recorded hash.
//
// To record the file anew (only after a change that is meant to change pictures):
//   XEL_RECORD_OUTPUT_HASHES=tests/robustness/output_hashes.txt build/output_hashes/xel_tests_output_hashes
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "call_table.h"
#include "core/cpu.h"
#include "xel/properties.h"

namespace xel::calls {
namespace {

// 64-bit FNV-1a.
uint64_t HashBytes(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

// A setting changed on a prepared call before it runs.
using Tweak = std::function<void(Call&)>;

struct Case {
  std::string name;
  const Row* row;
  uint32_t width, height;
  std::optional<std::array<int32_t, 4>> region;
  std::vector<Tweak> tweaks;
};

// ---- Settings of the development road ---------------------------------------------------------------------

Tweak NoiseGroup(uint32_t group) {
  return [group](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_NR_GROUP, group); };
}
// The luminance and chroma steps of the noise reduction.
Tweak Strengths(double luma, double chroma) {
  return [luma, chroma](Call& c) {
    c.settings.Set<double>(XEL_PROP_ALT_ISO_INDEX, luma);
    c.settings.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, chroma);
  };
}
Tweak FastKernels(uint32_t on) {
  return [on](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_FAST_KERNELS, on); };
}
Tweak WhiteLevel12(uint32_t level) {
  return [level](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, level); };
}
Tweak ClipFlag(uint32_t on) {
  return [on](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_CLIP_FLAG, on); };
}
// The demosaic mode word of the clipping record (byte 72).
Tweak DemosaicMode(int32_t mode) {
  return [mode](Call& c) {
    auto record = c.settings.Get<std::array<uint8_t, 112>>(XEL_PROP_CLIP_RECORD);
    std::memcpy(&record[72], &mode, sizeof mode);
    c.settings.Set(XEL_PROP_CLIP_RECORD, record);
  };
}

struct Size {
  uint32_t width, height;
};

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string RegionName(const std::array<int32_t, 4>& r) {
  std::string name = "region";
  for (int32_t v : r) name += (v < 0 ? "_m" : "_") + std::to_string(v < 0 ? -v : v);
  return name;
}

// Rows that refuse a region reaching past the picture's borders.
bool KeepsRegionInside(const Row& row) {
  return std::strcmp(row.name, "circuit44") == 0 || std::strcmp(row.name, "circuit45") == 0;
}

// A region away from the origin, inside the picture, and one that runs past its right and bottom borders
// (or, for a row that refuses that, one that ends on them).
std::vector<std::array<int32_t, 4>> RegionsOf(const Row& row, Size s) {
  const int32_t w = int32_t(s.width), h = int32_t(s.height);
  const int32_t x = w / 2 + 1, y = h / 3;
  if (KeepsRegionInside(row)) return {{w / 4 + 1, h / 4 + 1, w / 2, h / 2}, {x, y, w - x, h - y}};
  return {{w / 4 + 1, h / 4 + 1, w / 2, h / 2}, {x, y, w, h}};
}

// Rows whose call keeps its own fixed size whatever it is asked for.
bool FixedSize(const Row& row) {
  for (const char* name : {"circuit43", "setup", "distortion", "lens_prepare"})
    if (std::strcmp(row.name, name) == 0) return true;
  return false;
}

// Rows that refuse a picture of one pixel.
bool TakesOnePixel(const Row& row) {
  for (const char* name : {"circuit47", "lens_restore", "lens_restore_kept"})
    if (std::strcmp(row.name, name) == 0) return false;
  return true;
}

void Add(std::vector<Case>* cases, const Row& row, Size size, std::optional<std::array<int32_t, 4>> region = {},
         std::string setting = {}, std::vector<Tweak> tweaks = {}) {
  std::string name = std::string(row.name);
  name.append("/").append(SizeName(size));
  if (region) name.append("/").append(RegionName(*region));
  if (!setting.empty()) name.append("/").append(setting);
  cases->push_back({name, &row, size.width, size.height, region, std::move(tweaks)});
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  constexpr Size kSizes[] = {{1, 1}, {37, 23}, {200, 131}};
  constexpr Size kLongRunSize = {37, 23};
  // The development road and its neighbours have a pyramid that needs at least 96 x 64 for all its levels.
  constexpr Size kDevelopSizes[] = {{96, 64}, {101, 67}, {400, 300}};
  const auto isDevelopRoad = [](const Row& row) {
    return std::strncmp(row.name, "circuit11", 9) == 0 || std::strcmp(row.name, "circuit38") == 0 ||
           std::strcmp(row.name, "circuit39") == 0 || std::strcmp(row.name, "circuit42") == 0;
  };

  for (const Row& row : Rows()) {
    std::vector<Size> sizes;
    if (FixedSize(row) || row.longRuns)
      sizes = {kLongRunSize};
    else if (isDevelopRoad(row))
      sizes.assign(std::begin(kDevelopSizes), std::end(kDevelopSizes));
    else
      for (Size s : kSizes)
        if (s.width > 1 || TakesOnePixel(row)) sizes.push_back(s);
    for (Size s : sizes) Add(&cases, row, s);

    // Regions, for the rows that take one, on one size.
    auto probe = Prepare(row, sizes.back().width, sizes.back().height);
    if (probe->region && !row.longRuns) {
      const Size s = isDevelopRoad(row) ? kDevelopSizes[0] : kSizes[1];
      for (const auto& region : RegionsOf(row, s)) Add(&cases, row, s, region);
    }
  }

  // The development road's settings, one at a time on the plain row and in a few combinations. The scene's
  // highlights clip only under a white level well below the default.
  const Row& develop = *FindRow("circuit11");
  const Size small = kDevelopSizes[0], large = kDevelopSizes[2];
  using Setting = std::pair<std::string, std::vector<Tweak>>;
  const Setting kDevelopSettings[] = {
      {"nr_group_1", {NoiseGroup(1)}},
      {"strength_0", {Strengths(0, 0)}},
      {"strength_20", {Strengths(20, 20)}},
      {"strength_20_0", {Strengths(20, 0)}},
      {"strength_0_20", {Strengths(0, 20)}},
      {"fast_kernels_off", {FastKernels(0)}},
      {"demosaic_2", {DemosaicMode(2)}},
      {"demosaic_3", {DemosaicMode(3)}},
      {"white_1200", {WhiteLevel12(1200)}},
      {"white_1200/clip_on", {WhiteLevel12(1200), ClipFlag(1)}},
      {"fast_kernels_off/strength_0", {FastKernels(0), Strengths(0, 0)}},
      {"fast_kernels_off/strength_20", {FastKernels(0), Strengths(20, 20)}},
      {"fast_kernels_off/demosaic_2", {FastKernels(0), DemosaicMode(2)}},
      {"fast_kernels_off/demosaic_3", {FastKernels(0), DemosaicMode(3)}},
      {"fast_kernels_off/white_1200/clip_on", {FastKernels(0), WhiteLevel12(1200), ClipFlag(1)}},
      {"demosaic_2/white_1200/clip_on/strength_20",
       {DemosaicMode(2), WhiteLevel12(1200), ClipFlag(1), Strengths(20, 20)}},
  };
  const auto setting = [&](std::string_view name) -> const Setting& {
    return *std::find_if(std::begin(kDevelopSettings), std::end(kDevelopSettings),
                         [&](const Setting& s) { return s.first == name; });
  };
  for (const auto& [name, tweaks] : kDevelopSettings) Add(&cases, develop, small, {}, name, tweaks);
  for (const char* name : {"fast_kernels_off", "demosaic_2", "demosaic_3", "white_1200/clip_on"})
    Add(&cases, develop, large, {}, name, setting(name).second);
  for (const char* row : {"circuit11_aberration", "circuit11_prepass", "circuit11_prepass_2d"})
    for (const char* name : {"fast_kernels_off", "strength_20", "demosaic_2"})
      Add(&cases, *FindRow(row), small, {}, name, setting(name).second);
  // The noise reducers alone; circuit 42 fixes its group itself.
  for (const char* row : {"circuit38", "circuit39", "circuit42"})
    for (const char* name : {"nr_group_1", "strength_0", "strength_20"})
      if (std::strcmp(row, "circuit42") != 0 || std::strcmp(name, "nr_group_1") != 0)
        Add(&cases, *FindRow(row), small, {}, name, setting(name).second);
  return cases;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = MakeCases();
  return cases;
}

// ---- The recorded file: one line per case, its name and its hash in hexadecimal ---------------------------

const char* RecordTo() { return std::getenv("XEL_RECORD_OUTPUT_HASHES"); }

const std::map<std::string, uint64_t>& Recorded() {
  static const std::map<std::string, uint64_t> recorded = [] {
    std::map<std::string, uint64_t> hashes;
    std::ifstream file(XEL_OUTPUT_HASHES_FILE);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string name, hex;
      if (!(fields >> name >> hex) || name.front() == '#') continue;
      hashes[name] = std::stoull(hex, nullptr, 16);
    }
    return hashes;
  }();
  return recorded;
}

// What a recording run found, written out when every case has run.
std::map<std::string, uint64_t>& Found() {
  static std::map<std::string, uint64_t> found;
  return found;
}

class RecordingEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (RecordTo() == nullptr) return;
    std::ofstream file(RecordTo());
    file << "# case, then the 64-bit FNV-1a hash of its output bytes; the same on 1, 3 and 8 threads, with and "
            "without AVX2\n";
    for (const Case& c : Cases()) {
      const auto found = Found().find(c.name);
      if (found == Found().end()) continue;
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(found->second));
      file << c.name << ' ' << hex << '\n';
    }
  }
};
[[maybe_unused]] const auto* const kRecording = ::testing::AddGlobalTestEnvironment(new RecordingEnvironment);

// Under the sanitizers the larger pictures are left out, and under the thread sanitizer each case takes only
// the run whose threads can race: the runs would take too long.
bool Reduced() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}
bool RacingRunOnly() {
#if defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

std::string TestName(const ::testing::TestParamInfo<const Case*>& info) {
  std::string name = info.param->name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

std::vector<const Case*> AllCases() {
  std::vector<const Case*> all;
  for (const Case& c : Cases()) all.push_back(&c);
  return all;
}

class OutputHashTest : public ::testing::TestWithParam<const Case*> {
 protected:
  void SetUp() override { reference::ReferenceHost::Register(); }
  void TearDown() override {
    DisableAvx2ForTesting(false);
    UseWorkerThreads(0);
  }
};

TEST_P(OutputHashTest, EveryRunGivesTheRecordedHash) {
  const Case& c = *GetParam();
  if (Reduced() && size_t{c.width} * c.height > 200 * 131) GTEST_SKIP() << "too slow under the sanitizers";
  const bool recording = RecordTo() != nullptr;
  const auto recorded = Recorded().find(c.name);
  if (!recording && recorded == Recorded().end())
    FAIL() << "no hash recorded for " << c.name << ": record the file with XEL_RECORD_OUTPUT_HASHES=<file> "
           << "(see DEVELOPERS.md)";

  std::optional<uint64_t> first;
  for (uint32_t threads : {1u, 3u, 8u})
    for (bool avx2Off : {false, true}) {
      if (RacingRunOnly() && (threads != 8 || avx2Off)) continue;
      UseWorkerThreads(threads);
      DisableAvx2ForTesting(avx2Off);
      auto call = Prepare(*c.row, c.width, c.height);
      if (c.region) call->region = c.region;
      for (const Tweak& tweak : c.tweaks) tweak(*call);
      ASSERT_EQ(call->Run(), 0u) << threads << " threads" << (avx2Off ? ", no AVX2" : "");
      const uint64_t hash = HashBytes(call->output());
      if (!first) first = hash;
      EXPECT_EQ(hash, *first) << threads << " threads" << (avx2Off ? ", no AVX2" : "") << " against the first run";
      if (!recording) {
        EXPECT_EQ(hash, recorded->second)
            << threads << " threads" << (avx2Off ? ", no AVX2" : "") << ": the bytes have changed";
      }
    }
  if (recording && !HasFailure()) Found()[c.name] = *first;
}

INSTANTIATE_TEST_SUITE_P(Table, OutputHashTest, ::testing::ValuesIn(AllCases()), TestName);

TEST(OutputHashFile, EveryRecordedCaseIsInTheTable) {
  if (RecordTo() != nullptr) GTEST_SKIP() << "recording";
  ASSERT_FALSE(Recorded().empty()) << "no hashes read from " << XEL_OUTPUT_HASHES_FILE;
  for (const auto& [name, hash] : Recorded()) {
    const bool inTable = std::any_of(Cases().begin(), Cases().end(), [&](const Case& c) { return c.name == name; });
    EXPECT_TRUE(inTable) << name << " is recorded but no longer in the table: record the file anew";
  }
}

}  // namespace
}  // namespace xel::calls
