/*
 * Implements the library's callbacks over in-memory objects and hands them over in Register. A
 * handle is an object's address, and the tag in its first four bytes decides the cast. Apart from
 * Handler9, each callback marks the thread as inside the host, counts the call, may answer a
 * planned failure, and only then looks at its arguments. Images from CreateImage are owned by
 * gCreated until ReleaseImage, while AddChild gives a list its own share, so a listed image
 * outlives its release. Fault switches and counters are process-wide atomics shared by all
 * threads.
 */
#include "reference_host.h"

#include <algorithm>
#include <array>

namespace xel::reference {
namespace {

// failAt holds absolute call numbers, not countdowns, so callbacks only read it. Numbers start at
// 1, which leaves 0 free to mean off.
struct Faults {
  std::array<std::atomic<long>, ReferenceHost::kCallbackCount> failAt{};
  std::array<std::atomic<uint32_t>, ReferenceHost::kCallbackCount> failStatus{};
  std::array<std::atomic<long>, ReferenceHost::kCallbackCount> calls{};
  std::atomic<long> nullPlaneAt{0};
};
Faults gFaults;
std::atomic<uint32_t> gWatchedId{0};
std::atomic<long> gWatchedCalls{0};
std::atomic<int> gCreatedPlaneFill{-1};

// Guards both maps below.
std::mutex gCreatedMutex;
// Keyed by address, so that a bare handle can be turned back into its shared owner.
std::map<Image*, std::shared_ptr<Image>> gCreated;
// Weak, so permission to list an image does not keep it alive.
std::map<Image*, std::weak_ptr<Image>> gListable;

// Counts the call; true when this call must fail.
thread_local int gHostDepth = 0;
// Marks the host's own work while a callback runs.
struct InHost {
  // A depth rather than a flag: if scopes nest, InCallback stays true until the outermost one
  // ends.
  InHost() { ++gHostDepth; }
  ~InHost() { --gHostDepth; }
};

// The atomic increment gives concurrent calls distinct numbers, so a switch hits exactly one call
// and the following ones succeed again.
bool Fails(ReferenceHost::Callback callback) {
  const long call = gFaults.calls[callback].fetch_add(1) + 1;
  const long at = gFaults.failAt[callback].load();
  return at != 0 && call == at;
}

uint32_t FailureStatus(ReferenceHost::Callback callback) { return gFaults.failStatus[callback].load(); }

// The handle must not be null and must have four readable bytes behind it; callers test for null
// first.
Kind KindOf(XelHandle handle) {
  Kind kind{};
  std::memcpy(&kind, handle, sizeof(kind));
  return kind;
}

// The properties behind any handle.
Properties* PropertiesOf(XelHandle handle) {
  if (handle == nullptr) return nullptr;
  switch (KindOf(handle)) {
    case Kind::kSettings:
      return &static_cast<Settings*>(handle)->properties_;
    case Kind::kImage:
      return &static_cast<Image*>(handle)->properties_;
    case Kind::kList:
      return &static_cast<ImageList*>(handle)->properties_;
  }
  // Reached when the tag matches no known kind.
  return nullptr;
}

uint32_t GetProperty(XelHandle handle, uint32_t id, uint32_t, uint32_t size, void* out) {
  const InHost inHost;
  // Counted before the fault check, so a call made to fail is still seen by the watch. Id 0 means
  // nothing is watched.
  if (id == gWatchedId.load() && id != 0) gWatchedCalls.fetch_add(1);
  if (Fails(ReferenceHost::kGetProperty)) return FailureStatus(ReferenceHost::kGetProperty);
  Properties* properties = PropertiesOf(handle);
  std::vector<uint8_t> bytes;
  if (properties == nullptr || out == nullptr || !properties->Copy(id, &bytes)) return 1;
  // The shorter length wins: a 2-byte value read with size 4 writes 2 bytes, leaves the other 2 as
  // they were and still answers 0.
  if (!bytes.empty()) std::memcpy(out, bytes.data(), std::min<size_t>(size, bytes.size()));
  return 0;
}

uint32_t QueryProperty(XelHandle handle, uint32_t id, uint32_t* present) {
  const InHost inHost;
  if (Fails(ReferenceHost::kQueryProperty)) return FailureStatus(ReferenceHost::kQueryProperty);
  Properties* properties = PropertiesOf(handle);
  // Unlike the other lookups, a null or unknown handle is not an error here: it reads as "not
  // present" with status 0.
  if (present != nullptr) *present = properties != nullptr && properties->Has(id) ? 1 : 0;
  return 0;
}

uint32_t GetImageInfo(XelHandle handle, XelImageInfo* out) {
  const InHost inHost;
  if (Fails(ReferenceHost::kGetImageInfo)) return FailureStatus(ReferenceHost::kGetImageInfo);
  Image* image = AsImage(handle);
  if (image == nullptr || out == nullptr) return 1;
  *out = image->info;
  return 0;
}

uint32_t GetImagePlane(XelHandle handle, uint32_t plane, void** out) {
  const InHost inHost;
  if (Fails(ReferenceHost::kGetImagePlane)) return FailureStatus(ReferenceHost::kGetImagePlane);
  Image* image = AsImage(handle);
  if (image == nullptr || out == nullptr) return 1;
  const long call = gFaults.calls[ReferenceHost::kGetImagePlane].load();
  *out = call == gFaults.nullPlaneAt.load() ? nullptr : image->Plane(plane);
  return 0;
}

uint32_t SetProperty(XelHandle handle, uint32_t id, uint32_t, uint32_t size, const void* in) {
  const InHost inHost;
  if (Fails(ReferenceHost::kSetProperty)) return FailureStatus(ReferenceHost::kSetProperty);
  Properties* properties = PropertiesOf(handle);
  // Null data is accepted with size 0; it stores an empty value, which Has then reports as
  // present.
  if (properties == nullptr || (in == nullptr && size != 0)) return 1;
  properties->SetBytes(id, in, size);
  return 0;
}

uint32_t GetChildCount(XelHandle list, uint32_t* count) {
  const InHost inHost;
  if (Fails(ReferenceHost::kGetChildCount)) return FailureStatus(ReferenceHost::kGetChildCount);
  auto* images = AsList(list);
  if (images == nullptr || count == nullptr) return 1;
  *count = static_cast<uint32_t>(images->children.size());
  return 0;
}

uint32_t GetChild(XelHandle list, uint32_t index, XelHandle* child) {
  const InHost inHost;
  if (Fails(ReferenceHost::kGetChild)) return FailureStatus(ReferenceHost::kGetChild);
  auto* images = AsList(list);
  if (images == nullptr || child == nullptr || index >= images->children.size()) return 1;
  *child = images->children[index]->handle();
  return 0;
}

// Duplicates are not checked for: adding an image twice lists it twice.
uint32_t AddChild(XelHandle list, XelHandle image) {
  const InHost inHost;
  if (Fails(ReferenceHost::kAddChild)) return FailureStatus(ReferenceHost::kAddChild);
  auto* images = AsList(list);
  Image* child = AsImage(image);
  if (images == nullptr || child == nullptr) return 1;
  std::lock_guard lock(gCreatedMutex);
  const auto created = gCreated.find(child);
  if (created != gCreated.end()) {
    images->children.push_back(created->second);
    return 0;
  }
  const auto listable = gListable.find(child);
  if (listable == gListable.end()) return 1;  // this host lists only images it made for the library
  auto shared = listable->second.lock();
  if (shared == nullptr) return 1;
  images->children.push_back(std::move(shared));
  return 0;
}

uint32_t CreateImage(XelHandle templateImage, uint32_t bits, uint32_t planeId, uint32_t kind, XelHandle* out) {
  const InHost inHost;
  if (Fails(ReferenceHost::kCreateImage)) return FailureStatus(ReferenceHost::kCreateImage);
  Image* shape = AsImage(templateImage);
  if (shape == nullptr || out == nullptr) return 1;
  // Rows are packed and the template's own stride is not taken over: width 100 gives 100 bytes at
  // 8 bits and 200 at 14.
  const uint32_t stride = shape->info.width * (bits <= 8 ? 1 : 2);
  auto image = std::make_shared<Image>(shape->info.width, shape->info.height, stride, kind);
  image->unclearedPlane = planeId;  // the library writes every sample of it
  // The constructor set the frame to the full size; the template's frame replaces it. Properties
  // and planes are not copied.
  image->info.frameX = shape->info.frameX;
  image->info.frameY = shape->info.frameY;
  image->info.frameWidth = shape->info.frameWidth;
  image->info.frameHeight = shape->info.frameHeight;
  std::lock_guard lock(gCreatedMutex);
  // This entry keeps the image alive after return; without it the handle would dangle at once.
  gCreated[image.get()] = image;
  *out = image->handle();
  return 0;
}

// Fills the tenth place in Register. It has no Callback value, so its calls are neither counted
// nor made to fail.
uint32_t Handler9() { return 0; }

uint32_t ReleaseImage(XelHandle handle) {
  const InHost inHost;
  if (Fails(ReferenceHost::kReleaseImage)) return FailureStatus(ReferenceHost::kReleaseImage);
  std::lock_guard lock(gCreatedMutex);
  // A handle that is not in the map erases nothing and still answers 0.
  gCreated.erase(AsImage(handle));
  return 0;
}

}  // namespace

void Properties::SetBytes(uint32_t id, const void* data, size_t size) {
  std::lock_guard lock(mutex_);
  auto& bytes = values_[id];
  bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

void Properties::Remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  values_.erase(id);
}

bool Properties::Has(uint32_t id) const {
  std::lock_guard lock(mutex_);
  return values_.count(id) != 0;
}

// Copies under the lock, so the caller never holds a pointer into a value that another thread may
// replace.
bool Properties::Copy(uint32_t id, std::vector<uint8_t>* out) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(id);
  if (found == values_.end()) return false;
  *out = found->second;
  return true;
}

std::vector<uint32_t> Properties::Ids() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> ids;
  for (const auto& [id, value] : values_) ids.push_back(id);
  return ids;
}

Settings* AsSettings(XelHandle handle) {
  return handle != nullptr && KindOf(handle) == Kind::kSettings ? static_cast<Settings*>(handle) : nullptr;
}
Image* AsImage(XelHandle handle) {
  return handle != nullptr && KindOf(handle) == Kind::kImage ? static_cast<Image*>(handle) : nullptr;
}
ImageList* AsList(XelHandle handle) {
  return handle != nullptr && KindOf(handle) == Kind::kList ? static_cast<ImageList*>(handle) : nullptr;
}

// Size and stride go into both info, which GetImageInfo copies out, and record, which can be read
// directly, so a change to one must be made in the other.
Image::Image(uint32_t width, uint32_t height, uint32_t rowStrideBytes, uint32_t kind) {
  const Kind tag = Kind::kImage;
  std::memcpy(record.reserved0, &tag, sizeof(tag));  // the host's own bytes of the record
  info.width = width;
  info.height = height;
  info.frameWidth = static_cast<int32_t>(width);
  info.frameHeight = static_cast<int32_t>(height);
  info.rowStride = static_cast<int32_t>(rowStrideBytes);
  info.kind = kind;
  record.width = static_cast<int32_t>(width);
  record.height = static_cast<int32_t>(height);
  record.rowStride = static_cast<int32_t>(rowStrideBytes);
}

// Padding widens the stride only: width 100 with 4 pad samples gives 208 bytes a row, and
// info.width stays 100.
std::shared_ptr<Image> Image::Make16(uint32_t width, uint32_t height, uint32_t padSamples) {
  return std::make_shared<Image>(width, height, (width + padSamples) * 2);
}

uint8_t* Image::Plane(uint32_t id) {
  // The buffer stays put while the map grows, so pointers given out earlier remain valid for the
  // image's life.
  if (const auto found = planes_.find(id); found != planes_.end()) return found->second.get();
  // The extra byte matters because an allocation of 0 bytes may return null, which would look like
  // running out of memory.
  const size_t bytes = size_t(info.rowStride) * info.height + 1;  // never empty, even 0 x 0
  // calloc takes a large plane's zeroes from fresh pages rather than clearing it here, on the thread
  // that asked for it, while the library waits; the pages are first touched where they are written.
  std::unique_ptr<uint8_t[], FreePlane> plane(
      static_cast<uint8_t*>(id != unclearedPlane ? std::calloc(bytes, 1) : std::malloc(bytes)));
  if (plane == nullptr) return nullptr;  // no plane is kept, so a later call asks the allocator again
  if (const int fill = gCreatedPlaneFill.load(); id == unclearedPlane && fill >= 0)
    std::memset(plane.get(), fill, bytes);
  return planes_.emplace(id, std::move(plane)).first->second.get();
}

void Image::DescribeRecord(int32_t pixelFormat, uint32_t layout, uint32_t bitsPerSample, std::vector<uint32_t> ids) {
  record.pixelFormat = pixelFormat;
  record.layout = layout;
  record.bitsPerSample = bitsPerSample;
  // Creates the named planes if they do not exist yet; ids past the fourth are ignored.
  for (size_t i = 0; i < 4; ++i) record.planes[i] = i < ids.size() && ids[i] != 0 ? Plane(ids[i]) : nullptr;
}

void ReferenceHost::Register() {
  XelCSSetImageHandler(GetProperty, QueryProperty, GetImageInfo, GetImagePlane, SetProperty, GetChildCount, GetChild,
                       AddChild, CreateImage, Handler9, ReleaseImage);
}

void ReferenceHost::AllowListing(const std::shared_ptr<Image>& image) {
  std::lock_guard lock(gCreatedMutex);
  // Assignment, not insertion, so a new image at a reused address replaces the expired entry.
  gListable[image.get()] = image;
}

bool ReferenceHost::InCallback() { return gHostDepth > 0; }

int ReferenceHost::LiveCreatedImages() {
  std::lock_guard lock(gCreatedMutex);
  return static_cast<int>(gCreated.size());
}

void ReferenceHost::FailNthCall(Callback callback, long n, uint32_t status) {
  // The status is stored before the number that arms the switch, so the failing call finds it
  // ready.
  gFaults.failStatus[callback] = status;
  // With 5 calls already made, n = 2 stores 7: the next call passes and the one after it fails.
  gFaults.failAt[callback] = n == 0 ? 0 : gFaults.calls[callback].load() + n;
}

void ReferenceHost::NullPlaneOnNthCall(long n) {
  // Shares GetImagePlane's count with FailNthCall; if both name the same call, the failure status
  // wins.
  gFaults.nullPlaneAt = n == 0 ? 0 : gFaults.calls[kGetImagePlane].load() + n;
}

void ReferenceHost::ClearFaults() {
  // Call counts keep running, and the plane fill and the watched id stay as set.
  for (auto& at : gFaults.failAt) at = 0;
  gFaults.nullPlaneAt = 0;
}

// Read when the plane is first asked for, not in CreateImage, so later changes do not touch
// existing planes.
void ReferenceHost::FillCreatedPlanes(int byte) { gCreatedPlaneFill = byte; }

long ReferenceHost::CallCount(Callback callback) { return gFaults.calls[callback].load(); }

void ReferenceHost::WatchProperty(uint32_t id) {
  gWatchedId = id;
  gWatchedCalls = 0;
}

long ReferenceHost::WatchedCalls() { return gWatchedCalls.load(); }

}  // namespace xel::reference
