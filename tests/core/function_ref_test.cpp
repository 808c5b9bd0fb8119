// A borrowed callable calls the caller's own object, not a copy of it, with the arguments as given.
#include "core/function_ref.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace xel {
namespace {

int Sum(FunctionRef<int(int, int*)> f, int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    int written = -1;
    total += f(i, &written);
    EXPECT_EQ(written, 2 * i);
  }
  return total;
}

TEST(FunctionRef, CallsTheCallersObjectWithItsState) {
  std::vector<int> seen;
  auto record = [&seen, calls = 0](int i, int* out) mutable {
    seen.push_back(i);
    *out = 2 * i;
    return ++calls;  // state kept in the lambda itself: a copy per call would answer 1 each time
  };
  EXPECT_EQ(Sum(record, 4), 1 + 2 + 3 + 4);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(record(9, std::make_unique<int>().get()), 5);  // the caller's lambda counted the four calls
}

TEST(FunctionRef, TakesAConstCallableAndAMoveOnlyArgument) {
  const auto owner = [](std::unique_ptr<int> p) { return *p + 1; };
  const FunctionRef<int(std::unique_ptr<int>)> f = owner;
  EXPECT_EQ(f(std::make_unique<int>(41)), 42);
}

}  // namespace
}  // namespace xel
