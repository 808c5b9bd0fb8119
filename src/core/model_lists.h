// The lists of camera models, by model index. Each list is written here once; the predicates of
// camera_model.h and the rows of the traits table (camera_traits.h) are both derived from these sets.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace xel {

using CameraModelIndex = uint32_t;
inline constexpr CameraModelIndex kHighestModelIndex = 104;

// A set of model indexes, written as the list of its members and ranges.
class ModelIndexSet {
 public:
  struct Range {
    CameraModelIndex first, last;
    constexpr Range(CameraModelIndex only) : first(only), last(only) {}  // NOLINT(google-explicit-constructor)
    constexpr Range(CameraModelIndex from, CameraModelIndex to) : first(from), last(to) {}
  };
  constexpr ModelIndexSet(std::initializer_list<Range> ranges) {
    for (const Range& range : ranges)
      for (CameraModelIndex i = range.first; i <= range.last; ++i) members_[i] = true;
  }
  constexpr bool Has(CameraModelIndex index) const { return index <= kHighestModelIndex && members_[index]; }

 private:
  std::array<bool, kHighestModelIndex + 1> members_{};
};

namespace model_list {

// The two families of maker codes. Family A's codes have the top bit set (but for models 3 and 4).
inline constexpr ModelIndexSet kFamilyA{{1, 5},   {7, 24},  {26}, {28, 30}, {33, 34}, {38, 42}, {45, 46},
                                        {50, 54}, {57, 58}, {60}, {63},     {66, 69}, {73, 75}, {77},
                                        {81, 85}, {88, 89}, {91}, {93},     {95},     {97},     {100, 104}};
// The models of family B that the pre-pass and the plug-in choice treat as family A.
inline constexpr ModelIndexSet kFamilyBListed{{64}, {72}, {78}, {80}, {86}, {90}, {98}, {99}};

// The built-in parameter tables blend a gain toward a row of another shift with a larger shift meaning a
// smaller gain.
inline constexpr ModelIndexSet kRightShiftGain{{24},     {29, 30}, {34},     {41, 42}, {46},
                                               {50, 54}, {57},     {59, 60}, {62, 67}};
// Of the fine-grid models, those whose work area keeps a margin of 80 samples rather than 128.
inline constexpr ModelIndexSet kNarrowMargin{{24},     {29, 30}, {34}, {38, 39}, {41, 42},
                                             {45, 46}, {50, 54}, {57}, {59, 67}, {70, 74}};
// The family-B models of this list place their clipping levels on the 12-bit scale when the host gives
// no level: the narrow-margin models and model 75.
inline constexpr ModelIndexSet kTwelveBitLevelFallback{{24},     {29, 30}, {34}, {38, 39}, {41, 42},
                                                       {45, 46}, {50, 54}, {57}, {59, 67}, {70, 75}};
// The models whose sensor offset is a property of its own (not the image offsets) and whose work area
// lies on the 16-sample grid of the built-in development.
inline constexpr ModelIndexSet kSensorOffset{{7},      {11, 24}, {26},     {29, 30}, {33, 34},
                                             {38, 39}, {41, 47}, {49, 57}, {59, 67}, {70, 82}};

// The cameras whose finished picture goes through the band filter against colour fringes.
inline constexpr ModelIndexSet kFinishingBandFilter{{25}, {27}, {31}, {32}, {35, 36}, {44}, {47, 49}};
// The band filter's strongest tuning: a wider ratio weight and a step that follows the level.
inline constexpr ModelIndexSet kStrongBandFilter{{32}, {35, 36}, {43, 44}, {47, 49}};
// The cameras whose setup level is fixed at 2048; their colour-aberration correction is guided by green.
inline constexpr ModelIndexSet kFixedSetupLevel{{55, 56}, {59}, {61, 62}, {65}, {70, 71}, {76}, {78, 79}};
// The cameras whose noise reduction runs five pyramid levels whatever the level: their planes are not
// clipped before it, and their weight offset is blended and kept where the setup level moves.
inline constexpr ModelIndexSet kFiveLevelPyramid{{41, 42}, {50, 51}};
// The cameras whose chroma median is always 5 x 5 (for the others the group selector may pick 3 x 3).
inline constexpr ModelIndexSet kAlwaysWideChromaMedian{{24}, {29, 30}, {41, 42}, {50, 54}, {63, 67}, {70, 71}};
// The cameras whose noise reduction lowers the chroma of highlights.
inline constexpr ModelIndexSet kHighlightAttenuation{{7, 9}, {11, 17}, {19}};
// The highlight chroma offsets: 100 below ISO 100, a fixed 100, 200 or 300, or 200 at the third-stop
// speeds and 100 at the others.
inline constexpr ModelIndexSet kHighlightOffsetBelowIso100{{1, 2}, {7}, {12}};
inline constexpr ModelIndexSet kHighlightOffset100{{4, 6}, {10, 11}, {13},     {17},    {21, 23},
                                                   {25},   {27, 28}, {31, 32}, {35, 37}};
inline constexpr ModelIndexSet kHighlightOffset200{{8, 9}};
inline constexpr ModelIndexSet kHighlightOffset300{{3}};
inline constexpr ModelIndexSet kHighlightOffsetByIsoStep{{16}, {19}};
// The cameras whose output conversion smooths every channel along the row, not only the luma (and every
// model from kFirstAllChannelsAlongRowModel on).
inline constexpr ModelIndexSet kAllChannelsAlongRow{{90}, {92}};
inline constexpr CameraModelIndex kFirstAllChannelsAlongRowModel = 99;
// The cameras whose colour interpolation takes the milder correction.
inline constexpr ModelIndexSet kMildInterpolation{{25}, {27}, {31, 32}, {35, 37}, {48}};
// The cameras whose chroma tables pre-smooth the Bayer planes at full resolution.
inline constexpr ModelIndexSet kPreSmoothedFullLevel{{90}, {92}, {94, 99}, {101}, {104}};
// The cameras with a white clipping level of their own; their white level is capped by ISO speed, and
// their setup level is 512 or 2048 by ISO speed.
inline constexpr ModelIndexSet kOwnWhiteClip{{47}, {49}};
// The cameras whose white level is capped lower (14950 of 16383) and lowered by 2048 rather than 512.
inline constexpr ModelIndexSet kLowerWhiteCap{{62}, {70, 71}};
// The cameras whose setup level is read at the luminance ISO step rounded up, not at the setup step.
inline constexpr ModelIndexSet kSetupAtRoundedUpLumaStep{{42}, {50}};
// The cameras with extra noise-reduction parameter sets.
inline constexpr ModelIndexSet kExtraParameterSets{{75}, {77}, {83}, {91}, {93}, {100}, {102, 103}};
// Of those, the cameras whose extended noise reduction reads them: always, or with the group selector at 0.
inline constexpr ModelIndexSet kNoiseReductionExtraSets{{75}, {77}};
inline constexpr ModelIndexSet kNoiseReductionExtraSetsWithoutSelector{{100}, {102, 103}};
// The cameras whose tone stage reads its coarse level from the second guide plane.
inline constexpr ModelIndexSet kCoarseToneFromSecondGuide{{78}, {80}, {86}};
// The cameras whose Bayer pre-pass filter has values of its own (for those that design their filter).
inline constexpr ModelIndexSet kOwnBayerFirValues{{75}, {77}, {81, 84}, {90, 91}, {93}, {95}, {97, 104}};
// The cameras whose lateral-aberration correction raises its green edge threshold with the green level.
inline constexpr ModelIndexSet kTunedGreenThresholds{{29}, {33, 34}, {38, 42}, {45, 46}};
// The cameras whose preview follows the green candidates at chroma edges by flatter weights.
inline constexpr ModelIndexSet kFlatterChromaEdgeWeights{{92}, {94}, {96}};
// The cameras whose tone stage takes its own range filters.
inline constexpr ModelIndexSet kOwnToneRangeFilters{{78, 79}};

}  // namespace model_list
}  // namespace xel
