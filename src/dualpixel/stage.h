// The records every dual-pixel stage works on: a plane of signed samples with its own levels, defect rows,
// shading gain and mask, and the stage that holds the three planes, the operators and the maps. Samples
// are signed 16-bit once the black level is gone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "core/plane.h"
#include "core/progress.h"
#include "core/rows.h"
#include "dualpixel/dualpixel.h"

namespace xel::dualpixel {

// Phase of column x, row y of the frame: 1 an even column of an even row, 0 an odd one, 3 and 2 the same
// on odd rows. Every per-channel value is indexed by it.
inline int BayerPhase(int64_t x, int64_t y) { return static_cast<int>(((x + 1) & 1) | ((y & 1) << 1)); }

struct DualPixelPlaneParams {
  uint16_t cdark[4];
  uint16_t cmax[4];  // after black removal
  uint16_t defectRows[256];
  int16_t defectRowCount;
  uint16_t shadingLimit;
};

// A square mean of 2 reach + 1 samples a side, each weighing the same. It is given by its reach, so that it
// always has a middle sample on which to centre it. A reach is a constant of the operator it belongs to, and
// one below 0 does not compile; a mean made with none is the sample itself.
class BoxMean {
 public:
  constexpr BoxMean() = default;
  consteval BoxMean(int reach) : reach_(reach) {  // NOLINT(google-explicit-constructor): set as `= {4}`
    if (reach < 0) throw "a box mean reaches 0 or more samples beyond its middle";
  }

  int reach() const { return reach_; }
  int Taps() const { return 2 * reach_ + 1; }
  double Tap() const { return 1.0 / (Taps() * Taps()); }
  // Whether a plane of this size holds a sample with the whole box around it.
  bool Fits(int width, int height) const { return width >= Taps() && height >= Taps(); }

 private:
  int32_t reach_ = 0;
};

struct DualPixelMapParams {
  double contrastBpf[7];  // every row of the 7 x 7 band-pass is the same
  BoxMean contrastLpf;
  int32_t contrastYmin;
  double contrastMaxcon;
  double contrastGamma;  // carried for the scripts; the operator squares
  double displacementBpf[16];
  BoxMean displacementLpf;  // of the focus weight
  int32_t displacementNw;
  double displacementNs;
  double displacementMincon;
  double displacementZerocross;
  int32_t mapBit;
};

struct DualPixelShadingParams {
  int32_t lpfTaps;  // a mean of this many profile entries
  int32_t deg;
  uint8_t isodd;  // carried for the scripts
  double thresholdDensity;
  double symmetryTolerance;
};

struct DualPixelRefocusParams {
  double shift;
  double kcrosstalk;
  double alpha;  // reported to the host only
};

struct DualPixelWeightingParams {
  double weight;
  int32_t windowCenter[2];
  int32_t windowSize[2];
  int32_t boundarySize[2];
  double thresholdShading;
  double thresholdWeight;
};

// One plane of the shot. Its samples are its own or borrowed; (phaseX, phaseY) is the frame position of
// its first sample modulo 2, so that every per-phase value follows the frame's colours.
struct DualPixelPlane {
  PlaneView<int16_t> data;
  Plane<int16_t> own;
  DualPixelPlaneParams params{};
  Buffer<double> shadingGain;  // 2 x width: even rows, then odd rows
  bool shadingOk = true;
  Plane<uint8_t> ownMask;
  PlaneView<uint8_t> mask;  // one bit a sample, eight to a byte from the lowest bit (MaskAt); empty until built
  int phaseX = 0, phaseY = 0;

  int width() const { return static_cast<int>(data.width()); }
  int height() const { return static_cast<int>(data.height()); }
  int Phase(int x, int y) const { return BayerPhase(x + phaseX, y + phaseY); }
  const double* GainRow(int y) const { return shadingGain.get() + static_cast<ptrdiff_t>(y & 1) * width(); }
};

DualPixelPlane MakePlane(PlaneView<int16_t> data, int phaseX, int phaseY);
DualPixelPlane MakeOwnPlane(int width, int height, int phaseX, int phaseY);

struct DualPixelStage {
  DualPixelPlane planeA, planeB, planeFull;
  DualPixelMapParams mapParams{};
  DualPixelShadingParams shadingParams{};
  DualPixelRefocusParams refocusParams{};
  DualPixelWeightingParams weightingParams{};
  PlaneView<const uint8_t> contrastMap, displacementMap;
  Plane<uint8_t> ownContrast, ownDisplacement;
  uint32_t borderMode = 0;
  int width = 0, height = 0;
};

// --- parameters ---
struct ParamsTarget {
  DualPixelPlaneParams* full;
  DualPixelPlaneParams* a;
  DualPixelPlaneParams* b;
  DualPixelStage* stage;
};
void ComputeDualPixelParams(const ParamsTarget& target, const DualPixelShotInfo& shot, const Rect& rect,
                            const std::string& debugFolder);
struct ShiftRange {
  double maximum, minimum;
};
ShiftRange LookupRefocusShiftRange(double fNumber);
enum class IsoFGrid { kKcrosstalkMiddle, kKcrosstalkMin, kKcrosstalkMax, kAlphaMiddle, kAlphaMax, kAlphaMin };
double InterpolateIsoFGrid(IsoFGrid grid, double iso, double fNumber);
double ComputeRefocusKcrosstalk(double strength, uint32_t iso, double fNumber);
double ComputeRefocusAlpha(double strength, uint32_t iso, double fNumber);
int16_t ShadingLimitForIso(int32_t iso);
void WriteParameterScripts(const std::string& folder, const DualPixelStage& stage, const DualPixelPlaneParams& a,
                           const DualPixelPlaneParams& b, const DualPixelPlaneParams& full,
                           const DualPixelShotInfo& shot);

// --- shared passes ---
// A row's part of the box mean: the sum of the box's row of neighbours, each weighing the box's tap, written
// at the columns first .. end - 1, which read the box's reach beyond them; the other columns are left as they
// are.
void HorizontalMeanRow(const double* src, double* dst, int first, int end, BoxMean box);
// dst = src + offset[phase] saturated to 16 bits for each pair of planes of one size, row by row; with
// clampAtZero, negative results become 0. src and dst may be one plane. A pair given a mask also has its
// threshold mask made from each dst row as it is written: a bit set where a sample lies below maskLevel.
// The reporter steps once a row, whatever the number of pairs.
struct OffsetPair {
  PlaneView<const int16_t> src;
  PlaneView<int16_t> dst;
  PlaneView<uint8_t> mask = {};
  int16_t maskLevel = 0;
};
Status ApplyBayerOffset(CXel4PartProgress* progress, std::initializer_list<OffsetPair> pairs, int phaseX, int phaseY,
                        const int32_t offset[4], bool clampAtZero);

// --- planes ---
// The plane B is written to (`into` when it is given, of the planes' size, else one of its own), and row y
// of B = full - A written to out.
DualPixelPlane SubtractedPlane(const DualPixelPlane& full, PlaneView<int16_t> into);
void SubtractRow(const DualPixelPlane& full, const DualPixelPlane& a, bool clipFull, int y, int16_t* out);
// The plane's threshold mask: a sample's bit set where it lies below the level of its phase.
PlaneView<uint8_t> BuildThresholdMask(DualPixelPlane& plane, const int16_t threshold[4]);
// An uninitialised mask plane for the plane's samples, held by the plane.
PlaneView<uint8_t> MakeMaskPlane(DualPixelPlane& plane);
// A row of a threshold mask, a byte a sample: 1 where a sample lies below the level of its column's
// parity, else 0.
void ThresholdRow(const int16_t* in, uint8_t* out, int width, int16_t even, int16_t odd);
// The same row straight into its bits.
void ThresholdMaskRow(const int16_t* in, uint8_t* bits, int width, int16_t even, int16_t odd);
// The bytes a mask row of `width` samples takes.
inline size_t MaskBytes(int width) { return (static_cast<size_t>(width) + 7) / 8; }
// A mask row of a byte a sample (0 or 1) as bits, the bits past the width 0; and back.
void PackMaskRow(const uint8_t* ones, uint8_t* bits, int width);
void UnpackMaskRow(const uint8_t* bits, uint8_t* ones, int width);
inline bool MaskAt(PlaneView<const uint8_t> mask, int x, int y) {
  return ((mask.row(static_cast<size_t>(y))[x >> 3] >> (x & 7)) & 1) != 0;
}

// --- shading ---
// The level below which a sample counts for the shading fit, the same for every phase. ISO 0 gives -160:
// no sample.
inline int16_t ShadingThreshold(const DualPixelPlane& p) { return static_cast<int16_t>(p.params.shadingLimit); }
// Per phase, the mean of the samples of each column pair that both the plane's and the full sum's
// threshold masks count, for the plane (0) and for the full sum (1); 0 where none counts.
using ColumnProfile = std::array<std::vector<double>, 4>;
using ShadingProfiles = std::array<ColumnProfile, 2>;
// The plane's shading gain, from its profiles when they are given, else from profiles measured here; with
// `correct`, A's defect rows are repaired around it.
void EstimateShading(DualPixelStage& stage, DualPixelPlane& plane, uint32_t* shadingValid, bool correct,
                     const ShadingProfiles* profiles = nullptr);
void NormalizeShading(DualPixelPlane& plane, DualPixelResult* result);
// A's shading correction and the B it leaves, one row at a time: A clipped to its white level raised by
// its gain, B = full - A (as SubtractRow makes it), A divided by its gain (as NormalizeShading
// does) and B's shading mask made from its new row. B takes bParams and is written into `into` when given.
// With bProfiles, B's shading profiles are measured in the same pass (the full sum's mask is made first when
// it has none).
DualPixelPlane CorrectAAndSubtract(DualPixelStage& stage, bool clipFull, const DualPixelPlaneParams& bParams,
                                   PlaneView<int16_t> into, DualPixelResult* result,
                                   ShadingProfiles* bProfiles = nullptr);
// Each sample held to its white level.
void ClipToWhite(DualPixelPlane& plane);
std::vector<double> FitShadingPolynomial(const std::vector<double>& xs, const std::vector<double>& ys, int deg);
std::vector<double> SolveLinearSystem(std::vector<double> matrix, std::vector<double> vector, int m);
void RepairDefectRowsByCopy(DualPixelPlane& plane);
void ReestimateDefectRows(DualPixelPlane& a, const DualPixelPlane& full);

// --- maps ---
// The contrast map of the stage's planes, written to out; the reporter steps once or more a row.
void BuildContrastMap(DualPixelStage& stage, CXel4PartProgress* progress, PlaneView<uint8_t> out);
void BuildDisplacementMap(DualPixelStage& stage, PlaneView<uint8_t> out);

// --- rendering ---
void BlendLeftRight(DualPixelStage& stage, CXel4PartProgress* progress, const DualPixelResult& result,
                    PlaneView<int16_t> out);
// The halves as the host hands them in, the black level by phase of the frame still in them.
struct RefocusHalves {
  PlaneView<const int16_t> a, b;
  const int32_t (&black)[4];
};
// The halves refocused by the smoothed focus weight, which the stage's maps give row by row, and added: row
// by row, the black level taken off each half as it is read (held to 16 bits), the halves mixed and B
// moved, and the level put back on their sum, which stops at 0. The reporter steps twice a row;
// kCancelled when the host stopped the call.
Status RefocusPlanes(const DualPixelStage& stage, const RefocusHalves& halves, CXel4PartProgress* progress,
                     PlaneView<int16_t> out);
void ReduceHalfDifference(const DualPixelShotInfo& shot, PlaneView<const int16_t> full, PlaneView<const int16_t> a,
                          PlaneView<const int16_t> b, PlaneView<int16_t> out);
void CopyOutsideRect(PlaneView<uint16_t> out, PlaneView<const uint16_t> full, const Rect& rect);
void SmoothRectSeams(PlaneView<uint16_t> out, const Rect& rect);

}  // namespace xel::dualpixel
