// The progress reporters: positions, the 99 % ceiling, and the latched first refusal of the weighted one;
// the truncated count, the ignored answer and the cancel word of the counting one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/progress.h"

namespace xel {
namespace {

struct Host {
  std::vector<int32_t> positions;
  uint32_t answer = 0;      // what the host returns
  uint32_t cancelWith = 0;  // what it writes into the cancel word
  int answerFromCall = 1;   // the call (1-based) from which it answers so
};

uint32_t Record(int32_t position, void* context, uint32_t* cancel) {
  auto* host = static_cast<Host*>(context);
  host->positions.push_back(position);
  if (static_cast<int>(host->positions.size()) < host->answerFromCall) return 0;
  *cancel = host->cancelWith;
  return host->answer;
}

TEST(Progress, TwoEqualPartsStepToNinetyNineAndEndAtAHundred) {
  Host host;
  CXel4PartProgress progress(Record, 2, &host, 0);
  progress.SetParts({{100, 10}, {100, 10}});
  for (int i = 0; i < 10; ++i) EXPECT_EQ(progress.Step(1.0), Status::kOk);
  progress.NextPart();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(progress.Step(1.0), Status::kOk);
  EXPECT_EQ(progress.End(), Status::kOk);
  const std::vector<int32_t> expected = {5,  10, 15, 20, 25, 30, 35, 40, 45, 50, 55,
                                         60, 65, 70, 75, 80, 85, 90, 95, 99, 100};
  EXPECT_EQ(host.positions, expected);
}

TEST(Progress, RangeAndBaseMapThePercentage) {
  Host host;
  CXel4PartProgress progress(Record, 2, &host, 20);
  progress.SetRange(70.0);
  EXPECT_EQ(progress.Begin(), Status::kOk);
  EXPECT_EQ(progress.End(), Status::kOk);
  EXPECT_EQ(host.positions, (std::vector<int32_t>{20, 90}));
}

TEST(Progress, TheFirstRefusalIsLatched) {
  struct Case {
    uint32_t answer, cancel;
    Status expected;
  };
  for (const Case c : {Case{7, 0, HostStatus(7)}, Case{0, 1, Status::kCancelled}, Case{3, 1, HostStatus(3)},
                       Case{0, 2, Status::kOk}}) {
    Host host;
    host.answer = c.answer;
    host.cancelWith = c.cancel;
    CXel4PartProgress progress(Record, 2, &host, 0);
    progress.SetParts({{1, 100}});
    EXPECT_EQ(progress.Step(1.0), c.expected);
    const size_t calls = host.positions.size();
    EXPECT_EQ(progress.Step(1.0), c.expected);
    EXPECT_EQ(progress.End(), c.expected);
    if (c.expected != Status::kOk) {
      EXPECT_EQ(host.positions.size(), calls) << "no call after a stop";
    }
  }
}

// While the owner's Report waits for the host, a band's Step meets a host that refuses with 7.
struct Racing {
  CXel4PartProgress* progress = nullptr;
  int calls = 0;
};

uint32_t RefuseTheStepDuringTheReport(int32_t, void* context, uint32_t*) {
  auto* racing = static_cast<Racing*>(context);
  if (++racing->calls > 1) return 7;  // the band's step
  std::thread band([&] { (void)racing->progress->Step(1.0); });
  band.join();
  return 0;  // the report itself goes through
}

TEST(Progress, AReportAnswersWhatAStepStoredMeanwhile) {
  Racing racing;
  CXel4PartProgress progress(RefuseTheStepDuringTheReport, 2, &racing, 0);
  racing.progress = &progress;
  progress.SetParts({{1, 10}});
  EXPECT_EQ(progress.End(), HostStatus(7));
  EXPECT_EQ(racing.calls, 2);
  EXPECT_EQ(progress.Begin(), HostStatus(7));
  EXPECT_EQ(racing.calls, 2);
}

TEST(Progress, OtherModesOnlyReport) {
  Host host;
  CXel4PartProgress progress(Record, 0, &host, 0);
  progress.SetParts({{1, 2}});
  EXPECT_EQ(progress.Begin(), Status::kOk);
  EXPECT_EQ(progress.Step(1.0), Status::kOk);
  EXPECT_EQ(progress.End(), Status::kOk);
  EXPECT_EQ(host.positions, (std::vector<int32_t>{0, 100}));
}

TEST(Progress, NullReporterAndNullCallbackAnswerZero) {
  EXPECT_EQ(ProgressStepThunk(nullptr, 1.0), Status::kOk);
  CXel4PartProgress progress(nullptr, 2, nullptr, 0);
  progress.SetParts({{1, 1}});
  EXPECT_EQ(progress.Step(1.0), Status::kOk);
  EXPECT_EQ(progress.End(), Status::kOk);
}

TEST(Progress, RepeatedStepsCallTheHostOnceEachAndEndAtTheFirstRefusal) {
  Host host;
  host.answer = 7;
  host.answerFromCall = 3;
  CXel4PartProgress progress(Record, 2, &host, 0);
  progress.SetParts({{1, 10}});
  EXPECT_EQ(StepRepeatedly(&progress, 2, 2.0), Status::kOk);
  EXPECT_EQ(host.positions, (std::vector<int32_t>{20, 40}));
  EXPECT_EQ(StepRepeatedly(&progress, 5), Status::kCancelled);
  EXPECT_EQ(host.positions.size(), 3u);  // the refusal on the third call ends the steps
  EXPECT_EQ(StepRepeatedly(nullptr, 3), Status::kOk);
}

TEST(Progress, AStepPastTheLastPartAddsNothing) {
  Host host;
  CXel4PartProgress progress(Record, 2, &host, 0);
  progress.SetParts({{1, 1}});
  EXPECT_EQ(progress.Step(1.0), Status::kOk);
  progress.NextPart();
  EXPECT_EQ(progress.Step(1.0), Status::kOk);
  EXPECT_EQ(host.positions, (std::vector<int32_t>{99, 99}));
}

// Step n reports n x 100 / total truncated, past 100 too; the host's answer does not stop it, and only a
// cancel word of 1 does, for the step that saw it.
TEST(CountingProgress, ReportsTheTruncatedShareOfItsTotal) {
  Host host;
  host.answer = 7;
  CountingProgress progress(Record, &host, 30);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(progress.Step(), Status::kOk) << i;
  const std::vector<int32_t> firstFive = {3, 6, 10, 13, 16};
  EXPECT_EQ(std::vector<int32_t>(host.positions.begin(), host.positions.begin() + 5), firstFive);
  EXPECT_EQ(host.positions[29], 100);
  EXPECT_EQ(host.positions[31], 106);
}

TEST(CountingProgress, OnlyACancelWordOfOneCancels) {
  struct Case {
    uint32_t cancelWith;
    Status expected;
  };
  for (const Case c : {Case{1, Status::kCancelled}, Case{2, Status::kOk}, Case{0, Status::kOk}}) {
    Host host;
    host.answer = 0;
    host.cancelWith = c.cancelWith;
    host.answerFromCall = 3;
    CountingProgress progress(Record, &host, 100);
    EXPECT_EQ(progress.Step(), Status::kOk);
    EXPECT_EQ(progress.Step(), Status::kOk);
    EXPECT_EQ(progress.Step(), c.expected) << c.cancelWith;
    // Nothing is latched: the host is asked again and its word read anew.
    EXPECT_EQ(progress.Step(), c.expected) << c.cancelWith;
    EXPECT_EQ(host.positions, (std::vector<int32_t>{1, 2, 3, 4}));
  }
}

TEST(CountingProgress, WithoutAHostEveryStepGoesOn) {
  CountingProgress progress(nullptr, nullptr, 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(progress.Step(), Status::kOk);
}

}  // namespace
}  // namespace xel
