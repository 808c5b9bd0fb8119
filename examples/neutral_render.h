// A rendering context under which colour survives: every unit is switched to pass its input through, so
// that entry 2 followed by entry 1 returns twice the input RGB. Written against the public header only;
// the tests and the benchmarks switch units on from here, and docs/host-guide.md describes it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xel/render.h"

namespace xel::reference {

inline constexpr double kYccToRgb[9] = {1.0, 0.0, 1.402, 1.0, -0.344136, -0.714136, 1.0, 1.772, 0.0};
inline constexpr double kRgbToYcc[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};
inline constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct Picture {
  int width, height;
  std::vector<uint16_t> r, g, b;
  explicit Picture(int w, int h) : width(w), height(h), r(w * h), g(w * h), b(w * h) {}
};

// A colourful picture on the half scale: three ramps out of phase.
inline Picture ColourPicture(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      p.r[i] = static_cast<uint16_t>(3000 + (x * 997 + y * 131) % 27000);
      p.g[i] = static_cast<uint16_t>(3000 + (x * 313 + y * 719) % 27000);
      p.b[i] = static_cast<uint16_t>(3000 + (x * 541 + y * 263) % 27000);
    }
  return p;
}

// BT.601 luminance of the picture, as entry 2 expects it (the same half scale).
inline std::vector<uint16_t> LumaOf(const Picture& p) {
  std::vector<uint16_t> y(p.r.size());
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = static_cast<uint16_t>(std::lround(0.299 * p.r[i] + 0.587 * p.g[i] + 0.114 * p.b[i]));
  return y;
}

// The tables of the high-dynamic-range road: a true perceptual-quantiser pair (code to cd/m2, and
// cd/m2 x 8 to signal) around identity tone, colour and intensity tables.
struct PqTables {
  std::vector<double> decode, encode, block;

  PqTables() : decode(65536), encode(80000), block(65536 + 3 * 35937 + 1024) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    for (int i = 0; i < 65536; ++i) {
      const double p = std::pow(i / 65535.0, 1 / m2);
      decode[i] = i == 0 ? 0.0 : 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
    }
    for (int i = 0; i < 80000; ++i) {
      const double y = std::pow(i / 8.0 / 10000.0, m1);
      encode[i] = std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
    }
    for (int i = 0; i < 65536; ++i) block[i] = i;
    double* grid = block.data() + 65536;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
          for (int k = 0; k < 33; ++k) grid[((i + 33 * c) * 33 + j) * 33 + k] = 2048.0 * (c == 0 ? i : c == 1 ? j : k);
    for (int i = 0; i < 1024; ++i) block[65536 + 3 * 35937 + i] = i;
  }

  void UseIn(XelRenderContext& ctx, XelRenderParams& params) const {
    params.linearOut1 = params.linearOut2 = 0;
    ctx.decodeTable = decode.data();
    ctx.encodeTable = encode.data();
    ctx.hdrBlock = block.data();
  }
};

// Owns every table and plane the context points to.
struct NeutralRender {
  Picture in;
  std::vector<uint16_t> luma;
  std::vector<uint16_t> mid0, mid1, mid2, out0, out1, out2;
  std::vector<int16_t> diff;
  std::vector<int32_t> tone, chromaCurve;
  std::vector<uint16_t> satTable, magTable;
  XelRenderParams params{};
  XelRenderContext ctx{};

  explicit NeutralRender(Picture picture) : in(std::move(picture)), luma(LumaOf(in)) {
    const size_t n = in.r.size();
    for (auto* plane : {&mid0, &mid1, &mid2, &out0, &out1, &out2}) plane->assign(n, 0xBEEF);
    diff.assign(n, 0x5A5A);
    tone.resize(65536);
    chromaCurve.resize(65536);
    for (int i = 0; i < 65536; ++i) tone[i] = i, chromaCurve[i] = i - 32768;
    satTable.assign(1024, 1024);
    magTable.assign(32768, 128);

    std::memcpy(params.matYccToRgb1, kYccToRgb, sizeof kYccToRgb);
    std::memcpy(params.matRgbToYcc1, kRgbToYcc, sizeof kRgbToYcc);
    std::memcpy(params.lumaRow, kRgbToYcc, 3 * sizeof(double));
    std::memcpy(params.matYccToRgb2, kYccToRgb, sizeof kYccToRgb);
    std::memcpy(params.matRgbToYcc2, kRgbToYcc, sizeof kRgbToYcc);
    std::memcpy(params.matSecond, kIdentity, sizeof kIdentity);
    std::memcpy(params.matRgbMix, kIdentity, sizeof kIdentity);
    params.hueGain.bypass = 1;
    params.chromaScale.fixedLevel = 1;
    for (int q = 0; q < 4; ++q) params.chromaScale.gain1[q] = params.chromaScale.gain2[q] = 64;
    params.blackLevel = 0;
    params.whiteLevel = 16383;
    params.linearOut1 = params.linearOut2 = 1;

    ctx.codeLimit = 1 << 20;
    ctx.scaleNum = ctx.scaleDen = 1024;
    ctx.kYr = 306, ctx.kYg = 601, ctx.kYb = 117;
    ctx.kC1r = -173, ctx.kC1b = 512;  // Cb
    ctx.kC2r = 512, ctx.kC2b = -83;   // Cr
    ctx.gainC1Pos = ctx.gainC1Neg = ctx.gainC2Pos = ctx.gainC2Neg = 128;
    ctx.levelPercent = 100;
    ctx.levelMultiplier = 1024;
    const int64_t open = int64_t{1} << 40;
    ctx.outLimit = ctx.scaledLimit = ctx.chromaCap = open;
    ctx.matrixLimitR = ctx.matrixLimitG = ctx.matrixLimitB = open;
    ctx.levelLimitR = ctx.levelLimitG = ctx.levelLimitB = open;
    ctx.inputLimit = 1 << 30;
    ctx.mulR = ctx.mulG = ctx.mulB = ctx.divR = ctx.divG = ctx.divB = 1024;
    ctx.satTableBySat = ctx.satTablePos = ctx.satTableNeg = ctx.satTableGb = satTable.data();
    ctx.chromaMagGain = magTable.data();
    ctx.chromaCurve65536 = chromaCurve.data();
    ctx.toneTableA = ctx.toneTableB = ctx.toneTableC = tone.data();
    const int32_t stride = in.width * 2;
    ctx.inStride = ctx.outStride = ctx.lumaStride = stride;
    ctx.inR = in.r.data(), ctx.inG = in.g.data(), ctx.inB = in.b.data(), ctx.inLuma = luma.data();
    ctx.out0 = out0.data(), ctx.out1 = out1.data(), ctx.out2 = out2.data();
    ctx.mid0 = mid0.data(), ctx.mid1 = mid1.data(), ctx.mid2 = mid2.data();
    ctx.diffPlane = diff.data();
    ctx.pitchNum = ctx.pitchDen = 1.0;
    ctx.params = &params;
  }
  NeutralRender(const NeutralRender&) = delete;

  uint64_t size() const { return (uint64_t(uint32_t(in.height)) << 32) | uint32_t(in.width); }
};

}  // namespace xel::reference
