// Circuit 46 without plug-in D beside the library: all of its own work runs, the gain window is written,
// and the answer is 10.
#include <vector>

#include "circuit_host.h"
#include "core/camera_model.h"

namespace xel::circuit {
namespace {

using testing::CircuitTest;

// Runs circuit 46 once with a region and once without, on 100 by 100 images held by the reference
// host. The first run must overwrite every sample of the second image's plane 1, leave planes 6 to
// 9 of the destination at 0 and still answer 10. The settings have to be in place before that run,
// because the circuit takes its gains and tone curve from them.
class Circuit46WithoutPlugin : public CircuitTest {};

TEST_F(Circuit46WithoutPlugin, WritesTheGainWindowAndAnswersTen) {
  constexpr uint32_t kSide = 100;
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(100));
  settings.SetBytes(XEL_PROP_NR_WHITE_BALANCE, gains, sizeof(gains));
  settings.SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof(gains));
  std::vector<uint32_t> tone(131072);
  // The curve doubles its index and goes flat at the top: entry 1000 is 2000, and every entry from
  // 32767 on is 65534.
  for (uint32_t i = 0; i < tone.size(); ++i) tone[i] = 2 * std::min(i, 32767u);
  settings.SetBytes(XEL_PROP_GAIN_TONE_CURVE, tone.data(), tone.size() * sizeof(uint32_t));

  auto source = reference::Image::Make16(kSide, kSide);
  auto second = reference::Image::Make16(kSide, kSide);
  auto destination = reference::Image::Make16(kSide, kSide);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      // A grain the luminance input lacks.
      const int16_t grain = int16_t(((x * 7 + y * 13) % 17) * 20);
      // Plane 9 is flat, while 10 and 11 carry a grain of 0 to 320. At x = 1, y = 0 the grain is 7
      // x 20 = 140, giving 3000, 3140 and 1140.
      source->Row<int16_t>(9, y)[x] = 3000;
      source->Row<int16_t>(10, y)[x] = int16_t(3000 + grain);
      source->Row<int16_t>(11, y)[x] = int16_t(1000 + grain);
      second->Row<uint16_t>(1, y)[x] = 0xaaaa;
    }
  for (uint32_t id = 6; id <= 9; ++id) destination->Plane(id);
  const int32_t region[4] = {0, 0, int32_t(kSide), int32_t(kSide)};
  EXPECT_EQ(Run(46, source.get(), second.get(), nullptr, destination.get(), region), 10u);
  // Counts the samples that no longer hold the 0xaaaa marker; a result that happened to equal
  // 0xaaaa would count as not written.
  int written = 0;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) written += second->Row<uint16_t>(1, y)[x] != 0xaaaa;
  EXPECT_EQ(written, int(kSide * kSide));
  for (uint32_t id = 6; id <= 9; ++id)
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) ASSERT_EQ(destination->Row<uint16_t>(id, y)[x], 0) << id;

  // Without a region there is nothing to copy.
  EXPECT_EQ(Run(46, source.get(), second.get(), nullptr, destination.get()), 96u);
}

}  // namespace
}  // namespace xel::circuit
