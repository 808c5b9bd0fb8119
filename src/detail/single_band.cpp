// The single-band pipeline: one horizontal and one vertical high-pass layer of the luminance at quarter
// scale, cored against a level-dependent threshold and passed through a luminance-indexed gain curve, are
// added to the multi-band detail; four times the weighted total is added to the (optionally blended)
// luminance, which is then converted with the colour differences. The host's luminance and detail are read
// where they lie; the pipeline holds two work planes.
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

// The single-band detail of the luminance, -16384..16383, into `out`; `spare` is a work plane. The quarter
// scale, the halving and the coring, sum and gain of both layers are done inside the filters' and one
// closing pass; the host still sees one report for each.
Status BuildSingleBandDetail(const SingleBandSection& s, HostView luma, IntPlane& out, IntPlane& spare,
                             CountingProgress& progress) {
  const auto quarter = [](int32_t v) { return v >> 2; };
  const auto half = [](int32_t v) { return v >> 1; };

  // Horizontal layer: the quarter luminance smoothed down the columns, high-passed along the rows.
  if (s.verticalSmoothSkip == 0) {
    FilterColumns<Smooth3, Shift<2>>(luma, out.view(), quarter);
    DETAIL_TRY(progress.Step());  // the quarter luminance
    DETAIL_TRY(progress.Step());  // and its smoothing
  } else {
    MapSamples(out.view(), quarter, luma);
    DETAIL_TRY(progress.Step());
  }
  if (s.horizontalWideKernel != 0)
    FilterRows<HighPass5, Divide<1>>(out.view(), out.view(), AsRead{}, half);
  else
    FilterRows<HighPass3, Divide<1>>(out.view(), out.view(), AsRead{}, half);
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());  // the halving

  // Vertical layer: high-passed down the columns, smoothed along the rows.
  DETAIL_TRY(progress.Step());  // the quarter luminance, which the column filter takes as it reads
  if (s.verticalWideKernel != 0)
    FilterColumns<HighPass5, Divide<1>>(luma, spare.view(), quarter, half);
  else
    FilterColumns<HighPass3, Divide<1>>(luma, spare.view(), quarter, half);
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());  // the halving
  if (s.horizontalSmoothSkip == 0) {
    FilterRows<Smooth3, Shift<2>>(spare.view(), spare.view());
    DETAIL_TRY(progress.Step());
  }

  // Coring against the level table of the luminance, the sum of both layers and its gain, in one pass.
  LevelTable table;
  BuildLevelTable256(s.levelTable, table);
  DETAIL_TRY(progress.Step());  // the coring level
  GainCurves curves;
  BuildGainCurves(s.gainCurve, curves);
  const CoringRowWords words{s.levelTable, s.horizontalCoring, s.verticalCoring, s.gainCurve.outputScale,
                             WrapAdd(s.gainCurve.outputShift, 3)};
  const size_t width = luma.width();
  const IntView layers = out.view();
  ForEachRowRangeVectorised(luma.height(), [&](int first, int end) {
    Buffer<int32_t> scratch = AllocateBuffer<int32_t>(3 * width);
    for (int yi = first; yi < end; ++yi) {
      const size_t y = static_cast<size_t>(yi);
      CoringAndGainRow(words, table, curves, layers.row(y), spare.row(y), luma.row(y), scratch.get(),
                       scratch.get() + width, scratch.get() + 2 * width, width);
    }
  });
  for (int step = 0; step < 4; ++step) DETAIL_TRY(progress.Step());  // two corings, the sum, the gain
  return Status::kOk;
}

// The luminance plus four times the weighted detail (its own and the second image's), with the luminance first
// blended with its smoothing; the sums, the blend and the weight in one closing pass.
Status RunSingleBandStage(const SingleBandSection& s, HostView luma, PlaneView<const int16_t> detail, IntPlane& result,
                          CountingProgress& progress) {
  IntPlane spare = MakeIntPlane(luma.width(), luma.height());
  DETAIL_TRY(BuildSingleBandDetail(s, luma, result, spare, progress));
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());  // the second image's detail added

  // The smoothing is read only by the blend.
  const bool blend = s.blendEnable == 1;
  IntPlane& smooth = spare;
  if (blend) FilterColumns<Smooth3, Divide<4>>(luma, smooth.view());
  DETAIL_TRY(progress.Step());
  if (blend) FilterRows<Smooth3, Divide<4>>(smooth.view(), smooth.view());
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());  // the smoothed copy as a whole
  const int32_t k = s.blendWeight, weight = s.detailWeight;
  const auto total = [weight](int32_t own, int32_t second) {
    const int32_t sum = ClampDetail(WrapAdd(second, own));
    return (weight != 256 ? ClampDetail(WrapMul(weight, sum) / 256) : sum) << 2;
  };
  if (blend && k < 32)
    MapSamples(
        result.view(),
        [k, total](int32_t own, int32_t second, int32_t a, int32_t t) {
          return Clamp(WrapAdd(Clamp(WrapAdd(a, WrapMul(t - a, k) >> 5), 0, 65535), total(own, second)), 0, 65535);
        },
        ConstIntView(result.view()), detail, luma, ConstIntView(smooth.view()));
  else if (blend)
    MapSamples(
        result.view(),
        [total](int32_t own, int32_t second, int32_t t) {
          return Clamp(WrapAdd(Clamp(t, 0, 65535), total(own, second)), 0, 65535);
        },
        ConstIntView(result.view()), detail, ConstIntView(smooth.view()));
  else
    MapSamples(
        result.view(),
        [total](int32_t own, int32_t second, int32_t a) { return Clamp(WrapAdd(a, total(own, second)), 0, 65535); },
        ConstIntView(result.view()), detail, luma);
  for (int step = 0; step < 4; ++step) DETAIL_TRY(progress.Step());  // blend, weight, shift, sum
  return Status::kOk;
}

}  // namespace

Status EnhanceLuma(const SingleBandSection& s, const SingleBandRequest& r, IntPlane& result,
                   CountingProgress& progress) {
  const size_t width = r.luma.width(), height = r.luma.height();
  if (r.detailPathOn) {
    // Without a detail plane every row reads one row of zeros.
    Buffer<int16_t> zeros;
    PlaneView<const int16_t> detail = r.detail;
    if (detail.empty()) {
      zeros = AllocateBuffer<int16_t>(width);
      std::fill(zeros.get(), zeros.get() + width, int16_t{0});
      detail = PlaneView<const int16_t>(zeros.get(), width, height, 0);
    }
    result = MakeIntPlane(width, height);
    DETAIL_TRY(RunSingleBandStage(s, r.luma, detail, result, progress));
  } else {
    result = LoadIntPlane(r.luma, width, height);
  }
  if (!r.added.empty()) {
    IntView out = result.view();
    ForEachRowVectorised(height, [&](size_t y) {
      const int16_t* added = r.added.row(y);
      int32_t* c = out.row(y);
      for (size_t x = 0; x < width; ++x) c[x] = Clamp(c[x] + added[x] * 256, 0, 65535);
    });
  }
  return Status::kOk;
}

namespace {

template <class ToRgb>
void ConvertRows(ConstIntView luma, PlaneView<const int16_t> cb, PlaneView<const int16_t> cr,
                 const std::array<PlaneView<uint16_t>, 3>& out, ToRgb toRgb) {
  const size_t width = luma.width();
  ForEachRowVectorised(luma.height(), [&](size_t y) {
    const int32_t* yRow = luma.row(y);
    const int16_t* cbRow = cb.row(y);
    const int16_t* crRow = cr.row(y);
    // The host may name its source planes as the destination, so the rows may be the ones read.
    uint16_t* o0 = out[0].row(y);
    uint16_t* o1 = out[1].row(y);
    uint16_t* o2 = out[2].row(y);
    for (size_t x = 0; x < width; ++x) {
      const std::array<int32_t, 3> rgb = toRgb(yRow[x], cbRow[x], crRow[x]);
      o0[x] = static_cast<uint16_t>(Clamp(rgb[0], 0, 65535));
      o1[x] = static_cast<uint16_t>(Clamp(rgb[1], 0, 65535));
      o2[x] = static_cast<uint16_t>(Clamp(rgb[2], 0, 65535));
    }
  });
}

// Fixed-point luminance and colour differences to RGB, in 4096ths.
std::array<int32_t, 3> PlainYccToRgb(int32_t y, int32_t cb, int32_t cr) {
  return {((cr * 2871 + y * 2048 - cb) * 2 + 2048) / 4096, (y * 4098 - cr * 2925 - cb * 1412 + 2048) / 4096,
          (y * 4095 + cb * 7254 + 2048) / 4096};
}

}  // namespace

void ConvertYcc(ConstIntView luma, PlaneView<const int16_t> cb, PlaneView<const int16_t> cr,
                const std::array<PlaneView<uint16_t>, 3>& out, const YccConversion& conversion) {
  switch (conversion.kind) {
    case YccConversion::kPlain:
      ConvertRows(luma, cb, cr, out, [](int32_t y, int32_t b, int32_t r) { return PlainYccToRgb(y, b, r); });
      break;
    case YccConversion::kRaisedLuma:
      ConvertRows(luma, cb, cr, out,
                  [](int32_t y, int32_t b, int32_t r) { return PlainYccToRgb(std::min(65024, y + 4096), b, r); });
      break;
    case YccConversion::kMatrix: {
      const std::array<double, 9>& m = conversion.matrix;
      ConvertRows(luma, cb, cr, out, [&m](int32_t y, int32_t b, int32_t r) {
        std::array<int32_t, 3> rgb;
        for (int k = 0; k < 3; ++k)
          rgb[k] = TruncateToInt32(std::clamp(b * m[3 * k + 1] + y * m[3 * k] + r * m[3 * k + 2], 0.0, 65535.0));
        return rgb;
      });
      break;
    }
  }
}

}  // namespace xel::detail
