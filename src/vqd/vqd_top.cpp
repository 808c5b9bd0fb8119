// The entry of the noise reducer: checks the call, builds the register set of its ISO and level, blends
// the luminance input, runs the chroma half and then the luminance half, and gathers the three planes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/thread_pool.h"
#include "vqd/vqd.h"
#include "vqd/ynr.h"

namespace xel::vqd {
namespace {

constexpr int kMinimumSide = 32;  // the coarsest of the six levels must hold a sample
constexpr int kGainShift = 6;

bool SameSize(PlaneView<const int16_t> a, PlaneView<const int16_t> b) {
  return a.width() == b.width() && a.height() == b.height();
}

// The host's tone curve at 14-bit precision, 0..16383.
std::vector<int32_t> BuildToneLut(const ToneTable& tone) {
  std::vector<int32_t> lut(16384);
  for (int v = 0; v < 16384; ++v) {
    int64_t index = tone.indexBits > 14 ? int64_t{v} << LimitShift(tone.indexBits - 14)
                                        : int64_t{v} >> LimitShift(14 - tone.indexBits);
    index = std::min<int64_t>(index, tone.maxIndex);
    const auto t = static_cast<int32_t>(tone.values[index]);
    const int32_t value =
        tone.valueBits >= 14 ? ShiftRight(t, tone.valueBits - 14) : WrapShiftLeft(t, 14 - tone.valueBits);
    lut[v] = Clamp(value, 0, 16383);
  }
  return lut;
}

}  // namespace

Status RunVqd(const VqdInput& in, const GainWindow& window, VqdResult& result) {
  if (!SameSize(in.luma, in.mosaic) || !SameSize(in.luma, in.through) || in.luma.empty() || in.mosaic.empty() ||
      in.through.empty() || in.tone.values == nullptr || in.tone.maxIndex < 0 || in.progress == nullptr)
    return Status::kInvalidArgument;
  for (uint32_t g : in.wbGain)
    if (g == 0 || g > 0x7fffffffu) return Status::kInvalidArgument;
  const int width = Width(in.luma), height = Height(in.luma);
  if (width < kMinimumSide || height < kMinimumSide) return Status::kOutOfMemory;

  const uint32_t iso = in.halveIso ? in.iso >> 1 : in.iso;
  Registers regs;
  BuildRegisters({in.nrLevel, iso, in.gainRatioOn, in.gainRatio}, regs);
  regs.width = width;
  regs.height = height;
  for (int l = 0; l < kLevels; ++l) {
    regs.levelWidth[l] = width >> l;
    regs.levelHeight[l] = height >> l;
  }
  const int32_t clip = ClipValue(iso, in.highIsoClip);
  for (int p = 0; p < 4; ++p) {
    regs.whiteBalance.gain[p] = static_cast<int32_t>(in.wbGain[p]);
    regs.whiteBalance.offset[p] = in.inputOffset[p];
    regs.whiteBalance.clip[p] = std::min(WrapAdd(regs.whiteBalance.add[p], clip), 32767);
    regs.lumaInput.offset[p] = in.inputOffset[p];
    regs.lumaInput.clip[p] = std::min(WrapAdd(regs.lumaBlack, clip), 32767);
    regs.lumaInput.doubledBlack[p] = 2 * regs.lumaBlack;
    regs.lumaInput.gain[p] = static_cast<int32_t>(in.wbGain[p]);
  }
  const int32_t blotOn = in.blot ? 1 : 0;
  regs.blotCorrection.flagOn = {blotOn, blotOn};
  regs.blotSubtraction.on = {blotOn, blotOn};

  // Every stage shares its chunks over the pool: held for the whole call, it starts its threads once.
  const auto pool = CRVTThread::GetInstance();
  const StageContext context{&regs, in.progress};
  Status status;
  {
    // The blocks of finished planes serve the later ones (the chroma half's serve the luminance half's);
    // the result block, made near the chroma half's end, takes the place of blocks kept by then.
    const BlockReuseScope reuse;
    // The luminance input blended toward the chroma-path input as the level rises; at a weight of 0 the
    // luminance half reads the input itself, which it only reads.
    Image blendedLuma;
    ConstView luma = in.luma;
    if (const int32_t lumaWeight = LumaBlendWeight(in.nrLevel, iso); lumaWeight != 0) {
      blendedLuma = Image::Create(width, height);
      const double share = lumaWeight / 1024.0;
      ForEachRow(StageRows(0, height), [&](int y) {
        const int16_t *l = in.luma.row(y), *c = in.mosaic.row(y);
        int16_t* out = blendedLuma.row(y);
        for (int x = 0; x < width; ++x) out[x] = static_cast<int16_t>(std::trunc(c[x] * share + l[x] * (1.0 - share)));
      });
      luma = blendedLuma.view();
    }

    const std::vector<int32_t> toneLut = BuildToneLut(in.tone);

    Image blotA, blotB;
    if (in.blot) {
      blotA = NewImage(width, height);
      blotB = NewImage(width, height);
    }
    // The last stages of both halves write the result block's planes.
    status = RunChroma({context, in.mosaic, in.through, blotA.view(), blotB.view(), in.blot}, result);
    if (IsOk(status))
      status = RunLuma(
          {context, luma, in.through, blotA.view(), blotB.view(), in.blot, in.wbGain, clip, toneLut.data(), kGainShift},
          window, result.mosaic());
  }
  if (!IsOk(status)) result.block = Image();
  return status;
}

}  // namespace xel::vqd
