// The Bayer filter pre-pass as the circuits run it: settings in, one mosaic or three colour planes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "circuit/pre_pass.h"
#include "circuit_host.h"
#include "core/aligned_blocks.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "fir_blocks.h"

namespace xel::circuit {
namespace {

Plane<uint16_t> RandomPlane(size_t w, size_t h, unsigned seed, int hi = 20000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, hi);
  Plane<uint16_t> p = Plane<uint16_t>::Create(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) p.row(y)[x] = uint16_t(d(rng));
  return p;
}
Plane<uint16_t> Copy(const Plane<uint16_t>& p) {
  Plane<uint16_t> c = Plane<uint16_t>::Create(p.width(), p.height());
  CopyPlane<uint16_t>(p.view(), c.view());
  return c;
}
bool Same(const Plane<uint16_t>& a, const Plane<uint16_t>& b) {
  for (size_t y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), a.width() * 2) != 0) return false;
  return true;
}

class PrePassTest : public testing::CircuitTest {
 protected:
  void SwitchOn(const Words& block, uint32_t value = 1) {
    settings.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, value);
    settings.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, block.w.data(), block.w.size() * 2);
  }
  Status Run(uint32_t circuit, const PrePassPlanes& planes) {
    const CircuitCall call{circuit, settings.handle(), image.handle(), nullptr,         nullptr,
                           nullptr, nullptr,           progress,       progressContext, nullptr};
    CircuitSettings s;
    ReadCircuitSettings(call, &s);
    return RunBayerPrePass(call, s, planes);
  }
  Status RunOnMosaic(Plane<uint16_t>& mosaic) { return Run(11, {mosaic.view(), {}, nullptr}); }

  reference::Image image{8, 8, 16};
  XelProgressFn progress = nullptr;
  void* progressContext = nullptr;
};

TEST_F(PrePassTest, AnIdentityBlockReturnsThePlanesExactly) {
  for (const Words& block : {IdentityStandardBlock(), IdentityAlternateBlock()}) {
    SwitchOn(block);
    Plane<uint16_t> mosaic = RandomPlane(96, 80, 1, 32767 - 2048);
    const Plane<uint16_t> before = Copy(mosaic);
    ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
    EXPECT_TRUE(Same(mosaic, before));

    Plane<uint16_t> red = RandomPlane(50, 40, 2), green = RandomPlane(50, 40, 3), blue = RandomPlane(50, 40, 4);
    const Plane<uint16_t> r0 = Copy(red), g0 = Copy(green), b0 = Copy(blue);
    ASSERT_EQ(Run(38, {{}, {red.view(), green.view(), blue.view()}, nullptr}), Status::kOk);
    EXPECT_TRUE(Same(red, r0));
    EXPECT_TRUE(Same(green, g0));
    EXPECT_TRUE(Same(blue, b0));
  }
}

TEST_F(PrePassTest, TheDefaultBlockRaisesAnImpulseAndTheSwitchTurnsItOff) {
  Words defaults(3, 0, 6);  // too short for any section: the defaults
  for (uint32_t value : {1u, 2u}) {
    SwitchOn(defaults, value);
    Plane<uint16_t> mosaic = Plane<uint16_t>::Zeroed(64, 64);
    mosaic.row(32)[32] = 1000;  // site 1
    ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
    if (value == 1) {
      EXPECT_NEAR(mosaic.row(32)[32], 1162, 5);
    } else {
      EXPECT_EQ(mosaic.row(32)[32], 1000);
      EXPECT_EQ(mosaic.row(32)[34], 0);
    }
  }
}

TEST_F(PrePassTest, AnUnusableRecordLeavesThePlaneOnAnyThreadCount) {
  Words block = IdentityStandardBlock();
  block.Set(10, {20000});  // a gain, so that a run would show
  block.Set(82, {34, 2, 2});
  SwitchOn(block);
  for (int threads : {1, 8}) {
    SetWorkerThreadCount(uint32_t(threads));
    Plane<uint16_t> mosaic = RandomPlane(64, 64, 5);
    const Plane<uint16_t> before = Copy(mosaic);
    ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
    EXPECT_TRUE(Same(mosaic, before)) << threads;
  }
  SetWorkerThreadCount(0);
  // The same block with a usable radius does change it.
  block.Set(82, {2, 2, 2});
  SwitchOn(block);
  Plane<uint16_t> mosaic = RandomPlane(64, 64, 5);
  const Plane<uint16_t> before = Copy(mosaic);
  ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
  EXPECT_FALSE(Same(mosaic, before));
}

TEST_F(PrePassTest, NoBlockAndNoModelValuesLeaveThePlane) {
  // A size of 0 gives no block; the fallback block alone sets no ranges, which would hold every
  // sample at 0.
  std::array<uint8_t, 256> fallback{};
  settings.Set(XEL_PROP_BAYER_FIR_FALLBACK, fallback);
  SwitchOn(Words(3, 0, 0));
  Plane<uint16_t> mosaic = RandomPlane(64, 64, 6);
  const Plane<uint16_t> before = Copy(mosaic);
  ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
  EXPECT_TRUE(Same(mosaic, before));
  // The colour-plane circuits need the block.
  Plane<uint16_t> a = RandomPlane(20, 20, 7), b = Copy(a), c = Copy(a);
  const Plane<uint16_t> a0 = Copy(a);
  ASSERT_EQ(Run(39, {{}, {a.view(), b.view(), c.view()}, nullptr}), Status::kOk);
  EXPECT_TRUE(Same(a, a0));
}

TEST_F(PrePassTest, ACancelOrNoMemoryEndsItWithThePlaneAsItWas) {
  Words block = IdentityStandardBlock();
  block.Set(10, {20000});
  SwitchOn(block);
  struct Count {
    int calls = 0;
  } count;
  progress = [](int32_t, void* context, uint32_t* cancel) -> uint32_t {
    if (++static_cast<Count*>(context)->calls == 30) *cancel = 1;
    return 0;
  };
  progressContext = &count;
  Plane<uint16_t> mosaic = RandomPlane(64, 128, 8);
  const Plane<uint16_t> before = Copy(mosaic);
  EXPECT_EQ(RunOnMosaic(mosaic), Status::kCancelled);
  EXPECT_TRUE(Same(mosaic, before));
  progress = nullptr;

  int failures = 0;
  for (long n = 1; n < 40; ++n) {
    Plane<uint16_t> target = Copy(before);
    FailNthAllocation(n);
    try {
      (void)RunOnMosaic(target);
      FailNthAllocation(0);
      break;
    } catch (const std::bad_alloc&) {
      ++failures;
      EXPECT_TRUE(Same(target, before)) << n;
    }
  }
  FailNthAllocation(0);
  EXPECT_GT(failures, 2);
}

// Each pass sweeps the rows twice and steps the host's position once a row in each sweep: a mosaic of h
// rows makes 2h calls in each of its three passes, a colour plane without guides (the first) in each of
// its two, besides the report of each correction's start and end. The positions run from 0 to 5.
TEST_F(PrePassTest, EveryPassReportsEveryRowOfBothItsSweeps) {
  SwitchOn(IdentityStandardBlock());
  struct Log {
    std::mutex lock;
    std::vector<int32_t> positions;
  } log;
  progress = [](int32_t position, void* context, uint32_t*) -> uint32_t {
    auto* l = static_cast<Log*>(context);
    const std::lock_guard guard(l->lock);
    l->positions.push_back(position);
    return 0;
  };
  progressContext = &log;
  constexpr size_t kRows = 72;
  for (int threads : {1, 3}) {
    SetWorkerThreadCount(uint32_t(threads));
    log.positions.clear();
    Plane<uint16_t> mosaic = RandomPlane(40, kRows, 9);
    ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
    EXPECT_EQ(log.positions.size(), 3 * 2 * kRows + 2) << threads;
    EXPECT_TRUE(std::is_sorted(log.positions.begin(), log.positions.end()));
    EXPECT_EQ(log.positions.front(), 0);
    EXPECT_EQ(log.positions.back(), 5);

    log.positions.clear();
    Plane<uint16_t> red = RandomPlane(30, kRows, 10), green = RandomPlane(30, kRows, 11),
                    blue = RandomPlane(30, kRows, 12);
    ASSERT_EQ(Run(38, {{}, {red.view(), green.view(), blue.view()}, nullptr}), Status::kOk);
    EXPECT_EQ(log.positions.size(), (2 + 3 + 3) * 2 * kRows + 3 * 2) << threads;
  }

  // Without the mask the second pass has no dilation sweep: one step a row.
  Words maskless = IdentityStandardBlock();
  maskless.Set(88, {0});
  SwitchOn(maskless);
  for (int threads : {1, 3}) {
    SetWorkerThreadCount(uint32_t(threads));
    log.positions.clear();
    Plane<uint16_t> mosaic = RandomPlane(40, kRows, 9);
    ASSERT_EQ(RunOnMosaic(mosaic), Status::kOk);
    EXPECT_EQ(log.positions.size(), (2 + 1 + 2) * kRows + 2) << threads;
    EXPECT_TRUE(std::is_sorted(log.positions.begin(), log.positions.end()));
  }
  SetWorkerThreadCount(0);
  progress = nullptr;
}

// The filter's work planes are blocks of at most 1 GiB (the limit is lowered here): pass 1 counts four
// bytes a sample, the frame's own planes two. Above it the filter fails as for no memory, before it writes.
TEST_F(PrePassTest, WorkPlanesAboveTheBlockLimitAreAMemoryFailure) {
  Words block = IdentityStandardBlock();
  block.Set(10, {20000});  // a gain, so that a run would show
  SwitchOn(block);
  constexpr size_t kWidth = 64, kHeight = 48;
  const Plane<uint16_t> before = RandomPlane(kWidth, kHeight, 13);
  const struct {
    size_t limit;
    bool runs;
  } cases[] = {{kWidth * kHeight * 4, true}, {kWidth * kHeight * 4 - 1, false}, {kWidth * kHeight * 2 - 1, false}};
  for (const auto& c : cases) {
    LimitAlignedBlocksForTesting(c.limit);
    Plane<uint16_t> mosaic = Copy(before);
    if (c.runs) {
      EXPECT_EQ(RunOnMosaic(mosaic), Status::kOk);
      EXPECT_FALSE(Same(mosaic, before));
    } else {
      EXPECT_THROW((void)RunOnMosaic(mosaic), std::bad_alloc) << c.limit;
      EXPECT_TRUE(Same(mosaic, before)) << c.limit;
    }
  }
  LimitAlignedBlocksForTesting(0);
}

}  // namespace
}  // namespace xel::circuit
