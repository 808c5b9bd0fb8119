/*
 * Formats printf-style traces into fixed stack buffers and hands them to platform::WriteDebugText.
 * One process-wide atomic holds the start time and doubles as the on/off flag: stamped traces need
 * TraceStartClock first, plain ones ignore it.
 */
#include "core/trace.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace xel {
namespace {

constexpr int kLineBytes = 1024;

std::atomic<int32_t> gStartMs{0};  // 0 while the clock is stopped

int32_t NowMs() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<int32_t>(static_cast<uint32_t>(ms.count()));  // wraps; only differences are read
}

}  // namespace

void TraceStartClock() {
  int32_t now = NowMs();
  while (now == 0) now = NowMs();  // 0 would read as a stopped clock
  gStartMs.store(now);
}

void TraceResetClock() { gStartMs.store(0); }

void TraceWithElapsed(const char* format, ...) {
  const int32_t start = gStartMs.load();
  if (start == 0) return;
  // Subtracting as unsigned keeps the difference right across a wrap: a start of 0x7FFFFFFF and a
  // present time of 0x80000000 give 1 ms.
  const double elapsed = static_cast<int32_t>(static_cast<uint32_t>(NowMs()) - static_cast<uint32_t>(start));
  char text[kLineBytes];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  char line[kLineBytes];
  const int length = std::snprintf(line, sizeof line, "%f, %s", elapsed, text);
  // snprintf returns the length the whole line needed, so 1024 or more means it was cut. The stamp
  // takes at least 10 characters ("0.000000, "), which leaves a text at most 1013.
  if (length >= 0 && length < kLineBytes) platform::WriteDebugText(line);
}

void TraceText(const char* format, ...) {
  char text[kLineBytes];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  platform::WriteDebugText(text);
}

}  // namespace xel
