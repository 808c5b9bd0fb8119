// The fixed-point light model: how strongly one spot light lights one point of a regular grid over a face
// region, as a diffuse and a specular intensity of 12 bits. Positions run over 4096 grid units, unit
// vectors have length 2048 and the terms 0 to 1023.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace xel::facerelighting {

struct ModelLight {
  int32_t projectionX = 0, projectionY = 0;
  std::array<int32_t, 3> spotAxis{};
  int32_t falloffGain = 0, falloffOffset = 0;
  int32_t specularExponent = 0;
  std::array<int32_t, 3> lightPosition{};
};

// The grid and its packed maps: normal words (Y in bits 20-31, chroma in bits 4-15, U at even columns and
// V at odd ones), depth and specular strength in the top byte of their words.
struct ModelGrid {
  int columns = 0, rows = 0;
  std::span<const uint32_t> normals, depth, specular;
};

struct ModelOutput {
  int32_t diffuse, specular;
};

ModelOutput EvaluateRelightModelPoint(const ModelGrid& grid, const ModelLight& light, int column, int row);

// What a grid point holds whatever the light: its unit normal (its z negated into the model's frame, whose
// depth runs away from the camera) and its depth and specular strength bytes.
struct ModelPoint {
  std::array<int32_t, 3> unitNormal;
  int32_t depthByte, specularStrength;
};
ModelPoint DecodeModelPoint(const ModelGrid& grid, int column, int row);

// The same model from a decoded point, making only the terms asked for (the other left 0).
enum class ModelTerms { kDiffuse, kSpecular, kBoth };
ModelOutput EvaluateRelightModel(const ModelGrid& grid, const ModelPoint& point, const ModelLight& light, int column,
                                 int row, ModelTerms terms);

// 8 x arccos(c / 1024) in degrees for a cosine c of 0 to 1023.
int32_t ApproxArccos(int32_t c);

}  // namespace xel::facerelighting
