// The synthetic test scene: colour patches, slanted edges, a zone plate and overlapping discs in linear
// camera RGB, and its Bayer mosaic with photon noise. Seeded, and made with exactly rounded arithmetic
// only, so the same seed gives the same samples on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xel::scene {

struct RgbScene {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> red, green, blue;  // linear, 0 .. white level
  uint16_t at(const std::vector<uint16_t>& plane, uint32_t x, uint32_t y) const {
    return plane[std::size_t{y} * width + x];
  }
};

// The colour at the top left 2 x 2 cell of the mosaic.
enum class BayerPattern { kGrbg, kRggb, kBggr, kGbrg };

RgbScene MakeScene(uint32_t width, uint32_t height, uint16_t whiteLevel = 14000);

struct MosaicOptions {
  BayerPattern pattern = BayerPattern::kGrbg;
  double electronsPerLevel = 0.0;  // photon noise: variance = level / electronsPerLevel; 0 = clean
  double readNoise = 0.0;          // standard deviation added at every site, in levels
  uint32_t seed = 1;
};

// Signed samples: noise around black may go below zero.
std::vector<int16_t> MakeMosaic(const RgbScene& scene, const MosaicOptions& options);

// A deterministic generator, the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next();
  double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Normal();  // mean 0, deviation 1, from twelve uniforms

 private:
  uint64_t state_;
};

}  // namespace xel::scene
