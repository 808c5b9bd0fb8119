// Face relighting against the plain rendering of literal.h, sample for sample on random inputs: the light
// model at a grid point, the placement of the lights, the guided pass, the fit and warp, the resampling
// and the blend, the pyramid, a face's maps, its light maps and the composition.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/cpu.h"
#include "core/integration_placeholders.h"
#include "core/row_bands.h"
#include "facerelighting/asf_main.h"
#include "facerelighting/face_plan.h"
#include "facerelighting/point_model.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"
#include "facerelighting/warp.h"
#include "literal.h"

namespace xel::facerelighting {
namespace {

using namespace literal;
using Rng = std::mt19937;

// Both ends are included. A draw advances the generator the test shares among its trials, so
// adding or removing a call changes the random inputs that follow it.
int Pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

template <class T>
void ExpectSame(const Img<T>& want, PlaneView<const T> got, const char* what) {
  // Sizes are compared before samples because the loop indexes both images by the wanted size. A
  // failed ASSERT leaves this helper alone; the calling test goes on to its next check.
  ASSERT_EQ(int(got.width()), want.w) << what;
  ASSERT_EQ(int(got.height()), want.h) << what;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      ASSERT_EQ(got.row(size_t(y))[x], want.at(x, y)) << what << " at " << x << ", " << y;
}

template <class T>
void ExpectSame(const Img<T>& want, const Plane<T>& got, const char* what) {
  ExpectSame(want, PlaneView<const T>(got.view()), what);
}

void ExpectSame(const Set3& want, const FaceSet& got, const char* what, bool chroma = true) {
  ASSERT_EQ(got.width, want.w) << what;
  ASSERT_EQ(got.height, want.h) << what;
  ExpectSame(want.p0, got.p0, what);
  // Without chroma the comparison stops at plane 0, and whether the result has chroma planes at
  // all goes unchecked.
  if (!chroma) return;
  ASSERT_EQ(got.hasChroma(), want.chroma) << what;
  if (want.chroma) {
    ExpectSame(want.p1, got.p1, what);
    ExpectSame(want.p2, got.p2, what);
  }
}

// A picture-like random set: smooth shading plus noise, so that the guides both accept and refuse.
FaceSet RandomSet(Rng& rng, int w, int h, bool chroma) {
  FaceSet s = MakeFaceSet(w, h, chroma);
  const double fx = Pick(rng, 1, 9) / 40.0, fy = Pick(rng, 1, 9) / 40.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The wave swings 90 around 128 and the noise adds up to 12, so samples stay between 26 and
      // 230: eight-bit values held in sixteen-bit planes.
      s.p0.row(y)[x] = uint16_t(std::clamp(128 + 90 * std::sin(fx * x + fy * y) + Pick(rng, -12, 12), 0.0, 255.0));
      if (chroma) {
        s.p1.row(y)[x] = int16_t(60 * std::cos(fy * x) + Pick(rng, -6, 6));
        s.p2.row(y)[x] = int16_t(-50 * std::sin(fx * y) + Pick(rng, -6, 6));
      }
    }
  return s;
}

// ---- The light model at one grid point

struct Queue {
  std::vector<uint32_t> words;
  int read = 0;
  uint32_t Next() {
    const uint32_t w = words[size_t(read)];
    // The read position stops at the last word, so reading on repeats that word instead of running
    // off the end. There must be at least one word to begin with.
    if (read < int(words.size()) - 1) ++read;
    return w;
  }
};

// Members with an initial value are the same for all points here; the others are filled per light
// and per point. The normals are read by pointIndex, but depth and specular strength come from
// queues, so points must be visited row by row from the first, with pointIndex equal to row times
// width plus column.
struct ModelState {
  int32_t lastColumn, lastRow, componentOffset[3] = {-128, 0, 0};
  uint32_t componentShiftCode[3] = {1, 1, 1};
  int32_t gridScaleX, gridScaleY, projectionX, projectionY, spotAxis[3];
  int32_t coneBias = 10, coneGain = -12, coneOffset = 1023, baseDepth = 1000;
  int32_t falloffBias = 1350, falloffGain, falloffOffset, falloffShift = 5;
  int32_t specularExponent, lightPosition[3];
  int32_t column, row, pointIndex;
  const Queue* normalWords;
  Queue *depthQueue, *specularQueue;
  int32_t diffuseOut, specularOut;
};

// Arc cosine in eighths of a degree for a cosine scaled by 1024, as one cubic per segment in fixed
// point. 0 gives 184460 >> 8 = 720, which is 90 degrees, and 512 gives 481, close to 60. The
// caller clamps c to 0 to 1023, which the segments cover.
int32_t Arccos8(int32_t c) {
  struct Segment {
    int64_t base, c0, c1, c2, c3;
  };
  const Segment s = c <= 511   ? Segment{0, 211, -29444, 424, 184460}
                    : c <= 959 ? Segment{512, 4780, -37483, 5552, 123364}
                    : c <= 991 ? Segment{960, -64591, -84785, 349256, 41836}
                               : Segment{992, 955181, -158514, 10470750, 29794};
  // Shifts after each product drop fractions toward minus infinity. Multiplying out the cubic or
  // merging shifts would give other low bits, and those reach the compared outputs.
  const int64_t d = c - s.base;
  const int64_t a = s.c0 - ((d * s.c2) >> 8);
  const int64_t b = ((a * d) >> 8) + s.c1;
  const int64_t e = ((b * d) >> 8) + s.c3;
  return int32_t(e >> 8);
}

void EvaluatePoint(ModelState& m) {
  const std::vector<uint32_t>& w = m.normalWords->words;
  const int i = m.pointIndex, last = int(w.size()) - 1;
  // The words carry one byte in the top eight bits and one in bits 8 to 15. Both fields are read
  // 12 bits wide, so a byte b arrives as 16 * b, and the second is sign-extended: byte 0x80
  // arrives as -2048.
  const auto Yf = [](uint32_t word) { return int32_t(word >> 20); };
  const auto Cf = [](uint32_t word) {
    const int32_t c = int32_t((word >> 4) & 0xfff);
    return c >= 2048 ? c - 4096 : c;
  };
  int32_t Y = Yf(w[size_t(i)]), U, V;
  // Even columns carry U and odd ones V. An even column borrows V from the next word, an odd one
  // averages U from both sides and V from itself and two words on. The last column, when odd, has
  // no right neighbour and takes U from the left. Indices are held to the map's last word.
  if (m.column % 2 == 0) {
    U = Cf(w[size_t(i)]);
    V = Cf(w[size_t(std::min(i + 1, last))]);
  } else if ((i + 1) % (m.lastColumn + 1) != 0) {
    U = (Cf(w[size_t(std::max(i - 1, 0))]) + Cf(w[size_t(std::min(i + 1, last))])) >> 1;
    V = (Cf(w[size_t(i)]) + Cf(w[size_t(std::min(i + 2, last))])) >> 1;
  } else {
    U = Cf(w[size_t(std::max(i - 1, 0))]);
    V = Cf(w[size_t(i)]);
  }
  const int32_t component[3] = {Y, U, V};
  int32_t normal[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t code = m.componentShiftCode[k];
    // With code 1 the shift of 4 undoes the factor of 16 from the 12-bit fields. For Y the offset
    // of -128 then turns 255 into 127 and 128 into 0.
    const int shift = code == 0 ? 6 : code == 1 ? 4 : code == 2 ? 2 : 0;
    normal[k] = std::clamp((component[k] >> shift) + m.componentOffset[k], -128, 127);
  }
  // Exactly one word is taken from each queue per call, which keeps them in step with pointIndex.
  const int32_t depthByte = int32_t(m.depthQueue->Next() >> 24);
  const int32_t specularStrength = int32_t(m.specularQueue->Next() >> 24);
  const int32_t Z = m.baseDepth;  // depth disabled
  // The grid scale is 2^21 / (w - 1), so the columns spread over 0 to 4096 and the last is held to
  // 4095. With 5 columns, column 2 gives 2048.
  const int32_t ax = std::min((m.column * m.gridScaleX) >> 9, 4095);
  const int32_t ay = std::min((m.row * m.gridScaleY) >> 9, 4095);
  // Projects the grid position out to depth Z. With projection 2364 and Z = 1000 the half width is
  // 1154 >> 1, so X runs from -577 to 577. Yp turns the row round first, so that the top row has
  // the largest value.
  const int32_t X = (((m.projectionX * Z) >> 11) * (ax - 2047)) >> 12;
  const int32_t Yp = ((std::min(4095 - ay, 4095) - 2047) * ((m.projectionY * Z) >> 11)) >> 12;
  const int32_t surface[3] = {X, Yp, Z};
  int32_t lv[3], dir[3];
  for (int k = 0; k < 3; ++k) lv[k] = surface[k] - m.lightPosition[k];
  const int32_t distanceSquared = lv[0] * lv[0] + lv[1] * lv[1] + lv[2] * lv[2];
  const int32_t distance = int32_t(std::sqrt(double(distanceSquared)));
  // Directions have length 2048. A light exactly on the surface point has no direction; it becomes
  // zero here rather than a division by zero.
  for (int k = 0; k < 3; ++k) dir[k] = distance == 0 ? 0 : std::clamp(lv[k] * 2048 / distance, -2048, 2048);
  // Axis and direction both have length 2048, so a point straight along the axis gives 1024, held
  // to 1023 for the table.
  const int32_t t = (dir[0] * m.spotAxis[0] + dir[1] * m.spotAxis[1] + dir[2] * m.spotAxis[2]) >> 12;
  // With the default bias, gain and offset the cone is at its full 1023 up to 10 degrees (80
  // eighths), then falls by 6 per eighth and reaches 0 at 251 eighths, a little over 31 degrees.
  const int32_t cone =
      std::clamp((((Arccos8(std::clamp(t, 0, 1023)) - 8 * m.coneBias) * m.coneGain) >> 1) + m.coneOffset, 0, 1023);
  // Depth bytes of 168 and more give e = 0 and leave the falloff at its offset. Byte 0 gives 1000
  // + 1020 - 1350 = 670, and since the gains in use are negative, a larger e means less light.
  const int32_t e = std::max(m.baseDepth + (255 - depthByte) * 4 - m.falloffBias, 0);
  const int32_t g = ((e * m.falloffGain) >> 6) + m.falloffOffset;
  int32_t falloff = 0;
  if (g > 0) {
    int64_t q = std::min(g, 1023);
    // Inverse square of the distance, neutral at distance 2048, whose square is 2^22. The product
    // can reach 1023 * 2^22, too much for 32 bits, and a distance of 0 skips the division.
    if (distanceSquared != 0) q = (q * (int64_t(1) << 22)) / distanceSquared;
    falloff = int32_t(std::min<int64_t>(q >> (7 - m.falloffShift), 1023));
  }
  const int32_t n = int32_t(std::sqrt(double(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2])));
  int32_t un[3] = {0, 0, 0};
  // The normal is brought to length 2048 with its third component turned round. An all-zero normal
  // stays zero and skips the division.
  if (n != 0) un[0] = normal[0] * 2048 / n, un[1] = normal[1] * 2048 / n, un[2] = -normal[2] * 2048 / n;
  // The cosine is moved from -1..1 to 0..1 and then squared, so light fades around the surface
  // instead of stopping at a right angle: edge-on gives h = 1024 and a diffuse term of 256, a
  // quarter of the full value.
  const int32_t h = (((-(un[0] * dir[0] + un[1] * dir[1] + un[2] * dir[2])) >> 11) + 2048) >> 1;
  const int32_t diffuse = std::min((h * h) >> 12, 1023);
  int32_t view[3];
  // This is the sum of the vectors from the point to the origin and to the light, neither made
  // unit length first. Normalizing them separately would give a different direction.
  for (int k = 0; k < 3; ++k) view[k] = -(surface[k] + lv[k]);
  const int32_t vn = int32_t(std::sqrt(double(view[0] * view[0] + view[1] * view[1] + view[2] * view[2])));
  for (int k = 0; k < 3; ++k) view[k] = vn == 0 ? 0 : std::clamp(view[k] * 2048 / vn, -2048, 2048);
  const int32_t s = std::clamp((un[0] * view[0] + un[1] * view[1] + un[2] * view[2]) >> 11, 0, 2047);
  // At s = 2047 the quotient is strength * 8 whatever the exponent, and a larger exponent makes it
  // drop faster as s falls. With exponent 0 the divisor is s itself, so any s above 0 gives the
  // full value, and s = 0 must skip the division.
  const int32_t dividend = specularStrength * 8 * s, divisor = (2047 - s) * m.specularExponent + s;
  const int32_t specular = (divisor == 0 ? dividend : dividend / divisor) >> 1;
  // Three factors of at most 1023 multiply to about 1.07 * 10^9, which fits in 32 bits; the shift
  // leaves at most 1021.
  m.diffuseOut = (cone * falloff * diffuse) >> 20;
  m.specularOut = (cone * falloff * specular) >> 20;
}

TEST(FaceRelightLiteral, ModelPoint) {
  Rng rng(47);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = Pick(rng, 2, 9), h = Pick(rng, 2, 7), n = w * h;
    Queue normals, depth, specular;
    for (int i = 0; i < n; ++i) {
      // A byte goes to the top and another to bits 8 to 15, the layout that LightMapsOf packs from
      // real maps. The bits in between stay zero.
      normals.words.push_back((uint32_t(Pick(rng, 0, 255)) << 24) | (uint32_t(Pick(rng, 0, 255)) << 8));
      depth.words.push_back(uint32_t(Pick(rng, 0, 255)) << 24);
      specular.words.push_back(uint32_t(Pick(rng, 0, 255)) << 24);
    }
    ModelLight light;
    // These are 4 * TanDeg(30) = 2364 and 4 * TanDeg(22) = 1656, the projections that SolveLights
    // derives from entries 40 and 41.
    light.projectionX = 2364;
    light.projectionY = 1656;
    const int32_t yaw = Pick(rng, -40, 40), pitch = Pick(rng, -40, 40);
    light.spotAxis = {-SinDeg(yaw) * CosDeg(pitch) * 2 / 1024, -2 * SinDeg(pitch),
                      CosDeg(yaw) * CosDeg(pitch) * 2 / 1024};
    // The first three offsets are the last three at half strength, rounded down, as SolveLights
    // makes them for its two falloff modes.
    const int32_t gains[3] = {-32, -57, -170}, offsets[6] = {96, 171, 511, 192, 342, 1023};
    light.falloffGain = gains[Pick(rng, 0, 2)];
    light.falloffOffset = offsets[Pick(rng, 0, 5)];
    // Zero is drawn on purpose: the first two lights of a face carry exponent 0, which takes the
    // branch without a divisor at s = 0.
    light.specularExponent = Pick(rng, 0, 3) == 0 ? 0 : Pick(rng, 20, 50);
    light.lightPosition = {Pick(rng, -4096, 4095), Pick(rng, -4096, 4095), Pick(rng, -2000, 4095)};
    if (trial % 50 == 0) light.lightPosition = {-1155 + 2310 * (trial % 2), 0, 1000};  // on a grid corner

    ModelState m{};
    m.lastColumn = w - 1;
    m.lastRow = h - 1;
    // Sizes start at 2 because a single column or row would divide by zero here.
    m.gridScaleX = 2097152 / (w - 1);
    m.gridScaleY = 2097152 / (h - 1);
    m.projectionX = light.projectionX;
    m.projectionY = light.projectionY;
    for (int k = 0; k < 3; ++k) m.spotAxis[k] = light.spotAxis[k], m.lightPosition[k] = light.lightPosition[k];
    m.falloffGain = light.falloffGain;
    m.falloffOffset = light.falloffOffset;
    m.specularExponent = light.specularExponent;
    m.normalWords = &normals;
    m.depthQueue = &depth;
    m.specularQueue = &specular;
    const ModelGrid grid{w, h, normals.words, depth.words, specular.words};
    // Row order matters: the queues hand out depth and specular words in sequence, whereas the
    // engine looks them up by column and row.
    for (int row = 0; row < h; ++row)
      for (int column = 0; column < w; ++column) {
        m.column = column;
        m.row = row;
        m.pointIndex = row * w + column;
        EvaluatePoint(m);
        const ModelOutput got = EvaluateRelightModelPoint(grid, light, column, row);
        // Only the low 12 bits are compared, which are the bits LightMapsOf keeps in a light map.
        ASSERT_EQ(got.diffuse & 4095, m.diffuseOut & 4095) << trial << " " << column << "," << row;
        ASSERT_EQ(got.specular & 4095, m.specularOut & 4095) << trial << " " << column << "," << row;
        // The renderer's form: the point decoded once, each light making only the term it keeps.
        const ModelPoint point = DecodeModelPoint(grid, column, row);
        ASSERT_EQ(EvaluateRelightModel(grid, point, light, column, row, ModelTerms::kDiffuse).diffuse & 4095,
                  m.diffuseOut & 4095);
        ASSERT_EQ(EvaluateRelightModel(grid, point, light, column, row, ModelTerms::kSpecular).specular & 4095,
                  m.specularOut & 4095);
      }
  }
}

// ---- The placement of the lights

// The tuning entries the light placement reads (both variants hold the same).
struct Tuning {
  // Entries that the list below does not name stay zero. The index is part of the contract with
  // SolveLights, which reads entries by number.
  int32_t T[296] = {};
  Tuning() {
    const int pairs[][2] = {{36, 50},     {37, 512},   {38, 1000},  {39, 2048},  {40, 30},    {41, 22},    {42, 192},
                            {43, 342},    {44, 1023},  {122, 114},  {123, 143},  {124, 40},   {125, 1024}, {126, 1024},
                            {127, 3000},  {128, 1500}, {129, 750},  {130, 128},  {131, 1600}, {132, 800},  {133, 400},
                            {134, 4400},  {135, 2200}, {136, 1100}, {138, 256},  {139, 1024}, {140, 4096}, {141, 1000},
                            {142, 1600},  {143, 2700}, {144, 1000}, {145, 1600}, {146, 2700}, {147, 0},    {148, 45},
                            {149, 1024},  {150, 2048}, {151, 0},    {152, 125},  {153, 0},    {154, 1000}, {155, 48},
                            {156, 68},    {157, 0},    {158, 1000}, {159, 0},    {160, 4000}, {161, 0},    {162, 3000},
                            {163, 15},    {164, 30},   {165, 160},  {166, 256},  {167, 50},   {168, 20},   {169, 9984},
                            {170, 12288}, {171, 1000}, {172, 1600}};
    for (const auto& p : pairs) T[p[0]] = p[1];
  }
};

struct LiteralLight {
  int32_t axis[3], position[3], falloffOffset, specularExponent, projectionX, projectionY;
};

// What is worked out for one face on the way to its lights: the brightness samples s, the sideways
// and vertical angles H and V, brightness B1 and B2, distances D1 and D2, and the two pairs of
// light angles. The zeros are what an unmeasured face keeps.
struct FaceWork {
  int32_t s[5], H = 0, V = 0, B1 = 0, B2 = 0, D1 = 0, D2 = 0, a0 = 0, b0 = 0, a1 = 0, b1 = 0;
};

// Variant A unless the camera is the variant-B one: sensor frame and the level-3 x scale.
struct Frame {
  int32_t W, H;
  double level3X, level5X;
};
Frame FrameOf(const RelightSettings& s) {
  const bool b = s.sensorFrame == FaceSensorFrame::kSmall;
  // Only the low byte counts, so 0x100 is off and 0x101 is on.
  const bool flag = (s.levelFlag & 0xff) != 0;
  if (b) return {5472, 3648, flag ? 0.666 : 1.069, flag ? 0.111 : 0.178};
  return {8192, 5464, flag ? 0.994 : 1.6, flag ? 0.166 : 0.267};
}

void FalloffGain(const Tuning& t, const RelightSettings& st, const Frame& f, const uint32_t* lx, const uint32_t* ly,
                 FaceWork* w) {
  const bool enable = st.falloffPercent > 0 && st.falloff.count > 0;
  if (!enable) return;
  // The face's centre is the mean of landmarks 2, 5, 6 and 7, measured from the middle of the
  // frame.
  const int32_t px = int32_t((lx[2] + lx[5] + lx[6] + lx[7]) / 4) - f.W / 2;
  const int32_t py = int32_t((ly[2] + ly[5] + ly[6] + ly[7]) / 4) - f.H / 2;
  const int32_t r = int32_t(std::sqrt(double(int64_t(px) * px + int64_t(py) * py)));
  const int32_t R = int32_t(std::sqrt(double((f.W / 2) * (f.W / 2) + (f.H / 2) * (f.H / 2))));
  // The radius as a share of the half diagonal, with the corner at 4095. The cast wraps a face
  // more than about 16 half diagonals away to some smaller radius, and the engine has to wrap in
  // the same way.
  const int32_t rho = uint16_t(R == 0 ? int64_t(4095) * r : int64_t(4095) * r / R);
  const int n = st.falloff.count;
  const auto* level = st.falloff.level;
  const auto* radius = st.falloff.radius;
  // Full level holds up to the first knot's radius, and also for a curve of 24 knots or more,
  // which is not looked up.
  int32_t L = 8191;
  if (n < 24 && rho > radius[0]) {
    int j = 1;
    while (j < n && rho > radius[j]) ++j;
    if (j >= n) j = n - 1;
    if (j == 0 || rho > radius[j])
      L = level[n - 1];  // one knot, or beyond the last radius: the last level
    else
      L = BlendQ12(level[j], level[j - 1], uint32_t(rho - radius[j - 1]), uint32_t(radius[j] - rho));
  }
  int64_t G = 8191;
  // A looked-up level of 0 would divide by zero, so it leaves the gain neutral at 8191. Otherwise
  // percent says how much of the loss is made good: at 100 and L = 4096, G is 8191 * 8191 / 4096 =
  // 16380, about double.
  if (!(rho > radius[0] && L == 0)) {
    const int64_t percent = st.falloffPercent & 0xffff;
    G = ((percent * (8191 - L)) / 100 + L) * 8191 / L;
    // The limit applies after the gain and can pull it below neutral: 512 stands for 8191, so 300
    // darkens the face.
    if (st.gainLimit != 0) G = std::min<int64_t>(G, int64_t(st.gainLimit) * 16 - 1);
  }
  w->B1 = int32_t(((int64_t(t.T[125]) * w->B1) / 1024 * G) / 8191);
  w->B2 = int32_t(((int64_t(t.T[125]) * w->B2) / 1024 * G) / 8191);
}

// Scales x by a gain looked up at x. For knots 100 to 200 with outputs 128 to 384, x = 150 blends
// to 256, the gain is (256 + 128) * 1024 / 256 = 1536 and the result 225. Without a valid curve
// the gain is 1024, which leaves x as it is.
int32_t ToneGain(const Tuning& t, const ToneCurve& tone, int32_t x) {
  const int32_t toneOffset = tone.valid ? 128 : 0, toneDivisor = tone.valid ? 256 : 0;
  int64_t gain;
  if (toneDivisor == 0 || tone.in[16] == 0) {
    gain = 1024;
  } else if (x >= tone.in[16]) {
    gain = int64_t(tone.out[16] + toneOffset) * 1024 / toneDivisor;
  } else {
    int found = -1;
    // The half-open test means two knots at the same input are passed over, so the blend has a
    // real interval. A value below the first knot finds nothing and returns with a neutral gain.
    for (int i = 0; i <= 15 && found < 0; ++i)
      if (tone.in[i] <= x && x < tone.in[i + 1]) found = i;
    if (found < 0) return int32_t((int64_t(t.T[126]) * x / 1024 * 1024) / 1024);
    const int i = found;
    const int32_t y = BlendQ12(tone.out[i], tone.out[i + 1], uint32_t(tone.in[i + 1] - x), uint32_t(x - tone.in[i]));
    gain = int64_t(y + toneOffset) * 1024 / toneDivisor;
  }
  return int32_t(((int64_t(t.T[126]) * x) / 1024 * gain) / 1024);
}

// Works one face at a time in detection order: brightness samples give angles and gains, these
// give distances, and distance, angles and face centre give each light's axis and position. A face
// whose flag is not exactly 1 yields no entry, so results are matched to faces by order, not by
// detection index.
std::vector<std::array<LiteralLight, 3>> SolveLights(const RelightSettings& st) {
  const Tuning tuning;
  const int32_t* T = tuning.T;
  const Frame f = FrameOf(st);
  const int32_t S = T[36] + T[38], Lmax = T[38] + T[39];
  const int32_t projX = 4 * TanDeg(T[40]), projY = 4 * TanDeg(T[41]);
  int32_t offset[3];
  // Mode 1 uses the offsets in full; otherwise they are scaled by 512 / 1024, giving 96, 171 and
  // 511.
  if (st.selection.falloffMode == 1) {
    offset[0] = T[42], offset[1] = T[43], offset[2] = T[44];
  } else {
    offset[0] = T[42] * T[37] / 1024, offset[1] = T[43] * T[37] / 1024, offset[2] = (T[44] * T[37]) >> 10;
  }
  std::vector<std::array<LiteralLight, 3>> out;
  // Further faces are dropped, even if selected; RandomFaces draws up to 12 to reach this limit.
  const int count = std::min<int>(st.detection.faceCount, 10);
  for (int k = 0; k < count; ++k) {
    if (st.selection.flags[k] != 1) continue;
    const XelFaceBlock& b = st.detection.blocks[k];
    const XelFaceEntry& entry = st.detection.entries[k];
    uint32_t lx[12], ly[12];
    for (int p = 0; p < 12; ++p)
      lx[p] = b.landmarks[p][0] * uint32_t(f.W) / 640, ly[p] = b.landmarks[p][1] * uint32_t(f.H) / 426;

    // Estimate the face's lighting.
    FaceWork w;
    for (int i = 0; i < 5; ++i) w.s[i] = st.selection.brightness[i][k];
    const int32_t* s = w.s;
    // A face with a centre sample of 0 keeps these values: its lights stand at the greatest
    // distance, 3048, straight in front.
    int32_t dist[3] = {Lmax, Lmax, Lmax}, A[3] = {0, 0, 0}, B[3] = {0, 0, 0};
    if (s[0] != 0) {
      const int32_t r1 = int32_t(std::sqrt(double(int64_t(s[2]) * s[2] + int64_t(s[3]) * s[3])));
      // The angle between samples 2 and 3 measured from their diagonal, so equal sides give 0.
      // With s[2] = 1300 and s[3] = 800 it is -0.234 radians, and H becomes -26. H and V are held
      // to 40 degrees.
      const double theta1 = r1 == 0 ? 0 : std::acos(double(s[2]) / r1) - M_PI / 4;
      w.H = std::clamp(int32_t(T[122] * theta1), -T[124], T[124]);
      const int32_t m = (s[2] + s[3]) / 2;
      const int32_t r2 = int32_t(std::sqrt(double(int64_t(m) * m + int64_t(s[1]) * s[1])));
      const double theta2 = r2 == 0 ? 0 : std::acos(double(m) / r2) - M_PI / 4;
      // The vertical angle is scaled by the ratio of the sides' mean to sample 1, and that
      // sample's zero must be caught before the division.
      w.V = std::clamp(s[1] == 0 ? 0 : int32_t(T[123] * theta2) * m / s[1], -T[124], T[124]);
      // The three weights add up to 80. Dividing by 40 and then halving makes B1 and B2 weighted
      // means: with H = V = 0 both equal s[0]. As the angles grow, they lean towards samples on
      // opposite sides.
      const int32_t wt = 2 * T[124] - std::abs(w.V) - std::abs(w.H);
      w.B1 =
          ((wt * s[0] + std::abs(w.V) * (w.V >= 0 ? s[4] : s[1]) + std::abs(w.H) * (w.H < 0 ? s[3] : s[2])) / T[124]) >>
          1;
      w.B2 =
          ((wt * s[0] + std::abs(w.V) * (w.V < 0 ? s[4] : s[1]) + std::abs(w.H) * (w.H < 0 ? s[2] : s[3])) / T[124]) >>
          1;
      // Falloff comes first because ToneGain looks its gain up at the brightness it is handed;
      // swapping the two would choose another part of the curve.
      FalloffGain(tuning, st, f, lx, ly, &w);
      w.B1 = ToneGain(tuning, st.tone, w.B1);
      w.B2 = ToneGain(tuning, st.tone, w.B2);
      int32_t threshold = T[127], off = T[131], target = T[134];
      // At 3840 and above the brightness mode picks the numbers; a mode of 3 keeps the first set,
      // like a lower exposure value.
      if (st.exposureValue >= 3840 && st.brightnessMode == 0)
        threshold = T[128], off = T[132], target = T[135];
      else if (st.exposureValue >= 3840 && (st.brightnessMode == 1 || st.brightnessMode == 2))
        threshold = T[129], off = T[133], target = T[136];
      const int32_t hi = std::max({s[1], s[2], s[3], s[4]}), lo = std::min({s[1], s[2], s[3], s[4]});
      // A face that is dark and whose four outer samples differ by less than an eighth of the
      // centre one gets its brightness raised, which lowers G1 and moves the first light back.
      if (s[0] < threshold && (hi - lo) * 1024 < T[130] * s[0]) w.B1 += off;
      const int32_t G1 = w.B1 == 0 ? 1024 : target * 1024 / w.B1;
      // More gain needed means a nearer light: 2700 up to a gain of 256, 1600 at 1024 and 1000
      // from 4096 on. A gain of 2048 blends 1600 and 1000 to 1399.
      w.D1 = G1 <= T[138]   ? T[143]
             : G1 <= T[139] ? BlendQ12(T[143], T[142], uint32_t(T[139] - G1), uint32_t(G1 - T[138]))
             : G1 < T[140]  ? BlendQ12(T[142], T[141], uint32_t(T[140] - G1), uint32_t(G1 - T[139]))
                            : T[141];
      const int32_t G2 = w.B2 == 0 ? 1024 : target * 1024 / w.B2;
      // The same knots in the other direction: this distance grows with the gain, from 1000 to
      // 2700.
      w.D2 = G2 <= T[138]   ? T[144]
             : G2 <= T[139] ? BlendQ12(T[144], T[145], uint32_t(T[139] - G2), uint32_t(G2 - T[138]))
             : G2 < T[140]  ? BlendQ12(T[145], T[146], uint32_t(T[140] - G2), uint32_t(G2 - T[139]))
                            : T[146];

      // Angles.
      const int32_t t = b.turn, tilt = b.tilt, roll = b.roll;
      int32_t p = std::abs(t) + std::abs(tilt);
      // R1 fades the vertical angle out as turn and tilt add up to 45 degrees; R2 does so as the
      // brighter of top sample and side mean reaches twice the darker. P carries V times both.
      const int32_t R1 = p <= T[147]  ? 1024
                         : p < T[148] ? BlendQ12(1024, 0, uint32_t(T[148] - p), uint32_t(p - T[147]))
                                      : 0;
      const int32_t mm = (s[2] + s[3]) >> 1;
      const int32_t small = std::min(s[1], mm), large = std::max(s[1], mm);
      const int32_t ratio = small == 0 ? 1024 : large * 1024 / small;
      const int32_t R2 = ratio <= T[149]  ? 1024
                         : ratio < T[150] ? BlendQ12(1024, 0, uint32_t(T[150] - ratio), uint32_t(ratio - T[149]))
                                          : 0;
      const int32_t P = int32_t(int64_t(R2) * R1 * w.V / (1 << 20));
      // Halves the angles once per step: step 1 gives 512, and from step 11 on nothing is left.
      // The remainder by 32 keeps the shift within what the language defines.
      const int32_t kk = 1024 >> ((entry.reductionStep & 0xff) % 32);
      const int32_t sn = SinDeg(-roll), cs = CosDeg(-roll);
      // The pairs lie on opposite sides of the face's turn and vertical angle. With roll 0, turn
      // 10, H = 15 and P = 4 they are (-5, -4) and (25, 4); a roll rotates both.
      const int32_t u = t - w.H, v = t + w.H;
      const auto lim = [&](int32_t a) { return std::clamp(a, -T[124], T[124]); };
      w.a0 = lim(((cs * u + sn * P) / 1024 * kk) / 1024);
      w.b0 = lim(((sn * u - cs * P) / 1024 * kk) / 1024);
      w.a1 = lim(((cs * v - sn * P) / 1024 * kk) / 1024);
      w.b1 = lim(((cs * P + sn * v) / 1024 * kk) / 1024);

      // Distances.
      p = std::abs(t) + std::abs(tilt);
      const int32_t E1 = p <= T[151]  ? T[153]
                         : p < T[152] ? BlendQ12(T[153], T[154], uint32_t(T[152] - p), uint32_t(p - T[151]))
                                      : T[154];
      // Measures landmarks 1 and 4 apart on a 1620 by 1080 frame. Up to 48 the face is small and
      // adds 1000 to the distance; from 68 it adds nothing.
      const int32_t dx = std::abs(int32_t(b.landmarks[4][0]) - int32_t(b.landmarks[1][0])) * 1620 / 640;
      const int32_t dy = std::abs(int32_t(b.landmarks[4][1]) - int32_t(b.landmarks[1][1])) * 1080 / 426;
      const int32_t g = int32_t(std::sqrt(double(int64_t(dx) * dx + int64_t(dy) * dy)));
      const int32_t E2 = g <= T[155]  ? T[158]
                         : g < T[156] ? BlendQ12(T[158], T[157], uint32_t(T[156] - g), uint32_t(g - T[155]))
                                      : T[157];
      const int32_t q = b.scores[0] + b.scores[1] + b.scores[2] + b.scores[3];
      int32_t E3 = q <= T[159]  ? T[162]
                   : q < T[160] ? BlendQ12(T[162], T[161], uint32_t(T[160] - q), uint32_t(q - T[159]))
                                : T[161];
      const int32_t at = std::abs(t);
      // Low scores add up to 3000, but only for turned faces: nothing up to 15 degrees, the full
      // amount from 30.
      E3 = at <= T[163] ? 0 : at < T[164] ? BlendQ12(0, E3, uint32_t(T[164] - at), uint32_t(at - T[163])) : E3;
      w.D1 += E1 + E2 + E3;
      w.D2 += E1 + E2 + E3;
      // The cast makes exposure values from 32768 negative, so 40000 falls under the first knot
      // and gets the bound of 1000, not 1600.
      const int32_t e = int16_t(st.exposureValue);
      const int32_t bound = e < T[169]   ? T[171]
                            : e < T[170] ? ((T[170] - e) * T[171] + (e - T[169]) * T[172]) / (T[170] - T[169])
                                         : T[172];
      // The lower bound is for the first distance alone; D2 has none.
      w.D1 = std::max(w.D1, bound);

      // The first and third lights share their angles and differ in distance; the second stands at
      // the other pair.
      dist[0] = std::min(w.D1, Lmax), A[0] = w.a0, B[0] = w.b0;
      dist[1] = std::min(w.D2, Lmax), A[1] = w.a1, B[1] = w.b1;
      dist[2] = std::min(w.D2, Lmax), A[2] = w.a0, B[2] = w.b0;
    }

    // Place the lights.
    const uint32_t xc = (lx[2] + lx[5] + lx[6] + lx[7]) >> 2, yc = (ly[2] + ly[5] + ly[6] + ly[7]) >> 2;
    const int32_t xn = int32_t(xc * 4095 / uint32_t(f.W - 1)), yn = int32_t(yc * 4095 / uint32_t(f.H - 1));
    // Places the face on the plane at depth S = 1050. A centre at the right edge has xn = 4095 and
    // gives 606 * 2047 / 2048 = 605. Yf subtracts the row, so up is positive.
    const int32_t Xf = ((TanDeg(T[40]) * S) / 1024 * (xn - 2048)) / 2048;
    const int32_t Yf = ((TanDeg(T[41]) * S) / 1024 * (2047 - yn)) / 2048;
    std::array<LiteralLight, 3> lights{};
    for (int e = 0; e < 3; ++e) {
      const int32_t d = dist[e], a = A[e], bb = B[e];
      // phi is the largest angle allowed at this distance, from the arc sine of a room over d. For
      // Yf = 0 and d = 3048 it is 42 degrees, so a smaller bb passes unchanged. The clamp keeps
      // the arc sine defined when the light is near.
      double q = d == 0 ? 0 : double(bb < 0 ? 2048 - Yf : Yf + 2048) / d;
      q = std::clamp(q, -1.0, 1.0);
      int32_t phi = int32_t(std::asin(q) * 180 / M_PI);
      const int32_t b2 = std::abs(bb) < std::abs(phi) ? bb : phi;
      q = d == 0 ? 0 : double(2048 - Xf) / d;
      if (a < 0) q = -q;
      // The sideways limit depends on the cosine of the vertical angle, so b2 has to be settled
      // before a2.
      q = CosDeg(b2) == 0 ? 0 : q / (CosDeg(b2) / 1024.0);
      q = std::clamp(q, -1.0, 1.0);
      phi = int32_t(std::asin(q) * 180 / M_PI);
      const int32_t a2 = std::abs(a) < std::abs(phi) ? a : phi;
      LiteralLight& l = lights[e];
      l.axis[0] = (-(SinDeg(a2) * CosDeg(b2)) * 2) / 1024;
      l.axis[1] = -2 * SinDeg(b2);
      l.axis[2] = (CosDeg(a2) * CosDeg(b2) * 2) / 1024;
      // Steps back from the face along the axis, whose length is 2048. With both angles 0 and d =
      // 3048, the depth is 1050 - 3048 = -1998.
      l.position[0] = std::clamp(Xf - (l.axis[0] * d) / 2048, -4096, 4095);
      l.position[1] = std::clamp(Yf + (2 * SinDeg(b2) * d) / 2048, -4096, 4095);
      l.position[2] = std::clamp(S - (l.axis[2] * d) / 2048, -4096, 4095);
      l.projectionX = projX;
      l.projectionY = projY;
      l.falloffOffset = offset[e];
      l.specularExponent = 0;
    }
    const int32_t size = int32_t(entry.faceSize * f.level3X);
    // Of the three lights only the third has a specular exponent, falling from 50 at a level-3
    // face size of 160 to 20 at 256; a size of 208 gives 35.
    lights[2].specularExponent = size <= T[165] ? T[167]
                                 : size < T[166]
                                     ? BlendQ12(T[167], T[168], uint32_t(T[166] - size), uint32_t(size - T[165]))
                                     : T[168];
    out.push_back(lights);
  }
  return out;
}

RelightSettings RandomFaces(Rng& rng) {
  RelightSettings s;
  s.sensorFrame = Pick(rng, 0, 3) == 0 ? FaceSensorFrame::kSmall : FaceSensorFrame::kLarge;
  s.levelFlag = Pick(rng, 0, 1) ? 0x101 : 0x100;
  s.brightnessMode = uint32_t(Pick(rng, 0, 3));
  const int exposureBand = Pick(rng, 0, 2);
  // The middle band covers the stretch from 9984 to 12288 where the distance bound is
  // interpolated; the upper one also passes 32767, where the value turns negative as a signed
  // number.
  s.exposureValue = uint16_t(exposureBand == 0   ? Pick(rng, 0, 5000)
                             : exposureBand == 1 ? Pick(rng, 9984, 12288)
                                                 : Pick(rng, 12288, 40000));
  s.detection.faceCount = uint16_t(Pick(rng, 0, 12));
  s.selection.falloffMode = uint16_t(Pick(rng, 0, 1));
  for (int k = 0; k < XEL_MAX_FACES; ++k) {
    // One face in five gets a random flag, so 0 and 2 both occur and the rule that only 1 selects
    // is put to the test.
    s.selection.flags[k] = uint16_t(Pick(rng, 0, 4) == 0 ? Pick(rng, 0, 2) : 1);
    XelFaceBlock& b = s.detection.blocks[k];
    for (auto& score : b.scores) score = uint16_t(Pick(rng, 0, 1100));
    const bool frontal = Pick(rng, 0, 1);
    b.turn = int16_t(frontal ? Pick(rng, -12, 12) : Pick(rng, -70, 70));
    b.tilt = int16_t(frontal ? Pick(rng, -3, 3) : Pick(rng, -40, 40));
    // One in ten ranges widely, so that a negated roll below -360 reaches the -1 answer of SinDeg
    // and CosDeg.
    b.roll = int16_t(Pick(rng, 0, 9) == 0 ? Pick(rng, -500, 500) : Pick(rng, -100, 100));
    const int cx = Pick(rng, 60, 580), cy = Pick(rng, 60, 366), size = Pick(rng, 8, 50);
    for (auto& l : b.landmarks)
      l[0] = uint16_t(cx + Pick(rng, -size, size)), l[1] = uint16_t(cy + Pick(rng, -size, size));
    if (Pick(rng, 0, 30) == 0)  // a host's landmarks far outside the frame
      for (auto& l : b.landmarks) l[0] = uint16_t(Pick(rng, 0, 65535)), l[1] = uint16_t(Pick(rng, 0, 65535));
    s.detection.entries[k].faceSize = uint16_t(Pick(rng, 10, 300));
    s.detection.entries[k].reductionStep = uint16_t(Pick(rng, 0, 3) == 0 ? Pick(rng, 0, 0xffff) : Pick(rng, 0, 2));
    const bool dark = Pick(rng, 0, 9) == 0;
    const int base = Pick(rng, 200, 18000);
    // A dark face has just its centre sample at zero, which is the one that SolveLights checks
    // before measuring anything.
    for (int i = 0; i < 5; ++i)
      s.selection.brightness[i][k] =
          uint16_t(dark && i == 0 ? 0 : std::clamp(base + Pick(rng, -base / 2, base / 2), 0, 65535));
  }
  if (Pick(rng, 0, 1)) {
    s.tone.valid = true;
    int in = Pick(rng, 0, 300), out = Pick(rng, 0, 300);
    // Steps may be 0, so knots can repeat but do not go back. The largest value, 300 + 16 * 1500 =
    // 24300, fits the 16-bit fields.
    for (int i = 0; i < 17; ++i) {
      s.tone.in[i] = uint16_t(in);
      s.tone.out[i] = uint16_t(out);
      in += Pick(rng, 0, 1500);
      out += Pick(rng, 0, 1500);
    }
  }
  if (Pick(rng, 0, 2)) {
    s.falloff.count = Pick(rng, 1, FalloffCurve::kMaxKnots);
    int radius = Pick(rng, 0, 1200);
    for (int i = 0; i < s.falloff.count; ++i) {
      s.falloff.radius[i] = uint16_t(std::min(radius, 4095));
      // An occasional level of 0 leads to the branch that must not divide by it.
      s.falloff.level[i] = uint16_t(Pick(rng, 0, 12) == 0 ? 0 : Pick(rng, 2000, 8191));
      radius += Pick(rng, 1, 500);
    }
    s.falloffPercent = uint32_t(Pick(rng, 0, 3) == 0 ? 0 : Pick(rng, 1, 150));
    s.gainLimit = uint16_t(Pick(rng, 0, 1) ? 0 : Pick(rng, 300, 1500));
  }
  return s;
}

TEST(FaceRelightLiteral, LightPlacement) {
  Rng rng(4711);
  int faces = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const RelightSettings s = RandomFaces(rng);
    const auto want = SolveLights(s);
    const RelightPlan plan = PlanFaces(s);
    // The counts have to agree first, since the loop below indexes the plan by the literal
    // result's size.
    ASSERT_EQ(plan.faces.size(), want.size()) << trial;
    for (size_t f = 0; f < want.size(); ++f, ++faces)
      for (int e = 0; e < 3; ++e) {
        const FaceLight& got = plan.faces[f].lights[e];
        const LiteralLight& w = want[f][e];
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " face " << f << " light " << e);
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(got.axis[k], w.axis[k]) << k;
          ASSERT_EQ(got.position[k], w.position[k]) << k;
        }
        ASSERT_EQ(got.falloffOffset, w.falloffOffset);
        ASSERT_EQ(got.specularExponent, w.specularExponent);
        ASSERT_EQ(got.projectionX, w.projectionX);
        ASSERT_EQ(got.projectionY, w.projectionY);
      }
  }
  // If the generator stopped selecting faces, the loops above would pass without comparing
  // anything; this count catches that.
  EXPECT_GT(faces, 1000);
}

Set3 ToSet3(const FaceSet& s) { return FromFaceSet(s); }

FaceSet CopySet(const FaceSet& s) {
  FaceSet out = MakeFaceSet(s.width, s.height, s.hasChroma());
  CopyPlane(PlaneView<const uint16_t>(s.p0.view()), out.p0.view());
  if (s.hasChroma()) {
    CopyPlane(PlaneView<const int16_t>(s.p1.view()), out.p1.view());
    CopyPlane(PlaneView<const int16_t>(s.p2.view()), out.p2.view());
  }
  return out;
}

// ---- The guided pass

TEST(FaceRelightLiteral, GuidedPasses) {
  Rng rng(12);
  for (int trial = 0; trial < 60; ++trial) {
    // Sizes go down to one sample, smaller than the window, so that its cut at the border is
    // tested on both sides at once.
    const int w = Pick(rng, 1, 23), h = Pick(rng, 1, 17), channels = Pick(rng, 1, 3);
    const FaceSet guides = RandomSet(rng, w, h, true);
    const FaceSet sources = RandomSet(rng, w, h, true);
    std::vector<AsfPass> passes(size_t(Pick(rng, 1, 4)));
    const int scales[] = {35, 50, 64, 17, 100};
    // A sixth of the thresholds lie between -1 and 3; -1 refuses even the centre sample and has to
    // give 0.
    for (AsfPass& p : passes)
      p = {Pick(rng, 0, 3), scales[Pick(rng, 0, 4)], scales[Pick(rng, 0, 4)],
           Pick(rng, 0, 5) == 0 ? Pick(rng, -1, 3) : 18};
    // The record over the sources, with plane 1 read as unsigned samples where asked.
    const auto record = [&](bool unsignedPlane1) {
      AsfRecord r;
      AsfLoad(&r, ToSet3(guides), channels, ToSet3(sources), passes[0].radiusCode, passes[0].guideScale0,
              passes[0].guideScale12, passes[0].threshold);
      // Reading the bits as unsigned turns -6 into 65530. The averages then differ from signed
      // ones, so this case must not share a record with the signed one.
      if (unsignedPlane1)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) r.sources[1].at(x, y) = uint16_t(sources.p1.row(y)[x]);
      RunAsf(&r);
      for (size_t i = 1; i < passes.size(); ++i) {
        AsfNext(&r, passes[i].radiusCode, passes[i].guideScale0, passes[i].guideScale12, passes[i].threshold);
        RunAsf(&r);
      }
      return r;
    };
    SCOPED_TRACE(trial);
    if (channels != 2) {
      // The faces' maps run the chain on a set's own 16-bit planes: plane 0 alone, or with its signed chroma.
      const FaceSet smoothed = SmoothFaceSet(Guides(guides), sources, channels == 3, passes);
      ASSERT_EQ(smoothed.hasChroma(), channels == 3);
      ExpectSame(AsfToSet(record(false)), smoothed, "16-bit set", channels == 3);
      continue;
    }
    // Two planes as the composition runs them, unsigned: plane 0 and the bits of plane 1.
    const AsfRecord r = record(true);
    std::array<Plane<uint16_t>, 2> planes = {ClonePlane(PlaneView<const uint16_t>(sources.p0.view())),
                                             Plane<uint16_t>::Create(size_t(w), size_t(h))};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) planes[1].row(y)[x] = uint16_t(sources.p1.row(y)[x]);
    for (const AsfPass& pass : passes) {
      std::array<Plane<uint16_t>, 2> outputs = {Plane<uint16_t>::Create(size_t(w), size_t(h)),
                                                Plane<uint16_t>::Create(size_t(w), size_t(h))};
      const PlaneView<const uint16_t> in[] = {planes[0].view(), planes[1].view()};
      const PlaneView<uint16_t> out[] = {outputs[0].view(), outputs[1].view()};
      RunGuidedPass(Guides(guides), in, out, pass);
      // The outputs become the next pass's inputs, the counterpart of AsfNext.
      planes = std::move(outputs);
    }
    for (int k = 0; k < 2; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(planes[size_t(k)].row(y)[x], r.outputs[k].at(x, y)) << k;
  }
}

// Full-range noise, half of it at the ends of the range, so that the prefilter's and the resampling's
// negative taps overshoot into both clamps and the guided sums run over samples at both ends; strips of
// one row and more, widths that leave one to three columns after the last four, with and without AVX2.
TEST(FaceRelightLiteral, DownscaleAndGuidedPassOnFullRangeNoise) {
  Rng rng(31);
  const auto noise = [&](int w, int h) {
    FaceSet s = MakeFaceSet(w, h, true);
    const auto sample = [&](int lo, int hi) {
      return Pick(rng, 0, 1) ? (Pick(rng, 0, 1) ? lo : hi) : Pick(rng, lo, hi);
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        s.p0.row(y)[x] = uint16_t(sample(0, 65535));
        s.p1.row(y)[x] = int16_t(sample(-32768, 32767));
        s.p2.row(y)[x] = int16_t(sample(-32768, 32767));
      }
    return s;
  };
  // 60 x 54 is the one size here that halves and thirds with the prefilter in both directions, on enough
  // rows that a thread's strip starts inside the plane and one thread's rows wrap the rings.
  const int sizes[][2] = {{12, 7}, {13, 8}, {30, 9}, {31, 15}, {45, 6}, {46, 21}, {61, 53}, {60, 54}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    const FaceSet s = noise(w, h), sources = noise(w, h);
    const Set3 l = ToSet3(s);
    // The literal results do not depend on threads or AVX2, so the record is run once per size and
    // compared with every combination below.
    AsfRecord r;
    AsfLoad(&r, l, 3, ToSet3(sources), 0, 35, 64, 40);
    RunAsf(&r);
    for (const int threads : {1, 3, 8})
      for (const bool avx2 : {true, false}) {
        // Both settings outlast this test, which is why they are put back after the loops.
        SetWorkerThreadCount(uint32_t(threads));
        DisableAvx2ForTesting(!avx2);
        // Not all of these are prefiltered: 12 x 7 to 6 x 3 halves across but not down (3 of 7),
        // so both sides must fall back to plain resampling there.
        for (const auto& d : {std::array<int, 2>{w / 2, h / 2}, std::array<int, 2>{w / 3, h / 3}}) {
          ExpectSame(Downscale(l.p0, d[0], d[1]), DownscalePlane(PlaneView<const uint16_t>(s.p0.view()), d[0], d[1]),
                     "down luma");
          ExpectSame(Downscale(l.p1, d[0], d[1]), DownscalePlane(PlaneView<const int16_t>(s.p1.view()), d[0], d[1]),
                     "down chroma");
        }
        for (const auto& d : {std::array<int, 2>{2 * w + 1, 2 * h - 1}, std::array<int, 2>{3 * w - 2, h + 3},
                              std::array<int, 2>{2 * w, 2 * h}}) {
          ExpectSame(Resample(l.p0, d[0], d[1]), ResamplePlane(PlaneView<const uint16_t>(s.p0.view()), d[0], d[1]),
                     "up luma");
          ExpectSame(Resample(l.p2, d[0], d[1]), ResamplePlane(PlaneView<const int16_t>(s.p2.view()), d[0], d[1]),
                     "up chroma");
        }
        // The numbers repeat those given to AsfLoad above; a change to one has to be made in both.
        const AsfPass pass{0, 35, 64, 40};
        std::ostringstream where;
        where << w << "x" << h << " guided, threads " << threads << " avx2 " << avx2;
        ExpectSame(AsfToSet(r), SmoothFaceSet(Guides(s), sources, true, {&pass, 1}), where.str().c_str());
      }
  }
  SetWorkerThreadCount(0);
  DisableAvx2ForTesting(false);
}

// Planes wide enough to be shared out in runs of rows, with heights that leave a short last run and one of
// a single row: one worker taking every run in turn keeps its rings from run to run, several taking them
// as each is free skip between runs. The guides are mostly of the range that 16-bit lanes take, with rows
// past it, so that a ring keeps rows of both kinds from one run to the next.
TEST(FaceRelightLiteral, RunsOfRowsOnWidePlanesMatch) {
  Rng rng(3297);
  const auto noise = [&](int w, int h, bool guides) {
    FaceSet s = MakeFaceSet(w, h, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // In guides, every fiftieth sample of one row in seven is drawn from the full range, which
        // makes that row a wide one among narrow neighbours.
        const bool wide = !guides || (y % 7 == 3 && x % 50 == 0);
        s.p0.row(y)[x] = uint16_t(wide ? Pick(rng, 0, 65535) : std::clamp(x / 8 + y + Pick(rng, -6, 6), 0, 255));
        s.p1.row(y)[x] = int16_t(wide ? Pick(rng, -32768, 32767) : Pick(rng, -5, 5));
        s.p2.row(y)[x] = int16_t(wide ? Pick(rng, -32768, 32767) : Pick(rng, -5, 5));
      }
    return s;
  };
  // The sizes meet at 700 x 97: 1400 x 194 is its exact double and 2100 x 291 its exact triple, so
  // both are prefiltered. 350 x 49 doubles to 98 rows, one more than asked for, so its vertical
  // ratio is not a whole number.
  const FaceSet small = noise(350, 49, false), half = noise(1400, 194, false), third = noise(2100, 291, false);
  const FaceSet guides[] = {noise(1100, 65, true), noise(1100, 97, true)};
  const FaceSet sources[] = {noise(1100, 65, false), noise(1100, 97, false)};
  const Img<uint16_t> up = Resample(FromFaceSet(small).p0, 700, 97);
  const Img<int16_t> downHalf = Downscale(FromFaceSet(half).p1, 700, 97);
  const Img<uint16_t> downThird = Downscale(FromFaceSet(third).p0, 700, 97);
  std::vector<Set3> smoothed[2];
  for (int i = 0; i < 2; ++i)
    for (int code = 0; code < 4; ++code) {
      AsfRecord r;
      AsfLoad(&r, FromFaceSet(guides[i]), 3, FromFaceSet(sources[i]), code, 50, 64, 18);
      RunAsf(&r);
      smoothed[i].push_back(AsfToSet(r));
    }
  for (const int threads : {1, 3, 8}) {
    SetWorkerThreadCount(uint32_t(threads));
    const std::string where = "threads " + std::to_string(threads);
    ExpectSame(up, ResamplePlane(PlaneView<const uint16_t>(small.p0.view()), 700, 97), (where + " up").c_str());
    ExpectSame(downHalf, DownscalePlane(PlaneView<const int16_t>(half.p1.view()), 700, 97), (where + " half").c_str());
    ExpectSame(downThird, DownscalePlane(PlaneView<const uint16_t>(third.p0.view()), 700, 97),
               (where + " third").c_str());
    for (int i = 0; i < 2; ++i)
      for (int code = 0; code < 4; ++code) {
        const AsfPass pass{code, 50, 64, 18};
        const std::string what =
            where + " guided, height " + std::to_string(guides[i].height) + " radius code " + std::to_string(code);
        ExpectSame(smoothed[i][size_t(code)], SmoothFaceSet(Guides(guides[i]), sources[i], true, {&pass, 1}),
                   what.c_str());
      }
  }
  SetWorkerThreadCount(0);
}

// Halves in the prefilter: an impulse of 512 filters across to 256.5 under it and 147.5 beside it, and
// the 257 under it down to 128.5; unsigned samples round those up, signed ones away from zero. At the
// half ratio the chroma resample takes every other prefiltered sample as it is, so an impulse's centre
// shows both roundings in a row: 512 -> 257 -> 129 and -512 -> -257 -> -129. The impulses lie in the
// body of a row and in its last columns, which are filtered one at a time.
TEST(FaceRelightLiteral, PrefilterHalvesRoundAsTheSamplesDo) {
  const int w = 42, h = 30;
  FaceSet s = MakeFaceSet(w, h, true);
  // The last four columns, from 38 on, are copied unfiltered. Column 36 is still filtered, and
  // near enough to the end to fall into the part done singly.
  for (const int x : {20, 36}) {
    s.p0.row(14)[x] = 512;
    s.p1.row(14)[x] = int16_t(x == 20 ? 512 : -512);
    s.p2.row(14)[x] = int16_t(x == 20 ? -512 : 512);
  }
  const Set3 l = ToSet3(s);
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    const Plane<int16_t> cb = DownscalePlane(PlaneView<const int16_t>(s.p1.view()), w / 2, h / 2);
    const Plane<int16_t> cr = DownscalePlane(PlaneView<const int16_t>(s.p2.view()), w / 2, h / 2);
    // At half size, column 10 reads (10 - 10.5) * 2 + 21 = 20, column 18 reads 36 and row 7 reads
    // 14, with no fraction. These are the impulses' own places, so the kernel hands their samples
    // over unchanged.
    EXPECT_EQ(cb.row(7)[10], 129);
    EXPECT_EQ(cb.row(7)[18], -129);
    EXPECT_EQ(cr.row(7)[10], -129);
    EXPECT_EQ(cr.row(7)[18], 129);
    ExpectSame(Downscale(l.p1, w / 2, h / 2), cb, "chroma");
    ExpectSame(Downscale(l.p0, w / 2, h / 2), DownscalePlane(PlaneView<const uint16_t>(s.p0.view()), w / 2, h / 2),
               "luma");
  }
  DisableAvx2ForTesting(false);
}

// ---- Fit, warp, resampling and blend

TEST(FaceRelightLiteral, FitAndWarp) {
  Rng rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    std::array<std::array<double, 3>, 12> design;
    std::array<double, 24> targets;
    const double scale = trial % 2 ? 0.994 : 12.8;
    for (int k = 0; k < 12; ++k) {
      // The constant 1.0 in the third column is what gives the fit its offset terms. Some trials
      // also shift the first coordinate by half a sample, as the plan does for its first design.
      design[size_t(k)] = {Pick(rng, -60, 60) * scale - (trial % 3 == 0 ? 0.5 : 0.0),
                           Pick(rng, -60, 60) * scale * 1.002, 1.0};
      targets[size_t(k)] = Pick(rng, -1400, 1400) / 100.0;
      targets[size_t(12 + k)] = Pick(rng, -1800, 1800) / 100.0;
    }
    const AffineMapping got = FitMapping12Points(design, targets);
    const std::array<double, 6> want = Fit12(design, targets);
    // Exact equality of doubles, so the engine has to add and multiply in the order of Fit12.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(got[size_t(i)], want[size_t(i)]) << trial << " " << i;

    // A mapping of moderate size so that part of the destination falls inside the template.
    const std::array<double, 6> mapping = {Pick(rng, 50, 150) / 100.0,   Pick(rng, -30, 30) / 100.0,
                                           Pick(rng, -300, 300) / 100.0, Pick(rng, -30, 30) / 100.0,
                                           Pick(rng, 50, 150) / 100.0,   Pick(rng, -300, 300) / 100.0};
    const FaceSet source = RandomSet(rng, 28 + 4 * (trial % 2), 36 + 20 * (trial % 2), true);
    // A third of the trials warp a source with chroma into a destination without it.
    const bool chroma = trial % 3 != 1;
    FaceSet out = MakeFaceSet(Pick(rng, 5, 40), Pick(rng, 5, 40), chroma);
    // 70000 and -40000 lie outside the sample types and have to be clamped to 65535 and -32768,
    // not cut to 16 bits.
    const std::array<int32_t, 3> fill = {trial % 5 == 0 ? 70000 : 128, trial % 7 == 0 ? -40000 : 0, 127};
    WarpPlane16(source, mapping, fill, &out);
    Set3 want3 = MakeSet3(out.width, out.height, chroma);
    const int fills[3] = {fill[0], fill[1], fill[2]};
    Warp(ToSet3(source), mapping, fills, &want3);
    ExpectSame(want3, out, "warp", chroma);
  }
}

TEST(FaceRelightLiteral, ResampleDownscaleAndBlend) {
  Rng rng(8);
  for (int trial = 0; trial < 40; ++trial) {
    const int w = Pick(rng, 3, 60), h = Pick(rng, 3, 50);
    const FaceSet s = RandomSet(rng, w, h, true);
    const Set3 l = ToSet3(s);
    const int W = Pick(rng, 1, 130), H = Pick(rng, 1, 110);
    ExpectSame(Resample(l.p0, W, H), ResamplePlane(PlaneView<const uint16_t>(s.p0.view()), W, H), "luma");
    ExpectSame(Resample(l.p1, W, H), ResamplePlane(PlaneView<const int16_t>(s.p1.view()), W, H), "chroma");
    // Halves, thirds, each alone, and neither.
    const int sizes[][2] = {{w / 2, h / 2}, {w / 3, h / 3}, {w / 2, h / 3}, {(w + 2) / 3, h / 2}, {W, H}};
    for (const auto& d : sizes) {
      if (d[0] < 1 || d[1] < 1) continue;
      ExpectSame(Downscale(l.p0, d[0], d[1]), DownscalePlane(PlaneView<const uint16_t>(s.p0.view()), d[0], d[1]),
                 "down luma");
      ExpectSame(Downscale(l.p2, d[0], d[1]), DownscalePlane(PlaneView<const int16_t>(s.p2.view()), d[0], d[1]),
                 "down chroma");
    }
    const int factor = Pick(rng, 2, 3);
    // The kept size is up to two samples short of the full factor and not larger, as the literal
    // ByFactor needs.
    const int fw = factor * w - Pick(rng, 0, 2), fh = factor * h - Pick(rng, 0, 2);
    ExpectSame(SetByFactor(l, factor, fw, fh), ResampleByFactor(s, factor, fw, fh), "by factor");

    const FaceSet b = RandomSet(rng, w, h, true);
    Plane<uint16_t> weight = Plane<uint16_t>::Create(size_t(w), size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) weight.row(y)[x] = uint16_t(Pick(rng, 0, 255));
    // In order: shift, gain, offset, upper and lower bound. Negative offsets push weights under
    // the lower bound of 0, and a small upper bound caps them early.
    const int32_t P[5] = {Pick(rng, 0, 2), trial % 2 ? 129 : Pick(rng, 1, 300), Pick(rng, -2000, 2000),
                          Pick(rng, 0, 16384), 0};
    const FaceSet blended = BlendFaceSets(weight.view(), s, b, {P[0], P[1], P[2], P[3], P[4]});
    ExpectSame(Blend(FromPlane(PlaneView<const uint16_t>(weight.view())), l, ToSet3(b), P), blended, "blend");
  }
}

// A resampling by a factor keeps the top-left of the factor's size, narrower or wider than it in either
// direction, the wider part repeating the last column or row; a pair of unsigned planes made a row at a
// time does the same, whichever of its makers makes a row.
TEST(FaceRelightLiteral, ByFactorKeepsTheTopLeftAndRepeatsItsLastColumnAndRow) {
  Rng rng(9);
  // Stands in for the literal ByFactor, which cannot go past the enlarged size; some cases here
  // keep up to five samples more.
  const auto clamped = [](const auto& img, int x, int y) {
    return img.at(std::min(x, img.w - 1), std::min(y, img.h - 1));
  };
  const struct {
    int w, h, factor, dw, dh;  // the kept size is factor x the source's plus dw, dh
  } cases[] = {{9, 7, 2, -1, -2}, {9, 7, 2, 3, 2},  {13, 8, 3, -2, 4},
               {6, 11, 3, 5, -1}, {17, 5, 2, 0, 1}, {41, 9, 2, 3, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " factor " << c.factor << " by " << c.dw << "," << c.dh);
    const FaceSet s = RandomSet(rng, c.w, c.h, true), other = RandomSet(rng, c.w, c.h, false);
    const Set3 l = ToSet3(s);
    const int iw = c.factor * c.w, ih = c.factor * c.h, W = iw + c.dw, H = ih + c.dh;
    const Img<uint16_t> luma = Resample(l.p0, iw, ih), otherLuma = Resample(ToSet3(other).p0, iw, ih);
    const Img<int16_t> cb = Resample(l.p1, iw, ih), cr = Resample(l.p2, iw, ih);
    const FaceSet got = ResampleByFactor(s, c.factor, W, H);
    ASSERT_EQ(got.width, W);
    ASSERT_EQ(got.height, H);
    ASSERT_TRUE(got.hasChroma());
    // The pair a row at a time, as a pass's workers ask for it: one maker from the top, a second from
    // the middle on, then the first again after a jump back past the rows it holds.
    const PlaneView<const uint16_t> planes[2] = {s.p0.view(), other.p0.view()};
    const RowsByFactor pairRows(planes, c.factor, W, H);
    std::array<Plane<uint16_t>, 2> pair = {Plane<uint16_t>::Create(W, H), Plane<uint16_t>::Create(W, H)};
    const auto makeRows = [&](RowMaker& maker, int first, int end) {
      for (int y = first; y < end; ++y) {
        uint16_t* const rows[2] = {pair[0].row(y), pair[1].row(y)};
        maker.Make(y, rows);
      }
    };
    const std::unique_ptr<RowMaker> top = pairRows.NewMaker(), middle = pairRows.NewMaker();
    // Rows are overwritten on purpose. In the end row 0 comes from the first run, rows 1 to H / 3
    // from the first maker after its jump back, and the rest from the second maker, so the
    // comparison below covers all three.
    makeRows(*top, 0, H / 2 + 1);
    makeRows(*middle, H / 3, H);
    makeRows(*top, 1, H / 3 + 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        ASSERT_EQ(got.p0.row(y)[x], clamped(luma, x, y)) << "luma at " << x << "," << y;
        ASSERT_EQ(got.p1.row(y)[x], clamped(cb, x, y)) << "cb at " << x << "," << y;
        ASSERT_EQ(got.p2.row(y)[x], clamped(cr, x, y)) << "cr at " << x << "," << y;
        ASSERT_EQ(pair[0].row(y)[x], clamped(luma, x, y)) << "first of the pair at " << x << "," << y;
        ASSERT_EQ(pair[1].row(y)[x], clamped(otherLuma, x, y)) << "second of the pair at " << x << "," << y;
      }
  }
}

// Sets resampled by their factors in one loop, some blended with another set there: each result is the
// literal resampling (and blend) of its own source, over 1, 3 and 8 workers, with steps large enough to go
// out in many runs and of as many rows as each other or not, and steps of one row, of one column and of
// none, which leaves the later steps' runs to their own sets. (Kept sizes past the factor's are the
// resampling's own test's.)
TEST(FaceRelightLiteral, SetsResampledTogetherMatchEachAlone) {
  Rng rng(31);
  // The second step has no rows (a set without samples has no chroma).
  const struct {
    int w, h, factor, dw, dh;
    bool chroma, blend;
  } steps[] = {{181, 97, 2, 0, -1, true, true},   {5, 0, 2, 0, 0, false, true}, {181, 97, 2, -3, 0, false, true},
               {63, 33, 3, -2, -1, false, false}, {7, 5, 2, 0, 0, true, false}, {9, 1, 3, 0, -2, true, true},
               {1, 6, 2, -1, 0, false, true}};
  std::vector<FaceSet> sources, others;
  std::vector<Plane<uint16_t>> weights;
  std::vector<Set3> want;
  // An upper bound of 16000 keeps 384 parts in 16384 of the resampled set even at full weight, so
  // both inputs count at each sample.
  const int32_t P[5] = {0, 129, 0, 16000, 0};
  for (const auto& c : steps) {
    const int W = c.factor * c.w + c.dw, H = c.factor * c.h + c.dh;
    sources.push_back(RandomSet(rng, c.w, c.h, c.chroma));
    // The set to blend with has the kept size, not the source's, because blending follows
    // resampling.
    others.push_back(RandomSet(rng, W, H, c.chroma));
    weights.push_back(Plane<uint16_t>::Create(size_t(W), size_t(H)));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) weights.back().row(y)[x] = uint16_t(Pick(rng, 0, 255));
    const Set3 resampled = SetByFactor(ToSet3(sources.back()), c.factor, W, H);
    want.push_back(c.blend ? Blend(FromPlane(PlaneView<const uint16_t>(weights.back().view())), resampled,
                                   ToSet3(others.back()), P)
                           : resampled);
  }
  std::vector<FactorStep> together;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& c = steps[i];
    // The steps hold pointers and views into the vectors filled above. Those must not grow from
    // here on, since a reallocation would leave the pointers dangling.
    FactorStep step{&sources[i], c.factor, c.factor * c.w + c.dw, c.factor * c.h + c.dh, nullptr, {}, {}};
    if (c.blend)
      step.blendWith = &others[i], step.weight = weights[i].view(), step.blend = {P[0], P[1], P[2], P[3], P[4]};
    together.push_back(step);
  }
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " workers");
    SetWorkerThreadCount(uint32_t(threads));
    // New sets for each thread count, so a step left undone cannot pass on an earlier round's
    // result.
    std::vector<FaceSet> got(together.size());
    ResampleByFactorTogether(together, got);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      ExpectSame(want[i], got[i], "step", steps[i].chroma);
    }
  }
  SetWorkerThreadCount(0);
}

// ---- The pyramid

std::array<std::array<int, 2>, 6> LevelSizes(int W, int H) {
  // From level 3 on, sizes round up and widths are made even, plus one if the picture's width is
  // odd. For 203 x 117 the levels are 101 x 58, 50 x 29, 27 x 15, 15 x 8 and 7 x 3.
  const auto ceilDiv = [](int a, int b) { return (a + b - 1) / b; };
  const auto E = [&](int n) {
    const int e = ceilDiv(W, n);
    return e % 2 == 1 ? e + 1 : e;
  };
  const int odd = W % 2;
  return {{{W, H},
           {W / 2, H / 2},
           {W / 4, H / 4},
           {E(8) + odd, ceilDiv(H, 8)},
           {E(16) + odd, ceilDiv(H, 16)},
           {E(48) + odd, ceilDiv(H, 48)}}};
}

// Repeats the last column and row into the added part; a negative dx or dy cuts that side instead.
template <class T>
Img<T> Pad(const Img<T>& in, int dx, int dy) {
  Img<T> out(in.w + dx, in.h + dy);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.at(x, y) = in.at(std::min(x, in.w - 1), std::min(y, in.h - 1));
  return out;
}

std::array<Set3, 6> Pyramid(const Set3& level0) {
  const auto size = LevelSizes(level0.w, level0.h);
  std::array<Set3, 6> p;
  p[0] = level0;
  for (int k = 1; k < 6; ++k) {
    const int f = k == 5 ? 3 : 2;
    const int dx = f * size[k][0] - size[k - 1][0], dy = f * size[k][1] - size[k - 1][1];
    // Padding brings the level above to the exact multiple, so the prefilter applies: in a picture
    // of 203 x 117, level 2 grows from 50 x 29 to 54 x 30 before halving to 27 x 15. If neither
    // side falls short, nothing is cut either: 203 goes to 101 as it is, which is no exact half.
    if (dx < 1 && dy < 1) {
      p[k] = DownscaleSet(p[k - 1], size[k][0], size[k][1]);
    } else {
      Set3 padded = p[k - 1];
      padded.w += dx, padded.h += dy;
      padded.p0 = Pad(p[k - 1].p0, dx, dy), padded.p1 = Pad(p[k - 1].p1, dx, dy), padded.p2 = Pad(p[k - 1].p2, dx, dy);
      p[k] = DownscaleSet(padded, size[k][0], size[k][1]);
    }
  }
  return p;
}

TEST(FaceRelightLiteral, Pyramid) {
  Rng rng(3);
  for (const auto& size : {std::array<int, 2>{203, 117}, std::array<int, 2>{256, 160}, std::array<int, 2>{97, 301}}) {
    const FaceSet image = RandomSet(rng, size[0], size[1], true);
    const std::array<Set3, 6> want = Pyramid(ToSet3(image));
    const std::array<FaceSet, 6> got = BuildFacePyramid(CopySet(image));
    for (int k = 0; k < 6; ++k) ExpectSame(want[size_t(k)], got[size_t(k)], "level");
  }
}

// ---- One face: its plan, its maps and its light maps

// Plane 0 the high bytes, the signed low bytes to plane 1 at even x and plane 2 at odd x; with
// interpolation the lacking chroma sample is the mean of its neighbours (the only one at an end).
Set3 Unpack(const TemplateImage& t, bool interpolate) {
  Set3 s = MakeSet3(t.width, t.height, true);
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      const uint16_t word = t.words[size_t(y) * t.width + x];
      s.p0.at(x, y) = uint16_t(word >> 8);
      (x % 2 == 0 ? s.p1 : s.p2).at(x, y) = int8_t(word & 0xff);
    }
    if (!interpolate) continue;
    for (int x = 0; x < t.width; ++x) {
      // The neighbours at x - 1 and x + 1 have the other parity, so they hold samples from the
      // words, not filled-in ones, and filling in place is sound. The mean is cut toward zero, and
      // at least two columns are needed.
      Img<int16_t>& lacking = x % 2 == 0 ? s.p2 : s.p1;
      if (x == 0)
        lacking.at(x, y) = lacking.at(1, y);
      else if (x == t.width - 1)
        lacking.at(x, y) = lacking.at(x - 1, y);
      else
        lacking.at(x, y) = int16_t((lacking.at(x - 1, y) + lacking.at(x + 1, y)) / 2);
    }
  }
  return s;
}

Set3 WarpTemplate(const TemplateImage& t, bool interpolate, const LandmarkDesign& design, const TemplatePoints& points,
                  const Set3& level, int fill0, int fill1, int fill2) {
  // The level lends its size alone; its samples are not read here and come in later as guides for
  // the smoothing.
  const int fill[3] = {fill0, fill1, fill2};
  Set3 out = MakeSet3(level.w, level.h, true);
  Warp(Unpack(t, interpolate), Fit12(design, points), fill, &out);
  return out;
}

Set3 Smooth(const Set3& guides, const Set3& source, int channels, std::initializer_list<std::array<int, 2>> passes) {
  AsfRecord r;
  bool first = true;
  // The first pass loads the record and later ones take up its outputs. The chroma guide scale of
  // 64 and the threshold of 18 are common to all the chains built here.
  for (const auto& p : passes) {  // radius code, guide scale 0
    if (first)
      AsfLoad(&r, guides, channels, source, p[0], p[1], 64, 18);
    else
      AsfNext(&r, p[0], p[1], 64, 18);
    first = false;
    RunAsf(&r);
  }
  return AsfToSet(r);
}

struct Maps3 {
  Set3 normal, reflectance, depth;
};

// Each map starts from a small template warped at a coarse level, smoothed under that level's
// picture and enlarged towards level 3. Normal and reflectance then mix in the big template where
// the mask allows, and are smoothed again; depth has no big template and passes through levels 5,
// 4 and 3.
Maps3 FaceMapsOf(const std::array<Set3, 6>& pyramid, const FacePlan& face) {
  const Set3 &l3 = pyramid[3], &l4 = pyramid[4], &l5 = pyramid[5];
  const int32_t weight[5] = {0, 129, 0, face.blendWeight, 0};
  Maps3 m;
  // The fill 128, 0, 127 decodes in EvaluatePoint to the normal (0, 0, 127), so places outside the
  // template face straight ahead.
  const Set3 A = WarpTemplate(face.smallNormal, true, face.design[1], face.smallPoints, l4, 128, 0, 127);
  const Set3 B = SetByFactor(Smooth(l4, A, 3, {{0, 50}, {0, 50}, {0, 50}, {0, 50}}), 2, l3.w, l3.h);
  const Set3 C = WarpTemplate(face.bigNormal, true, face.design[0], face.bigPoints, l3, 128, 0, 127);
  // Outside the template the mask is 0, which gives a blend weight of 0 and keeps the small
  // template's normals there.
  const Set3 mask = WarpTemplate(*face.bigMask, true, face.design[0], face.bigPoints, l3, 0, 0, 0);
  m.normal = Smooth(l3, Blend(mask.p0, B, C, weight), 3, {{1, 50}, {2, 50}});

  const Set3 S1 = WarpTemplate(*face.smallReflectance, false, face.design[1], face.smallPoints, l4, 0, 0, 0);
  Set3 T4 = Smooth(l4, S1, 1, {{0, 50}, {0, 50}, {0, 50}, {0, 50}});
  // One-channel smoothing returns no chroma, so planes of zeros are put in to make this a full set
  // for the enlargement and blend that follow.
  T4.chroma = true, T4.p1 = Img<int16_t>(T4.w, T4.h), T4.p2 = Img<int16_t>(T4.w, T4.h);
  const Set3 T = SetByFactor(T4, 2, l3.w, l3.h);
  const Set3 S2 = WarpTemplate(*face.bigReflectance, false, face.design[0], face.bigPoints, l3, 0, 0, 0);
  m.reflectance = Smooth(l3, Blend(mask.p0, T, S2, weight), 1, {{1, 50}, {2, 50}});

  const Set3 D5 = WarpTemplate(*face.smallDepth, false, face.design[2], face.smallPoints, l5, 0, 0, 0);
  const int c = face.depthRadiusCode;
  const Set3 at5 = Smooth(l5, D5, 1, {{c, 35}, {c, 35}, {c, 35}});
  const Set3 at4 = Smooth(l4, SetByFactor(at5, 3, l4.w, l4.h), 1, {{0, 35}});
  m.depth = Smooth(l3, SetByFactor(at4, 2, l3.w, l3.h), 1, {{0, 35}});
  return m;
}

// The lights of one face over its level-3 grid: words packed from the maps, one model point per sample.
std::array<Img<uint16_t>, 3> LightMapsOf(const Maps3& maps, const FacePlan& face) {
  const int w = maps.normal.w, h = maps.normal.h, n = w * h;
  const auto pack = [&](const Set3& s) {
    Queue q;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Values are limited to a byte before packing, as smoothing and enlarging can leave
        // samples that a byte cannot hold. A set without chroma packs a low byte of 0.
        const uint16_t high = std::min<uint16_t>(s.p0.at(x, y), 255);
        uint16_t low = 0;
        if (s.chroma) low = uint8_t(int8_t(std::clamp<int>(x % 2 == 0 ? s.p1.at(x, y) : s.p2.at(x, y), -128, 127)));
        const uint16_t word = uint16_t((high << 8) | low);
        q.words.push_back((uint32_t(word >> 8) << 24) | (uint32_t(word & 255) << 8));
      }
    return q;
  };
  const Queue normals = pack(maps.normal);
  std::array<Img<uint16_t>, 3> out;
  const int32_t falloffGain[3] = {-32, -57, -170};
  for (int e = 0; e < 3; ++e) {
    // The queues are packed anew for each light because reading uses them up; the normals are read
    // by index and can be shared.
    Queue depth = pack(maps.depth), specular = pack(maps.reflectance);
    const FaceLight& l = face.lights[size_t(e)];
    ModelState m{};
    m.lastColumn = w - 1, m.lastRow = h - 1;
    m.gridScaleX = 2097152 / (w - 1), m.gridScaleY = 2097152 / (h - 1);
    m.projectionX = l.projectionX, m.projectionY = l.projectionY;
    for (int k = 0; k < 3; ++k) m.spotAxis[k] = l.axis[size_t(k)], m.lightPosition[k] = l.position[size_t(k)];
    m.falloffGain = falloffGain[e], m.falloffOffset = l.falloffOffset, m.specularExponent = l.specularExponent;
    m.normalWords = &normals, m.depthQueue = &depth, m.specularQueue = &specular;
    out[size_t(e)] = Img<uint16_t>(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        m.column = x, m.row = y, m.pointIndex = y * w + x;
        EvaluatePoint(m);
        // The first two lights contribute their diffuse term, the third its specular one.
        out[size_t(e)].at(x, y) = uint16_t((e < 2 ? m.diffuseOut : m.specularOut) & 4095);
      }
  }
  (void)n;
  return out;
}

// The engine's pyramid of a random picture, and the same levels as plain sets.
std::pair<std::array<FaceSet, 6>, std::array<Set3, 6>> Pyramids(Rng& rng, int width, int height) {
  std::array<FaceSet, 6> pyramid = BuildFacePyramid(RandomSet(rng, width, height, true));
  std::array<Set3, 6> plain;
  // The plain levels are copied from the engine's pyramid, not built literally, so a difference in
  // a later stage is not one carried over from the pyramid.
  for (int k = 0; k < 6; ++k) plain[size_t(k)] = ToSet3(pyramid[size_t(k)]);
  return {std::move(pyramid), std::move(plain)};
}

// A face at the middle of the landmark frame, with a level-flagged scale.
RelightSettings FaceInTheMiddle(int turn, int roll, int size) {
  RelightSettings s;
  s.levelFlag = 1;
  s.detection.faceCount = 1;
  s.selection.flags[0] = 1;
  XelFaceBlock& b = s.detection.blocks[0];
  b.turn = int16_t(turn);
  b.roll = int16_t(roll);
  for (auto& score : b.scores) score = 950;
  const double mm[12][2] = {{-17, 0},   {-46, 0},  {-32, 0},   {17, 0},   {46, 0},  {32, 0},
                            {-27, -63}, {27, -63}, {-18, -40}, {18, -40}, {0, -36}, {0, -65}};
  const double a = roll * M_PI / 180;
  for (int p = 0; p < 12; ++p) {
    // The points are scaled by size / 150 and their vertical axis is turned over, since rows count
    // downwards. After the rotation by the roll they are set around (320, 213), the middle of the
    // 640 x 426 landmark frame.
    const double x = mm[p][0] * size / 150.0, y = -mm[p][1] * size / 150.0;
    b.landmarks[p][0] = uint16_t(std::lround(320 + x * std::cos(a) - y * std::sin(a)));
    b.landmarks[p][1] = uint16_t(std::lround(213 + x * std::sin(a) + y * std::cos(a)));
  }
  s.detection.entries[0].faceSize = uint16_t(size);
  // Uneven samples, with a centre that is not 0, so the lights are really measured and get angles
  // of their own.
  const uint16_t samples[5] = {1000, 1100, 1300, 800, 900};
  for (int i = 0; i < 5; ++i) s.selection.brightness[i][0] = samples[i];
  return s;
}

TEST(FaceRelightLiteral, PlanMapsAndLightsOfAFace) {
  Rng rng(21);
  const auto [pyramid, literalPyramid] = Pyramids(rng, 640, 480);
  const struct {
    int turn, roll, size;
  } faces[] = {{0, 0, 70}, {25, -20, 30}, {-40, 90, 50}, {10, 200, 20}, {-5, 8, 90}};
  for (const auto& f : faces) {
    SCOPED_TRACE(::testing::Message() << "turn " << f.turn << " roll " << f.roll);
    const RelightSettings settings = FaceInTheMiddle(f.turn, f.roll, f.size);
    const RelightPlan plan = PlanFaces(settings);
    ASSERT_EQ(plan.faces.size(), 1u);
    const FacePlan& face = plan.faces[0];

    // The plan: class by turn, design rows per level, weight and depth passes by size.
    const int wantClass = f.turn < -52 ? 0 : [&] {
      int c = 1;
      for (int k = 1; k <= 16; ++k)
        if (f.turn >= 7 * k - 59) c = k;
      return c;
    }();
    EXPECT_EQ(face.templateClass, wantClass);
    // Row p of the design takes landmark order[p]. Fit12 pairs rows with targets by position, so
    // another order would fit the points to the wrong targets.
    const int order[12] = {1, 0, 3, 4, 6, 7, 10, 8, 9, 2, 5, 11};
    const double sx[3] = {0.994, 0.497, 0.166}, sy[3] = {0.995, 0.498, 0.166};
    for (int d = 0; d < 3; ++d)
      for (int p = 0; p < 12; ++p) {
        const auto& lm = settings.detection.blocks[0].landmarks[order[p]];
        const int16_t x = int16_t(lm[0] - 320), y = int16_t(lm[1] - 213);
        EXPECT_EQ(face.design[size_t(d)][size_t(p)][0], x * sx[d] + (d == 0 ? -0.5 : 0.0));
        EXPECT_EQ(face.design[size_t(d)][size_t(p)][1], y * sy[d]);
        EXPECT_EQ(face.design[size_t(d)][size_t(p)][2], 1.0);
      }
    // The normal templates turned by the roll, pair by pair (U, Y0, V, Y1).
    const auto turned = [&](TemplateImage t) {
      const int32_t sn = SinDeg(f.roll), cs = CosDeg(f.roll);
      // A pair of words shares its U, so both Y values are turned with that one, and the new U
      // comes from the mean of the two. V, along the axis of the turn, is kept.
      for (size_t i = 0; i + 1 < t.words.size(); i += 2) {
        const int32_t Y0 = t.words[i] >> 8, Y1 = t.words[i + 1] >> 8, U = int8_t(t.words[i] & 0xff);
        // Bytes are spread from 0..255 to -1024..1024 for the rotation and brought back with
        // rounding. With no roll, 128 becomes 4 and returns as 128.
        const int32_t y0 = (Y0 * 2048) / 255 - 1024, y1 = (Y1 * 2048) / 255 - 1024, u = ((U + 128) * 2048) / 255 - 1024;
        const int32_t Y0n = std::clamp(((((y0 * cs + u * sn) / 1024 + 1024) * 255 >> 1) + 512) / 1024, 0, 255);
        const int32_t Y1n = std::clamp(((((y1 * cs + u * sn) / 1024 + 1024) * 255 >> 1) + 512) / 1024, 0, 255);
        const int32_t Un = std::clamp(
            ((((((-(y0 + y1) * sn) >> 1) + u * cs) / 1024 + 1024) * 255 >> 1) + 512) / 1024 - 128, -128, 127);
        t.words[i] = uint16_t((Y0n << 8) | uint8_t(int8_t(Un)));
        t.words[i + 1] = uint16_t((Y1n << 8) | (t.words[i + 1] & 0xff));
      }
      return t.words;
    };
    EXPECT_EQ(face.smallNormal.words, turned(GetClassTemplates(wantClass).smallNormal));
    EXPECT_EQ(face.bigNormal.words, turned(GetClassTemplates(wantClass).bigNormal));

    // Size 70 gives 11 at level 5 and therefore code 2.
    const uint16_t level5 = uint16_t(int32_t(f.size * 0.166));
    EXPECT_EQ(face.depthRadiusCode, level5 <= 0 ? 3 : level5 < 16 ? 2 : level5 < 22 ? 1 : 0);
    const auto ramp = [](int v, int lo, int hi, int atLo, int atHi) {
      return v <= lo ? atLo : v >= hi ? atHi : BlendQ12(atLo, atHi, uint32_t(hi - v), uint32_t(v - lo));
    };
    const int wantWeight =
        std::min({ramp(0, 0, 2, 1024, 0), ramp(950, 100, 900, 0, 1024), ramp(std::abs(f.turn), 10, 30, 1024, 0),
                  ramp(0, 5, 20, 1024, 0), ramp(f.size * 1024 / 640, 61, 102, 0, 1024)});
    EXPECT_EQ(face.blendWeight, 16 * wantWeight);

    const FaceMaps maps = BuildFaceMaps(pyramid, face);
    const Maps3 want = FaceMapsOf(literalPyramid, face);
    ExpectSame(want.normal, maps.normal, "normal");
    // Reflectance and depth are smoothed as one channel, so plane 0 is all there is to compare.
    ExpectSame(want.reflectance.p0, maps.reflectance.p0, "reflectance");
    ExpectSame(want.depth.p0, maps.depth.p0, "depth");

    const LightMaps lights = RenderFaceLights(maps, face);
    const auto wantLights = LightMapsOf(want, face);
    for (int e = 0; e < 3; ++e) ExpectSame(wantLights[size_t(e)], lights[size_t(e)], "light");
  }
}

// ---- The composition

std::array<Img<uint16_t>, 2> Compose(const std::array<Set3, 6>& pyramid,
                                     const std::vector<std::array<Img<uint16_t>, 3>>& faces) {
  const int W = pyramid[0].w, H = pyramid[0].h;
  std::array<Img<uint16_t>, 2> out = {Img<uint16_t>(W, H), Img<uint16_t>(W, H)};
  // A gain of 1024 leaves the picture's brightness alone and a specular value of 0 adds nothing;
  // this is the answer when there is no light to show.
  std::fill(out[0].p.begin(), out[0].p.end(), uint16_t(1024));
  if (faces.empty()) return out;
  const int w = faces.back()[0].w, h = faces.back()[0].h;
  std::array<Img<uint16_t>, 3> merged = {Img<uint16_t>(w, h), Img<uint16_t>(w, h), Img<uint16_t>(w, h)};
  // Where faces overlap, the stronger light wins per map and sample; adding them up would brighten
  // the overlap twice.
  for (const auto& f : faces)
    for (int e = 0; e < 3; ++e)
      for (int i = 0; i < w * h; ++i)
        if (f[size_t(e)].p[size_t(i)] > merged[size_t(e)].p[size_t(i)])
          merged[size_t(e)].p[size_t(i)] = f[size_t(e)].p[size_t(i)];
  Img<uint16_t> C(w, h);
  // The first light raises the gain and the second lowers it by 384 / 1024: values of 1000 and 800
  // give 1000 - 300 + 1024 = 1724. A strong second light alone would go negative and is clamped to
  // 0.
  for (int i = 0; i < w * h; ++i)
    C.p[size_t(i)] = uint16_t(
        std::clamp(std::trunc(merged[0].p[size_t(i)] * 1024.0 / 1024 - merged[1].p[size_t(i)] * 384.0 / 1024 + 1024),
                   0.0, 65535.0));

  // A gain of 1024 is not enough to call a sample quiet, since the two diffuse lights can cancel:
  // 3 and 8 give 3 - 3 + 1024. So the second map is checked as well.
  const auto quietRow = [&](int y, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      if (C.at(x, y) != 1024 || merged[1].at(x, y) != 0) return false;
    return true;
  };
  const auto quietColumn = [&](int x, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      if (C.at(x, y) != 1024 || merged[1].at(x, y) != 0) return false;
    return true;
  };
  // The scans stop on the quiet row just outside the light, or at the map's edge if light reaches
  // it. Once the wholly quiet map has returned, some row is lit, and that ends the loop from the
  // other end.
  int y0 = 0, yb = h;
  if (quietRow(0, 0, w)) {
    while (y0 + 1 < h && quietRow(y0 + 1, 0, w)) ++y0;
    if (y0 == h - 1) return out;  // nothing lit: neutral maps
  }
  if (quietRow(h - 1, 0, w)) {
    yb = h - 1;
    while (quietRow(yb - 1, 0, w)) --yb;
  }
  int x0 = 0, xr = w;
  // Columns are tested only over the rows found above, so the rows must come first.
  if (quietColumn(0, y0, yb))
    while (quietColumn(x0 + 1, y0, yb)) ++x0;
  if (quietColumn(w - 1, y0, yb)) {
    xr = w - 1;
    while (quietColumn(xr - 1, y0, yb)) --xr;
  }
  const int rw = xr - x0 + 1, rh = yb - y0 + 1;
  // A margin of five samples on each side leaves room for the light to spread as it is enlarged
  // and smoothed.
  int x = std::max(x0 - 5, 0), y = std::max(y0 - 5, 0), cw = std::min(rw + 10, w), ch = std::min(rh + 10, h);
  // A rectangle that reaches the last column is widened to the whole map, and likewise for rows.
  // With w = 27, x = 15 and cw = 15, 30 exceeds 26, so all 27 columns are taken.
  if (x + cw > w - 1) x = 0, cw = w;
  if (y + ch > h - 1) y = 0, ch = h;

  Img<uint16_t> gain(cw, ch), specular(cw, ch);
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) gain.at(c, r) = C.at(x + c, y + r), specular.at(c, r) = merged[2].at(x + c, y + r);
  // Three rounds bring the rectangle from level 3 to full size. Each one doubles both maps and
  // smooths them under the next finer picture level, so the light follows finer edges step by
  // step.
  for (int level = 2; level >= 0; --level) {
    const int f = 1 << (3 - level);
    gain = ByFactor(gain, 2, f * cw, f * ch);
    specular = ByFactor(specular, 2, f * cw, f * ch);
    const Set3& l = pyramid[size_t(level)];
    Set3 guides = MakeSet3(f * cw, f * ch, true), sources = MakeSet3(f * cw, f * ch, true);
    for (int r = 0; r < f * ch; ++r)
      for (int c = 0; c < f * cw; ++c) {
        // Enlarged coordinates can pass the level's edge, because the level sizes were rounded;
        // its last column and row are repeated there.
        const int u = std::clamp(f * x + c, 0, l.w - 1), v = std::clamp(f * y + r, 0, l.h - 1);
        guides.p0.at(c, r) = l.p0.at(u, v), guides.p1.at(c, r) = l.p1.at(u, v), guides.p2.at(c, r) = l.p2.at(u, v);
        // Gain and specular go through a single run as two channels and so share the same choice
        // of neighbours.
        sources.p0.at(c, r) = gain.at(c, r), sources.p1.at(c, r) = int16_t(specular.at(c, r));
      }
    AsfRecord rec;
    AsfLoad(&rec, guides, 2, sources, 0, 35, 64, 18);
    RunAsf(&rec);
    for (int i = 0; i < f * cw * f * ch; ++i) {
      gain.p[size_t(i)] = uint16_t(std::clamp<int64_t>(rec.outputs[0].p[size_t(i)], 0, 65535));
      specular.p[size_t(i)] = uint16_t(std::clamp<int64_t>(rec.outputs[1].p[size_t(i)], 0, 65535));
    }
  }
  for (int r = 0; r < 8 * ch; ++r)
    for (int c = 0; c < 8 * cw; ++c)
      if (8 * x + c < W && 8 * y + r < H)
        out[0].at(8 * x + c, 8 * y + r) = gain.at(c, r), out[1].at(8 * x + c, 8 * y + r) = specular.at(c, r);
  return out;
}

TEST(FaceRelightLiteral, Composition) {
  Rng rng(99);
  // On 203 x 150 the full-size rectangle can reach past the picture's right edge and is pasted clipped;
  // on 256 x 160 the level-3 maps are an eighth of the picture, so a rectangle of their full width or
  // height covers the picture to its edges.
  for (const auto& size : {std::array<int, 2>{203, 150}, std::array<int, 2>{256, 160}}) {
    SCOPED_TRACE(size[0]);
    const auto [pyramid, literalPyramid] = Pyramids(rng, size[0], size[1]);
    const int w = pyramid[3].width, h = pyramid[3].height;
    // The composition takes its pyramid, which every trial reads afresh.
    const auto pyramidCopy = [&pyramid = pyramid] {
      // The planes are cloned one by one, so each trial hands over a pyramid of its own and the
      // first stays whole for the next.
      std::array<FaceSet, 6> copy;
      for (size_t l = 0; l < copy.size(); ++l) {
        copy[l].width = pyramid[l].width;
        copy[l].height = pyramid[l].height;
        copy[l].p0 = ClonePlane(pyramid[l].p0.view());
        copy[l].p1 = ClonePlane(pyramid[l].p1.view());
        copy[l].p2 = ClonePlane(pyramid[l].p2.view());
      }
      return copy;
    };
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(trial);
      std::vector<LightMaps> faces;
      std::vector<std::array<Img<uint16_t>, 3>> literalFaces;
      // The number is drawn again at each check, so about a quarter of the trials have no face and
      // must give neutral maps.
      for (int k = 0; k < Pick(rng, 0, 3); ++k) {
        // Light where the face is, nothing elsewhere; some faces reach the map's edges.
        const int x0 = trial % 4 == 3 ? 0 : Pick(rng, 0, w - 2), y0 = Pick(rng, 0, h - 2);
        const int x1 = trial % 4 == 2 ? w : Pick(rng, x0 + 1, w), y1 = Pick(rng, y0 + 1, h);
        LightMaps maps;
        std::array<Img<uint16_t>, 3> literalMaps;
        for (int e = 0; e < 3; ++e) {
          maps[size_t(e)] = Plane<uint16_t>::Zeroed(size_t(w), size_t(h));
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) maps[size_t(e)].row(y)[x] = uint16_t(Pick(rng, 0, 4095));
          literalMaps[size_t(e)] = FromPlane(PlaneView<const uint16_t>(maps[size_t(e)].view()));
        }
        faces.push_back(std::move(maps));
        literalFaces.push_back(literalMaps);
      }
      const RelightMaps got = ComposeRelightMaps(pyramidCopy(), faces);
      const auto want = Compose(literalPyramid, literalFaces);
      ExpectSame(want[0], got.gain, "gain");
      ExpectSame(want[1], got.specular, "specular");
    }
  }
}

// ---- The picture to luma and chroma

TEST(FaceRelightLiteral, ColourConversion) {
  Rng rng(601);
  const int w = 37, h = 9;
  // Interleaved pixels of three and four samples, and separate planes (a step of one), each row padded;
  // odd widths leave last columns past the eight-column groups.
  for (const int step : {3, 4, 1})
    for (const bool avx2 : {true, false}) {
      SCOPED_TRACE(step);
      DisableAvx2ForTesting(!avx2);
      // Strides count samples, not bytes. Interleaved colours lie one sample apart; separate
      // planes follow one another, a whole padded plane apart.
      const int stride = step * w + 5, planeStride = step == 1 ? stride * h : 1;
      std::vector<uint16_t> pixels(size_t(stride) * h * (step == 1 ? 3 : 1));
      // One sample in six is set to full scale to bring up the clamps.
      for (auto& v : pixels) v = uint16_t(Pick(rng, 0, 5) == 0 ? 65535 : Pick(rng, 0, 65535));
      RgbInput in;
      for (int c = 0; c < 3; ++c) in.channel[c] = pixels.data() + c * planeStride;
      in.pixelStep = size_t(step);
      in.rowStride = stride;
      in.width = w;
      in.height = h;
      const FaceSet got = ConvertToYCbCr(in);
      Set3 want = MakeSet3(w, h, true);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t at = size_t(y) * stride + size_t(step) * x;
          const double R = pixels[at], G = pixels[at + planeStride], B = pixels[at + 2 * size_t(planeStride)];
          // The luma factors add up to 4096, so a grey keeps its value. The added 2048 rounds
          // before the cut to an integer.
          const int32_t Y = int32_t(std::clamp((1224 * R + 2404 * G + 468 * B + 2048) / 4096, 0.0, 65535.0));
          const int32_t Cb = int32_t(std::clamp((2048 * B - 1357 * G - 691 * R + 2048) / 4096, -32768.0, 32767.0));
          const int32_t Cr = int32_t(std::clamp((2048 * R - 1715 * G - 334 * B + 2048) / 4096, -32768.0, 32767.0));
          want.p0.at(x, y) = uint16_t(Y >> 8);
          // Division cuts toward zero where a shift would go down: -15 / 256 is 0, but -15 >> 8 is
          // -1.
          want.p1.at(x, y) = int16_t(Cb / 256);
          want.p2.at(x, y) = int16_t(Cr / 256);
        }
      ExpectSame(want, got, "conversion");
    }
  DisableAvx2ForTesting(false);
  // The clamps at full scale, worked by hand. White: luma clamped from 65535.5, Cr -15 before the 8-bit
  // step, 0 after it. Full blue and full red: Cb and Cr come to 32768 and clamp to 32767, 127 after the
  // step (not 128); the rest truncate toward zero.
  struct Extreme {
    uint16_t rgb[3];
    int y, cb, cr;
  };
  const Extreme extremes[] = {{{65535, 65535, 65535}, 255, 0, 0},
                              {{0, 0, 65535}, 29, 127, -20},
                              {{65535, 0, 0}, 76, -43, 127},
                              {{65535, 65535, 0}, 226, -127, 20}};
  for (const Extreme& e : extremes)
    for (const bool avx2 : {true, false}) {
      SCOPED_TRACE(testing::Message() << e.rgb[0] << " " << e.rgb[1] << " " << e.rgb[2] << " avx2 " << avx2);
      DisableAvx2ForTesting(!avx2);
      // Nine equal pixels: a group of eight columns and one on its own.
      std::vector<uint16_t> pixels;
      for (int x = 0; x < 9; ++x) pixels.insert(pixels.end(), e.rgb, e.rgb + 3);
      RgbInput one;
      for (int c = 0; c < 3; ++c) one.channel[c] = pixels.data() + c;
      one.pixelStep = 3;
      one.rowStride = 27;
      one.width = 9;
      one.height = 1;
      const FaceSet got = ConvertToYCbCr(one);
      // Column 0 belongs to the group of eight and column 8 is the one left over, so both paths
      // have to agree on the clamped values.
      for (const int x : {0, 8}) {
        EXPECT_EQ(got.p0.row(0)[x], e.y);
        EXPECT_EQ(got.p1.row(0)[x], e.cb);
        EXPECT_EQ(got.p2.row(0)[x], e.cr);
      }
    }
  DisableAvx2ForTesting(false);

  // A picture that lacks a colour gives planes of zeros, whatever the memory they take held before.
  for (int lacking = 0; lacking < 3; ++lacking) {
    SCOPED_TRACE(lacking);
    {
      // The set is filled and released before the conversion runs, so that its memory may be
      // handed out again still holding these values. The inner scope is what releases it in time.
      FaceSet dirty = AllocateFaceSet(w, h, true);
      for (int y = 0; y < h; ++y) {
        std::fill_n(dirty.p0.row(y), w, uint16_t{0x5a5a});
        std::fill_n(dirty.p1.row(y), w, int16_t{-0x5a5a});
        std::fill_n(dirty.p2.row(y), w, int16_t{0x2a2a});
      }
    }
    // There is a single grey pixel behind a picture said to be 37 x 9, so this relies on the
    // conversion reading no samples once a colour is lacking.
    const uint16_t grey[3] = {30000, 30000, 30000};
    RgbInput partial;
    for (int c = 0; c < 3; ++c) partial.channel[c] = grey + c;
    partial.pixelStep = 3;
    partial.rowStride = 3;
    partial.width = w;
    partial.height = h;
    partial.channel[lacking] = nullptr;
    ExpectSame(MakeSet3(w, h, true), ConvertToYCbCr(partial), "lacking a colour");
  }
}

}  // namespace
}  // namespace xel::facerelighting
