// The falling piecewise-linear gain curve of the detail terms: three straight segments from their start
// values, clamped to 0..1023, then held under a rising limit near the start and a falling one near the
// end. Built once per call into a small table.
#pragma once

#include <cstdint>

namespace xel::render {

// Eleven 32-bit words, in the order hosts store them.
struct PiecewiseCurveParams {
  int32_t start[3];     // values at the starts of segments one, two and three
  int32_t knee1;        // first entry of segment two
  int32_t knee2;        // first entry of segment three
  int32_t slope[3];     // fall per entry in sixteenths
  int32_t rise;         // 0: none; else entry i is at most i x rise below knee1 or up to 512
  int32_t fall;         // 0: none; else the curve falls to 0 at the fall end, by fall / 4 per entry
  int32_t fallEndCode;  // 0: the fall ends at 1024; else at (code + 24) x 32

  static PiecewiseCurveParams FromWords(const int32_t* words);
};

// Fills n entries. The segments are written in order, a later one over an earlier where they overlap.
void BuildPiecewiseCurve(int32_t* table, int n, const PiecewiseCurveParams& params);

}  // namespace xel::render
