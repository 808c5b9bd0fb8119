#include "render/hdr_output.h"

#include <algorithm>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "core/pq.h"

namespace xel::render {
namespace {

constexpr int kToneEntries = 65536;
constexpr int kDecodeEntries = 65536, kEncodeEntries = 80000, kIntensityEntries = 1024;
constexpr double kCodeMax = 65535.0;
constexpr double kPqMax = 1023.0;      // the ICtCp road works on 10-bit code values
constexpr double kChromaSpread = 1.3;  // Ct and Cp are narrowed by this before the return

// BT.2100 RGB to LMS in 1/4096.
constexpr double kRgbToLms[9] = {0.412109375,    0.52392578125,  0.06396484375,  //
                                 0.166748046875, 0.720458984375, 0.11279296875,  //
                                 0.024169921875, 0.075439453125, 0.900390625};
// L'M'S' to Ct and Cp.
constexpr double kLmsToCt[3] = {1.61376953125, -3.323486328125, 1.709716796875};
constexpr double kLmsToCp[3] = {4.378173828125, -4.24560546875, -0.132568359375};
// ICtCp back to L'M'S'.
constexpr double kCtToL = 0.008609037037932726, kCpToL = 0.11102962500302596;
constexpr double kCtToS = 0.5600313357106792, kCpToS = 0.32062717498731885;
// LMS back to RGB.
constexpr double kLmsToRgb[9] = {3.436606694333079,     -2.5064521186562705,  0.06984542432319149,  //
                                 -0.7913295555989289,   1.983600451792291,    -0.192270896193362,   //
                                 -0.025949899690592672, -0.09891371471172646, 1.1248636144023192};

double ToneLookup(const double* tone, double v) {
  v = std::clamp(v, 0.0, kCodeMax);
  const int i = TruncateLane(v);
  const double f = std::min(v - i, 1.0);
  const int i1 = std::min(i + 1, kToneEntries - 1);
  return (1.0 - f) * tone[i] + f * tone[i1];
}

// The same for four samples, lane by lane. A NaN keeps its NaN offset (reading entry 0), as above.
[[gnu::always_inline]] inline lanes::F64x4 ToneLookup(const double* tone, lanes::F64x4 v) {
  return LookupLanes(v, tone, kToneEntries, [](lanes::F64x4 x, lanes::F64x4 i, lanes::F64x4 at, lanes::F64x4 above) {
    const lanes::F64x4 one = lanes::SplatDouble(1.0), offset = x - i;
    const lanes::F64x4 f = one < offset ? one : offset;
    return (1.0 - f) * at + f * above;
  });
}

double Dot(const double* row, double a, double b, double c) { return row[0] * a + row[1] * b + row[2] * c; }

}  // namespace

HdrTables HdrTables::From(const RenderContext& ctx) {
  const double* block = ctx.hdrBlock;
  return {block, block + kToneEntries, block + kToneEntries + kColourTableEntries, ctx.decodeTable, ctx.encodeTable};
}

Rgb HdrRoad(const HdrTables& t, Rgb in) {
  const Rgb toned{ToneLookup(t.tone, in.r), ToneLookup(t.tone, in.g), ToneLookup(t.tone, in.b)};
  const Rgb looked = Lut3dTetrahedral33(toned.r, toned.g, toned.b, t.colour);
  const double r = LookupLut65536(looked.r, t.decode);
  const double g = LookupLut65536(looked.g, t.decode);
  const double b = LookupLut65536(looked.b, t.decode);

  auto encodeLms = [&](const double* row) { return kPqMax * LookupLut80000(8.0 * Dot(row, r, g, b), t.encode); };
  const double l = encodeLms(kRgbToLms), m = encodeLms(kRgbToLms + 3), s = encodeLms(kRgbToLms + 6);

  double intensity = 0.5 * l + 0.5 * m;
  intensity = LookupLut1024(std::clamp(intensity, 0.0, kPqMax), t.intensity);
  const double ct = Dot(kLmsToCt, l, m, s) / kChromaSpread;
  const double cp = Dot(kLmsToCp, l, m, s) / kChromaSpread;

  auto decode = [&](double v) { return LookupLut65536(v / kPqMax * kCodeMax, t.decode); };
  const double l2 = decode(intensity + kCtToL * ct + kCpToL * cp);
  const double m2 = decode(intensity - kCtToL * ct - kCpToL * cp);
  const double s2 = decode(intensity + kCtToS * ct - kCpToS * cp);

  auto encode = [&](const double* row) {
    return std::clamp(kCodeMax * LookupLut80000(8.0 * Dot(row, l2, m2, s2), t.encode), 0.0, kCodeMax);
  };
  const Rgb coded{encode(kLmsToRgb), encode(kLmsToRgb + 3), encode(kLmsToRgb + 6)};
  const Rgb out = Lut3dTetrahedral33(coded.r, coded.g, coded.b, BuiltinColourTable());
  return {std::clamp(out.r, 0.0, kCodeMax), std::clamp(out.g, 0.0, kCodeMax), std::clamp(out.b, 0.0, kCodeMax)};
}

namespace {

constexpr int kChunk = 64;  // pixels per pass: each row of doubles stays in the first-level cache

// Rows of the three channels (or the three cone responses) of a chunk.
using ChunkRows = double[3][kChunk];

// The road over up to kChunk pixels, as passes over rows, each the one-sample form's formula for its stage;
// the look-ups take four samples at a time.
inline void HdrRoadChunk(const HdrTables& t, double* r, double* g, double* b, int n) {
  ChunkRows a{}, c;  // a is cleared only to quiet a false warning: every pass writes the columns it reads
  double* const in[3] = {r, g, b};
  for (int k = 0; k < 3; ++k)
    lanes::ForColumns<lanes::F64x4, double, 4>(0, n, [&](int i, auto lane) {
      using V = typename decltype(lane)::type;
      lanes::Store(a[k] + i, ToneLookup(t.tone, lanes::Load<V>(in[k] + i)));
    });
  Lut3dTetrahedral33Row(t.colour, a[0], a[1], a[2], c[0], c[1], c[2], n);
  for (int k = 0; k < 3; ++k) LookupLinearRow(t.decode, kDecodeEntries, c[k], a[k], n);

  ChunkRows lms;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < n; ++i) lms[k][i] = 8.0 * Dot(kRgbToLms + 3 * k, a[0][i], a[1][i], a[2][i]);
    LookupLinearRow(t.encode, kEncodeEntries, lms[k], lms[k], n);
    for (int i = 0; i < n; ++i) lms[k][i] = kPqMax * lms[k][i];
  }
  double intensity[kChunk], ct[kChunk], cp[kChunk];
  for (int i = 0; i < n; ++i) intensity[i] = std::clamp(0.5 * lms[0][i] + 0.5 * lms[1][i], 0.0, kPqMax);
  if (t.intensity != nullptr) LookupLinearRow(t.intensity, kIntensityEntries, intensity, intensity, n);
  for (int i = 0; i < n; ++i) {
    ct[i] = Dot(kLmsToCt, lms[0][i], lms[1][i], lms[2][i]) / kChromaSpread;
    cp[i] = Dot(kLmsToCp, lms[0][i], lms[1][i], lms[2][i]) / kChromaSpread;
  }

  // The return to cone responses, each decoded at its code on the 16-bit scale.
  for (int i = 0; i < n; ++i) {
    c[0][i] = (intensity[i] + kCtToL * ct[i] + kCpToL * cp[i]) / kPqMax * kCodeMax;
    c[1][i] = (intensity[i] - kCtToL * ct[i] - kCpToL * cp[i]) / kPqMax * kCodeMax;
    c[2][i] = (intensity[i] + kCtToS * ct[i] - kCpToS * cp[i]) / kPqMax * kCodeMax;
  }
  for (int k = 0; k < 3; ++k) LookupLinearRow(t.decode, kDecodeEntries, c[k], c[k], n);
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < n; ++i) a[k][i] = 8.0 * Dot(kLmsToRgb + 3 * k, c[0][i], c[1][i], c[2][i]);
    LookupLinearRow(t.encode, kEncodeEntries, a[k], a[k], n);
    for (int i = 0; i < n; ++i) a[k][i] = std::clamp(kCodeMax * a[k][i], 0.0, kCodeMax);
  }
  BuiltinColourTableRow(a[0], a[1], a[2], c[0], c[1], c[2], n);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i) in[k][i] = std::clamp(c[k][i], 0.0, kCodeMax);
}

}  // namespace

// Compiled twice, once for AVX2.
void HdrRoadRow(const HdrTables& tables, double* r, double* g, double* b, int count) {
  Vectorised([&] {
    for (int first = 0; first < count; first += kChunk)
      HdrRoadChunk(tables, r + first, g + first, b + first, std::min(kChunk, count - first));
  });
}

Levels LevelsOf(const RenderParams& p) {
  return {static_cast<double>(WrapSub(p.whiteLevel, p.blackLevel)), p.blackLevel / 16383.0 * kCodeMax};
}

namespace {

struct PqLuminanceCodes {
  double luminance[65536];

  PqLuminanceCodes() {
    for (int code = 0; code < 65536; ++code) luminance[code] = PqToLuminance(code);
  }
};

}  // namespace

// The table lies in the library's own storage, filled once by its first caller (about 3 ms; the others wait
// for it): a table made for each call would cost a call of a few rows as much again, and one from the heap
// would be a request that a host's allocator could refuse halfway through a call, for the same 512 KB.
const double* PqLuminanceTable() {
  static const PqLuminanceCodes table;
  return table.luminance;
}

}  // namespace xel::render
