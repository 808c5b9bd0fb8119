// Circuit 34: the colour-fringe filter over four 16-bit planes, the source's planes 8, 7 and 6 being the
// filter's B, G and R. The filter reads the source's planes in place and writes the destination's planes
// 8 and 6, copying 7 and 9 in the same pass, once nothing can fail: a failure leaves the destination as it
// was. The cameras that take the band filter, and a destination that shares memory with the source or
// whose planes share memory with one another, go through one image of four samples per pixel (planes 8, 7,
// 6, 9) filtered into a copy and scattered back.
#include <algorithm>
#include <array>
#include <cstring>

#include "circuit/circuits.h"
#include "circuit/work_area.h"
#include "core/plane.h"
#include "core/rows.h"
#include "host/image.h"
#include "stages/fringe_filter.h"

namespace xel::circuit {
namespace {

constexpr std::array<uint32_t, 4> kPlaneIds = {6, 7, 8, 9};
constexpr int32_t kFilterMargin = 21;  // the filter's region starts this far inside the top-left corner

struct FourPlanes {
  host::ImageInfo info;
  std::array<PlaneView<uint16_t>, 4> planes;  // by kPlaneIds
};

// 3 for a plane the host does not give.
Status GetFourPlanes(XelHandle image, FourPlanes* out) {
  for (size_t i = 0; i < kPlaneIds.size(); ++i)
    if (!IsOk(host::GetPlaneView(image, out->info, kPlaneIds[i], &out->planes[i]))) return Status::kOutOfMemory;
  return Status::kOk;
}

int32_t FilterGain(const CircuitSettings& settings) {
  return settings.developFlag == host::property::kDevelopFlagSecondSets ? 8 : 4;
}

// The bytes from a plane's first sample to just past its last.
struct ByteSpan {
  uintptr_t begin, end;
};
ByteSpan SpanOf(PlaneView<const uint16_t> plane) {
  const auto first = reinterpret_cast<uintptr_t>(plane.row(0));
  const auto last = reinterpret_cast<uintptr_t>(plane.row(plane.height() - 1));
  return {std::min(first, last), std::max(first, last) + plane.width() * sizeof(uint16_t)};
}
bool Overlap(PlaneView<const uint16_t> a, PlaneView<const uint16_t> b) {
  const ByteSpan x = SpanOf(a), y = SpanOf(b);
  return x.begin < y.end && y.begin < x.end;
}
// Whether a destination plane shares memory with a source plane or with another destination plane. Those
// take the packed road, which reads the whole source before it writes and then writes each pixel's four
// samples in plane order (8, 7, 6, 9), so that of two planes over one buffer the later holds; the planes
// road reads the source as it writes, and lowers B and R after G and plane 9 are copied.
bool ShareMemory(const std::array<PlaneView<const uint16_t>, 4>& input,
                 const std::array<PlaneView<uint16_t>, 4>& planes) {
  for (size_t i = 0; i < planes.size(); ++i) {
    for (const PlaneView<const uint16_t>& in : input)
      if (Overlap(planes[i], in)) return true;
    for (size_t j = 0; j < i; ++j)
      if (Overlap(planes[i], planes[j])) return true;
  }
  return false;
}

// The filter over a packed copy of the picture, scattered back once it has run.
Status FilterPackedCopy(const std::array<PlaneView<const uint16_t>, 4>& input,
                        const std::array<PlaneView<uint16_t>, 4>& planes, const CircuitSettings& settings) {
  const size_t width = planes[0].width(), height = planes[0].height();
  // The packed source and the copy the filter writes into, filled in one pass over the rows.
  Plane<uint16_t> source = Plane<uint16_t>::Create(4 * width, height);
  Plane<uint16_t> filtered = Plane<uint16_t>::Create(4 * width, height);
  ForEachRow(static_cast<int>(height), [&](int y) {
    uint16_t* out = source.row(size_t(y));
    std::array<const uint16_t*, 4> in;
    for (int c = 0; c < 4; ++c) in[c] = input[c].row(size_t(y));
    for (size_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) out[4 * x + c] = in[c][x];
    std::memcpy(filtered.row(size_t(y)), out, 4 * width * sizeof(uint16_t));
  });

  // The request's run flag stays unset, so it never stops the filter: nothing in this circuit asks it to.
  stages::FringeFilterRequest request;
  request.destination = {filtered.view(), 4};
  request.source = {PlaneView<const uint16_t>(source.view()), 4};
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  request.region = {kFilterMargin, kFilterMargin, w - kFilterMargin, h - kFilterMargin};
  request.gain = FilterGain(settings);
  request.camera = settings.traits->bandFilter;
  request.level = 0;
  request.sensitivity = static_cast<int32_t>(settings.isoSpeed);
  if (!IsOk(stages::RunRgbFilterStep(request))) return Status::kOutOfMemory;

  const InterleavedPixels pixels{filtered.row(0), static_cast<size_t>(filtered.view().stride()) * sizeof(uint16_t),
                                 width, height};
  ScatterFourChannels(pixels, 0, 0, 0, 0, planes);
  return Status::kOk;
}

}  // namespace

Status RunRgbFilterCircuitStep(const std::array<PlaneView<const uint16_t>, 4>& input,
                               const std::array<PlaneView<uint16_t>, 4>& planes, const CircuitSettings& settings) {
  if (planes[0].width() == 0 || planes[0].height() == 0) return Status::kOk;
  if (settings.traits->bandFilter.replacesFringeStep || ShareMemory(input, planes))
    return FilterPackedCopy(input, planes, settings);
  stages::FringePlanesRequest request;  // its run flag stays unset, as above
  request.source = {input[0], input[1], input[2]};
  request.destination = {planes[0], planes[2]};
  request.unchanged = {{{input[1], planes[1]}, {input[3], planes[3]}}};
  request.gain = FilterGain(settings);
  return IsOk(stages::RunFringeFilter(request)) ? Status::kOk : Status::kOutOfMemory;
}

Status RunCircuit34(const CircuitCall& call, const CircuitSettings& settings) {
  FourPlanes source, destination;
  if (const Status s = host::GetImageInfo(call.source, &source.info); !IsOk(s)) return s;
  if (const Status s = host::GetImageInfo(call.destination, &destination.info); !IsOk(s)) return s;
  if (!IsOk(GetFourPlanes(call.source, &source)) || !IsOk(GetFourPlanes(call.destination, &destination)))
    return Status::kOutOfMemory;
  const size_t width = destination.planes[0].width(), height = destination.planes[0].height();
  if (source.planes[0].width() < width || source.planes[0].height() < height) return Status::kInvalidArgument;
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  std::array<PlaneView<const uint16_t>, 4> in;
  for (size_t i = 0; i < kPlaneIds.size(); ++i) in[i] = source.planes[i].crop(0, 0, width, height);
  const auto& d = destination.planes;
  return RunRgbFilterCircuitStep({in[2], in[1], in[0], in[3]}, {d[2], d[1], d[0], d[3]}, settings);
}

}  // namespace xel::circuit
