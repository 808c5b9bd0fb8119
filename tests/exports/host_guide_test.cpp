// Circuits 11, 40 and 41 driven by a host of its own, written from docs/host-guide.md and the public
// headers alone: its callbacks are below, and every expectation is one a host can reason out from the
// guide (a flat colour develops to itself, shadows rise, a stated property gives a stated status).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "xel/properties.h"
#include "xel/xelcore.h"

namespace {

// ---- The host: settings, images and image lists behind one handle type --------------------------------

struct Object {
  // GetImageInfo is the one callback that checks this; the others use the object without asking
  // its type.
  enum Type { kSettings, kImage, kList } type = kSettings;
  std::map<uint32_t, std::vector<uint8_t>> properties;
  XelImageInfo info{};
  std::map<uint32_t, std::vector<uint8_t>> planes;  // a plane that is not here is absent
  // Borrowed pointers: Host::objects owns the images, so one image may stand in several lists.
  std::vector<Object*> children;

  // Stores the value's raw bytes, so T must be trivially copyable and also decides the stored
  // size: Set<uint32_t> leaves 4 bytes, Set<double> leaves 8. That is why callers spell the type
  // out.
  template <class T>
  void Set(uint32_t id, const T& value) {
    SetBytes(id, &value, sizeof value);
  }
  // Copies the data and replaces an earlier value together with its length, so the caller's buffer
  // may go away afterwards.
  void SetBytes(uint32_t id, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    properties[id].assign(bytes, bytes + size);
  }
  // A missing property reads as a zero value. A shorter one fills the leading bytes and leaves the
  // rest zero; a longer one is cut to the size of T.
  template <class T>
  T Get(uint32_t id) const {
    T value{};
    const auto found = properties.find(id);
    if (found != properties.end())
      std::memcpy(&value, found->second.data(), std::min(sizeof value, found->second.size()));
    return value;
  }
  // Creates the plane on first use, zero-filled, from the row stride and height of that moment.
  // The shape must therefore be set beforehand, and a mere read through At makes an absent plane
  // present. A later change of info does not resize it.
  uint16_t* Plane16(uint32_t plane) {
    auto& bytes = planes[plane];
    if (bytes.empty()) bytes.assign(size_t(info.rowStride) * info.height, 0);
    return reinterpret_cast<uint16_t*>(bytes.data());
  }
  // The row stride counts bytes and a sample takes two, hence the halving. With a stride of 192,
  // sample (5, 2) is index 2 * 192 / 2 + 5 = 197.
  uint16_t& At(uint32_t plane, uint32_t x, uint32_t y) { return Plane16(plane)[size_t{y} * info.rowStride / 2 + x]; }
  // One byte per sample, so the stride is not halved. Nothing is allocated here: the plane must
  // already hold its bytes.
  uint8_t At8(uint32_t plane, uint32_t x, uint32_t y) { return planes[plane][size_t{y} * info.rowStride + x]; }
};

struct Host {
  // Held while the host is changed: objects added, properties written through the callback, lists
  // extended, images counted.
  std::mutex mutex;
  std::vector<std::unique_ptr<Object>> objects;  // everything lives until the test ends
  std::map<Object*, int> madeByLibrary;          // images CreateImage made and ReleaseImage has not released
  int releaseCalls = 0;
  int nullReleases = 0;
};
// The image and property callbacks receive no context pointer, so they find their host through
// this global. It is valid between SetUp and TearDown.
Host* gHost = nullptr;

// Each object has its own heap allocation, so a handle already given out stays valid when the
// vector grows.
Object* MakeObject(Object::Type type) {
  std::lock_guard lock(gHost->mutex);
  gHost->objects.push_back(std::make_unique<Object>());
  gHost->objects.back()->type = type;
  return gHost->objects.back().get();
}

// Sets the shape alone and allocates no plane. The frame equals the whole image at (0, 0) and rows
// have no padding: 96 samples of 2 bytes give a stride of 192.
Object* MakeImage(uint32_t width, uint32_t height, uint32_t bytesPerSample = 2, uint32_t kind = 0) {
  Object* image = MakeObject(Object::kImage);
  image->info.width = width, image->info.height = height;
  image->info.frameWidth = int32_t(width), image->info.frameHeight = int32_t(height);
  image->info.rowStride = int32_t(width * bytesPerSample);
  image->info.kind = kind;
  return image;
}

Object* AsObject(XelHandle handle) { return static_cast<Object*>(handle); }

// Copies the smaller of the asked and the stored size. If the stored value is shorter, the tail of
// the caller's buffer keeps what it had and the status is still 0.
uint32_t GetProperty(XelHandle handle, uint32_t id, uint32_t, uint32_t size, void* out) {
  if (handle == nullptr) return 1;
  const auto& properties = AsObject(handle)->properties;
  const auto found = properties.find(id);
  if (found == properties.end()) return 1;
  std::memcpy(out, found->second.data(), std::min<size_t>(size, found->second.size()));
  return 0;
}
// A null handle counts as having no properties. The null test comes first in the condition, so the
// handle is not followed in that case.
uint32_t QueryProperty(XelHandle handle, uint32_t id, uint32_t* present) {
  *present = handle != nullptr && AsObject(handle)->properties.count(id) != 0 ? 1 : 0;
  return 0;
}
uint32_t GetImageInfo(XelHandle image, XelImageInfo* out) {
  if (image == nullptr || AsObject(image)->type != Object::kImage) return 1;
  *out = AsObject(image)->info;
  return 0;
}
// An absent plane is a success with a null pointer, not an error. The lookup uses find because
// operator[] would add an empty plane to the image just by asking.
uint32_t GetImagePlane(XelHandle image, uint32_t plane, void** out) {
  if (image == nullptr) return 1;
  auto& planes = AsObject(image)->planes;
  const auto found = planes.find(plane);
  *out = found == planes.end() ? nullptr : found->second.data();
  return 0;
}
uint32_t SetProperty(XelHandle handle, uint32_t id, uint32_t, uint32_t size, const void* in) {
  if (handle == nullptr) return 1;
  std::lock_guard lock(gHost->mutex);
  AsObject(handle)->SetBytes(id, in, size);
  return 0;
}
uint32_t GetChildCount(XelHandle list, uint32_t* count) {
  *count = uint32_t(AsObject(list)->children.size());
  return 0;
}
// An index past the end answers 1 and leaves the output alone.
uint32_t GetChild(XelHandle list, uint32_t index, XelHandle* child) {
  if (index >= AsObject(list)->children.size()) return 1;
  *child = AsObject(list)->children[index];
  return 0;
}
// Listing an image does not touch its count in madeByLibrary. The host keeps the object alive
// itself, so a listed image can still be read after the library has released it.
uint32_t AddChild(XelHandle list, XelHandle image) {
  std::lock_guard lock(gHost->mutex);
  AsObject(list)->children.push_back(AsObject(image));
  return 0;
}
// Up to 8 bits take one byte per sample, more take two. Just the requested plane is allocated,
// zero-filled. The frame is copied from the template because MakeImage sets it to the whole image.
uint32_t CreateImage(XelHandle templateImage, uint32_t sampleBits, uint32_t plane, uint32_t kind, XelHandle* out) {
  const XelImageInfo& shape = AsObject(templateImage)->info;
  Object* image = MakeImage(shape.width, shape.height, sampleBits <= 8 ? 1 : 2, kind);
  image->info.frameX = shape.frameX, image->info.frameY = shape.frameY;
  image->info.frameWidth = shape.frameWidth, image->info.frameHeight = shape.frameHeight;
  image->planes[plane].assign(size_t(image->info.rowStride) * image->info.height, 0);
  // Locked no earlier than this: MakeImage takes the same mutex through MakeObject, and std::mutex
  // cannot be locked twice by one thread.
  std::lock_guard lock(gHost->mutex);
  ++gHost->madeByLibrary[image];
  *out = image;
  return 0;
}
uint32_t Handler9() { return 0; }
// A null handle is counted as a call and accepted, so releaseCalls can exceed the number of images
// released.
uint32_t ReleaseImage(XelHandle image) {
  std::lock_guard lock(gHost->mutex);
  ++gHost->releaseCalls;
  if (image == nullptr) {
    ++gHost->nullReleases;
    return 0;
  }
  // The entry disappears when its count reaches zero. A release too many leaves an entry as well:
  // operator[] starts it at 0 and it becomes -1. An empty map therefore means that creations and
  // releases balance for each image.
  if (--gHost->madeByLibrary[AsObject(image)] == 0) gHost->madeByLibrary.erase(AsObject(image));
  return 0;
}

class HostGuide : public ::testing::Test {
 protected:
  // The host is in place before the callbacks that use it are registered. A failed ASSERT here
  // makes GoogleTest skip the test body.
  void SetUp() override {
    gHost = &host_;
    ASSERT_EQ(XelCSInitialize(nullptr, nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(XelCSSetImageHandler(GetProperty, QueryProperty, GetImageInfo, GetImagePlane, SetProperty, GetChildCount,
                                   GetChild, AddChild, CreateImage, Handler9, ReleaseImage),
              0u);
  }
  // The library is shut down while gHost is still set, so a callback made during shutdown would
  // find its host.
  void TearDown() override {
    XelCSTerminate();
    gHost = nullptr;
  }
  // GoogleTest builds a new fixture for each test, so objects and release counts start empty.
  Host host_;
};

// Progress positions, with a cancel after a chosen number of calls (0: never).
struct Progress {
  std::mutex mutex;
  std::vector<int32_t> positions;
  size_t cancelAtCall = 0;
  // Static so that it fits a plain function pointer; the Progress object comes back as the
  // context. The cancel flag is written just when the chosen call is reached, and again on any
  // later call, otherwise it is left as the library passed it.
  static uint32_t Report(int32_t position, void* context, uint32_t* cancel) {
    auto* self = static_cast<Progress*>(context);
    std::lock_guard lock(self->mutex);
    self->positions.push_back(position);
    if (self->cancelAtCall != 0 && self->positions.size() >= self->cancelAtCall) *cancel = 1;
    return 0;
  }
};

// ---- Circuit 11: RAW development -----------------------------------------------------------------------

constexpr uint32_t kWidth = 96, kHeight = 64;

// The colour of a sample at sensor (sx, sy): the library reads G R / B G at even sensor coordinates.
int SensorColour(uint32_t sx, uint32_t sy) { return sy % 2 == 0 ? (sx % 2 == 0 ? 1 : 0) : (sx % 2 == 0 ? 2 : 1); }

// Settings of the built-in development: a camera outside the library's table, unit white balance, black 0
// and white 16383 on the way in, the records the guide calls required.
Object* DevelopmentSettings(double sensorX, double sensorY, double strength) {
  Object* s = MakeObject(Object::kSettings);
  s->Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);
  // One strength goes under all three ids, so the tests vary them together.
  s->Set<double>(XEL_PROP_ALT_ISO_INDEX, strength);
  s->Set<double>(XEL_PROP_CHROMA_ISO_INDEX, strength);
  s->Set<double>(XEL_PROP_ISO_INDEX, strength);
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  s->SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof gains);
  // Multiplied before dividing, as integer division of 4095 by 16383 would give 0. The product
  // 67088385 fits an int and the result is 4095.
  s->Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, (16383 - 0) * 4095 / 16383);
  // Must match the position given to FlatMosaic. If the two differ, the mosaic is read in the
  // wrong colour phase.
  const double position[2] = {sensorX, sensorY};
  s->SetBytes(XEL_PROP_SENSOR_POSITION, position, sizeof position);
  // The records start as zeros and just the fields copied in below are set. Copying with memcpy
  // avoids any demand on the alignment of the byte buffers.
  std::vector<uint8_t> levels(312), clip(112), interp(520);
  const double depth = 14.0, white = 16383.0, one = 1.0, two = 2.0;
  // The two values belong together: 14 bits reach up to 2^14 - 1 = 16383.
  std::memcpy(&levels[0], &depth, 8), std::memcpy(&levels[16], &white, 8);
  std::memcpy(&clip[0], &one, 8);
  // These twelve words follow the double at the start of the record and fill bytes 8 to 55.
  const int32_t words[12] = {1024, 256, 1, 5, 0, 0, 512, 2048, 32, 1024, 256, 32767};
  std::memcpy(&interp[0], &two, 8), std::memcpy(&interp[8], words, sizeof words);
  s->SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
  s->SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
  s->SetBytes(XEL_PROP_INTERP_RECORD, interp.data(), interp.size());
  return s;
}

// A mosaic of one colour, laid out for a source whose sample (0, 0) is at sensor (sensorX, sensorY).
Object* FlatMosaic(const int colour[3], uint32_t sensorX, uint32_t sensorY) {
  // Each sample takes the colour of its sensor position, not of its place in the image. At sensor
  // (1, 0), sample (0, 0) is red, so the colour 6000/3000/1500 puts 6000 there.
  Object* source = MakeImage(kWidth, kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      source->At(1, x, y) = uint16_t(colour[SensorColour(x + sensorX, y + sensorY)]);
  return source;
}

// The picture: planes 6 to 8 carry a row blur of their luminance, plane 9 is sharp.
double Recombined(Object* d, uint32_t channel, uint32_t x, uint32_t y) {
  // Adds to the channel what the sharp luminance has over the blurred one. The weights sum to 256,
  // so a grey is its own luminance. For 6000/3000/1500 the sum is 955500 / 256 = 3732.4, floored
  // to 3732; a plane 9 of 3732 then returns each channel unchanged. Doubles let the difference go
  // negative without wrapping.
  const double r = d->At(6, x, y), g = d->At(7, x, y), b = d->At(8, x, y);
  return d->At(6 + channel, x, y) + (d->At(9, x, y) - std::floor((77 * r + 150 * g + 29 * b) / 256));
}

// A margin of 8 samples inside the picture.
constexpr int32_t kRegion[4] = {8, 8, int32_t(kWidth) - 16, int32_t(kHeight) - 16};

// The developed region lands at the destination's sample (0, 0): a destination of the region's size.
Object* DevelopmentDestination() {
  // The margins leave 96 - 16 = 80 by 64 - 16 = 48 samples.
  Object* destination = MakeImage(uint32_t(kRegion[2]), uint32_t(kRegion[3]));
  // The call is made for its side effect: it allocates the plane, and without that GetImagePlane
  // would report it as absent.
  for (uint32_t plane = 6; plane <= 9; ++plane) destination->Plane16(plane);
  return destination;
}

TEST_F(HostGuide, DevelopmentGivesAFlatColourBackInEveryPhase) {
  // The grey cannot reveal swapped channels, since all three are equal. The second colour can,
  // because its channels differ by factors of two.
  const int colours[2][3] = {{3000, 3000, 3000}, {6000, 3000, 1500}};
  for (const auto& colour : colours)
    for (uint32_t phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(testing::Message() << "colour " << colour[0] << "/" << colour[1] << "/" << colour[2] << ", sensor ("
                                      << (phase & 1) << ", " << (phase >> 1) << ")");
      // Bit 0 of the phase shifts the sensor position in x and bit 1 in y, so phase 2 is sensor
      // (0, 1). The settings and the mosaic get the same pair.
      Object* settings = DevelopmentSettings(phase & 1, phase >> 1, 10);
      Object* source = FlatMosaic(colour, phase & 1, phase >> 1);
      Object* destination = DevelopmentDestination();
      Progress progress;
      ASSERT_EQ(XelCSProcessImageProcessingCircuit(11, settings, source, nullptr, nullptr, destination, kRegion,
                                                   Progress::Report, nullptr, &progress, nullptr),
                0u);
      const double luma = (77.0 * colour[0] + 150.0 * colour[1] + 29.0 * colour[2]) / 256;
      // The largest relative error is collected and checked once, so a failure gives one message
      // instead of thousands.
      double worst = 0;
      for (uint32_t y = 0; y < destination->info.height; ++y)
        for (uint32_t x = 0; x < destination->info.width; ++x) {
          for (uint32_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(Recombined(destination, c, x, y) / colour[c] - 1));
          worst = std::max(worst, std::fabs(destination->At(9, x, y) / luma - 1));
        }
      EXPECT_LT(worst, 0.01);
      // 5, 15, 20, then rising to 100.
      ASSERT_GE(progress.positions.size(), 4u);
      // The length check just above has to be fatal, since begin() + 3 would run past the end of a
      // shorter list.
      EXPECT_EQ(std::vector<int32_t>(progress.positions.begin(), progress.positions.begin() + 3),
                (std::vector<int32_t>{5, 15, 20}));
      EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
      EXPECT_EQ(progress.positions.back(), 100);
    }
}

// The luminance and chroma strengths, not the ISO speed, set the noise reduction: 0 is almost none.
TEST_F(HostGuide, DevelopmentStrengthLowersTheNoiseOfAFlatGrey) {
  // A fixed seed and a generator of its own give the same noise on each run, independent of the
  // standard library's distributions.
  uint32_t seed = 12345;
  auto normal = [&seed] {  // twelve uniforms
    double sum = 0;
    // The shift keeps 24 bits and the divisor is 2^24, so each term lies in [0, 1).
    for (int i = 0; i < 12; ++i) sum += ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0;
    // Twelve such terms have mean 6 and variance 12 * 1/12 = 1, so this is roughly a standard
    // normal value. It stays within -6 to 6, which keeps the samples between 1700 and 3500.
    return sum - 6;
  };
  // Built once and developed twice, so the two results differ by the strength and not by the
  // noise.
  Object* source = MakeImage(kWidth, kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) source->At(1, x, y) = uint16_t(int(std::lround(2600 + 150 * normal())));
  double deviation[2] = {};
  const double strengths[2] = {0, 10};
  for (int i = 0; i < 2; ++i) {
    Object* destination = DevelopmentDestination();
    ASSERT_EQ(XelCSProcessImageProcessingCircuit(11, DevelopmentSettings(0, 0, strengths[i]), source, nullptr, nullptr,
                                                 destination, kRegion, nullptr, nullptr, nullptr, nullptr),
              0u);
    double sum = 0, squares = 0, n = 0;
    // Leaves out another 8 samples at each side, so border handling does not enter the statistics:
    // 64 by 32 samples remain.
    for (uint32_t y = 8; y < destination->info.height - 8; ++y)
      for (uint32_t x = 8; x < destination->info.width - 8; ++x) {
        const double v = Recombined(destination, 1, x, y);
        sum += v, squares += v * v, n += 1;
      }
    // The tolerance is 1% of the level: reducing noise may not shift the brightness.
    EXPECT_NEAR(sum / n, 2600, 26) << "strength " << strengths[i];
    // The standard deviation, as the root of the mean square less the squared mean.
    deviation[i] = std::sqrt(squares / n - (sum / n) * (sum / n));
  }
  EXPECT_LT(deviation[1], 0.7 * deviation[0]);
}

// A grey step at source column 48: in the destination it stands at 48 less the region's x.
TEST_F(HostGuide, DevelopmentPlacesTheRegionAtTheDestinationsOrigin) {
  Object* source = MakeImage(kWidth, kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) source->At(1, x, y) = x < 48 ? 3000 : 9000;
  Object* destination = DevelopmentDestination();
  ASSERT_EQ(XelCSProcessImageProcessingCircuit(11, DevelopmentSettings(0, 0, 0), source, nullptr, nullptr, destination,
                                               kRegion, nullptr, nullptr, nullptr, nullptr),
            0u);
  // 48 - 8 = 40. A region written at its source position instead of the origin would put the edge
  // at 48 and fail the columns between.
  const uint32_t step = 48 - uint32_t(kRegion[0]), y = destination->info.height / 2;
  for (uint32_t x = 0; x < destination->info.width; ++x) {
    // Skips columns 37 to 42, three on each side of the step, where interpolation may mix the two
    // levels.
    if (x + 3 >= step && x <= step + 2) continue;  // the edge itself
    EXPECT_NEAR(Recombined(destination, 1, x, y), x < step ? 3000 : 9000, 90) << "column " << x;
  }
}

// One destination goes through all the refusals and the cancel, and is compared with its copy once
// at the end.
TEST_F(HostGuide, DevelopmentRefusalsAndCancelLeaveTheDestination) {
  const int grey[3] = {3000, 3000, 3000};
  Object* source = FlatMosaic(grey, 0, 0);
  Object* settings = DevelopmentSettings(0, 0, 10);
  Object* destination = DevelopmentDestination();
  // A value other than zero, so that clearing the planes would show as a change too. The count
  // covers each plane fully because the rows are not padded.
  for (uint32_t plane = 6; plane <= 9; ++plane) std::fill_n(destination->Plane16(plane), kRegion[2] * kRegion[3], 77);
  // A deep copy of the plane bytes, unaffected by later writes to the destination.
  const auto before = destination->planes;

  // The third number is the width, so this region holds no samples.
  const int32_t empty[4] = {8, 8, 0, 16};
  EXPECT_EQ(XelCSProcessImageProcessingCircuit(11, settings, source, nullptr, nullptr, destination, empty, nullptr,
                                               nullptr, nullptr, nullptr),
            96u);
  // Has a valid shape but no plane 1: the plane callback answers with a null pointer and status 0.
  Object* noMosaic = MakeImage(kWidth, kHeight);
  EXPECT_EQ(XelCSProcessImageProcessingCircuit(11, settings, noMosaic, nullptr, nullptr, destination, kRegion, nullptr,
                                               nullptr, nullptr, nullptr),
            96u);
  // The records the guide calls required: each one missing answers 3.
  for (uint32_t record : {XEL_PROP_INTERP_RECORD, XEL_PROP_SENSOR_LEVELS, XEL_PROP_CLIP_RECORD}) {
    // Fresh settings each time, so exactly one record is missing per call.
    Object* without = DevelopmentSettings(0, 0, 10);
    without->properties.erase(record);
    EXPECT_EQ(XelCSProcessImageProcessingCircuit(11, without, source, nullptr, nullptr, destination, kRegion, nullptr,
                                                 nullptr, nullptr, nullptr),
              3u)
        << std::hex << record;
  }
  // Already set when the call starts and passed as the last argument, so this cancel needs no
  // progress callback.
  uint32_t cancel = 1;
  EXPECT_EQ(XelCSProcessImageProcessingCircuit(11, settings, source, nullptr, nullptr, destination, kRegion, nullptr,
                                               nullptr, nullptr, &cancel),
            5u);
  EXPECT_TRUE(destination->planes == before);
}

// ---- Circuit 40: tone stage ----------------------------------------------------------------------------

constexpr uint32_t kToneWidth = 128, kToneHeight = 96;  // the guide is one eighth: 16 x 12

// Dark on the left half, bright on the right.
uint16_t ToneLevel(uint32_t x) { return x < kToneWidth / 2 ? 600 : 9000; }

// Each guide sample takes the level at eight times its column, so columns 0 to 7 are dark and 8 to
// 15 bright. A scale of 4 turns 600 and 9000 into 150 and 2250.
Object* ToneGuide(uint32_t scale) {
  Object* guide = MakeImage(kToneWidth / 8, kToneHeight / 8);
  for (uint32_t plane = 6; plane <= 8; ++plane)
    for (uint32_t y = 0; y < kToneHeight / 8; ++y)
      for (uint32_t x = 0; x < kToneWidth / 8; ++x) guide->At(plane, x, y) = uint16_t(ToneLevel(x * 8) / scale);
  return guide;
}

// Gains at the middle of the dark and of the bright half.
struct HalfGains {
  double dark, bright;
};
// Reads one sample per half, at row 48 and columns 32 and 96, far from the edge at 64. The plane
// in "before" must not be zero there, and for an in-place run it must be a copy taken beforehand.
HalfGains Gains(Object* before, Object* after, uint32_t plane) {
  const uint32_t y = kToneHeight / 2, dark = kToneWidth / 4, bright = 3 * kToneWidth / 4;
  return {double(after->At(plane, dark, y)) / before->At(plane, dark, y),
          double(after->At(plane, bright, y)) / before->At(plane, bright, y)};
}

// Without settings the stage runs in the luminance mode: with planes 6 to 8 and no 9, plane 6 is the
// luminance, toned in place, and 7 and 8 are signed planes that scale with its gain, their sign kept.
TEST_F(HostGuide, ToneStageWithoutSettingsTonesTheLuminanceAndScalesTheSignedPlanes) {
  Object* picture = MakeImage(kToneWidth, kToneHeight);
  for (uint32_t y = 0; y < kToneHeight; ++y)
    for (uint32_t x = 0; x < kToneWidth; ++x) {
      picture->At(6, x, y) = ToneLevel(x);
      picture->At(7, x, y) = uint16_t(300);
      // Stored as 65236 in the unsigned plane; read back as int16_t it is -300 again.
      picture->At(8, x, y) = uint16_t(-300);
    }
  // The picture is both source and destination, so its planes are copied before the stage
  // overwrites them.
  Object* before = MakeImage(kToneWidth, kToneHeight);
  before->planes = picture->planes;
  ASSERT_EQ(XelCSProcessImageProcessingCircuit(40, nullptr, picture, ToneGuide(4), nullptr, picture, nullptr, nullptr,
                                               nullptr, nullptr, nullptr),
            0u);
  const HalfGains gains = Gains(before, picture, 6);
  EXPECT_GT(std::fabs(gains.dark - gains.bright), 0.02);  // the gain follows the luminance
  const uint32_t y = kToneHeight / 2, dark = kToneWidth / 4, bright = 3 * kToneWidth / 4;
  for (uint32_t plane : {7u, 8u}) {
    // Flips plane 8 to positive, so one pair of checks serves both planes and a lost sign shows up
    // as a negative value.
    const int sign = plane == 7 ? 1 : -1;
    const int darkValue = sign * int16_t(picture->At(plane, dark, y));
    const int brightValue = sign * int16_t(picture->At(plane, bright, y));
    EXPECT_GT(darkValue, 0) << "plane " << plane;
    EXPECT_GT(brightValue, 0) << "plane " << plane;
    // The half whose luminance gains more gains more colour too.
    EXPECT_EQ(darkValue < brightValue, gains.dark < gains.bright) << "plane " << plane;
  }
}

Object* ToneSettings() {
  Object* s = MakeObject(Object::kSettings);
  s->Set<uint32_t>(XEL_PROP_TONE_SWITCH, 1);
  s->Set<uint32_t>(XEL_PROP_TONE_PRESENT, 1);
  // Zero except for the width and height, which take the last 8 of the 48 bytes.
  uint8_t geometry[48] = {};
  const uint32_t size[2] = {kToneWidth, kToneHeight};
  std::memcpy(&geometry[40], size, sizeof size);
  s->SetBytes(XEL_PROP_LEVEL_GEOMETRY, geometry, sizeof geometry);
  std::vector<uint8_t> statistic(980);
  // Four 16-bit values at bytes 16 to 23, equal to the white balance gains stored below as 32-bit
  // values.
  const int16_t referenceGains[4] = {1024, 1024, 1024, 1024};
  std::memcpy(&statistic[16], referenceGains, sizeof referenceGains);
  s->SetBytes(XEL_PROP_WINDOW_STATISTIC, statistic.data(), statistic.size());
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  s->SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof gains);
  return s;
}

// A grey mosaic, black subtracted, in the source's plane 1; a destination with only plane 1 receives it.
struct ToneImages {
  Object* source;
  Object* destination;
};
ToneImages ToneMosaic() {
  ToneImages images{MakeImage(kToneWidth, kToneHeight), MakeImage(kToneWidth, kToneHeight)};
  for (uint32_t y = 0; y < kToneHeight; ++y)
    for (uint32_t x = 0; x < kToneWidth; ++x) images.source->At(1, x, y) = ToneLevel(x);
  // A marker unlike both tone levels, so an untouched destination can be told from a written one.
  // The call also creates plane 1, the one plane this destination has.
  std::fill_n(images.destination->Plane16(1), kToneWidth * kToneHeight, 77);
  return images;
}

// With settings the toned plane is the mosaic of the source's plane 1, written to the destination's plane
// 1, or with planes 6 to 9 the destination's plane 9.
TEST_F(HostGuide, ToneStageWithSettingsLiftsTheShadowsMore) {
  {
    // The destination is a separate image here, so the source still holds the levels from before
    // and no copy is needed.
    const ToneImages images = ToneMosaic();
    ASSERT_EQ(XelCSProcessImageProcessingCircuit(40, ToneSettings(), images.source, ToneGuide(1), nullptr,
                                                 images.destination, nullptr, nullptr, nullptr, nullptr, nullptr),
              0u);
    const HalfGains gains = Gains(images.source, images.destination, 1);
    EXPECT_GT(gains.dark, 1.02);
    EXPECT_GT(gains.dark, gains.bright);
  }
  {
    Object* picture = MakeImage(kToneWidth, kToneHeight);
    for (uint32_t y = 0; y < kToneHeight; ++y)
      for (uint32_t x = 0; x < kToneWidth; ++x) {
        // Planes 1 and 9 start with the same levels, so the gain read from plane 9 is right
        // whichever of them was toned into it.
        picture->At(1, x, y) = picture->At(9, x, y) = ToneLevel(x);
        for (uint32_t plane = 6; plane <= 8; ++plane) picture->At(plane, x, y) = ToneLevel(x);
      }
    Object* before = MakeImage(kToneWidth, kToneHeight);
    before->planes = picture->planes;
    ASSERT_EQ(XelCSProcessImageProcessingCircuit(40, ToneSettings(), picture, ToneGuide(1), nullptr, picture, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr),
              0u);
    const HalfGains gains = Gains(before, picture, 9);
    EXPECT_GT(gains.dark, 1.02);
    EXPECT_GT(gains.dark, gains.bright);
  }
}

TEST_F(HostGuide, ToneStageAnswersAsTheGuideSays) {
  // Builds a new mosaic for each call; null stands for the default destination or for no progress
  // report. It returns just the status, so checks that look at the destination afterwards make the
  // call themselves.
  const auto run = [](Object* settings, Object* guide, Object* destination, Progress* progress) {
    const ToneImages images = ToneMosaic();
    return XelCSProcessImageProcessingCircuit(
        40, settings, images.source, guide, nullptr, destination != nullptr ? destination : images.destination, nullptr,
        progress != nullptr ? Progress::Report : nullptr, nullptr, progress, nullptr);
  };
  // The stage is off unless the switch is non-zero and the second property is present: 0, nothing touched.
  for (int off = 0; off < 2; ++off) {
    // Each pass starts from working settings and breaks one condition: first the switch is zero,
    // then the second property is gone.
    Object* settings = ToneSettings();
    if (off == 0) settings->Set<uint32_t>(XEL_PROP_TONE_SWITCH, 0);
    if (off == 1) settings->properties.erase(XEL_PROP_TONE_PRESENT);
    const ToneImages images = ToneMosaic();
    EXPECT_EQ(XelCSProcessImageProcessingCircuit(40, settings, images.source, ToneGuide(1), nullptr, images.destination,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(images.destination->At(1, 5, 5), 77) << "switched off in way " << off;
  }
  // A guide without planes: 3.
  EXPECT_EQ(run(ToneSettings(), MakeImage(kToneWidth / 8, kToneHeight / 8), nullptr, nullptr), 3u);
  // A destination smaller than the source: 96.
  EXPECT_EQ(run(ToneSettings(), ToneGuide(1), MakeImage(kToneWidth - 8, kToneHeight), nullptr), 96u);
  // A cancel at the first progress report: 5, and the toned plane is only written at the end.
  Progress progress;
  // Asks for the cancel on the very first report.
  progress.cancelAtCall = 1;
  const ToneImages images = ToneMosaic();
  EXPECT_EQ(
      XelCSProcessImageProcessingCircuit(40, ToneSettings(), images.source, ToneGuide(1), nullptr, images.destination,
                                         nullptr, Progress::Report, nullptr, &progress, nullptr),
      5u);
  EXPECT_EQ(images.destination->At(1, kToneWidth / 4, kToneHeight / 2), 77);
}

// ---- Circuit 41: dual-pixel analysis, then rendering ---------------------------------------------------

constexpr uint32_t kDpWidth = 256, kDpHeight = 128;
constexpr int kBlack = 2048;  // the default black level of every phase
constexpr int kShift = 2;     // a detail of B lies this far left of the same detail in A

// Stays between 300 and 3300, as the amplitudes sum to 1500 around 1800. With black added, a half
// and the full sum (at most 2048 + 6600) fit 16 bits.
double Texture(double x, uint32_t y) {
  return 1800 + 900 * std::sin(x * 0.41) + 500 * std::sin(x * 0.93 + 1) + 100 * std::sin(y * 0.2);
}

struct DualPixel {
  Object* settings;
  Object* full;
  Object* a;
  Object* inputs;
};

// A grey scene whose two halves see the same texture, B's lying kShift pixels left of A's.
DualPixel DualPixelShot(bool withIso = true) {
  DualPixel shot{MakeObject(Object::kSettings), MakeImage(kDpWidth, kDpHeight, 2, 1),
                 MakeImage(kDpWidth, kDpHeight, 2, 2), MakeObject(Object::kList)};
  // Left out on request, for the test that expects no estimate.
  if (withIso) shot.settings->Set<uint32_t>(XEL_PROP_ISO_SPEED, 100);
  for (uint32_t y = 0; y < kDpHeight; ++y)
    for (uint32_t x = 0; x < kDpWidth; ++x) {
      // B at column 8 sees Texture(10), which A sees at column 10: the same detail, two pixels
      // further left.
      const double a = Texture(x, y), b = Texture(x + kShift, y);
      shot.a->At(1, x, y) = uint16_t(std::lround(kBlack + a));
      // Black enters the sum once, not once per half. With 1800 in both halves, A holds 3848 and
      // the full image 5648.
      shot.full->At(1, x, y) = uint16_t(std::lround(kBlack + a + b));
    }
  shot.inputs->children = {shot.full, shot.a};
  return shot;
}

// Returns the first image of that kind, or null if the list has none, so callers need not depend
// on the order of the outputs.
Object* Child(Object* list, uint32_t kind) {
  for (Object* child : list->children)
    if (child->info.kind == kind) return child;
  return nullptr;
}

struct DpResult {
  // The leading 28 bytes of the 132-byte result; the order and width of these fields must match
  // the record, as ResultOf copies them blindly.
  uint32_t tag, shadingGain1000, shadingValid;
  int32_t refocusShift1000, refocusAlpha1000, zeroCross1000, halfShift;
};
DpResult ResultOf(Object* object) {
  DpResult result{};
  const auto found = object->properties.find(XEL_PROP_DP_RESULT);
  // A missing record or one of another size gives an all-zero result, so the checks on the tag
  // fail instead of reading a partial record.
  if (found != object->properties.end() && found->second.size() == 132)
    std::memcpy(&result, found->second.data(), sizeof result);
  return result;
}

TEST_F(HostGuide, DualPixelAnalysisMeasuresTheShiftAndRenderingGivesTheFullSum) {
  const DualPixel shot = DualPixelShot();
  Object* analysed = MakeObject(Object::kList);
  ASSERT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, 1, shot.settings, shot.inputs, analysed, nullptr, nullptr,
                                                 0, nullptr),
            0u);
  // The new A and B and both maps, the size of the full image; every image it made released, in five calls.
  ASSERT_EQ(analysed->children.size(), 4u);
  for (uint32_t kind : {2u, 3u, 5u, 6u}) {
    Object* image = Child(analysed, kind);
    // Fatal, because the lines below follow the pointer.
    ASSERT_NE(image, nullptr) << "kind " << kind;
    EXPECT_EQ(image->info.width, kDpWidth);
    EXPECT_EQ(image->info.height, kDpHeight);
    // The halves come in plane 1 and the maps in plane 12. Asked with count, since operator[]
    // would create the plane it looks for.
    EXPECT_EQ(image->planes.count(kind <= 3 ? 1u : 12u), 1u) << "kind " << kind;
    const DpResult result = ResultOf(image);
    EXPECT_EQ(result.tag, 0x1000u) << "kind " << kind;
    EXPECT_EQ(result.shadingValid, 1u) << "kind " << kind;
    EXPECT_NEAR(result.shadingGain1000, 1000, 50) << "kind " << kind;  // the halves are equally bright
  }
  // Counts calls, null handles included; whether the images themselves balance is what the map
  // shows.
  EXPECT_EQ(host_.releaseCalls, 5);
  EXPECT_TRUE(host_.madeByLibrary.empty());

  // The displacement map: 127/6 per pixel of shift, in the middle of the frame.
  Object* displacement = Child(analysed, 6);
  // The map's bytes are signed, hence the cast to int8_t before they are widened.
  std::vector<int> middle;
  for (uint32_t y = kDpHeight / 4; y < 3 * kDpHeight / 4; ++y)
    for (uint32_t x = kDpWidth / 4; x < 3 * kDpWidth / 4; ++x) middle.push_back(int8_t(displacement->At8(12, x, y)));
  // The median, so a few wrong displacements do not decide the result. nth_element puts just this
  // one value in place, which is enough.
  std::nth_element(middle.begin(), middle.begin() + middle.size() / 2, middle.end());
  // Two pixels give 2 * 127 / 6 = 42.3; a quarter of that is allowed either way, so 32 to 52 pass.
  EXPECT_NEAR(middle[middle.size() / 2], kShift * 127.0 / 6, kShift * 127.0 / 6 / 4);

  // Rendering with nothing asked for: the plain full sum, with the rectangle and the result on it.
  Object* rendering = MakeObject(Object::kList);
  // The analysed images were released by the library but are still alive in the host, so they can
  // serve as inputs to the second mode.
  rendering->children = {shot.full, Child(analysed, 2), Child(analysed, 3), Child(analysed, 5), Child(analysed, 6)};
  Object* rendered = MakeObject(Object::kList);
  // Starts the count again, or the five calls of the analysis would be added to those of the
  // rendering.
  host_.releaseCalls = 0;
  ASSERT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, 2, shot.settings, rendering, rendered, nullptr, nullptr,
                                                 0, nullptr),
            0u);
  ASSERT_EQ(rendered->children.size(), 1u);
  Object* final = rendered->children[0];
  EXPECT_EQ(final->info.kind, 4u);
  double worst = 0;
  // Leaves out a border of 8 samples, so the comparison with the full image covers the inside.
  for (uint32_t y = 8; y < kDpHeight - 8; ++y)
    for (uint32_t x = 8; x < kDpWidth - 8; ++x)
      worst = std::max(worst, std::fabs(double(final->At(1, x, y)) / shot.full->At(1, x, y) - 1));
  EXPECT_LT(worst, 0.01);
  const auto rect = final->Get<std::array<int32_t, 4>>(XEL_PROP_DP_RECT);
  EXPECT_EQ(rect, (std::array<int32_t, 4>{0, 0, int32_t(kDpWidth), int32_t(kDpHeight)}));
  EXPECT_EQ(ResultOf(final).tag, 0x1000u);
  // The settings carry the result as well, not just the output image.
  EXPECT_EQ(ResultOf(shot.settings).tag, 0x1000u);
  EXPECT_EQ(host_.releaseCalls, 5);
  EXPECT_TRUE(host_.madeByLibrary.empty());
}

// Without the ISO speed no shading is estimated and both maps are empty.
TEST_F(HostGuide, DualPixelAnalysisWithoutTheIsoSpeedEstimatesNothing) {
  const DualPixel shot = DualPixelShot(false);
  Object* analysed = MakeObject(Object::kList);
  ASSERT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, 1, shot.settings, shot.inputs, analysed, nullptr, nullptr,
                                                 0, nullptr),
            0u);
  ASSERT_EQ(analysed->children.size(), 4u);
  EXPECT_EQ(ResultOf(Child(analysed, 2)).shadingValid, 0u);
  for (uint32_t kind : {5u, 6u}) {
    const auto& plane = Child(analysed, kind)->planes[12];
    // Zero throughout means no displacement and no contrast at any sample.
    EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 0; })) << "kind " << kind;
  }
}

TEST_F(HostGuide, DualPixelRefusalsListNothing) {
  struct Case {
    const char* what;
    uint32_t mode, status;
    // Changes a good shot in one respect. A plain function pointer suffices because the lambdas
    // capture nothing.
    void (*spoil)(DualPixel&);
  };
  const Case cases[] = {
      {"no A half", 1, 13, [](DualPixel& s) { s.inputs->children = {s.full}; }},
      {"no full image", 1, 13, [](DualPixel& s) { s.inputs->children = {s.a}; }},
      {"an A without the analysis result", 2, 13,
       [](DualPixel& s) {
         // Adds the other images with their kinds and planes, so the refusal cannot come from an
         // input that is absent from the list.
         Object* b = MakeImage(kDpWidth, kDpHeight, 2, 3);
         Object* contrast = MakeImage(kDpWidth, kDpHeight, 1, 5);
         Object* displacement = MakeImage(kDpWidth, kDpHeight, 1, 6);
         b->Plane16(1), contrast->planes[12].assign(kDpWidth * kDpHeight, 0);
         displacement->planes[12].assign(kDpWidth * kDpHeight, 0);
         s.inputs->children = {s.full, s.a, b, contrast, displacement};
       }},
      {"no settings", 1, 96, [](DualPixel& s) { s.settings = nullptr; }},
      {"halves of different sizes", 1, 96,
       [](DualPixel& s) {
         // The stride shrinks along with the width: 256 bytes are exactly 128 samples. The rows
         // stay unpadded, so this case does not turn into the padded one.
         s.a->info.width = s.a->info.frameWidth = kDpWidth / 2;
         s.a->info.rowStride = kDpWidth;
       }},
      {"a padded plane", 1, 96,
       [](DualPixel& s) {
         // 528 bytes per row instead of 512. The plane is enlarged to match, so reading by the
         // stated stride stays inside the buffer.
         s.full->info.rowStride = (kDpWidth + 8) * 2;
         s.full->planes[1].resize(size_t(s.full->info.rowStride) * kDpHeight);
       }},
      {"a rectangle past the frame", 1, 96, [](DualPixel& s) { s.full->info.frameX = 16; }},
  };
  for (const Case& c : cases) {
    // A new shot per case, since spoil changes the images and a change would carry over into the
    // next case.
    DualPixel shot = DualPixelShot();
    c.spoil(shot);
    Object* outputs = MakeObject(Object::kList);
    host_.releaseCalls = 0;
    EXPECT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, c.mode, shot.settings, shot.inputs, outputs, nullptr,
                                                   nullptr, 0, nullptr),
              c.status)
        << c.what;
    EXPECT_TRUE(outputs->children.empty()) << c.what;
    // A refusal may come after images were created; they have to be released all the same.
    EXPECT_TRUE(host_.madeByLibrary.empty()) << c.what;
  }
}

// Weighting toward one half renders that half's picture: its detail where that half saw it.
TEST_F(HostGuide, DualPixelWeightingRendersTheChosenHalf) {
  // The analysis runs once and both weightings render from its halves, so the weighting is what
  // differs between the two pictures.
  const DualPixel shot = DualPixelShot();
  Object* analysed = MakeObject(Object::kList);
  ASSERT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, 1, shot.settings, shot.inputs, analysed, nullptr, nullptr,
                                                 0, nullptr),
            0u);
  Object* a = Child(analysed, 2);
  Object* b = Child(analysed, 3);
  // The window is the whole frame, so the samples compared below all lie inside it.
  const int32_t window[4] = {0, 0, int32_t(kDpWidth), int32_t(kDpHeight)};
  shot.settings->SetBytes(XEL_PROP_DP_WEIGHTING_WINDOW, window, sizeof window);
  for (const double weighting : {-5.0, 5.0}) {
    // Replaces the value of the previous round; negative leans toward A and positive toward B.
    shot.settings->Set<double>(XEL_PROP_DP_WEIGHTING, weighting);
    Object* rendering = MakeObject(Object::kList);
    rendering->children = {shot.full, a, b, Child(analysed, 5), Child(analysed, 6)};
    Object* rendered = MakeObject(Object::kList);
    ASSERT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, 2, shot.settings, rendering, rendered, nullptr, nullptr,
                                                   0, nullptr),
              0u);
    ASSERT_EQ(rendered->children.size(), 1u);
    Object* final = rendered->children[0];
    // Each half doubled, black counted once, is a whole picture of the scene as that half saw it.
    double fromA = 0, fromB = 0;
    for (uint32_t y = kDpHeight / 4; y < 3 * kDpHeight / 4; ++y)
      for (uint32_t x = kDpWidth / 4; x < 3 * kDpWidth / 4; ++x) {
        const double v = final->At(1, x, y);
        // Doubling a half doubles its black too, so one black is taken off. A half of 3848 gives
        // 7696 - 2048 = 5648, the level of the full sum for that texture.
        fromA += std::fabs(v - (2.0 * a->At(1, x, y) - kBlack));
        fromB += std::fabs(v - (2.0 * b->At(1, x, y) - kBlack));
      }
    // The picture has to be at least three times closer to the chosen half, which a plain sum,
    // lying midway between the two, would not reach.
    if (weighting < 0)
      EXPECT_LT(fromA, fromB / 3);
    else
      EXPECT_LT(fromB, fromA / 3);
  }
}

}  // namespace
