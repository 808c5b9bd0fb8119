// The object family: counting, class ids, the byte buffer and the lock.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/objects.h"

namespace xel {
namespace {

// An object whose class id a host (or a stray write) has overwritten.
class Tampered : public CXelObject {
 public:
  explicit Tampered(uint32_t id) : CXelObject(0xF002) { classId_ = id; }
};

TEST(Objects, CountingAndDeletion) {
  auto* data = new CXelData(4, 0, CXelData::kLibraryTag);
  EXPECT_EQ(data->AddRef(), 2u);
  EXPECT_EQ(data->Release(), 1u);
  EXPECT_EQ(data->Release(), 0u);  // deleted; the sanitizer would see a leak otherwise
}

TEST(Objects, ClassIdsOutsideTheirRangeAreRefused) {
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
  Tampered last(0xF51C);
  EXPECT_EQ(last.AddRef(), 2u);
}

TEST(Objects, DataHoldsItsPayloadWithinRange) {
  CXelData empty(0, 0, 0);
  EXPECT_EQ(empty.payload(), nullptr);
  EXPECT_FALSE(empty.valid());
  CXelData tooLarge(CXelData::kMaxSize + 1, 0, 0);
  EXPECT_EQ(tooLarge.payload(), nullptr);
  EXPECT_EQ(tooLarge.size(), CXelData::kMaxSize + 1);
  CXelData four(4, 0, 0);
  ASSERT_NE(four.payload(), nullptr);
  EXPECT_EQ(std::memcmp(four.payload(), "\0\0\0\0\0\0\0\0", 8), 0);  // size + 4 zero bytes

  const char bytes[] = "abcdef";
  EXPECT_EQ(four.SetData(bytes, 0, 0, 0), 96u);
  EXPECT_EQ(four.size(), 4u);
  EXPECT_EQ(four.SetData(bytes, 6, 9, 0x1234), 0u);
  uint32_t size2 = 0, size = 0;
  EXPECT_EQ(four.GetInfo(&size2, &size), 0u);
  EXPECT_EQ(size2, 9u);
  EXPECT_EQ(size, 6u);
  char out[6] = {};
  EXPECT_EQ(four.CopyTo(5, out), 100u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(four.CopyTo(6, out), 0u);
  EXPECT_EQ(std::memcmp(out, bytes, 6), 0);
  EXPECT_EQ(tooLarge.CopyTo(CXelData::kMaxSize + 1, out), 3u);  // no payload to copy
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
  EXPECT_EQ(copy->Release(), 0u);
  // The object's own payload as the source.
  ASSERT_EQ(source.SetData(source.payload() + 1, 2, 0, 0), 0u);
  EXPECT_EQ(std::memcmp(source.payload(), "yz", 2), 0);
}

TEST(Objects, UnrelatedLocksDoNotShareAMutex) {
  CXelLock a, b;
  a.Lock();
  a.Lock();  // recursive
  bool took = false;
  std::thread other([&] {
    b.Lock();
    took = true;
    b.Unlock();
  });
  other.join();
  EXPECT_TRUE(took);
  a.Unlock();
  a.Unlock();
}

}  // namespace
}  // namespace xel
