// The host's table of per-lens design values: up to 512 entries of up to 16 named values each. The
// lookup never reads beyond the table or beyond an entry's 16 pairs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lens/byte_fields.h"
#include "lens/recovery_design.h"

namespace xel::lens {

namespace {

// Finds one lens's entry in a flat byte table and copies its named values into a record.
// FindLensParameters picks the entry by comparing ids, then matches each pair's name against a
// list of record members; names it doesn't know are ignored, and members without a pair keep their
// defaults.
constexpr int32_t kTableEntries = 512, kEntryPairs = 16;
// An entry is 16 pairs of 24 bytes, 384 in all, followed by its pair count; a pair is a 16-byte
// name and a double.
constexpr size_t kEntryBytes = 392, kPairBytes = 24, kNameBytes = 16, kPairCountOffset = 384;
// Follows the last entry: 8 + 512 * 392 = 200712.
constexpr size_t kEntryCountOffset = 200712;

std::string_view PairName(std::span<const uint8_t> table, size_t pair) {
  const char* name = reinterpret_cast<const char*>(table.data() + pair);
  // A name that fills all 16 bytes has no terminator, hence the bounded length.
  return {name, strnlen(name, kNameBytes)};
}

// Converting an out-of-range double to int32_t is undefined, so such values become 0, which
// matches no lens because id 0 is turned away earlier.
int32_t TruncateId(double v) { return std::isfinite(v) && std::abs(v) < 2147483648.0 ? static_cast<int32_t>(v) : 0; }

}  // namespace

LensParameterRecord FindLensParameters(std::span<const uint8_t> table, uint32_t lensId) {
  LensParameterRecord record;
  record.lensId = record.qimLensId = lensId;
  if (lensId == 0 || table.size() < kLensParameterTableBytes) return record;
  const size_t entries =
      static_cast<size_t>(std::clamp<int32_t>(ReadField<int32_t>(table, kEntryCountOffset), 0, kTableEntries));
  if (entries < 1) return record;
  const auto entryAt = [](size_t e) { return 8 + kEntryBytes * e; };
  const auto pairCount = [&](size_t e) {
    return static_cast<size_t>(
        std::clamp<int32_t>(ReadField<int32_t>(table, entryAt(e) + kPairCountOffset), 0, kEntryPairs));
  };
  // The first entry that names the lens, else the last one.
  size_t chosen = entries - 1;
  // The last entry needs no test, being the fallback anyway: of 3 entries, 0 and 1 are examined.
  for (size_t e = 0; e < entries - 1; ++e) {
    bool matched = false;
    for (size_t k = 0; k < pairCount(e) && !matched; ++k) {
      const size_t pair = entryAt(e) + kPairBytes * k;
      matched = PairName(table, pair) == "Key_LensId" &&
                TruncateId(ReadField<double>(table, pair + kNameBytes)) == static_cast<int64_t>(lensId);
    }
    if (matched) {
      chosen = e;
      break;
    }
  }
  struct Field {
    std::string_view name;
    double LensParameterRecord::*field;
  };
  static constexpr Field kFields[] = {
      {"Qim_Gwmax", &LensParameterRecord::gwMax},
      {"Qim_Gwmin", &LensParameterRecord::gwMin},
      {"Qim_lowMTF1", &LensParameterRecord::lowMtf1},
      {"Qim_lowfreq_TH", &LensParameterRecord::lowFrequencyThreshold},
      {"Qim_Aratio_para", &LensParameterRecord::aRatio},
      {"Qim_low_n", &LensParameterRecord::lowExponent},
      {"Qim_gain_THR", &LensParameterRecord::gainThreshold},
      {"Qim_AmpM_shift", &LensParameterRecord::strengthShift},
      {"Vignetting_Gain", &LensParameterRecord::vignettingGain},
  };
  // If a name occurs twice in the entry, the later pair wins.
  for (size_t k = 0; k < pairCount(chosen); ++k) {
    const size_t pair = entryAt(chosen) + kPairBytes * k;
    const std::string_view name = PairName(table, pair);
    const double value = ReadField<double>(table, pair + kNameBytes);
    if (name == "Qim_LensId") record.qimLensId = static_cast<uint32_t>(TruncateId(value));
    for (const Field& f : kFields)
      if (name == f.name) record.*f.field = value;
  }
  record.lensId = lensId;
  return record;
}

}  // namespace xel::lens
