// The library's way in and out: start-up and shut-down of the sibling modules, the host's callbacks, the
// two system properties and the release of blocks handed to the host.
#include <cstdlib>
#include <cstring>

#include "api/guard.h"
#include "core/row_bands.h"
#include "core/system_properties.h"
#include "host/callbacks.h"
#include "host/sibling_modules.h"
#include "xel/xelcore.h"
#include "xelmath.h"

using namespace xel;

extern "C" {

// The answer is that of the math module alone, passed through HostStatus; how loading the sibling
// modules went does not show in it.
XEL_API uint32_t XelCSInitialize(void* math0, void* math1, void* math2, void* math3) {
  return api::Guarded([&] {
    const uint32_t mathAnswer = XelMathInitialize(math0, math1, math2, math3);
    host::LoadSiblingModules();  // whatever the math module answered
    return HostStatus(mathAnswer);
  });
}

// Mirrors XelCSInitialize in reverse order: the loaded module goes first, the math module last,
// and again the math module's answer is the one returned.
XEL_API uint32_t XelCSTerminate(void) {
  return api::Guarded([] {
    host::UnloadModelParamModule();
    return HostStatus(XelMathTerminate());
  });
}

XEL_API uint32_t XelCSSetImageHandler(XelGetPropertyFn getProperty, XelQueryPropertyFn queryProperty,
                                      XelGetImageInfoFn getImageInfo, XelGetImagePlaneFn getImagePlane,
                                      XelSetPropertyFn setProperty, XelGetChildCountFn getChildCount,
                                      XelGetChildFn getChild, XelAddChildFn addChild, XelCreateImageFn createImage,
                                      XelImageHandler9Fn handler9, XelReleaseImageFn releaseImage) {
  // Filled by position, so the order here must match the fields of ImageHandlerTable and not just
  // the parameter list.
  const host::ImageHandlerTable given{getProperty, queryProperty, getImageInfo, getImagePlane,
                                      setProperty, getChildCount, getChild,     addChild,
                                      createImage, handler9,      releaseImage};
  // A table that RegisterCallbacks refuses is reported as kCallbacksIncomplete.
  return host::RegisterCallbacks(given) ? StatusCode(Status::kOk) : StatusCode(Status::kCallbacksIncomplete);
}

XEL_API uint32_t XelCSSetSystemPropertyData(uint32_t id, uint32_t reserved, uint32_t size, const void* value) {
  return api::Guarded([&] {
    // Identifier and size are judged before the pointer: an unknown id with a null value answers
    // kNotSupported, not kInvalidArgument.
    if ((id != kSystemPropertyModeWord && id != kSystemPropertyWorkerThreads) || size != 4)
      return Status::kNotSupported;
    if (value == nullptr) return Status::kInvalidArgument;
    uint32_t word;
    // Copied bytewise because the host's pointer need not be aligned for a 32-bit read.
    std::memcpy(&word, value, 4);
    if (id == kSystemPropertyModeWord)
      SetLibraryModeWord(word);
    else
      SetWorkerThreadCount(word);
    // The plug-ins hear of it too; their answers do not matter.
    for (auto setter : {host::PluginSetter::kMsNr, host::PluginSetter::kWpNr, host::PluginSetter::kDvNr})
      (void)host::SetPluginProperty(setter, id, reserved, 4, value);
    return Status::kOk;
  });
}

// Only for blocks that came from malloc, such as the measurement of XelCSCreateAberrationLensData.
// Null is harmless, as std::free ignores it.
XEL_API uint32_t XelCSReleaseData(void* block) {
  std::free(block);
  return 0;
}

}  // extern "C"
