// Circuit 43: the level statistic of one fixed sensor window. For the few camera models that have such a
// window, it sums the samples of one Bayer phase inside it, row by row, and their squares, and writes
// the sums back to the host in the window-statistic record.
#include <algorithm>
#include <cstring>

#include "circuit/circuits.h"
#include "host/image.h"

namespace xel::circuit {
namespace {

struct SensorWindow {
  uint32_t firstColumn, endColumn;  // end = last + 1
  uint32_t firstRow, endRow;
};

constexpr SensorWindow kTopStrip{2228, 3508, 0, 16};
constexpr SensorWindow kLeftStrip{16, 143, 2302, 2462};

const SensorWindow* WindowOf(StatisticWindow window) {
  switch (window) {
    case StatisticWindow::kTopStrip:
      return &kTopStrip;
    case StatisticWindow::kLeftStrip:
      return &kLeftStrip;
    case StatisticWindow::kNone:
      break;
  }
  return nullptr;
}

// The phase (x AND 1) + 2 (y AND 1) of the summed samples, from the colour code of sample (0, 0).
uint32_t PhaseOfCode(uint32_t code) {
  switch (code) {
    case 1:
      return 1;
    case 3:
      return 3;
    case 4:
      return 2;
    default:
      return 0;
  }
}

// A row's sum stops growing here; the totals are limited to what the record's readers expect.
constexpr uint64_t kRowSumCap = 8388607;
constexpr uint64_t kSquareSumCap = 0xFFFFFFFFFFFFull;
constexpr uint64_t kTotalCap = 0x7FFFFFFFFull;

// Where the sums lie in the 980-byte record.
constexpr size_t kWindowFieldsAt = 904;
constexpr size_t kSquareSumAt = 920;
constexpr size_t kTotalAt = 928;

struct WindowSums {
  uint64_t squares = 0;
  uint64_t total = 0;
};

WindowSums SumWindow(PlaneView<const uint16_t> plane, const SensorWindow& w, uint32_t phase) {
  WindowSums sums;
  for (uint32_t y = w.firstRow; y < w.endRow; ++y) {
    if ((y & 1) != phase >> 1) continue;
    const uint16_t* row = plane.row(y);
    uint64_t rowSum = 0;
    for (uint32_t x = w.firstColumn + ((w.firstColumn ^ phase) & 1); x < w.endColumn; x += 2) {
      const uint64_t v = row[x];
      rowSum = std::min(rowSum + v, kRowSumCap);
      sums.squares += v * v;
    }
    sums.total += rowSum;
  }
  sums.squares = std::min(sums.squares, kSquareSumCap);
  sums.total = std::min(sums.total, kTotalCap);
  return sums;
}

}  // namespace

Status RunCircuit43(const CircuitCall& call, const CircuitSettings& settings) {
  const host::Settings host(call.settings);
  auto record = host.Get(host::property::kWindowStatistic);  // zeros when absent

  host::ImageInfo info;
  if (const Status s = host::GetImageInfo(call.source, &info); !IsOk(s)) return s;
  void* samples = nullptr;
  if (const Status s = host::GetImagePlane(call.source, 1, &samples); !IsOk(s) && s != Status::kImageMissing) return s;

  const SensorWindow* window = WindowOf(settings.traits->statisticWindow);
  if (window == nullptr) return Status::kOk;

  PlaneView<uint16_t> plane;
  if (samples == nullptr || !IsOk(host::GetPlaneView(call.source, info, 1, &plane)) ||
      plane.width() < window->endColumn || plane.height() < window->endRow)
    return Status::kInvalidArgument;

  const WindowSums sums = SumWindow(plane, *window, PhaseOfCode(settings.bayerPhase));
  std::memcpy(record.data() + kWindowFieldsAt, window, sizeof(*window));
  std::memcpy(record.data() + kSquareSumAt, &sums.squares, sizeof(sums.squares));
  std::memcpy(record.data() + kTotalAt, &sums.total, sizeof(sums.total));
  return host.Write(host::property::kWindowStatistic, record);
}

}  // namespace xel::circuit
