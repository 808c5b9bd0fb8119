// The developer lens settings file: any bytes parse, and what they parse to formats.
#include <string_view>

#include "lens/debug_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto settings = xel::lens::ParseLensDebugSettings({reinterpret_cast<const char*>(data), size});
  (void)xel::lens::FormatLensDebugSettings(settings);
  return 0;
}
