// The renderers against a plain per-pixel form of their formulas, written out here without the library's
// helpers, over random words of every sign and size: divisors near the ends of the 32-bit range, products
// that wrap, caps below and above the values, rows whose length is not a multiple of the span or the lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "neutral_render.h"
#include "render/render.h"

namespace xel::render {
namespace {

using reference::ColourPicture;
using reference::NeutralRender;

// ---- 32-bit words as the host's: products and sums wrap, quotients truncate toward zero -------------------

int32_t Word(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// The operands widen to 64 bits before the sum, so C++ never sees a signed 32-bit overflow, and
// Word keeps the low 32 bits: INT32_MAX + 1 gives INT32_MIN.
int32_t Add(int32_t a, int32_t b) { return Word(int64_t{a} + b); }
int32_t Sub(int32_t a, int32_t b) { return Word(int64_t{a} - b); }
int32_t Mul(int32_t a, int32_t b) { return Word(int64_t{a} * b); }
// The 64-bit quotient matters for INT32_MIN / -1: the result 2147483648 fits there and Word wraps
// it back to INT32_MIN, where a 32-bit division would be undefined.
int32_t Div(int32_t a, int32_t b) { return Word(int64_t{a} / b); }  // b is never 0 here
// Returns 64 bits so that INT32_MIN has a positive magnitude. Callers clamp the result before
// using it as a table index.
int64_t Abs(int32_t v) { return v < 0 ? -int64_t{v} : v; }
// The lower bound is applied first, so hi wins when it lies below lo: ClampTo(5, 0, -1) is -1. The
// random caps can be negative and rely on this, and std::clamp does not allow such bounds.
int64_t ClampTo(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }
int32_t ClampTo32(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(ClampTo(v, lo, hi)); }
// Saturates, because casting a double outside the 32-bit range is undefined. The lower test is at
// -2147483649 since values just above it still truncate to INT32_MIN.
int32_t Trunc(double v) {
  if (v >= 2147483648.0) return INT32_MAX;
  if (v <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
uint16_t Code(double v) { return static_cast<uint16_t>(ClampTo(Trunc(v), 0, 65535)); }
// The order of the additions is part of the result: the tests compare for equality, and another
// grouping could round differently and move a value across an integer before truncation.
double Dot(const double* row, int32_t a, int32_t b, int32_t c) { return row[0] * a + row[1] * b + row[2] * c; }

struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33);
  }
  // Both bounds are inclusive. Two 31-bit draws join into 62 bits, so the modulo can reach the
  // widest span, INT32_MIN to INT32_MAX, whose 2^32 values one draw could not cover.
  int32_t Int(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    const uint64_t r = (uint64_t{Next()} << 31 ^ Next()) % span;
    return static_cast<int32_t>(lo + static_cast<int64_t>(r));
  }
  double Real(double lo, double hi) { return lo + (hi - lo) * (Next() / 4294967296.0); }
  bool Coin() { return (Next() & 1) != 0; }
  // The whole list is evaluated before one word is picked, so nested draws advance the state even
  // when they are not chosen. Repeating a word raises its odds: {0, 1, 1} gives 1 two times in
  // three.
  int32_t Pick(std::initializer_list<int32_t> words) { return words.begin()[Int(0, int64_t(words.size()) - 1)]; }
  // A divisor: small, a power of two, near the ends of the range, or anything; never 0.
  int32_t Divisor() {
    const int32_t d = Pick({1, -1, 3, -7, 512, 1024, 1000, INT32_MIN, INT32_MAX, INT32_MIN + 1, Int(-5000, 5000),
                            Int(INT32_MIN, INT32_MAX)});
    // Two of the picks are ranges that contain 0, so a drawn 0 is replaced here to keep the
    // precondition of Div.
    return d == 0 ? 9 : d;
  }
  // A factor: near the neutral 1024, small, or large enough that products wrap.
  int32_t Factor() { return Pick({1024, Int(-3000, 3000), Int(-(1 << 28), 1 << 28), Int(INT32_MIN, INT32_MAX)}); }
  // A cap: open, tight, negative, or a code.
  int64_t Cap() {
    // One time in three the cap is 1 << 40, above any 32-bit value, so taking the minimum with it
    // changes nothing. This is why the caps are carried as 64-bit words.
    return Pick({0, 1, 2}) == 0 ? int64_t{1} << 40 : int64_t{Pick({Int(-3000, 70000), Int(0, INT32_MAX), -1})};
  }
};

// ---- The caps at a position: the host's, or moved by the light-falloff rule ---------------------------------

struct Caps {
  int32_t input;
  int64_t scaled, out, matrix[3], level[3];
};

// With falloffMix 0 the context's limits are returned as they are. Otherwise each limit is blended
// with the same limit divided by the gain at this pixel's distance from the centre, falloffMix
// being the share of the divided one in 1024ths.
Caps CapsAt(const XelRenderContext& c, int x, int y) {
  Caps caps{c.inputLimit,
            c.scaledLimit,
            c.outLimit,
            {c.matrixLimitR, c.matrixLimitG, c.matrixLimitB},
            {c.levelLimitR, c.levelLimitG, c.levelLimitB}};
  const int32_t m = c.falloffMix;
  if (m == 0) return caps;
  const double px = x + c.centreX2 + c.centreX1, py = y + c.centreY2 + c.centreY1;
  const double r = std::sqrt(px * px + py * py) * c.pitchNum / c.pitchDen / 21.635 * 4095.0;
  int32_t i = Trunc(r);
  double f = r - std::floor(r);
  // The interpolation reads entries i and i + 1 of a 14000-entry table. Past the end, i = 13998
  // with f = 1 selects the last entry without reading beyond it; below index 1, f = 0 holds the
  // first entry.
  if (i >= 13999) {
    i = 13998, f = 1.0;
  } else if (i <= 0) {
    i = 0, f = 0.0;
  }
  // Table entries are gains in millionths: 2000000 is a gain of 2, which halves a limit in the
  // divided share.
  const double gain = c.falloffGainTable[i] / 1e6 * (1 - f) + c.falloffGainTable[i + 1] / 1e6 * f;
  // Worked example: limit 1000, gain 2 and m = 512 give ((500 + 0.5) * 512 + 1000 * 512) / 1024 =
  // 750.25, truncated to 750.
  auto moved = [&](int64_t limit, double kept) {
    return static_cast<int64_t>(((static_cast<double>(limit) / gain + 0.5) * m + kept) / 1024);
  };
  // The kept share is a 64-bit product here, so even a limit of 1 << 40 does not wrap. The result
  // is held below codeLimit, so an open cap stops being open once the falloff is on.
  auto moved64 = [&](int64_t limit) {
    return std::min(moved(limit, static_cast<double>(limit * (1024 - m))), int64_t{c.codeLimit} - 1);
  };
  // The input cap differs from the others in two ways: its kept share is a wrapping 32-bit
  // product, and its ceiling is 32767 instead of codeLimit - 1. An inputLimit of 1 << 30 times
  // 1023 wraps to -(1 << 30).
  caps.input = static_cast<int32_t>(std::min<int64_t>(moved(c.inputLimit, Mul(c.inputLimit, 1024 - m)), 32767));
  caps.scaled = moved64(c.scaledLimit);
  caps.out = moved64(c.outLimit);
  for (int k = 0; k < 3; ++k) caps.matrix[k] = moved64(caps.matrix[k]), caps.level[k] = moved64(caps.level[k]);
  return caps;
}

int32_t Multiplier(const XelRenderContext& c, int k) { return k == 0 ? c.mulR : k == 1 ? c.mulG : c.mulB; }
int32_t ChannelDivisor(const XelRenderContext& c, int k) { return k == 0 ? c.divR : k == 1 ? c.divG : c.divB; }

// The working scale of one raw sample of channel k, before the cap at scaledLimit.
int32_t WorkingScale(const XelRenderContext& c, int k, int32_t raw, const Caps& caps) {
  int32_t v = 2 * raw;
  // Mode 1 takes precedence over channelScaleEnable and divides by a fixed 1024 instead of the
  // channel's divisor. The input cap applies only inside these two branches; with both off the
  // doubled sample goes straight to the common scale.
  if (c.inputScaleMode == 1)
    v = std::min(Div(Mul(v, Multiplier(c, k)), 1024), caps.input);
  else if (c.channelScaleEnable != 0)
    v = std::min(Div(Mul(v, Multiplier(c, k)), ChannelDivisor(c, k)), caps.input);
  return Div(Mul(v, c.scaleNum), c.scaleDen);
}

// ---- Random contexts --------------------------------------------------------------------------------------

struct Tables {
  // Owns the memory behind the table pointers in the context. It has to outlive the render, and a
  // vector must not be reassigned after its data() has been stored there.
  std::vector<int32_t> falloff, diffPos, diffNeg, toneC, toneA, curve, curve2048;
  std::vector<uint16_t> bySat, pos, neg, gb, magGain, reduce1, reduce2, gain;
};

template <class T>
std::vector<T> RandomTable(Random& rnd, size_t n, int64_t lo, int64_t hi) {
  std::vector<T> t(n);
  for (T& v : t) v = static_cast<T>(rnd.Int(lo, hi));
  return t;
}

void RandomSamples(Random& rnd, std::vector<uint16_t>& plane) {
  // Half of the samples are the extremes 0 and 65535, so the clamps and wrapping products are
  // reached often.
  for (uint16_t& v : plane) v = static_cast<uint16_t>(rnd.Pick({0, 65535, rnd.Int(0, 65535), rnd.Int(0, 32767)}));
}

// The words that the working scale and the caps read.
void RandomScale(Random& rnd, XelRenderContext& c, Tables& t) {
  c.inputScaleMode = rnd.Pick({0, 1, 1});
  c.channelScaleEnable = rnd.Pick({0, 1, 1});
  c.mulR = rnd.Factor(), c.mulG = rnd.Factor(), c.mulB = rnd.Factor();
  c.divR = rnd.Divisor(), c.divG = rnd.Divisor(), c.divB = rnd.Divisor();
  c.scaleNum = rnd.Factor();
  c.scaleDen = rnd.Divisor();
  // At least 1 in each pick, so codeLimit - 1 is never negative.
  c.codeLimit = rnd.Pick({1 << 20, 65536, rnd.Int(1, 40000), rnd.Int(1, INT32_MAX)});
  c.inputLimit = rnd.Pick({1 << 30, rnd.Int(-2000, 70000), INT32_MAX});
  c.scaledLimit = rnd.Cap(), c.outLimit = rnd.Cap();
  c.matrixLimitR = rnd.Cap(), c.matrixLimitG = rnd.Cap(), c.matrixLimitB = rnd.Cap();
  c.levelLimitR = rnd.Cap(), c.levelLimitG = rnd.Cap(), c.levelLimitB = rnd.Cap();
  c.falloffMix = rnd.Coin() ? 0 : rnd.Int(1, 1024);
  // The length matches the index bound in CapsAt, and the entries stay between 0.3 and 2.5 as
  // gains, so no limit is divided by zero.
  t.falloff = RandomTable<int32_t>(rnd, 14000, 300000, 2500000);
  c.falloffGainTable = t.falloff.data();
  // The small pitch tends to keep the radius inside the falloff table, while the large one tends
  // to run past its end, where the last entry holds.
  c.pitchNum = rnd.Pick({0, 1}) == 0 ? rnd.Real(0.001, 0.05) : rnd.Real(1.0, 40.0);
  c.pitchDen = 1.0;
  c.centreX1 = rnd.Real(-3000, 3000), c.centreY1 = rnd.Real(-3000, 3000);
  c.centreX2 = rnd.Real(-50, 50), c.centreY2 = rnd.Real(-50, 50);
}

// The input's colour differences on the new luminance, R', G', B'.
std::array<int32_t, 3> Recombination(const int32_t (&raw)[3], int32_t luma) {
  const int32_t r = raw[0], g = raw[1], b = raw[2];
  // Plain int arithmetic is enough: with 16-bit inputs no intermediate here or below leaves 32
  // bits. For a grey of 1000 both differences truncate to 0, and a luma of 1000 returns 2000 per
  // channel, the same doubled scale that WorkingScale starts from.
  const int32_t cb = (2048 * b - 1356 * g - 691 * r) / 4096;
  const int32_t cr = (2048 * r - 1714 * g - 333 * b) / 4096;
  // Only the top is limited. Negative channels pass through and are left to the clamps of the
  // callers.
  return {std::min(((2 * (2871 * cr + 2048 * luma - cb) + 2048) / 4096) * 2, 65535),
          std::min(((4098 * luma - 2925 * cr - 1412 * cb + 2048) / 4096) * 2, 65535),
          std::min(((4095 * luma + 7254 * cb + 2048) / 4096) * 2, 65535)};
}

// Entry 2's integer kernel at (x, y): ratios per channel, then scaleNum shifted by 10 or 9 or divided.
std::array<uint16_t, 3> RecombineFixedPixel(const NeutralRender& n, int x, int y) {
  const XelRenderContext& c = n.ctx;
  const size_t at = static_cast<size_t>(y) * n.in.width + x;
  const int32_t raw[3] = {n.in.r[at], n.in.g[at], n.in.b[at]};
  const std::array<int32_t, 3> recombined = Recombination(raw, n.luma[at]);
  std::array<uint16_t, 3> out;
  for (int k = 0; k < 3; ++k) {
    int32_t v = recombined[k];
    // This kernel uses the context's outLimit directly, without the falloff that CapsAt applies,
    // and it ignores inputScaleMode.
    if (c.channelScaleEnable != 0) v = ClampTo32(Div(Mul(v, Multiplier(c, k)), ChannelDivisor(c, k)), 0, c.outLimit);
    // A shift floors a negative product while Div truncates it, but the clamp below sends both to
    // the same bound, so the forms agree wherever the divisor is 1024 or 512.
    const int32_t product = Mul(c.scaleNum, v);
    const int32_t scaled = c.scaleDen == 1024  ? product >> 10
                           : c.scaleDen == 512 ? product >> 9
                                               : Div(product, c.scaleDen);
    // The cast keeps the low 16 bits after the clamp: an outLimit of -1 is written as 65535, and a
    // value of 70000 under an open cap as 4464.
    out[k] = static_cast<uint16_t>(ClampTo(scaled, 0, c.outLimit));
  }
  return out;
}

// Entry 2's full kernel at (x, y): the intermediate RGB and the difference.
struct Recombined {
  uint16_t mid[3];
  int16_t diff;
};

// Computes the pixel twice, from the raw samples (old) and from their colour differences on the
// new luminance (fresh). It then weighs the two into one difference and chooses which version is
// written.
Recombined RecombinePixel(const NeutralRender& n, const XelRenderParams& p, int x, int y) {
  const XelRenderContext& c = n.ctx;
  const size_t at = static_cast<size_t>(y) * n.in.width + x;
  const int32_t raw[3] = {n.in.r[at], n.in.g[at], n.in.b[at]}, luma = n.luma[at];
  const Caps caps = CapsAt(c, x, y);

  int32_t old[3];
  for (int k = 0; k < 3; ++k)
    old[k] = static_cast<int32_t>(std::min<int64_t>(WorkingScale(c, k, raw[k], caps), caps.scaled));

  const std::array<int32_t, 3> recombined = Recombination(raw, luma);

  int32_t fresh[3];
  for (int k = 0; k < 3; ++k) {
    // Same factors as WorkingScale, but the limit is the output cap instead of the input cap, and
    // negatives are cut at 0 before the common scale.
    int32_t v = recombined[k];
    if (c.inputScaleMode == 1)
      v = ClampTo32(Div(Mul(v, Multiplier(c, k)), 1024), 0, caps.out);
    else if (c.channelScaleEnable != 0)
      v = ClampTo32(Div(Mul(v, Multiplier(c, k)), ChannelDivisor(c, k)), 0, caps.out);
    int32_t scaled = Div(Mul(v, c.scaleNum), c.scaleDen);
    // The code limit comes before the output cap, so a negative cap still decides the final value.
    if (scaled >= c.codeLimit) scaled = c.codeLimit - 1;
    fresh[k] = ClampTo32(scaled, 0, caps.out);
  }

  int32_t e = 0;
  if (p.diffDivisor != 0) {
    int32_t sum = 0;
    for (int k = 2; k >= 0; --k) {  // B, G, R
      // The arithmetic shift floors: a difference of -3 becomes -2, not -1.
      const int32_t d = Sub(fresh[k], old[k]) >> 1;
      int32_t f = d;
      // Both tables are needed for the lookup; otherwise the term is simply the weighted square of
      // d. Index 16383 is the last of 16384 entries. A d of 0 reads the negative table, but the
      // product with d cancels it.
      if (c.diffTablePos != nullptr && c.diffTableNeg != nullptr) {
        const int64_t index = std::min<int64_t>(Abs(d), 16383);
        f = d > 0 ? c.diffTablePos[index] : Sub(0, c.diffTableNeg[index]);
      }
      sum = Add(sum, Mul(Mul(f, d), p.diffWeight[k]));
    }
    e = Div(sum, p.diffDivisor);
  }
  // The old values are written only when the difference is really in use: a nonzero divisor and
  // three nonzero weights. One zero weight is enough to write the fresh values, although the
  // difference is still computed.
  const bool keepOld = p.diffDivisor != 0 && p.diffWeight[0] != 0 && p.diffWeight[1] != 0 && p.diffWeight[2] != 0;
  const int32_t* written = keepOld ? old : fresh;
  return {{static_cast<uint16_t>(written[0]), static_cast<uint16_t>(written[1]), static_cast<uint16_t>(written[2])},
          static_cast<int16_t>(ClampTo(e, -16384, 16383))};
}

TEST(PlainForm, RecombinationMatchesOnRandomWords) {
  Random rnd{20261229};
  std::set<int> distinct;
  int kept = 0;
  for (int round = 0; round < 80; ++round) {
    NeutralRender n(ColourPicture(round % 3 == 0 ? 203 : 131, 3));
    Tables t;
    RandomSamples(rnd, n.in.r), RandomSamples(rnd, n.in.g), RandomSamples(rnd, n.in.b), RandomSamples(rnd, n.luma);
    XelRenderContext& c = n.ctx;
    RandomScale(rnd, c, t);
    // Zero is allowed here, unlike for the other divisors: it turns the difference off, and
    // RecombinePixel then expects 0.
    n.params.diffDivisor = rnd.Pick({0, 1, -1, rnd.Int(-100000, 100000), rnd.Divisor()});
    for (int32_t& w : n.params.diffWeight) w = rnd.Pick({0, 1, rnd.Int(-60, 60), rnd.Int(INT32_MIN, INT32_MAX)});
    // Two rounds in three get three nonzero weights, so the branch that writes the old values is
    // taken often.
    if (rnd.Pick({0, 1, 2}) != 0) n.params.diffWeight[0] = n.params.diffWeight[1] = n.params.diffWeight[2] = 3;
    t.diffPos = RandomTable<int32_t>(rnd, 16384, -100000, 100000);
    t.diffNeg = RandomTable<int32_t>(rnd, 16384, -100000, 100000);
    const bool compress = rnd.Coin();
    c.diffTablePos = compress ? t.diffPos.data() : nullptr;
    c.diffTableNeg = compress ? t.diffNeg.data() : nullptr;

    const bool fixed = round % 4 == 3;
    c.fixedPointKernel = fixed ? 1 : 0;
    // Half of the fixed-point rounds get a divisor that selects a shift, which a random divisor
    // would seldom hit.
    if (fixed && rnd.Coin()) c.scaleDen = rnd.Pick({512, 1024});
    SetWorkerThreadCount(round % 2 == 0 ? 1 : 3);
    DisableAvx2ForTesting(round % 8 >= 4);  // both forms of the kernels
    ASSERT_EQ(RenderRowsYcc(&c, n.size()), Status::kOk);
    for (int y = 0; y < n.in.height; ++y)
      for (int x = 0; x < n.in.width; ++x) {
        const size_t at = static_cast<size_t>(y) * n.in.width + x;
        if (fixed) {
          // The fixed-point rounds compare the three intermediate planes only; the difference
          // plane is checked in the other rounds.
          const std::array<uint16_t, 3> got = {n.mid0[at], n.mid1[at], n.mid2[at]};
          ASSERT_EQ(got, RecombineFixedPixel(n, x, y)) << "round " << round << " at " << x << ", " << y;
          continue;
        }
        const Recombined want = RecombinePixel(n, n.params, x, y);
        ASSERT_EQ(n.mid0[at], want.mid[0]) << "round " << round << " at " << x << ", " << y;
        ASSERT_EQ(n.mid1[at], want.mid[1]) << "round " << round << " at " << x << ", " << y;
        ASSERT_EQ(n.mid2[at], want.mid[2]) << "round " << round << " at " << x << ", " << y;
        ASSERT_EQ(n.diff[at], want.diff) << "round " << round << " at " << x << ", " << y;
        distinct.insert(want.mid[1]);
        // Counts differences that are neither 0 nor at a clamp bound, the ones that really
        // exercise the weighting.
        kept += want.diff != 0 && want.diff != 16383 && want.diff != -16384;
      }
  }
  // These settings outlive the test, so they are put back for whatever runs next in the process.
  SetWorkerThreadCount(0);
  DisableAvx2ForTesting(false);
  // The words moved the values about: neither the clamps nor the caps flattened them.
  EXPECT_GT(distinct.size(), 1000u);
  EXPECT_GT(kept, 500);
}

// ---- Entry 1's full kernel, up to the test outputs of its front and of its second source -------------------

struct RgbScene {
  // The context in n points into the tables in t, so the two live together. Pass a scene by
  // reference: the pointers in a copy would still lead to the tables of the original.
  NeutralRender n;
  Tables t;
  explicit RgbScene(int width) : n(ColourPicture(width, 3)) {}
};

// The chroma curve over -32768..32767.
int32_t Curve(const XelRenderContext& c, int32_t v) {
  // The index is offset by 32768, so 0 reads the middle of the table, and inputs outside 16 bits
  // hold the end entries.
  const int32_t index = ClampTo32(int64_t{v} + 32768, 0, 65535);
  if (c.chromaCurve65536 != nullptr) return c.chromaCurve65536[index];
  // The short table has one entry per 32 inputs, and its values are scaled back up by 32. Index
  // 65535 would give entry 2048, hence the limit at 2047.
  if (c.chromaCurve2048 != nullptr) return Mul(c.chromaCurve2048[std::min((index + 1) / 32, 2047)], 32);
  return index;
}

std::array<uint16_t, 3> ThroughMatrix(const double* m, int32_t a, int32_t b, int32_t c) {
  return {Code(Dot(m, a, b, c)), Code(Dot(m + 3, a, b, c)), Code(Dot(m + 6, a, b, c))};
}

// Follows one pixel through the kernel and returns at the stage the test point names, so a
// mismatch can be narrowed down by comparing which points fail.
std::array<uint16_t, 3> RgbPixel(const RgbScene& scene, int x, int y) {
  const NeutralRender& n = scene.n;
  const XelRenderContext& c = n.ctx;
  const XelRenderParams& p = n.params;
  const size_t at = static_cast<size_t>(y) * n.in.width + x;
  // 16384 is a gain of 1, since the products are later shifted by 14 or divided by 16384.
  const int32_t g = c.gainPlane != nullptr ? c.gainPlane[at] : 16384;
  const bool linear = p.linearOut1 == 1 && p.linearOut2 == 1;

  if (p.testPoint == 0x2001 || p.testPoint == 0x2002) {
    int32_t s[3] = {n.mid0[at], n.mid1[at], n.mid2[at]};
    // The product wraps at 32 bits before the shift: 65535 * 65535 becomes -131071, and >> 14
    // gives -8.
    if (c.gainPlaneEnable == 1)
      for (int32_t& v : s) v = Mul(v, g) >> 14;
    std::array<uint16_t, 3> out;
    for (int k = 0; k < 3; ++k) {
      const int32_t t = Trunc(Dot(p.matSecond + 3 * k, s[0], s[1], s[2]));
      out[k] = p.testPoint == 0x2001 ? static_cast<uint16_t>(ClampTo(t, 0, 65535))
                                     : static_cast<uint16_t>(ClampTo(c.toneTableA[ClampTo(t, 0, 65535)], 0, 65535));
    }
    return out;
  }

  const Caps caps = CapsAt(c, x, y);
  const int32_t raw[3] = {n.in.r[at], n.in.g[at], n.in.b[at]};
  int32_t w[3], v[3];
  for (int k = 0; k < 3; ++k) {
    w[k] = static_cast<int32_t>(std::min<int64_t>(WorkingScale(c, k, raw[k], caps), caps.scaled));
    const int32_t percent = Div(Mul(w[k], c.levelPercent), 100);
    // The product is 64-bit and wraps like the host's words.
    const int64_t product =
        static_cast<int64_t>(static_cast<uint64_t>(percent) * static_cast<uint64_t>(c.levelMultiplier) * 4u);
    // A levelPercent of 100 and a levelMultiplier of 1024 are neutral: 1000 * 1024 * 4 / 4096 is
    // 1000. Only the top is capped; the cast keeps the low 32 bits of whatever is left.
    v[k] = static_cast<int32_t>(std::min<int64_t>(product / 4096, caps.level[k]));
  }
  const int32_t vR = v[0], vG = v[1], vB = v[2];

  int32_t sat;
  if (c.satMeasureMode == 1)
    sat = Div(std::min({Div(Mul(vR, c.satWeightR), 1024), Div(Mul(vG, c.satWeightG), 1024),
                        Div(Mul(vB, c.satWeightB), 1024)}),
              32);
  else
    sat = Div(Add(Add(vR, vG), Mul(2, vB)), 128);
  sat = ClampTo32(sat, 0, 1023);
  // dRG keeps its sign because the sign selects a table below. dGB has a single table, so negative
  // differences are held at entry 0.
  const int32_t dRG = Div(Sub(vG, vR), 32), dGB = ClampTo32(Div(Sub(vG, vB), 32), 0, 1023);
  // When satTableNeg equals satTableMark, negative differences read the positive table as well, by
  // magnitude.
  const uint16_t* rgTable = dRG >= 0 || c.satTableNeg == c.satTableMark ? c.satTablePos : c.satTableNeg;
  const int32_t rgIndex = static_cast<int32_t>(std::min<int64_t>(Abs(dRG), 1023));

  // The matrix caps apply to the working values w, not to the levelled v, which serve only to find
  // the saturation gain.
  const int32_t rm = static_cast<int32_t>(std::min<int64_t>(w[0], caps.matrix[0]));
  const int32_t gm = static_cast<int32_t>(std::min<int64_t>(w[1], caps.matrix[1]));
  const int32_t bm = static_cast<int32_t>(std::min<int64_t>(w[2], caps.matrix[2]));
  const int32_t c1 =
      ClampTo32(Div(Add(Mul(Sub(bm, gm), c.kC1b), Mul(Sub(rm, gm), c.kC1r)), 1024), -int64_t{c.codeLimit}, c.codeLimit);
  const int32_t c2 =
      ClampTo32(Div(Add(Mul(Sub(bm, gm), c.kC2b), Mul(Sub(rm, gm), c.kC2r)), 1024), -int64_t{c.codeLimit}, c.codeLimit);
  const int32_t ySum = Add(Add(Mul(gm, c.kYg), Mul(rm, c.kYr)), Mul(bm, c.kYb));
  if (p.testPoint == 0x1011) return ThroughMatrix(p.matYccToRgb1, Div(ySum, 1024), c1, c2);

  // The hue-sector gain is bypassed: the halved values come back doubled.
  const int32_t yHalf = ySum < 0 ? Add(ySum, 1023) >> 11 : ySum >> 11;
  // Halving and doubling clears the lowest bit and rounds down: 5 becomes 4 and -5 becomes -6.
  // Test point 0x1011 returns before this, with the bit still in place.
  const int32_t yh = 2 * yHalf, c1h = 2 * (c1 >> 1), c2h = 2 * (c2 >> 1);

  int32_t q = std::min({int32_t{c.satTableBySat[sat]}, int32_t{rgTable[rgIndex]}, int32_t{c.satTableGb[dGB]}});
  if (c.satMeasureMode == 1) {
    // In dark pixels a ramp replaces the table gain. The ramps are 1024, the neutral gain, at
    // their upper ends: (16 + 16) * 32, 16 * 64 and (8 + 8) * 64. Mode 3 falls to 0 at t = 0, the
    // other two to 512.
    const int64_t t = int64_t{Div(Add(Add(vG, Mul(2, vB)), vR), 32)} * c.levelMultiplier / 4096;
    if (c.darkChromaMode == 1 && t < 16) q = static_cast<int32_t>((t + 16) * 32);
    if (c.darkChromaMode == 3 && t < 16) q = static_cast<int32_t>(t * 64);
    if (c.darkChromaMode == 255 && t < 8) q = static_cast<int32_t>((t + 8) * 64);
  }
  // The sign of d, not of the product, selects the gain. With q = 512, d = 200 and a gain of 256:
  // 512 * 200 / 1024 = 100, then 100 * 256 / 128 = 200. The cap limits the top only.
  auto gained = [&](int32_t d, int32_t pos, int32_t neg) {
    const int32_t v = Div(Mul(Div(Mul(q, d), 1024), d > 0 ? pos : neg), 128);
    return static_cast<int32_t>(std::min<int64_t>(v, c.chromaCap));
  };
  const int32_t c1g = gained(c1h, c.gainC1Pos, c.gainC1Neg), c2g = gained(c2h, c.gainC2Pos, c.gainC2Neg);

  int32_t rgb[3];
  const int32_t offsets[3] = {c.offsetR, c.offsetG, c.offsetB};
  for (int k = 0; k < 3; ++k) {
    int32_t value = Trunc(Dot(p.matYccToRgb1 + 3 * k, yh, c1g, c2g));
    // Here the gain is a 64-bit product with a truncating division, unlike the wrapping product
    // and flooring shift of the second source. The two differ for negative values and large gains.
    if (c.gainPlaneEnable == 1) value = static_cast<int32_t>(int64_t{value} * g / 16384);
    // The limit comes before the offset, so an offset can carry the value past codeLimit again.
    value = ClampTo32(value, 1 - int64_t{c.codeLimit}, int64_t{c.codeLimit} - 1);
    if (c.offsetEnable != 0) value = Add(value, offsets[k]);
    rgb[k] = value;
  }
  int32_t mixed[3], toned[3];
  for (int k = 0; k < 3; ++k) {
    mixed[k] = 2 * (Trunc(Dot(p.matRgbMix + 3 * k, rgb[0], rgb[1], rgb[2])) >> 1);
    const int32_t i = ClampTo32(mixed[k], -65535, 65535);
    // Negative inputs mirror the table about its first entry: with entry 0 at 100 and entry 50 at
    // 180, an input of -50 gives 2 * 100 - 180 = 20.
    toned[k] = i >= 0 ? c.toneTableC[i] : Sub(Mul(2, c.toneTableC[0]), c.toneTableC[-i]);
  }
  auto codes = [](const int32_t* v) {
    return std::array<uint16_t, 3>{static_cast<uint16_t>(ClampTo(v[0], 0, 65535)),
                                   static_cast<uint16_t>(ClampTo(v[1], 0, 65535)),
                                   static_cast<uint16_t>(ClampTo(v[2], 0, 65535))};
  };
  if (p.testPoint == 0x1001) return codes(mixed);
  if (p.testPoint == 0x1002) return codes(toned);

  int32_t l = Trunc(Dot(p.matRgbToYcc1, toned[0], toned[1], toned[2]));
  int32_t k1 = Trunc(Dot(p.matRgbToYcc1 + 3, toned[0], toned[1], toned[2]));
  const int32_t k2 = Trunc(Dot(p.matRgbToYcc1 + 6, toned[0], toned[1], toned[2]));
  // The boost must precede the magnitude below, because the boosted k1 takes part in choosing the
  // gain entry.
  if (c.chromaBoostEnable == 1) k1 = Div(Mul(k1, 9), 8);
  const int32_t magGain = c.chromaMagGain[std::min<int64_t>(std::max(Abs(k1), Abs(k2)), 32767)];
  const int32_t k1g = Div(Mul(magGain, k1), 128), k2g = Div(Mul(magGain, k2), 128);
  int32_t k1n, k2n;
  if (c.chromaCurveMode == 0) {
    // The curve is applied to the larger component and the smaller one follows in proportion,
    // which keeps the hue. With k1g = 50, k2g = 100 and a curve value of 60, k1n is 60 * 50 / 100
    // = 30. Equal magnitudes, including two zeros, take the other branch, where the zero test
    // prevents a division by 0.
    if (Abs(k1g) < Abs(k2g)) {
      k2n = Curve(c, k2g);
      k1n = k2g == 0 ? 0 : Div(Mul(k2n, k1g), k2g);
    } else {
      k1n = Curve(c, k1g);
      k2n = k1g == 0 ? 0 : Div(Mul(k1n, k2g), k1g);
    }
  } else {
    // The curve is read at the larger component before the magnitude gain, and its value scales
    // both gained components, 128 being neutral.
    const int32_t h = Curve(c, Abs(k1) < Abs(k2) ? k2 : k1);
    k1n = Div(Mul(h, k1g), 128), k2n = Div(Mul(h, k2g), 128);
  }

  const int32_t kA = Div(c.skewA, 16), kB = Div(c.skewB, 16), kC = Div(c.skewC, 16), kD = Div(c.skewD, 16);
  // In the linear case bit 14 stands in for the sign. It agrees with the real sign only within
  // -16384..16383: 20000 counts as negative here.
  const bool s1 = linear ? ((k1n >> 14) & 1) != 0 : k1n < 0;
  const bool s2 = linear ? ((k2n >> 14) & 1) != 0 : k2n < 0;
  const int32_t u1 = Mul(s1 ? Add(kB, kD) : kD, k1n), u2 = Mul(s2 ? Add(kA, kC) : kC, k2n);
  // Divides by 512 with halves rounded away from zero: 256 gives 1, -256 gives -1, and 255 and
  // -255 give 0.
  auto rnd = [](int32_t u) { return Add(u, u < 0 ? 255 : 256) >> 9; };
  // Each component takes its correction from the other one. Both sums use the uncorrected k1n and
  // k2n, so neither result may be fed into the other.
  const int32_t k2s = ClampTo32(Add(k2n, rnd(u1)), -32768, 32767), k1s = ClampTo32(Add(k1n, rnd(u2)), -32768, 32767);

  if (c.lumaReduceEnable == 1) {
    // The table entry is chosen from the luma before either reduction. Only the excess of a
    // component over its threshold counts: an excess of 2048 with an entry of 512 takes off 2048 *
    // 512 >> 10 = 1024.
    const int32_t j = ClampTo32(l >> 8, 0, 255);
    const int32_t e1 = std::max(Sub(k1s, c.lumaReduceThr1), 0), e2 = std::max(Sub(k2s, c.lumaReduceThr2), 0);
    l = Sub(Sub(l, Mul(e1, c.lumaReduceTab1[j]) >> 10), Mul(e2, c.lumaReduceTab2[j]) >> 10);
    l = std::max(l, 0);
  }
  return ThroughMatrix(p.matYccToRgb1, l, k1s, k2s);  // test point 0x5001
}

// A tame matrix stays within 0.1 of near per element; a wild one ignores near.
void RandomMatrix(Random& rnd, double* m, const double* near, bool wild) {
  for (int i = 0; i < 9; ++i) m[i] = wild ? rnd.Real(-4.0, 4.0) : near[i] + rnd.Real(-0.1, 0.1);
}

void RandomRgb(Random& rnd, RgbScene& scene) {
  NeutralRender& n = scene.n;
  Tables& t = scene.t;
  XelRenderContext& c = n.ctx;
  XelRenderParams& p = n.params;
  RandomSamples(rnd, n.in.r), RandomSamples(rnd, n.in.g), RandomSamples(rnd, n.in.b);
  RandomSamples(rnd, n.mid0), RandomSamples(rnd, n.mid1), RandomSamples(rnd, n.mid2);
  RandomScale(rnd, c, t);
  const bool wild = rnd.Coin();
  // Tame rounds keep the values in an ordinary range so that the later stages are not just
  // saturated. Wild rounds leave the random scale in place to provoke wrapping.
  if (!wild) c.scaleNum = c.scaleDen = 1024, c.inputScaleMode = 0, c.falloffMix /= 2;

  c.levelPercent = rnd.Pick({100, rnd.Int(-300, 300)});
  // The multiplier is a 64-bit word: some rounds take one beyond 32 bits.
  const int64_t wideMultiplier = (int64_t{rnd.Pick({1, -1})} << 32) + rnd.Int(-1024, 1024);
  c.levelMultiplier = rnd.Int(0, 7) == 0 ? wideMultiplier : rnd.Pick({1024, rnd.Int(-1024, 1024)});
  c.satMeasureMode = rnd.Pick({0, 1});
  c.satWeightR = rnd.Int(-2048, 2048), c.satWeightG = rnd.Int(-2048, 2048), c.satWeightB = rnd.Int(-2048, 2048);
  c.darkChromaMode = rnd.Pick({0, 1, 3, 255});
  t.bySat = RandomTable<uint16_t>(rnd, 1024, 0, 2048), t.pos = RandomTable<uint16_t>(rnd, 1024, 0, 2048);
  t.neg = RandomTable<uint16_t>(rnd, 1024, 0, 2048), t.gb = RandomTable<uint16_t>(rnd, 1024, 0, 2048);
  c.satTableBySat = t.bySat.data(), c.satTablePos = t.pos.data(), c.satTableNeg = t.neg.data();
  c.satTableGb = t.gb.data();
  // Half of the rounds make the mark equal to the negative table, which switches that table off in
  // RgbPixel.
  c.satTableMark = rnd.Coin() ? c.satTableNeg : nullptr;
  if (wild) {
    c.kC1r = rnd.Int(-4096, 4096), c.kC1b = rnd.Int(-4096, 4096), c.kC2r = rnd.Int(-4096, 4096);
    c.kC2b = rnd.Int(-4096, 4096), c.kYr = rnd.Int(-2048, 2048), c.kYg = rnd.Int(-2048, 2048);
    c.kYb = rnd.Int(-2048, 2048);
  }
  c.gainC1Pos = rnd.Int(-512, 512), c.gainC1Neg = rnd.Int(-512, 512);
  c.gainC2Pos = rnd.Int(-512, 512), c.gainC2Neg = rnd.Int(-512, 512);
  c.chromaCap = rnd.Pick({1 << 30, rnd.Int(-5000, 60000)});
  t.gain = RandomTable<uint16_t>(rnd, n.in.r.size(), 0, 65535);
  c.gainPlane = rnd.Coin() ? t.gain.data() : nullptr;
  // Two bytes per 16-bit entry and no padding, which matches the plain row-by-row index in
  // RgbPixel.
  c.gainStride = n.in.width * 2;
  c.gainPlaneEnable = rnd.Pick({0, 1});
  c.offsetEnable = rnd.Pick({0, 1});
  c.offsetR = rnd.Int(-3000, 3000), c.offsetG = rnd.Int(-3000, 3000), c.offsetB = rnd.Int(-3000, 3000);

  RandomMatrix(rnd, p.matYccToRgb1, reference::kYccToRgb, wild);
  RandomMatrix(rnd, p.matRgbMix, reference::kIdentity, wild);
  RandomMatrix(rnd, p.matRgbToYcc1, reference::kRgbToYcc, wild);
  RandomMatrix(rnd, p.matSecond, reference::kIdentity, wild);
  t.toneC = RandomTable<int32_t>(rnd, 65536, -70000, 140000);
  t.toneA = RandomTable<int32_t>(rnd, 65536, -1000, 70000);
  c.toneTableC = t.toneC.data(), c.toneTableA = t.toneA.data();

  c.chromaBoostEnable = rnd.Pick({0, 1});
  t.magGain = RandomTable<uint16_t>(rnd, 32768, 0, wild ? 65535 : 400);
  c.chromaMagGain = t.magGain.data();
  t.curve = RandomTable<int32_t>(rnd, 65536, wild ? -(1 << 22) : -40000, wild ? 1 << 22 : 40000);
  t.curve2048 = RandomTable<int32_t>(rnd, 2048, -(1 << 20), 1 << 20);
  // Half of the rounds use the full table, a quarter the short one and a quarter neither, so the
  // three paths of Curve are reached.
  const int curve = rnd.Pick({0, 0, 1, 2});
  c.chromaCurve65536 = curve == 0 ? t.curve.data() : nullptr;
  c.chromaCurve2048 = curve == 1 ? t.curve2048.data() : nullptr;
  c.chromaCurveMode = rnd.Pick({0, 0, 1});
  c.skewA = rnd.Int(-8192, 8192), c.skewB = rnd.Int(-8192, 8192), c.skewC = rnd.Int(-8192, 8192);
  c.skewD = rnd.Int(-8192, 8192);
  // linearOut1 stays 1, so linearOut2 alone decides how RgbPixel reads the signs.
  p.linearOut1 = 1, p.linearOut2 = rnd.Pick({0, 1});
  c.lumaReduceEnable = rnd.Pick({0, 1});
  t.reduce1 = RandomTable<uint16_t>(rnd, 256, 0, 4096), t.reduce2 = RandomTable<uint16_t>(rnd, 256, 0, 4096);
  c.lumaReduceTab1 = t.reduce1.data(), c.lumaReduceTab2 = t.reduce2.data();
  c.lumaReduceThr1 = rnd.Int(-2000, 20000), c.lumaReduceThr2 = rnd.Int(-2000, 20000);
}

TEST(PlainForm, RgbFrontAndSecondSourceMatchOnRandomWords) {
  Random rnd{4242};
  // The generator is seeded once outside this loop, so each test point gets new contexts; a change
  // to the number of draws alters the rounds that follow.
  for (const int32_t testPoint : {0x1011, 0x5001, 0x2001, 0x2002, 0x1001, 0x1002}) {
    std::set<int> distinct;
    for (int round = 0; round < 40; ++round) {
      RgbScene scene(round % 2 == 0 ? 203 : 37);
      RandomRgb(rnd, scene);
      NeutralRender& n = scene.n;
      n.params.testPoint = testPoint;
      // Threads change with a period of 3 and kernel forms with a period of 4, so over 40 rounds
      // each thread count meets both forms.
      SetWorkerThreadCount(round % 3 == 0 ? 3 : 1);
      DisableAvx2ForTesting(round % 4 >= 2);
      ASSERT_EQ(RenderRowsRgb(&n.ctx, n.size()), Status::kOk);
      for (int y = 0; y < n.in.height; ++y)
        for (int x = 0; x < n.in.width; ++x) {
          const size_t at = static_cast<size_t>(y) * n.in.width + x;
          const std::array<uint16_t, 3> want = RgbPixel(scene, x, y);
          const std::array<uint16_t, 3> got = {n.out0[at], n.out1[at], n.out2[at]};
          ASSERT_EQ(got, want) << "test point " << std::hex << testPoint << std::dec << ", round " << round << " at "
                               << x << ", " << y;
          distinct.insert(want[0]);
        }
    }
    // Not a check of the clamps alone: the outputs took thousands of values (hundreds after toneTableC,
    // whose random entries lie outside the codes two times in three).
    EXPECT_GT(distinct.size(), testPoint == 0x1002 ? 300u : 1000u) << std::hex << testPoint;
  }
  SetWorkerThreadCount(0);
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::render
