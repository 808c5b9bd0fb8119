// The sequence of the colour interpolation over the candidate planes.
#include "rawdev/colour_interpolation.h"

#include "core/plane_bands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "core/cpu.h"
#include "core/row_bands.h"
#include "core/thread_pool.h"

#include "rawdev/colour_modes.h"
#include "rawdev/detail_boost.h"
#include "rawnr/rawnr.h"

namespace xel::rawdev {

InterpolationParams ReadInterpRecord(const InterpRecord& r, const GreenSmoothing& smoothing, bool vectorRoundings) {
  const auto word = [](int32_t v) { return static_cast<int16_t>(v); };
  InterpolationParams p;
  p.greenWeightLimit = word(r.greenWeightLimit);
  p.mismatchThreshold = word(r.mismatchThreshold);
  if (word(r.consensus3x3) != 0)
    p.roughness = {Consensus::k3x3, word(r.consensus3x3Threshold), vectorRoundings};
  else if (word(r.consensus5x5) != 0)
    p.roughness = {Consensus::k5x5, word(r.consensus5x5Threshold), vectorRoundings};
  else
    p.roughness = {Consensus::kNone, 0, vectorRoundings};
  const auto limit = [&](int32_t v) { return static_cast<double>(word(v)); };
  p.selection = {r.diagonalRatio,      limit(r.mismatchChromaLow), limit(r.mismatchChromaHigh), limit(r.flatLimit),
                 limit(r.smoothLimit), limit(r.diagonalLow),       limit(r.diagonalHigh)};
  p.smoothing = smoothing;
  p.vectorRoundings = vectorRoundings;
  return p;
}

namespace {

// The rows above and below a strip that its passes read: the greens read the working set two rows away,
// the candidates read the greens one row away, the roughness the candidates one, the consensus and its
// hole fill up to two each and the mean one: nine, rounded up to whole row pairs.
constexpr size_t kHalo = 10;
// The outer rows and columns of the interpolated planes, which continue the nearest interior sample.
constexpr size_t kFrame = 2;
// A column tile is developed over its columns and this many on either side, as if those were the whole
// picture, and only its own columns are kept. The passes reach no further along a row than along a column
// (nine samples, the rows' halo), and a tile's own border rules (the columns beside the cells, the maps'
// outer column) start within four samples of its edge, so the columns kept do not depend on the tile's
// edges. Only the mask window of a row's last cell reads past the row's end, the packed picture's next
// row's first sample, which every tile takes from the picture's first column. Tiles and their halos start
// on whole groups of kTileGroup columns: the vector roundings' kernels take a row's last columns, short of
// a group, one at a time and round them otherwise, so every tile keeps the grouping of the picture's rows,
// and the last one the picture's short last group.
constexpr size_t kTileGroup = 32;
constexpr size_t kTileHalo = kTileGroup;
// Output columns of a tile on several workers, before the tiles are evened out: a worker's strip planes
// for 1536 columns and their halo, in strips of 60 rows and theirs, take about 5 MB, near its share of the
// third-level cache.
constexpr size_t kTileColumns = 1536;

// Image rows [first, end).
struct Rows {
  size_t first, end;
};

Rows Widen(Rows r, size_t by, size_t height) { return {r.first > by ? r.first - by : 0, std::min(r.end + by, height)}; }
Rows Within(Rows r, Rows limit) {
  const size_t first = std::max(r.first, limit.first), end = std::min(r.end, limit.end);
  return {first, std::max(first, end)};
}
// Image columns [first, end) of a tile: those it keeps, and those it develops.
struct Columns {
  size_t first, end;
};

// The row pairs that hold rows r, and the rows of pairs p.
Rows PairsOf(Rows r) { return {r.first / 2, (r.end + 1) / 2}; }
Rows RowsOf(Rows p, size_t height) { return {2 * p.first, std::min(2 * p.end, height)}; }

// One thread's planes for the rows of a strip and its halo. The roughness's candidates and greens die
// once its maps are smoothed, so the candidates only the selection reads take their planes: its greens
// the measured maps', three of its red and blue candidates the roughness greens'.
struct StripPlanes {
  PlaneView<int16_t> average;
  std::array<PlaneView<int16_t>, 3> greens;    // horizontal, vertical, isotropic; then selection candidates 7 .. 9
  std::array<PlaneView<int16_t>, 7> colour;    // roughness candidates 0 .. 5; then selection candidates 0 .. 6
  std::array<PlaneView<int16_t>, 4> measured;  // then the selection's greens
  std::array<PlaneView<int16_t>, 4> maps;      // vertical, horizontal, main and anti-diagonal
  PlaneView<uint8_t> mask;                     // the green mismatch mask of the strip's output rows
  Buffer<std::byte> block;                     // holds them all, so that a worker's planes fault as huge pages

  static StripPlanes Create(size_t width, size_t rows) {
    StripPlanes p;
    p.block = CarvePlanes([&](PlaneCarver& carver) {
      const auto plane = [&] { return carver.Take<int16_t>(width, rows); };
      p.average = plane();
      for (auto& g : p.greens) g = plane();
      for (auto& c : p.colour) c = plane();
      for (auto& m : p.measured) m = plane();
      for (auto& m : p.maps) m = plane();
      p.mask = carver.Take<uint8_t>(width, rows);
    });
    return p;
  }
  // The ten red and blue candidates of the selection.
  PlaneView<int16_t> SelectionColour(size_t i) const {
    return i < colour.size() ? colour[i] : greens[i - colour.size()];
  }
};

// One red or blue candidate: the plane it goes to, its source, its green guide (an index into the
// phase's greens) and its mode.
struct CandidateCall {
  size_t plane;
  bool red;
  size_t guide;
  uint32_t mode;
};
// The row, column and isotropic sets whose roughness is measured: planes 0 .. 5, guided by the
// horizontal (0), vertical (1) and isotropic (2) greens.
constexpr CandidateCall kRoughnessCandidates[] = {
    {0, true, 0, 0}, {1, true, 1, 0}, {2, false, 0, 1}, {3, false, 1, 1}, {4, true, 2, 2}, {5, false, 2, 3},
};
// The selection's greens, in the order its candidates name them.
enum SelectionGreen : size_t { kWeightedRow, kWeightedColumn, kBlended, kSteered };
// Then the sets the selection chooses among: refined along the row and the column (0 .. 3), the two
// diagonal pairs (4 .. 7) and the steered default (8, 9).
constexpr CandidateCall kSelectionCandidates[] = {
    {0, true, kWeightedRow, 14},     {1, true, kWeightedColumn, 16}, {2, false, kWeightedRow, 15},
    {3, false, kWeightedColumn, 17}, {4, true, kBlended, 10},        {5, false, kBlended, 11},
    {6, true, kBlended, 12},         {7, false, kBlended, 13},       {8, true, kSteered, 8},
    {9, false, kSteered, 9},
};

// Develops the output rows of one strip over one column tile from the working set alone, so that no
// pass needs a whole plane of its own. The tile's columns are the passes' picture: its edges take the
// picture's border rules, which the columns it keeps lie too far in to see.
class TilePasses {
 public:
  TilePasses(const BayerPlaneSet& working, const InterpolationParams& params, const BayerPlaneSet& out, Columns span)
      : working_(Crop(working, span)),
        pictureFirstG2_(working.g2.crop(0, 0, 1, working.g2.height())),
        params_(params),
        out_(Crop(out, span)),
        width_(span.end - span.first),
        height_(working.r.height()),
        radius_(static_cast<size_t>(ConsensusRadius(params.roughness.consensus))),
        cellPairs_{1, height_ / 2 - 1},
        cellEnd_(2 + 2 * ((width_ - 6) / 2 + 1)) {}

  // Output rows `out` of the tile's columns [keep.first, keep.end), counted from the tile's first column.
  void Run(StripPlanes& planes, Rows out, Columns keep) const {
    const size_t top = out.first > kHalo ? out.first - kHalo : 0;
    const size_t rows = std::min(height_, out.end + kHalo) - top;
    // Image planes and strip planes alike are seen from image row `top` on.
    const auto image = [&](PlaneView<int16_t> plane) { return plane.crop(0, top, width_, rows); };
    const auto local = [&](auto plane) { return plane.crop(0, 0, width_, rows); };
    const BayerPlaneSet working{image(working_.r), image(working_.g1), image(working_.g2), image(working_.b)};

    // The ranges each pass must leave, from the selection back to the greens.
    const Rows premean = Widen(out, 1, height_);
    const Rows consensus = Widen(premean, radius_, height_);
    const Rows measured = Widen(consensus, radius_, height_);
    const Rows firstCandidates = RowsOf(PairsOf(Widen(measured, 1, height_)), height_);
    const Rows firstGreens = RowsOf(PairsOf(Widen(firstCandidates, 1, height_)), height_);
    const Rows lastCandidates = RowsOf(PairsOf(out), height_);
    const Rows lastGreens = RowsOf(PairsOf(Widen(lastCandidates, 1, height_)), height_);

    // The green average, and the greens that start from it.
    for (size_t y = firstGreens.first; y < firstGreens.end; ++y) {
      const int16_t *a = working_.g1.row(y), *b = working_.g2.row(y);
      int16_t* o = planes.average.row(y - top);
      for (size_t x = 0; x < width_; ++x) o[x] = static_cast<int16_t>((a[x] + b[x]) / 2);
    }
    // Only the steered greens read the gradient directions, made for their cells' pairs when they come.
    GreenModeInputs greenInputs{working, local(planes.average), {}, params_.greenWeightLimit, params_.smoothing};
    const auto green = [&](PlaneView<int16_t> plane, GreenMode mode, Rows range) {
      FillOutsideCells(plane, range, top, &planes.average);
      const Rows pairs = Within(PairsOf(range), cellPairs_);
      InterpolateGreenPairs(greenInputs, mode, local(plane), pairs.first - top / 2, pairs.end - top / 2);
    };
    // Three greens of one family at once, into planes[0 .. 2] in the family's order.
    const auto greens = [&](const std::array<PlaneView<int16_t>, 3>& three, GreenFamily family, Rows range) {
      for (const PlaneView<int16_t>& plane : three) FillOutsideCells(plane, range, top, &planes.average);
      const Rows pairs = Within(PairsOf(range), cellPairs_);
      InterpolateGreenFamily(greenInputs, family, {local(three[0]), local(three[1]), local(three[2])},
                             pairs.first - top / 2, pairs.end - top / 2);
    };
    auto& g = planes.greens;
    greens(g, GreenFamily::kDirectional, firstGreens);

    // The candidates of the roughness, and the roughness maps.
    const auto colour = [&](PlaneView<int16_t> plane, PlaneView<int16_t> source, PlaneView<int16_t> guide,
                            uint32_t mode, Rows range) {
      FillOutsideCells(plane, range, top, nullptr);
      const Rows pairs = Within(PairsOf(range), cellPairs_);
      InterpolateBayerPairs(source, local(guide), mode, local(plane), pairs.first - top / 2, pairs.end - top / 2,
                            params_.vectorRoundings);
    };
    auto& c = planes.colour;
    for (const CandidateCall& k : kRoughnessCandidates)
      colour(c[k.plane], k.red ? working.r : working.b, g[k.guide], k.mode, firstCandidates);
    const auto maps = [&](const std::array<PlaneView<int16_t>, 4>& m) {
      return RoughnessMaps{local(m[0]), local(m[1]), local(m[2]), local(m[3])};
    };
    const RoughnessMaps measuredMaps = maps(planes.measured);
    const RoughnessInputs roughness{{local(c[0]), local(g[0]), local(c[2])},
                                    {local(c[1]), local(g[1]), local(c[3])},
                                    {local(c[4]), local(g[2]), local(c[5])},
                                    local(c[0]),
                                    local(c[1])};
    Measure(roughness, measuredMaps, measured, top);
    if (radius_ > 0) {
      const Rows reach{radius_, height_ - radius_};
      const Rows marked = Within(consensus, reach), filled = Within(premean, reach);
      const int radius = static_cast<int>(radius_);
      MarkConsensusRows(measuredMaps, roughness.scratchA, roughness.scratchB, radius,
                        params_.roughness.consensusThreshold, marked.first - top, marked.end - top);
      FillHoleRows(roughness.scratchA, measuredMaps.vertical, radius, filled.first - top, filled.end - top);
      FillHoleRows(roughness.scratchB, measuredMaps.horizontal, radius, filled.first - top, filled.end - top);
    }
    const Rows meaned = Within(out, {1, height_ - 1});
    for (size_t i = 0; i < 4; ++i) {
      MeanRows(local(planes.measured[i]), local(planes.maps[i]), meaned.first - top, meaned.end - top);
      // The first and last image rows keep their unsmoothed values.
      for (const size_t y : {size_t{0}, height_ - 1})
        if (y >= out.first && y < out.end)
          std::memcpy(planes.maps[i].row(y - top), planes.measured[i].row(y - top), width_ * sizeof(int16_t));
    }

    // The candidates only the selection reads, in the planes the roughness has left, and the selection.
    auto& sg = planes.measured;
    static_assert(kWeightedRow == 0 && kWeightedColumn == 1 && kBlended == 2);
    greens({sg[kWeightedRow], sg[kWeightedColumn], sg[kBlended]}, GreenFamily::kWeighted, lastGreens);
    // The directions go into the candidate plane that the selection fills last of these, free until then.
    const PlaneView<int16_t> directions = local(planes.colour[6]);
    MapDirections(Within(PairsOf(lastGreens), cellPairs_), directions, top);
    greenInputs.directions = directions;
    green(sg[kSteered], GreenMode::kSteeredSmoothing, lastGreens);
    for (const CandidateCall& k : kSelectionCandidates)
      colour(planes.SelectionColour(k.plane), k.red ? working.r : working.b, sg[k.guide], k.mode, lastCandidates);
    const PlaneView<uint8_t> mask = local(planes.mask);
    for (size_t y = out.first; y < out.end; ++y) std::memset(mask.row(y - top), 0, width_);
    // The mask's cells are those of the candidates' row pairs; the rest of its rows stay 0.
    const Rows maskPairs = Within(PairsOf(out), cellPairs_);
    if (maskPairs.end > maskPairs.first)
      BuildGreenMismatchRows(
          {working_.g1, working_.g2, params_.mismatchThreshold, params_.vectorRoundings, pictureFirstG2_},
          mask.crop(0, 2 * maskPairs.first - top, width_, 2 * (maskPairs.end - maskPairs.first)), maskPairs.first,
          maskPairs.end);
    // The selection reads and writes the kept columns alone.
    const size_t kept = keep.end - keep.first;
    const auto keptOf = [&](auto plane) { return plane.crop(keep.first, 0, kept, rows); };
    const auto set = [&](size_t r, SelectionGreen green, size_t b) {
      return CandidateSet{keptOf(planes.SelectionColour(r)), keptOf(sg[green]), keptOf(planes.SelectionColour(b))};
    };
    const Candidates candidates{set(0, kWeightedRow, 2), set(1, kWeightedColumn, 3), set(4, kBlended, 5),
                                set(6, kBlended, 7), set(8, kSteered, 9)};
    const RoughnessMaps keptMaps{keptOf(planes.maps[0]), keptOf(planes.maps[1]), keptOf(planes.maps[2]),
                                 keptOf(planes.maps[3])};
    const BayerPlaneSet selected{keptOf(image(out_.r)), keptOf(image(out_.g1)), keptOf(image(out_.g2)),
                                 keptOf(image(out_.b))};
    SelectCandidateRows(candidates, keptMaps, keptOf(planes.mask), params_.selection, selected, out.first - top,
                        out.end - top);
  }

 private:
  static BayerPlaneSet Crop(const BayerPlaneSet& set, Columns span) {
    const auto crop = [&](PlaneView<int16_t> plane) {
      return plane.crop(span.first, 0, span.end - span.first, plane.height());
    };
    return {crop(set.r), crop(set.g1), crop(set.g2), crop(set.b)};
  }
  // Sets the samples the cells do not reach, whole rows outside the cells' pairs and the columns beside
  // them: a green plane holds the average there, a candidate plane 0.
  void FillOutsideCells(PlaneView<int16_t> plane, Rows rows, size_t top, const PlaneView<int16_t>* average) const {
    const Rows cells = RowsOf(cellPairs_, height_);
    for (size_t y = rows.first; y < rows.end; ++y) {
      int16_t* to = plane.row(y - top);
      const int16_t* from = average != nullptr ? average->row(y - top) : nullptr;
      const auto fill = [&](size_t x0, size_t x1) {
        if (from != nullptr)
          std::copy(from + x0, from + x1, to + x0);
        else
          std::fill(to + x0, to + x1, int16_t{0});
      };
      if (y < cells.first || y >= cells.end) {
        fill(0, width_);
      } else {
        fill(0, 2);
        fill(cellEnd_, width_);
      }
    }
  }
  // The maps are measured inside the first and last rows and columns, and 0 on them.
  void Measure(const RoughnessInputs& in, const RoughnessMaps& maps, Rows rows, size_t top) const {
    const Rows inside = Within(rows, {1, height_ - 1});
    MeasureRoughnessRows(in, maps, params_.vectorRoundings, inside.first - top, inside.end - top);
    for (const PlaneView<int16_t> map : {maps.vertical, maps.horizontal, maps.mainDiagonal, maps.antiDiagonal})
      for (size_t y = rows.first; y < rows.end; ++y) {
        int16_t* row = map.row(y - top);
        if (y < inside.first || y >= inside.end) {
          std::fill(row, row + width_, int16_t{0});
        } else {
          row[0] = 0;
          row[width_ - 1] = 0;
        }
      }
  }

  // The working set's gradient directions (vertical less horizontal change) at the sites of row pairs
  // `pairs`, into `map`, whose first row is image row `top`.
  void MapDirections(Rows pairs, PlaneView<int16_t> map, size_t top) const {
    const rawnr::BayerPlanes set{working_.r, working_.g1, working_.g2, working_.b};
    for (size_t k = pairs.first; k < pairs.end; ++k)
      rawnr::MapGradientDirectionPair(set, k, map.row(2 * k - top), map.row(2 * k + 1 - top));
  }

  BayerPlaneSet working_;
  PlaneView<const int16_t> pictureFirstG2_;  // what the last cell's mask window reads past a row's end
  const InterpolationParams& params_;
  BayerPlaneSet out_;
  size_t width_, height_, radius_;
  Rows cellPairs_;  // the row pairs whose cells the candidates write
  size_t cellEnd_;  // the first column past the cells
};

// Develops the picture in strips of output rows, each over its column tiles one after another. Tiles keep
// a worker's strip planes in its share of the cache where several workers stream from memory at once; one
// worker keeps whole rows, whose planes the cache holds on its own, and pays no tile halo.
class StripRoad {
 public:
  StripRoad(const BayerPlaneSet& working, const InterpolationParams& params, const BayerPlaneSet& out, size_t workers)
      : working_(working),
        params_(params),
        out_(out),
        width_(working.r.width()),
        height_(working.r.height()),
        stripRows_(StripHeight(height_, params.stripRows, workers)),
        tileColumns_(TileWidth(width_, params.tileColumns != 0 ? params.tileColumns
                                       : workers > 1           ? kTileColumns
                                                               : width_)) {}

  size_t stripRows() const { return stripRows_; }
  size_t stripCount() const { return (height_ + stripRows() - 1) / stripRows(); }
  size_t bufferRows() const { return std::min(height_, stripRows() + 2 * kHalo); }
  // The widest tile with its halo.
  size_t bufferColumns() const { return std::min(width_, tileColumns_ + 2 * kTileHalo); }

  void Run(StripPlanes& planes, size_t strip) const {
    const Rows out = OutputRows(strip);
    for (size_t first = 0; first < width_; first += tileColumns_) {
      const Columns keep{first, std::min(width_, first + tileColumns_)};
      const Columns span{keep.first > kTileHalo ? keep.first - kTileHalo : 0, std::min(width_, keep.end + kTileHalo)};
      TilePasses(working_, params_, out_, span).Run(planes, out, {keep.first - span.first, keep.end - span.first});
    }
  }
  // The frame's columns of a strip's rows; its rows follow once every strip is done.
  void FillFrameColumns(size_t strip) const {
    const Rows out = OutputRows(strip);
    for (const PlaneView<int16_t>& plane : {out_.r, out_.g1, out_.g2, out_.b})
      FillPlaneFrameColumns(plane, kFrame, out.first, out.end);
  }

  Rows OutputRows(size_t strip) const { return {strip * stripRows(), std::min(height_, (strip + 1) * stripRows())}; }

 private:
  // Tiles all as wide but the last, in whole groups: as many as tiles of the asked width would take, evened
  // out and rounded up to a group.
  static size_t TileWidth(size_t width, size_t asked) {
    const size_t count = (width + std::max<size_t>(1, asked) - 1) / std::max<size_t>(1, asked);
    const size_t even = (width + count - 1) / count;
    return std::min(width, (even + kTileGroup - 1) / kTileGroup * kTileGroup);
  }
  // Strips of the asked height, rounded down to an even count. Where they make several rounds of the
  // workers, a little lower, so that the last round keeps the workers busy too: the strips' count is
  // brought up to whole rounds, less what rounding their height up to an even count leaves.
  static size_t StripHeight(size_t height, size_t asked, size_t workers) {
    const size_t rows = std::max<size_t>(2, asked / 2 * 2);
    const size_t count = (height + rows - 1) / rows;
    if (workers < 2 || count < 2 * workers) return rows;
    const size_t whole = (count + workers - 1) / workers * workers;
    const size_t lower = (height + whole - 1) / whole;
    return std::max<size_t>(2, (lower + 1) / 2 * 2);
  }

  BayerPlaneSet working_;
  const InterpolationParams& params_;
  BayerPlaneSet out_;
  size_t width_, height_;
  size_t stripRows_;    // output rows of a strip
  size_t tileColumns_;  // output columns of a tile
};

// Clips the interpolated set together with the working set as the strips finish, while their rows are
// still in the cache, rather than in a pass of its own over both sets afterwards. A row is clipped once no
// strip reads it any more: the rows only their own strip reads (those more than a halo from its
// neighbours) when that strip is done, the rows around a boundary between two strips by whichever of the
// two finishes last. That holds while strips are at least two halos high, so that no row is read by a strip
// beyond its neighbours. The three rows at the top and at the bottom wait for the frame's rows, which
// copy the interior's first and last rows as they stand before the clipping.
class StripClipping {
 public:
  StripClipping(const LevelClipper& clipper, const BayerPlaneSet& interpolated, const BayerPlaneSet& working,
                const StripRoad& road)
      : clipper_(clipper),
        interpolated_(interpolated),
        working_(working),
        road_(road),
        height_(working.r.height()),
        boundaries_(road.stripCount()) {}

  static bool Fits(const StripRoad& road) { return road.stripRows() >= 2 * kHalo; }

  void Finished(size_t strip) {
    const Rows out = road_.OutputRows(strip);
    const size_t last = road_.stripCount() - 1;
    Clip({strip == 0 ? out.first : out.first + kHalo, strip == last ? out.end : out.end - kHalo});
    // Each boundary is counted once by each of its two strips; the second clips its rows.
    if (strip > 0 && boundaries_[strip - 1].fetch_add(1) == 1) Clip(Around(out.first));
    if (strip < last && boundaries_[strip].fetch_add(1) == 1) Clip(Around(out.end));
  }
  // Once every strip is done and the frame's rows are filled.
  void FinishFrame() const {
    clipper_.ClipRows(interpolated_, working_, 0, kFrame + 1);
    clipper_.ClipRows(interpolated_, working_, height_ - kFrame - 1, height_);
  }

 private:
  Rows Around(size_t boundary) const { return {boundary - kHalo, std::min(boundary + kHalo, height_)}; }
  void Clip(Rows rows) const {
    const Rows inner = Within(rows, {kFrame + 1, height_ - kFrame - 1});
    clipper_.ClipRows(interpolated_, working_, inner.first, inner.end);
  }

  const LevelClipper& clipper_;
  BayerPlaneSet interpolated_, working_;
  const StripRoad& road_;
  size_t height_;
  std::vector<std::atomic<int>> boundaries_;  // strips done beside each boundary (after strip k: k)
};

}  // namespace

bool InterpolateColours(const BayerPlaneSet& working, const InterpolationParams& params,
                        const InterpolationProgress& progress, CancelWord cancel, OwnedBayerPlanes* interpolated,
                        const LevelClipper* clipper) {
  const size_t width = working.r.width(), height = working.r.height();
  const auto step = [&](double amount) { return progress.steps == nullptr || IsOk(progress.steps->Step(amount)); };
  if (cancel.IsSet() || width < 6 || height < 6) return false;

  OwnedBayerPlanes selected = OwnedBayerPlanes::Create(width, height);
  const auto threads = static_cast<size_t>(std::max(GetWorkerThreadCount(), 1));
  const StripRoad road(working, params, selected.view(), threads);
  // Each worker takes the next strip while there is one, so that a worker the system holds back does not
  // keep the others waiting; which worker develops a strip does not change it.
  const size_t strips = road.stripCount();
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  const int workers = static_cast<int>(std::min(strips, threads));
  if (clipper != nullptr && !clipper->clips()) clipper = nullptr;
  std::optional<StripClipping> clipping;
  if (clipper != nullptr && StripClipping::Fits(road)) clipping.emplace(*clipper, selected.view(), working, road);
  ParallelForRange(0, workers, [&](int, int) {
    StripPlanes planes = StripPlanes::Create(road.bufferColumns(), road.bufferRows());
    for (size_t strip = next++; strip < strips && !stopped; strip = next++) {
      if (cancel.IsSet()) {
        stopped = true;
      } else {
        Vectorised([&] { road.Run(planes, strip); });
        road.FillFrameColumns(strip);
        if (clipping) clipping->Finished(strip);
      }
    }
  });
  if (stopped || cancel.IsSet()) return false;
  // The frame would otherwise hold values below black that the pyramid spreads inward. The strips filled
  // its columns.
  for (const PlaneView<int16_t>& plane : {selected.r.view(), selected.g1.view(), selected.g2.view(), selected.b.view()})
    FillPlaneFrameRows(plane, kFrame);
  if (clipping)
    clipping->FinishFrame();
  else if (clipper != nullptr && !IsOk(clipper->ClipAll(selected.view(), working, cancel)))
    return false;
  *interpolated = std::move(selected);

  // The steps the stages make, in their order.
  if (!step(10.0) || !step(5.0)) return false;
  if (progress.roughness != nullptr) {
    for (int pass = 0; pass < 6; ++pass)
      if (!IsOk(progress.roughness->Step(15.0))) return false;
    if (!IsOk(progress.roughness->Step(100.0))) return false;
  }
  return step(10.0) && !cancel.IsSet();
}

}  // namespace xel::rawdev
