// A host for the noise-reduction circuits: the settings of the recipe and a noisy image in planes 6 to 8,
// and the measures the tests read off the result.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::rawnr::testing {

inline constexpr uint32_t kUnknownCamera = 0x80000123u;  // outside the table, top bit set: default group

// The settings of the built-in development without its interpolation record.
inline void SetRecipe(reference::Settings& s, double lumaStep, double chromaStep) {
  s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, kUnknownCamera);
  s.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
  s.Set<double>(XEL_PROP_ALT_ISO_INDEX, lumaStep);
  s.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, chromaStep);
  s.Set<double>(XEL_PROP_ISO_INDEX, lumaStep);
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  s.SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof(gains));
  std::vector<uint8_t> levels(312, 0);
  const double depth = 14.0, white = 16383.0;
  std::memcpy(levels.data(), &depth, 8);
  std::memcpy(levels.data() + 16, &white, 8);
  s.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
  std::vector<uint8_t> clip(112, 0);
  const double one = 1.0;
  std::memcpy(clip.data(), &one, 8);
  s.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
}

// An image with R, G, B in planes 6, 7, 8 and room for the luminance in 9.
struct RgbImage {
  std::shared_ptr<reference::Image> image;
  uint32_t width, height;
  uint16_t* row(uint32_t plane, uint32_t y) { return image->Row<uint16_t>(plane, y); }
};

inline RgbImage MakeImage(uint32_t w, uint32_t h, uint32_t padSamples = 0) {
  RgbImage img{reference::Image::Make16(w, h, padSamples), w, h};
  for (uint32_t p = 6; p <= 9; ++p) img.image->Plane(p);
  return img;
}

// Flat colour plus Gaussian noise of variance 8 x level + 1600 in each channel.
inline RgbImage MakeNoisyFlat(uint32_t w, uint32_t h, const uint16_t level[3], uint32_t seed) {
  RgbImage img = MakeImage(w, h);
  scene::Random random(seed);
  for (uint32_t c = 0; c < 3; ++c) {
    const double sigma = std::sqrt(8.0 * level[c] + 1600.0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        img.row(6 + c, y)[x] = static_cast<uint16_t>(std::lround(std::max(0.0, level[c] + sigma * random.Normal())));
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      img.row(9, y)[x] =
          static_cast<uint16_t>((77 * img.row(6, y)[x] + 150 * img.row(7, y)[x] + 29 * img.row(8, y)[x]) / 256);
  return img;
}

inline uint32_t RunCircuit(uint32_t circuit, reference::Settings& settings, RgbImage& img, uint32_t* cancel = nullptr,
                           XelProgressFn progress = nullptr, void* context = nullptr) {
  return XelCSProcessImageProcessingCircuit(circuit, settings.handle(), img.image->handle(), nullptr, nullptr,
                                            img.image->handle(), nullptr, progress, nullptr, context, cancel);
}

// The picture: planes 6-8 are blurred along the row; only plane 9 is sharp, so
// picture = RGB + (plane 9 - (77 R + 150 G + 29 B) / 256).
struct Picture {
  std::vector<double> r, g, b;
};
inline Picture Recombine(RgbImage& img) {
  Picture p;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const double r = img.row(6, y)[x], g = img.row(7, y)[x], b = img.row(8, y)[x], l = img.row(9, y)[x];
      const double detail = l - std::floor((77 * r + 150 * g + 29 * b) / 256);
      p.r.push_back(r + detail), p.g.push_back(g + detail), p.b.push_back(b + detail);
    }
  return p;
}

// Mean and deviation over the interior (a border of `margin` samples left out).
struct Stats {
  double mean, sigma;
};
template <class Sample>
Stats Measure(uint32_t w, uint32_t h, uint32_t margin, Sample&& sample) {
  double sum = 0, squares = 0, n = 0;
  for (uint32_t y = margin; y + margin < h; ++y)
    for (uint32_t x = margin; x + margin < w; ++x) {
      const double v = sample(x, y);
      sum += v, squares += v * v, n += 1;
    }
  const double mean = sum / n;
  return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

}  // namespace xel::rawnr::testing
