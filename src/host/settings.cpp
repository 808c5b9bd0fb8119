#include "host/settings.h"

#include <memory>

namespace xel::host {

Status Settings::ReadBytes(uint32_t id, void* out, uint32_t size) const {
  const auto getProperty = Callbacks().getProperty;
  if (getProperty == nullptr) return Status::kCallbacksMissing;
  // Most records are small; a block of any size goes through the heap.
  alignas(16) unsigned char local[512];
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* temporary = local;
  if (size > sizeof(local)) {
    heap = std::make_unique<unsigned char[]>(size);
    temporary = heap.get();
  }
  std::memcpy(temporary, out, size);  // the host may fill only part of it
  const Status answer = HostStatus(getProperty(handle_, id, 0, size, temporary));
  if (IsOk(answer)) std::memcpy(out, temporary, size);
  return answer;
}

bool Settings::Has(uint32_t id) const {
  const auto queryProperty = Callbacks().queryProperty;
  if (queryProperty == nullptr) return false;
  uint32_t state = 0;
  queryProperty(handle_, id, &state);
  return state == 1;
}

Status Settings::WriteBytes(uint32_t id, const void* in, uint32_t size) const {
  const auto setProperty = Callbacks().setProperty;
  if (setProperty == nullptr) return Status::kCallbacksMissing;
  return HostStatus(setProperty(handle_, id, 0, size, in));
}

}  // namespace xel::host
