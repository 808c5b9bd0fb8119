// The readers of lens data a host hands over: the recipe's optical-transfer data, or the recovery lens
// data prepared from them, with bytes overwritten and the block cut where the input says; and the host's
// lens parameter table, its entry count, pair counts, names and values written where the input says.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lens/recovery_design.h"

#include "fuzz_input.h"
#include "lens_otf_data.h"
#include "lens_recipe.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> otf = xel::scene::MakeGaussianLensOtfData({});
  static const std::vector<uint8_t> prepared = [] {
    const XelTamblinRequest request = xel::scene::RecipeRestorationRequest(otf);
    uint8_t* block = nullptr;
    uint32_t blockSize = 0;
    std::vector<uint8_t> bytes;
    if (XelCSPrepareTamblinRecoveryLensData(&request, 75, &block, &blockSize) == 0 && block != nullptr)
      bytes.assign(block, block + blockSize);
    XelCSReleaseData(block);
    return bytes;
  }();
  xel::fuzz::Input in(data, size);
  const uint8_t what = in.Take<uint8_t>() % 3;
  if (what == 2) {
    static std::vector<uint8_t> table(xel::lens::kLensParameterTableBytes);
    std::fill(table.begin(), table.end(), 0);
    const uint32_t lensId = in.Take<uint32_t>();
    const int32_t entries = in.Take<int32_t>();  // the table's last word but one
    std::memcpy(table.data() + table.size() - 8, &entries, 4);
    while (in.Left() >= 4) {
      const uint32_t at = in.Take<uint32_t>() % table.size();
      const uint8_t count = in.Take<uint8_t>() % 25;
      for (uint8_t i = 0; i < count; ++i) table[(at + i) % table.size()] = in.Take<uint8_t>();
    }
    (void)xel::lens::FindLensParameters(table, lensId);
  } else if (what == 0) {
    std::vector<uint8_t> bytes = otf;
    xel::fuzz::Damage(in, bytes);
    xel::lens::LensOtfData loaded;
    (void)xel::lens::LoadLensOtfData(bytes, 0, 0, xel::lens::ShippedLensDesignTables(), loaded);
  } else {
    std::vector<uint8_t> bytes = prepared;
    xel::fuzz::Damage(in, bytes);
    xel::lens::RecoveryLensData imported;
    (void)xel::lens::ImportRecoveryLensData(bytes, imported);
  }
  return 0;
}
