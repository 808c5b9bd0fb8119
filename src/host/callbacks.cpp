/*
 * Holds one process-wide table of host function pointers, filled slot by slot at registration and
 * read elsewhere through a shared reference.
 */
#include "host/callbacks.h"

namespace xel::host {
namespace {

// Written while no circuit runs (the host registers before it processes), read by every call.
ImageHandlerTable gTable{};

template <class Fn>
void Keep(Fn& slot, Fn given) {
  if (given != nullptr) slot = given;
}

}  // namespace

bool ImageHandlerTable::Complete() const {
  return getProperty && queryProperty && getImageInfo && getImagePlane && setProperty && getChildCount && getChild &&
         addChild && createImage && handler9 && releaseImage;
}

// The answer judges the merged table, not `given`: a first call with six slots returns false, and
// a second with the other five returns true.
bool RegisterCallbacks(const ImageHandlerTable& given) {
  Keep(gTable.getProperty, given.getProperty);
  Keep(gTable.queryProperty, given.queryProperty);
  Keep(gTable.getImageInfo, given.getImageInfo);
  Keep(gTable.getImagePlane, given.getImagePlane);
  Keep(gTable.setProperty, given.setProperty);
  Keep(gTable.getChildCount, given.getChildCount);
  Keep(gTable.getChild, given.getChild);
  Keep(gTable.addChild, given.addChild);
  Keep(gTable.createImage, given.createImage);
  Keep(gTable.handler9, given.handler9);
  Keep(gTable.releaseImage, given.releaseImage);
  return gTable.Complete();
}

// Refers to the live table, so a later registration shows through references already taken.
const ImageHandlerTable& Callbacks() { return gTable; }

}  // namespace xel::host
