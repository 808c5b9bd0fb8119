// The output end of the full RGB kernel: the high-dynamic-range road (the host's tone table and colour
// table, BT.2100 ICtCp with an intensity curve, perceptual-quantiser coding and the library's colour
// table), the black and white levels, and luminance relative to a peak.
#pragma once

#include "render/lookup.h"
#include "render/render_records.h"

namespace xel::render {

struct HdrTables {
  const double* tone;       // 65536 entries
  const double* colour;     // a 33^3 colour table
  const double* intensity;  // 1024 entries
  const double* decode;     // 65536 entries, code to linear light
  const double* encode;     // 80000 entries, linear light x 8 to code

  static HdrTables From(const RenderContext& ctx);
};

// Values on the 16-bit scale in and out (0..65535).
Rgb HdrRoad(const HdrTables& tables, Rgb in);
// The road over count pixels of three channel rows, in place.
void HdrRoadRow(const HdrTables& tables, double* r, double* g, double* b, int count);

// Black and white levels in 1/16383 of full scale.
struct Levels {
  double span;   // white - black, as a 32-bit difference
  double black;  // on the 16-bit scale

  double Apply(double v) const { return v * span / 16383.0 + black; }
};
Levels LevelsOf(const RenderParams& p);

// 65536 entries: the luminance of each perceptual-quantiser code, made once for the process without
// allocating.
const double* PqLuminanceTable();

}  // namespace xel::render
