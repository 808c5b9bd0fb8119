// Windows: sibling modules are DLLs in the library's own folder, loaded with the altered search path so
// that their own dependencies are found beside them too.
#include <windows.h>

#include <cerrno>

#include "platform/platform.h"

namespace xel::platform {

// Backs the platform calls with the Win32 API. Text crosses the border by copying units between
// char16_t and wchar_t strings, both 16 bits wide here, so no conversion takes place. The folder
// functions each find a module handle and leave the path work to ModuleFolder, where a null handle
// means the executable. Movable memory is a global handle that must be locked to get a pointer,
// and pages come straight from VirtualAlloc. Refusals come back as null, empty, false or an error
// number.
std::u16string ModuleFileName(std::u16string_view stem) { return std::u16string(stem) + u".dll"; }

namespace {

// The folder of a module's file (null: the process's executable), ending in a backslash.
std::u16string ModuleFolder(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // On truncation the call returns the full buffer size, so only a smaller length proves that
    // the name fitted. The buffer grows from 260 to 520 to 1040 units until it does.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // no length limit: grow until the name fits
  }
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return {};
  path.resize(slash + 1);
  return std::u16string(path.begin(), path.end());
}

}  // namespace

std::u16string LibraryFolder() {
  HMODULE self = nullptr;
  // With the from-address flag the name parameter is read as an address inside the wanted module,
  // hence the cast. The unchanged-refcount flag means no FreeLibrary is owed for the handle.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&LibraryFolder), &self))
    return {};
  return ModuleFolder(self);
}

std::u16string ExecutableFolder() { return ModuleFolder(nullptr); }

std::u16string LoadedModuleFolder(std::u16string_view stem) {
  const std::u16string name = ModuleFileName(stem);
  const std::wstring wide(name.begin(), name.end());
  // Finds a module that is already loaded and does not raise its reference count, so the handle
  // must not be freed.
  HMODULE module = GetModuleHandleW(wide.c_str());
  return module != nullptr ? ModuleFolder(module) : std::u16string();  // null would name the executable
}

ModuleHandle LoadModule(const std::u16string& path) {
  const std::wstring wide(path.begin(), path.end());
  // The altered search path looks for dependencies in the folder of the given file, which needs a
  // full path to be well defined.
  return LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

int ProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

void SetCurrentThreadPriority(int level) {
  // Seven levels map onto five system priorities: 2 and 3 share one, as do 5 and 6. Entry 0 only
  // fills the index, and the range check below keeps it from being used.
  static constexpr int kPriority[8] = {0,
                                       THREAD_PRIORITY_LOWEST,
                                       THREAD_PRIORITY_BELOW_NORMAL,
                                       THREAD_PRIORITY_BELOW_NORMAL,
                                       THREAD_PRIORITY_NORMAL,
                                       THREAD_PRIORITY_ABOVE_NORMAL,
                                       THREAD_PRIORITY_ABOVE_NORMAL,
                                       THREAD_PRIORITY_HIGHEST};
  if (level >= 1 && level <= 7) SetThreadPriority(GetCurrentThread(), kPriority[level]);
}

// Large pages on Windows need a privilege that an ordinary process lacks: plain pages, no alignment.
void* AllocatePages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

size_t HugePageBytes() { return 0; }
void AdviseHugePages(void*, size_t) {}

void FreePages(void* pages, size_t) {
  // MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc returned, and it gives back
  // the whole reservation. That is why the length is ignored and a part of a block cannot be freed
  // here.
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

// Converts in two passes, the first only measuring. The output is assigned after both succeed, so
// a failure leaves it as it was.
bool NarrowToUtf16(const char* text, std::u16string* out) {
  if (text == nullptr) return false;
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length) != length) return false;
  // A source length of -1 makes the count include the terminator, which is dropped here: "abc"
  // measures 4 and ends as 3 units, and an empty text measures 1 and succeeds as empty.
  wide.resize(static_cast<size_t>(length) - 1);
  out->assign(wide.begin(), wide.end());
  return true;
}

std::filesystem::path NativePath(std::u16string_view path) {
  return std::filesystem::path(std::wstring(path.begin(), path.end()));
}

uint32_t WindowsErrorOf(const std::error_code& error) {
  // A code of the system category is already a Windows error number here and passes through
  // unchanged; the switch handles errno values.
  if (error.category() == std::system_category()) return static_cast<uint32_t>(error.value());
  switch (error.value()) {  // errno, from the C runtime underneath the file-system calls
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    default:
      return ERROR_GEN_FAILURE;
  }
}

uint32_t FreeBytesOfVolume(std::u16string_view root, uint64_t* bytes) {
  const std::wstring wide(root.begin(), root.end());
  ULARGE_INTEGER available{};
  // The first result is the space available to the calling user, which can be less than the
  // volume's free space under quotas. The volume totals are not asked for.
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return GetLastError();
  *bytes = available.QuadPart;
  return 0;
}

MovableMemory AllocateMovable(size_t bytes) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes); }
// GlobalLock counts its locks on movable memory, so each successful call needs its own
// UnlockMovable.
void* LockMovable(MovableMemory memory) { return memory != nullptr ? GlobalLock(memory) : nullptr; }
// GlobalSize reports the size of the block as allocated, which may be larger than the size
// requested.
size_t MovableSize(MovableMemory memory) { return memory != nullptr ? GlobalSize(memory) : 0; }
void UnlockMovable(MovableMemory memory) {
  if (memory != nullptr) GlobalUnlock(memory);
}
void FreeMovable(MovableMemory memory) {
  if (memory != nullptr) GlobalFree(memory);
}

// The text goes out as given, with no line end added.
void WriteDebugText(const char* text) { OutputDebugStringA(text); }

}  // namespace xel::platform
