// The set-up query: the noise-reduction threshold for the image a settings handle describes.
#include "api/guard.h"
#include "xel/xelcore.h"

using namespace xel;

extern "C" {

XEL_API uint32_t XelCSGetSetup(XelHandle, uint32_t*) { return StatusCode(Status::kNotSupported); }

}  // extern "C"
