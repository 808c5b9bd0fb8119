// Filter files (.rec), developer mode only: the kernels of every zone of one shooting condition, read in
// place of a design. A file is chosen by the condition's indexes, the image's name or a default; failing
// those, the files that bracket the condition are interpolated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "xel/lens.h"

namespace xel::lens {

struct LensDebugSettings;

// The names of a condition's filter files.
struct RecShootingInfo {
  std::string lensCode;    // "L" and the lens's number
  uint32_t fIndex = 0;     // F-number x 10
  int32_t zIndex = 0;      // focal length, millimetres
  int32_t dIndex = 0;      // (100000 / subject distance) x 10; 6555350 for no distance
  int32_t distance10 = 0;  // subject distance x 10
  std::u16string imageFileName;
};
inline constexpr int32_t kNoDistanceIndex = 6555350;

// The lens code comes from the developer's lens list (its first line whose id, less the extender code x
// 10000, is the lens's), else "L0".
// The developer settings may name the list.
RecShootingInfo BuildRecShootingInfo(uint32_t lensId, double fNumber, double focalLength, int32_t subjectDistance,
                                     const LensDebugSettings* developer = nullptr);

// Reads a filter file into an empty filter: a header, then float32 taps (first word 0) or float64 taps,
// every kernel of the same size. False for a file that is not a regular file, is shorter than its header
// promises, or holds other than 3 planes, a grid under 2 x 2 or an empty kernel.
bool ReadRecFile(const std::filesystem::path& file, XelRecoveryFilter& filter);

// The folder above the library's own, under which the developer data folder tmb lies; empty when the
// library's own folder cannot be found.
std::filesystem::path ModuleRootFolder();

// The folder above the library's own, then tmb/rec; the developer's RecFolderPath when set.
std::filesystem::path DefaultRecFolder(const LensDebugSettings* developer);

// A filter for the condition: the file `folder` names, else the condition's file in it, the image's, or
// default.rec; else the tetrahedral blend of the four files around the condition. False when none can be
// read, the bracketing files do not all read or their grids differ.
bool LoadRecFilter(const std::filesystem::path& folder, const RecShootingInfo& info, XelRecoveryFilter& filter);

}  // namespace xel::lens
