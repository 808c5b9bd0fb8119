// The two halves of the noise reducer as the top level calls them.
#pragma once

#include <array>

#include "vqd/stages.h"
#include "vqd/vqd.h"

namespace xel::vqd {

struct LumaInputs {
  StageContext context;
  ConstView luma;    // the luminance-path input, after the input blend
  ConstView chroma;  // the second chroma-path input: black-subtracted, white-balanced
  ConstView blotA, blotB;
  bool blotOn;
  std::array<uint32_t, 4> wbGain;
  int32_t clipValue;
  const int32_t* toneLut;
  int gainShift;
};
// Writes every sample of `result`.
Status RunLuma(const LumaInputs& in, const GainWindow& window, View result);

struct ChromaInputs {
  StageContext context;
  ConstView mosaic;   // the first chroma-path input, a raw mosaic with black level
  ConstView through;  // the second, already white-balanced
  View blotA, blotB;  // written on the blot path
  bool blotOn;
};
// Makes the result block, where no plane of the half is held any more, and writes its two colour-difference
// planes; the luminance half writes its mosaic.
Status RunChroma(const ChromaInputs& in, VqdResult& result);

}  // namespace xel::vqd
