// One valid call of every export and circuit road, on pictures of any size, with the reference host. The
// robustness tests drive every row through failing allocations, cancels, a failing host, odd geometry and
// several threads; the fuzzers start from the rows' settings. A row prepares a fresh call; the call runs
// as often as it is asked to, and tells which bytes its run leaves behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "reference_host.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace xel::calls {

// What a run hands the library besides the call's own images: the host's progress function and cancel word.
struct Hooks {
  XelProgressFn progress = nullptr;
  void* context = nullptr;
  uint32_t* cancel = nullptr;
};

struct Call {
  reference::Settings settings;
  std::optional<std::array<int32_t, 4>> region;   // of a circuit that takes one; tests may move it
  std::vector<std::shared_ptr<void>> keep;        // whatever the run points into
  std::shared_ptr<reference::Image> destination;  // of a circuit call; tests may spoil it
  std::function<uint32_t(const Hooks&)> run;
  // The bytes the run leaves behind (planes, records written back), for comparing two runs.
  std::function<std::vector<uint8_t>()> output;
  // The host's work between two runs that a run would otherwise do first (releasing what the last one made).
  std::function<void()> between;

  uint32_t Run(const Hooks& hooks = {}) { return run(hooks); }
};

struct Row {
  const char* name;
  // Fills a fresh call for a picture of about width x height (rows with a fixed window keep their own size).
  void (*prepare)(Call* call, uint32_t width, uint32_t height);
  bool optionalPlanes = false;  // a plane the host does not give chooses another road, not a failure
  // Where memory for a refinement runs out, the call goes on with the result it has (the lens design
  // keeps an earlier iteration or the base curve): success with another picture is lawful there.
  bool refinesWhenMemoryAllows = false;
  // Every run takes the better part of a second whatever the picture's size (a work area of fixed least
  // size): the sweeps inject their faults at fewer points of a run, and try each odd region on one size.
  bool longRuns = false;
  // A run that fails leaves the host's planes as it found them (the bytes of `output` before the run).
  bool keepsPlanesOnFailure = false;
};

std::span<const Row> Rows();
const Row* FindRow(std::string_view name);

// A prepared call of that row.
std::unique_ptr<Call> Prepare(const Row& row, uint32_t width, uint32_t height);

// The detail circuits' calls, with or without the optional image each takes: a level-gain image for circuit
// 44, an added-detail image for circuit 45. The rows are these without it. Without its second image circuit
// 45's multi-band detail is zero.
void PrepareCircuit44(Call* call, uint32_t width, uint32_t height, bool levelGain);
void PrepareCircuit45(Call* call, uint32_t width, uint32_t height, bool addedDetail, bool secondImage = true);

// The dual-pixel circuit's calls. The frame {x, y, width, height} lies inside the picture (the whole
// picture when absent); with givenMaps the analysis is handed the maps of an earlier one; rendering asks
// for a refocus unless refocus is false (its settings then choose the road). The output holds plane 1 of
// every listed image; with wholeOutput it holds the maps' planes and the result records as well.
struct DualPixelOptions {
  std::optional<std::array<int32_t, 4>> frame;
  bool givenMaps = false;
  bool refocus = true;
  bool wholeOutput = false;
};
void PrepareCircuit41Analyse(Call* call, uint32_t width, uint32_t height, const DualPixelOptions& options);
void PrepareCircuit41Render(Call* call, uint32_t width, uint32_t height, const DualPixelOptions& options);
// The lens restoration's call with a setting of its own (the rows lens_restore and lens_restore_kept are
// the default one): the request changed before it runs, the amount, the area restored (none: the whole
// picture), the region of a request that restores one and the host's settings.
struct LensRestoreSetting {
  bool keptFilter = false;  // a recovery filter made beforehand on a small flat picture and kept
  double amount = 75;
  std::function<void(XelTamblinRequest&)> change;
  std::optional<XelImageArea> area;
  std::optional<XelRestoreRegion> region;
  // The host's settings that the request hands over, filled here; none: the request carries no handle.
  std::function<void(reference::Settings&)> host;
  // The lens's colour-aberration record handed with the call, which the lateral correction then follows
  // (with the measurement's zones unmeasured); none: the curves are zero.
  std::optional<XelLensColorAberrationRecord> aberration;
};
void PrepareLensRestore(Call* call, uint32_t width, uint32_t height, const LensRestoreSetting& setting);

// Circuit 40's call on a destination that holds the scene, with the planes the road tones: the four-plane
// layout (planes 6 to 9), the three-plane one (the luminance and two signed differences in planes 6 to 8)
// or the mosaic road (plane 1, toned from the source's). With settings the model's tone traits and the
// guide's reference gains apply (a third image gives the second guide); without them the display peak
// does. The frame is the source's valid area (the whole picture when absent). The output holds the
// destination's planes 1 and 6 to 9.
enum class Circuit40Layout { kFourPlanes, kThreePlanes, kMosaic };
struct Circuit40Options {
  Circuit40Layout layout = Circuit40Layout::kFourPlanes;
  bool withSettings = true;
  uint16_t modelIndex = 90;
  std::optional<std::array<int32_t, 4>> frame;
};
void PrepareCircuit40(Call* call, uint32_t width, uint32_t height, const Circuit40Options& options);

// Circuit 47's call (two faces of the scene) with its source in planes, as the row has it, its pixels
// interleaved in rows padded past them, lacking its green plane, or with the source as its own destination.
enum class Circuit47Layout { kPlanes, kInterleavedSource, kLackingGreen, kInPlace };
void PrepareCircuit47(Call* call, uint32_t width, uint32_t height, Circuit47Layout layout);

// A lens record of lateral colour aberration: red 0.3 % larger than green at the corners, blue 0.2 %
// smaller (or by the ratios given), on the 21.635 mm image-height scale of the synthetic lens.
XelLensColorAberrationRecord CornerAberrationRecord(double redRatio = 0.003, double blueRatio = -0.002);

// Sets the library's worker-thread count (0 = one per processor).
void UseWorkerThreads(uint32_t count);

// The Bayer pre-pass switched on, its filter designed for an F16 shot at strength 3.
void SetPrePass(reference::Settings& s);

}  // namespace xel::calls
