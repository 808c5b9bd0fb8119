// The three lights of each face. Two diffuse lights stand on mirrored sides of the face and a third
// carries the specular term. How far they stand follows from how bright the face is against a target
// (after the lens falloff and the host's tone curve), their directions from the brightness differences
// between the face's sides and from its pose, and each is kept inside the model frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "facerelighting/face_plan.h"

namespace xel::facerelighting {
namespace {

// Model frame.
constexpr int32_t kFacePlaneDepth = 50 + 1000;  // the surface depth the lights aim at
constexpr int32_t kMaxDistance = 1000 + 2048;
// Halves the offsets below to 96, 171 and 511, except when falloffMode is 1.
constexpr int32_t kFalloffOffsetScale = 512;           // 1/1024, unless the host asks for unscaled ones
constexpr int32_t kHalfFieldX = 30, kHalfFieldY = 22;  // degrees
constexpr int32_t kFalloffOffset[3] = {192, 342, 1023};
// Angles from brightness.
constexpr double kTurnGain = 114, kTiltGain = 143;                    // per radian
constexpr int32_t kAngleLimit = 40;                                   // degrees
constexpr int32_t kFalloffBrightness = 1024, kToneBrightness = 1024;  // 1/1024
// Brightness targets by exposure and mode: threshold, offset, target.
struct Target {
  int32_t lowThreshold, lowOffset, target;
};
constexpr Target kTargetDefault{3000, 1600, 4400}, kTargetBright{1500, 800, 2200}, kTargetModes12{750, 400, 1100};
constexpr int32_t kBrightExposure = 3840;
constexpr int32_t kLowContrast = 128;
// Distances at gains 1/4, 1 and 4 (1024 = 1).
constexpr int32_t kGainLow = 256, kGainMid = 1024, kGainHigh = 4096;
constexpr int32_t kDistanceNear = 1000, kDistanceMid = 1600, kDistanceFar = 2700;
// Distance terms: pose, landmark distance, scores.
constexpr int32_t kPoseFull = 0, kPoseNone = 45;
constexpr int32_t kRatioFull = 1024, kRatioNone = 2048;
constexpr int32_t kPoseTermLo = 0, kPoseTermHi = 125, kPoseTermAtLo = 0, kPoseTermAtHi = 1000;
constexpr int32_t kEyeTermLo = 48, kEyeTermHi = 68, kEyeTermAtLo = 1000, kEyeTermAtHi = 0;
constexpr int32_t kScoreTermLo = 0, kScoreTermHi = 4000, kScoreTermAtLo = 3000, kScoreTermAtHi = 0;
constexpr int32_t kScoreTurnLo = 15, kScoreTurnHi = 30;
// Specular exponent by the level-3 face size.
constexpr int32_t kSpecularSizeLo = 160, kSpecularSizeHi = 256, kSpecularSmall = 50, kSpecularLarge = 20;
// Lower bound of the first distance by exposure.
constexpr int32_t kExposureLo = 9984, kExposureHi = 12288, kBoundLo = 1000, kBoundHi = 1600;
constexpr int32_t kFullLevel = 8191;

int32_t ISqrt(int64_t v) { return int32_t(std::sqrt(double(v))); }

// Sines of 0 to 90 whole degrees in 1/1024, built on the first call; SinDeg1024 and CosDeg1024
// fold other angles into this quarter.
const std::array<int32_t, 91>& SinTable() {
  static const std::array<int32_t, 91> table = [] {
    std::array<int32_t, 91> t{};
    for (int i = 0; i <= 90; ++i) t[i] = int32_t(std::lround(1024 * std::sin(i * std::numbers::pi / 180)));
    return t;
  }();
  return table;
}

// Working values of one face, filled step by step by EstimateFaceLighting. b1 and b2 are the
// brightnesses the two diffuse lights answer to, d1 and d2 their distances. a0 and b0 aim the
// first and third lights, a1 and b1Angle the second.
struct FaceValues {
  int32_t s[5];
  int32_t turnAngle = 0, tiltAngle = 0;  // H and V, degrees
  int32_t b1 = 0, b2 = 0;
  int32_t d1 = 0, d2 = 0;
  int32_t a0 = 0, b0 = 0, a1 = 0, b1Angle = 0;
};

struct Landmarks {
  uint32_t x[12], y[12];  // in the sensor frame
};

// Moves the landmarks from a 640 x 426 frame to the sensor's size, rounding down: x = 320 on a
// sensor 4000 wide becomes 2000.
Landmarks ScaleLandmarks(const XelFaceBlock& block, int sensorWidth, int sensorHeight) {
  Landmarks l{};
  for (int p = 0; p < 12; ++p) {
    l.x[p] = uint32_t(block.landmarks[p][0]) * uint32_t(sensorWidth) / 640;
    l.y[p] = uint32_t(block.landmarks[p][1]) * uint32_t(sensorHeight) / 426;
  }
  return l;
}

// Brightens the face's brightness where the lens darkened it.
void ApplyFalloffGain(const RelightSettings& settings, const Landmarks& l, int sensorWidth, int sensorHeight,
                      FaceValues* f) {
  const FalloffCurve& curve = settings.falloff;
  if (settings.falloffPercent == 0 || curve.count == 0) return;
  const int32_t px = int32_t((l.x[2] + l.x[5] + l.x[6] + l.x[7]) / 4) - sensorWidth / 2;
  const int32_t py = int32_t((l.y[2] + l.y[5] + l.y[6] + l.y[7]) / 4) - sensorHeight / 2;
  const int32_t r = ISqrt(int64_t{px} * px + int64_t{py} * py);
  const int32_t corner =
      ISqrt(int64_t{sensorWidth / 2} * (sensorWidth / 2) + int64_t{sensorHeight / 2} * (sensorHeight / 2));
  // The face centre's distance from the middle as a share of the half diagonal, 4095 at the
  // corner. On a 4000 x 3000 sensor, r = 1000 and corner = 2500 give rho = 1638.
  const int32_t rho = uint16_t(corner != 0 ? int64_t{4095} * r / corner : int64_t{4095} * r);
  int32_t level = kFullLevel;
  const int last = curve.count - 1;
  if (rho > curve.radius[0]) {
    if (last == 0 || rho > curve.radius[last]) {
      level = curve.level[last];  // a single knot, or beyond the last radius
    } else {
      int j = 1;
      while (j < last && rho > curve.radius[j]) ++j;
      level = BlendQ12(curve.level[j], curve.level[j - 1], rho - curve.radius[j - 1], curve.radius[j] - rho);
    }
  }
  int64_t gain = kFullLevel;
  // A level of 0 keeps the neutral gain of 8191, since the formula divides by it. The percentage
  // says how much of the loss to undo: at level 4096, 100 gives 16380 (about double) and 50 gives
  // 12284.
  if (!(rho > curve.radius[0] && level == 0)) {
    const int64_t percent = settings.falloffPercent & 0xffff;
    gain = ((percent * (kFullLevel - level)) / 100 + level) * kFullLevel / level;
    if (settings.gainLimit != 0) gain = std::min<int64_t>(gain, int64_t{settings.gainLimit} * 16 - 1);
  }
  f->b1 = int32_t((int64_t{kFalloffBrightness} * f->b1 / 1024 * gain) / kFullLevel);
  f->b2 = int32_t((int64_t{kFalloffBrightness} * f->b2 / 1024 * gain) / kFullLevel);
}

// The brightness as the host's tone curve shows it.
int32_t ApplyToneGain(const ToneCurve& tone, int32_t x) {
  constexpr int32_t kToneOffset = 128, kToneDivisor = 256;
  int64_t gain = 1024;
  // Without a usable curve the gain stays 1024, no change. The curve's outputs get 128 added and
  // are divided by 256, so 128 also means no change and 384 doubles the brightness.
  if (tone.valid && tone.in[16] != 0) {
    if (x >= tone.in[16]) {
      gain = int64_t{tone.out[16] + kToneOffset} * 1024 / kToneDivisor;
    } else {
      int i = 0;
      while (i < 16 && !(tone.in[i] <= x && x < tone.in[i + 1])) ++i;
      // No segment holds x, as when it lies below the first knot; the brightness passes unchanged.
      if (i == 16) return int32_t((int64_t{kToneBrightness} * x / 1024 * 1024) / 1024);
      const int32_t y = BlendQ12(tone.out[i], tone.out[i + 1], tone.in[i + 1] - x, x - tone.in[i]);
      gain = int64_t{y + kToneOffset} * 1024 / kToneDivisor;
    }
  }
  return int32_t((int64_t{kToneBrightness} * x / 1024 * gain) / 1024);
}

// Turns a gain (1024 = 1) into a distance, linear between three knots and constant outside them. A
// gain of 2048 is a third of the way from 1024 to 4096, so the first light stands at 1400 and the
// second near 1966.
int32_t DistanceForGain(int32_t g, bool firstLight) {
  // The first light comes nearer as the face must brighten, the second goes farther.
  const int32_t atLow = firstLight ? kDistanceFar : kDistanceNear;
  const int32_t atHigh = firstLight ? kDistanceNear : kDistanceFar;
  if (g <= kGainLow) return atLow;
  if (g <= kGainMid) return BlendQ12(atLow, kDistanceMid, kGainMid - g, g - kGainLow);
  if (g < kGainHigh) return BlendQ12(kDistanceMid, atHigh, kGainHigh - g, g - kGainMid);
  return atHigh;
}

// Aims the two diffuse lights. The first uses turn minus turnAngle and the second turn plus
// turnAngle, the tilt share p enters with opposite signs, and both pairs are rotated by the roll.
// Roll 0, turn 10, turnAngle 6, p = 4 and reduction step 0 give (4, -4) and (16, 4).
void ComputeLightAngles(const XelFaceEntry& entry, const XelFaceBlock& block, FaceValues* f) {
  const int32_t t = block.turn;
  const int32_t pose = std::abs(t) + std::abs(block.tilt);
  const int32_t r1 = Ramp(pose, kPoseFull, kPoseNone, 1024, 0);
  const int32_t m = (f->s[2] + f->s[3]) >> 1;
  const int32_t lo = std::min(f->s[1], m), hi = std::max(f->s[1], m);
  // The tilt is weighted down twice: to nothing as the pose angles sum to 45, and as s[1] and the
  // mean of s[2] and s[3] come to differ by a factor of 2. A zero brightness counts as ratio 1,
  // avoiding the division.
  const int32_t ratio = lo == 0 ? 1024 : int32_t(int64_t{hi} * 1024 / lo);
  const int32_t r2 = Ramp(ratio, kRatioFull, kRatioNone, 1024, 0);
  const int32_t p = int32_t(int64_t{r2} * r1 * f->tiltAngle / (1 << 20));
  // Each reduction step halves the angles; the mask keeps the shift count below 32.
  const int32_t k = 1024 >> ((entry.reductionStep & 0xff) & 31);
  const int32_t sn = SinDeg1024(-block.roll), cs = CosDeg1024(-block.roll);
  const int32_t u = t - f->turnAngle, v = t + f->turnAngle;
  const auto angle = [&](int32_t q) { return std::clamp((q / 1024 * k) / 1024, -kAngleLimit, kAngleLimit); };
  f->a0 = angle(cs * u + sn * p);
  f->b0 = angle(sn * u - cs * p);
  f->a1 = angle(cs * v - sn * p);
  f->b1Angle = angle(cs * p + sn * v);
}

// Moves both lights back by the same three terms. They are added to the distances from
// DistanceForGain, so this must run after it.
void AdjustLightDistances(const RelightSettings& settings, const XelFaceBlock& block, FaceValues* f) {
  const int32_t pose = std::abs(block.turn) + std::abs(block.tilt);
  const int32_t e1 = Ramp(pose, kPoseTermLo, kPoseTermHi, kPoseTermAtLo, kPoseTermAtHi);
  constexpr int32_t kFrameWidth = 640, kFrameHeight = 426;
  // The gap between landmarks 1 and 4 is measured on a 1620 x 1080 frame. A gap of 20 in x alone
  // becomes 50 and adds about 900; from 68 on it adds nothing.
  const int32_t dx = std::abs(int32_t(block.landmarks[4][0]) - block.landmarks[1][0]) * 1620 / kFrameWidth;
  const int32_t dy = std::abs(int32_t(block.landmarks[4][1]) - block.landmarks[1][1]) * 1080 / kFrameHeight;
  const int32_t g = ISqrt(int64_t{dx} * dx + int64_t{dy} * dy);
  const int32_t e2 = Ramp(g, kEyeTermLo, kEyeTermHi, kEyeTermAtLo, kEyeTermAtHi);
  const int32_t q = block.scores[0] + block.scores[1] + block.scores[2] + block.scores[3];
  int32_t e3 = Ramp(q, kScoreTermLo, kScoreTermHi, kScoreTermAtLo, kScoreTermAtHi);
  // The score term counts only for a turned face: nothing up to 15 degrees, all of it from 30.
  e3 = Ramp(std::abs(block.turn), kScoreTurnLo, kScoreTurnHi, 0, e3);
  f->d1 += e1 + e2 + e3;
  f->d2 += e1 + e2 + e3;
  // Only the first light has a least distance, which rises with exposure from 1000 to 1600; the
  // halfway value 11136 gives 1300.
  const int32_t e = int16_t(settings.exposureValue);
  int32_t bound;
  if (e < kExposureLo)
    bound = kBoundLo;
  else if (e < kExposureHi)
    bound = ((kExposureHi - e) * kBoundLo + (e - kExposureLo) * kBoundHi) / (kExposureHi - kExposureLo);
  else
    bound = kBoundHi;
  f->d1 = std::max(f->d1, bound);
}

// Distances and angles of one face; false when it has no brightness (the lights then stand at the limit).
bool EstimateFaceLighting(const RelightSettings& settings, const RelightPlan& plan, int k, const Landmarks& l,
                          FaceValues* f) {
  for (int i = 0; i < 5; ++i) f->s[i] = settings.selection.brightness[i][k];
  const int32_t* s = f->s;
  // Returns before any distance or angle is set; SolveFaceLights then keeps its defaults, all
  // lights straight ahead at the greatest distance.
  if (s[0] == 0) return false;
  const int32_t r1 = ISqrt(int64_t{s[2]} * s[2] + int64_t{s[3]} * s[3]);
  // Equal s[2] and s[3] give 45 degrees, hence 0 here; a brighter s[3] gives a positive angle. For
  // 100 and 200, r1 = 223, theta1 is about 0.32 and turnAngle is 36.
  const double theta1 = r1 == 0 ? 0.0 : std::acos(double(s[2]) / r1) - std::numbers::pi / 4;
  f->turnAngle = std::clamp(int32_t(kTurnGain * theta1), -kAngleLimit, kAngleLimit);
  const int32_t m = (s[2] + s[3]) / 2;
  const int32_t r2 = ISqrt(int64_t{m} * m + int64_t{s[1]} * s[1]);
  const double theta2 = r2 == 0 ? 0.0 : std::acos(double(m) / r2) - std::numbers::pi / 4;
  const int32_t tilt = s[1] == 0 ? 0 : int32_t(int64_t{int32_t(kTiltGain * theta2)} * m / s[1]);
  f->tiltAngle = std::clamp(tilt, -kAngleLimit, kAngleLimit);
  const int32_t H = f->turnAngle, V = f->tiltAngle;
  // The weights sum to 80, so dividing by 40 and halving yields a weighted mean. b1 leans to the
  // darker of s[2] and s[3], b2 to the brighter: H = 40, V = 0, s[0] = 1000 and s[2] = 600 make b1
  // = 800.
  const int32_t w = 2 * kAngleLimit - std::abs(V) - std::abs(H);
  f->b1 = int32_t((int64_t{w} * s[0] + std::abs(V) * (V >= 0 ? s[4] : s[1]) + std::abs(H) * (H < 0 ? s[3] : s[2])) /
                  kAngleLimit) >>
          1;
  f->b2 = int32_t((int64_t{w} * s[0] + std::abs(V) * (V < 0 ? s[4] : s[1]) + std::abs(H) * (H < 0 ? s[2] : s[3])) /
                  kAngleLimit) >>
          1;
  ApplyFalloffGain(settings, l, plan.sensorWidth, plan.sensorHeight, f);
  f->b1 = ApplyToneGain(settings.tone, f->b1);
  f->b2 = ApplyToneGain(settings.tone, f->b2);
  const Target target = settings.exposureValue < kBrightExposure ? kTargetDefault
                        : settings.brightnessMode == 0           ? kTargetBright
                        : settings.brightnessMode <= 2           ? kTargetModes12
                                                                 : kTargetDefault;
  // A dark face with little contrast gets b1 raised, which lowers the first gain and moves the
  // first light away. For s[0] = 2000 the sides must differ by less than 250.
  const int32_t sideMax = std::max({s[1], s[2], s[3], s[4]}), sideMin = std::min({s[1], s[2], s[3], s[4]});
  if (s[0] < target.lowThreshold && int64_t{sideMax - sideMin} * 1024 < int64_t{kLowContrast} * s[0])
    f->b1 += target.lowOffset;
  const int32_t g1 = f->b1 == 0 ? 1024 : int32_t(int64_t{target.target} * 1024 / f->b1);
  const int32_t g2 = f->b2 == 0 ? 1024 : int32_t(int64_t{target.target} * 1024 / f->b2);
  f->d1 = DistanceForGain(g1, true);
  f->d2 = DistanceForGain(g2, false);
  const XelFaceBlock& block = settings.detection.blocks[k];
  ComputeLightAngles(settings.detection.entries[k], block, f);
  AdjustLightDistances(settings, block, f);
  return true;
}

// The clamp keeps asin defined: a quotient above 1 gives 90 degrees, which does not restrict
// angles already held to 40.
double AsinDegrees(double q) { return std::asin(std::clamp(q, -1.0, 1.0)) * 180 / std::numbers::pi; }

}  // namespace

int32_t SinDeg1024(int32_t degrees) {
  if (degrees < -360) return -1;
  // The remainder keeps its sign in C++, hence the added 360: -30 becomes 330 and reads -t[30] =
  // -512.
  const int32_t r = (degrees % 360 + 360) % 360;
  const auto& t = SinTable();
  if (r <= 90) return t[r];
  if (r <= 180) return t[180 - r];
  if (r <= 270) return -t[r - 180];
  return -t[360 - r];
}

int32_t CosDeg1024(int32_t degrees) {
  if (degrees < -360) return -1;
  const int32_t r = (degrees % 360 + 360) % 360;
  const auto& t = SinTable();  // cos i = sin (90 - i)
  if (r <= 90) return t[90 - r];
  if (r <= 180) return -t[r - 90];
  if (r <= 270) return -t[270 - r];
  return t[r - 270];
}

int32_t TanDeg1024(int32_t degrees) {
  const int32_t s = SinDeg1024(degrees), c = CosDeg1024(degrees);
  // Where the cosine is 0, a large value with the sine's sign replaces the infinite tangent. For
  // 30 degrees, 512 x 1024 / 887 = 591.
  return c == 0 ? s * 1024 : s * 1024 / c;
}

void SolveFaceLights(const RelightSettings& settings, RelightPlan* plan) {
  const FrameVariant& variant = ChooseFrameVariant(settings.sensorFrame);
  const int32_t projectionX = 4 * TanDeg1024(kHalfFieldX), projectionY = 4 * TanDeg1024(kHalfFieldY);
  int32_t falloffOffset[3];
  for (int e = 0; e < 3; ++e)
    falloffOffset[e] = settings.selection.falloffMode == 1 ? kFalloffOffset[e]
                       : e < 2                             ? kFalloffOffset[e] * kFalloffOffsetScale / 1024
                                                           : (kFalloffOffset[e] * kFalloffOffsetScale) >> 10;
  const int32_t W = plan->sensorWidth, Hs = plan->sensorHeight;
  for (FacePlan& face : plan->faces) {
    const XelFaceBlock& block = settings.detection.blocks[face.face];
    const Landmarks l = ScaleLandmarks(block, W, Hs);
    FaceValues f{};
    int32_t distance[3] = {kMaxDistance, kMaxDistance, kMaxDistance};
    int32_t angleA[3] = {}, angleB[3] = {};
    if (EstimateFaceLighting(settings, *plan, face.face, l, &f)) {
      // The third light takes the second one's distance but the first one's angles.
      distance[0] = std::min(f.d1, kMaxDistance);
      distance[1] = std::min(f.d2, kMaxDistance);
      distance[2] = std::min(f.d2, kMaxDistance);
      angleA[0] = f.a0, angleB[0] = f.b0;
      angleA[1] = f.a1, angleB[1] = f.b1Angle;
      angleA[2] = f.a0, angleB[2] = f.b0;
    }
    const uint32_t xc = (l.x[2] + l.x[5] + l.x[6] + l.x[7]) >> 2, yc = (l.y[2] + l.y[5] + l.y[6] + l.y[7]) >> 2;
    const int32_t xn = W > 1 ? int32_t(int64_t{xc} * 4095 / (W - 1)) : 0;
    const int32_t yn = Hs > 1 ? int32_t(int64_t{yc} * 4095 / (Hs - 1)) : 0;
    // Projects the face centre onto the face plane, whose half extents are 606 and 424. Rows are
    // reversed so that y grows upward.
    const int32_t xf = int32_t(int64_t{TanDeg1024(kHalfFieldX) * kFacePlaneDepth / 1024} * (xn - 2048) / 2048);
    const int32_t yf = int32_t(int64_t{TanDeg1024(kHalfFieldY) * kFacePlaneDepth / 1024} * (2047 - yn) / 2048);
    for (int e = 0; e < 3; ++e) {
      const int32_t d = distance[e], a = angleA[e], b = angleB[e];
      double q = d == 0 ? 0.0 : double(b < 0 ? 2048 - yf : yf + 2048) / d;
      int32_t phi = int32_t(AsinDegrees(q));
      const int32_t bLimited = std::abs(b) < std::abs(phi) ? b : phi;
      q = d == 0 ? 0.0 : double(2048 - xf) / d;
      if (a < 0) q = -q;
      const int32_t cosB = CosDeg1024(bLimited);
      // The sideways offset is d x sin a x cos b, so the bound on sin a is divided by cos b. With
      // d = 3000, xf = 600 and b = 0 the quotient is 0.483, and an angle of 40 becomes 28.
      q = cosB == 0 ? 0.0 : q / (cosB / 1024.0);
      phi = int32_t(AsinDegrees(q));
      const int32_t aLimited = std::abs(a) < std::abs(phi) ? a : phi;
      FaceLight& light = face.lights[e];
      // The axis has length 2048 and points from the light to the face.
      const int32_t ax = (-(SinDeg1024(aLimited) * cosB) * 2) / 1024;
      const int32_t ay = -2 * SinDeg1024(bLimited);
      const int32_t az = (CosDeg1024(aLimited) * cosB * 2) / 1024;
      light.axis = {ax, ay, az};
      // Steps back from the face point by d along the axis. Straight ahead at distance 1600, z =
      // 1050 - 1600 = -550.
      light.position = {std::clamp(xf - ax * d / 2048, -4096, 4095),
                        std::clamp(yf + 2 * SinDeg1024(bLimited) * d / 2048, -4096, 4095),
                        std::clamp(kFacePlaneDepth - az * d / 2048, -4096, 4095)};
      light.falloffOffset = falloffOffset[e];
      light.projectionX = projectionX;
      light.projectionY = projectionY;
    }
    const int32_t s =
        int32_t(settings.detection.entries[face.face].faceSize * LevelScaleX(variant, settings.levelFlag, 1));
    // Only the third light gets an exponent here: 50 for small faces, 20 for large ones, 35 at the
    // midpoint 208.
    face.lights[2].specularExponent =
        s <= kSpecularSizeLo  ? kSpecularSmall
        : s < kSpecularSizeHi ? BlendQ12(kSpecularSmall, kSpecularLarge, kSpecularSizeHi - s, s - kSpecularSizeLo)
                              : kSpecularLarge;
  }
}

}  // namespace xel::facerelighting
