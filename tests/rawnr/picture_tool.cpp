// Writes a picture of circuit 38's effect: the noisy scene on the left, the result on the right (planes
// 6 to 8 recombined with plane 9), gamma 2.2. Usage: xel-rawnr-picture OUT.png [luma chroma]
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nr_host.h"

using namespace xel;
using namespace xel::rawnr::testing;

namespace {

// Clamping comes before the power because recombined values can be negative or above white. With
// white 14000, a value of 7000 gives 0.5^(1/2.2) = 0.73, stored as 186.
uint8_t Display(double v, double white) {
  return static_cast<uint8_t>(std::lround(255.0 * std::pow(std::clamp(v / white, 0.0, 1.0), 1.0 / 2.2)));
}

// Expects rgb to hold w * h * 3 bytes, rows packed without padding. Returns false if the file
// can't be opened or libpng reports an error.
bool WritePng(const char* path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this must come before the calls that write.
  // The branch then frees both structs and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, rgb.data() + size_t{y} * w * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [luma chroma]\n", argv[0]);
    return 2;
  }
  // Both strengths are read only when both are given; with just one, argc is 3 and both stay at
  // 10.
  const double luma = argc > 3 ? std::atof(argv[2]) : 10.0;
  const double chroma = argc > 3 ? std::atof(argv[3]) : 10.0;
  const uint32_t w = 480, h = 320;
  const double white = 14000.0;
  reference::ReferenceHost::Register();
  reference::Settings settings;
  SetRecipe(settings, luma, chroma);

  const scene::RgbScene clean = scene::MakeScene(w, h, uint16_t(white));
  RgbImage img = MakeImage(w, h);
  scene::Random random(3);
  const std::vector<uint16_t>* planes[3] = {&clean.red, &clean.green, &clean.blue};
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double v = clean.at(*planes[c], x, y);
        // The noise grows with the signal: sigma is 40 at v = 0 and about 337 at v = 14000. The
        // clamp below keeps the sum within the range of a 16-bit sample.
        const double noisy = v + std::sqrt(8.0 * v + 1600.0) * random.Normal();
        img.row(6 + c, y)[x] = static_cast<uint16_t>(std::lround(std::clamp(noisy, 0.0, 32767.0)));
      }
  std::vector<uint8_t> out(size_t{2} * w * h * 3);
  std::vector<double> noisy(size_t{3} * w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        // The circuit gets the same image as input and output, so the noisy samples must be copied
        // before it runs.
        noisy[(size_t{y} * w + x) * 3 + c] = img.row(6 + c, y)[x];
        // Output rows are 2 * w pixels wide. For x = 0, y = 1 the left half starts at byte 2880
        // and the right half at 4320.
        out[(size_t{y} * 2 * w + x) * 3 + c] = Display(img.row(6 + c, y)[x], white);
      }
  const uint32_t status = RunCircuit(38, settings, img);
  if (status != 0) {
    std::fprintf(stderr, "circuit 38 answered %u\n", status);
    return 1;
  }
  const Picture p = Recombine(img);
  // Errors over the whole picture and over its interior (the edges lean on the coarser levels).
  constexpr uint32_t kMargin = 40;
  double error[2] = {0, 0}, interior[2] = {0, 0}, interiorCount = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t{y} * w + x;
      const double v[3] = {p.r[i], p.g[i], p.b[i]};
      for (uint32_t c = 0; c < 3; ++c) {
        out[(size_t{y} * 2 * w + w + x) * 3 + c] = Display(v[c], white);
        const auto gamma = [&](double s) { return std::pow(std::clamp(s / white, 0.0, 1.0), 1.0 / 2.2); };
        const double truth = gamma(clean.at(*planes[c], x, y));
        const double e0 = std::pow(gamma(noisy[i * 3 + c]) - truth, 2), e1 = std::pow(gamma(v[c]) - truth, 2);
        error[0] += e0, error[1] += e1;
        // Counts once per channel, giving 400 * 240 * 3 = 288000, to match the 3 * w * h used for
        // the whole picture.
        if (x >= kMargin && y >= kMargin && x + kMargin < w && y + kMargin < h)
          interior[0] += e0, interior[1] += e1, interiorCount += 1;
      }
    }
  // The peak is 1 because gamma values lie in 0 to 1, so a mean squared error of 0.001 gives 30
  // dB.
  const auto psnr = [](double e, double n) { return 10 * std::log10(n / e); };
  std::printf(
      "PSNR on gamma-2.2 values: noisy %.2f dB, circuit 38 %.2f dB; inside a %u-sample margin %.2f and %.2f dB\n",
      psnr(error[0], 3.0 * w * h), psnr(error[1], 3.0 * w * h), kMargin, psnr(interior[0], interiorCount),
      psnr(interior[1], interiorCount));
  return WritePng(argv[1], 2 * w, h, out) ? 0 : 1;
}
