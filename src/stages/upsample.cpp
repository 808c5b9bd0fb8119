// Bilinear enlargement with the sample centres aligned: output sample X covers source position
// (X + 0.5) / f - 0.5. In integers, with p = 2X + 1 - f, the output lies between source samples
// k = floor(p / 2f) and k + 1 at the phase t = p mod 2f, and is floor((s[k] (2f - t) + s[k + 1] t) / 2f).
// Source indices are clamped, so the outputs before the first centre and after the last repeat the edge.
// Columns first, into a plane of source width and destination height, then rows.
#include <algorithm>

#include "core/memory.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

struct Tap {
  int32_t lower;  // source index of the left or upper sample, clamped
  int32_t upper;
  int32_t weight;  // of the upper sample, out of 2f
};

Buffer<Tap> MakeTaps(int factor, size_t outputs, size_t sources) {
  Buffer<Tap> taps = AllocateBuffer<Tap>(outputs);
  const int64_t span = 2 * factor;
  const int64_t last = static_cast<int64_t>(sources) - 1;
  for (size_t x = 0; x < outputs; ++x) {
    const int64_t p = 2 * static_cast<int64_t>(x) + 1 - factor;
    const int64_t k = p >= 0 ? p / span : -((-p + span - 1) / span);
    taps[x] = {static_cast<int32_t>(std::clamp<int64_t>(k, 0, last)),
               static_cast<int32_t>(std::clamp<int64_t>(k + 1, 0, last)), static_cast<int32_t>(p - k * span)};
  }
  return taps;
}

constexpr size_t kBandedSamples = 100000;  // smaller enlargements run on the calling thread

int32_t Blend(int32_t lower, int32_t upper, int32_t weight, int shift, int32_t span) {
  return (lower * (span - weight) + upper * weight) >> shift;  // span is a power of two
}

}  // namespace

Status UpsamplePlane(int factor, PlaneView<const int16_t> src, PlaneView<int16_t> dst, CXel4PartProgress* progress) {
  if (dst.empty()) return Status::kOk;
  const int32_t span = 2 * factor;
  const int shift = factor == 2 ? 2 : factor == 8 ? 4 : 5;
  Buffer<Tap> rowTaps = MakeTaps(factor, dst.height(), src.height());
  Buffer<Tap> columnTaps = MakeTaps(factor, dst.width(), src.width());
  Plane<int16_t> columns = Plane<int16_t>::Create(src.width(), dst.height());
  PlaneView<int16_t> between = columns.view();
  // Only the full-size enlargement reports its rows.
  CXel4PartProgress* reporter = factor == 8 ? progress : nullptr;
  auto vertical = [&](size_t y) {
    const Tap tap = rowTaps[y];
    const int16_t* a = src.row(static_cast<size_t>(tap.lower));
    const int16_t* b = src.row(static_cast<size_t>(tap.upper));
    int16_t* out = between.row(y);
    for (size_t x = 0; x < src.width(); ++x) out[x] = static_cast<int16_t>(Blend(a[x], b[x], tap.weight, shift, span));
  };
  auto horizontal = [&](size_t y) {
    const int16_t* in = between.row(y);
    int16_t* out = dst.row(y);
    for (size_t x = 0; x < dst.width(); ++x) {
      const Tap tap = columnTaps[x];
      out[x] = static_cast<int16_t>(Blend(in[tap.lower], in[tap.upper], tap.weight, shift, span));
    }
  };
  if (factor != 8 && dst.width() * dst.height() < kBandedSamples) {  // not worth starting threads for
    for (size_t y = 0; y < dst.height(); ++y) vertical(y);
    for (size_t y = 0; y < dst.height(); ++y) horizontal(y);
    return Status::kOk;
  }
  if (const Status s = ForEachRow(BandsOfImage(src.width(), dst.height()), reporter, vertical); !IsOk(s)) return s;
  return ForEachRow(BandsOfImage(dst.width(), dst.height()), reporter, horizontal);
}

}  // namespace xel::stages
