// Folders, files and volumes named by path objects, and a UTF-16 text file read and written line by line.
// Failures are the library's file statuses: 34 file not found, 64 path not found, 41 access denied or
// sharing violation, 43 already exists, 65 an existence probe that could not decide, 96 (or 32 for a file
// deletion) for anything else. Folder removal never follows a link.
#pragma once

#include <cstdint>
#include <fstream>

#include "core/xel_path.h"

namespace xel {

// The status a Windows error number stands for; fallback for any error without one of its own.
uint32_t MapWin32Error(uint32_t error, uint32_t fallback);

uint32_t CreateFolder(const CXelPath& path);  // 0 when the folder is made or already there
// Removes an empty folder. A link is refused (96) and left as it is, wherever it points.
uint32_t RemoveFolder(const CXelPath& path);
uint32_t DeleteFilePath(const CXelPath& path);  // a file, or a link itself; a folder gives 41

// Sets *exists to 1 for a file or folder (a link by what it points to), to 0 when nothing has the name or
// a folder on the way is missing; 65 when the system cannot tell. exists may be null.
uint32_t FileExistsW(const char16_t* name, uint32_t* exists);
uint32_t FileExists(const CXelPath& path, uint32_t* exists);

// The bytes available to this process on the volume of the path's drive (the current volume for a path
// without one): 96 for a null argument (*bytes = 0 where bytes is given).
uint32_t GetDiskFreeBytesOfPath(const char16_t* path, uint64_t* bytes);
uint32_t GetDiskFreeBytes(const CXelPath* path, uint64_t* bytes);

// The folder, ending in the separator, of the host application's core module when the process has loaded
// it; empty otherwise. The name has no length limit.
std::u16string GetHostModuleFolder();

// UTF-16LE text with CR LF line ends, taken literally. A file written here starts with a byte-order mark; a
// file read here may.
class TextFile {
 public:
  bool OpenForReading(const CXelPath& path);
  bool OpenForWriting(const CXelPath& path);
  void Close() { stream_.close(); }

  // Reads the next line into buffer (capacity code units with the terminator), without its CR LF: true when
  // it fitted. At the end of the file *eof becomes 1 and the answer is true. A line without CR LF, or
  // longer than capacity + 1 units with its line end, answers false and leaves buffer as it was; the next
  // call goes on from where this one stopped.
  bool ReadLine(char16_t* buffer, int64_t capacity, uint32_t* eof);
  bool WriteLine(std::u16string_view text);  // the text and CR LF

 private:
  std::fstream stream_;
};

}  // namespace xel
