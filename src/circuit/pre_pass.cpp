// The pre-pass parses the host's block into the filter's record, has its kernels designed for the shot
// where the camera takes a designed filter, lets the camera model's own values override the rest, and
// runs the filter on a copy of each plane with the pre-pass black level added. A plane takes the result,
// with the level removed again, only when its filter run succeeded.

#include "circuit/pre_pass.h"

#include <cstring>
#include <memory>

#include "circuit/bayer_fir_sets.h"
#include "circuit/pre_pass_design.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "host/settings.h"
#include "stages/fir_correction.h"
#include "stages/tone.h"

namespace xel::circuit {
namespace {

namespace p = host::property;

// The block's size word is signed 16-bit, so a block holds at most 32767 bytes.
constexpr size_t kBlockSizeWord = 2;
constexpr size_t kBlendValueByte = 36;  // of the falloff settings

PlaneView<int16_t> AsSigned(PlaneView<uint16_t> plane) {
  return {reinterpret_cast<int16_t*>(plane.data()), plane.width(), plane.height(), plane.stride()};
}

// The filter's source: a copy of the plane with the level added.
Plane<int16_t> LevelledCopyOf(PlaneView<uint16_t> plane, int32_t level) {
  Plane<int16_t> copy = Plane<int16_t>::Create(plane.width(), plane.height());
  (void)stages::ApplyPlaneOffset(AsSigned(plane), copy.view(), level, false);
  return copy;
}

// The record for this call, or none when the pre-pass must not run.
std::unique_ptr<stages::BayerFirParams> PrepareRecord(const CircuitCall& call, const CircuitSettings& settings,
                                                      bool colourPlanes) {
  const auto& head = settings.bayerFirHead;
  const int16_t blockSize = int16_t(head[kBlockSizeWord] | (head[kBlockSizeWord + 1] << 8));
  Buffer<uint8_t> block;
  size_t blockBytes = 0;
  if (IsOk(settings.bayerFirHeadStatus) && blockSize > 0) {
    blockBytes = size_t(blockSize);
    block = AllocateBuffer<uint8_t>(blockBytes);
    std::memset(block.get(), 0, blockBytes);
    if (!IsOk(host::Settings(call.settings).ReadBytes(XEL_PROP_BAYER_FIR_BLOCK, block.get(), uint32_t(blockBytes))))
      block.reset();
  }
  // The colour-plane circuits of the picture itself need the host's block.
  if (!block && (call.circuit == 38 || call.circuit == 39)) return nullptr;

  auto record = std::make_unique<stages::BayerFirParams>();  // zeroed
  const Status parsed =
      stages::ParseBayerFirBlock(settings.bayerFirFallbackRead, {block.get(), block ? blockBytes : 0}, record.get(),
                                 settings.traits->bayerFir.levels, settings.prePassBlackLevel);
  // Circuit 42's colour planes go no further without a usable block.
  if (!IsOk(parsed) && colourPlanes && call.circuit == 42) return nullptr;
  // A failed design leaves the parsed record, or one the filter refuses.
  (void)DesignPrePassRecoveryFilter(call, settings, record.get());
  const stages::FirModelInputs model{
      settings.prePassBlackLevel, uint16_t(settings.prePassLevelCode),
      settings.developFlag == p::kDevelopFlagSecondSets,
      int16_t(settings.falloffSettings[kBlendValueByte] | (settings.falloffSettings[kBlendValueByte + 1] << 8))};
  const bool derived = stages::DeriveBayerFirModelParams(record.get(), settings.traits->bayerFir, model);
  if (!IsOk(parsed)) return nullptr;
  // Without a block and without the model's values the record has no ranges at all: every sample would
  // be held to 0.
  if (!block && !derived) return nullptr;
  return record;
}

stages::BayerFirCorrection MakeCorrection(const CircuitCall& call, const stages::BayerFirParams& record,
                                          CXel4PartProgress* reporter) {
  stages::BayerFirCorrection c;
  c.params = &record;
  c.reporter = reporter;
  c.callback = call.progress;
  c.callbackMode = 2;
  c.callbackContext = call.progressContext;
  return c;
}

// Takes the result into the plane, the level removed.
void CommitResult(const Plane<int16_t>& result, int32_t level, PlaneView<uint16_t> plane) {
  (void)stages::ApplyPlaneOffset(result.view(), AsSigned(plane), WrapSub(0, level), false);
}

Status CorrectMosaic(const CircuitCall& call, const stages::BayerFirParams& record, int32_t level,
                     const PrePassPlanes& planes) {
  const PlaneView<uint16_t> mosaic = planes.mosaic;
  if (!stages::IsBayerFirRecordUsable(record, mosaic.width(), mosaic.height())) return Status::kOk;
  const Plane<int16_t> source = LevelledCopyOf(mosaic, level);
  Plane<int16_t> result = Plane<int16_t>::Create(mosaic.width(), mosaic.height());
  stages::BayerFirCorrection c = MakeCorrection(call, record, planes.reporter);
  c.source = source.view();
  c.output = result.view();
  c.bayerMode = true;
  if (const Status s = stages::RunBayerFirCorrection(c); !IsOk(s)) return s;
  CommitResult(result, level, mosaic);
  return Status::kOk;
}

// Plane 7 first, without guides; its input and result guide planes 6 and 8. Each plane uses its own
// site's set for all three.
Status CorrectColourPlanes(const CircuitCall& call, const stages::BayerFirParams& record, int32_t level,
                           const PrePassPlanes& planes) {
  struct Order {
    int index;  // into planes.colours
    int32_t mode;
  };
  constexpr Order kOrder[3] = {{1, 7}, {0, 6}, {2, 8}};
  for (const PlaneView<uint16_t>& plane : planes.colours)
    if (plane.empty() || plane.width() != planes.colours[0].width() || plane.height() != planes.colours[0].height())
      return Status::kOk;
  const size_t width = planes.colours[0].width(), height = planes.colours[0].height();
  if (!stages::IsBayerFirRecordUsable(record, width, height)) return Status::kOk;

  auto own = std::make_unique<stages::BayerFirParams>();
  // The planes one plane's run frees (its marks and pass 2's plane, and for plane 6 its copy and result
  // too) serve the next plane's, whose pages the system then does not clear again. A block is kept only
  // until a request that it cannot serve, so the call holds no more at once than without the scope; the
  // marks and pass 2's plane are therefore asked for first, where the blocks they left are still kept.
  const BlockReuseScope reuse;
  Plane<int16_t> guideBefore, guideAfter;
  for (const Order& order : kOrder) {
    *own = record;
    ReplicateBayerFirColorSet(own.get(), order.mode);
    const PlaneView<uint16_t> plane = planes.colours[size_t(order.index)];
    Plane<uint8_t> marks;
    if (own->maskEnable != 0 || own->guideEnable != 0) marks = Plane<uint8_t>::Create(width, height);
    Plane<int16_t> work = Plane<int16_t>::Create(width, height);
    Plane<int16_t> source = LevelledCopyOf(plane, level);
    Plane<int16_t> result = Plane<int16_t>::Create(width, height);
    stages::BayerFirCorrection c = MakeCorrection(call, *own, planes.reporter);
    c.source = source.view();
    c.output = result.view();
    c.bayerMode = false;
    c.guideBefore = guideBefore.view();
    c.guideAfter = guideAfter.view();
    c.marks = marks.view();
    c.work = work.view();
    if (const Status s = stages::RunBayerFirCorrection(c); !IsOk(s)) return s;
    CommitResult(result, level, plane);
    if (guideBefore.empty()) {
      guideBefore = std::move(source);
      guideAfter = std::move(result);
    }
  }
  return Status::kOk;
}

}  // namespace

Status RunBayerPrePass(const CircuitCall& call, const CircuitSettings& settings, const PrePassPlanes& planes) {
  if (!settings.prePassEnabled) return Status::kOk;
  const std::unique_ptr<stages::BayerFirParams> record = PrepareRecord(call, settings, planes.mosaic.empty());
  if (!record) return Status::kOk;
  const int32_t level = settings.prePassBlackLevel;
  return planes.mosaic.empty() ? CorrectColourPlanes(call, *record, level, planes)
                               : CorrectMosaic(call, *record, level, planes);
}

}  // namespace xel::circuit
