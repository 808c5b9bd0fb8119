// The colour-fringe filters of an interleaved image of 16-bit B, G, R samples (and a fourth that they
// never change). Where the first or third sample stands out above a limit taken from the pixel's
// luminance, G and the other sample, it is lowered by an amount bounded by the local gradients.
//   - The fringe filter marks fringes on half-size planes first (next to bright G, or on long monotone
//     edges rather than in texture) and corrects B and R where the maps say so. It also reads B, G and R
//     from planes of their own, in place, and writes B and R into planes.
//   - The band filter corrects one sample in a single pass, without the analysis.
// Samples are compared at sample x gain, the factor that brings them to the 16-bit scale (4 or 8).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "core/status.h"
#include "core/stop.h"

namespace xel::stages {

// Interleaved pixels: samples.width() is the pixel count times channels.
template <class T>
struct InterleavedView {
  PlaneView<T> samples;
  int channels = 3;  // 3 (B, G, R) or 4 (B, G, R and a fourth)
  size_t width() const { return channels > 0 ? samples.width() / static_cast<size_t>(channels) : 0; }
  size_t height() const { return samples.height(); }
  T* pixel(size_t x, size_t y) const { return samples.row(y) + x * static_cast<size_t>(channels); }
  template <class U = T, class = std::enable_if_t<!std::is_const_v<U>>>
  operator InterleavedView<const U>() const {  // NOLINT(google-explicit-constructor)
    return {samples, channels};
  }
};

// One channel of a picture: samples step apart along a row, rows stride samples apart (a plane has step
// 1; a channel of interleaved pixels steps over the pixel's samples).
template <class T>
struct ChannelView {
  T* origin = nullptr;
  ptrdiff_t stride = 0;
  ptrdiff_t step = 1;
  T* row(size_t y) const { return origin + static_cast<ptrdiff_t>(y) * stride; }
  T& at(size_t x, size_t y) const { return row(y)[static_cast<ptrdiff_t>(x) * step]; }
};
template <class T>
ChannelView<T> ChannelOf(const InterleavedView<T>& image, int channel) {
  return {image.samples.data() + channel, image.samples.stride(), image.channels};
}
template <class T>
ChannelView<T> ChannelOf(const PlaneView<T>& plane) {
  return {plane.data(), plane.stride(), 1};
}

struct FilterRegion {
  int32_t x, y, width, height;
};

// The band filter's parameters, chosen per camera model by SelectBandFilterParams.
struct BandFilterParams {
  int32_t variant;      // 1: correct R, otherwise B
  int32_t gLimit;       // only pixels with G x gain below it are corrected
  int32_t ratioWeight;  // weight of the gradient-ratio term
  int32_t gradWeight;   // weight of the G-gradient term
  int32_t fixedRatio;   // 1: the ratio is 2048 + 128 x min(ratioStep, 8)
  int32_t ratioStep;
  int32_t gradOffset;  // added, times 4, to the G gradient in the ratio
  int32_t lumaMul;     // luminance weight multiplier, less 8
  int32_t lumaShift;   // its shift is max(3 - lumaShift, 0)
  int32_t lumaOffset;
  std::array<int32_t, 4> limitMatrix;  // M = max((m0 G + m1 O) / 1024, (m2 G + m3 O) / 1024)
  int32_t sampleOffset;                // subtracted from gained samples
};

// alt selects the variant that corrects R; level and sensitivity (ISO) choose among a model's settings.
BandFilterParams SelectBandFilterParams(bool alt, BandFilterTuning tuning, uint16_t level, int32_t sensitivity);

struct BandFilterRequest {
  InterleavedView<uint16_t> destination;  // holds a copy of the source; only corrected samples are stored
  InterleavedView<const uint16_t> source;
  FilterRegion region{};  // clipped to leave one pixel at every edge
  int32_t gain = 4;
  BandFilterParams params{};
  RunFlag run;  // the filter goes on while the word is non-zero
};

// kInvalidArgument for a zero gain, images that differ in layout or size, or a region that reaches past
// the right or bottom edge; else kOk, also when stopped by the run flag.
Status RunRgbBandFilter(const BandFilterRequest& request);

struct FringeFilterRequest {
  InterleavedView<uint16_t> destination;  // holds a copy of the source
  InterleavedView<const uint16_t> source;
  FilterRegion region{};  // checked only; the fringe filter works on the whole image
  int32_t gain = 4;
  BandFilterTraits camera{};  // a camera that takes the band filter instead, and its tuning
  uint16_t level = 0;         // handed to the band filter
  int32_t sensitivity = 0;
  RunFlag run;
};

// As RunRgbBandFilter. Images too small for the half-size analysis are left as they are.
Status RunRgbFilterStep(const FringeFilterRequest& request);

// The fringe filter over planes of one size, read in place: B, G and R from the source's planes, and the
// destination's B and R planes written whole, every row the source's samples lowered where a map marks a
// fringe (a picture too small for the analysis leaves them the source's, and a stopped run the rows it
// had not corrected). The destination's planes share memory neither with the source nor with one another.
struct PlaneCopy {
  PlaneView<const uint16_t> from;
  PlaneView<uint16_t> to;
};
struct FringePlanesRequest {
  std::array<PlaneView<const uint16_t>, 3> source;  // B, G, R
  std::array<PlaneView<uint16_t>, 2> destination;   // B, R
  // Planes the caller keeps unchanged (G, a fourth): copied in the same pass as B and R, so that the
  // destination is written in one pass once nothing can fail. Empty ones are skipped.
  std::array<PlaneCopy, 2> unchanged{};
  int32_t gain = 4;
  RunFlag run;
};

// kInvalidArgument for a zero gain or planes of other sizes; else kOk, also when stopped by the run flag.
// A failed allocation throws before the destination is touched.
Status RunFringeFilter(const FringePlanesRequest& request);

}  // namespace xel::stages
