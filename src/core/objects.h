// The reference-counted object family: CXelObject and its owned byte buffer CXelData, the lock objects,
// and CXelException, which carries a status out of them. A count starts at 1; Release deletes the object
// when it reaches 0. An object whose class id has been overwritten refuses both with status 208. The string
// and path objects are in core/xel_string.h.
//
// An object can write itself to a CXelStream and read itself back; the streams come from the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

namespace xel {

class CXelException : public std::exception {
 public:
  explicit CXelException(uint32_t code) : code_(code) {}
  const char* what() const noexcept override { return "Unknown exception"; }  // it carries no message
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

class CXelStream;

class CXelObject {
 public:
  static constexpr uint32_t kFirstClassId = 0xF000;
  static constexpr uint32_t kLastClassId = 0xF51C;
  static constexpr uint32_t kNotSupported = 7;

  explicit CXelObject(uint32_t classId) : classId_(classId) {}
  virtual ~CXelObject() = default;
  CXelObject(const CXelObject&) = delete;
  CXelObject& operator=(const CXelObject&) = delete;

  virtual CXelObject* Clone() const { return nullptr; }
  virtual uint32_t Write(CXelStream& stream) const;
  virtual uint32_t Read(CXelStream& stream);
  uint32_t AddRef();
  uint32_t Release();
  virtual uint32_t GetInfo(uint32_t* size2, uint32_t* size) const;
  virtual uint32_t CopyTo(uint32_t capacity, void* destination) const;
  // Room for operations a subclass may add; none of the family's classes has one, so each answers 7.
  virtual uint32_t Reserved(int slot);

  uint32_t classId() const { return classId_; }
  bool valid() const { return valid_ != 0; }

 protected:
  void CheckClassId() const;

  std::atomic<uint32_t> refCount_{1};
  uint32_t classId_;
  uint32_t valid_ = 1;  // 0 when a constructor could not get its memory
};

// A byte stream an object writes itself to or reads itself from. Each operation moves up to count bytes,
// sets moved to the number it did move and answers 0, or answers its own non-zero status.
class CXelStream : public CXelObject {
 public:
  using CXelObject::CXelObject;
  virtual uint32_t ReadBytes(uint32_t count, void* buffer, uint64_t* moved) = 0;
  virtual uint32_t WriteBytes(uint32_t count, const void* buffer, uint64_t* moved) = 0;
};

// An owned byte buffer with a tag and a second caller value kept beside it. The payload holds size + 4
// bytes, zero beyond the copied ones, and exists only for sizes 1..kMaxSize.
class CXelData : public CXelObject {
 public:
  static constexpr uint32_t kClassId = 0xF002;
  static constexpr uint32_t kMaxSize = 1048575999;
  static constexpr uint16_t kLibraryTag = 0x4949;

  CXelData(uint32_t size, uint32_t size2, uint16_t tag);
  ~CXelData() override;

  // 96 for size 0 (nothing changes); 3 when the size is out of range or memory runs out; else 0.
  uint32_t SetData(const void* source, uint32_t size, uint32_t size2, uint16_t tag);
  // Stores the three values and a fresh zeroed payload of size + 4 bytes (none for size 0, which answers
  // 0); 3 when the size is out of range or memory runs out.
  uint32_t Allocate(uint32_t size, uint32_t size2, uint16_t tag);

  CXelObject* Clone() const override;  // null when memory runs out, for the record or its payload
  // Size, then (when it is not 0) size2 and the payload, as little-endian words: 40 for a short write.
  uint32_t Write(CXelStream& stream) const override;
  // Reads what Write wrote: 45 for a short read, 3 for a size above kMaxSize or no memory. Whatever
  // fails leaves the object empty (no payload, size 0).
  uint32_t Read(CXelStream& stream) override;
  uint32_t GetInfo(uint32_t* size2, uint32_t* size) const override;
  uint32_t CopyTo(uint32_t capacity, void* destination) const override;

  const uint8_t* payload() const { return payload_; }
  uint8_t* payload() { return payload_; }
  uint32_t size() const { return size_; }
  uint32_t size2() const { return size2_; }
  uint16_t tag() const { return tag_; }

 private:
  void FreePayload();

  uint16_t tag_;
  uint32_t size_;
  uint32_t size2_;
  uint8_t* payload_ = nullptr;  // C-heap block, so the same memory can be handed on to a host
};

// A process-local recursive mutex. Each object has its own, so unrelated objects never share one.
class CXelLockObject : public CXelObject {
 public:
  static constexpr uint32_t kClassId = 0xF014;

  CXelLockObject() : CXelObject(kClassId) {}
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // So that std::lock_guard can hold one.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CXelLock : public CXelLockObject {};

}  // namespace xel
