/*
 * Per-pixel arithmetic, sub-pixel sampling and file input and output for LevelImage, a plane of
 * signed 64-bit samples that carries one 32-bit level beside it. The arithmetic works in place
 * through ForEachSample, or Combine when a second image is read, and goes through unsigned words
 * so that overflow wraps. AddConstant and ShiftPixels apply their operation to the level as well
 * as to the samples. The savers hand a function giving one word, sample or row to a shared writer,
 * and the loaders read the whole file before they allocate an image.
 */
#include "facerelighting/image_tools.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include "core/bmp_file.h"
#include "core/fixed_point.h"
#include "core/raw_file.h"

namespace xel::facerelighting {
namespace {

// Samples wrap as 64-bit two's complement words.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

// f receives the old sample and its coordinates, and its result replaces the sample at once.
// Functions that fill a new image ignore the first argument. Rows go top to bottom, so an f that
// looked at other samples of the same image would meet ones already replaced above and to the
// left.
template <class F>
void ForEachSample(LevelImage& image, F f) {
  for (size_t y = 0; y < image.pixels.height(); ++y) {
    int64_t* row = image.pixels.row(y);
    for (size_t x = 0; x < image.pixels.width(); ++x) row[x] = f(row[x], x, y);
  }
}

// b is read at a's coordinates without a size check, so it must be at least as wide and as high as
// a.
template <class F>
void Combine(LevelImage& a, const LevelImage& b, F f) {
  ForEachSample(a, [&](int64_t v, size_t x, size_t y) { return f(v, b.pixels.row(y)[x]); });
}

// Shifting a 64-bit word by a negative count or by 64 and more is undefined in C++, hence the hold
// to 0 .. 63.
int Limit63(int32_t count) { return std::clamp(count, 0, 63); }

uint8_t Byte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Maps lo to 0 and hi to 255, truncating: with lo 0 and hi 1023, 512 gives 127.6 and so 127. The
// differences are taken in doubles, where they cannot wrap. Equal limits would divide by zero, so
// they act as a threshold instead. Samples outside the limits land outside 0 .. 255 and rely on
// Byte to clamp them.
int64_t Scaled(int64_t p, int64_t lo, int64_t hi) {
  if (hi == lo) return p >= hi ? 255 : 0;
  return static_cast<int64_t>((static_cast<double>(p) - lo) * 255.0 / (static_cast<double>(hi) - lo));
}

// Asks for the words in index order and writes the low bytesPerWord bytes of each, lowest byte
// first whatever the machine's own byte order. The old file content is dropped on opening, so a
// write that fails midway leaves a partial file behind.
bool WriteWords(const std::filesystem::path& path, size_t count, size_t bytesPerWord,
                const std::function<uint64_t(size_t)>& word) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  std::vector<char> bytes(bytesPerWord);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t w = word(i);
    for (size_t b = 0; b < bytesPerWord; ++b) bytes[b] = static_cast<char>((w >> (8 * b)) & 0xFF);
    file.write(bytes.data(), static_cast<std::streamsize>(bytesPerWord));
  }
  return static_cast<bool>(file);
}

// Words of a file, zero past its end; false when it cannot be opened.
bool ReadWords(const std::filesystem::path& path, size_t count, size_t bytesPerWord, std::vector<uint64_t>* words) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  words->assign(count, 0);
  std::vector<unsigned char> bytes(bytesPerWord);
  for (size_t i = 0; i < count; ++i) {
    // A word cut short by the end of the file is dropped whole and stays zero, as the loop ends
    // before storing it.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytesPerWord))) break;
    uint64_t w = 0;
    for (size_t b = 0; b < bytesPerWord; ++b) w |= uint64_t{bytes[b]} << (8 * b);
    (*words)[i] = w;
  }
  return true;
}

}  // namespace

LevelImage MakeLevelImage(size_t width, size_t height) { return {Plane<int64_t>::Zeroed(width, height), 0}; }

void AbsolutePixels(LevelImage& image) {
  // Negating as an unsigned word keeps the lowest 64-bit value defined: it has no positive
  // counterpart and comes back unchanged.
  ForEachSample(image, [](int64_t v, size_t, size_t) { return v < 0 ? Wrap(0 - static_cast<uint64_t>(v)) : v; });
}

void AddPixels(LevelImage& a, const LevelImage& b) {
  Combine(a, b, [](int64_t u, int64_t v) { return Wrap(static_cast<uint64_t>(u) + static_cast<uint64_t>(v)); });
}

void SubtractPixels(LevelImage& a, const LevelImage& b) {
  Combine(a, b, [](int64_t u, int64_t v) { return Wrap(static_cast<uint64_t>(u) - static_cast<uint64_t>(v)); });
}

void AddConstant(LevelImage& image, int64_t value) {
  ForEachSample(image, [value](int64_t v, size_t, size_t) {
    return Wrap(static_cast<uint64_t>(v) + static_cast<uint64_t>(value));
  });
  // The level is 32 bits wide, so it takes only the low 32 bits of the value while the samples
  // take all 64.
  image.level = WrapAdd(image.level, static_cast<int32_t>(value));
}

// Right shifts round down, and the rounded form adds half a step first, so ties go up: by 2, a 6
// becomes 8 >> 2 = 2 and a -6 becomes -4 >> 2 = -1.
void ShiftPixels(LevelImage& image, PixelShift shift, int32_t count) {
  const int s = Limit63(count);
  // A count of 0 has no half step, and the test on s also keeps the shift by s - 1 from going
  // negative.
  const int64_t half = shift == PixelShift::kRightRounded && s > 0 ? int64_t{1} << (s - 1) : 0;
  ForEachSample(image, [&](int64_t v, size_t, size_t) {
    if (shift == PixelShift::kLeft) return Wrap(static_cast<uint64_t>(v) << s);
    return Wrap(static_cast<uint64_t>(v) + static_cast<uint64_t>(half)) >> s;
  });
  // The level gets the count as given, not the limited s, and leaves its range to the 32-bit
  // helpers.
  const int32_t levelHalf = shift == PixelShift::kRightRounded && count > 0 ? WrapShiftLeft(1, count - 1) : 0;
  image.level = shift == PixelShift::kLeft ? WrapShiftLeft(image.level, count)
                                           : ShiftRight(WrapAdd(image.level, levelHalf), count);
}

// The product keeps its low 64 bits before the shift, which rounds down: factor 3 and shift 2 turn
// 10 into 7 and -10 into -8. The level stays as it was.
void MultiplyShiftPixels(LevelImage& image, int64_t factor, int32_t shift) {
  const int s = Limit63(shift);
  ForEachSample(image, [&](int64_t v, size_t, size_t) {
    return Wrap(static_cast<uint64_t>(v) * static_cast<uint64_t>(factor)) >> s;
  });
}

// Each of the low four mask bits names one site of the 2 x 2 cell, numbered by row parity times 2
// plus column parity. Mask 9 (bits 0 and 3) clears even columns of even rows and odd columns of
// odd rows.
void ZeroBayerSites(LevelImage& image, uint32_t mask) {
  ForEachSample(
      image, [mask](int64_t v, size_t x, size_t y) { return (mask >> ((y & 1) * 2 + (x & 1))) & 1 ? int64_t{0} : v; });
}

void CopyPixels(const LevelImage& from, LevelImage& to) {
  CopyPlane(from.pixels.view(), to.pixels.view());
  to.level = from.level;
}

// The rectangle excludes x1 and y1 and may reach past the image, where the nearest edge sample is
// repeated: columns -2 to 2 read 0, 0, 0, 1. An empty or reversed rectangle gives an empty image.
LevelImage CropImage(const LevelImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x1 <= x0 || y1 <= y0 || image.pixels.empty()) return {};
  // The size is taken in 64 bits because the difference of two 32-bit coordinates may not fit in
  // 32.
  LevelImage out = MakeLevelImage(size_t(int64_t{x1} - x0), size_t(int64_t{y1} - y0));
  const int64_t w = int64_t(image.pixels.width()), h = int64_t(image.pixels.height());
  ForEachSample(out, [&](int64_t, size_t x, size_t y) {
    const int64_t sx = std::clamp<int64_t>(x0 + int64_t(x), 0, w - 1),
                  sy = std::clamp<int64_t>(y0 + int64_t(y), 0, h - 1);
    return image.pixels.row(size_t(sy))[sx];
  });
  return out;
}

// The clamped form ignores the offset, so -5 is stored as 0. The other form adds it and keeps the
// low 16 bits, so -5 with offset 32768 is stored as 32763.
bool SaveRaw16(const LevelImage& image, const std::filesystem::path& path, Raw16Form form, int64_t offset) {
  const PlaneView<const int64_t> p = image.pixels.view();
  return WriteRaw16File(path, p.width(), p.height(), [&](size_t x, size_t y) {
    const int64_t v = p.row(y)[x];
    return form == Raw16Form::kClamped
               ? static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535))
               : static_cast<uint16_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(offset));
  });
}

// Samples come in as unsigned values, and an offset added on saving is still in them.
LevelImage LoadRaw16(const std::filesystem::path& path, size_t width, size_t height) {
  std::vector<uint16_t> values;
  if (width == 0 || height == 0 || !ReadRaw16File(path, width, height, &values)) return {};
  LevelImage image = MakeLevelImage(width, height);
  ForEachSample(image, [&](int64_t, size_t x, size_t y) { return int64_t{values[y * width + x]}; });
  return image;
}

bool SaveRaw64(const LevelImage& image, const std::filesystem::path& path, int64_t offset) {
  const PlaneView<const int64_t> p = image.pixels.view();
  const size_t w = p.width();
  // An empty image asks for no words, so the division by a zero width is never reached.
  return WriteWords(path, w * p.height(), 8, [&](size_t i) {
    return static_cast<uint64_t>(p.row(i / w)[i % w]) + static_cast<uint64_t>(offset);
  });
}

LevelImage LoadRaw64(const std::filesystem::path& path, size_t width, size_t height) {
  std::vector<uint64_t> words;
  if (width == 0 || height == 0 || !ReadWords(path, width * height, 8, &words)) return {};
  LevelImage image = MakeLevelImage(width, height);
  ForEachSample(image, [&](int64_t, size_t x, size_t y) { return static_cast<int64_t>(words[y * width + x]); });
  return image;
}

// Stores the four images pixel by pixel, one 32-bit word from each in turn. The size comes from
// the first image, so the other three must be at least as large. Only the low 32 bits of a sample
// are kept.
bool SaveInterleaved32(const LevelImage* const (&images)[4], const std::filesystem::path& path) {
  const PlaneView<const int64_t> first = images[0]->pixels.view();
  const size_t w = first.width();
  return WriteWords(path, 4 * w * first.height(), 4, [&](size_t i) {
    const size_t pixel = i / 4;
    return static_cast<uint64_t>(images[i % 4]->pixels.row(pixel / w)[pixel % w]) & 0xFFFFFFFFu;
  });
}

bool LoadInterleaved32(const std::filesystem::path& path, size_t width, size_t height, LevelImage (&images)[4]) {
  std::vector<uint64_t> words;
  if (width == 0 || height == 0 || !ReadWords(path, 4 * width * height, 4, &words)) return false;
  for (size_t c = 0; c < 4; ++c) {
    images[c] = MakeLevelImage(width, height);
    ForEachSample(images[c], [&](int64_t, size_t x, size_t y) {
      // The cast through int32_t restores the sign, so a stored 0xFFFFFFFF loads as -1.
      return int64_t{static_cast<int32_t>(static_cast<uint32_t>(words[4 * (y * width + x) + c]))};
    });
  }
  return true;
}

bool SaveGreyBmp(const LevelImage& image, const std::filesystem::path& path, int64_t lo, int64_t hi) {
  const PlaneView<const int64_t> p = image.pixels.view();
  return WriteBmpFile(path, int32_t(p.width()), int32_t(p.height()), BmpDepth::kGrey8,
                      [&](int32_t y, std::span<uint8_t> row) {
                        for (size_t x = 0; x < row.size(); ++x) row[x] = Byte(Scaled(p.row(size_t(y))[x], lo, hi));
                      });
}

// The sign of the shift picks its direction: positive shifts right, negative shifts left. The
// offset is added after the shift and before the clamp, so with shift 2 and offset 128 a sample of
// -40 shows as 118 and zero detail as mid grey.
bool SaveDetailGreyBmp(const LevelImage& image, const std::filesystem::path& path, int32_t shift, int64_t offset) {
  const PlaneView<const int64_t> p = image.pixels.view();
  const int s = std::clamp(shift < 0 ? -shift : shift, 0, 63);
  return WriteBmpFile(path, int32_t(p.width()), int32_t(p.height()), BmpDepth::kGrey8,
                      [&](int32_t y, std::span<uint8_t> row) {
                        for (size_t x = 0; x < row.size(); ++x) {
                          const int64_t v = p.row(size_t(y))[x];
                          row[x] = Byte((shift < 0 ? Wrap(static_cast<uint64_t>(v) << s) : v >> s) + offset);
                        }
                      });
}

bool SaveColourBmp(const LevelImage& red, const LevelImage& green, const LevelImage& blue,
                   const std::filesystem::path& path, int64_t lo, int64_t hi) {
  const PlaneView<const int64_t> r = red.pixels.view(), g = green.pixels.view(), b = blue.pixels.view();
  return WriteBmpFile(path, int32_t(r.width()), int32_t(r.height()), BmpDepth::kColour24,
                      [&](int32_t y, std::span<uint8_t> row) {
                        const size_t yy = size_t(y);
                        for (size_t x = 0; x < row.size() / 3; ++x) {
                          // BMP stores the bytes of a 24-bit pixel as blue, green, red.
                          row[3 * x] = Byte(Scaled(b.row(yy)[x], lo, hi));
                          row[3 * x + 1] = Byte(Scaled(g.row(yy)[x], lo, hi));
                          row[3 * x + 2] = Byte(Scaled(r.row(yy)[x], lo, hi));
                        }
                      });
}

bool IsInside(const LevelImage& image, int32_t x, int32_t y) {
  // The sign tests must come first, since a negative coordinate cast to size_t would turn into a
  // huge one.
  return x >= 0 && y >= 0 && size_t(x) < image.pixels.width() && size_t(y) < image.pixels.height();
}

int32_t ClampX(const LevelImage& image, int32_t x) {
  return static_cast<int32_t>(std::clamp<int64_t>(x, 0, int64_t(image.pixels.width()) - 1));
}

int32_t ClampY(const LevelImage& image, int32_t y) {
  return static_cast<int32_t>(std::clamp<int64_t>(y, 0, int64_t(image.pixels.height()) - 1));
}

namespace {

// x and y count in 1/scale of a pixel. The four neighbours' weights sum to scale squared, and the
// quotient rounds halves away from zero. With scale 4 and x = 5, y = 0, pixels 1 and 2 weigh 12
// and 4 of 16, so values 10 and 20 give 200 / 16 = 12.5 and so 13.
template <class Read>
int64_t Bilinear(int32_t x, int32_t y, int32_t scale, Read read) {
  const int64_t s = std::clamp(scale, 1, 1 << 30);  // so that four weighted pixels fit in 128 bits
  // Rounds down for negative positions too. With s = 4, x = -1 lies in pixel -1 with fraction 3,
  // whereas plain division would give pixel 0 and a negative weight.
  const auto floorDiv = [s](int64_t v) { return v >= 0 ? v / s : -((-v + s - 1) / s); };
  const int64_t ix = floorDiv(x), iy = floorDiv(y);
  const int64_t fx = x - ix * s, fy = y - iy * s;  // 0 .. s - 1
  using Wide = __int128;
  const Wide sum = Wide(read(ix, iy)) * ((s - fx) * (s - fy)) + Wide(read(ix + 1, iy)) * (fx * (s - fy)) +
                   Wide(read(ix, iy + 1)) * ((s - fx) * fy) + Wide(read(ix + 1, iy + 1)) * (fx * fy);
  const Wide area = Wide(s) * s;
  const Wide rounded = sum >= 0 ? (sum + area / 2) / area : -((-sum + area / 2) / area);
  return static_cast<int64_t>(rounded);
}

}  // namespace

// Neighbours outside the image take the nearest edge sample, so the image must hold at least one
// pixel.
int64_t SampleBilinear(const LevelImage& image, int32_t x, int32_t y, int32_t scale) {
  return Bilinear(x, y, scale, [&](int64_t px, int64_t py) {
    const int64_t w = int64_t(image.pixels.width()), h = int64_t(image.pixels.height());
    return image.pixels.row(size_t(std::clamp<int64_t>(py, 0, h - 1)))[std::clamp<int64_t>(px, 0, w - 1)];
  });
}

// Neighbours outside the image count as zero, so values fade across the border: half a pixel left
// of an edge sample of 10 the result is 5, where SampleBilinear gives 10.
int64_t SampleBilinearUnclamped(const LevelImage& image, int32_t x, int32_t y, int32_t scale) {
  return Bilinear(x, y, scale, [&](int64_t px, int64_t py) -> int64_t {
    const bool inside = px >= 0 && py >= 0 && px < int64_t(image.pixels.width()) && py < int64_t(image.pixels.height());
    return inside ? image.pixels.row(size_t(py))[px] : 0;
  });
}

void SwapImages(LevelImage& a, LevelImage& b) {
  std::swap(a.pixels, b.pixels);
  std::swap(a.level, b.level);
}

// The pixels are copied, so the result does not depend on the caller's buffer afterwards. A span
// too short for the size gives an empty image, and surplus pixels are ignored.
LevelImage WrapPixels(std::span<const int64_t> pixels, size_t width, size_t height) {
  // Dividing the span's size avoids the product width * height, which could overflow.
  if (width == 0 || height == 0 || pixels.size() / width < height) return {};
  LevelImage image = MakeLevelImage(width, height);
  ForEachSample(image, [&](int64_t, size_t x, size_t y) { return pixels[y * width + x]; });
  return image;
}

bool SaveRaw8(const LevelImage& image, const std::filesystem::path& path) {
  const PlaneView<const int64_t> p = image.pixels.view();
  const size_t w = p.width();
  return WriteWords(path, w * p.height(), 1, [&](size_t i) { return uint64_t{Byte(p.row(i / w)[i % w])}; });
}

// Writes four bytes for two pixels, in the order U, Y, V, Y. Chroma is taken from the even column
// of each pair, not averaged, and stored as a signed byte, so -1 becomes 0xFF. The chroma planes
// are indexed like luma and must cover its size.
bool SaveYuv422(const LevelImage& luma, const LevelImage& blueDifference, const LevelImage& redDifference,
                const std::filesystem::path& path) {
  const PlaneView<const int64_t> y = luma.pixels.view(), u = blueDifference.pixels.view(),
                                 v = redDifference.pixels.view();
  const size_t w = y.width(), pairs = (w + 1) / 2;
  const auto chroma = [](int64_t c) { return uint64_t(uint8_t(int8_t(std::clamp<int64_t>(c, -128, 127)))); };
  return WriteWords(path, 4 * pairs * y.height(), 1, [&](size_t i) {
    // With an odd width the last pair has no second pixel, so x1 falls back to the last column and
    // its luma is written twice: width 5 makes three pairs, the last with x0 = x1 = 4.
    const size_t row = i / (4 * pairs), x0 = 2 * (i % (4 * pairs) / 4), x1 = std::min(x0 + 1, w - 1);
    switch (i % 4) {
      case 0:
        return chroma(u.row(row)[x0]);
      case 1:
        return uint64_t{Byte(y.row(row)[x0])};
      case 2:
        return chroma(v.row(row)[x0]);
      default:
        return uint64_t{Byte(y.row(row)[x1])};
    }
  });
}

}  // namespace xel::facerelighting
