// The one place where the library starts a thread, so that a test can make any start fail as the system
// may (no threads left to the process, no memory for a stack).
#include <atomic>
#include <exception>

#include "platform/platform.h"

namespace xel::platform {
namespace {

std::atomic<long> gFailCountdown{0};
std::atomic<long> gStarts{0};

bool InjectedFailure() {
  gStarts.fetch_add(1, std::memory_order_relaxed);
  long countdown = gFailCountdown.load();
  while (countdown > 0) {
    if (gFailCountdown.compare_exchange_weak(countdown, countdown - 1)) return countdown == 1;
  }
  return false;
}

}  // namespace

bool StartThread(std::thread* thread, std::function<void()> body) {
  if (InjectedFailure()) return false;
  try {
    *thread = std::thread(std::move(body));
    return true;
  } catch (const std::exception&) {  // the system's refusal, or no memory for the thread's state
    return false;
  }
}

void FailNthThreadStart(long n) { gFailCountdown.store(n < 0 ? 0 : n); }
long CountThreadStarts() { return gStarts.load(); }

}  // namespace xel::platform
