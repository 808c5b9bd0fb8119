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

// Stops on any non-zero value; a null word never stops.
class CancelWord {
 public:
  CancelWord() = default;
  explicit CancelWord(const uint32_t* word) : word_(word) {}
  bool IsSet() const { return word_ != nullptr && ReadSharedWord(word_) != 0; }
  const uint32_t* word() const { return word_; }

 private:
  const uint32_t* word_ = nullptr;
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
