// Every valid call of the table, run the way a careless or unlucky host runs it: with allocations failing,
// cancelled at each progress call, with each callback failing in turn, with threads that do not start, on
// odd geometry, from several threads, and with the host's own mistakes. A run may fail, but with a status,
// leaving no image it created behind (nor, on the roads that can, a plane it wrote), and it never succeeds
// with a picture other than the clean run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "call_table.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "neutral_render.h"
#include "platform/platform.h"

namespace xel::calls {
namespace {

using reference::ReferenceHost;

constexpr uint32_t kWidth = 64, kHeight = 48;
constexpr uint32_t kCancelled = 5;

// The C++ heap of the library: while counting, every allocation outside the host's callbacks counts, and
// the chosen one fails once.
std::atomic<bool> gCountingNew{false};
std::atomic<long> gNewCalls{0};
std::atomic<long> gFailNewAt{0};

}  // namespace
}  // namespace xel::calls

namespace {
void* Allocate(size_t bytes, size_t alignment) {
  using xel::calls::gCountingNew, xel::calls::gNewCalls, xel::calls::gFailNewAt;
  if (gCountingNew.load(std::memory_order_relaxed) && !xel::reference::ReferenceHost::InCallback() &&
      ++gNewCalls == gFailNewAt.load())
    throw std::bad_alloc();
  bytes = std::max<size_t>(bytes, 1);
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(bytes)
                    : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
}  // namespace

// The replacements pair malloc with free throughout, which the compiler cannot see through the calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t bytes) { return Allocate(bytes, 0); }
void* operator new[](size_t bytes) { return Allocate(bytes, 0); }
void* operator new(size_t bytes, std::align_val_t a) { return Allocate(bytes, size_t(a)); }
void* operator new[](size_t bytes, std::align_val_t a) { return Allocate(bytes, size_t(a)); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace xel::calls {
namespace {

std::string RowName(const ::testing::TestParamInfo<const Row*>& info) { return info.param->name; }

std::vector<const Row*> AllRows() {
  std::vector<const Row*> rows;
  for (const Row& row : Rows()) rows.push_back(&row);
  return rows;
}

// The renderers' rows on pictures five times as large each way (and odd): at 64 x 48 their rows render on
// the calling thread, at 333 x 251 they go out over threads started for the call, so that every sweep
// reaches those threads too.
constexpr uint32_t kThreadedScale = 5;
void Threaded(const char* name, Call* call, uint32_t width, uint32_t height) {
  FindRow(name)->prepare(call, kThreadedScale * width + 13, kThreadedScale * height + 11);
}
// Entry 1 on the high-dynamic-range road, its output as luminance relative to a peak.
void ThreadedHdrLuminance(Call* call, uint32_t width, uint32_t height) {
  Threaded("render_rgb", call, width, height);
  static const reference::PqTables tables;
  auto& render = *static_cast<reference::NeutralRender*>(call->keep.front().get());
  tables.UseIn(render.ctx, render.params);
  render.params.pqOutput = 1, render.params.peakLuminance = 1000.0;
}
const Row kThreadedRows[] = {
    {"render_rgb_threaded", [](Call* call, uint32_t w, uint32_t h) { Threaded("render_rgb", call, w, h); }},
    {"render_rgb_hdr_luminance_threaded", ThreadedHdrLuminance},
    {"render_ycc_threaded", [](Call* call, uint32_t w, uint32_t h) { Threaded("render_ycc", call, w, h); }},
};
std::vector<const Row*> ThreadedRows() {
  std::vector<const Row*> rows;
  for (const Row& row : kThreadedRows) rows.push_back(&row);
  return rows;
}
bool MeantToStartThreads(const Row& row) {
  return std::any_of(std::begin(kThreadedRows), std::end(kThreadedRows), [&](const Row& r) { return &r == &row; });
}

size_t ThreadsOfProcess() { return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {})); }

// The process's threads once those that are ending have gone (waiting at most about two seconds).
size_t SettledThreads(size_t expected) {
  for (int i = 0; i < 200 && ThreadsOfProcess() > expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ThreadsOfProcess();
}

// The host's progress function: counts its calls and, at the chosen one, asks the library to stop through
// the word it was handed and through the call's own cancel word.
struct Progress {
  std::atomic<int> calls{0};
  int cancelAt = 0;
  uint32_t* cancel = nullptr;
  static uint32_t Report(int32_t, void* context, uint32_t* word) {
    auto* self = static_cast<Progress*>(context);
    if (++self->calls == self->cancelAt) {
      if (word != nullptr) *word = 1;
      if (self->cancel != nullptr) *self->cancel = 1;
    }
    return 0;
  }
};

// The step of a sweep over the 1st to total-th event: every one of the first `points`, then as many spread
// over the rest, and always the last.
long Spread(long n, long total, long points) {
  if (n < points) return 1;
  const long step = std::max(1L, (total - points) / points);
  return n < total && n + step > total ? total - n : step;
}

// Whether two runs left the same bytes, with where they part when not.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                       << ", first difference at byte " << (g - got.begin());
}

class RobustnessTest : public ::testing::TestWithParam<const Row*> {
 protected:
  // Under the thread sanitizer only the tests of several threads run: the sweeps would take too long.
  static bool Sweeps() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
  }

  // How many events a sweep hits one by one before it spreads as many more over the rest of the run.
  static long SweepPoints() { return GetParam()->longRuns ? 3 : 40; }

  void SetUp() override {
    ReferenceHost::Register();
    ReferenceHost::ClearFaults();
    UseWorkerThreads(4);
    // The clean run's created planes start zeroed, those of every later run with another byte: a road that
    // leaves a sample of them unwritten and still succeeds then shows as a changed picture.
    ReferenceHost::FillCreatedPlanes(0x00);
    clean_ = Prepare(*GetParam(), kWidth, kHeight);
    ASSERT_EQ(clean_->Run(), 0u) << "the table's call must be valid";
    expected_ = clean_->output();
    ReferenceHost::FillCreatedPlanes(0xa5);
  }
  void TearDown() override {
    FailNthAllocation(0);
    platform::FailNthThreadStart(0);
    ReferenceHost::ClearFaults();
    ReferenceHost::FillCreatedPlanes(-1);
    DisableAvx2ForTesting(false);
    UseWorkerThreads(0);
  }

  // Runs a fresh call and checks the one rule every run keeps: a status, or the clean run's picture (or, where
  // the host's answer may lawfully change the picture, any picture).
  uint32_t RunFresh(const std::function<void()>& arm, const Hooks& hooks = {}, bool samePicture = true) {
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    const int imagesBefore = ReferenceHost::LiveCreatedImages();
    const std::vector<uint8_t> before = GetParam()->keepsPlanesOnFailure ? call->output() : std::vector<uint8_t>{};
    arm();
    const uint32_t status = call->Run(hooks);
    FailNthAllocation(0);
    ReferenceHost::ClearFaults();
    if (status == 0 && samePicture)
      EXPECT_TRUE(SameBytes(call->output(), expected_)) << "a run that succeeded changed the picture";
    else
      EXPECT_EQ(ReferenceHost::LiveCreatedImages(), imagesBefore) << "a failed run left created images behind";
    if (status != 0 && GetParam()->keepsPlanesOnFailure) {
      EXPECT_TRUE(SameBytes(call->output(), before)) << "a failed run (" << status << ") wrote the host's planes";
    }
    return status;
  }

  std::unique_ptr<Call> clean_;
  std::vector<uint8_t> expected_;
};

// The sweeps, which skip before the clean run under the thread sanitizer.
class RobustnessSweep : public RobustnessTest {
 protected:
  void SetUp() override {
    if (!Sweeps()) GTEST_SKIP() << "too slow under the thread sanitizer";
    RobustnessTest::SetUp();
  }
};

TEST_P(RobustnessSweep, EveryFailingBlockAllocationEndsInAStatusOrTheSamePicture) {
  long total = 0;
  {
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    const long before = CountAllocations();
    ASSERT_EQ(call->Run(), 0u);
    total = CountAllocations() - before;
  }
  for (long n = 1; n <= total; n += Spread(n, total, SweepPoints())) {
    (void)RunFresh([&] { FailNthAllocation(n); }, {}, !GetParam()->refinesWhenMemoryAllows);
    if (HasFailure()) return;
  }
}

TEST_P(RobustnessSweep, EveryFailingHeapAllocationEndsInAStatusOrTheSamePicture) {
  const auto counted = [](long failAt, const std::function<void()>& run) {
    gNewCalls = 0;
    gFailNewAt = failAt;
    gCountingNew = true;
    run();
    gCountingNew = false;
    return gNewCalls.load();
  };
  long total = 0;
  {
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    total = counted(0, [&] { ASSERT_EQ(call->Run(), 0u); });
  }
  // A row that keeps the host's planes on failure has every allocation refused in turn: the last few,
  // after its first write into them, are the ones a spread would step over.
  const long points = GetParam()->keepsPlanesOnFailure ? total : SweepPoints();
  for (long n = 1; n <= total; n += Spread(n, total, points)) {
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    const int imagesBefore = ReferenceHost::LiveCreatedImages();
    const std::vector<uint8_t> before = GetParam()->keepsPlanesOnFailure ? call->output() : std::vector<uint8_t>{};
    uint32_t status = 0;
    counted(n, [&] { status = call->Run(); });
    if (status == 0 && !GetParam()->refinesWhenMemoryAllows)
      EXPECT_TRUE(SameBytes(call->output(), expected_)) << "heap allocation " << n << " of " << total;
    else
      EXPECT_EQ(ReferenceHost::LiveCreatedImages(), imagesBefore) << "heap allocation " << n << " of " << total;
    if (status != 0 && GetParam()->keepsPlanesOnFailure) {
      EXPECT_TRUE(SameBytes(call->output(), before))
          << "a run that failed at heap allocation " << n << " of " << total << " wrote the host's planes";
    }
    if (HasFailure()) return;
  }
}

TEST_P(RobustnessSweep, ACancelAtAnyProgressCallStops) {
  for (uint32_t threads : {1u, 8u}) {
    UseWorkerThreads(threads);
    Progress count;
    uint32_t cancel = 0;
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    ASSERT_EQ(call->Run({Progress::Report, &count, &cancel}), 0u);
    size_t threadsBefore = ThreadsOfProcess();
    for (int k = 1; k <= count.calls; k += int(Spread(k, count.calls, SweepPoints()))) {
      Progress progress;
      progress.cancelAt = k;
      uint32_t word = 0;
      progress.cancel = &word;
      // A cancel at the last report, when the work is done, may still end in success.
      const uint32_t status = RunFresh([] {}, {Progress::Report, &progress, &word});
      if (!(status == 0 && k == count.calls)) {
        EXPECT_EQ(status, kCancelled) << "cancelled at progress call " << k << " of " << count.calls << " with "
                                      << threads << " threads";
      }
      // Threads that are ending may take a moment to go; a thread the sanitizers' runtime starts for
      // itself meanwhile stays, and a clean run then leaves it too.
      const size_t now = SettledThreads(threadsBefore);
      if (now > threadsBefore) {
        (void)Prepare(*GetParam(), kWidth, kHeight)->Run();
        threadsBefore = SettledThreads(threadsBefore);
        EXPECT_LE(now, threadsBefore) << "a cancelled run left a thread behind";
      }
      if (HasFailure()) return;
    }
  }
}

TEST_P(RobustnessSweep, EachFailingCallbackEndsInAStatusOrTheSamePicture) {
  constexpr const char* kNames[] = {"GetProperty",   "QueryProperty", "GetImageInfo", "GetImagePlane", "SetProperty",
                                    "GetChildCount", "GetChild",      "AddChild",     "CreateImage",   "ReleaseImage"};
  static_assert(std::size(kNames) == ReferenceHost::kCallbackCount);
  std::array<long, ReferenceHost::kCallbackCount> calls{};
  {
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    for (int c = 0; c < ReferenceHost::kCallbackCount; ++c)
      calls[c] = ReferenceHost::CallCount(ReferenceHost::Callback(c));
    ASSERT_EQ(call->Run(), 0u);
    for (int c = 0; c < ReferenceHost::kCallbackCount; ++c)
      calls[c] = ReferenceHost::CallCount(ReferenceHost::Callback(c)) - calls[c];
  }
  // Each call of each callback fails once (or a spread of them). A property the host
  // cannot read is one it does not have: the library goes on with its default, so any status will do
  // there; the sanitizers watch the memory.
  for (int c = 0; c < ReferenceHost::kCallbackCount; ++c) {
    const auto callback = ReferenceHost::Callback(c);
    const bool readsProperty = callback == ReferenceHost::kGetProperty || callback == ReferenceHost::kQueryProperty;
    for (long n = 1; n <= calls[c]; n += Spread(n, calls[c], SweepPoints())) {
      SCOPED_TRACE(::testing::Message() << kNames[c] << " call " << n << " of " << calls[c] << " fails");
      (void)RunFresh([&] { ReferenceHost::FailNthCall(callback, n, 1); }, {}, !readsProperty);
      if (HasFailure()) return;
    }
  }
  const long planes = calls[ReferenceHost::kGetImagePlane];
  for (long n = 1; n <= planes; n += Spread(n, planes, SweepPoints())) {
    SCOPED_TRACE(::testing::Message() << "GetImagePlane call " << n << " of " << planes << " answers a null plane");
    (void)RunFresh([&] { ReferenceHost::NullPlaneOnNthCall(n); }, {}, !GetParam()->optionalPlanes);
    if (HasFailure()) return;
  }
}

TEST_P(RobustnessSweep, OddGeometryIsHandledOrRefused) {
  struct Size {
    uint32_t width, height;
  };
  constexpr Size kSizes[] = {{1, 1}, {2, 2}, {3, 5}, {17, 9}, {33, 130}};
  // Every region on every size; for a row of long runs each region on one size, in turn.
  const bool everyPair = !GetParam()->longRuns;
  for (size_t s = 0; s < std::size(kSizes); ++s) {
    const Size size = kSizes[s];
    auto call = Prepare(*GetParam(), size.width, size.height);
    (void)call->Run();  // any status; the sanitizers watch the memory
    if (!call->region) continue;
    const int32_t w = int32_t(size.width), h = int32_t(size.height);
    const std::array<int32_t, 4> regions[] = {
        {w - 1, h - 1, 1, 1}, {w, 0, 4, 4}, {-3, -3, 6, 6}, {0, 0, w + 5, h + 7}, {1, 1, 0, 0}};
    for (size_t r = 0; r < std::size(regions); ++r) {
      if (!everyPair && r != (s + 3) % std::size(regions)) continue;
      call->region = regions[r];
      (void)call->Run();
    }
  }
}

TEST_P(RobustnessTest, TheBytesDoNotDependOnThreadsOrInstructions) {
  // Under the thread sanitizer a row of long runs takes only the run whose threads can race; the other
  // builds compare its bytes for every count.
  const bool racingRunOnly = !Sweeps() && GetParam()->longRuns;
  for (uint32_t threads : {1u, 3u, 8u})
    for (bool avx2Off : {false, true}) {
      if (racingRunOnly && (threads != 8 || avx2Off)) continue;
      UseWorkerThreads(threads);
      DisableAvx2ForTesting(avx2Off);
      auto call = Prepare(*GetParam(), kWidth, kHeight);
      ASSERT_EQ(call->Run(), 0u);
      EXPECT_TRUE(SameBytes(call->output(), expected_)) << threads << " threads" << (avx2Off ? ", no AVX2" : "");
    }
}

// The host sees as many progress calls whatever the thread count: a pass steps its reporter once a row or
// once a pass, never once a band or a chunk.
TEST_P(RobustnessTest, TheProgressCallsDoNotDependOnThreads) {
  if (!Sweeps() && GetParam()->longRuns) GTEST_SKIP() << "too slow under the thread sanitizer";
  int onOne = -1;
  for (uint32_t threads : {1u, 3u, 8u}) {
    UseWorkerThreads(threads);
    Progress count;
    uint32_t cancel = 0;
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    ASSERT_EQ(call->Run({Progress::Report, &count, &cancel}), 0u);
    if (onOne < 0) onOne = count.calls;
    EXPECT_EQ(count.calls, onOne) << threads << " threads";
  }
}

TEST_P(RobustnessTest, FourHostThreadsAtOnceGetTheSameBytes) {
  std::vector<std::unique_ptr<Call>> calls;
  for (int t = 0; t < 4; ++t) calls.push_back(Prepare(*GetParam(), kWidth, kHeight));
  std::vector<uint32_t> statuses(4, ~0u);
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) hosts.emplace_back([&, t] { statuses[t] = calls[t]->Run(); });
  for (auto& host : hosts) host.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(statuses[t], 0u);
    EXPECT_TRUE(SameBytes(calls[t]->output(), expected_)) << "host thread " << t;
  }
}

TEST_P(RobustnessSweep, EveryFailingThreadStartLeavesTheSamePicture) {
  // A band or pool thread that does not start leaves its rows to the calling thread: the run still
  // succeeds with the same bytes, and leaves no thread behind.
  long total = 0;
  {
    auto call = Prepare(*GetParam(), kWidth, kHeight);
    const long before = platform::CountThreadStarts();
    ASSERT_EQ(call->Run(), 0u);
    total = platform::CountThreadStarts() - before;
  }
  if (total == 0) {
    ASSERT_FALSE(MeantToStartThreads(*GetParam())) << "the picture was chosen for its rows to go out over threads";
    GTEST_SKIP() << "the run starts no thread of the library's";
  }
  size_t threadsBefore = SettledThreads(ThreadsOfProcess());
  for (long n = 1; n <= total; n += Spread(n, total, SweepPoints())) {
    long startsBefore = 0;
    const uint32_t status = RunFresh([&] {
      startsBefore = platform::CountThreadStarts();
      platform::FailNthThreadStart(n);
    });
    const long started = platform::CountThreadStarts() - startsBefore;
    platform::FailNthThreadStart(0);
    EXPECT_GE(started, n) << "the run asked for " << started << " thread starts: start " << n << " never failed";
    EXPECT_EQ(status, 0u) << "thread start " << n << " of " << total << " failed";
    const size_t now = SettledThreads(threadsBefore);
    if (now > threadsBefore) {  // a thread of the sanitizers' runtime stays after a clean run too
      (void)Prepare(*GetParam(), kWidth, kHeight)->Run();
      threadsBefore = SettledThreads(threadsBefore);
      EXPECT_LE(now, threadsBefore) << "thread start " << n << " failed and a thread was left behind";
    }
    if (HasFailure()) return;
  }
}

// The host's progress function for a stop through the call's own cancel word: at the chosen call (0 =
// never) it stores `value` there, and with `clearsAtNext` it clears the word again at the call after (a
// user who cancels and starts again, a host that reuses the word).
struct SetsWordAt {
  std::atomic<int> calls{0};
  int at = 0;
  uint32_t value = 0;
  uint32_t* word = nullptr;
  bool clearsAtNext = false;
  static uint32_t Report(int32_t, void* context, uint32_t*) {
    auto* self = static_cast<SetsWordAt*>(context);
    const int call = ++self->calls;
    if (self->at == 0) return 0;
    if (call == self->at)
      std::atomic_ref<uint32_t>(*self->word).store(self->value, std::memory_order_relaxed);
    else if (self->clearsAtNext && call == self->at + 1)
      std::atomic_ref<uint32_t>(*self->word).store(0, std::memory_order_relaxed);
    return 0;
  }
};

// The destination whose plane 9 the host does not give, with the reference host's planes otherwise.
reference::Image* gWithoutPlane9 = nullptr;
uint32_t PlanesWithoutPlane9(XelHandle handle, uint32_t id, void** out) {
  reference::Image* image = reference::AsImage(handle);
  if (image == nullptr || out == nullptr) return 1;
  *out = image == gWithoutPlane9 && id == 9 ? nullptr : image->Plane(id);
  return 0;
}

// The circuits that develop into planes 6 to 9 of their destination.
bool DevelopsIntoPlanes6To9(std::string_view name) {
  for (std::string_view prefix : {"circuit11", "circuit38", "circuit39", "circuit42", "circuit46"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// The circuits that read the call's cancel word themselves and stop on any value but 0.
bool StopsOnAnyCancelValue(std::string_view name) {
  for (std::string_view prefix : {"circuit11", "circuit38", "circuit39", "circuit42"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

TEST_P(RobustnessTest, AHostsMistakeGetsItsOwnAnswer) {
  const Row& row = *GetParam();
  struct Mistake {
    const char* what;
    std::function<void(Call*)> spoil;
  };
  std::vector<Mistake> mistakes;
  // A call that can do nothing does not pass as a success.
  if (clean_->region) {
    const int32_t w = int32_t(kWidth), h = int32_t(kHeight);
    for (const std::array<int32_t, 4> region : std::initializer_list<std::array<int32_t, 4>>{
             {w, 0, 4, 4}, {-10, -10, 4, 4}, {0, h + 3, 4, 4}, {-4, 0, 4, h}, {1, 1, 0, 0}})
      mistakes.push_back({"a region outside the source", [region](Call* call) { call->region = region; }});
  }
  // A destination the development cannot write is refused where it enters.
  if (DevelopsIntoPlanes6To9(row.name)) {
    mistakes.push_back({"a stride below the width", [](Call* call) {
                          call->destination->info.rowStride = int32_t(2 * call->destination->info.width - 2);
                        }});
    mistakes.push_back({"no plane 9", [](Call* call) {
                          gWithoutPlane9 = call->destination.get();
                          XelCSSetImageHandler(nullptr, nullptr, nullptr, PlanesWithoutPlane9, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr);
                        }});
  }
  for (const Mistake& mistake : mistakes) {
    SCOPED_TRACE(mistake.what);
    auto call = Prepare(row, kWidth, kHeight);
    mistake.spoil(call.get());
    const std::vector<uint8_t> before = call->output();
    Progress progress;
    EXPECT_EQ(call->Run({Progress::Report, &progress, nullptr}), 96u);
    ReferenceHost::Register();
    EXPECT_EQ(progress.calls, 0) << "the call worked before it refused";
    EXPECT_TRUE(SameBytes(call->output(), before)) << "a refused call wrote the host's planes";
  }

  // Any stop on the host's cancel word answers 5, also for a value other than 1; a call that does not
  // stop on that value ends as a clean run.
  int reports = 0;
  {
    SetsWordAt count;
    uint32_t word = 0;
    count.word = &word;
    ASSERT_EQ(Prepare(row, kWidth, kHeight)->Run({SetsWordAt::Report, &count, &word}), 0u);
    reports = count.calls;
  }
  for (const int at : {0, 1, reports / 2}) {
    if (at > reports || (at != 0 && at == reports)) continue;
    SetsWordAt stop;
    uint32_t word = at == 0 ? 2 : 0;
    stop.at = at;
    stop.value = 2;
    stop.word = &word;
    const uint32_t status = RunFresh([] {}, {SetsWordAt::Report, &stop, &word});
    if (at == 0 && StopsOnAnyCancelValue(row.name)) {
      EXPECT_EQ(status, kCancelled) << "a cancel word of 2 set before the call";
    } else if (status != 0) {
      EXPECT_EQ(status, kCancelled) << "a cancel word of 2 set at progress call " << at;
    }
  }
}

// A pass that stopped at the set word left rows unwritten: whatever the host does with the word afterwards,
// the call answers 5, or 0 with the clean run's picture when nothing read the word while it was set. A word
// never set changes nothing.
TEST_P(RobustnessSweep, ACancelWordClearedAgainStillCancels) {
  if (!StopsOnAnyCancelValue(GetParam()->name)) GTEST_SKIP() << "the circuit does not read the call's cancel word";
  int reports = 0;
  {
    SetsWordAt count;
    uint32_t word = 0;
    count.word = &word;
    ASSERT_EQ(Prepare(*GetParam(), kWidth, kHeight)->Run({SetsWordAt::Report, &count, &word}), 0u);
    reports = count.calls;
  }
  for (const int threads : {1, 4}) {
    UseWorkerThreads(threads);
    for (const uint32_t value : {1u, 2u}) {
      int cancelled = 0;
      for (int k = 0; k <= reports; k += k == 0 ? 1 : int(Spread(k, reports, SweepPoints()))) {
        SetsWordAt host;
        host.at = k;
        host.value = value;
        host.clearsAtNext = true;
        uint32_t word = 0;
        host.word = &word;
        const uint32_t status = RunFresh([] {}, {SetsWordAt::Report, &host, &word});
        if (k == 0) {
          EXPECT_EQ(status, 0u) << "a word never set";
        }
        if (status != 0) {
          EXPECT_EQ(status, kCancelled) << value << " set at progress call " << k << " of " << reports
                                        << " and cleared at the next, " << threads << " threads";
          ++cancelled;
        }
        if (HasFailure()) return;
      }
      EXPECT_GT(cancelled, 0) << "no call saw a word of " << value << " set, " << threads << " threads";
    }
  }
}

// The development, the face relighting and the fringe filter keep the large blocks they drop for the ones
// they make after them. A call that ends, in success, an allocation failure or a cancel, holds afterwards
// what it held before: no kept block stays behind. Each picture is large enough for the blocks its call
// keeps to be mapped ones: the full-size planes of the first two, the fringe filter's half-size maps.
struct KeptBlocksRow {
  const char* name;
  uint32_t width, height;
};

class KeptBlocks : public ::testing::TestWithParam<KeptBlocksRow> {};

TEST_P(KeptBlocks, BlockAllocationFailuresAndCancelsGiveEveryBlockBack) {
  ReferenceHost::Register();
  UseWorkerThreads(3);
  const Row& row = *FindRow(GetParam().name);
  const uint32_t width = GetParam().width, height = GetParam().height;
  long total = 0;
  int reports = 0;
  {
    auto call = Prepare(row, width, height);
    Progress count;
    uint32_t word = 0;
    const size_t held = ReadMemoryFigures().held;
    const long before = CountAllocations();
    ASSERT_EQ(call->Run({Progress::Report, &count, &word}), 0u);
    total = CountAllocations() - before;
    reports = count.calls;
    EXPECT_EQ(ReadMemoryFigures().held, held) << "a run that succeeded";
  }
  for (long n = 1; n <= total; n += Spread(n, total, 6)) {
    auto call = Prepare(row, width, height);
    const size_t held = ReadMemoryFigures().held;
    FailNthAllocation(n);
    const uint32_t status = call->Run();
    FailNthAllocation(0);
    EXPECT_EQ(ReadMemoryFigures().held, held) << "allocation " << n << " of " << total << " failed, status " << status;
  }
  for (int k = 1; k < reports; k += int(Spread(k, reports, 4))) {
    auto call = Prepare(row, width, height);
    Progress progress;
    progress.cancelAt = k;
    uint32_t word = 0;
    progress.cancel = &word;
    const size_t held = ReadMemoryFigures().held;
    EXPECT_EQ(call->Run({Progress::Report, &progress, &word}), kCancelled) << "cancelled at progress call " << k;
    EXPECT_EQ(ReadMemoryFigures().held, held) << "cancelled at progress call " << k << " of " << reports;
  }
  UseWorkerThreads(0);
}

// 16-bit planes of 1.1 MB for the first two; for circuit 34, byte maps of 1030 x 1028 half samples.
INSTANTIATE_TEST_SUITE_P(Rows, KeptBlocks,
                         ::testing::Values(KeptBlocksRow{"circuit11", 1100, 520}, KeptBlocksRow{"circuit47", 1100, 520},
                                           KeptBlocksRow{"circuit34", 2051, 2053}),
                         [](const ::testing::TestParamInfo<KeptBlocksRow>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(EveryCall, RobustnessTest, ::testing::ValuesIn(AllRows()), RowName);
INSTANTIATE_TEST_SUITE_P(EveryCall, RobustnessSweep, ::testing::ValuesIn(AllRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Threaded, RobustnessTest, ::testing::ValuesIn(ThreadedRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Threaded, RobustnessSweep, ::testing::ValuesIn(ThreadedRows()), RowName);

}  // namespace
}  // namespace xel::calls
