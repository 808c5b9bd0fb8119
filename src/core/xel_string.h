// The string object of the family: a growable UTF-16 text, always terminated, and the text conversions
// that feed it. Comparisons are by code unit; the case-blind ones fold only A to Z, as the C locale does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/objects.h"

namespace xel {

// Text in the system's narrow encoding (the active code page on Windows, UTF-8 elsewhere) as UTF-16.
// False, with out unchanged, for null or text that does not convert.
bool AnsiToWide(const char* text, std::u16string* out);

// The text in the current C locale's multibyte encoding, cut to fit 1023 bytes and a terminator, or before
// the first character the locale cannot encode. Returns 0.
inline constexpr size_t kAnsiFieldBytes = 1024;
uint32_t WideToAnsi1024(const char16_t* source, char destination[kAnsiFieldBytes]);

class CXelString : public CXelObject {
 public:
  static constexpr uint32_t kClassId = 0xF005;

  CXelString() : CXelObject(kClassId) {}
  CXelString(const CXelString& other) : CXelObject(kClassId), text_(other.text_) {}
  explicit CXelString(const char* ansi);      // null or a failed conversion gives an empty text
  explicit CXelString(const char16_t* text);  // null gives an empty text
  explicit CXelString(std::u16string_view text) : CXelObject(kClassId), text_(text) {}

  void Assign(const CXelString& other);
  void Assign(const char* ansi);  // null or a failed conversion leaves the text as it was
  void Assign(const char16_t* text);
  // 1, or 0 when the text cannot grow (too long, or no memory); the text is then unchanged.
  int Append(const CXelString& tail);

  int Compare(std::u16string_view other) const;        // -1, 0 or 1, by unsigned code unit
  int CompareNoCase(std::u16string_view other) const;  // negative, 0 or positive
  bool Equals(std::u16string_view other) const { return Compare(other) == 0; }
  bool EqualsNoCase(std::u16string_view other) const { return CompareNoCase(other) == 0; }

  const char16_t* CStr() const { return text_.c_str(); }
  const std::u16string& text() const { return text_; }
  operator std::u16string_view() const { return text_; }

 private:
  std::u16string text_;
};

}  // namespace xel
