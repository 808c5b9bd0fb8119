// The colour-difference estimators and the cell walk of the colour interpolation.
#include "rawdev/colour_modes.h"

#include <algorithm>
#include <cmath>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/row_bands.h"
#include "rawdev/green_modes.h"
#include "rawdev/parity_lanes.h"

namespace xel::rawdev {

int16_t BoundEstimate(int32_t e, int32_t a) {
  const double hi = a * 1.5, lo = a / 1.5;
  if (e > hi)
    e = static_cast<int32_t>(hi);
  else if (e < lo)
    e = static_cast<int32_t>(lo);
  return static_cast<int16_t>(std::clamp(e, 0, 32767));
}

namespace {

// The source and guide around one site.
class Site {
 public:
  Site(PlaneView<const int16_t> s, PlaneView<const int16_t> g, size_t x, size_t y) : s_(s), g_(g), x_(x), y_(y) {}
  int32_t S(int dy, int dx) const { return s_.row(y_ + dy)[x_ + dx]; }
  int32_t G(int dy, int dx) const { return g_.row(y_ + dy)[x_ + dx]; }
  int32_t D(int dy, int dx) const { return S(dy, dx) - G(dy, dx); }

 private:
  PlaneView<const int16_t> s_, g_;
  size_t x_, y_;
};

enum class Rule { kHorizontal, kVertical, kDiagonals, kMainPair, kAntiPair, kCopy, kRefineRow, kRefineColumn };

// The colour's own site blended toward the estimate from the same-colour sites two samples along the row
// or the column, weighted by the gradient across, then held in a band of 1.2 around the site's value and
// between the two neighbours. The vector forms divide and bound in single precision and round the blend
// to the nearest, ties to even, where the integer rule truncates.
template <bool kVectorForm>
int16_t Refine(const Site& s, bool alongRow) {
  const auto mag = OnesComplementMagnitude;
  const auto divide = [](int32_t a, int32_t b) {
    if constexpr (kVectorForm) return static_cast<int32_t>(static_cast<float>(a) / static_cast<float>(b));
    return a / b;
  };
  const int32_t a0 = s.S(0, 0);
  const int32_t dv = mag(2 * a0 - s.S(-2, 0) - s.S(2, 0)) + mag(s.G(-1, 0) - s.G(1, 0));
  const int32_t dh = mag(2 * a0 - s.S(0, -2) - s.S(0, 2)) + mag(s.G(0, -1) - s.G(0, 1));
  int32_t w = 0;
  if (dh != 0 || dv != 0) {
    const int32_t q = divide(1024 * dv, dh + dv);
    // Along the column the weight divides by the row gradient plus the row weight; results rely on it.
    w = alongRow ? q : divide(1024 * dh, dh + q);
  }
  const int dy = alongRow ? 0 : 2, dx = alongRow ? 2 : 0;
  int32_t e = (s.D(-dy, -dx) + s.D(dy, dx)) / 2 + s.G(0, 0);
  const int32_t p = s.S(-dy, -dx), q = s.S(dy, dx);
  if constexpr (!kVectorForm) {
    int32_t v = (e * w + (1024 - w) * a0) / 1024;
    const double hi = a0 * 1.2, lo = a0 / 1.2;
    if (v > hi)
      v = static_cast<int32_t>(hi);
    else if (v < lo)
      v = static_cast<int32_t>(lo);
    else if (!(std::min(p, q) < v && v < std::max(p, q)))
      v = a0;
    return static_cast<int16_t>(std::clamp(v, 0, 32767));
  } else {
    if (!alongRow) e = std::clamp(e, -32768, 32767);
    const float v = std::nearbyint(static_cast<float>(e * w + (1024 - w) * a0) / 1024.0f);
    const float hi = static_cast<float>(a0) * 1.2f, lo = static_cast<float>(a0) * 0.8333333f;
    float chosen = v;
    if (v > hi)
      chosen = hi;
    else if (v < lo)
      chosen = lo;
    else if (!(static_cast<float>(std::min(p, q)) < v && v < static_cast<float>(std::max(p, q))))
      chosen = static_cast<float>(a0);
    return static_cast<int16_t>(std::clamp(static_cast<int32_t>(std::clamp(chosen, -32768.0f, 32767.0f)), 0, 32767));
  }
}

template <Rule kRule>
int16_t Apply(const Site& s) {
  if constexpr (kRule == Rule::kHorizontal)
    return BoundEstimate((s.D(0, -1) + s.D(0, 1)) / 2 + s.G(0, 0), s.S(0, 0));
  else if constexpr (kRule == Rule::kVertical)
    return BoundEstimate((s.D(-1, 0) + s.D(1, 0)) / 2 + s.G(0, 0), s.S(0, 0));
  else if constexpr (kRule == Rule::kDiagonals)
    return BoundEstimate((s.D(-1, -1) + s.D(-1, 1) + s.D(1, -1) + s.D(1, 1)) / 4 + s.G(0, 0), s.S(0, 0));
  else if constexpr (kRule == Rule::kMainPair)
    return BoundEstimate((s.S(-1, -1) + s.S(1, 1)) / 2 - (s.G(-1, -1) + s.G(1, 1)) / 2 + s.G(0, 0), s.S(0, 0));
  else if constexpr (kRule == Rule::kAntiPair)
    return BoundEstimate((s.S(-1, 1) + s.S(1, -1)) / 2 - (s.G(-1, 1) + s.G(1, -1)) / 2 + s.G(0, 0), s.S(0, 0));
  else if constexpr (kRule == Rule::kCopy)
    return static_cast<int16_t>(s.S(0, 0));
  else
    return Refine<false>(s, kRule == Rule::kRefineRow);
}

// The rules of a mode's cells: the source colour's own sites and the opposite colour's sites take the
// mode's rules; the greens take the two source sites beside them in the row or column that holds the
// source colour. Even modes take red as source, odd modes blue.
struct ModeRules {
  Rule opposite, own;
  bool red;
};

bool RulesOf(uint32_t mode, ModeRules* rules) {
  if (mode > 17) return false;
  Rule opposite = Rule::kDiagonals, own = Rule::kCopy;
  switch (mode) {
    case 4:
    case 5:
    case 10:
    case 11:
      opposite = Rule::kAntiPair;
      break;
    case 6:
    case 7:
    case 12:
    case 13:
      opposite = Rule::kMainPair;
      break;
    case 14:
    case 15:
      own = Rule::kRefineRow;
      break;
    case 16:
    case 17:
      own = Rule::kRefineColumn;
      break;
    default:
      break;
  }
  *rules = {opposite, own, mode % 2 == 0};
  return true;
}

struct Walk {
  PlaneView<const int16_t> source, guide;
  PlaneView<int16_t> out;
  size_t vectorEnd;  // refined own sites of cells up to here take the vector forms' roundings
};

constexpr bool IsRefinement(Rule rule) { return rule == Rule::kRefineRow || rule == Rule::kRefineColumn; }

constexpr int32_t kTwoThirds = 43691;  // 2 / 3 in 16 fractional bits, rounded up
constexpr bool TwoThirdsIsExact() {
  for (int32_t a = 0; a <= 32767; ++a)
    if ((a * kTwoThirds) >> 16 != 2 * a / 3) return false;
  return true;
}
static_assert(TwoThirdsIsExact());

// The band of BoundEstimate on eight sites, as the estimate held between the band's truncated edges. For
// an anchor a > 0 an estimate above 1.5 a takes floor(3 a / 2), which no estimate inside the band
// exceeds, and one below a / 1.5 takes floor(2 a / 3), which none inside the band lies below; both edges
// lie in 0 .. 32767 or above it, so the output clamp is the upper edge's. For a <= 0 both edges are at
// most 0 and every estimate gives 0, which edges of 0 give too. floor(2 a / 3) is (a x 43691) >> 16 for
// 0 <= a <= 32767 (checked below): the product exceeds 2 a / 3 by less than a sixth, and a third is the
// least distance of 2 a / 3 below the next integer.
[[gnu::always_inline]] inline lanes::I32x8 BoundLanes(lanes::I32x8 e, lanes::I32x8 a) {
  const lanes::I32x8 positive = lanes::Max(a, lanes::I32x8{});
  const lanes::I32x8 low = (positive * kTwoThirds) >> 16;
  const lanes::I32x8 high = lanes::Min(positive + (positive >> 1), lanes::Splat(32767));
  return lanes::Min(lanes::Max(e, low), high);
}
// Rows y - 2 .. y + 2 of a plane; the outer two are read by the refinements alone.
struct Rows5 {
  const int16_t* row[5];
  lanes::I32x8 at(int dy, int dx, size_t x) const {
    return lanes::LoadWide(row[dy + 2] + static_cast<ptrdiff_t>(x) + dx);
  }
};

// The same rows read sixteen columns at a time from an even column x and split by parity: lane k holds
// column x + 2 k + dx (kParity 0) or x + 2 k + 1 + dx (kParity 1), so one load feeds both rules of a row.
// The odd columns of the even parity's neighbours are read as the odd parity's own, and the even column
// on the odd parity's left as the even parity's own, so that the two rules of a row share those loads;
// the odd parity's other neighbours take the high halves of the sixteen from their own column on, one
// shift where the low halves take two.
template <int kParity>
struct ParityRows {
  const int16_t* const* row;
  [[gnu::always_inline]] lanes::I32x8 at(int dy, int dx, size_t x) const {
    const int16_t* p = row[dy + 2] + static_cast<ptrdiff_t>(x);
    if (kParity == 0) return dx % 2 == 0 ? LoadParity<0>(p + dx) : LoadParity<1>(p + (dx - 1));
    return dx == -1 ? LoadParity<0>(p) : LoadParity<1>(p + dx);
  }
};

// Refine at eight neighbouring sites from column x on, with the roundings of either form. The integer
// rule's bounds, a0 * 1.2 and a0 / 1.2 in double precision, lie within far less than a fifth (a sixth) of
// 6 a0 / 5 (5 a0 / 6), so its comparisons and truncations are those of the integer quotients.
template <bool kVectorForm, bool kAlongRow, class Rows>
[[gnu::always_inline]] inline lanes::I32x8 RefineLanes(const Rows& s, const Rows& g, size_t x) {
  using lanes::I32x8;
  const auto mag = [](I32x8 v) { return lanes::OnesComplementMagnitude(v); };
  const I32x8 a0 = s.at(0, 0, x);
  const I32x8 dv = mag(2 * a0 - s.at(-2, 0, x) - s.at(2, 0, x)) + mag(g.at(-1, 0, x) - g.at(1, 0, x));
  const I32x8 dh = mag(2 * a0 - s.at(0, -2, x) - s.at(0, 2, x)) + mag(g.at(0, -1, x) - g.at(0, 1, x));
  const I32x8 flat = (dh == 0) & (dv == 0);
  const auto divide = [&](I32x8 n, I32x8 d) {
    d = flat ? 1 : d;
    if constexpr (kVectorForm) return lanes::ToInt(lanes::ToFloat(n) / lanes::ToFloat(d));
    return lanes::DivideBounded(n, d);
  };
  I32x8 w = divide(1024 * dv, dh + dv);
  if constexpr (!kAlongRow) w = divide(1024 * dh, dh + w);
  w = flat ? 0 : w;
  constexpr int dy = kAlongRow ? 0 : 2, dx = kAlongRow ? 2 : 0;
  const I32x8 p = s.at(-dy, -dx, x), q = s.at(dy, dx, x);
  I32x8 e = (p - g.at(-dy, -dx, x) + (q - g.at(dy, dx, x))) / 2 + g.at(0, 0, x);
  const I32x8 low = lanes::Min(p, q), high = lanes::Max(p, q);
  if constexpr (!kVectorForm) {
    const I32x8 v = (e * w + (1024 - w) * a0) / 1024;
    const I32x8 chosen = 5 * v > 6 * a0             ? lanes::DivideSmall<5>(6 * a0)
                         : 6 * v < 5 * a0           ? lanes::DivideSmall<6>(5 * a0)
                         : ((low < v) & (v < high)) ? v
                                                    : a0;
    return lanes::Clamp(chosen, 0, 32767);
  } else {
    if constexpr (!kAlongRow) e = lanes::Clamp(e, -32768, 32767);
    using lanes::F32x8;
    const F32x8 v = lanes::RoundToNearest(lanes::ToFloat(e * w + (1024 - w) * a0) / 1024.0f);
    const F32x8 fa = lanes::ToFloat(a0), hi = fa * 1.2f, lo = fa * 0.8333333f;
    const F32x8 inside = ((lanes::ToFloat(low) < v) & (v < lanes::ToFloat(high))) ? v : fa;
    F32x8 chosen = v > hi ? hi : v < lo ? lo : inside;
    chosen = chosen < -32768.0f ? -32768.0f : chosen > 32767.0f ? 32767.0f : chosen;
    return lanes::Clamp(lanes::ToInt(chosen), 0, 32767);
  }
}

// A rule at eight neighbouring sites of one row from column x on, as Apply gives it at each; the
// refinements in the integer form, or in the vector forms' roundings with kVectorForm.
template <Rule kRule, bool kVectorForm, class Rows>
[[gnu::always_inline]] inline lanes::I32x8 ApplyLanes(const Rows& s, const Rows& g, size_t x) {
  const auto S = [&](int dy, int dx) { return s.at(dy, dx, x); };
  const auto G = [&](int dy, int dx) { return g.at(dy, dx, x); };
  const auto D = [&](int dy, int dx) { return S(dy, dx) - G(dy, dx); };
  if constexpr (kRule == Rule::kHorizontal)
    return BoundLanes((D(0, -1) + D(0, 1)) / 2 + G(0, 0), S(0, 0));
  else if constexpr (kRule == Rule::kVertical)
    return BoundLanes((D(-1, 0) + D(1, 0)) / 2 + G(0, 0), S(0, 0));
  else if constexpr (kRule == Rule::kDiagonals)
    // Summed by columns, so that the right column's pair is the vertical sum of the site to its right.
    return BoundLanes(((D(-1, -1) + D(1, -1)) + (D(-1, 1) + D(1, 1))) / 4 + G(0, 0), S(0, 0));
  else if constexpr (kRule == Rule::kMainPair)
    return BoundLanes((S(-1, -1) + S(1, 1)) / 2 - (G(-1, -1) + G(1, 1)) / 2 + G(0, 0), S(0, 0));
  else if constexpr (kRule == Rule::kAntiPair)
    return BoundLanes((S(-1, 1) + S(1, -1)) / 2 - (G(-1, 1) + G(1, -1)) / 2 + G(0, 0), S(0, 0));
  else if constexpr (IsRefinement(kRule))
    return RefineLanes<kVectorForm, kRule == Rule::kRefineRow>(s, g, x);
  else
    return S(0, 0);
}

// Columns [2, end) of row y: the even ones by one rule, the odd ones by the other. Sixteen columns at a
// time while the refined sites take one form, each rule on its own eight; then eight at a time with
// both rules worked out and one kept by lane; the rest one at a time.
template <Rule kEven, Rule kOdd>
void WalkRow(const Walk& w, size_t y, size_t end) {
  constexpr bool kRefines = IsRefinement(kEven) || IsRefinement(kOdd);
  // Rows y - 2 and y + 2 are read, and lie inside the planes, only where a rule refines.
  const auto rows = [y](PlaneView<const int16_t> p) {
    const int16_t* mid = p.row(y);
    return Rows5{{kRefines ? p.row(y - 2) : mid, p.row(y - 1), mid, p.row(y + 1), kRefines ? p.row(y + 2) : mid}};
  };
  const Rows5 s = rows(w.source), g = rows(w.guide);
  int16_t* out = w.out.row(y);
  const auto run = [&]<bool kVectorForm>(size_t x, size_t to) {
    for (; x + 2 * lanes::kLanes <= to; x += 2 * lanes::kLanes) {
      const lanes::I32x8 even = ApplyLanes<kEven, kVectorForm>(ParityRows<0>{s.row}, ParityRows<0>{g.row}, x);
      const lanes::I32x8 odd = ApplyLanes<kOdd, kVectorForm>(ParityRows<1>{s.row}, ParityRows<1>{g.row}, x);
      StoreInterleaved(out + x, even, odd);
    }
    for (; x + lanes::kLanes <= to; x += lanes::kLanes) {
      const lanes::I32x8 even = ApplyLanes<kEven, kVectorForm>(s, g, x), odd = ApplyLanes<kOdd, kVectorForm>(s, g, x);
      lanes::StoreNarrow(out + x, lanes::kOddLanes != 0 ? odd : even);
    }
    return x;
  };
  size_t x = 2;
  if constexpr (kRefines) {
    // The cells up to vectorEnd refine in the vector forms' roundings: the columns before vectorEnd + 2.
    const size_t vectorColumns = w.vectorEnd == 0 ? 2 : std::min(end, w.vectorEnd + 2);
    x = run.template operator()<true>(x, vectorColumns);
    for (; x < vectorColumns; ++x) {
      const Site one(w.source, w.guide, x, y);
      out[x] = x % 2 == 0 ? (IsRefinement(kEven) ? Refine<true>(one, kEven == Rule::kRefineRow) : Apply<kEven>(one))
                          : (IsRefinement(kOdd) ? Refine<true>(one, kOdd == Rule::kRefineRow) : Apply<kOdd>(one));
    }
  }
  x = run.template operator()<false>(x, end);
  for (; x < end; ++x) {
    const Site one(w.source, w.guide, x, y);
    out[x] = x % 2 == 0 ? Apply<kEven>(one) : Apply<kOdd>(one);
  }
}

// The cells of row pairs [firstPair, endPair), each rule fixed for the whole walk: G1 (upper left), R
// (upper right), B (lower left), G2 (lower right).
template <Rule kG1, Rule kR, Rule kB, Rule kG2>
[[gnu::flatten]] void WalkCells(const Walk& w, size_t firstPair, size_t endPair) {
  const size_t width = w.out.width();
  if (width < 6) return;
  // Cells from column 2 while a whole cell and the two columns beyond it fit.
  const size_t end = 2 + 2 * ((width - 4) / 2);
  for (size_t pair = firstPair; pair < endPair; ++pair) {
    WalkRow<kG1, kR>(w, 2 * pair, end);
    WalkRow<kB, kG2>(w, 2 * pair + 1, end);
  }
}

template <Rule kOpposite, Rule kOwn>
void WalkMode(const Walk& w, bool red, size_t firstPair, size_t endPair) {
  if (red)
    WalkCells<Rule::kHorizontal, kOwn, kOpposite, Rule::kVertical>(w, firstPair, endPair);
  else
    WalkCells<Rule::kVertical, kOpposite, kOwn, Rule::kHorizontal>(w, firstPair, endPair);
}

void WalkPairs(const Walk& walk, const ModeRules& rules, size_t firstPair, size_t endPair) {
  if (rules.own == Rule::kRefineRow)
    WalkMode<Rule::kDiagonals, Rule::kRefineRow>(walk, rules.red, firstPair, endPair);
  else if (rules.own == Rule::kRefineColumn)
    WalkMode<Rule::kDiagonals, Rule::kRefineColumn>(walk, rules.red, firstPair, endPair);
  else if (rules.opposite == Rule::kAntiPair)
    WalkMode<Rule::kAntiPair, Rule::kCopy>(walk, rules.red, firstPair, endPair);
  else if (rules.opposite == Rule::kMainPair)
    WalkMode<Rule::kMainPair, Rule::kCopy>(walk, rules.red, firstPair, endPair);
  else
    WalkMode<Rule::kDiagonals, Rule::kCopy>(walk, rules.red, firstPair, endPair);
}

Walk MakeWalk(PlaneView<const int16_t> source, PlaneView<const int16_t> guide, PlaneView<int16_t> out,
              bool vectorRoundings) {
  const size_t width = out.width();
  // The cells the vector forms take in whole groups of four: x = 2 .. 8 n.
  const size_t vectorEnd = vectorRoundings && width >= 14 ? 8 * (((width - 14) >> 3) + 1) : 0;
  return {source, guide, out, vectorEnd};
}

}  // namespace

void InterpolateBayerMode(PlaneView<const int16_t> source, PlaneView<const int16_t> guide, uint32_t mode,
                          PlaneView<int16_t> out, CancelWord cancel, bool vectorRoundings) {
  ModeRules rules;
  if (cancel.IsSet() || !RulesOf(mode, &rules)) return;
  if (out.height() < 6) return;
  const Walk walk = MakeWalk(source, guide, out, vectorRoundings);
  ParallelRows(static_cast<int>(out.height() / 2), 3, 0, [&](const RowBandJob& band) {
    for (size_t pair = band.firstRow; pair <= band.lastRow; ++pair) {
      if (cancel.IsSet()) return;
      Vectorised([&] { WalkPairs(walk, rules, pair, pair + 1); });
    }
  });
}

void InterpolateBayerPairs(PlaneView<const int16_t> source, PlaneView<const int16_t> guide, uint32_t mode,
                           PlaneView<int16_t> out, size_t firstPair, size_t endPair, bool vectorRoundings) {
  ModeRules rules;
  if (!RulesOf(mode, &rules)) return;
  const Walk walk = MakeWalk(source, guide, out, vectorRoundings);
  Vectorised([&] { WalkPairs(walk, rules, firstPair, endPair); });
}

}  // namespace xel::rawdev
