// The pyramid and its levels. The four planes are halved down to 1/16; the coarsest level is reduced
// alone, each finer level with the results (luminance and colour differences) of the one below it, and
// the full-size level writes the output image. A level first forms its colour differences and reduces
// their noise (all chroma work reads the planes before the luminance stage overwrites R, G1 and B), then
// reduces the luminance noise and blends its chroma with the coarser level's.
//
// The plain and the extended forms are one: the plain form is the extended one whose reference planes
// are its own planes, without the extra parameter sets.
#include <algorithm>
#include <cmath>
#include <optional>

#include "nrparams/extra_sets.h"
#include "nrparams/iso_blend.h"
#include "nrparams/luma_params.h"
#include "nrparams/setup_level.h"
#include "rawnr/extra_planes.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

// A level's four planes, one above the other in one block. Once the level is done, the block serves a plane
// of the next finer level that needs no more room: one of exactly twice the width and height always fits;
// one a sample wider or higher (the finer size odd) fits only where the padding of these rows leaves room.
struct LevelPlanes {
  Plane16 block;
  BayerPlanes view() {
    const size_t w = block.width(), h = block.height() / 4;
    const View16 all = block;
    return {all.crop(0, 0, w, h), all.crop(0, h, w, h), all.crop(0, 2 * h, w, h), all.crop(0, 3 * h, w, h)};
  }
};

LevelPlanes MakeLevelPlanes(size_t w, size_t h) { return {Plane16::Create(w, 4 * h)}; }

// A level's results: luminance, red difference and blue difference, and the extra planes (red and blue
// fringe grades) when the pyramid carries them.
struct LevelResult {
  Plane16 luma, a, b;
  Plane16 extraRed, extraBlue;
};
// The colour differences and the luminance mix write every sample of their planes, so they are not cleared.
LevelResult MakeLevelResult(size_t w, size_t h) {
  return {Plane16::Create(w, h), Plane16::Create(w, h), Plane16::Create(w, h), {}, {}};
}

bool SamePlanes(const BayerPlanes& x, const BayerPlanes& y) {
  return x.r.data() == y.r.data() && x.g1.data() == y.g1.data() && x.g2.data() == y.g2.data() &&
         x.b.data() == y.b.data();
}

// The chroma median of the full-size level: 3 x 3 where the camera lets the group selector pick it.
bool ThreeByThreeMedian(ChromaMedianRule rule, uint32_t groupSelector) {
  return rule == ChromaMedianRule::kBySelector && groupSelector != 0;
}

// Whether the camera's extra parameter sets E and F are read.
bool HasExtraSets(const NoiseReductionParams& p) {
  const NoiseReductionExtraSets rule = p.camera->noiseReduction.extraSets;
  return rule == NoiseReductionExtraSets::kAlways ||
         (rule == NoiseReductionExtraSets::kWithoutSelector && p.groupSelector == 0);
}

class Pyramid {
 public:
  Pyramid(const NoiseReductionParams& params, const CancelWord& cancel) : p_(params), cancel_(cancel) {}

  // The level's chroma record, or nothing when the chroma filter would run with window radii (which a
  // parameter module may give) beyond what it takes: the call is then refused.
  std::optional<CnrRecord> ChromaRecord(uint32_t level) const {
    CnrRecord record{};
    if (p_.chromaParams != nullptr)
      p_.chromaParams(&record, level,
                      {p_.modelIndex, p_.chromaIsoIndex, p_.setupLevel, p_.gains, p_.groupSelector, p_.setSelector});
    if (!ChromaFilterTakes(record)) {
      refused_ = true;
      return std::nullopt;
    }
    return record;
  }
  bool Refused() const { return refused_; }
  nrparams::LumaRequest LumaRequest(bool withIsoSpeed) const {
    return {p_.modelIndex, p_.lumaIsoIndex, withIsoSpeed ? static_cast<int32_t>(p_.isoSpeed) : 0, p_.groupSelector,
            p_.setSelector};
  }
  RadialGain Radial(int32_t scale) const { return MakeRadialGain(p_.radial, scale); }

  bool Coarsest(const BayerPlanes& in, LevelResult& out) const;
  bool Middle(uint32_t level, const BayerPlanes& in, const BayerPlanes& reference, LevelResult& out,
              const LevelResult& coarse) const;
  bool Full(const BayerPlanes& in, const BayerPlanes& reference, const LevelResult& coarse,
            RgbImageBuffer* image) const;

 private:
  const NoiseReductionParams& p_;
  const CancelWord& cancel_;
  mutable bool refused_ = false;
};

// Copies (or, when the chroma record asks, smooths) the four planes.
void CopyOrSmooth(bool smooth, const ConstBayerPlanes& from, const BayerPlanes& to, const CancelWord& cancel) {
  const ConstView16 src[4] = {from.r, from.g1, from.g2, from.b};
  const View16 dst[4] = {to.r, to.g1, to.g2, to.b};
  for (int i = 0; i < 4; ++i) {
    if (smooth)
      SmoothPlane3x3(src[i], dst[i], cancel);
    else
      CopyPlaneInBands(src[i], dst[i]);
  }
}

bool Pyramid::Coarsest(const BayerPlanes& in, LevelResult& result) const {
  if (cancel_.IsSet()) return false;
  const std::optional<CnrRecord> chroma = ChromaRecord(16);
  if (!chroma) return false;
  const CnrRecord& cnr = *chroma;
  nrparams::Ynr3Record ynr3{};
  nrparams::GetYnr3Params(ynr3, 16, LumaRequest(false), p_.setupLevel, p_.gains);
  const size_t w = in.r.width(), h = in.r.height();
  Plane16 green = Plane16::Create(w, h);
  {
    LevelPlanes work = MakeLevelPlanes(w, h);
    CopyOrSmooth(cnr.preSmoothOn != 0, Const(in), work.view(), cancel_);
    if (!ColorDiffSimple(Const(work.view()), green, result.a, result.b, cancel_)) return false;
  }
  if (!ReduceChromaNoise(cnr, {green, result.a, result.b}, Radial(16), cancel_)) return false;
  return ReduceLumaNoiseCoarsest(ynr3, in.r, green, in.b, result.luma, Radial(16), cancel_);
}

bool Pyramid::Middle(uint32_t level, const BayerPlanes& in, const BayerPlanes& reference, LevelResult& result,
                     const LevelResult& coarse) const {
  if (p_.extended && p_.useExtraPlanes) {
    result.extraRed = ZeroedPlaneInBands<int16_t>(in.r.width(), in.r.height());
    result.extraBlue = ZeroedPlaneInBands<int16_t>(in.r.width(), in.r.height());
  }
  if (cancel_.IsSet()) return false;
  const std::optional<CnrRecord> record = ChromaRecord(level);
  if (!record) return false;
  CnrRecord cnr = *record;
  nrparams::Ynr2Record ynr2{};
  nrparams::GetYnr2Params(ynr2, level, LumaRequest(true), p_.setupLevel, p_.gains);
  const int32_t count = nrparams::GetPyramidLevelCount(level, nrparams::TableTraitsOf(p_.modelIndex));
  const size_t w = in.r.width(), h = in.r.height();

  // The green mask is made with the differences, while the reference greens are read for them: at this
  // level the luminance overwrites the planes' G1, which may be the reference's, before the blend reads it.
  Plane16 green = Plane16::Create(w, h);
  Mask8 mask = Mask8::Create(w, h);
  if (!ColorDiffBlendedAndGreenMask(cnr, Const(reference), green, result.a, result.b, mask, cancel_)) return false;
  if (!result.extraRed.empty() &&
      !BuildExtraPlanesMid(ExtraLevelRecordOf(level),
                           {in.r, green, in.b, result.extraRed, result.extraBlue, coarse.extraRed, coarse.extraBlue},
                           cancel_))
    return false;
  // Extra set F reaches the luminance blend inside its record; set E weighs the chroma filter, whose
  // column pass then also gives the luminance stage its red difference.
  nrparams::ExtSetE setE{};
  Plane16 weightLuma, weightChroma, firstA, firstB;
  if (p_.extended) {
    ynr2.extEnable = 0;
    cnr.extSetEFlag = 0;
    if (HasExtraSets(p_)) {
      uint32_t enable = 0;
      nrparams::GetNrExtParamsF(&ynr2.extF, &enable, level,
                                {p_.modelIndex, p_.lumaIsoIndex, p_.groupSelector, p_.setSelector});
      ynr2.extEnable = static_cast<int32_t>(enable);
      uint32_t setEFound = 0;
      nrparams::GetNrExtParamsE(&setE, &setEFound, level,
                                {p_.modelIndex, p_.chromaIsoIndex, p_.groupSelector, p_.setSelector});
      cnr.extSetEFlag = static_cast<int32_t>(setEFound);
    }
  }
  ChromaPlanes chroma{green, result.a, result.b};
  if (p_.extended && cnr.extSetEFlag != 0) {
    weightLuma = Plane16::Create(w, h), weightChroma = Plane16::Create(w, h);
    firstA = Plane16::Create(w, h), firstB = Plane16::Create(w, h);
    CopyPlaneInBands<int16_t>(result.a, firstA);
    CopyPlaneInBands<int16_t>(result.b, firstB);
    if (!BuildChromaWeightMapsE(setE, Const(in), weightLuma, weightChroma, cancel_)) return false;
    chroma.weightLuma = weightLuma, chroma.weightChroma = weightChroma;
    chroma.firstRg = firstA, chroma.firstBg = firstB;
  }
  if (!ReduceChromaNoise(cnr, chroma, Radial(static_cast<int32_t>(level)), cancel_)) return false;
  weightLuma = Plane16(), weightChroma = Plane16();
  const ConstView16 lumaDiffR = firstA.empty() ? ConstView16(result.a) : ConstView16(firstA);
  const LumaLevelPlanes luma{in.r, in.g1, in.g2, in.b, green, lumaDiffR, result.luma, coarse.luma};
  if (!ReduceLumaNoiseLevel(ynr2, luma, {count, Radial(static_cast<int32_t>(level))}, cancel_)) return false;
  return BlendChromaWithCoarseLevel(cnr, {result.a, result.b, green, mask, coarse.a, coarse.b}, cancel_);
}

bool Pyramid::Full(const BayerPlanes& in, const BayerPlanes& reference, const LevelResult& coarse,
                   RgbImageBuffer* image) const {
  if (cancel_.IsSet()) return false;
  const std::optional<CnrRecord> chroma = ChromaRecord(1);
  if (!chroma) return false;
  const CnrRecord& cnr = *chroma;
  nrparams::Ynr1Record ynr1{};
  nrparams::PrepareYnr1Params(ynr1, 1, LumaRequest(true), p_.setupLevel, p_.gains);
  const int32_t count = nrparams::GetPyramidLevelCount(1, nrparams::TableTraitsOf(p_.modelIndex));
  const size_t w = in.r.width(), h = in.r.height();
  const bool separateReference = !SamePlanes(in, reference);

  // Colour differences over the reference planes, or over 3 x 3 smoothed copies of them when the record
  // asks, with the reference's green average that the chroma filter is guided by, and the green mask of the
  // same greens: smoothed ones are made a few rows at a time beside the differences and never held whole.
  // Nothing writes the reference planes before the mask reads them. The planes' own greens, which the
  // luminance overwrites, are masked now. Separate reference greens stay as they are, so their mask waits
  // until the chroma blend needs it, unless the caller frees them: then it is made now, and the reference
  // planes go once the differences and the green average have been formed from them.
  Plane16 diffA = Plane16::Create(w, h), diffB = Plane16::Create(w, h);
  Plane16 greenAverage = Plane16::Create(w, h);
  Mask8 mask;
  const auto buildMask = [&] {
    mask = Mask8::Create(w, h);
    return BuildGreenDifferenceMask(cnr, reference.g1, reference.g2, mask, cancel_);
  };
  const bool released = separateReference && static_cast<bool>(p_.releaseReference);
  const bool preSmoothed = cnr.preSmoothOn != 0;
  const bool lateMask = separateReference && !preSmoothed && !released;
  if (preSmoothed) {
    mask = Mask8::Create(w, h);
    if (!SmoothedColorDiffAndGreenMask(cnr, Const(reference), {diffA, diffB, greenAverage, mask}, cancel_))
      return false;
  } else {
    // The mask of the reference greens is made in the same rows, unless it waits.
    if (!lateMask) mask = Mask8::Create(w, h);
    const SteeredDifferences out{diffA, diffB, greenAverage, lateMask ? PlaneView<uint8_t>() : mask.view(), &cnr};
    if (!ColorDiffAlongGradients(Const(reference), Const(reference), out, cancel_)) return false;
  }
  if (released) p_.releaseReference();
  if (!ReduceChromaNoise(cnr, {greenAverage, diffA, diffB}, Radial(1), cancel_)) return false;
  const bool threeByThree = ThreeByThreeMedian(p_.camera->noiseReduction.chromaMedian, p_.groupSelector);
  const View16 differences[2] = {diffA, diffB};
  if (!MedianFilterInPlace(differences, threeByThree, cancel_)) return false;

  // The luminance works on the planes' own green average.
  if (separateReference) AveragePlanes(in.g1, in.g2, greenAverage, cancel_);
  // The extra planes of level 2 at full size, rescaled by how far red and blue stand out.
  Plane16 extraRed, extraBlue;
  if (p_.extended && !coarse.extraRed.empty()) {
    extraRed = Plane16::Create(w, h), extraBlue = Plane16::Create(w, h);
    UpsampleExtraPlane(coarse.extraRed, extraRed);
    UpsampleExtraPlane(coarse.extraBlue, extraBlue);
    BuildExtraPlanesFull(ExtraFilterRecordFor(p_.setupLevel), {in.r, greenAverage, in.b, extraRed, extraBlue}, cancel_);
  }
  // The luminance ends in the planes' R, which nothing reads once the filtered R is mixed.
  const View16 luma = in.r;
  const LumaLevelPlanes lumaPlanes{in.r, in.g1, in.g2, in.b, greenAverage, diffA, luma, coarse.luma};
  if (!ReduceLumaNoiseFull(ynr1, lumaPlanes, {count, Radial(1)}, cancel_)) return false;
  if (lateMask && !buildMask()) return false;
  if (!BlendChromaWithCoarseLevel(cnr, {diffA, diffB, greenAverage, mask, coarse.a, coarse.b}, cancel_)) return false;
  if (!extraRed.empty())
    ApplyExtraPlanesToChroma(ExtraCorrectionRecordFor(p_.setupLevel), {diffA, diffB, greenAverage, extraRed, extraBlue},
                             cancel_);
  extraRed = Plane16(), extraBlue = Plane16();
  mask = Mask8();
  greenAverage = Plane16();

  const NoiseReductionTraits& camera = p_.camera->noiseReduction;
  // The output smoothing follows the row of the model whose output tables the camera takes.
  RowSmoothing rowSmoothing = camera.rowSmoothing;
  if (p_.extended) {
    if (p_.groupSelector != 0 && camera.smoothsDifferencesWithSelector) {
      // Smoothed from a copy, so that no row sees a neighbour already smoothed.
      Plane16 copy = Plane16::Create(w, h);
      CopyPlaneInBands<int16_t>(diffA, copy);
      SmoothPlane3x3(copy, diffA, cancel_);
      CopyPlaneInBands<int16_t>(diffB, copy);
      SmoothPlane3x3(copy, diffB, cancel_);
    }
    if (p_.groupSelector == 0) rowSmoothing = CameraTraitsOfIndex(camera.outputTablesModel).noiseReduction.rowSmoothing;
  }
  if (camera.highlightAttenuation)
    AttenuateHighlightChroma(
        luma, diffA, diffB,
        SelectHighlightChromaOffset(camera.highlightChromaOffset, static_cast<int32_t>(p_.isoSpeed)), p_.setupLevel,
        cancel_);
  ConvertToBgryImage(luma, diffA, diffB, OutputSmoothingOf(rowSmoothing, p_.smoothedOutput), p_.setupLevel, image,
                     cancel_);
  return !cancel_.IsSet();
}

}  // namespace

uint32_t NestedProgress::Advance(double amount) {
  std::lock_guard<std::mutex> hold(lock_);
  if (status_ != 0) return status_;
  if (parent_ != nullptr) {
    const double old = done_;
    done_ = old + amount;
    if (done_ > kTotal) {
      done_ = kTotal;
      amount = kTotal - old;
    }
    status_ = parent_->Advance(amount / kTotal * share_);
  } else if (callback_ != nullptr) {
    done_ = std::min(done_ + amount, kTotal);
    const auto position = static_cast<int64_t>(done_ / kTotal * 100.0);
    (void)callback_(static_cast<int32_t>(position), context_, &status_);  // the answer is not used
    if (hostWord_ != nullptr && status_ != 0) WriteSharedWord(hostWord_, status_);
  }
  if (cancel_.Value() == 1) status_ = 1;
  return status_;
}

uint32_t NestedProgress::status() const {
  std::lock_guard<std::mutex> hold(lock_);
  return status_ != 0 ? status_ : cancel_.Value() == 1 ? 1u : 0u;
}

uint32_t BuildRadialGains(RadialGainTable* table, const uint8_t block[128]) {
  auto word = [&](size_t i) {
    uint16_t v;
    std::memcpy(&v, block + 2 * i, sizeof(v));
    return static_cast<int32_t>(v);
  };
  constexpr int32_t kMaxGains = 34;
  constexpr int32_t kMaxShift = 9;
  const int32_t n = std::min(word(0), kMaxGains);
  const int32_t a = word(1), b = std::min(word(2), 64), s = std::min(word(3), kMaxShift);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t t = word(4 + i) * b / (1 << (9 - s));
    // In the host's 32-bit words, which wrap: large values times 1024 leave the range.
    table->gain[i] = a != 0 ? WrapMul(t + a, 1024) / a : 1024;
  }
  return static_cast<uint32_t>(n);
}

Status ReduceRawNoise(const NoiseReductionParams& params, const BayerPlanes& planes, const BayerPlanes& reference,
                      RgbImageBuffer* out, NestedProgress* progress, CancelWord cancel) {
  if (cancel.IsSet()) return Status::kCancelled;
  NoiseReductionParams p = params;
  p.lumaIsoIndex = nrparams::ClampIsoIndex(p.lumaIsoIndex);
  p.chromaIsoIndex = nrparams::ClampIsoIndex(p.chromaIsoIndex);
  // The planes the levels make and drop serve the ones made after them.
  const BlockReuseScope reuse;
  const BayerPlanes& ref = p.extended ? reference : planes;
  const bool separateReference = !SamePlanes(planes, ref);
  auto step = [&](double amount) { return progress == nullptr || IsOk(progress->Step(amount)); };

  // The pyramid of the planes (and of separate reference planes) at 1/2 .. 1/16.
  constexpr int kLevels = 4;
  LevelPlanes bayer[kLevels], refs[kLevels - 1];
  {
    // Each level's planes (and its reference planes) are halved from the finer level's in one pass.
    size_t w = planes.r.width(), h = planes.r.height();
    BayerPlanes finer = planes, finerRef = ref;
    for (int i = 0; i < kLevels; ++i) {
      w /= 2, h /= 2;
      bayer[i] = MakeLevelPlanes(w, h);
      const BayerPlanes to = bayer[i].view();
      const bool withRef = separateReference && i < kLevels - 1;
      BayerPlanes rto{};
      if (withRef) refs[i] = MakeLevelPlanes(w, h), rto = refs[i].view();
      const ConstView16 src[8] = {finer.r,    finer.g1,    finer.g2,    finer.b,
                                  finerRef.r, finerRef.g1, finerRef.g2, finerRef.b};
      const View16 dst[8] = {to.r, to.g1, to.g2, to.b, rto.r, rto.g1, rto.g2, rto.b};
      const size_t count = withRef ? 8 : 4;
      DownscalePlanes2x({src, count}, {dst, count});
      finer = to;
      if (withRef) finerRef = rto;
    }
  }
  const Pyramid pyramid(p, cancel);
  bool ok = !cancel.IsSet();
  LevelResult coarser;
  if (ok) {
    coarser = MakeLevelResult(bayer[3].view().r.width(), bayer[3].view().r.height());
    ok = pyramid.Coarsest(bayer[3].view(), coarser);
  }
  bayer[3] = LevelPlanes();
  ok = step(20.0) && ok;
  constexpr uint32_t kMiddleLevels[3] = {8, 4, 2};
  for (int i = 2; i >= 0; --i) {
    if (ok) {
      LevelResult result = MakeLevelResult(bayer[i].view().r.width(), bayer[i].view().r.height());
      const BayerPlanes levelRef = separateReference ? refs[i].view() : bayer[i].view();
      ok = pyramid.Middle(kMiddleLevels[2 - i], bayer[i].view(), levelRef, result, coarser);
      coarser = std::move(result);
    }
    bayer[i] = LevelPlanes();
    refs[i] = LevelPlanes();
    ok = step(20.0) && ok;
  }
  if (ok) ok = pyramid.Full(planes, ref, coarser, out);
  coarser = LevelResult();
  ok = step(100.0) && ok;
  // Every stage that stops early does so for the cancel word or the progress, or for a refused record.
  if (pyramid.Refused()) return Status::kInvalidArgument;
  return ok && !cancel.IsSet() ? Status::kOk : Status::kCancelled;
}

}  // namespace xel::rawnr
