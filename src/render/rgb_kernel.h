// The two kernels of entry 1: developed RGB and the intermediate planes of entry 2 rendered into output
// planes, each call's set-up made once and its rows shared out in runs.
#pragma once

#include "core/rows.h"
#include "render/render_planes.h"
#include "render/render_records.h"

namespace xel::render {

// What a band sees: the context, the record (the host's or the default one) and the planes. A band
// renders every column of its rows.
struct RenderBand {
  const RenderContext& ctx;
  const RenderParams& params;
  RenderPlanes planes;
  int width, height;
};

// How a call's rows are shared: runs of whole rows over as many threads started for the call as its
// pixels repay. startPixels is the kernel's cost of starting one thread, in pixels rendered in that time.
CallRuns RunsOf(const RenderBand& band, int startPixels);

// run(rows) once for each run of the band's rows, on the threads RunsOf chooses, each run compiled also for
// AVX2; nothing for a band of no rows or columns. Nothing carries from one run to the next.
template <class Run>
void RenderInRuns(const RenderBand& band, int startPixels, Run run) {
  if (band.width <= 0 || band.height <= 0) return;
  ForEachRowRangeVectorised(RunsOf(band, startPixels), [&](int first, int end) { run(RowRange{first, end}); });
}

// Output RGB through the full chain, or one of its test outputs, over every row of the band.
void RenderRgbRows(const RenderBand& band);
// Luminance and two signed colour differences, with the detail term, over every row of the band.
void RenderRgbFixedRows(const RenderBand& band);

// The test outputs of the full kernel, by the record's testPoint.
enum TestPoint : int32_t {
  kTestDifferences = 0x1011,
  kTestHueGain = 0x1012,
  kTestMix = 0x1001,
  kTestToneC = 0x1002,
  kTestLumaReduction = 0x5001,
  kTestChromaLimit = 0x5002,
  kTestChromaLimitShift2 = 0x5003,
  kRenderChromaLimitShift2 = 0x5005,
  kRenderChromaLimitShift3 = 0x5006,
  kTestSecondSource = 0x2001,
  kTestSecondToneA = 0x2002,
  kTestSecondMatrix = 0x3001,
  kTestSecondToneB = 0x3002,
};

// Whether a test point stops before the given stage (so that the stage's tables are not read).
bool StopsBeforeMagnitudeGain(int32_t testPoint);
bool StopsBeforeSaturationGain(int32_t testPoint);
bool StopsBeforeLumaReduction(int32_t testPoint);
bool StopsBeforeSecondSource(int32_t testPoint);
bool RunsFullChain(int32_t testPoint);

}  // namespace xel::render
