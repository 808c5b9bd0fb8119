/*
 * Checks how eight measured zones per colour become two curves of shifts in millimetres, red in
 * the first kCurveSamples and blue after them. Hand-made records go through
 * EstimateAberrationCurves and must give straight lines, a lens record's reference curve or a
 * refusal. Two further tests feed random input to the library and to a plain second version
 * written here, PlainZones for the histograms and PlainFit for the fit, and compare the results.
 * Element 0 of the radius and shift arrays is the origin and zone z sits at element 1 + z, while
 * the valid flags start at zone 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "lens/aberration_measure.h"

namespace xel::lens {
namespace {

// Every zone measured at `ratio` (shift over radius), zone centres at 500, 1000, ... curve samples.
XelAberrationMeasurement Measurement(double redRatio, double blueRatio, uint32_t validZones = 0xFF) {
  XelAberrationMeasurement m{};
  for (int z = 0; z < 8; ++z) {
    const double radius = 500.0 * (z + 1);
    m.redRadius[1 + z] = m.blueRadius[1 + z] = radius;
    // 21.635 mm span 4095 samples, so the product is in millimetres: ratio 0.0002 at radius 4000
    // gives 0.0002 * 4000 * 21.635 / 4095 = 0.00423 mm.
    m.redShift[1 + z] = redRatio * radius * 21.635 / 4095;
    m.blueShift[1 + z] = blueRatio * radius * 21.635 / 4095;
    // Bit z marks zone z valid for both colours: a mask of 1u << 3 leaves only zone 3, at radius
    // 2000.
    m.redValid[z] = m.blueValid[z] = (validZones >> z) & 1;
  }
  return m;
}

std::unique_ptr<AberrationCurves> Estimate(const XelAberrationMeasurement& m,
                                           const XelLensColorAberrationRecord* lens = nullptr, uint32_t model = 0) {
  auto curves = std::make_unique<AberrationCurves>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_EQ(EstimateAberrationCurves({bytes, sizeof m}, lens, CameraTraitsOfIndex(model).lens, nullptr, *curves),
            Status::kOk);
  return curves;
}

constexpr double kMmPerSample = 21.635 / 4095;

TEST(AberrationFit, LinearShiftsGiveALineHeldToTheBandAroundTheReference) {
  // 0.0002 of the radius lies inside the band of 0.006 mm per 4095 samples; 0.001 lies beyond it, so its
  // zones are held to the band's edge and the fitted line follows that edge, inside the wider output band.
  const auto curves = Estimate(Measurement(0.0002, -0.001));
  // Sample 9000 lies far beyond the last zone centre at 4000 and checks that the line carries on.
  for (size_t i : {0u, 1000u, 4000u, 9000u}) {
    EXPECT_NEAR(curves->samples[i], 0.0002 * i * kMmPerSample, 1e-9) << i;
    EXPECT_NEAR(curves->samples[kCurveSamples + i], -(i * 0.006 / 4095.0), 1e-9) << i;
  }
  // From camera model 102 on the band is 0.01 mm.
  const auto wide = Estimate(Measurement(0.0002, -0.001), nullptr, 102);
  // The measured ratio comes to 0.0216 mm over 4095 samples, beyond this band too, so the curve
  // sits on the new edge: 0.00977 mm at sample 4000 where the narrow band gives 0.00586.
  EXPECT_NEAR(wide->samples[kCurveSamples + 4000], -(4000 * 0.01 / 4095.0), 1e-9);
}

TEST(AberrationFit, OneValidZoneFillsTheOthersAndNoneKeepsTheReference) {
  XelLensColorAberrationRecord lens{};  // 0.01 mm everywhere for red, nothing for blue
  lens.form = 8192;
  lens.pointCount = 2;
  lens.knotPositions[1] = 4095;
  // A knot of 16384 means no shift and the excess counts 0.2 / 16384 mm each, so 819 gives
  // 0.009998 mm. Two equal knots at positions 0 and 4095 make the curve flat.
  lens.redKnots[0] = lens.redKnots[1] = 16384 + 819;
  lens.blueKnots[0] = lens.blueKnots[1] = 16384;
  const double redMm = 819 * 0.2 / 16384;

  // Red: only zone 3 measured, 0.001 mm above the reference: the gaps carry the same deviation, so the
  // fitted curve follows the reference plus a term that grows with the radius, held to the band.
  XelAberrationMeasurement m = Measurement(0, 0, 1u << 3);
  // Zone 3 is element 4. The extra 0.001 mm lies inside the band at radius 2000, 2000 * 0.006 /
  // 4095 = 0.0029 mm, so it is not clipped.
  m.redShift[4] = redMm + 0.001;
  const auto curves = Estimate(m, &lens);
  EXPECT_NEAR(curves->samples[2000], redMm + 0.001, 2 * 2000 * 0.006 / 4094.0);
  EXPECT_GT(curves->samples[2000], redMm);
  // Blue: no zone at all beyond zone 3's zero shift; red of a record without zones is the reference.
  const auto none = Estimate(Measurement(0.0005, 0.0005, 0), &lens);
  // Equality is exact because without a valid zone the reference is taken over unfitted; the
  // 0.0005 ratios in the record must have no effect.
  EXPECT_EQ(none->samples[100], redMm);
  EXPECT_EQ(none->samples[kCurveSamples + 100], 0.0);
}

TEST(AberrationFit, RefusesShortOrBrokenMeasurements) {
  AberrationCurves curves;
  XelAberrationMeasurement m = Measurement(0.001, 0.001);
  // The pointer views m itself, so the later edits to m reach the next calls.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
  EXPECT_EQ(EstimateAberrationCurves({bytes, sizeof m - 1}, nullptr, {}, nullptr, curves), Status::kInvalidArgument);
  m.blueRadius[5] = std::nan("");
  EXPECT_EQ(EstimateAberrationCurves({bytes, sizeof m}, nullptr, {}, nullptr, curves), Status::kInvalidArgument);
  // A finite radius goes back in, so the next refusal can come only from the infinite shift.
  m.blueRadius[5] = 1000;
  m.redShift[2] = INFINITY;
  EXPECT_EQ(EstimateAberrationCurves({bytes, sizeof m}, nullptr, {}, nullptr, curves), Status::kInvalidArgument);
}

}  // namespace
}  // namespace xel::lens

#include <random>

#include "lens/estimation.h"

namespace xel::lens {
namespace {

// The band's slope limit widens from model 102 on, also for an index a request carries past the known models.
TEST(AberrationFit, TheSlopeLimitWidensFromModel102On) {
  const struct {
    uint32_t model;
    double limitSlope;
  } cases[] = {{0, 0.006}, {101, 0.006}, {102, 0.01}, {104, 0.01}, {120, 0.01}, {0xFFFFFFFF, 0.01}};
  for (const auto& c : cases)
    EXPECT_EQ(DefaultEstimationParams(CameraTraitsOfIndex(c.model).lens, nullptr).limitSlope, c.limitSlope) << c.model;
}

struct Sample {
  // Colour 0 is red and 1 is blue; shift and radius are in pixels, which the pitch turns into
  // millimetres.
  int colour, zone;
  double shift, radius;
};

// The zone statistics read a second time from their description: both histograms binned by hand, the mean
// within two deviations, the count test and the reliability test.
XelAberrationMeasurement PlainZones(const std::vector<Sample>& samples, double rmax, uint16_t pitchNm) {
  const AberrationEstimationParams p;
  const int n1 = p.ratioHalfBins, n2 = p.shiftHalfBins;
  const double r1 = p.ratioRange, r2 = p.shiftRangeMm, pitchMm = pitchNm / 1000000.0;
  // Rounds half away from zero, as the cast alone truncates: -2.6 becomes int(-3.1) = -3, bin n -
  // 3. Values beyond the range are counted in the end bins, not dropped.
  auto bin = [](double v, bool negative, int n) { return std::clamp(int(negative ? v - 0.5 : v + 0.5) + n, 0, 2 * n); };
  std::vector<int> ratio(2 * 8 * (2 * n1 + 1)), mm(2 * 8 * (2 * n2 + 1));
  for (const Sample& s : samples) {
    const bool negative = s.shift / s.radius < 0;
    ++ratio[(s.colour * 8 + s.zone) * (2 * n1 + 1) + bin(s.shift / s.radius * n1 / r1, negative, n1)];
    ++mm[(s.colour * 8 + s.zone) * (2 * n2 + 1) + bin(s.shift * pitchMm * n2 / r2, negative, n2)];
  }
  // The deviation in whole bins, so that counts in one bin have none.
  auto stats = [](const int* h, int n, double range, double& count, double& mean, double& sd) {
    count = mean = sd = 0;
    // Integer sums make the deviation exact: five counts at offset 3 give 5 * 45 - 15 * 15 = 0,
    // where floating sums could leave a small remainder.
    int64_t total = 0, offsets = 0, squares = 0;
    for (int b = 0; b <= 2 * n; ++b) {
      count += h[b], mean += h[b] * ((b - n) * range / n);
      total += h[b], offsets += int64_t{h[b]} * (b - n), squares += int64_t{h[b]} * (b - n) * (b - n);
    }
    if (count == 0) return;
    mean /= count;
    sd = std::sqrt(double(squares * total - offsets * offsets)) / double(total) * range / n;
  };
  XelAberrationMeasurement m{};
  double* radii[] = {m.redRadius, m.blueRadius};
  double* shifts[] = {m.redShift, m.blueShift};
  uint32_t* valid[] = {m.redValid, m.blueValid};
  for (int c = 0; c < 2; ++c)
    for (int z = 0; z < 8; ++z) {
      const int* h = &ratio[(c * 8 + z) * (2 * n1 + 1)];
      double count, mean, sd;
      stats(h, n1, r1, count, mean, sd);
      // The zone's centre lies at (2z + 1) / 16 of rmax, turned from pixels into millimetres and
      // then curve samples: zone 0 with rmax 1200 and a pitch of 5000 nm gives 0.375 mm, or 71
      // samples.
      const double radius = (2 * z + 1) * rmax * pitchMm / 16 / 21.635 * 4095;
      radii[c][1 + z] = radius;
      // Adding n1 before the cast keeps the value positive, so truncation rounds to the nearest
      // bin on both sides of zero. A deviation of 0 bins narrows the window to the mean's own bin.
      const int meanBin = int(mean * n1 / r1 + n1 + 0.5), sdBins = int(sd * n1 / r1 + n1 + 0.5) - n1;
      double used = 0, sum = 0;
      for (int b = std::max(0, meanBin - 2 * sdBins); b <= std::min(2 * n1, meanBin + 2 * sdBins); ++b)
        used += h[b], sum += h[b] * ((b - n1) * r1 / n1);
      valid[c][z] = used >= p.zoneCountMin;
      shifts[c][1 + z] = used >= p.zoneCountMin ? sum / used * radius * 21.635 / 4095 : 0.0;
      double q, mean2, sd2;
      stats(&mm[(c * 8 + z) * (2 * n2 + 1)], n2, r2, q, mean2, sd2);
      // Count confidence from the table's pairs: 0 at 1, 0.7 at 10, 0.9 at 40, 1 from 200.
      const double x[] = {1, 10, 40, 200}, y[] = {0, 0.7, 0.9, 1.0};
      // The start value serves counts from 200 up. Between table points it is linear: 25 counts
      // give (15 * 0.7 + 15 * 0.9) / 30 = 0.8.
      double f = 1.0;
      for (int i = 0; i < 3; ++i)
        if (x[i] <= q && q < x[i + 1]) f = ((x[i + 1] - q) * y[i] + (q - x[i]) * y[i + 1]) / (x[i + 1] - x[i]);
      const double w = 0.6 + 0.4 * radius / 4095;
      // A zone with no scatter scores 0 instead of dividing by zero, so one value repeated many
      // times still ends up invalid.
      const double reliability = q == 0 || sd2 == 0 ? 0 : w * 0.926 * f / sd2;
      // Only the flag is cleared; the radius and shift stay in the record and are compared as
      // well.
      if (reliability < 100.0) valid[c][z] = 0;
    }
  return m;
}

TEST(ZoneStatistics, AgreeWithAPlainReadingOnRandomShifts) {
  std::mt19937 random(172);
  for (int trial = 0; trial < 20; ++trial) {
    // Zones of a few tight shifts, wide scatters, a single value repeated and none at all.
    std::vector<Sample> samples;
    for (int c = 0; c < 2; ++c)
      for (int z = 0; z < 8; ++z) {
        const int kind = std::uniform_int_distribution<int>(0, 3)(random);
        const int count = kind == 3 ? 0 : std::uniform_int_distribution<int>(1, 300)(random);
        const double centre = std::uniform_real_distribution<double>(-0.004, 0.004)(random);
        const double spread = kind == 0 ? 0.0002 : kind == 1 ? 0.003 : 0.0;
        for (int k = 0; k < count; ++k) {
          const double radius = std::uniform_real_distribution<double>(50, 900)(random);
          const double ratio = centre + spread * std::uniform_real_distribution<double>(-1, 1)(random);
          samples.push_back({c, z, (kind == 2 ? 0.001 * 500 : ratio * radius), kind == 2 ? 500 : radius});
        }
      }
    const uint16_t pitchNm = uint16_t(std::uniform_int_distribution<int>(1000, 9000)(random));
    const double rmax = 1200;
    const AberrationEstimationParams params;
    // The histograms gather every sample first; Finish then turns them into the record's radii,
    // shifts and flags.
    ZoneHistograms zones(params);
    for (const Sample& s : samples) zones.Add(s.colour, s.zone, s.shift, s.radius, pitchNm);
    XelAberrationMeasurement record{};
    zones.Finish(rmax, pitchNm, record);
    const XelAberrationMeasurement plain = PlainZones(samples, rmax, pitchNm);
    for (int z = 0; z < 8; ++z) {
      EXPECT_EQ(record.redValid[z], plain.redValid[z]) << trial << " zone " << z;
      EXPECT_EQ(record.blueValid[z], plain.blueValid[z]) << trial << " zone " << z;
      EXPECT_EQ(record.redRadius[1 + z], plain.redRadius[1 + z]);
      EXPECT_NEAR(record.redShift[1 + z], plain.redShift[1 + z], 1e-15) << trial << " zone " << z;
      EXPECT_NEAR(record.blueShift[1 + z], plain.blueShift[1 + z], 1e-15) << trial << " zone " << z;
    }
  }
}

}  // namespace
}  // namespace xel::lens

namespace xel::lens {
namespace {

// The fit read a second time: shifts held to the band around the reference, gaps filled by interpolated
// deviations, a quartic through the origin by the normal equations, clamped, then held to the output band.
std::vector<double> PlainFit(const XelAberrationMeasurement& m, const AberrationCurves& reference, double slope) {
  std::vector<double> out(2 * kCurveSamples);
  for (int c = 0; c < 2; ++c) {
    const double* ref = reference.samples + c * kCurveSamples;
    // Reads the nearest reference sample; the clamp keeps radii beyond the curve on its last
    // entry.
    auto refAt = [&](double x) { return ref[std::clamp<int64_t>(int64_t(x + 0.5), 0, 13999)]; };
    double x[9], y[9];
    bool valid[8];
    for (int e = 0; e < 9; ++e) x[e] = (c ? m.blueRadius : m.redRadius)[e], y[e] = (c ? m.blueShift : m.redShift)[e];
    for (int z = 0; z < 8; ++z) valid[z] = (c ? m.blueValid : m.redValid)[z] == 1;
    for (int z = 0; z < 8; ++z)
      if (valid[z]) {
        const double band = x[1 + z] * slope / 4095.0, r = refAt(x[1 + z]);
        if (y[1 + z] - r > band) y[1 + z] = r + band;
        if (y[1 + z] - r < -band) y[1 + z] = r - band;
      }
    // Without a valid zone nothing is filled, the point list below holds the origin alone and the
    // reference is copied out.
    if (std::count(valid, valid + 8, true) > 0)
      for (int z = 0; z < 8; ++z) {
        if (valid[z]) continue;
        int k = z + 1;
        while (k < 8 && !valid[k]) ++k;
        const double before = z == 0 ? 0 - refAt(0) : y[z] - refAt(x[z]);
        // Interpolates the deviation by zone number, not radius. With zone 0 at 0 and zone 3 at
        // 0.003, zone 1 gets (0 * 2 + 0.003) / 3 = 0.001 and zone 2, starting from that filled
        // value, (0.001 + 0.003) / 2 = 0.002. Past the last valid zone the deviation is held.
        y[1 + z] = k < 8 ? (before * (k - z) + (y[1 + k] - refAt(x[1 + k]))) / (k - z + 1) + refAt(x[1 + z])
                         : before + refAt(x[1 + z]);
        valid[z] = true;
      }
    std::vector<double> px{x[0]}, py{y[0]};
    for (int z = 0; z < 8; ++z)
      if (valid[z]) px.push_back(x[1 + z]), py.push_back(y[1 + z]);
    double S[9] = {}, T[5] = {};
    for (size_t i = 0; i < px.size(); ++i)
      for (int k = 1; k <= 8; ++k) {
        S[k] += std::pow(px[i], k);
        if (k <= 4) T[k] += py[i] * std::pow(px[i], k);
      }
    // The unknowns run from the fourth power down to the first, with no constant term, so the
    // curve passes through zero at sample 0.
    double rows[4][5] = {{S[8], S[7], S[6], S[5], T[4]},
                         {S[7], S[6], S[5], S[4], T[3]},
                         {S[6], S[5], S[4], S[3], T[2]},
                         {S[5], S[4], S[3], S[2], T[1]}};
    for (int col = 0; col < 4; ++col) {
      int pivot = col;
      for (int r = col + 1; r < 4; ++r)
        if (std::abs(rows[r][col]) > std::abs(rows[pivot][col])) pivot = r;
      std::swap(rows[col], rows[pivot]);
      // The pivot is copied first, because the next loop overwrites it while dividing the row.
      const double d = rows[col][col];
      for (double& v : rows[col]) v /= d;
      for (int r = 0; r < 4; ++r)
        if (r != col) {
          const double f = rows[r][col];
          for (int k = 0; k < 5; ++k) rows[r][k] -= f * rows[col][k];
        }
    }
    const bool none = px.size() == 1;
    for (size_t i = 0; i < kCurveSamples; ++i) {
      const double s = double(i);
      const double fitted = std::clamp(
          rows[0][4] * std::pow(s, 4) + rows[1][4] * std::pow(s, 3) + rows[2][4] * s * s + rows[3][4] * s, -0.2, 0.2);
      // The divisor is 4094 here and 4095 for the measured zones, which makes this band slightly
      // wider: 0.0058622 against 0.0058608 mm at sample 4000. At sample 0 it is zero, so the
      // result there is the reference itself.
      const double band = s * slope / 4094.0;
      out[c * kCurveSamples + i] = none ? ref[i] : std::clamp(fitted, ref[i] - band, ref[i] + band);
    }
  }
  return out;
}

TEST(AberrationFit, AgreesWithAPlainReadingOnRandomMeasurements) {
  std::mt19937 random(1721);
  std::uniform_real_distribution<double> unit(0, 1);
  XelLensColorAberrationRecord lens{};
  lens.form = 8192;
  lens.pointCount = 5;
  for (int j = 0; j < 5; ++j) {
    lens.knotPositions[j] = int16_t(1000 * j);
    lens.redKnots[j] = uint16_t(16384 + 1500 * unit(random));
    lens.blueKnots[j] = uint16_t(16384 - 1500 * unit(random));
  }
  AberrationCurves reference;
  BuildAberrationCurves(lens, nullptr, reference);
  for (int trial = 0; trial < 30; ++trial) {
    XelAberrationMeasurement m{};
    for (int z = 0; z < 8; ++z) {
      // Radii are drawn separately per zone and need not rise: zone 6 can reach 6500 while zone 7
      // starts from 4500.
      m.redRadius[1 + z] = m.blueRadius[1 + z] = (2 * z + 1) * (300 + 200 * unit(random));
      m.redShift[1 + z] = 0.03 * (unit(random) - 0.3);
      m.blueShift[1 + z] = -0.03 * (unit(random) - 0.3);
      m.redValid[z] = unit(random) < 0.6;
      // Every fifth trial has no valid blue zone, which covers the copied reference next to a red
      // curve that is usually fitted.
      m.blueValid[z] = trial % 5 == 0 ? 0 : unit(random) < 0.3;
    }
    const uint32_t model = trial % 2 ? 102 : 1;
    const auto curves = Estimate(m, &lens, model);
    const std::vector<double> plain = PlainFit(m, reference, model >= 102 ? 0.01 : 0.006);
    for (size_t i = 0; i < plain.size(); i += 7)
      ASSERT_NEAR(curves->samples[i], plain[i], 1e-12) << "trial " << trial << " sample " << i;
  }
}

}  // namespace
}  // namespace xel::lens
