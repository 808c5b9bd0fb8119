// The developer's lens files, written from the input into a private folder and read as developer mode
// reads them: a filter file, a pair of aberration curve files, or a lens list with a lens information file
// and one coefficient file, read through the interpolation of a shooting condition.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lens/aberration_curves.h"
#include "lens/lens_text_files.h"
#include "lens/rec_files.h"
#include "lens/recovery_design.h"
#include "lens/recovery_filter.h"

#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;
using xel::fuzz::Input;

// The private folder, removed when the fuzzer exits.
struct PrivateFolder {
  fs::path path = fs::temp_directory_path() / ("xel-lens-files-" + std::to_string(getpid()));
  PrivateFolder() { fs::create_directories(path); }
  ~PrivateFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

const fs::path& Folder() {
  static const PrivateFolder folder;
  return folder.path;
}

void Write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// The next piece of the input: a 16-bit length, then that many bytes (fewer at the end).
std::string_view Piece(Input& in) { return in.TakeView(in.Take<uint16_t>()); }

void FilterFile(std::string_view bytes) {
  const fs::path file = Folder() / "filter.rec";
  Write(file, bytes);
  xel::lens::RecoveryFilterPtr filter(xel::lens::NewRecoveryFilter());
  (void)xel::lens::ReadRecFile(file, *filter);
}

void CurveFiles(std::string_view red, std::string_view blue) {
  Write(Folder() / "red.txt", red);
  Write(Folder() / "blue.txt", blue);
  static xel::lens::AberrationCurves curves;
  xel::lens::ReadCurvePairFiles(Folder() / "red.txt", Folder() / "blue.txt", curves);
}

// The lens with id 123 and the shooting condition from the input.
void TextFiles(Input& in, std::string_view list, std::string_view information, std::string_view coefficients) {
  using namespace xel::lens;
  LensTextFiles files;
  files.textFolder = Folder() / "text" / "bin";
  files.lensListPath = Folder() / "lens_list.txt";
  Write(files.lensListPath, list);
  ShootingCondition condition;
  condition.lensId = 123;
  condition.extenderCode = in.Take<uint8_t>() % 6;
  condition.focalLength = in.Take<uint16_t>() / 16.0;
  condition.fNumber = in.Take<uint16_t>() / 256.0;
  condition.subjectDistance = in.Take<uint16_t>();
  condition.samplingDensity = 232.0;
  const LensDesignTables& tables = ShippedLensDesignTables();
  const std::optional<std::string> code =
      MakeLensCodeName(123, condition.extenderCode, tables, ReadLensList(files.lensListPath));
  if (!code) return;
  const fs::path informationPath = LensInformationPath(files, *code);
  Write(informationPath, information);
  // The coefficient file of the grid's first condition, named with the term count the information gives.
  LensOtfData peek;
  if (ReadLensInformation(informationPath, peek) == LensTextFileStatus::kRead)
    Write(OtfCoefficientPath(files, *code, 0, 0, 0, peek.otfTerms), coefficients);
  LensOtfData data;
  OtfCoefficients out;
  (void)LoadConditionOtf(data, condition, tables, &files, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.Take<uint8_t>() % 3) {
    case 0:
      FilterFile(Piece(in));
      break;
    case 1: {
      const std::string_view red = Piece(in);
      CurveFiles(red, Piece(in));
      break;
    }
    default: {
      const std::string_view list = Piece(in);
      const std::string_view information = Piece(in);
      const std::string_view coefficients = Piece(in);
      TextFiles(in, list, information, coefficients);
      break;
    }
  }
  return 0;
}
