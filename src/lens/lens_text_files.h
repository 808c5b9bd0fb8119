// The developer's lens files: the lens list (lens numbers by lens id), the lens information text that
// describes a lens's grid of shooting conditions, and one coefficient text per grid condition. Read only
// in developer mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lens/recovery_design.h"

namespace xel::lens {

struct LensDebugSettings;
// The folder above the library's own with "bin" appended, or the developer's text folder; the lens list
// the developer's settings name.
LensTextFiles FindLensTextFiles(const LensDebugSettings* settings);

// One line "L<number>:LensID_<id>:FileID_<id>:Ext_<code>" of the lens list.
struct LensListEntry {
  int32_t number = 0, lensId = 0, fileId = 0, extender = 0;
};
// The lines of the list in file order; lines of another form are skipped. Empty when it cannot be read.
std::vector<LensListEntry> ReadLensList(const std::filesystem::path& path);

// "L<number><suffix>": the extender code adds its offset to the id before the look-up (codes 1 and 3
// 10000, 2 and 4 20000) and names the suffix; the number comes from the tables, else from the list's first
// line of that id, else 0. None for an id of 0.
std::optional<std::string> MakeLensCodeName(uint32_t lensId, uint32_t extenderCode, const LensDesignTables& tables,
                                            const std::vector<LensListEntry>& list);

std::filesystem::path LensInformationPath(const LensTextFiles& files, const std::string& lensCode);
// zoom, fNumber and focus are grid indexes from 0.
std::filesystem::path OtfCoefficientPath(const LensTextFiles& files, const std::string& lensCode, int zoom, int fNumber,
                                         int focus, uint32_t terms);

enum class LensTextFileStatus { kAbsent, kRead, kFailed };
// The grid of the information file replaces the record's; kFailed when what it gives cannot be designed
// from (a count of 0, more than 101 terms, rows other than 1 or the zoom count, values not finite).
LensTextFileStatus ReadLensInformation(const std::filesystem::path& path, LensOtfData& data);
// Numbers separated by commas, in the order of the host's payload; slots past the last number read keep
// their values. False when the file cannot be read or holds a value that is not finite.
bool ReadOtfCoefficientFile(const std::filesystem::path& path, DoubleArray& out);

}  // namespace xel::lens
