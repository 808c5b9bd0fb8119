// An image as the host hands it out: its information record and its planes, checked once where they enter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/plane.h"
#include "core/status.h"
#include "xel/xelcore.h"

namespace xel::host {

static_assert(offsetof(XelImageInfo, width) == 12 && offsetof(XelImageInfo, height) == 16 &&
              offsetof(XelImageInfo, frameX) == 20 && offsetof(XelImageInfo, frameHeight) == 32 &&
              offsetof(XelImageInfo, rowStride) == 36 && offsetof(XelImageInfo, kind) == 60 &&
              sizeof(XelImageInfo) == 192);

using ImageInfo = XelImageInfo;

// The host's answer, and the record zeroed unless it answered 0.
Status GetImageInfo(XelHandle image, ImageInfo* info);

// A raw plane pointer; kImageMissing when the host answers 0 but hands out null.
Status GetImagePlane(XelHandle image, uint32_t planeId, void** plane);

// A plane of T over the image's width, height and row stride: kInvalidArgument when the stride is not a
// whole number of samples or is shorter than a row.
template <class T>
Status GetPlaneView(XelHandle image, const ImageInfo& info, uint32_t planeId, PlaneView<T>* view) {
  void* data = nullptr;
  if (const Status s = GetImagePlane(image, planeId, &data); !IsOk(s)) return s;
  if (info.rowStride <= 0 || info.rowStride % sizeof(T) != 0 ||
      static_cast<size_t>(info.rowStride) / sizeof(T) < info.width)
    return Status::kInvalidArgument;
  *view = PlaneView<T>(static_cast<T*>(data), info.width, info.height,
                       static_cast<ptrdiff_t>(info.rowStride / static_cast<int32_t>(sizeof(T))));
  return Status::kOk;
}

}  // namespace xel::host
