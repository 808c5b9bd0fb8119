// The path object of the family and the path text it works on. Paths are in the library's own form:
// backslashes separate, and a drive ("C:") or two leading backslashes ("\\server\share") start a root.
// Every result is at most kMaxPathLength characters; an operation whose result would be longer fails.
// Only Exists reaches the file system.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/xel_string.h"

namespace xel {

inline constexpr size_t kMaxPathLength = 259;  // 260 with the terminator

namespace path_text {

bool IsRoot(std::u16string_view path);  // "\", "C:\", "\\server", "\\server\" and "\\server\share"
std::u16string_view FindExtension(std::u16string_view path);  // from the last dot of the name, or empty
std::u16string_view FindFileName(std::u16string_view path);
// Joins a component on with one backslash. Leading backslashes of the component are dropped; a component
// with a drive or a share stands for itself. "." and ".." parts are then resolved, never above the root.
std::u16string Append(std::u16string_view path, std::u16string_view component);
std::u16string_view RemoveBackslash(std::u16string_view path);  // one trailing "\" unless it ends a root
// The folder that holds the path: "C:\a" for "C:\a\b" and "C:\a\b\", "C:\" for "C:\a", empty for a bare
// name. Null for a root.
bool Parent(std::u16string_view path, std::u16string* parent);

}  // namespace path_text

class CXelPath : public CXelObject {
 public:
  static constexpr uint32_t kClassId = 0xF006;

  CXelPath() : CXelObject(kClassId) {}
  CXelPath(const CXelPath& other) : CXelObject(kClassId), text_(other.text_) {}
  explicit CXelPath(const CXelString& text) : CXelObject(kClassId), text_(text) {}
  explicit CXelPath(const char16_t* text) : CXelObject(kClassId), text_(text) {}

  void Assign(const CXelPath& other) { text_.Assign(other.text_); }
  void Assign(const CXelString& text) { text_.Assign(text); }
  const char16_t* CStr() const { return text_.CStr(); }
  std::u16string_view text() const { return text_; }
  bool IsEmpty() const { return text_.text().empty(); }
  bool Exists() const;  // a file or folder of that name (a link counts by what it points to)
  bool Less(const CXelPath& other) const { return text_.CompareNoCase(other.text_) < 0; }

  // Null when the result would not fit a path, or memory runs out.
  std::unique_ptr<CXelPath> Append(const CXelString& component) const;
  std::unique_ptr<CXelString> GetExtension() const;
  std::unique_ptr<CXelString> GetFileName() const;
  std::unique_ptr<CXelPath> GetParent() const;  // null for a root too

 private:
  CXelString text_;
};

}  // namespace xel
