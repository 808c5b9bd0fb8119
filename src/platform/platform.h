// The operating system as the library sees it: sibling modules, its own folder, processors, large pages,
// thread priority, files and volumes, movable memory and the debugger's output. These are the only declarations whose
// definitions include a system header; the rest of the library reaches the machine through here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace xel::platform {

// A module loaded at run time, or null.
using ModuleHandle = void*;

// The file name of a sibling module on this platform: "XelCoreSubM" gives XelCoreSubM.dll on Windows and
// XelCoreSubM.so elsewhere.
std::u16string ModuleFileName(std::u16string_view stem);

// The folder that holds this library, ending in the path separator; empty when it cannot be found.
std::u16string LibraryFolder();
// The folder of the host process's executable, ending in the path separator; empty when it cannot be found.
std::u16string ExecutableFolder();

// The folder, ending in the path separator, of a module already loaded into the process under the file
// name ModuleFileName(stem); empty when none is.
std::u16string LoadedModuleFolder(std::u16string_view stem);

ModuleHandle LoadModule(const std::u16string& path);  // null when the file is absent or will not load
void* FindSymbol(ModuleHandle module, const char* name);
void UnloadModule(ModuleHandle module);

int ProcessorCount();  // logical processors, at least 1

// Starts a thread that runs `body`; false when the system will not start one (or the test switch below
// fails this start), and the thread is then left not joinable. Its owner joins it.
bool StartThread(std::thread* thread, std::function<void()> body);

// Test hook: the n-th thread start from now (1 = the next) fails once; 0 turns failures off.
void FailNthThreadStart(long n);
// How many thread starts have been asked for since the process started.
long CountThreadStarts();

// Tells the processor that the thread is waiting in a loop for another to change a word, so that it gives
// the core's other thread and the memory bus room meanwhile.
void RelaxWhileWatching();

// Levels 1 (lowest) to 7 (highest), 4 normal; other levels change nothing. No effect where the system
// does not let an ordinary process raise or lower a thread.
void SetCurrentThreadPriority(int level);

// Page-granular memory for large planes, backed by huge pages where the system offers them. A new mapping
// reads as zeroes, which the system writes as it backs each page on first touch, so nothing here writes
// them; null when the system refuses. Where HugePageBytes() is not 0, a request of at least that
// many bytes starts on a huge-page boundary, so that every whole huge page of it can be backed by one;
// its length is still the request's, so a length that is a multiple of HugePageBytes() lets the last one
// be backed too. FreePages takes the length that was asked for; where HugePageBytes() is not 0 it also
// gives back any run of whole pages of such a mapping, the rest staying mapped.
void* AllocatePages(size_t bytes);
void FreePages(void* pages, size_t bytes);
// The huge pages that AllocatePages aligns to, or 0 where it offers no alignment beyond the system's pages.
size_t HugePageBytes();
// Asks the system to back the whole huge pages inside [start, start + bytes) of memory it mapped for the C
// heap with huge pages as they are first touched; nothing where it offers none. The memory stays the heap's.
void AdviseHugePages(void* start, size_t bytes);

// The processor's identification instruction and the register state the system saves.
struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};
CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf);
uint64_t ReadExtendedControlRegister0();  // only valid when the OSXSAVE bit is set

// Text in the system's narrow encoding (the active code page on Windows, UTF-8 elsewhere) as UTF-16;
// false when it does not convert.
bool NarrowToUtf16(const char* text, std::u16string* out);

// A path in the library's own form (backslashes, drive roots) as the system names it: backslashes become
// slashes where the system separates with slashes.
std::filesystem::path NativePath(std::u16string_view path);

// The Windows error number that the error of a failed file-system call stands for: 2 file not found,
// 3 path not found, 5 access denied, 32 sharing violation, 145 folder not empty, 183 already exists,
// 31 for anything else.
uint32_t WindowsErrorOf(const std::error_code& error);

// The bytes available to this process on the volume whose root is named (a drive and a backslash, or
// one backslash for the current volume): 0 and the count, or a Windows error number.
uint32_t FreeBytesOfVolume(std::u16string_view root, uint64_t* bytes);

// Movable memory, the home of device-independent bitmaps. A handle is locked to reach its bytes; null
// when the system refuses.
using MovableMemory = void*;
MovableMemory AllocateMovable(size_t bytes);  // zeroed
void* LockMovable(MovableMemory memory);      // null for a null handle
size_t MovableSize(MovableMemory memory);     // the bytes behind the handle, 0 for null
void UnlockMovable(MovableMemory memory);
void FreeMovable(MovableMemory memory);

// One line for an attached debugger (the standard error stream where the system has no debugger output).
void WriteDebugText(const char* text);

}  // namespace xel::platform
