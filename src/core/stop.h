// The three ways a host or a caller asks a stage to stop. They read differently, so they are different
// types: a CancelWord stops on any non-zero value, a RunFlag on zero, and the host's progress answer
// (CXel4PartProgress) only on 1.
#pragma once

#include <atomic>
#include <cstdint>

namespace xel {

// The host may set the word from another thread while a stage runs, so it is read atomically.
inline uint32_t ReadSharedWord(const uint32_t* word) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load(std::memory_order_relaxed);
}

// Written the same way: stages on other threads, and the host, read the word while it is written.
inline void WriteSharedWord(uint32_t* word, uint32_t value) {
  std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_relaxed);
}

class CancelLatch;

// Stops on any non-zero value; a null word never stops. Made from a CancelLatch, it reads the host's word
// through the call's latch; made from a bare word, it reads that word as it stands (for a word that no
// host can clear behind the call's back). Two pointers: cheap to copy and to test before every row.
class CancelWord {
 public:
  CancelWord() = default;
  explicit CancelWord(const uint32_t* word) : word_(word) {}

  bool IsSet() const { return Value() != 0; }
  // The word as the call sees it: the host's value while it is non-zero, and once the call has seen it
  // set, the last non-zero value it saw even after the host clears it. 0 for a null word.
  uint32_t Value() const {
    if (word_ == nullptr) return 0;
    const uint32_t now = ReadSharedWord(word_);
    if (seen_ == nullptr) return now;
    if (now == 0) return seen_->load(std::memory_order_relaxed);
    if (seen_->load(std::memory_order_relaxed) != now) seen_->store(now, std::memory_order_relaxed);
    return now;
  }

 private:
  friend class CancelLatch;
  CancelWord(const uint32_t* word, std::atomic<uint32_t>* seen) : word_(word), seen_(seen) {}

  const uint32_t* word_ = nullptr;
  std::atomic<uint32_t>* seen_ = nullptr;
};

// A call's hold on the host's cancel word. The host may set the word and clear it again while the call
// runs (a user who cancels and starts again, a host that reuses one word for its next call); a pass that
// stopped at the set word has left rows unwritten, so once any reader of the call has seen the word set,
// every later reading in the call sees it set too: every stage stops and the call answers cancelled, as
// it would had the word stayed set. A word that is never set reads as it always did. Made once per call,
// on the call's stack where the host's word enters; it outlives every pass of the call, and every
// CancelWord of the call comes from it.
class CancelLatch {
 public:
  explicit CancelLatch(const uint32_t* word) : word_(word) {}
  CancelLatch(const CancelLatch&) = delete;
  CancelLatch& operator=(const CancelLatch&) = delete;

  CancelWord word() const { return {word_, &seen_}; }

 private:
  const uint32_t* word_;
  mutable std::atomic<uint32_t> seen_{0};  // the last non-zero value a reader saw; 0 until then
};

// Stops on zero: the filter goes on while the word is non-zero; a null word never stops.
class RunFlag {
 public:
  RunFlag() = default;
  explicit RunFlag(const uint32_t* word) : word_(word) {}
  bool ShouldStop() const { return word_ != nullptr && ReadSharedWord(word_) == 0; }

 private:
  const uint32_t* word_ = nullptr;
};

}  // namespace xel
