// The second circuit entry point: circuit 41, dual-pixel processing, which works on lists of images. It
// finds its inputs in the input list by kind, checks that they share one geometry, reads the shot and
// the request from the settings, has the host create the result images, runs analysis (mode 1) or
// rendering (mode 2), writes the result record onto the images and lists them in the output list. Every
// image it created is released before it returns, whatever happened.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "circuit/entry.h"
#include "core/camera_traits.h"
#include "core/integration_placeholders.h"
#include "core/thread_pool.h"
#include "dualpixel/dualpixel.h"
#include "host/callbacks.h"
#include "host/image.h"
#include "host/properties.h"

namespace xel::circuit {
namespace {

using dualpixel::DualPixelResult;
using dualpixel::DualPixelShotInfo;
using dualpixel::Rect;

constexpr uint32_t kDualPixelCircuit = 41;
constexpr uint32_t kRawPlane = 1;   // the one plane of a 16-bit image
constexpr uint32_t kMapPlane = 12;  // the one plane of an 8-bit map
// Render checks this tag before it uses a stored record, so the value that WriteResult writes and
// the one Render compares must stay the same.
constexpr uint32_t kResultTag = 0x1000;
// Both sides stay within 32767, so the later casts of width and height to int lose nothing.
constexpr int64_t kLargestSide = 32767;

// Analysis takes kFull and kHalfA and lists a new kHalfA, kHalfB and the two maps; rendering takes
// those five kinds and makes kFinal. No kind is 0, because FindChildImageByKind takes 0 to mean
// the first child of whatever kind.
enum ImageKind : uint32_t { kFull = 1, kHalfA = 2, kHalfB = 3, kFinal = 4, kContrast = 5, kDisplacement = 6 };

// The record as it is stored under XEL_PROP_DP_RESULT: analysis writes it onto the images it
// creates, and rendering reads it back from the half A image.
struct ResultBlock {
  uint32_t tag;
  DualPixelResult result;
};
// Records pass through the host as raw bytes, so the layout is fixed: 4 bytes of tag, then 128 of
// result.
static_assert(offsetof(ResultBlock, result) == 4 && sizeof(ResultBlock) == 132);

// The folder a host names for parameter scripts: once given, it stays for the life of the process.
struct DebugFolder {
  // Guards both fields below, since calls on several threads share the one folder.
  std::mutex lock;
  // Tells a host that gave an empty name from one that gave none; Analyse changes its course on
  // this flag, not on the name.
  bool given = false;
  std::string name;
};
DebugFolder& TheDebugFolder() {
  static DebugFolder folder;
  return folder;
}

// A failed read leaves the stored folder as it was, and a later successful read replaces the name.
void ReadDebugFolder(const host::Settings& settings) {
  host::property::FolderName name{};
  if (!IsOk(settings.ReadBytes(host::property::kDebugFolder.id, &name, sizeof(name)))) return;
  // The host may fill the whole buffer, so the last byte is forced to zero to end the string
  // inside it.
  name.text[sizeof(name.text) - 1] = '\0';
  DebugFolder& folder = TheDebugFolder();
  std::lock_guard guard(folder.lock);
  folder.given = true;
  folder.name = name.text;
}

// The stored folder, or empty while none was given.
std::string DebugFolderName(bool* given) {
  DebugFolder& folder = TheDebugFolder();
  std::lock_guard guard(folder.lock);
  *given = folder.given;
  // The copy is made while the guard still holds the lock, so a call that renames the folder can't
  // disturb it.
  return folder.name;
}

// The first child in list order wins, so later duplicates of a kind are ignored. Null means no
// list, no list callbacks or no match, and the callers turn it into kImageMissing where the image
// is required.
XelHandle FindChildImageByKind(XelHandle list, uint32_t kind) {
  const auto& callbacks = host::Callbacks();
  if (list == nullptr || callbacks.getChildCount == nullptr || callbacks.getChild == nullptr) return nullptr;
  uint32_t count = 0;
  // The status is dropped: count starts at 0, so a host that fails without writing it leaves an
  // empty list.
  static_cast<void>(callbacks.getChildCount(list, &count));
  for (uint32_t i = 0; i < count; ++i) {
    XelHandle child = nullptr;
    if (callbacks.getChild(list, i, &child) != 0 || child == nullptr) continue;
    if (kind == 0) return child;
    host::ImageInfo info;
    if (IsOk(host::GetImageInfo(child, &info)) && info.kind == kind) return child;
  }
  return nullptr;
}

// A host rectangle in display orientation, turned into sensor orientation within the frame.
Rect RotateRect(const host::property::Rect32& r, const Rect& f, int32_t angle) {
  // Host rectangles may hold anything: the arithmetic wraps as 32-bit words.
  const auto wrap = [](int64_t v) { return static_cast<int32_t>(v); };
  // Widened to 64 bits so that the differences and sums below can't overflow before wrap cuts them
  // back to 32.
  const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
  // Brings negative and large angles into 0..359: -90 becomes 270 and 450 becomes 90.
  const int32_t a = ((angle % 360) + 360) % 360;
  // Stands for 0 and for angles that aren't a multiple of 90, where only the frame's origin is
  // added.
  Rect out{r.x, r.y, r.width, r.height};
  // At 90 the old y becomes x, and the new y is counted from the frame's far edge. In a 6000 x
  // 4000 frame at (100, 50), the rectangle (10, 20, 300 x 200) becomes (20, 3690, 200 x 300), and
  // then (120, 3740) with the origin added.
  if (a == 90) out = {r.y, wrap(f.height - w - x), r.height, r.width};
  if (a == 180) out = {wrap(f.width - w - x), wrap(f.height - h - y), r.width, r.height};
  if (a == 270) out = {wrap(f.width - h - y), r.x, r.height, r.width};
  // Host rectangles are relative to the frame, so its origin is added after the turn, at every
  // angle.
  out.x = wrap(int64_t{out.x} + f.x);
  out.y = wrap(int64_t{out.y} + f.y);
  return out;
}

// 4095 gives 16383 and 2048 gives 8193, rounded down. The product needs 64 bits, since levels
// above 262160 would overflow 32.
uint32_t ScaleWhiteLevel(uint32_t level12) {
  // A 12-bit level at 14-bit scale; larger levels stop at the top of the range.
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{level12} * 16383 / 4095, 16383));
}

// The shot's model, speed, aperture and black levels.
DualPixelShotInfo ReadShot(const host::Settings& settings) {
  namespace p = host::property;
  DualPixelShotInfo shot{};
  shot.fullScaleClip = CameraTraitsOf(settings.Get(p::kCameraModelId)).dualPixelFullClip;
  shot.iso = settings.Get(p::kIsoSpeed);
  shot.rawMode2 = settings.Get(p::kDevelopFlag) == 2 ? 1 : 0;
  const auto f = settings.Get(p::kFNumber);
  // The f-number in tenths, rounded down: 28/10 gives 28. A zero denominator gives 0, which the
  // next line replaces with 56, or f/5.6, as it does a quotient below one tenth.
  const uint32_t f10 = f.denominator == 0 ? 0 : static_cast<uint32_t>(f.numerator) * 10u / f.denominator;
  shot.fNumber10 = f10 == 0 ? 56 : f10;
  const auto black = settings.Get(p::kPrePassBlackLevels);
  // Keeps the low 16 bits of each level.
  for (int i = 0; i < 4; ++i) shot.blackLevel[i] = static_cast<uint16_t>(black[i]);
  return shot;
}

// What the host asks of this call and the rest of the shot, read once the circuit is known.
void ReadRequest(const host::Settings& settings, DualPixelShotInfo& shot) {
  namespace p = host::property;
  // A feature counts as requested only when the host has set every property it tests here. The
  // amounts below are read either way, so the flags alone tell a value the host gave from a
  // default.
  shot.refocusRequested = settings.Has(p::kRefocusAmount.id) && settings.Has(p::kRefocusStrength.id) ? 1 : 0;
  shot.weightingRequested = settings.Has(p::kWeightingAmount.id) && settings.Has(p::kWeightingWindow.id) ? 1 : 0;
  shot.reductionRequested = settings.Has(p::kReductionWindow.id) ? 1 : 0;
  shot.refocusAmount = settings.Get(p::kRefocusAmount);
  shot.refocusStrength = settings.Get(p::kRefocusStrength);
  shot.weightingAmount = settings.Get(p::kWeightingAmount);
  shot.borderMode = settings.Get(p::kDualPixelBorderMode);
  shot.whiteLevel12 = ScaleWhiteLevel(settings.Get(p::kWhiteLevel12));
  shot.whiteLevel03 = ScaleWhiteLevel(settings.Get(p::kWhiteLevel03));
  shot.defectRowOffset = DualPixelDefectRowOffset(settings.Get(p::kCameraModelId), settings.Get(p::kLineOffsetFlag));
  const auto lines = settings.Get(p::kDefectLines);
  // The size is that of the destination, so lines.row must hold at least as many bytes.
  std::memcpy(shot.defectLines, lines.row, sizeof(shot.defectLines));
}

// The images this call made, released in a fixed order on every road out.
class CreatedImages {
 public:
  // Null marks an image this call didn't make; Analyse relies on that to see which maps it has to
  // write.
  XelHandle halfA = nullptr, halfB = nullptr, contrast = nullptr, displacement = nullptr, final = nullptr;
  ~CreatedImages() {
    const auto release = host::Callbacks().releaseImage;
    if (release == nullptr) return;
    // Images already added to the output list are released here too. The callback's status is
    // dropped, as a destructor has no way to return it.
    for (XelHandle image : {halfA, halfB, contrast, displacement, final}) static_cast<void>(release(image));
  }
};

// The geometry every image must share, taken from the full-sum image.
struct Geometry {
  uint32_t width = 0, height = 0;
  Rect rect{};
};

// Writes the geometry only when all checks pass. The frame must be non-empty and lie inside the
// image.
Status CheckGeometry(const host::ImageInfo& info, Geometry* geometry) {
  const Rect r{info.frameX, info.frameY, info.frameWidth, info.frameHeight};
  if (info.width == 0 || info.height == 0 || info.width > kLargestSide || info.height > kLargestSide)
    return Status::kInvalidArgument;
  // Summed in 64 bits, so a huge x or width can't wrap round and pass. In an image 6000 wide, x =
  // 100 allows a width of 5900 but not 5901.
  if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > info.width ||
      int64_t{r.y} + r.height > info.height)
    return Status::kInvalidArgument;
  *geometry = {info.width, info.height, r};
  return Status::kOk;
}

// A packed plane of the frame's size, or 96; a plane the host hands out as null is 96 as well.
template <class T>
Status GetFramePlane(XelHandle image, uint32_t planeId, const Geometry& g, PlaneView<T>* view) {
  host::ImageInfo info;
  if (const Status s = host::GetImageInfo(image, &info); !IsOk(s)) return s;
  // The row stride must be exactly the packed row, 12000 bytes for 6000 samples of 16 bits, with
  // no padding. A negative stride turns into a large unsigned number and fails too.
  if (info.width != g.width || info.height != g.height ||
      static_cast<uint64_t>(static_cast<uint32_t>(info.rowStride)) != uint64_t{g.width} * sizeof(T))
    return Status::kInvalidArgument;
  const Status s = host::GetPlaneView<T>(image, info, planeId, view);
  return s == Status::kImageMissing ? Status::kInvalidArgument : s;
}

// Callers pass a field of CreatedImages as out, which is what gets the new image released on every
// return.
Status CreateImage(XelHandle templateImage, uint32_t bits, uint32_t plane, uint32_t kind, XelHandle* out) {
  const auto create = host::Callbacks().createImage;
  if (create == nullptr) return Status::kCallbacksMissing;
  return HostStatus(create(templateImage, bits, plane, kind, out));
}

Status AddChild(XelHandle list, XelHandle image) {
  const auto add = host::Callbacks().addChild;
  if (add == nullptr) return Status::kCallbacksMissing;
  return HostStatus(add(list, image));
}

// The handle may be an image or the call's settings: the same property is written on either.
Status WriteResult(XelHandle handle, const DualPixelResult& result) {
  const ResultBlock block{kResultTag, result};
  return host::Settings(handle).WriteBytes(XEL_PROP_DP_RESULT, &block, sizeof(block));
}

// Leaves the enclosing function with the first failing status and evaluates the expression once.
// The do/while makes it a single statement, so it can follow an if without braces.
#define XEL_TRY(expression)                                   \
  do {                                                        \
    if (const Status s_ = (expression); !IsOk(s_)) return s_; \
  } while (0)

// Holds the call by reference, so it must not outlive it. The two windows stay in display
// orientation here until the frame is known.
struct Request {
  const CircuitExCall& call;
  dualpixel::DualPixelCall engine;
  host::property::Rect32 weightingWindow, reductionWindow;
  int32_t orientation;
};

// The engine's frame must be set first, because the windows are turned within its rectangle.
void PlaceWindows(Request& request) {
  const Rect& f = request.engine.frame.rect;
  request.engine.shot.weightingWindow = RotateRect(request.weightingWindow, f, request.orientation);
  request.engine.shot.reductionWindow = RotateRect(request.reductionWindow, f, request.orientation);
}

// Checks every input plane before it asks the host for a new image. A map found in the inputs is
// handed to the engine and listed again as it is; a missing one is created and measured.
Status Analyse(Request& request, CreatedImages& created) {
  const XelHandle inputs = request.call.inputs;
  const XelHandle full = FindChildImageByKind(inputs, kFull);
  const XelHandle halfA = FindChildImageByKind(inputs, kHalfA);
  if (full == nullptr || halfA == nullptr) return Status::kImageMissing;
  bool debug = false;
  request.engine.debugFolder = DebugFolderName(&debug);
  // While scripts are written both maps are always measured.
  const XelHandle contrastIn = debug ? nullptr : FindChildImageByKind(inputs, kContrast);
  // From here on a null input map means that this call has to create that map.
  const XelHandle displacementIn = debug ? nullptr : FindChildImageByKind(inputs, kDisplacement);

  host::ImageInfo info;
  XEL_TRY(host::GetImageInfo(full, &info));
  Geometry g;
  XEL_TRY(CheckGeometry(info, &g));
  dualpixel::AnalysisPlanes planes;
  XEL_TRY(GetFramePlane(full, kRawPlane, g, &planes.full));
  XEL_TRY(GetFramePlane(halfA, kRawPlane, g, &planes.a));
  if (contrastIn != nullptr) XEL_TRY(GetFramePlane(contrastIn, kMapPlane, g, &planes.contrastIn));
  if (displacementIn != nullptr) XEL_TRY(GetFramePlane(displacementIn, kMapPlane, g, &planes.displacementIn));

  // The half A from the inputs is only read; a new image of the same kind takes the result.
  XEL_TRY(CreateImage(full, 16, kRawPlane, kHalfA, &created.halfA));
  XEL_TRY(CreateImage(full, 16, kRawPlane, kHalfB, &created.halfB));
  if (contrastIn == nullptr) XEL_TRY(CreateImage(full, 8, kMapPlane, kContrast, &created.contrast));
  if (displacementIn == nullptr) XEL_TRY(CreateImage(full, 8, kMapPlane, kDisplacement, &created.displacement));
  XEL_TRY(GetFramePlane(created.halfA, kRawPlane, g, &planes.outA));
  XEL_TRY(GetFramePlane(created.halfB, kRawPlane, g, &planes.outB));
  if (created.contrast != nullptr) XEL_TRY(GetFramePlane(created.contrast, kMapPlane, g, &planes.contrastOut));
  if (created.displacement != nullptr)
    XEL_TRY(GetFramePlane(created.displacement, kMapPlane, g, &planes.displacementOut));

  request.engine.frame = {static_cast<int>(g.width), static_cast<int>(g.height), g.rect};
  PlaceWindows(request);
  DualPixelResult result{};
  XEL_TRY(dualpixel::RunDualPixelA(request.engine, planes, &result));

  // Only images made here get the record; a map supplied by the host is not written to. All
  // records are written before the first AddChild, so a failed write leaves the output list
  // untouched.
  for (XelHandle image : {created.halfA, created.halfB, created.contrast, created.displacement})
    if (image != nullptr) XEL_TRY(WriteResult(image, result));
  const XelHandle outputs = request.call.outputs;
  XEL_TRY(AddChild(outputs, created.halfA));
  XEL_TRY(AddChild(outputs, created.halfB));
  // The list gets four images in a fixed order, whether a map was supplied or measured.
  XEL_TRY(AddChild(outputs, contrastIn != nullptr ? contrastIn : created.contrast));
  XEL_TRY(AddChild(outputs, displacementIn != nullptr ? displacementIn : created.displacement));
  return Status::kOk;
}

// Needs all five images of the earlier stages and the record on half A, and makes one image, the
// final one.
Status Render(Request& request, CreatedImages& created) {
  const XelHandle inputs = request.call.inputs;
  const XelHandle full = FindChildImageByKind(inputs, kFull);
  const XelHandle halfA = FindChildImageByKind(inputs, kHalfA);
  const XelHandle halfB = FindChildImageByKind(inputs, kHalfB);
  const XelHandle contrast = FindChildImageByKind(inputs, kContrast);
  const XelHandle displacement = FindChildImageByKind(inputs, kDisplacement);
  if (!full || !halfA || !halfB || !contrast || !displacement) return Status::kImageMissing;
  bool debug = false;
  request.engine.debugFolder = DebugFolderName(&debug);

  host::ImageInfo info;
  XEL_TRY(host::GetImageInfo(full, &info));
  Geometry g;
  XEL_TRY(CheckGeometry(info, &g));
  dualpixel::RenderPlanes planes;
  XEL_TRY(GetFramePlane(full, kRawPlane, g, &planes.full));
  XEL_TRY(GetFramePlane(halfA, kRawPlane, g, &planes.a));
  XEL_TRY(GetFramePlane(halfB, kRawPlane, g, &planes.b));
  XEL_TRY(GetFramePlane(contrast, kMapPlane, g, &planes.contrast));
  XEL_TRY(GetFramePlane(displacement, kMapPlane, g, &planes.displacement));
  XEL_TRY(CreateImage(full, 16, kRawPlane, kFinal, &created.final));
  XEL_TRY(GetFramePlane(created.final, kRawPlane, g, &planes.out));

  request.engine.frame = {static_cast<int>(g.width), static_cast<int>(g.height), g.rect};
  PlaceWindows(request);
  // Zeroed first, so a read that writes nothing leaves a tag of 0 and ends as kImageMissing. The
  // tag is tested before the read's own status, which is returned only when the tag is right.
  ResultBlock block{};
  const Status read = host::Settings(halfA).ReadBytes(XEL_PROP_DP_RESULT, &block, sizeof(block));
  if (block.tag != kResultTag) return Status::kImageMissing;
  XEL_TRY(read);
  // A copy, which the engine may update before it is written out below.
  DualPixelResult result = block.result;
  XEL_TRY(dualpixel::RunDualPixelB(request.engine, planes, &result));

  XEL_TRY(WriteResult(created.final, result));
  XEL_TRY(WriteResult(request.call.settings, result));
  // Cleared only for the two maps, so this must come after the final image and the settings have
  // received the full result.
  result.halfShift = 0;
  XEL_TRY(WriteResult(contrast, result));
  XEL_TRY(WriteResult(displacement, result));
  const host::property::Rect32 rect{g.rect.x, g.rect.y, g.rect.width, g.rect.height};
  XEL_TRY(host::Settings(created.final).Write(host::property::kDualPixelRect, rect));
  // Listed last, so a failure in the writes above adds nothing to the output list.
  return AddChild(request.call.outputs, created.final);
}

}  // namespace

// A listed model gives its table offset when the flag is set and 0 when it isn't. Model 0 and
// models outside the table give 4, whatever the flag.
uint16_t DualPixelDefectRowOffset(uint32_t modelId, uint32_t lineOffsetFlag) {
  constexpr uint16_t kDefaultOffset = 4;
  for (const auto& entry : kDualPixelDefectLineOffsets)
    if (modelId != 0 && entry.modelId == modelId) return lineOffsetFlag != 0 ? entry.rowOffset : 0;
  return kDefaultOffset;
}

Status ProcessCircuitEx(const CircuitExCall& call) {
  if (!host::Callbacks().HasCircuitCallbacks()) return Status::kCallbacksMissing;
  if (call.settings == nullptr || call.inputs == nullptr || call.outputs == nullptr) return Status::kInvalidArgument;
  const host::Settings settings(call.settings);
  ReadDebugFolder(settings);
  // Declared ahead of the progress object and the pool, so it is destroyed after them, once the
  // engine has finished with the planes.
  CreatedImages created;
  Request request{call, {}, {}, {}, 0};
  request.engine.shot = ReadShot(settings);
  // Another circuit or mode is no error: the call succeeds and lists nothing. The debug folder has
  // been taken by then, so such a call can still set it.
  if (call.circuit != kDualPixelCircuit || (call.mode != 1 && call.mode != 2)) return Status::kOk;
  ReadRequest(settings, request.engine.shot);
  request.orientation = settings.Get(host::property::kOrientation);
  request.weightingWindow = settings.Get(host::property::kWeightingWindow);
  request.reductionWindow = settings.Get(host::property::kReductionWindow);
  // Lives in this function's frame; the engine keeps only a pointer, valid until Analyse or Render
  // returns.
  CXel4PartProgress progress(call.progress, call.progressMode, call.progressContext, 0);
  request.engine.progress = &progress;
  const auto pool = CRVTThread::GetInstance();  // held for the whole call
  return call.mode == 1 ? Analyse(request, created) : Render(request, created);
}

}  // namespace xel::circuit
