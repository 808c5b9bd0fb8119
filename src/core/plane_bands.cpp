#include "core/plane_bands.h"

#include <algorithm>

#include "platform/platform.h"

namespace xel {
namespace {

// Where the system offers no huge pages, the plane still goes out in pieces of this size.
constexpr size_t kPlanePieceBytes = size_t{2} << 20;

}  // namespace

RowsByPages::RowsByPages(const void* data, size_t rowBytes, size_t rows) : rowBytes_(rowBytes), rows_(rows) {
  const size_t huge = platform::HugePageBytes();
  piece_ = huge != 0 ? huge : kPlanePieceBytes;
  if (rowBytes == 0 || rows == 0) return;
  start_ = reinterpret_cast<uintptr_t>(data);
  firstPiece_ = start_ / piece_;
  count_ = static_cast<int>((start_ + rows * rowBytes + piece_ - 1) / piece_ - firstPiece_);
}

size_t RowsByPages::First(int k) const {
  const uintptr_t begins = (firstPiece_ + uintptr_t(k)) * piece_;
  if (begins <= start_) return 0;
  return std::min<size_t>((begins - start_) / rowBytes_, rows_);  // the first row that ends past it
}

}  // namespace xel
