// What face relighting decides before it looks at a pixel: per relit face, its template class, its
// templates turned by the face's roll, the landmark design rows of the template fit, its blend weight, the
// smoothing passes its size calls for, and its three lights.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "facerelighting/asf_main.h"
#include "facerelighting/facerelighting.h"

namespace xel::facerelighting {

// Model space: x right, y up, z away from the camera; the face plane lies at depth kFacePlaneDepth.
struct FaceLight {
  std::array<int32_t, 3> axis{};      // spot axis, length 2048
  std::array<int32_t, 3> position{};  // clamped to [-4096, 4095]
  int32_t falloffOffset = 0;
  int32_t specularExponent = 0;
  int32_t projectionX = 0, projectionY = 0;
};

using LandmarkDesign = std::array<std::array<double, 3>, 12>;
using TemplatePoints = std::array<double, 24>;  // 12 u values, then 12 v values

// Generated templates of one size: 4:2:2 words, the high byte Y, the low byte U at even x, V at odd x.
struct TemplateImage {
  int width = 0, height = 0;
  std::vector<uint16_t> words;
};

struct FacePlan {
  int face = 0;  // index in the host's records
  int templateClass = 8;
  TemplateImage smallNormal, bigNormal;  // turned by the face's roll
  const TemplateImage* smallReflectance = nullptr;
  const TemplateImage* bigReflectance = nullptr;
  const TemplateImage* smallDepth = nullptr;
  const TemplateImage* bigMask = nullptr;
  TemplatePoints smallPoints{}, bigPoints{};
  std::array<LandmarkDesign, 3> design{};  // levels 3, 4 and 5
  int32_t blendWeight = 0;                 // 0 .. 16384: how much the big templates count
  int depthRadiusCode = 0;                 // the level-5 depth passes, by face size
  std::array<FaceLight, 3> lights{};
};

struct RelightPlan {
  int sensorWidth = 0, sensorHeight = 0;  // the frame the level scales assume
  std::vector<FacePlan> faces;
};

// Sensor frame and level scales of the camera's table variant.
struct FrameVariant {
  int sensorWidth, sensorHeight;
  double xScale[2][4], yScale[2][4];  // [level flag set][level code: sensor, level 3, 4, 5]
};
const FrameVariant& ChooseFrameVariant(FaceSensorFrame frame);
inline double LevelScaleX(const FrameVariant& v, uint32_t levelFlag, int code) {
  return v.xScale[(levelFlag & 0xff) != 0][code];
}
inline double LevelScaleY(const FrameVariant& v, uint32_t levelFlag, int code) {
  return v.yScale[(levelFlag & 0xff) != 0][code];
}

// Templates, points, designs, weights and passes of every relit face (lights left to SolveFaceLights).
RelightPlan PlanFaces(const RelightSettings& settings);

// Places the three lights of every planned face.
void SolveFaceLights(const RelightSettings& settings, RelightPlan* plan);

int ComputeFaceClass(int turn);
void RotateNormalTemplate(int roll, TemplateImage* image);
int32_t ComputeFaceWeight(const XelFaceEntry& entry, const XelFaceBlock& block);

// The generated templates of one class.
struct ClassTemplates {
  TemplateImage smallNormal, smallReflectance, smallDepth, bigNormal, bigReflectance, bigMask;
  TemplatePoints smallPoints, bigPoints;
};
const ClassTemplates& GetClassTemplates(int templateClass);

// Fixed smoothing passes of the stages.
inline constexpr AsfPass kNormalLevel4Pass{0, 50, 64, 18};
inline constexpr AsfPass kNormalLevel3Passes[2] = {{1, 50, 64, 18}, {2, 50, 64, 18}};
inline constexpr AsfPass kDepthPass{0, 35, 64, 18};
inline constexpr AsfPass kComposePass{0, 35, 64, 18};

}  // namespace xel::facerelighting
