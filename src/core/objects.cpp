/*
 * Keeps a shared count on each object and lets a byte buffer be filled, cloned, written to a
 * stream and read back. The base class answers 7 to the optional operations, and the buffer class
 * overrides those it supports. Failures come back as status numbers, or as null from a clone,
 * while a class id out of range throws.
 */
#include "core/objects.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace xel {

void CXelObject::CheckClassId() const {
  // Unsigned subtraction turns an id below kFirstClassId into a huge number, so one comparison
  // rejects both sides of the range.
  if (classId_ - kFirstClassId > kLastClassId - kFirstClassId) throw CXelException(208);
}

uint32_t CXelObject::AddRef() {
  CheckClassId();
  return refCount_.fetch_add(1) + 1;
}

uint32_t CXelObject::Release() {
  CheckClassId();
  // The result of the atomic step itself is used, so just one thread sees 0 and deletes. refCount_
  // must not be read again after it, as another thread may already have deleted the object.
  const uint32_t count = refCount_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

uint32_t CXelObject::Write(CXelStream&) const { return kNotSupported; }
uint32_t CXelObject::Read(CXelStream&) { return kNotSupported; }
uint32_t CXelObject::GetInfo(uint32_t*, uint32_t*) const { return kNotSupported; }
uint32_t CXelObject::CopyTo(uint32_t, void*) const { return kNotSupported; }
uint32_t CXelObject::Reserved(int) { return kNotSupported; }

CXelData::CXelData(uint32_t size, uint32_t size2, uint16_t tag)
    : CXelObject(kClassId), tag_(tag), size_(size), size2_(size2) {
  if (size >= 1 && size <= kMaxSize) payload_ = static_cast<uint8_t*>(std::calloc(size_t{size} + 4, 1));
  if (payload_ == nullptr) valid_ = 0;
}

CXelData::~CXelData() { FreePayload(); }

void CXelData::FreePayload() {
  std::free(payload_);
  payload_ = nullptr;
}

uint32_t CXelData::SetData(const void* source, uint32_t size, uint32_t size2, uint16_t tag) {
  if (size == 0) return 96;
  // The new block is filled before the old one goes, so a source inside this object's own payload works.
  uint8_t* fresh = size > kMaxSize ? nullptr : static_cast<uint8_t*>(std::calloc(size_t{size} + 4, 1));
  if (fresh != nullptr && source != nullptr) std::memcpy(fresh, source, size);
  // The old payload goes even when the new block could not be had, and the new size is still
  // recorded: a non-zero size_ with a null payload_ is how Write and CopyTo recognise a failed
  // allocation.
  FreePayload();
  tag_ = tag;
  size_ = size;
  size2_ = size2;
  payload_ = fresh;
  valid_ = fresh != nullptr ? 1 : 0;
  return fresh != nullptr ? 0 : 3;
}

uint32_t CXelData::Allocate(uint32_t size, uint32_t size2, uint16_t tag) {
  FreePayload();  // a size of 0 has no payload
  tag_ = tag;
  size_ = size;
  size2_ = size2;
  if (size == 0) return 0;
  payload_ = size > kMaxSize ? nullptr : static_cast<uint8_t*>(std::calloc(size_t{size} + 4, 1));
  valid_ = payload_ != nullptr ? 1 : 0;
  return payload_ != nullptr ? 0 : 3;
}

CXelObject* CXelData::Clone() const {
  // The copy takes size2 0 and kLibraryTag, not the source's own values.
  auto* copy = new (std::nothrow) CXelData(0, 0, kLibraryTag);
  if (copy == nullptr) return nullptr;
  if (payload_ != nullptr && size_ != 0 && copy->SetData(payload_, size_, 0, kLibraryTag) != 0) {
    delete copy;  // a copy without its payload would pass for an empty one
    return nullptr;
  }
  return copy;
}

namespace {

constexpr uint32_t kShortWrite = 40;
constexpr uint32_t kShortRead = 45;

uint32_t WriteAll(CXelStream& stream, const void* bytes, uint32_t count) {
  uint64_t moved = 0;
  if (const uint32_t status = stream.WriteBytes(count, bytes, &moved); status != 0) return status;
  // A stream may answer 0 and still move fewer bytes, so the count is compared as well.
  return moved == count ? 0 : kShortWrite;
}

uint32_t ReadAll(CXelStream& stream, void* bytes, uint32_t count) {
  uint64_t moved = 0;
  if (const uint32_t status = stream.ReadBytes(count, bytes, &moved); status != 0) return status;
  return moved == count ? 0 : kShortRead;
}

}  // namespace

uint32_t CXelData::Write(CXelStream& stream) const {
  if (size_ != 0 && payload_ == nullptr) return 3;  // the payload could not be allocated
  // A payload of 10 bytes takes 18 in the stream, an empty record just the 4 of its size.
  if (const uint32_t status = WriteAll(stream, &size_, 4); status != 0 || size_ == 0) return status;
  if (const uint32_t status = WriteAll(stream, &size2_, 4); status != 0) return status;
  return WriteAll(stream, payload_, size_);
}

uint32_t CXelData::Read(CXelStream& stream) {
  FreePayload();
  size_ = 0;
  uint32_t size = 0, size2 = 0;
  if (const uint32_t status = ReadAll(stream, &size, 4); status != 0 || size == 0) return status;
  if (size > kMaxSize) return 3;  // refused before anything is allocated
  // The block stays local until both reads succeed, so a failure part-way never exposes half-read
  // bytes; tag_ is not in the stream and keeps its value.
  auto* block = static_cast<uint8_t*>(std::malloc(size));
  if (block == nullptr) return 3;
  uint32_t status = ReadAll(stream, &size2, 4);
  if (status == 0) status = ReadAll(stream, block, size);
  if (status != 0) {
    std::free(block);
    return status;
  }
  payload_ = block;
  size_ = size;
  size2_ = size2;
  valid_ = 1;
  return 0;
}

uint32_t CXelData::GetInfo(uint32_t* size2, uint32_t* size) const {
  *size2 = size2_;
  *size = size_;
  return 0;
}

uint32_t CXelData::CopyTo(uint32_t capacity, void* destination) const {
  // Tested before the payload, so a failed allocation also answers 100 when the capacity is below
  // the recorded size.
  if (capacity < size_) return 100;
  if (size_ != 0 && payload_ == nullptr) return 3;  // the payload could not be allocated
  if (size_ != 0) std::memcpy(destination, payload_, size_);
  return 0;
}

}  // namespace xel
