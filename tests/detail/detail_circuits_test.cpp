// Circuits 44 and 45 through the processing export, on images of the reference host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "detail/detail_params.h"
#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::detail {
namespace {

using reference::Image;
using Sample = std::function<int32_t(uint32_t x, uint32_t y)>;

// Runs circuits 44 and 45 through the exported processing call, with small synthetic images and
// settings held by a reference host. A DetailCall gathers one call's settings, images, region and
// progress counter; the two builders fill it, a test adjusts it, and Run passes it on. Circuit 44
// turns colour planes and a luminance into a plane of signed detail, which circuit 45 can take as
// its second image while converting luminance and colour differences to three planes. Destinations
// start out filled with 0x7777, so a test can tell written samples from untouched ones. The worker
// thread count and the AVX2 switch outlive a call, so tests that change them set them back at the
// end.
constexpr uint32_t kPlaneIds[4] = {1, 2, 3, 4};

std::shared_ptr<Image> MakeImage(uint32_t width, uint32_t height, int32_t format, std::vector<Sample> planes,
                                 uint32_t layout = 1, uint32_t bits = 16) {
  // Plane p is stored under id p + 1, so at most four samplers fit. Storage is 16-bit with
  // separate planes whatever the arguments say; format, layout and bits only change what the
  // record claims, which lets a test describe an image the circuit must refuse. Negative samples
  // are kept as their low 16 bits: -1200 becomes 64336.
  auto image = Image::Make16(width, height, 3);
  std::vector<uint32_t> ids;
  for (size_t p = 0; p < planes.size(); ++p) {
    ids.push_back(kPlaneIds[p]);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        image->Row<uint16_t>(kPlaneIds[p], y)[x] = static_cast<uint16_t>(planes[p](x, y));
  }
  image->DescribeRecord(format, layout, bits, ids);
  return image;
}

Sample Flat(int32_t v) {
  return [v](uint32_t, uint32_t) { return v; };
}

std::vector<uint16_t> PlaneSamples(Image& image, uint32_t id) {
  // Copies row by row through Row, so only picture samples enter the result and two images compare
  // directly. It covers the whole image, not just the region.
  std::vector<uint16_t> out;
  for (uint32_t y = 0; y < image.info.height; ++y)
    for (uint32_t x = 0; x < image.info.width; ++x) out.push_back(image.Row<uint16_t>(id, y)[x]);
  return out;
}

int16_t Signed(Image& image, uint32_t id, uint32_t x, uint32_t y) {
  // The detail plane holds signed values in unsigned storage: 65535 reads back as -1.
  return static_cast<int16_t>(image.Row<uint16_t>(id, y)[x]);
}

// Counts the host's progress calls; sets the cancel word at the chosen call.
struct Progress {
  int calls = 0;
  // Zero never cancels, because the counter is raised before it is compared and so is at least 1.
  int cancelAt = 0;
  int32_t last = -1;
  static uint32_t Report(int32_t position, void* context, uint32_t* cancel) {
    // The context is the address of the DetailCall's own progress member, handed over by Run.
    auto* self = static_cast<Progress*>(context);
    ++self->calls;
    self->last = position;
    // The word is set at that one call only. A test that then finds calls equal to cancelAt has
    // also shown that no further report came after the cancel.
    if (self->calls == self->cancelAt) *cancel = 1;
    return 7;  // ignored
  }
};

// The images are held by shared pointers, so the plain handles given to the circuit stay valid for
// the whole call, also when two members name the same image.
struct DetailCall {
  reference::Settings settings;
  std::shared_ptr<Image> source, second, third, destination;
  // Left, top, width and height. A width of zero stands for the whole source.
  int32_t region[4] = {0, 0, 0, 0};
  Progress progress;

  DetailCall() { reference::ReferenceHost::Register(); }

  void SetBlock(const MultiBandSection* multi, const SingleBandSection* single) {
    // The block is built anew from zeros each time, so a section passed as null is all zeros, not
    // the defaults, and a section given to an earlier call is not carried over.
    std::vector<uint8_t> block(kDetailBlockBytes, 0);
    if (multi) std::memcpy(block.data() + kMultiBandSectionOffset, multi, sizeof(*multi));
    if (single) std::memcpy(block.data() + kSingleBandSectionOffset, single, sizeof(*single));
    settings.SetBytes(XEL_PROP_DETAIL_PARAMS, block.data(), block.size());
  }
  uint32_t Run(uint32_t circuit) {
    // Only the width is tested: a region of 16 by 0 reaches the circuit as it is, which the
    // refusal test relies on. The filled-in region stays for a later Run of the same object.
    if (region[2] == 0) {
      region[2] = static_cast<int32_t>(source->info.width);
      region[3] = static_cast<int32_t>(source->info.height);
    }
    // An image that was not set is passed as a null handle.
    auto handle = [](const std::shared_ptr<Image>& image) { return image ? image->handle() : nullptr; };
    return XelCSProcessImageProcessingCircuit(circuit, settings.handle(), handle(source), handle(second), handle(third),
                                              handle(destination), region, &Progress::Report, nullptr, &progress,
                                              nullptr);
  }
};

// Circuit 44's source: R, G, B and a 14-bit luminance; its destination a single plane.
std::unique_ptr<DetailCall> Circuit44(uint32_t width, uint32_t height, Sample luma, Sample red = nullptr) {
  auto call = std::make_unique<DetailCall>();
  // Without a sampler for red all four planes are alike, a grey picture; with one, only the first
  // plane differs.
  call->source = MakeImage(width, height, 5, {red ? red : luma, luma, luma, luma});
  // 0x7777 marks samples that have not been written.
  call->destination = MakeImage(width, height, 1, {Flat(0x7777)});
  const MultiBandSection section = DefaultMultiBandSection();
  call->SetBlock(&section, nullptr);
  return call;
}

Sample Step(uint32_t at, int32_t dark, int32_t bright) {
  // Column `at` is the first bright one. The values are captured by copy because the sampler
  // outlives this call.
  return [=](uint32_t x, uint32_t) { return x < at ? dark : bright; };
}

TEST(Circuit44, AFlatImageHasNoDetailInEitherVariant) {
  for (uint32_t tables : {0u, 1u}) {
    auto call = Circuit44(40, 30, Flat(9000));
    // Face detection switches the circuit from its adaptive variant to the one with level tables.
    if (tables) call->settings.Set<uint32_t>(XEL_PROP_FACE_DETECTION, 1);
    ASSERT_EQ(call->Run(44), 0u);
    for (uint16_t v : PlaneSamples(*call->destination, 1)) ASSERT_EQ(v, 0) << tables;
  }
}

TEST(Circuit44, AStepGivesNegativeDetailOnItsDarkSideAndPositiveOnItsBrightSide) {
  std::vector<uint16_t> results[2];
  for (uint32_t tables : {0u, 1u}) {
    auto call = Circuit44(64, 48, Step(32, 2000, 6000));
    if (tables) call->settings.Set<uint32_t>(XEL_PROP_FACE_DETECTION, 1);
    ASSERT_EQ(call->Run(44), 0u);
    for (uint32_t y = 8; y < 40; ++y) {
      // Columns 31 and 32 are the last dark and the first bright one. Rows 8 to 39 keep the check
      // away from the top and bottom borders.
      EXPECT_LT(Signed(*call->destination, 1, 31, y), 0) << tables << " " << y;
      EXPECT_GT(Signed(*call->destination, 1, 32, y), 0) << tables << " " << y;
      EXPECT_EQ(Signed(*call->destination, 1, 10, y), 0);  // far from the edge
    }
    results[tables] = PlaneSamples(*call->destination, 1);
  }
  // Both variants pass the sign checks above, so only this comparison shows that the setting
  // really selected another computation.
  EXPECT_NE(results[0], results[1]);
}

TEST(Circuit44, AnEdgeInTheFirstColourAloneReachesTheDetailThroughTheCoarseLayers) {
  for (int32_t coarseScale : {0, 255}) {
    auto call = Circuit44(64, 48, Flat(5000), Step(32, 3000, 8000));
    MultiBandSection section = DefaultMultiBandSection();
    // Green, blue and luminance are flat, so the edge in red is the only source of detail. If it
    // vanishes when the coarse layers' output is scaled to 0, it came through them alone.
    section.coarseGainCurve.outputScale = coarseScale;
    call->SetBlock(&section, nullptr);
    ASSERT_EQ(call->Run(44), 0u);
    int nonZero = 0;
    // Eight columns on either side of the edge, 768 samples in all; more than 192 of them, four
    // per row on average, must carry detail.
    for (uint32_t y = 0; y < 48; ++y)
      for (uint32_t x = 24; x < 40; ++x) nonZero += Signed(*call->destination, 1, x, y) != 0;
    if (coarseScale == 0)
      EXPECT_EQ(nonZero, 0);
    else
      EXPECT_GT(nonZero, 48 * 4);
  }
}

TEST(Circuit44, ARadialGainOfUnityChangesNothingAndOfZeroRemovesTheDetail) {
  const Sample scene = [](uint32_t x, uint32_t y) { return int32_t(3000 + (x > 15) * 3000 + (y > 20) * 1500); };
  // The second tuning has band curves so large that the curve gain's product wraps: unity must still be
  // a multiplication by 256 / 256, with or without a radial gain.
  for (bool wrappingBand : {false, true}) {
    MultiBandSection tuning = DefaultMultiBandSection();
    if (wrappingBand) {
      const ThresholdCurveParams huge{0, 0, 0, 0, -(1 << 24), 6};
      tuning.fineGainCurve.outputScale = 256;
      tuning.fineGainCurve.bandPositive = tuning.fineGainCurve.bandNegative = huge;
    }
    auto plain = Circuit44(40, 32, scene);
    plain->SetBlock(&tuning, nullptr);
    ASSERT_EQ(plain->Run(44), 0u);
    // 128 is unity for the radial curve gain: the result must match the run without a radial gain
    // sample for sample. 0 must remove all the detail.
    for (int32_t curveGain : {128, 0}) {
      auto radial = Circuit44(40, 32, scene);
      MultiBandSection section = tuning;
      section.radialGainEnable = 1;
      for (int k = 0; k < 33; ++k) {
        section.radialCoringCurve[k] = 64;
        section.radialCurveGainCurve[k] = curveGain;
      }
      radial->SetBlock(&section, nullptr);
      ASSERT_EQ(radial->Run(44), 0u);
      if (curveGain == 128)
        EXPECT_EQ(PlaneSamples(*radial->destination, 1), PlaneSamples(*plain->destination, 1)) << wrappingBand;
      else
        for (uint16_t v : PlaneSamples(*radial->destination, 1)) ASSERT_EQ(v, 0);
    }
    // The plain result must itself hold detail, or the comparisons above would also pass on planes
    // full of zeros.
    int nonZero = 0;
    for (uint16_t v : PlaneSamples(*plain->destination, 1)) nonZero += v != 0;
    EXPECT_GT(nonZero, 40);
  }
}

TEST(Circuit44, TheDetailDependsOnNeitherThreadsNorInstructionSet) {
  const Sample scene = [](uint32_t x, uint32_t y) { return int32_t((x * x * 7 + y * 131) % 9000 + 1000); };
  std::vector<uint16_t> first;
  for (uint32_t threads : {1u, 3u, 8u}) {
    // The result of one thread with AVX2 is the reference; the other five combinations must match
    // it exactly, not just closely.
    for (bool avx2 : {true, false}) {
      XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads);
      DisableAvx2ForTesting(!avx2);
      // Width 67 is no multiple of 8 or 16, so a loop over whole vectors leaves samples over at
      // the end of a row. Red is the luminance with its axes swapped, so mixing up the planes
      // would show.
      auto call = Circuit44(67, 53, scene, [&](uint32_t x, uint32_t y) { return scene(y, x); });
      ASSERT_EQ(call->Run(44), 0u);
      const auto result = PlaneSamples(*call->destination, 1);
      if (first.empty()) first = result;
      EXPECT_EQ(result, first) << threads << " " << avx2;
    }
  }
  // Both switches act beyond this call, so AVX2 is allowed again and the thread count returns to
  // 0, the automatic choice, for the tests that follow.
  DisableAvx2ForTesting(false);
  const uint32_t automatic = 0;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic);
}

TEST(Circuit44, AnAbsentBlockGivesNoDetail) {
  auto call = Circuit44(40, 30, Step(20, 1000, 12000));
  // The builder has set a block, so it has to be taken out. The call still succeeds and writes
  // zeros over the 0x7777 fill, rather than leaving the destination alone.
  call->settings.Remove(XEL_PROP_DETAIL_PARAMS);
  ASSERT_EQ(call->Run(44), 0u);
  for (uint16_t v : PlaneSamples(*call->destination, 1)) ASSERT_EQ(v, 0);
}

TEST(Circuit44, ReportsOneStepPerOperationOfItsVariant) {
  // Level tables: 43 steps, adaptive: 79, and one more for the radial gain; each adds one per smoothing
  // step that runs (12 of 16 with the default skip words), whether or not it shares a pass with another.
  constexpr int32_t kMixed[16] = {1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1};  // 8 run
  constexpr int32_t kNone[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // A zero word lets its step run and a one skips it, so sixteen zeros give the highest count for
  // the level tables: 43 + 16 = 59.
  constexpr int32_t kAll[16] = {};
  struct Case {
    bool tables, radial;
    const int32_t* skip;  // null: the defaults
    int reports;
  } cases[] = {{true, false, nullptr, 43 + 12}, {false, false, nullptr, 79 + 12}, {false, true, nullptr, 80 + 12},
               {true, false, kNone, 43},        {true, false, kAll, 43 + 16},     {false, false, kMixed, 79 + 8}};
  for (const Case& c : cases) {
    auto call = Circuit44(24, 20, Step(12, 1000, 3000));
    MultiBandSection section = DefaultMultiBandSection();
    section.radialGainEnable = c.radial;
    if (c.skip != nullptr) std::copy(c.skip, c.skip + 16, section.blurStepSkip);
    call->SetBlock(&section, nullptr);
    // Detail mode 4 is a second way to select the level tables; the base count of 43 instead of 79
    // confirms it.
    if (c.tables) call->settings.Set<uint32_t>(XEL_PROP_DETAIL_MODE, 4);
    ASSERT_EQ(call->Run(44), 0u);
    EXPECT_EQ(call->progress.calls, c.reports) << c.tables << c.radial << c.reports;
    EXPECT_EQ(call->progress.last, c.reports);  // the percentage of a total of 100
  }
}

TEST(Circuit44, ARegionNarrowerThanSevenIsWrittenWithZerosWithoutReports) {
  auto call = Circuit44(20, 20, Step(10, 1000, 9000));
  // Columns 4 to 9 and rows 5 to 13. Six columns are one too few to filter, yet the call succeeds
  // and clears exactly these samples.
  const int32_t region[4] = {4, 5, 6, 9};
  std::memcpy(call->region, region, sizeof(region));
  ASSERT_EQ(call->Run(44), 0u);
  EXPECT_EQ(call->progress.calls, 0);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x < 10 && y >= 5 && y < 14;
      ASSERT_EQ(call->destination->Row<uint16_t>(1, y)[x], inside ? 0 : 0x7777) << x << "," << y;
    }
}

TEST(Circuit44, ARegionIsReadAndWrittenAtItsPlace) {
  const Sample scene = [](uint32_t x, uint32_t y) { return int32_t(2000 + (x * 37 + y * 11) % 300 + (x > 20) * 4000); };
  auto whole = Circuit44(48, 40, scene);
  const int32_t region[4] = {6, 4, 30, 28};
  std::memcpy(whole->region, region, sizeof(region));
  ASSERT_EQ(whole->Run(44), 0u);
  // This image is the region cut out of the larger one, with the scene shifted by the same 6 and
  // 4. Equal results show that the samples around the region do not influence it: its borders are
  // treated like those of an image.
  auto cropped = Circuit44(30, 28, [&](uint32_t x, uint32_t y) { return scene(x + 6, y + 4); });
  ASSERT_EQ(cropped->Run(44), 0u);
  int changed = 0;
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 48; ++x) {
      const uint16_t v = whole->destination->Row<uint16_t>(1, y)[x];
      if (x >= 6 && x < 36 && y >= 4 && y < 32) {
        ASSERT_EQ(v, cropped->destination->Row<uint16_t>(1, y - 4)[x - 6]) << x << "," << y;
        changed += v != 0;
      } else {
        ASSERT_EQ(v, 0x7777);
      }
    }
  // Keeps the comparison from being satisfied by two results without any detail.
  EXPECT_GT(changed, 0);
}

TEST(Circuit44, ACancelLeavesTheDestinationUntouched) {
  // 91 is 79 + 12, the full count of the adaptive variant with the default skip words. Even a
  // cancel at the last report must therefore come before the first write.
  for (int at : {1, 30, 90, 91}) {  // 91: the last report, after which the destination is written
    auto call = Circuit44(24, 20, Step(12, 1000, 3000));
    call->progress.cancelAt = at;
    EXPECT_EQ(call->Run(44), 5u) << at;
    EXPECT_EQ(call->progress.calls, at);
    for (uint16_t v : PlaneSamples(*call->destination, 1)) ASSERT_EQ(v, 0x7777);
  }
}

TEST(Circuit44, RefusesPlanesItCannotRead) {
  struct Case {
    const char* what;
    // "outside" reaches column 4 + 16 = 20 of an image 16 wide. "no main plane" describes the
    // image with format 2, the one circuit 45 takes, instead of 5.
    int32_t format;
    uint32_t layout, bits;
    int32_t region[4];
  } cases[] = {{"interleaved", 5, 2, 16, {0, 0, 16, 16}},   {"8-bit", 5, 1, 8, {0, 0, 16, 16}},
               {"no main plane", 2, 1, 16, {0, 0, 16, 16}}, {"outside", 5, 1, 16, {4, 0, 16, 16}},
               {"empty", 5, 1, 16, {0, 0, 16, 0}},          {"negative", 5, 1, 16, {-1, 0, 8, 8}}};
  for (const Case& c : cases) {
    auto call = Circuit44(16, 16, Flat(100));
    // Replaces the builder's readable source; the destination keeps its fill, so any write before
    // the refusal would show.
    call->source = MakeImage(16, 16, c.format, {Flat(1), Flat(2), Flat(3), Flat(4)}, c.layout, c.bits);
    std::memcpy(call->region, c.region, sizeof(c.region));
    EXPECT_EQ(call->Run(44), 96u) << c.what;
    for (uint16_t v : PlaneSamples(*call->destination, 1)) ASSERT_EQ(v, 0x7777) << c.what;
  }
}

TEST(Circuit44, MemoryThatRunsOutAnywhereGivesThreeAndLeavesTheDestination) {
  // Fails the first allocation, then the second, and so on, with a fresh call and destination each
  // time. The loop ends once a run succeeds, which means it needed fewer than n allocations.
  for (long n = 1;; ++n) {
    auto call = Circuit44(16, 12, Step(8, 1000, 3000));
    // Set only after the call is built and cleared right after Run, so the failure falls inside
    // the circuit and not in the test's own preparation.
    FailNthAllocation(n);
    const uint32_t status = call->Run(44);
    FailNthAllocation(0);
    if (status == 0) break;
    ASSERT_EQ(status, 3u) << n;
    for (uint16_t v : PlaneSamples(*call->destination, 1)) ASSERT_EQ(v, 0x7777) << n;
    // Bounds the loop in case a run never succeeds.
    ASSERT_LT(n, 2000);
  }
}

// Circuit 45's source: luminance and two signed colour differences; its destination three planes.
std::unique_ptr<DetailCall> Circuit45(uint32_t width, uint32_t height, Sample luma, Sample cb = Flat(0),
                                      Sample cr = Flat(0)) {
  // Sets neither a parameter block nor the detail switch, so a test gets the plain conversion
  // unless it asks for more.
  auto call = std::make_unique<DetailCall>();
  call->source = MakeImage(width, height, 2, {luma, cb, cr});
  call->destination = MakeImage(width, height, 2, {Flat(0x7777), Flat(0x7777), Flat(0x7777)});
  return call;
}

void TurnDetailOn(DetailCall& call, int32_t weight) {
  // The detail path takes both the section and the switch below. The multi-band section of the
  // block stays zero, and a weight of 256 is the full one.
  SingleBandSection section = DefaultSingleBandSection();
  section.detailWeight = weight;
  call.SetBlock(nullptr, &section);
  call.settings.Set<uint32_t>(XEL_PROP_DETAIL_ON, 1);
}

TEST(Circuit45, WithoutDetailItConvertsTheLuminanceAlone) {
  auto call = Circuit45(12, 10, Flat(1000));
  call->second = MakeImage(12, 10, 1, {Flat(3000)});  // read, but not used
  ASSERT_EQ(call->Run(45), 0u);
  // With both colour differences at 0 the picture is grey, and 1000 comes out of all three rows of
  // the conversion. Any share of the second image's 3000 would show.
  for (uint32_t id = 1; id <= 3; ++id)
    for (uint16_t v : PlaneSamples(*call->destination, id)) ASSERT_EQ(v, 1000) << id;
}

TEST(Circuit45, ThePlainConversionFollowsItsFormula) {
  const int32_t cb = -1200, cr = 900;
  // The cast keeps the low 16 bits, which the circuit must read back as a signed value.
  auto call = Circuit45(8, 8, Flat(20000), Flat(uint16_t(cb)), Flat(uint16_t(cr)));
  ASSERT_EQ(call->Run(45), 0u);
  const int32_t y = 20000;
  // Adding 2048 before dividing by 4096 rounds to nearest. The three planes come to 21262, 19781
  // and 17870; the sums are positive, so the division, which truncates toward zero, agrees with a
  // right shift.
  EXPECT_EQ(call->destination->Row<uint16_t>(1, 3)[3], ((cr * 2871 + y * 2048 - cb) * 2 + 2048) / 4096);
  EXPECT_EQ(call->destination->Row<uint16_t>(2, 3)[3], (y * 4098 - cr * 2925 - cb * 1412 + 2048) / 4096);
  EXPECT_EQ(call->destination->Row<uint16_t>(3, 3)[3], (y * 4095 + cb * 7254 + 2048) / 4096);
}

TEST(Circuit45, TheFullWeightAddsFourTimesTheSecondImagesDetail) {
  auto call = Circuit45(16, 12, Flat(5000));
  call->second = MakeImage(16, 12, 1, {Flat(100)});
  call->SetBlock(nullptr, nullptr);  // a zero section: no detail of its own
  // All words but the weight are zero, so the section adds nothing of its own and the whole change
  // comes from the second image: 5000 + 4 * 100 = 5400.
  SingleBandSection section{};
  section.detailWeight = 256;
  call->SetBlock(nullptr, &section);
  call->settings.Set<uint32_t>(XEL_PROP_DETAIL_ON, 1);
  ASSERT_EQ(call->Run(45), 0u);
  for (uint16_t v : PlaneSamples(*call->destination, 1)) ASSERT_EQ(v, 5400);
}

TEST(Circuit45, TheDefaultTuningLeavesABrightOneSampleFrame) {
  // Filter borders keep their input samples, so the high-pass layers are large there; hosts pad the region.
  auto call = Circuit45(20, 16, Flat(20000));
  call->second = MakeImage(20, 16, 1, {Flat(0)});
  TurnDetailOn(*call, 256);
  ASSERT_EQ(call->Run(45), 0u);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      // The frame is one sample wide and rises by 5568 to 25568, while the inside must keep the
      // flat value exactly. The four corners are left unchecked.
      const bool edge = x == 0 || x == 19 || y == 0 || y == 15;
      const bool corner = (x == 0 || x == 19) && (y == 0 || y == 15);
      const uint16_t v = call->destination->Row<uint16_t>(1, y)[x];
      if (!edge) {
        ASSERT_EQ(v, 20000) << x << "," << y;
      } else if (!corner) {
        ASSERT_EQ(v, 25568) << x << "," << y;
      }
    }
  EXPECT_EQ(call->progress.calls, 22);
  // 22 reports of a total of 30 are 73.3 percent, cut to 73.
  EXPECT_EQ(call->progress.last, 73);
}

TEST(Circuit45, TheAddedImageIsReadFromItsPlanesStart) {
  auto call = Circuit45(16, 12, Flat(5000));
  // The image is only as large as the region, and its first sample belongs to the region's corner
  // at column 3, row 2. Reading it at the region's own offset would run past its edges.
  call->third = MakeImage(10, 8, 1, {[](uint32_t x, uint32_t y) { return int32_t(x + 10 * y) - 20; }});
  const int32_t region[4] = {3, 2, 10, 8};
  std::memcpy(call->region, region, sizeof(region));
  ASSERT_EQ(call->Run(45), 0u);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      const int32_t added = int32_t(x + 10 * y) - 20;
      // The added value is signed and weighs 256: the first sample gives 5000 - 20 * 256 = -120,
      // which is held at 0, and the last gives 5000 + 59 * 256 = 20104.
      ASSERT_EQ(call->destination->Row<uint16_t>(1, y + 2)[x + 3], std::clamp(5000 + 256 * added, 0, 65535));
    }
  EXPECT_EQ(call->destination->Row<uint16_t>(1, 0)[0], 0x7777);
}

TEST(Circuit45, TheRaisedAndTheMatrixConversions) {
  auto raised = Circuit45(8, 8, [](uint32_t x, uint32_t) { return x < 4 ? 61440 : 1000; });
  raised->settings.Set<uint32_t>(XEL_PROP_RAISED_LUMA, 1);
  raised->settings.Set<uint32_t>(XEL_PROP_RAISED_LUMA_2, 1);
  ASSERT_EQ(raised->Run(45), 0u);
  // With both settings on, 1000 rises by 4096 to 5096. The same rise would take 61440 to 65536,
  // one more than 16 bits hold, and the result stops at 65024.
  EXPECT_EQ(raised->destination->Row<uint16_t>(1, 0)[0], 65024);
  EXPECT_EQ(raised->destination->Row<uint16_t>(1, 0)[5], 5096);

  auto matrix = Circuit45(8, 8, Flat(4000), Flat(uint16_t(-100)), Flat(300));
  // This source variant takes its matrix from a host record and has no fallback when the record is
  // absent.
  matrix->settings.Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 1);
  EXPECT_EQ(matrix->Run(45), 1u);  // the record is absent: the host's answer, nothing written
  for (uint16_t v : PlaneSamples(*matrix->destination, 1)) ASSERT_EQ(v, 0x7777);
  std::vector<uint8_t> record(1984, 0);
  // Stored row by row, one row per output plane. For 4000, -100 and 300 the rows give 0.5 * 4000 =
  // 2000, 4000 - 2 * 100 = 3800 and 4000 + 1.5 * 300 = 4450.
  const double m[9] = {0.5, 0, 0, 1, 2, 0, 1, 0, 1.5};
  std::memcpy(record.data() + 304, m, sizeof(m));
  matrix->settings.SetBytes(XEL_PROP_YCC_MATRIX, record.data(), record.size());
  ASSERT_EQ(matrix->Run(45), 0u);
  EXPECT_EQ(matrix->destination->Row<uint16_t>(1, 1)[1], 2000);
  EXPECT_EQ(matrix->destination->Row<uint16_t>(2, 1)[1], 3800);
  EXPECT_EQ(matrix->destination->Row<uint16_t>(3, 1)[1], 4450);
}

TEST(Circuit45, MemoryThatRunsOutAnywhereGivesThreeAndLeavesTheDestination) {
  // On several threads, so that an allocation made by one band of a pass fails while others have run theirs.
  const uint32_t threads = 8;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads);
  // The plain conversion and the detail path are walked separately, since the detail path runs
  // further steps that may allocate.
  for (bool detail : {false, true})
    for (long n = 1;; ++n) {
      auto call = Circuit45(24, 64, [](uint32_t x, uint32_t y) { return int32_t(3000 + 97 * ((x * 5 + y * 3) % 40)); });
      call->second = MakeImage(24, 64, 1, {Flat(20)});
      call->third = MakeImage(24, 64, 1, {Flat(3)});
      if (detail) TurnDetailOn(*call, 200);
      FailNthAllocation(n);
      const uint32_t status = call->Run(45);
      FailNthAllocation(0);
      if (status == 0) break;
      ASSERT_EQ(status, 3u) << detail << " " << n;
      // The conversion fills three planes, so a failure must leave all of them as they were, not
      // only the first.
      for (uint32_t id = 1; id <= 3; ++id)
        for (uint16_t v : PlaneSamples(*call->destination, id)) ASSERT_EQ(v, 0x7777) << detail << " " << n;
      ASSERT_LT(n, 2000);
    }
  const uint32_t automatic = 0;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic);
}

TEST(Circuit45, ReportsOneStepPerOperationAndOneMorePerSmoothingThatRuns) {
  struct Case {
    // A word of 1 skips its smoothing and the report that goes with it. The total stays 30, so 21
    // reports end at 70 percent and 20 at 66, the fraction being cut.
    int32_t verticalSkip, horizontalSkip;
    int reports, last;  // the last of a total of 30
  } cases[] = {{0, 0, 22, 73}, {1, 0, 21, 70}, {0, 1, 21, 70}, {1, 1, 20, 66}};
  for (const Case& c : cases) {
    auto call = Circuit45(16, 12, Flat(5000));
    call->second = MakeImage(16, 12, 1, {Flat(0)});
    SingleBandSection section = DefaultSingleBandSection();
    section.verticalSmoothSkip = c.verticalSkip, section.horizontalSmoothSkip = c.horizontalSkip;
    call->SetBlock(nullptr, &section);
    call->settings.Set<uint32_t>(XEL_PROP_DETAIL_ON, 1);
    ASSERT_EQ(call->Run(45), 0u);
    EXPECT_EQ(call->progress.calls, c.reports) << c.verticalSkip << c.horizontalSkip;
    EXPECT_EQ(call->progress.last, c.last) << c.verticalSkip << c.horizontalSkip;
  }
}

// A host may name the source as the destination: the luminance's rows that the enhancement reads around each
// row are then the destination's own, and the result is still that of a separate destination, over the whole
// image or a region of it, with and without the detail path and the further detail. So may it name the third
// image, of one plane that takes all three outputs: its further detail is read from the plane's start, so a
// region lower down writes rows that later rows read.
TEST(Circuit45, ADestinationThatIsTheSourceGetsWhatASeparateOneGets) {
  const uint32_t width = 40, height = 30;
  const Sample luma = [](uint32_t x, uint32_t y) { return int32_t(8000 + 1500 * ((x * 7 + y * 3) % 11)); };
  const Sample cb = [](uint32_t x, uint32_t y) { return int32_t(x * 40) - int32_t(y * 25); };
  const Sample cr = [](uint32_t x, uint32_t y) { return int32_t(y * 30) - 400 + int32_t(x % 3); };
  const Sample further = [](uint32_t x, uint32_t y) { return int32_t((x + 2 * y) % 5); };
  // The second region starts at row 4 while the further detail is read from row 0. When the third
  // image is also the destination, writing the region's first row replaces the samples that its
  // fifth row has yet to read.
  const int32_t regions[][4] = {{0, 0, 40, 30}, {5, 4, 27, 19}};
  for (bool intoThird : {false, true})
    for (bool detailOn : {false, true})
      for (bool added : {false, true})
        for (const auto& region : regions) {
          // Without further detail there is no third image to write into.
          if (intoThird && !added) continue;
          SCOPED_TRACE(testing::Message() << (intoThird ? "into the third image, " : "into the source, ")
                                          << (detailOn ? "detail path" : "no detail path")
                                          << (added ? ", further detail" : "") << ", region at " << region[0]);
          // The first call writes to a separate image and serves as the reference; the second gets
          // the shared destination below. Their images are made separately, so overwriting the
          // source of one cannot disturb the other.
          std::unique_ptr<DetailCall> calls[2] = {Circuit45(width, height, luma, cb, cr),
                                                  Circuit45(width, height, luma, cb, cr)};
          for (auto& call : calls) {
            call->second = MakeImage(width, height, 1, {[](uint32_t x, uint32_t y) { return int32_t(x + y) - 30; }});
            if (added) call->third = MakeImage(width, height, 1, {further});
            // The reference has to be of one plane as well, because the outputs then follow each
            // other into the same plane.
            if (intoThird) call->destination = MakeImage(width, height, 1, {Flat(0x7777)});
            if (detailOn) TurnDetailOn(*call, 256);
            std::memcpy(call->region, region, sizeof(region));
          }
          calls[1]->destination = intoThird ? calls[1]->third : calls[1]->source;
          ASSERT_EQ(calls[0]->Run(45), 0u);
          ASSERT_EQ(calls[1]->Run(45), 0u);
          // Only the region is compared. Outside it the shared destination still holds its input
          // samples and the separate one 0x7777, so they differ by design.
          for (uint32_t id = 1; id <= (intoThird ? 1u : 3u); ++id)
            for (uint32_t y = uint32_t(region[1]); y < uint32_t(region[1] + region[3]); ++y)
              for (uint32_t x = uint32_t(region[0]); x < uint32_t(region[0] + region[2]); ++x)
                ASSERT_EQ(calls[1]->destination->Row<uint16_t>(id, y)[x],
                          calls[0]->destination->Row<uint16_t>(id, y)[x])
                    << "plane " << id << " at " << x << "," << y;
        }
}

TEST(Circuit45, ACancelLeavesTheDestinationUntouched) {
  // 22 is the full count with both smoothing steps on, so the last case cancels after all the
  // detail work is done.
  for (int at : {1, 12, 22}) {  // 22: the last report, after which the conversion writes the destination
    auto call = Circuit45(16, 12, Flat(5000));
    TurnDetailOn(*call, 256);
    call->progress.cancelAt = at;
    EXPECT_EQ(call->Run(45), 5u) << at;
    EXPECT_EQ(call->progress.calls, at);
    for (uint32_t id = 1; id <= 3; ++id)
      for (uint16_t v : PlaneSamples(*call->destination, id)) ASSERT_EQ(v, 0x7777) << at;
  }
}

}  // namespace
}  // namespace xel::detail

namespace xel::detail {
namespace {

// A Gaussian blur of a plane, edges repeated.
std::vector<double> Blur(const std::vector<uint16_t>& plane, uint32_t width, uint32_t height, double sigma) {
  // Four samples on either side are about three sigma at the 1.3 used below, so the weights cut
  // off are tiny.
  const int r = 4;
  std::vector<double> taps(2 * r + 1);
  double sum = 0;
  // Stores the weight and adds it to the sum in one step. Dividing by the sum afterwards keeps a
  // flat plane at its value.
  for (int k = -r; k <= r; ++k) sum += taps[k + r] = std::exp(-0.5 * k * k / (sigma * sigma));
  for (auto& t : taps) t /= sum;
  std::vector<double> across(plane.size()), out(plane.size());
  // Works on signed 64-bit positions: column 0 with k = -4 gives -4, which is held to 0, where
  // unsigned arithmetic would wrap to a huge index.
  const auto at = [](int64_t v, int64_t n) { return std::clamp<int64_t>(v, 0, n - 1); };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double s = 0;
      // The two-dimensional blur is done as a pass along the rows and then one along the columns
      // of its result, 9 products each instead of 81 per sample.
      for (int k = -r; k <= r; ++k) s += taps[k + r] * plane[y * width + at(int64_t(x) + k, width)];
      across[y * width + x] = s;
    }
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double s = 0;
      for (int k = -r; k <= r; ++k) s += taps[k + r] * across[at(int64_t(y) + k, height) * width + x];
      out[y * width + x] = s;
    }
  return out;
}

TEST(DetailCircuits, BothCircuitsBringABlurredPictureCloserToTheSharpOne) {
  // The margin leaves out the frame where filter borders disturb the result; 176 by 112 samples
  // remain for the measurement.
  const uint32_t width = 192, height = 128, margin = 8;
  const scene::RgbScene sharp = scene::MakeScene(width, height);
  std::vector<uint16_t> sharpLuma(size_t{width} * height);
  for (size_t i = 0; i < sharpLuma.size(); ++i)
    sharpLuma[i] = uint16_t((sharp.red[i] + 2 * sharp.green[i] + sharp.blue[i]) / 4);
  const auto blurred = [&](const std::vector<uint16_t>& plane) {
    const std::vector<double> b = Blur(plane, width, height, 1.3);
    // The sampler takes a copy of the blurred plane, since the local one is gone when the sampler
    // is called.
    return Sample([b, width](uint32_t x, uint32_t y) { return int32_t(std::lround(b[size_t{y} * width + x])); });
  };
  const Sample luma = blurred(sharpLuma);

  auto analysis = Circuit44(width, height, luma);
  // The builder can vary red only, so the source is replaced by one whose colour planes are
  // blurred separately.
  analysis->source = MakeImage(width, height, 5, {blurred(sharp.red), blurred(sharp.green), blurred(sharp.blue), luma});
  ASSERT_EQ(analysis->Run(44), 0u);

  auto synthesis = Circuit45(width, height, luma);
  // The detail written by circuit 44 is the second image of circuit 45, which adds it to the same
  // blurred luminance it was taken from.
  synthesis->second = analysis->destination;
  TurnDetailOn(*synthesis, 256);
  ASSERT_EQ(synthesis->Run(45), 0u);

  const auto psnr = [&](const std::function<double(uint32_t, uint32_t)>& value) {
    double error = 0;
    size_t n = 0;
    for (uint32_t y = margin; y < height - margin; ++y)
      for (uint32_t x = margin; x < width - margin; ++x, ++n) {
        const double d = value(x, y) - sharpLuma[size_t{y} * width + x];
        error += d * d;
      }
    // 14000 is the peak level of the ratio. It shifts both figures by the same amount, so it
    // cannot change which one is larger.
    return 10 * std::log10(14000.0 * 14000.0 / (error / double(n)));
  };
  const double before = psnr([&](uint32_t x, uint32_t y) { return double(luma(x, y)); });
  const double after =
      psnr([&](uint32_t x, uint32_t y) { return double(synthesis->destination->Row<uint16_t>(1, y)[x]); });
  std::printf("blurred %.2f dB, enhanced %.2f dB\n", before, after);
  EXPECT_GT(after, before);
}

// Host words of any value: every product wraps, every shift count is held to 0..31 and every table index to
// its table, so nothing traps and nothing outside a buffer is touched (the sanitizer builds check that).
TEST(DetailCircuits, ArbitraryHostWordsNeitherTrapNorReachOutside) {
  // Holds the ends of the 32-bit range and values on either side of powers of two, such as 31, 32
  // and 33 around the width of a 32-bit shift.
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 31, 32, 33, 255, 256, 1023, 1024, -32768, 65535};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    scene::Random random(seed);
    // Fills the whole parameter block, so switches and skip words get arbitrary values just as
    // gains and thresholds do.
    std::vector<int32_t> words(kDetailBlockBytes / 4);
    for (auto& w : words)
      w = random.Next() % 2 ? extremes[random.Next() % std::size(extremes)] : int32_t(uint32_t(random.Next()));
    std::vector<int32_t> levelMap(kLevelMapEntries);
    for (auto& v : levelMap) v = int32_t(uint32_t(random.Next()));
    const Sample scene = [&](uint32_t x, uint32_t y) { return int32_t((x * 977 + y * 613 + seed * 101) % 65536); };
    for (uint32_t tables : {0u, 1u}) {
      auto call = Circuit44(23, 19, scene, [&](uint32_t x, uint32_t y) { return scene(y, x + 3); });
      call->settings.SetBytes(XEL_PROP_DETAIL_PARAMS, words.data(), kDetailBlockBytes);
      call->settings.SetBytes(XEL_PROP_DETAIL_LEVEL_MAP, levelMap.data(), levelMap.size() * 4);
      // Neither 1e300 nor a NaN has a counterpart among the integers, so a plain conversion of
      // either would be undefined.
      const double huge[2] = {1e300, -std::nan("")};
      call->settings.SetBytes(XEL_PROP_SENSOR_POSITION, huge, sizeof(huge));
      call->settings.Set<double>(XEL_PROP_EXPOSURE_VALUE, 40.0);
      call->settings.Set<uint32_t>(XEL_PROP_PLAIN_ROADS, tables);
      call->second = MakeImage(23, 19, 1, {scene});
      // Only success is required: with such words there is no expected picture, and the point is
      // that the run comes to its end.
      EXPECT_EQ(call->Run(44), 0u) << seed;
    }
    auto call = Circuit45(23, 19, scene, scene, scene);
    call->settings.SetBytes(XEL_PROP_DETAIL_PARAMS, words.data(), kDetailBlockBytes);
    call->settings.Set<uint32_t>(XEL_PROP_DETAIL_ON, 1);
    call->second = MakeImage(23, 19, 1, {scene});
    call->third = MakeImage(23, 19, 1, {scene});
    EXPECT_EQ(call->Run(45), 0u) << seed;
  }
}

}  // namespace
}  // namespace xel::detail
