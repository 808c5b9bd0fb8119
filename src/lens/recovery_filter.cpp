// Recovery filter records and the reshaping of their kernels.
#include "lens/recovery_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/fixed_point.h"
#include "core/memory.h"

namespace xel::lens {
namespace {

// Zero marks an entry without a usable kernel, and the kernel loops skip it. The product is formed
// in 64 bits, so two large 32-bit sides cannot overflow.
int64_t TapCount(const XelRecoveryFilterEntry& entry) {
  if (entry.taps == nullptr || entry.width <= 0 || entry.height <= 0) return 0;
  return int64_t{entry.width} * entry.height;
}

// A zero-filled array of count values from the one allocator.
template <class T>
T* AllocateZeroed(int64_t count) {
  // The division tests the byte size before the multiplications below could wrap. A count of zero
  // or less also throws, so callers must rule out empty arrays first.
  if (count <= 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* block = AllocateBlock(static_cast<size_t>(count) * sizeof(T));
  std::memset(block, 0, static_cast<size_t>(count) * sizeof(T));
  return static_cast<T*>(block);
}

// Replaces an entry's taps by a new array of width x height, filled by fill(newTaps).
template <class Fill>
void ReplaceTaps(XelRecoveryFilterEntry& entry, int32_t width, int32_t height, Fill&& fill) {
  // The order matters: if this allocation throws, the entry still holds its old taps and size. The
  // old array is freed only after fill has run, so fill may read from it.
  double* taps = AllocateZeroed<double>(int64_t{width} * height);
  fill(taps);
  FreeBlock(entry.taps);
  entry.taps = taps;
  entry.width = width;
  entry.height = height;
}

}  // namespace

// The entry total is always derived from the three grid fields, never stored. Those fields must
// therefore stay unchanged while entries are held, or ReleaseEntries would walk the wrong number
// of records.
int32_t EntryCount(const XelRecoveryFilter& filter) {
  const int32_t count = WrapMul(WrapMul(filter.zoneColumns, filter.zoneRows), filter.planes);
  return std::max(count, 0);
}

XelRecoveryFilter* NewRecoveryFilter() { return AllocateZeroed<XelRecoveryFilter>(1); }

// Frees each kernel before the array that holds its pointer. The grid fields keep their values,
// which lets AllocateEntries count again from them.
void ReleaseEntries(XelRecoveryFilter& filter) noexcept {
  if (filter.entries != nullptr) {
    const int32_t count = EntryCount(filter);
    for (int32_t k = 0; k < count; ++k) FreeBlock(filter.entries[k].taps);
    FreeBlock(filter.entries);
  }
  filter.entries = nullptr;
}

void DeleteRecoveryFilter(XelRecoveryFilter* filter) noexcept {
  if (filter == nullptr) return;
  ReleaseEntries(*filter);
  FreeBlock(filter);
}

// Any record already held is released first, so the pointer passed in must be null or a valid
// record. Failure is reported as 0 with a null pointer, not as an exception.
int32_t AllocRecoveryFilter(XelRecoveryFilter** filter) noexcept {
  if (*filter != nullptr) ReleaseRecoveryFilter(filter);
  try {
    *filter = NewRecoveryFilter();
    return 1;
  } catch (const std::bad_alloc&) {
    *filter = nullptr;
    return 0;
  }
}

int32_t CopyRecoveryFilter(const XelRecoveryFilter& source, XelRecoveryFilter& destination) noexcept {
  if (&source == &destination) return 1;
  // Must come before the grid fields are overwritten, because the number of kernels to free is
  // computed from the destination's old grid.
  ReleaseEntries(destination);
  destination.planes = source.planes;
  destination.zoneColumns = source.zoneColumns;
  destination.zoneRows = source.zoneRows;
  destination.mode = source.mode;
  destination.maxImageHeight = source.maxImageHeight;
  std::copy(std::begin(source.radialStrength), std::end(source.radialStrength), destination.radialStrength);
  const int32_t count = EntryCount(source);
  if (count == 0 || source.entries == nullptr) return 1;
  try {
    // Zeroed records have null taps, so if a later kernel allocation fails, the handler can
    // release the whole array, including records not yet filled.
    destination.entries = AllocateZeroed<XelRecoveryFilterEntry>(count);
    for (int32_t k = 0; k < count; ++k) {
      const XelRecoveryFilterEntry& from = source.entries[k];
      XelRecoveryFilterEntry& to = destination.entries[k];
      to.width = from.width;
      to.height = from.height;
      const int64_t taps = TapCount(from);
      if (taps == 0) continue;
      to.taps = AllocateZeroed<double>(taps);
      std::memcpy(to.taps, from.taps, static_cast<size_t>(taps) * sizeof(double));
    }
    return 1;
  } catch (const std::bad_alloc&) {
    ReleaseEntries(destination);
    return 0;
  }
}

// Returns 1 only if there was a record to delete. The caller's pointer is cleared, so a repeated
// call returns 0.
int32_t ReleaseRecoveryFilter(XelRecoveryFilter** filter) noexcept {
  if (*filter == nullptr) return 0;
  DeleteRecoveryFilter(*filter);
  *filter = nullptr;
  return 1;
}

// The grid fields must be set before this call, on a filter that holds no entries of another grid
// size. An empty grid leaves entries null.
void AllocateEntries(XelRecoveryFilter& filter) {
  ReleaseEntries(filter);
  const int32_t count = EntryCount(filter);
  if (count > 0) filter.entries = AllocateZeroed<XelRecoveryFilterEntry>(count);
}

// The empty fill leaves every tap zero. The entry owns the returned array, and any earlier taps
// are gone.
double* AllocateTaps(XelRecoveryFilterEntry& entry, int32_t width, int32_t height) {
  ReplaceTaps(entry, width, height, [](double*) {});
  return entry.taps;
}

// Halves the kernel resolution by keeping every second tap. Taps are copied unscaled, so the sum
// changes until NormaliseKernels is run. If an allocation throws, kernels handled earlier stay
// reduced.
void DecimateKernels(XelRecoveryFilter& filter) {
  if (filter.entries == nullptr) return;
  const int32_t count = EntryCount(filter);
  for (int32_t k = 0; k < count; ++k) {
    XelRecoveryFilterEntry& entry = filter.entries[k];
    if (TapCount(entry) == 0) continue;
    const int32_t w = entry.width, h = entry.height;
    // Taps an even distance from the centre: for an odd remainder the centre lies between two even taps.
    const int32_t restX = (w - 1) % 4, restY = (h - 1) % 4;
    // The new size is always odd. Width 9 has remainder 0 and keeps taps 0, 2, 4, 6, 8; width 7
    // has remainder 2, starts at 1 and keeps 1, 3, 5. Both keep their centre tap, 4 and 3.
    const int32_t newW = (w - 1 - restX) / 2 + 1, newH = (h - 1 - restY) / 2 + 1;
    const int32_t startX = restX != 0 ? 1 : 0, startY = restY != 0 ? 1 : 0;
    const double* old = entry.taps;
    ReplaceTaps(entry, newW, newH, [&](double* taps) {
      for (int32_t y = 0; y < newH; ++y)
        for (int32_t x = 0; x < newW; ++x) taps[y * newW + x] = old[int64_t{startY + 2 * y} * w + (startX + 2 * x)];
    });
  }
}

KernelTrim FindKernelTrim(const double* taps, int32_t width, int32_t height, double ratio) {
  KernelTrim trim;
  const int64_t count = int64_t{width} * height;
  double largest = 0;
  for (int64_t k = 0; k < count; ++k) largest = std::max(largest, taps[k]);
  // Half the size off each side leaves one tap of an odd width (5 - 2 * 2) and none of an even one
  // (4 - 2 * 2), which TrimKernels then declines.
  if (ratio * ratio > largest) return {width / 2, height / 2};
  // The peak is the largest signed tap, but taps are compared by magnitude, so strong negative
  // lobes also stop the trim. A peak of 0.5 and a ratio of 0.1 give 0.05.
  const double threshold = largest * ratio;
  // Rows: taps from both ends, row by row, until one of the pair is above the threshold.
  int64_t k = 0;
  while (k < count && std::fabs(taps[k]) <= threshold && std::fabs(taps[count - 1 - k]) <= threshold) ++k;
  // With width 5, a first hit at k = 12 lies in row 2, so two full rows can go from the top and
  // two from the bottom.
  if (k < count) trim.y = static_cast<int32_t>(k / width);
  // Columns: the first column from either side with a tap above the threshold.
  trim.x = width / 2;
  for (int32_t c = 0; c <= width / 2; ++c) {
    bool above = false;
    for (int32_t y = 0; y < height && !above; ++y)
      above = std::fabs(taps[int64_t{y} * width + c]) > threshold ||
              std::fabs(taps[int64_t{y} * width + (width - 1 - c)]) > threshold;
    if (above) {
      trim.x = c;
      break;
    }
  }
  return trim;
}

void TrimKernels(XelRecoveryFilter& filter, double ratio) {
  if (filter.entries == nullptr) return;
  const int32_t count = EntryCount(filter);
  for (int32_t k = 0; k < count; ++k) {
    XelRecoveryFilterEntry& entry = filter.entries[k];
    if (TapCount(entry) == 0) continue;
    const KernelTrim trim = FindKernelTrim(entry.taps, entry.width, entry.height, ratio);
    // Equal amounts come off opposite sides, which keeps the centre in place: width 9 with trim.x
    // 2 keeps columns 2 to 6.
    const int32_t newW = entry.width - 2 * trim.x, newH = entry.height - 2 * trim.y;
    // A kernel with nothing above the threshold keeps its size: there is no centre part to keep.
    if ((trim.x == 0 && trim.y == 0) || newW < 1 || newH < 1) continue;
    const double* old = entry.taps;
    const int32_t w = entry.width;
    ReplaceTaps(entry, newW, newH, [&](double* taps) {
      for (int32_t y = 0; y < newH; ++y)
        std::memcpy(taps + int64_t{y} * newW, old + int64_t{y + trim.y} * w + trim.x, sizeof(double) * newW);
    });
  }
}

bool NormaliseKernels(XelRecoveryFilter& filter) {
  if (filter.entries == nullptr) return true;
  bool allNormalised = true;
  const int32_t count = EntryCount(filter);
  for (int32_t k = 0; k < count; ++k) {
    XelRecoveryFilterEntry& entry = filter.entries[k];
    const int64_t taps = TapCount(entry);
    if (taps == 0) continue;
    double sum = 0;
    for (int64_t t = 0; t < taps; ++t) sum += entry.taps[t];
    // Dividing by such a sum would fill the kernel with infinities or NaNs. The kernel is left as
    // it was, the result becomes false, and the remaining kernels are still processed.
    if (sum == 0 || !std::isfinite(sum)) {
      allNormalised = false;
      continue;
    }
    for (int64_t t = 0; t < taps; ++t) entry.taps[t] /= sum;
  }
  return allNormalised;
}

// Source and destination must not overlap, since a mirrored read would meet taps already
// overwritten.
void FlipKernel(const double* source, int32_t width, int32_t height, KernelFlip flip, double* destination) {
  const bool leftRight = flip == KernelFlip::kLeftRight || flip == KernelFlip::kBoth;
  const bool topBottom = flip == KernelFlip::kTopBottom || flip == KernelFlip::kBoth;
  for (int32_t y = 0; y < height; ++y) {
    const double* from = source + int64_t{topBottom ? height - 1 - y : y} * width;
    double* to = destination + int64_t{y} * width;
    for (int32_t x = 0; x < width; ++x) to[x] = from[leftRight ? width - 1 - x : x];
  }
}

void ExpandQuadrantGrid(XelRecoveryFilter& filter) {
  const int32_t columns = filter.zoneColumns, rows = filter.zoneRows, planes = filter.planes;
  if (filter.entries == nullptr || columns < 1 || rows < 1 || planes < 1) return;
  // The full grid is built in a separate record because one quadrant entry can be read up to four
  // times. An allocation failure while building leaves the filter unchanged.
  RecoveryFilterPtr whole(NewRecoveryFilter());
  // The centre column and row are shared by both halves, hence 2n - 1.
  whole->zoneColumns = 2 * columns - 1;
  whole->zoneRows = 2 * rows - 1;
  whole->planes = planes;
  whole->maxImageHeight = filter.maxImageHeight;
  std::copy(std::begin(filter.radialStrength), std::end(filter.radialStrength), whole->radialStrength);
  AllocateEntries(*whole);
  // The quadrant's zone (0, 0) is the centre of the frame's bottom edge; its rows rise toward the centre
  // and its columns run out to the left edge.
  for (int32_t i = 0; i < whole->zoneRows; ++i) {
    for (int32_t j = 0; j < whole->zoneColumns; ++j) {
      const bool upper = i <= rows - 1, left = j <= columns - 1;
      // With 3 rows, i = 0 to 4 maps to qi 0, 1, 2, 1, 0; with 3 columns, j = 0 to 4 maps to qj 2,
      // 1, 0, 1, 2.
      const int32_t qi = upper ? i : 2 * (rows - 1) - i;
      const int32_t qj = left ? columns - 1 - j : j - (columns - 1);
      const KernelFlip flip = upper ? (left ? KernelFlip::kTopBottom : KernelFlip::kBoth)
                                    : (left ? KernelFlip::kNone : KernelFlip::kLeftRight);
      for (int32_t p = 0; p < planes; ++p) {
        // Planes vary fastest in the entry order, then columns, then rows.
        const XelRecoveryFilterEntry& from = filter.entries[(qi * columns + qj) * planes + p];
        XelRecoveryFilterEntry& to = whole->entries[(i * whole->zoneColumns + j) * planes + p];
        if (TapCount(from) == 0) continue;
        FlipKernel(from.taps, from.width, from.height, flip, AllocateTaps(to, from.width, from.height));
      }
    }
  }
  // The copy frees the quadrant's entries first, so a failure here leaves the filter with the full
  // grid's size but no entries.
  if (CopyRecoveryFilter(*whole, filter) == 0) throw std::bad_alloc();
}

}  // namespace xel::lens
