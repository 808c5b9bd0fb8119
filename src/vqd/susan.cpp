// The blot path and the last step of the chroma half. The up/down correction grades every red and blue
// sample by how monotonic its runs are along the green's strongest direction, from the coarsest level
// down; the blot correction measures how far red and blue exceed what luma and the other colours predict
// and turns that into a correction and two blot maps; the blot subtraction takes the correction off the
// chroma pair where the rebuilt colour exceeds its references; the sequence clamps the final pair.
#include <cstdio>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "vqd/cnr_stages.h"

namespace xel::vqd {
namespace {

// The luma references of red and blue: luma plus the colour difference that the limited chroma allows.
struct ChromaLimit {
  int32_t shift, floor, crGain, cbGain;
};
struct LumaReferences {
  int32_t red, blue;
};
LumaReferences LimitChroma(int32_t r, int32_t b, int32_t g, const ChromaLimit& c) {
  const int32_t y = (77 * r + 29 * b + 150 * g) >> 8;
  const int32_t cb = (128 * b - 43 * r - 85 * g) >> 8;
  const int32_t cr = (128 * r - 21 * b - 107 * g) >> 8;
  const int32_t mb = OnesMagnitude(cb), mr = OnesMagnitude(cr);
  const int32_t m = ShiftRight(((std::min(mb, mr) * 51) >> 7) + std::max(mb, mr), c.shift);
  const int32_t level = m >= c.floor ? std::min(m, 1023) : c.floor;
  const int s = SizeClass(level);
  const int32_t f = Clamp(256 - ((level << 5) >> s), 0, 127) + 128;
  const int32_t cbLimited = Clamp(((((mb * f) >> s) >> 7) * c.cbGain) >> 7, 0, 16383);
  const int32_t crLimited = Clamp(((((mr * f) >> s) >> 7) * c.crGain) >> 7, 0, 16383);
  return {Clamp(y + (cr >= 0 ? crLimited : ~crLimited), 0, 16383),
          Clamp(y + (cb >= 0 ? cbLimited : ~cbLimited), 0, 16383)};
}

// The larger of two linear predictions of a colour from the other colour and the mean green.
inline int32_t Prediction(int32_t other, int32_t g, int32_t o1, int32_t g1, int32_t o2, int32_t g2) {
  return Clamp(std::max(((o1 * other) >> 8) + ((g1 * g) >> 8), ((o2 * other) >> 8) + ((g2 * g) >> 8)), 0, 16383);
}

}  // namespace

// ---- up/down correction ----

Status RunUpDownCorrection(const StageContext& context, const UpDownRegisters& reg, const SetView& in, int level,
                           const ChromaPair& carried, ChromaPair& out) {
  const auto& w = reg.w;
  const int width = Width(in[kR]), height = Height(in[kR]);
  ChromaPair expanded = NewPair(width, height);
  Status status = Status::kOk;
  if (level != kLevels - 1) {
    const int wc = static_cast<int>(carried.u.width()), hc = static_cast<int>(carried.u.height());
    static_cast<void>(ForEachRow(StageRows(context, 0, hc - 1), StageSteps(context), [&](int y) {
      for (auto [s, e] : {std::pair{&carried.u, &expanded.u}, std::pair{&carried.v, &expanded.v}}) {
        const int16_t *r0 = s->row(y), *r1 = s->row(y + 1);
        int16_t *f0 = e->row(2 * y), *f1 = e->row(2 * y + 1);
        for (int x = 0; x < wc - 1; ++x) {
          const int32_t a = r0[x] >> 1, b = r0[x + 1] >> 1, c = r1[x] >> 1, d = r1[x + 1] >> 1;
          f0[2 * x] = static_cast<int16_t>(a);
          f0[2 * x + 1] = static_cast<int16_t>((a + b + 1) >> 1);
          f1[2 * x] = static_cast<int16_t>((a + c + 1) >> 1);
          f1[2 * x + 1] = static_cast<int16_t>((a + b + c + d + 2) >> 2);
        }
      }
    }));
    status = context.progress();
  }
  if (!IsOk(status)) return status;

  std::array<int32_t, 256> table;
  for (int i = 0; i < 256; ++i) {
    int32_t v;
    if (i < 16)
      v = ((i * w[0]) >> 4) + w[4];
    else if (i < 32)
      v = (((i - 16) * w[1]) >> 5) + w[5];
    else if (i < 64)
      v = (((i - 32) * w[2]) >> 5) + w[6];
    else
      v = (((i - 64) * w[3]) >> 6) + w[7];
    table[i] = Clamp(v, 0, 255);
  }
  const int taps = w[13] == 0 ? 7 : 5;
  const int half = w[13] == 0 ? 3 : 2;
  const int centre = Clamp(3 - w[13], 0, taps - 1);
  // Tap steps (dx, dy) of the four directions and their enable registers.
  static constexpr int kStep[4][2] = {{0, 1}, {1, 1}, {-1, 1}, {-1, 0}};
  static constexpr int kEnable[4] = {14, 16, 18, 20};

  ChromaPair direction = NewPair(width, height), carriedCode = NewPair(width, height);
  const int reach = std::max(half, taps - 1 - half);
  // A level whose selectors both take the carried code never reads its own direction codes.
  const bool ownCodesRead = w[22] != 1 || w[23] != 1;
  ForEachRowRange(StageRows(context, 0, height), [&](int first, int end) {
    Vectorised([&] {
      std::array<PaddedRows, 3> rows = {PaddedRows(width, reach), PaddedRows(width, reach),
                                        PaddedRows(width, reach)};  // R, B, Gm
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        rows[0].Load(in[kR], y);
        rows[1].Load(in[kB], y);
        rows[2].Load(in[kGm], y);
        const PaddedRows& gm = rows[2];
        for (int ch = 0; ch < 2; ++ch) {
          const PaddedRows& p = rows[ch];
          int16_t* d = (ch == 0 ? direction.u : direction.v).row(y);
          int16_t* e = (ch == 0 ? carriedCode.u : carriedCode.v).row(y);
          const int16_t* x2 = (ch == 0 ? expanded.u : expanded.v).row(y);
          for (int x = 0; x < width; ++x) {
            const int32_t thr = table[Clamp(gm(0)[x] >> 6, 0, 255)];
            int32_t best = 0;
            for (int dir = 0; dir < 4; ++dir) {
              if (w[kEnable[dir] + ch] == 0 || !ownCodesRead) continue;
              int32_t pv[7], gv[7];
              for (int k = 0; k < taps; ++k) {
                const int dx = kStep[dir][0] * (k - half), dy = kStep[dir][1] * (k - half);
                pv[k] = p(dy)[x + dx];
                gv[k] = gm(dy)[x + dx];
              }
              const int32_t c = gv[centre];
              int32_t m = std::max(OnesMagnitude((gv[0] - c) >> 4), OnesMagnitude((gv[taps - 1] - c) >> 4));
              if (w[8] == 1) m >>= 2;
              const int32_t excess = Clamp(m - thr, 0, 63);
              const int32_t strength = w[9] == 16 ? 4 : std::min((excess * w[9]) >> 4, 4);
              bool bright = false, smallRises = true, smallDrops = true;
              for (int k = 0; k < taps; ++k) bright = bright || gv[k] > w[12];
              for (int k = 0; k + 1 < taps; ++k) {
                const int32_t step = pv[k] - pv[k + 1];
                if (step >= 0 && step >= w[11]) smallRises = false;
                if (step < 0 && -step - 1 >= w[10]) smallDrops = false;
              }
              const bool monotonic = smallRises || smallDrops;
              best = std::max(best, std::min(((monotonic ? 7 : 0) & strength) | (bright ? 7 : 0), 4));
            }
            d[x] = static_cast<int16_t>(best);
            e[x] = static_cast<int16_t>(x2[x] & 7);
          }
        }
      });
    });
  });
  status = context.progress();
  if (!IsOk(status)) return status;

  static_cast<void>(ForEachRow(StageRows(context, 0, height), StageSteps(context), [&](int y) {
    for (int ch = 0; ch < 2; ++ch) {
      const int16_t* d = (ch == 0 ? direction.u : direction.v).row(y);
      const int16_t* e = (ch == 0 ? carriedCode.u : carriedCode.v).row(y);
      int16_t* o = (ch == 0 ? out.u : out.v).row(y);
      const int32_t select = w[22 + ch];
      for (int x = 0; x < width; ++x) {
        const int xl = ClampIndex(x - 1, width), xr = ClampIndex(x + 1, width);
        const int32_t own = w[24] != 0 ? (d[xl] + d[xr] + 2 * d[x]) >> 1 : 2 * d[x];
        const int32_t kept = w[25] != 0 ? (e[xl] + e[xr] + 2 * e[x]) >> 1 : 2 * e[x];
        o[x] = static_cast<int16_t>(select == 1   ? kept
                                    : select == 2 ? std::min(own, kept)
                                    : select == 3 ? std::max(own, kept)
                                                  : own);
      }
    }
  }));
  return context.progress();
}

// ---- blot correction ----

namespace {

inline int32_t Gradient(ConstView p, int x, int y, bool halveVertical) {
  const int32_t h = OnesMagnitude(Clamped(p, x + 1, y) - Clamped(p, x - 1, y));
  int32_t v = OnesMagnitude(Clamped(p, x, y - 1) - Clamped(p, x, y + 1));
  if (halveVertical) v >>= 1;
  return (((std::min(h, v) * 51) >> 7) + std::max(h, v)) >> 1;
}

}  // namespace

Status RunBlotCorrection(const StageContext& context, const BlotCorrectionRegisters& reg,
                         const BlotCorrectionInputs& in, ChromaPair& correction, View blotA, View blotB) {
  const auto& word = reg.w;
  const int width = Width(in.r);
  const ChromaLimit limit{word[56], word[57], word[58], word[59]};
  static_cast<void>(ForEachRow(StageRows(context, 0, Height(in.r)), StageSteps(context), [&](int y) {
    for (int x = 0; x < width; ++x) {
      const bool halve = word[60] == 1;
      const int32_t grad[2] = {Gradient(in.r, x, y, halve), Gradient(in.b, x, y, halve)};
      const int32_t gG = Gradient(in.gm, x, y, halve);
      const int32_t raw[2] = {in.r.at(x, y), in.b.at(x, y)};
      const int32_t r = Clamp(raw[0] - word[47], 0, 16383), b = Clamp(raw[1] - word[47], 0, 16383),
                    g = Clamp(in.gm.at(x, y) - word[47], 0, 16383);
      const LumaReferences luma = LimitChroma(r, b, g, limit);
      const int32_t refR = std::max(luma.red, Prediction(b, g, word[48], word[52], word[50], word[54]));
      const int32_t refB = std::max(luma.blue, Prediction(r, g, word[49], word[53], word[51], word[55]));
      const int32_t excess[2] = {r - refR, b - refB};
      const bool flag[2] = {word[63] == 1 && g < word[61] && r >= refR, word[64] == 1 && g < word[62] && b >= refB};
      for (int k = 0; k < 2; ++k) {
        auto w = [&](int n) { return word[n + k]; };
        const int32_t gk = grad[k];
        const int32_t a1 = Clamp((((gG - w(34)) * w(36)) >> 8) + 32, 0, 32);
        const int32_t a2 = Clamp((((gk - w(30)) * w(32)) >> 8) + 32, 0, 32);
        const int32_t m = std::min({(a1 * a2) >> 5, w(38), 32});
        const int cls = w(16) == 0 || gk > 2 * gG ? 2 : gk <= gG ? 0 : 1;
        const int32_t slope = std::min(word[18 + 2 * cls + k], 16), base = word[24 + 2 * cls + k];
        const int32_t t = w(14) + gG;
        int32_t c = Clamp(gk - t * cls, 0, 16383);
        const int32_t q3 = c > t;
        int32_t q2 = 0, q1 = 0;
        if (c > t >> 1) q2 = 1, c = Clamp(c - (t >> 1), 0, 16383);
        if (c > t >> 2) q1 = 1, c = Clamp(c - (t >> 2), 0, 16383);
        const int32_t q0 = c > t >> 3;
        const int32_t q = std::min(8 * q3 + 4 * q2 + 2 * q1 + q0, 8);
        int32_t weight = std::min(((q * slope) >> 2) + base + (word[40] == 1 ? m : 0), 32);
        int32_t rho = Clamp(((in.zone.at(x, y) - (w(42) & 31)) * w(44)) >> 2, 0, 16);
        if (w(42) & 32) rho = 16 - rho;
        if (w(0) == 1)
          weight = w(2);
        else if (word[46] != 0)
          weight = w(2) + (((weight - w(2)) * rho) >> 4);
        int32_t lo = (w(4) * gk) >> 1;
        if (weight < 32) lo = (lo * (weight & 31)) >> 5;
        lo = Clamp(lo, 0, 16383);
        const int32_t hi = Clamp((w(6) * gG) >> 1, 0, 16383);
        const int32_t position = Clamp(ShiftRight((raw[k] >> 6) * ((w(8) & 7) | 8), 3 - w(10)) - w(12), 0, 511);
        int32_t amount = (position <= 255 ? lo + (((hi - lo) * position) >> 8) : hi) & 16383;
        amount = flag[k] ? std::min(amount, excess[k]) : 0;
        const ChromaPair& codes = *in.codes;
        if (word[41] == 1) amount = ((k == 0 ? codes.u : codes.v).view().at(x, y) * amount) >> 3;
        const int32_t rb = Clamp(amount, 0, 16383);
        (k == 0 ? correction.u : correction.v).row(y)[x] = static_cast<int16_t>(rb);
        (k == 0 ? blotA : blotB).row(y)[x] = static_cast<int16_t>(Clamp((w(65) * rb) >> 5, 0, 16383));
      }
    }
  }));
  return context.progress();
}

Status RunBlotSubtraction(const StageContext& context, const BlotSubtractionRegisters& reg, const ChromaPair& in,
                          ConstView gm, const ChromaPair& correction, ChromaPair& out) {
  const auto& w = reg.w;
  const ChromaLimit limit{w[33], w[34], w[35], w[36]};
  const int width = Width(gm);
  static_cast<void>(ForEachRow(StageRows(context, 0, Height(gm)), StageSteps(context), [&](int y) {
    const int16_t *n0 = in.u.row(y), *n1 = in.v.row(y), *gmRow = gm.row(y);
    const int16_t *c0 = correction.u.row(y), *c1 = correction.v.row(y);
    int16_t *k0 = out.u.row(y), *k1 = out.v.row(y);
    for (int x = 0; x < width; ++x) {
      const int32_t r = Clamp(n0[x] - w[0] + gmRow[x], 0, 16383), b = Clamp(n1[x] - w[0] + gmRow[x], 0, 16383),
                    g = Clamp(gmRow[x] - w[0], 0, 16383);
      const LumaReferences luma = LimitChroma(r, b, g, limit);
      int32_t refR[5], refB[5];
      for (int j = 1; j <= 4; ++j) {
        refR[j] = Prediction(b, g, w[j], w[8 + j], w[4 + j], w[12 + j]);
        refB[j] = Prediction(r, g, w[16 + j], w[24 + j], w[20 + j], w[28 + j]);
      }
      auto amountOf = [&](int32_t c, const int32_t* ref, int32_t lumaRef, bool enabled, int32_t rb) {
        const int32_t base = std::max(ref[1], lumaRef);
        if (c < base || !enabled) return 0;
        int32_t a = std::min(rb, c - base);
        if (ref[2] > c)
          a >>= 2;
        else if (ref[3] > c)
          a >>= 1;
        else if (ref[4] > c)
          a = (a >> 1) + (a >> 2);
        return a;
      };
      k0[x] = static_cast<int16_t>(Clamp(n0[x] - amountOf(r, refR, luma.red, w[37] != 0, c0[x]), -16384, 16383));
      k1[x] = static_cast<int16_t>(Clamp(n1[x] - amountOf(b, refB, luma.blue, w[38] != 0, c1[x]), -16384, 16383));
    }
  }));
  return context.progress();
}

Status RunFinalSequence(const StageContext& context, int32_t halve, const ChromaPair& in, View first, View second) {
  const int width = static_cast<int>(in.u.width());
  static_cast<void>(ForEachRow(StageRows(context, 0, static_cast<int>(in.u.height())), StageSteps(context), [&](int y) {
    for (auto [src, dst] : {std::pair{in.u.row(y), first.row(y)}, std::pair{in.v.row(y), second.row(y)}})
      for (int x = 0; x < width; ++x) {
        const int32_t v = halve != 0 ? src[x] / 2 : src[x];
        dst[x] = static_cast<int16_t>(Clamp(v, -16384, 16383));
      }
  }));
  return context.progress();
}

}  // namespace xel::vqd
