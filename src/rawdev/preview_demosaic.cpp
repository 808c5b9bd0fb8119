// The demosaic chooses, at every site, between a base green and a directional one by how much the mosaic
// changes along the row and down the column, the choice softened in bright areas. The reduction sums
// samples times their overlap in fixed point: a row sum in eighths, a column sum of row sums, the mean
// after a shift of 3. Bands of output rows run on the worker pool, each with its own scratch rows.
#include "rawdev/preview_demosaic.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/rows.h"
#include "rawdev/parity_lanes.h"

// The site kernels pass 32-byte vectors by value; they are local to this file and inlined, so the calling
// convention the warning is about never crosses a boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace xel::rawdev {
namespace {

constexpr int32_t kSampleMax = 32767;
constexpr int32_t kChromaOffset = 32768;

// A black level beyond 65535 either way stores every demosaiced sample at one end of 0..32767 whatever the
// mosaic, and beyond about 112000 takes every recombined colour to the same end of its range: past 2^20
// the level changes no sample. Held there, (luma - black) x 256 stays well inside 32 bits for any level the
// host's four levels give (up to about 2^30 either way).
constexpr int32_t kBlackLevelReach = 1 << 20;

// ---- Chroma edge weights ------------------------------------------------------------------------------

constexpr std::array<int32_t, 32> kWeightIsos = {
    50,   100,  125,  160,  200,  250,   320,   400,   500,   640,   800,   1000,  1250,  1600,   2000,   2500,
    3200, 4000, 5000, 6400, 8000, 10000, 12800, 16000, 20000, 25600, 32000, 40000, 51200, 102400, 204800, 409600};
// Weights up to ISO 1250; 0 from 1600 on.
constexpr std::array<int32_t, 13> kDefaultWeights = {32, 32, 30, 27, 24, 20, 18, 16, 12, 10, 8, 4, 2};
constexpr std::array<int32_t, 13> kFlatterWeights = {20, 20, 20, 20, 20, 20, 18, 16, 12, 10, 8, 4, 2};

// ---- Demosaic -----------------------------------------------------------------------------------------

// An index one or two samples outside 0..n - 1 mirrored across the edge sample.
inline int64_t Mirror(int64_t i, int64_t n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); }

struct Columns {
  int64_t left2, left1, centre, right1, right2;
};

// The samples a site reads, as 32-bit values: one site (int32_t) or eight sites of one column parity
// (Lanes).
using Lanes = lanes::I32x8;
template <class V>
struct Neighbourhood {
  V c, l1, r1, l2, r2, u1, d1, u2, d2;
  V diagonal;  // the four diagonal neighbours' sum
};

template <class V>
struct SiteOutput {
  V red, green, blue, candidate1, candidate2;
};

// The same formulas serve one site and eight: conditions on samples are selects, so that every lane follows
// them.
using lanes::Magnitude;
using lanes::Min;
// The value held as a signed 16-bit one, in 32 bits.
template <class V>
inline V WrapToInt16(V v) {
  if constexpr (std::is_same_v<V, int32_t>) {
    return static_cast<int16_t>(v);
  } else {
    using Unsigned = uint32_t __attribute__((vector_size(32)));
    static_assert(sizeof(V) == sizeof(Unsigned));
    return V(Unsigned(v) << 16) >> 16;
  }
}

// The sixteenths of the direction that a site of brightness level (its base green over 256) keeps.
template <class V>
[[gnu::always_inline]] constexpr V BrightnessFactor(V level) {
  return Min<V>(lanes::Max<V>(12 - (level >> 3), 24 - (level >> 1)), V{} + 16);
}
// The factor as the rule gives it, level by level, over every level a base of 16-bit means reaches.
constexpr bool BrightnessFactorFollowsTheRule() {
  for (int32_t level = -129; level <= 128; ++level) {
    const int32_t rule = level >= 33 ? 8 - (4 * level - 128) / 32 : (level >= 17 ? 16 - (8 * level - 128) / 16 : 16);
    if (BrightnessFactor<int32_t>(level) != rule) return false;
  }
  return true;
}
static_assert(BrightnessFactorFollowsTheRule());

// One site, or eight of one kind, from rows y - 2 .. y + 2. Divisions truncate toward zero, shifts are
// arithmetic.
template <bool kWithCandidates, class V>
inline SiteOutput<V> DemosaicSite(const Neighbourhood<V>& n, bool greenSite, bool evenRow) {
  const V c = n.c, l1 = n.l1, r1 = n.r1, l2 = n.l2, r2 = n.r2, u1 = n.u1, d1 = n.d1, u2 = n.u2, d2 = n.d2;
  const V alongRow = Min<V>(Magnitude<V>(2 * c - l2 - r2) + Magnitude<V>(l1 - r1), V{} + kSampleMax);
  const V downColumn = Min<V>(Magnitude<V>(2 * c - u2 - d2) + Magnitude<V>(u1 - d1), V{} + kSampleMax);
  V d = (alongRow - downColumn) >> 2;

  const V rowMean = (l1 + 1 + r1) / 2;
  const V columnMean = (u1 + 1 + d1) / 2;
  const V diagonalMean = (n.diagonal + 2) / 4;
  const V colourBase = kWithCandidates ? (columnMean + 1 + rowMean) / 2 : (u1 + d1 + l1 + r1 + 2) / 4;
  const V base = greenSite ? (diagonalMean + 1 + c) / 2 : colourBase;
  const V horizontal = greenSite ? (l2 + r2 + 6 * c + 4) / 8 : rowMean;
  const V vertical = greenSite ? (u2 + d2 + 6 * c + 4) / 8 : columnMean;
  // Bright areas trust the direction less: d x 8 - (4 level - 128) / 32 sixteenths from level 33 on, d x
  // 16 - (8 level - 128) / 16 sixteenths from 17 to 32, d as it is below. Where each factor applies its
  // numerator is positive, so the quotients are the shifts (level - 32) >> 3 and (level - 16) >> 1, and
  // below 17 the factor 16 gives d exactly (|d| < 2^13): one product and one quotient for every lane. The
  // two shifted factors cross between levels 32 and 33 and the second reaches 16 at level 17, so the
  // factor is the larger of the two held to 16 (checked for every level below).
  const V level = base >> 8;
  d = (BrightnessFactor<V>(level) * d) / 16;
  // The weight is 0 up to a strength of 16, (8 x strength - 128) / 4 = 2 x strength - 32 (exactly) from 17
  // to 31, and 32 from there on.
  const V strength = Magnitude<V>(d);
  const V weight = Min<V>(lanes::Max<V>(2 * strength - 32, V{}), V{} + 32);
  const V directional = d > 0 ? vertical : horizontal;
  const V unwrapped = base + ((directional - base) * weight) / 32;
  const V green = WrapToInt16<V>(unwrapped);

  SiteOutput<V> out{};
  out.green = green;
  const V ownColour = greenSite ? rowMean : c;  // the row's colour: red in even rows, blue in odd
  const V otherColour = greenSite ? columnMean : diagonalMean;
  out.red = evenRow ? ownColour : otherColour;
  out.blue = evenRow ? otherColour : ownColour;
  out.candidate1 = greenSite ? c : rowMean;
  out.candidate2 = greenSite ? diagonalMean : columnMean;
  return out;
}

template <class V>
inline V Stored(V value, int32_t black) {
  return lanes::ClampLanes<V>(value + black, 0, kSampleMax);
}

struct RowPointers {
  const int16_t* rows[5];  // y - 2 .. y + 2, mirrored
  uint16_t *red, *green, *blue, *first, *second;
};

template <bool kWithCandidates>
inline void DemosaicOneSite(const RowPointers& p, int64_t x, const Columns& at, bool greenSite, bool evenRow,
                            int32_t black) {
  const int16_t *above2 = p.rows[0], *above1 = p.rows[1], *here = p.rows[2], *below1 = p.rows[3], *below2 = p.rows[4];
  const Neighbourhood<int32_t> n{
      here[at.centre],   here[at.left1],
      here[at.right1],   here[at.left2],
      here[at.right2],   above1[at.centre],
      below1[at.centre], above2[at.centre],
      below2[at.centre], above1[at.left1] + above1[at.right1] + below1[at.left1] + below1[at.right1]};
  const SiteOutput<int32_t> s = DemosaicSite<kWithCandidates, int32_t>(n, greenSite, evenRow);
  p.red[x] = static_cast<uint16_t>(Stored(s.red, black));
  p.green[x] = static_cast<uint16_t>(Stored(s.green, black));
  p.blue[x] = static_cast<uint16_t>(Stored(s.blue, black));
  if constexpr (kWithCandidates) {
    p.first[x] = static_cast<uint16_t>(Stored(s.candidate1, black));
    p.second[x] = static_cast<uint16_t>(Stored(s.candidate2, black));
  }
}

template <int kParity>
[[gnu::always_inline]] inline Neighbourhood<Lanes> ParityNeighbourhood(const RowPointers& p, int64_t x) {
  const int16_t *above2 = p.rows[0] + x, *above1 = p.rows[1] + x, *here = p.rows[2] + x, *below1 = p.rows[3] + x,
                *below2 = p.rows[4] + x;
  return {ParitySamples<kParity, 0>(here),
          ParitySamples<kParity, -1>(here),
          ParitySamples<kParity, 1>(here),
          ParitySamples<kParity, -2>(here),
          ParitySamples<kParity, 2>(here),
          ParitySamples<kParity, 0>(above1),
          ParitySamples<kParity, 0>(below1),
          ParitySamples<kParity, 0>(above2),
          ParitySamples<kParity, 0>(below2),
          ParitySamples<kParity, -1>(above1) + ParitySamples<kParity, 1>(above1) + ParitySamples<kParity, -1>(below1) +
              ParitySamples<kParity, 1>(below1)};
}

// Sixteen sites from the even column x on, all at least two columns from either side. Each parity's eight
// lanes follow their own sites' rule: the even columns are the green sites of an even row, the odd ones
// those of an odd row. Every sample is read before any is stored.
template <bool kWithCandidates, bool kEvenRow>
inline void DemosaicSixteenSites(const RowPointers& p, int64_t x, int32_t black) {
  const SiteOutput<Lanes> even = DemosaicSite<kWithCandidates, Lanes>(ParityNeighbourhood<0>(p, x), kEvenRow, kEvenRow);
  const SiteOutput<Lanes> odd = DemosaicSite<kWithCandidates, Lanes>(ParityNeighbourhood<1>(p, x), !kEvenRow, kEvenRow);
  // The stored values lie in 0..32767, so their low halves are the samples.
  const auto store = [&](uint16_t* plane, Lanes evenValues, Lanes oddValues) {
    StoreInterleaved(reinterpret_cast<int16_t*>(plane) + x, Stored(evenValues, black), Stored(oddValues, black));
  };
  store(p.red, even.red, odd.red);
  store(p.green, even.green, odd.green);
  store(p.blue, even.blue, odd.blue);
  if constexpr (kWithCandidates) {
    store(p.first, even.candidate1, odd.candidate1);
    store(p.second, even.candidate2, odd.candidate2);
  }
}

// One output row; with kLanes the sites away from the sides go sixteen at a time, else every site alone
// (the plain form).
template <bool kWithCandidates, bool kLanes>
void DemosaicRow(PlaneView<const int16_t> mosaic, int64_t y, int32_t black, const DemosaicPlanes& out, size_t outRow) {
  const auto width = static_cast<int64_t>(mosaic.width()), height = static_cast<int64_t>(mosaic.height());
  RowPointers p{};
  for (int k = 0; k < 5; ++k) p.rows[k] = mosaic.row(static_cast<size_t>(Mirror(y + k - 2, height)));
  p.red = out.red.row(outRow);
  p.green = out.green.row(outRow);
  p.blue = out.blue.row(outRow);
  p.first = kWithCandidates ? out.candidate1.row(outRow) : nullptr;
  p.second = kWithCandidates ? out.candidate2.row(outRow) : nullptr;
  const bool evenRow = (y & 1) == 0;
  auto site = [&](int64_t x, const Columns& columns) {
    DemosaicOneSite<kWithCandidates>(p, x, columns, ((x ^ y) & 1) == 0, evenRow, black);
  };
  auto mirrored = [&](int64_t x) {
    site(x, {Mirror(x - 2, width), Mirror(x - 1, width), x, Mirror(x + 1, width), Mirror(x + 2, width)});
  };
  mirrored(0), mirrored(1);
  int64_t x = 2;
  if constexpr (kLanes) {
    if (evenRow)
      for (; x + 16 <= width - 2; x += 16) DemosaicSixteenSites<kWithCandidates, true>(p, x, black);
    else
      for (; x + 16 <= width - 2; x += 16) DemosaicSixteenSites<kWithCandidates, false>(p, x, black);
  }
  for (; x < width - 2; ++x) site(x, {x - 2, x - 1, x, x + 1, x + 2});
  mirrored(width - 2), mirrored(width - 1);
}

// The later models' form: green becomes luminance, red and blue their difference from the green
// candidate that suits them, by the edge weight, offset by 32768. One sample (int32_t) or eight (Lanes);
// every input lies in 0..32767, so the differences and their products by the weight fit 32 bits.
template <class V>
inline V ChromaDifference(V colour, V candidate1, V candidate2, int32_t weight) {
  const V mean = (candidate1 + candidate2) >> 1;
  const V nearer = Magnitude<V>(colour - candidate1) < Magnitude<V>(colour - candidate2) ? candidate1 : candidate2;
  const V chosen = Magnitude<V>(colour - mean) < Magnitude<V>(colour - nearer) ? mean : nearer;
  const V difference = ((colour - chosen) * weight + (32 - weight) * (colour - mean)) >> 5;
  return lanes::ClampLanes<V>(difference + kChromaOffset, 0, 65535);
}

// One demosaiced row into luminance and the two differences, in place.
void ToLumaAndChroma(const DemosaicPlanes& planes, size_t row, int32_t weight) {
  uint16_t* red = planes.red.row(row);
  uint16_t* green = planes.green.row(row);
  uint16_t* blue = planes.blue.row(row);
  const uint16_t* first = planes.candidate1.row(row);
  const uint16_t* second = planes.candidate2.row(row);
  lanes::For32(0, static_cast<int>(planes.red.width()), [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V r = lanes::LoadWide<V>(red + x), g = lanes::LoadWide<V>(green + x), b = lanes::LoadWide<V>(blue + x);
    const V c1 = lanes::LoadWide<V>(first + x), c2 = lanes::LoadWide<V>(second + x);
    // The weighted sum is never negative, so its shift is the quotient by 256.
    const V luma = (77 * r + 128 + 29 * b + 150 * g) >> 8;
    lanes::StoreNarrow(green + x, lanes::Min<V>(luma, lanes::Splat<V>(kSampleMax)));
    lanes::StoreNarrow(red + x, ChromaDifference<V>(r, c1, c2, weight));
    lanes::StoreNarrow(blue + x, ChromaDifference<V>(b, c1, c2, weight));
  });
}

// ---- Area reduction -----------------------------------------------------------------------------------

// The input samples under each output cell along one axis, with their overlaps in 1/256 of the cell.
// Input sample i spans [i x scale, (i + 1) x scale), output cell j [256 j, 256 (j + 1)).
struct AxisCells {
  std::vector<uint32_t> first;   // the cell's first input sample
  std::vector<uint32_t> begin;   // into overlaps; one more entry than cells
  std::vector<int32_t> overlap;  // one per input sample of the cell

  // When every cell covers the same number of whole samples (scales that divide 256), that number; else 0.
  uint32_t evenCount = 0;

  size_t count(size_t j) const { return begin[j + 1] - begin[j]; }
  uint32_t end(size_t j) const { return first[j] + static_cast<uint32_t>(count(j)); }
};

AxisCells MakeAxisCells(size_t cells, int32_t scale) {
  AxisCells axis;
  axis.first.resize(cells);
  axis.begin.resize(cells + 1);
  for (size_t j = 0; j < cells; ++j) {
    const int64_t low = 256 * int64_t(j), high = low + 256;
    axis.first[j] = static_cast<uint32_t>(low / scale);
    axis.begin[j] = static_cast<uint32_t>(axis.overlap.size());
    for (int64_t i = low / scale; i * scale < high; ++i)
      axis.overlap.push_back(static_cast<int32_t>(std::min((i + 1) * scale, high) - std::max(i * scale, low)));
  }
  axis.begin[cells] = static_cast<uint32_t>(axis.overlap.size());
  if (256 % scale == 0) axis.evenCount = static_cast<uint32_t>(256 / scale);
  return axis;
}

// One input row's contribution to every output column: the column sums of its cells, each sample times its
// overlap in thirty-seconds. Cells of kCount whole samples each (all overlaps equal) run straight across the
// row; others follow their cell lists.
template <uint32_t kCount>
void AddRowOfCells(const AxisCells& columns, const uint16_t* in, uint32_t mask, uint32_t cap, uint32_t rowOverlap,
                   uint32_t* __restrict columnSum, size_t width) {
  if constexpr (kCount != 0) {
    const auto overlap = static_cast<uint32_t>(256 / kCount);
    for (size_t c = 0; c < width; ++c) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < kCount; ++i) sum += ((in[kCount * c + i] & mask) * overlap) >> 5;
      columnSum[c] = std::min(columnSum[c] + ((std::min(sum, cap) * rowOverlap) >> 8), cap);
    }
  } else {
    for (size_t c = 0; c < width; ++c) {
      const uint16_t* cell = in + columns.first[c];
      const int32_t* overlap = columns.overlap.data() + columns.begin[c];
      uint32_t sum = 0;
      for (size_t i = 0; i < columns.count(c); ++i) sum += ((cell[i] & mask) * static_cast<uint32_t>(overlap[i])) >> 5;
      columnSum[c] = std::min(columnSum[c] + ((std::min(sum, cap) * rowOverlap) >> 8), cap);
    }
  }
}

struct ReductionRow {
  std::vector<uint32_t> rowSum, columnSum;
  explicit ReductionRow(size_t width) : rowSum(width), columnSum(width) {}
};

// Output row j of one plane; sourceRow(i) gives input row i.
template <class SourceRow>
void ReduceRow(const AxisCells& columns, const AxisCells& rows, size_t j, AreaSamples samples, SourceRow&& sourceRow,
               ReductionRow& work, uint16_t* out) {
  const bool isSigned = samples == AreaSamples::kSigned;
  const uint32_t cap = isSigned ? 262143 : 524287;
  const uint32_t outMax = isSigned ? 32767 : 65535;
  const uint32_t mask = isSigned ? 0x7FFF : 0xFFFF;
  const size_t width = work.columnSum.size();
  std::fill(work.columnSum.begin(), work.columnSum.end(), 0u);
  for (size_t k = 0; k < rows.count(j); ++k) {
    const uint16_t* in = sourceRow(rows.first[j] + k);
    const auto rowOverlap = static_cast<uint32_t>(rows.overlap[rows.begin[j] + k]);
    uint32_t* columnSum = work.columnSum.data();
    Vectorised([&] {
      switch (columns.evenCount) {
        case 1:
          AddRowOfCells<1>(columns, in, mask, cap, rowOverlap, columnSum, width);
          break;
        case 2:
          AddRowOfCells<2>(columns, in, mask, cap, rowOverlap, columnSum, width);
          break;
        case 4:
          AddRowOfCells<4>(columns, in, mask, cap, rowOverlap, columnSum, width);
          break;
        default:
          AddRowOfCells<0>(columns, in, mask, cap, rowOverlap, columnSum, width);
      }
    });
  }
  for (size_t c = 0; c < width; ++c) out[c] = static_cast<uint16_t>(std::min(work.columnSum[c] >> 3, outMax));
}

// A colour held to the planes' signed 16-bit range.
template <class V>
[[gnu::always_inline]] inline V HeldToSample(V v) {
  return lanes::ClampLanes<V>(v, -32768, kSampleMax);
}

// One reduced row back to the colours less the black level: the signed form's reduced colours as they are,
// the luminance form's luminance and differences turned back into colours.
void Recombine(const std::array<std::vector<uint16_t>, 3>& reduced, int32_t black, bool luminanceForm,
               const std::array<int16_t*, 3>& out) {
  lanes::For32(0, static_cast<int>(reduced[0].size()), [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V first = WrapToInt16<V>(lanes::LoadWide<V>(reduced[0].data() + x));
    const V second = WrapToInt16<V>(lanes::LoadWide<V>(reduced[1].data() + x));
    const V third = WrapToInt16<V>(lanes::LoadWide<V>(reduced[2].data() + x));
    V red, green, blue;
    if (!luminanceForm) {
      red = HeldToSample<V>(first - black);
      green = HeldToSample<V>(second - black);
      blue = HeldToSample<V>(third - black);
    } else {
      const V luma = second;
      const V redDifference = lanes::LoadWide<V>(reduced[0].data() + x);
      const V blueDifference = lanes::LoadWide<V>(reduced[2].data() + x) - kChromaOffset;
      const V g = ((luma - black) * 256 - 29 * blueDifference - 77 * redDifference + 2523264) / 256;
      green = HeldToSample<V>(g);
      red = HeldToSample<V>(redDifference - kChromaOffset + g);
      blue = HeldToSample<V>(blueDifference + g);
    }
    lanes::StoreNarrow(out[0] + x, red);
    lanes::StoreNarrow(out[1] + x, green);
    lanes::StoreNarrow(out[2] + x, blue);
  });
}

}  // namespace

int32_t GetChromaEdgeWeight(PreviewChroma chroma, uint32_t isoSpeed) {
  const auto& weights = chroma == PreviewChroma::kEdgeWeightedFlatter ? kFlatterWeights : kDefaultWeights;
  auto weightAt = [&](size_t i) { return i < weights.size() ? weights[i] : 0; };
  const auto iso = static_cast<int64_t>(isoSpeed);
  if (iso <= kWeightIsos[0]) return weightAt(0);
  for (size_t i = 1; i < kWeightIsos.size(); ++i) {
    if (iso == kWeightIsos[i]) return weightAt(i);
    if (iso < kWeightIsos[i]) {
      const double t = double(iso - kWeightIsos[i - 1]) / double(kWeightIsos[i] - kWeightIsos[i - 1]);
      return TruncateToInt32(weightAt(i - 1) * (1 - t) + weightAt(i) * t);
    }
  }
  return 0;
}

void DemosaicAdaptiveGrbg(PlaneView<const int16_t> mosaic, size_t firstRow, int32_t blackLevel,
                          const DemosaicPlanes& out) {
  const bool withCandidates = !out.candidate1.empty();
  Vectorised([&] {
    for (size_t row = 0; row < out.red.height(); ++row) {
      const auto y = static_cast<int64_t>(firstRow + row);
      withCandidates ? DemosaicRow<true, true>(mosaic, y, blackLevel, out, row)
                     : DemosaicRow<false, true>(mosaic, y, blackLevel, out, row);
    }
  });
}

void DemosaicAdaptiveGrbgPlain(PlaneView<const int16_t> mosaic, size_t firstRow, int32_t blackLevel,
                               const DemosaicPlanes& out) {
  const bool withCandidates = !out.candidate1.empty();
  for (size_t row = 0; row < out.red.height(); ++row) {
    const auto y = static_cast<int64_t>(firstRow + row);
    withCandidates ? DemosaicRow<true, false>(mosaic, y, blackLevel, out, row)
                   : DemosaicRow<false, false>(mosaic, y, blackLevel, out, row);
  }
}

void DownscaleArea(PlaneView<const uint16_t> source, PlaneView<uint16_t> destination, int32_t scale,
                   AreaSamples samples) {
  const AxisCells columns = MakeAxisCells(destination.width(), scale);
  const AxisCells rows = MakeAxisCells(destination.height(), scale);
  ForEachRowRange(static_cast<int>(destination.height()), [&](int first, int end) {
    ReductionRow work(destination.width());
    for (int j = first; j < end; ++j)
      ReduceRow(
          columns, rows, size_t(j), samples, [&](size_t i) { return source.row(i); }, work, destination.row(size_t(j)));
  });
}

PreviewPlanes DevelopPreviewPlanes(const PreviewRequest& request) {
  const size_t outWidth = PreviewSide(request.mosaic.width(), request.scale);
  const size_t outHeight = PreviewSide(request.mosaic.height(), request.scale);
  PreviewPlanes out{Plane<int16_t>::Create(outWidth, outHeight), Plane<int16_t>::Create(outWidth, outHeight),
                    Plane<int16_t>::Create(outWidth, outHeight)};
  DevelopPreviewPlanesInto(request, {out.red.view(), out.green.view(), out.blue.view()});
  return out;
}

void DevelopPreviewPlanesInto(const PreviewRequest& request, const std::array<PlaneView<int16_t>, 3>& out) {
  const PlaneView<const int16_t> mosaic = request.mosaic;
  const int32_t scale = request.scale, black = std::clamp(request.blackLevel, -kBlackLevelReach, kBlackLevelReach);
  const size_t outWidth = PreviewSide(mosaic.width(), scale), outHeight = PreviewSide(mosaic.height(), scale);
  if (outWidth == 0 || outHeight == 0) return;

  const bool luminanceForm = request.chroma != PreviewChroma::kSigned;
  const int32_t weight = luminanceForm ? GetChromaEdgeWeight(request.chroma, request.isoSpeed) : 0;
  const AreaSamples colourSamples = luminanceForm ? AreaSamples::kUnsigned : AreaSamples::kSigned;
  const AxisCells columns = MakeAxisCells(outWidth, scale), rows = MakeAxisCells(outHeight, scale);
  // About 32 input rows a band; the most any band needs sizes the scratch.
  const size_t bandRows = std::max<size_t>(1, size_t(32 * scale / 256));
  const size_t bands = (outHeight + bandRows - 1) / bandRows;
  size_t scratchRows = 0;
  for (size_t b = 0; b < bands; ++b) {
    const size_t j0 = b * bandRows, j1 = std::min(outHeight, j0 + bandRows);
    scratchRows = std::max<size_t>(scratchRows, rows.end(j1 - 1) - rows.first[j0]);
  }

  ForEachRowRange(static_cast<int>(bands), [&](int firstBand, int endBand) {
    const size_t width = mosaic.width();
    std::array<Plane<uint16_t>, 5> scratch;
    for (int p = 0; p < (luminanceForm ? 5 : 3); ++p) scratch[size_t(p)] = Plane<uint16_t>::Create(width, scratchRows);
    ReductionRow work(outWidth);
    std::array<std::vector<uint16_t>, 3> reduced;
    for (auto& r : reduced) r.resize(outWidth);
    for (size_t b = size_t(firstBand); b < size_t(endBand); ++b) {
      const size_t j0 = b * bandRows, j1 = std::min(outHeight, j0 + bandRows);
      const size_t i0 = rows.first[j0], inputRows = rows.end(j1 - 1) - i0;
      auto band = [&](size_t p) {
        return scratch[p].empty() ? PlaneView<uint16_t>() : scratch[p].view().crop(0, 0, width, inputRows);
      };
      const DemosaicPlanes planes{band(0), band(1), band(2), band(3), band(4)};
      DemosaicAdaptiveGrbg(mosaic, i0, black, planes);
      if (luminanceForm)
        Vectorised([&] {
          for (size_t row = 0; row < inputRows; ++row) ToLumaAndChroma(planes, row, weight);
        });
      for (size_t j = j0; j < j1; ++j) {
        for (size_t p = 0; p < 3; ++p) {
          const AreaSamples samples = p == 1 ? AreaSamples::kSigned : colourSamples;
          ReduceRow(
              columns, rows, j, samples, [&](size_t i) { return scratch[p].row(i - i0); }, work, reduced[p].data());
        }
        Vectorised([&] { Recombine(reduced, black, luminanceForm, {out[0].row(j), out[1].row(j), out[2].row(j)}); });
      }
    }
  });
}

}  // namespace xel::rawdev
