/*
 * Splits, joins and resolves paths purely as text; only Exists asks the file system. The path_text
 * functions do the work on views, and the CXelPath methods wrap them, turning each result into a
 * new object that the caller owns, or null on failure. FindExtension, FindFileName and
 * RemoveBackslash return views into their argument, so the text passed in must outlive the result.
 */
#include "core/xel_path.h"

#include <new>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace xel {
namespace path_text {
namespace {

constexpr char16_t kSeparator = u'\\';
constexpr size_t kMaxDriveLength = 2;     // "C:"
constexpr size_t kMaxFolderLength = 255;  // the folder part of a split path, without its terminator

bool HasDrive(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }
bool IsShare(std::u16string_view path) { return path.size() >= 2 && path[0] == kSeparator && path[1] == kSeparator; }
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// How many leading characters name the root: "C:\", "C:", "\\server\share\" or "\".
size_t RootLength(std::u16string_view path) {
  if (HasDrive(path)) return path.size() > 2 && path[2] == kSeparator ? 3 : 2;
  if (IsShare(path)) {
    size_t end = path.find(kSeparator, 2);
    // The root of a share runs through the second separator after the leading pair:
    // "\\server\share\x" gives 15. With fewer separators the whole text is root, so ".." can
    // remove none of it.
    if (end != std::u16string_view::npos) end = path.find(kSeparator, end + 1);
    return end == std::u16string_view::npos ? path.size() : end + 1;
  }
  return !path.empty() && path[0] == kSeparator ? 1 : 0;
}

// Drops "." parts and lets ".." remove the part before it; the root stays.
std::u16string Canonical(std::u16string_view path) {
  const size_t rootLength = RootLength(path);
  std::vector<std::u16string_view> parts;
  std::u16string_view rest = path.substr(rootLength);
  // Noted before the loop, because a final separator leaves no part behind: "a\" yields just "a".
  // An empty part between two separators is kept, so doubled ones inside the path survive.
  const bool trailing = !rest.empty() && rest.back() == kSeparator;
  while (!rest.empty()) {
    const size_t end = rest.find(kSeparator);
    const std::u16string_view part = rest.substr(0, end);
    if (part == u"..") {
      // With nothing left to remove, ".." is dropped: "C:\..\a" becomes "C:\a", and a relative
      // "..\a" becomes "a".
      if (!parts.empty()) parts.pop_back();
    } else if (part != u".") {
      parts.push_back(part);
    }
    rest = end == std::u16string_view::npos ? std::u16string_view{} : rest.substr(end + 1);
  }
  std::u16string out(path.substr(0, rootLength));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += kSeparator;
    out += parts[i];
  }
  // When no part is left, the root already ends the text: "C:\a\..\" gives "C:\", not a doubled
  // backslash.
  if (trailing && !parts.empty()) out += kSeparator;
  return out;
}

}  // namespace

bool IsRoot(std::u16string_view path) {
  if (path == u"\\") return true;
  if (HasDrive(path)) return path.size() == 3 && path[2] == kSeparator;
  if (IsShare(path)) {
    const size_t first = path.find(kSeparator, 2);
    // One separator after the server name still makes a root, two do not. "\\server\share\" is
    // therefore no root here, which lets RemoveBackslash trim it to "\\server\share".
    return first == std::u16string_view::npos || path.find(kSeparator, first + 1) == std::u16string_view::npos;
  }
  return false;
}

std::u16string_view FindExtension(std::u16string_view path) {
  size_t dot = std::u16string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    // A separator or a space forgets any earlier dot, so "C:\a.b\c" and "a.b c" have no extension.
    if (path[i] == kSeparator || path[i] == u' ')
      dot = std::u16string_view::npos;
    else if (path[i] == u'.')
      dot = i;
  }
  return dot == std::u16string_view::npos ? path.substr(path.size()) : path.substr(dot);
}

std::u16string_view FindFileName(std::u16string_view path) {
  size_t start = 0;
  // A name starts only where a non-separator follows, so a trailing backslash stays with the last
  // name: "C:\a\b\" gives "b\". "C:\" has no such place and comes back whole.
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if ((IsSeparator(path[i]) || path[i] == u':') && !IsSeparator(path[i + 1])) start = i + 1;
  return path.substr(start);
}

std::u16string Append(std::u16string_view path, std::u16string_view component) {
  // A share keeps its two leading backslashes, which mark it as a root of its own; stripped, it
  // would be joined on as a plain folder.
  if (!IsShare(component))
    while (!component.empty() && component[0] == kSeparator) component.remove_prefix(1);
  std::u16string joined;
  if (component.empty()) {
    joined = path;
  } else if (path.empty() || HasDrive(component) || IsShare(component)) {
    joined = component;
  } else {
    joined = path;
    if (joined.back() != kSeparator) joined += kSeparator;
    joined += component;
  }
  // Resolving runs in every case, so even an empty component returns the path with its "." and
  // ".." parts worked out.
  return Canonical(joined);
}

std::u16string_view RemoveBackslash(std::u16string_view path) {
  if (!path.empty() && path.back() == kSeparator && !IsRoot(path)) path.remove_suffix(1);
  return path;
}

bool Parent(std::u16string_view path, std::u16string* parent) {
  if (IsRoot(path) || path.size() > kMaxPathLength) return false;
  // The trailing backslash must go first. Otherwise the last separator of "C:\a\b\" would end the
  // folder part, and the result would be "C:\a\b" instead of "C:\a".
  path = RemoveBackslash(path);
  // Split into drive and folder; the name after the last separator goes.
  const std::u16string_view drive = path.substr(0, HasDrive(path) ? kMaxDriveLength : 0);
  const std::u16string_view rest = path.substr(drive.size());
  size_t folderLength = 0;
  for (size_t i = 0; i < rest.size(); ++i)
    if (IsSeparator(rest[i])) folderLength = i + 1;
  if (folderLength > kMaxFolderLength) return false;
  std::u16string result(drive);
  result += rest.substr(0, folderLength);
  if (result.size() > kMaxPathLength) return false;
  // The folder part still ends in its separator: "C:\a\" is trimmed to "C:\a", while "C:\" stays a
  // root. The new string is built from the view before result is overwritten.
  if (!IsRoot(result)) result = std::u16string(RemoveBackslash(result));
  *parent = std::move(result);
  return true;
}

}  // namespace path_text

namespace {

// A new object of the family, or null when memory runs out on the way.
template <class T, class Text>
std::unique_ptr<T> MakeOrNull(const Text& text) {
  // Copying the text and allocating the object can both run out of memory, so both happen inside
  // the try.
  try {
    return std::make_unique<T>(CXelString(text));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

bool CXelPath::Exists() const {
  std::error_code error;
  // The error_code overload makes a failed lookup count as false instead of throwing.
  return std::filesystem::exists(platform::NativePath(text()), error);
}

std::unique_ptr<CXelPath> CXelPath::Append(const CXelString& component) const {
  if (text().size() > kMaxPathLength) return nullptr;
  const std::u16string joined = path_text::Append(text(), component);
  // Only the resolved text is measured, so a long component passes if its ".." parts bring the
  // join down to 259 characters.
  if (joined.size() > kMaxPathLength) return nullptr;
  return MakeOrNull<CXelPath>(joined);
}

std::unique_ptr<CXelString> CXelPath::GetExtension() const {
  return MakeOrNull<CXelString>(path_text::FindExtension(text()));
}

std::unique_ptr<CXelString> CXelPath::GetFileName() const {
  return MakeOrNull<CXelString>(path_text::FindFileName(text()));
}

std::unique_ptr<CXelPath> CXelPath::GetParent() const {
  std::u16string parent;
  if (!path_text::Parent(text(), &parent)) return nullptr;
  return MakeOrNull<CXelPath>(parent);
}

}  // namespace xel
