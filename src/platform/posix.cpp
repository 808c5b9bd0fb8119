// Linux: sibling modules are shared objects beside the library, found through dladdr; large blocks are
// anonymous mappings advised to use transparent huge pages. Narrow text is UTF-8, paths separate with
// slashes, and movable memory is an ordinary heap block that never moves.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace xel::platform {
namespace {

// Backs the platform calls with the dynamic loader, anonymous mappings, statvfs and the C heap.
// Paths arrive as UTF-16 and go through ToUtf8 on their way to the system; folders the loader or
// /proc reports come back through FromUtf8. The page functions share one huge-page constant, so
// the alignment callers are told about is the one mappings get. A movable handle points at a size
// word in front of the data, and the lock and size functions depend on that layout. Refusals by
// the system come back as null, empty, false or a Windows error number.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one is joined into one code point, and the ++i in the sum
    // consumes the second unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
    // then takes the four-byte branch.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reads the sequence length from the lead byte, gathers six bits from each following byte, and
// writes one UTF-16 unit or a surrogate pair.
std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask strips the length marker from the lead byte. For E2 82 AC the length is 3 and c
    // starts at 2; the two following bytes make it 0x82 and then 0x20AC.
    uint32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    // The bound on i + k stops a sequence cut off by the end of the text from reading past it.
    for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += length;
    // Code points from 0x10000 up do not fit one unit: the upper ten bits of the excess go into
    // the high surrogate, the lower ten into the low one.
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

}  // namespace

std::u16string ModuleFileName(std::u16string_view stem) { return std::u16string(stem) + u".so"; }

std::u16string LibraryFolder() {
  Dl_info info{};
  // The function's own address lies inside this library, so dladdr names the file it was loaded
  // from, whatever the host process is.
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  return FromUtf8(path);
}

std::u16string ExecutableFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminator and cuts a long target silently, so a completely filled buffer
  // counts as a failure, not as a path.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return {};
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  return FromUtf8(path);
}

// Walks the objects already loaded and compares the whole last path component with the file name,
// so nothing is loaded and no reference is taken.
std::u16string LoadedModuleFolder(std::u16string_view stem) {
  struct Search {
    std::string name;
    std::string folder;
  } search{ToUtf8(ModuleFileName(stem)), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const size_t slash = path.rfind('/');
        // Returning 0 moves on to the next object. An entry without a slash, such as the main
        // program's empty name, is skipped because it has no folder to give.
        if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, s->name) != 0) return 0;
        s->folder = path.substr(0, slash + 1);
        // A nonzero result ends the walk, so the first match wins.
        return 1;
      },
      &search);
  return FromUtf8(search.folder);
}

// RTLD_NOW resolves undefined functions during the load, so a missing one makes the load fail here
// instead of at a later call. RTLD_LOCAL keeps the module's symbols out of the lookup for modules
// loaded afterwards.
ModuleHandle LoadModule(const std::u16string& path) { return dlopen(ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL); }

void* FindSymbol(ModuleHandle module, const char* name) { return module != nullptr ? dlsym(module, name) : nullptr; }

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}

int ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

void SetCurrentThreadPriority(int) {}

// Transparent huge pages on x86-64 (and on 64-bit ARM with 4 KiB pages): 2 MiB.
constexpr size_t kHugePageBytes = size_t{2} << 20;

size_t HugePageBytes() { return kHugePageBytes; }

void* AllocatePages(size_t bytes) {
  if (bytes == 0) return nullptr;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Leaves room for both the rounding to pages and the extra huge page, so neither sum below can
  // wrap round to a small mapping.
  if (bytes > SIZE_MAX - kHugePageBytes - page) return nullptr;
  const size_t length = (bytes + page - 1) / page * page;
  // A block that can hold a huge page is mapped one huge page longer and trimmed to start on a boundary:
  // the system only backs huge pages that lie whole in a mapping and on its own boundaries.
  const size_t slack = bytes >= kHugePageBytes ? kHugePageBytes : 0;
  void* mapped = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* raw = static_cast<char*>(mapped);
  char* pages = raw;
  if (slack != 0) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // Rounds up to the next 2 MiB boundary: a mapping at 0x101000 starts its block at 0x200000.
    // The 0xFF000 bytes in front are unmapped, and the 0x101000 bytes left of the slack go from
    // the tail.
    pages = reinterpret_cast<char*>((address + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1});
    if (pages != raw) munmap(raw, static_cast<size_t>(pages - raw));
    char* tail = pages + length;
    if (tail != raw + length + slack) munmap(tail, static_cast<size_t>(raw + length + slack - tail));
  }
  // The advice is only a hint; its result is ignored because the mapping works with ordinary pages
  // too.
  madvise(pages, length, MADV_HUGEPAGE);
  return pages;
}

void AdviseHugePages(void* start, size_t bytes) {
  // Start is rounded up and end down, so neighbouring heap memory is left out. For 0x600000 bytes
  // at 0x301000 the range is 0x400000 to 0x800000, two huge pages; a block without a whole one
  // gives end <= first and no call.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~uintptr_t{kHugePageBytes - 1};
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void FreePages(void* pages, size_t bytes) {
  // munmap takes in every page the range touches, so the unrounded length the caller asked for
  // also releases the last, partly used page.
  if (pages != nullptr) munmap(pages, bytes);
}

bool NarrowToUtf16(const char* text, std::u16string* out) {
  if (text == nullptr) return false;
  *out = FromUtf8(text);
  return true;
}

std::filesystem::path NativePath(std::u16string_view path) {
  std::u16string slashed(path);
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  return std::filesystem::path(ToUtf8(slashed));
}

uint32_t WindowsErrorOf(const std::error_code& error) {
  switch (error.value()) {  // both the generic and the system category carry errno here
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case ENOTEMPTY:
      return 145;
    case EEXIST:
      return 183;
    default:
      return 31;
  }
}

uint32_t FreeBytesOfVolume(std::u16string_view root, uint64_t* bytes) {
  struct statvfs volume {};
  // The count is f_bavail, the blocks open to unprivileged processes, times the fragment size
  // f_frsize: 1000 blocks of 4096 bytes give 4096000. On failure the output is left unwritten.
  if (statvfs(NativePath(root).c_str(), &volume) != 0)
    return WindowsErrorOf(std::error_code(errno, std::generic_category()));
  *bytes = uint64_t{volume.f_bavail} * volume.f_frsize;
  return 0;
}

// A movable block is its size followed by its bytes.
MovableMemory AllocateMovable(size_t bytes) {
  // Keeps the added size word from wrapping the total to a tiny block.
  if (bytes > SIZE_MAX - sizeof(size_t)) return nullptr;
  auto* block = static_cast<size_t*>(std::calloc(sizeof(size_t) + bytes, 1));
  if (block != nullptr) *block = bytes;
  return block;
}
// Steps over the size word to the data. FreeMovable needs the handle itself, not this pointer,
// since the handle is what calloc returned.
void* LockMovable(MovableMemory memory) { return memory != nullptr ? static_cast<size_t*>(memory) + 1 : nullptr; }
size_t MovableSize(MovableMemory memory) { return memory != nullptr ? *static_cast<size_t*>(memory) : 0; }
void UnlockMovable(MovableMemory) {}
void FreeMovable(MovableMemory memory) { std::free(memory); }

void WriteDebugText(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

}  // namespace xel::platform
