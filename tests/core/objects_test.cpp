// The object family: counting, class ids, the byte buffer and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/objects.h"

namespace xel {
namespace {

// An object whose class id a host (or a stray write) has overwritten.
class Tampered : public CXelObject {
 public:
  // The base is given 0xF002 and the field is overwritten afterwards, so the id under test reaches
  // AddRef and Release without having gone through the base constructor.
  explicit Tampered(uint32_t id) : CXelObject(0xF002) { classId_ = id; }
};

TEST(Objects, CountingAndDeletion) {
  // A new object starts with a count of one, held by its creator. It has to come from new, because
  // the Release that answers 0 deletes it.
  auto* data = new CXelData(4, 0, CXelData::kLibraryTag);
  EXPECT_EQ(data->AddRef(), 2u);
  EXPECT_EQ(data->Release(), 1u);
  EXPECT_EQ(data->Release(), 0u);  // deleted; the sanitizer would see a leak otherwise
}

TEST(Objects, ClassIdsOutsideTheirRangeAreRefused) {
  // 0xF51D lies one above 0xF51C, which is accepted at the end of this test, so the pair pins the
  // upper bound exactly.
  for (uint32_t id : {0xEFFFu, 0xF51Du, 0u, 0xFFFFFFFFu}) {
    Tampered object(id);
    try {
      object.AddRef();
      ADD_FAILURE() << std::hex << id;
    } catch (const CXelException& e) {
      EXPECT_EQ(e.code(), 208u);
      EXPECT_STREQ(e.what(), "Unknown exception");
    }
    EXPECT_THROW(object.Release(), CXelException);
  }
  // This object is on the stack, so its count must not be brought down to 0, where Release would
  // delete it.
  Tampered last(0xF51C);
  EXPECT_EQ(last.AddRef(), 2u);
}

TEST(Objects, DataHoldsItsPayloadWithinRange) {
  CXelData empty(0, 0, 0);
  EXPECT_EQ(empty.payload(), nullptr);
  EXPECT_FALSE(empty.valid());
  // A constructor has no status to return: the refused size stays readable and the null payload is
  // what shows the failure.
  CXelData tooLarge(CXelData::kMaxSize + 1, 0, 0);
  EXPECT_EQ(tooLarge.payload(), nullptr);
  EXPECT_EQ(tooLarge.size(), CXelData::kMaxSize + 1);
  CXelData four(4, 0, 0);
  ASSERT_NE(four.payload(), nullptr);
  EXPECT_EQ(std::memcmp(four.payload(), "\0\0\0\0\0\0\0\0", 8), 0);  // size + 4 zero bytes

  const char bytes[] = "abcdef";
  // A length of 0 is refused with 96 before anything changes, so the size of 4 survives.
  EXPECT_EQ(four.SetData(bytes, 0, 0, 0), 96u);
  EXPECT_EQ(four.size(), 4u);
  EXPECT_EQ(four.SetData(bytes, 6, 9, 0x1234), 0u);
  uint32_t size2 = 0, size = 0;
  // GetInfo hands out the second value first and the size after it, the reverse of SetData's
  // order.
  EXPECT_EQ(four.GetInfo(&size2, &size), 0u);
  EXPECT_EQ(size2, 9u);
  EXPECT_EQ(size, 6u);
  char out[6] = {};
  // A count one short of the size is refused with 100, and the zero still in out[0] shows that
  // copying did not begin.
  EXPECT_EQ(four.CopyTo(5, out), 100u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(four.CopyTo(6, out), 0u);
  EXPECT_EQ(std::memcmp(out, bytes, 6), 0);
  // Here out has six bytes and the count is far larger, so the call must answer before it touches
  // the buffer.
  EXPECT_EQ(tooLarge.CopyTo(CXelData::kMaxSize + 1, out), 3u);  // no payload to copy
}

TEST(Objects, AllocateGivesAFreshZeroedPayload) {
  CXelData data(0, 0, 0);
  ASSERT_EQ(data.SetData("abcdef", 6, 1, 2), 0u);
  EXPECT_EQ(data.Allocate(3, 7, 0x1234), 0u);
  EXPECT_EQ(data.size(), 3u);
  EXPECT_EQ(data.size2(), 7u);
  EXPECT_EQ(data.tag(), 0x1234);
  ASSERT_NE(data.payload(), nullptr);
  EXPECT_EQ(std::memcmp(data.payload(), "\0\0\0\0\0\0\0", 7), 0);  // size + 4 zero bytes, nothing kept

  // Unlike SetData, which refuses a length of 0, Allocate accepts it, drops the old payload and
  // still stores the second value.
  EXPECT_EQ(data.Allocate(0, 5, 6), 0u);  // no payload for nothing
  EXPECT_EQ(data.size(), 0u);
  EXPECT_EQ(data.size2(), 5u);
  EXPECT_EQ(data.payload(), nullptr);

  EXPECT_EQ(data.Allocate(CXelData::kMaxSize + 1, 0, 0), 3u);
  EXPECT_EQ(data.size(), CXelData::kMaxSize + 1);  // the size is kept, the payload is not made
  EXPECT_EQ(data.payload(), nullptr);
  EXPECT_FALSE(data.valid());
  char out[4];
  // The count equals the kept size, so the answer is 3 for the absent payload and not 100 for a
  // wrong count.
  EXPECT_EQ(data.CopyTo(CXelData::kMaxSize + 1, out), 3u);
}

TEST(Objects, CloneTakesThePayloadButNotTheTagOrSecondValue) {
  CXelData source(0, 0, 0);
  ASSERT_EQ(source.SetData("xyz", 3, 7, 0x1234), 0u);
  CXelObject* copy = source.Clone();
  ASSERT_NE(copy, nullptr);
  auto* data = static_cast<CXelData*>(copy);
  EXPECT_EQ(data->tag(), 0x4949);
  EXPECT_EQ(data->size2(), 0u);
  EXPECT_EQ(data->size(), 3u);
  EXPECT_EQ(std::memcmp(data->payload(), "xyz", 3), 0);
  EXPECT_TRUE(copy->valid());
  // Clone's result carries one reference that belongs to the caller, so a single Release ends it.
  EXPECT_EQ(copy->Release(), 0u);
  // The object's own payload as the source.
  ASSERT_EQ(source.SetData(source.payload() + 1, 2, 0, 0), 0u);
  // SetData must take the new bytes out of the old payload before letting it go; from offset 1 of
  // "xyz" that leaves "yz".
  EXPECT_EQ(std::memcmp(source.payload(), "yz", 2), 0);
}

// A stream over a byte vector that moves at most budget bytes in all, or answers failWith.
class MemoryStream : public CXelStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes = {}) : CXelStream(0xF100), bytes_(std::move(bytes)) {}
  uint32_t ReadBytes(uint32_t count, void* buffer, uint64_t* moved) override {
    // A failure returns with moved unset, so a caller has to look at the status before the count.
    if (failWith != 0) return failWith;
    // A short transfer still answers 0, and moved alone tells of it. With 14 bytes and a budget of
    // 6, a read of 4 moves 4 and the next read of 4 moves 2.
    const size_t n = std::min<size_t>({count, bytes_.size() - position_, budget});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    budget -= n;
    *moved = n;
    return 0;
  }
  uint32_t WriteBytes(uint32_t count, const void* buffer, uint64_t* moved) override {
    if (failWith != 0) return failWith;
    const size_t n = std::min<size_t>(count, budget);
    // Writes append at the end and leave position_ alone, which belongs to reading.
    bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + n);
    budget -= n;
    *moved = n;
    return 0;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t position() const { return position_; }
  size_t budget = SIZE_MAX;
  uint32_t failWith = 0;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

TEST(Objects, DataWritesSizeSecondValueAndPayloadAndReadsThemBack) {
  CXelData source(0, 0, 0);
  ASSERT_EQ(source.SetData("abc", 3, 0x01020304, 0x1234), 0u);
  MemoryStream stream;
  EXPECT_EQ(source.Write(stream), 0u);
  // Both numbers go out low byte first, so 0x01020304 becomes 4, 3, 2, 1. The tag 0x1234 is not
  // written.
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 4, 3, 2, 1, 'a', 'b', 'c'};
  EXPECT_EQ(stream.bytes(), expected);

  MemoryStream input(expected);
  CXelData copy(8, 0, 0);
  EXPECT_EQ(copy.Read(input), 0u);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.size2(), 0x01020304u);
  EXPECT_EQ(std::memcmp(copy.payload(), "abc", 3), 0);

  // An empty object writes its size alone; reading a zero size keeps the old second value.
  CXelData empty(0, 9, 0);
  MemoryStream zero;
  EXPECT_EQ(empty.Write(zero), 0u);
  EXPECT_EQ(zero.bytes(), std::vector<uint8_t>(4, 0));
  MemoryStream zeroInput(zero.bytes());
  EXPECT_EQ(copy.Read(zeroInput), 0u);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.payload(), nullptr);
  EXPECT_EQ(copy.size2(), 0x01020304u);
  EXPECT_EQ(zeroInput.position(), 4u);
}

TEST(Objects, ShortOrFailedTransfersGiveTheirStatus) {
  CXelData source(0, 0, 0);
  ASSERT_EQ(source.SetData("abcdef", 6, 1, 0), 0u);
  // A whole write is 4 + 4 + 6 = 14 bytes, so 13 loses just the last payload byte.
  for (size_t budget : {size_t{2}, size_t{6}, size_t{13}}) {  // in the size, the second value, the payload
    MemoryStream stream;
    stream.budget = budget;
    EXPECT_EQ(source.Write(stream), 40u) << budget;
  }
  MemoryStream failing;
  failing.failWith = 77;
  // The stream's own status comes back unchanged, while a short write that the stream reports as 0
  // becomes 40.
  EXPECT_EQ(source.Write(failing), 77u);
  CXelData missing(CXelData::kMaxSize + 1, 0, 0);  // its payload could not be made
  MemoryStream untouched;
  // The absent payload is noticed before the size is written, so the stream gets no header without
  // its bytes.
  EXPECT_EQ(missing.Write(untouched), 3u);
  EXPECT_TRUE(untouched.bytes().empty());
}

TEST(Objects, AFailedReadLeavesTheObjectEmpty) {
  const std::vector<uint8_t> whole = {6, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  for (size_t budget : {size_t{2}, size_t{6}, size_t{11}}) {
    MemoryStream stream(whole);
    stream.budget = budget;
    CXelData data(0, 0, 0);
    // The object is filled first, so that its emptiness afterwards can come from nothing but the
    // failed read.
    ASSERT_EQ(data.SetData("xyz", 3, 5, 0), 0u);
    // Short reads answer 45, where short writes answer 40. A budget of 11 covers the 8 header
    // bytes and 3 of the 6 payload bytes.
    EXPECT_EQ(data.Read(stream), 45u) << budget;
    EXPECT_EQ(data.size(), 0u);
    EXPECT_EQ(data.payload(), nullptr);
    uint32_t size2 = 0, size = 0;
    EXPECT_EQ(data.GetInfo(&size2, &size), 0u);
    EXPECT_EQ(size, 0u);
  }
  MemoryStream failing(whole);
  failing.failWith = 12;
  CXelData data(4, 0, 0);
  EXPECT_EQ(data.Read(failing), 12u);
  EXPECT_EQ(data.payload(), nullptr);
}

TEST(Objects, ReadRefusesASizeAboveTheLimitBeforeReadingOn) {
  // For 0xFFFFFFFF, adding the 4 extra payload bytes in 32 bits would wrap to 3, so the limit has
  // to be checked on the size itself.
  for (uint32_t size : {CXelData::kMaxSize + 1, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &size, 4);
    // These bytes give a read that went on something to consume, which position() would then show.
    bytes.insert(bytes.end(), 64, 0xAB);
    MemoryStream stream(bytes);
    CXelData data(4, 0, 0);
    EXPECT_EQ(data.Read(stream), 3u);
    EXPECT_EQ(stream.position(), 4u);  // nothing read past the size
    // A refused size is not kept here, whereas the constructor and Allocate do keep it.
    EXPECT_EQ(data.size(), 0u);
    EXPECT_EQ(data.payload(), nullptr);
  }
}

TEST(Objects, OperationsTheBaseDoesNotHaveAnswerNotSupported) {
  // The lock stands in for the base, since it answers these calls with 7, or null from Clone.
  CXelLock lock;
  MemoryStream stream;
  EXPECT_EQ(lock.Write(stream), 7u);
  EXPECT_EQ(lock.Read(stream), 7u);
  EXPECT_EQ(lock.Clone(), nullptr);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(lock.GetInfo(&a, &b), 7u);
  for (int slot = 0; slot < 13; ++slot) EXPECT_EQ(lock.Reserved(slot), 7u);
  EXPECT_TRUE(stream.bytes().empty());
}

TEST(Objects, UnrelatedLocksDoNotShareAMutex) {
  CXelLock a, b;
  a.Lock();
  a.Lock();  // recursive
  bool took = false;
  // With a shared mutex, b.Lock() would wait for this thread while join waits for the other, so
  // the test would hang instead of failing an expectation.
  std::thread other([&] {
    b.Lock();
    took = true;
    b.Unlock();
  });
  other.join();
  // The plain bool can be read here because join orders the other thread's write before it.
  EXPECT_TRUE(took);
  a.Unlock();
  a.Unlock();
}

}  // namespace
}  // namespace xel
