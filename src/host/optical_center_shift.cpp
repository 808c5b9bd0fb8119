/*
 * Finds the optical centre's shift in pixels by trying sources in a fixed order. A present centre
 * record wins and is scaled by the radial table. Otherwise the host must announce a given shift,
 * which is either taken as it is, replaced by a cached pair, or worked out and then cached. Host
 * values come through Read and Present, which tolerate empty callbacks, and only the last path
 * writes back to the host.
 */
#include "host/optical_center_shift.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/properties.h"
#include "xel/properties.h"

namespace xel::host {
namespace {

constexpr uint32_t kCentreRecord = XEL_PROP_OPTICAL_CENTRE_RECORD;
constexpr uint32_t kPixelPitch = 0x1FF600;                                 // u32 nanometres
constexpr uint32_t kCancelRecordShift = XEL_PROP_CENTRE_RECORD_CANCELLED;  // u32: 1 cancels the record's shift
constexpr uint32_t kRadialTable = 0x2E0405;                                // 26289 i32
constexpr uint32_t kRadialGain = 0x1FF533;                                 // f64, 1.0 when absent
constexpr uint32_t kShiftAvailable = XEL_PROP_CENTRE_SHIFT_ON;             // u32: 1 = a shift is given
constexpr uint32_t kShiftDerived = 0x1FF532;                               // u32: 0 = take the given shift as it is
constexpr uint32_t kShiftX = 0x1FF558, kShiftY = 0x1FF559;
constexpr uint32_t kCachedX = 0x1FF570, kCachedY = 0x1FF571;
constexpr size_t kRadialEntries = 26289;

// A read into a temporary that reaches out only when the host answered 0.
template <class T>
void Read(XelGetPropertyFn get, XelHandle settings, uint32_t id, T* value) {
  T temporary = *value;
  if (get != nullptr && get(settings, id, 0, sizeof(T), &temporary) == 0) *value = temporary;
}

bool Present(XelQueryPropertyFn query, XelHandle settings, uint32_t id) {
  // Starts at 0, so an empty query callback counts as absent.
  uint32_t state = 0;
  if (query != nullptr) query(settings, id, &state);
  return state == 1;
}

}  // namespace

void ApplyRadialScaleTable(double* outX, double* outY, double x, double y, double gain, const int32_t* table) {
  if (table == nullptr) {
    *outX = x;
    *outY = y;
    return;
  }
  // Converts millimetres to table steps: 21.635 mm from the centre is radius 4095.
  const double rx = x / 21.635 * 4095, ry = y / 21.635 * 4095;
  const double radius = std::sqrt(rx * rx + ry * ry);
  const double whole = std::floor(radius);
  // The cap at 26287 keeps table[k + 1] inside the table; a larger radius makes f exceed 1 and
  // extends the line through the last two entries.
  const int32_t k = whole < 0 ? 0 : whole > kRadialEntries - 2 ? int32_t(kRadialEntries - 2) : int32_t(whole);
  const double f = radius - k;
  // At radius 10.25 entries 10 and 11 weigh 0.75 and 0.25; a blend of 20000 with gain 1 gives a
  // scale of 1.02.
  const double s = (table[k] * (1 - f) + table[k + 1] * f) / 1e6 * gain + 1;
  *outX = s * x;
  *outY = s * y;
}

void GetOpticalCenterShift(XelHandle settings, XelGetPropertyFn get, XelSetPropertyFn set, XelQueryPropertyFn query,
                           double* shiftX, double* shiftY, int64_t mode) {
  const bool recordPresent = Present(query, settings, kCentreRecord);
  uint32_t pitchNm = 0;
  Read(get, settings, kPixelPitch, &pitchNm);
  // Nanometres to millimetres: 6400 becomes 0.0064. A failed read leaves 0, which is tested before
  // each division below.
  const double pitchMm = pitchNm / 1000.0 / 1000.0;
  if (recordPresent) {
    property::OpticalCentreRecord record{};
    Read(get, settings, kCentreRecord, &record);
    // Starts at -1 so that a failed read does not cancel the record's shift.
    int32_t cancel = -1;
    Read(get, settings, kCancelRecordShift, &cancel);
    int32_t sx = 0, sy = 0;
    if (cancel != 1) {
      sx = record.shiftX;
      sy = record.shiftY;
    }
    std::vector<int32_t> table;
    try {
      // All zeros make the scale exactly 1, so a failed table read leaves the shift unscaled.
      table.assign(kRadialEntries, 0);
    } catch (const std::bad_alloc&) {
      return;
    }
    if (get != nullptr) {
      std::vector<int32_t> temporary(table);
      if (get(settings, kRadialTable, 0, uint32_t(kRadialEntries * 4), temporary.data()) == 0) table.swap(temporary);
    }
    double gain = 1.0;
    Read(get, settings, kRadialGain, &gain);
    if (pitchMm == 0) {  // no pitch to reach millimetres: the record's shift as it is
      *shiftX = sx;
      *shiftY = sy;
      return;
    }
    // The table's radius is in millimetres, so the pixel shift is multiplied by the pitch first
    // and divided by it afterwards.
    ApplyRadialScaleTable(shiftX, shiftY, sx * pitchMm, sy * pitchMm, gain, table.data());
    *shiftX /= pitchMm;
    *shiftY /= pitchMm;
    return;
  }
  uint32_t available = 0;
  Read(get, settings, kShiftAvailable, &available);
  if (available != 1) {
    *shiftX = *shiftY = 0;
    return;
  }
  uint32_t derived = 0;
  Read(get, settings, kShiftDerived, &derived);
  if (derived == 0) {
    Read(get, settings, kShiftX, shiftX);
    Read(get, settings, kShiftY, shiftY);
    return;
  }
  const bool cachedX = Present(query, settings, kCachedX);
  const bool cachedY = Present(query, settings, kCachedY);
  // Both halves are required; with only one cached, the pair is worked out again.
  if (cachedX && cachedY) {
    Read(get, settings, kCachedX, shiftX);
    Read(get, settings, kCachedY, shiftY);
    return;
  }
  if (mode == 0) {
    Read(get, settings, kShiftX, shiftX);
    Read(get, settings, kShiftY, shiftY);
  } else {
    // With these starting at 0, a failed read gives 0 here, whereas mode 0 keeps the caller's
    // value.
    double a = 0, b = 0, gain = 1.0;
    Read(get, settings, kShiftX, &a);
    Read(get, settings, kShiftY, &b);
    Read(get, settings, kRadialGain, &gain);
    ApplyRadialScaleTable(shiftX, shiftY, a * pitchMm, b * pitchMm, gain, nullptr);
    if (pitchMm != 0) {  // without a pitch the given shift stands as it is
      *shiftX /= pitchMm;
      *shiftY /= pitchMm;
    } else {
      *shiftX = a;
      *shiftY = b;
    }
  }
  // The earlier returns skip this, so neither a record's shift nor one taken as it is gets cached.
  if (set != nullptr) {
    set(settings, kCachedX, 0, sizeof(double), shiftX);
    set(settings, kCachedY, 0, sizeof(double), shiftY);
  }
}

}  // namespace xel::host
