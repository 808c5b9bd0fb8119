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
struct LumaReferences {
  int32_t red, blue;
};
LumaReferences LimitChroma(int32_t r, int32_t b, int32_t g, const ChromaLimitRegisters& c) {
  // The luma weights sum to 256 and those of each difference to 0, so equal r, g and b give back
  // their own value as luma and no chroma.
  const int32_t y = (77 * r + 29 * b + 150 * g) >> 8;
  const int32_t cb = (128 * b - 43 * r - 85 * g) >> 8;
  const int32_t cr = (128 * r - 21 * b - 107 * g) >> 8;
  const int32_t mb = OnesMagnitude(cb), mr = OnesMagnitude(cr);
  // The larger magnitude plus about 0.4 of the smaller stands in for the length of the pair
  // without a root: 300 and 400 give 119 + 400 = 519 before the shift, against a true 500.
  const int32_t m = ShiftRight(((std::min(mb, mr) * 51) >> 7) + std::max(mb, mr), c.magnitudeShift);
  // Chroma weaker than levelFloor is limited as if it had that magnitude, and strong chroma stops
  // at 1023.
  const int32_t level = m >= c.levelFloor ? std::min(m, 1023) : c.levelFloor;
  const int s = SizeClass(level);
  // f stays within 128 to 255, so after the shift by 7 it is a factor from one to just under two,
  // on top of the division by the size class.
  const int32_t f = Clamp(256 - ((level << 5) >> s), 0, 127) + 128;
  const int32_t cbLimited = Clamp(((((mb * f) >> s) >> 7) * c.cbGain) >> 7, 0, 16383);
  const int32_t crLimited = Clamp(((((mr * f) >> s) >> 7) * c.crGain) >> 7, 0, 16383);
  // The complement restores the sign, so a negative difference whose limited magnitude is 0 still
  // lowers the reference by 1.
  return {Clamp(y + (cr >= 0 ? crLimited : ~crLimited), 0, 16383),
          Clamp(y + (cb >= 0 ? cbLimited : ~cbLimited), 0, 16383)};
}

// The larger of two linear predictions of a colour from the other colour and the mean green.
inline int32_t Prediction(int32_t other, int32_t g, const ColourReference& ref) {
  // Each product is shifted on its own before the sum, and a negative prediction ends at 0. With
  // both coefficients at 128, a colour of 1000 and a green of 500 predict 500 + 250 = 750.
  const LinearPrediction &a = ref.first, &b = ref.second;
  return Clamp(
      std::max(((a.other * other) >> 8) + ((a.green * g) >> 8), ((b.other * other) >> 8) + ((b.green * g) >> 8)), 0,
      16383);
}

}  // namespace

// ---- up/down correction ----

Status RunUpDownCorrection(const StageContext& context, const UpDownRegisters& reg, const SetView& in, int level,
                           const ChromaPair& carried, ChromaPair& out) {
  // Three passes: the codes of the coarser level are expanded to this level's size, every sample
  // is graded from 0 to 4 along the enabled directions, and the two sets of codes are smoothed and
  // selected into out. Codes leave doubled, 0 to 8, and the next finer level halves them again
  // when it expands them.
  const int width = Width(in[kR]), height = Height(in[kR]);
  ChromaPair expanded = NewPair(width, height);
  Status status = Status::kOk;
  if (level != kLevels - 1) {
    const int wc = static_cast<int>(carried.u.width()), hc = static_cast<int>(carried.u.height());
    // The last coarse row and column serve only as far neighbours, so wc by hc codes fill 2(wc -
    // 1) by 2(hc - 1) samples, and the fine planes have to be at least that large.
    static_cast<void>(ForEachRow(StageRows(0, hc - 1), StageSteps(context), [&](int y) {
      for (auto [s, e] : {std::pair{&carried.u, &expanded.u}, std::pair{&carried.v, &expanded.v}}) {
        const int16_t *r0 = s->row(y), *r1 = s->row(y + 1);
        int16_t *f0 = e->row(2 * y), *f1 = e->row(2 * y + 1);
        for (int x = 0; x < wc - 1; ++x) {
          // Halving undoes the doubling of the output before the codes are interpolated: carried
          // codes 8 and 2 become 4 and 1, and the sample between them rounds up to 3.
          const int32_t a = r0[x] >> 1, b = r0[x + 1] >> 1, c = r1[x] >> 1, d = r1[x + 1] >> 1;
          f0[2 * x] = static_cast<int16_t>(a);
          f0[2 * x + 1] = static_cast<int16_t>((a + b + 1) >> 1);
          f1[2 * x] = static_cast<int16_t>((a + c + 1) >> 1);
          f1[2 * x + 1] = static_cast<int16_t>((a + b + c + d + 2) >> 2);
        }
      }
    }));
    status = context.Step();
  }
  if (!IsOk(status)) return status;

  const auto& slope = reg.thresholdSlopes;
  const auto& start = reg.thresholdStarts;
  // Indexed by mean green >> 6. Every segment has its own start value, so neighbouring segments
  // need not meet: with slope[1] = 32 and start[1] = 10, index 24 gives ((8 * 32) >> 5) + 10 = 18.
  std::array<int32_t, 256> table;
  for (int i = 0; i < 256; ++i) {
    int32_t v;
    if (i < 16)
      v = ((i * slope[0]) >> 4) + start[0];
    else if (i < 32)
      v = (((i - 16) * slope[1]) >> 5) + start[1];
    else if (i < 64)
      v = (((i - 32) * slope[2]) >> 5) + start[2];
    else
      v = (((i - 64) * slope[3]) >> 6) + start[3];
    table[i] = Clamp(v, 0, 255);
  }
  const int taps = reg.shortRun == 0 ? 7 : 5;
  const int half = reg.shortRun == 0 ? 3 : 2;
  // The middle tap for runs of 7 (shortRun 0) and of 5 (shortRun 1); larger values move it, limited to the run.
  const int centre = Clamp(3 - reg.shortRun, 0, taps - 1);
  // Tap steps (dx, dy) of the four directions.
  static constexpr int kStep[4][2] = {{0, 1}, {1, 1}, {-1, 1}, {-1, 0}};

  ChromaPair direction = NewPair(width, height), carriedCode = NewPair(width, height);
  // The padding must cover the farther end of a run, because the taps are read without any bounds
  // check of their own.
  const int reach = std::max(half, taps - 1 - half);
  // A level whose selectors both take the carried code never reads its own direction codes.
  const bool ownCodesRead = reg.select[0] != 1 || reg.select[1] != 1;
  ForEachRowRange(StageRows(0, height), [&](int first, int end) {
    Vectorised([&] {
      // Each run owns its windows, since they move with y and could not be shared between workers.
      std::array<PaddedRows, 3> rows = {PaddedRows(width, reach), PaddedRows(width, reach),
                                        PaddedRows(width, reach)};  // R, B, Gm
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        // All three windows have to stand at y before any tap is read, as the rows p(dy) and
        // gm(dy) are taken relative to it.
        rows[0].Slide(in[kR], y);
        rows[1].Slide(in[kB], y);
        rows[2].Slide(in[kGm], y);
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
              // A skipped direction leaves best alone, so with every direction off the sample's
              // own code is 0; the carried code is still copied below.
              if (reg.directionOn[dir][ch] == 0 || !ownCodesRead) continue;
              int32_t pv[7], gv[7];
              for (int k = 0; k < taps; ++k) {
                const int dx = kStep[dir][0] * (k - half), dy = kStep[dir][1] * (k - half);
                pv[k] = p(dy)[x + dx];
                gv[k] = gm(dy)[x + dx];
              }
              const int32_t c = gv[centre];
              // The gradient is the larger of the two differences between an end of the run and
              // its centre tap, taken on the green, while the steps tested below are those of the
              // colour.
              int32_t m = std::max(OnesMagnitude((gv[0] - c) >> 4), OnesMagnitude((gv[taps - 1] - c) >> 4));
              if (reg.quarterGradient == 1) m >>= 2;
              const int32_t excess = Clamp(m - thr, 0, 63);
              // An excess of 5 with a gain of 8 gives 40 >> 4 = 2; the cap of 4 is the highest
              // code.
              const int32_t strength = reg.strengthGain == 16 ? 4 : std::min((excess * reg.strengthGain) >> 4, 4);
              bool bright = false, smallRises = true, smallDrops = true;
              for (int k = 0; k < taps; ++k) bright = bright || gv[k] > reg.greenLevel;
              for (int k = 0; k + 1 < taps; ++k) {
                // A positive step means the colour falls from one tap to the next. The run counts
                // as monotonic when the steps of at least one sign all stay under their limit:
                // with both limits at 2, taps 10, 12, 11, 15, 18 pass, because the only fall is 1.
                // The negative side is measured one short, so a flat run passes even with both
                // limits at 0.
                const int32_t step = pv[k] - pv[k + 1];
                if (step >= 0 && step >= reg.riseLimit) smallRises = false;
                if (step < 0 && -step - 1 >= reg.dropLimit) smallDrops = false;
              }
              const bool monotonic = smallRises || smallDrops;
              // The mask of 7 lets the whole strength through for a monotonic run and nothing
              // otherwise. A bright tap sets all three bits, which the minimum brings down to 4.
              // The strongest direction wins.
              best = std::max(best, std::min(((monotonic ? 7 : 0) & strength) | (bright ? 7 : 0), 4));
            }
            d[x] = static_cast<int16_t>(best);
            e[x] = static_cast<int16_t>(x2[x] & 7);
          }
        }
      });
    });
  });
  status = context.Step();
  // The expanded codes now live in carriedCode, so their planes can go before the last pass.
  ReleaseImages(expanded);
  if (!IsOk(status)) return status;

  static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context), [&](int y) {
    for (int ch = 0; ch < 2; ++ch) {
      const int16_t* d = (ch == 0 ? direction.u : direction.v).row(y);
      const int16_t* e = (ch == 0 ? carriedCode.u : carriedCode.v).row(y);
      int16_t* o = (ch == 0 ? out.u : out.v).row(y);
      const int32_t select = reg.select[ch];
      for (int x = 0; x < width; ++x) {
        const int xl = ClampIndex(x - 1, width), xr = ClampIndex(x + 1, width);
        // Both forms give twice the code, so smoothing does not change the scale: 2 between
        // neighbours 4 and 1 gives (4 + 1 + 4) >> 1 = 4, the same as 2 * 2.
        const int32_t own = reg.smoothOwn != 0 ? (d[xl] + d[xr] + 2 * d[x]) >> 1 : 2 * d[x];
        const int32_t kept = reg.smoothCarried != 0 ? (e[xl] + e[xr] + 2 * e[x]) >> 1 : 2 * e[x];
        o[x] = static_cast<int16_t>(select == 1   ? kept
                                    : select == 2 ? std::min(own, kept)
                                    : select == 3 ? std::max(own, kept)
                                                  : own);
      }
    }
  }));
  ReleaseImages(direction);
  ReleaseImages(carriedCode);
  return context.Step();
}

// ---- blot correction ----

namespace {

// Combines both central differences with the same length estimate as LimitChroma, then halves it:
// 100 across and 40 down give (15 + 100) >> 1 = 57.
inline int32_t Gradient(ConstView p, int x, int y, bool halveVertical) {
  const int32_t h = OnesMagnitude(Clamped(p, x + 1, y) - Clamped(p, x - 1, y));
  int32_t v = OnesMagnitude(Clamped(p, x, y - 1) - Clamped(p, x, y + 1));
  if (halveVertical) v >>= 1;
  return (((std::min(h, v) * 51) >> 7) + std::max(h, v)) >> 1;
}

}  // namespace

// For each colour, the gradients and the radial zone set a weight, the weight scales a lower
// limit, and the colour's level blends that limit toward an upper one. The result is capped by the
// excess over the reference and optionally scaled by the up/down code. It is stored as the
// correction, and once more with its own gain in the blot maps.
Status RunBlotCorrection(const StageContext& context, const BlotCorrectionRegisters& reg,
                         const BlotCorrectionInputs& in, ChromaPair& correction, View blotA, View blotB) {
  const int width = Width(in.r);
  const bool halve = reg.halveVerticalGradient == 1;
  static_cast<void>(ForEachRow(StageRows(0, Height(in.r)), StageSteps(context), [&](int y) {
    for (int x = 0; x < width; ++x) {
      const int32_t grad[2] = {Gradient(in.r, x, y, halve), Gradient(in.b, x, y, halve)};
      const int32_t gG = Gradient(in.gm, x, y, halve);
      const int32_t raw[2] = {in.r.at(x, y), in.b.at(x, y)};
      const int32_t r = Clamp(raw[0] - reg.pedestal, 0, 16383), b = Clamp(raw[1] - reg.pedestal, 0, 16383),
                    g = Clamp(in.gm.at(x, y) - reg.pedestal, 0, 16383);
      const LumaReferences luma = LimitChroma(r, b, g, reg.chromaLimit);
      const int32_t refR = std::max(luma.red, Prediction(b, g, reg.reference[0]));
      const int32_t refB = std::max(luma.blue, Prediction(r, g, reg.reference[1]));
      const int32_t excess[2] = {r - refR, b - refB};
      // A flag implies that the colour has reached its reference, so the excess that later caps
      // the amount cannot be negative.
      const bool flag[2] = {reg.flagOn[0] == 1 && g < reg.greenLimit[0] && r >= refR,
                            reg.flagOn[1] == 1 && g < reg.greenLimit[1] && b >= refB};
      for (int k = 0; k < 2; ++k) {
        const int32_t gk = grad[k];
        // The term is 32 at the offset and moves away from it by the gain: with a gain of -64, a
        // gradient 64 above the offset gives 32 - 16 = 16. Two such terms multiply to 16 * 16 >> 5
        // = 8.
        const int32_t a1 = Clamp((((gG - reg.greenGradientOffset[k]) * reg.greenGradientGain[k]) >> 8) + 32, 0, 32);
        const int32_t a2 = Clamp((((gk - reg.colourGradientOffset[k]) * reg.colourGradientGain[k]) >> 8) + 32, 0, 32);
        const int32_t m = std::min({(a1 * a2) >> 5, reg.gradientTermMax[k], 32});
        // Class 0 is a colour gradient no larger than the green's, class 1 one up to twice as
        // large, class 2 anything steeper.
        const int cls = reg.classifyByRatio[k] == 0 || gk > 2 * gG ? 2 : gk <= gG ? 0 : 1;
        const int32_t slope = std::min(reg.classSlope[cls][k], 16), base = reg.classBase[cls][k];
        const int32_t t = reg.classThresholdOffset[k] + gG;
        // A short division without a divide: q counts how many eighths of t the gradient holds
        // beyond cls times t, limited to 8. For class 0 with t = 80, a gradient of 75 passes 40,
        // then 20, then 10, so q = 7. The comparisons are strict, so an exact multiple counts one
        // eighth less.
        int32_t c = Clamp(gk - t * cls, 0, 16383);
        const int32_t q3 = c > t;
        int32_t q2 = 0, q1 = 0;
        if (c > t >> 1) q2 = 1, c = Clamp(c - (t >> 1), 0, 16383);
        if (c > t >> 2) q1 = 1, c = Clamp(c - (t >> 2), 0, 16383);
        const int32_t q0 = c > t >> 3;
        const int32_t q = std::min(8 * q3 + 4 * q2 + 2 * q1 + q0, 8);
        // With q = 8 the greatest slope, 16, reaches the full weight of 32 by itself; q = 7, slope
        // 8 and base 4 give 14 + 4 = 18.
        int32_t weight = std::min(((q * slope) >> 2) + base + (reg.addGradientTerm == 1 ? m : 0), 32);
        // Zone 12 with an offset of 4 and a gain of 2 gives 16 >> 2 = 4; with bit 5 set as well it
        // becomes 12.
        int32_t rho = Clamp(((in.zone.at(x, y) - (reg.radialOffset[k] & 31)) * reg.radialGain[k]) >> 2, 0, 16);
        if (reg.radialOffset[k] & 32) rho = 16 - rho;
        const int32_t fixed = reg.fixedWeight[k];
        if (reg.fixedWeightOn[k] == 1)
          weight = fixed;
        else if (reg.radialBlend != 0)
          weight = fixed + (((weight - fixed) * rho) >> 4);
        int32_t lo = (reg.lowLimitGain[k] * gk) >> 1;
        // A weight of 32 would mask to 0 and wipe out the limit, so full weight has to skip this
        // step. A limit of 60 at weight 18 becomes 33.
        if (weight < 32) lo = (lo * (weight & 31)) >> 5;
        lo = Clamp(lo, 0, 16383);
        const int32_t hi = Clamp((reg.highLimitGain[k] * gG) >> 1, 0, 16383);
        // Taken from the raw colour, pedestal included. With levelGain, levelShift and levelOffset
        // at 0, a sample of 6400 gives 100 * 8 >> 3 = 100.
        const int32_t position =
            Clamp(ShiftRight((raw[k] >> 6) * ((reg.levelGain[k] & 7) | 8), 3 - reg.levelShift[k]) - reg.levelOffset[k],
                  0, 511);
        // The upper limit may lie below the lower one: from 60 toward 20, position 128 gives 40.
        // Beyond 255 the upper limit holds.
        int32_t amount = (position <= 255 ? lo + (((hi - lo) * position) >> 8) : hi) & 16383;
        amount = flag[k] ? std::min(amount, excess[k]) : 0;
        const ChromaPair& codes = *in.codes;
        // A code of 8 keeps the amount, 4 halves it and 0 removes it.
        if (reg.scaleByCarry == 1) amount = ((k == 0 ? codes.u : codes.v).view().at(x, y) * amount) >> 3;
        const int32_t rb = Clamp(amount, 0, 16383);
        (k == 0 ? correction.u : correction.v).row(y)[x] = static_cast<int16_t>(rb);
        (k == 0 ? blotA : blotB).row(y)[x] = static_cast<int16_t>(Clamp((reg.blotGain[k] * rb) >> 5, 0, 16383));
      }
    }
  }));
  return context.Step();
}

// The pair is read as differences from the mean green, so adding gm rebuilds red and blue. Both
// are rebuilt from the input before either is corrected, so the result for one does not depend on
// the correction of the other.
Status RunBlotSubtraction(const StageContext& context, const BlotSubtractionRegisters& reg, const ChromaPair& in,
                          ConstView gm, const ChromaPair& correction, ChromaPair& out) {
  const int width = Width(gm);
  static_cast<void>(ForEachRow(StageRows(0, Height(gm)), StageSteps(context), [&](int y) {
    const int16_t *n0 = in.u.row(y), *n1 = in.v.row(y), *gmRow = gm.row(y);
    const int16_t *c0 = correction.u.row(y), *c1 = correction.v.row(y);
    int16_t *k0 = out.u.row(y), *k1 = out.v.row(y);
    for (int x = 0; x < width; ++x) {
      const int32_t r = Clamp(n0[x] - reg.pedestal + gmRow[x], 0, 16383),
                    b = Clamp(n1[x] - reg.pedestal + gmRow[x], 0, 16383), g = Clamp(gmRow[x] - reg.pedestal, 0, 16383);
      const LumaReferences luma = LimitChroma(r, b, g, reg.chromaLimit);
      int32_t refR[4], refB[4];
      for (int j = 0; j < 4; ++j) {
        refR[j] = Prediction(b, g, reg.red[j]);
        refB[j] = Prediction(r, g, reg.blue[j]);
      }
      // Below the second reference a quarter of the correction comes off, below the third a half, below the
      // fourth three quarters, else all of it.
      auto amountOf = [&](int32_t c, const int32_t* ref, int32_t lumaRef, bool enabled, int32_t rb) {
        // The luma reference raises only the threshold where subtraction starts; the grading below
        // looks at the predictions alone.
        const int32_t base = std::max(ref[0], lumaRef);
        if (c < base || !enabled) return 0;
        // The colour is never taken below that threshold. For a correction of 100, a colour of
        // 1000 and a base of 940 this leaves 60, which the grades turn into 15, 30, 45 or 60. The
        // first reference above the colour decides, so the order of the tests matters.
        int32_t a = std::min(rb, c - base);
        if (ref[1] > c)
          a >>= 2;
        else if (ref[2] > c)
          a >>= 1;
        else if (ref[3] > c)
          a = (a >> 1) + (a >> 2);
        return a;
      };
      k0[x] = static_cast<int16_t>(Clamp(n0[x] - amountOf(r, refR, luma.red, reg.on[0] != 0, c0[x]), -16384, 16383));
      k1[x] = static_cast<int16_t>(Clamp(n1[x] - amountOf(b, refB, luma.blue, reg.on[1] != 0, c1[x]), -16384, 16383));
    }
  }));
  return context.Step();
}

// Both planes of a row are done before the reporter steps, so one step stands for a row of the
// pair.
Status RunFinalSequence(const StageContext& context, int32_t halve, const ChromaPair& in, View first, View second) {
  const int width = static_cast<int>(in.u.width());
  static_cast<void>(ForEachRow(StageRows(0, static_cast<int>(in.u.height())), StageSteps(context), [&](int y) {
    FinalSequenceRow(halve, in.u.row(y), first.row(y), width);
    FinalSequenceRow(halve, in.v.row(y), second.row(y), width);
  }));
  return context.Step();
}

}  // namespace xel::vqd
