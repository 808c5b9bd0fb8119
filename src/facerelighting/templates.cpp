// The face templates and everything else decided before the pixels: the template class of each face by
// its turn, its templates turned by its roll, the landmark design of the template fit at levels 3 to 5,
// its blend weight and the size of its depth smoothing.
//
// The templates are generated once from a generic head: an ellipsoidal dome 150 mm wide and 210 mm high
// centred 15 mm below the eye line, with a nose in the big templates. Each of the 17 classes turns the
// head by 7 degrees more, which moves its landmarks and its nose.
#include <array>
#include <cmath>
#include <numbers>

#include "core/fixed_point.h"
#include "core/integration_placeholders.h"
#include "facerelighting/face_plan.h"

namespace xel::facerelighting {
namespace {

// Tied to the 8 that GenerateTemplates subtracts for the frontal class and to the turn limits in
// ComputeFaceClass; all three must change together.
constexpr int kClassCount = 17;

// Landmarks of the generic head in mm, x right and y up from the eye line.
constexpr double kLandmarkMm[12][2] = {{-17, 0},   {-46, 0},  {-32, 0},   {17, 0},   {46, 0},  {32, 0},
                                       {-27, -63}, {27, -63}, {-18, -40}, {18, -40}, {0, -36}, {0, -65}};
// Index into kLandmarkMm, not a position in kFitOrder.
constexpr int kNoseTip = 10;
constexpr double kNoseHeightMm = 20;
// The order in which the fit pairs landmarks with template points.
constexpr int kFitOrder[12] = {1, 0, 3, 4, 6, 7, 10, 8, 9, 2, 5, 11};

struct Head {
  double yawDegrees;
  // Distance from the dome's centre, scaled so that the rim is 1: at the nose tip (0, -36) it is
  // 21 / 105 = 0.2. The reflectance, depth and mask falloffs are functions of it.
  static double Radius(double x, double y) { return std::hypot(x / 75, (y + 15) / 105); }
  static double Dome(double x, double y) {
    const double r = Radius(x, y);
    // The max keeps the root real beyond the rim, where the dome is flat at zero.
    return 75 * std::sqrt(std::max(1 - r * r, 0.0));
  }
  // Only x moves, since a turn about the vertical axis leaves y as it is. The nose tip has z = 75
  // x sqrt(0.96) + 20, about 93.5 mm, so 7 degrees shift it by about 11.4 mm.
  double TurnedX(int landmark) const {
    const double x = kLandmarkMm[landmark][0], y = kLandmarkMm[landmark][1];
    const double z = Dome(x, y) + (landmark == kNoseTip ? kNoseHeightMm : 0);
    const double theta = yawDegrees * std::numbers::pi / 180;
    return x * std::cos(theta) + z * std::sin(theta);
  }
};

double Sat(double v) { return std::clamp(v, 0.0, 1.0); }
// Packs an unsigned high byte and a signed low byte. Only the high one is clamped; the low one
// must already lie in -128..127 or it wraps.
uint16_t Word(int high, int low) { return uint16_t((std::clamp(high, 0, 255) << 8) | (uint8_t(int8_t(low)))); }

struct GridSpec {
  int width, height;
  double mm;
  bool nose;
};

// Fills three images and the fit points of one grid size. The dome itself is not turned: yaw
// enters only through noseX and the landmark positions.
void BuildSize(const Head& head, const GridSpec& g, TemplateImage* normal, TemplateImage* reflectance,
               TemplateImage* third, bool thirdIsDepth, TemplatePoints* points) {
  const double noseX = head.TurnedX(kNoseTip);
  const auto xAt = [&](int i) { return (i - g.width / 2) * g.mm; };
  // Rows run down while y runs up, hence the minus. Row height / 2 lies on the dome's centre at y
  // = -15, as column width / 2 lies on x = 0.
  const auto yAt = [&](int j) { return -15 - (j - g.height / 2) * g.mm; };
  const auto nose = [&](double x, double y) {
    return g.nose ? std::exp(-std::pow((x - noseX) / 12, 2) - std::pow((y + 30) / 22, 2)) : 0.0;
  };
  const auto height = [&](int i, int j) {
    i = std::clamp(i, 0, g.width - 1);
    j = std::clamp(j, 0, g.height - 1);
    // The nose's 20 mm matches kNoseHeightMm, which TurnedX adds to the nose landmark.
    return Head::Dome(xAt(i), yAt(j)) + 20 * nose(xAt(i), yAt(j));
  };
  for (TemplateImage* t : {normal, reflectance, third}) {
    t->width = g.width;
    t->height = g.height;
    t->words.assign(size_t(g.width) * g.height, 0);
  }
  for (int j = 0; j < g.height; ++j)
    for (int i = 0; i < g.width; ++i) {
      const double x = xAt(i), y = yAt(j), r = Head::Radius(x, y), n = nose(x, y);
      const double dx = (height(i + 1, j) - height(i - 1, j)) / (2 * g.mm);
      // Row j - 1 is the higher y, so the difference is taken the other way round from dx.
      const double dy = (height(i, j - 1) - height(i, j + 1)) / (2 * g.mm);
      const double length = std::sqrt(dx * dx + dy * dy + 1);
      const double nx = -dx / length, ny = -dy / length, nz = 1 / length;
      const size_t at = size_t(j) * g.width + i;
      // Two neighbouring pixels share one chroma pair, ny in the even column and nz in the odd
      // one, while each has its own nx in the high byte. RotateNormalTemplate relies on this
      // layout.
      const double chroma = i % 2 == 0 ? ny : nz;
      normal->words[at] = Word(int(std::lround(128 + 127 * nx)), int(std::lround(127 * chroma)));
      reflectance->words[at] = Word(int(std::lround(160 * Sat((1 - r) / 0.3) + 80 * n)), 0);
      // Depth stays at 255 out to the rim and reaches 0 at r = 1.2; the mask starts falling at r =
      // 0.6 and is 0 from 0.9, well inside the rim.
      const double third_value = thirdIsDepth ? 255 * Sat((1.2 - r) / 0.2) : 255 * Sat((0.9 - r) / 0.3);
      third->words[at] = Word(int(std::lround(third_value)), 0);
    }
  // Points are in grid cells from the centre, x in the first twelve entries and y, now downward,
  // in the last twelve. An eye-line landmark in the 5 mm grid gets y = -3. PlanFaces fills its
  // design rows in the same kFitOrder, which keeps the pairs matched.
  for (int k = 0; k < 12; ++k) {
    const int landmark = kFitOrder[k];
    (*points)[k] = head.TurnedX(landmark) / g.mm;
    (*points)[12 + k] = (-15 - kLandmarkMm[landmark][1]) / g.mm;
  }
}

std::array<ClassTemplates, kClassCount> GenerateTemplates() {
  std::array<ClassTemplates, kClassCount> all;
  for (int c = 0; c < kClassCount; ++c) {
    const Head head{7.0 * (c - 8)};
    ClassTemplates& t = all[c];
    BuildSize(head, {28, 36, 7, false}, &t.smallNormal, &t.smallReflectance, &t.smallDepth, true, &t.smallPoints);
    BuildSize(head, {32, 56, 5, true}, &t.bigNormal, &t.bigReflectance, &t.bigMask, false, &t.bigPoints);
  }
  return all;
}

// Both variants: sensor frame and the landmark-frame-to-level scales (sensor, level 3, 4, 5).
constexpr FrameVariant kVariantA{8192,
                                 5464,
                                 {{12.8, 1.6, 0.8, 0.267}, {7.95, 0.994, 0.497, 0.166}},
                                 {{12.826, 1.603, 0.802, 0.267}, {7.962, 0.995, 0.498, 0.166}}};
constexpr FrameVariant kVariantB{5472,
                                 3648,
                                 {{8.55, 1.069, 0.534, 0.178}, {5.325, 0.666, 0.333, 0.111}},
                                 {{8.563, 1.07, 0.535, 0.178}, {5.333, 0.667, 0.333, 0.111}}};

// Face weight ramps: reduction step, scores, turn, tilt and size.
constexpr int kReductionFull = 0, kReductionNone = 2;
constexpr int kScoreNone = 100, kScoreFull = 900;
constexpr int kTiltFull = 5, kTiltNone = 20;
constexpr int kTurnFull = 10, kTurnNone = 30;
constexpr int kSizeNone = 61, kSizeFull = 102;  // face size in 1/1024 of the frame width
constexpr int kLandmarkFrameWidth = 640;
constexpr int kLandmarkCentreX = 320, kLandmarkCentreY = 213;
// Level-5 face sizes that choose the depth smoothing radius.
constexpr int kDepthSizeTiny = 0, kDepthSizeSmall = 16, kDepthSizeMid = 22;

}  // namespace

// Built on the first call and kept until the program ends, so plans may hold pointers into it. The
// index is not checked and must be 0 to 16.
const ClassTemplates& GetClassTemplates(int templateClass) {
  static const std::array<ClassTemplates, kClassCount> templates = GenerateTemplates();
  return templates[size_t(templateClass)];
}

const FrameVariant& ChooseFrameVariant(FaceSensorFrame frame) {
  return frame == FaceSensorFrame::kSmall ? kVariantB : kVariantA;
}

// Each class covers the seven whole degrees around its template's yaw: class 8 takes -3 to 3,
// class 9 takes 4 to 10. Turns beyond the ends fall into class 0 or 16.
int ComputeFaceClass(int turn) {
  if (turn < -52) return 0;
  int c = 1;
  // The limits rise with k, so the last one passed wins.
  for (int k = 1; k <= 16; ++k)
    if (turn >= 7 * k - 59) c = k;
  return c;
}

// Turns the (nx, ny) part of each normal in place, working on pixel pairs because ny is shared. A
// last column without a partner would stay unturned.
void RotateNormalTemplate(int roll, TemplateImage* image) {
  const int32_t s = SinDeg1024(roll), c = CosDeg1024(roll);
  for (int j = 0; j < image->height; ++j)
    for (int i = 0; i + 1 < image->width; i += 2) {
      uint16_t* pair = &image->words[size_t(j) * image->width + i];
      const int32_t Y0 = pair[0] >> 8, Y1 = pair[1] >> 8, U = int8_t(pair[0] & 0xff);
      // Maps bytes 0..255 to -1024..1024, and back() reverses it with rounding: 128 becomes 4, and
      // with s = 0 and c = 1024 returns as 128.
      const int32_t y0 = (Y0 * 2048) / 255 - 1024, y1 = (Y1 * 2048) / 255 - 1024;
      const int32_t u = ((U + 128) * 2048) / 255 - 1024;
      const auto back = [](int32_t q10) { return ((((q10 / 1024 + 1024) * 255) >> 1) + 512) / 1024; };
      const int32_t Y0r = std::clamp(back(y0 * c + u * s), 0, 255);
      const int32_t Y1r = std::clamp(back(y1 * c + u * s), 0, 255);
      // The shared ny turns with the mean of the two nx values, hence the halved sum.
      const int32_t Ur = std::clamp(back(((-(y0 + y1) * s) >> 1) + u * c) - 128, -128, 127);
      pair[0] = Word(Y0r, Ur);
      // The low byte here is nz, which a roll about the viewing axis does not change.
      pair[1] = uint16_t((Y1r << 8) | (pair[1] & 0xff));
    }
}

// The smallest ramp decides, so one failing condition is enough to bring the weight to 0 however
// good the others are.
int32_t ComputeFaceWeight(const XelFaceEntry& entry, const XelFaceBlock& block) {
  int32_t w = Ramp(entry.reductionStep, kReductionFull, kReductionNone, 1024, 0);
  for (int score : {block.scores[1], block.scores[0], block.scores[2], block.scores[3]})
    w = std::min(w, Ramp(score, kScoreNone, kScoreFull, 0, 1024));
  w = std::min(w, Ramp(std::abs(block.turn), kTurnFull, kTurnNone, 1024, 0));
  w = std::min(w, Ramp(std::abs(block.tilt), kTiltFull, kTiltNone, 1024, 0));
  // Widened to 64 bits so the product cannot overflow. A face size of 64 gives 102, the full end;
  // 38 gives 60, below the zero end.
  w = std::min(w, Ramp(int64_t{entry.faceSize} * 1024 / kLandmarkFrameWidth, kSizeNone, kSizeFull, 0, 1024));
  // Brings 1024 to 16384, the unit in which BlendWeight counts a whole.
  return w * 16;
}

RelightPlan PlanFaces(const RelightSettings& settings) {
  const FrameVariant& variant = ChooseFrameVariant(settings.sensorFrame);
  RelightPlan plan;
  plan.sensorWidth = variant.sensorWidth;
  plan.sensorHeight = variant.sensorHeight;
  for (int k = 0; k < XEL_MAX_FACES; ++k) {
    if (!FaceIsRelit(settings, k)) continue;
    const XelFaceBlock& block = settings.detection.blocks[k];
    const XelFaceEntry& entry = settings.detection.entries[k];
    FacePlan face;
    // Skipped faces leave no gap in plan.faces, so the slot number is kept to lead back to the
    // detection data.
    face.face = k;
    face.templateClass = ComputeFaceClass(block.turn);
    const ClassTemplates& t = GetClassTemplates(face.templateClass);
    // The normals are copied because the roll is applied to them; the images that stay unturned
    // are only pointed to in the shared templates.
    face.smallNormal = t.smallNormal;
    face.bigNormal = t.bigNormal;
    RotateNormalTemplate(block.roll, &face.smallNormal);
    RotateNormalTemplate(block.roll, &face.bigNormal);
    face.smallReflectance = &t.smallReflectance;
    face.bigReflectance = &t.bigReflectance;
    face.smallDepth = &t.smallDepth;
    face.bigMask = &t.bigMask;
    face.smallPoints = t.smallPoints;
    face.bigPoints = t.bigPoints;
    for (int level = 0; level < 3; ++level) {
      const double sx = LevelScaleX(variant, settings.levelFlag, level + 1);
      const double sy = LevelScaleY(variant, settings.levelFlag, level + 1);
      const double offset = level == 0 ? -0.5 : 0.0;
      for (int p = 0; p < 12; ++p) {
        const auto& point = block.landmarks[kFitOrder[p]];
        const int16_t x = int16_t(point[0] - kLandmarkCentreX), y = int16_t(point[1] - kLandmarkCentreY);
        // One row of a linear fit, with 1.0 as the constant term. At a scale of 1.6, a landmark at
        // x = 330 gives 10 x 1.6 - 0.5 = 15.5 on level 3.
        face.design[level][p] = {x * sx + offset, y * sy, 1.0};
      }
    }
    face.blendWeight = ComputeFaceWeight(entry, block);
    // Truncated before the comparison: at a scale of 0.267, face size 59 gives 15 and code 2,
    // while 60 gives 16 and code 1.
    const uint16_t level5Size = uint16_t(int32_t(entry.faceSize * LevelScaleX(variant, settings.levelFlag, 3)));
    face.depthRadiusCode = level5Size <= kDepthSizeTiny   ? 3
                           : level5Size < kDepthSizeSmall ? 2
                           : level5Size < kDepthSizeMid   ? 1
                                                          : 0;
    plan.faces.push_back(std::move(face));
  }
  // Runs after the loop, when the plan holds every face to be relit.
  SolveFaceLights(settings, &plan);
  return plan;
}

}  // namespace xel::facerelighting
