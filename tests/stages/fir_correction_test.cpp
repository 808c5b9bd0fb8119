// The Bayer filter's frame: the three passes together, its refusals, and its reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/row_bands.h"
#include "fir_test_support.h"
#include "stages/fir_correction.h"

namespace xel::stages {
namespace {

using testing::FlatPlane;
using testing::IdentityRecord;
using testing::RandomPlane;
using testing::SamePlanes;

// Runs the whole correction on one plane with neither callback nor reporter set; unless told
// otherwise it takes the plane as Bayer and leaves both guides empty.
Status Correct(const BayerFirParams& p, PlaneView<const int16_t> src, PlaneView<int16_t> out, bool bayer = true,
               PlaneView<const int16_t> before = {}, PlaneView<const int16_t> after = {}) {
  BayerFirCorrection c;
  c.params = &p;
  c.source = src;
  c.output = out;
  c.bayerMode = bayer;
  c.guideBefore = before;
  c.guideAfter = after;
  return RunBayerFirCorrection(c);
}

TEST(FirCorrection, AnIdentityRecordReturnsThePlane) {
  const Plane<int16_t> src = RandomPlane(61, 47, 0, 32767, 1);
  const Plane<int16_t> guide = RandomPlane(61, 47, 0, 32767, 2);
  for (int halfTaps : {9, 17}) {
    auto p = IdentityRecord(halfTaps);
    // About three quarters of the samples lie above 8000. Smoothing near highlights averages the
    // difference between pass 1 and the source, which is zero here, so the plane must still come
    // back exactly.
    p->maskThreshold = {8000, 8000, 8000, 8000};  // plenty of highlights
    Plane<int16_t> out = Plane<int16_t>::Create(61, 47);
    ASSERT_EQ(Correct(*p, src, out.view()), Status::kOk);
    EXPECT_TRUE(SamePlanes(out, src)) << halfTaps;
    ASSERT_EQ(Correct(*p, src, out.view(), false), Status::kOk);
    EXPECT_TRUE(SamePlanes(out, src));
    // One plane serves as both guides, so the candidate, source + after - before, is the source
    // itself.
    p->guideDirect = 0;
    ASSERT_EQ(Correct(*p, src, out.view(), false, guide, guide), Status::kOk);
    EXPECT_TRUE(SamePlanes(out, src));
  }
  auto p = IdentityRecord();
  p->kernel2dEnable = 1;
  p->kernel2dSize = 65;
  std::memset(p->kernel2d, 0, sizeof p->kernel2d);
  // Index 32 is the middle of 0 to 64, so a lone 1.0 there makes the kernel copy each sample.
  p->kernel2d[32][32] = 1.0;
  Plane<int16_t> out = Plane<int16_t>::Create(61, 47);
  ASSERT_EQ(Correct(*p, src, out.view()), Status::kOk);
  EXPECT_TRUE(SamePlanes(out, src));
}

TEST(FirCorrection, AnUnusableRecordWritesNothingOnAnyThreadCount) {
  const Plane<int16_t> src = RandomPlane(64, 64, 0, 20000, 3);
  for (int threads : {1, 8}) {
    SetWorkerThreadCount(uint32_t(threads));
    auto p = IdentityRecord();
    // The largest radius accepted is 33. The output's fill of 5 would show rows written before the
    // refusal.
    p->maskRadius[0] = 34;
    Plane<int16_t> out = FlatPlane(64, 64, 5);
    EXPECT_EQ(Correct(*p, src, out.view()), Status::kInvalidArgument);
    EXPECT_TRUE(SamePlanes(out, FlatPlane(64, 64, 5))) << threads;
    // Back to a usable radius, so the kernel size alone causes the second refusal.
    p->maskRadius[0] = 2;
    p->kernel2dEnable = 1;
    p->kernel2dSize = 0;  // a failed design
    EXPECT_EQ(Correct(*p, src, out.view()), Status::kInvalidArgument);
    EXPECT_TRUE(SamePlanes(out, FlatPlane(64, 64, 5))) << threads;
  }
  SetWorkerThreadCount(0);
}

TEST(FirCorrection, TheDefaultsKeepAFlatFieldAndRaiseAnImpulse) {
  auto p = std::make_unique<BayerFirParams>();
  SetBayerFirDefaults(p.get());
  // The allowance below grows with the level: about 4.3 at 2548 and 19.3 at 14048.
  for (int16_t level : {int16_t(2048 + 500), int16_t(2048 + 4000), int16_t(2048 + 12000)}) {
    const Plane<int16_t> flat = FlatPlane(64, 64, level);
    Plane<int16_t> out = Plane<int16_t>::Create(64, 64);
    ASSERT_EQ(Correct(*p, flat, out.view()), Status::kOk);
    // The default kernels' gain at a flat field is at most 1.0012 (site 1), plus one unit of rounding;
    // away from the sides, where the clamped reads mix the sites' kernels.
    for (size_t y = 20; y < 44; ++y)
      for (size_t x = 20; x < 44; ++x) ASSERT_NEAR(out.row(y)[x], level, level * 0.0013 + 1) << x << "," << y;
  }
  Plane<int16_t> impulse = FlatPlane(64, 64, 2048);
  impulse.row(32)[32] = 2048 + 1000;  // site 1
  Plane<int16_t> out = Plane<int16_t>::Create(64, 64);
  ASSERT_EQ(Correct(*p, impulse, out.view()), Status::kOk);
  // Measured above the 2048 background, the impulse of 1000 comes out near 1162, a gain of about
  // 1.16.
  EXPECT_NEAR(out.row(32)[32] - 2048, 1162, 5);
}

TEST(FirCorrection, AHostRefusalStopsItWithTheHostsAnswer) {
  struct Counter {
    int calls = 0;
  } counter;
  // Captures nothing, so it converts to a plain function pointer and keeps its count behind the
  // context. With >= the calls after the 40th are refused too.
  auto refuseLater = [](int32_t, void* context, uint32_t*) -> uint32_t {
    return ++static_cast<Counter*>(context)->calls >= 40 ? 7u : 0u;
  };
  const Plane<int16_t> src = RandomPlane(64, 256, 0, 20000, 4);
  auto p = IdentityRecord();
  Plane<int16_t> out = Plane<int16_t>::Create(64, 256);
  BayerFirCorrection c;
  c.params = p.get();
  c.source = src;
  c.output = out.view();
  c.callback = refuseLater;
  c.callbackContext = &counter;
  for (int threads : {1, 4}) {
    SetWorkerThreadCount(uint32_t(threads));
    counter.calls = 0;
    EXPECT_EQ(RunBayerFirCorrection(c), HostStatus(7)) << threads;
  }
  SetWorkerThreadCount(0);
  // A caller's reporter answers for the correction, whose own callback then goes unused.
  counter.calls = 39;
  CXel4PartProgress reporter(refuseLater, 2, &counter, 0);
  reporter.SetParts({{100, 512}, {30, 512}, {20, 512}});
  c.reporter = &reporter;
  // With no callback of its own, the correction can receive the 7 only through the reporter, which
  // must also keep that status.
  c.callback = nullptr;
  EXPECT_EQ(RunBayerFirCorrection(c), HostStatus(7));
  EXPECT_EQ(reporter.status(), HostStatus(7));
}

}  // namespace
}  // namespace xel::stages
