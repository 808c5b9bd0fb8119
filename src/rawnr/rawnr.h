// The multi-scale noise reduction of the four Bayer planes: a pyramid down to 1/16 of the size, worked
// from the coarsest level to the finest. Each level turns its planes into a luminance plane and two
// colour differences (red and blue minus green), reduces their noise with the level's parameters and
// hands them to the next finer level; the full-size level writes four channels per pixel (blue, green,
// red, luminance), black subtracted, into the caller's image buffer.
//
// This is the one entry of the engine. It sees planes and the parameters below, never a host handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "core/progress.h"
#include "core/rgb_image.h"
#include "core/status.h"
#include "core/stop.h"
#include "nrparams/records.h"
#include "nrparams/white_balance.h"
#include "xel/xelcore.h"

namespace xel::rawnr {

// Weighted progress in a chain of records: a child stands for `share` of its parent's 100. The top
// record calls the host with positions 0..100 and latches the host's stop (a non-zero value it stores in
// the status word, or a cancel word of 1), which every record of the chain then answers.
class NestedProgress final : public StageProgress {
 public:
  // `hostWord` is where the host's stop is written for the call's other stages to see; `cancel` is the
  // call's reading of that same word (from its CancelLatch), so that a word of 1 that any stage of the
  // call has seen stops this record too, even after the host has cleared it again.
  NestedProgress(XelProgressFn callback, void* context, uint32_t* hostWord, CancelWord cancel)
      : callback_(callback), context_(context), hostWord_(hostWord), cancel_(cancel) {}
  // A record without a host word: only the host's progress answer stops it.
  NestedProgress(XelProgressFn callback, void* context, std::nullptr_t) : callback_(callback), context_(context) {}
  NestedProgress(NestedProgress* parent, double share)
      : parent_(parent),
        share_(share),
        status_(parent->status_),
        hostWord_(parent->hostWord_),
        cancel_(parent->cancel_) {}

  // Adds `amount` of this record's 100; the record's status afterwards (0 = go on).
  uint32_t Advance(double amount);
  // The same as a stage sees it: a status the record latched (the host's, or the cancel word's) is a cancel.
  Status Step(double amount) override { return Advance(amount) == 0 ? Status::kOk : Status::kCancelled; }
  // The status the record latched, or 1 once the call has seen a cancel word of 1, though no step has
  // been taken since: a stage that stopped on the word tells its caller so.
  uint32_t status() const;
  double done() const { return done_; }

 private:
  static constexpr double kTotal = 100.0;
  mutable std::mutex lock_;
  NestedProgress* parent_ = nullptr;
  XelProgressFn callback_ = nullptr;
  void* context_ = nullptr;
  double share_ = 0.0;
  double done_ = 0.0;
  uint32_t status_ = 0;
  uint32_t* hostWord_ = nullptr;
  CancelWord cancel_;
};

// A gain over the distance from the optical centre, from the host's 128-byte gain block.
struct RadialGainTable {
  int32_t frameWidth, frameHeight;  // of the full-size frame
  double centreX, centreY;          // full-size sample coordinates of the optical centre
  int32_t offsetX, offsetY;         // added to a sample's scaled position
  int32_t gain[34];                 // 1024 = 1.0; gain k applies at k/32 of the half diagonal
};

// Sets the gains from the block: count n at byte 0, then a, b, s and n values (u16 each); returns n.
// Counts above the table's 34 gains are limited to 34, shifts above 9 to 9.
uint32_t BuildRadialGains(RadialGainTable* table, const uint8_t block[128]);

// Four full-size planes of signed 16-bit samples: R, G1 (the green of the red rows), G2 and B.
struct BayerPlanes {
  PlaneView<int16_t> r, g1, g2, b;
};

// The chroma record of a pyramid level, as the parameter provider fills it.
using nrparams::CnrRecord;

// Rows 2 * pair and 2 * pair + 1 of the gradient-direction map of the full-size planes, for
// 1 <= pair < height / 2 - 1: the vertical less the horizontal change at every site (negative: smoother
// vertically), the outer two columns on either side 0. The development steers its green interpolation
// by it, making the rows a strip of row pairs at a time.
void MapGradientDirectionPair(const BayerPlanes& planes, size_t pair, int16_t* upper, int16_t* lower);

// What the chroma parameters of a level are looked up by.
struct ChromaRequest {
  int32_t modelIndex;
  double isoIndex;  // the chroma step, 0..20
  int32_t setupLevel;
  nrparams::WbGains gains;
  uint32_t groupSelector;
  uint32_t setSelector;
};
// Fills the chroma record of a pyramid level (1, 2, 4, 8 or 16).
using ChromaParamsSource = void (*)(CnrRecord* record, uint32_t level, const ChromaRequest& request);

struct NoiseReductionParams {
  double lumaIsoIndex = 0.0;    // the luminance step, clamped to 0..20
  double chromaIsoIndex = 0.0;  // the chroma step, clamped to 0..20
  int32_t setupLevel = 0;       // black level of the planes; subtracted from the output
  nrparams::WbGains gains = nrparams::kNeutralGains;
  uint32_t isoSpeed = 0;
  int32_t modelIndex = 0;                                // CameraModelIndex: what the parameter tables are looked up by
  const CameraTraits* camera = &CameraTraitsOfIndex(0);  // what the camera does differently
  uint32_t groupSelector = 0;
  uint32_t setSelector = 0;                 // 1 reads the second parameter sets
  const RadialGainTable* radial = nullptr;  // null: thresholds do not depend on the position
  bool extended = false;                    // the reference planes form the colour differences; extra sets E and F
  bool smoothedOutput = false;              // 3 x 3 smoothing in the output conversion (the image's own flag)
  // With `extended`: grade colour fringes in two extra planes through the middle levels and take them
  // off the colour differences at full size. No circuit asks for them yet.
  bool useExtraPlanes = false;
  // The chroma parameters. Null leaves every chroma record zero, which turns the chroma stages off.
  ChromaParamsSource chromaParams = nullptr;
  // With `extended` and reference planes other than the planes: called once they have been read for the
  // last time (by the full-size colour differences, the green mask and the chroma filter's green average),
  // after which the caller may free them. Empty: they are held to the end of the call.
  std::function<void()> releaseReference;
};

// Reduces the noise of `planes` into `out` (four 16-bit channels per pixel, format 254; its old block is
// freed). With `extended`, the colour differences and the edge directions come from `reference`, which
// may be the same planes. The planes' R, G1 and B are overwritten (and G2 at full size); the reference
// planes are read before that, and not after `releaseReference` is called. kCancelled when the cancel word or the
// progress stopped the run; out of memory throws std::bad_alloc. The progress record is stepped by 20 four times and
// by 100 at the end.
[[nodiscard]] Status ReduceRawNoise(const NoiseReductionParams& params, const BayerPlanes& planes,
                                    const BayerPlanes& reference, RgbImageBuffer* out, NestedProgress* progress,
                                    CancelWord cancel);

}  // namespace xel::rawnr
