// The second circuit entry point: circuit 41, which works on lists of images.
#include "circuit/entry.h"
#include "host/callbacks.h"

namespace xel::circuit {

Status ProcessCircuitEx(const CircuitExCall& call) {
  if (!host::Callbacks().HasCircuitCallbacks()) return Status::kCallbacksMissing;
  (void)call;
  return Status::kNotSupported;
}

}  // namespace xel::circuit
