// The developer's lens text files. Lines are at most 1024 characters; numbers are read the same in every
// locale.
#include "lens/lens_text_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lens/debug_settings.h"
#include "platform/platform.h"

namespace xel::lens {

namespace {

// Lines() cuts a longer line here and drops the rest, so a value past this column is not read.
constexpr size_t kLongestLine = 1024;
// Each written value but the last takes at least a digit and a comma, so 1024 characters hold at
// most 512 values and 513 refuses no axis that fits on a line.
constexpr uint32_t kMostAxisValues = kLongestLine / 2 + 1;  // "0,0,...,0"

// An empty path, anything but a regular file and a file that cannot be opened all give nullopt,
// while an empty file gives an empty string.
std::optional<std::string> ReadText(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload makes a failed file query answer false instead of throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The views point into `text`, so the caller keeps that string alive while it uses them. Blank
// lines are kept, but a final newline adds no empty line after it.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line.substr(0, kLongestLine));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A decimal number at the start of `text` (blanks skipped), moving past it.
template <class T>
bool TakeNumber(std::string_view& text, T& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // from_chars accepts no leading plus sign, so it is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // On failure, overflow included, from_chars leaves `value` as it was; callers rely on this to
  // keep earlier values. Blanks and a plus sign are already consumed by then.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool TakeLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// A comma-separated list into `out`; a number missing from the line leaves its slot.
void ParseDoubleList(std::string_view line, double* out, size_t count) {
  // "1.5,,3" with a count of 3 sets slots 0 and 2 and leaves slot 1. Numbers beyond `count` are
  // ignored.
  for (size_t i = 0; i < count; ++i) {
    double v;
    // The number is read from a copy, so `line` still starts at this slot and the comma search
    // finds its end whatever follows the number.
    std::string_view rest = line;
    if (TakeNumber(rest, v)) out[i] = v;
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
}

}  // namespace

std::vector<LensListEntry> ReadLensList(const std::filesystem::path& path) {
  std::vector<LensListEntry> entries;
  const std::optional<std::string> text = ReadText(path);
  if (!text) return entries;
  for (std::string_view line : Lines(*text)) {
    // A fresh entry for each line keeps numbers from a line that matched only in part out of the
    // next one.
    LensListEntry e;
    // The chain stops at the first piece that does not match. Text after the extender number is
    // not looked at.
    if (TakeLiteral(line, "L") && TakeNumber(line, e.number) && TakeLiteral(line, ":LensID_") &&
        TakeNumber(line, e.lensId) && TakeLiteral(line, ":FileID_") && TakeNumber(line, e.fileId) &&
        TakeLiteral(line, ":Ext_") && TakeNumber(line, e.extender))
      entries.push_back(e);
  }
  return entries;
}

std::optional<std::string> MakeLensCodeName(uint32_t lensId, uint32_t extenderCode, const LensDesignTables& tables,
                                            const std::vector<LensListEntry>& list) {
  uint32_t offset = 0;
  if (extenderCode == 1 || extenderCode == 3) offset = 10000;
  if (extenderCode == 2 || extenderCode == 4) offset = 20000;
  // Lens id 61 with extender code 2 is looked up as 20061, in the tables and the list alike.
  const uint32_t id = lensId + offset;
  if (id == 0) return std::nullopt;
  std::optional<int64_t> number;
  // Both loops stop once a number is found, so the first match wins and the list is searched only
  // when the tables have none.
  for (size_t i = 0; !number && i < tables.lensNumbers.size(); ++i)
    if (tables.lensNumbers[i].lensId == id) number = tables.lensNumbers[i].number;
  for (size_t i = 0; !number && i < list.size(); ++i)
    if (static_cast<uint32_t>(list[i].lensId) == id) number = list[i].number;
  // An offset other than 0 means a code from 1 to 4, so no other code ever indexes the suffixes.
  const std::string_view suffix = offset != 0 ? tables.extenderSuffixes[extenderCode] : std::string_view{};
  std::string code = "L";
  code += std::to_string(number.value_or(0));
  code.append(suffix);
  return code;
}

// The second path is returned without a check; if nothing is there, ReadLensInformation answers
// kAbsent.
std::filesystem::path LensInformationPath(const LensTextFiles& files, const std::string& lensCode) {
  const std::filesystem::path parent = files.textFolder.parent_path();
  std::filesystem::path inFolder = parent / lensCode / "Lens_Information" / (lensCode + "_Information.txt");
  std::error_code error;
  if (std::filesystem::is_regular_file(inFolder, error)) return inFolder;
  return parent / lensCode / (lensCode + "_Information.txt");
}

std::filesystem::path OtfCoefficientPath(const LensTextFiles& files, const std::string& lensCode, int zoom, int fNumber,
                                         int focus, uint32_t terms) {
  char name[128];
  // File names count from 1 and carry the highest degree, one less than the terms: indexes 0, 2
  // and 1 with 11 terms give "_Z01_F03_D02_RGB_DEG10.txt".
  std::snprintf(name, sizeof name, "_Z%02d_F%02d_D%02d_RGB_DEG%u.txt", zoom + 1, fNumber + 1, focus + 1, terms - 1);
  return files.textFolder / "tmb" / lensCode / "Lens_OTF" / ("COEFFnc_" + lensCode + name);
}

// Values are written into `data` as their lines are met, and a key the file lacks keeps the
// record's value. After kFailed `data` may therefore be partly replaced and must not be designed
// from.
LensTextFileStatus ReadLensInformation(const std::filesystem::path& path, LensOtfData& data) {
  const std::optional<std::string> text = ReadText(path);
  if (!text) return LensTextFileStatus::kAbsent;
  const std::vector<std::string_view> lines = Lines(*text);
  // A key and its values, "Key:%d" or "Key:%d:%d"; the key is compared over the given length.
  const auto keyed = [](std::string_view line, std::string_view key, size_t length, uint32_t* first, uint32_t* second) {
    if (line.substr(0, length) != key.substr(0, length)) return false;
    const size_t colon = line.find(':');
    // A key without a colon still claims its line but leaves the values as they were.
    if (colon == std::string_view::npos) return true;
    std::string_view rest = line.substr(colon + 1);
    if (first != nullptr) (void)TakeNumber(rest, *first);
    // "FNumber:9:3" gives 9 values in each of 3 rows; "FNumber:9" changes the count and keeps the
    // previous number of rows.
    if (second != nullptr && TakeLiteral(rest, ":")) (void)TakeNumber(rest, *second);
    return true;
  };
  // Each row of an axis is one line, so a count beyond what a line can carry names no axis; such a file
  // is refused below, before its counts size anything.
  const auto readRows = [&](size_t& at, std::vector<double>& table, uint32_t rows, uint32_t count) {
    if (rows > kMostAxisValues || count > kMostAxisValues) {
      // With the table emptied, its size no longer equals rows times count, so a count of 600 ends
      // in kFailed.
      table.clear();
      return;
    }
    // Values missing from a row, and rows missing at the end of the file, stay 0.
    table.assign(size_t{rows} * count, 0.0);
    // `at` is the main loop's own index, so the rows read here are not parsed again as keys.
    for (uint32_t r = 0; r < rows && at + 1 < lines.size(); ++r)
      ParseDoubleList(lines[++at], table.data() + size_t{r} * count, count);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    uint32_t terms = 0;
    if (keyed(line, "LensID", 6, &data.lensId, nullptr) || keyed(line, "Extender", 8, &data.extender, nullptr) ||
        keyed(line, "FileID", 6, &data.fileId, nullptr))
      continue;
    if (keyed(line, "Zoom", 4, &data.zoomCount, nullptr)) {
      readRows(i, data.zoomPositions, 1, data.zoomCount);
    } else if (keyed(line, "FNumber", 7, &data.fNumberCount, &data.fNumberRows)) {
      readRows(i, data.fNumberTable, data.fNumberRows, data.fNumberCount);
    } else if (keyed(line, "Focus", 5, &data.focusCount, &data.focusRows)) {
      readRows(i, data.focusTable, data.focusRows, data.focusCount);
    } else if (keyed(line, "Taps", 4, &data.taps, nullptr) ||
               keyed(line, "MaxFrequency", 11, &data.maxFrequency, nullptr)) {
    } else if (keyed(line, "OTFNum", 6, &terms, nullptr)) {
      // The file gives the highest degree and the grid needs the number of terms: 10 becomes 11.
      // OtfCoefficientPath takes the one off again.
      data.otfTerms = terms + 1;
    } else {
      (void)(keyed(line, "DivNum", 6, &data.divNum, nullptr) || keyed(line, "LensType", 8, &data.lensType, nullptr));
    }
  }
  // Each axis value is a double of 8 bytes: 3 zooms, 3 rows of 9 F-numbers and 1 row of 8
  // distances make (8 + 27 + 3) * 8 = 304.
  const uint64_t axis =
      (uint64_t{data.focusRows} * data.focusCount + uint64_t{data.fNumberRows} * data.fNumberCount + data.zoomCount) *
      8;
  data.axisBytes = static_cast<uint32_t>(std::min<uint64_t>(axis, UINT32_MAX));
  data.payloadBytes = 0;  // the coefficients are read from their own files
  // An axis has one row for all zooms or one for each; FindOtfBrackets picks its row by zoom index
  // on that basis.
  const auto rowsFit = [&](uint32_t rows) { return rows == 1 || rows == data.zoomCount; };
  const auto finite = [](const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  // The coefficients of the whole grid, as doubles, are counted in a 32-bit byte size.
  uint64_t gridBytes = 48;
  // The 48 bytes are two parts, real and imaginary, of three colours in 8-byte doubles. Dividing
  // before multiplying detects overflow, and once the limit is passed the value stays at 2^32 for
  // every later factor above 0. A factor of 0 is refused below by its own count.
  for (const uint32_t factor :
       {data.divNum, data.otfTerms, data.otfTerms, data.zoomCount, data.fNumberCount, data.focusCount})
    gridBytes = factor != 0 && gridBytes > UINT32_MAX / factor ? uint64_t{UINT32_MAX} + 1 : gridBytes * factor;
  // The size checks also catch an axis the file did not give, whose table from the record no
  // longer fits the new counts.
  const bool usable = data.zoomCount > 0 && data.fNumberCount > 0 && data.focusCount > 0 && data.otfTerms > 0 &&
                      data.otfTerms <= 101 && data.divNum > 0 && gridBytes <= UINT32_MAX && rowsFit(data.fNumberRows) &&
                      rowsFit(data.focusRows) && data.zoomPositions.size() == data.zoomCount &&
                      data.fNumberTable.size() == size_t{data.fNumberRows} * data.fNumberCount &&
                      data.focusTable.size() == size_t{data.focusRows} * data.focusCount &&
                      finite(data.zoomPositions) && finite(data.fNumberTable) && finite(data.focusTable);
  return usable ? LensTextFileStatus::kRead : LensTextFileStatus::kFailed;
}

// The text is read as a whole, not through Lines(), so the line limit does not apply here.
bool ReadOtfCoefficientFile(const std::filesystem::path& path, DoubleArray& out) {
  const std::optional<std::string> text = ReadText(path);
  if (!text) return false;
  std::string_view rest = *text;
  for (size_t i = 0; i < out.size(); ++i) {
    // TakeNumber skips only blanks and tabs, so line ends have to be removed here.
    while (!rest.empty() &&
           (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
      rest.remove_prefix(1);
    double v;
    // Reading ends at the first thing that is not a number, which includes a second comma in a
    // row, and still counts as success.
    if (!TakeNumber(rest, v)) break;
    // from_chars also accepts "inf" and "nan". Slots before the refused value have already been
    // overwritten.
    if (!std::isfinite(v)) return false;
    out[i] = v;
    (void)TakeLiteral(rest, ",");
  }
  return true;
}

namespace {

// A folder or file a developer setting names, in the system's form.
std::filesystem::path SettingPath(const std::string& text) {
  std::u16string wide;
  // A name that cannot be converted becomes an empty path, which ReadText treats as an absent
  // file.
  if (!platform::NarrowToUtf16(text.c_str(), &wide)) return {};
  return platform::NativePath(wide);
}

}  // namespace

LensTextFiles FindLensTextFiles(const LensDebugSettings* settings) {
  LensTextFiles files;
  const std::filesystem::path library = platform::NativePath(platform::LibraryFolder());
  // The library's folder ends in a separator: its parent_path is the folder itself.
  const std::filesystem::path above = library.parent_path().parent_path();
  // A library folder of "/a/lib/" gives "/a/bin".
  files.textFolder = above / "bin";
  if (settings && !settings->qimTextFolderPath.empty()) files.textFolder = SettingPath(settings->qimTextFolderPath);
  // Without this setting the path stays empty, the list reads as empty, and lens numbers come from
  // the tables alone.
  if (settings && !settings->lensListPath.empty()) files.lensListPath = SettingPath(settings->lensListPath);
  return files;
}

}  // namespace xel::lens
