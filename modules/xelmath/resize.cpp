// Resampling of interleaved 8- and 16-bit images, one separable routine with three weight rules: area
// average, Catmull-Rom bicubic and bilinear. Sample centres are aligned, edges are clamped, and each tap
// list is normalised, so that a constant image stays constant at any ratio. Rows are filtered across
// first, each source row once per worker, then down.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "xelmath.h"

namespace {

// The source samples that make up one output sample along one axis. Indexes count from the start
// of the buffer, with the region's offset already added, and the weights sum to 1 up to rounding;
// bicubic ones can be negative.
struct Tap {
  uint32_t first;              // first source index
  std::vector<float> weights;  // for first, first + 1, ...
};

// Weight of a sample at distance t, zero from 2 on. Halfway between samples the four taps are
// -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
float CatmullRom(double t) {
  t = std::fabs(t);
  if (t < 1.0) return static_cast<float>(1.5 * t * t * t - 2.5 * t * t + 1.0);
  if (t < 2.0) return static_cast<float>(-0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0);
  return 0.0f;
}

// The taps of every output index along one axis of `source` samples starting at `offset` resampled
// to `target`. Clamped indexes fold into the edge samples.
std::vector<Tap> MakeTaps(uint32_t mode, uint32_t offset, uint32_t source, uint32_t target, uint32_t limit) {
  std::vector<Tap> taps(target);
  const double ratio = double(source) / target;
  for (uint32_t o = 0; o < target; ++o) {
    std::vector<std::pair<int64_t, double>> raw;
    if (mode == XEL_RESIZE_AREA) {
      // The output sample covers the span from..to of the source, and each source sample weighs as
      // much as it overlaps that span. For 3 samples to 2, output 0 covers 0..1.5 and gets 1 and
      // 0.5, normalised to 2/3 and 1/3.
      const double from = o * ratio, to = (o + 1) * ratio;
      for (int64_t s = static_cast<int64_t>(std::floor(from)); s < to; ++s) {
        const double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
        if (overlap > 0) raw.emplace_back(s, overlap);
      }
    } else {
      // The half-sample terms align centres, not corners: for 4 samples to 2, output 0 sits at
      // 0.5, midway between samples 0 and 1. The centre can be negative when enlarging, so base is
      // signed and comes from floor, not truncation.
      const double centre = (o + 0.5) * ratio - 0.5;
      const auto base = static_cast<int64_t>(std::floor(centre));
      const double f = centre - base;
      if (mode == XEL_RESIZE_BILINEAR) {
        raw = {{base, 1.0 - f}, {base + 1, f}};
      } else {
        for (int k = -1; k <= 2; ++k) raw.emplace_back(base + k, CatmullRom(f - k));
      }
    }
    // Clamp to the axis (offset .. offset + source - 1, within the buffer's limit) and normalise.
    const int64_t lo = offset, hi = std::min<int64_t>(int64_t{offset} + source, limit) - 1;
    // Starts as an empty, reversed range that the loop below widens to the clamped indexes.
    int64_t first = hi, last = lo;
    double total = 0;
    for (auto& [s, w] : raw) {
      // Writes the clamped index back into raw, where the weight loop below reads it. Clamping to
      // the region, not the image, keeps samples outside the region out of the result.
      s = std::clamp<int64_t>(s + offset, lo, hi);
      first = std::min(first, s), last = std::max(last, s), total += w;
    }
    if (first > last) first = last = lo;
    Tap& tap = taps[o];
    tap.first = static_cast<uint32_t>(first);
    tap.weights.assign(static_cast<size_t>(last - first + 1), 0.0f);
    // Adds rather than assigns because several taps may have been clamped to one sample. For 4
    // samples to 8, output 0 has 0.25 on sample -1 and 0.75 on sample 0, which fold into a weight
    // of 1 on sample 0.
    for (const auto& [s, w] : raw) tap.weights[static_cast<size_t>(s - first)] += static_cast<float>(w / total);
  }
  return taps;
}

template <class T>
struct Image {
  const uint8_t* source;
  uint32_t sourceStride;
  uint8_t* destination;
  uint32_t destinationStride;
  uint32_t channels;
  uint32_t width;  // destination width
};

template <class T>
T Store(double v) {
  // Rounds halves up and saturates at 255 or 65535. The clamp matters for bicubic, whose negative
  // weights can push a sum past either end of the range.
  const double max = double((1u << (8 * sizeof(T))) - 1);
  return static_cast<T>(std::clamp(std::floor(v + 0.5), 0.0, max));
}

// Filters destination rows [first, end): each source row is filtered across once into a cache row.
template <class T>
void ResizeRows(const Image<T>& image, const std::vector<Tap>& across, const std::vector<Tap>& down, uint32_t first,
                uint32_t end) {
  const size_t rowLength = size_t{image.width} * image.channels;
  std::vector<std::vector<float>> cache;
  std::vector<int64_t> cachedRow;
  std::vector<double> sum(rowLength);
  size_t widestDown = 0;
  for (uint32_t y = first; y < end; ++y) widestDown = std::max(widestDown, down[y].weights.size());
  auto filteredRow = [&](uint32_t sourceRow) -> const std::vector<float>& {
    for (size_t i = 0; i < cachedRow.size(); ++i)
      if (cachedRow[i] == sourceRow) return cache[i];
    size_t slot = cachedRow.size();
    // Room for the longest tap list of this band and one row more, so the rows of one output row
    // fit together.
    const size_t capacity = widestDown + 1;
    if (slot >= capacity) {
      // Evicts the lowest source row. Output rows are visited downwards and their taps move down
      // with them, so the lowest row is the first to fall out of use.
      slot = static_cast<size_t>(std::min_element(cachedRow.begin(), cachedRow.end()) - cachedRow.begin());
    } else {
      cache.emplace_back(rowLength);
      cachedRow.push_back(-1);
    }
    const T* in = reinterpret_cast<const T*>(image.source + size_t{sourceRow} * image.sourceStride);
    std::vector<float>& out = cache[slot];
    for (uint32_t x = 0; x < image.width; ++x) {
      const Tap& tap = across[x];
      for (uint32_t c = 0; c < image.channels; ++c) {
        float v = 0;
        const T* p = in + size_t{tap.first} * image.channels + c;
        // p already points at channel c of the first tap, so stepping by the channel count stays
        // within that channel.
        for (size_t k = 0; k < tap.weights.size(); ++k) v += tap.weights[k] * float(p[k * image.channels]);
        out[size_t{x} * image.channels + c] = v;
      }
    }
    cachedRow[slot] = sourceRow;
    return out;
  };
  for (uint32_t y = first; y < end; ++y) {
    const Tap& tap = down[y];
    std::fill(sum.begin(), sum.end(), 0.0);
    for (size_t k = 0; k < tap.weights.size(); ++k) {
      // The reference holds until the next filteredRow call, which may refill the slot or grow the
      // cache, so the row is summed before another is requested.
      const std::vector<float>& row = filteredRow(tap.first + static_cast<uint32_t>(k));
      const double w = tap.weights[k];
      for (size_t i = 0; i < rowLength; ++i) sum[i] += w * row[i];
    }
    T* out = reinterpret_cast<T*>(image.destination + size_t{y} * image.destinationStride);
    for (size_t i = 0; i < rowLength; ++i) out[i] = Store<T>(sum[i]);
  }
}

// First row of a band. Neighbouring bands share this bound, so they meet without gap or overlap:
// 100 rows in 3 bands start at 0, 33 and 66, and end at 100. The 64-bit product cannot wrap.
uint32_t Split(uint32_t rows, uint32_t band, uint32_t bands) {
  return static_cast<uint32_t>(uint64_t{rows} * band / bands);
}

template <class T>
void Resize(const Image<T>& image, const std::vector<Tap>& across, const std::vector<Tap>& down) {
  const auto rows = static_cast<uint32_t>(down.size());
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // worker.
  const uint32_t workers = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 16);
  // Gives each band at least 32 rows when there are several: 100 rows make at most 3 bands, and
  // fewer than 64 stay on the calling thread.
  const uint32_t bands = std::max<uint32_t>(1, std::min<uint32_t>(workers, rows / 32));
  std::vector<std::thread> threads;
  for (uint32_t b = 1; b < bands; ++b) {
    try {
      // std::thread copies its arguments, so the image and tap lists go in as references. They
      // stay valid because all threads are joined before this returns.
      threads.emplace_back(ResizeRows<T>, std::cref(image), std::cref(across), std::cref(down), Split(rows, b, bands),
                           Split(rows, b + 1, bands));
    } catch (...) {
      // A band whose thread cannot be started is filtered here instead, so its rows are still
      // written.
      ResizeRows<T>(image, across, down, Split(rows, b, bands), Split(rows, b + 1, bands));
    }
  }
  ResizeRows<T>(image, across, down, 0, Split(rows, 1, bands));
  for (auto& thread : threads) thread.join();
}

uint32_t ResizeRegion(uint32_t mode, uint32_t channels, uint32_t bits, const void* source, XelSize32 sourceSize,
                      uint32_t sourceStride, XelResizeRegion region, void* destination, XelSize32 destinationSize,
                      uint32_t destinationStride) {
  if (mode != XEL_RESIZE_AREA && mode != XEL_RESIZE_BICUBIC && mode != XEL_RESIZE_BILINEAR) return 7;
  if ((bits != 8 && bits != 16) || channels < 1 || channels > 4) return 7;
  if (source == nullptr || destination == nullptr || region.width == 0 || region.height == 0 ||
      destinationSize.width == 0 || destinationSize.height == 0)
    return 96;
  // The sums are taken in 64 bits, so a large offset cannot wrap round and pass the test.
  if (uint64_t{region.x} + region.width > sourceSize.width || uint64_t{region.y} + region.height > sourceSize.height)
    return 96;
  const uint64_t pixelBytes = uint64_t{bits / 8} * channels;
  // Strides are in bytes and may exceed the row length; the padding is neither read nor written.
  if (pixelBytes * sourceSize.width > sourceStride || pixelBytes * destinationSize.width > destinationStride) return 96;
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  try {
    // At equal size every mode reduces to a weight of 1 on the matching sample, so rows are copied
    // directly. memcpy requires that source and destination do not overlap.
    if (region.width == destinationSize.width && region.height == destinationSize.height) {
      for (uint32_t y = 0; y < region.height; ++y)
        std::memcpy(out + size_t{y} * destinationStride,
                    in + size_t{region.y + y} * sourceStride + region.x * pixelBytes, region.width * pixelBytes);
      return 0;
    }
    const auto across = MakeTaps(mode, region.x, region.width, destinationSize.width, sourceSize.width);
    const auto down = MakeTaps(mode, region.y, region.height, destinationSize.height, sourceSize.height);
    if (bits == 8)
      Resize(Image<uint8_t>{in, sourceStride, out, destinationStride, channels, destinationSize.width}, across, down);
    else
      Resize(Image<uint16_t>{in, sourceStride, out, destinationStride, channels, destinationSize.width}, across, down);
  } catch (...) {
    return 3;
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t XelMathInitialize(void*, void*, void*, void*) { return 0; }
uint32_t XelMathTerminate(void) { return 0; }

uint32_t XelMathResize(uint32_t mode, uint32_t channels, uint32_t bits, const void* source, XelSize32 sourceSize,
                       uint32_t sourceStride, void* destination, XelSize32 destinationSize,
                       uint32_t destinationStride) {
  const XelResizeRegion whole{0, 0, sourceSize.width, sourceSize.height};
  return ResizeRegion(mode, channels, bits, source, sourceSize, sourceStride, whole, destination, destinationSize,
                      destinationStride);
}

uint32_t XelMathResizeWithRegion(uint32_t mode, uint32_t channels, uint32_t bits, const void* source,
                                 XelSize32 sourceSize, uint32_t sourceStride, const XelResizeRegion* region,
                                 void* destination, XelSize32 destinationSize, uint32_t destinationStride) {
  // Must come before the call below, which dereferences region to pass it by value.
  if (region == nullptr) return 96;
  return ResizeRegion(mode, channels, bits, source, sourceSize, sourceStride, *region, destination, destinationSize,
                      destinationStride);
}

}  // extern "C"
