// Highlight clipping of the four Bayer channels. Near its clipping level a channel has lost part of its
// signal, so the stage draws the lower-clipping of red and blue toward the other, lifts each green that
// approaches its level toward the red or blue evidence at the site (handing a small share back to red
// and blue), and limits red and blue to a cap that follows the green average. The weights rise along
// Gaussian ramps that end at each channel's level.
//
// Also the level arithmetic that turns the host's white level, black level, gains and clipping level into
// the four channel levels, and the front ends that clip a mosaic or three RGB planes in place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/plane.h"
#include "core/status.h"
#include "core/stop.h"
#include "rawdev/bayer_planes.h"

namespace xel::rawdev {

// Channel clipping levels above the black level.
struct ChannelLevels {
  int32_t red, green1, green2, blue;
};

// What the stage reads besides its planes.
struct ClipStageParams {
  ChannelLevels levels;
  int32_t blackLevel = 0;               // subtracted from every sample read, added to every value stored
  int32_t whiteLevel12 = 0;             // on the 12-bit scale
  int32_t headroomExponent = 0;         // log2 of the headroom in 1/6000 steps
  double spreadBlend = 0.0;             // 0: ramp width from the level alone, 1: from the distance to the knee
  bool strength = false;                // end the ramps at the strength the white level gives instead of 1
  bool ratioSwitch = false;             // weigh the green lift by the ratio of the other channel to green
  std::array<double, 4> ratioBounds{};  // upper and lower bounds of that ratio: red-led pair, blue-led pair
};

// The clipping settings record as the host stores it (112 bytes).
struct ClipRecord {
  double spreadBlend;
  uint8_t reserved8[64];
  int32_t demosaicMode;  // 3: bilinear split; 2: tiled demosaic with its chroma filter; else without it
  uint8_t ratioSwitch;
  uint8_t reserved77[3];
  double ratioBounds[4];
};
static_assert(offsetof(ClipRecord, demosaicMode) == 72 && offsetof(ClipRecord, ratioSwitch) == 76 &&
              offsetof(ClipRecord, ratioBounds) == 80 && sizeof(ClipRecord) == 112);

// The sensor level record as the host stores it (312 bytes): bit depth and white level.
struct SensorLevels {
  double bitDepth;
  double reserved8;
  double whiteLevel;
  uint8_t reserved24[288];
};
static_assert(offsetof(SensorLevels, whiteLevel) == 16 && sizeof(SensorLevels) == 312);

// Fills the record's part of the parameters.
void ApplyClipRecord(const ClipRecord& record, ClipStageParams* params);

// Clips both sets at every site. Each site is read from both sets before either is stored, so the same
// planes may be given twice; the green ratio test of both sets takes its red and blue from the second
// set. Rows run in bands; the result does not depend on their number. kCancelled when the cancel word
// was set (at entry nothing is changed). Levels below 2 leave the planes unchanged.
Status RunClipLevelStage(const ClipStageParams& params, const BayerPlaneSet& first, const BayerPlaneSet& second,
                         CancelWord cancel);

// The stage made ready for one call (its weight ramps and share tables), for a pass that clips rows where
// it already holds them. Each site is clipped on its own, so rows may be clipped in any order, on any
// thread and in any grouping, and give the bytes RunClipLevelStage gives.
class LevelClipper {
 public:
  explicit LevelClipper(const ClipStageParams& params);
  ~LevelClipper();
  LevelClipper(const LevelClipper&) = delete;
  LevelClipper& operator=(const LevelClipper&) = delete;

  // False when a level lies below 2: then nothing is clipped.
  bool clips() const { return prepared_ != nullptr; }
  // Rows [firstRow, endRow) of both sets, on the calling thread, as RunClipLevelStage clips them.
  void ClipRows(const BayerPlaneSet& first, const BayerPlaneSet& second, size_t firstRow, size_t endRow) const;
  // Every row, in bands over the pool; kCancelled when the cancel word stopped a band.
  Status ClipAll(const BayerPlaneSet& first, const BayerPlaneSet& second, CancelWord cancel) const;

 private:
  struct Prepared;
  std::unique_ptr<const Prepared> prepared_;
};

// Splits the mosaic into four planes (the bilinear split for demosaic mode 3, else the tiled demosaic,
// with its chroma filter for mode 2), clips them and merges them back; the mosaic's outer two rows and
// columns keep their values. kCancelled, with the mosaic unchanged, when the cancel word stopped the stage.
Status ClipMosaic(const ClipStageParams& params, int32_t demosaicMode, PlaneView<uint16_t> mosaic, CancelWord cancel);

// ---- Levels --------------------------------------------------------------------------------------------

struct ClipLevelInputs {
  uint32_t whiteLevel = 0;  // of the image, on the 12-bit scale of the host's white level
  int32_t blackLevel = 0;
  // R, G1, G2, B: the factor each channel's level has over the level (1024 = 1.0). The greens are
  // referred to their mean. Callers that clip both greens alike pass their mean twice.
  std::array<int64_t, 4> gains{};
  // Cameras whose white level is not stated: the level is taken as full scale and the gains are referred
  // to the mean of red, blue and twice the green mean instead of to the green mean.
  bool fullScaleFallback = false;
  std::optional<uint32_t> clipLevel12 = std::nullopt;  // replaces the level when given, on the 12-bit scale
};

// The highest channel level: 64 times the 14-bit full scale. White and clipping levels on the 12-bit
// scale give levels up to 16383, and no white balance sets two channels 64 times apart, so only broken
// host words reach it. The stage's weight ramps take one exponential per step of a level; a level clamped
// here keeps that work to about a million steps instead of two billion.
inline constexpr int32_t kMostChannelLevel = 16383 * 64;

// The four channel levels, or none when no clipping applies: a level below 1, a zero reference gain, or a
// channel level below 2. Products are formed without overflow; a channel level above kMostChannelLevel is
// clamped to it.
std::optional<ChannelLevels> ComputeChannelLevels(const ClipLevelInputs& in);

// The mean of the two green gains, which both greens take in the development and its front ends.
inline int64_t GreenMean(uint32_t g1, uint32_t g2) { return (int64_t{g1} + g2) >> 1; }

// The white level on the 12-bit scale from the sensor's bit depth and white level.
int32_t WhiteLevelOn12Bits(double bitDepth, double whiteLevel);

}  // namespace xel::rawdev
