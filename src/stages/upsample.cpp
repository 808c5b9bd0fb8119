// Bilinear enlargement with the sample centres aligned: output sample X covers source position
// (X + 0.5) / f - 0.5. In integers, with p = 2X + 1 - f, the output lies between source samples
// k = floor(p / 2f) and k + 1 at the phase t = p mod 2f, and is floor((s[k] (2f - t) + s[k + 1] t) / 2f).
// Source indices are clamped, so the outputs before the first centre and after the last repeat the edge.
// Columns first, into a plane of source width and destination height, then rows.
#include <algorithm>

#include "core/cpu.h"
#include "core/lanes.h"
#include "core/memory.h"
#include "core/rows.h"
#include "stages/tone_kernels.h"

namespace xel::stages {
namespace {

constexpr size_t kBandedSamples = 100000;  // smaller enlargements run on the calling thread

int32_t Blend(int32_t lower, int32_t upper, int32_t weight, int shift, int32_t span) {
  return (lower * (span - weight) + upper * weight) >> shift;  // span is a power of two
}

}  // namespace

Buffer<PlaneEnlargement::Tap> PlaneEnlargement::MakeTaps(int factor, size_t outputs, size_t sources) {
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

void PlaneEnlargement::SetUp(int factor, PlaneView<const int16_t> src, size_t width, size_t height) {
  span_ = 2 * factor;
  shift_ = factor == 2 ? 2 : factor == 8 ? 4 : 5;
  src_ = src;
  rowTaps_ = MakeTaps(factor, height, src.height());
  columnTaps_ = MakeTaps(factor, width, src.width());
}

void PlaneEnlargement::Down(size_t y, int16_t* out) const {
  const Tap tap = rowTaps_[y];
  const int16_t* a = src_.row(static_cast<size_t>(tap.lower));
  const int16_t* b = src_.row(static_cast<size_t>(tap.upper));
  for (size_t x = 0; x < src_.width(); ++x) out[x] = static_cast<int16_t>(Blend(a[x], b[x], tap.weight, shift_, span_));
}

Status PlaneEnlargement::Prepare(int factor, PlaneView<const int16_t> src, size_t width, size_t height,
                                 CXel4PartProgress* progress) {
  SetUp(factor, src, width, height);
  columns_ = Plane<int16_t>::Create(src.width(), height);
  auto vertical = [&](size_t y) { Down(y, columns_.row(y)); };
  if (factor != 8 && width * height < kBandedSamples) {  // not worth waking the pool for
    for (size_t y = 0; y < height; ++y) vertical(y);
    return Status::kOk;
  }
  return ForEachRow(RunsOfImage(src.width(), height), progress, vertical);
}

void PlaneEnlargement::PrepareRows(int factor, PlaneView<const int16_t> src, size_t width, size_t height) {
  SetUp(factor, src, width, height);
  columns_ = Plane<int16_t>();
}

void PlaneEnlargement::Row(size_t y, size_t firstColumn, size_t count, int16_t* out) const {
  Across(columns_.row(y), firstColumn, count, out);
}

void PlaneEnlargement::Row(size_t y, size_t firstColumn, size_t count, int16_t* out, int16_t* sourceRow) const {
  Down(y, sourceRow);
  Across(sourceRow, firstColumn, count, out);
}

void PlaneEnlargement::Across(const int16_t* in, size_t firstColumn, size_t count, int16_t* out) const {
  const Tap* taps = columnTaps_.get() + firstColumn;
  auto byTaps = [&](size_t from, size_t to) {
    for (size_t x = from; x < to; ++x)
      out[x] = static_cast<int16_t>(Blend(in[taps[x].lower], in[taps[x].upper], taps[x].weight, shift_, span_));
  };
  if (span_ != 16) return byTaps(0, count);
  // Eight times: outputs 8k + 4 .. 8k + 11 lie between source samples k and k + 1 at weights 1, 3, .., 15
  // of the upper one, so that where both lie inside the row, eight outputs come from two samples at once.
  // The outputs before the first such group and after the last go by their taps.
  const size_t sources = src_.width();
  const size_t firstGroup = firstColumn <= 4 ? 4 - firstColumn : (8 - (firstColumn - 4) % 8) % 8;
  size_t x = std::min(firstGroup, count);
  byTaps(0, x);
  const lanes::I32x8 upperWeight = {1, 3, 5, 7, 9, 11, 13, 15};
  const lanes::I32x8 lowerWeight = 16 - upperWeight;
  if (x < count) {
    Vectorised([&] {
      for (size_t k = (firstColumn + x - 4) / 8; x + 8 <= count && k + 1 < sources; x += 8, ++k) {
        const lanes::I32x8 lower = lanes::Splat(int32_t{in[k]}), upper = lanes::Splat(int32_t{in[k + 1]});
        lanes::StoreNarrow(out + x, (lower * lowerWeight + upper * upperWeight) >> 4);
      }
    });
  }
  byTaps(x, count);
}

Status UpsamplePlane(int factor, PlaneView<const int16_t> src, PlaneView<int16_t> dst, CXel4PartProgress* progress) {
  if (dst.empty()) return Status::kOk;
  // Only the full-size enlargement reports its rows.
  CXel4PartProgress* reporter = factor == 8 ? progress : nullptr;
  PlaneEnlargement enlargement;
  if (const Status s = enlargement.Prepare(factor, src, dst.width(), dst.height(), reporter); !IsOk(s)) return s;
  auto horizontal = [&](size_t y) { enlargement.Row(y, 0, dst.width(), dst.row(y)); };
  if (factor != 8 && dst.width() * dst.height() < kBandedSamples) {
    for (size_t y = 0; y < dst.height(); ++y) horizontal(y);
    return Status::kOk;
  }
  return ForEachRow(RunsOfImage(dst.width(), dst.height()), reporter, horizontal);
}

}  // namespace xel::stages
