// The recovery filter a host keeps between restorations (XelRecoveryFilter, include/xel/lens.h): a grid of
// zones with one kernel per zone and colour plane. Records, entry tables and taps all come from the one
// allocator; a record owns its table and every kernel.
//
// After a design or a filter file the kernels are reshaped into the form the recovery applies: the taps
// of the centre sample's colour only (two mosaic pixels apart), zero borders trimmed, unit sum, and the
// whole 15 x 11 grid (a design that covers one quadrant is mirrored into the other three).
#pragma once

#include <cstdint>
#include <memory>

#include "xel/lens.h"

namespace xel::lens {

// zoneColumns x zoneRows x planes in signed 32-bit arithmetic, as the record has always counted them;
// 0 when that is 0 or less.
int32_t EntryCount(const XelRecoveryFilter& filter);

// A new record, all zero. Throws std::bad_alloc.
XelRecoveryFilter* NewRecoveryFilter();
// Frees the taps of every entry and the table; the header stays.
void ReleaseEntries(XelRecoveryFilter& filter) noexcept;
// Frees the record and everything it owns; null is allowed.
void DeleteRecoveryFilter(XelRecoveryFilter* filter) noexcept;

struct RecoveryFilterDeleter {
  void operator()(XelRecoveryFilter* filter) const noexcept { DeleteRecoveryFilter(filter); }
};
using RecoveryFilterPtr = std::unique_ptr<XelRecoveryFilter, RecoveryFilterDeleter>;

// The engine's three record operations; 1 is success, 0 failure.
//   Alloc: releases *filter when set, then stores a new empty record (null and 0 when memory runs out).
//   Copy: the destination's kernels are released, then the header and every kernel copied. A failed
//         allocation leaves the copied header without a table. A record copied onto itself stays as it
//         is and the copy succeeds.
//   Release: frees *filter and sets it null; 0 when it was null.
int32_t AllocRecoveryFilter(XelRecoveryFilter** filter) noexcept;
int32_t CopyRecoveryFilter(const XelRecoveryFilter& source, XelRecoveryFilter& destination) noexcept;
int32_t ReleaseRecoveryFilter(XelRecoveryFilter** filter) noexcept;

// Gives the filter a zero-filled table for its own grid and planes (the old table released first): no
// entry has taps yet. Throws std::bad_alloc.
void AllocateEntries(XelRecoveryFilter& filter);
// Gives the entry width x height zero taps (its old taps released) and returns them. Throws std::bad_alloc.
double* AllocateTaps(XelRecoveryFilterEntry& entry, int32_t width, int32_t height);

// The reshaping of a designed or loaded filter. Each throws std::bad_alloc, leaving a record that can
// still be released.
//   Decimate: keeps the taps at an even distance from the centre (a 65 x 65 kernel becomes 33 x 33).
//   Trim: removes border rows and columns whose taps all lie within ratio x the largest tap (with 0.0,
//         exactly the zero borders), the same number on both sides.
//   Normalise: divides every kernel by the sum of its taps. False when some kernel's sum is 0 or not
//         finite (that kernel is left as it was).
//   ExpandQuadrant: mirrors an 8 x 6 grid of the lower-left quadrant (its column 0 on the centre line)
//         into the whole 15 x 11 grid; mode becomes 0.
void DecimateKernels(XelRecoveryFilter& filter);
void TrimKernels(XelRecoveryFilter& filter, double ratio);
bool NormaliseKernels(XelRecoveryFilter& filter);
void ExpandQuadrantGrid(XelRecoveryFilter& filter);

// How many border rows and columns of a kernel lie within ratio x its largest tap.
struct KernelTrim {
  int32_t x = 0, y = 0;
};
KernelTrim FindKernelTrim(const double* taps, int32_t width, int32_t height, double ratio);

// The four mirror images of a kernel.
enum class KernelFlip : uint32_t { kNone = 0, kLeftRight = 1, kTopBottom = 2, kBoth = 3 };
void FlipKernel(const double* source, int32_t width, int32_t height, KernelFlip flip, double* destination);

}  // namespace xel::lens
