/*
 * Prepares calls of the library's exports over synthetic pictures and delivers their results as
 * plain bytes. Prepare starts the library, registers the reference host, makes a Call and hands it
 * to a row's function, which fills the settings, builds the buffers and stores two closures: run
 * makes the library call and output gathers what it wrote, so output belongs after run. Many
 * closures hold a raw pointer to the Call beside shared pointers to the buffers, so the Call must
 * outlive their use. Some rows call the library while still preparing, which is why the start and
 * the host come first.
 */
#include "call_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/camera_model.h"
#include "detail/detail_params.h"
#include "lens_otf_data.h"
#include "lens_recipe.h"
#include "neutral_render.h"
#include "synthetic_scene.h"
#include "xel/faces.h"
#include "xel/lens.h"
#include "xel/properties.h"

namespace xel::calls {
namespace {

using reference::Image;
using ImagePtr = std::shared_ptr<Image>;

// The scene of that size, made once per size.
const scene::RgbScene& SceneOf(uint32_t width, uint32_t height) {
  static std::mutex mutex;
  // Held through unique_ptr so that a reference handed out earlier stays valid when the vector
  // grows and moves its elements.
  static std::vector<std::unique_ptr<scene::RgbScene>> made;
  // The lock also covers the making of a scene, so two threads asking for the same new size get
  // one scene and not two.
  std::lock_guard lock(mutex);
  for (const auto& s : made)
    if (s->width == width && s->height == height) return *s;
  made.push_back(std::make_unique<scene::RgbScene>(scene::MakeScene(width, height)));
  return *made.back();
}

// An image of 16-bit planes with padded rows, filled with the scene's channels (red, green, blue, then a
// luminance) under the given plane ids; an id of 0 leaves that channel out.
ImagePtr SceneImage(uint32_t width, uint32_t height, std::vector<uint32_t> ids) {
  const auto& s = SceneOf(width, height);
  auto image = Image::Make16(width, height, 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t r = s.at(s.red, x, y), g = s.at(s.green, x, y), b = s.at(s.blue, x, y);
      // The weights add up to 256, so the shift by 8 brings the sum back to the range of the
      // inputs: 65535 in all three channels gives 65535 again.
      const uint16_t channel[4] = {r, g, b, uint16_t((77 * r + 150 * g + 29 * b) >> 8)};
      // The position in ids picks the channel and the value names the plane: {0, 9} stores green
      // alone in plane 9, and {0, 0, 0, 1} the luminance alone in plane 1. Entries past the fourth
      // are ignored.
      for (size_t c = 0; c < ids.size() && c < 4; ++c)
        if (ids[c] != 0) image->Row<uint16_t>(ids[c], y)[x] = channel[c];
    }
  return image;
}

// The scene's Bayer mosaic with photon noise, black 0, in plane 1.
ImagePtr MosaicImage(uint32_t width, uint32_t height) {
  scene::MosaicOptions options;
  options.electronsPerLevel = 4.0;
  const std::vector<int16_t> mosaic = scene::MakeMosaic(SceneOf(width, height), options);
  auto image = Image::Make16(width, height, 3);
  // The mosaic is packed without padding while the image's rows are padded, so the samples are
  // copied by coordinates and not as one block.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image->Row<int16_t>(1, y)[x] = mosaic[size_t{y} * width + x];
  return image;
}

// The samples of the given planes, row by row (padding left out; a row of 8-bit samples is as long as its
// stride).
std::function<std::vector<uint8_t>()> PlanesOf(ImagePtr image, std::vector<uint32_t> ids) {
  // The closure shares ownership of the image and reads it when called, not when made. It can
  // therefore be stored before the run and still deliver what the run wrote.
  return [image, ids] {
    std::vector<uint8_t> bytes;
    // Two bytes a pixel, capped by the stride so that a row of narrower samples is not read past
    // its end. A 100-pixel row of 16-bit samples gives 200 bytes, whatever its padding.
    const size_t rowBytes = std::min<size_t>(size_t{image->info.width} * 2, size_t(image->info.rowStride));
    for (uint32_t id : ids)
      for (uint32_t y = 0; y < image->info.height; ++y) {
        const uint8_t* row = image->Row<uint8_t>(id, y);
        bytes.insert(bytes.end(), row, row + rowBytes);
      }
    return bytes;
  };
}

// Adds an owner for the images to the call. Null entries, which stand for arguments a circuit does
// without, are skipped.
void KeepImages(Call* call, std::initializer_list<ImagePtr> images) {
  for (const auto& image : images)
    if (image) call->keep.push_back(image);
}

// A circuit call of the processing export over the call's settings.
void CircuitRun(Call* call, uint32_t circuit, ImagePtr source, ImagePtr second, ImagePtr third, ImagePtr destination,
                std::optional<std::array<int32_t, 4>> region = std::nullopt) {
  // Stores the run closure over the given images. It looks up the settings and the region at the
  // time of the run, so what a caller changes in them after this function still takes effect; the
  // pre-pass rows rely on that. The images, by contrast, are fixed here.
  KeepImages(call, {source, second, third, destination});
  call->region = region;
  call->destination = destination;
  call->run = [call, circuit, source, second, third, destination](const Hooks& hooks) {
    // An absent image goes to the library as a null handle; an absent region likewise becomes a
    // null pointer below.
    const auto handle = [](const ImagePtr& image) { return image ? image->handle() : nullptr; };
    return XelCSProcessImageProcessingCircuit(
        circuit, call->settings.handle(), handle(source), handle(second), handle(third), handle(destination),
        call->region ? call->region->data() : nullptr, hooks.progress, nullptr, hooks.context, hooks.cancel);
  };
}

std::array<int32_t, 4> Whole(uint32_t width, uint32_t height) { return {0, 0, int32_t(width), int32_t(height)}; }

// ---- The driver's own passes ------------------------------------------------------------------------------

void SetPassSettings(reference::Settings& settings, uint32_t width, uint32_t height) {
  // The settings circuits 35 and 36 share. The callers add their own record afterwards.
  settings.Set<uint32_t>(XEL_PROP_REGION_MODEL_ID, GetCameraModelId(90));
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 100);
  settings.Set<uint32_t>(XEL_PROP_EXPOSURE_STEP_CODE, 1);
  settings.Set<double>(XEL_PROP_EXPOSURE_STEP_VALUE, 0.0);
  const std::array<uint8_t, 48> offsets{};
  settings.Set(XEL_PROP_IMAGE_OFFSETS, offsets);
  settings.Set<double>(XEL_PROP_FALLOFF_AMOUNT, 20.0);
  settings.Set<double>(XEL_PROP_FALLOFF_DIVISOR, 1.0);
  std::vector<int32_t> falloff(65536);
  // The table falls by 30 an entry from 1000000 to 580030 at index 13999 and stays there. Without
  // the cap the unsigned subtraction would pass below zero from index 33334 on.
  for (size_t i = 0; i < falloff.size(); ++i) falloff[i] = int32_t(1000000 - std::min<size_t>(i, 13999) * 30);
  settings.SetBytes(XEL_PROP_FALLOFF_TABLE, falloff.data(), falloff.size() * 4);
  settings.Set<uint32_t>(XEL_PROP_PIXEL_PITCH, 4000);
  const std::array<uint32_t, 72> tone{};
  settings.Set(XEL_PROP_TONE_CURVE_BLOCK, tone);
  settings.Set(XEL_PROP_SECOND_TONE_CURVE_BLOCK, tone);
  // Divided as doubles, so an odd size keeps its half pixel: a width of 25 puts the centre at
  // 12.5.
  const std::array<double, 2> centre = {width / 2.0, height / 2.0};
  settings.Set(XEL_PROP_OPTICAL_CENTRE, centre);
  const std::array<double, 2> origin = {0.0, 0.0};
  settings.Set(XEL_PROP_REGION_ORIGIN, origin);
  const std::array<uint32_t, 4> whiteBalance = {2048, 1024, 1024, 1600};
  settings.Set(XEL_PROP_WHITE_BALANCE, whiteBalance);
}

ImagePtr FourPlanes(uint32_t width, uint32_t height, bool fromScene) {
  // Planes 1 to 4 hold red, green, blue and luminance when filled from the scene, as a source
  // needs. A destination is made without scene content, so that its output does not begin as a
  // copy of the input.
  auto image = fromScene ? SceneImage(width, height, {1, 2, 3, 4}) : Image::Make16(width, height, 3);
  image->DescribeRecord(5, 1, 16, {1, 2, 3, 4});
  return image;
}

void Circuit35(Call* call, uint32_t width, uint32_t height) {
  // Fills a 332-byte record by byte offsets. Its fields lie in runs of three entries, one per
  // region slot: 16-bit runs start 6 bytes apart (2, 8, 14, 20, 26) and 32-bit runs 12 bytes apart
  // (32, 44, 56, 68).
  SetPassSettings(call->settings, width, height);
  // Two regions over the frame, one with an exclusion zone.
  std::array<uint8_t, 332> record{};
  // Writes the low 16 bits of v at a byte offset. The copy through memcpy works on a plain byte
  // array without asking for alignment.
  const auto put16 = [&](size_t at, uint32_t v) {
    const uint16_t w = uint16_t(v);
    std::memcpy(&record[at], &w, 2);
  };
  const auto put32 = [&](size_t at, int32_t v) { std::memcpy(&record[at], &v, 4); };
  put16(0, 1);
  // Two of the three slots are filled here. Slot i lies 2 * i bytes into a 16-bit run and 4 * i
  // bytes into a 32-bit run.
  for (uint32_t i = 0; i < 2; ++i) {
    put16(2 + 2 * i, 3000);
    put16(8 + 2 * i, 1);
    put16(14 + 2 * i, 16);
    // The two regions sit at one and two thirds of the width: for 600 columns at 200 and 400, both
    // at half the height.
    put16(20 + 2 * i, width * (1 + i) / 3);
    put16(26 + 2 * i, height / 2);
    // The added 1 keeps the four sides above zero even for a picture less than 4 pixels wide.
    for (size_t side : {32u, 44u, 56u, 68u}) put32(side + 4 * i, int32_t(width / 4 + 1));
    put16(308 + 2 * i, 64);
    put16(314 + 2 * i, 128);
    put16(320 + 2 * i, 96);
    put16(326 + 2 * i, 64);
  }
  // The third slot of the runs at 20 and 26 (20 + 2 * 2 = 24, 26 + 2 * 2 = 30) gets a position far
  // outside a picture of ordinary test size.
  put16(24, 60000);
  put16(30, 60000);
  put16(86, 2500);
  put16(92, 2000);
  // The first slot of four further 32-bit runs, about a quarter as long as the sides above: for
  // 640 columns 41 against 161.
  for (size_t side : {100u, 112u, 124u, 136u}) put32(side, int32_t(width / 16 + 1));
  for (size_t i = 0; i < 9; ++i) put16(284 + 2 * i, 16);
  call->settings.Set(XEL_PROP_COLOR_REGIONS, record);
  const auto destination = FourPlanes(width, height, false);
  CircuitRun(call, 35, FourPlanes(width, height, true), nullptr, nullptr, destination, Whole(width, height));
  call->output = PlanesOf(destination, {1, 2, 3, 4});
}

void Circuit36(Call* call, uint32_t width, uint32_t height) {
  SetPassSettings(call->settings, width, height);
  // 42 words: a head of 12, then three windows of 10 words each, the last ending at word 41.
  std::array<uint16_t, 42> record{};
  record[1] = 1024;
  record[2] = 320;
  record[3] = 213;
  record[4] = 200;
  record[5] = 150;
  record[6] = record[7] = record[8] = 1;
  record[9] = 1024;
  record[10] = 400;
  record[11] = 1024;
  for (int w = 0; w < 3; ++w) {
    uint16_t* window = &record[12 + 10 * w];
    window[0] = 1;
    window[1] = window[2] = 3;
    // The windows step along at 200, 400 and 600, whatever the size of the picture.
    window[3] = uint16_t(200 + 200 * w);
    window[4] = 250;
    window[7] = 100;
    // A negative value in an unsigned word: -4 is stored as 65532 and has the same bits as a
    // signed 16-bit -4.
    window[8] = uint16_t(-4);
    window[9] = 255;
  }
  call->settings.Set(XEL_PROP_WINDOW_GAINS, record);
  call->settings.Set<double>(XEL_PROP_WINDOW_EV, 1.0);
  const auto source = FourPlanes(width, height, true);
  const auto destination = FourPlanes(width, height, false);
  // The one source serves as the first and the second image, so both arguments carry the same
  // handle.
  CircuitRun(call, 36, source, source, nullptr, destination, Whole(width, height));
  call->output = PlanesOf(destination, {1, 2, 3, 4});
}

void Circuit37(Call* call, uint32_t width, uint32_t height) {
  // Four images with equal content: the scene's green in plane 9, made four times brighter. The
  // first three are inputs and the last is the destination, which therefore starts filled and not
  // blank.
  std::vector<ImagePtr> images;
  for (int i = 0; i < 4; ++i) {
    auto image = SceneImage(width, height, {0, 9});
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint16_t& v = image->Row<uint16_t>(9, y)[x];
        // The product is formed as an int and limited before it is narrowed. A sample of 20000
        // becomes 80000 and then 65535; narrowed without the limit it would wrap round to 14464.
        v = uint16_t(std::min(65535, v * 4));
      }
    images.push_back(image);
  }
  std::vector<int32_t> curve(131072);
  // A straight rise of 9/8 in whole numbers: entry 8000 holds 9000. It reaches 65535 at entry
  // 58254, and the rest of the 131072 entries stay at that value.
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = int32_t(std::min<size_t>(i * 9 / 8, 65535));
  call->settings.SetBytes(XEL_PROP_GAIN_TONE_CURVE, curve.data(), curve.size() * 4);
  std::vector<uint8_t> params(1768, 0);
  const double limit = 2.0;
  std::memcpy(params.data(), &limit, 8);
  // Four tables of 11 rows by 9 knots of 32 bits, 396 bytes a table. They start at byte 184 and
  // fill the block exactly to its end: 184 + 4 * 396 = 1768. The 11 rows of a table are alike.
  for (int table = 0; table < 4; ++table)
    for (int row = 0; row < 11; ++row)
      for (int j = 0; j < 9; ++j) {
        // Even tables hold the lower half of a scale (-1, 15, up to 127) and odd ones the upper
        // half (127 up to 255), so a pair meets in the knot 127.
        const int knot = (table % 2 == 0 ? j : 8 + j) * 16 - 1;
        // The first pair is the identity, with its first knot raised from -1 to 0. The second pair
        // lifts knots below 128 by 12, so 127 becomes 139 in both of its tables; they still meet,
        // and the next knot, 143, is still larger.
        const int32_t v = std::max(0, table < 2 ? knot : knot + (knot < 128 ? 12 : 0));
        std::memcpy(params.data() + 184 + table * 396 + (row * 9 + j) * 4, &v, 4);
      }
  call->settings.SetBytes(XEL_PROP_GAIN_MAP_PARAMS, params.data(), params.size());
  CircuitRun(call, 37, images[0], images[1], images[2], images[3]);
  call->output = PlanesOf(images[3], {9});
}

void Circuit43(Call* call, uint32_t, uint32_t) {
  // The sensor window of the model lies at fixed columns: the picture keeps its own size.
  call->settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(94));
  call->settings.Set<uint32_t>(XEL_PROP_BAYER_PHASE, 1);
  const std::array<uint8_t, 980> record{};
  call->settings.Set(XEL_PROP_WINDOW_STATISTIC, record);
  // The stride is given in bytes: 3600 samples of 2 bytes and 16 bytes of padding.
  auto source = std::make_shared<Image>(3600, 20, 3600 * 2 + 16);
  // The pattern repeats after 1000 columns and rises by 7 a row, so neighbouring rows differ:
  // column 1500 of row 2 holds 500 + 14 = 514.
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 3600; ++x) source->Row<uint16_t>(1, y)[x] = uint16_t(x % 1000 + 7 * y);
  CircuitRun(call, 43, source, nullptr, nullptr, nullptr);
  // The circuit gets no destination. What it yields is the record in the settings, set to zeros
  // above and read back here after the run.
  call->output = [call] {
    const auto copy = call->settings.Get<std::array<uint8_t, 980>>(XEL_PROP_WINDOW_STATISTIC);
    return std::vector<uint8_t>(copy.begin(), copy.end());
  };
}

// ---- Noise reduction, tone and fringes ----------------------------------------------------------------------

void SetNoiseReduction(reference::Settings& s) {
  s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);  // unknown camera: the default tables
  s.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
  s.Set<double>(XEL_PROP_ALT_ISO_INDEX, 10.0);
  s.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, 10.0);
  s.Set<double>(XEL_PROP_ISO_INDEX, 10.0);
  const std::array<uint32_t, 4> gains = {1024, 1024, 1024, 1024};
  s.Set(XEL_PROP_WHITE_BALANCE, gains);
  // The record is zero but for two doubles: the bit depth at byte 0 and the white level at byte
  // 16. They agree with each other, since 14 bits reach 16383.
  std::array<uint8_t, 312> levels{};
  const double depth = 14.0, white = 16383.0, one = 1.0;
  std::memcpy(&levels[0], &depth, 8);
  std::memcpy(&levels[16], &white, 8);
  s.Set(XEL_PROP_SENSOR_LEVELS, levels);
  std::array<uint8_t, 112> clip{};
  std::memcpy(&clip[0], &one, 8);
  s.Set(XEL_PROP_CLIP_RECORD, clip);
}

template <uint32_t kCircuit>
void NoiseReduction(Call* call, uint32_t width, uint32_t height) {
  // One image is source and destination, so the circuit works in place and a second run of the
  // same Call starts from the first one's result. The circuit number is a template argument, which
  // gives both instances the signature the table's rows take.
  SetNoiseReduction(call->settings);
  const auto image = SceneImage(width, height, {6, 7, 8, 9});
  CircuitRun(call, kCircuit, image, nullptr, nullptr, image);
  call->output = PlanesOf(image, {6, 7, 8, 9});
}

// The combined development of a noisy mosaic into a half-size picture: its lateral colour aberration
// corrected (a few tenths of a percent about the preview's centre), then its noise reduced.
void Circuit42(Call* call, uint32_t width, uint32_t height) {
  SetNoiseReduction(call->settings);
  call->settings.Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
  call->settings.Set<double>(XEL_PROP_CA_RED, 5.0);
  call->settings.Set<double>(XEL_PROP_CA_BLUE, -5.0);
  // The centre is counted in pixels of the half-size destination: a mosaic 600 wide gives a
  // picture 300 wide with its centre at 150.
  const std::array<double, 2> centre = {width / 4.0, height / 4.0};
  call->settings.Set(XEL_PROP_OPTICAL_CENTRE, centre);
  // The lower bound keeps a mosaic one pixel wide or high from asking for an empty destination.
  const auto destination = Image::Make16(std::max(width / 2, 1u), std::max(height / 2, 1u), 3);
  CircuitRun(call, 42, MosaicImage(width, height), nullptr, nullptr, destination, Whole(width, height));
  call->output = PlanesOf(destination, {6, 7, 8, 9});
}

}  // namespace

// A record of two knots, at positions 0 and 4095, with 16384 at the first for no change. The
// second knot adds ratio * 21.635 * 81920: 0.003 gives 16384 + 5317 = 21701 and -0.002 gives
// 12839. The ratio must stay between about -0.009 and 0.027, because converting a double outside
// the range of the 16-bit field is undefined.
XelLensColorAberrationRecord CornerAberrationRecord(double redRatio, double blueRatio) {
  XelLensColorAberrationRecord record{};
  record.form = 8192;
  record.pointCount = 2;
  record.knotPositions[1] = 4095;
  record.redKnots[0] = record.blueKnots[0] = 16384;
  record.redKnots[1] = static_cast<uint16_t>(16384 + redRatio * 21.635 * 81920);
  record.blueKnots[1] = static_cast<uint16_t>(16384 + blueRatio * 21.635 * 81920);
  return record;
}

namespace {

// The built-in RAW development of a noisy mosaic at both strengths 10 with the vector kernel forms; with
// a lens record, red 0.3 % larger than green at the corners and blue 0.2 % smaller.
void Develop(Call* call, uint32_t width, uint32_t height, bool aberration) {
  auto& s = call->settings;
  SetNoiseReduction(s);
  s.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, 3583);
  s.Set<uint32_t>(XEL_PROP_FAST_KERNELS, 1);
  // A double at byte 0, then twelve 32-bit words from byte 8 to byte 55; the remaining bytes stay
  // zero.
  std::array<uint8_t, 520> interp{};
  const double two = 2.0;
  const int32_t words[12] = {1024, 256, 1, 5, 0, 0, 512, 2048, 32, 1024, 256, 32767};
  std::memcpy(&interp[0], &two, 8);
  std::memcpy(&interp[8], words, sizeof(words));
  s.Set(XEL_PROP_INTERP_RECORD, interp);
  // Without this branch the settings carry no lens record and no correction strength, so the two
  // forms of the development differ in nothing else.
  if (aberration) {
    const XelLensColorAberrationRecord record = CornerAberrationRecord();
    s.SetBytes(XEL_PROP_LENS_CA_RECORD, &record, sizeof(record));
    s.Set<double>(XEL_PROP_CA_STRENGTH, 100.0);
    // The destination has the mosaic's full size here, so the centre is at half the width, where
    // circuit 42 takes a quarter.
    const std::array<double, 2> centre = {width / 2.0, height / 2.0};
    s.Set(XEL_PROP_OPTICAL_CENTRE, centre);
  }
  const auto destination = Image::Make16(width, height, 3);
  CircuitRun(call, 11, MosaicImage(width, height), nullptr, nullptr, destination, Whole(width, height));
  call->output = PlanesOf(destination, {6, 7, 8, 9});
}
void Circuit11(Call* call, uint32_t width, uint32_t height) { Develop(call, width, height, false); }
void Circuit11Aberration(Call* call, uint32_t width, uint32_t height) { Develop(call, width, height, true); }

// The same development after that pre-pass: its filter as separable terms for the unknown camera, or as
// one 33 x 33 kernel for model 77.
void DevelopAfterPrePass(Call* call, uint32_t width, uint32_t height, bool square) {
  // Develop comes first because it sets the camera model to the unknown one; a model set before it
  // would be overwritten. The run stored by Develop still sees the later changes, as it reads the
  // settings when it runs.
  Develop(call, width, height, false);
  if (square) call->settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(77));
  SetPrePass(call->settings);
}

void Circuit11PrePass(Call* call, uint32_t width, uint32_t height) { DevelopAfterPrePass(call, width, height, false); }
void Circuit11PrePass2d(Call* call, uint32_t width, uint32_t height) { DevelopAfterPrePass(call, width, height, true); }

// The noise reduction of planes 6, 7 and 8 after the same pre-pass on them.
void Circuit38PrePass(Call* call, uint32_t width, uint32_t height) {
  NoiseReduction<38>(call, width, height);
  SetPrePass(call->settings);
}

// The hardware-model noise reduction of the one camera it serves, on the scene's noisy mosaic at ISO 1600:
// planes 9 and 10 the raw mosaic on black 2048, plane 11 the same balanced by the host. Its result goes to
// plug-in D, which the table's runners place beside the library doing nothing; the library itself writes
// the gain window, plane 1 of the second image. The work planes are at least 1024 a side whatever the
// picture's size.
void Circuit46(Call* call, uint32_t width, uint32_t height) {
  constexpr int32_t kBlack = 2048;
  const std::array<uint32_t, 4> gains = {2048, 1024, 1024, 1536};  // R, G1, G2, B
  auto& s = call->settings;
  s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(100));
  s.Set<uint32_t>(XEL_PROP_ISO_SPEED, 1600);
  s.Set(XEL_PROP_NR_WHITE_BALANCE, gains);
  s.Set(XEL_PROP_WHITE_BALANCE, gains);
  const std::array<uint32_t, 4> black = {kBlack, kBlack, kBlack, kBlack};
  s.Set(XEL_PROP_BLACK_LEVELS, black);
  // A power curve of 1 / 2.2 over inputs up to 32767, scaled to 65535. Inputs above that are held
  // at 32767, so the upper three quarters of the 131072 entries all contain 65535.
  std::vector<uint32_t> gamma(131072);
  for (size_t i = 0; i < gamma.size(); ++i)
    gamma[i] = uint32_t(std::lround(65535 * std::pow(double(std::min<size_t>(i, 32767)) / 32767.0, 1 / 2.2)));
  s.SetBytes(XEL_PROP_GAIN_TONE_CURVE, gamma.data(), gamma.size() * sizeof(uint32_t));
  // Photon noise of variance 4 x level, and some read noise.
  const std::vector<int16_t> mosaic =
      scene::MakeMosaic(SceneOf(width, height), {scene::BayerPattern::kGrbg, 0.25, 8.0, 1});
  auto source = Image::Make16(width, height, 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const int32_t v = mosaic[size_t{y} * width + x];
      // The index into gains for this pixel. In row 0 it is 1, 0, 1, 0 (G1, R) and in row 1 it is
      // 3, 2, 3, 2 (B, G2), which matches the pattern the mosaic was made with.
      const uint32_t phase = (y & 1) * 2 + ((x + 1) & 1);  // G R / B G
      source->Row<int16_t>(9, y)[x] = source->Row<int16_t>(10, y)[x] = int16_t(v + kBlack);
      // Gains count 1024 as one, and the 512 rounds to nearest: a red sample of 1000 with gain
      // 2048 gives 2000. The widening to 64 bits keeps the product signed; a 32-bit v times an
      // unsigned gain would turn noise below zero into a huge value instead of letting the clamp
      // make it 0.
      source->Row<int16_t>(11, y)[x] = int16_t(std::clamp<int64_t>((int64_t{v} * gains[phase] + 512) >> 10, 0, 32767));
    }
  const auto second = Image::Make16(width, height, 3);
  second->Plane(1);
  const auto destination = Image::Make16(width, height, 3);
  for (uint32_t id = 6; id <= 9; ++id) destination->Plane(id);
  CircuitRun(call, 46, source, second, nullptr, destination, Whole(width, height));
  // Plane 6 of the destination is the plug-in's: zero beside the stand-in that does nothing, a trace of the
  // request beside one that leaves it.
  call->output = [gain = PlanesOf(second, {1}), handed = PlanesOf(destination, {6})] {
    std::vector<uint8_t> bytes = gain();
    const std::vector<uint8_t> more = handed();
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  };
}

void Circuit34(Call* call, uint32_t width, uint32_t height) {
  // This row fills in no settings: the circuit gets the handle of the settings as the Call made
  // them.
  const auto destination = Image::Make16(width, height, 3);
  CircuitRun(call, 34, SceneImage(width, height, {6, 7, 8, 9}), nullptr, nullptr, destination);
  call->output = PlanesOf(destination, {6, 7, 8, 9});
}

// Circuit 40's tone stage switched on over a picture of that size, with the guide's reference gains.
void SetToneStage(reference::Settings& s, uint32_t width, uint32_t height, const std::array<int16_t, 4>& gains) {
  s.Set<uint32_t>(XEL_PROP_TONE_SWITCH, 1);
  s.Set<uint32_t>(XEL_PROP_TONE_PRESENT, 0);
  // The picture's width and height go into the last 8 of the 48 bytes, from byte 40.
  std::array<uint8_t, 48> geometry{};
  const uint32_t size[2] = {width, height};
  std::memcpy(&geometry[40], size, sizeof size);
  s.Set(XEL_PROP_LEVEL_GEOMETRY, geometry);
  // The four gains take bytes 16 to 23 of the record and the rest is zero.
  std::array<uint8_t, 980> statistic{};
  std::memcpy(&statistic[16], gains.data(), sizeof(int16_t) * gains.size());
  s.Set(XEL_PROP_WINDOW_STATISTIC, statistic);
}

void Circuit40(Call* call, uint32_t width, uint32_t height) {
  // The guide is an eighth of the picture in both directions, but at least one pixel, so a picture
  // smaller than 8 still has one.
  const uint32_t guideWidth = std::max(width / 8, 1u), guideHeight = std::max(height / 8, 1u);
  const auto source = MosaicImage(width, height);
  const auto second = SceneImage(guideWidth, guideHeight, {6, 7, 8});
  const auto destination = FourPlanes(width, height, false);
  SetToneStage(call->settings, width, height, {1024, 1024, 1024, 1024});
  CircuitRun(call, 40, source, second, nullptr, destination);
  call->output = PlanesOf(destination, {1, 2, 3, 4});
}

}  // namespace

void PrepareCircuit40(Call* call, uint32_t width, uint32_t height, const Circuit40Options& options) {
  const uint32_t guideWidth = std::max(width / 8, 1u), guideHeight = std::max(height / 8, 1u);
  const auto source = MosaicImage(width, height);
  // Both coordinates and both extents are set together; without the option the image keeps the
  // frame it was made with.
  if (options.frame) {
    source->info.frameX = (*options.frame)[0], source->info.frameY = (*options.frame)[1];
    source->info.frameWidth = (*options.frame)[2], source->info.frameHeight = (*options.frame)[3];
  }
  const auto second = SceneImage(guideWidth, guideHeight, {6, 7, 8});
  // A guide a little larger than the picture's eighth, and brighter, for the cameras whose coarse level
  // comes from a second one.
  const auto third = SceneImage(guideWidth + 1, guideHeight + 1, {8, 7, 6});
  // The destination starts out filled with red, green, blue and luminance, because the layouts
  // that do not take the mosaic road find their picture there.
  const auto destination = SceneImage(width, height, {6, 7, 8, 9});
  if (options.layout == Circuit40Layout::kThreePlanes) {
    // The luminance and two signed colour differences about it.
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The luminance is read from plane 9, which the loop leaves alone, so overwriting plane 6
        // does not disturb the two differences.
        const int32_t luma = destination->Row<uint16_t>(9, y)[x];
        destination->Row<uint16_t>(6, y)[x] = uint16_t(luma);
        // Both terms are halved before the subtraction, which keeps the difference within 32767
        // either way and so inside a signed 16-bit sample. A green of 40000 over a luminance of
        // 30000 gives 20000 - 15000 = 5000. The old value is read as unsigned before the signed
        // one replaces it in the same place.
        destination->Row<int16_t>(7, y)[x] = int16_t(destination->Row<uint16_t>(7, y)[x] / 2 - luma / 2);
        destination->Row<int16_t>(8, y)[x] = int16_t(destination->Row<uint16_t>(8, y)[x] / 2 - luma / 2);
      }
  }
  // The two branches match the handle passed in the run: with settings the values travel in them,
  // without settings the library gets a null handle and the source image carries two properties
  // instead.
  if (options.withSettings) {
    call->settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(options.modelIndex));
    SetToneStage(call->settings, width, height, {1100, 1024, 1024, 980});
    call->settings.Set(XEL_PROP_WHITE_BALANCE, std::array<uint32_t, 4>{2100, 1024, 1024, 1500});
  } else {
    source->Set<uint32_t>(XEL_PROP_SOURCE_VARIANT, 1);
    source->Set<uint32_t>(XEL_PROP_DISPLAY_PEAK_CODE, 600);
  }
  // This call does not go through CircuitRun, since the host has to be set up around the library
  // call. Ownership and destination are therefore recorded here by hand.
  KeepImages(call, {source, second, third, destination});
  call->destination = destination;
  // The host answers the destination's planes 6, 7, 8, 9 first: a null plane 6 chooses the mosaic road, a
  // null plane 9 the three-plane one.
  const long nullPlane = options.layout == Circuit40Layout::kMosaic        ? 1
                         : options.layout == Circuit40Layout::kThreePlanes ? 4
                                                                           : 0;
  const bool withSettings = options.withSettings;
  call->run = [call, source, second, third, destination, nullPlane, withSettings](const Hooks& hooks) {
    // The count belongs to the host as a whole and not to this Call. It is set right before the
    // library call and put back to 0 right after, or a later call would meet a null plane too.
    reference::ReferenceHost::NullPlaneOnNthCall(nullPlane);
    const uint32_t status = XelCSProcessImageProcessingCircuit(
        40, withSettings ? call->settings.handle() : nullptr, source->handle(), second->handle(), third->handle(),
        destination->handle(), nullptr, hooks.progress, nullptr, hooks.context, hooks.cancel);
    reference::ReferenceHost::NullPlaneOnNthCall(0);
    return status;
  };
  // The same five planes are gathered for all layouts, so the order of the output does not depend
  // on the option.
  call->output = PlanesOf(destination, {1, 6, 7, 8, 9});
}

namespace {

// ---- Detail -------------------------------------------------------------------------------------------------

void SetDetail(reference::Settings& settings) {
  // The block is zero apart from the two sections copied to their offsets. Both start from their
  // defaults; the single-band one then gets a weight of 256.
  std::vector<uint8_t> block(detail::kDetailBlockBytes, 0);
  const detail::MultiBandSection multi = detail::DefaultMultiBandSection();
  detail::SingleBandSection single = detail::DefaultSingleBandSection();
  single.detailWeight = 256;
  std::memcpy(block.data() + detail::kMultiBandSectionOffset, &multi, sizeof(multi));
  std::memcpy(block.data() + detail::kSingleBandSectionOffset, &single, sizeof(single));
  settings.SetBytes(XEL_PROP_DETAIL_PARAMS, block.data(), block.size());
  settings.Set<uint32_t>(XEL_PROP_DETAIL_ON, 1);
}

ImagePtr Described(ImagePtr image, int32_t format, std::vector<uint32_t> ids) {
  // Changes the image it was given and returns the same pointer, which lets callers make, describe
  // and pass an image in one expression.
  image->DescribeRecord(format, 1, 16, ids);
  return image;
}

void Circuit44(Call* call, uint32_t width, uint32_t height) { PrepareCircuit44(call, width, height, false); }
void Circuit45(Call* call, uint32_t width, uint32_t height) { PrepareCircuit45(call, width, height, false); }

// ---- Dual-pixel shots ---------------------------------------------------------------------------------------

constexpr uint16_t kDualPixelBlack = 2048;

// The full image and the A half of a shot whose A share rises from left to right.
std::vector<ImagePtr> DualPixelInputs(uint32_t width, uint32_t height, const DualPixelOptions& options = {}) {
  const auto& s = SceneOf(width, height);
  auto full = std::make_shared<Image>(width, height, width * 2, 1);
  auto a = std::make_shared<Image>(width, height, width * 2, 2);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Half the green is at most 32767, so the black level can be added without leaving 16 bits:
      // 32767 + 2048 = 34815.
      const uint32_t level = s.at(s.green, x, y) / 2;
      // The share runs from 0.38 in the first column to 0.62 in the last. The divisor is at least
      // 1, so a picture one pixel wide does not divide by zero.
      const double share = 0.38 + 0.24 * x / std::max(width - 1, 1u);
      full->Row<uint16_t>(1, y)[x] = uint16_t(level + kDualPixelBlack);
      // The share applies to the level above black and not to the black itself: a level of 1000 at
      // a share of 0.5 is stored as 500 + 2048 = 2548.
      a->Row<uint16_t>(1, y)[x] = uint16_t(share * level + kDualPixelBlack);
    }
  if (options.frame)
    for (Image* image : {full.get(), a.get()}) {
      image->info.frameX = (*options.frame)[0], image->info.frameY = (*options.frame)[1];
      image->info.frameWidth = (*options.frame)[2], image->info.frameHeight = (*options.frame)[3];
    }
  // The order matters to callers: the render preparation takes element 0 as the full image.
  return {full, a};
}

void SetDualPixel(reference::Settings& settings) {
  settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 400);
  // The value is written as two numbers, 28 over 10, that is 2.8.
  const uint32_t f[2] = {28, 10};
  settings.SetBytes(XEL_PROP_F_NUMBER, f, sizeof(f));
}

// A circuit-41 call from `inputs` into a fresh output list each run; the output is every listed image's
// plane 1, and with `whole` also the maps' plane, each image's result and rectangle records and the result
// written back to the settings.
void DualPixelRun(Call* call, uint32_t mode, std::shared_ptr<reference::ImageList> inputs, bool whole = false) {
  auto outputs = std::make_shared<reference::ImageList>();
  call->keep.push_back(inputs);
  call->keep.push_back(outputs);
  // Empties the output list. The run calls it first, so repeating the run does not append to the
  // images of the run before.
  call->between = [outputs] { outputs->children.clear(); };
  call->run = [call, mode, inputs, outputs](const Hooks& hooks) {
    call->between();
    // Progress mode 2: every stage's steps reach the host, so that a cancel can land inside any of them.
    return XelCSProcessImageProcessingCircuitEx(41, nullptr, mode, call->settings.handle(), inputs->handle(),
                                                outputs->handle(), nullptr, hooks.progress, 2, hooks.context);
  };
  call->output = [call, outputs, whole] {
    std::vector<uint8_t> bytes;
    const auto append = [&bytes](const std::vector<uint8_t>& more) {
      bytes.insert(bytes.end(), more.begin(), more.end());
    };
    for (const auto& image : outputs->children) {
      if (!whole) {
        append(PlanesOf(image, {1})());
        continue;
      }
      constexpr uint32_t kMapPlane = 12;
      // An image with plane 12 contributes that plane in place of plane 1, not both.
      append(image->HasPlane(kMapPlane) ? PlanesOf(image, {kMapPlane})() : PlanesOf(image, {1})());
      for (uint32_t id : {XEL_PROP_DP_RESULT, XEL_PROP_DP_RECT}) {
        std::vector<uint8_t> record;
        // A record the image does not have adds nothing, so the length of the output shows which
        // records were written.
        if (image->Copy(id, &record)) append(record);
      }
    }
    std::vector<uint8_t> record;
    if (whole && call->settings.Copy(XEL_PROP_DP_RESULT, &record)) append(record);
    return bytes;
  };
}

// The images one analysis of `shot` lists (A, B and the two maps), or none when it fails.
std::vector<ImagePtr> Analysed(Call* call, const std::vector<ImagePtr>& shot) {
  // Runs the library at once, during preparation, with the settings as they stand; the callers
  // therefore set the f-number and ISO speed first. The list objects end with this function, but
  // the images live on through the returned shared pointers.
  reference::ImageList in, analysed;
  in.children = shot;
  if (XelCSProcessImageProcessingCircuitEx(41, nullptr, 1, call->settings.handle(), in.handle(), analysed.handle(),
                                           nullptr, nullptr, 0, nullptr) != 0)
    return {};
  return analysed.children;
}

void Circuit41Analyse(Call* call, uint32_t width, uint32_t height) { PrepareCircuit41Analyse(call, width, height, {}); }

void Circuit41Render(Call* call, uint32_t width, uint32_t height) { PrepareCircuit41Render(call, width, height, {}); }

// ---- Face relighting ----------------------------------------------------------------------------------------

constexpr double kLandmarkMm[12][2] = {{-17, 0},   {-46, 0},  {-32, 0},   {17, 0},   {46, 0},  {32, 0},
                                       {-27, -63}, {27, -63}, {-18, -40}, {18, -40}, {0, -36}, {0, -65}};

// Face k, a tenth of the picture wide, with its eye line at (cx, cy); the face's size is 1.5 times the
// distance of its outer eye corners. The landmarks are on the 640 x 426 grid over the sensor frame of
// 8192 x 5464 pixels, whose centre a smaller picture is: the faces then lie where the picture has them at
// every size, and a picture of a quarter the pixels has a quarter the work.
void DescribeFace(int k, double cx, double cy, uint32_t width, uint32_t height, XelFaceDetectionRecord* d,
                  XelFaceSelectionRecord* s) {
  constexpr double kGridX = 8192.0 / 640, kGridY = 5464.0 / 426;  // sensor pixels per grid step
  // The face is a tenth of the picture wide and stands for 150 mm: a picture 6000 wide has faces
  // 600 wide at 4 pixels per millimetre.
  const double pxPerMm = width / 10.0 / 150;
  // The count follows the last face described, so faces must be described in rising order of k.
  d->faceCount = uint16_t(k + 1);
  // The outer eye corners lie at -46 and 46 mm, hence 92. At 6000 columns this is 1.5 * 92 * 4 /
  // 12.8 = 43.1, stored as 43.
  d->entries[k].faceSize = uint16_t(std::lround(1.5 * 92 * pxPerMm / kGridX));
  for (auto& score : d->blocks[k].scores) score = 1000;
  for (int m = 0; m < 12; ++m) {
    // The grid's middle is column 320 and row 213, so the distance is taken from the picture's
    // centre first. For width 6000, cx 1200 and the landmark at -17 mm, it is (1200 - 68 - 3000) /
    // 12.8 = -145.9, giving column 174. The result must not be negative, as it is stored unsigned.
    d->blocks[k].landmarks[m][0] =
        uint16_t(std::lround(320 + (cx + kLandmarkMm[m][0] * pxPerMm - width / 2.0) / kGridX));
    // Millimetres count upwards and rows downwards, hence the minus: a landmark at -63 lies below
    // the eye line.
    d->blocks[k].landmarks[m][1] =
        uint16_t(std::lround(213 + (cy - kLandmarkMm[m][1] * pxPerMm - height / 2.0) / kGridY));
  }
  s->flags[k] = 1;
  const uint16_t samples[5] = {1000, 1100, 1000, 1000, 900};
  // Here the sample comes first and the face second, the reverse of the blocks above.
  for (int i = 0; i < 5; ++i) s->brightness[i][k] = samples[i];
}

}  // namespace

void PrepareCircuit47(Call* call, uint32_t width, uint32_t height, Circuit47Layout layout) {
  auto source = Described(SceneImage(width, height, {1, 2, 3}), 2, {1, 2, 3});
  auto destination = Described(Image::Make16(width, height, 3), 2, {1, 2, 3});
  if (layout == Circuit47Layout::kInterleavedSource) {
    // The scene's pixels one after another, each row 5 samples longer than its pixels.
    auto interleaved = Image::Make16(3 * width, height, 5);
    interleaved->DescribeRecord(2, 2, 16, {1});
    // The image is 3 * width samples wide, but the record counts pixels, so its width is set back
    // after the description.
    interleaved->record.width = width;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < 3; ++c)
          interleaved->Row<uint16_t>(1, y)[3 * x + c] = source->Row<uint16_t>(c + 1, y)[x];
    // Replaced after the copy, since the loop above reads the planar source.
    source = interleaved;
  }
  if (layout == Circuit47Layout::kLackingGreen) source->DescribeRecord(2, 1, 16, {1, 0, 3});
  // Both names then share one image, and the output below reads the picture the circuit has
  // overwritten.
  if (layout == Circuit47Layout::kInPlace) destination = source;
  XelFaceDetectionRecord detection{};
  XelFaceSelectionRecord selection{};
  // Face 0 goes to the upper left and face 1 to the lower right. This order leaves the face count
  // at 2.
  DescribeFace(0, width * 0.2, height * 0.35, width, height, &detection, &selection);
  DescribeFace(1, width * 0.8, height * 0.65, width, height, &detection, &selection);
  call->settings.SetBytes(XEL_PROP_FACE_DETECTION, &detection, sizeof(detection));
  call->settings.SetBytes(XEL_PROP_FACE_SELECTION, &selection, sizeof(selection));
  CircuitRun(call, 47, source, nullptr, nullptr, destination);
  call->output = PlanesOf(destination, {1, 2, 3});
}

namespace {

void Circuit47(Call* call, uint32_t width, uint32_t height) { PrepareCircuit47(call, width, height, {}); }

// ---- The other exports ----------------------------------------------------------------------------------------

void Setup(Call* call, uint32_t, uint32_t) {
  call->settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);
  call->settings.Set<double>(XEL_PROP_ISO_INDEX, 10.0);
  // The result is a single number written through a pointer. It lives in shared memory so that run
  // and output reach the same one.
  auto level = std::make_shared<uint32_t>(0);
  call->keep.push_back(level);
  call->run = [call, level](const Hooks&) { return XelCSGetSetup(call->settings.handle(), level.get()); };
  call->output = [level] {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), level.get(), 4);
    return bytes;
  };
}

void Resize(Call* call, uint32_t width, uint32_t height) {
  const auto& s = SceneOf(width, height);
  auto source = std::make_shared<std::vector<uint16_t>>(size_t{width} * height * 3);
  // The scene keeps its channels apart, while this export takes them pixel by pixel: pixel i fills
  // samples 3 * i to 3 * i + 2.
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    (*source)[3 * i] = s.red[i];
    (*source)[3 * i + 1] = s.green[i];
    (*source)[3 * i + 2] = s.blue[i];
  }
  // Wider but lower, so one call both enlarges and reduces: 600 x 400 becomes 901 x 267. The added
  // 1 keeps both sides above zero. The strides are 6 bytes a pixel, three samples of 2 bytes.
  const uint32_t outWidth = width * 3 / 2 + 1, outHeight = height * 2 / 3 + 1;
  auto destination = std::make_shared<std::vector<uint16_t>>(size_t{outWidth} * outHeight * 3);
  call->keep = {source, destination};
  call->run = [=](const Hooks&) {
    return XelCSResize(0, 3, 16, source->data(), {width, height}, width * 6, destination->data(), {outWidth, outHeight},
                       outWidth * 6);
  };
  call->output = [destination] {
    const auto* bytes = reinterpret_cast<const uint8_t*>(destination->data());
    return std::vector<uint8_t>(bytes, bytes + destination->size() * 2);
  };
}

void Render(Call* call, uint32_t width, uint32_t height, bool ycc) {
  reference::Picture picture{int(width), int(height)};
  const auto& s = SceneOf(width, height);
  // The scene is shared and constant, so the picture takes its own copies of the planes before it
  // is moved into the render.
  picture.r = s.red, picture.g = s.green, picture.b = s.blue;
  auto render = std::make_shared<reference::NeutralRender>(std::move(picture));
  call->keep.push_back(render);
  call->run = [render, ycc](const Hooks&) {
    XelFunctionList table;
    // The table is filled by this call, so a failing status is returned before an entry of it is
    // used.
    if (const uint32_t status = XelCSGetFunctionList(&table); status != 0) return status;
    const uint8_t rect[16] = {};
    return (ycc ? table.renderYcc : table.renderRgb)(&render->ctx, render->size(), rect, 0, 0, 0, 0);
  };
  call->output = [render] {
    std::vector<uint8_t> bytes;
    // The three intermediate planes follow the three results, so a difference in an earlier stage
    // shows in the output as well.
    for (const auto* plane :
         {&render->out0, &render->out1, &render->out2, &render->mid0, &render->mid1, &render->mid2}) {
      const auto* p = reinterpret_cast<const uint8_t*>(plane->data());
      bytes.insert(bytes.end(), p, p + plane->size() * 2);
    }
    return bytes;
  };
}
void RenderRgb(Call* call, uint32_t width, uint32_t height) { Render(call, width, height, false); }
void RenderYcc(Call* call, uint32_t width, uint32_t height) { Render(call, width, height, true); }

void AberrationMeasure(Call* call, uint32_t width, uint32_t height) {
  const std::vector<int16_t> signedMosaic = scene::MakeMosaic(SceneOf(width, height), {});
  auto mosaic = std::make_shared<std::vector<uint16_t>>(signedMosaic.begin(), signedMosaic.end());
  auto request = std::make_shared<XelTamblinRequest>();
  request->processMode = 1;
  request->pixelPitchNm = 4300;
  for (uint32_t& gain : request->gain) gain = 1024;
  auto measurement = std::make_shared<std::vector<uint8_t>>();
  measurement->reserve(4096);  // the copy below must not allocate while a test counts the library's allocations
  call->keep = {mosaic, request, measurement};
  call->run = [=](const Hooks&) {
    const XelImageArea area{0, 0, int32_t(width), int32_t(height)};
    // The library hands out a block of its own. It is copied into the kept vector and then
    // released; output reads the copy, which outlasts the block.
    void* record = nullptr;
    uint32_t size = 0;
    const uint32_t status = XelCSCreateAberrationLensData(mosaic->data(), {width, height}, &area, request.get(),
                                                          nullptr, nullptr, &record, &size);
    const auto* bytes = static_cast<const uint8_t*>(record);
    // With no record the length counts as 0 whatever size says, which leaves the measurement empty
    // and clears that of an earlier run.
    measurement->assign(bytes, bytes + (record ? size : 0));
    XelCSReleaseData(record);
    return status;
  };
  call->output = [measurement] { return *measurement; };
}

// Lens restoration of a mosaic on black 2048 with the recipe's lens (a Gaussian blur), amount 75 unless the
// setting says otherwise: from the lens data, or with a recovery filter made once beforehand and kept.
void Restore(Call* call, uint32_t width, uint32_t height, const LensRestoreSetting& setting) {
  // Holds what the restoration needs in one place with one lifetime. The run and output closures
  // share it, and the kept filter is released when the last owner goes.
  struct Restoration {
    std::vector<uint8_t> lensData = scene::MakeGaussianLensOtfData({});
    XelTamblinRequest request{};
    XelAberrationMeasurement measurement{};
    std::vector<uint16_t> mosaic, output;
    XelRecoveryFilter* filter = nullptr;
    std::optional<XelLensColorAberrationRecord> aberration;
    ~Restoration() { XelCSTMB_ReleaseRecoveryFilter(&filter); }
  };
  auto r = std::make_shared<Restoration>();
  r->request = scene::RecipeRestorationRequest(r->lensData);
  if (setting.change) setting.change(r->request);
  // Applied after the change to the request, so the settings handle put in here is the one that
  // stays.
  if (setting.host) {
    setting.host(call->settings);
    r->request.settings = call->settings.handle();
  }
  const std::vector<int16_t> signedMosaic = scene::MakeMosaic(SceneOf(width, height), {});
  // Noise can take a sample below zero. The black level lifts it, and the clamp holds the sum in 0
  // to 16383: -5 becomes 2043.
  for (int16_t v : signedMosaic) r->mosaic.push_back(uint16_t(std::clamp(v + 2048, 0, 16383)));
  r->output.assign(r->mosaic.size(), 0);
  r->aberration = setting.aberration;
  call->keep.push_back(r);
  const auto* record = reinterpret_cast<const uint8_t*>(&r->measurement);
  const double amount = setting.amount;
  // A first call on a flat 64 x 64 mosaic, made during preparation, has the library build the
  // filter and leave it in the shared object. It works on a copy of the request, so the mode set
  // here does not reach the real run.
  if (setting.keptFilter) {
    const XelImageArea small{0, 0, 64, 64};
    std::vector<uint16_t> first(64 * 64, 4000), firstOut(first.size());
    XelTamblinRequest whole = r->request;
    whole.processMode = 1;
    (void)XelCSApplyTamblin(first.data(), {64, 64}, &small, nullptr, firstOut.data(), &whole, amount, 0, 0, record,
                            sizeof r->measurement, nullptr, nullptr, &r->filter, nullptr, 0, nullptr, nullptr);
  }
  const XelImageArea area = setting.area.value_or(XelImageArea{0, 0, int32_t(width), int32_t(height)});
  // The area and the region are copied out of the setting, whose reference may no longer be valid
  // when the closure runs.
  const std::optional<XelRestoreRegion> region = setting.region;
  call->run = [r, record, width, height, area, region, amount](const Hooks&) {
    // Receives a filter the library may hand back during the run. It is kept apart from the filter
    // passed in, so releasing it below leaves the kept one for the next run.
    XelRecoveryFilter* made = nullptr;
    // The flag and the pointer for the aberration record are derived from the same optional, so
    // they cannot disagree.
    const uint32_t status =
        XelCSApplyTamblin(r->mosaic.data(), {width, height}, &area, region ? &*region : nullptr, r->output.data(),
                          &r->request, amount, r->aberration ? 1 : 0, 0, record, sizeof r->measurement,
                          r->aberration ? &*r->aberration : nullptr, r->filter, &made, nullptr, 0, nullptr, nullptr);
    XelCSTMB_ReleaseRecoveryFilter(&made);
    return status;
  };
  call->output = [r] {
    const auto* bytes = reinterpret_cast<const uint8_t*>(r->output.data());
    return std::vector<uint8_t>(bytes, bytes + r->output.size() * 2);
  };
}
void LensRestore(Call* call, uint32_t width, uint32_t height) { Restore(call, width, height, {}); }
void LensRestoreKept(Call* call, uint32_t width, uint32_t height) {
  LensRestoreSetting kept;
  kept.keptFilter = true;
  Restore(call, width, height, kept);
}

// The recovery lens data prepared from the recipe's lens.
void LensPrepare(Call* call, uint32_t, uint32_t) {
  auto lensData = std::make_shared<std::vector<uint8_t>>(scene::MakeGaussianLensOtfData({}));
  auto request = std::make_shared<XelTamblinRequest>(scene::RecipeRestorationRequest(*lensData));
  auto prepared = std::make_shared<std::vector<uint8_t>>();
  prepared->reserve(size_t{1} << 20);  // the copy below must not allocate while a test counts allocations
  call->keep = {lensData, request, prepared};
  call->run = [request, prepared](const Hooks&) {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    const uint32_t status = XelCSPrepareTamblinRecoveryLensData(request.get(), 75, &block, &size);
    // A block larger than the reserved 1048576 bytes is not copied, as that would allocate; the
    // output is then empty. Copying comes before the release below, which ends the block's life.
    prepared->assign(block, block + (block != nullptr && size <= prepared->capacity() ? size : 0));
    XelCSReleaseData(block);
    return status;
  };
  call->output = [prepared] { return *prepared; };
}

void Distortion(Call* call, uint32_t, uint32_t) {
  auto out = std::make_shared<std::vector<double>>(4096);
  call->keep.push_back(out);
  call->run = [out](const Hooks&) {
    // Three codes with their heights, which rise from 0 to 4095. The buffer has 4096 doubles,
    // starts at zero and is output whole, so entries the call leaves alone read as 0.
    uint16_t codes[3] = {16384, 16000, 15400}, heights[3] = {0, 2048, 4095};
    return XelCSOptiGetDistortionLensData(codes, heights, 3, out->data(), 4095);
  };
  call->output = [out] {
    const auto* bytes = reinterpret_cast<const uint8_t*>(out->data());
    return std::vector<uint8_t>(bytes, bytes + out->size() * 8);
  };
}

// The names are the keys FindRow searches by, so they must differ: of two equal ones the second
// could not be found. A row that leaves out trailing flags takes the defaults of those members.
constexpr Row kRows[] = {
    {"circuit11", Circuit11, false, false, false, true},
    {"circuit11_aberration", Circuit11Aberration, false, false, false, true},
    {"circuit11_prepass", Circuit11PrePass, false, false, false, true},
    {"circuit11_prepass_2d", Circuit11PrePass2d, false, false, false, true},
    {"circuit34", Circuit34},
    {"circuit35", Circuit35},
    {"circuit36", Circuit36},
    {"circuit37", Circuit37},
    {"circuit38", NoiseReduction<38>, false, false, false, true},
    {"circuit38_prepass", Circuit38PrePass, false, false, false, true},
    {"circuit39", NoiseReduction<39>, false, false, false, true},
    {"circuit40", Circuit40, true},
    {"circuit41_analyse", Circuit41Analyse},
    {"circuit41_render", Circuit41Render},
    {"circuit42", Circuit42, false, false, false, true},
    {"circuit43", Circuit43},
    {"circuit44", Circuit44},
    {"circuit45", Circuit45},
    {"circuit46", Circuit46, false, false, true},
    {"circuit47", Circuit47, false, false, false, true},
    {"setup", Setup},
    {"resize", Resize},
    {"render_rgb", RenderRgb},
    {"render_ycc", RenderYcc},
    {"aberration_measure", AberrationMeasure},
    {"distortion", Distortion},
    {"lens_restore", LensRestore, false, true},
    {"lens_restore_kept", LensRestoreKept},
    {"lens_prepare", LensPrepare},
};

}  // namespace

std::span<const Row> Rows() { return kRows; }

// Compares the full name, case included, and returns a pointer into the static table, which needs
// no release. An unknown name gives null, which the caller must check before passing the row to
// Prepare.
const Row* FindRow(std::string_view name) {
  for (const Row& row : kRows)
    if (name == row.name) return &row;
  return nullptr;
}

void PrepareLensRestore(Call* call, uint32_t width, uint32_t height, const LensRestoreSetting& setting) {
  Restore(call, width, height, setting);
}

void PrepareCircuit44(Call* call, uint32_t width, uint32_t height, bool levelGain) {
  // The scene's four planes go in and one detail plane comes out. Without the level gain the
  // second image is null.
  SetDetail(call->settings);
  const auto detail = Described(Image::Make16(width, height, 3), 1, {1});
  // A level gain around unity (16384), from the scene's blue.
  const auto gain = levelGain ? Described(SceneImage(width, height, {0, 0, 1}), 1, {1}) : nullptr;
  CircuitRun(call, 44, FourPlanes(width, height, true), gain, nullptr, detail, Whole(width, height));
  call->output = PlanesOf(detail, {1});
}

void PrepareCircuit45(Call* call, uint32_t width, uint32_t height, bool addedDetail, bool secondImage) {
  SetDetail(call->settings);
  // The scene's luminance goes into plane 1. Planes 2 and 3 are named in the description but get
  // no scene content.
  const auto ycc = Described(SceneImage(width, height, {0, 0, 0, 1}), 2, {1, 2, 3});
  const auto detail = secondImage ? Described(SceneImage(width, height, {0, 1}), 1, {1}) : nullptr;
  // A small signed detail (256 per luminance step) from the scene's red, less a level.
  ImagePtr added;
  if (addedDetail) {
    added = Described(SceneImage(width, height, {1}), 1, {1});
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The sample is changed in place: its bits are read as unsigned, then written back signed.
        // The results run from -40 for 0 to 87 for 65535; 40000 gives 78 - 40 = 38.
        int16_t* v = added->Row<int16_t>(1, y) + x;
        *v = int16_t(int32_t(uint16_t(*v)) / 512 - 40);
      }
  }
  const auto rgb = Described(Image::Make16(width, height, 3), 2, {1, 2, 3});
  CircuitRun(call, 45, ycc, detail, added, rgb, Whole(width, height));
  call->output = PlanesOf(rgb, {1, 2, 3});
}

void PrepareCircuit41Analyse(Call* call, uint32_t width, uint32_t height, const DualPixelOptions& options) {
  SetDualPixel(call->settings);
  auto inputs = std::make_shared<reference::ImageList>();
  inputs->children = DualPixelInputs(width, height, options);
  // An analysis made beforehand supplies the maps. Its list starts with A and B, so the maps begin
  // at index 2 and are added behind the two images of the shot. If that analysis fails the list is
  // empty and the call goes ahead without maps.
  if (options.givenMaps) {
    const std::vector<ImagePtr> analysed = Analysed(call, inputs->children);
    for (size_t k = 2; k < analysed.size(); ++k) {
      reference::ReferenceHost::AllowListing(analysed[k]);
      inputs->children.push_back(analysed[k]);
    }
  }
  DualPixelRun(call, 1, inputs, options.wholeOutput);
}

void PrepareCircuit41Render(Call* call, uint32_t width, uint32_t height, const DualPixelOptions& options) {
  SetDualPixel(call->settings);
  const std::vector<ImagePtr> shot = DualPixelInputs(width, height, options);
  auto inputs = std::make_shared<reference::ImageList>();
  // The analysis runs here and not in the measured run. The render's list is then A, B, the two
  // maps and last the full image.
  inputs->children = Analysed(call, shot);
  inputs->children.push_back(shot[0]);
  // Set after the analysis above, which therefore works without the refocus values; the render
  // reads them when it runs.
  if (options.refocus) {
    call->settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, -5.0);
    call->settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 5.0);
  }
  DualPixelRun(call, 2, inputs, options.wholeOutput);
}

std::unique_ptr<Call> Prepare(const Row& row, uint32_t width, uint32_t height) {
  // As a host starts the library once: it then finds the plug-ins beside itself.
  static const bool initialised = XelCSInitialize(nullptr, nullptr, nullptr, nullptr) == 0;
  (void)initialised;
  // Comes before the row's function, because the render of a dual-pixel shot and the kept lens
  // filter already call the library while being prepared.
  reference::ReferenceHost::Register();
  // The Call lives on the heap because closures store its address. Moving the returned pointer
  // leaves that address as it is.
  auto call = std::make_unique<Call>();
  row.prepare(call.get(), width, height);
  return call;
}

// The 4 is the size in bytes of the count that is passed by address. The setting belongs to the
// library as a whole and not to one Call.
void UseWorkerThreads(uint32_t count) { (void)XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &count); }

// Adds the pre-pass to settings already filled for a development or a noise reduction. The callers
// apply it after storing the run, which works because the run takes the settings as they are at
// that time.
void SetPrePass(reference::Settings& s) {
  s.Set<uint32_t>(XEL_PROP_PREPASS_SWITCH, 1);
  const int16_t defaults[3] = {0, 6, 0};  // the filter's defaults around the designed kernels
  s.SetBytes(XEL_PROP_BAYER_FIR_BLOCK, defaults, sizeof defaults);
  // Written as 16 over 1, like the 28 over 10 of the dual-pixel settings.
  const uint32_t fNumber[2] = {16, 1};
  s.SetBytes(XEL_PROP_F_NUMBER, fNumber, sizeof fNumber);
  s.Set<int16_t>(XEL_PROP_PREPASS_DESIGN_GAIN, 3 * 1024);
  std::array<uint8_t, 44> falloff{};
  falloff[36] = 128;  // the model's blend keeps the filter's result; the noise factor's strength 1
  s.Set(XEL_PROP_FALLOFF_SETTINGS, falloff);
}

}  // namespace xel::calls
