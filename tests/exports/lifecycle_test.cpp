// The lifecycle exports, the callback table and the function list, as a host sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "reference_host.h"
#include "xel/xelcore.h"

namespace {

// Ignores its arguments; it only has to be a non-null handler of the right signature.
uint32_t AnswerOne(XelHandle, uint32_t, uint32_t, uint32_t, void*) { return 1; }
uint32_t Handler9() { return 0; }

TEST(Lifecycle, InitialiseAndTerminateAnswerTheMathModule) {
  EXPECT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(XelCSTerminate(), 0u);
  EXPECT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);  // again after a terminate
  EXPECT_EQ(XelCSTerminate(), 0u);
}

// A wrong size and an unknown id both answer 7, while a null value for a known id answers 96. The
// value 3 stays in force after the calls that set it, so both properties are put back to 0 at the
// end.
TEST(Lifecycle, SystemPropertiesTakeTwoIdsOfFourBytes) {
  const uint32_t value = 3;
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0522, 0, 4, &value), 0u);
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 4, &value), 0u);
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0522, 0, 8, &value), 7u);
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0524, 0, 4, &value), 7u);
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 4, nullptr), 96u);
  const uint32_t zero = 0;
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0522, 0, 4, &zero), 0u);
  EXPECT_EQ(XelCSSetSystemPropertyData(0xF0523, 0, 4, &zero), 0u);
}

// Runs first in this process: nothing is registered yet.
TEST(CallbackTable, FillsInSeveralCallsAndKeepsWhatWasGiven) {
  // With no handlers registered the answer is 12, even though the settings and images are null
  // too.
  EXPECT_EQ(XelCSProcessImageProcessingCircuit(11, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr),
            12u);
  // A marker that the failed query must leave alone.
  uint32_t setupLevel = 5;
  int settings = 0;
  EXPECT_EQ(XelCSGetSetup(&settings, &setupLevel), 12u);  // the query reads properties too
  EXPECT_EQ(setupLevel, 5u);
  // Everything but the ninth slot: incomplete, but stored.
  EXPECT_EQ(XelCSSetImageHandler(AnswerOne, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            2u);
  // From here on the table is complete. A null argument keeps the handler already stored, so a
  // call with eleven nulls answers 0 and works as a check for completeness.
  xel::reference::ReferenceHost::Register();  // gives all eleven
  EXPECT_EQ(XelCSSetImageHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            0u);
  // Replacing a single slot leaves the others in place. Handler9 stays registered after this test.
  EXPECT_EQ(XelCSSetImageHandler(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 Handler9, nullptr),
            0u);
}

TEST(FunctionList, WritesAllOfTheTableWhateverItsSizeSaid) {
  XelFunctionList table;
  // The fill makes an entry the call skips visible, since it would be neither null nor zero.
  std::memset(&table, 0xAB, sizeof(table));
  // The given size is less than the 120 bytes written, so it does not limit the call: a caller
  // must always supply the full table.
  table.size = 40;
  ASSERT_EQ(XelCSGetFunctionList(&table), 0u);
  EXPECT_EQ(table.size, 120u);
  EXPECT_EQ(table.reserved, 0u);
  EXPECT_NE(table.renderRgb, nullptr);
  EXPECT_NE(table.renderYcc, nullptr);
  for (void* unused : table.unused) EXPECT_EQ(unused, nullptr);
  EXPECT_EQ(XelCSGetFunctionList(nullptr), 96u);
}

TEST(Circuits, AnIdOutsideTheListIsNotSupported) {
  // Registering again replaces the handler left by the table test and lets this test run on its
  // own. Without handlers the answer could be 12 instead of 7.
  xel::reference::ReferenceHost::Register();
  xel::reference::Settings settings;
  // Includes the neighbours of circuit 11. The images are null throughout, so the answer 7 shows
  // that the id is judged first.
  for (uint32_t id : {0u, 1u, 10u, 12u, 33u, 41u, 48u, 1000u})
    EXPECT_EQ(XelCSProcessImageProcessingCircuit(id, settings.handle(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr),
              7u)
        << id;
}

TEST(ReleaseData, TakesNull) { EXPECT_EQ(XelCSReleaseData(nullptr), 0u); }

}  // namespace
