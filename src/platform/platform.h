// The operating system as the library sees it: sibling modules, its own folder, processors, large pages
// and thread priority. These are the only declarations whose definitions include a system header; the
// rest of the library reaches the machine through here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

ModuleHandle LoadModule(const std::u16string& path);  // null when the file is absent or will not load
void* FindSymbol(ModuleHandle module, const char* name);
void UnloadModule(ModuleHandle module);

int ProcessorCount();  // logical processors, at least 1

// Levels 1 (lowest) to 7 (highest), 4 normal; other levels change nothing. No effect where the system
// does not let an ordinary process raise or lower a thread.
void SetCurrentThreadPriority(int level);

// Page-granular memory for large planes, backed by huge pages where the system offers them. Not zeroed
// on purpose; null when the system refuses.
void* AllocatePages(size_t bytes);
void FreePages(void* pages, size_t bytes);

// The processor's identification instruction and the register state the system saves.
struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};
CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf);
uint64_t ReadExtendedControlRegister0();  // only valid when the OSXSAVE bit is set

}  // namespace xel::platform
