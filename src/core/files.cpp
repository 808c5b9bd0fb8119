/*
 * Carries out file system calls and reports their outcome as small status numbers instead of
 * exceptions from the file system library. Folder and file operations take an error_code, which
 * ErrorOf turns into a Windows number and MapWin32Error into a status, with a fallback chosen by
 * the operation. The text file moves UTF-16 units as byte pairs, low byte first, through one
 * binary stream, so the stream translates no line ends.
 */
#include "core/files.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace xel {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kSharingViolation = 32;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kBadArgument = 96;
constexpr uint32_t kUndecided = 65;
constexpr uint32_t kDeleteFailed = 32;
constexpr char16_t kByteOrderMark = 0xFEFF;

// The Windows error of a failed call on path: a missing name whose folder is missing too is a missing path,
// as Windows reports it.
uint32_t ErrorOf(const std::error_code& error, const fs::path& path) {
  const uint32_t number = platform::WindowsErrorOf(error);
  if (number != kFileNotFound) return number;
  std::error_code ignored;
  const fs::path folder = path.parent_path();
  // A bare name has an empty parent and keeps error 2, status 34; a name under a missing folder
  // becomes error 3, status 64.
  return !folder.empty() && !fs::is_directory(folder, ignored) ? kPathNotFound : number;
}

bool IsLink(const fs::path& path) {
  // symlink_status looks at the name itself, where status would follow the link. If the query
  // fails, the answer is false.
  std::error_code ignored;
  return fs::is_symlink(fs::symlink_status(path, ignored));
}

bool ReadUnit(std::fstream& stream, char16_t* unit) {
  unsigned char bytes[2];
  // A single odd byte at the end of the file fails this read like the end itself, and *unit stays
  // unchanged.
  if (!stream.read(reinterpret_cast<char*>(bytes), 2)) return false;
  *unit = static_cast<char16_t>(bytes[0] | bytes[1] << 8);
  return true;
}

bool WriteUnits(std::fstream& stream, std::u16string_view text) {
  for (const char16_t unit : text) {
    const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    stream.write(bytes, 2);
  }
  // A failed stream ignores further writes and stays failed, so one test after the loop covers
  // every unit.
  return static_cast<bool>(stream);
}

}  // namespace

uint32_t MapWin32Error(uint32_t error, uint32_t fallback) {
  switch (error) {
    case kFileNotFound:
      return 34;
    case kPathNotFound:
      return 64;
    case kAccessDenied:
    case kSharingViolation:
      return 41;
    case kAlreadyExists:
      return 43;
    default:
      return fallback;
  }
}

uint32_t CreateFolder(const CXelPath& path) {
  const fs::path folder = platform::NativePath(path.text());
  std::error_code error;
  // For a folder that is already there, create_directory returns false with no error, hence the
  // second test. Parent folders are not created.
  if (fs::create_directory(folder, error) || !error) return 0;
  const uint32_t number = ErrorOf(error, folder);
  return number == kAlreadyExists ? 0 : MapWin32Error(number, kBadArgument);
}

uint32_t RemoveFolder(const CXelPath& path) {
  const fs::path folder = platform::NativePath(path.text());
  // This must come before the status call, which follows links: a link to a folder would pass as a
  // folder and remove() would then delete the link.
  if (IsLink(folder)) return kBadArgument;
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (fs::exists(status) && !fs::is_directory(status)) return kBadArgument;  // a file is no folder
  // remove() takes an empty folder only, and would take a link itself rather than what it points to.
  if (fs::remove(folder, error)) return 0;
  // remove() returns false without an error when nothing has the name, so a missing-file error is
  // supplied for ErrorOf to refine into 34 or 64.
  if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  return MapWin32Error(ErrorOf(error, folder), kBadArgument);
}

uint32_t DeleteFilePath(const CXelPath& path) {
  const fs::path file = platform::NativePath(path.text());
  std::error_code error;
  // is_directory follows links, so links are exempted and fall through to be removed themselves. A
  // real folder has to stop here, because remove() would delete an empty one.
  if (!IsLink(file) && fs::is_directory(file, error)) return MapWin32Error(kAccessDenied, kDeleteFailed);
  if (fs::remove(file, error)) return 0;
  if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  return MapWin32Error(ErrorOf(error, file), kDeleteFailed);
}

uint32_t FileExistsW(const char16_t* name, uint32_t* exists) {
  if (name == nullptr) return kUndecided;
  std::error_code error;
  const fs::file_status status = fs::status(platform::NativePath(name), error);
  uint32_t found = 0;
  if (fs::exists(status)) {
    found = 1;
  } else if (status.type() != fs::file_type::not_found) {
    // Neither found nor known to be missing: *exists is left unwritten, so a caller must check the
    // status before reading it.
    return kUndecided;
  }
  if (exists != nullptr) *exists = found;
  return 0;
}

uint32_t FileExists(const CXelPath& path, uint32_t* exists) { return FileExistsW(path.CStr(), exists); }

uint32_t GetDiskFreeBytesOfPath(const char16_t* path, uint64_t* bytes) {
  if (bytes == nullptr) return kBadArgument;
  *bytes = 0;
  if (path == nullptr) return kBadArgument;
  const std::u16string_view text(path);
  // Only a drive prefix is kept: "C:\data\x" becomes "C:\", and "data\x" becomes "\".
  std::u16string root(text.substr(0, text.size() >= 2 && text[1] == u':' ? 2 : 0));
  root += u'\\';
  uint64_t available = 0;
  const uint32_t error = platform::FreeBytesOfVolume(root, &available);
  if (error != 0) return MapWin32Error(error, kBadArgument);
  *bytes = available;
  return 0;
}

uint32_t GetDiskFreeBytes(const CXelPath* path, uint64_t* bytes) {
  if (path == nullptr || bytes == nullptr) return kBadArgument;
  return GetDiskFreeBytesOfPath(path->CStr(), bytes);
}

std::u16string GetHostModuleFolder() { return platform::LoadedModuleFolder(u"XELCore"); }

bool TextFile::OpenForReading(const CXelPath& path) {
  stream_.close();
  stream_.clear();
  stream_.open(platform::NativePath(path.text()), std::ios::in | std::ios::binary);
  if (!stream_.is_open()) return false;
  char16_t first = 0;
  if (!ReadUnit(stream_, &first) || first != kByteOrderMark) {
    // A file shorter than two bytes leaves the stream failed, and seekg does nothing on a failed
    // stream, so the state is cleared before going back. The unit just read is then text and is
    // read again by ReadLine.
    stream_.clear();
    stream_.seekg(0);
  }
  return true;
}

bool TextFile::OpenForWriting(const CXelPath& path) {
  stream_.close();
  stream_.clear();
  stream_.open(platform::NativePath(path.text()), std::ios::out | std::ios::trunc | std::ios::binary);
  return stream_.is_open() && WriteUnits(stream_, std::u16string_view(&kByteOrderMark, 1));
}

bool TextFile::ReadLine(char16_t* buffer, int64_t capacity, uint32_t* eof) {
  if (eof == nullptr || buffer == nullptr || capacity < 1 || !stream_.is_open()) return false;
  *eof = 0;
  // At most capacity + 1 units, the line end included, so a whole line always fits the buffer.
  std::u16string line;
  char16_t unit = 0;
  // With capacity 4 this takes up to 5 units. "abc" with CR LF just fits; "abcd" with CR LF stops
  // after the CR and is refused below, and the next call starts at the LF.
  while (static_cast<int64_t>(line.size()) <= capacity && ReadUnit(stream_, &unit)) {
    line += unit;
    if (unit == u'\n') break;
  }
  // Nothing was read: either the device failed, or the file ended, where a stray odd byte also
  // counts as the end.
  if (line.empty()) {
    if (stream_.bad()) return false;
    *eof = 1;
    return true;
  }
  // A last line without CR LF is refused here too; the call after it reports the end of the file.
  if (line.size() < 2 || line[line.size() - 2] != u'\r' || line.back() != u'\n') return false;
  line.resize(line.size() - 2);
  const size_t kept = std::min<size_t>(line.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(line.begin(), kept, buffer);
  buffer[kept] = 0;
  return kept == line.size();
}

// True means the stream accepted the units, which may stay in its buffer until it is closed. If
// the second write fails, the text may stand without its line end.
bool TextFile::WriteLine(std::u16string_view text) {
  return stream_.is_open() && WriteUnits(stream_, text) && WriteUnits(stream_, u"\r\n");
}

}  // namespace xel
