// The extra planes of the extended pyramid: at each middle level two planes, one for red and one for
// blue, grade coloured edges (the colour changing in one direction only while the green shows an edge or
// a bright run) and merge them with the coarser level's. At full size they are upsampled, rescaled by how
// far a pixel's red or blue stands above bounds set by its green and its other colour, and taken off
// the colour differences after the chroma blend: a correction of colour fringes.
#include "rawnr/extra_planes.h"

#include <vector>

#include "rawnr/upsample.h"

namespace xel::rawnr {
namespace {

// Keeps the low 16 bits of a 32-bit value as a signed number, so a sum that leaves the range wraps
// instead of saturating: 40000 becomes -25536.
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(v); }
// The magnitude of a 16-bit value by complement: -1 counts as 0.
inline int32_t Complement16(int32_t v) { return Low16(v) < 0 ? static_cast<int16_t>(~Low16(v)) : Low16(v); }

// ---- Middle levels -------------------------------------------------------------------------------------

constexpr ExtraLevelRecord MakeLevelRecord(int32_t brightLevel, int32_t combination, int32_t greenWindow,
                                           int32_t coarseMode) {
  // Words come in pairs, red then blue, read as P[k + side]; the ones not set here stay zero. That
  // leaves every step limit at 0, the green stop and the skip test off, and both window codes for
  // the vertical and diagonal tests at their widest setting.
  ExtraLevelRecord p{};
  p.word[4] = p.word[5] = p.word[16] = p.word[17] = p.word[28] = brightLevel;
  p.word[6] = p.word[7] = p.word[18] = p.word[19] = p.word[29] = p.word[32] = p.word[33] = 1;
  p.word[30] = p.word[31] = combination;
  // Mode 0 ignores the coarser plane, 1 takes it alone, and 2 or 3 take the larger of it and this
  // level's score.
  p.word[34] = p.word[35] = coarseMode;
  p.word[41] = greenWindow;
  p.word[46] = p.word[48] = 8;
  for (int k = 49; k <= 52; ++k) p.word[k] = 24;
  return p;
}
// Combination 2 leaves the horizontal score out at this level; the other two levels use 0, the
// largest of all four directions. Green window code 0 gives a half width of 10, code 5 a half
// width of 5.
constexpr ExtraLevelRecord kLevel8Record = MakeLevelRecord(10000, 2, 0, 0);
constexpr ExtraLevelRecord kLevel4Record = MakeLevelRecord(13000, 0, 5, 0);
constexpr ExtraLevelRecord kLevel2Record = MakeLevelRecord(13000, 0, 5, 3);

// Four segments from entries 0, 16, 32 and 64, the slope term shifted; limited to 255 from above.
constexpr CurveShape kExtraThresholdCurve{{0, 16, 32, 64, 256, 256}, {4, 5, 5, 6, 6}, SlopeRounding::kShift};

// Limits for one direction test. A step between -down and up counts for neither direction, green
// is the bright level for the run and for both green tests, and greenStop and skip are switches.
struct DirectionParams {
  int32_t down, up, green, run, greenStop, skip;
};

// 0..3 from the larger green change to either end of a window, less the noise value.
inline int32_t EdgeLevel(int32_t toFirst, int32_t toLast, int32_t shiftCode, int32_t gain, int32_t noise) {
  // The shift comes before the complement, so a fall grades slightly lower than an equal rise.
  // With noise 24, gain 8 and no further shift, +480 gives 30 - 24 = 6 and grade 3, while -480
  // gives 29 - 24 = 5 and grade 2.
  const int32_t e = Clamp(
      (std::max(Complement16(toFirst >> 4), Complement16(toLast >> 4)) >> RecordShift(2 * shiftCode)) - noise, 0, 63);
  // A gain of 16 or more yields the top grade whatever the edge, even when e is 0.
  return gain < 16 ? std::min((e * gain) >> 4, 3) : 3;
}

// 3 when `run` consecutive samples exceed the level.
inline int32_t BrightRun(const int32_t* q, int count, int32_t run, int32_t level) {
  // A run of 0 switches the test off; without this return the first sample would satisfy length >=
  // 0 and grade 3. A run of 1 needs just one sample above the level.
  if (run == 0) return 0;
  int32_t length = 0;
  for (int i = 0; i < count; ++i) {
    length = q[i] > level ? length + 1 : 0;
    if (length >= run) return 3;
  }
  return 0;
}

// A stretch of steps succeeds when either counter reaches `target` after its last step.
inline bool MonotoneStretch(const int32_t* steps, int count, int32_t down, int32_t up, int target) {
  // The callers pass as many steps as the target, so a counter reaches it only if no step reset
  // it: the whole stretch must keep one direction. A step from -down up to just under up feeds
  // both counters. With both limits 0, a flat step counts as above and resets below.
  int32_t below = 0, above = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t d = steps[i];
    if (d < up) {
      below += 1;
      above = d < -down ? 0 : above + 1;
    } else {
      below = 0;
      above += 1;
    }
  }
  return below == target || above == target;
}

// The direction test over colour c(-n..n) and green q(-n..n), given centred at index n.
int32_t DirectionScore(const int32_t* c, const int32_t* q, int n, const DirectionParams& p, int32_t shiftCode,
                       int32_t gain, int32_t noise) {
  // With n = 0 there are no steps to test and f stays 1.
  int32_t f = 1;
  bool greenBelow = false, greenAbove = false;
  for (int i = 1; i <= n; ++i) greenBelow |= q[n - i] >= p.green, greenAbove |= q[n + i] >= p.green;
  // When the switch is on, green at or above the level on both sides of the centre rejects the
  // site before any step is looked at.
  if (p.skip != 0 && greenBelow && greenAbove) {
    f = 0;
  } else if (n >= 1) {
    // Each side is walked outward from the centre with its own flags, so a side can be found
    // inconsistent by itself before the two are compared.
    bool up[2] = {false, false}, down[2] = {false, false}, blocked[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
      for (int i = 1; i <= n; ++i) {
        const int at = side == 0 ? n - i : n + i;
        // A bright green ends this side's walk; the steps seen before it still count. The site is
        // rejected for this reason only if both sides are cut short.
        if (p.greenStop == 1 && q[at] >= p.green) {
          blocked[side] = true;
          break;
        }
        // Both forms subtract the later sample from the earlier one along the window, so a sign
        // means the same on either side. A steady ramp 10, 20 .. 70 gives -10 throughout and
        // passes; a peak 10, 20, 30, 40, 30, 20, 10 gives -10 on one side and +10 on the other and
        // fails.
        const int32_t d = side == 0 ? c[n - i] - c[n - i + 1] : c[n + i - 1] - c[n + i];
        if (d < p.up) {
          down[side] |= d < -p.down;
        } else {
          up[side] = true;
        }
      }
    }
    if ((up[0] && down[0]) || (up[1] && down[1]) || (blocked[0] && blocked[1]))
      f = 0;
    else
      f = (!down[0] && !down[1]) || (!up[0] && !up[1]) ? 1 : 0;
  }
  // The edge is measured from the centre to the two ends of the green window, not from end to end,
  // so a ridge at the centre registers as well.
  const int32_t level = EdgeLevel(q[0] - q[n], q[2 * n] - q[n], shiftCode, gain, noise);
  // The bright run is outside the product with f, so it grades 3 even where the colour changes
  // direction.
  return std::max(level * f, BrightRun(q, 2 * n + 1, p.run, p.green));
}

// Inputs of one pass over a level for one colour. The side is also the offset into the record's
// word pairs, and an empty coarse plane counts as zeros.
struct LevelPass {
  const ExtraLevelRecord* record;
  ConstView16 colour, green, coarse;
  View16 out;
  int side;  // 0 red, 1 blue
};

// Each site gets the scores of four directions, combines them as the record says, merges the
// coarser plane and writes the result. The inputs are only read, so rows can run in any order.
void RunLevelPass(const LevelPass& pass, const std::array<int32_t, 256>& table, const CancelWord& cancel) {
  const int32_t* P = pass.record->word;
  const int s = pass.side;
  const int w = static_cast<int>(pass.colour.width());
  const int h = static_cast<int>(pass.colour.height());
  // Code 0 gives a window of 21 samples. Each step of word 43 takes 4 off, which keeps hh even
  // (10, 8, 6 ..); the centred stretch below relies on that to have exactly hh steps.
  const int nh = 21 - 4 * P[43], ng = 21 - 2 * P[41];
  // These two pairs are stored the other way round: red reads words 38 and 40, blue 37 and 39.
  const int nv = 7 - 2 * P[38 - s], nd = 7 - 2 * P[40 - s];
  // Windows reach no farther than the rows and columns the pass leaves alone.
  constexpr int kRowReach = 5, kMaxHalf = 10;
  // The clamps hold the windows within the fixed arrays and, for the slanted and vertical ones,
  // within the five rows left out above and below. Raising a limit means enlarging the arrays or
  // the row margin with it.
  const int hh = Clamp(nh / 2, 0, kMaxHalf), hg = Clamp(ng / 2, 0, kMaxHalf);
  const int hv = Clamp(nv / 2, 0, kRowReach), hd = Clamp(nd / 2, 0, kRowReach);
  // This works out to the largest of hh, hg and hd, so no window leaves the row. The vertical
  // window does not move sideways and needs no margin. Columns outside the margin are not written.
  const int margin = std::max({2 * hh + 1, 2 * hg + 1, 2 * hd + 1}) / 2;
  const DirectionParams vertical{P[0 + s], P[2 + s], P[4 + s], P[6 + s], P[8 + s], P[10 + s]};
  const DirectionParams diagonal{P[12 + s], P[14 + s], P[16 + s], P[18 + s], P[20 + s], P[22 + s]};
  const int cw = static_cast<int>(pass.coarse.width());
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{kRowReach, h - kRowReach, pass.colour.width()}, cancel, [&](int y) {
        // The scratch belongs to the row's call, so rows running on different threads do not share
        // it.
        int32_t c[2 * kMaxHalf + 1], q[2 * kMaxHalf + 1], steps[2 * kMaxHalf];
        const int16_t* colourRow = pass.colour.row(y);
        const int16_t* greenRow = pass.green.row(y);
        int16_t* out = pass.out.row(y);
        const CoarseRows coarseRows = pass.coarse.empty() ? CoarseRows{} : CoarseRowsFor(pass.coarse, y);
        for (int x = margin; x < w - margin; ++x) {
          const int32_t g = greenRow[x];
          // The table has 256 entries for 14-bit greens: 16383 >> 6 is 255. The clamp covers
          // values outside that range.
          const int32_t noise = table[Clamp(g >> 6, 0, 255)];
          // Horizontal: a monotone colour run beside the site, graded by the green edge or a bright run.
          for (int i = -hh; i <= hh; ++i) c[i + hh] = colourRow[x + i];
          for (int j = 0; j < 2 * hh; ++j) steps[j] = c[j] - c[j + 1];
          const int32_t down = P[24 + s], up = P[26 + s];
          bool monotone = false;
          // A zero word also accepts a ramp lying wholly to the left or wholly to the right of the
          // site, ending at it. The built-in level records set it to 1 and accept only the centred
          // stretch.
          if (P[32 + s] == 0)
            monotone = MonotoneStretch(steps, hh, down, up, hh) || MonotoneStretch(steps + hh, hh, down, up, hh);
          // With hh = 10 this takes steps 5 to 14, the samples x - 5 to x + 5, and all ten must
          // agree in direction.
          if (!monotone) monotone = MonotoneStretch(steps + hh - hh / 2, 2 * (hh / 2), down, up, hh);
          for (int i = -hg; i <= hg; ++i) q[i + hg] = greenRow[x + i];
          const int32_t levelH = EdgeLevel(greenRow[x - hg] - g, greenRow[x + hg] - g, P[45], P[46], noise);
          // As in the other directions, a bright run does not need the monotone colour.
          const int32_t scoreH = std::max(levelH * (monotone ? 1 : 0), BrightRun(q, 2 * hg + 1, P[29], P[28]));
          // Vertical and the two diagonals.
          // The window along (dx, dy) per step, its minus side first.
          auto score = [&](int n, int dx, int dy, const DirectionParams& p) {
            // The arrays used for the horizontal window are refilled here, so scoreH has to be
            // finished before the first call.
            for (int i = -n; i <= n; ++i) {
              c[i + n] = pass.colour.row(y + i * dy)[x + i * dx];
              q[i + n] = pass.green.row(y + i * dy)[x + i * dx];
            }
            return DirectionScore(c, q, n, p, P[47], P[48], noise);
          };
          const int32_t scoreV = score(hv, 0, 1, vertical);
          const int32_t scoreD1 = score(hd, 1, 1, diagonal);
          const int32_t scoreD2 = score(hd, 1, -1, diagonal);  // the plus side up and to the right
          int32_t v;
          switch (P[30 + s]) {
            case 0:
              v = std::max({scoreH, scoreV, scoreD1, scoreD2});
              break;
            case 1:
              v = scoreH;
              break;
            case 2:
              v = std::max({scoreV, scoreD1, scoreD2});
              break;
            default:
              v = scoreV;
          }
          const int32_t u = pass.coarse.empty() ? 0 : UpsampleAt<Halving::kShift>(coarseRows, cw, x);
          // The replacement comes after the switch, so in mode 1 this level's own scores have no
          // effect at all.
          if (P[34 + s] == 1) v = u;
          if (P[34 + s] == 2 || P[34 + s] == 3) v = std::max(u, v);
          out[x] = static_cast<int16_t>(v);
        }
      }));
}

// ---- Full size -----------------------------------------------------------------------------------------

struct ChromaMeasures {
  // Built around the luma, each value tells how high blue or red would stand if the pixel's chroma
  // were held to a small size; it serves as a lower limit for the bounds.
  int32_t compressedBlue, compressedRed;  // blue and red with their chroma compressed
};

ChromaMeasures Measure(int32_t r, int32_t g, int32_t b, int32_t k0, int32_t k1, int32_t k2, int32_t k3) {
  // The luma weights add up to 256 and each chroma row's weights add up to 0, so a grey pixel
  // gives its own level and zero chroma.
  const int32_t y = (77 * r + 150 * g + 29 * b) >> 8;
  const int32_t c1 = (128 * b - 43 * r - 85 * g) >> 8;
  const int32_t c2 = (128 * r - 21 * b - 107 * g) >> 8;
  const int32_t a1 = Complement16(c1), a2 = Complement16(c2);
  // The chroma's length is estimated without a square root as the larger part plus 51/128 of the
  // smaller.
  const int32_t m = Low16((a1 <= a2 ? a1 * 51 / 128 + a2 : a1 + a2 * 51 / 128) >> RecordShift(k0));
  const int32_t v = m >= 1024 ? 1023 : std::max(m, k1);
  // Counts the doublings of v above 8, which scales the division-free reciprocal that follows. For
  // v = 100, e is 4.
  const int32_t e = m >= 1024 ? 7 : (v > 8) + (v > 16) + (v > 32) + (v > 64) + (v > 128) + (v > 256) + (v > 512);
  // Together with the shift by e + 7, q stands for a factor of roughly 8 / v, so large chroma is
  // squeezed towards a nearly constant size. For v = 100, 3200 >> 4 is 200, q is 56 + 128 = 184
  // and the factor is 184 / 2048, about 0.09.
  const int32_t q = Clamp(256 - ((v * 32) >> e), 0, 127) + 128;
  const int32_t p1 = Clamp((Low16((a1 * q) >> (e + 7)) * k3) >> 7, 0, 16383);
  const int32_t p2 = Clamp((Low16((a2 * q) >> (e + 7)) * k2) >> 7, 0, 16383);
  // The sign is put back by complement, the inverse of how the magnitude was taken.
  return {Clamp(y + (c1 < 0 ? ~p1 : p1), 0, 16383), Clamp(y + (c2 < 0 ? ~p2 : p2), 0, 16383)};
}

// The larger of two linear bounds over the other colour s and the green g, each kept to 16 bits.
inline int32_t BoundPair(const int32_t* k, int a, int b, int c, int d, int32_t s, int32_t g) {
  // The products are shifted one by one before the sum, and negative ones round down. With the
  // built-in red words and s = g = 1000, the first bound is -348 + 1324 = 976 and the second 406 +
  // 515 = 921, so 976 is used.
  const int32_t first = Low16(((k[a] * s) >> 8) + ((k[b] * g) >> 8));
  const int32_t second = Low16(((k[c] * s) >> 8) + ((k[d] * g) >> 8));
  return Clamp(std::max(first, second), 0, 16383);
}

// The edge measure of a plane at (y, x).
inline int32_t EdgeOf(ConstView16 p, int y, int x, int32_t mode) {
  // Reads one sample in each direction, so the caller must keep off the plane's border rows and
  // columns.
  const int16_t* up = p.row(y - 1);
  const int16_t* mid = p.row(y);
  const int16_t* down = p.row(y + 1);
  const int32_t dv = mode == 0 ? Low16(up[x] - down[x]) : (up[x] - down[x]) / 2;
  const int32_t dh = mode == 0 ? Low16(mid[x + 1] - mid[x - 1]) : Low16(mid[x - 1] - mid[x + 1]);
  const int32_t u = Complement16(dv), w = Complement16(dh);
  // The same length estimate as for chroma, then halved: 256 and 128 give (256 + 51) >> 1 = 153.
  return Low16((std::max(u, w) + std::min(u, w) * 51 / 128) >> 1);
}

// Words 45 to 51, the slopes of the green weight, stay zero while its bases are 171, so the weight
// is 171 for every green. Word 61 is 0 and word 62 is 1: with this record the red extra samples
// are rescaled to 0 and only blue ones can survive.
constexpr ExtraFilterRecord MakeFilterRecord() {
  ExtraFilterRecord f{};
  constexpr int32_t head[30] = {0, 0, 0, 4, 1, 6, 1, 6,  2,  2, 1, 1, 383, 383, 1,
                                1, 1, 0, 0, 0, 4, 0, 12, 16, 0, 0, 0, 0,   8,   0};
  constexpr int32_t bounds[8] = {-89, 56, 104, -466, 339, 174, 132, 840};
  constexpr int32_t tail[12] = {0, 16, 16, 27, 12, 1000, 1000, 2000, 1400, 32, 32, 1};
  for (int i = 0; i < 30; ++i) f.word[i] = head[i];
  for (int i = 0; i < 8; ++i) f.word[33 + i] = bounds[i];
  f.word[41] = 4, f.word[42] = 12, f.word[43] = 113, f.word[44] = 89;
  for (int i = 52; i <= 58; ++i) f.word[i] = 171;
  f.word[59] = f.word[60] = 13107;
  f.word[62] = 1;
  for (int i = 0; i < 12; ++i) f.word[65 + i] = tail[i];
  return f;
}

// All four sets of bounds are equal, so a colour at or above its base falls in the last zone and
// gets the full amount. Word 39 turns the red correction off and word 40 turns the blue one on.
constexpr ExtraCorrectionRecord MakeCorrectionRecord() {
  ExtraCorrectionRecord c{};
  constexpr int32_t bounds[8] = {-89, 56, 104, -466, 339, 174, 132, 840};
  for (int set = 0; set < 4; ++set)
    for (int i = 0; i < 8; ++i) c.word[3 + 8 * set + i] = bounds[i];
  c.word[35] = 4, c.word[36] = 5, c.word[37] = 113, c.word[38] = 89, c.word[39] = 0, c.word[40] = 1;
  return c;
}

// The words of one side of the filter record.
struct FilterSide {
  // Each field holds an index into the record, not a value, so one routine can serve both colours.
  int edgeOffset, edgeGain, greenOffset, greenGain, edgeCap;  // wEdge
  int sectorSwitch, multBase, addBase;                        // mult/add at base + 2n
  int margin, gainSwitch, gainValue, loScale, hiScale;
  int fScale, fShift, fOffset;
  int bound0, bound1, bound2, bound3;
  int onSwitch, onLimit;
};
constexpr FilterSide kRedSide{72, 68, 70, 66, 74, 16, 18, 24, 14, 0, 2, 4, 6, 8, 10, 12, 33, 37, 35, 39, 61, 59};
constexpr FilterSide kBlueSide{73, 69, 71, 67, 75, 17, 19, 25, 15, 1, 3, 5, 7, 9, 11, 13, 34, 38, 36, 40, 62, 60};

int32_t RescaleExtra(const int32_t* F, const FilterSide& side, int32_t sample, bool logicalShift, int32_t own,
                     int32_t other, int32_t green, int32_t compressed, int32_t eOwn, int32_t eG, int32_t t,
                     int32_t extra) {
  // Each ramp is 32 from its offset upward and falls below it. With offset 1400 and gain 12, an
  // edge of 1144 gives -12 + 32 = 20. Negative ramps are cut to 0 before the product, or two of
  // them would multiply to a positive weight.
  const int32_t u1 = std::min((((eOwn - F[side.edgeOffset]) * F[side.edgeGain]) >> 8) + 32, 32);
  const int32_t u2 = std::min((((eG - F[side.greenOffset]) * F[side.greenGain]) >> 8) + 32, 32);
  const int32_t wEdge = std::max(std::min((std::max(u1, 0) * std::max(u2, 0)) >> 5, F[side.edgeCap]), 0);
  int n = 2;
  // The sector tells how the colour's edge compares with the green's: up to one, up to two, or
  // more than two times as strong. With the switch off, sector 2 is used throughout.
  if (F[side.sectorSwitch] != 0) n = eOwn > 2 * eG ? 2 : eOwn > eG ? 1 : 0;
  const int32_t mult = F[side.multBase + 2 * n], add = F[side.addBase + 2 * n];
  const int32_t L = F[side.margin] + eG;
  // Finds, by successive halving, how many eighths of L the edge exceeds its sector's start by.
  // With L = 800, n = 2 and eOwn = 2210, d is 610: 400 comes off, then 200, and the 10 left is
  // below 100, so the code is 6. Comparisons are strict, so an exact multiple falls to the code
  // below.
  int32_t d = std::max(eOwn - n * L, 0);
  const int32_t b3 = d > L;
  int32_t b2 = 0, b1 = 0;
  if (d > (L >> 1)) d = std::max(d - (L >> 1), 0), b2 = 1;
  if (d > (L >> 2)) d = std::max(d - (L >> 2), 0), b1 = 1;
  const int32_t b0 = d > (L >> 3);
  // An excess above L counts as 8 whatever the lower bits say.
  const int32_t code = std::min(8 * b3 + 4 * b2 + 2 * b1 + b0, 8);
  int32_t gain = ((code * mult) >> 2) + add + (F[76] != 0 ? wEdge : 0);
  gain = Clamp(gain, 0, 32);
  // The override comes after the clamp, so a fixed gain replaces the computed one entirely.
  if (F[side.gainSwitch] != 0) gain = F[side.gainValue];
  // The gain is in 32nds and acts on the low amount, taken from the colour's own edge. The high
  // amount comes from the green edge alone.
  const int32_t lo = Clamp((gain * ((F[side.loScale] * eOwn) >> 1)) >> 5, 0, 16383);
  const int32_t hi = Clamp((F[side.hiScale] * eG) >> 1, 0, 16383);
  // Red is shifted as an unsigned value and blue as a signed one, which matters for negative
  // samples: -64 gives 1023 for red and -1 for blue.
  const int32_t top = logicalShift ? static_cast<int32_t>(static_cast<uint16_t>(sample) >> 6) : sample >> 6;
  // Blends from lo to hi as the sample nears the top of its range. With the built-in words it is
  // (top * 10 >> 2) - 383: 0 up to top = 153, 254 at top = 255.
  const int32_t f = Clamp(((top * (F[side.fScale] + 8)) >> std::max(3 - F[side.fShift], 0)) - F[side.fOffset], 0, 256);
  const int32_t bound =
      std::max(compressed, BoundPair(F, side.bound0, side.bound1, side.bound2, side.bound3, other, green));
  const int32_t excess = own - bound;
  const int32_t on = F[side.onSwitch] != 0 && green < F[side.onLimit] && excess >= 0;
  // The cap at the excess means the amount cannot pull the colour below its bound.
  const int32_t amount = std::min(f * (hi - lo) / 256 + lo, excess);
  // The grade counts in quarters. An amount of 400 with weight 171 gives 267, and grade 3 turns
  // that into 801 >> 2 = 200.
  return Low16((Low16((amount * t * on) >> 8) * extra) >> 2);
}

// The amount an extra sample takes off a colour difference, by the zone the colour lies in.
int32_t CorrectionAmount(const int32_t* C, int side, int32_t own, int32_t other, int32_t green, int32_t compressed,
                         int32_t extra) {
  // Four bounds from four sets of eight words, each set interleaving the red and blue
  // coefficients.
  int32_t t[4];
  for (int k = 0; k < 4; ++k)
    t[k] = BoundPair(C, 3 + side + 8 * k, 7 + side + 8 * k, 5 + side + 8 * k, 9 + side + 8 * k, other, green);
  const int32_t base = std::max(t[0], compressed);
  int zone;
  if (own < base)
    zone = 0;
  else if (own < compressed || own < t[1])
    zone = 1;
  else if (own < t[2])
    zone = 2;
  else if (own < t[3])
    zone = 3;
  else
    zone = 4;
  if (C[39 + side] == 0 || own - base < 0) return 0;
  // Limits the reduction to the distance above the base, then the zone passes on a quarter, a
  // half, three quarters or all of it: 25, 50, 75 or 100 out of 100.
  const int32_t a = std::min(extra, own - base);
  switch (zone) {
    case 1:
      return a >> 2;
    case 2:
      return a >> 1;
    case 3:
      return (a >> 1) + (a >> 2);
    case 4:
      return a;
    default:
      return 0;
  }
}

}  // namespace

ExtraLevelRecord ExtraLevelRecordOf(uint32_t level) {
  switch (level) {
    case 8:
      return kLevel8Record;
    case 4:
      return kLevel4Record;
    case 2:
      return kLevel2Record;
    // A zero record grades nothing: gain 0 and run 0 make every score 0, and coarse mode 0 ignores
    // the coarser plane.
    default:
      return {};
  }
}

ExtraFilterRecord ExtraFilterRecordFor(int32_t setupLevel) {
  ExtraFilterRecord f = MakeFilterRecord();
  // The three words are taken off red, green and blue before the colours are measured.
  f.word[30] = f.word[31] = f.word[32] = setupLevel;
  return f;
}

ExtraCorrectionRecord ExtraCorrectionRecordFor(int32_t setupLevel) {
  ExtraCorrectionRecord c = MakeCorrectionRecord();
  c.word[0] = c.word[1] = c.word[2] = setupLevel;
  return c;
}

bool BuildExtraPlanesMid(const ExtraLevelRecord& record, const ExtraPlanesMid& planes, const CancelWord& cancel) {
  // A false result, here or at the end, means the planes may be unwritten or only partly written
  // and must not be used as finished.
  if (cancel.IsSet()) return false;
  std::array<int32_t, 256> table{};
  // The curve's fifth segment runs from 256 to 256 and is empty, so its slope and base are
  // placeholders of 0.
  const int32_t bases[5] = {record.word[49], record.word[50], record.word[51], record.word[52], 0};
  const int32_t slopes[5] = {record.word[53], record.word[54], record.word[55], record.word[56], 0};
  FillCurve(table.data(), kExtraThresholdCurve, slopes, bases, [](int32_t v) { return std::min(v, 255); });
  RunLevelPass({&record, planes.b, planes.green, planes.coarseBlue, planes.blue, 1}, table, cancel);
  RunLevelPass({&record, planes.r, planes.green, planes.coarseRed, planes.red, 0}, table, cancel);
  return !cancel.IsSet();
}

void UpsampleExtraPlane(ConstView16 coarse, View16 out) {
  const int w = static_cast<int>(out.width());
  const int cw = static_cast<int>(coarse.width());
  ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(out.height()), out.width()}, [&](int y) {
    const CoarseRows rows = CoarseRowsFor(coarse, y);
    int16_t* o = out.row(y);
    for (int x = 0; x < w; ++x) o[x] = static_cast<int16_t>(UpsampleAt<Halving::kShift>(rows, cw, x));
  });
}

void BuildExtraPlanesFull(const ExtraFilterRecord& record, const ExtraPlanesFull& planes, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int32_t* F = record.word;
  // The green weight: seven falling segments, each from a base, kept to 0..171.
  constexpr int32_t kStarts[8] = {0, 256, 512, 1024, 1536, 2048, 3072, 16384};
  // One entry for each value a clamped green can take, so the look-up below needs no further
  // check.
  std::vector<int16_t> greenWeight(16384);
  for (int j = 0; j < 7; ++j)
    for (int32_t v = kStarts[j]; v < kStarts[j + 1]; ++v)
      greenWeight[v] =
          static_cast<int16_t>(Clamp(Low16(Low16(F[52 + j]) - (((v - kStarts[j]) * F[45 + j]) >> 8)), 0, 171));
  const int w = static_cast<int>(planes.r.width());
  const int h = static_cast<int>(planes.r.height());
  static_cast<void>(ForEachRowVectorised(PoolRowsOrCaller{1, h - 1, planes.r.width()}, cancel, [&](int y) {
    // The planes come in holding upsampled grades and leave holding amounts, so this must run
    // once, before the chroma correction. Working in place is possible because neighbours are read
    // from the colour planes alone. The first and last rows are not touched.
    int16_t* x1 = planes.red.row(y);
    int16_t* x2 = planes.blue.row(y);
    const int16_t* rr = planes.r.row(y);
    const int16_t* gg = planes.green.row(y);
    const int16_t* bb = planes.b.row(y);
    x1[0] = x2[0] = 0;
    for (int x = 1; x < w - 1; ++x) {
      if (x1[x] == 0 && x2[x] == 0) continue;
      const int32_t r = Clamp(rr[x] - F[30], 0, 16383), g = Clamp(gg[x] - F[31], 0, 16383);
      const int32_t b = Clamp(bb[x] - F[32], 0, 16383);
      const ChromaMeasures m = Measure(r, g, b, F[41], F[42], F[43], F[44]);
      const int32_t t = greenWeight[g];
      // The green edge is shared by both colours; the colour's own edge is measured only for a
      // sample that is not zero.
      const int32_t eG = EdgeOf(planes.green, y, x, F[65]);
      if (x1[x] != 0)
        x1[x] = static_cast<int16_t>(RescaleExtra(F, kRedSide, rr[x], true, r, b, g, m.compressedRed,
                                                  EdgeOf(planes.r, y, x, F[65]), eG, t, x1[x]));
      if (x2[x] != 0)
        x2[x] = static_cast<int16_t>(RescaleExtra(F, kBlueSide, bb[x], false, b, r, g, m.compressedBlue,
                                                  EdgeOf(planes.b, y, x, F[65]), eG, t, x2[x]));
    }
    if (w > 0) x1[w - 1] = x2[w - 1] = 0;
  }));
}

void ApplyExtraPlanesToChroma(const ExtraCorrectionRecord& record, const ExtraChromaPlanes& planes,
                              const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int32_t* C = record.word;
  const int w = static_cast<int>(planes.a.width());
  static_cast<void>(ForEachRowVectorised(
      PoolRowsOrCaller{0, static_cast<int>(planes.a.height()), planes.a.width()}, cancel, [&](int y) {
        int16_t* a = planes.a.row(y);
        int16_t* bd = planes.b.row(y);
        const int16_t* gg = planes.green.row(y);
        const int16_t* x1 = planes.red.row(y);
        const int16_t* x2 = planes.blue.row(y);
        for (int x = 0; x < w; ++x) {
          if (x1[x] == 0 && x2[x] == 0) continue;
          // The colour differences are turned back into red and blue by adding the green. All
          // three values are fixed before either difference changes, so lowering red's does not
          // alter the bounds used for blue.
          const int32_t r = Clamp(Low16(a[x] + gg[x] - C[0]), 0, 16383), g = Clamp(Low16(gg[x] - C[1]), 0, 16383);
          const int32_t b = Clamp(Low16(bd[x] + gg[x] - C[2]), 0, 16383);
          const ChromaMeasures m = Measure(r, g, b, C[35], C[36], C[37], C[38]);
          if (x1[x] != 0)
            a[x] = static_cast<int16_t>(
                Clamp(a[x] - CorrectionAmount(C, 0, r, b, g, m.compressedRed, x1[x]), -16383, 16383));
          if (x2[x] != 0)
            bd[x] = static_cast<int16_t>(
                Clamp(bd[x] - CorrectionAmount(C, 1, b, r, g, m.compressedBlue, x2[x]), -16383, 16383));
        }
      }));
}

}  // namespace xel::rawnr
