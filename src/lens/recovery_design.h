// Recovery filter design: from the lens's measured optical transfer to one deconvolution kernel per zone
// of the frame and colour plane.
//
// The road of a design: the host's lens data (big-endian bytes) are loaded into a LensOtfData record; the
// coefficients of the image's shooting condition are interpolated from the eight grid conditions around
// it (or taken from a RecoveryLensData block prepared earlier); per zone of the frame the lens response is
// evaluated at the zone's image height, turned along its radius, multiplied by the sensor's responses,
// folded for the half-rate sampling of a colour plane and turned into a regularised inverse, whose
// spatial form is the zone's kernel. When diffraction dominates, one kernel designed from the F-number
// alone serves every zone.
//
// Frequency stacks are planes of doubles, row-major, plane after plane (red, green, blue), centred: the
// zero frequency (or a kernel's centre) at (width / 2, height / 2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/camera_traits.h"
#include "core/memory.h"
#include "core/status.h"
#include "xel/lens.h"
#include "xel/xelcore.h"

namespace xel::lens {

// ---- Owned arrays ----------------------------------------------------------------------------------

// An array of doubles from the library's allocator, with its length; zero-filled when made.
class DoubleArray {
 public:
  DoubleArray() = default;
  explicit DoubleArray(size_t count);
  DoubleArray(const DoubleArray& other) : DoubleArray(other.size_) { Assign(other); }
  DoubleArray& operator=(const DoubleArray& other);
  DoubleArray(DoubleArray&&) noexcept = default;
  DoubleArray& operator=(DoubleArray&&) noexcept = default;

  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double& operator[](size_t i) { return data_[i]; }
  double operator[](size_t i) const { return data_[i]; }
  std::span<double> span() { return {data(), size_}; }
  std::span<const double> span() const { return {data(), size_}; }

 private:
  void Assign(const DoubleArray& other);
  Buffer<double> data_;
  size_t size_ = 0;
};

// `planes` planes of width x height, real and imaginary parts.
struct ComplexStack {
  int width = 0, height = 0, planes = 0;
  DoubleArray re, im;

  ComplexStack() = default;
  ComplexStack(int w, int h, int count) : width(w), height(h), planes(count), re(Count(w, h, count)), im(re.size()) {}
  size_t planeSize() const { return static_cast<size_t>(width) * height; }
  double* rePlane(int p) { return re.data() + p * planeSize(); }
  double* imPlane(int p) { return im.data() + p * planeSize(); }
  const double* rePlane(int p) const { return re.data() + p * planeSize(); }
  const double* imPlane(int p) const { return im.data() + p * planeSize(); }

 private:
  static size_t Count(int w, int h, int count) { return static_cast<size_t>(w) * h * count; }
};

// ---- Configuration tables ---------------------------------------------------------------------------

// Per-lens and per-model configuration of the designs. The lookups take the table as an argument; the
// library ships the table without rows (ShippedLensDesignTables), which gives every lens and model the
// common behaviour.
struct LensDesignTables {
  struct LensValue {
    uint32_t lensId;
    double value;
  };
  struct ModelOlpf {
    uint32_t modelIndex;
    uint32_t mode;
    double d1;
  };
  struct HeightGroup {
    double heightMm;
    std::span<const uint32_t> lensIds;
  };
  struct LensNumber {
    uint32_t lensId;  // with the extender's offset
    uint32_t number;
  };

  std::span<const uint32_t> extrapolatingLensIds;         // brackets extrapolate beyond the grid; others clamp
  uint32_t firstIdMatchedKey = 0, idMatchedKeyCount = 0;  // lens keys whose entry must also carry the id
  std::span<const LensNumber> lensNumbers;                // lens code numbers
  std::array<std::string_view, 5> extenderSuffixes{};     // by extender code; 0 has none
  std::span<const HeightGroup> imageHeightGroups;         // lens data's maximum image height by lens
  std::span<const uint32_t> modelsHalfDiagonalWide;       // sensor half-diagonal factor 0.7968
  std::span<const uint32_t> modelsHalfDiagonalNarrow;     // factor 0.6167
  std::span<const ModelOlpf> modelOlpf;                   // OLPF of models below index 100
  std::span<const uint32_t> modelsWithoutFinalWindow;
  std::span<const LensValue> lowFrequencyRadius;     // default 0.45
  std::span<const LensValue> strengthShift;          // replaces AmpM_shift
  std::span<const LensValue> lowExponent;            // replaces low_n
  std::span<const LensValue> lowFrequencyThreshold;  // replaces lowfreq_TH
};
const LensDesignTables& ShippedLensDesignTables();

bool HasLensId(std::span<const uint32_t> ids, uint32_t id);
std::optional<double> FindLensValue(std::span<const LensDesignTables::LensValue> values, uint32_t id);

// ---- Lens optical-transfer data ---------------------------------------------------------------------

// One entry of the host's lens data: the grid of shooting conditions and, per condition, the polynomial
// coefficients of the real and imaginary optical transfer per coefficient row and column, zone and colour.
struct LensOtfData {
  uint32_t fileId = 0, version = 1, headerWord2 = 32, entryCount = 1;
  uint32_t lensId = 0, lensType = 0, extender = 0, entryHeaderSize = 96, axisBytes = 0, payloadBytes = 0;
  uint32_t taps = 65, maxFrequency = 250, otfTerms = 17, divNum = 10, lensKeyHigh = 0;
  uint32_t maxImageHeightCode = 4095;  // 4095 = 21.635 mm
  uint32_t zoomCount = 0, fNumberCount = 0, fNumberRows = 0, focusCount = 0, focusRows = 0;
  std::vector<double> zoomPositions;  // ascending
  std::vector<double> fNumberTable;   // fNumberRows rows of fNumberCount, each ascending
  std::vector<double> focusTable;     // focusRows rows of focusCount, each descending (farthest first)
  DoubleArray payload;                // one block of BlockDoubles() per grid condition, zoom-major
  uint32_t requestedLensKey = 0, requestedExtender = 0;

  size_t BlockDoubles() const { return size_t{otfTerms} * otfTerms * divNum * 6; }
};

// Keeps the first entry that matches the lens key and extender (the last entry read when none does).
// 7 when the bytes hold no entry, an entry does not fit the bytes or its own sizes, or holds a count of 0,
// more than 101 terms, a row count other than 1 or the zoom count, or a value that is not finite.
Status LoadLensOtfData(std::span<const uint8_t> bytes, uint32_t extender, uint32_t lensKey,
                       const LensDesignTables& tables, LensOtfData& data);

// The maximum image height of the lens data, in millimetres.
double OtfMaxImageHeight(const LensOtfData& data, const LensDesignTables& tables);

// ---- Coefficients of one shooting condition ---------------------------------------------------------

// n x n coefficients per colour and zone: index ((colour x zones + zone) x n + row) x n + column.
struct OtfCoefficients {
  uint32_t terms = 0, zones = 0;
  DoubleArray re, im;
  size_t count() const { return size_t{terms} * terms * zones * 3; }
};

struct ShootingCondition {
  uint32_t lensId = 0;
  uint32_t extenderCode = 0;
  double focalLength = 0;      // millimetres
  double subjectDistance = 0;  // 0 when the camera reports a negative one
  double fNumber = 0;
  int32_t cameraModelIndex = 0;  // keys the design tables' model rows
  LensTraits camera{};
  double samplingDensity = 0;  // pixels per millimetre: 1,000,000 / pixel pitch in nanometres
};

// Where the developer's lens text files lie (developer mode only).
struct LensTextFiles {
  std::filesystem::path textFolder;    // holds tmb/<lens code>/Lens_OTF
  std::filesystem::path lensListPath;  // the lens list; empty: none
};

// Trilinear interpolation of the eight grid conditions around the condition. In developer mode (`text`
// given) a lens information file found for the lens replaces the grid and the coefficients come from
// the coefficient text files. 2 when the record holds no coefficients to interpolate.
Status LoadConditionOtf(LensOtfData& data, const ShootingCondition& condition, const LensDesignTables& tables,
                        const LensTextFiles* text, OtfCoefficients& out);

// The ten bracket indexes z0, z1, f0, f1, f0', f1', d0, d1, d0', d1' and the eight corner weights.
struct OtfBrackets {
  std::array<int, 10> index{};
  std::array<double, 8> weight{};
};
OtfBrackets FindOtfBrackets(const LensOtfData& data, const ShootingCondition& condition, bool extrapolate);

// ---- Recovery lens data -------------------------------------------------------------------------------

// The coefficients of one shooting condition as the host keeps them between calls.
struct RecoveryLensData {
  uint32_t totalSize = 0;  // 0: holds nothing
  int32_t version = 0;
  uint32_t lensType = 0, maxImageHeightCode = 0;
  double focusReference = 0, amount = 0, requestParameter = 0;
  OtfCoefficients coefficients;

  bool HasData() const { return totalSize != 0; }
};
inline constexpr size_t kRecoveryLensDataHeaderBytes = 48;

// Empties the record and gives it the request's amount and condition parameter.
void ResetRecoveryLensData(RecoveryLensData& data, double amount, double requestParameter);
// False, with the record empty, for a block that is short, of a version above 2, of no or more than 101
// terms, no zones, a value that is not finite or an amount outside (0, 100].
bool ImportRecoveryLensData(std::span<const uint8_t> block, RecoveryLensData& data);
// False, with the record empty but for amount and parameter, when the coefficients are empty.
bool StoreRecoveryLensData(double focusReference, uint32_t lensType, uint32_t maxImageHeightCode,
                           OtfCoefficients coefficients, RecoveryLensData& data);
size_t RecoveryLensDataBytes(const RecoveryLensData& data);  // 0 when it holds nothing
// Writes the block of RecoveryLensDataBytes bytes.
void WriteRecoveryLensData(const RecoveryLensData& data, std::span<uint8_t> block);

// ---- Lens parameter table ----------------------------------------------------------------------------

inline constexpr size_t kLensParameterTableBytes = 200720;

struct LensParameterRecord {
  uint32_t lensId = 0, qimLensId = 0;
  double gwMax = 2.3, gwMin = 1.2, lowMtf1 = 0.15, lowFrequencyThreshold = 0.45, aRatio = 1.0, lowExponent = 0,
         gainThreshold = 1.0, strengthShift = 0, vignettingGain = 100.0;
};
// The entry of the host's table whose "Key_LensId" names the lens, else its last entry; the defaults for
// lens 0 or an empty table. Never reads beyond the table or an entry's 16 pairs.
LensParameterRecord FindLensParameters(std::span<const uint8_t> table, uint32_t lensId);

// ---- What the designs read from the host ----------------------------------------------------------------

struct RecoveryDesignSettings {
  uint32_t cameraModelIndex = 0;  // of the host's camera model id; keys the tables' OLPF rows
  LensTraits camera{};            // that camera's
  uint32_t pixelPitchNm = 0;      // 0: not given
  uint32_t olpfMode = 0;          // the sensor's own OLPF (models from index 100), distances in thousandths
  uint16_t olpfD1 = 0, olpfD2 = 0;
  std::array<uint16_t, 5> lensAperture{};
  uint32_t aperturePercent = 0;
  bool wideFrame = false;           // a 16:9 frame
  bool narrowHalfDiagonal = false;  // forces the narrow sensor half-diagonal
  bool centreShiftOn = false;
  double centreShiftX = 0, centreShiftY = 0;  // pixels
  bool centreRecordPresent = false;
  int32_t centreRecordX = 0, centreRecordY = 0;  // 0 when the host cancels the record's shift
  std::vector<uint8_t> lensParameterTable;       // kLensParameterTableBytes, zeros when not given
};
RecoveryDesignSettings ReadRecoveryDesignSettings(XelHandle settings);

// ---- Developer overrides --------------------------------------------------------------------------

// What developer mode changes in the designs, read once per design.
struct DesignOverrides {
  bool skipSensorResponses = false;
  // Replace the lens design parameters where not 0: Gwmax, Gwmin, lowMTF1, lowfreq_TH, Aratio, low_n,
  // gain_THR, AmpM_shift.
  std::array<double, 8> parameters{};
  std::optional<LensTextFiles> textFiles;
};
// Empty overrides outside developer mode.
DesignOverrides ReadDesignOverrides();

// ---- Kernel and spectrum operations ------------------------------------------------------------------

// out = in x a x b per plane; a copy when `skip` (the developer's switch).
void ApplySensorResponses(const ComplexStack& in, const double* a, const double* b, ComplexStack& out, bool skip);
// Adds the copies shifted by half a period (width - 1) in x, y and both: the aliasing of a colour plane
// sampled at every second pixel, on a grid whose first and last columns are one frequency.
void FoldSpectrum(const ComplexStack& in, ComplexStack& out);
// The centred window of out's size.
void CropCentre(const ComplexStack& in, ComplexStack& out);
void SwapQuadrants(const ComplexStack& in, ComplexStack& out);
enum class Transform { kOtfFromPsf, kPsfFromOtf };
// Between a centred point spread and a centred transfer function (unscaled forward, inverse / w h).
void ConvertPsfOtf(const ComplexStack& in, ComplexStack& out, Transform direction);
// Removes the noise floor and isolated specks, smooths gently and normalises; `src` is overwritten.
void CleanPsf(double* src, double* dst, int w, int h, int planes);
void SymmetriseKernels(double* kernels, int w, int h, int planes);
void SparsifyKernels(double* kernels, int w, int h, int planes, bool evenOnly);
// Normalises each w x h plane and pads it to (w + 1) x (h + 1).
void NormaliseAndPadKernels(const double* src, double* dst, int w, int h, int planes, bool evenOnly);
void WindowKernels(const double* src, double* dst, int w, int h, double power, double reach, int planes);
// Keeps every second row and column of w x w planes: (w + 1) / 2 square.
void DecimateKernels(const double* src, double* dst, int w, int planes);

// ---- Regularised filter design ---------------------------------------------------------------------------

struct ResponseDesign {
  double gain = 1;                  // 1 asks for no gain
  bool lowFrequencyShaping = true;  // the design of F-numbers to 11
  uint32_t lensId = 0;
  bool fold = true;
  const LensParameterRecord* lensParameters = nullptr;
  bool commonGainLimit = false;  // the camera's gain limit follows the expected response
};
// The frequency response of the recovery filter for a centred OTF stack, 1 at zero frequency. True when
// the window search of at least one plane met a limit within 0.01 of the one its gain asked for.
bool DesignRecoveryResponse(const ComplexStack& otf, const ResponseDesign& design, const LensDesignTables& tables,
                            const DesignOverrides& overrides, ComplexStack& out);
// Adds the half-grid shifted copies (with `fold`) and divides by the centre cell; `out` may be `in`.
void FoldAndNormaliseSpectrum(const double* inRe, const double* inIm, double* outRe, double* outIm, int w, int h,
                              int planes, bool fold);

// ---- Numeric kernels ---------------------------------------------------------------------------------------

double LegendrePolynomial(double x, int degree);  // degree 0..100
// points x terms: P_a at x_i = (1 - 2s) + 2s i / (points - 1).
DoubleArray BuildLegendreBasis(int terms, int points, double s);
// a = U diag(w) V^T of a row-major rows x columns matrix (rows >= columns): a becomes U, w the singular
// values (non-negative, not sorted), v the columns x columns V (row-major). When the diagonalisation does
// not converge, a is left as it was and w and v hold what was reached.
void SvdDecompose(double* a, int rows, int columns, double* w, double* v);
// The four strongest components of each n x n plane: per row j < m the pairs U(j, c_k), V(j, c_k), then
// the four singular values; a missing component has weight 0. The planes are overwritten.
void DecomposeKernelsSeparable(double* kernels, int n, double* out, int planes, int m);

// ---- The designs ------------------------------------------------------------------------------------------

// Kernels zone after zone, row-major over the zone grid, colour planes inside a zone.
struct ZoneKernelSet {
  int columns = 0, rows = 0, planes = 3, width = 0, height = 0;
  bool quadrantGrid = false;  // one quadrant, computed from the centre outward
  double maxImageHeightMm = 0;
  DoubleArray taps;
  const double* kernel(int zone, int plane) const {
    return taps.data() + (static_cast<size_t>(zone) * planes + plane) * width * height;
  }
};

inline constexpr uint8_t kDesignRed = 1, kDesignGreen = 2, kDesignBlue = 4;
inline constexpr uint8_t kAllDesignColours = kDesignRed | kDesignGreen | kDesignBlue;

// The polychromatic diffraction-limited MTF of a circular aperture, a w x w plane for each colour in
// `colours`, red to blue.
DoubleArray DiffractionResponse(double fNumber, double halfPitchMm, int w, uint8_t colours);

struct ConditionDesign {
  double fNumber = 0;            // when the lens gives none
  double samplingDensity = 0;    // pixels per millimetre
  int32_t cameraModelIndex = 0;  // keys the design tables' model rows
  LensTraits camera{};
  double gain = 1;
  double scale = 1;                     // 1: the full grid; otherwise the half grid, OLPF frequencies scaled
  uint8_t colours = kAllDesignColours;  // the colours designed (kDesignRed | kDesignGreen | kDesignBlue)
};
inline constexpr int kConditionKernelSize = 33;
inline constexpr size_t kConditionKernelDoubles = 33 * 33 * 3;
inline constexpr size_t kSeparableDoubles = 9 * 17 * 3;
// One kernel per colour for an aberration-free lens at the F-number: 33 x 33 doubles a colour when `raw`,
// else their separable form (9 x 17 a colour), the colours of design.colours in the order red, green, blue;
// each colour's kernel is the same whichever others are designed beside it. 2 when a design step fails.
Status DesignRecoveryFilterForCondition(const ConditionDesign& design, const RecoveryDesignSettings& host,
                                        const LensDesignTables& tables, const DesignOverrides& overrides,
                                        std::span<double> out, bool raw);

// Fills the filter's header (mode 1, grid, planes, maximum image height) and one entry per zone and
// plane; a quadrant grid is stored last row first (its outermost row on top). Throws std::bad_alloc,
// leaving the filter without entries.
void FillRecoveryFilterFromKernels(const ZoneKernelSet& kernels, XelRecoveryFilter& filter);

struct RecoveryDesignRequest {
  ShootingCondition condition;
  double gain = 1;
  double focusReference = 0;
  const RecoveryDesignSettings* host = nullptr;
  const LensDesignTables* tables = nullptr;
  const DesignOverrides* overrides = nullptr;
};

// Interpolates (or takes from the record) the condition's coefficients and stores them in `lensData`.
Status PrepareRecoveryLensData(const RecoveryDesignRequest& request, LensOtfData& otf, RecoveryLensData& lensData);

// The zone grid: 8 x 6 zones of one quadrant, or 15 x 11 over the whole frame when the optical centre
// is shifted; 65 x 65 kernels with taps at even offsets from the centre only, each summing to 1. The
// coefficients come from `lensData` when it holds any, else they are interpolated and stored there.
// `statusFlag` (may be null) is set to 1 and cleared when the window search of some zone met the gain
// its amount asked for. 2 when the data give no coefficients, a zone fails or a kernel does not sum to a
// finite non-zero value.
Status DesignZoneRecoveryFilter(const RecoveryDesignRequest& request, LensOtfData& otf, RecoveryLensData& lensData,
                                ZoneKernelSet& out, uint32_t* statusFlag);
// Ten kernels along the frame's diagonal, one per image height of the lens data (10 x 1); `lensData` is
// read, not filled.
Status DesignRadialRecoveryFilter(const RecoveryDesignRequest& request, LensOtfData& otf,
                                  const RecoveryLensData& lensData, ZoneKernelSet& out, uint32_t* statusFlag);

}  // namespace xel::lens
