// Nothing may leave an export but a status: memory that runs out becomes 3, an invalid object its code,
// anything else that escapes a stage 3 as well (threads or memory the system would not give).
#pragma once

#include <cstdint>
#include <new>

#include "core/objects.h"
#include "core/status.h"

namespace xel::api {

template <class Body>
uint32_t Guarded(Body&& body) noexcept {
  try {
    return StatusCode(body());
  } catch (const std::bad_alloc&) {
    return StatusCode(Status::kOutOfMemory);
  } catch (const CXelException& e) {
    return e.code();
  } catch (...) {
    return StatusCode(Status::kOutOfMemory);
  }
}

}  // namespace xel::api
