// Lens restoration with what the host keeps and hands back: a recovery filter the host built itself (any
// grid, planes, kernel sizes and taps, entries or taps missing), or a filter the library made together
// with a damaged measurement record, lens record and prepared lens data. The picture, its area and the
// region come from the input as well.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "lens_otf_data.h"
#include "lens_recipe.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace {

using xel::fuzz::Damage;
using xel::fuzz::Input;

// A recovery filter in the host's own memory.
struct HostFilter {
  XelRecoveryFilter header{};
  std::vector<XelRecoveryFilterEntry> entries;
  std::vector<std::vector<double>> taps;
};

void BuildHostFilter(Input& in, HostFilter& f) {
  f.header.mode = in.Take<int8_t>();
  f.header.zoneColumns = in.Take<int8_t>() % 20;
  f.header.zoneRows = in.Take<int8_t>() % 16;
  f.header.planes = in.Take<uint8_t>() < 224 ? 3 : in.Take<int8_t>() % 6;
  const uint8_t doubles = in.Take<uint8_t>() % 11;
  for (uint8_t k = 0; k < doubles; ++k) f.header.radialStrength[k] = in.Take<double>();
  if (in.Take<uint8_t>() % 2) f.header.maxImageHeight = in.Take<double>();
  const int64_t count = int64_t{f.header.zoneColumns} * f.header.zoneRows * f.header.planes;
  if (count <= 0 || in.Take<uint8_t>() == 0xFF) return;  // no table
  f.entries.resize(static_cast<size_t>(count));
  f.taps.resize(f.entries.size());
  // Kernels of one shape by default, each entry may change it.
  const int8_t width = in.Take<int8_t>(), height = in.Take<int8_t>();
  for (size_t e = 0; e < f.entries.size(); ++e) {
    XelRecoveryFilterEntry& entry = f.entries[e];
    const uint8_t how = in.Take<uint8_t>();
    entry.width = how & 0x80 ? in.Take<int8_t>() : (width == 0 ? 1 : width);
    entry.height = how & 0x40 ? in.Take<int8_t>() : (height == 0 ? 1 : height);
    if (how & 0x20 || entry.width <= 0 || entry.height <= 0) continue;  // no taps
    std::vector<double>& taps = f.taps[e];
    taps.assign(size_t(entry.width) * size_t(entry.height), 0.0);
    taps[taps.size() / 2] = 1.0;  // a point, the input may overwrite a few taps
    for (uint8_t n = how & 0x7; n > 0; --n) taps[in.Take<uint16_t>() % taps.size()] = in.Take<double>();
    entry.taps = taps.data();
  }
  f.header.entries = f.entries.data();
}

// The recipe's lens data and a filter made from them once; the fuzzer never changes either.
struct Made {
  std::vector<uint8_t> lensData = xel::scene::MakeGaussianLensOtfData({});
  XelTamblinRequest request{};
  std::vector<uint8_t> prepared;
  XelRecoveryFilter* filter = nullptr;

  Made() {
    request = xel::scene::RecipeRestorationRequest(lensData);
    const XelImageArea area{0, 0, 64, 64};
    const XelAberrationMeasurement measurement{};
    std::vector<uint16_t> mosaic(64 * 64, 4000), out(mosaic.size());
    (void)XelCSApplyTamblin(mosaic.data(), {64, 64}, &area, nullptr, out.data(), &request, 75, 0, 0,
                            reinterpret_cast<const uint8_t*>(&measurement), sizeof measurement, nullptr, nullptr,
                            &filter, nullptr, 0, nullptr, nullptr);
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (XelCSPrepareTamblinRecoveryLensData(&request, 75, &block, &size) == 0 && block != nullptr)
      prepared.assign(block, block + size);
    XelCSReleaseData(block);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Made made;
  Input in(data, size);
  const uint8_t what = in.Take<uint8_t>();

  // The picture: a mosaic on black 2048, its area and, for a region request, the region.
  const uint32_t width = 8 + in.Take<uint8_t>() % 72, height = 8 + in.Take<uint8_t>() % 56;
  std::vector<uint16_t> mosaic(size_t{width} * height), output(mosaic.size());
  for (size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = uint16_t(2048 + (i * 2654435761u >> 20) % 3000);
  in.TakeBytes(mosaic.data(), std::min<size_t>(in.Take<uint8_t>(), mosaic.size()) * 2);
  XelImageArea area{0, 0, int32_t(width), int32_t(height)};
  if (in.Take<uint8_t>() % 4 == 0) in.TakeBytes(&area, sizeof area);
  XelRestoreRegion region{0, 0, area.width, area.height};
  XelTamblinRequest request = made.request;
  if (in.Take<uint8_t>() % 2) {
    request.processMode = 0;
    in.TakeBytes(&region, sizeof region);
    // The output holds the region; a region larger than the picture is refused before it is written.
    if (region.width > 0 && region.height > 0 && int64_t{region.width} * region.height <= int64_t(output.size()))
      output.resize(size_t(region.width) * size_t(region.height));
  }

  XelAberrationMeasurement measurement{};
  std::vector<uint8_t> record(reinterpret_cast<const uint8_t*>(&measurement),
                              reinterpret_cast<const uint8_t*>(&measurement) + sizeof measurement);
  XelLensColorAberrationRecord lens{};
  uint64_t hasLensRecord = 0;
  std::vector<uint8_t> block;
  HostFilter host;
  XelRecoveryFilter* filter = made.filter;
  if (what % 2 == 0) {
    BuildHostFilter(in, host);
    filter = &host.header;
  } else {
    Damage(in, record);
    hasLensRecord = in.Take<uint8_t>() % 2;
    in.TakeBytes(&lens, std::min<size_t>(in.Take<uint16_t>(), sizeof lens));
    if (in.Take<uint8_t>() % 2) {  // the prepared lens data in place of the optical-transfer data
      block = made.prepared;
      Damage(in, block);
      request.lensData = nullptr;
      request.lensDataSize = 0;
    }
  }
  if (output.size() < mosaic.size() && request.processMode == 1) output.resize(mosaic.size());

  XelRecoveryFilter* madeFilter = nullptr;
  uint8_t* newBlock = nullptr;
  uint32_t newBlockSize = 0;
  (void)XelCSApplyTamblin(mosaic.data(), {width, height}, &area, &region, output.data(), &request, 75, hasLensRecord, 0,
                          record.data(), uint32_t(record.size()), &lens, filter, &madeFilter,
                          block.empty() ? nullptr : block.data(), uint32_t(block.size()), &newBlock, &newBlockSize);
  XelCSTMB_ReleaseRecoveryFilter(&madeFilter);
  XelCSReleaseData(newBlock);

  // The host's filter copied into one of the library's and released.
  if (filter == &host.header) {
    XelRecoveryFilter* copy = nullptr;
    if (XelCSTMB_AllocRecoveryFilter(&copy) == 1) (void)XelCSTMB_CopyRecoveryFilter(&host.header, copy);
    XelCSTMB_ReleaseRecoveryFilter(&copy);
  }
  return 0;
}
