#include "rawdev/parity_lanes.h"

#include <gtest/gtest.h>

#include "core/cpu.h"

namespace xel::rawdev {
namespace {

// Every sample comes back from its parity with its sign, at the ends of the 16-bit range too, and
// joining keeps each lane's low 16 bits, with and without AVX2.
TEST(ParityLanes, SplitAndJoinKeepEverySample) {
  const int16_t edge[] = {-32768, -32767, -1, 0, 1, 32766, 32767, 12345, -12345};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (int shift = 0; shift < 9; ++shift) {
      int16_t in[16], joined[16];
      for (int k = 0; k < 16; ++k) in[k] = edge[(k + shift) % 9];
      int32_t even[8], odd[8];
      Vectorised([&] {
        const lanes::I32x8 e = LoadParity<0>(in), o = LoadParity<1>(in);
        for (int k = 0; k < 8; ++k) even[k] = e[k], odd[k] = o[k];
        // Lanes past 16 bits: the joined samples are the lanes' low halves.
        StoreInterleaved(joined, o + 3 * 65536, e - 65536);
      });
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(even[k], in[2 * k]) << shift << " " << k;
        EXPECT_EQ(odd[k], in[2 * k + 1]) << shift << " " << k;
        EXPECT_EQ(joined[2 * k], in[2 * k + 1]) << shift << " " << k;
        EXPECT_EQ(joined[2 * k + 1], in[2 * k]) << shift << " " << k;
      }
    }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawdev
