// The contrast map says how much fine horizontal structure a pixel has and how well the two halves agree
// about it: each plane goes through one contrast operator (smooth, horizontal band-pass over seven rows,
// relative to the local level, 9 x 9 mean, squared), and the three results are combined inside the masks.
#include <algorithm>
#include <cmath>

#include "core/cpu.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

// Contrast from 0 to 1 of one plane; scale brings a half to the full sum's range.
Plane<double> ContrastOperator(const DualPixelPlane& plane, const DualPixelMapParams& mp, int scale) {
  const int width = plane.width();
  const int height = plane.height();
  Plane<float> y;
  if (scale == 1) {
    y = SmoothPlaneBinomial(plane.data);
  } else {
    Plane<int16_t> scaled = Plane<int16_t>::Create(plane.data.width(), plane.data.height());
    ForEachRow(height, [&](int r) {
      const int16_t* in = plane.data.row(static_cast<size_t>(r));
      int16_t* out = scaled.row(static_cast<size_t>(r));
      for (int x = 0; x < width; ++x) out[x] = static_cast<int16_t>(in[x] * scale);
    });
    y = SmoothPlaneBinomial(scaled.view());
  }
  const double ymin = mp.contrastYmin;
  Plane<double> band;
  if (width < 7 || height < 7) {
    band = Plane<double>::Zeroed(plane.data.width(), plane.data.height());
  } else {
    // The seven-tap horizontal band-pass, summed over seven rows, relative to the local level; 0 on the
    // three rows and columns next to each edge.
    band = Plane<double>::Create(plane.data.width(), plane.data.height());
    for (int r = 0; r < 3; ++r) {
      std::fill_n(band.row(static_cast<size_t>(r)), width, 0.0);
      std::fill_n(band.row(static_cast<size_t>(height - 1 - r)), width, 0.0);
    }
    ForEachRowRange(PoolRows::Inside(height, 3), [&](int firstRow, int endRow) {
      Plane<double> ring = Plane<double>::Create(static_cast<size_t>(width), 7);
      auto filterRow = [&](int r) {
        const float* src = y.row(static_cast<size_t>(r));
        double* dst = ring.row(static_cast<size_t>(r % 7));
        Vectorised([&] {
          for (int x = 3; x < width - 3; ++x) dst[x] = 0.0;
          for (int j = 0; j < 7; ++j)
            for (int x = 3; x < width - 3; ++x) dst[x] += src[x - 3 + j] * mp.contrastBpf[j];
        });
      };
      for (int r = firstRow - 3; r < firstRow + 3; ++r) filterRow(r);
      for (int r = firstRow; r < endRow; ++r) {
        filterRow(r + 3);
        double* out = band.row(static_cast<size_t>(r));
        std::fill_n(out, 3, 0.0);
        std::fill_n(out + width - 3, 3, 0.0);
        Vectorised([&] {
          for (int x = 3; x < width - 3; ++x) out[x] = 0.0;
          for (int i = 0; i < 7; ++i) {
            const double* h = ring.row(static_cast<size_t>((r - 3 + i) % 7));
            for (int x = 3; x < width - 3; ++x) out[x] += h[x];
          }
        });
      }
    });
  }
  ForEachRow(height, [&](int r) {
    double* b = band.row(static_cast<size_t>(r));
    const float* l = y.row(static_cast<size_t>(r));
    for (int x = 0; x < width; ++x) b[x] = std::fabs(b[x]) / std::max<double>(l[x], ymin);
  });
  Plane<double> contrast = Plane<double>::Create(plane.data.width(), plane.data.height());
  CopyBoxMeanBorder(band.view(), contrast.view(), mp.contrastLpfSize);
  BoxMean(band.view(), contrast.view(), mp.contrastLpfSize, 1.0 / (mp.contrastLpfSize * mp.contrastLpfSize));
  ForEachRow(height, [&](int r) {
    double* c = contrast.row(static_cast<size_t>(r));
    const float* l = y.row(static_cast<size_t>(r));
    for (int x = 0; x < width; ++x) {
      const double v = l[x] < ymin ? 0.0 : std::min(c[x] / mp.contrastMaxcon, 1.0);
      c[x] = v * v;
    }
  });
  return contrast;
}

}  // namespace

void BuildContrastRows(DualPixelStage& stage, CXel4PartProgress* progress, PlaneView<uint8_t> out) {
  const Plane<double> cF = ContrastOperator(stage.planeFull, stage.mapParams, 1);
  const Plane<double> cA = ContrastOperator(stage.planeA, stage.mapParams, 2);
  const Plane<double> cB = ContrastOperator(stage.planeB, stage.mapParams, 2);
  DualPixelPlane* planes[3] = {&stage.planeFull, &stage.planeA, &stage.planeB};
  PlaneView<uint8_t> masks[3];
  for (int i = 0; i < 3; ++i) {
    const uint16_t* cmax = planes[i]->params.cmax;
    const int32_t thresholds[4] = {static_cast<int16_t>(cmax[0]), static_cast<int16_t>(cmax[1]),
                                   static_cast<int16_t>(cmax[2]), static_cast<int16_t>(cmax[3])};
    masks[i] = BuildThresholdMask(*planes[i], thresholds);
  }
  const int width = stage.planeFull.width();
  static_cast<void>(ForEachRow(stage.planeFull.height(), progress, [&](int y) {
    const auto r = static_cast<size_t>(y);
    const double* f = cF.row(r);
    const double* a = cA.row(r);
    const double* b = cB.row(r);
    const uint8_t* mF = masks[0].row(r);
    const uint8_t* mA = masks[1].row(r);
    const uint8_t* mB = masks[2].row(r);
    uint8_t* o = out.row(r);
    for (int x = 0; x < width; ++x) {
      const double v = std::clamp(255 * f[x] * (1 - std::fabs(a[x] - b[x])), 0.0, 255.0);
      o[x] = mF[x] && mA[x] && mB[x] ? static_cast<uint8_t>(v) : 0;
    }
  }));
}

}  // namespace xel::dualpixel
