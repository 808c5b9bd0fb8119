// The restoration driver behind XelCSApplyTamblin and XelCSPrepareTamblinRecoveryLensData: it checks the
// request, turns the colour-aberration measurement into curves, obtains the lens data (a prepared block
// or the host's optical-transfer data), then either prepares the lens data of the request's shooting
// condition or creates (or takes) a recovery filter and restores a working copy of the mosaic, which goes
// to the output only when every stage succeeded.
#pragma once

#include <cstdint>
#include <span>

#include "core/status.h"
#include "xel/lens.h"

namespace xel::lens {

struct TamblinCall {
  const uint16_t* image = nullptr;  // null: prepare the lens data only
  uint32_t width = 0, height = 0;
  XelImageArea area{};
  XelRestoreRegion region{};
  uint16_t* output = nullptr;  // the whole frame, or the region packed
  const XelTamblinRequest* request = nullptr;
  double amount = 0;
  bool defaultKnots = false;  // the host has no colour-aberration record of its own
  std::span<const uint8_t> measurement;
  const XelLensColorAberrationRecord* lensRecord = nullptr;
  XelRecoveryFilter* keptFilter = nullptr;
  XelRecoveryFilter** madeFilter = nullptr;
  std::span<const uint8_t> block;  // a prepared lens-data block; empty: none
  uint8_t** newBlock = nullptr;
  uint32_t* newBlockSize = nullptr;
};

// 0; 96 for a request that cannot be served (see the export); 7 without usable lens data; 2 when the
// filter, the preparation or a restoration stage fails; 3 when memory runs out (thrown as std::bad_alloc).
// The output, the filter and the block are only written on success.
Status RunTamblinRecovery(const TamblinCall& call);

struct RestorationHostSettings;
// The host's settings that the restoration follows, read once where the call comes in; the optical
// centre's shift, the valid area and the colours' pre-shift only where the lateral correction runs, as
// reading the shift may leave the host a derived one. None for a null handle.
RestorationHostSettings ReadRestorationHostSettings(XelHandle settings, bool lateral);

}  // namespace xel::lens
