// Trace lines for an attached debugger, optionally stamped with the milliseconds since a process-wide
// clock was started. A text is cut to 1023 characters; a stamped line longer than that is dropped.
#pragma once

namespace xel {

void TraceStartClock();
void TraceResetClock();  // stops the clock: stamped traces then write nothing
[[gnu::format(printf, 1, 2)]] void TraceWithElapsed(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void TraceText(const char* format, ...);

}  // namespace xel
