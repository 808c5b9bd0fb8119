// The single-band pipeline: one horizontal and one vertical high-pass layer of the luminance at quarter
// scale, cored against a level-dependent threshold and passed through a luminance-indexed gain curve, are
// added to the multi-band detail; four times the weighted total is added to the (optionally blended)
// luminance, which is then converted with the colour differences. The host's luminance and detail are read
// where they lie, and every stage runs in one pass of rows: each enhanced row (limited to 0..65535 on every
// road) is converted as it is made, or, where the destination shares bytes with a plane the enhancement
// reads, goes into a 16-bit plane that a second pass converts.
#include <atomic>
#include <cassert>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/thread_pool.h"
#include "detail/detail.h"
#include "detail/detail_curves.h"
#include "detail/plane_filters.h"

namespace xel::detail {
namespace {

struct CoringRowWords {
  LevelTableParams levelTable;
  CoringBlock horizontal, vertical;
  int32_t outputScale, outputShift;
};

// One row of the coring of both layers against the luminance's level, their sum, and its gain, in three
// loops: the cored sum and the curves' indices, the curve values (table reads, one sample at a time), and
// the gain applied. The words are copied where the rows' stores cannot reach them. `horizontal` receives
// the result; `sum`, `main` and `band` are scratch rows of the row's width.
void CoringAndGainRow(const CoringRowWords w, const LevelTable& table, const GainCurves& curves, int32_t* horizontal,
                      const int32_t* vertical, const uint16_t* luma, int32_t* __restrict sum, int32_t* __restrict main,
                      int32_t* __restrict band, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t y = luma[x];
    const int32_t level = LevelAt(table, w.levelTable, y >> 8);
    sum[x] = ClampDetail(
        WrapAdd(CoreSample(horizontal[x], level, w.horizontal), CoreSample(vertical[x], level, w.vertical)));
    main[x] = MainGainIndex(curves, y >> 6);
    band[x] = BandGainIndex(curves, y >> 6);
  }
  LookUpGainRow(curves, sum, main, band, width);
  for (size_t x = 0; x < width; ++x) {
    int32_t g = std::min(main[x], 1023);
    if ((w.outputScale & 256) == 0) g = WrapMul(g, w.outputScale & 255) >> 8;
    horizontal[x] = ClampDetail(ShiftRight(WrapMul(g, sum[x]), w.outputShift));
  }
}

// The further detail, 256 a luminance step, added to a row of the result.
void AddFurtherDetailRow(const int16_t* added, uint16_t* __restrict out, size_t width) {
  for (size_t x = 0; x < width; ++x) out[x] = static_cast<uint16_t>(Clamp(out[x] + added[x] * 256, 0, 65535));
}

enum class Blend { kNone, kPartial, kWhole };

struct ClosingWords {
  int32_t blendWeight;   // in 32nds; the luminance's smoothing replaces it from 32
  int32_t detailWeight;  // in 256ths
};

// One row of the closing: the luminance (blended with its smoothing) plus four times the weighted total of
// the row's own detail and the second image's, then the further detail, when there is one, at 256 a step.
template <Blend kBlend>
void ClosingRow(const ClosingWords w, const int32_t* own, const int16_t* second, const uint16_t* luma,
                const int32_t* smooth, const int16_t* added, uint16_t* __restrict out, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t sum = ClampDetail(WrapAdd(second[x], own[x]));
    const int32_t total = (w.detailWeight != 256 ? ClampDetail(WrapMul(w.detailWeight, sum) / 256) : sum) << 2;
    int32_t base = luma[x];
    if constexpr (kBlend == Blend::kPartial)
      base = Clamp(WrapAdd(base, WrapMul(smooth[x] - base, w.blendWeight) >> 5), 0, 65535);
    else if constexpr (kBlend == Blend::kWhole)
      base = Clamp(smooth[x], 0, 65535);
    out[x] = static_cast<uint16_t>(Clamp(WrapAdd(base, total), 0, 65535));
  }
  if (added != nullptr) AddFurtherDetailRow(added, out, width);
}

// The six scratch rows of 32-bit samples through which a thread makes a row of the enhanced luminance.
struct SingleBandScratch {
  int32_t *horizontal, *vertical, *across, *sum, *main, *band;

  // Six rows `stride` samples apart from `rows` on.
  SingleBandScratch(int32_t* rows, ptrdiff_t stride)
      : horizontal(rows),
        vertical(horizontal + stride),
        across(vertical + stride),
        sum(across + stride),
        main(sum + stride),
        band(main + stride) {}
};
constexpr size_t kSingleBandScratchRows = 6;

// The whole single-band pipeline a row at a time: every stage of a row reads the luminance's rows within
// one or two of its own and otherwise only that row, so each row goes through scratch rows of its thread
// from the host's planes to the enhanced row.
class SingleBandRows {
 public:
  SingleBandRows(const SingleBandSection& s, HostView luma, PlaneView<const int16_t> detail,
                 PlaneView<const int16_t> added)
      : s_(s), luma_(luma), detail_(detail), added_(added), width_(luma.width()) {
    BuildLevelTable256(s.levelTable, table_);
    BuildGainCurves(s.gainCurve, curves_);
    words_ = {s.levelTable, s.horizontalCoring, s.verticalCoring, s.gainCurve.outputScale,
              WrapAdd(s.gainCurve.outputShift, 3)};
    const int32_t k = s.blendWeight;
    blend_ = s.blendEnable != 1 ? Blend::kNone : k < 32 ? Blend::kPartial : Blend::kWhole;
  }

  // Row y of the enhanced luminance into `out`.
  void Row(size_t y, const SingleBandScratch& scratch, uint16_t* __restrict out) const {
    int32_t* const horizontal = scratch.horizontal;
    int32_t* const vertical = scratch.vertical;
    int32_t* const across = scratch.across;
    DetailRow(y, horizontal, vertical, across);
    CoringAndGainRow(words_, table_, curves_, horizontal, vertical, luma_.row(y), scratch.sum, scratch.main,
                     scratch.band, width_);
    // The smoothing for the blend, in the vertical layer's row, which the gain has read.
    if (blend_ != Blend::kNone) Smooth3x3Row(luma_, y, across, vertical);
    const ClosingWords words{s_.blendWeight, s_.detailWeight};
    const int16_t* added = added_.empty() ? nullptr : added_.row(y);
    const auto close = [&](auto blend) {
      ClosingRow<decltype(blend)::value>(words, horizontal, detail_.row(y), luma_.row(y), vertical, added, out, width_);
    };
    if (blend_ == Blend::kPartial)
      close(std::integral_constant<Blend, Blend::kPartial>{});
    else if (blend_ == Blend::kWhole)
      close(std::integral_constant<Blend, Blend::kWhole>{});
    else
      close(std::integral_constant<Blend, Blend::kNone>{});
  }

 private:
  // Row y of both layers at quarter scale: the horizontal one smoothed down the columns (unless skipped) and
  // high-passed along the row, the vertical one high-passed down the columns and smoothed along the row
  // (unless skipped), both halved after the high pass.
  void DetailRow(size_t y, int32_t* horizontal, int32_t* vertical, int32_t* across) const {
    const auto quarter = [](int32_t v) { return v >> 2; };
    const auto half = [](int32_t v) { return v >> 1; };
    if (s_.verticalSmoothSkip == 0) {
      FilterRowAcross<Smooth3, Shift<2>>(luma_, y, across, quarter, AsRead{});
    } else {
      const uint16_t* in = luma_.row(y);
      for (size_t x = 0; x < width_; ++x) across[x] = quarter(in[x]);
    }
    if (s_.horizontalWideKernel != 0)
      FilterRowAlong<HighPass5, Divide<1>>(across, horizontal, width_, AsRead{}, half);
    else
      FilterRowAlong<HighPass3, Divide<1>>(across, horizontal, width_, AsRead{}, half);

    int32_t* highPass = s_.horizontalSmoothSkip == 0 ? across : vertical;
    if (s_.verticalWideKernel != 0)
      FilterRowAcross<HighPass5, Divide<1>>(luma_, y, highPass, quarter, half);
    else
      FilterRowAcross<HighPass3, Divide<1>>(luma_, y, highPass, quarter, half);
    if (s_.horizontalSmoothSkip == 0) FilterRowAlong<Smooth3, Shift<2>>(across, vertical, width_, AsRead{}, AsRead{});
  }

  const SingleBandSection& s_;
  HostView luma_;
  PlaneView<const int16_t> detail_, added_;
  size_t width_;
  LevelTable table_;
  GainCurves curves_;
  CoringRowWords words_;
  Blend blend_;
};

// The progress steps of the pipeline, in their order; the host sees one report for each.
int SingleBandSteps(const SingleBandSection& s) {
  int steps = s.verticalSmoothSkip == 0 ? 2 : 1;  // the quarter luminance, and its smoothing
  steps += 2;                                     // the horizontal high pass and its halving
  steps += 3;                                     // the quarter luminance, the vertical high pass, its halving
  if (s.horizontalSmoothSkip == 0) ++steps;       // the vertical layer's smoothing
  steps += 1 + 4;                                 // the coring level; two corings, the sum, the gain
  steps += 2;                                     // the second image's detail added
  steps += 3;                                     // the smoothing for the blend, along both axes and as a whole
  return steps + 4;                               // blend, weight, shift, sum
}

Status ReportSingleBandSteps(const SingleBandSection& s, CountingProgress& progress) {
  for (int step = SingleBandSteps(s); step > 0; --step) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

// The second image's detail, or a row of zeros read as every row of a plane of its size.
PlaneView<const int16_t> DetailOrZeros(PlaneView<const int16_t> detail, const int16_t* zeros, size_t width,
                                       size_t height) {
  return detail.empty() ? PlaneView<const int16_t>(zeros, width, height, 0) : detail;
}

// Row y of the luminance with the further detail added into `out`, on the road without the detail path.
void FurtherDetailOnlyRow(const SingleBandRequest& r, size_t y, uint16_t* __restrict out) {
  const uint16_t* luma = r.luma.row(y);
  std::copy(luma, luma + r.luma.width(), out);
  if (!r.added.empty()) AddFurtherDetailRow(r.added.row(y), out, r.luma.width());
}

}  // namespace

Status EnhanceLuma(const SingleBandSection& s, const SingleBandRequest& r, LumaPlane& result,
                   CountingProgress& progress) {
  const size_t width = r.luma.width(), height = r.luma.height();
  if (r.detailPathOn) {
    Buffer<int16_t> zeros;
    if (r.detail.empty()) {
      zeros = AllocateBuffer<int16_t>(width);
      std::fill(zeros.get(), zeros.get() + width, int16_t{0});
    }
    result = LumaPlane::Create(width, height);
    const SingleBandRows rows(s, r.luma, DetailOrZeros(r.detail, zeros.get(), width, height), r.added);
    const PlaneView<uint16_t> out = result.view();
    ForEachRowRangeVectorised(static_cast<int>(height), [&](int first, int end) {
      Buffer<int32_t> scratch = AllocateBuffer<int32_t>(kSingleBandScratchRows * width);
      const SingleBandScratch rowsOfThread(scratch.get(), static_cast<ptrdiff_t>(width));
      for (size_t y = static_cast<size_t>(first); y < static_cast<size_t>(end); ++y)
        rows.Row(y, rowsOfThread, out.row(y));
    });
    return ReportSingleBandSteps(s, progress);
  }
  result = LumaPlane::Create(width, height);
  const PlaneView<uint16_t> out = result.view();
  ForEachRowVectorised(height, [&](size_t y) { FurtherDetailOnlyRow(r, y, out.row(y)); });
  return Status::kOk;
}

namespace {

// One row of the conversion: the enhanced luminance and the colour differences to the three output rows.
// The host may name its source planes as the destination, so the output rows may be the colour differences'
// own. The luminance is widened a piece of the row at a time first: read as 16-bit lanes beside the colour
// differences, the conversion's loop does not widen. The piece lies on the stack, so that no allocation can
// fail once rows of the destination have been written.
template <class ToRgb>
[[gnu::always_inline]] inline void ConvertRow(const uint16_t* luma, const int16_t* cb, const int16_t* cr, uint16_t* o0,
                                              uint16_t* o1, uint16_t* o2, size_t width, const ToRgb& toRgb) {
  constexpr size_t kPiece = 256;
  int32_t wide[kPiece];
  for (size_t x0 = 0; x0 < width; x0 += kPiece) {
    const size_t count = std::min(kPiece, width - x0);
    std::copy(luma + x0, luma + x0 + count, wide);
    for (size_t i = 0; i < count; ++i) {
      const size_t x = x0 + i;
      const std::array<int32_t, 3> rgb = toRgb(wide[i], cb[x], cr[x]);
      o0[x] = static_cast<uint16_t>(Clamp(rgb[0], 0, 65535));
      o1[x] = static_cast<uint16_t>(Clamp(rgb[1], 0, 65535));
      o2[x] = static_cast<uint16_t>(Clamp(rgb[2], 0, 65535));
    }
  }
}

// Row y of the conversion into the destination, the enhanced luminance's row given.
template <class ToRgb>
[[gnu::always_inline]] inline void ConvertRowOf(const uint16_t* luma, const YccPlanes& ycc, size_t y,
                                                const ToRgb& toRgb) {
  ConvertRow(luma, ycc.cb.row(y), ycc.cr.row(y), ycc.out[0].row(y), ycc.out[1].row(y), ycc.out[2].row(y),
             ycc.out[0].width(), toRgb);
}

// Fixed-point luminance and colour differences to RGB, in 4096ths.
std::array<int32_t, 3> PlainYccToRgb(int32_t y, int32_t cb, int32_t cr) {
  return {((cr * 2871 + y * 2048 - cb) * 2 + 2048) / 4096, (y * 4098 - cr * 2925 - cb * 1412 + 2048) / 4096,
          (y * 4095 + cb * 7254 + 2048) / 4096};
}

// f(toRgb) with the conversion's formula: toRgb(y, cb, cr) gives the three outputs before their clamp.
template <class F>
void WithConversion(const YccConversion& conversion, F f) {
  switch (conversion.kind) {
    case YccConversion::kPlain:
      f([](int32_t y, int32_t b, int32_t r) { return PlainYccToRgb(y, b, r); });
      break;
    case YccConversion::kRaisedLuma:
      f([](int32_t y, int32_t b, int32_t r) { return PlainYccToRgb(std::min(65024, y + 4096), b, r); });
      break;
    case YccConversion::kMatrix: {
      const std::array<double, 9>& m = conversion.matrix;
      f([&m](int32_t y, int32_t b, int32_t r) {
        std::array<int32_t, 3> rgb;
        for (int k = 0; k < 3; ++k)
          rgb[k] = TruncateToInt32(std::clamp(b * m[3 * k + 1] + y * m[3 * k] + r * m[3 * k + 2], 0.0, 65535.0));
        return rgb;
      });
      break;
    }
  }
}

// Whether two views' rows may share a byte: the spans from each one's first sample to its last overlap.
template <class A, class B>
bool MayShareBytes(PlaneView<A> a, PlaneView<B> b) {
  if (a.empty() || b.empty()) return false;
  const auto span = [](auto view) {
    const auto first = reinterpret_cast<uintptr_t>(view.row(0));
    const auto last = reinterpret_cast<uintptr_t>(view.row(view.height() - 1));
    return std::pair{std::min(first, last), std::max(first, last) + view.width() * sizeof(*view.data())};
  };
  const auto [aBegin, aEnd] = span(a);
  const auto [bBegin, bEnd] = span(b);
  return aBegin < bEnd && bBegin < aEnd;
}

// Whether a plane of the destination may share bytes with one that the enhancement reads beyond the row it
// writes (the luminance) or that it reads after rows of the destination are written (the second image's and
// the further detail). The colour differences are read only at the place each output sample is written,
// after it is read, on either road.
bool DestinationMeetsEnhancement(const SingleBandRequest& r, const std::array<PlaneView<uint16_t>, 3>& out) {
  for (const PlaneView<uint16_t>& plane : out)
    if (MayShareBytes(plane, r.luma) || MayShareBytes(plane, r.detail) || MayShareBytes(plane, r.added)) return true;
  return false;
}

}  // namespace

void ConvertYcc(PlaneView<const uint16_t> luma, const YccPlanes& ycc, const YccConversion& conversion) {
  WithConversion(conversion, [&](const auto& toRgb) {
    ForEachRowVectorised(luma.height(), [&](size_t y) { ConvertRowOf(luma.row(y), ycc, y, toRgb); });
  });
}

Status EnhanceAndConvert(const SingleBandSection& s, const SingleBandRequest& r, const YccPlanes& ycc,
                         const ConversionChoice& choose, CountingProgress& progress) {
  YccConversion conversion{};
  if (DestinationMeetsEnhancement(r, ycc.out)) {
    LumaPlane luma;
    DETAIL_TRY(EnhanceLuma(s, r, luma, progress));
    DETAIL_TRY(choose(conversion));
    ConvertYcc(luma.view(), ycc, conversion);
    return Status::kOk;
  }

  // Each enhanced row is converted as it is made, from a row of its thread: the luminance is never a plane.
  // Every thread's rows are taken before the host sees a report, so that nothing can fail or stop once a row
  // of the destination is written: one block a thread, small enough to come from the heap, whose pages then
  // serve call after call.
  const size_t width = r.luma.width(), height = r.luma.height();
  const auto pool = CRVTThread::GetInstance();             // the pass's threads, one set of rows each
  const bool ownRow = r.detailPathOn || !r.added.empty();  // else the host's luminance is converted as it lies
  struct ThreadRows {
    Buffer<std::byte> block;
    PlaneView<int32_t> work;       // the scratch rows of the enhancement
    PlaneView<uint16_t> enhanced;  // the enhanced row
  };
  std::vector<ThreadRows> threadRows(static_cast<size_t>(pool->threadCount()));
  for (ThreadRows& rowsOfThread : threadRows)
    rowsOfThread.block = CarvePlanes([&](PlaneCarver& carver) {
      if (r.detailPathOn) rowsOfThread.work = carver.Take<int32_t>(width, kSingleBandScratchRows);
      if (ownRow) rowsOfThread.enhanced = carver.Take<uint16_t>(width, 1);
    });
  Buffer<int16_t> zeros;
  std::optional<SingleBandRows> rows;
  if (r.detailPathOn) {
    if (r.detail.empty()) {
      zeros = AllocateBuffer<int16_t>(width);
      std::fill(zeros.get(), zeros.get() + width, int16_t{0});
    }
    rows.emplace(s, r.luma, DetailOrZeros(r.detail, zeros.get(), width, height), r.added);
    DETAIL_TRY(ReportSingleBandSteps(s, progress));
  }
  DETAIL_TRY(choose(conversion));

  // Each thread of the pass takes its rows once, at its first run: no more threads than the pool has.
  std::atomic<size_t> nextThread{0};
  const auto takeRows = [&] {
    const size_t thread = nextThread.fetch_add(1);
    assert(thread < threadRows.size());
    return &threadRows[thread];
  };
  WithConversion(conversion, [&](const auto& toRgb) {
    ForEachRunVectorised(PlaneRuns(height), takeRows, [&](const ThreadRows* own, int first, int end) {
      uint16_t* const enhanced = ownRow ? own->enhanced.row(0) : nullptr;
      for (size_t y = static_cast<size_t>(first); y < static_cast<size_t>(end); ++y) {
        if (rows)
          rows->Row(y, SingleBandScratch(own->work.row(0), own->work.stride()), enhanced);
        else if (ownRow)
          FurtherDetailOnlyRow(r, y, enhanced);
        ConvertRowOf(ownRow ? enhanced : r.luma.row(y), ycc, y, toRgb);
      }
    });
  });
  return Status::kOk;
}

}  // namespace xel::detail
