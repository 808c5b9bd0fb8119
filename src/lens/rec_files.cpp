// Filter files and the choice among them. Names are joined as paths, never formatted into buffers; the
// image's own name is cut to its last component before it names a file.
#include "lens/rec_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/system_properties.h"
#include "lens/debug_settings.h"
#include "lens/lens_text_files.h"
#include "lens/recovery_filter.h"
#include "platform/platform.h"

namespace xel::lens {
namespace {

namespace fs = std::filesystem;

// Longest kernel side ReadRecFile accepts. It keeps one kernel to at most 4095 x 4095 = 16,769,025
// taps, so the size products there stay far inside 64 bits.
constexpr int32_t kLargestSide = 4095;
constexpr size_t kLongestImageName = 260;

// Pads to at least two digits and never cuts: 5 gives "05", 120 gives "120". IndexOfName accepts
// just this spelling, so a name rebuilt from an index matches the file it came from.
std::string TwoDigits(int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(v));
  return text;
}

// Assembles the word low byte first, so the result does not depend on the host's byte order. A
// short read gives nullopt rather than a partial value.
std::optional<uint32_t> ReadWord(std::ifstream& in) {
  uint8_t b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) return std::nullopt;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Tests the type as well as opening, because LoadRecFilter uses this to tell a path to a single
// file from a path to a folder. File system errors count as not readable and do not throw.
bool Readable(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && std::ifstream(file, std::ios::binary).good();
}

// The image's name without folders, drive or extensions: "shot_1.A.raw" gives "shot_1".
std::string ImageStem(std::u16string name) {
  if (name.size() > kLongestImageName) name.resize(kLongestImageName);
  name = name.substr(0, name.find(u'\0'));
  const size_t cut = name.find_last_of(u"/\\:");
  if (cut != std::u16string::npos) name = name.substr(cut + 1);
  // Cuts at the first dot, so a name that starts with one gives an empty stem, and LoadRecFilter
  // then adds no candidate for the image.
  name = name.substr(0, name.find(u'.'));
  std::string out;
  for (char16_t c : name) {
    if (c < 0x20 || c > 0x7E) return {};  // a name the files could not carry
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The index a filter file's name gives on one axis (0 F, 1 Z, 2 D): names <code>_F<f>_Z<z>_D<d>.rec in
// which the other two fields are any three characters and the number is written with at least two digits.
std::optional<int64_t> IndexOfName(const std::string& name, const std::string& code, int axis) {
  static constexpr char kLetter[3] = {'F', 'Z', 'D'};
  if (name.size() < code.size() + 5 || name.compare(0, code.size(), code) != 0 || name[code.size()] != '_' ||
      name.compare(name.size() - 4, 4, ".rec") != 0)
    return std::nullopt;
  // Drops the code, its underscore and ".rec": "L12_F28_Z50_D10.rec" with code "L12" leaves
  // "F28_Z50_D10".
  std::string rest = name.substr(code.size() + 1, name.size() - code.size() - 5);
  std::array<std::string, 3> fields;
  // The last field takes everything that remains, further underscores included; the length and
  // digit checks below then reject such names.
  for (int k = 0; k < 3; ++k) {
    const size_t end = k < 2 ? rest.find('_') : rest.size();
    if (end == std::string::npos) return std::nullopt;
    fields[k] = rest.substr(0, end);
    rest = k < 2 ? rest.substr(end + 1) : std::string();
  }
  for (int k = 0; k < 3; ++k)
    if (k != axis && fields[k].size() != 3) return std::nullopt;
  const std::string& field = fields[axis];
  // At most 12 characters leaves 11 digits, which std::stoll converts without overflow; at least 3
  // guarantees the two digits.
  if (field.size() < 3 || field.size() > 12 || field[0] != kLetter[axis]) return std::nullopt;
  const std::string digits = field.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const int64_t value = std::stoll(digits);
  // Refuses needless zeros: "005" reads as 5, which is written "05", so the file could not be
  // found again from its index.
  if (TwoDigits(value) != digits) return std::nullopt;
  return value;
}

// The set drops repeats, since many files share an index on one axis, and gives the order that the
// bound searches in FindRecBrackets need.
std::set<int64_t> IndexesInFolder(const std::vector<std::string>& names, const std::string& code, int axis) {
  std::set<int64_t> found;
  for (const std::string& name : names)
    if (const std::optional<int64_t> index = IndexOfName(name, code, axis)) found.insert(*index);
  return found;
}

// Indexes in the order F, Z, D. Both ends are equal where a file sits exactly on the value, or
// where the value lies past the upper limit.
struct Brackets {
  std::array<int64_t, 3> below{}, above{};
};

// For each of F, Z and D the nearest file index at or below the value (down to 0) and at or above it (up
// to 50; when the value lies past 50, the one below serves).
std::optional<Brackets> FindRecBrackets(const std::string& code, const std::array<int64_t, 3>& value) {
  if (code.empty()) return std::nullopt;
  const std::u16string executable = platform::ExecutableFolder();
  const fs::path folder = (executable.empty() ? fs::path() : platform::NativePath(executable)) / "tmb" / "rec";
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  constexpr int64_t kUpper = 50;
  Brackets b;
  // Each axis is searched on its own, so the brackets do not prove that a file exists for every
  // combination; LoadRecFilter finds that out when it reads the corners.
  for (int axis = 0; axis < 3; ++axis) {
    const std::set<int64_t> found = IndexesInFolder(names, code, axis);
    // The first index greater than the value; the one before it is at or below. With files at 28
    // and 40, 35 gives 28 and 40, while 28 gives 28 twice. A missing folder yields an empty set
    // and ends here as nullopt.
    auto below = found.upper_bound(value[axis]);
    if (below == found.begin()) return std::nullopt;
    b.below[axis] = *std::prev(below);
    b.above[axis] = b.below[axis];
    if (value[axis] <= kUpper) {
      auto above = found.lower_bound(value[axis]);
      if (above == found.end() || *above > kUpper) return std::nullopt;
      b.above[axis] = *above;
    }
  }
  return b;
}

}  // namespace

fs::path ModuleRootFolder() {
  const std::u16string folder = platform::LibraryFolder();
  // The folder ends in a separator, so its first parent_path is the folder itself.
  return folder.empty() ? fs::path() : platform::NativePath(folder).parent_path().parent_path();
}

RecShootingInfo BuildRecShootingInfo(uint32_t lensId, double fNumber, double focalLength, int32_t subjectDistance,
                                     const LensDebugSettings* developer) {
  RecShootingInfo info;
  // Truncated tenths: 2.8 gives 28. With 0.0 as the first argument of std::max, a NaN also ends up
  // as 0, as negative values do.
  info.fIndex = static_cast<uint32_t>(std::max(0.0, std::trunc(fNumber * 10)));
  info.zIndex = TruncateToInt32(focalLength);
  // The division is done in integers before the multiplication, so the result is a multiple of 10:
  // 3000 gives 33, then 330. Zero is taken out first because it cannot divide.
  info.dIndex = subjectDistance == 0 ? kNoDistanceIndex : (100000 / subjectDistance) * 10;
  if (info.dIndex < 0) info.dIndex = kNoDistanceIndex;
  info.distance10 = subjectDistance * 10 < 0 ? kNoDistanceIndex : subjectDistance * 10;
  int32_t number = 0;
  if (GetLibraryModeWord() != 0) {
    const fs::path list = developer != nullptr && !developer->lensListPath.empty()
                              ? SettingPath(developer->lensListPath)
                              : ModuleRootFolder() / "tmb" / "tmbLensList.txt";
    // The first matching entry wins. An entry with extender 2 and lensId 20123 matches lens 123;
    // the 64-bit arithmetic keeps the subtraction from wrapping. Without a match the code becomes
    // "L0".
    for (const LensListEntry& entry : ReadLensList(list))
      if (int64_t{entry.lensId} - int64_t{entry.extender} * 10000 == lensId) {
        number = entry.number;
        break;
      }
  }
  info.lensCode = std::to_string(number);
  info.lensCode.insert(info.lensCode.begin(), 'L');
  return info;
}

// Returns false with the filter untouched when the header or the file size is wrong. A read
// failing later leaves it partly filled, and the caller has to release its entries.
bool ReadRecFile(const fs::path& file, XelRecoveryFilter& filter) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  const uint64_t bytes = fs::file_size(file, error);
  if (error) return false;
  std::ifstream in(file, std::ios::binary);
  const std::optional<uint32_t> first = ReadWord(in);
  if (!first) return false;
  // A leading 0 marks taps stored as 4-byte floats, with the five header words after it. Any other
  // first word is itself the column count, and the taps are 8-byte doubles.
  const bool singles = *first == 0;
  std::array<uint32_t, 5> header{};  // columns, rows, width, height, planes
  size_t k = 0;
  if (!singles) header[k++] = *first;
  for (; k < 5; ++k) {
    const std::optional<uint32_t> word = ReadWord(in);
    if (!word) return false;
    header[k] = *word;
  }
  const auto [columns, rows, width, height, planes] = header;
  if (columns < 2 || rows < 2 || planes != 3 || width < 1 || height < 1 || width > kLargestSide ||
      height > kLargestSide || columns > 1024 || rows > 1024)
    return false;
  const uint64_t tapSize = singles ? 4 : 8, headerSize = singles ? 24 : 20;
  const uint64_t kernels = uint64_t{columns} * rows * planes, perKernel = uint64_t{width} * height;
  // Checked before anything is allocated, so a header cannot demand more memory than the file
  // backs up. For floats, 2 x 2 zones, 3 planes and 3 x 3 taps need 24 + 12 x 9 x 4 = 456 bytes;
  // extra bytes at the end are accepted.
  if (bytes < headerSize || (bytes - headerSize) / tapSize / perKernel < kernels) return false;

  filter.mode = static_cast<int32_t>(*first);
  filter.zoneColumns = static_cast<int32_t>(columns);
  filter.zoneRows = static_cast<int32_t>(rows);
  filter.planes = static_cast<int32_t>(planes);
  AllocateEntries(filter);
  // One buffer serves all kernels, as a file has a single kernel size.
  std::vector<char> raw(static_cast<size_t>(perKernel * tapSize));
  for (uint64_t e = 0; e < kernels; ++e) {
    double* taps = AllocateTaps(filter.entries[e], static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (!in.read(raw.data(), static_cast<std::streamsize>(raw.size()))) return false;
    for (uint64_t t = 0; t < perKernel; ++t) {
      if (singles) {
        float v;
        std::memcpy(&v, raw.data() + t * 4, 4);
        taps[t] = v;
      } else {
        std::memcpy(&taps[t], raw.data() + t * 8, 8);
      }
    }
  }
  return true;
}

fs::path DefaultRecFolder(const LensDebugSettings* developer) {
  if (developer != nullptr && !developer->recFolderPath.empty()) return SettingPath(developer->recFolderPath);
  return ModuleRootFolder() / "tmb" / "rec";
}

// Tries the exact files first, then blends four files around the shooting condition. The blend
// writes to the filter only after all four corners have loaded and agree on the zone grid.
bool LoadRecFilter(const fs::path& folder, const RecShootingInfo& info, XelRecoveryFilter& filter) {
  // A named file, the condition's, the image's, then the default.
  std::vector<fs::path> candidates;
  if (Readable(folder)) {
    candidates.push_back(folder);
  } else {
    candidates.push_back(folder / (info.lensCode + "_F" + std::to_string(info.fIndex) + "_Z" +
                                   std::to_string(info.zIndex) + "_D" + std::to_string(info.dIndex) + ".rec"));
    const std::string image = ImageStem(info.imageFileName);
    if (!image.empty()) candidates.push_back(folder / (image + ".rec"));
    candidates.push_back(folder / "default.rec");
  }
  for (const fs::path& candidate : candidates) {
    if (!Readable(candidate)) continue;
    // Only the first readable candidate is tried. If its content is bad, its entries are released
    // and the search goes on to the blend, not to the next name.
    if (ReadRecFile(candidate, filter)) return true;
    ReleaseEntries(filter);
    break;
  }

  const std::optional<Brackets> b = FindRecBrackets(info.lensCode, {info.fIndex, info.zIndex, info.dIndex});
  if (!b) return false;
  const std::array<int64_t, 3> value = {info.fIndex, info.zIndex, info.dIndex};
  std::array<double, 3> fraction{};
  for (int a = 0; a < 3; ++a) {
    const int64_t span = b->above[a] - b->below[a];
    // An axis without a span gets 0, which avoids dividing by zero and leaves the axis out of the
    // blend.
    fraction[a] = span > 0 ? static_cast<double>(value[a] - b->below[a]) / static_cast<double>(span) : 0;
  }
  std::array<int, 3> order = {0, 1, 2};
  // Descending order makes every weight below a difference that cannot be negative.
  std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return fraction[l] > fraction[r]; });
  // Corners of the tetrahedron: all below, then one axis after another raised.
  std::array<std::array<int64_t, 3>, 4> corner;
  corner[0] = b->below;
  for (int k = 1; k < 4; ++k) {
    corner[k] = corner[k - 1];
    corner[k][order[k - 1]] = b->above[order[k - 1]];
  }
  const double f1 = fraction[order[0]], f2 = fraction[order[1]], f3 = fraction[order[2]];
  // The weights sum to 1. Fractions F 0.25, Z 0.75, D 0 raise Z, then F, then D, with weights
  // 0.25, 0.5, 0.25 and 0. A fraction of 0 means both ends are the same index, so that corner just
  // reads the previous file again.
  const double weight[4] = {1 - f1, f1 - f2, f2 - f3, f3};
  RecoveryFilterPtr corners[4];
  for (int k = 0; k < 4; ++k) {
    corners[k].reset(NewRecoveryFilter());
    const fs::path file = folder / (info.lensCode + "_F" + TwoDigits(corner[k][0]) + "_Z" + TwoDigits(corner[k][1]) +
                                    "_D" + TwoDigits(corner[k][2]) + ".rec");
    if (!ReadRecFile(file, *corners[k])) return false;
    // Entries are blended by position, so the grids must be equal. Kernel sizes may differ and are
    // evened out below.
    if (corners[k]->zoneColumns != corners[0]->zoneColumns || corners[k]->zoneRows != corners[0]->zoneRows)
      return false;
  }
  filter.mode = corners[0]->mode;
  filter.zoneColumns = corners[0]->zoneColumns;
  filter.zoneRows = corners[0]->zoneRows;
  filter.planes = corners[0]->planes;
  AllocateEntries(filter);
  for (int32_t e = 0; e < EntryCount(filter); ++e) {
    int32_t width = 0, height = 0;
    for (const auto& c : corners)
      width = std::max(width, c->entries[e].width), height = std::max(height, c->entries[e].height);
    // Sized for the largest of the four kernels. The corners are added into these taps, so they
    // must start at zero.
    double* taps = AllocateTaps(filter.entries[e], width, height);
    for (int k = 0; k < 4; ++k) {
      const XelRecoveryFilterEntry& from = corners[k]->entries[e];
      // Centres the smaller kernel: width 5 within 9 starts at column 2. Without the offset the
      // kernels would be blended shifted against each other.
      const int32_t dx = (width - from.width) / 2, dy = (height - from.height) / 2;
      for (int32_t y = 0; y < from.height; ++y)
        for (int32_t x = 0; x < from.width; ++x)
          taps[(y + dy) * width + (x + dx)] += weight[k] * from.taps[y * from.width + x];
    }
  }
  return true;
}

}  // namespace xel::lens
