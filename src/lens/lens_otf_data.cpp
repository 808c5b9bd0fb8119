// The lens's optical-transfer data as the host hands them over (big-endian headers and axes, a
// little-endian float payload), and the prepared coefficients of one shooting condition that the host
// keeps between calls. Every read of outside bytes is bounded by the bytes given; sizes are checked in
// 64 bits before anything is allocated.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "lens/byte_fields.h"
#include "lens/recovery_design.h"

namespace xel::lens {

// ---- DoubleArray -----------------------------------------------------------------------------------

DoubleArray::DoubleArray(size_t count) : data_(count ? AllocateBuffer<double>(count) : nullptr), size_(count) {
  // A count of 0 owns no buffer and leaves data_ null, so the fill must be skipped; otherwise each
  // element starts at a defined 0.0.
  if (count) std::fill_n(data_.get(), count, 0.0);
}

// The copy is made before this array changes, so a failed allocation leaves the old contents in
// place. The self-check spares a needless copy.
DoubleArray& DoubleArray::operator=(const DoubleArray& other) {
  if (this != &other) {
    DoubleArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The length comes from this array, not from the argument: other must hold at least size_
// elements, and nothing is resized.
void DoubleArray::Assign(const DoubleArray& other) {
  if (size_) std::copy_n(other.data(), size_, data_.get());
}

namespace {

constexpr size_t kFileHeaderBytes = 32;
constexpr uint32_t kShortestEntryHeader = 64;
constexpr uint32_t kMostTerms = 101;  // Legendre degrees up to 100
constexpr uint32_t kFullImageHeightCode = 4095;
constexpr uint32_t kSmallCircleImageHeightCode = 2586;

// Reads fixed-size fields of outside bytes; the caller has checked that they lie inside.
uint32_t BigU32(const uint8_t* p) {
  // Each byte is widened before its shift, since a promoted int shifted by 24 could reach the sign
  // bit. Building from bytes also makes the result independent of the machine's byte order and of
  // alignment.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
double BigF64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
  return std::bit_cast<double>(bits);
}
float LittleF32(const uint8_t* p) {
  const uint32_t bits = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return std::bit_cast<float>(bits);
}

// The image height code of the data: small codes are replaced according to the lens type.
uint32_t AdjustImageHeightCode(uint32_t code, uint32_t lensType) {
  // Only codes below 500 depend on the type. Code 0 becomes 2586 for type 1 and 4095 for type 0 or
  // 5, but stays 0 for types 2 to 4, which sends OtfMaxImageHeight on to its fixed heights.
  if (code >= 500) return code;
  if (lensType == 1) return kSmallCircleImageHeightCode;
  if (lensType >= 2 && lensType <= 4) return code;
  return kFullImageHeightCode;
}

// Fills data field by field, so a false return can leave it partly overwritten. The first check
// covers all fixed fields, the last of which ends at byte 64.
bool ParseEntryHeader(const uint8_t* p, size_t available, uint32_t version, LensOtfData& data) {
  if (available < kShortestEntryHeader) return false;
  data.lensId = BigU32(p);
  data.lensType = BigU32(p + 4);
  data.extender = BigU32(p + 8);
  data.entryHeaderSize = BigU32(p + 12);
  data.axisBytes = BigU32(p + 16);
  data.payloadBytes = BigU32(p + 20);
  data.taps = BigU32(p + 24);
  data.maxFrequency = BigU32(p + 28);
  data.otfTerms = BigU32(p + 32);
  data.divNum = BigU32(p + 36);
  data.zoomCount = BigU32(p + 40);
  data.fNumberCount = BigU32(p + 44);
  data.fNumberRows = BigU32(p + 48);
  data.focusCount = BigU32(p + 52);
  data.focusRows = BigU32(p + 56);
  data.lensKeyHigh = version >= 2 ? BigU32(p + 60) : 0;
  // Set anew for each entry, because the same data object is reused while the entries are walked
  // and would otherwise keep the previous entry's code.
  data.maxImageHeightCode = kFullImageHeightCode;
  // A smaller size would place the axis block inside the header just read.
  if (data.entryHeaderSize < kShortestEntryHeader) return false;
  // The height code lies beyond the 64 bytes already checked, so it needs its own test against the
  // bytes available.
  if (version >= 3 && data.entryHeaderSize > kShortestEntryHeader) {
    if (available < kShortestEntryHeader + 4) return false;
    data.maxImageHeightCode = AdjustImageHeightCode(BigU32(p + 64), data.lensType);
  }
  return true;
}

// The bytes an entry's counts need of its axis block and payload; false for counts no design can use.
bool EntryCountsUsable(const LensOtfData& data, uint64_t& axisNeed, uint64_t& payloadValues) {
  // The two row counts are absent here because rowsFit rejects a 0 there: rows must be 1 or equal
  // a zoom count that is already known not to be 0.
  const uint32_t counts[] = {data.otfTerms, data.divNum, data.zoomCount, data.fNumberCount, data.focusCount};
  if (std::find(std::begin(counts), std::end(counts), 0u) != std::end(counts)) return false;
  if (data.otfTerms > kMostTerms) return false;
  // One row serves all zoom positions; otherwise there is one row per position.
  const auto rowsFit = [&](uint32_t rows) { return rows == 1 || rows == data.zoomCount; };
  if (!rowsFit(data.fNumberRows) || !rowsFit(data.focusRows)) return false;
  // Every count fits the 32-bit byte sizes it needs, so the products below stay inside 64 bits.
  constexpr uint64_t kMostValues = uint64_t{1} << 30;
  if (data.zoomCount > kMostValues || data.fNumberCount > kMostValues || data.focusCount > kMostValues ||
      data.divNum > kMostValues)
    return false;
  const uint64_t conditions = uint64_t{data.zoomCount} * data.fNumberCount;
  // Values stored per combination of zoom, f-number and focus: 11 terms and a divNum of 10 give 11
  // * 11 * 10 * 6 = 7260.
  const uint64_t block = uint64_t{data.otfTerms} * data.otfTerms * data.divNum * 6;
  // The order matters: conditions is limited to 2^30 before it is multiplied by the focus count,
  // so that product stays within 2^60. With block limited too, payloadValues * 4 stays within
  // 2^62.
  if (conditions > kMostValues || conditions * data.focusCount > kMostValues || block > kMostValues) return false;
  // The axes are 8-byte doubles: 2 zooms, one row of 3 f-numbers and one row of 4 focus values
  // need (2 + 3 + 4) * 8 = 72 bytes.
  axisNeed = (uint64_t{data.zoomCount} + uint64_t{data.fNumberRows} * data.fNumberCount +
              uint64_t{data.focusRows} * data.focusCount) *
             8;
  payloadValues = conditions * data.focusCount * block;
  // Declared sizes may exceed the need, and the surplus is skipped. LoadLensOtfData checks the
  // declared sizes against the buffer, so both tests together keep ReadAxes and ReadPayload inside
  // it.
  return axisNeed <= data.axisBytes && payloadValues * 4 <= data.payloadBytes;
}

bool ReadAxes(const uint8_t* p, LensOtfData& data) {
  // The lambda advances the shared p, so the three tables are read back to back and their order in
  // the return expression is the file's order. A NaN or infinity ends the reading.
  const auto read = [&](std::vector<double>& out, size_t count) {
    out.resize(count);
    for (double& v : out) {
      v = BigF64(p);
      p += 8;
      if (!std::isfinite(v)) return false;
    }
    return true;
  };
  return read(data.zoomPositions, data.zoomCount) &&
         read(data.fNumberTable, size_t{data.fNumberRows} * data.fNumberCount) &&
         read(data.focusTable, size_t{data.focusRows} * data.focusCount);
}

// Unlike the axes, the payload is little-endian and 4 bytes per value; each float is widened to
// double. The caller must have checked that values * 4 bytes are there.
bool ReadPayload(const uint8_t* p, size_t values, LensOtfData& data) {
  data.payload = DoubleArray(values);
  for (size_t i = 0; i < values; ++i) {
    const float v = LittleF32(p + 4 * i);
    if (!std::isfinite(v)) return false;
    data.payload[i] = v;
  }
  return true;
}

bool EntrySelected(const LensOtfData& data, uint32_t extender, uint32_t lensKey, const LensDesignTables& tables) {
  // A match on the upper 16 bits of the key decides alone, without regard to the extender, but
  // only if the key has a bit of the mask set.
  if ((lensKey & 0xEEFE) != 0 && data.lensKeyHigh == lensKey >> 16) return true;
  // The lower bound is tested first so that the unsigned difference cannot wrap; comparing the
  // difference avoids overflow in first + count. A range of 5 keys from 100 takes in 100 to 104.
  const bool idMatched =
      lensKey >= tables.firstIdMatchedKey && lensKey - tables.firstIdMatchedKey < tables.idMatchedKeyCount;
  // Keys outside that range are satisfied by the extender alone, so the first entry with the right
  // extender wins.
  return data.extender == extender && (!idMatched || data.lensId == lensKey);
}

}  // namespace

// Walks the entries in file order and reads axes and payload only for the one it settles on.
// Earlier entries must still have valid headers and counts, since their sizes lead to the next
// one. On failure data may hold the fields of the last header parsed.
Status LoadLensOtfData(std::span<const uint8_t> bytes, uint32_t extender, uint32_t lensKey,
                       const LensDesignTables& tables, LensOtfData& data) {
  // The request is recorded before any check, so it is there even when loading fails.
  data.requestedLensKey = lensKey;
  data.requestedExtender = extender;
  if (bytes.size() < kFileHeaderBytes) return Status::kNotSupported;
  const uint8_t* base = bytes.data();
  data.fileId = BigU32(base);
  data.version = BigU32(base + 4);
  data.headerWord2 = BigU32(base + 8);
  data.entryCount = BigU32(base + 12);
  if (data.entryCount == 0) return Status::kNotSupported;

  uint64_t offset = kFileHeaderBytes;
  for (uint32_t i = 0; i < data.entryCount; ++i) {
    // offset never exceeds the buffer size here, so the subtraction cannot wrap: it starts at 32,
    // which was checked, and later equals an end that passed the test below.
    if (!ParseEntryHeader(base + offset, bytes.size() - offset, data.version, data)) return Status::kNotSupported;
    uint64_t axisNeed = 0, payloadValues = 0;
    if (!EntryCountsUsable(data, axisNeed, payloadValues)) return Status::kNotSupported;
    // Three 32-bit sizes are added to a 64-bit offset, so the sums cannot wrap before end is
    // compared with the buffer.
    const uint64_t axisStart = offset + data.entryHeaderSize;
    const uint64_t payloadStart = axisStart + data.axisBytes;
    const uint64_t end = payloadStart + data.payloadBytes;
    if (end > bytes.size()) return Status::kNotSupported;

    const bool selected = EntrySelected(data, extender, lensKey, tables);
    // No matching entry leaves the last one read (with the file's entry count).
    if (selected || i + 1 == data.entryCount) {
      if (!ReadAxes(base + axisStart, data) || !ReadPayload(base + payloadStart, payloadValues, data))
        return Status::kNotSupported;
      // After kOk, a count above 1 therefore means that no entry matched; a file with a single
      // entry gives 1 either way.
      if (selected) data.entryCount = 1;
      return Status::kOk;
    }
    offset = end;
  }
  return Status::kNotSupported;
}

// The sources are tried in order: a height listed for the lens id, then the code in the data, then
// a fixed value by lens type.
double OtfMaxImageHeight(const LensOtfData& data, const LensDesignTables& tables) {
  for (const auto& group : tables.imageHeightGroups)
    if (HasLensId(group.lensIds, data.lensId)) return group.heightMm;
  // Code 4095 gives 21.635 mm and code 2586 about 13.66 mm.
  if (data.version > 2 && data.maxImageHeightCode != 0) return data.maxImageHeightCode * 21.635 / 4095;
  if (data.lensType == 1) return 13.3423045;
  return 21.635;
}

// ---- Recovery lens data ------------------------------------------------------------------------------

namespace {

// The 48 bytes are six doubles; 11 terms and 10 zones give 58080 bytes plus the header. The 64-bit
// parameters keep the product from wrapping when terms is within kMostTerms.
uint64_t BlockBytes(uint64_t terms, uint64_t zones) {
  return terms * terms * zones * 48 + kRecoveryLensDataHeaderBytes;
}

}  // namespace

// amount and requestParameter are taken by value, so a caller can pass the fields of the very
// object being cleared.
void ResetRecoveryLensData(RecoveryLensData& data, double amount, double requestParameter) {
  data = RecoveryLensData{};
  data.amount = amount;
  data.requestParameter = requestParameter;
}

bool StoreRecoveryLensData(double focusReference, uint32_t lensType, uint32_t maxImageHeightCode,
                           OtfCoefficients coefficients, RecoveryLensData& data) {
  // Saved across the reset, because the request belongs to the caller and not to the coefficients
  // being replaced.
  const double amount = data.amount, parameter = data.requestParameter;
  ResetRecoveryLensData(data, amount, parameter);
  const size_t count = coefficients.count();
  // Empty or mismatched parts are refused after the reset, so the earlier coefficients are gone
  // even on failure.
  if (count == 0 || coefficients.re.size() != count || coefficients.im.size() != count) return false;
  data.focusReference = focusReference;
  data.version = 2;
  data.lensType = lensType;
  data.maxImageHeightCode = maxImageHeightCode;
  data.totalSize = static_cast<uint32_t>(BlockBytes(coefficients.terms, coefficients.zones));
  data.coefficients = std::move(coefficients);
  return true;
}

// The object is cleared first, so a refused block leaves no old coefficients behind, though the
// previous amount and parameter remain. The block's own values replace them only once all checks
// here have passed.
bool ImportRecoveryLensData(std::span<const uint8_t> block, RecoveryLensData& data) {
  ResetRecoveryLensData(data, data.amount, data.requestParameter);
  if (block.size() < kRecoveryLensDataHeaderBytes) return false;
  const uint8_t* p = block.data();
  const auto version = ReadField<int32_t>(block, 4);
  const auto zones = ReadField<uint32_t>(block, 8);
  const auto terms = ReadField<uint32_t>(block, 12);
  const auto lensType = ReadField<uint32_t>(block, 16);
  const uint32_t code = version >= 2 ? ReadField<uint32_t>(block, 20) : 0;
  // Limiting terms before BlockBytes is called keeps the size computation below inside 64 bits.
  if (version > 2 || terms == 0 || terms > kMostTerms || zones == 0) return false;
  // The need is worked out from the counts; the total size stored at offset 0 is not consulted.
  if (block.size() < BlockBytes(terms, zones)) return false;
  const double focusReference = ReadField<double>(block, 24);
  const double amount = ReadField<double>(block, 32);
  const double parameter = ReadField<double>(block, 40);
  // The amount test is written as a negation so that NaN, for which both comparisons are false, is
  // refused as well.
  if (!std::isfinite(focusReference) || !std::isfinite(parameter) || !(amount > 0 && amount <= 100)) return false;

  OtfCoefficients coefficients{terms, zones, {}, {}};
  const size_t count = coefficients.count();
  coefficients.re = DoubleArray(count);
  coefficients.im = DoubleArray(count);
  // All real parts come first, then all imaginary parts. count() must agree with the size
  // BlockBytes allows, or these copies would run past the block.
  std::memcpy(coefficients.re.data(), p + kRecoveryLensDataHeaderBytes, count * 8);
  std::memcpy(coefficients.im.data(), p + kRecoveryLensDataHeaderBytes + count * 8, count * 8);
  const auto finite = [](const DoubleArray& a) {
    return std::all_of(a.data(), a.data() + a.size(), [](double v) { return std::isfinite(v); });
  };
  if (!finite(coefficients.re) || !finite(coefficients.im)) return false;
  // Must precede the store, which carries over whatever amount and parameter data holds at that
  // moment.
  data.amount = amount;
  data.requestParameter = parameter;
  return StoreRecoveryLensData(focusReference, lensType, code, std::move(coefficients), data);
}

size_t RecoveryLensDataBytes(const RecoveryLensData& data) {
  if (!data.HasData()) return 0;
  return BlockBytes(data.coefficients.terms, data.coefficients.zones);
}

// The block must be at least RecoveryLensDataBytes long; nothing here checks it. Offsets and order
// have to match ImportRecoveryLensData.
void WriteRecoveryLensData(const RecoveryLensData& data, std::span<uint8_t> block) {
  uint8_t* p = block.data();
  // Gives any header bytes that no field covers a fixed value.
  std::fill(block.begin(), block.end(), uint8_t{0});
  WriteField(block, 0, data.totalSize);
  WriteField(block, 4, data.version);
  WriteField(block, 8, data.coefficients.zones);
  WriteField(block, 12, data.coefficients.terms);
  WriteField(block, 16, data.lensType);
  WriteField(block, 20, data.maxImageHeightCode);
  WriteField(block, 24, data.focusReference);
  WriteField(block, 32, data.amount);
  WriteField(block, 40, data.requestParameter);
  const size_t count = data.coefficients.count();
  std::memcpy(p + kRecoveryLensDataHeaderBytes, data.coefficients.re.data(), count * 8);
  std::memcpy(p + kRecoveryLensDataHeaderBytes + count * 8, data.coefficients.im.data(), count * 8);
}

}  // namespace xel::lens
