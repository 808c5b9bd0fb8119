// The per-lens and per-model configuration of the recovery filter designs. The library ships the table
// without rows: every lens clamps its grid, has the common image heights and design parameters, and every
// model keeps the default sensor half-diagonal, OLPF and final window. An integrator adds rows here.
#include <algorithm>

#include "lens/recovery_design.h"

namespace xel::lens {

const LensDesignTables& ShippedLensDesignTables() {
  static const LensDesignTables tables{};
  return tables;
}

bool HasLensId(std::span<const uint32_t> ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::optional<double> FindLensValue(std::span<const LensDesignTables::LensValue> values, uint32_t id) {
  for (const auto& entry : values)
    if (entry.lensId == id) return entry.value;
  return std::nullopt;
}

}  // namespace xel::lens
