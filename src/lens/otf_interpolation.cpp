// The lens data hold transfer coefficients for a grid of shooting conditions (zoom position, F-number,
// focus distance); a design needs them at the image's own condition. They are interpolated trilinearly
// from the eight grid conditions around it. In developer mode the grid and the coefficients may come from
// the developer's lens text files instead of the host's data.
#include <algorithm>
#include <cstdio>

#include "core/system_properties.h"
#include "lens/lens_text_files.h"
#include "lens/recovery_design.h"

namespace xel::lens {

namespace {

// Indexes of the neighbouring axis values; both are the same when one grid value is used alone.
struct Pair {
  int lower, upper;
};

// An ascending axis (zoom positions, F-numbers).
Pair BracketAscending(const double* axis, int count, double value, bool clamp) {
  if (count <= 1) return {0, 0};
  // A value of 0 or less counts as below the axis. Unclamped, the first two points are returned so
  // that the line through them is extended.
  if (axis[0] > value || value <= 0) return clamp ? Pair{0, 0} : Pair{0, 1};
  if (value > axis[count - 1]) return clamp ? Pair{count - 1, count - 1} : Pair{count - 2, count - 1};
  // On the axis 24, 35, 70 a value of 50 gives {1, 2} and 35 gives {1, 1}. The checks above ensure
  // axis[0] is not greater than the value, so i - 1 is not negative.
  for (int i = 0; i < count; ++i) {
    if (axis[i] == value) return {i, i};
    if (axis[i] > value) return {i - 1, i};
  }
  return {count - 1, count - 1};
}

// A descending axis (focus distances, farthest first).
Pair BracketDescending(const double* axis, int count, double value, bool clamp) {
  if (count <= 1) return {0, 0};
  if (value > axis[0]) return clamp ? Pair{0, 0} : Pair{0, 1};
  // Here the last entry is the smallest, so a value below it, or any negative one, lies past the
  // end.
  if (axis[count - 1] > value || value < 0) return clamp ? Pair{count - 1, count - 1} : Pair{count - 2, count - 1};
  for (int i = 0; i < count; ++i) {
    if (axis[i] == value) return {i, i};
    if (axis[i] < value) return {i - 1, i};
  }
  return {count - 1, count - 1};
}

double LowerWeight(const double* axis, Pair pair, double value) {
  // A single grid value takes the whole weight, which also avoids dividing by zero.
  if (pair.lower == pair.upper) return 1.0;
  // For 50 between 35 and 70 this is 20 / 35, about 0.57. Past the upper value it turns negative:
  // 80 gives about -0.29, which leaves 1.29 for the upper one.
  return (axis[pair.upper] - value) / (axis[pair.upper] - axis[pair.lower]);
}

}  // namespace

OtfBrackets FindOtfBrackets(const LensOtfData& data, const ShootingCondition& condition, bool extrapolate) {
  const bool clamp = !extrapolate;
  const int zooms = static_cast<int>(data.zoomCount);
  const int fCount = static_cast<int>(data.fNumberCount), dCount = static_cast<int>(data.focusCount);
  // Zoom comes first because its two indexes choose the rows searched for F-number and distance.
  const Pair zoom = BracketAscending(data.zoomPositions.data(), zooms, condition.focalLength, clamp);
  // A table with a single row serves every zoom position.
  const auto fRow = [&](int z) { return data.fNumberTable.data() + (data.fNumberRows > 1 ? z : 0) * fCount; };
  const auto dRow = [&](int z) { return data.focusTable.data() + (data.focusRows > 1 ? z : 0) * dCount; };
  const Pair f = BracketAscending(fRow(zoom.lower), fCount, condition.fNumber, clamp);
  const Pair f2 = data.fNumberRows > 1 ? BracketAscending(fRow(zoom.upper), fCount, condition.fNumber, clamp) : f;
  const Pair d = BracketDescending(dRow(zoom.lower), dCount, condition.subjectDistance, clamp);
  const Pair d2 =
      data.focusRows > 1 ? BracketDescending(dRow(zoom.upper), dCount, condition.subjectDistance, clamp) : d;

  OtfBrackets b;
  // CornerOf reads this by position: zoom at 0, F-number at 2 and 4, focus at 6 and 8, each lower
  // before upper, the second pair being for the upper zoom.
  b.index = {zoom.lower, zoom.upper, f.lower, f.upper, f2.lower, f2.upper, d.lower, d.upper, d2.lower, d2.upper};
  const double tz = LowerWeight(data.zoomPositions.data(), zoom, condition.focalLength);
  const double tf = LowerWeight(fRow(zoom.lower), f, condition.fNumber);
  const double td = LowerWeight(dRow(zoom.lower), d, condition.subjectDistance);
  double tf2 = LowerWeight(fRow(zoom.upper), f2, condition.fNumber);
  double td2 = LowerWeight(dRow(zoom.upper), d2, condition.subjectDistance);
  // A negative weight means the value lies past the upper bracket in the upper zoom's row; the
  // lower zoom's weight then stands in for it.
  if (tf2 < 0) tf2 = tf;
  if (td2 < 0) td2 = td;
  // The order must match the bits of CornerOf's k. The four even entries add up to tz and the odd
  // ones to 1 - tz, so the total is 1.
  b.weight = {
      tz * tf * td,       (1 - tz) * tf2 * td2,       tz * (1 - tf) * td,       (1 - tz) * (1 - tf2) * td2,
      tz * tf * (1 - td), (1 - tz) * tf2 * (1 - td2), tz * (1 - tf) * (1 - td), (1 - tz) * (1 - tf2) * (1 - td2)};
  return b;
}

namespace {

// The grid condition of corner k: zoom by bit 0, F-number by bit 1, focus by bit 2; the odd corners use
// the brackets of the upper zoom position's rows.
struct Corner {
  int zoom, fNumber, focus;
};
// k = 5 is binary 101: the upper zoom (index 1), its lower F-number (index 4) and its upper focus
// (index 9).
Corner CornerOf(const OtfBrackets& b, int k) {
  const bool upperZoom = (k & 1) != 0;
  const int fBase = upperZoom ? 4 : 2, dBase = upperZoom ? 8 : 6;
  return {b.index[upperZoom ? 1 : 0], b.index[fBase + ((k >> 1) & 1)], b.index[dBase + ((k >> 2) & 1)]};
}

// The block runs through colour fastest, then z, part, column and row; the output keeps a whole n
// by n plane for each colour and z. With n = 11 and m = 1, real value 8 of the block (row 0,
// column 1, colour 2) lands at 2 * 121 + 1 = 243.
void SplitOtfBlock(const double* block, uint32_t n, uint32_t m, OtfCoefficients& out) {
  const double* p = block;
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c)
      for (DoubleArray* part : {&out.re, &out.im})
        for (uint32_t z = 0; z < m; ++z)
          for (uint32_t colour = 0; colour < 3; ++colour) (*part)[((colour * m + z) * n + r) * n + c] = *p++;
}

}  // namespace

Status LoadConditionOtf(LensOtfData& data, const ShootingCondition& condition, const LensDesignTables& tables,
                        const LensTextFiles* text, OtfCoefficients& out) {
  std::optional<std::string> lensCode;
  bool textMode = false;
  if (text != nullptr) {
    const std::vector<LensListEntry> list = ReadLensList(text->lensListPath);
    lensCode = MakeLensCodeName(condition.lensId, condition.extenderCode, tables, list);
    if (lensCode) {
      const LensTextFileStatus read = ReadLensInformation(LensInformationPath(*text, *lensCode), data);
      // The grid may already be partly overwritten, so falling back to the host's payload would
      // index it with the wrong counts.
      if (read == LensTextFileStatus::kFailed) return Status::kStageFailed;
      textMode = read == LensTextFileStatus::kRead;
    }
  }
  // With no lens code or no information file the host's payload is needed after all.
  if (!textMode && data.payload.empty()) return Status::kStageFailed;
  // Taken only now, because the information file may have replaced both counts.
  const uint32_t n = data.otfTerms, m = data.divNum;
  const size_t blockDoubles = data.BlockDoubles();
  const OtfBrackets brackets =
      FindOtfBrackets(data, condition, HasLensId(tables.extrapolatingLensIds, condition.lensId));

  DoubleArray interpolated(blockDoubles), corner(blockDoubles);
  for (int k = 0; k < 8; ++k) {
    const Corner at = CornerOf(brackets, k);
    if (at.zoom < 0 || at.fNumber < 0 || at.focus < 0) continue;  // a corner the search never set stays zero
    const double* block = nullptr;
    if (textMode) {
      // The reader leaves unread slots alone and its result is ignored, so without this reset the
      // previous corner's values would be added again. A file that cannot be opened adds zeros.
      std::fill_n(corner.data(), blockDoubles, 0.0);
      (void)ReadOtfCoefficientFile(OtfCoefficientPath(*text, *lensCode, at.zoom, at.fNumber, at.focus, n), corner);
      block = corner.data();
    } else {
      // Focus varies fastest, then F-number, then zoom: with 3 F-numbers and 4 distances,
      // condition (1, 2, 3) is block (1 * 3 + 2) * 4 + 3 = 23.
      const size_t index = (static_cast<size_t>(at.zoom) * data.fNumberCount + at.fNumber) * data.focusCount + at.focus;
      block = data.payload.data() + index * blockDoubles;
    }
    const double weight = brackets.weight[k];
    for (size_t i = 0; i < blockDoubles; ++i) interpolated[i] += weight * block[i];
  }
  out = OtfCoefficients{n, m, DoubleArray(size_t{n} * n * m * 3), DoubleArray(size_t{n} * n * m * 3)};
  SplitOtfBlock(interpolated.data(), n, m, out);
  return Status::kOk;
}

}  // namespace xel::lens
