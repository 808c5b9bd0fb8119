// The circuit entry: checks the callbacks every circuit needs, reads the settings of the call once, and
// hands the call to the driver of its circuit. Circuits without a driver here answer 7.
#include "circuit/entry.h"

#include "circuit/circuits.h"
#include "host/callbacks.h"

namespace xel::circuit {

Status ProcessCircuit(const CircuitCall& hostCall) {
  if (!host::Callbacks().HasCircuitCallbacks()) return Status::kCallbacksMissing;
  // Every stage of the call reads the host's cancel word through this one latch.
  const CancelLatch cancel(hostCall.hostCancel);
  CircuitCall call = hostCall;
  call.cancel = cancel.word();
  CircuitSettings settings;
  ReadCircuitSettings(call, &settings);
  switch (call.circuit) {
    case 11:
      return RunCircuit11(call, settings);
    case 34:
      return RunCircuit34(call, settings);
    case 35:
      return RunCircuit35(call, settings);
    case 36:
      return RunCircuit36(call, settings);
    case 37:
      return RunCircuit37(call, settings);
    case 38:
      return RunCircuit38(call, settings);
    case 39:
      return RunCircuit39(call, settings);
    case 40:
      return RunCircuit40(call, settings);
    case 42:
      return RunCircuit42(call, settings);
    case 43:
      return RunCircuit43(call, settings);
    case 44:
      return RunCircuit44(call, settings);
    case 45:
      return RunCircuit45(call, settings);
    case 46:
      return RunCircuit46(call, settings);
    case 47:
      return RunCircuit47(call, settings);
    default:
      return Status::kNotSupported;
  }
}

}  // namespace xel::circuit
