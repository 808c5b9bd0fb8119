// The restoration driver. Whole-frame requests restore a copy of the whole buffer; region requests a copy
// of the region widened by 32 pixels on each side (so that the kernels see real samples), starting on the
// same mosaic phase as the buffer.
#include "lens/tamblin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/camera_traits.h"
#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/plane.h"
#include "core/system_properties.h"
#include "core/thread_pool.h"
#include "host/callbacks.h"
#include "host/optical_center_shift.h"
#include "host/properties.h"
#include "host/settings.h"
#include "lens/aberration_curves.h"
#include "lens/aberration_measure.h"
#include "lens/debug_settings.h"
#include "lens/filter_creation.h"
#include "lens/recovery_design.h"
#include "lens/recovery_filter.h"
#include "lens/restoration.h"
#include "xel/properties.h"

namespace xel::lens {
namespace {

constexpr int32_t kRegionReach = 32;  // pixels of real samples around a region
constexpr int32_t kSmallestAreaWidth = 14, kSmallestAreaHeight = 10;

bool Inside(int64_t start, int64_t length, int64_t limit) {
  return start >= 0 && length > 0 && start + length <= limit;
}

// The reference knots of a lens without a record of its own: no red shift, blue a little outward.
void WriteDefaultKnots(XelLensColorAberrationRecord& record) {
  static constexpr uint16_t kBlue[6] = {16384, 16395, 16354, 16452, 16631, 16780};
  static constexpr int16_t kPositions[6] = {0, 1136, 2271, 3218, 3786, 4095};
  for (int k = 0; k < 6; ++k) {
    record.redKnots[k] = 16384;
    record.blueKnots[k] = kBlue[k];
    record.knotPositions[k] = kPositions[k];
  }
}

Status CheckCall(const TamblinCall& call) {
  const XelTamblinRequest* r = call.request;
  if (r == nullptr || !(call.amount > 0 && call.amount <= 100)) return Status::kInvalidArgument;
  if (static_cast<uint16_t>(r->pixelPitchNm) == 0) return Status::kInvalidArgument;
  if (call.image == nullptr) return Status::kOk;
  if (call.measurement.empty() || call.output == nullptr || call.madeFilter == nullptr) return Status::kInvalidArgument;
  for (uint32_t gain : r->gain)
    if (static_cast<uint16_t>(gain) == 0) return Status::kInvalidArgument;
  const XelImageArea& a = call.area;
  if (call.width == 0 || call.height == 0 || call.width > 0xFFFF || call.height > 0xFFFF ||
      !Inside(a.left, a.width, call.width) || !Inside(a.top, a.height, call.height) || a.width < kSmallestAreaWidth ||
      a.height < kSmallestAreaHeight)
    return Status::kInvalidArgument;
  if (r->processMode != 1) {
    const XelRestoreRegion& g = call.region;
    if (!Inside(int64_t{a.left} + g.left, g.width, call.width) ||
        !Inside(int64_t{a.top} + g.top, g.height, call.height))
      return Status::kInvalidArgument;
  }
  return Status::kOk;
}

// The part of the buffer a region request restores, in effective-area coordinates.
struct Working {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

Working ExpandRegion(const TamblinCall& call) {
  const XelImageArea& a = call.area;
  Working w;
  w.left = call.region.left - kRegionReach;
  w.top = call.region.top - kRegionReach;
  if ((a.left + w.left) % 2 != 0) ++w.left;
  if ((a.top + w.top) % 2 != 0) ++w.top;
  w.left = std::max(w.left, -a.left);
  w.top = std::max(w.top, -a.top);
  // Ends at the buffer's last column and row.
  w.width =
      std::min<int32_t>(call.region.width + 2 * kRegionReach, static_cast<int32_t>(call.width) - (a.left + w.left));
  w.height =
      std::min<int32_t>(call.region.height + 2 * kRegionReach, static_cast<int32_t>(call.height) - (a.top + w.top));
  return w;
}

// The lens data of a call, with the amount and focus ratio the restoration takes.
struct CallLens {
  LensOtfData otf;
  RecoveryLensData lensData;
  double amount = 0, focusRatio = 0;
  bool blockInUse = false;
};

// The host's optical-transfer data always win over a block; a block alone brings its own amount and
// condition parameter. 7 when neither is given (or only a block that does not import). Data that hold
// no entry or do not load are kept as no data at all: the design then fails for the lack of them.
Status ChooseLensData(const TamblinCall& call, const LensDesignTables& tables, CallLens& lens) {
  const XelTamblinRequest& r = *call.request;
  lens.amount = call.amount;
  lens.focusRatio = r.focusRatio;
  ResetRecoveryLensData(lens.lensData, lens.amount, lens.focusRatio);
  const bool hasOtf = r.lensDataSize != 0 && r.lensData != nullptr;
  if (!call.block.empty() && ImportRecoveryLensData(call.block, lens.lensData) && !hasOtf) {
    lens.blockInUse = true;
    lens.amount = std::trunc(lens.lensData.amount);
    lens.focusRatio = lens.lensData.requestParameter;
  }
  if (hasOtf) {
    ResetRecoveryLensData(lens.lensData, lens.amount, lens.focusRatio);
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(r.lensData), r.lensDataSize);
    if (!IsOk(LoadLensOtfData(bytes, r.extenderCode, r.lensId, tables, lens.otf))) {
      lens.otf = LensOtfData{};
      lens.otf.requestedLensKey = r.lensId;
      lens.otf.requestedExtender = r.extenderCode;
    }
  } else if (!lens.blockInUse) {
    return Status::kNotSupported;
  }
  return Status::kOk;
}

// The lens condition of the request and the design inputs that go with it.
FilterCreationInput DescribeFilterDesign(const XelTamblinRequest& r, CallLens& lens,
                                         const LensDebugSettings* developer) {
  const double focusReference =
      lens.blockInUse || lens.otf.focusTable.empty() ? lens.lensData.focusReference : lens.otf.focusTable.front();
  const auto subjectDistance = r.subjectDistanceOverride == 1
                                   ? static_cast<int16_t>(r.subjectDistance)
                                   : static_cast<int16_t>(TruncateToInt32(lens.focusRatio * focusReference / 1024));
  FilterCreationInput design;
  design.condition.lensId = r.lensId;
  design.condition.extenderCode = r.extenderCode;
  design.condition.focalLength = static_cast<float>(r.focalLengthMm);
  design.condition.subjectDistance = std::max<int16_t>(subjectDistance, 0);
  design.condition.fNumber = r.fNumber10 / 10.0;
  design.condition.cameraModelIndex = static_cast<int32_t>(r.cameraModelIndex);
  // The design reads the index as a signed word: a negative one is below every model.
  const CameraTraits& camera = CameraTraitsOfSignedIndex(design.condition.cameraModelIndex);
  design.condition.camera = camera.lens;
  design.pedestalRule = camera.restorationPedestal;
  design.condition.samplingDensity = 1000000.0 / static_cast<uint16_t>(r.pixelPitchNm);
  design.amount = TruncateToInt32(lens.amount);
  design.isoSpeed = r.isoSpeed;
  design.focusReference = focusReference;
  design.settings = r.settings;
  design.otf = &lens.otf;
  design.lensData = &lens.lensData;
  design.fNumber = design.condition.fNumber;
  design.subjectDistance = subjectDistance;
  design.developer = developer;
  return design;
}

// Hands out the prepared lens data when the host passed no block; none when nothing was prepared.
void HandOutBlock(const TamblinCall& call, const RecoveryLensData& lensData) {
  if (call.block.data() != nullptr || call.newBlock == nullptr || call.newBlockSize == nullptr) return;
  const size_t bytes = RecoveryLensDataBytes(lensData);
  if (bytes == 0) return;
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));  // the host frees it with XelCSReleaseData
  if (block == nullptr) return;
  WriteRecoveryLensData(lensData, {block, bytes});
  *call.newBlock = block;
  *call.newBlockSize = static_cast<uint32_t>(bytes);
}

// The working copy, rows packed: the whole buffer, or the widened region.
void CopyInWorkingArea(const TamblinCall& call, const Working& work, PlaneView<uint16_t> mosaic) {
  const PlaneView<const uint16_t> image(call.image, call.width, call.height, static_cast<ptrdiff_t>(call.width));
  const bool wholeFrame = call.request->processMode == 1;
  const auto left = static_cast<size_t>(wholeFrame ? 0 : call.area.left + work.left);
  const auto top = static_cast<size_t>(wholeFrame ? 0 : call.area.top + work.top);
  CopyPlane(image.crop(left, top, mosaic.width(), mosaic.height()), mosaic);
}

// The restored copy into the output: the whole buffer, or the region packed.
void CopyOutRestored(const TamblinCall& call, const Working& work, PlaneView<const uint16_t> mosaic) {
  const PlaneView<const uint16_t> restored =
      call.request->processMode == 1
          ? mosaic
          : mosaic.crop(static_cast<size_t>(call.region.left - work.left),
                        static_cast<size_t>(call.region.top - work.top), static_cast<size_t>(call.region.width),
                        static_cast<size_t>(call.region.height));
  CopyPlane(restored, PlaneView<uint16_t>(call.output, restored.width(), restored.height(),
                                          static_cast<ptrdiff_t>(restored.width())));
}

// What the restoration stages take of the request: the processed area and where it lies, the levels and
// gains of the mosaic, and the camera's words.
RestorationRequest DescribeRestoration(const TamblinCall& call, const Working& work, const CameraTraits& camera,
                                       PlaneView<uint16_t> mosaic) {
  const XelTamblinRequest& r = *call.request;
  const bool wholeFrame = r.processMode == 1;
  RestorationRequest restore;
  restore.mosaic = mosaic;
  restore.area = wholeFrame ? SampleRect{call.area.left, call.area.top, call.area.width, call.area.height}
                            : SampleRect{0, 0, work.width, work.height};
  restore.frameWidth = call.area.width;
  restore.frameHeight = call.area.height;
  restore.regionX = wholeFrame ? 0 : work.left;
  restore.regionY = wholeFrame ? 0 : work.top;
  restore.wholeFrame = wholeFrame;
  for (int c = 0; c < 4; ++c) {
    restore.black[c] = static_cast<int16_t>(r.black[c]);
    restore.gain[c] = static_cast<uint16_t>(r.gain[c]);
  }
  restore.whiteLevel = static_cast<int16_t>(r.whiteLevel);
  restore.recoveryReadsOutside = static_cast<int32_t>(r.cameraModelIndex) > 0;  // the index as a signed word
  restore.pedestalRule = camera.restorationPedestal;
  restore.camera = camera.lens;
  restore.isoSpeed = r.isoSpeed;
  restore.caLevel = r.caLevel;
  restore.saturationLevel = r.saturationLevel;
  restore.ratioRed = r.ratioRed / 1024.0;
  restore.ratioBlue = r.ratioBlue / 1024.0;
  restore.fNumber = r.fNumber10 / 10.0;
  restore.pixelPitchNm = static_cast<uint16_t>(r.pixelPitchNm);
  return restore;
}

// The state the host gives for a property: 1 when present, 0 when it says nothing.
uint32_t PresenceState(XelHandle handle, uint32_t id) {
  uint32_t state = 0;
  if (const XelQueryPropertyFn query = host::Callbacks().queryProperty; query != nullptr) query(handle, id, &state);
  return state;
}

}  // namespace

RestorationHostSettings ReadRestorationHostSettings(XelHandle handle, bool lateral) {
  RestorationHostSettings read;
  if (handle == nullptr) return read;
  read.present = true;
  const host::Settings settings(handle);
  if (lateral) {
    const host::ImageHandlerTable& host = host::Callbacks();
    host::GetOpticalCenterShift(handle, host.getProperty, host.setProperty, host.queryProperty, &read.opticalShiftX,
                                &read.opticalShiftY, 0);
    const std::array<uint16_t, 4> valid = settings.Get(host::property::kLensValidArea);
    read.lensValidArea = {valid[0], valid[1], valid[2], valid[3]};
    // Any state but 0 counts the centre record as present here, so that the colours take no pre-shift.
    if (PresenceState(handle, host::property::kCentreRecord.id) == 0) {
      const host::property::AberrationShiftRecord shift = settings.Get(host::property::kAberrationShift);
      if (shift.enable != 0) {
        read.preShift = true;
        read.preShiftRed[0] = shift.redShiftX;
        read.preShiftRed[1] = shift.redShiftY;
        read.preShiftBlue[0] = shift.blueShiftX;
        read.preShiftBlue[1] = shift.blueShiftY;
      }
    }
  }
  read.centreShiftOn = settings.Get(host::property::kCentreShiftOn) != 0;
  if (read.centreShiftOn) read.centreShiftSize = settings.Get(host::property::kCentreShiftSize);
  return read;
}

Status RunTamblinRecovery(const TamblinCall& call) {
  if (const Status checked = CheckCall(call); !IsOk(checked)) return checked;
  const std::shared_ptr<CRVTThread> pool = CRVTThread::GetInstance();  // held for the whole call
  const XelTamblinRequest& r = *call.request;
  const bool developer = GetLibraryModeWord() != 0;
  const std::optional<LensDebugSettings> settingsRead = ReadLensDebugConfig();  // once per call
  const LensDebugSettings* developerSettings = settingsRead ? &*settingsRead : nullptr;

  const CameraTraits& camera = CameraTraitsOfIndex(r.cameraModelIndex);

  Buffer<AberrationCurves> curves;
  if (call.image != nullptr) {
    curves = AllocateBuffer<AberrationCurves>(1);
    if (const Status s =
            EstimateAberrationCurves(call.measurement, call.lensRecord, camera.lens, developerSettings, curves[0]);
        !IsOk(s))
      return s;
  }

  CallLens lens;
  if (const Status s = ChooseLensData(call, ShippedLensDesignTables(), lens); !IsOk(s)) return s;

  XelLensColorAberrationRecord lensRecord{};
  if (developer && call.lensRecord != nullptr) lensRecord = *call.lensRecord;
  lensRecord.lensId = r.lensId;
  if (call.defaultKnots) WriteDefaultKnots(lensRecord);

  FilterCreationInput design = DescribeFilterDesign(r, lens, developerSettings);
  if (call.image == nullptr) {
    const Status prepared = PrepareRecoveryLensData(design);
    if (!IsOk(prepared)) return Status::kStageFailed;
    HandOutBlock(call, lens.lensData);
    return Status::kOk;
  }

  Working work{0, 0, static_cast<int32_t>(call.width), static_cast<int32_t>(call.height)};
  if (r.processMode != 1) work = ExpandRegion(call);
  const auto W = static_cast<size_t>(work.width), H = static_cast<size_t>(work.height);
  Buffer<uint16_t> copy = AllocateBuffer<uint16_t>(W * H);
  const PlaneView<uint16_t> mosaic(copy.get(), W, H, static_cast<ptrdiff_t>(W));
  CopyInWorkingArea(call, work, mosaic);

  // The filter: the host's as it is, else one made for this call.
  RecoveryFilterPtr made;
  const XelRecoveryFilter* filter = call.keptFilter;
  if (filter == nullptr) {
    made.reset(NewRecoveryFilter());
    filter = made.get();
    bool create = true;
    CreateFilterMode mode = CreateFilterMode::kDesign;
    if (developer) {
      // Developer mode designs only when its settings ask for the recovery.
      create = developerSettings != nullptr && developerSettings->modeRecovery;
      if (create) mode = static_cast<CreateFilterMode>(developerSettings->createFilterMode);
      if (create && mode != CreateFilterMode::kDesign && r.settings != nullptr) {
        const std::array<char16_t, 260> name = host::Settings(r.settings).Get(host::property::kImageFileName);
        design.imageFileName.assign(name.begin(), std::find(name.begin(), name.end(), u'\0'));
      }
    }
    if (create && !IsOk(CreateRecoveryFilter(design, mode, *made))) return Status::kStageFailed;
  }

  RestorationRequest restore = DescribeRestoration(call, work, camera, mosaic);
  restore.curves = curves.get();
  restore.lensRecord = &lensRecord;
  restore.filter = filter;
  restore.developerMode = developer;
  restore.developer = developerSettings;
  restore.host = ReadRestorationHostSettings(r.settings, CorrectsLateralAberration(restore));
  if (const Status restored = RestoreMosaic(restore); !IsOk(restored)) return restored;

  HandOutBlock(call, lens.lensData);
  CopyOutRestored(call, work, mosaic);
  *call.madeFilter = made.release();
  return Status::kOk;
}

}  // namespace xel::lens
