// The host's eleven callbacks, registered once with XelCSSetImageHandler and read by every call that talks
// to the host. Slots are never cleared: a null argument keeps what was registered before.
#pragma once

#include "xel/xelcore.h"

namespace xel::host {

struct ImageHandlerTable {
  XelGetPropertyFn getProperty;
  XelQueryPropertyFn queryProperty;
  XelGetImageInfoFn getImageInfo;
  XelGetImagePlaneFn getImagePlane;
  XelSetPropertyFn setProperty;
  XelGetChildCountFn getChildCount;
  XelGetChildFn getChild;
  XelAddChildFn addChild;
  XelCreateImageFn createImage;
  XelImageHandler9Fn handler9;  // required, never called
  XelReleaseImageFn releaseImage;

  bool Complete() const;
  // What every circuit needs before it starts.
  bool HasCircuitCallbacks() const { return getProperty && getImageInfo && getImagePlane; }
};

// Merges the non-null slots of `given` into the table; false while any slot is still empty.
bool RegisterCallbacks(const ImageHandlerTable& given);
const ImageHandlerTable& Callbacks();

}  // namespace xel::host
