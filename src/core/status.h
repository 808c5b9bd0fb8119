// The library's status: what every export answers and every stage passes up. A host callback's own
// non-zero answer travels through it unchanged.
#pragma once

#include <cstdint>

namespace xel {

enum class [[nodiscard]] Status : uint32_t{
    kOk = 0,
    kCallbacksIncomplete = 2,  // the host's callback table is incomplete, or a host read failed
    kStageFailed = 2,          // the same code for an engine, a filter design or a lens curve that failed
    kOutOfMemory = 3,          // also a size out of range
    kPluginAbsentSetter = 4,   // a plug-in has no property setter (never reaches the host)
    kCancelled = 5,
    kNotSupported = 7,
    kPluginMissing = 10,
    kCallbacksMissing = 12,
    kImageMissing = 13,
    kShortWrite = 40,
    kShortRead = 45,
    kInvalidArgument = 96,
    kBufferTooSmall = 100,
    kInvalidObject = 208,
};

// A status the host or a plug-in answered, carried as it is.
constexpr Status HostStatus(uint32_t code) { return static_cast<Status>(code); }
constexpr uint32_t StatusCode(Status status) { return static_cast<uint32_t>(status); }
constexpr bool IsOk(Status status) { return status == Status::kOk; }

}  // namespace xel
