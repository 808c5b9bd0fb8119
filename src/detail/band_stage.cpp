#include "detail/band_stage.h"

#include <array>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

#include "detail/plane_filters.h"

namespace xel::detail {
namespace {

struct GainRowWords {
  int32_t exposureGain;  // 2^ev in 512ths
  int32_t outputScale;   // applied when below 256
  int32_t outputShift;
};

enum class CurveGain { kNone, kUnity, kPlane };

// Row y's inputs of the gain besides its detail: null where the gain's type reads none.
struct GainRowSources {
  const int32_t* levelMap;
  const uint16_t* brightness;
  const uint16_t* levelGain;
  const int32_t* curveGain;
};

// One row of the gain of a detail sum, in three loops: the curves' indices from the level, the curve values
// (table reads, one sample at a time), and the gain applied to the detail. The optional inputs are chosen at
// compile time, so that the first and the last loop have no branch and widen. A function of its own, with
// restricted rows: inlined into its caller's body as a block of its own statements, the fixed-point steps
// took some two instructions a sample more. `first` and `second` are scratch rows of the row's width.
template <bool kLevelGain, bool kLevelMap, CurveGain kCurveGain>
void GainCurveRow(const GainCurves& curves, const GainRowWords w, const GainRowSources in, const int32_t* detail,
                  int32_t* __restrict first, int32_t* __restrict second, int32_t* __restrict out, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    int32_t level = WrapMul(w.exposureGain, in.brightness[x]) / 512;
    level = WrapMul(level, kLevelGain ? in.levelGain[x] : 16384) / 16384;
    if constexpr (kLevelMap)
      level = in.levelMap[Clamp(WrapMul(level, 2), 0, static_cast<int32_t>(kLevelMapEntries) - 1)] >> 1;
    first[x] = MainGainIndex(curves, level);
    second[x] = BandGainIndex(curves, level);
  }
  LookUpGainRow(curves, detail, first, second, width);
  for (size_t x = 0; x < width; ++x) {
    int32_t v = std::min(first[x], 1023);
    v = w.outputScale < 256 ? WrapMul(v, w.outputScale) >> 8 : v;
    if constexpr (kCurveGain != CurveGain::kNone)
      v = WrapMul(v, kCurveGain == CurveGain::kPlane ? in.curveGain[x] : 256) >> 8;
    v = std::min(v, 1023);
    out[x] = ShiftRight(WrapMul(v, detail[x]), w.outputShift);
  }
}

// The gain of row y of a detail sum, with the optional inputs that its type names.
template <bool kLevelGain, bool kLevelMap, CurveGain kCurveGain>
struct GainRows {
  const GainCurves& curves;
  GainRowWords words;
  const GainCurveInputs& in;

  // `detail` is row y of the sum; `first` and `second` are scratch rows of its width.
  [[gnu::always_inline]] void operator()(size_t y, const int32_t* detail, int32_t* first, int32_t* second, int32_t* out,
                                         size_t width) const {
    const GainRowSources sources{in.levelMap, in.brightness.row(y), kLevelGain ? in.levelGain.row(y) : nullptr,
                                 kCurveGain == CurveGain::kPlane ? in.curveGain.row(y) : nullptr};
    GainCurveRow<kLevelGain, kLevelMap, kCurveGain>(curves, words, sources, detail, first, second, out, width);
  }
};

// f(gainRows) with the gain rows that these inputs choose: the curves built once, the row's loops without a
// branch on the optional inputs.
template <class F>
void WithGainRows(const GainCurveBlock& block, const GainCurveInputs& in, F f) {
  GainCurves curves;
  BuildGainCurves(block, curves);
  const GainRowWords words{TruncateToInt32(std::exp2(in.exposureValue) * 512.0), block.outputScale,
                           WrapAdd(block.outputShift, 3)};
  const auto withCurveGain = [&]<bool kLevelGain, bool kLevelMap>() {
    if (!in.curveGain.empty())
      f(GainRows<kLevelGain, kLevelMap, CurveGain::kPlane>{curves, words, in});
    else if (in.unityCurveGain)
      f(GainRows<kLevelGain, kLevelMap, CurveGain::kUnity>{curves, words, in});
    else
      f(GainRows<kLevelGain, kLevelMap, CurveGain::kNone>{curves, words, in});
  };
  const bool levelGain = !in.levelGain.empty(), levelMap = in.levelMap != nullptr;
  if (levelGain && levelMap)
    withCurveGain.template operator()<true, true>();
  else if (levelGain)
    withCurveGain.template operator()<true, false>();
  else if (levelMap)
    withCurveGain.template operator()<false, true>();
  else
    withCurveGain.template operator()<false, false>();
}

// One smoothing of a plane in a ladder (5 or 7 taps), which a non-zero skip word switches off.
struct Smoothing {
  Axis axis;
  int taps;
  int32_t skip;
};

// f(kernel, norm) with the smoothing kernel of `taps` taps.
template <class F>
void WithSmoothing(int taps, F f) {
  if (taps == 7)
    f(Smooth7{}, Smooth7Norm{});
  else
    f(Smooth5{}, Smooth5Norm{});
}

// The smoothings of a ladder's level that are on: up to two along the columns, then up to two along the
// rows. A level with none is its start plane. A second column smoothing has five taps in every ladder.
struct SmoothingChain {
  std::array<int, 2> columnTaps{}, rowTaps{};
  int columns = 0, rows = 0;

  explicit SmoothingChain(std::initializer_list<Smoothing> steps) {
    for (const Smoothing& step : steps) {
      if (step.skip != 0) continue;
      if (step.axis == Axis::kColumns) {
        assert(columns == 0 || step.taps == 5);
        columnTaps[static_cast<size_t>(columns++)] = step.taps;
      } else {
        rowTaps[static_cast<size_t>(rows++)] = step.taps;
      }
    }
  }
  int Steps() const { return columns + rows; }
  // The rows that the column smoothings reach either way, together.
  size_t ColumnReach() const {
    size_t reach = 0;
    for (int k = 0; k < columns; ++k) reach += static_cast<size_t>(columnTaps[static_cast<size_t>(k)] / 2);
    return reach;
  }
};

// Row v of a chain's first column smoothing over `from`, a plane's view or a RowRing.
template <class View>
struct FirstColumnRows {
  View from;
  int taps;
  void operator()(size_t v, int32_t* row) const {
    WithSmoothing(taps, [&](auto kernel, auto norm) {
      FilterRowAcross<decltype(kernel), decltype(norm)>(from, v, row, AsRead{}, AsRead{});
    });
  }
};

// The rows of a smoothing chain over `from`, made one after another down a band of rows from Start's row on:
// each is the row that the chain's smoothings, run one after another over whole planes, would leave. A
// second column smoothing reads the first one's rows from a ring of its own height; every other step goes
// through two scratch rows. Rows are asked for in increasing order.
template <class View>
class ChainRows {
  using S = std::remove_pointer_t<decltype(std::declval<const View&>().row(0))>;

 public:
  ChainRows(const SmoothingChain& chain, View from)
      : chain_(chain),
        from_(from),
        width_(from.width()),
        buffer_(AllocateBuffer<int32_t>(2 * width_)),
        rowA_(buffer_.get()),
        rowB_(rowA_ + width_) {
    if (chain.columns == 2)
      secondColumn_.emplace(width_, from.height(), FirstColumnRows<View>{from, chain.columnTaps[0]});
  }

  // Starts a band of rows at firstRow.
  void Start(size_t firstRow) {
    if (secondColumn_) secondColumn_->Start(firstRow);
  }

  // Row y of the chain, written into `out` when it is given (a row the chain does not read), else into a
  // row of its own, valid until the next call.
  const int32_t* Row(size_t y, int32_t* out) {
    // The column smoothings write one row, each row smoothing another.
    const int writes = (chain_.columns > 0 ? 1 : 0) + chain_.rows;
    int written = 0;
    const auto target = [&](const int32_t* avoid) {
      if (++written == writes && out != nullptr) return out;
      return avoid == rowA_ ? rowB_ : rowA_;
    };
    const S* in = from_.row(y);
    if (writes == 0) {
      if constexpr (std::is_same_v<std::remove_const_t<S>, int32_t>)
        if (out == nullptr) return in;
      int32_t* to = out != nullptr ? out : rowA_;
      for (size_t x = 0; x < width_; ++x) to[x] = in[x];
      return to;
    }
    const int32_t* current = nullptr;
    if (chain_.columns > 0) {
      int32_t* to = target(nullptr);
      if (secondColumn_)
        secondColumn_->Row(y, to);
      else
        FirstColumnRows<View>{from_, chain_.columnTaps[0]}(y, to);
      current = to;
    }
    for (int k = 0; k < chain_.rows; ++k) {
      int32_t* to = target(current);
      WithSmoothing(chain_.rowTaps[static_cast<size_t>(k)], [&](auto kernel, auto norm) {
        using K = decltype(kernel);
        using Norm = decltype(norm);
        if (current == nullptr)
          FilterRowAlong<K, Norm>(in, to, width_, AsRead{}, AsRead{});
        else
          FilterRowAlong<K, Norm>(current, to, width_, AsRead{}, AsRead{});
      });
      current = to;
    }
    return current;
  }

 private:
  SmoothingChain chain_;
  View from_;
  size_t width_;
  Buffer<int32_t> buffer_;
  int32_t* rowA_;
  int32_t* rowB_;
  // The second column smoothing over the first one's rows, made as its window reaches them.
  std::optional<MadeRowsAcross<Smooth5, Smooth5Norm, FirstColumnRows<View>>> secondColumn_;
};

Status ReportSteps(int count, CountingProgress& progress) {
  for (int k = 0; k < count; ++k) DETAIL_TRY(progress.Step());
  return Status::kOk;
}

// out = the coring of (a - b) against the coring row; a is a work row or the host's main plane's. The block
// is a copy, which the row's stores cannot reach.
template <class A>
void CoreDifferenceRow(const CoringBlock block, const A* a, const int32_t* b, const int32_t* coring,
                       int32_t* __restrict out, size_t width) {
  for (size_t x = 0; x < width; ++x) out[x] = CoreSample(WrapSub(a[x], b[x]), coring[x], block);
}

// The fine ladder's two upper layers, cored and added: main - upper and upper - middle. The sum wraps, so
// adding them here rather than after the lowest layer gives the same words.
void CoreTwoLayersRow(const CoringBlock firstBlock, const CoringBlock upperBlock, const uint16_t* main,
                      const int32_t* upper, const int32_t* middle, const int32_t* coring, int32_t* __restrict out,
                      size_t width) {
  CoreDifferenceRow(firstBlock, main, upper, coring, out, width);
  for (size_t x = 0; x < width; ++x)
    out[x] = WrapAdd(out[x], CoreSample(WrapSub(upper[x], middle[x]), coring[x], upperBlock));
}

// The lowest layer (middle - lowest, cored) added to the upper layers.
void CoreAndSumRow(const CoringBlock block, const int32_t* middle, const int32_t* lowest, const int32_t* coring,
                   const int32_t* upper, int32_t* __restrict sum, size_t width) {
  for (size_t x = 0; x < width; ++x)
    sum[x] = ClampDetail(WrapAdd(CoreSample(WrapSub(middle[x], lowest[x]), coring[x], block), upper[x]));
}

// Entry i (0..7) of a table of eight, by masks rather than a load at a computed place or a chain of selects
// (which the compiler turns into a jump): neither widens.
int32_t Pick(const std::array<int32_t, 8>& table, int i) {
  int32_t v = 0;
  for (int k = 0; k < 8; ++k) v |= table[k] & -int32_t{i == k};
  return v;
}

// The excess relative to its level, by octaves of the level, shifted, limited, and turned into the
// attenuation: the per-sample rule over a row of colour 1's level and a row of its excess.
struct AttenuationRule {
  std::array<int32_t, 8> slope, base, shiftBy;
  int32_t levelOffset, gain, gainShift, baseLevel, cap, enable, shift;

  explicit AttenuationRule(const MultiBandSection& s)
      : slope(std::to_array(s.excessSlope)),
        base(std::to_array(s.excessBase)),
        shiftBy(std::to_array(s.excessShiftBy)),
        levelOffset(s.excessLevelOffset),
        gain(s.excessGain),
        gainShift(s.excessGainShift),
        baseLevel(s.excessBaseLevel),
        cap(s.excessCap),
        enable(s.excessEnable),
        shift(WrapSub(0, s.excessShift)) {}

  int32_t RelativeExcess(int32_t x, int32_t y) const {
    // The segment is the octave of the level: 0 below 256 (and below 128 without the offset), 6 from 8192.
    const int32_t octave = int32_t{x > 255} + int32_t{x > 511} + int32_t{x > 1023} + int32_t{x > 2047} +
                           int32_t{x > 4095} + int32_t{x > 8191};
    const int segment = x < 128 ? 0 : octave + 1;
    const int32_t offset = segment == 0 ? 0 : 128;
    const int32_t q =
        WrapAdd(WrapMul(WrapSub(x >> octave, offset), Pick(slope, segment)), WrapMul(Pick(base, segment), 32)) >> 2;
    return Clamp(ShiftRight(WrapMul(Clamp(q, 0, 2047), y), WrapAdd(Pick(shiftBy, segment), 5)), 0, 16383);
  }
  int32_t AttenuationOf(int32_t w) const {
    const int32_t d = Clamp(WrapSub(w, levelOffset), 0, 8191);
    const int32_t v = std::min(cap, WrapAdd(baseLevel, Clamp(ShiftRight(WrapMul(d, gain), gainShift), 0, 511)));
    return enable != 0 && v < 257 ? v : 256;
  }
};

// The difference row v of colour 1 over colour 2, limited to 0..16383: the excess before its smoothings.
struct ExcessRows {
  HostView colour1, colour2;
  void operator()(size_t v, int32_t* row) const {
    const uint16_t *a = colour1.row(v), *b = colour2.row(v);
    for (size_t x = 0, width = colour1.width(); x < width; ++x) row[x] = Clamp(WrapSub(a[x], b[x]), 0, 16383);
  }
};

// Colour 1's level and its excess over colour 2 are smoothed the same way, and the attenuation reads both at
// its own place only, so a thread makes the attenuation's rows down a run with no plane of either: the level
// through two scratch rows, the excess from difference rows made as its column smoothing reaches them. Rows
// are asked for in increasing order from Start's row on.
class AttenuationRows {
 public:
  AttenuationRows(const MultiBandSection& s, HostView colour1, HostView colour2)
      : rule_(s),
        colour1_(colour1),
        excess_(colour1.width(), colour1.height(), ExcessRows{colour1, colour2}),
        level_(AllocateBuffer<int32_t>(2 * colour1.width())) {}

  void Start(size_t firstRow) { excess_.Start(firstRow); }

  // Row y of the attenuation, 0..256 with 256 = none, into `out`.
  void Row(size_t y, int32_t* __restrict out) {
    const size_t width = colour1_.width();
    int32_t* const levelAcross = level_.get();
    int32_t* const level = levelAcross + width;
    Smooth3x3Row(colour1_, y, levelAcross, level);
    const int32_t* excess = excess_.Row(y);
    const AttenuationRule rule = rule_;  // a copy, which the row's stores cannot reach
    for (size_t x = 0; x < width; ++x)
      out[x] = rule.AttenuationOf(Clamp(ShiftBy(rule.RelativeExcess(level[x], excess[x]), rule.shift), 0, 8191));
  }

 private:
  AttenuationRule rule_;
  HostView colour1_;
  MadeRowsSmooth3x3<ExcessRows> excess_;
  Buffer<int32_t> level_;
};

// The copy of colour 1, its two smoothings, the difference, its two smoothings, and the four steps of the
// attenuation: the host sees a report for each.
constexpr int kAttenuationSteps = 10;

// The attenuation of a ladder's gained sum where colour 1 exceeds colour 2, applied as its rows are written.
struct AttenuationSource {
  const MultiBandSection& section;
  HostView colour1, colour2;
};

// The coarse part attenuated: its sum times the attenuation, 0..256 with 256 = none.
inline int32_t Attenuated(int32_t coarse, int32_t attenuation) {
  return attenuation < 256 ? WrapMul(coarse, attenuation) >> 8 : coarse;
}

// How a ladder's layers are cored: against one coring plane, each with its block. The ladder writes its gained
// sum over the plane, each row once its own layers are cored.
struct LadderCoring {
  IntView coring;
  CoringBlock upper;   // the layer upper - middle
  CoringBlock middle;  // the layer middle - lowest
};

// The fine ladder's first layer: the host's main plane less the ladder's upper level, cored like the others.
struct FirstLayer {
  HostView main;
  CoringBlock block;
};

struct Ladder {
  const int32_t* skip;  // its eight skip words
  LadderCoring coring;
  const FirstLayer* firstLayer;  // null for none
  const GainCurveBlock& gainCurve;
  GainCurveInputs gain;
  const AttenuationSource* attenuation;  // null for none
  ConstIntView addedPart;  // added to the attenuated gained sum as each row is written (CombineDetail); empty for none
};

// A ladder's start plane as a plane (the host's colour plane) gives it.
template <class S>
struct PlaneStart {
  PlaneView<S> plane;
  struct Rows {
    PlaneView<S> plane;
    PlaneView<S> view() const { return plane; }
    void Start(size_t) {}
    void Prepare(size_t) {}
  };
  Rows MakeRows() const { return {plane}; }
  size_t Width() const { return plane.width(); }
  size_t Height() const { return plane.height(); }
};

// The fine ladder's start plane: the main plane smoothed by 1 2 1 along the columns and then along the rows,
// each divided by 4, made a row at a time into a ring of a thread as the ladder's chains reach them (the
// middle level's two column smoothings reach four rows either way), so that the plane is never made whole.
struct SmoothedStart {
  HostView main;
  static constexpr size_t kReach = 4, kSlots = 2 * kReach + 1;

  class Rows {
   public:
    explicit Rows(HostView main)
        : main_(main), across_(AllocateBuffer<int32_t>(main.width())), ring_(main.width(), main.height(), kSlots) {}
    RowRing<const int32_t> view() const { return ring_.view(); }
    // Starts a run of rows at firstRow afresh: no row made before is read again.
    void Start(size_t firstRow) { next_ = firstRow > kReach ? firstRow - kReach : 0; }
    // Makes the rows up to kReach below y that are not made yet.
    void Prepare(size_t y) {
      const RowRing<int32_t> ring = ring_.view();
      for (const size_t last = std::min(y + kReach, main_.height() - 1); next_ <= last; ++next_)
        Smooth3x3Row(main_, next_, across_.get(), ring.row(next_));
    }

   private:
    HostView main_;
    Buffer<int32_t> across_;  // the smoothing along the columns of the row being made
    OwnRowRing<int32_t> ring_;
    size_t next_ = 0;
  };
  Rows MakeRows() const { return Rows(main); }
  size_t Width() const { return main.width(); }
  size_t Height() const { return main.height(); }
};

// A ladder of three smoothings of its start plane, whose rows `start` gives (PlaneStart or SmoothedStart):
// `upper` by two skippable steps, `middle` by two fixed and two skippable ones, the lowest level from `middle`
// by four skippable steps. Its layers upper - middle and middle - lowest are cored and summed (with the first
// layer, when there is one), and the sum goes through the gain curves into the coring plane's row, which no
// other row reads. One pass of rows, in which no level is made whole: a thread makes the middle level's rows
// into a ring as far below the row it writes as the lowest level's column smoothings reach, and with each
// middle row of its own run the upper level's row and the upper layers, into a second ring as deep; the lowest
// layer, the sum and its gain then follow at the row it writes. With an attenuation source, the gained sum is
// also attenuated as it is written (the attenuation reads the colour planes' rows within two of its own), and
// with an added part that part's row is then added to it (CombineDetail). The host sees the reports of the steps
// in their order once the pass is done.
template <class Start>
Status RunLadder(const Ladder& ladder, const Start& start, CountingProgress& progress) {
  constexpr Axis kColumns = Axis::kColumns, kRows = Axis::kRows;
  const int32_t* skip = ladder.skip;
  const SmoothingChain upperChain{{kColumns, 5, skip[0]}, {kRows, 5, skip[1]}};
  const SmoothingChain middleChain{{kColumns, 5, 0}, {kColumns, 5, skip[2]}, {kRows, 5, 0}, {kRows, 5, skip[3]}};
  const SmoothingChain lowestChain{
      {kColumns, 7, skip[4]}, {kColumns, 5, skip[5]}, {kRows, 7, skip[6]}, {kRows, 5, skip[7]}};
  const size_t width = start.Width(), height = start.Height();
  const LadderCoring& coring = ladder.coring;
  const FirstLayer* firstLayer = ladder.firstLayer;
  const AttenuationSource* attenuation = ladder.attenuation;
  // The middle rows that the lowest level's row reaches either way, and the ring that holds them; the upper
  // layers are made as far ahead as the middle rows of their run, and read at the row the thread writes.
  const size_t reach = lowestChain.ColumnReach(), middleSlots = 2 * reach + 1, upperSlots = reach + 1;

  using StartRows = decltype(start.MakeRows());
  using View = decltype(std::declval<const StartRows&>().view());
  struct Scratch {
    StartRows start;
    ChainRows<View> upper, middle;
    OwnRowRing<int32_t> middleRing;
    ChainRows<RowRing<const int32_t>> lowest;
    OwnRowRing<int32_t> upperLayers;
    Buffer<int32_t> rows;  // the sum, the gain's two rows and the attenuation
    std::optional<AttenuationRows> attenuationRows;
  };
  const auto makeScratch = [&] {
    StartRows rows = start.MakeRows();
    const View view = rows.view();
    OwnRowRing<int32_t> middleRing(width, height, middleSlots);
    const RowRing<const int32_t> middleRows = std::as_const(middleRing).view();  // moving the ring keeps its rows
    Scratch scratch{std::move(rows),
                    {upperChain, view},
                    {middleChain, view},
                    std::move(middleRing),
                    {lowestChain, middleRows},
                    OwnRowRing<int32_t>(width, height, upperSlots),
                    AllocateBuffer<int32_t>((attenuation != nullptr ? 4 : 3) * width),
                    std::nullopt};
    if (attenuation != nullptr)
      scratch.attenuationRows.emplace(attenuation->section, attenuation->colour1, attenuation->colour2);
    return scratch;
  };
  WithGainRows(ladder.gainCurve, ladder.gain, [&](const auto& gain) {
    ForEachRunVectorised(PlaneRuns(height), makeScratch, [&](Scratch& scratch, int begin, int end) {
      const size_t first = static_cast<size_t>(begin), stop = static_cast<size_t>(end);
      size_t next = first > reach ? first - reach : 0;  // the next middle row to make
      scratch.start.Start(next);
      scratch.middle.Start(next);
      scratch.upper.Start(first);
      scratch.lowest.Start(first);
      if (scratch.attenuationRows) scratch.attenuationRows->Start(first);
      int32_t* const sum = scratch.rows.get();
      int32_t* const firstGain = sum + width;
      int32_t* const secondGain = firstGain + width;
      int32_t* const attenuationRow = secondGain + width;
      const RowRing<int32_t> middleRing = scratch.middleRing.view();
      const RowRing<int32_t> upperLayers = scratch.upperLayers.view();
      for (size_t y = first; y < stop; ++y) {
        for (const size_t last = std::min(y + reach, height - 1); next <= last; ++next) {
          scratch.start.Prepare(next);
          const int32_t* m = scratch.middle.Row(next, middleRing.row(next));
          if (next < first || next >= stop) continue;  // another run's row: only the lowest level reads it
          const int32_t* u = scratch.upper.Row(next, nullptr);
          if (firstLayer != nullptr)
            CoreTwoLayersRow(firstLayer->block, coring.upper, firstLayer->main.row(next), u, m, coring.coring.row(next),
                             upperLayers.row(next), width);
          else
            CoreDifferenceRow(coring.upper, u, m, coring.coring.row(next), upperLayers.row(next), width);
        }
        int32_t* const out = coring.coring.row(y);  // read by the sum's coring before the gain overwrites it
        CoreAndSumRow(coring.middle, middleRing.row(y), scratch.lowest.Row(y, nullptr), out, upperLayers.row(y), sum,
                      width);
        gain(y, sum, firstGain, secondGain, out, width);
        if (scratch.attenuationRows) {
          scratch.attenuationRows->Row(y, attenuationRow);
          for (size_t x = 0; x < width; ++x) out[x] = Attenuated(out[x], attenuationRow[x]);
        }
        if (!ladder.addedPart.empty()) {
          const int32_t* added = ladder.addedPart.row(y);
          for (size_t x = 0; x < width; ++x) out[x] = CombineDetail(added[x], out[x]);
        }
      }
    });
  });
  DETAIL_TRY(ReportSteps(upperChain.Steps(), progress));
  if (firstLayer != nullptr) DETAIL_TRY(progress.Step());  // the first layer
  DETAIL_TRY(ReportSteps(middleChain.Steps(), progress));
  DETAIL_TRY(progress.Step());  // the layer upper - middle (its coring is reported with the others)
  DETAIL_TRY(ReportSteps(lowestChain.Steps(), progress));
  return progress.Step();  // the layer middle - lowest
}

}  // namespace

void ApplyDetailGainCurves(const GainCurveBlock& block, ConstIntView detail, const GainCurveInputs& in, IntView out) {
  WithGainRows(block, in, [&](const auto& gain) {
    const size_t width = out.width();
    ForEachRunVectorised(PlaneRuns(out.height()), ScratchRows(width, 2),
                         [&](Buffer<int32_t>& scratch, int begin, int end) {
                           for (size_t y = static_cast<size_t>(begin); y < static_cast<size_t>(end); ++y)
                             gain(y, detail.row(y), scratch.get(), scratch.get() + width, out.row(y), width);
                         });
  });
}

Status BuildColourExcessAttenuation(const MultiBandSection& s, HostView colour1, HostView colour2, IntView attenuation,
                                    CountingProgress& progress) {
  const auto makeRows = [&] { return AttenuationRows(s, colour1, colour2); };
  ForEachRunVectorised(PlaneRuns(attenuation.height()), makeRows, [&](AttenuationRows& rows, int first, int end) {
    rows.Start(size_t(first));
    for (size_t y = static_cast<size_t>(first); y < static_cast<size_t>(end); ++y) rows.Row(y, attenuation.row(y));
  });
  return ReportSteps(kAttenuationSteps, progress);
}

Status RunDetailBandStage(const MultiBandSection& s, const BandStageInputs& in, BandStageParts& output,
                          CountingProgress& progress) {
  // The passes that each layer's coring and each sum took of their own are done where the layer or the sum is
  // made; the host still sees one report for each.
  const auto fused = [&progress] { return progress.Step(); };

  const auto gainInputs = [&in](ConstIntView curveGain) {
    return GainCurveInputs{in.brightness, curveGain, in.levelGain, in.levelMap, in.exposureValue, in.unityCurveGains};
  };

  // Fine layers: main - K3 smoothing, then two ladder differences, summed and gained. The smoothed main
  // plane is made in rows as the ladder's pass reaches them.
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(progress.Step());
  const FirstLayer firstLayer{in.main, s.fineCoring[0]};
  DETAIL_TRY(RunLadder(Ladder{s.blurStepSkip,
                              {in.fineCoring->view(), s.fineCoring[1], s.fineCoring[2]},
                              &firstLayer,
                              s.fineGainCurve,
                              gainInputs(in.fineCurveGain),
                              nullptr,
                              {}},
                       SmoothedStart{in.main}, progress));
  DETAIL_TRY(fused());  // the three corings
  DETAIL_TRY(fused());
  DETAIL_TRY(fused());
  DETAIL_TRY(fused());  // the sum of layers 3 and 2
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(fused());  // the gain

  // Coarse layers: the colour plane through a ladder of its own, its gained sum attenuated where colour 1
  // exceeds colour 2 and the fine sum added as the ladder's pass writes it: the detail, which no other
  // pass reads again before it goes out.
  const AttenuationSource coarseAttenuation{s, in.colour1, in.colour2};
  DETAIL_TRY(RunLadder(Ladder{s.blurStepSkip + 8,
                              {in.coarseCoring->view(), s.coarseCoring[0], s.coarseCoring[1]},
                              nullptr,
                              s.coarseGainCurve,
                              gainInputs(in.coarseCurveGain),
                              &coarseAttenuation,
                              std::as_const(*in.fineCoring).view()},
                       PlaneStart<const uint16_t>{in.colour1}, progress));
  DETAIL_TRY(fused());  // the two corings
  DETAIL_TRY(fused());
  DETAIL_TRY(fused());  // the sum
  DETAIL_TRY(progress.Step());
  DETAIL_TRY(fused());  // the gain

  // The attenuation's steps, and the fine part and the attenuated coarse part added (CombineDetail): both
  // done in the coarse ladder's pass.
  DETAIL_TRY(ReportSteps(kAttenuationSteps, progress));
  DETAIL_TRY(progress.Step());
  output = {std::move(*in.coarseCoring)};
  DETAIL_TRY(fused());          // the attenuation
  DETAIL_TRY(progress.Step());  // the fine part as the output
  return progress.Step();       // and the coarse part added
}

}  // namespace xel::detail
