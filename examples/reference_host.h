// A small in-memory host: settings, images and image lists behind the eleven callbacks, written against
// the public header alone. The demo, the tests and the benchmarks all drive the library through it, and
// tests use its fault switches to play a host that fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "xel/xelcore.h"

namespace xel::reference {

// What a handle names: the first four bytes behind every handle say which it is.
enum class Kind : uint32_t { kSettings = 0x53544753, kImage = 0x47414D49, kList = 0x5453494C };

class Properties {
 public:
  void SetBytes(uint32_t id, const void* data, size_t size);
  void Remove(uint32_t id);
  bool Has(uint32_t id) const;
  // A copy of the value, or false when it is absent.
  bool Copy(uint32_t id, std::vector<uint8_t>* out) const;
  std::vector<uint32_t> Ids() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::vector<uint8_t>> values_;
};

// Typed access to an object's properties. Empty, so it adds no bytes in front of the host record.
template <class Self>
class PropertyAccess {
 public:
  template <class T>
  void Set(uint32_t id, const T& value) {
    properties().SetBytes(id, &value, sizeof(T));
  }
  void SetBytes(uint32_t id, const void* data, size_t size) { properties().SetBytes(id, data, size); }
  void Remove(uint32_t id) { properties().Remove(id); }
  bool Has(uint32_t id) const { return properties().Has(id); }
  std::vector<uint32_t> Ids() const { return properties().Ids(); }
  bool Copy(uint32_t id, std::vector<uint8_t>* out) const { return properties().Copy(id, out); }
  template <class T>
  T Get(uint32_t id, T fallback = T{}) const {
    std::vector<uint8_t> bytes;
    if (!properties().Copy(id, &bytes) || bytes.size() < sizeof(T)) return fallback;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }
  XelHandle handle() { return static_cast<Self*>(this); }

 private:
  Properties& properties() { return static_cast<Self*>(this)->properties_; }
  const Properties& properties() const { return static_cast<const Self*>(this)->properties_; }
};

class Settings : public PropertyAccess<Settings> {
 public:
  const Kind kind = Kind::kSettings;  // first
  Properties properties_;
};

// An image: the host record the library may read directly (first, so that the handle points to it; its
// first bytes hold the kind), the information record, and planes by id sharing one row stride.
class Image : public PropertyAccess<Image> {
 public:
  XelHostImageRecord record{};  // first
  XelImageInfo info{};
  Properties properties_;

  Image(uint32_t width, uint32_t height, uint32_t rowStrideBytes, uint32_t kind = 0);
  static std::shared_ptr<Image> Make16(uint32_t width, uint32_t height, uint32_t padSamples = 0);

  // The plane of that id, made on first use: zeroed, except the plane CreateImage made the image for,
  // whose every sample the library writes before it lists the image. Null when memory runs out.
  uint8_t* Plane(uint32_t id);
  template <class T>
  T* Row(uint32_t id, uint32_t y) {
    return reinterpret_cast<T*>(Plane(id) + size_t{y} * info.rowStride);
  }
  bool HasPlane(uint32_t id) const { return planes_.count(id) != 0; }

  // Points the host record at planes (up to four ids; 0 leaves a slot null).
  void DescribeRecord(int32_t pixelFormat, uint32_t layout, uint32_t bitsPerSample, std::vector<uint32_t> ids);

  uint32_t unclearedPlane = 0;  // the plane that starts uncleared; 0 for none

 private:
  struct FreePlane {
    void operator()(uint8_t* plane) const { std::free(plane); }
  };
  std::map<uint32_t, std::unique_ptr<uint8_t[], FreePlane>> planes_;
};

class ImageList : public PropertyAccess<ImageList> {
 public:
  const Kind kind = Kind::kList;  // first
  Properties properties_;
  std::vector<std::shared_ptr<Image>> children;
};

// The host's side of one process: registers its callbacks and keeps the images the library creates.
class ReferenceHost {
 public:
  // Registers the callbacks with the library (again, if another test replaced them).
  static void Register();

  // Lets AddChild list an image the host made itself, as it lists the images CreateImage made.
  static void AllowListing(const std::shared_ptr<Image>& image);

  // Whether the calling thread is inside one of the host's callbacks (a test that fails the library's
  // allocations leaves the host's own alone).
  static bool InCallback();

  // Images CreateImage made and ReleaseImage has not released yet.
  static int LiveCreatedImages();

  // Fault switches, for tests: make the n-th call of a callback (1 = the next) answer `status`, or
  // make GetImagePlane answer 0 with a null plane. 0 turns a switch off.
  enum Callback {
    kGetProperty,
    kQueryProperty,
    kGetImageInfo,
    kGetImagePlane,
    kSetProperty,
    kGetChildCount,
    kGetChild,
    kAddChild,
    kCreateImage,
    kReleaseImage,
    kCallbackCount
  };
  static void FailNthCall(Callback callback, long n, uint32_t status = 1);
  static void NullPlaneOnNthCall(long n);
  static void ClearFaults();
  static long CallCount(Callback callback);
  // For tests: the plane an image is created for starts with every byte `byte` (0 to 255) instead of
  // whatever the allocator leaves, so that a sample the library does not write shows; -1 turns it off.
  static void FillCreatedPlanes(int byte);
  // Counts from now on the GetProperty calls that ask for one id, on any handle; WatchedCalls answers them.
  static void WatchProperty(uint32_t id);
  static long WatchedCalls();
};

// What is behind a handle the library hands back; null when it is not of that kind.
Settings* AsSettings(XelHandle handle);
Image* AsImage(XelHandle handle);
ImageList* AsList(XelHandle handle);

}  // namespace xel::reference
