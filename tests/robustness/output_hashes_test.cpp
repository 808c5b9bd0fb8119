// The bytes every call of the table leaves behind, held against hashes recorded beside this file: a change
// that is meant to make the library faster or clearer must leave every one of them as it was. Each case runs
// on 1, 3 and 8 worker threads, with and without AVX2, and every run must give the recorded hash.
//
// To record the file anew (only after a change that is meant to change pictures):
//   XEL_RECORD_OUTPUT_HASHES=tests/robustness/output_hashes.txt build/output_hashes/xel_tests_output_hashes
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "call_table.h"
#include "core/camera_model.h"
#include "core/camera_traits.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "detail/detail_params.h"
#include "neutral_render.h"
#include "xel/faces.h"
#include "xel/lens.h"
#include "xel/properties.h"

namespace xel::calls {
namespace {

// 64-bit FNV-1a.
uint64_t HashBytes(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

// A setting changed on a prepared call before it runs.
using Tweak = std::function<void(Call&)>;

struct Case {
  std::string name;
  const Row* row;
  uint32_t width, height;
  std::optional<std::array<int32_t, 4>> region;
  std::vector<Tweak> tweaks;
  // Large enough for its passes' rows to go out over the pool in runs: the thread sanitizer takes it too.
  bool pooled = false;
};

// ---- Settings of the development road ---------------------------------------------------------------------

Tweak NoiseGroup(uint32_t group) {
  return [group](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_NR_GROUP, group); };
}
// The luminance and chroma steps of the noise reduction.
Tweak Strengths(double luma, double chroma) {
  return [luma, chroma](Call& c) {
    c.settings.Set<double>(XEL_PROP_ALT_ISO_INDEX, luma);
    c.settings.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, chroma);
  };
}
Tweak FastKernels(uint32_t on) {
  return [on](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_FAST_KERNELS, on); };
}
Tweak WhiteLevel12(uint32_t level) {
  return [level](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, level); };
}
Tweak ClipFlag(uint32_t on) {
  return [on](Call& c) { c.settings.Set<uint32_t>(XEL_PROP_CLIP_FLAG, on); };
}
// The demosaic mode word of the clipping record (byte 72).
Tweak DemosaicMode(int32_t mode) {
  return [mode](Call& c) {
    auto record = c.settings.Get<std::array<uint8_t, 112>>(XEL_PROP_CLIP_RECORD);
    std::memcpy(&record[72], &mode, sizeof mode);
    c.settings.Set(XEL_PROP_CLIP_RECORD, record);
  };
}

// Words of the interpolation record from byte 12 on: the green mismatch threshold, then the 3 x 3 and
// 5 x 5 sign consensus (each on or off, then its threshold).
Tweak InterpolationWords(std::array<int32_t, 5> words) {
  return [words](Call& c) {
    auto record = c.settings.Get<std::array<uint8_t, 520>>(XEL_PROP_INTERP_RECORD);
    std::memcpy(&record[12], words.data(), sizeof words);
    c.settings.Set(XEL_PROP_INTERP_RECORD, record);
  };
}

// The Bayer pre-pass's own block in the full layout, its kernels passing the mosaic through where the
// filter is not designed: a threshold for each 2 x 2 position, a mark radius and a blend weight for each
// site, the blend on, and the marks counted in the sample's own colour or in all colours.
Tweak PrePassBlock(int16_t allColours) {
  return [allColours](Call& c) {
    std::vector<int16_t> words(150, 0);
    words[1] = int16_t(2 * words.size());  // the block's size in bytes
    size_t w = 2;
    words[w + 8] = words[w + 9 + 8] = 16384;  // the centre taps of H0 and V0
    words[w + 72] = 16384;                    // the first term's weight
    w += 76;
    for (int16_t v : {5000, 5400, 6000, 4600, 1, 3, 2, 0, 0, 0, 1}) words[w++] = v;  // marks, radii, on
    for (int16_t v : {96, 128, 40, 1}) words[w++] = v;                               // the blend
    for (int site = 0; site < 3; ++site) {
      for (int16_t v : {0, 0, 16383, 16383, 16383, 0, 0, 0}) words[w++] = v;  // the upper bounds
      for (int16_t v : {512, 4512, 0, 512, 2112, 128, 51, 26}) words[w++] = v;
    }
    ++w;
    for (int16_t v : {136, 60, 1, 1, 0, 5, 0}) words[w++] = v;  // pass 3
    words[w] = allColours;
    c.settings.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, words.data(), 2 * words.size());
  };
}

// The green lift weighed by the ratio of the other channel to green (byte 76), between the bounds at 80.
Tweak ClipRatioSwitch() {
  return [](Call& c) {
    auto record = c.settings.Get<std::array<uint8_t, 112>>(XEL_PROP_CLIP_RECORD);
    record[76] = 1;
    const double bounds[4] = {0.9, 0.2, 0.8, 0.3};
    std::memcpy(&record[80], bounds, sizeof bounds);
    c.settings.Set(XEL_PROP_CLIP_RECORD, record);
  };
}

struct Size {
  uint32_t width, height;
};

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string RegionName(const std::array<int32_t, 4>& r) {
  std::string name = "region";
  for (int32_t v : r) name += (v < 0 ? "_m" : "_") + std::to_string(v < 0 ? -v : v);
  return name;
}

// Rows that refuse a region reaching past the picture's borders.
bool KeepsRegionInside(const Row& row) {
  return std::strcmp(row.name, "circuit44") == 0 || std::strcmp(row.name, "circuit45") == 0;
}

// A region away from the origin, inside the picture, and one that runs past its right and bottom borders
// (or, for a row that refuses that, one that ends on them).
std::vector<std::array<int32_t, 4>> RegionsOf(const Row& row, Size s) {
  const int32_t w = int32_t(s.width), h = int32_t(s.height);
  const int32_t x = w / 2 + 1, y = h / 3;
  if (KeepsRegionInside(row)) return {{w / 4 + 1, h / 4 + 1, w / 2, h / 2}, {x, y, w - x, h - y}};
  return {{w / 4 + 1, h / 4 + 1, w / 2, h / 2}, {x, y, w, h}};
}

// Rows whose call keeps its own fixed size whatever it is asked for.
bool FixedSize(const Row& row) {
  for (const char* name : {"circuit43", "setup", "distortion", "lens_prepare"})
    if (std::strcmp(row.name, name) == 0) return true;
  return false;
}

// Rows that refuse a picture of one pixel.
bool TakesOnePixel(const Row& row) {
  for (const char* name : {"circuit47", "lens_restore", "lens_restore_kept"})
    if (std::strcmp(row.name, name) == 0) return false;
  return true;
}

void Add(std::vector<Case>* cases, const Row& row, Size size, std::optional<std::array<int32_t, 4>> region = {},
         std::string setting = {}, std::vector<Tweak> tweaks = {}) {
  std::string name = row.name;
  name.append("/").append(SizeName(size));
  if (region) name.append("/").append(RegionName(*region));
  if (!setting.empty()) name.append("/").append(setting);
  cases->push_back({name, &row, size.width, size.height, region, std::move(tweaks)});
}

// ---- Settings of the hardware-model noise reduction ------------------------------------------------------

template <class T>
Tweak SetProperty(uint32_t id, T value) {
  return [id, value](Call& c) { c.settings.Set<T>(id, value); };
}
Tweak Iso(uint32_t iso) { return SetProperty<uint32_t>(XEL_PROP_ISO_SPEED, iso); }
Tweak NrLevel(double level) { return SetProperty<double>(XEL_PROP_NR_LEVEL, level); }
// The sensor's whole frame and the optical centre at its middle.
void FrameAndCentre(Call& c, uint32_t width, uint32_t height) {
  std::array<uint8_t, 48> offsets{};
  const uint32_t frame[2] = {width, height};
  std::memcpy(&offsets[24], frame, sizeof frame);
  c.settings.Set(XEL_PROP_IMAGE_OFFSETS, offsets);
  c.settings.Set(XEL_PROP_OPTICAL_CENTRE, std::array<double, 2>{width / 2.0, height / 2.0});
}
// A falloff gain that rises to 2.6 at the corners of a 6000 x 4000 frame; the fine levels' smoothing
// follows its largest value.
Tweak RadialGain() {
  return [](Call& c) {
    FrameAndCentre(c, 6000, 4000);
    c.settings.Set<uint32_t>(XEL_PROP_RADIAL_GAIN_ON, 1);
    c.settings.Set(XEL_PROP_RADIAL_GAIN_CURVE,
                   std::array<double, 10>{1.0, 1.02, 1.06, 1.12, 1.2, 1.35, 1.55, 1.8, 2.2, 2.6});
    c.settings.Set<double>(XEL_PROP_RADIAL_GAIN_RADIUS, 21.6);
  };
}
// The noise reduction's thresholds raised with the distance from the optical centre of the picture's own
// frame: a gain block that sets all 33 gains the stages read, rising from 1.0 to 2.125 (gain i is
// (w_i + 256) x 1024 / 256). The gains past the block's count are 0, so a shorter block or a frame larger
// than the picture would switch the thresholds off over most of it.
Tweak NrGainTable(Size size) {
  return [size](Call& c) {
    FrameAndCentre(c, size.width, size.height);
    constexpr uint16_t kGains = 33;
    uint16_t words[64] = {kGains, 256, 64, 3};
    for (uint16_t i = 0; i < kGains; ++i) words[4 + i] = static_cast<uint16_t>(9 * i * i / 32);
    std::array<uint8_t, 128> block{};
    std::memcpy(block.data(), words, sizeof words);
    c.settings.Set(XEL_PROP_NR_GAIN_TABLE, block);
  };
}
// The tone table with a 16-bit index, read instead of the tone curve.
Tweak WideToneTable() {
  return [](Call& c) {
    c.settings.Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 1);
    std::vector<uint32_t> tone(131072);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = uint32_t(std::lround(65535 * std::pow(double(std::min<size_t>(i, 65535)) / 65535.0, 1 / 2.4)));
    c.settings.SetBytes(XEL_PROP_TONE_TABLE_WIDE, tone.data(), tone.size() * sizeof(uint32_t));
  };
}
// The lateral colour aberration of the third plane: red 0.3 % larger than green at the corners.
Tweak Aberration() {
  return [](Call& c) {
    const XelLensColorAberrationRecord record = calls::CornerAberrationRecord();
    c.settings.SetBytes(XEL_PROP_LENS_CA_RECORD, &record, sizeof(record));
    c.settings.Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
    c.settings.Set<double>(XEL_PROP_CA_RED, 4.0);
    c.settings.Set<double>(XEL_PROP_CA_BLUE, -3.0);
  };
}

// ---- Settings of the renderers ---------------------------------------------------------------------------

// The renderers' calls keep their context first; a setting changes it, and keeps any table it adds.
using RenderSetting = std::function<void(reference::NeutralRender&, Call&)>;
Tweak OnRender(RenderSetting setting) {
  return [setting](Call& c) { setting(*static_cast<reference::NeutralRender*>(c.keep.front().get()), c); };
}
template <class T>
T* Kept(Call& c, std::vector<T> values) {
  auto kept = std::make_shared<std::vector<T>>(std::move(values));
  c.keep.push_back(kept);
  return kept->data();
}
template <class T, class F>
std::vector<T> Table(size_t n, F f) {
  std::vector<T> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<T>(f(static_cast<int64_t>(i)));
  return t;
}
std::vector<int32_t> Gamma(double exponent) {
  return Table<int32_t>(65536, [=](int64_t i) { return std::lround(65535.0 * std::pow(i / 65535.0, exponent)); });
}

// Every unit of the chain switched on with values that move the picture: bent tone tables, falling
// saturation and magnitude gains, the hue-sector gain, the chroma limit and scale, cross-coupling, offsets,
// and a picture raised to 2.5 times the scene so that the caps and clamps bite.
Tweak Shaped() {
  return OnRender([](reference::NeutralRender& n, Call& c) {
    XelRenderContext& ctx = n.ctx;
    XelRenderParams& p = n.params;
    for (auto* plane : {&n.in.r, &n.in.g, &n.in.b})
      for (uint16_t& v : *plane) v = static_cast<uint16_t>(std::min(v * 5 / 2, 65535));
    n.luma = reference::LumaOf(n.in);
    ctx.inLuma = n.luma.data();
    ctx.toneTableA = Kept(c, Gamma(0.8));
    ctx.toneTableB = Kept(c, Gamma(1.15));
    ctx.toneTableC = Kept(c, Gamma(0.9));
    ctx.chromaCurve65536 = Kept(c, Table<int32_t>(65536, [](int64_t i) { return (i - 32768) * 9 / 8; }));
    ctx.chromaMagGain = Kept(c, Table<uint16_t>(32768, [](int64_t i) { return 150 - (i >> 9); }));
    ctx.satTableBySat = Kept(c, Table<uint16_t>(1024, [](int64_t i) { return 1100 - i / 3; }));
    ctx.satTablePos = Kept(c, Table<uint16_t>(1024, [](int64_t i) { return 1000 - i / 4; }));
    ctx.satTableNeg = Kept(c, Table<uint16_t>(1024, [](int64_t i) { return 1024 - i / 2; }));
    ctx.satTableGb = Kept(c, Table<uint16_t>(1024, [](int64_t i) { return 900 + (i % 200); }));
    ctx.satTableMark = nullptr;
    ctx.codeLimit = 60000;
    ctx.inputLimit = 50000;
    ctx.scaledLimit = 52000;
    ctx.matrixLimitR = 50000, ctx.matrixLimitG = 51000, ctx.matrixLimitB = 49000;
    ctx.levelLimitR = ctx.levelLimitG = ctx.levelLimitB = 45000;
    ctx.levelPercent = 90;
    ctx.chromaCap = 9000;
    ctx.gainC1Pos = 150, ctx.gainC1Neg = 110, ctx.gainC2Pos = 140, ctx.gainC2Neg = 120;
    ctx.skewA = 40, ctx.skewB = -56, ctx.skewC = 24, ctx.skewD = 72;
    ctx.offsetEnable = 1, ctx.offsetR = 120, ctx.offsetG = -80, ctx.offsetB = 40;
    ctx.satWeightR = 900, ctx.satWeightG = 1000, ctx.satWeightB = 800;

    XelHueGainUnit& h = p.hueGain;
    h.bypass = 0;
    for (int s = 0; s < 6; ++s) {
      h.lumaKnot1[s] = 40 + 10 * s, h.lumaKnot2[s] = 900 + 20 * s;
      h.lumaSlope1[s] = 12, h.lumaSlope2[s] = 3 + s, h.lumaSlope3[s] = 2;
      h.lumaOffset1[s] = 600, h.lumaOffset2[s] = 800 - 20 * s, h.lumaOffset3[s] = 900;
      h.saturationWeight[s] = 400 + 60 * s, h.saturationFraction[s] = s == 5 ? 40 : 8 + 4 * s;
      h.curveKnot1[s] = 200, h.curveKnot2[s] = 500 + 30 * s, h.curveKnot3[s] = 900;
      h.curveSlope1[s] = 20, h.curveSlope2[s] = 40, h.curveSlope3[s] = 30 - 2 * s, h.curveSlope4[s] = 16;
      h.curveOffset1[s] = 700, h.curveOffset2[s] = 800, h.curveOffset3[s] = 900 + 10 * s, h.curveOffset4[s] = 1000;
    }
    h.minFloor = 100, h.midFloor = 200, h.hueOffset = 20;
    h.channelOffset[0] = 10, h.channelOffset[1] = 20, h.channelOffset[2] = 5, h.offsetShiftCode = 2;
    const int32_t weightC1[3] = {0, -3, 14}, weightC2[3] = {11, -6, 0};
    for (int k = 0; k < 3; ++k) h.channelWeightC1[k] = weightC1[k], h.channelWeightC2[k] = weightC2[k];

    p.lumaMix = {3, 5};
    p.lumaIndex = {2, 0, 0, 1, 100, 300, 500, 700, 900, 400};
    XelChromaLimitUnit& l = p.chromaLimit;
    for (int k = 0; k < 3; ++k) {
      l.levelMode[k] = k == 1;
      l.levelRule[k] = {600 + 100 * k, k != 2, 90, 40, 700, 300};
      l.limit[k] = {0x160 + k, 0x25a, 0x800, 0x1300 + 900, 4, 0x800 | 100, 0x1000 | 1800, 3 + k};
    }
    l.combine[0] = {1, {0, 0, 1}, {96, 64, 32}, {16, -16, 8}};
    l.combine[1] = {2, {0, 1, 0}, {64, 96, 48}, {-8, 24, 0}};
    p.chromaScale = {{70, 60, 50, 80}, {66, 58, 74, 52}, 0, 0, 0, 1, 1};
  });
}

// A neutral or shaped context on one road, with one of its options; the setting's name goes into the case's.
void AddRenderCases(std::vector<Case>* cases, const Row& row, bool fixedPoint) {
  const Size sizes[] = {{1, 1}, {2, 3}, {37, 23}, {203, 67}};
  const Size small = {37, 23};
  // The road, and the difference plane among the bytes held.
  const Tweak road = OnRender([fixedPoint](reference::NeutralRender& n, Call& c) {
    n.ctx.fixedPointKernel = fixedPoint;
    c.output = [planes = c.output, &diff = n.diff] {
      std::vector<uint8_t> bytes = planes();
      const auto* d = reinterpret_cast<const uint8_t*>(diff.data());
      bytes.insert(bytes.end(), d, d + diff.size() * sizeof(int16_t));
      return bytes;
    };
  });
  const std::string roadName = fixedPoint ? "fixed" : "float";
  const auto add = [&](Size s, const std::string& name, std::vector<Tweak> tweaks) {
    tweaks.insert(tweaks.begin(), road);
    Add(cases, row, s, {}, roadName + (name.empty() ? "" : "/" + name), std::move(tweaks));
  };
  if (fixedPoint) add(small, "", {});
  for (Size s : sizes) add(s, "shaped", {Shaped()});
  const bool rgb = std::strcmp(row.name, "render_rgb") == 0;
  using Setting = std::pair<std::string, RenderSetting>;
  std::vector<Setting> settings = {
      {"channel_ratios",
       [](reference::NeutralRender& n, Call&) {
         n.ctx.channelScaleEnable = 1, n.ctx.mulR = 1300, n.ctx.divR = 1100, n.ctx.mulG = 700, n.ctx.divG = 650;
         n.ctx.mulB = 1500, n.ctx.divB = 1000;
       }},
      {"scale_512", [](reference::NeutralRender& n, Call&) { n.ctx.scaleNum = 480, n.ctx.scaleDen = 512; }},
      {"scale_1000", [](reference::NeutralRender& n, Call&) { n.ctx.scaleNum = 1100, n.ctx.scaleDen = 1000; }},
  };
  if (!fixedPoint)
    settings.push_back({"input_multipliers", [](reference::NeutralRender& n, Call&) {
                          n.ctx.inputScaleMode = 1, n.ctx.mulR = 1100, n.ctx.mulB = 900;
                        }});
  if (!rgb) settings.push_back({"out_limit", [](reference::NeutralRender& n, Call&) { n.ctx.outLimit = 30000; }});
  // 64-bit caps past the ends of the 32-bit range: one past the top caps nothing, one below the bottom
  // leaves its low word whatever the value.
  settings.push_back({"caps_past_32_bits", [](reference::NeutralRender& n, Call&) {
                        n.ctx.scaledLimit = (int64_t{1} << 32) + 5;
                        n.ctx.matrixLimitR = -(int64_t{1} << 32) + 40000, n.ctx.matrixLimitG = int64_t{1} << 35;
                        n.ctx.matrixLimitB = int64_t{INT32_MIN} - 1;
                        n.ctx.outLimit = (int64_t{1} << 33) + 7;
                      }});
  settings.push_back({"caps_below_32_bits", [](reference::NeutralRender& n, Call&) {
                        n.ctx.scaledLimit = -(int64_t{1} << 32) + 45000, n.ctx.matrixLimitG = -3000;
                        n.ctx.outLimit = -(int64_t{1} << 32) + 20000;
                      }});
  if (!fixedPoint && !rgb) {
    settings.push_back({"differences", [](reference::NeutralRender& n, Call& c) {
                          n.params.diffWeight[0] = 3, n.params.diffWeight[1] = 0, n.params.diffWeight[2] = 5;
                          n.params.diffDivisor = 700;
                          n.ctx.diffTablePos = Kept(c, Table<int32_t>(16384, [](int64_t i) { return i / 2 + 10; }));
                          n.ctx.diffTableNeg = Kept(c, Table<int32_t>(16384, [](int64_t i) { return i / 3; }));
                        }});
    settings.push_back({"differences_kept", [](reference::NeutralRender& n, Call&) {
                          n.params.diffWeight[0] = n.params.diffWeight[1] = n.params.diffWeight[2] = 2;
                          n.params.diffDivisor = 900;
                        }});
  }
  if (rgb) {
    // The second source as entry 2 leaves it, rather than the planes' fill.
    const RenderSetting afterYcc = [](reference::NeutralRender& n, Call&) {
      XelFunctionList table;
      XelCSGetFunctionList(&table);
      const uint8_t rect[16] = {};
      table.renderYcc(&n.ctx, n.size(), rect, 0, 0, 0, 0);
    };
    settings.push_back({"after_ycc", afterYcc});
    const auto setting = [&](std::string name, RenderSetting s) { settings.push_back({std::move(name), s}); };
    setting("gain_plane", [](reference::NeutralRender& n, Call& c) {
      n.ctx.gainPlaneEnable = 1;
      n.ctx.gainPlane = Kept(c, Table<uint16_t>(n.in.r.size(), [](int64_t i) { return 9000 + (i * 733) % 14000; }));
      n.ctx.gainStride = n.in.width * 2;
    });
    setting("luma_reduction", [](reference::NeutralRender& n, Call& c) {
      n.ctx.lumaReduceEnable = 1, n.ctx.lumaReduceThr1 = 500, n.ctx.lumaReduceThr2 = -200;
      n.ctx.lumaReduceTab1 = Kept(c, Table<uint16_t>(256, [](int64_t i) { return 300 + i; }));
      n.ctx.lumaReduceTab2 = Kept(c, Table<uint16_t>(256, [](int64_t i) { return 600 - i; }));
    });
    setting("chroma_boost", [](reference::NeutralRender& n, Call&) { n.ctx.chromaBoostEnable = 1; });
    setting("curve_2048", [](reference::NeutralRender& n, Call& c) {
      n.ctx.chromaCurve65536 = nullptr;
      n.ctx.chromaCurve2048 = Kept(c, Table<int32_t>(2048, [](int64_t i) { return (i - 1024) * 5 / 4 + 3; }));
    });
    setting("no_curve", [](reference::NeutralRender& n, Call&) { n.ctx.chromaCurve65536 = nullptr; });
    for (int32_t mode : {1, 3, 255})
      setting("dark_chroma_" + std::to_string(mode), [mode](reference::NeutralRender& n, Call&) {
        n.ctx.satMeasureMode = 1, n.ctx.darkChromaMode = mode, n.ctx.levelMultiplier = 128;
      });
    setting("shared_sat_table", [](reference::NeutralRender& n, Call&) { n.ctx.satTableMark = n.ctx.satTableNeg; });
    setting("inverted_luma_gain", [](reference::NeutralRender& n, Call&) {
      n.params.hueGain.lumaGainInverted = 1, n.params.lumaIndex.negate = 1, n.params.lumaIndex.useMax = 1;
    });
    if (fixedPoint) {
      setting("detail", [afterYcc](reference::NeutralRender& n, Call& c) {
        n.params.detailCurvePos = {900, 700, 400, 100, 600, 8, 4, 2, 30, 20, 6};
        n.params.detailCurveNeg = {800, 800, 300, 200, 500, 4, 2, 6, 0, 40, 0};
        n.params.detailGainScale = 40, n.params.detailShift = 1, n.params.detailAmount = 200;
        n.ctx.baseToneTable = Kept(c, Table<uint32_t>(131072, [](int64_t i) { return i / 2 + 300; }));
        afterYcc(n, c);
      });
    } else {
      setting("curve_as_gain", [](reference::NeutralRender& n, Call&) { n.ctx.chromaCurveMode = 1; });
      setting("falloff", [](reference::NeutralRender& n, Call& c) {
        n.ctx.falloffMix = 600;
        n.ctx.falloffGainTable = Kept(c, Table<int32_t>(14000, [](int64_t i) { return 1000000 - 40 * i; }));
        n.ctx.pitchNum = 2.0, n.ctx.pitchDen = 1.0;
        n.ctx.centreX1 = -10.0, n.ctx.centreX2 = -8.0, n.ctx.centreY1 = -5.0, n.ctx.centreY2 = -6.0;
      });
      setting("luma_add", [](reference::NeutralRender& n, Call& c) {
        n.ctx.lumaAddPlane = Kept(c, Table<int16_t>(n.in.r.size(), [](int64_t i) { return (i * 37) % 2000 - 900; }));
        n.ctx.lumaAddStride = n.in.width * 2;
      });
      setting("diff_plane", [](reference::NeutralRender& n, Call&) {
        n.params.diffDivisor = 1;
        for (size_t i = 0; i < n.diff.size(); ++i) n.diff[i] = static_cast<int16_t>(int(i * 91 % 3000) - 1400);
      });
      setting("diff_plane_gained", [](reference::NeutralRender& n, Call& c) {
        n.params.diffDivisor = 1, n.ctx.gainPlaneEnable = 1;
        n.ctx.gainPlane = Kept(c, Table<uint16_t>(n.in.r.size(), [](int64_t i) { return 20000 - (i * 211) % 9000; }));
        n.ctx.gainStride = n.in.width * 2;
        for (size_t i = 0; i < n.diff.size(); ++i) n.diff[i] = static_cast<int16_t>(int(i * 57 % 2000) - 1000);
      });
      setting("levels",
              [](reference::NeutralRender& n, Call&) { n.params.blackLevel = 300, n.params.whiteLevel = 15000; });
      setting("luminance",
              [](reference::NeutralRender& n, Call&) { n.params.pqOutput = 1, n.params.peakLuminance = 1000.0; });
      static const reference::PqTables pq;
      setting("hdr", [](reference::NeutralRender& n, Call&) { pq.UseIn(n.ctx, n.params); });
      setting("hdr/luminance", [](reference::NeutralRender& n, Call&) {
        pq.UseIn(n.ctx, n.params);
        n.params.pqOutput = 1, n.params.peakLuminance = 400.0, n.params.blackLevel = 100;
      });
      // The host's tone, colour and intensity tables bent away from the identity, the tone table reaching
      // past the colour grid's last point, so that every look-up of the road reads both of its ends.
      setting("hdr/bent_tables", [](reference::NeutralRender& n, Call& c) {
        pq.UseIn(n.ctx, n.params);
        std::vector<double> block(pq.block);
        for (int i = 0; i < 65536; ++i) block[i] = 70000.0 * std::pow(i / 65535.0, 0.7) - 500.0;
        double* grid = block.data() + 65536;
        for (int ch = 0; ch < 3; ++ch)
          for (int i = 0; i < 33; ++i)
            for (int j = 0; j < 33; ++j)
              for (int k = 0; k < 33; ++k) {
                const int own = ch == 0 ? i : ch == 1 ? j : k, other = ch == 0 ? j : ch == 1 ? k : i;
                grid[((i + 33 * ch) * 33 + j) * 33 + k] = 1800.0 * own + 300.0 * other + 5.0 * own * other;
              }
        for (int i = 0; i < 1024; ++i) block[65536 + 3 * 35937 + i] = 1023.0 * std::pow(i / 1023.0, 1.3) + 10.0;
        n.ctx.hdrBlock = Kept(c, std::move(block));
      });
      for (int32_t point :
           {0x1011, 0x1012, 0x1001, 0x1002, 0x5001, 0x5002, 0x5003, 0x5005, 0x5006, 0x2001, 0x2002, 0x3001, 0x3002}) {
        char name[16];
        std::snprintf(name, sizeof name, "test_%04x", point);
        setting(name, [point](reference::NeutralRender& n, Call&) { n.params.testPoint = point; });
      }
      // The default record takes the high-dynamic-range road.
      setting("no_params", [](reference::NeutralRender& n, Call&) {
        XelRenderParams unused;
        pq.UseIn(n.ctx, unused);
        n.ctx.params = nullptr;
      });
    }
  }
  for (const auto& [name, setting] : settings) add(small, "shaped/" + name, {Shaped(), OnRender(setting)});
  // A picture large enough for its rows to go out over the threads in runs, the last run short.
  constexpr Size kPooled = {333, 251};
  const auto addPooled = [&](const std::string& name, std::vector<Tweak> tweaks) {
    add(kPooled, name, std::move(tweaks));
    cases->back().pooled = true;
  };
  const auto named = [&](std::string_view name) {
    return OnRender(
        std::find_if(settings.begin(), settings.end(), [&](const Setting& s) { return s.first == name; })->second);
  };
  if (!rgb) {
    addPooled("shaped", {Shaped()});
    if (!fixedPoint) addPooled("shaped/differences", {Shaped(), named("differences")});
  }
  if (rgb) {
    // Several options at once over the second source that entry 2 leaves, on two sizes and a pooled one.
    const char* last = fixedPoint ? "detail" : "hdr/luminance";
    const std::string several = std::string("shaped/gain_plane/luma_reduction/") + last + "/after_ycc";
    const std::vector<Tweak> severalTweaks = {Shaped(), named("gain_plane"), named("luma_reduction"), named(last),
                                              named("after_ycc")};
    for (Size s : {Size{37, 23}, Size{203, 67}}) add(s, several, severalTweaks);
    addPooled(several, severalTweaks);
    if (!fixedPoint) addPooled("shaped/hdr/bent_tables", {Shaped(), named("hdr/bent_tables")});
    // The bent tables over spans and chunks that end part-way through a vector.
    if (!fixedPoint) add({203, 67}, "shaped/hdr/bent_tables", {Shaped(), named("hdr/bent_tables")});
    // The per-position options over a second span, whose columns start past 0.
    if (!fixedPoint) {
      const std::vector<Tweak> positions = {Shaped(), named("falloff"), named("luma_add"), named("diff_plane_gained"),
                                            named("levels")};
      add({203, 67}, "shaped/falloff/luma_add/diff_plane_gained/levels", positions);
      addPooled("shaped/falloff/luma_add/diff_plane_gained/levels", positions);
    }
    // The neutral chain, whose units pass their input through, over two spans, on both roads.
    add({203, 67}, "", {});
    if (!fixedPoint) add({203, 67}, "hdr", {named("hdr")});
    // A chroma limit whose combines weigh none of the limits: one block, both, and both but still
    // zeroing where no limit bites; and the chroma scale by the luminance index beside a fixed level.
    const auto combines = [](int32_t flags0, bool weigh0, int32_t flags1, bool weigh1) {
      return [=](reference::NeutralRender& n, Call&) {
        XelChromaLimitUnit& l = n.params.chromaLimit;
        l.combine[0].flags = flags0, l.combine[1].flags = flags1;
        for (int k = 0; k < 3; ++k) {
          if (!weigh0) l.combine[0].weightA[k] = l.combine[0].weightB[k] = 0;
          if (!weigh1) l.combine[1].weightA[k] = l.combine[1].weightB[k] = 0;
        }
      };
    };
    add({37, 23}, "shaped/limit_first_unweighed", {Shaped(), OnRender(combines(1, false, 2, true))});
    add({37, 23}, "shaped/limit_unweighed", {Shaped(), OnRender(combines(1, false, 0, false))});
    add({37, 23}, "shaped/limit_unweighed_zeroing", {Shaped(), OnRender(combines(0, false, 2, false))});
    add({37, 23}, "shaped/scale_fixed_level",
        {Shaped(), OnRender([](reference::NeutralRender& n, Call&) { n.params.chromaScale.fixedLevel = 1; })});
    // The shaped picture's limits are 0 everywhere; these blocks give most samples a limit (the larger
    // edge, norms and level terms that all bite), weighed by both combines, or by neither while the second
    // still gives 0 where no limit bites.
    const auto biting = [](bool weighed) {
      return [=](reference::NeutralRender& n, Call&) {
        XelChromaLimitUnit& l = n.params.chromaLimit;
        // Edges of angle 32, unscaled: 32 times C1 / 16 and its complement, the larger taken.
        const int32_t edge = 7 << 8 | 32, level[3] = {-3, 2, -4};
        for (int k = 0; k < 3; ++k) {
          l.levelMode[k] = k == 1;
          l.levelRule[k] = {100 * k, 0, 0, 0, 0, 0};
          l.limit[k] = {1 << 7 | 3 << 5 | edge, 1 << 5 | edge, 1 << 11, 1 << 11 | 2047, 4 + k, 0, 2047, level[k]};
        }
        l.combine[0] = {1, {0, 0, 0}, {96, -64, 32}, {16, -16, 8}};
        l.combine[1] = {2, {0, 1, 0}, {-64, 96, 48}, {-8, 24, 40}};
        if (!weighed)
          for (XelChromaCombineBlock& c : l.combine)
            for (int k = 0; k < 3; ++k) c.weightA[k] = c.weightB[k] = 0;
      };
    };
    add({37, 23}, "shaped/limit_biting", {Shaped(), OnRender(biting(true))});
    add({37, 23}, "shaped/limit_biting_unweighed", {Shaped(), OnRender(biting(false))});
  }
}

// ---- Settings of the detail circuits -----------------------------------------------------------------------

// A change to one section of the detail parameter block that the row has set.
template <class Section>
Tweak DetailSection(size_t offset, std::function<void(Section&)> change) {
  return [offset, change](Call& c) {
    std::vector<uint8_t> block;
    ASSERT_TRUE(c.settings.Copy(XEL_PROP_DETAIL_PARAMS, &block));
    Section section;
    std::memcpy(&section, block.data() + offset, sizeof section);
    change(section);
    std::memcpy(block.data() + offset, &section, sizeof section);
    c.settings.SetBytes(XEL_PROP_DETAIL_PARAMS, block.data(), block.size());
  };
}
Tweak MultiBand(std::function<void(detail::MultiBandSection&)> change) {
  return DetailSection<detail::MultiBandSection>(detail::kMultiBandSectionOffset, std::move(change));
}
Tweak SingleBand(std::function<void(detail::SingleBandSection&)> change) {
  return DetailSection<detail::SingleBandSection>(detail::kSingleBandSectionOffset, std::move(change));
}
template <class T>
Tweak SetValue(uint32_t id, T value) {
  return [id, value](Call& c) { c.settings.Set<T>(id, value); };
}

// Every band and every coring segment reached: no skipped smoothing, steeper and offset coring segments,
// band curves beside the main ones, and an excess attenuation that bites.
void ShapeBands(detail::MultiBandSection& s) {
  for (int32_t& skip : s.blurStepSkip) skip = 0;
  for (detail::CoringBlock* block :
       {&s.fineCoring[0], &s.fineCoring[1], &s.fineCoring[2], &s.coarseCoring[0], &s.coarseCoring[1]}) {
    block->levelGain = 3, block->levelShift = 3;
    block->positive = {40, 400, {24, 12, 5}, {3, 4, 5}, 0, {90, 300}};
    block->negative = {30, 300, {20, 10, 6}, {3, 4, 4}, 0, {80, 240}};
  }
  for (detail::GainCurveBlock* curve : {&s.fineGainCurve, &s.coarseGainCurve}) {
    curve->outputScale = 200, curve->indexShift = -1;
    curve->bandPositive = {300, 2, 20, 3, 200, 2};
    curve->bandNegative = {250, 1, 10, 0, 150, 3};
  }
  s.excessLevelOffset = 4, s.excessGain = 3, s.excessGainShift = 2, s.excessBaseLevel = 16, s.excessShift = 1;
}

// Every rule of the local analysis switched on: both coring-lowering rules, positive colour thresholds,
// a saturation ramp and band, sheared sectors, three-tap gradients and codes off their defaults.
void ShapeAnalysis(detail::MultiBandSection& s) {
  s.gradientKernelMode = 1, s.levelShiftCode = 2;
  s.dirGainInputCode = 2, s.dirGainOutputCode = 3, s.sumGainInputCode = 1, s.sumGainOutputCode = 2;
  s.darkLevelLimit = 90, s.darkTextureFactor = 3, s.darkAttenuation = 2;
  s.edgeBandRuleOn = 1, s.edgeBandLow = 8, s.edgeBandHigh = 200, s.edgeBandAttenuation = 3;
  s.chromaAThreshold = 4, s.chromaASlope = 3, s.chromaBThreshold = 2, s.chromaBSlope = 5;
  s.chromaSumThreshold = 6, s.chromaSumSlope = 2, s.chromaInputCode = 3;
  s.chromaWeightShiftCode = 2, s.chromaMagnitudeShiftCode = 3;
  s.saturationRampThreshold = 3, s.saturationRampSlope = 4;
  s.saturationBandLow = 2, s.saturationBandHigh = 30, s.saturationBandSlope = 3;
  s.chromaShear[0] = 40, s.chromaShear[1] = -30, s.chromaShear[2] = 20, s.chromaShear[3] = 60;
  s.flatnessThreshold[0] = 20, s.flatnessThreshold[1] = 40, s.flatnessThreshold[2] = 10;
  s.flatnessSlope[0] = 6, s.flatnessSlope[1] = 9, s.flatnessSlope[2] = 4;
  s.regionTermGain[0] = 7, s.regionTermGain[1] = 5, s.regionTermGain[2] = 3;
  s.fineLevelTable.multiplier = 80, s.coarseLevelTable.multiplier = 50;
}

// The position gain about a centre inside the picture.
void ShapeRadial(detail::MultiBandSection& s) {
  s.radialGainEnable = 1, s.radialYScale = 5, s.radialYShift = 0, s.radialDistShift = 2, s.radialDistGain = 40;
  for (int k = 0; k < 33; ++k) s.radialCoringCurve[k] = 64 + 3 * k, s.radialCurveGainCurve[k] = 128 - 2 * k;
}

Tweak RadialCentre(double x, double y) {
  return [x, y](Call& c) {
    c.settings.Set(XEL_PROP_OPTICAL_CENTRE, std::array<double, 2>{x, y});
    c.settings.Set(XEL_PROP_SENSOR_POSITION, std::array<double, 2>{3.0, -2.0});
  };
}

// A level map that bends the curves' level, and an exposure that raises it.
Tweak LevelMapAndExposure() {
  return [](Call& c) {
    std::vector<int32_t> map(detail::kLevelMapEntries);
    for (size_t i = 0; i < map.size(); ++i) map[i] = int32_t(1800.0 * std::sqrt(std::min(i, size_t{20000}) / 20000.0));
    c.settings.SetBytes(XEL_PROP_DETAIL_LEVEL_MAP, map.data(), map.size() * sizeof(int32_t));
    c.settings.Set<double>(XEL_PROP_EXPOSURE_VALUE, 0.7);
  };
}

// A matrix record that mixes every input into every output.
Tweak YccMatrix() {
  return [](Call& c) {
    std::array<uint8_t, 1984> record{};
    const double m[9] = {1.0, 0.1, 1.4, 1.0, -0.35, -0.7, 1.02, 1.77, 0.05};
    std::memcpy(&record[304], m, sizeof m);
    c.settings.Set(XEL_PROP_YCC_MATRIX, record);
    c.settings.Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 1);
  };
}

void PrepareCircuit44WithLevelGain(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit44(call, width, height, true);
}
void PrepareCircuit45WithAddedDetail(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit45(call, width, height, true);
}
void PrepareCircuit45WithoutSecondImage(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit45(call, width, height, true, false);
}
const Row kCircuit44LevelGain{"circuit44_level_gain", PrepareCircuit44WithLevelGain};
const Row kCircuit45AddedDetail{"circuit45_added_detail", PrepareCircuit45WithAddedDetail};
const Row kCircuit45WithoutSecond{"circuit45_without_second", PrepareCircuit45WithoutSecondImage};

// The detail circuits' roads and settings on sizes that give the pool's chunks and the kernels' lanes odd
// ends: a picture that is the least the multi-band pipeline enhances, one just below it, and a tall one.
void AddDetailCases(std::vector<Case>* cases) {
  const Row& multi = *FindRow("circuit44");
  const Row& single = *FindRow("circuit45");
  const Size sizes[] = {{37, 23}, {200, 131}, {67, 301}};
  const Size tall = {67, 301};
  for (Size s : {Size{7, 7}, Size{6, 40}, Size{40, 6}, tall}) Add(cases, multi, s);
  for (Size s : {Size{2, 3}, tall}) Add(cases, single, s);

  const auto levelTables = SetValue<uint32_t>(XEL_PROP_DETAIL_MODE, 4);
  using Setting = std::pair<std::string, std::vector<Tweak>>;
  const std::vector<Setting> multiSettings = {
      {"level_tables", {levelTables}},
      {"level_tables/bands", {levelTables, MultiBand(ShapeBands)}},
      {"level_tables/plain_roads", {SetValue<uint32_t>(XEL_PROP_PLAIN_ROADS, 1), MultiBand(ShapeBands)}},
      {"level_tables/level_map", {levelTables, LevelMapAndExposure()}},
      {"bands", {MultiBand(ShapeBands)}},
      {"analysis", {MultiBand(ShapeAnalysis)}},
      {"analysis/bands", {MultiBand(ShapeAnalysis), MultiBand(ShapeBands)}},
      {"radial", {MultiBand(ShapeRadial), RadialCentre(20.0, 15.0)}},
      {"radial/analysis/level_map",
       {MultiBand(ShapeRadial), MultiBand(ShapeAnalysis), RadialCentre(-5.0, 40.0), LevelMapAndExposure()}},
      {"smoothings_skipped", {MultiBand([](detail::MultiBandSection& s) {
         for (int32_t& skip : s.blurStepSkip) skip = 1;
       })}},
      // Each ladder's levels: a lone row or column smoothing, a pair, a pair and a lone row, and the lowest
      // level with a 7-tap smoothing on one axis and a 5-tap one on the other.
      {"smoothings_mixed", {MultiBand([](detail::MultiBandSection& s) {
         const int32_t skip[16] = {1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1};
         std::copy(std::begin(skip), std::end(skip), s.blurStepSkip);
       })}},
      {"level_shift_4", {MultiBand([](detail::MultiBandSection& s) { s.levelShiftCode = 4; })}},
      {"level_shift_7", {MultiBand([](detail::MultiBandSection& s) { s.levelShiftCode = 7; })}},
  };
  for (const auto& [name, tweaks] : multiSettings)
    for (Size s : sizes) Add(cases, multi, s, {}, name, tweaks);
  for (const auto& region : RegionsOf(multi, sizes[1]))
    Add(cases, multi, sizes[1], region, "analysis/bands", {MultiBand(ShapeAnalysis), MultiBand(ShapeBands)});
  // Regions of the tall picture: several runs of rows each, the lower one ending in a run of a few rows.
  for (const auto& region : RegionsOf(multi, tall)) Add(cases, multi, tall, region);
  cases->back().pooled = true;
  for (Size s : sizes) {
    Add(cases, kCircuit44LevelGain, s);
    Add(cases, kCircuit44LevelGain, s, {}, "level_tables/bands", {levelTables, MultiBand(ShapeBands)});
    // Every optional input of the gain curves at once: the level gain, the level map and the curve gains.
    Add(cases, kCircuit44LevelGain, s, {}, "radial/analysis/level_map",
        {MultiBand(ShapeRadial), MultiBand(ShapeAnalysis), RadialCentre(30.0, 100.0), LevelMapAndExposure()});
  }

  const std::vector<Setting> singleSettings = {
      {"blend_8", {SingleBand([](detail::SingleBandSection& s) { s.blendEnable = 1, s.blendWeight = 8; })}},
      {"blend_40", {SingleBand([](detail::SingleBandSection& s) { s.blendEnable = 1, s.blendWeight = 40; })}},
      {"wide_kernels",
       {SingleBand([](detail::SingleBandSection& s) { s.horizontalWideKernel = 1, s.verticalWideKernel = 2; })}},
      {"smoothing_skipped",
       {SingleBand([](detail::SingleBandSection& s) { s.verticalSmoothSkip = 1, s.horizontalSmoothSkip = 1; })}},
      {"weight_100/unscaled", {SingleBand([](detail::SingleBandSection& s) {
         s.detailWeight = 100, s.gainCurve.outputScale = 256 | 40;
         s.gainCurve.bandPositive = {300, 2, 20, 3, 200, 2}, s.gainCurve.indexShift = 1;
         s.levelTable.multiplier = 0;
       })}},
      {"detail_off", {SetValue<uint32_t>(XEL_PROP_DETAIL_OFF, 1)}},
      {"raised_luma", {SetValue<uint32_t>(XEL_PROP_RAISED_LUMA, 1), SetValue<uint32_t>(XEL_PROP_RAISED_LUMA_2, 1)}},
      {"matrix", {YccMatrix()}},
  };
  for (const auto& [name, tweaks] : singleSettings)
    for (Size s : sizes) Add(cases, single, s, {}, name, tweaks);
  for (const auto& region : RegionsOf(single, sizes[1]))
    Add(cases, single, sizes[1], region, "blend_8", singleSettings[0].second);
  for (Size s : sizes) {
    Add(cases, kCircuit45AddedDetail, s);
    Add(cases, kCircuit45AddedDetail, s, {}, "matrix", {YccMatrix()});
    Add(cases, kCircuit45WithoutSecond, s, {}, "blend_8", singleSettings[0].second);
  }
  Add(cases, kCircuit45WithoutSecond, sizes[1], RegionsOf(single, sizes[1])[1], "blend_8", singleSettings[0].second);
}

// ---- Settings of the dual-pixel circuit ---------------------------------------------------------------------

template <class T, size_t N>
Tweak SetArray(uint32_t id, std::array<T, N> values) {
  return [id, values](Call& c) { c.settings.SetBytes(id, values.data(), sizeof values); };
}
// Defect lines in sensor rows, the list ending at the first 0.
Tweak DefectLines(std::initializer_list<uint16_t> lines) {
  std::array<uint16_t, 256> list{};
  std::copy(lines.begin(), lines.end(), list.begin());
  return SetArray(XEL_PROP_DP_DEFECT_LINES, list);
}
Tweak Refocus(double amount, double strength) {
  return [amount, strength](Call& c) {
    c.settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, amount);
    c.settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, strength);
  };
}
Tweak Weighting(double amount) {
  return [amount](Call& c) {
    c.settings.Set<double>(XEL_PROP_DP_WEIGHTING, amount);
    c.settings.Set(XEL_PROP_DP_WEIGHTING_WINDOW, std::array<int32_t, 4>{9, 5, 22, 13});
  };
}
Tweak Reduction() { return SetProperty(XEL_PROP_DP_REDUCTION_WINDOW, std::array<int32_t, 4>{6, 4, 25, 14}); }
Tweak FNumber(uint32_t tenths) { return SetArray(XEL_PROP_F_NUMBER, std::array<uint32_t, 2>{tenths, 10}); }
// The model whose subtraction clips at the full scale and whose defect lines lie 1040 rows down.
Tweak ClippingModel(uint32_t lineOffset) {
  return [lineOffset](Call& c) {
    c.settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(102));
    c.settings.Set<uint32_t>(XEL_PROP_LINE_OFFSET_FLAG, lineOffset);
  };
}

// A frame inside the picture, away from its origin and of odd size.
std::array<int32_t, 4> InnerFrame(uint32_t width, uint32_t height) {
  const int32_t w = int32_t(width), h = int32_t(height);
  return {w / 5 + 1, h / 4 + 1, std::max(1, w - w / 5 - 3), std::max(1, h - h / 4 - 2)};
}
// The rows below hold the maps' planes and the result records beside the halves and the final image.
void Circuit41AnalyseWhole(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Analyse(call, width, height, {{}, false, true, true});
}
void Circuit41AnalyseFramed(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Analyse(call, width, height, {InnerFrame(width, height), false, true, true});
}
void Circuit41AnalyseGivenMaps(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Analyse(call, width, height, {{}, true, true, true});
}
void Circuit41RenderWhole(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Render(call, width, height, {{}, false, true, true});
}
void Circuit41RenderFramed(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Render(call, width, height, {InnerFrame(width, height), false, true, true});
}
void Circuit41RenderAsked(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Render(call, width, height, {{}, false, false, true});
}
void Circuit41RenderAskedFramed(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit41Render(call, width, height, {InnerFrame(width, height), false, false, true});
}
const Row kCircuit41AnalyseWhole{"circuit41_analyse_whole", Circuit41AnalyseWhole};
const Row kCircuit41AnalyseFramed{"circuit41_analyse_framed", Circuit41AnalyseFramed};
const Row kCircuit41AnalyseGivenMaps{"circuit41_analyse_given_maps", Circuit41AnalyseGivenMaps};
const Row kCircuit41RenderWhole{"circuit41_render_whole", Circuit41RenderWhole};
const Row kCircuit41RenderFramed{"circuit41_render_framed", Circuit41RenderFramed};
// Rendering with only what the case's settings ask for.
const Row kCircuit41RenderAsked{"circuit41_render_asked", Circuit41RenderAsked};
const Row kCircuit41RenderAskedFramed{"circuit41_render_asked_framed", Circuit41RenderAskedFramed};

// Both roads on odd sizes, on frames inside the picture, and with the settings that reach each stage:
// defect lines and their model offset, the clipping subtraction, white levels that clip, the border of the
// displacement map, the maps handed in, and each of the rendering roads with its windows turned.
void AddDualPixelCases(std::vector<Case>* cases) {
  const Row& analyse = kCircuit41AnalyseWhole;
  const Row& render = kCircuit41RenderWhole;
  const Size odd[] = {{2, 3}, {203, 67}, {67, 301}};
  const Size sizes[] = {{45, 29}, {203, 131}};
  for (Size s : {Size{1, 1}, Size{37, 23}, Size{200, 131}}) {
    Add(cases, analyse, s);
    Add(cases, render, s);
  }
  for (Size s : odd) {
    Add(cases, analyse, s);
    Add(cases, render, s);
  }
  // 16 and 31 rows of the displacement map's lattice: the matcher's runs of four lattice rows ending with
  // the lattice, and a last run of three.
  for (Size s : {Size{53, 112}, Size{29, 220}}) Add(cases, analyse, s);
  for (Size s : {Size{2, 3}, Size{45, 29}, Size{203, 131}}) {
    Add(cases, kCircuit41AnalyseFramed, s);
    Add(cases, kCircuit41RenderFramed, s);
  }
  using Setting = std::pair<std::string, std::vector<Tweak>>;
  const std::vector<Setting> analyseSettings = {
      {"defect_lines", {DefectLines({9, 10, 27, 0, 40})}},
      // Rows repaired from rows repaired before them.
      {"defect_lines_every_other_row", {DefectLines({9, 11, 13, 0})}},
      {"clipping_model/line_offset", {ClippingModel(1), DefectLines({1050, 1061, 0})}},
      {"white_levels",
       {SetProperty<uint32_t>(XEL_PROP_WHITE_LEVEL, 1500), SetProperty<uint32_t>(XEL_PROP_WHITE_LEVEL_03, 1800)}},
      {"black_levels", {SetProperty(XEL_PROP_BLACK_LEVELS, std::array<uint32_t, 4>{2000, 2048, 2100, 1990})}},
      {"iso_50", {Iso(50)}},
      {"iso_0", {Iso(0)}},
      {"border_mode", {SetProperty<uint32_t>(XEL_PROP_DP_BORDER_MODE, 1)}},
      {"refocus", {Refocus(2.0, 7.0)}},
      // Levels past 15 bits: the planes' white levels and thresholds at the ends of their 16 bits.
      {"black_levels_past_15_bits",
       {SetProperty(XEL_PROP_BLACK_LEVELS, std::array<uint32_t, 4>{40000, 1, 65535, 32768})}},
  };
  for (const auto& [name, tweaks] : analyseSettings)
    for (Size s : sizes) Add(cases, analyse, s, {}, name, tweaks);
  for (Size s : sizes) Add(cases, kCircuit41AnalyseGivenMaps, s);
  // Rows of over a thousand samples, where the threshold masks' loops run many times a row.
  Add(cases, analyse, {1037, 131}, {}, "defect_lines", {DefectLines({9, 11, 13, 0, 40})});
  Add(cases, kCircuit41AnalyseFramed, sizes[1], {}, "defect_lines/border_mode",
      {DefectLines({40, 41, 90, 0}), SetProperty<uint32_t>(XEL_PROP_DP_BORDER_MODE, 1)});

  const std::vector<Setting> renderSettings = {
      {"plain", {}},
      {"refocus_3_strength_8", {Refocus(3.0, 8.0)}},
      {"refocus_m1_5_strength_1/f_1_4", {Refocus(-1.5, 1.0), FNumber(14)}},
      {"refocus_5_strength_10/iso_25600", {Refocus(5.0, 10.0), Iso(25600)}},
      {"refocus_2_strength_6/black_levels",
       {Refocus(2.0, 6.0), SetProperty(XEL_PROP_BLACK_LEVELS, std::array<uint32_t, 4>{2000, 2048, 2100, 1990})}},
      // The halves held at -32768 as the level comes off, the sum at 32767 as it goes back.
      {"refocus_4_strength_9/black_levels_past_15_bits",
       {Refocus(4.0, 9.0), SetProperty(XEL_PROP_BLACK_LEVELS, std::array<uint32_t, 4>{40000, 1, 65535, 32768})}},
      {"weighting_m4", {Weighting(-4.0)}},
      {"weighting_5/orientation_90", {Weighting(5.0), SetProperty<int32_t>(XEL_PROP_ORIENTATION, 90)}},
      {"reduction", {Reduction()}},
      {"reduction/orientation_270/iso_6400", {Reduction(), SetProperty<int32_t>(XEL_PROP_ORIENTATION, 270), Iso(6400)}},
      {"reduction/raw_mode_2", {Reduction(), SetProperty<uint32_t>(XEL_PROP_DEVELOP_FLAG, 2)}},
      {"reduction/orientation_180/clipping_model",
       {Reduction(), SetProperty<int32_t>(XEL_PROP_ORIENTATION, 180), ClippingModel(1)}},
      {"refocus/weighting/reduction", {Refocus(-2.0, 5.0), Weighting(2.0), Reduction()}},
  };
  for (const auto& [name, tweaks] : renderSettings)
    for (Size s : sizes) Add(cases, kCircuit41RenderAsked, s, {}, name, tweaks);
  for (const char* name : {"weighting_m4", "reduction", "refocus_2_strength_6/black_levels"})
    Add(cases, kCircuit41RenderAskedFramed, sizes[1], {}, name,
        std::find_if(renderSettings.begin(), renderSettings.end(), [&](const Setting& s) {
          return s.first == name;
        })->second);
  // Tall frames, whose rows go out in several runs: a last run of a few rows, shorter than the rows the
  // contrast map and the focus weight read around a row, and shares of the shading's profiles over rows
  // with defect lines; the tallest has runs that shrink on eight threads too, each thread's rings kept
  // across runs of different lengths.
  for (Size s : {Size{41, 517}, Size{37, 450}, Size{17, 1500}}) {
    Add(cases, analyse, s, {}, "defect_lines", {DefectLines({9, 10, 27, 0, 40})});
    Add(cases, kCircuit41RenderAsked, s, {}, "refocus_3_strength_8", {Refocus(3.0, 8.0)});
  }
  Add(cases, kCircuit41AnalyseFramed, {61, 700});
  // Wide pictures of few rows: rows of several hundred samples whose lane loops leave a tail (517) or end
  // with the row (512), and a frame at an odd column.
  for (Size s : {Size{517, 70}, Size{512, 45}}) Add(cases, analyse, s);
  Add(cases, kCircuit41AnalyseFramed, {700, 61});
  // Rows of over a thousand samples through several shared runs: an odd width, and a frame at an odd column.
  Add(cases, analyse, {1301, 157}, {}, "defect_lines", {DefectLines({9, 10, 27, 0, 40})});
  Add(cases, kCircuit41AnalyseFramed, {1601, 133});
}

// ---- Settings of the face relighting and the lens restoration ------------------------------------------------

// A second tone curve that lifts the darker faces' brightness more than the brighter ones'.
Tweak FaceToneCurve() {
  return [](Call& c) {
    std::array<uint8_t, 288> block{};
    const uint32_t enable = 1;
    std::memcpy(&block[4], &enable, sizeof enable);
    for (int i = 0; i < 17; ++i) {
      const uint32_t knot = uint32_t(150 * i);
      const int32_t offset = 200 - 5 * i;
      std::memcpy(&block[16 + 4 * i], &knot, sizeof knot);
      std::memcpy(&block[220 + 4 * i], &offset, sizeof offset);
    }
    c.settings.Set(XEL_PROP_SECOND_TONE_CURVE_BLOCK, block);
  };
}

// Faces given in the landmark frame, whose centre the picture is.
struct LandmarkFace {
  double x, y;  // of the eye line's middle
  uint16_t size;
  int16_t turn;
  uint16_t brightness[5];
};
Tweak FacesAt(std::vector<LandmarkFace> faces) {
  return [faces](Call& c) {
    static constexpr double kLandmarkMm[12][2] = {{-17, 0},   {-46, 0},  {-32, 0},   {17, 0},   {46, 0},  {32, 0},
                                                  {-27, -63}, {27, -63}, {-18, -40}, {18, -40}, {0, -36}, {0, -65}};
    XelFaceDetectionRecord detection{};
    XelFaceSelectionRecord selection{};
    detection.faceCount = uint16_t(faces.size());
    for (size_t k = 0; k < faces.size(); ++k) {
      const LandmarkFace& f = faces[k];
      const double unitsPerMm = f.size / 1.5 / 92;  // the face's size is 1.5 times its outer eye corners' distance
      detection.entries[k].faceSize = f.size;
      XelFaceBlock& block = detection.blocks[k];
      for (auto& score : block.scores) score = 1000;
      block.turn = f.turn;
      for (int m = 0; m < 12; ++m) {
        block.landmarks[m][0] = uint16_t(std::lround(f.x + kLandmarkMm[m][0] * unitsPerMm));
        block.landmarks[m][1] = uint16_t(std::lround(f.y - kLandmarkMm[m][1] * unitsPerMm));
      }
      selection.flags[k] = 1;
      for (int i = 0; i < 5; ++i) selection.brightness[i][k] = f.brightness[i];
    }
    c.settings.SetBytes(XEL_PROP_FACE_DETECTION, &detection, sizeof(detection));
    c.settings.SetBytes(XEL_PROP_FACE_SELECTION, &selection, sizeof(selection));
  };
}

// Faces large enough in the landmark frame to be relit whatever the picture's size (the row's own faces
// are a tenth of the picture wide, and count only on pictures near the sensor's size): one that counts
// fully, and a smaller one turned away, which counts in part. Both lie about the picture's centre.
Tweak LargeFaces() {
  return FacesAt(
      {{300, 200, 80, 0, {1000, 1100, 1000, 1000, 900}}, {360, 240, 50, 20, {1400, 1300, 1500, 1200, 1400}}});
}
// One face small enough that the relit region lies inside the picture, away from its borders.
Tweak SmallFace() { return FacesAt({{322, 215, 44, 0, {1000, 1100, 1000, 1000, 900}}}); }
// Two faces that the picture's borders cut: on 1283 x 957 one across its left edge and one across its
// bottom right corner, on 1200 x 1600 one just beyond its left edge and one across its right edge.
Tweak FacesAtTheBorders() {
  return FacesAt({{270, 215, 44, 0, {1000, 1100, 1000, 1000, 900}}, {368, 250, 48, -15, {1300, 900, 1200, 1000, 800}}});
}
// The row's faces detected but none flagged for relighting: the maps stay neutral.
Tweak NoFaceFlagged() {
  return [](Call& c) {
    const XelFaceSelectionRecord selection{};
    c.settings.SetBytes(XEL_PROP_FACE_SELECTION, &selection, sizeof(selection));
  };
}

// Circuit 47 with the source's pixels interleaved, lacking a colour, or as its own destination.
template <Circuit47Layout kLayout>
void RelightIn(Call* call, uint32_t width, uint32_t height) {
  PrepareCircuit47(call, width, height, kLayout);
}
const Row kRelightInterleaved{"circuit47_interleaved_source", RelightIn<Circuit47Layout::kInterleavedSource>};
const Row kRelightLackingGreen{"circuit47_lacking_green", RelightIn<Circuit47Layout::kLackingGreen>};
const Row kRelightInPlace{"circuit47_in_place", RelightIn<Circuit47Layout::kInPlace>};

// Circuit 47 on sizes whose rows and planes end oddly, and on one whose levels divide evenly (where the
// relit region can lie inside the picture at every level), with faces that are relit: alone, and with the
// brightness targets, exposures, the sensor frame of a level-flagged shot and a tone curve.
void AddFaceRelightingCases(std::vector<Case>* cases) {
  const Row& relight = *FindRow("circuit47");
  for (Size s : {Size{101, 67}, Size{67, 301}, Size{640, 480}}) Add(cases, relight, s);
  using Setting = std::pair<std::string, std::vector<Tweak>>;
  const std::vector<Setting> settings = {
      {"exposure_4000", {SetProperty<uint16_t>(XEL_PROP_FACE_EXPOSURE, 4000)}},
      {"exposure_11000/mode_1",
       {SetProperty<uint16_t>(XEL_PROP_FACE_EXPOSURE, 11000), SetProperty<uint32_t>(XEL_PROP_FACE_BRIGHTNESS_MODE, 1)}},
      {"exposure_13000/mode_3",
       {SetProperty<uint16_t>(XEL_PROP_FACE_EXPOSURE, 13000), SetProperty<uint32_t>(XEL_PROP_FACE_BRIGHTNESS_MODE, 3)}},
      {"level_flag", {SetProperty<uint32_t>(XEL_PROP_LINE_OFFSET_FLAG, 1)}},
      {"tone_curve", {FaceToneCurve()}},
      {"small_frame", {SetProperty<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(103))}},
      {"small_frame/level_flag",
       {SetProperty<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(103)),
        SetProperty<uint32_t>(XEL_PROP_LINE_OFFSET_FLAG, 1)}},
  };
  for (Size s : {Size{37, 23}, Size{200, 131}, Size{203, 157}, Size{67, 301}, Size{640, 427}, Size{640, 480}})
    Add(cases, relight, s, {}, "large_faces", {LargeFaces()});
  for (Size s : {Size{1200, 1600}, Size{1283, 957}}) Add(cases, relight, s, {}, "small_face", {SmallFace()});
  for (Size s : {Size{1200, 1600}, Size{1283, 957}})
    Add(cases, relight, s, {}, "faces_at_borders", {FacesAtTheBorders()});
  for (Size s : {Size{203, 157}, Size{640, 427}}) Add(cases, relight, s, {}, "no_face_flagged", {NoFaceFlagged()});
  // Faces that cover the picture, so that every level's passes go out over the pool in many runs: on
  // 1024 x 768 the relit rectangle ends with the picture at every level, on 1283 x 957 it reaches past
  // its right and bottom edges at full size.
  for (Size s : {Size{1024, 768}, Size{1283, 957}}) {
    Add(cases, relight, s, {}, "large_faces", {LargeFaces()});
    cases->back().pooled = true;
  }
  // A picture large enough that the faces' maps at levels 3 and 4 go out over the pool too, with rows
  // that end oddly at every level; the faces cover it, or lie across its borders.
  Add(cases, relight, {3601, 2403}, {}, "large_faces", {LargeFaces()});
  Add(cases, relight, {3601, 2403}, {}, "faces_at_borders", {FacesAtTheBorders()});
  for (const auto& [name, tweaks] : settings)
    for (Size s : {Size{200, 131}, Size{203, 157}}) {
      std::vector<Tweak> withFaces = {LargeFaces()};
      withFaces.insert(withFaces.end(), tweaks.begin(), tweaks.end());
      Add(cases, relight, s, {}, "large_faces/" + name, withFaces);
    }
  // The source read until the last pass, from interleaved pixels, without its green, and under the maps
  // that pass writes: on an odd size, on one whose levels divide evenly, and on 1283 x 957, where the
  // relit rectangle reaches past the picture's edges at full size and the passes go out in many runs.
  for (const Row* row : {&kRelightInterleaved, &kRelightLackingGreen, &kRelightInPlace})
    for (Size s : {Size{203, 157}, Size{640, 480}}) Add(cases, *row, s, {}, "large_faces", {LargeFaces()});
  for (const Row* row : {&kRelightInterleaved, &kRelightInPlace}) {
    Add(cases, *row, {1283, 957}, {}, "large_faces", {LargeFaces()});
    cases->back().pooled = true;
  }
}

// A lens restoration row with a setting of its own.
template <const calls::LensRestoreSetting& kSetting>
void PrepareRestoreWith(Call* call, uint32_t width, uint32_t height) {
  PrepareLensRestore(call, width, height, kSetting);
}
void RaiseToHighIso(XelTamblinRequest& r) { r.cameraModelIndex = 100, r.isoSpeed = 204800; }
LensRestoreSetting Restoring(std::function<void(XelTamblinRequest&)> change, double amount = 75) {
  LensRestoreSetting s;
  s.change = std::move(change);
  s.amount = amount;
  return s;
}
LensRestoreSetting RestoringArea(XelImageArea area, std::optional<XelRestoreRegion> region = {}) {
  LensRestoreSetting s;
  s.area = area;
  if (region) s.change = [](XelTamblinRequest& r) { r.processMode = 0; }, s.region = region;
  return s;
}
const LensRestoreSetting kRestoreAmount30 = Restoring({}, 30);
const LensRestoreSetting kRestoreAmount100 = Restoring({}, 100);
const LensRestoreSetting kRestoreHighIso = Restoring(RaiseToHighIso);
const LensRestoreSetting kRestoreIso6400 = Restoring([](XelTamblinRequest& r) { r.isoSpeed = 6400; });
const LensRestoreSetting kRestoreSaturating =
    Restoring([](XelTamblinRequest& r) { r.saturationLevel = 1500, r.ratioRed = 900, r.ratioBlue = 1200; });
const LensRestoreSetting kRestoreGains = Restoring([](XelTamblinRequest& r) {
  const uint32_t black[4] = {2040, 2050, 2046, 2056}, gain[4] = {1900, 1024, 1030, 1500};
  for (int c = 0; c < 4; ++c) r.black[c] = black[c], r.gain[c] = gain[c];
});
const LensRestoreSetting kRestoreArea = RestoringArea({24, 10, 100, 80});
const LensRestoreSetting kRestoreOddArea = RestoringArea({25, 11, 101, 77});
const LensRestoreSetting kRestoreRegion = RestoringArea({0, 0, 120, 90}, XelRestoreRegion{40, 20, 120, 90});
const LensRestoreSetting kRestoreKeptHighIso = [] {
  LensRestoreSetting s = Restoring(RaiseToHighIso);
  s.keptFilter = true;
  return s;
}();
// The host's settings the restoration follows: a shifted optical centre whose size scales the change
// (F4 and a shift of 6 pixels: gain 49 of 128), the optical centre's own shift in pixels, and the colours'
// pre-shift with the lens's valid area.
LensRestoreSetting WithHost(std::function<void(reference::Settings&)> host) {
  LensRestoreSetting s;
  s.host = std::move(host);
  return s;
}
constexpr uint32_t kShiftDerived = 0x1FF532, kShiftX = 0x1FF558, kShiftY = 0x1FF559;  // u32, f64, f64
const LensRestoreSetting kRestoreCentreShift = WithHost([](reference::Settings& s) {
  s.Set<uint32_t>(XEL_PROP_CENTRE_SHIFT_ON, 1);
  s.Set<double>(XEL_PROP_CENTRE_SHIFT_SIZE, -6.0);
});
const LensRestoreSetting kRestoreOpticalShift = WithHost([](reference::Settings& s) {
  s.Set<uint32_t>(XEL_PROP_CENTRE_SHIFT_ON, 1);
  s.Set<uint32_t>(kShiftDerived, 0);
  s.Set<double>(kShiftX, 23.5);
  s.Set<double>(kShiftY, -17.25);
});
const LensRestoreSetting kRestorePreShift = WithHost([](reference::Settings& s) {
  std::array<uint8_t, 104> record{};
  record[0] = 1;
  const double shifts[4] = {0.0192, -0.0128, -0.0256, 0.0064};  // red x, y, blue x, y in mm: 3, -2, -4, 1 pixels
  std::memcpy(&record[8], shifts, sizeof shifts);
  s.Set(XEL_PROP_ABERRATION_SHIFT, record);
  s.Set(XEL_PROP_LENS_VALID_AREA, std::array<uint16_t, 4>{6, 4, 180, 118});
});
// A lens whose red image is 1.5 % larger than green's at 21.635 mm of height and blue's 0.9 % smaller, so
// that the lateral correction moves samples by a few pixels across these pictures; alone, on an area with
// odd ends, on a region, and with the host's shifts of the centre and of the colours.
LensRestoreSetting WithAberration(LensRestoreSetting s) {
  s.aberration = CornerAberrationRecord(0.015, -0.009);
  return s;
}
const LensRestoreSetting kRestoreAberration = WithAberration({});
const LensRestoreSetting kRestoreAberrationOddArea = WithAberration(kRestoreOddArea);
const LensRestoreSetting kRestoreAberrationRegion = WithAberration(kRestoreRegion);
const LensRestoreSetting kRestoreAberrationOpticalShift = WithAberration(kRestoreOpticalShift);
const LensRestoreSetting kRestoreAberrationPreShift = WithAberration(kRestorePreShift);
const Row kLensRestoreRows[] = {
    {"lens_restore_amount_30", PrepareRestoreWith<kRestoreAmount30>},
    {"lens_restore_amount_100", PrepareRestoreWith<kRestoreAmount100>},
    {"lens_restore_high_iso", PrepareRestoreWith<kRestoreHighIso>},
    {"lens_restore_iso_6400", PrepareRestoreWith<kRestoreIso6400>},
    {"lens_restore_saturating", PrepareRestoreWith<kRestoreSaturating>},
    {"lens_restore_gains", PrepareRestoreWith<kRestoreGains>},
    {"lens_restore_area", PrepareRestoreWith<kRestoreArea>},
    {"lens_restore_odd_area", PrepareRestoreWith<kRestoreOddArea>},
    {"lens_restore_region", PrepareRestoreWith<kRestoreRegion>},
    {"lens_restore_kept_high_iso", PrepareRestoreWith<kRestoreKeptHighIso>},
    {"lens_restore_centre_shift", PrepareRestoreWith<kRestoreCentreShift>},
    {"lens_restore_optical_shift", PrepareRestoreWith<kRestoreOpticalShift>},
    {"lens_restore_pre_shift", PrepareRestoreWith<kRestorePreShift>},
    {"lens_restore_aberration", PrepareRestoreWith<kRestoreAberration>},
    {"lens_restore_aberration_odd_area", PrepareRestoreWith<kRestoreAberrationOddArea>},
    {"lens_restore_aberration_region", PrepareRestoreWith<kRestoreAberrationRegion>},
    {"lens_restore_aberration_optical_shift", PrepareRestoreWith<kRestoreAberrationOpticalShift>},
    {"lens_restore_aberration_pre_shift", PrepareRestoreWith<kRestoreAberrationPreShift>},
};

// ---- Settings of the tone stage's circuit -----------------------------------------------------------------

// Circuit 40 on a destination that holds a picture, by layout, with or without settings, and with the
// source's valid area the whole picture (frame 0), a part inside it (1) or one past its right and bottom
// borders (2).
template <Circuit40Layout layout, bool withSettings, int frame = 0>
void ToneCircuit(Call* call, uint32_t width, uint32_t height) {
  Circuit40Options options;
  options.layout = layout;
  options.withSettings = withSettings;
  const int32_t w = int32_t(width), h = int32_t(height);
  if (frame == 1) options.frame = std::array<int32_t, 4>{w / 4 + 1, h / 4 + 1, w / 2, h / 2};
  if (frame == 2) options.frame = std::array<int32_t, 4>{w / 2 + 1, h / 3, w, h};
  PrepareCircuit40(call, width, height, options);
}
const Row kToneRows[] = {
    {"circuit40_four_planes", ToneCircuit<Circuit40Layout::kFourPlanes, true>},
    {"circuit40_three_planes", ToneCircuit<Circuit40Layout::kThreePlanes, true>},
    {"circuit40_mosaic", ToneCircuit<Circuit40Layout::kMosaic, true>},
    {"circuit40_four_planes_peak", ToneCircuit<Circuit40Layout::kFourPlanes, false>},
    {"circuit40_three_planes_peak", ToneCircuit<Circuit40Layout::kThreePlanes, false>},
};
const Row kToneFramedRows[] = {
    {"circuit40_framed_inside", ToneCircuit<Circuit40Layout::kFourPlanes, true, 1>},
    {"circuit40_framed_past", ToneCircuit<Circuit40Layout::kMosaic, true, 2>},
};
// With settings, the finest level enlarged to 24 x 16 more than the picture and the tone window's corner
// at (13, 5), where the enlarged level still covers the picture, or at (31, 21), where it falls short of
// the right and bottom edges.
template <Circuit40Layout layout, uint32_t cornerX, uint32_t cornerY>
void ToneCircuitEnlarged(Call* call, uint32_t width, uint32_t height) {
  Circuit40Options options;
  options.layout = layout;
  options.withSettings = true;
  PrepareCircuit40(call, width, height, options);
  std::array<uint8_t, 48> geometry{};
  const uint32_t size[2] = {width + 24, height + 16};
  std::memcpy(&geometry[40], size, sizeof size);
  call->settings.Set(XEL_PROP_LEVEL_GEOMETRY, geometry);
  call->settings.Set(XEL_PROP_TONE_WINDOW, std::array<uint32_t, 4>{cornerX, cornerY, 0, 0});
}
const Row kToneEnlargedRows[] = {
    {"circuit40_mosaic_window_inside", ToneCircuitEnlarged<Circuit40Layout::kMosaic, 13, 5>},
    {"circuit40_four_planes_window_inside", ToneCircuitEnlarged<Circuit40Layout::kFourPlanes, 13, 5>},
    {"circuit40_mosaic_window_short", ToneCircuitEnlarged<Circuit40Layout::kMosaic, 31, 21>},
};

Tweak Model(CameraModelIndex index) { return SetProperty<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(index)); }

// Every road on sizes with odd ends and of one pixel; the framed roads; and the cameras whose tone traits
// differ (own range filters, box-filtered guides, the coarse level from the second guide, plug-in D).
void AddToneCases(std::vector<Case>* cases) {
  const Size sizes[] = {{1, 1}, {9, 7}, {37, 23}, {200, 131}, {517, 389}};
  for (const Row& row : kToneRows) {
    for (Size s : sizes) Add(cases, row, s);
    cases->back().pooled = true;  // the largest
  }
  for (const Row& row : kToneFramedRows)
    for (Size s : {Size{37, 23}, Size{200, 131}}) Add(cases, row, s);
  // The mosaic's road, into a plane of its own and in place, on rows longer than the stretches in which
  // they are toned, the last stretch short.
  for (const Row* row : {&kToneRows[2], &kToneRows[0]}) Add(cases, *row, Size{2053, 27});
  for (const Row& row : kToneEnlargedRows)
    for (Size s : {Size{37, 23}, Size{517, 389}}) Add(cases, row, s);
  // One camera of each combination of the traits that steer the stage.
  std::vector<std::array<bool, 5>> seen;
  for (CameraModelIndex index = 1; index < 200; ++index) {
    if (GetCameraModelId(index) == 0) continue;
    const CameraTraits& t = CameraTraitsOfIndex(index);
    const bool pluginD = t.road == DevelopmentRoad::kPluginD;
    const std::array<bool, 5> traits{t.tone.ownRangeFilters, t.tone.secondCurve, t.tone.coarseFromSecondGuide,
                                     t.tone.boxFilteredGuides, pluginD};
    if (std::find(seen.begin(), seen.end(), traits) != seen.end()) continue;
    seen.push_back(traits);
    // Plug-in D's cameras tone colour planes only: they refuse the mosaic road.
    for (const Row* row : {&kToneRows[0], &kToneRows[pluginD ? 1 : 2]})
      for (Size s : {Size{37, 23}, Size{200, 131}})
        Add(cases, *row, s, {}, "model_" + std::to_string(index), {Model(index)});
  }
}

// The noise reducers for one camera of each combination of the noise-reduction traits (the chroma
// median, the output tables of another model, the highlight fading and its offset, the row smoothing,
// the selector's smoothing of the differences, the extra sets), with the group selector at 0 and 1.
void AddNoiseReductionCameraCases(std::vector<Case>* cases, Size size) {
  std::vector<std::array<int, 7>> seen;
  for (CameraModelIndex index = 1; index <= kHighestModelIndex; ++index) {
    if (GetCameraModelId(index) == 0) continue;
    const NoiseReductionTraits& t = CameraTraitsOfIndex(index).noiseReduction;
    const std::array<int, 7> traits{static_cast<int>(t.chromaMedian), t.outputTablesModel != index,
                                    t.highlightAttenuation,           static_cast<int>(t.highlightChromaOffset),
                                    static_cast<int>(t.rowSmoothing), t.smoothsDifferencesWithSelector,
                                    static_cast<int>(t.extraSets)};
    if (std::find(seen.begin(), seen.end(), traits) != seen.end()) continue;
    seen.push_back(traits);
    for (const char* row : {"circuit38", "circuit39"})
      for (uint32_t group : {0u, 1u})
        Add(cases, *FindRow(row), size, {}, "model_" + std::to_string(index) + "/nr_group_" + std::to_string(group),
            {Model(index), NoiseGroup(group)});
  }
}

// Circuit 42 for one camera of each combination of its preview's traits (the chroma form, the pre-pass's
// form and the first area's block), on an odd size and on a region; the cameras whose road tones the
// mosaic through a plug-in need a second image that the row does not give.
void AddCombinedCameraCases(std::vector<Case>* cases, Size odd, Size small) {
  const Row& combined = *FindRow("circuit42");
  std::vector<std::array<int, 3>> seen;
  for (CameraModelIndex index = 1; index <= kHighestModelIndex; ++index) {
    if (GetCameraModelId(index) == 0) continue;
    const CameraTraits& t = CameraTraitsOfIndex(index);
    if (t.road == DevelopmentRoad::kPluginW) continue;
    const std::array<int, 3> traits{static_cast<int>(t.previewChroma), static_cast<int>(t.combined.prePass),
                                    static_cast<int>(t.combined.block)};
    if (std::find(seen.begin(), seen.end(), traits) != seen.end()) continue;
    seen.push_back(traits);
    const std::string name = "model_" + std::to_string(index);
    Add(cases, combined, odd, {}, name, {Model(index)});
    for (const auto& region : RegionsOf(combined, small)) Add(cases, combined, small, region, name, {Model(index)});
  }
}

// The lens restoration on sizes with odd ends (from 1100 x 700 its quarter planes pass 512 K samples), and
// each setting on an even and an odd size.
void AddLensRestoreCases(std::vector<Case>* cases) {
  for (const char* name : {"lens_restore", "lens_restore_kept"})
    for (Size s : {Size{101, 67}, Size{67, 301}, Size{640, 427}, Size{1100, 700}}) Add(cases, *FindRow(name), s);
  for (const Row& row : kLensRestoreRows)
    for (Size s : {Size{200, 131}, Size{203, 157}}) Add(cases, row, s);
  // At 1030 x 520 the lateral stage's planes pass a megabyte, which the allocator maps and the restoration's
  // reuse scope keeps for the quarter planes: the blocks handed out again are filled as fresh ones are.
  for (const Row& row : kLensRestoreRows)
    if (std::strcmp(row.name, "lens_restore_aberration") == 0)
      for (Size s : {Size{67, 301}, Size{640, 427}, Size{1030, 520}}) Add(cases, row, s);
}

// The fringe filter on sizes whose half planes and lanes end oddly, on the least picture it analyses, on
// one large enough for its rows to go out in bands, with the second sets' doubled gain, and on the cameras
// that take the band filter instead, at both of its sensitivity settings.
void AddFringeCases(std::vector<Case>* cases) {
  const Row& fringe = *FindRow("circuit34");
  for (Size s : {Size{3, 5}, Size{4, 6}, Size{67, 301}, Size{203, 157}, Size{401, 263}}) Add(cases, fringe, s);
  const Tweak secondSets = SetProperty<uint32_t>(XEL_PROP_DEVELOP_FLAG, 2);
  for (Size s : {Size{203, 157}, Size{401, 263}}) Add(cases, fringe, s, {}, "second_sets", {secondSets});
  for (Size s : {Size{67, 301}, Size{203, 157}}) {
    Add(cases, fringe, s, {}, "model_25", {Model(25)});
    Add(cases, fringe, s, {}, "model_25/iso_1600/second_sets", {Model(25), Iso(1600), secondSets});
  }
  Add(cases, fringe, {203, 157}, {}, "model_27", {Model(27)});
  // Large enough for the rows of the half-plane maps, and of the band filter that model 25 runs in place
  // of the fringe filter, to go out over the pool in runs.
  Add(cases, fringe, {641, 621});
  cases->back().pooled = true;
  // Half planes of over a million samples, whose maps' codes, marks and scratch are blocks of the size
  // that the allocator maps on its own (and may hand out again within a call).
  Add(cases, fringe, {2051, 2053});
  Add(cases, fringe, {421, 283}, {}, "model_25", {Model(25)});
  cases->back().pooled = true;
}

// The colour-region pass and the gain map on a picture large enough for their rows to go out over the
// pool in runs, the region pass also on regions of it.
void AddGainPassCases(std::vector<Case>* cases) {
  const Size large = {640, 427};
  const Row& regions = *FindRow("circuit35");
  Add(cases, regions, large);
  cases->back().pooled = true;
  for (const auto& region : RegionsOf(regions, large)) Add(cases, regions, large, region);
  cases->back().pooled = true;  // the lower region, whose rows go out in runs (the upper one's do not)
  Add(cases, *FindRow("circuit37"), large);
  cases->back().pooled = true;
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  constexpr Size kSizes[] = {{1, 1}, {37, 23}, {200, 131}};
  constexpr Size kLongRunSize = {37, 23};
  // The development road and its neighbours have a pyramid that needs at least 96 x 64 for all its levels.
  constexpr Size kDevelopSizes[] = {{96, 64}, {101, 67}, {400, 300}};
  const auto isDevelopRoad = [](const Row& row) {
    return std::strncmp(row.name, "circuit11", 9) == 0 || std::strcmp(row.name, "circuit38") == 0 ||
           std::strcmp(row.name, "circuit39") == 0 || std::strcmp(row.name, "circuit42") == 0;
  };

  for (const Row& row : Rows()) {
    std::vector<Size> sizes;
    if (FixedSize(row) || row.longRuns)
      sizes = {kLongRunSize};
    else if (isDevelopRoad(row))
      sizes.assign(std::begin(kDevelopSizes), std::end(kDevelopSizes));
    else
      for (Size s : kSizes)
        if (s.width > 1 || TakesOnePixel(row)) sizes.push_back(s);
    for (Size s : sizes) Add(&cases, row, s);

    // Regions, for the rows that take one, on one size.
    auto probe = Prepare(row, sizes.back().width, sizes.back().height);
    if (probe->region && !row.longRuns) {
      const Size s = isDevelopRoad(row) ? kDevelopSizes[0] : kSizes[1];
      for (const auto& region : RegionsOf(row, s)) Add(&cases, row, s, region);
    }
  }

  // The development road's settings, one at a time on the plain row and in a few combinations. The scene's
  // highlights clip only under a white level well below the default.
  const Row& develop = *FindRow("circuit11");
  const Size small = kDevelopSizes[0], large = kDevelopSizes[2];
  using Setting = std::pair<std::string, std::vector<Tweak>>;
  const Setting kDevelopSettings[] = {
      {"nr_group_1", {NoiseGroup(1)}},
      {"strength_0", {Strengths(0, 0)}},
      {"strength_20", {Strengths(20, 20)}},
      {"strength_20_0", {Strengths(20, 0)}},
      {"strength_0_20", {Strengths(0, 20)}},
      {"fast_kernels_off", {FastKernels(0)}},
      {"demosaic_2", {DemosaicMode(2)}},
      {"demosaic_3", {DemosaicMode(3)}},
      {"white_1200", {WhiteLevel12(1200)}},
      {"white_1200/clip_on", {WhiteLevel12(1200), ClipFlag(1)}},
      {"fast_kernels_off/strength_0", {FastKernels(0), Strengths(0, 0)}},
      {"fast_kernels_off/strength_20", {FastKernels(0), Strengths(20, 20)}},
      {"fast_kernels_off/demosaic_2", {FastKernels(0), DemosaicMode(2)}},
      {"fast_kernels_off/demosaic_3", {FastKernels(0), DemosaicMode(3)}},
      {"fast_kernels_off/white_1200/clip_on", {FastKernels(0), WhiteLevel12(1200), ClipFlag(1)}},
      {"demosaic_2/white_1200/clip_on/strength_20",
       {DemosaicMode(2), WhiteLevel12(1200), ClipFlag(1), Strengths(20, 20)}},
      {"demosaic_3/white_1200/clip_on", {DemosaicMode(3), WhiteLevel12(1200), ClipFlag(1)}},
      {"white_1200/clip_on/ratio_switch", {WhiteLevel12(1200), ClipFlag(1), ClipRatioSwitch()}},
  };
  const auto setting = [&](std::string_view name) -> const Setting& {
    return *std::find_if(std::begin(kDevelopSettings), std::end(kDevelopSettings),
                         [&](const Setting& s) { return s.first == name; });
  };
  for (const auto& [name, tweaks] : kDevelopSettings) Add(&cases, develop, small, {}, name, tweaks);
  for (const char* name : {"fast_kernels_off", "demosaic_2", "demosaic_3", "white_1200/clip_on"})
    Add(&cases, develop, large, {}, name, setting(name).second);
  // Cameras with a white clipping level of their own, which holds the working set below it before the
  // interpolation while the reference greens keep the split's samples, at both of its levels.
  for (const CameraModelIndex index : {47u, 49u})
    for (const Size s : {small, kDevelopSizes[1]}) {
      const std::string model = "model_" + std::to_string(index);
      Add(&cases, develop, s, {}, model, {Model(index)});
      Add(&cases, develop, s, {}, model + "/iso_100", {Model(index), Iso(100)});
    }
  // The noise reduction's radial thresholds, on every size.
  for (const Size s : kDevelopSizes) Add(&cases, develop, s, {}, "nr_gain_table", {NrGainTable(s)});
  // The clipping at its fullest on an odd size and on a region, so that the sites past the last whole group
  // of a row and a frame that does not start on one take their turn.
  for (const char* name : {"white_1200/clip_on", "white_1200/clip_on/ratio_switch"}) {
    Add(&cases, develop, kDevelopSizes[1], {}, name, setting(name).second);
    for (const auto& region : RegionsOf(develop, small))
      Add(&cases, develop, small, region, name, setting(name).second);
  }
  // A size whose noise-reduction planes at full size are large enough to come from the system's pages,
  // which one call hands on from plane to plane, with odd widths and heights in the pyramid below.
  constexpr Size kPagedSize = {1602, 1322};
  for (const char* row : {"circuit11", "circuit38", "circuit42"}) Add(&cases, *FindRow(row), kPagedSize);
  // Regions of that size whose first work areas span several huge pages: one from near the top left corner at
  // odd offsets, and one that runs past the right and bottom edges.
  for (const char* row : {"circuit11", "circuit42"})
    for (const auto& region : {std::array<int32_t, 4>{3, 5, 1401, 1201}, std::array<int32_t, 4>{201, 133, 1602, 1322}})
      Add(&cases, *FindRow(row), kPagedSize, region);
  // A wide picture of few rows: the upper levels' short planes go out over the pool in a few strips, the
  // last of them short.
  constexpr Size kWideShortSize = {4002, 86};
  for (const char* row : {"circuit11", "circuit38", "circuit42"}) Add(&cases, *FindRow(row), kWideShortSize);
  // Odd sizes whose levels' luminance strips end short, the last of them a few rows, at every level.
  for (const Size s : {Size{653, 421}, Size{331, 185}})
    for (const char* row : {"circuit38", "circuit42"}) Add(&cases, *FindRow(row), s);
  // The full size without pre-smoothing at a low chroma step, where the green mask weighs the chroma blend:
  // the steered differences make the mask with them in runs of row pairs over the pool, and each run marks
  // its first row from the flags of the row above, which it works out itself. The reference greens of the
  // development roads mark many sites; circuit 42's greens mark none, so only a site marked wrongly shows there.
  const Tweak lowChromaStep = SetProperty<double>(XEL_PROP_CHROMA_ISO_INDEX, 2.0);
  Add(&cases, *FindRow("circuit42"), {653, 421}, {}, "model_1/chroma_step_2", {Model(1), lowChromaStep});
  Add(&cases, develop, kDevelopSizes[1], {}, "model_47/chroma_step_2", {Model(47), lowChromaStep});
  Add(&cases, *FindRow("circuit11_prepass_2d"), large, {}, "chroma_step_2", {lowChromaStep});
  // Wide pictures whose smallest levels are one to a few rows high, each level's passes over the pool in
  // runs of which the last is short.
  for (const Size s : {Size{3001, 37}, Size{2402, 54}})
    for (const char* row : {"circuit11", "circuit38", "circuit42"}) Add(&cases, *FindRow(row), s);
  // The clipping over strips of the interpolation: lowered strips on several threads, the colour-aberration
  // correction's red and blue (whose frames need not repeat their inner rows) and a camera whose white
  // limit splits the reference greens again after the interpolation.
  Add(&cases, develop, kPagedSize, {}, "white_1200/clip_on", setting("white_1200/clip_on").second);
  for (const Size s : {kDevelopSizes[1], large})
    Add(&cases, *FindRow("circuit11_aberration"), s, {}, "white_1200/clip_on", setting("white_1200/clip_on").second);
  Add(&cases, develop, large, {}, "model_47/white_1200/clip_on", {Model(47), WhiteLevel12(1200), ClipFlag(1)});
  // Mosaics of a few rows whose working planes (half their width) end on and just past a group of the
  // kernels' lanes, all narrower than one column tile.
  for (const Size s : {Size{1280, 40}, Size{1281, 41}, Size{2817, 23}}) Add(&cases, develop, s);
  // The working planes are half the mosaic's width, so the column tiles of several threads come past 3072
  // mosaic columns: two tiles, the second narrow, at an even plane width, and three at an odd and an even one.
  for (const Size s : {Size{3076, 24}, Size{6146, 22}, Size{6148, 22}}) Add(&cases, develop, s);
  Add(&cases, develop, {1281, 41}, {}, "white_1200/clip_on", setting("white_1200/clip_on").second);
  // The 5 x 5 consensus, and a mismatch threshold low enough that the noisy greens mark many cells, over
  // the strips and column tiles of several threads, odd widths and a last short strip.
  for (const Size s : {small, kDevelopSizes[1], kPagedSize, Size{6148, 22}, Size{3076, 24}}) {
    Add(&cases, develop, s, {}, "consensus_5x5", {InterpolationWords({256, 0, 0, 1, 9})});
    Add(&cases, develop, s, {}, "mismatch_4", {InterpolationWords({4, 1, 5, 0, 0})});
  }
  for (const char* row : {"circuit11_aberration", "circuit11_prepass", "circuit11_prepass_2d"})
    for (const char* name : {"fast_kernels_off", "strength_20", "demosaic_2"})
      Add(&cases, *FindRow(row), small, {}, name, setting(name).second);
  // The pre-pass with a block of its own: marks reaching one column parity, the blend per site and the
  // marks of all colours, on an odd size and on a region, and both roads on the colour planes, whose width
  // is odd. Model 77's two-dimensional road takes the model's own marks and blend, not the block's.
  for (int16_t allColours : {0, 1}) {
    const std::string name = std::string("block/all_colours_") + std::to_string(allColours);
    for (Size s : {small, kDevelopSizes[1]})
      Add(&cases, *FindRow("circuit11_prepass"), s, {}, name, {PrePassBlock(allColours)});
    Add(&cases, *FindRow("circuit11_prepass"), small, std::array<int32_t, 4>{25, 17, 48, 32}, name,
        {PrePassBlock(allColours)});
    Add(&cases, *FindRow("circuit38_prepass"), {37, 23}, {}, name, {PrePassBlock(allColours)});
  }
  Add(&cases, *FindRow("circuit38_prepass"), {37, 23}, {}, "model_77", {Model(77)});
  // The same pictures large enough for the filter's rows to go out over the pool, the last share of rows
  // short: both roads on an odd size and a region, the block's marks, blends and estimates on the mosaic
  // and on the colour planes, and model 77's colour planes.
  constexpr Size kPooledPrePass = {333, 251};
  for (const char* row : {"circuit11_prepass", "circuit11_prepass_2d"}) {
    Add(&cases, *FindRow(row), kPooledPrePass);
    Add(&cases, *FindRow(row), large, std::array<int32_t, 4>{41, 23, 337, 263});
  }
  for (int16_t allColours : {0, 1}) {
    const std::string name = std::string("block/all_colours_") + std::to_string(allColours);
    Add(&cases, *FindRow("circuit11_prepass"), kPooledPrePass, {}, name, {PrePassBlock(allColours)});
    Add(&cases, *FindRow("circuit38_prepass"), kPooledPrePass, {}, name, {PrePassBlock(allColours)});
  }
  Add(&cases, *FindRow("circuit38_prepass"), kPooledPrePass, {}, "model_77", {Model(77)});
  for (auto it = cases.end() - 9; it != cases.end(); ++it) it->pooled = true;
  // Without a designed filter (the aperture too small for one) the sites keep kernels of their own, so a
  // row is filtered with the kernels of both its sites.
  Add(&cases, *FindRow("circuit11_prepass"), kPooledPrePass, {}, "f_64", {FNumber(640), NoiseGroup(0)});
  cases.back().pooled = true;
  // Colour planes large enough that each plane's freed work blocks are kept for the next plane's.
  Add(&cases, *FindRow("circuit38_prepass"), {1100, 700}, {}, "block/all_colours_1", {PrePassBlock(1)});
  cases.back().pooled = true;
  for (const char* row : {"render_rgb", "render_ycc"})
    for (bool fixedPoint : {false, true}) AddRenderCases(&cases, *FindRow(row), fixedPoint);
  // The noise reducers alone; circuit 42 fixes its group itself.
  for (const char* row : {"circuit38", "circuit39", "circuit42"})
    for (const char* name : {"nr_group_1", "strength_0", "strength_20"})
      if (std::strcmp(row, "circuit42") != 0 || std::strcmp(name, "nr_group_1") != 0)
        Add(&cases, *FindRow(row), small, {}, name, setting(name).second);
  AddNoiseReductionCameraCases(&cases, small);
  AddCombinedCameraCases(&cases, kDevelopSizes[1], small);
  AddDetailCases(&cases);
  AddDualPixelCases(&cases);
  AddFaceRelightingCases(&cases);
  AddLensRestoreCases(&cases);
  AddToneCases(&cases);
  AddFringeCases(&cases);
  AddGainPassCases(&cases);
  // Circuit 46 on work areas larger than the least and not square, on regions, and with the settings that
  // reach each stage of its noise reduction and of the step around it.
  const Row& hardwareNr = *FindRow("circuit46");
  const Size hardwareSmall = {37, 23}, hardwareMid = {200, 131};
  Add(&cases, hardwareNr, hardwareMid);
  Add(&cases, hardwareNr, {1100, 1037});
  Add(&cases, hardwareNr, {1100, 1037}, {}, "blot", {SetProperty<uint32_t>(XEL_PROP_PLUGIN_MODE, 1)});
  for (const auto& region : RegionsOf(hardwareNr, hardwareMid)) Add(&cases, hardwareNr, hardwareMid, region);
  const Setting kHardwareNrSettings[] = {
      {"nr_level_m4", {NrLevel(-4.0)}},
      {"nr_level_m1_5", {NrLevel(-1.5)}},
      {"nr_level_2_5", {NrLevel(2.5)}},
      {"nr_level_4", {NrLevel(4.0)}},
      {"iso_3200", {Iso(3200)}},
      {"iso_5000", {Iso(5000)}},
      {"iso_51200", {Iso(51200)}},
      {"iso_102400", {Iso(102400)}},
      {"iso_204800/white_3000", {Iso(204800), WhiteLevel12(3000)}},
      {"iso_819200", {Iso(819200)}},
      {"iso_6400/halved", {Iso(6400), SetProperty<uint32_t>(XEL_PROP_DEVELOP_FLAG, 2)}},
      {"blot", {SetProperty<uint32_t>(XEL_PROP_PLUGIN_MODE, 1)}},
      {"blot/iso_25600/nr_level_3", {SetProperty<uint32_t>(XEL_PROP_PLUGIN_MODE, 1), Iso(25600), NrLevel(3.0)}},
      {"radial_gain", {RadialGain()}},
      {"wide_tone_table", {WideToneTable()}},
      {"aberration", {Aberration()}},
      {"clip_levels", {SetProperty(XEL_PROP_NR_CLIP_LEVELS, std::array<int32_t, 3>{9000, 7000, 8000})}},
  };
  for (const auto& [name, tweaks] : kHardwareNrSettings) Add(&cases, hardwareNr, hardwareSmall, {}, name, tweaks);
  Add(&cases, hardwareNr, hardwareMid, {}, "blot/radial_gain/nr_level_m2",
      {SetProperty<uint32_t>(XEL_PROP_PLUGIN_MODE, 1), RadialGain(), NrLevel(-2.0)});
  return cases;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = MakeCases();
  return cases;
}

// ---- The recorded file: one line per case, its name and its hash in hexadecimal ---------------------------

const char* RecordTo() { return std::getenv("XEL_RECORD_OUTPUT_HASHES"); }

const std::map<std::string, uint64_t>& Recorded() {
  static const std::map<std::string, uint64_t> recorded = [] {
    std::map<std::string, uint64_t> hashes;
    std::ifstream file(XEL_OUTPUT_HASHES_FILE);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string name, hex;
      if (!(fields >> name >> hex) || name.front() == '#') continue;
      hashes[name] = std::stoull(hex, nullptr, 16);
    }
    return hashes;
  }();
  return recorded;
}

// What a recording run found, written out when every case has run.
std::map<std::string, uint64_t>& Found() {
  static std::map<std::string, uint64_t> found;
  return found;
}

class RecordingEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (RecordTo() == nullptr) return;
    std::ofstream file(RecordTo());
    file << "# case, then the 64-bit FNV-1a hash of its output bytes; the same on 1, 3 and 8 threads, with and "
            "without AVX2\n";
    for (const Case& c : Cases()) {
      const auto found = Found().find(c.name);
      if (found == Found().end()) continue;
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(found->second));
      file << c.name << ' ' << hex << '\n';
    }
  }
};
[[maybe_unused]] const auto* const kRecording = ::testing::AddGlobalTestEnvironment(new RecordingEnvironment);

// Under the sanitizers the larger pictures are left out, and under the thread sanitizer each case takes only
// the run whose threads can race: the runs would take too long.
bool Reduced() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}
bool RacingRunOnly() {
#if defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

std::string TestName(const ::testing::TestParamInfo<const Case*>& info) {
  std::string name = info.param->name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

std::vector<const Case*> AllCases() {
  std::vector<const Case*> all;
  for (const Case& c : Cases()) all.push_back(&c);
  return all;
}

class OutputHashTest : public ::testing::TestWithParam<const Case*> {
 protected:
  void SetUp() override { reference::ReferenceHost::Register(); }
  void TearDown() override {
    DisableAvx2ForTesting(false);
    UseWorkerThreads(0);
    reference::ReferenceHost::FillCreatedPlanes(-1);
    FillBlocksForTesting(-1);
  }
};

TEST_P(OutputHashTest, EveryRunGivesTheRecordedHash) {
  const Case& c = *GetParam();
  if (Reduced() && size_t{c.width} * c.height > 200 * 131 && !(RacingRunOnly() && c.pooled))
    GTEST_SKIP() << "too slow under the sanitizers";
  const bool recording = RecordTo() != nullptr;
  const auto recorded = Recorded().find(c.name);
  if (!recording && recorded == Recorded().end())
    FAIL() << "no hash recorded for " << c.name << ": record the file with XEL_RECORD_OUTPUT_HASHES=<file> "
           << "(see DEVELOPERS.md)";

  // The planes of the images the library asks the host to create, and every block its own allocator hands
  // out, fresh or kept by a call's reuse scope, start with another byte on each run: the same hash from
  // every run shows that the library writes each of their samples and reads none that it did not write.
  constexpr int kCreatedPlaneFills[] = {0x00, 0xff, 0xa5, 0x5a, 0x01, 0x80};
  int runs = 0;
  std::optional<uint64_t> first;
  for (uint32_t threads : {1u, 3u, 8u})
    for (bool avx2Off : {false, true}) {
      const int fill = kCreatedPlaneFills[runs++];
      if (RacingRunOnly() && (threads != 8 || avx2Off)) continue;
      UseWorkerThreads(threads);
      DisableAvx2ForTesting(avx2Off);
      reference::ReferenceHost::FillCreatedPlanes(fill);
      FillBlocksForTesting(fill);
      const std::string run = std::to_string(threads) + " threads" + (avx2Off ? ", no AVX2" : "") +
                              ", created planes and blocks filled with " + std::to_string(fill);
      auto call = Prepare(*c.row, c.width, c.height);
      if (c.region) call->region = c.region;
      for (const Tweak& tweak : c.tweaks) tweak(*call);
      ASSERT_EQ(call->Run(), 0u) << run;
      const uint64_t hash = HashBytes(call->output());
      if (!first) first = hash;
      EXPECT_EQ(hash, *first) << run << " against the first run";
      if (!recording) {
        EXPECT_EQ(hash, recorded->second) << run << ": the bytes have changed";
      }
    }
  if (recording && !HasFailure()) Found()[c.name] = *first;
}

INSTANTIATE_TEST_SUITE_P(Table, OutputHashTest, ::testing::ValuesIn(AllCases()), TestName);

TEST(OutputHashFile, EveryRecordedCaseIsInTheTable) {
  if (RecordTo() != nullptr) GTEST_SKIP() << "recording";
  ASSERT_FALSE(Recorded().empty()) << "no hashes read from " << XEL_OUTPUT_HASHES_FILE;
  for (const auto& [name, hash] : Recorded()) {
    const bool inTable = std::any_of(Cases().begin(), Cases().end(), [&](const Case& c) { return c.name == name; });
    EXPECT_TRUE(inTable) << name << " is recorded but no longer in the table: record the file anew";
  }
}

}  // namespace
}  // namespace xel::calls
