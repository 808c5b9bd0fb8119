// The stages of face relighting between the front end and the maps, in the order they run: the pyramid
// of guides, per face the normal, reflectance and depth maps and its three light maps, and the merge
// into the full-size gain and specular maps.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/function_ref.h"
#include "core/memory.h"
#include "facerelighting/face_plan.h"
#include "facerelighting/face_set.h"

namespace xel::facerelighting {

// The picture at the 8-bit scale of the stages: full-range BT.601 weights in 1/4096, luma as its high
// byte (0 to 255), chroma / 256 truncated toward zero (-127 to 127). Black where a colour stream is
// missing. Made a row at a time where a pass reads it (the pyramid's level 0, never held whole): the
// picture must stay as it is until the last of those passes has run.
class PictureRows final : public SetRows {
 public:
  explicit PictureRows(const RgbInput& picture) : picture_(picture) {}
  int width() const override { return picture_.width; }
  int height() const override { return picture_.height; }
  int lumaHigh() const override { return 255; }
  int chromaMagnitude() const override { return 127; }
  void Make(int v, int x0, int count, uint16_t* luma, int16_t* cb, int16_t* cr) const override;

 private:
  RgbInput picture_;
};
// The same made whole.
FaceSet ConvertToYCbCr(const RgbInput& input);
// The inverse at the 16-bit scale (before the stages' 8-bit reduction), in 32-bit integers with
// truncating division, each colour limited to 0..65535. No stage converts back; it serves for looking.
void YCbCrToRgb601(PlaneView<const uint16_t> y, PlaneView<const int16_t> cb, PlaneView<const int16_t> cr,
                   PlaneView<uint16_t> r, PlaneView<uint16_t> g, PlaneView<uint16_t> b);

struct LevelSize {
  int width, height;
};

// Levels 0 to 5: the image, halves down to level 3 at an eighth, level 4 at a sixteenth and level 5 at a
// forty-eighth; levels 3 to 5 round up to even widths (plus one for an odd image width).
std::array<LevelSize, 6> ComputePyramidLevelSizes(int width, int height);

// Level 0 is the working set itself.
std::array<FaceSet, 6> BuildFacePyramid(FaceSet level0);
// Levels 1 to 5 from level 0's rows, made as the halving to level 1 reads them; level 0 is left empty.
std::array<FaceSet, 6> BuildFacePyramid(const SetRows& level0);

// A set enlarged by repeating its last column and row.
FaceSet PadFaceSet(const FaceSet& set, int extraColumns, int extraRows);

// The maps of one face at level 3, and the same packed into the light model's words a grid point each
// (ModelGrid), which the depth's last pass makes as it writes the depth's rows.
struct FaceMaps {
  FaceSet normal;       // three planes
  FaceSet reflectance;  // plane 0
  FaceSet depth;        // plane 0
  Buffer<uint32_t> normalWords, depthWords, specularWords;
};
FaceMaps BuildFaceMaps(const std::array<FaceSet, 6>& pyramid, const FacePlan& face);
// The maps of several faces, each as BuildFaceMaps makes it alone: each step of every face's maps shares
// one loop over the pool, up to the depth's last pass, which runs a face at a time and hands the face's
// maps to done(face, maps) before the next face's starts.
void BuildFacesMaps(const std::array<FaceSet, 6>& pyramid, std::span<const FacePlan> faces,
                    FunctionRef<void(size_t face, FaceMaps&& maps)> done);

// Diffuse maps of lights 0 and 1 and the specular map of light 2, 0 to 4095, at level 3.
using LightMaps = std::array<Plane<uint16_t>, 3>;
LightMaps RenderFaceLights(const FaceMaps& maps, const FacePlan& face);

// The per-pixel maximum over the faces, then the gain and specular maps at the pyramid's level 0, written
// into the target's views; the last pass makes its guides from level 0's rows as it reaches them, and
// pyramid[0] is not read. The pyramid is let go a level at a time, as the passes up to full size leave
// its levels behind.
void ComposeRelightMaps(const SetRows& level0, std::array<FaceSet, 6> pyramid, const std::vector<LightMaps>& faces,
                        const MapTarget& target);
// The same with level 0 held as pyramid[0], into two planes of its size, made for the last pass.
RelightMaps ComposeRelightMaps(std::array<FaceSet, 6> pyramid, const std::vector<LightMaps>& faces);
// Maps that change nothing: a gain of 1024 and no specular light.
void FillNeutralMaps(const MapViews& out);

}  // namespace xel::facerelighting
