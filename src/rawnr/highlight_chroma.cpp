// Highlight chroma attenuation: near the sensor's clipping point colour noise shows as coloured
// highlights. For the cameras that need it each pixel is taken to a luma and two chroma values, the
// chroma scaled by a gain that falls from 1 to 0 as the pixel brightens, and the pixel written back. The
// integer transforms are not exact inverses, so every pixel of those cameras moves slightly.
#include <array>

#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

constexpr int32_t kUnityGain = 1016;

const std::array<int16_t, 1024>& HighlightGains() {
  static const std::array<int16_t, 1024> table = [] {
    std::array<int16_t, 1024> t{};
    for (int i = 0; i < 1024; ++i)
      t[i] = static_cast<int16_t>(i <= 870 ? kUnityGain : i <= 1019 ? kUnityGain * (1020 - i) / 150 : 0);
    return t;
  }();
  return table;
}

inline int16_t Low16(int32_t v) { return static_cast<int16_t>(v); }

struct Rgb {
  int32_t r, g, b;
};
inline Rgb FromLumaChroma(int32_t cr, int32_t cb, int32_t yc) {
  return {(2 * (2871 * cr - cb + 2048 * yc)) / 4096, (-1412 * cb - 2925 * cr + 4098 * yc) / 4096,
          (7254 * cb + 4095 * yc) / 4096};
}

}  // namespace

int32_t SelectHighlightChromaOffset(HighlightChromaOffset rule, int32_t isoSpeed) {
  switch (rule) {
    case HighlightChromaOffset::kBelowIso100:
      return isoSpeed < 100 ? 100 : 0;
    case HighlightChromaOffset::kFixed100:
      return 100;
    case HighlightChromaOffset::kFixed200:
      return 200;
    case HighlightChromaOffset::kFixed300:
      return 300;
    case HighlightChromaOffset::kByIsoStep:
      // 200 at the speeds a third of a stop above a full one, 100 at the others.
      switch (isoSpeed) {
        case 160:
        case 320:
        case 640:
        case 1250:
        case 2500:
        case 5000:
        case 10000:
          return 200;
        default:
          return 100;
      }
    case HighlightChromaOffset::kNone:
      break;
  }
  return 0;
}

void AttenuateHighlightChroma(View16 luma, View16 a, View16 b, int32_t offset, int32_t setupLevel,
                              const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const auto& gains = HighlightGains();
  const int w = static_cast<int>(luma.width());
  const int32_t k = setupLevel;
  const int32_t shiftedOffset = offset & 0xFFFF;
  static_cast<void>(
      ForEachRowVectorised(PoolRowsOrCaller{0, static_cast<int>(luma.height()), luma.width()}, cancel, [&](int y) {
        int16_t* py = luma.row(y);
        int16_t* pa = a.row(y);
        int16_t* pb = b.row(y);
        for (int x = 0; x < w; ++x) {
          const int32_t l = 256 * py[x], da = pa[x], db = pb[x];
          const int32_t g = Low16((l - 29 * db - 77 * da) / 256 - k);
          const int32_t r = Low16((179 * da - 29 * db + l) / 256 - k);
          const int32_t bl = Low16((227 * db - 77 * da + l) / 256 - k);
          const int32_t cr = Low16((2048 * r - 1714 * g - 333 * bl) / 4096);
          const int32_t cb = Low16((2048 * bl - 1356 * g - 691 * r) / 4096);
          const int32_t yc = Low16((2404 * g + 1224 * r + 468 * bl) / 4096);
          const Rgb bright = FromLumaChroma(cr, cb, yc);
          const int32_t index = std::min(
              static_cast<int32_t>(static_cast<uint16_t>(
                  (Clamp(bright.b, 0, 16383) + 3 * Clamp(bright.g, 0, 16383) + 40 + Clamp(bright.r, 0, 16383)) / 80 +
                  shiftedOffset)),
              1023);
          const int32_t gain = gains[index];
          const Rgb faded = FromLumaChroma(Low16(cr * gain / kUnityGain), Low16(cb * gain / kUnityGain), yc);
          const int32_t r3 = Low16(std::max<int32_t>(Low16(faded.r), 0) + k);
          const int32_t g3 = Low16(std::max<int32_t>(Low16(faded.g), 0) + k);
          const int32_t b3 = Low16(std::max<int32_t>(Low16(faded.b), 0) + k);
          py[x] = Low16((150 * g3 + 77 * r3 + 29 * b3) / 256);
          pa[x] = Low16(r3 - g3);
          pb[x] = Low16(b3 - g3);
        }
      }));
}

}  // namespace xel::rawnr
