// The built-in development of a Bayer mosaic into four channels per pixel (blue, green, red, luminance):
// highlight clipping of the mosaic, a detail boost, the split into a working and a reference set of four
// full-size planes with the setup level added, a highlight limit, the lateral colour-aberration
// correction, the colour interpolation with its per-pixel choice among candidates, a second clipping,
// the multi-scale noise reduction and the finishing (for some cameras a band filter against colour
// fringes). Progress goes to a nested progress record: 5, 10, 5, the roughness maps' 15, 10 and 10 of its
// 100, then the noise reduction's 45.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/camera_traits.h"
#include "core/plane.h"
#include "core/rgb_image.h"
#include "core/stop.h"
#include "lens/lens.h"
#include "rawdev/clip_levels.h"
#include "rawdev/colour_interpolation.h"
#include "rawnr/rawnr.h"

namespace xel::rawdev {

struct DevelopParams {
  // The shot.
  const CameraTraits* camera = &CameraTraitsOfIndex(0);  // what the camera does differently
  int32_t modelIndex = 0;  // CameraModelIndex, for the parameter tables and the noise reduction
  uint32_t isoSpeed = 0;
  double lumaIsoIndex = 0.0;        // the luminance step, 0..20
  double chromaIsoIndex = 0.0;      // the chroma step, 0..20
  double setupIsoIndex = 0.0;       // the step that gives the setup level
  std::array<uint16_t, 4> gains{};  // white balance R, G1, G2, B, 1024 = 1.0: they place the clipping levels
  uint32_t whiteLevel = 0;          // the image's white level as the host states it
  bool secondSets = false;          // the cameras' alternate parameter sets; the band filter's wider gain
  uint32_t modelLimitFlag = 0;      // handed to the camera's highlight limit
  bool smoothedOutput = false;      // a 3 x 3 smoothing in the output conversion
  bool vectorRoundings = false;     // the roundings of the vector kernel forms

  // Highlight clipping: the host's records and levels.
  ClipRecord clipRecord{};
  SensorLevels sensorLevels{};
  std::optional<uint32_t> clipLevel12;  // replaces the level when given, on the 12-bit scale
  bool clipStrength = false;
  int32_t headroomExponent = 0;  // of the shot, in 1/6000

  InterpRecord interpolation{};
  const rawnr::RadialGainTable* radial = nullptr;  // thresholds by the distance from the optical centre
  lens::ColorAberrationRequest colourAberration;
  rawnr::ChromaParamsSource chromaParams = nullptr;

  // The finishing's band filter.
  uint16_t bandLevel = 0;
  int32_t bandSensitivity = 0;

  // Where the working and the reference planes are written as raw files after the second clipping.
  std::optional<std::filesystem::path> dumpFolder;

  // Called once, when the mosaic has been read for the last time (before the noise reduction), so that
  // its owner may free it; may be empty.
  std::function<void()> releaseMosaic;
};

// Develops the mosaic (rewritten in place by the first clipping and the detail boost) into `out`, a
// buffer of four 16-bit channels per pixel of the mosaic's size (format 254; its old block is freed).
// kCancelled when the cancel word or the progress stopped the run, kStageFailed when a stage failed and
// kInvalidArgument for a mosaic under 6 samples a side; out of memory throws std::bad_alloc. The result
// does not depend on the number of threads.
Status DevelopRawImage(const DevelopParams& params, PlaneView<uint16_t> mosaic, RgbImageBuffer* out,
                       rawnr::NestedProgress* progress, CancelWord cancel);

}  // namespace xel::rawdev
