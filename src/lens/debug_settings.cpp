// The developer settings file: a small INI reader (sections in brackets, key = value lines, ';' or '#'
// comments) and one key table that drives both the reading and the echo.
#include "lens/debug_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <variant>
#include <vector>

#include "core/system_properties.h"
#include "platform/platform.h"

namespace xel::lens {
namespace {

using S = LensDebugSettings;
constexpr size_t kTextLimit = 1023;  // characters kept of a text value

// A switch is on when its value is exactly 1; a loose switch for any non-zero value.
struct Switch {
  bool S::*field;
  bool loose = false;
};
using OptionalText = std::optional<std::string> S::*;  // absent differs from empty
using Field = std::variant<std::u16string S::*, std::string S::*, OptionalText, int32_t S::*, Switch, double S::*>;

// One row ties a key of the file to a member of the settings. Section and name are spelled as the
// echo prints them; lookups lower-case both. The kind of member pointer in `field` decides how the
// text is converted and how it is printed, and a row with `echoed` false is still read.
struct Key {
  const char* section;
  const char* name;
  Field field;
  bool echoed = true;
};

// In the order of the file's sections; the echo lists them in this order too.
const std::vector<Key>& Keys() {
  // Rows of one section must stay together: the echo opens a new heading whenever the section
  // changes, so a stray row would print its heading twice. The variant alternative follows from
  // the member's type, so changing a member's type in the settings also changes how its text is
  // parsed.
  static const std::vector<Key> keys = {
      {"Common", "LensDebugConfigPath", &S::configPath, false},
      {"Common", "LensListPath", &S::lensListPath},
      {"Common", "QimBinFolderPath", &S::qimBinFolderPath},
      {"Common", "QimTextFolderPath", &S::qimTextFolderPath},
      {"Common", "RecFolderPath", &S::recFolderPath},
      {"Common", "ModelID_Replace", &S::modelIdReplace},
      {"Common", "ReplaceLensId", &S::replaceLensId},
      {"Common", "DisableDevidedRaw", Switch{&S::disableDividedRaw}},
      {"Common", "LoggingLensParams", Switch{&S::loggingLensParams}},
      {"Common", "LensDebugConfigOutputPath", &S::configOutputPath, false},
      {"LensCorrection", "VignettingDataWeight", &S::vignettingDataWeight},
      {"LensCorrection", "DistortionSliderExpand", Switch{&S::distortionSliderExpand}},
      {"LensCorrection", "PurpleFringeCorrection", Switch{&S::purpleFringeCorrection}},
      {"LensCorrection", "VignettingLensData_Input", &S::vignettingInput},
      {"LensCorrection", "DistortionLensData_Input", &S::distortionInput},
      {"LensCorrection", "ColorAberrationLensDataR_Input", &S::colorAberrationRedInput},
      {"LensCorrection", "ColorAberrationLensDataB_Input", &S::colorAberrationBlueInput},
      {"LensCorrection", "VignettingLensData_Output", &S::vignettingOutput},
      {"LensCorrection", "DistortionLensData_Output", &S::distortionOutput},
      {"LensCorrection", "ColorAberrationLensDataR_Output", &S::colorAberrationRedOutput},
      {"LensCorrection", "ColorAberrationLensDataB_Output", &S::colorAberrationBlueOutput},
      {"QIM", "ModeRecovery", Switch{&S::modeRecovery}},
      {"QIM", "SatuRingingDecrease", Switch{&S::saturationRingingDecrease}},
      {"QIM", "RestLimit", Switch{&S::restLimit}},
      {"QIM", "RestLimitParam", &S::restLimitParam},
      {"QIM", "LimitColorDiff", Switch{&S::limitColorDiff}},
      {"QIM", "CreateFilterMode", &S::createFilterMode},
      {"QIM", "OutputRawFile", Switch{&S::outputRawFile}},
      {"QIM", "TmbDebugOutputRoot", &S::tmbDebugOutputRoot},
      {"QIM", "RawRecoveryModeIpl", &S::rawRecoveryModeIpl},
      {"QIM", "Gwmax", &S::gwMax},
      {"QIM", "Gwmin", &S::gwMin},
      {"QIM", "LowMtf1", &S::lowMtf1},
      {"QIM", "LowFreq_Th", &S::lowFreqThreshold},
      {"QIM", "Aratio_para", &S::aRatio},
      {"QIM", "Gain_THR", &S::gainThreshold},
      {"QIM", "Low_n", &S::lowN},
      {"QIM", "AmpM_shift", &S::ampShift, false},
      {"QIM", "EnableACGain", Switch{&S::enableAcGain}},
      {"QIM", "ACGain", &S::acGain},
      {"QIM", "OffOlpfPixCorrect", Switch{&S::offOlpfPixCorrect}},
      {"QIM", "NrLinkOffMode", Switch{&S::nrLinkOffMode, true}},
      {"DetectColorAberration", "ModeImageColorAberrationCoeff", &S::modeImageColorAberrationCoeff},
      {"DetectColorAberration", "AberrationEstimateOutputMode", &S::aberrationEstimateOutputMode},
      {"DetectColorAberration", "AberrationEstimateOutputDir", &S::aberrationEstimateOutputDir},
      {"DetectColorAberration", "OutputDetectColorAbeInputPlane", &S::outputDetectColorAbeInputPlane},
      {"ManufacturingCorrection", "R_H", &S::redH},
      {"ManufacturingCorrection", "R_V", &S::redV},
      {"ManufacturingCorrection", "R_c1", &S::redC1},
      {"ManufacturingCorrection", "R_c2", &S::redC2},
      {"ManufacturingCorrection", "R_c3", &S::redC3},
      {"ManufacturingCorrection", "B_H", &S::blueH},
      {"ManufacturingCorrection", "B_V", &S::blueV},
      {"ManufacturingCorrection", "B_c1", &S::blueC1},
      {"ManufacturingCorrection", "B_c2", &S::blueC2},
      {"ManufacturingCorrection", "B_c3", &S::blueC3},
      {"ManufacturingCorrection", "G_H", &S::greenH},
      {"ManufacturingCorrection", "G_V", &S::greenV},
      {"ManufacturingCorrection", "Bitshift_Center", &S::bitshiftCenter},
      {"ManufacturingCorrection", "Bitshift_RB1", &S::bitshiftRb1},
      {"ManufacturingCorrection", "Bitshift_RB2", &S::bitshiftRb2},
      {"ManufacturingCorrection", "Bitshift_RB3", &S::bitshiftRb3},
      {"ManufacturingCorrection", "AbePosition", &S::abePosition},
      {"ManufacturingCorrection", "AbePositionDir", &S::abePositionDir},
      {"ManufacturingCorrection", "AbeMode", &S::abeMode},
      {"ManufacturingCorrection", "ManufacturingErrorLog", Switch{&S::manufacturingErrorLog}},
      {"ManufacturingCorrection", "ManufacturingErrorLogDir", &S::manufacturingErrorLogDir},
      {"TS", "ShiftValue_X", &S::shiftValueX},
      {"TS", "ShiftValue_Y", &S::shiftValueY},
      {"TS", "TsLensEnable", Switch{&S::tsLensEnable}},
      {"TS", "TsLensShift", &S::tsLensShift},
      {"TS", "TsLensTilt", &S::tsLensTilt},
      {"TS", "TsLensAllRevo", &S::tsLensAllRevo},
      {"TS", "TsLensTsRevo", &S::tsLensTsRevo},
      {"TS", "ShowOpticalCenter", Switch{&S::showOpticalCenter}},
  };
  // The table is built on the first call and shared by the later ones.
  return keys;
}

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into the caller's text and must not outlive it. A '\r' is dropped at the end
// only, which is where std::getline leaves it for lines ending in CR LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The size of the code point picks one to four bytes, six bits in each continuation byte: U+20AC
// falls in the three-byte range and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The file as UTF-8.
std::string AsUtf8(std::string_view bytes) {
  // The byte order mark has to go, or a first line such as "[Common]" would not start with its
  // bracket and the section would be missed.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  // Only a byte order mark reveals UTF-16; bytes without one are taken as UTF-8 already.
  const bool little = bytes.substr(0, 2) == "\xFF\xFE", big = bytes.substr(0, 2) == "\xFE\xFF";
  if (!little && !big) return std::string(bytes);
  std::string out;
  // Starts behind the two-byte mark; an odd byte at the end forms no unit and is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i + (big ? 1 : 0)]),
               hi = static_cast<unsigned char>(bytes[i + (big ? 0 : 1)]);
    char32_t unit = static_cast<char32_t>(hi << 8 | lo);
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600. The extra step of 2 skips the unit just used. A high surrogate without a partner
    // is encoded by itself.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const auto lo2 = static_cast<unsigned char>(bytes[i + 2 + (big ? 1 : 0)]);
      const auto hi2 = static_cast<unsigned char>(bytes[i + 2 + (big ? 0 : 1)]);
      const char32_t low = static_cast<char32_t>(hi2 << 8 | lo2);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

// The lead byte alone gives the length of a character. The inner loop stops at the end of the
// text, so a sequence cut off there is built from the bytes that are present.
std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t length = 1;
    if (c >= 0xF0)
      cp = c & 0x07, length = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, length = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, length = 2;
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, whose
    // upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Section and key, both lower case, to the value's text.
std::map<std::string, std::string> ParseIni(std::string_view bytes) {
  // With the text in UTF-8 the parser can search for single ASCII characters, since none of them
  // occurs inside a multi-byte character.
  const std::string text = AsUtf8(bytes);
  std::map<std::string, std::string> values;
  std::string section;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string_view l = Trim(line);
    // Comments are recognised at the start of a line only; a ';' or '#' further on belongs to the
    // value.
    if (l.empty() || l.front() == ';' || l.front() == '#') continue;
    if (l.front() == '[') {
      const size_t close = l.find(']');
      // Without a closing bracket the rest of the line is the section name; anything after the
      // bracket is ignored.
      section = Lower(Trim(l.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      continue;
    }
    // The first '=' divides the line, so a value may contain more of them.
    const size_t equals = l.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = Trim(l.substr(equals + 1));
    // One pair of matching quotes is removed after trimming, so blanks inside the quotes survive.
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // emplace keeps the first value when a key is repeated, also when its section is opened a
    // second time. A line cannot contain '\n', so as a separator it keeps section and key from
    // running into each other.
    values.emplace(section + '\n' + Lower(Trim(l.substr(0, equals))), std::string(value));
  }
  return values;
}

// A number at the start of the text, the same in every locale.
template <class T>
std::optional<T> ParseNumber(std::string_view s) {
  // std::from_chars accepts a minus sign but no plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T v{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text after the number is ignored, so "12abc" reads as 12; no digits, or a value outside T's
  // range, gives nothing.
  if (error != std::errc() || end == s.data()) return std::nullopt;
  return v;
}

// A number as the C library's "%lf" conversion reads it, without its locale: blanks first, a sign, then
// a decimal or 0x-hexadecimal number, "inf" or "nan", followed by anything. A value beyond the range of
// a double is infinity (or 0 for one too small), as "%lf" gives it.
std::optional<double> ParseScanfDouble(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  // Text made of blanks alone becomes empty here and then fails in from_chars as no number.
  const size_t first = s.find_first_not_of(kBlanks);
  s.remove_prefix(first == std::string_view::npos ? s.size() : first);
  bool negative = false;
  // The sign is taken off by hand because from_chars rejects '+' and because the "0x" prefix,
  // which it does not know either, stands between sign and digits.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) negative = s.front() == '-', s.remove_prefix(1);
  const bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  // A second sign, or after "0x" anything but a hexadecimal digit or the point, starts no number.
  if (!s.empty() &&
      (s.front() == '-' || (hex && s.front() != '.' && !std::isxdigit(static_cast<unsigned char>(s.front())))))
    s = {};
  double v = 0;
  const auto [end, error] =
      std::from_chars(s.data(), s.data() + s.size(), v, hex ? std::chars_format::hex : std::chars_format::general);
  if (error == std::errc::invalid_argument) {
    if (!hex) return std::nullopt;
    v = 0;  // "0x" without digits reads as the 0 before it
  } else if (error == std::errc::result_out_of_range) {
    // Beyond the range: the order of magnitude of the significand and the exponent tell which end.
    const int base = hex ? 16 : 10;
    // What counts as a digit depends on the base, so in hexadecimal an 'e' belongs to the
    // significand and only 'p' starts the exponent.
    auto digit = [&](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) || (hex && std::isxdigit(static_cast<unsigned char>(c)));
    };
    size_t i = 0;
    // `order` becomes the power of the base held by the first non-zero digit: "123.4" gives 2 and
    // "0.001" gives -3. Leading zeros before the point leave it alone, those behind the point
    // lower it.
    int64_t order = 0;
    bool seen = false, point = false;
    for (; i < s.size() && (digit(s[i]) || (s[i] == '.' && !point)); ++i) {
      if (s[i] == '.') {
        point = true;
      } else if (!seen && s[i] != '0') {
        seen = true;
        if (point) --order;
      } else if (!seen && point) {
        --order;
      } else if (seen && !point) {
        ++order;
      }
    }
    int64_t exponent = 0;
    if (i < s.size() && (s[i] == (hex ? 'p' : 'e') || s[i] == (hex ? 'P' : 'E'))) {
      int64_t e = 0;
      (void)std::from_chars(s.data() + i + 1 + (s.size() > i + 1 && s[i + 1] == '+'), s.data() + s.size(), e);
      exponent = std::clamp<int64_t>(e, -100000, 100000);
    }
    // A hexadecimal digit is worth four powers of two, the unit a 'p' exponent counts in. The sign
    // is enough, as a value out of range lies far from 1: "1e400" gives 0 + 400 and so infinity,
    // "0.001e-400" gives -3 - 400 and so 0.
    const int64_t magnitude = (base == 16 ? 4 : 1) * order + exponent;
    v = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // The sign comes last so that it also reaches the substituted values: "-1e400" is minus
  // infinity.
  return negative ? -v : v;
}

std::string CutText(std::string_view utf8) {
  // At most kTextLimit characters; a character is one UTF-8 lead byte and its continuations.
  size_t characters = 0, i = 0;
  // Continuation bytes are not counted, and the loop stops on the lead byte of the first character
  // over the limit, so the cut never splits a character.
  for (; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && characters++ == kTextLimit) break;
  return std::string(utf8.substr(0, i));
}

// Binary mode hands over the bytes as stored, which UTF-16 text needs. An empty file gives an
// empty string; only a file that does not open gives nothing.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::string FormatFixed6(double v) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters, so the buffer always suffices. std::to_chars ignores the locale and
  // writes no terminator, hence the end pointer below.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

// The loop walks the key table, not the file: unknown keys in the file are ignored, and a member
// whose key is absent keeps its default.
LensDebugSettings ParseLensDebugSettings(std::string_view fileBytes) {
  const std::map<std::string, std::string> values = ParseIni(fileBytes);
  LensDebugSettings settings;
  for (const Key& key : Keys()) {
    const auto found = values.find(Lower(key.section) + '\n' + Lower(key.name));
    if (found == values.end()) continue;
    const std::string& text = found->second;
    std::visit(
        [&](auto field) {
          using F = decltype(field);
          if constexpr (std::is_same_v<F, std::u16string S::*>) {
            settings.*field = ToUtf16(CutText(text));
          } else if constexpr (std::is_same_v<F, std::string S::*> || std::is_same_v<F, OptionalText>) {
            // For an optional text even an empty value counts as present, a difference DumpFolder
            // relies on.
            settings.*field = CutText(text);
          } else if constexpr (std::is_same_v<F, int32_t S::*>) {
            // A key that is present but holds no number sets 0 instead of keeping the default. The
            // text is read as 64 bits and narrowed, so 4294967295 becomes -1.
            settings.*field = static_cast<int32_t>(ParseNumber<int64_t>(text).value_or(0));
          } else if constexpr (std::is_same_v<F, Switch>) {
            const int64_t v = ParseNumber<int64_t>(text).value_or(0);
            // A value of 2 turns a loose switch on but leaves a strict one off; text without a
            // number counts as 0, which is off for both.
            settings.*(field.field) = field.loose ? v != 0 : v == 1;
          } else {
            // Unlike the integers, a number that cannot be read leaves the default in place.
            if (const auto v = ParseScanfDouble(text)) settings.*field = *v;
          }
        },
        key.field);
  }
  return settings;
}

// Lists the settings as "name: value" lines under section headings. ParseIni divides lines at '=',
// so the result is a record for reading, not a file to load again.
std::string FormatLensDebugSettings(const LensDebugSettings& settings) {
  std::string out;
  const char* section = nullptr;
  for (const Key& key : Keys()) {
    // Compared by content, since equal string literals need not share an address.
    if (section == nullptr || std::string_view(section) != key.section) {
      out += section == nullptr ? "\n[" : "\n\n[";
      out += key.section;
      out += "]\n";
      section = key.section;
    }
    // Tested after the heading is written, so a section appears even when its first key is kept
    // out of the echo.
    if (!key.echoed) continue;
    std::string value = std::visit(
        [&](auto field) -> std::string {
          using F = decltype(field);
          if constexpr (std::is_same_v<F, std::u16string S::*>) {
            return {};
          } else if constexpr (std::is_same_v<F, std::string S::*>) {
            return settings.*field;
          } else if constexpr (std::is_same_v<F, OptionalText>) {
            // An absent and an empty text look the same in the echo.
            return (settings.*field).value_or(std::string());
          } else if constexpr (std::is_same_v<F, int32_t S::*>) {
            return std::to_string(settings.*field);
          } else if constexpr (std::is_same_v<F, Switch>) {
            // Prints the state and not the original number: a loose switch set by 5 shows as 1.
            return std::to_string(settings.*(field.field) ? 1 : 0);
          } else {
            return FormatFixed6(settings.*field);
          }
        },
        key.field);
    out += key.name;
    out += ": ";
    out += value;
    out += '\n';
  }
  return out;
}

// Nothing is read while the library mode word is 0. Otherwise the main file, or the file it names,
// supplies the settings, and they are echoed if an output path is set. Any file that cannot be
// opened for reading ends in no settings at all, which CorrectRadial takes as running without
// developer values.
std::optional<LensDebugSettings> ReadLensDebugConfig(const std::filesystem::path& folder) {
  if (GetLibraryModeWord() == 0) return std::nullopt;
  std::filesystem::path base = folder;
  if (base.empty()) {
    const std::u16string executable = platform::ExecutableFolder();
    base = std::filesystem::path(executable);  // empty: the bare file name, looked up where the host runs
  }
  const std::filesystem::path main = base / "LensDebugConfig.ini";
  const std::optional<std::string> mainBytes = ReadFile(main);
  if (!mainBytes) return std::nullopt;
  // A present LensDebugConfigPath names the file that holds every other key; present but empty, it
  // names no file that can be opened.
  LensDebugSettings settings = ParseLensDebugSettings(*mainBytes);
  // The parsed settings cannot tell an absent path from an empty one, so the raw key map is asked.
  // The key must be written as ParseIni builds it: lower case, with a line feed between section
  // and name.
  if (ParseIni(*mainBytes).count("common\nlensdebugconfigpath") != 0) {
    if (settings.configPath.empty()) return std::nullopt;
    const std::optional<std::string> namedBytes = ReadFile(platform::NativePath(settings.configPath));
    if (!namedBytes) return std::nullopt;
    // The named file replaces the settings as a whole, so other keys of the main file no longer
    // count, its output path included. A path to a further file inside it is not followed.
    settings = ParseLensDebugSettings(*namedBytes);
  }
  if (!settings.configOutputPath.empty()) {
    // An earlier echo is overwritten. An echo file that cannot be opened is passed over, and the
    // settings are returned all the same.
    std::ofstream echo(SettingPath(settings.configOutputPath), std::ios::binary | std::ios::trunc);
    if (echo) echo << FormatLensDebugSettings(settings);
  }
  return settings;
}

// Text settings are kept as UTF-8, while NativePath is given UTF-16, the form in which
// `configPath` is already stored.
std::filesystem::path SettingPath(std::string_view utf8) { return platform::NativePath(ToUtf16(utf8)); }

// Three cases: an absent setting gets a fresh folder under the system's temporary directory, an
// empty one means no dump, and any other text is returned as a path without checking or creating
// it.
std::optional<std::filesystem::path> DumpFolder(const std::optional<std::string>& setting) {
  if (setting) {
    if (setting->empty()) return std::nullopt;
    return SettingPath(*setting);
  }
  namespace fs = std::filesystem;
  // The overload with an error code reports a missing temporary directory as a value instead of
  // throwing.
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) return std::nullopt;
  std::random_device entropy;
  // create_directory returns false for a name already taken, and the next attempt draws a new
  // random one; after sixteen failures there is no folder.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "xel-lens-%08x", static_cast<unsigned>(entropy()));
    const fs::path folder = temporary / name;
    // A folder that already exists is someone else's: only one made here is used.
    if (fs::create_directory(folder, error)) {
      // Replacing sets exactly the owner's rights and drops any that group and others received at
      // creation.
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
      return folder;
    }
  }
  return std::nullopt;
}

}  // namespace xel::lens
