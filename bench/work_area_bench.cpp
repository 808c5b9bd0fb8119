// The combined development's first work area copied out of a 24 MP mosaic into fresh memory, on the
// benchmark's threads and on one, beside a plain copy of the same bytes into fresh memory: the floor of a
// pass that reads a plane and first touches another of the same size.
#include <algorithm>
#include <cstring>
#include <memory>

#include "circuit/work_area.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/rows.h"
#include "harness.h"

namespace xel::bench {
namespace {

// The scene's green as a mosaic, and the area the combined development takes around the whole picture.
const Plane<uint16_t>& Mosaic() {
  static const Plane<uint16_t> mosaic = [] {
    Plane<uint16_t> plane = Plane<uint16_t>::Create(kWidth, kHeight);
    for (size_t y = 0; y < kHeight; ++y) std::memcpy(plane.row(y), &Scene().green[y * kWidth], kWidth * 2);
    return plane;
  }();
  return mosaic;
}

circuit::WorkAreaGeometry AreaGeometry() {
  return circuit::ComputeWorkAreaGeometry(kWidth, kHeight, {0, 0, int32_t(kWidth), int32_t(kHeight)}, 0, 0,
                                          {16, 128, 0});
}

void WorkAreaCopy(benchmark::State& state, int threads) {
  const circuit::WorkAreaGeometry g = AreaGeometry();
  MeasureOnPool(state, threads, [&] {
    circuit::PackedWorkArea area = circuit::CopyIntoPackedWorkArea(Mosaic().view(), g);
    benchmark::DoNotOptimize(area.samples.get());
  });
}
void work_area_copy(benchmark::State& state) { WorkAreaCopy(state, kThreads); }
void work_area_copy_1_thread(benchmark::State& state) { WorkAreaCopy(state, 1); }

// The same bytes copied row by row into a fresh block, each thread taking one band of rows: the floor of a
// pass that reads one plane and first writes another.
void PlainCopy(benchmark::State& state, int threads) {
  const circuit::WorkAreaGeometry g = AreaGeometry();
  const PlaneView<const uint16_t> source = Mosaic().view();
  MeasureOnPool(state, threads, [&] {
    Buffer<uint16_t> block = AllocateBuffer<uint16_t>(size_t{g.width} * g.height);
    uint16_t* const out = block.get();
    ForEachRowRange(PoolRows{0, int(g.height)}, [&](int first, int end) {
      for (int y = first; y < end; ++y)
        std::memcpy(out + size_t(y) * g.width, source.row(size_t(std::min<int>(y, kHeight - 1))),
                    std::min<size_t>(g.width, kWidth) * 2);
    });
    benchmark::DoNotOptimize(block.get());
  });
}
void work_area_plain_copy(benchmark::State& state) { PlainCopy(state, kThreads); }
void work_area_plain_copy_1_thread(benchmark::State& state) { PlainCopy(state, 1); }

XEL_BENCHMARK(work_area_copy);
XEL_BENCHMARK(work_area_copy_1_thread);
XEL_BENCHMARK(work_area_plain_copy);
XEL_BENCHMARK(work_area_plain_copy_1_thread);

}  // namespace
}  // namespace xel::bench
