#include "circuit/bayer_fir_sets.h"

#include <cstring>

namespace xel::circuit {
namespace {

// Where each colour set's runs of words lie: its levels (16 words), its weights (4) and its taps (137).
struct WordRun {
  int first, stride, count;
};
constexpr WordRun kSetRuns[] = {{15, 16, 16}, {69, 4, 4}, {81, 137, 137}};

}  // namespace

void ReplicateBayerFirColorSet(int32_t* words, int32_t mode) {
  if (mode < 6 || mode > 8) return;
  const int from = mode - 6;
  for (int to = 0; to < 3; ++to) {
    if (to == from) continue;
    for (const WordRun& run : kSetRuns)
      std::memcpy(words + run.first + run.stride * to, words + run.first + run.stride * from,
                  size_t(run.count) * sizeof(int32_t));
  }
}

}  // namespace xel::circuit
