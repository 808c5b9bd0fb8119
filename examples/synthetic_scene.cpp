#include "synthetic_scene.h"

#include <algorithm>
#include <cmath>

namespace xel::scene {
namespace {

constexpr double kPi = 3.14159265358979323846;

// cos(x) from range reduction and a polynomial: basic operations only, so every platform agrees.
double PortableCos(double x) {
  x = std::fabs(x);
  x -= std::floor(x / (2 * kPi)) * (2 * kPi);
  double sign = 1;
  if (x > kPi) x = 2 * kPi - x;
  if (x > kPi / 2) x = kPi - x, sign = -1;
  const double x2 = x * x;
  double term = 1, sum = 1;
  for (int k = 1; k <= 10; ++k) {
    term *= -x2 / ((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sign * sum;
}

struct Colour {
  double r, g, b;  // fractions of white
};

// A 6 x 4 chart of patches, greys on the last row.
constexpr Colour kPatches[24] = {{0.17, 0.09, 0.06}, {0.55, 0.32, 0.24}, {0.14, 0.19, 0.33}, {0.10, 0.15, 0.06},
                                 {0.25, 0.22, 0.42}, {0.13, 0.52, 0.42}, {0.70, 0.25, 0.04}, {0.08, 0.11, 0.37},
                                 {0.55, 0.10, 0.13}, {0.10, 0.04, 0.14}, {0.35, 0.50, 0.05}, {0.78, 0.42, 0.03},
                                 {0.03, 0.05, 0.28}, {0.06, 0.30, 0.07}, {0.44, 0.03, 0.04}, {0.87, 0.62, 0.01},
                                 {0.50, 0.08, 0.30}, {0.00, 0.23, 0.38}, {0.90, 0.90, 0.88}, {0.59, 0.59, 0.59},
                                 {0.36, 0.36, 0.36}, {0.19, 0.19, 0.19}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03}};

Colour SceneAt(double u, double v) {  // u, v in 0..1 across the frame
  // Left half, top: the chart.
  if (u < 0.5 && v < 0.5) {
    const int column = std::min(5, int(u / 0.5 * 6)), row = std::min(3, int(v / 0.5 * 4));
    return kPatches[row * 6 + column];
  }
  // Right half, top: slanted edges, dark and light quarters turned by about 5 degrees.
  if (u >= 0.5 && v < 0.5) {
    const double x = u - 0.75, y = v - 0.25;
    const double along = x * 0.9962 + y * 0.0872, across = -x * 0.0872 + y * 0.9962;
    const bool light = (along > 0) != (across > 0);
    return light ? Colour{0.80, 0.78, 0.74} : Colour{0.06, 0.07, 0.08};
  }
  // Left half, bottom: a zone plate, its frequency rising toward the corner.
  if (u < 0.5) {
    const double x = (u - 0.25) * 2, y = (v - 0.75) * 2;
    const double level = 0.45 + 0.4 * PortableCos(kPi * 220.0 * (x * x + y * y));
    return {level, level, level};
  }
  // Right half, bottom: overlapping discs of three colours on grey.
  Colour c{0.18, 0.18, 0.18};
  auto disc = [&](double cx, double cy, Colour colour) {
    const double dx = u - cx, dy = v - cy;
    if (dx * dx + dy * dy < 0.012) c = {(c.r + colour.r) / 2, (c.g + colour.g) / 2, (c.b + colour.b) / 2};
  };
  disc(0.70, 0.70, {0.85, 0.10, 0.08});
  disc(0.80, 0.70, {0.08, 0.75, 0.12});
  disc(0.75, 0.80, {0.10, 0.15, 0.85});
  return c;
}

// The colour of mosaic site (x, y): 0 red, 1 green, 2 blue.
int SiteColour(BayerPattern pattern, uint32_t x, uint32_t y) {
  static constexpr int kCells[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
  return kCells[int(pattern)][(y & 1) * 2 + (x & 1)];
}

}  // namespace

uint64_t Random::Next() {  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Random::Normal() {
  double sum = 0;
  for (int i = 0; i < 12; ++i) sum += Uniform();
  return sum - 6.0;
}

RgbScene MakeScene(uint32_t width, uint32_t height, uint16_t whiteLevel) {
  RgbScene scene;
  scene.width = width;
  scene.height = height;
  const size_t n = size_t{width} * height;
  scene.red.resize(n), scene.green.resize(n), scene.blue.resize(n);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Colour c = SceneAt((x + 0.5) / width, (y + 0.5) / height);
      const size_t i = size_t{y} * width + x;
      scene.red[i] = static_cast<uint16_t>(std::lround(c.r * whiteLevel));
      scene.green[i] = static_cast<uint16_t>(std::lround(c.g * whiteLevel));
      scene.blue[i] = static_cast<uint16_t>(std::lround(c.b * whiteLevel));
    }
  }
  return scene;
}

std::vector<int16_t> MakeMosaic(const RgbScene& scene, const MosaicOptions& options) {
  std::vector<int16_t> mosaic(size_t{scene.width} * scene.height);
  Random random(options.seed);
  const std::vector<uint16_t>* planes[3] = {&scene.red, &scene.green, &scene.blue};
  for (uint32_t y = 0; y < scene.height; ++y) {
    for (uint32_t x = 0; x < scene.width; ++x) {
      const size_t i = size_t{y} * scene.width + x;
      double v = (*planes[SiteColour(options.pattern, x, y)])[i];
      if (options.electronsPerLevel > 0) v += std::sqrt(v / options.electronsPerLevel) * random.Normal();
      if (options.readNoise > 0) v += options.readNoise * random.Normal();
      mosaic[i] = static_cast<int16_t>(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0));
    }
  }
  return mosaic;
}

}  // namespace xel::scene
