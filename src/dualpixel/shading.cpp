// Shading: across the frame the share of light reaching the A half drifts from one side to the other. Its
// ratio to the full sum is profiled along the columns per Bayer phase, fitted with a smooth polynomial and
// divided out, so that A and B become comparable halves of the full sum. The same stage repairs A on the
// sensor's defective rows and clips the planes to their white levels.
#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

// The samples that both the plane and the full sum count: their threshold masks both set, on rows that
// are defect rows of neither.
struct ShadingMask {
  PlaneView<const uint8_t> own, full;
  const DualPixelPlane* plane;
  const DualPixelPlane* fullPlane;

  bool RowCounts(int y) const { return !IsDefect(*plane, y) && !IsDefect(*fullPlane, y); }

 private:
  static bool IsDefect(const DualPixelPlane& p, int y) {
    for (int i = 0; i < p.params.defectRowCount; ++i)
      if (p.params.defectRows[i] == y && y > 0 && y < p.height() - 1) return true;
    return false;
  }
};

ShadingMask BuildShadingMask(DualPixelPlane& plane, DualPixelPlane& full) {
  auto maskOf = [](DualPixelPlane& p) {
    const int16_t limit = ShadingThreshold(p);
    const int16_t thresholds[4] = {limit, limit, limit, limit};
    return BuildThresholdMask(p, thresholds);
  };
  const PlaneView<uint8_t> own = maskOf(plane);
  const PlaneView<uint8_t> fullMask = maskOf(full);
  return {own, fullMask, &plane, &full};
}

// Per phase, the sums of the masked samples of each column pair of the plane and of the full sum over the
// rows added, and their count (the same for both). Integer sums: bands may add theirs up in any order.
class ProfileSums {
 public:
  explicit ProfileSums(const ShadingMask& mask)
      : mask_(mask),
        width_(mask.plane->width()),
        scratch_(AllocateBuffer<uint8_t>(MaskBytes(width_) + static_cast<size_t>(width_))) {
    const size_t n = static_cast<size_t>(width_ / 2 + 1);
    for (int c = 0; c < 4; ++c) {
      counts_[c].assign(n, 0);
      for (auto& t : totals_) t[c].assign(n, 0);
    }
  }

  // Row y, where it counts.
  void AddRow(int y) {
    if (!mask_.RowCounts(y)) return;
    const DualPixelPlane* planes[2] = {mask_.plane, mask_.fullPlane};
    const int width = width_;
    const size_t bytes = MaskBytes(width);
    uint8_t* bothBits = scratch_.get();
    uint8_t* both = bothBits + bytes;  // 1 where both masks are set
    const uint8_t* ownBits = mask_.own.row(static_cast<size_t>(y));
    const uint8_t* fullBits = mask_.full.row(static_cast<size_t>(y));
    for (size_t i = 0; i < bytes; ++i) bothBits[i] = ownBits[i] & fullBits[i];
    UnpackMaskRow(bothBits, both, width);
    // Even and odd columns are of two phases: each adds to its own profile, without a branch.
    for (int parity = 0; parity < 2; ++parity) {
      const int pairs = (width - parity + 1) / 2;
      const int c = planes[0]->Phase(parity, y);
      int64_t* count = counts_[c].data();
      Vectorised([&] {
        for (int j = 0; j < pairs; ++j) count[j] += both[2 * j + parity];
      });
      for (int p = 0; p < 2; ++p) {
        const int16_t* row = planes[p]->data.row(static_cast<size_t>(y));
        int64_t* total = totals_[p][planes[p]->Phase(parity, y)].data();
        Vectorised([&] {
          for (int j = 0; j < pairs; ++j) {
            const int x = 2 * j + parity;
            const int64_t in = both[x];
            total[j] += int64_t{row[x]} & -in;
          }
        });
      }
    }
  }

  void Add(const ProfileSums& band) {
    for (int c = 0; c < 4; ++c)
      for (size_t j = 0; j < counts_[c].size(); ++j) {
        counts_[c][j] += band.counts_[c][j];
        for (int p = 0; p < 2; ++p) totals_[p][c][j] += band.totals_[p][c][j];
      }
  }

  // Per phase, the mean of the masked samples of each column pair; 0 where none counts.
  ShadingProfiles Means() const {
    ShadingProfiles means;
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 4; ++c) {
        const size_t n = counts_[c].size();
        means[p][c].assign(n, 0.0);
        for (size_t j = 0; j < n; ++j)
          if (counts_[c][j] != 0)
            means[p][c][j] = static_cast<double>(totals_[p][c][j]) / static_cast<double>(counts_[c][j]);
      }
    return means;
  }

 private:
  const ShadingMask& mask_;
  int width_;
  Buffer<uint8_t> scratch_;
  std::array<std::array<std::vector<int64_t>, 4>, 2> totals_;
  std::array<std::vector<int64_t>, 4> counts_;
};

// Each thread's profile sums over the runs of a pass, added up once the pass is done.
class ProfileShares {
 public:
  explicit ProfileShares(const ShadingMask& mask) : mask_(mask) {}

  // The sums of the thread that asks, at its first run.
  ProfileSums* Make() {
    std::lock_guard guard(lock_);
    return &shares_.emplace_back(mask_);
  }

  ShadingProfiles Means() {
    if (shares_.empty()) return ProfileSums(mask_).Means();
    for (size_t i = 1; i < shares_.size(); ++i) shares_.front().Add(shares_[i]);
    return shares_.front().Means();
  }

 private:
  const ShadingMask& mask_;
  std::mutex lock_;
  std::deque<ProfileSums> shares_;  // a deque: a thread's sums stay where they are as others are made
};

// The profiles of the plane and of the full sum, in one pass over the rows.
ShadingProfiles ColumnProfiles(const ShadingMask& mask) {
  ProfileShares shares(mask);
  const DualPixelPlane& plane = *mask.plane;
  ForEachRun(
      RunsOfImage(static_cast<size_t>(plane.width()), static_cast<size_t>(plane.height())),
      [&] { return shares.Make(); },
      [&](ProfileSums* sums, int first, int end) {
        for (int y = first; y < end; ++y) sums->AddRow(y);
      });
  return shares.Means();
}

// out[i] = sum over the taps centred on i of src; terms outside the profile are left out, unrenormalised.
std::vector<double> SmoothProfile(const std::vector<double>& src, size_t n, int taps) {
  const double tap = 1.0 / taps;
  const ptrdiff_t half = taps / 2 - 1;
  std::vector<double> out(n, 0.0);
  for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(n); ++i) {
    double sum = 0.0;
    const ptrdiff_t first = std::max<ptrdiff_t>(0, half - i);
    const ptrdiff_t last = std::min<ptrdiff_t>(taps, static_cast<ptrdiff_t>(n) - i + half);
    for (ptrdiff_t t = first; t < last; ++t) sum += src[static_cast<size_t>(i - half + t)] * tap;
    out[static_cast<size_t>(i)] = sum;
  }
  return out;
}

Buffer<double> EstimateShadingGain(DualPixelStage& stage, DualPixelPlane& plane, const ShadingProfiles* given) {
  const DualPixelShadingParams& sp = stage.shadingParams;
  const int width = plane.width();
  const size_t n = static_cast<size_t>(width / 2);
  plane.shadingOk = true;
  Buffer<double> gain = AllocateBuffer<double>(2 * static_cast<size_t>(width));
  std::optional<ShadingProfiles> measured;
  if (given == nullptr) measured = ColumnProfiles(BuildShadingMask(plane, stage.planeFull));
  const ShadingProfiles& profiles = given != nullptr ? *given : *measured;
  const ColumnProfile& half = profiles[0];
  const ColumnProfile& full = profiles[1];

  for (int c = 0; c < 4 && plane.shadingOk; ++c) {
    size_t k = 0;
    for (size_t j = 0; j < n; ++j) k += full[c][j] > half[c][j] && half[c][j] > 0 ? 1 : 0;
    if (n == 0 || static_cast<double>(k) / static_cast<double>(n) < sp.thresholdDensity) plane.shadingOk = false;
  }
  // Each phase's curve is smoothed and fitted on its own: the eight profiles smoothed over the pool, then
  // the four phases' fits. One curve that is not symmetric enough leaves the plane without a shading
  // estimate.
  std::array<std::vector<double>, 8> smoothed;  // the plane's four phases, then the full sum's
  std::array<std::vector<double>, 4> fits;
  std::array<bool, 4> symmetric{};
  if (plane.shadingOk) {
    ForEachRow(8, [&](int i) {
      smoothed[static_cast<size_t>(i)] = SmoothProfile(i < 4 ? half[i] : full[i - 4], n, sp.lpfTaps);
    });
    ForEachRow(4, [&](int c) {
      const std::vector<double>& sH = smoothed[static_cast<size_t>(c)];
      const std::vector<double>& sF = smoothed[static_cast<size_t>(c + 4)];
      std::vector<double> ratio(n, 0.0), xs(n, 0.0);
      for (size_t j = 0; j < n; ++j) {
        if (sF[j] > sH[j] && sH[j] > 0) ratio[j] = sH[j] / sF[j];
        if (n > 2) xs[j] = static_cast<double>(j) / static_cast<double>(n - 1) * 10;
      }
      std::vector<double>& fit = fits[static_cast<size_t>(c)];
      fit = FitShadingPolynomial(xs, ratio, sp.deg);
      bool within = true;
      for (size_t j = 0; j < static_cast<size_t>(width / 4) && within; ++j) {
        const double s = fit[j] + fit[n - 1 - j];
        within = !(s < 1 - sp.symmetryTolerance || s > 1 + sp.symmetryTolerance);
      }
      symmetric[static_cast<size_t>(c)] = within;
    });
  }
  for (bool within : symmetric) plane.shadingOk = plane.shadingOk && within;
  if (!plane.shadingOk)
    for (auto& fit : fits) fit.assign(std::max<size_t>(n, 1), 0.5);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < width; ++x)  // an odd last column takes the last curve value
      gain[static_cast<size_t>(r * width + x)] =
          2 * fits[plane.Phase(x, r)][std::min(static_cast<size_t>(x / 2), fits[0].size() - 1)];
  return gain;
}

// The middle one of the three, by the comparisons the repair has always made.
double Median(double cand, double est, double lo) {
  if ((est > cand && cand >= lo) || (lo > cand && cand >= est)) return cand;
  if ((cand > est && est >= lo) || (lo > est && est >= cand)) return est;
  return lo;
}

}  // namespace

std::vector<double> SolveLinearSystem(std::vector<double> a, std::vector<double> b, int m) {
  const auto at = [&](int i, int j) -> double& { return a[static_cast<size_t>(i * m + j)]; };
  std::vector<int> order(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) order[static_cast<size_t>(i)] = i;
  for (int col = 0; col < m; ++col) {
    int pivot = col;
    for (int i = col + 1; i < m; ++i)
      if (std::fabs(at(i, col)) > std::fabs(at(pivot, col))) pivot = i;
    if (pivot != col) {
      for (int j = 0; j < m; ++j) std::swap(at(pivot, j), at(col, j));
      std::swap(order[static_cast<size_t>(pivot)], order[static_cast<size_t>(col)]);
    }
    const double p = at(col, col);
    for (int i = col + 1; i < m; ++i) {
      if (p != 0) at(i, col) /= p;  // a zero pivot leaves the factor undivided
      for (int j = col + 1; j < m; ++j) at(i, j) -= at(i, col) * at(col, j);
    }
  }
  std::vector<double> x(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    double v = b[static_cast<size_t>(order[static_cast<size_t>(i)])];
    for (int j = 0; j < i; ++j) v -= at(i, j) * x[static_cast<size_t>(j)];
    x[static_cast<size_t>(i)] = v;
  }
  for (int i = m - 1; i >= 0; --i) {
    double v = x[static_cast<size_t>(i)];
    for (int j = i + 1; j < m; ++j) v -= at(i, j) * x[static_cast<size_t>(j)];
    x[static_cast<size_t>(i)] = at(i, i) != 0 ? v / at(i, i) : v;
  }
  return x;
}

std::vector<double> FitShadingPolynomial(const std::vector<double>& xs, const std::vector<double>& ys, int deg) {
  const int m = deg + 1;
  std::vector<double> matrix(static_cast<size_t>(m * m), 0.0), vector(static_cast<size_t>(m), 0.0);
  std::vector<double> powers(static_cast<size_t>(2 * deg + 1));
  for (size_t i = 0; i < xs.size(); ++i) {
    if (!(ys[i] > 0 && ys[i] < 1)) continue;
    powers[0] = 1;
    for (size_t p = 1; p < powers.size(); ++p) powers[p] = powers[p - 1] * xs[i];
    for (int j = 0; j < m; ++j) {
      for (int k = 0; k < m; ++k) matrix[static_cast<size_t>(j * m + k)] += powers[static_cast<size_t>(j + k)];
      vector[static_cast<size_t>(j)] += ys[i] * powers[static_cast<size_t>(j)];
    }
  }
  const std::vector<double> c = SolveLinearSystem(std::move(matrix), std::move(vector), m);
  std::vector<double> fit(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    double v = 0, power = 1;
    for (int j = 0; j < m; ++j) {
      v += c[static_cast<size_t>(j)] * power;
      power *= xs[i];
    }
    fit[i] = v;
  }
  return fit;
}

void RepairDefectRowsByCopy(DualPixelPlane& plane) {
  for (int i = 0; i < plane.params.defectRowCount; ++i) {
    const int p = plane.params.defectRows[i];
    if (p > 2 && p < plane.height()) {
      const auto from = static_cast<size_t>(p - 2), to = static_cast<size_t>(p);
      std::copy_n(plane.data.row(from), plane.width(), plane.data.row(to));
      // A mask made already follows its row: the rows are of one parity, so their levels are the same.
      if (!plane.mask.empty()) std::copy_n(plane.mask.row(from), MaskBytes(plane.width()), plane.mask.row(to));
    }
  }
}

void ReestimateDefectRows(DualPixelPlane& a, const DualPixelPlane& full) {
  const int width = a.width();
  if (width < 4) return;
  // t rows p-2, p-1, p+1, p+2: A at the full sum's scale; NaN where the gain is 0.
  Plane<double> t = Plane<double>::Create(static_cast<size_t>(width), 4);
  for (int i = 0; i < a.params.defectRowCount; ++i) {
    const int p = a.params.defectRows[i];
    if (p < 2 || p > a.height() - 3) continue;
    const int rows[4] = {p - 2, p - 1, p + 1, p + 2};
    for (int q = 0; q < 4; ++q) {
      const int16_t* src = a.data.row(static_cast<size_t>(rows[q]));
      const double* g = a.GainRow(rows[q]);
      double* dst = t.row(static_cast<size_t>(q));
      for (int x = 0; x < width; ++x) dst[x] = g[x] != 0 ? std::trunc(src[x] / (2 * g[x])) : NAN;
    }
    const double* tUp2 = t.row(0);
    const double* tUp1 = t.row(1);
    const double* tDown1 = t.row(2);
    const double* tDown2 = t.row(3);
    const int16_t* fUp2 = full.data.row(static_cast<size_t>(p - 2));
    const int16_t* fUp1 = full.data.row(static_cast<size_t>(p - 1));
    const int16_t* fRow = full.data.row(static_cast<size_t>(p));
    const int16_t* fDown1 = full.data.row(static_cast<size_t>(p + 1));
    const int16_t* fDown2 = full.data.row(static_cast<size_t>(p + 2));
    const double* gp = a.GainRow(p);
    int16_t* out = a.data.row(static_cast<size_t>(p));
    // The full sum scaled by the neighbours' share; their plain mean where the full sum has no signal.
    const auto estimate = [&](int x, double s1, double s2, double count, bool guarded) {
      if (s2 <= 0 || (guarded && (s1 / s2 >= 1 || s1 < 0))) return s1 / count;
      return fRow[x] * s1 / s2;
    };
    for (int x = 0; x < width; ++x) {
      double v;
      if (x >= 2 && x <= width - 3) {
        if (((x + a.phaseX) & 1) == ((p + a.phaseY) & 1)) {
          const double s1 = tUp2[x - 2] + tUp2[x] + tUp2[x + 2] + tDown2[x - 2] + tDown2[x] + tDown2[x + 2];
          const double s2 = double(fUp2[x - 2]) + fUp2[x] + fUp2[x + 2] + fDown2[x - 2] + fDown2[x] + fDown2[x + 2];
          v = estimate(x, s1, s2, 6, true);
        } else {
          const double s1 = tUp1[x - 1] + tUp1[x + 1] + tDown1[x - 1] + tDown1[x + 1];
          const double s2 = double(fUp1[x - 1]) + fUp1[x + 1] + fDown1[x - 1] + fDown1[x + 1];
          v = estimate(x, s1, s2, 4, true);
        }
      } else {
        const int l = x > width - 3 ? x - 1 : x;  // the pair of columns beside x inside the row
        const int far = x > width - 3 ? x - 2 : x + 2;
        const double s1 = tUp1[l] + tUp1[l + 1] + tDown1[l] + tDown1[l + 1];
        const double s2 = double(fUp1[l]) + fUp1[l + 1] + fDown1[l] + fDown1[l + 1];
        v = Median(tDown2[far], estimate(x, s1, s2, 4, false), tUp2[far]);
      }
      if (std::isnan(v) || gp[x] == 0) continue;
      out[x] = Saturate<int16_t>(std::trunc(2 * std::trunc(v) * gp[x]));
    }
  }
}

namespace {

// The white level of each column on even and odd rows, raised by the gain when one is given. A raised
// limit is held to the 16-bit range: a negative gain can take it below -32768, which clips every sample of
// the column to the lowest one rather than wrapping to a bright value.
Plane<int32_t> WhiteLimits(const DualPixelPlane& plane, const double* gain) {
  // The limit depends on the column and the row's parity only.
  const int width = plane.width();
  Plane<int32_t> limits = Plane<int32_t>::Create(static_cast<size_t>(width), 2);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < width; ++x) {
      const int32_t cmax = plane.params.cmax[plane.Phase(x, r)];
      limits.row(static_cast<size_t>(r))[x] =
          gain != nullptr ? Saturate<int16_t>(TruncateToInt32(cmax * gain[r * width + x])) : static_cast<int16_t>(cmax);
    }
  return limits;
}

// row[x] held to at most limit[x].
void ClipRow(int16_t* row, const int32_t* limit, int width) {
  Vectorised([&] {
    for (int x = 0; x < width; ++x) row[x] = static_cast<int16_t>(std::min<int32_t>(row[x], limit[x]));
  });
}

// Divided by the gain where there is one, truncated, saturated and then held to the white level: one
// step for both. A gain that is not a number gives 0, as the saturation of a quotient that is not one.
void DivideRow(int16_t* row, const double* gain, const int32_t* limit, int width) {
  Vectorised([&] {
    for (int x = 0; x < width; ++x) {
      // The quotient by a gain of 0 is computed and not taken; the sample itself keeps its value.
      const double by = gain[x];
      const int32_t q = SaturateTruncated(row[x] / by);
      const int32_t divided = by != 0 ? q : row[x];
      row[x] = static_cast<int16_t>(std::min(divided, limit[x]));
    }
  });
}

// The largest gain that dividing by the plane's shading gain applies, noted in the result.
void NoteShadingGain(const DualPixelPlane& plane, DualPixelResult* result) {
  const double* gain = plane.shadingGain.get();
  double m = 256;
  for (int i = 0; i < 2 * plane.width(); ++i) m = std::min(m, gain[i]);
  const double g = m > 0 && m < 256 ? 1 / m : 1;
  if (1000 * g > result->shadingGain1000) result->shadingGain1000 = static_cast<uint32_t>(1000 * g);
}

}  // namespace

void ClipToWhite(DualPixelPlane& plane) {
  const int width = plane.width();
  const Plane<int32_t> limits = WhiteLimits(plane, nullptr);
  ForEachRow(plane.height(), [&](int y) {
    ClipRow(plane.data.row(static_cast<size_t>(y)), limits.row(static_cast<size_t>(y & 1)), width);
  });
}

void EstimateShading(DualPixelStage& stage, DualPixelPlane& plane, uint32_t* shadingValid, bool correct,
                     const ShadingProfiles* profiles) {
  if (correct) RepairDefectRowsByCopy(plane);
  plane.shadingGain = EstimateShadingGain(stage, plane, profiles);
  if (correct) ReestimateDefectRows(plane, stage.planeFull);
  *shadingValid = *shadingValid == 1 && plane.shadingOk ? 1 : 0;
}

void NormalizeShading(DualPixelPlane& plane, DualPixelResult* result) {
  NoteShadingGain(plane, result);
  const Plane<int32_t> limits = WhiteLimits(plane, nullptr);
  ForEachRow(plane.height(), [&](int y) {
    DivideRow(plane.data.row(static_cast<size_t>(y)), plane.GainRow(y), limits.row(static_cast<size_t>(y & 1)),
              plane.width());
  });
}

DualPixelPlane CorrectAAndSubtract(DualPixelStage& stage, bool clipFull, const DualPixelPlaneParams& bParams,
                                   PlaneView<int16_t> into, DualPixelResult* result, ShadingProfiles* bProfiles) {
  DualPixelPlane& a = stage.planeA;
  DualPixelPlane& full = stage.planeFull;
  DualPixelPlane b = SubtractedPlane(full, into);
  b.params = bParams;
  NoteShadingGain(a, result);
  const Plane<int32_t> clip = WhiteLimits(a, a.shadingGain.get());
  const Plane<int32_t> white = WhiteLimits(a, nullptr);
  const PlaneView<uint8_t> mask = MakeMaskPlane(b);
  const int width = a.width();
  const int16_t threshold = ShadingThreshold(b);
  // B's shading profiles take each row as soon as its mask is made; the full sum's mask comes before the pass.
  std::optional<ShadingMask> profileMask;
  if (bProfiles != nullptr) profileMask = BuildShadingMask(b, full);
  std::optional<ProfileShares> shares;
  if (profileMask) shares.emplace(*profileMask);
  ForEachRun(
      RunsOfImage(static_cast<size_t>(width), static_cast<size_t>(a.height())),
      [&]() -> ProfileSums* { return shares ? shares->Make() : nullptr; },
      [&](ProfileSums* sums, int first, int end) {
        for (int y = first; y < end; ++y) {
          const auto r = static_cast<size_t>(y), parity = static_cast<size_t>(y & 1);
          int16_t* aRow = a.data.row(r);
          int16_t* bRow = b.data.row(r);
          ClipRow(aRow, clip.row(parity), width);
          SubtractRow(full, a, clipFull, y, bRow);
          DivideRow(aRow, a.GainRow(y), white.row(parity), width);
          ThresholdMaskRow(bRow, mask.row(r), width, threshold, threshold);
          if (sums != nullptr) sums->AddRow(y);
        }
      });
  if (shares) *bProfiles = shares->Means();
  return b;
}

}  // namespace xel::dualpixel
