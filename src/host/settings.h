// The typed property reader. A property is named once, with its type and its default, in
// host/properties.h; a read puts the value into a temporary and takes it only when the host answered 0,
// so a failed read really leaves the default. No callback slot is reached when it is empty.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/status.h"
#include "host/callbacks.h"

namespace xel::host {

template <class T>
struct Property {
  static_assert(std::is_trivially_copyable_v<T>);
  uint32_t id;
  T fallback;  // the value when the host does not provide one
};

// A value read from the host, with the host's answer.
template <class T>
struct PropertyRead {
  Status status;
  T value;  // the default unless status is 0
  bool ok() const { return IsOk(status); }
};

class Settings {
 public:
  explicit Settings(XelHandle handle) : handle_(handle) {}
  XelHandle handle() const { return handle_; }

  // The value, or the property's default when the host does not answer 0.
  template <class T>
  T Get(const Property<T>& property) const {
    return Read(property).value;
  }

  // The value and the host's answer; the default when that is not 0.
  template <class T>
  PropertyRead<T> Read(const Property<T>& property) const {
    PropertyRead<T> read{Status::kOk, property.fallback};
    read.status = ReadBytes(property.id, &read.value, sizeof(T));
    return read;
  }

  // Reads size bytes into out only when the host answers 0; out is left as it was otherwise.
  Status ReadBytes(uint32_t id, void* out, uint32_t size) const;

  // True when the host reports the property present (state 1).
  bool Has(uint32_t id) const;

  template <class T>
  Status Write(const Property<T>& property, const T& value) const {
    return WriteBytes(property.id, &value, sizeof(T));
  }
  Status WriteBytes(uint32_t id, const void* in, uint32_t size) const;

 private:
  XelHandle handle_;
};

}  // namespace xel::host
