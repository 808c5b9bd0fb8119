// The maps and limits around the deconvolution. All integer arithmetic truncates toward zero unless a
// comment says otherwise.
#include "lens/restoration_limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/lanes.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/rows.h"

namespace xel::lens {
namespace {

int16_t Signed(uint16_t v) { return static_cast<int16_t>(v); }

struct IsoValue {
  uint32_t iso;
  int32_t value;
};

int32_t ReadIsoTable(const IsoValue (&table)[12], uint32_t iso) {
  if (iso <= table[0].iso) return table[0].value;
  if (iso >= table[11].iso) return table[11].value;
  int k = 1;
  while (table[k].iso < iso) ++k;
  const IsoValue lo = table[k - 1], hi = table[k];
  return static_cast<int32_t>(lo.value +
                              int64_t{hi.value - lo.value} * (int64_t{iso} - lo.iso) / (int64_t{hi.iso} - lo.iso));
}

// The stages stop between rows once the word is set, and fail: a pass's own failure, else kCancelled.
Status Finished(Status pass, const CancelWord& cancel) {
  if (!IsOk(pass)) return pass;
  return cancel.IsSet() ? Status::kCancelled : Status::kOk;
}

}  // namespace

int32_t ColorDifferenceGain(uint32_t isoSpeed) {
  static constexpr IsoValue kGain[12] = {{100, 1024},   {200, 1026},   {400, 1029},    {800, 1035},
                                         {1600, 1048},  {3200, 1074},  {6400, 1126},   {12800, 1126},
                                         {25600, 1126}, {51200, 1126}, {102400, 1126}, {204800, 1126}};
  return ReadIsoTable(kGain, isoSpeed);
}

int32_t RestorationDropOffset(uint32_t isoSpeed) {
  static constexpr IsoValue kOffset[12] = {{100, 3},     {200, 6},      {400, 12},      {800, 23},
                                           {1600, 47},   {3200, 94},    {6400, 188},    {12800, 375},
                                           {25600, 750}, {51200, 1500}, {102400, 3000}, {204800, 6000}};
  return ReadIsoTable(kOffset, isoSpeed);
}

Status BuildSaturationMap(const SaturationMapInput& in, const QuarterPlanes& planes, uint8_t* map, CancelWord cancel) {
  const auto w = static_cast<int32_t>(planes.plane[0].width()), h = static_cast<int32_t>(planes.plane[0].height());
  const size_t n = static_cast<size_t>(w) * h;
  // A clipped sample lies above the level less a twelfth or so; red and blue by their own ratios.
  const int64_t base = in.fixedSaturationLevel ? 13200 : int64_t{in.saturationLevel} * 16383 / 4095;
  const double t = std::clamp(std::trunc(static_cast<double>(base) / 1.12), 9000.0, 14000.0);
  const double threshold[4] = {std::trunc(t * in.ratioRed), t, t, std::trunc(t * in.ratioBlue)};
  // Samples less the pedestal are whole numbers within 17 bits and the thresholds whole numbers (or not
  // numbers, which no sample passes), so the comparison holds with the thresholds as integers.
  int32_t wholeThreshold[4];
  for (int p = 0; p < 4; ++p)
    wholeThreshold[p] = !(threshold[p] < INT32_MAX) ? INT32_MAX
                        : threshold[p] <= INT32_MIN ? INT32_MIN
                                                    : static_cast<int32_t>(threshold[p]);
  Buffer<uint8_t> spread = AllocateBuffer<uint8_t>(n);
  const Status marked = ForEachRowVectorised(static_cast<size_t>(h), cancel, [&](int r) {
    for (int p = 0; p < 4; ++p) {
      const auto* row = reinterpret_cast<const int16_t*>(planes.plane[p].row(static_cast<size_t>(r)));
      uint8_t* marks = map + p * n + static_cast<size_t>(r) * w;
      lanes::For32(0, w, [&]<class V>(int c, lanes::Lane<V>) {
        const V clipped = lanes::Mask(lanes::LoadWide<V>(row + c) - in.pedestal > wholeThreshold[p]);
        lanes::StoreBytes<V>(marks + c, clipped & 1);
      });
    }
  });
  if (const Status s = Finished(marked, cancel); !IsOk(s) || in.filter == nullptr) return s;
  const XelRecoveryFilter& filter = *in.filter;
  // Every clipped sample marks the footprint of the largest of the kernels that recover it; marks are
  // made from the clipped samples alone, not from other marks.
  const SampleRect& a = in.mosaicArea;
  const int32_t zoneW = a.width / std::max(filter.zoneColumns - 1, 1);
  const int32_t zoneH = a.height / std::max(filter.zoneRows - 1, 1);
  const int32_t firstColumn = a.left / 2, endColumn = a.left / 2 + a.width / 2, areaRows = a.height / 2;
  for (int p = 0; p < 4; ++p) {
    uint8_t* planeMap = map + p * n;
    std::memcpy(spread.get(), planeMap, n);
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t* rowMarks = planeMap + static_cast<size_t>(r) * w;
      for (int32_t c = firstColumn; c < endColumn; ++c) {
        // Straight to the next clipped sample.
        const void* next = std::memchr(rowMarks + c, 1, static_cast<size_t>(endColumn - c));
        if (next == nullptr) break;
        c = static_cast<int32_t>(static_cast<const uint8_t*>(next) - rowMarks);
        const int32_t x = 2 * c + QuarterPlanes::ColumnParity(p) - a.left + in.regionX;
        const int32_t y = 2 * r + QuarterPlanes::RowParity(p) - a.top + in.regionY;
        const ZoneTriangle zone = SelectZoneTriangle(x, y, std::max(zoneW, 1), std::max(zoneH, 1), filter.zoneColumns,
                                                     filter.zoneRows, 0.1, ZoneBlend::kTriangles);
        const XelRecoveryFilterEntry* largest = nullptr;
        for (int32_t node : zone.node) {
          const XelRecoveryFilterEntry& e = filter.entries[node * 3 + QuarterPlanes::KernelPlane(p)];
          if (largest == nullptr || (e.width > largest->width && e.height >= largest->height) ||
              (e.height > largest->height && e.width >= largest->width))
            largest = &e;
        }
        const int32_t top = r - largest->height / 2, left = c - largest->width / 2;
        if (top < 0 || top + largest->height > areaRows || left < 0 || left + largest->width > w) continue;
        double peak = 0;
        for (int32_t k = 0; k < largest->width * largest->height; ++k) peak = std::max(peak, largest->taps[k]);
        const double floor = 0.001 * peak;
        for (int32_t ty = 0; ty < largest->height; ++ty)
          for (int32_t tx = 0; tx < largest->width; ++tx)
            if (std::fabs(largest->taps[ty * largest->width + tx]) > floor)
              spread[static_cast<size_t>(top + ty) * w + (left + tx)] = 1;
      }
      if (cancel.IsSet()) return Status::kCancelled;
    }
    for (int32_t r = 0; r < h; ++r)
      std::memcpy(planeMap + static_cast<size_t>(r) * w + firstColumn,
                  spread.get() + static_cast<size_t>(r) * w + firstColumn,
                  static_cast<size_t>(std::max(endColumn - firstColumn, 0)));
  }
  return Status::kOk;
}

namespace {

// Green at a site from its four green neighbours, leaning toward the pair along the flatter direction;
// `same` are the site's own colour two pixels away: left, right, up, down. Lanes or one sample of int32_t;
// each division truncates toward zero as in integers, and the lean's division by 16 is a floor. Where the
// two directions are equally flat the lean's weight is (64 + 0) / 128 = 0, which gives the average.
template <class V>
[[gnu::always_inline]] inline V EstimateGreen(V site, V left, V right, V up, V down, const V (&same)[4]) {
  using lanes::TruncatedShift;
  const V average = lanes::Max(TruncatedShift<2>(left + right + up + down), V{} + 0);
  const V across = lanes::Magnitude(left - right) + lanes::Magnitude(2 * site - same[0] - same[1]);
  const V along = lanes::Magnitude(up - down) + lanes::Magnitude(2 * site - same[2] - same[3]);
  const V d = along - across;
  const V horizontal = TruncatedShift<1>(left + right + 1), vertical = TruncatedShift<1>(up + down + 1);
  const V weight = (64 + 16 * lanes::Magnitude(d)) >> 7;
  const V toward = lanes::Select(lanes::Mask(d > 0), horizontal, vertical);
  const V leaned = average + (((toward - average) * weight) >> 4);
  const V value =
      lanes::Select(lanes::Mask(d >= 127), horizontal, lanes::Select(lanes::Mask(d <= -127), vertical, leaned));
  return lanes::Min(value, V{} + 32767);
}

// The low and high 16-bit halves of the words of a row, as signed samples: columns 2c and 2c + 1 of a row
// read as words from column 2c on.
template <class V>
[[gnu::always_inline]] inline V EvenColumns(V words) {
  return (words << 16) >> 16;
}
template <class V>
[[gnu::always_inline]] inline V OddColumns(V words) {
  return words >> 16;
}

}  // namespace

// Eight cells at a time: each mosaic row's pairs of samples are read as 32-bit words, whose halves are the
// cells' even and odd columns.
void BuildColorDifferenceMaps(PlaneView<const int16_t> mosaic, PlaneView<uint16_t> redMap, PlaneView<uint16_t> blueMap,
                              CancelWord cancel) {
  const auto w = static_cast<int32_t>(redMap.width()), h = static_cast<int32_t>(redMap.height());
  if (w < 3 || h < 3) return;
  static_cast<void>(ForEachRowVectorised(PoolRows{1, h - 1}, cancel, [&](int r) {
    const auto rowOf = [&](int32_t y) { return mosaic.row(static_cast<size_t>(y)); };
    const int16_t* rows[6] = {rowOf(2 * r - 2), rowOf(2 * r - 1), rowOf(2 * r),
                              rowOf(2 * r + 1), rowOf(2 * r + 2), rowOf(2 * r + 3)};
    auto* red = reinterpret_cast<int16_t*>(redMap.row(static_cast<size_t>(r)));
    auto* blue = reinterpret_cast<int16_t*>(blueMap.row(static_cast<size_t>(r)));
    lanes::For32(1, w - 1, [&](int c, auto lane) {
      using V = typename decltype(lane)::type;
      // Words of mosaic row 2r + k - 2 at cells c - 1, c and c + 1.
      const auto word = [&](int k, int dc) {
        const int16_t* at = rows[k] + 2 * (c + dc);
        if constexpr (std::is_arithmetic_v<V>)
          return static_cast<V>(static_cast<uint16_t>(at[0]) | static_cast<uint32_t>(at[1]) << 16);
        else
          return lanes::Load<V>(at);
      };
      const V above2 = word(0, 0), above = word(1, 0), row = word(2, 0), rowLeft = word(2, -1), rowRight = word(2, 1);
      const V below = word(3, 0), belowLeft = word(3, -1), belowRight = word(3, 1), below2 = word(4, 0),
              below3 = word(5, 0);
      const V redSame[4] = {OddColumns(rowLeft), OddColumns(rowRight), OddColumns(above2), OddColumns(below2)};
      const V redGreen = EstimateGreen(OddColumns(row), EvenColumns(row), EvenColumns(rowRight), OddColumns(above),
                                       OddColumns(below), redSame);
      const V blueSame[4] = {EvenColumns(belowLeft), EvenColumns(belowRight), EvenColumns(above), EvenColumns(below3)};
      const V blueGreen = EstimateGreen(EvenColumns(below), OddColumns(belowLeft), OddColumns(below), EvenColumns(row),
                                        EvenColumns(below2), blueSame);
      lanes::StoreNarrow(red + c, redGreen);
      lanes::StoreNarrow(blue + c, blueGreen);
    });
  }));
}

namespace {

// The smoothing's bands of rows; each keeps the changes of its last three rows.
constexpr int32_t kSmoothingBandRows = 64;

// The restoration's change (plane - reference) along row r of the four planes, plane p from change + p w.
void ChangeOfRow(const QuarterPlanes& planes, const QuarterPlanes& reference, int32_t r, int32_t w, int32_t* change) {
  for (int p = 0; p < 4; ++p) {
    const uint16_t* s = planes.plane[p].row(static_cast<size_t>(r));
    const uint16_t* o = reference.plane[p].row(static_cast<size_t>(r));
    int32_t* d = change + static_cast<ptrdiff_t>(p) * w;
    for (int32_t c = 0; c < w; ++c) d[c] = Signed(s[c]) - Signed(o[c]);
  }
}

}  // namespace

// The change is taken from the planes as they were before the pass: a band works down its rows and takes
// each row's change before it writes that row, and the rows just above and below a band, which its
// neighbours write, are taken for every band before any band starts.
Status SmoothChangeNearSaturation(const QuarterPlanes& planes, const QuarterPlanes& reference, PlaneArea area,
                                  const uint8_t* map, CancelWord cancel) {
  const auto w = static_cast<int32_t>(planes.plane[0].width()), h = static_cast<int32_t>(planes.plane[0].height());
  const size_t n = static_cast<size_t>(w) * h, rowChanges = 4 * static_cast<size_t>(w);
  const int32_t first = area.top + 1, end = area.top + area.height - 1;  // the rows written
  if (end <= first) return Finished(Status::kOk, cancel);
  const int32_t bands = (end - first + kSmoothingBandRows - 1) / kSmoothingBandRows;
  const auto bandOf = [&](int32_t b) {
    const int32_t top = first + b * kSmoothingBandRows;
    return RowRange{top, std::min(top + kSmoothingBandRows, end)};
  };
  Buffer<int32_t> edges = AllocateBuffer<int32_t>(2 * static_cast<size_t>(bands) * rowChanges);
  const auto above = [&](int32_t b) { return edges.get() + 2 * static_cast<size_t>(b) * rowChanges; };
  const auto below = [&](int32_t b) { return above(b) + rowChanges; };
  const Status edged = ForEachRow(bands, cancel, [&](int b) {
    const RowRange band = bandOf(b);
    ChangeOfRow(planes, reference, band.first - 1, w, above(b));
    ChangeOfRow(planes, reference, band.end, w, below(b));
  });
  if (const Status s = Finished(edged, cancel); !IsOk(s)) return s;

  const Status smoothed = ForEachRowRangeUntil(PoolRows{0, bands}, [&](int firstBand, int endBand) {
    OwnRowRing<int32_t> changes(rowChanges, static_cast<size_t>(h), 3);  // of rows r - 1 to r + 1
    for (int32_t b = firstBand; b < endBand; ++b) {
      const RowRange band = bandOf(b);
      ChangeOfRow(planes, reference, band.first, w, changes.row(band.first));
      for (int32_t r = band.first; r < band.end; ++r) {
        if (cancel.IsSet()) return false;
        const int32_t* up = r == band.first ? above(b) : changes.row(r - 1);
        const int32_t* mid = changes.row(r);
        const int32_t* down = below(b);
        if (r + 1 < band.end) {
          ChangeOfRow(planes, reference, r + 1, w, changes.row(r + 1));
          down = changes.row(r + 1);
        }
        for (int32_t c = area.left + 1; c <= area.left + area.width - 2; ++c) {
          for (int p = 0; p < 4; ++p) {
            if (map[p * n + static_cast<size_t>(r) * w + c] == 0) continue;
            const ptrdiff_t at = static_cast<ptrdiff_t>(p) * w + c;
            const int32_t* u = up + at;
            const int32_t* d = mid + at;
            const int32_t* l = down + at;
            const int32_t sum = u[-1] + 2 * u[0] + u[1] + 2 * d[-1] + 4 * d[0] + 2 * d[1] + l[-1] + 2 * l[0] + l[1];
            const int32_t value = Signed(reference.plane[p].row(static_cast<size_t>(r))[c]) + sum / 16;
            planes.plane[p].row(static_cast<size_t>(r))[c] = static_cast<uint16_t>(std::clamp(value, 0, 32767));
          }
        }
      }
    }
    return true;
  });
  return Finished(smoothed, cancel);
}

Status LimitRestorationDrop(const QuarterPlanes& planes, const QuarterPlanes& reference, PlaneArea area,
                            const RestorationDropLimit& limit, std::span<uint8_t> tableBlock, CancelWord cancel) {
  struct Curve {
    double a3, a2, a1;
  };
  // By level 25, 50, 75, 100: ISO 50, then every other speed.
  static constexpr Curve kIso50[4] = {{2.22e-9, -3.342e-5, 0.3815},
                                      {1.836e-9, -2.847e-5, 0.565},
                                      {1.594e-9, -2.689e-5, 0.7141},
                                      {1.505e-9, -2.808e-5, 0.839}};
  static constexpr Curve kOther[4] = {{-5.142e-10, 3.73e-5, 0.1798},
                                      {-8.171e-10, 3.848e-5, 0.3705},
                                      {-6.42e-10, 2.936e-5, 0.5374},
                                      {-4.094e-10, 2.014e-5, 0.669}};
  const uint32_t level = limit.level;
  const int row = level == 25 ? 0 : level == 50 ? 1 : level == 75 ? 2 : level == 100 ? 3 : -1;
  if (row < 0) return Status::kOk;
  const Curve& curve = limit.isoSpeed == 50 ? kIso50[row] : kOther[row];
  const double offset = RestorationDropOffset(limit.isoSpeed);
  const int32_t pedestal = limit.pedestal;
  // The limit depends on the reference sample alone: for each reference value, the least drop that passes
  // it (a whole drop d passes the limit l exactly when d >= floor(l) + 1) and the value a sample that drops
  // that far takes.
  struct Drop {
    int32_t least;  // 65537: none can
    uint16_t value;
  };
  const auto dropBelow = [&](int32_t before) {
    const double x = std::max(0, before - pedestal);
    const double most = curve.a3 * (x * x * x) + curve.a2 * (x * x) + curve.a1 * x + offset;
    const double lowest = before - most;
    const int32_t least = most < 1 ? 1 : most >= 65536 ? 65537 : static_cast<int32_t>(std::floor(most)) + 1;
    return Drop{least,
                least > 65536 ? uint16_t{0} : static_cast<uint16_t>(lowest < 0 ? 0 : static_cast<int32_t>(lowest))};
  };
  const auto limitArea = [&](auto dropOf) {
    return ForEachRow(static_cast<size_t>(std::max(area.height, 0)), cancel, [&](int k) {
      const int32_t r = area.top + k;
      for (int p = 0; p < 4; ++p) {
        uint16_t* s = planes.plane[p].row(static_cast<size_t>(r));
        const uint16_t* o = reference.plane[p].row(static_cast<size_t>(r));
        for (int32_t c = area.left; c < area.left + area.width; ++c) {
          const int32_t fall = Signed(o[c]) - Signed(s[c]);
          const Drop drop = dropOf(o[c], fall);
          if (fall >= drop.least) s[c] = drop.value;
        }
      }
    });
  };
  // A large area looks the limit up in a table of every reference value, made once in the block the
  // caller lends (a block it holds anyway, so the table adds nothing to the call's peak). A smaller area,
  // or one without a block large enough, works the limit out only where a sample falls (every least drop
  // is at least 1); the two give the same drops.
  constexpr size_t kTableBytes = 65536 * sizeof(Drop);
  const int64_t samples = 4 * int64_t{std::max(area.width, 0)} * std::max(area.height, 0);
  const bool tableFits =
      tableBlock.size() >= kTableBytes && reinterpret_cast<uintptr_t>(tableBlock.data()) % alignof(Drop) == 0;
  if (samples < 65536 || !tableFits)
    return Finished(limitArea([&](uint16_t before, int32_t fall) {
                      return fall < 1 ? Drop{65537, 0} : dropBelow(Signed(before));
                    }),
                    cancel);
  Drop* const drops = reinterpret_cast<Drop*>(tableBlock.data());
  for (int32_t before = -32768; before <= 32767; ++before) drops[static_cast<uint16_t>(before)] = dropBelow(before);
  const Status limited = limitArea([&](uint16_t before, int32_t) { return drops[before]; });
  return Finished(limited, cancel);
}

Status LimitColorDifference(PlaneView<uint16_t> plane, PlaneView<const uint16_t> reference,
                            PlaneView<const uint16_t> mapAfter, PlaneView<const uint16_t> mapBefore, uint32_t isoSpeed,
                            CancelWord cancel) {
  const int64_t gain = ColorDifferenceGain(isoSpeed);
  const Status limited = ForEachRow(plane.height(), cancel, [&](int row) {
    const auto r = static_cast<size_t>(row);
    uint16_t* s = plane.row(r);
    const uint16_t* o = reference.row(r);
    const uint16_t* after = mapAfter.row(r);
    const uint16_t* before = mapBefore.row(r);
    for (size_t c = 0; c < plane.width(); ++c) {
      const int32_t was = Signed(o[c]) - Signed(before[c]);
      const int32_t is = Signed(s[c]) - Signed(after[c]);
      const auto limit = static_cast<int32_t>(was * gain / 1024);
      const int32_t kept = was < 0 ? std::clamp(is, limit, 0) : std::clamp(is, 0, limit);
      if (kept != is) s[c] = static_cast<uint16_t>(Signed(after[c]) + kept);
    }
  });
  return Finished(limited, cancel);
}

}  // namespace xel::lens
