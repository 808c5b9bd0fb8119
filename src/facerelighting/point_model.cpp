// The light model at one grid point. Constants that every light of face relighting shares sit beside
// their use; the light-dependent ones come in ModelLight.
#include "facerelighting/point_model.h"

#include <algorithm>
#include <cmath>

namespace xel::facerelighting {
namespace {

constexpr int32_t kConeBias = 10, kConeGain = -12, kConeOffset = 1023;
constexpr int32_t kBaseDepth = 1000;
constexpr int32_t kFalloffBias = 1350, kFalloffShift = 5;
constexpr int32_t kNormalOffsetY = -128;  // the luma component is unsigned
constexpr int kNormalShift = 4;           // 12-bit components to 8 bits

int32_t Length(const std::array<int32_t, 3>& v) {
  return int32_t(std::sqrt(double(int64_t{v[0]} * v[0] + int64_t{v[1]} * v[1] + int64_t{v[2]} * v[2])));
}

// Scales to length 2048; a zero vector stays zero. Components must stay below 2^20, or the product
// with 2048 overflows 32 bits.
std::array<int32_t, 3> ToUnit(const std::array<int32_t, 3>& v) {
  const int32_t n = Length(v);
  if (n == 0) return {0, 0, 0};
  return {v[0] * 2048 / n, v[1] * 2048 / n, v[2] * 2048 / n};
}

int32_t Dot(const std::array<int32_t, 3>& a, const std::array<int32_t, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

int32_t Luma12(uint32_t w) { return int32_t(w >> 20); }
int32_t Chroma12(uint32_t w) { return int32_t(int16_t(uint16_t(w & 0xfff0))) >> 4; }

// An even column holds U and borrows V from the next sample. An odd one averages the U on either
// side, and its own V with the one two further on; in the last column, with no right neighbour, it
// takes U from the left and its own V.
std::array<int32_t, 3> DecodeNormal(const ModelGrid& grid, int column, int i) {
  const int last = int(grid.normals.size()) - 1;
  const auto w = [&](int k) { return grid.normals[size_t(std::clamp(k, 0, last))]; };
  const int32_t y = Luma12(w(i));
  int32_t u, v;
  if (column % 2 == 0) {
    u = Chroma12(w(i));
    v = Chroma12(w(std::min(i + 1, last)));
  } else if ((i + 1) % grid.columns != 0) {
    u = (Chroma12(w(std::max(i - 1, 0))) + Chroma12(w(std::min(i + 1, last)))) >> 1;
    v = (Chroma12(w(i)) + Chroma12(w(std::min(i + 2, last)))) >> 1;
  } else {
    u = Chroma12(w(std::max(i - 1, 0)));
    v = Chroma12(w(i));
  }
  return {std::clamp((y >> kNormalShift) + kNormalOffsetY, -128, 127), std::clamp(u >> kNormalShift, -128, 127),
          std::clamp(v >> kNormalShift, -128, 127)};
}

}  // namespace

// One cubic per segment, evaluated by Horner's rule with a division by 256 at each step. Segments
// shorten towards 1023, where the arccosine is steepest. 0 gives 720 (90 degrees), 512 gives 481
// and 1023 gives 23.
int32_t ApproxArccos(int32_t c) {
  struct Segment {
    int64_t base, c0, c1, c2, c3;
  };
  static constexpr Segment kSegments[4] = {{0, 211, -29444, 424, 184460},
                                           {512, 4780, -37483, 5552, 123364},
                                           {960, -64591, -84785, 349256, 41836},
                                           {992, 955181, -158514, 10470750, 29794}};
  c = std::clamp(c, 0, 1023);
  const Segment& s = c < 512 ? kSegments[0] : c < 960 ? kSegments[1] : c < 992 ? kSegments[2] : kSegments[3];
  const int64_t d = c - s.base;
  const int64_t a = s.c0 - ((d * s.c2) >> 8);
  const int64_t b = ((a * d) >> 8) + s.c1;
  const int64_t e = ((b * d) >> 8) + s.c3;
  return int32_t(e >> 8);
}

ModelPoint DecodeModelPoint(const ModelGrid& grid, int column, int row) {
  const int i = row * grid.columns + column;
  std::array<int32_t, 3> unitNormal = ToUnit(DecodeNormal(grid, column, i));
  unitNormal[2] = -unitNormal[2];
  return {unitNormal, int32_t(grid.depth[size_t(i)] >> 24), int32_t(grid.specular[size_t(i)] >> 24)};
}

ModelOutput EvaluateRelightModel(const ModelGrid& grid, const ModelPoint& point, const ModelLight& light, int column,
                                 int row, ModelTerms terms) {
  // The depth map does not move the surface; it only shapes the falloff below.
  const int32_t z = kBaseDepth;
  // Both counts must be at least 2. Of 65 columns, column 32 maps to 2048 and column 64 to 4096,
  // which is then capped at 4095.
  const int32_t gridScaleX = 2097152 / (grid.columns - 1), gridScaleY = 2097152 / (grid.rows - 1);
  const int32_t ax = std::min((column * gridScaleX) >> 9, 4095);
  const int32_t ay = std::min((row * gridScaleY) >> 9, 4095);
  const int32_t x = (((light.projectionX * z) >> 11) * (ax - 2047)) >> 12;
  const int32_t y = ((std::min(4095 - ay, 4095) - 2047) * ((light.projectionY * z) >> 11)) >> 12;
  const std::array<int32_t, 3> surface{x, y, z};
  std::array<int32_t, 3> toLight;
  // This points from the light to the surface, which is why the cone uses its product with
  // spotAxis directly while the diffuse term negates the product with the normal.
  for (int k = 0; k < 3; ++k) toLight[k] = surface[k] - light.lightPosition[k];
  const int32_t distanceSquared = Dot(toLight, toLight);
  std::array<int32_t, 3> direction = ToUnit(toLight);
  for (int32_t& c : direction) c = std::clamp(c, -2048, 2048);

  // The cone is full within 10 degrees of the axis, then loses 48 per degree and reaches 0 a
  // little past 31. At 20 degrees it is (160 - 80) x -12 / 2 + 1023 = 543.
  const int32_t t = Dot(direction, light.spotAxis) >> 12;
  const int32_t cone =
      std::clamp((((ApproxArccos(std::clamp(t, 0, 1023)) - 8 * kConeBias) * kConeGain) >> 1) + kConeOffset, 0, 1023);

  const int32_t e = std::max(kBaseDepth + (255 - point.depthByte) * 4 - kFalloffBias, 0);
  const int32_t g = ((e * light.falloffGain) >> 6) + light.falloffOffset;
  int32_t falloff = 0;
  if (g > 0) {
    int64_t q = std::min(g, 1023);
    // Inverse square falloff, in 64 bits because of the shift. After the final shift by 2, a q of
    // 1023 gives full falloff at distance 1024 and a quarter of it at 2048.
    if (distanceSquared != 0) q = (q << 22) / distanceSquared;
    falloff = int32_t(std::min<int64_t>(q >> (7 - kFalloffShift), 1023));
  }

  ModelOutput out{0, 0};
  if (terms != ModelTerms::kSpecular) {
    // Moves the cosine from -1..1 to 0..2048 before squaring: a surface facing the light gets
    // 1023, one edge-on 256 and one turned away 0.
    const int32_t h = (((-Dot(point.unitNormal, direction)) >> 11) + 2048) >> 1;
    const int32_t diffuse = std::min((h * h) >> 12, 1023);
    out.diffuse = (cone * falloff * diffuse) >> 20;
  }
  if (terms != ModelTerms::kDiffuse) {
    std::array<int32_t, 3> view;
    // A half vector from the unnormalised vectors of the frame's origin and the light, so the
    // longer one pulls it more.
    for (int k = 0; k < 3; ++k) view[k] = -(surface[k] + toLight[k]);
    const int32_t s = std::clamp(Dot(point.unitNormal, ToUnit(view)) >> 11, 0, 2047);
    // Schlick's approximation of a power, s / (n - n x s + s). With strength 255 and exponent 20,
    // s = 2047 gives 1020 and s = 1024 only 48.
    const int32_t divisor = (2047 - s) * light.specularExponent + s;
    const int32_t dividend = point.specularStrength * 8 * s;
    const int32_t specular = (divisor != 0 ? dividend / divisor : dividend) >> 1;
    out.specular = (cone * falloff * specular) >> 20;
  }
  return out;
}

ModelOutput EvaluateRelightModelPoint(const ModelGrid& grid, const ModelLight& light, int column, int row) {
  return EvaluateRelightModel(grid, DecodeModelPoint(grid, column, row), light, column, row, ModelTerms::kBoth);
}

}  // namespace xel::facerelighting
