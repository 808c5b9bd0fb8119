// A host for circuit 11's built-in development: the settings of the recipe, a mosaic in plane 1 of the
// source, and the recombined picture of the destination's planes 6 to 9.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::rawdev::testing {

inline constexpr uint32_t kUnknownCamera = 0x80000123u;  // outside the table, top bit set: default tables

inline void SetBytesAt(std::vector<uint8_t>& record, size_t offset, const void* value, size_t size) {
  std::memcpy(record.data() + offset, value, size);
}

// Gains R, G1, G2, B (1024 = 1.0) and both strengths of the noise reduction.
inline void SetRecipe(reference::Settings& s, double lumaStep, double chromaStep, const uint32_t gains[4] = nullptr) {
  s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, kUnknownCamera);
  s.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
  s.Set<double>(XEL_PROP_ALT_ISO_INDEX, lumaStep);
  s.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, chromaStep);
  s.Set<double>(XEL_PROP_ISO_INDEX, lumaStep);
  const uint32_t neutral[4] = {1024, 1024, 1024, 1024};
  s.SetBytes(XEL_PROP_WHITE_BALANCE, gains != nullptr ? gains : neutral, 16);
  std::vector<uint8_t> levels(312, 0);
  const double depth = 14.0, white = 16383.0, one = 1.0, two = 2.0;
  SetBytesAt(levels, 0, &depth, 8);
  SetBytesAt(levels, 16, &white, 8);
  s.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
  std::vector<uint8_t> clip(112, 0);  // demosaic mode 0 at byte 72: the planes are clipped
  SetBytesAt(clip, 0, &one, 8);
  s.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
  std::vector<uint8_t> interp(520, 0);
  SetBytesAt(interp, 0, &two, 8);
  const int32_t words[12] = {1024, 256, 1, 5, 0, 0, 512, 2048, 32, 1024, 256, 32767};
  SetBytesAt(interp, 8, words, sizeof(words));
  s.SetBytes(XEL_PROP_INTERP_RECORD, interp.data(), interp.size());
}

// The source's sample (0, 0) on the sensor; its parity gives the phase of the mosaic.
inline void SetPhase(reference::Settings& s, scene::BayerPattern pattern) {
  const double position[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // GRBG, RGGB, BGGR, GBRG
  s.SetBytes(XEL_PROP_SENSOR_POSITION, position[static_cast<int>(pattern)], 16);
}

// The colour of mosaic site (x, y) for a mosaic of the given phase: 0 red, 1 green, 2 blue.
inline int SiteColour(scene::BayerPattern pattern, uint32_t x, uint32_t y) {
  const uint32_t shift[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const uint32_t sx = x + shift[static_cast<int>(pattern)][0], sy = y + shift[static_cast<int>(pattern)][1];
  if (sy % 2 == 0) return sx % 2 == 0 ? 1 : 0;
  return sx % 2 == 0 ? 2 : 1;
}

struct Developed {
  uint32_t status;
  uint32_t width, height;
  std::vector<double> r, g, b;   // recombined: RGB + (plane 9 - (77 R + 150 G + 29 B) / 256)
  std::vector<uint16_t> planes;  // planes 6 to 9 as they came back
};

struct DevelopCall {
  XelProgressFn progress = nullptr;
  void* context = nullptr;
  uint32_t* cancel = nullptr;
  uint16_t destinationFill = 0;  // what the destination's planes hold before the call
};

// Circuit 11 over the whole mosaic, into a destination of the mosaic's size.
inline Developed Develop(reference::Settings& settings, const std::vector<int16_t>& mosaic, uint32_t width,
                         uint32_t height, const DevelopCall& call = {}) {
  auto source = reference::Image::Make16(width, height);
  std::memcpy(source->Plane(1), mosaic.data(), mosaic.size() * sizeof(int16_t));
  auto destination = reference::Image::Make16(width, height);
  for (uint32_t p = 6; p <= 9; ++p) {
    uint16_t* plane = reinterpret_cast<uint16_t*>(destination->Plane(p));
    std::fill(plane, plane + size_t{width} * height, call.destinationFill);
  }
  const int32_t region[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  Developed d{};
  d.width = width, d.height = height;
  d.status = XelCSProcessImageProcessingCircuit(11, settings.handle(), source->handle(), nullptr, nullptr,
                                                destination->handle(), region, call.progress, nullptr, call.context,
                                                call.cancel);
  for (uint32_t p = 6; p <= 9; ++p)
    for (uint32_t y = 0; y < height; ++y) {
      const uint16_t* row = destination->Row<uint16_t>(p, y);
      d.planes.insert(d.planes.end(), row, row + width);
    }
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const double r = destination->Row<uint16_t>(6, y)[x], g = destination->Row<uint16_t>(7, y)[x];
      const double b = destination->Row<uint16_t>(8, y)[x], l = destination->Row<uint16_t>(9, y)[x];
      const double detail = l - std::floor((77 * r + 150 * g + 29 * b) / 256);
      d.r.push_back(r + detail), d.g.push_back(g + detail), d.b.push_back(b + detail);
    }
  return d;
}

// A mosaic of one colour in the given phase.
inline std::vector<int16_t> FlatMosaic(uint32_t width, uint32_t height, scene::BayerPattern pattern,
                                       const int16_t colour[3]) {
  std::vector<int16_t> m(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) m[size_t{y} * width + x] = colour[SiteColour(pattern, x, y)];
  return m;
}

}  // namespace xel::rawdev::testing
