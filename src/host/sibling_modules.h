// The modules beside the library that it finds at run time: the model-parameter module and the four
// noise-reduction plug-ins M, W, D and Q. Every one is optional: a missing file or entry is silent, and
// the forwarders then give their fixed answers. Plug-ins, once loaded, stay loaded.
#pragma once

#include <cstdint>

namespace xel::host {

// Loads the model-parameter module (once) and then the plug-ins from the library's own folder, looking
// their entries up afresh each time.
void LoadSiblingModules();
void LoadModelParamModule();
void UnloadModelParamModule();

// The plug-ins' apply entries take the development request and the block the step read from the host.
// The sRAW entries of M and Q serve reduced-size RAW images; no circuit calls them.
enum class PluginApply { kMsNr, kMsNrSraw, kWpNr, kDvNr, kQuickNr, kQuickNrSraw };
enum class PluginSetter { kMsNr, kWpNr, kDvNr };

// The plug-in's answer, or 0 for an absent M entry and 10 for an absent W, D or Q entry.
uint32_t ApplyPlugin(PluginApply entry, void* request, void* block);
// The setter's answer, or 4 when it is absent.
uint32_t SetPluginProperty(PluginSetter entry, uint32_t id, uint32_t reserved, uint32_t size, const void* value);
// Hands back memory that plug-in M gave out; nothing when it has no such entry.
void FreeMsNrPluginMemory(void* block);
bool HasPluginApply(PluginApply entry);

// The model-parameter module's functions, each (request, record) -> 0 when it filled the record.
enum class ModelParamFunction { kYnr1, kYnr2, kYnr3, kCnr };
using ModelParamEntry = uint32_t (*)(void* request, void* record);
ModelParamEntry FindModelParamFunction(ModelParamFunction function);  // null while the module is absent

}  // namespace xel::host
