// The Bayer pre-pass filter designed for the shot: which cameras and shots get it and in which form, the
// kernels it stores, and the noise factor the host learns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "circuit/circuit_settings.h"
#include "circuit/pre_pass_design.h"
#include "circuit_host.h"
#include "core/camera_model.h"
#include "lens/recovery_design.h"
#include "stages/fir_correction.h"

namespace xel::circuit {
namespace {

using stages::BayerFirParams;
using stages::FirKernelBlock;

// Checks the design step by running it on a record and reading back what was stored. Most tests go
// through the fixture: shot properties are put in the settings, Design() reads them and changes
// the record in place, and the noise factor is then looked up in those same settings.
// SeparableTap() and ShapeOf() bring the two stored forms of a kernel to one 33 x 33 view, so that
// both can be held to the same sum and centre. The last two tests skip the settings and give
// values straight to the function that stores the taps.
constexpr int kTaps = 33, kHalf = 16;

// The site's kernel multiplied out of its four terms: row r, column s, each -16..16 about the centre.
double SeparableTap(const BayerFirParams& record, int site, int r, int s) {
  const FirKernelBlock& k = record.firKernels[site];
  // Half kernels keep the centre at entry 16 and the outermost tap at entry 0, so r = -3 and r = 3
  // both read entry 13.
  const int i = kHalf - std::abs(r), j = kHalf - std::abs(s);
  double tap = 0;
  // Each term takes two adjacent half kernels, the vertical one at 2t and the horizontal one at 2t
  // + 1. The cast makes the whole product a double, since three factors of 16384 reach 2^42.
  for (int t = 0; t < 4; ++t)
    tap += double(k.halfKernels[2 * t][i]) * k.halfKernels[2 * t + 1][j] * record.firTermWeight[site][t];
  // Both taps and the weight carry 14 fraction bits each, 42 together: 16384 x 16384 x 16384 comes
  // out as 1.0.
  return std::ldexp(tap, -42);
}

// Sum and the place of the largest tap of a 33 x 33 kernel.
struct KernelShape {
  double sum = 0;
  int peakRow = -1, peakColumn = -1;
};
template <class Tap>
KernelShape ShapeOf(Tap tap) {
  KernelShape shape;
  // Starting below every finite value lets a kernel of negative taps have a peak too. The strict
  // comparison below keeps the first of equal taps in row order.
  double peak = -std::numeric_limits<double>::infinity();
  for (int r = 0; r < kTaps; ++r)
    for (int s = 0; s < kTaps; ++s) {
      const double v = tap(r, s);
      shape.sum += v;
      if (v > peak) {
        peak = v;
        shape.peakRow = r;
        shape.peakColumn = s;
      }
    }
  return shape;
}

// Holds the shot that the camera tests start from; a test then changes only the property it is
// about.
class PrePassDesign : public testing::CircuitTest {
 protected:
  void SetUp() override {
    CircuitTest::SetUp();
    SetFNumber(8, 1);
    settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4000);
    settings.Set<int16_t>(XEL_PROP_PREPASS_DESIGN_GAIN, 2048);
    SetNoiseStrength(128);
  }
  void SetFNumber(int32_t numerator, uint32_t denominator) {
    // The property is two 32-bit words, numerator first: 639 and 10 stand for F63.9.
    const uint32_t fraction[2] = {uint32_t(numerator), denominator};
    settings.SetBytes(XEL_PROP_F_NUMBER, fraction, sizeof fraction);
  }
  void SetNoiseStrength(uint32_t strength) {
    std::array<uint8_t, 44> falloff{};
    // The strength is the 32-bit word at bytes 36 to 39 of the block; the other bytes stay zero.
    std::memcpy(&falloff[36], &strength, 4);
    settings.Set(XEL_PROP_FALLOFF_SETTINGS, falloff);
  }
  // A parsed record: the filter's defaults.
  static std::unique_ptr<BayerFirParams> Parsed() {
    auto record = std::make_unique<BayerFirParams>();
    stages::SetBayerFirDefaults(record.get());
    return record;
  }
  Status Design(CameraModelId id, BayerFirParams* record) {
    settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, id);
    // The settings outlive a call, so a factor left by an earlier design would make
    // FactorWritten() true for one that wrote none.
    settings.Remove(XEL_PROP_PREPASS_NOISE_FACTOR);
    const CircuitCall call{11,      settings.handle(), nullptr, nullptr, nullptr,
                           nullptr, nullptr,           nullptr, nullptr, nullptr};
    CircuitSettings s;
    // The properties must be set before this point, because the design gets the values read here.
    ReadCircuitSettings(call, &s);
    return DesignPrePassRecoveryFilter(call, s, record);
  }
  bool FactorWritten() const { return settings.Has(XEL_PROP_PREPASS_NOISE_FACTOR); }
  // The fallback of -1 cannot pass for a result, as the factors expected here are all 1 or more.
  double Factor() const { return settings.Get<double>(XEL_PROP_PREPASS_NOISE_FACTOR, -1.0); }
};

// What a design leaves behind: nothing changed and no factor; the record unchanged but a factor
// written; the separable kernels without a factor; or the square kernel with one.
enum class Road { kUntouched, kParsedKept, kSeparable, kSquare };

TEST_F(PrePassDesign, EachCameraAndShotTakesItsRoad) {
  struct Case {
    const char* what;
    CameraModelId id;
    int32_t fNumberTenths;
    uint32_t nrGroup;
    Road road;
  };
  // Rows come in pairs around a limit, such as models 75 and 77 or F63.9 and F64, so a limit that
  // moves or a comparison that turns strict fails under a named case.
  const Case cases[] = {
      {"an unknown camera", 0x00000123, 80, 0, Road::kUntouched},
      {"a listed model below 90", GetCameraModelId(64), 80, 0, Road::kUntouched},
      {"another model from 92 on", GetCameraModelId(92), 80, 0, Road::kParsedKept},
      {"family A below 77", GetCameraModelId(75), 80, 0, Road::kSeparable},
      {"an unknown family-A camera", 0x80000123, 80, 0, Road::kSeparable},
      {"F64 in group 0", GetCameraModelId(75), 640, 0, Road::kUntouched},
      {"F63.9 in group 0", GetCameraModelId(75), 639, 0, Road::kSeparable},
      {"F64 in group 1", GetCameraModelId(75), 640, 1, Road::kSeparable},
      {"family A from 77", GetCameraModelId(77), 80, 0, Road::kSquare},
      {"F64 does not stop the square design", GetCameraModelId(77), 640, 0, Road::kSquare},
      {"a listed model from 90", GetCameraModelId(90), 80, 0, Road::kSquare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFNumber(c.fNumberTenths, 10);
    settings.Set<uint32_t>(XEL_PROP_NR_GROUP, c.nrGroup);
    const auto parsed = Parsed();
    auto record = Parsed();
    ASSERT_EQ(Design(c.id, record.get()), Status::kOk);
    // Comparing the bytes of the whole record catches a change in any field, not just in the
    // kernels.
    const bool unchanged = std::memcmp(record.get(), parsed.get(), sizeof(BayerFirParams)) == 0;
    switch (c.road) {
      case Road::kUntouched:
      case Road::kParsedKept:
        EXPECT_TRUE(unchanged);
        EXPECT_EQ(FactorWritten(), c.road == Road::kParsedKept);
        break;
      case Road::kSeparable: {
        EXPECT_EQ(record->kernel2dEnable, 0);
        for (int site = 0; site < 3; ++site) {
          EXPECT_EQ(record->firKernels[site].halfTaps, 17);
          EXPECT_EQ(std::memcmp(&record->firKernels[site], &record->firKernels[0], sizeof(FirKernelBlock)), 0);
          EXPECT_EQ(record->firTermWeight[site], record->firTermWeight[0]);
        }
        const KernelShape shape = ShapeOf([&](int r, int s) { return SeparableTap(*record, 0, r - kHalf, s - kHalf); });
        // These taps were rounded to 14 fraction bits, so their sum may miss 1 by far more than
        // that of the square form, which is kept in doubles and held to 1e-9.
        EXPECT_NEAR(shape.sum, 1.0, 2e-3);
        EXPECT_EQ(shape.peakRow, kHalf);
        EXPECT_EQ(shape.peakColumn, kHalf);
        EXPECT_FALSE(FactorWritten());
        break;
      }
      case Road::kSquare: {
        EXPECT_EQ(record->kernel2dEnable, 1);
        EXPECT_EQ(record->kernel2dSize, kTaps);
        const KernelShape shape = ShapeOf([&](int r, int s) { return record->kernel2d[r][s]; });
        EXPECT_NEAR(shape.sum, 1.0, 1e-9);
        EXPECT_EQ(shape.peakRow, kHalf);
        EXPECT_EQ(shape.peakColumn, kHalf);
        // The 33 x 33 kernel lies in the top left corner of a 65 x 65 array. Absolute values are
        // summed so that stray taps of opposite sign cannot cancel.
        double outside = 0;
        for (int r = 0; r < 65; ++r)
          for (int s = 0; s < 65; ++s)
            if (r >= kTaps || s >= kTaps) outside += std::abs(record->kernel2d[r][s]);
        EXPECT_EQ(outside, 0.0);
        // The kernels of the separable form stay as parsed.
        EXPECT_EQ(std::memcmp(&record->firKernels, &parsed->firKernels, sizeof parsed->firKernels), 0);
        EXPECT_TRUE(FactorWritten());
        break;
      }
    }
  }
}

TEST_F(PrePassDesign, TheTwoFormsOfOneShotAgree) {
  // Models 75 and 77 differ only in the form the shot's filter takes.
  auto separable = Parsed(), square = Parsed();
  ASSERT_EQ(Design(GetCameraModelId(75), separable.get()), Status::kOk);
  // This design has to run last: the factor checked below is the one it writes, and a separable
  // design would remove it.
  ASSERT_EQ(Design(GetCameraModelId(77), square.get()), Status::kOk);
  double worst = 0;
  for (int r = 0; r < kTaps; ++r)
    for (int s = 0; s < kTaps; ++s)
      worst = std::max(worst, std::abs(SeparableTap(*separable, 1, r - kHalf, s - kHalf) - square->kernel2d[r][s]));
  EXPECT_LT(worst, 2e-3 * square->kernel2d[kHalf][kHalf]);
  // A sharpening kernel amplifies noise: the factor is the root of the sum of the squares of its taps.
  double sumOfSquares = 0;
  for (int r = 0; r < kTaps; ++r)
    for (int s = 0; s < kTaps; ++s) sumOfSquares += square->kernel2d[r][s] * square->kernel2d[r][s];
  // A centre tap above 1 alone puts the sum of squares above 1, so the factor check cannot be met
  // by a constant 1.
  EXPECT_GT(square->kernel2d[kHalf][kHalf], 1.0);
  EXPECT_DOUBLE_EQ(Factor(), std::sqrt(sumOfSquares));
  SetNoiseStrength(0);
  ASSERT_EQ(Design(GetCameraModelId(77), square.get()), Status::kOk);
  EXPECT_EQ(Factor(), 1.0);
}

TEST_F(PrePassDesign, AFailedDesignKeepsTheParsedKernels) {
  // A pixel pitch of 0 makes the design fail for both forms.
  settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 0);
  const auto parsed = Parsed();
  auto record = Parsed();
  EXPECT_EQ(Design(GetCameraModelId(75), record.get()), Status::kStageFailed);
  // The separable form is stored only after the design succeeds, which also leaves the record fit
  // for the second call.
  EXPECT_EQ(std::memcmp(record.get(), parsed.get(), sizeof(BayerFirParams)), 0);
  // The square form is already switched on: the filter refuses the record.
  EXPECT_EQ(Design(GetCameraModelId(77), record.get()), Status::kStageFailed);
  EXPECT_EQ(record->kernel2dEnable, 1);
  EXPECT_EQ(record->kernel2dSize, 0);
  EXPECT_FALSE(stages::IsBayerFirRecordUsable(*record, 64, 64));
  EXPECT_FALSE(FactorWritten());
}

TEST_F(PrePassDesign, TheParsedFilterNoiseFactor) {
  // Site-0 taps of a parsed filter (entry 8 the centre), the weight of term 0, the strength, the factor.
  struct Case {
    int verticalEntry, horizontalEntry;
    int32_t weight;
    uint32_t strength;
    double factor;
  };
  // The factors follow 1 + (root - 1) x strength / 128, where root is the root of the summed
  // squares of the taps. Strength 128 gives the root itself, 0 gives 1, and 256 doubles the
  // distance from 1: a gain of 1.99994 becomes 2.99988.
  const Case cases[] = {
      {8, 8, 16384, 256, 1.0},                            // the identity
      {7, 8, 16384, 128, std::sqrt(2.0)},                 // one tap off the centre row: two copies
      {7, 6, 16384, 128, 2.0},                            // off both: four copies
      {8, 8, 32767, 256, (32767.0 / 16384 - 1) * 2 + 1},  // a gain just under 2
      {7, 6, 16384, 0, 1.0},                              // no strength
  };
  for (const Case& c : cases) {
    SetNoiseStrength(c.strength);
    auto record = std::make_unique<BayerFirParams>();
    // With 9 half taps the centre is entry 8. Entry 7 stands for the taps on both sides of it,
    // hence two copies and a root of 2 squares.
    record->firKernels[0].halfTaps = 9;
    record->firKernels[0].halfKernels[0][c.verticalEntry] = 16384;    // V0
    record->firKernels[0].halfKernels[1][c.horizontalEntry] = 16384;  // H0
    record->firTermWeight[0] = {c.weight, 0, 0, 0};
    // Model 92 keeps the record it is given, so the factor comes from the taps set above.
    ASSERT_EQ(Design(GetCameraModelId(92), record.get()), Status::kOk);
    EXPECT_DOUBLE_EQ(Factor(), c.factor) << c.verticalEntry << " " << c.horizontalEntry << " " << c.weight;
  }
}

// The design is 17 rows of eight values, V0, H0, V1, H1 and so on to H3, from the outermost tap to
// the centre, followed by the four weights at 136.
TEST(StoreRecoveryFilterTaps, RoundsToQ14WithHalvesAwayFromZero) {
  std::vector<double> design(kSeparableDesignValues, 0.0);
  const double unit = 1.0 / 16384;
  // Row 0: term 0's vertical and horizontal taps, term 1's vertical one; the centre row; the weights.
  design[0] = 0.5 * unit;
  design[1] = -0.5 * unit;
  design[2] = 1.49 * unit;
  design[8 * 16] = 1.0;
  design[8 * 16 + 7] = -2.5 * unit;
  design[136] = 0.25;
  // Scaled by 16384 this is far past 32 bits, so the weight has to stop at the largest int32_t.
  design[139] = 1e12;
  FirKernelBlock kernels{};
  std::array<int32_t, 4> weights{};
  StoreRecoveryFilterTaps(std::span<const double, kSeparableDesignValues>(design.data(), design.size()), &kernels,
                          &weights);
  EXPECT_EQ(kernels.halfTaps, 17);
  EXPECT_EQ(kernels.halfKernels[0][0], 1);   // V0
  EXPECT_EQ(kernels.halfKernels[1][0], -1);  // H0
  EXPECT_EQ(kernels.halfKernels[2][0], 1);   // V1
  EXPECT_EQ(kernels.halfKernels[0][16], 16384);
  EXPECT_EQ(kernels.halfKernels[7][16], -3);  // H3
  EXPECT_EQ(weights, (std::array<int32_t, 4>{4096, 0, 0, std::numeric_limits<int32_t>::max()}));
}

// A kernel twice as wide as it is tall, decomposed and stored, filters a mosaic the way it lies: each
// row profile runs down the columns, each column profile along the rows.
TEST(StoreRecoveryFilterTaps, TheStoredFilterKeepsTheKernelsOrientation) {
  const auto gauss = [](int i, double sigma) { return std::exp(-0.5 * (i - kHalf) * (i - kHalf) / (sigma * sigma)); };
  std::vector<double> kernel(3 * kTaps * kTaps);
  double sum = 0;
  for (int r = 0; r < kTaps; ++r)
    for (int s = 0; s < kTaps; ++s) {
      // Two products of different proportions are added, so one separable term cannot reproduce
      // the kernel, and swapping rows with columns would change it.
      const double v = gauss(r, 1.5) * gauss(s, 3.0) + 0.3 * gauss(r, 4.0) * gauss(s, 1.0);
      kernel[r * kTaps + s] = v;
      sum += v;
    }
  for (int i = 0; i < kTaps * kTaps; ++i) kernel[i] /= sum;
  std::copy_n(kernel.begin(), kTaps * kTaps, kernel.begin() + kTaps * kTaps);
  std::copy_n(kernel.begin(), kTaps * kTaps, kernel.begin() + 2 * kTaps * kTaps);
  // Kept aside because the decomposition is handed the kernel buffer itself, through a pointer it
  // may write to.
  const std::vector<double> original(kernel.begin(), kernel.begin() + kTaps * kTaps);
  std::vector<double> form(lens::kSeparableDoubles);
  lens::DecomposeKernelsSeparable(kernel.data(), kTaps, form.data(), 3, 17);

  auto record = std::make_unique<BayerFirParams>();
  stages::SetBayerFirDefaults(record.get());
  // With the mask and the blend off, the output can be compared with the kernel alone.
  record->maskEnable = 0;
  record->blendEnable = 0;
  // Green's values start after the first 9 x 17 = 153 doubles of the form.
  const std::span<const double, kSeparableDesignValues> green(form.data() + 9 * 17, kSeparableDesignValues);
  for (int site = 0; site < 3; ++site)
    StoreRecoveryFilterTaps(green, &record->firKernels[site], &record->firTermWeight[site]);

  // An impulse at a green site; same-colour neighbours lie two samples apart.
  constexpr int kSize = 96, kAt = 48;
  constexpr double kImpulse = 30000;
  Plane<int16_t> source = Plane<int16_t>::Zeroed(kSize, kSize), out = Plane<int16_t>::Create(kSize, kSize);
  source.row(kAt)[kAt] = int16_t(kImpulse);
  ASSERT_EQ(stages::RunBayerFirPass1(*record, {source.view(), {}, true, nullptr}, out.view()), Status::kOk);
  // Each output sample is the impulse times one tap. The tolerance of 2 in 30000 leaves room for
  // the rounding of the taps and of the integer output.
  for (int r = -kHalf; r <= kHalf; ++r)
    for (int s = -kHalf; s <= kHalf; ++s)
      ASSERT_NEAR(out.row(size_t(kAt + 2 * r))[kAt + 2 * s], kImpulse * original[(kHalf + r) * kTaps + kHalf + s], 2.0)
          << "row " << r << " column " << s;
}

}  // namespace
}  // namespace xel::circuit
