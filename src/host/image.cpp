/*
 * Wraps two host callbacks so that a caller gets either a success or a failure with its output
 * cleared, whatever the host wrote before failing.
 */
#include "host/image.h"

#include <cstring>

#include "host/callbacks.h"

namespace xel::host {

Status GetImageInfo(XelHandle image, ImageInfo* info) {
  std::memset(info, 0, sizeof(*info));
  const auto getImageInfo = Callbacks().getImageInfo;
  // The record is already zeroed here, so a missing callback leaves no stale sizes behind.
  if (getImageInfo == nullptr) return Status::kCallbacksMissing;
  const Status answer = HostStatus(getImageInfo(image, info));
  if (!IsOk(answer)) std::memset(info, 0, sizeof(*info));
  return answer;
}

Status GetImagePlane(XelHandle image, uint32_t planeId, void** plane) {
  *plane = nullptr;
  const auto getImagePlane = Callbacks().getImagePlane;
  if (getImagePlane == nullptr) return Status::kCallbacksMissing;
  const Status answer = HostStatus(getImagePlane(image, planeId, plane));
  if (!IsOk(answer)) {
    *plane = nullptr;
    return answer;
  }
  return *plane == nullptr ? Status::kImageMissing : Status::kOk;
}

}  // namespace xel::host
