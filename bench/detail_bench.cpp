// The detail circuits on the whole scene: 44 with its default (adaptive) coring, 45 with its own band on
// and circuit 44's output as the detail plane.
#include <cstring>
#include <memory>
#include <vector>

#include "detail/detail_params.h"
#include "harness.h"
#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::bench {
namespace {

using reference::Image;

std::shared_ptr<Image> Planes(int32_t format, int planes) {
  auto image = Image::Make16(kWidth, kHeight);
  std::vector<uint32_t> ids;
  for (int p = 0; p < planes; ++p) ids.push_back(uint32_t(p + 1));
  image->DescribeRecord(format, 1, 16, ids);
  return image;
}

void Fill(Image& image, uint32_t id, const std::vector<uint16_t>& samples) {
  for (uint32_t y = 0; y < kHeight; ++y)
    std::memcpy(image.Row<uint16_t>(id, y), samples.data() + size_t{y} * kWidth, kWidth * 2);
}

struct DetailScene {
  reference::Settings settings;
  std::shared_ptr<Image> rgbl = Planes(5, 4), detail = Planes(1, 1), ycc = Planes(2, 3), rgb = Planes(2, 3);
  int32_t region[4] = {0, 0, int32_t(kWidth), int32_t(kHeight)};

  DetailScene() {
    const auto& s = Scene();
    std::vector<uint16_t> luma(s.red.size());
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint16_t((s.red[i] + 2 * s.green[i] + s.blue[i]) / 4);
    Fill(*rgbl, 1, s.red);
    Fill(*rgbl, 2, s.green);
    Fill(*rgbl, 3, s.blue);
    Fill(*rgbl, 4, luma);
    Fill(*ycc, 1, luma);
    std::vector<uint8_t> block(detail::kDetailBlockBytes, 0);
    const detail::MultiBandSection multi = detail::DefaultMultiBandSection();
    detail::SingleBandSection single = detail::DefaultSingleBandSection();
    single.detailWeight = 256;
    std::memcpy(block.data() + detail::kMultiBandSectionOffset, &multi, sizeof(multi));
    std::memcpy(block.data() + detail::kSingleBandSectionOffset, &single, sizeof(single));
    settings.SetBytes(XEL_PROP_DETAIL_PARAMS, block.data(), block.size());
    settings.Set<uint32_t>(XEL_PROP_DETAIL_ON, 1);
  }
  uint32_t Run(uint32_t circuit, Image& source, Image* second, Image& destination) {
    return XelCSProcessImageProcessingCircuit(circuit, settings.handle(), source.handle(),
                                              second ? second->handle() : nullptr, nullptr, destination.handle(),
                                              region, nullptr, nullptr, nullptr, nullptr);
  }
};

DetailScene& Shared() {
  static DetailScene scene;
  return scene;
}

void circuit44(benchmark::State& state) {
  DetailScene& s = Shared();
  Measure(state, [&] { return s.Run(44, *s.rgbl, nullptr, *s.detail); });
}

void circuit45(benchmark::State& state) {
  DetailScene& s = Shared();
  Measure(state, [&] { return s.Run(45, *s.ycc, s.detail.get(), *s.rgb); });
}

XEL_BENCHMARK(circuit44);
XEL_BENCHMARK(circuit45);

}  // namespace
}  // namespace xel::bench
