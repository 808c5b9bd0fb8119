// xel-demo: develops a Bayer mosaic through circuit 11 and writes a plain bilinear development beside ours.
//
//   xel-demo [OUT.png]                      the synthetic noisy scene, measured against its clean original
//   xel-demo MOSAIC.pgm OUT.png [--pattern RGGB] [--black N] [--white N] [--wb R,G,B] [--luma S] [--chroma S]
//
// The host's part of a development is all here: subtract black, apply the white balance, scale white to
// 16383, hand the mosaic over with the settings below, and recombine the four planes it gets back.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

using namespace xel;

struct Options {
  std::string input, output = "build/demo.png";
  int phase = 0;  // 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG: the colour order of the first two rows
  double black = 0, white = 16383, wb[3] = {1, 1, 1}, luma = 10, chroma = 10;
};

struct Mosaic {
  uint32_t width = 0, height = 0;
  std::vector<int16_t> samples;  // black 0, white balanced, white at 16383; noise below 0 is kept
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "xel-demo: %s\n", message.c_str());
  std::exit(1);
}

// The colour of site (x, y): 0 red, 1 green, 2 blue.
int SiteColour(int phase, uint32_t x, uint32_t y) {
  const uint32_t sx = x + (phase & 1), sy = y + (phase >> 1);
  return sy % 2 == 0 ? (sx % 2 == 0 ? 1 : 0) : (sx % 2 == 0 ? 2 : 1);
}

// A binary 16-bit PGM, scaled as the library expects its input.
Mosaic ReadPgm(const Options& o) {
  std::ifstream in(o.input, std::ios::binary);
  if (!in) Fail("cannot open " + o.input);
  std::string magic;
  uint32_t width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  in.get();
  if (!in || magic != "P5" || maxValue < 256 || maxValue > 65535 || width < 64 || height < 64 || width > 65000 ||
      height > 65000)
    Fail(o.input + " is not a 16-bit binary PGM of at least 64 x 64 samples");
  std::vector<uint8_t> bytes(size_t{width} * height * 2);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) Fail(o.input + " is cut short");
  Mosaic m{width, height, std::vector<int16_t>(size_t{width} * height)};
  const double scale = 16383.0 / (o.white - o.black);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = size_t{y} * width + x;
      const double v = ((bytes[2 * i] << 8 | bytes[2 * i + 1]) - o.black) * scale * o.wb[SiteColour(o.phase, x, y)];
      m.samples[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  return m;
}

struct Picture {
  uint32_t width, height;
  std::vector<double> rgb;  // interleaved, on the mosaic's scale
};

// The plain development: each missing colour the mean of the nearest sites that have it.
Picture Bilinear(const Mosaic& m, int phase) {
  Picture p{m.width, m.height, std::vector<double>(size_t{m.width} * m.height * 3)};
  for (uint32_t y = 0; y < m.height; ++y)
    for (uint32_t x = 0; x < m.width; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0, n = 0;
        const int reach = SiteColour(phase, x, y) == c ? 0 : 1;
        for (int dy = -reach; dy <= reach; ++dy)
          for (int dx = -reach; dx <= reach; ++dx) {
            const int64_t u = int64_t{x} + dx, v = int64_t{y} + dy;
            if (u < 0 || v < 0 || u >= m.width || v >= m.height || SiteColour(phase, u, v) != c) continue;
            sum += m.samples[size_t(v) * m.width + u], n += 1;
          }
        p.rgb[(size_t{y} * m.width + x) * 3 + c] = sum / n;
      }
  return p;
}

uint32_t ShowProgress(int32_t position, void*, uint32_t*) {
  std::fprintf(stderr, "\rdeveloping %3d %%", position);
  return 0;
}

// Circuit 11 on the whole mosaic. Planes 6 to 8 are blurred along the row and only plane 9 is sharp, so
// the picture is RGB + (plane 9 - (77 R + 150 G + 29 B) / 256).
Picture Develop(const Mosaic& m, const Options& o) {
  reference::ReferenceHost::Register();
  reference::Settings s;
  s.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, 0x80000123u);  // not a known camera: the default tuning
  s.Set<double>(XEL_PROP_ALT_ISO_INDEX, o.luma);           // luminance noise reduction, 0..20
  s.Set<double>(XEL_PROP_CHROMA_ISO_INDEX, o.chroma);      // colour noise reduction, 0..20
  s.Set<double>(XEL_PROP_ISO_INDEX, o.luma);
  const uint32_t gains[4] = {uint32_t(o.wb[0] * 1024), uint32_t(o.wb[1] * 1024), uint32_t(o.wb[1] * 1024),
                             uint32_t(o.wb[2] * 1024)};
  s.SetBytes(XEL_PROP_WHITE_BALANCE, gains, sizeof(gains));                // they place the clipping levels
  s.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, 4095);                          // white, 16383 here, on the 12-bit scale
  const double position[2] = {double(o.phase & 1), double(o.phase >> 1)};  // its parity gives the phase
  s.SetBytes(XEL_PROP_SENSOR_POSITION, position, sizeof(position));
  std::vector<uint8_t> levels(312), clip(112), interp(520);
  const double depth = 14.0, sensorWhite = 16383.0, one = 1.0, two = 2.0;
  std::memcpy(&levels[0], &depth, 8), std::memcpy(&levels[16], &sensorWhite, 8);
  std::memcpy(&clip[0], &one, 8);
  const int32_t words[12] = {1024, 256, 1, 5, 0, 0, 512, 2048, 32, 1024, 256, 32767};
  std::memcpy(&interp[0], &two, 8), std::memcpy(&interp[8], words, sizeof(words));
  s.SetBytes(XEL_PROP_SENSOR_LEVELS, levels.data(), levels.size());
  s.SetBytes(XEL_PROP_CLIP_RECORD, clip.data(), clip.size());
  s.SetBytes(XEL_PROP_INTERP_RECORD, interp.data(), interp.size());
  s.Set<uint32_t>(XEL_PROP_FAST_KERNELS, 1);

  auto source = reference::Image::Make16(m.width, m.height);
  uint8_t* mosaic = source->Plane(1);
  if (mosaic == nullptr) Fail("no memory for the mosaic's plane");
  std::memcpy(mosaic, m.samples.data(), m.samples.size() * 2);
  auto destination = reference::Image::Make16(m.width, m.height);
  for (uint32_t plane = 6; plane <= 9; ++plane) destination->Plane(plane);
  const int32_t region[4] = {0, 0, int32_t(m.width), int32_t(m.height)};
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status =
      XelCSProcessImageProcessingCircuit(11, s.handle(), source->handle(), nullptr, nullptr, destination->handle(),
                                         region, ShowProgress, nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "\n");
  if (status != 0) Fail("circuit 11 answered " + std::to_string(status));
  std::printf("developed %u x %u in %.2f s\n", m.width, m.height, seconds);

  Picture p{m.width, m.height, std::vector<double>(size_t{m.width} * m.height * 3)};
  for (uint32_t y = 0; y < m.height; ++y)
    for (uint32_t x = 0; x < m.width; ++x) {
      const double r = destination->Row<uint16_t>(6, y)[x], g = destination->Row<uint16_t>(7, y)[x];
      const double b = destination->Row<uint16_t>(8, y)[x], luma = destination->Row<uint16_t>(9, y)[x];
      const double detail = luma - std::floor((77 * r + 150 * g + 29 * b) / 256);
      double* out = &p.rgb[(size_t{y} * m.width + x) * 3];
      out[0] = r + detail, out[1] = g + detail, out[2] = b + detail;
    }
  return p;
}

// Linear camera RGB to 8 bits with a display gamma of 2.2.
uint8_t Display(double v, double white) {
  return uint8_t(std::lround(255 * std::pow(std::clamp(v / white, 0.0, 1.0), 1 / 2.2)));
}

// PSNR on the displayed values against the clean scene.
double Psnr(const Picture& p, const scene::RgbScene& truth, double white) {
  double squares = 0;
  const std::vector<uint16_t>* clean[3] = {&truth.red, &truth.green, &truth.blue};
  for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
    for (int c = 0; c < 3; ++c) {
      const double e = (Display(p.rgb[i * 3 + c], white) - Display((*clean[c])[i], white)) / 255.0;
      squares += e * e;
    }
  return 10 * std::log10(3.0 * p.width * p.height / squares);
}

// The two pictures side by side.
void WritePng(const std::string& path, const Picture& left, const Picture& right, double white) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) Fail("libpng failed on " + path);
  png_init_io(png, file);
  png_set_IHDR(png, info, left.width * 2, left.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t{left.width} * 6);
  for (uint32_t y = 0; y < left.height; ++y) {
    for (size_t i = 0; i < size_t{left.width} * 3; ++i) {
      row[i] = Display(left.rgb[y * size_t{left.width} * 3 + i], white);
      row[left.width * 3 + i] = Display(right.rgb[y * size_t{left.width} * 3 + i], white);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

Options Parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      files.push_back(a);
      continue;
    }
    if (i + 1 >= argc) Fail(a + " needs a value");
    const std::string v = argv[++i];
    const auto number = [&](const std::string& text) {
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(d)) Fail(a + " takes a number, not " + text);
      return d;
    };
    const std::string patterns[4] = {"GRBG", "RGGB", "BGGR", "GBRG"};
    if (a == "--pattern") {
      o.phase = -1;
      for (int p = 0; p < 4; ++p) o.phase = v == patterns[p] ? p : o.phase;
      if (o.phase < 0) Fail("--pattern is one of GRBG, RGGB, BGGR, GBRG");
    } else if (a == "--black")
      o.black = number(v);
    else if (a == "--white")
      o.white = number(v);
    else if (a == "--luma")
      o.luma = number(v);
    else if (a == "--chroma")
      o.chroma = number(v);
    else if (a == "--wb") {
      size_t at = 0;
      for (int c = 0; c < 3; ++c) {
        const size_t comma = c < 2 ? v.find(',', at) : v.size();
        if (comma == std::string::npos) Fail("--wb takes three gains: R,G,B");
        o.wb[c] = number(v.substr(at, comma - at));
        at = comma + 1;
      }
    } else
      Fail("unknown option " + a);
  }
  if (files.size() == 1 && files[0].size() > 4 && files[0].substr(files[0].size() - 4) == ".png")
    o.output = files[0];
  else if (files.size() == 2)
    o.input = files[0], o.output = files[1];
  else if (!files.empty())
    Fail("usage: xel-demo [MOSAIC.pgm] OUT.png [--pattern RGGB] [--black N] [--white N] ...");
  if (o.white <= o.black) Fail("--white must lie above --black");
  return o;
}

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (!o.input.empty()) {
    const Mosaic m = ReadPgm(o);
    WritePng(o.output, Bilinear(m, o.phase), Develop(m, o), 16383);
  } else {
    // The synthetic scene with photon and read noise: variance 8 x level + 1600.
    const scene::RgbScene truth = scene::MakeScene(960, 640);
    const std::vector<int16_t> noisy = scene::MakeMosaic(truth, {.electronsPerLevel = 0.125, .readNoise = 40});
    const Mosaic m{truth.width, truth.height, noisy};
    const Picture plain = Bilinear(m, 0), ours = Develop(m, o);
    std::printf("PSNR against the clean scene: bilinear %.2f dB, developed %.2f dB\n", Psnr(plain, truth, 14000),
                Psnr(ours, truth, 14000));
    WritePng(o.output, plain, ours, 14000);
  }
  std::printf("wrote %s (left: bilinear, right: developed)\n", o.output.c_str());
}
