/*
 * Implements the string object and its conversions between narrow and UTF-16 text. The two
 * directions use different encodings: AnsiToWide leaves the work to the platform layer, while
 * WideToAnsi1024 follows the current C locale through wcrtomb. Comparisons work on code units
 * without any locale.
 */
#include "core/xel_string.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

#include "platform/platform.h"

namespace xel {
namespace {

char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// The next code point of UTF-16 text, pairing surrogates; a lone surrogate stands for itself.
char32_t NextCodePoint(const char16_t*& p) {
  const char32_t c = *p++;
  // Looking at the unit after c relies on the terminator: at the end of the text it is 0, which is
  // no low surrogate. 0xD83D followed by 0xDE00 gives 0x1F600.
  if (c >= 0xD800 && c < 0xDC00 && *p >= 0xDC00 && *p < 0xE000) return 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
  return c;
}

}  // namespace

bool AnsiToWide(const char* text, std::u16string* out) { return platform::NarrowToUtf16(text, out); }

uint32_t WideToAnsi1024(const char16_t* source, char destination[kAnsiFieldBytes]) {
  size_t used = 0;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const char16_t* p = source; p != nullptr && *p != 0;) {
    const char32_t c = NextCodePoint(p);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0x10000) break;  // a pair this wchar_t cannot hold in one unit
    }
    const size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
    // The whole character must fit, so none is split: with 1022 bytes used, a two-byte one ends
    // the text. A null source skips the loop and gives an empty text.
    if (length == static_cast<size_t>(-1) || used + length > kAnsiFieldBytes - 1) break;
    std::memcpy(destination + used, bytes, length);
    used += length;
  }
  destination[used] = '\0';
  return 0;
}

CXelString::CXelString(const char* ansi) : CXelObject(kClassId) { AnsiToWide(ansi, &text_); }

CXelString::CXelString(const char16_t* text) : CXelObject(kClassId) {
  // Constructing or assigning a standard string from a null pointer is undefined, hence the test.
  if (text != nullptr) text_ = text;
}

void CXelString::Assign(const CXelString& other) {
  if (&other != this) text_ = other.text_;
}

void CXelString::Assign(const char* ansi) {
  std::u16string converted;
  if (AnsiToWide(ansi, &converted)) text_ = std::move(converted);
}

void CXelString::Assign(const char16_t* text) {
  if (text == nullptr)
    text_.clear();
  else
    text_ = text;
}

int CXelString::Append(const CXelString& tail) {
  try {
    // A failed append leaves the standard string as it was, so returning 0 needs no rollback.
    text_.append(tail.text_);  // a self-append copies first
    return 1;
  } catch (const std::length_error&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int CXelString::Compare(std::u16string_view other) const {
  const int order = std::u16string_view(text_).compare(other);  // char16_t compares unsigned
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int CXelString::CompareNoCase(std::u16string_view other) const {
  const size_t common = std::min(text_.size(), other.size());
  for (size_t i = 0; i < common; ++i) {
    const int difference = int{FoldCase(text_[i])} - int{FoldCase(other[i])};
    if (difference != 0) return difference;
  }
  // With the common part equal, the shorter text comes first: "ab" sorts before "ABC".
  return text_.size() < other.size() ? -1 : text_.size() > other.size() ? 1 : 0;
}

}  // namespace xel
