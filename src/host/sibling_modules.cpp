/*
 * Loads optional modules from the library's own folder and forwards calls to the functions found
 * in them. LoadSiblingModules fills the file's global tables, and the forwarding functions look
 * their entry up there on each call. An entry that is still null yields a fixed answer instead of
 * a call, so callers work without the modules. The model parameter module has its own load and
 * unload pair, with initialize and terminate hooks run around its use.
 */
#include "host/sibling_modules.h"

#include <array>
#include <string>

#include "platform/platform.h"

namespace xel::host {
namespace {

using ApplyEntry = uint32_t (*)(void* request, void* block);
using SetterEntry = uint32_t (*)(uint32_t id, uint32_t reserved, uint32_t size, const void* value);
using FreeEntry = void (*)(void* block);

struct PluginModule {
  const char16_t* stem;
  platform::ModuleHandle handle;
};

// Loaded in this order: M, W, D, Q.
std::array<PluginModule, 4> gPlugins{
    {{u"XelCoreSubM", nullptr}, {u"XelCoreSubW", nullptr}, {u"XelCoreSubD", nullptr}, {u"XelCoreSubQ", nullptr}}};
// The values are positions in gPlugins: the load loop casts its index to this type, so both must
// keep the same order.
enum PluginIndex { kM, kW, kD, kQ };

// One forwarded function: entry stays null until its plug-in has been loaded, and absentAnswer is
// returned in the meantime.
struct ApplyForwarder {
  PluginIndex plugin;
  const char* symbol;
  uint32_t absentAnswer;
  ApplyEntry entry;
};
// Indexed by PluginApply.
std::array<ApplyForwarder, 6> gApply{{{kM, "XelCSM_RAW_applyMsNR", 0, nullptr},
                                      {kM, "XelCSM_RAW_applyMsNR_Sraw", 0, nullptr},
                                      {kW, "XelCSW_RAW_applyWpNR", 10, nullptr},
                                      {kD, "XelCSD_RAW_applyDvNR", 10, nullptr},
                                      {kQ, "XelCSQ_RAW_applyQuickNR", 10, nullptr},
                                      {kQ, "XelCSQ_RAW_applyQuickNR_sRAW", 10, nullptr}}};

struct SetterForwarder {
  PluginIndex plugin;
  const char* symbol;
  SetterEntry entry;
};
constexpr uint32_t kAbsentSetterAnswer = 4;
// Indexed by PluginSetter. Plug-in Q has no setter.
std::array<SetterForwarder, 3> gSetters{{{kM, "XelCSM_SetSystemPropertyData", nullptr},
                                         {kW, "XelCSW_SetSystemPropertyData", nullptr},
                                         {kD, "XelCSD_SetSystemPropertyData", nullptr}}};

FreeEntry gFreeMsNrMemory = nullptr;

struct ModelParamModule {
  platform::ModuleHandle handle = nullptr;
  void (*initialize)() = nullptr;
  void (*terminate)() = nullptr;
  std::array<ModelParamEntry, 4> functions{};  // indexed by ModelParamFunction
};
ModelParamModule gModelParam;

// The cast is unchecked, so Fn has to match the exported function's real signature.
template <class Fn>
Fn Find(platform::ModuleHandle module, const char* name) {
  return reinterpret_cast<Fn>(platform::FindSymbol(module, name));
}

// Folder and file name are joined directly; any separator has to come from the platform calls.
platform::ModuleHandle LoadBeside(const std::u16string& folder, const char16_t* stem) {
  return platform::LoadModule(folder + platform::ModuleFileName(stem));
}

}  // namespace

void LoadModelParamModule() {
  // A repeated call stops here, so initialize is not run again while the module is loaded.
  if (gModelParam.handle != nullptr) return;
  // Unloading resets only the handle; this clears the function pointers left from the previous
  // load.
  gModelParam = ModelParamModule{};
  const std::u16string folder = platform::LibraryFolder();
  if (folder.empty()) return;
  gModelParam.handle = LoadBeside(folder, u"XelModelParam");
  if (gModelParam.handle == nullptr) return;
  gModelParam.initialize = Find<void (*)()>(gModelParam.handle, "XelMPInitialize");
  gModelParam.terminate = Find<void (*)()>(gModelParam.handle, "XelMPTerminate");
  gModelParam.functions[size_t(ModelParamFunction::kYnr1)] =
      Find<ModelParamEntry>(gModelParam.handle, "XelMPGetYNR1Param");
  gModelParam.functions[size_t(ModelParamFunction::kYnr2)] =
      Find<ModelParamEntry>(gModelParam.handle, "XelMPGetYNR2Param");
  gModelParam.functions[size_t(ModelParamFunction::kYnr3)] =
      Find<ModelParamEntry>(gModelParam.handle, "XelMPGetYNR3Param");
  gModelParam.functions[size_t(ModelParamFunction::kCnr)] =
      Find<ModelParamEntry>(gModelParam.handle, "XelMPGetCNRParam");
  if (gModelParam.initialize != nullptr) gModelParam.initialize();
}

void UnloadModelParamModule() {
  if (gModelParam.handle == nullptr) return;
  // Has to run before the unload, because terminate is code inside the module.
  if (gModelParam.terminate != nullptr) gModelParam.terminate();
  platform::UnloadModule(gModelParam.handle);
  gModelParam.handle = nullptr;
}

ModelParamEntry FindModelParamFunction(ModelParamFunction function) {
  // The handle decides, not the stored pointer, since after an unload the table still holds
  // addresses from the module that is gone.
  return gModelParam.handle != nullptr ? gModelParam.functions[size_t(function)] : nullptr;
}

void LoadSiblingModules() {
  // Runs before the folder check below, as it does its own and fails independently of the
  // plug-ins.
  LoadModelParamModule();
  const std::u16string folder = platform::LibraryFolder();
  if (folder.empty()) return;
  // Each pass fills only the entries tagged with its plug-in: p = 2 is D, which gets applyDvNR and
  // the D setter. A plug-in that fails to load does not stop the ones after it.
  for (size_t p = 0; p < gPlugins.size(); ++p) {
    const platform::ModuleHandle module = LoadBeside(folder, gPlugins[p].stem);
    if (module == nullptr) continue;  // an earlier load's entries stay as they were
    gPlugins[p].handle = module;
    // Each module's entries in the order of its export table: apply entries, memory release, setter.
    for (auto& forwarder : gApply)
      if (forwarder.plugin == PluginIndex(p)) forwarder.entry = Find<ApplyEntry>(module, forwarder.symbol);
    if (p == kM) gFreeMsNrMemory = Find<FreeEntry>(module, "XelCSM_FreeMemory");
    for (auto& forwarder : gSetters)
      if (forwarder.plugin == PluginIndex(p)) forwarder.entry = Find<SetterEntry>(module, forwarder.symbol);
  }
}

uint32_t ApplyPlugin(PluginApply entry, void* request, void* block) {
  const ApplyForwarder& forwarder = gApply[size_t(entry)];
  // Without plug-in D, applyDvNR answers 10, while the two entries of M answer 0. Request and
  // block are then left untouched.
  return forwarder.entry != nullptr ? forwarder.entry(request, block) : forwarder.absentAnswer;
}

// Lets a caller tell a missing entry from a plug-in that itself returned the same number as
// absentAnswer.
bool HasPluginApply(PluginApply entry) { return gApply[size_t(entry)].entry != nullptr; }

uint32_t SetPluginProperty(PluginSetter entry, uint32_t id, uint32_t reserved, uint32_t size, const void* value) {
  const SetterForwarder& forwarder = gSetters[size_t(entry)];
  return forwarder.entry != nullptr ? forwarder.entry(id, reserved, size, value) : kAbsentSetterAnswer;
}

// Does nothing while the release entry of M is null; the block then stays allocated.
void FreeMsNrPluginMemory(void* block) {
  if (gFreeMsNrMemory != nullptr) gFreeMsNrMemory(block);
}

}  // namespace xel::host
