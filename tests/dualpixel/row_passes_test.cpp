// The contrast map, the displacement map and the refocus run row by row with rings of rows per band. Here
// each is held, sample for sample, against a plain whole-plane reading of the operator on random planes:
// odd sizes, planes too small for the kernels, masks given and measured, 1, 3 and 8 threads and one thread
// taking every band of three, with and without AVX2.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/cpu.h"
#include "core/memory.h"
#include "core/row_bands.h"
#include "core/thread_pool.h"
#include "dualpixel/row_kernels.h"
#include "dualpixel/stage.h"

namespace xel::dualpixel {
namespace {

// The pool's workers kept busy for as long as this lives, so that a pass in bands of runs runs on the
// calling thread alone: it takes the first band's runs in order, then the far halves of the others', below
// its last run and above it. Of 19 runs in bands of 6, 6 and 7 it takes 0 to 5, then 15 to 18 (the last
// one short), 9 to 11, 7 8, 13 14, 6 and 12: the rings it keeps meet jumps both ways on every run.
class WorkersHeldBusy {
 public:
  WorkersHeldBusy() : pool_(CRVTThread::GetInstance()) {
    // A pool of one thread may have no worker to hold (its tasks then run on the caller), and runs its
    // loops on the caller anyway.
    const int workers = pool_->threadCount() > 1 ? pool_->threadCount() : 0;
    for (int i = 0; i < workers; ++i)
      busy_.push_back(pool_->Enqueue([this] {
        ++started_;
        released_.wait();
      }));
    while (started_.load() < workers) std::this_thread::yield();
  }
  WorkersHeldBusy(const WorkersHeldBusy&) = delete;
  WorkersHeldBusy& operator=(const WorkersHeldBusy&) = delete;
  ~WorkersHeldBusy() {
    release_.set_value();
    for (std::future<void>& task : busy_) task.wait();
  }

 private:
  std::shared_ptr<CRVTThread> pool_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> started_{0};
  std::vector<std::future<void>> busy_;
};

// How a pass's runs go out: over a pool of so many threads, or all on the calling thread of a pool of three
// whose workers are held busy.
struct Sharing {
  uint32_t threads;
  bool callerAlone;
};
constexpr Sharing kSharings[] = {{1, false}, {3, false}, {8, false}, {3, true}};

std::ostream& operator<<(std::ostream& out, const Sharing& sharing) {
  return out << sharing.threads << " threads" << (sharing.callerAlone ? ", the caller alone" : "");
}

template <class T>
struct Grid {
  int w, h;
  std::vector<T> v;
  Grid(int width, int height, T fill = T{}) : w(width), h(height), v(size_t(width) * size_t(height), fill) {}
  T& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
  T at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

struct Owned {
  Plane<int16_t> samples;
  Plane<uint8_t> mask;
  DualPixelPlane plane;
};

DualPixelMapParams MapParams() {
  DualPixelMapParams mp{};
  const double bpf[7] = {0, 2.22, 1.08, -3.36, -1.08, 1.14, 0};
  std::copy_n(bpf, 7, mp.contrastBpf);
  mp.contrastLpf = {4};
  mp.contrastYmin = 256;
  mp.contrastMaxcon = 0.8;
  mp.displacementLpf = {2};
  mp.displacementZerocross = 2;
  return mp;
}

// The 3 x 3 binomial (1 2 1) / 16 of the samples; the outermost ring is 0.
Grid<float> PlainBinomial(const Grid<int16_t>& in) {
  const int w = in.w, h = in.h;
  Grid<float> out(w, h, 0.0f);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      int32_t sum = 0;
      const int k[3] = {1, 2, 1};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sum += k[i] * k[j] * in.at(x - 1 + j, y - 1 + i);
      out.at(x, y) = static_cast<float>(sum) / 16.0f;
    }
  return out;
}

// The contrast of one plane from 0 to 1, a whole plane at a time: scaled copy, 3 x 3 binomial (border 0),
// 7 x 7 band-pass (each row filtered, then seven rows added; border 0), relative to the level, 9 x 9 mean
// (each row filtered, then nine rows added; border keeps the band), clipped and squared.
Grid<double> PlainContrast(const Grid<int16_t>& data, const DualPixelMapParams& mp, int scale) {
  const int w = data.w, h = data.h;
  Grid<int16_t> s(w, h);
  for (size_t i = 0; i < s.v.size(); ++i) s.v[i] = static_cast<int16_t>(data.v[i] * scale);
  const Grid<float> y = PlainBinomial(s);
  Grid<double> band(w, h, 0.0);
  for (int r = 3; r < h - 3; ++r)
    for (int x = 3; x < w - 3; ++x) {
      double total = 0.0;
      for (int i = 0; i < 7; ++i) {
        double across = 0.0;
        for (int j = 0; j < 7; ++j) across += y.at(x - 3 + j, r - 3 + i) * mp.contrastBpf[j];
        total += across;
      }
      band.at(x, r) = total;
    }
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      band.at(x, r) = std::fabs(band.at(x, r)) / std::max<double>(y.at(x, r), mp.contrastYmin);
  const int rad = mp.contrastLpf.reach(), k = 2 * rad + 1;
  const double tap = 1.0 / (k * k);
  Grid<double> c = band;
  for (int r = rad; r < h - rad; ++r)
    for (int x = rad; x < w - rad; ++x) {
      double total = 0.0;
      for (int i = 0; i < k; ++i) {
        double across = 0.0;
        for (int j = 0; j < k; ++j) across += band.at(x - rad + j, r - rad + i) * tap;
        total += across;
      }
      c.at(x, r) = total;
    }
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const double v = y.at(x, r) < mp.contrastYmin ? 0.0 : std::min(c.at(x, r) / mp.contrastMaxcon, 1.0);
      c.at(x, r) = v * v;
    }
  return c;
}

TEST(DualPixelRowPasses, ContrastMapMatchesTheWholePlaneOperator) {
  const struct {
    int width, height;
    bool masks;
    int top = 9000;  // the brightest full sum
  } cases[] = {{37, 29, true},
               {64, 131, false},
               {203, 67, true},
               {9, 9, false},
               {8, 12, true},
               {5, 4, false},
               // Tall enough for several runs, so that threads start runs in mid-picture with fresh rings.
               {96, 389, true},
               // Wide enough for the map to be made in two and three column spans, whose rings overlap.
               {1601, 23, false},
               {2771, 19, true},
               // Two spans, the last one column wider than a multiple of 64, tall enough for several runs: each
               // span's rings start afresh in mid-picture.
               {1537, 150, true},
               // Full sums up to 16-bit white: doubled halves above 16383 wrap to negative levels.
               {83, 47, true, 32767}};
  const DualPixelMapParams mp = MapParams();
  std::mt19937 rng(41);
  for (const auto& c : cases) {
    // Full sums on a slow wave from below the level floor to near white, with noise whose strength changes
    // across the picture, so that the contrast spreads over its range rather than sitting at 1 (where a
    // wrong band or mean would not show); halves near a share of them; a few white samples so that the
    // measured masks bite.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> share(45, 55), mask(0, 15), bright(0, 511);
    Grid<int16_t> data[3] = {{c.width, c.height}, {c.width, c.height}, {c.width, c.height}};
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const double wave = (4000 + 3900 * std::sin(0.004 * x + 0.03 * y)) * (c.top / 9000.0);
        const double noise = wave * (0.02 + 0.4 * ((x + 2 * y) % 61) / 60.0) * unit(rng);
        const int f = bright(rng) == 0 ? 9600 : std::clamp(static_cast<int>(wave + noise), 0, c.top);
        const int a = f * share(rng) / 100;
        data[0].at(x, y) = int16_t(f);
        data[1].at(x, y) = int16_t(a);
        data[2].at(x, y) = int16_t(f - a);
      }
    Grid<uint8_t> masks[3] = {{c.width, c.height}, {c.width, c.height}, {c.width, c.height}};
    Owned planes[3];
    const int16_t white[3] = {8500, 5000, 5000};
    for (int p = 0; p < 3; ++p) {
      planes[p].samples = Plane<int16_t>::Create(size_t(c.width), size_t(c.height));
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) planes[p].samples.row(size_t(y))[x] = data[p].at(x, y);
      planes[p].plane = MakePlane(planes[p].samples.view(), 1, 0);
      for (auto& m : planes[p].plane.params.cmax) m = uint16_t(white[p]);
      if (c.masks) {  // given
        // As bits, every bit past the width set: no sample may read them.
        planes[p].mask = Plane<uint8_t>::Create(MaskBytes(c.width), size_t(c.height));
        for (int y = 0; y < c.height; ++y) {
          uint8_t* bits = planes[p].mask.row(size_t(y));
          std::fill_n(bits, MaskBytes(c.width), uint8_t{0xff});
          for (int x = 0; x < c.width; ++x) {
            masks[p].at(x, y) = mask(rng) != 0 ? 1 : 0;
            if (masks[p].at(x, y) == 0) bits[x >> 3] = static_cast<uint8_t>(bits[x >> 3] & ~(1u << (x & 7)));
          }
        }
        planes[p].plane.mask = planes[p].mask.view();
      } else {  // measured: below the white level
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x) masks[p].at(x, y) = data[p].at(x, y) < white[p] ? 1 : 0;
        }
      }
    }
    const Grid<double> cF = PlainContrast(data[0], mp, 1);
    const Grid<double> cA = PlainContrast(data[1], mp, 2);
    const Grid<double> cB = PlainContrast(data[2], mp, 2);
    Grid<uint8_t> expected(c.width, c.height);
    for (size_t i = 0; i < expected.v.size(); ++i) {
      const double v = std::clamp(255 * cF.v[i] * (1 - std::fabs(cA.v[i] - cB.v[i])), 0.0, 255.0);
      expected.v[i] = masks[0].v[i] && masks[1].v[i] && masks[2].v[i] ? static_cast<uint8_t>(v) : 0;
    }
    int nonZero = 0;
    for (uint8_t v : expected.v) nonZero += v != 0 ? 1 : 0;
    if (c.width >= 9 && c.height >= 9) {
      EXPECT_GT(nonZero, 0) << c.width << " x " << c.height;
    }

    for (const bool avx2 : {true, false})
      for (const Sharing& sharing : kSharings) {
        DisableAvx2ForTesting(!avx2);
        SetWorkerThreadCount(sharing.threads);
        std::optional<WorkersHeldBusy> held;
        if (sharing.callerAlone) held.emplace();
        DualPixelStage stage;
        stage.width = c.width;
        stage.height = c.height;
        stage.mapParams = mp;
        stage.planeFull = MakePlane(planes[0].plane.data, 1, 0);
        stage.planeA = MakePlane(planes[1].plane.data, 1, 0);
        stage.planeB = MakePlane(planes[2].plane.data, 1, 0);
        DualPixelPlane* own[3] = {&stage.planeFull, &stage.planeA, &stage.planeB};
        for (int p = 0; p < 3; ++p) {
          own[p]->params = planes[p].plane.params;
          own[p]->mask = planes[p].plane.mask;
        }
        Plane<uint8_t> map = Plane<uint8_t>::Create(size_t(c.width), size_t(c.height));
        // Fresh blocks hold floats and doubles near their largest: a ring row read before it is made shows.
        FillBlocksForTesting(0x7f);
        BuildContrastMap(stage, nullptr, map.view());
        FillBlocksForTesting(-1);
        int differ = 0;
        for (int y = 0; y < c.height; ++y)
          for (int x = 0; x < c.width; ++x) differ += map.row(size_t(y))[x] != expected.at(x, y) ? 1 : 0;
        EXPECT_EQ(differ, 0) << c.width << " x " << c.height << ", " << sharing << ", AVX2 " << avx2;
      }
  }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
}

// The lane kernels against their plain loops, bit for bit, on widths around the lane count and odd ones,
// with and without AVX2. Terms of very unequal size make any other order of the additions show, and the
// columns outside the written range must keep their sentinel.
TEST(DualPixelRowPasses, LaneKernelsAddInThePlainLoopsOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  auto value = [&] { return std::ldexp(unit(rng), exponent(rng)); };
  const double sentinel = -12345.5;
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const int width : {1, 6, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 203}) {
      std::vector<float> src(size_t(width) + 8);
      for (float& v : src) v = static_cast<float>(value());
      const struct {
        int first, end, offset, taps;
      } filters[] = {{3, width - 3, 3, 7}, {4, width - 4, 4, 9}, {7, width - 8, 7, 16}, {0, width, 0, 1}};
      for (const auto& f : filters) {
        std::vector<double> weights(size_t(f.taps));
        for (double& w : weights) w = value();
        std::vector<float> narrowWeights(weights.begin(), weights.end());
        std::vector<double> wide(size_t(width), sentinel);
        std::vector<float> narrow(size_t(width), static_cast<float>(sentinel));
        Vectorised([&] {
          FilterRow(src.data(), wide.data(), f.first, f.end, f.offset, f.taps, [&](int j) { return weights[j]; });
          FilterRow(src.data(), narrow.data(), f.first, f.end, f.offset, f.taps,
                    [&](int j) { return narrowWeights[j]; });
        });
        for (int x = 0; x < width; ++x) {
          double expectWide = sentinel;
          float expectNarrow = static_cast<float>(sentinel);
          if (x >= f.first && x < f.end) {
            expectWide = 0.0;
            expectNarrow = 0.0f;
            for (int j = 0; j < f.taps; ++j) {
              expectWide += double(src[size_t(x - f.offset + j)]) * weights[size_t(j)];
              expectNarrow += src[size_t(x - f.offset + j)] * narrowWeights[size_t(j)];
            }
          }
          EXPECT_TRUE(same(wide[size_t(x)], expectWide)) << "width " << width << " taps " << f.taps << " x " << x;
          EXPECT_TRUE(same(narrow[size_t(x)], expectNarrow)) << "width " << width << " taps " << f.taps << " x " << x;
        }
      }
      for (const int count : {1, 5, 7, 9}) {
        std::vector<std::vector<double>> rows(size_t(count), std::vector<double>(size_t(width), 0.0));
        std::vector<const double*> pointers;
        for (auto& row : rows) {
          for (double& v : row) v = value();
          pointers.push_back(row.data());
        }
        // One row of zeros of both signs: the sum starts from +0 as the plain loop does.
        if (count == 1) std::fill(rows[0].begin(), rows[0].end(), -0.0);
        std::vector<double> sum(size_t(width), sentinel);
        const int first = std::min(2, width), end = std::max(first, width - 1);
        Vectorised([&] { SumRows(pointers.data(), count, sum.data(), first, end); });
        for (int x = 0; x < width; ++x) {
          double expected = sentinel;
          if (x >= first && x < end) {
            expected = 0.0;
            for (int i = 0; i < count; ++i) expected += rows[size_t(i)][size_t(x)];
          }
          EXPECT_TRUE(same(sum[size_t(x)], expected)) << "width " << width << " rows " << count << " x " << x;
        }
      }
    }
  }
  DisableAvx2ForTesting(false);
}

int16_t TruncSat(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

TEST(DualPixelRowPasses, RefocusMatchesTheWholePlaneWeightAndMix) {
  // The host's samples: a level drawn from [low, high] plus the black level of the pixel's phase, wrapped
  // to 16 bits as the host holds it. The wide levels reach every 16-bit sample: a half then meets the hold
  // at -32768 as its level comes off, the mix its saturation, and the sum its wrap both ways.
  struct Levels {
    int32_t black[4];
    int low, high;
  };
  const Levels usual{{2047, 64, 0, 1500}, -400, 16000};
  const Levels wide{{30000, 0, 65535, 7}, -32768, 32767};
  const struct {
    int width, height;
    double shift;
    const Levels* levels = nullptr;
    double kcrosstalk = 0.14;
  } cases[] = {{23, 17, 2.9},
               {40, 61, -3.0},
               {6, 4, 0.0},
               {5, 9, 1.0},
               {64, 33, -7.5},
               // One row inside the mean's reach; and rows enough for several runs on each thread count.
               {31, 5, 1.5},
               {37, 300, -2.9},
               // B moved by the width or more: every column takes an edge pair.
               {3, 5, -9.0},
               {7, 3, 8.2},
               {47, 21, 4.0, &wide},
               {30, 7, -2.0, &wide},
               {15, 6, 0.0, &wide},
               // A crosstalk so large that the mix overflows: infinities held to the 16-bit range, and
               // their difference, not a number, giving 0.
               {31, 40, 2.0, &wide, 1e308}};
  std::mt19937 rng(148);
  const DualPixelMapParams mp = MapParams();
  for (const auto& c : cases) {
    const int w = c.width, h = c.height;
    const Levels& levels = c.levels ? *c.levels : usual;
    const int32_t(&black)[4] = levels.black;
    std::uniform_int_distribution<int> byte(0, 255), sample(levels.low, levels.high);
    Grid<uint8_t> contrast(w, h), displacement(w, h);
    Grid<int16_t> hostA(w, h), hostB(w, h), a(w, h), b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        contrast.at(x, y) = uint8_t(byte(rng));
        displacement.at(x, y) = uint8_t(byte(rng));
        const int32_t level = black[BayerPhase(x, y)];
        hostA.at(x, y) = static_cast<int16_t>(sample(rng) + level);
        hostB.at(x, y) = static_cast<int16_t>(sample(rng) + level);
        // The halves as the mix sees them: the level off, held to 16 bits.
        a.at(x, y) = static_cast<int16_t>(std::clamp(hostA.at(x, y) - level, -32768, 32767));
        b.at(x, y) = static_cast<int16_t>(std::clamp(hostB.at(x, y) - level, -32768, 32767));
      }
    // The weight, then its 5 x 5 mean at samples 2 or more from every edge (rows filtered, then added).
    Grid<double> weight(w, h);
    for (size_t i = 0; i < weight.v.size(); ++i) {
      const double d = static_cast<int8_t>(displacement.v[i]) / 127.0 * 6;
      weight.v[i] = (1 - std::fabs(d - c.shift) / mp.displacementZerocross) * contrast.v[i] / 255;
    }
    Grid<double> smooth = weight;
    const int rad = mp.displacementLpf.reach(), k = 2 * rad + 1;
    for (int y = rad; y < h - rad; ++y)
      for (int x = rad; x < w - rad; ++x) {
        double total = 0.0;
        for (int i = 0; i < k; ++i) {
          double across = 0.0;
          for (int j = 0; j < k; ++j) across += weight.at(x - rad + j, y - rad + i) * (1.0 / (k * k));
          total += across;
        }
        smooth.at(x, y) = total;
      }
    const double kcrosstalk = c.kcrosstalk;
    const int s = 2 * static_cast<int>(std::round(c.shift / 2));
    Grid<int16_t> expectA(w, h), expectB(w, h), expectOut(w, h);
    int notNumbers = 0, infinite = 0;
    for (int y = 0; y < h; ++y) {
      std::vector<int16_t> adjusted(static_cast<size_t>(w));
      for (int x = 0; x < w; ++x) {
        const double kk = kcrosstalk * smooth.at(x, y);
        double g1 = 1, g2 = 0;
        if (kk > 0) {
          g1 = 1 + kk;
          g2 = -kk;
        } else if (kk < 0) {
          g1 = (1 - kk) / (1 - 2 * kk);
          g2 = kk / (2 * kk - 1);
        }
        const double av = a.at(x, y), bv = b.at(x, y);
        for (const double mixed : {av * g1 + bv * g2, av * g2 + bv * g1}) {
          notNumbers += std::isnan(mixed) ? 1 : 0;
          infinite += std::isinf(mixed) ? 1 : 0;
        }
        expectA.at(x, y) = TruncSat(av * g1 + bv * g2);
        adjusted[size_t(x)] = TruncSat(av * g2 + bv * g1);
      }
      for (int x = 0; x < w; ++x) {
        // Columns without a source repeat the nearest pair of the same colours.
        int src = x - s;
        while (src < 0) src += 2;
        while (src >= w) src -= 2;
        expectB.at(x, y) = adjusted[size_t(src)];
        // The sum wraps to 16 bits, then takes the black level back and stops at 0.
        const int16_t sum = static_cast<int16_t>(expectA.at(x, y) + expectB.at(x, y));
        expectOut.at(x, y) = static_cast<int16_t>(std::clamp(sum + black[BayerPhase(x, y)], 0, 32767));
      }
    }
    if (c.kcrosstalk > 1e300) {
      EXPECT_GT(notNumbers, 0);
      EXPECT_GT(infinite, 0);
    }

    for (const bool avx2 : {true, false})
      for (const Sharing& sharing : kSharings) {
        DisableAvx2ForTesting(!avx2);
        SetWorkerThreadCount(sharing.threads);
        std::optional<WorkersHeldBusy> held;
        if (sharing.callerAlone) held.emplace();
        Plane<int16_t> pa = Plane<int16_t>::Create(size_t(w), size_t(h)),
                       pb = Plane<int16_t>::Create(size_t(w), size_t(h));
        Plane<int16_t> out = Plane<int16_t>::Create(size_t(w), size_t(h));
        Plane<uint8_t> cm = Plane<uint8_t>::Create(size_t(w), size_t(h)),
                       dm = Plane<uint8_t>::Create(size_t(w), size_t(h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            pa.row(size_t(y))[x] = hostA.at(x, y);
            pb.row(size_t(y))[x] = hostB.at(x, y);
            cm.row(size_t(y))[x] = contrast.at(x, y);
            dm.row(size_t(y))[x] = displacement.at(x, y);
          }
        DualPixelStage stage;
        stage.width = w;
        stage.height = h;
        stage.mapParams = mp;
        stage.contrastMap = cm.view();
        stage.displacementMap = dm.view();
        stage.refocusParams.shift = c.shift;
        stage.refocusParams.kcrosstalk = kcrosstalk;
        ASSERT_EQ(RefocusPlanes(stage, {pa.view(), pb.view(), black}, nullptr, out.view()), Status::kOk);
        int differ = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) differ += out.row(size_t(y))[x] != expectOut.at(x, y) ? 1 : 0;
        EXPECT_EQ(differ, 0) << w << " x " << h << ", shift " << c.shift << ", " << sharing << ", AVX2 " << avx2;
      }
  }
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
}

// The displacement map, a whole plane at a time and one offset at a time: A' and B' as whole float planes
// (binomial with a border of 0, then the 16 taps in single precision), each block's two curves summed
// window row by window row (a row's columns from 0, then the rows' sums in order), the curves' minima
// chosen, the lattice spread to pixels. Counts the blocks that took the wider window.
struct PlainDisplacement {
  Grid<uint8_t> map;
  int widerWindows = 0, skipped = 0;
};

Grid<float> PlainFiltered(const Grid<int16_t>& in, const double taps64[16]) {
  const int w = in.w, h = in.h;
  const Grid<float> smooth = PlainBinomial(in);
  Grid<float> out = smooth;
  for (int y = 0; y < h; ++y)
    for (int x = 7; x < w - 8; ++x) {
      float sum = 0.0f;
      for (int t = 0; t < 16; ++t) sum += smooth.at(x - 7 + t, y) * static_cast<float>(taps64[t]);
      out.at(x, y) = sum;
    }
  return out;
}

struct PlainCurve {
  double floor, position;
};
PlainCurve PlainMinimum(const double* s) {
  double bestConfidence = -1;
  std::vector<PlainCurve> found;
  std::vector<double> confidences;
  for (int t = 1; t <= 10; ++t) {
    if (!(s[t - 1] >= s[t] && s[t] <= s[t + 1])) continue;
    const double depth = std::max(s[t - 1], s[t + 1]) - s[t];
    if (depth == 0) continue;
    const double floor = s[t] - std::fabs(s[t - 1] - s[t + 1]) / 2;
    const double confidence = depth / std::max(floor, 1.0 / 1024);
    found.push_back({floor, (t - 6) + (s[t - 1] - s[t + 1]) / 2 / depth});
    confidences.push_back(confidence);
    bestConfidence = std::max(bestConfidence, confidence);
  }
  if (found.empty()) return {-1, 5};
  int chosen = -1;
  for (size_t i = 0; i < found.size(); ++i)
    if (confidences[i] > bestConfidence / 2 &&
        (chosen < 0 || std::fabs(found[i].position) < std::fabs(found[size_t(chosen)].position)))
      chosen = int(i);
  return found[size_t(chosen)];
}

PlainDisplacement PlainDisplacementMap(const Grid<int16_t>& a, const Grid<int16_t>& b, const Grid<uint8_t>& contrast,
                                       const DualPixelMapParams& mp, bool border) {
  const int w = a.w, h = a.h, nw = mp.displacementNw, h1 = nw / 2;
  const int w1 = int(std::floor(h1 + mp.displacementNs)), w2 = int(std::floor(nw + mp.displacementNs));
  const Grid<float> fa = PlainFiltered(a, mp.displacementBpf), fb = PlainFiltered(b, mp.displacementBpf);
  PlainDisplacement result{Grid<uint8_t>(w, h, 0)};
  Grid<double> grid(std::max(w / nw, 1), std::max(h / nw, 1), 0.0);
  // The two curves of the window of 2 rows + 1 rows and 2 cols + 1 columns, sums over n columns.
  auto match = [&](int xc, int yc, int rows, int cols, int n) {
    const int base = (2 * cols + 1 - n) / 2;
    double s0[12] = {}, s1[12] = {};
    for (int r = 0; r < 2 * rows + 1; ++r) {
      const int y = yc - rows + r, x0 = xc - cols;
      for (int t = 0; t < 12; ++t) {
        const int d = t - 6;
        double even = 0, odd = 0;
        for (int j = 0; j < n; ++j) {
          even += std::fabs(double(fa.at(x0 + j + base + d, y)) - double(fb.at(x0 + j + base - d, y)));
          odd += std::fabs(double(fa.at(x0 + j + base + d, y)) - double(fb.at(x0 + j + base - 1 - d, y)));
        }
        s0[t] += even;
        s1[t] += odd;
      }
    }
    const PlainCurve c0 = PlainMinimum(s0), c1 = PlainMinimum(s1);
    return std::pair<bool, double>{c0.floor >= 0 && c1.floor >= 0, (2 * c0.position + 2 * c1.position + 1) / 2};
  };
  for (int yc = h1; yc < h - h1; yc += nw)
    for (int xc = w1; xc < w - w1; xc += nw) {
      double value = border ? -47 : 0;
      if (contrast.at(xc, yc) / 255.0 < mp.displacementMincon) {
        ++result.skipped;
      } else {
        auto m = match(xc, yc, h1, w1, nw);
        if (!m.first && yc >= nw && yc < h - nw && xc >= w2 && xc < w - w2) {
          ++result.widerWindows;
          m = match(xc, yc, nw, w2, 2 * nw);
        }
        if (m.first) value = m.second;
      }
      grid.at(xc / nw, yc / nw) = value;
    }
  for (int yb = h1; yb < h - h1 - nw; yb += nw)
    for (int xb = w1; xb < w - w1 - nw; xb += nw)
      for (int i = 0; i < nw; ++i)
        for (int j = 0; j < nw; ++j) {
          const double wx = double(j) / nw, wy = double(i) / nw;
          const int gx = xb / nw, gy = yb / nw;
          double v = grid.at(gx, gy) * (1 - wx) * (1 - wy) + grid.at(gx + 1, gy) * wx * (1 - wy) +
                     grid.at(gx, gy + 1) * (1 - wx) * wy + grid.at(gx + 1, gy + 1) * wx * wy;
          if (border) v = grid.at(gx, gy);
          v = v * 127 / 6;
          if (border)
            v = v > 127 ? 127 : v <= -800 ? -128 : v <= -128 ? -127 : v;
          else
            v = std::clamp(v, -128.0, 127.0);
          result.map.at(xb + j, yb + i) = static_cast<uint8_t>(static_cast<int8_t>(std::trunc(v)));
        }
  if (border) {
    int lastRow = h1, lastCol = w1;
    while (lastRow + nw < h - h1) lastRow += nw;
    while (lastCol + nw < w - w1) lastCol += nw;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (y < h1 || y >= lastRow || x < w1 || x >= lastCol) result.map.at(x, y) = 128;
  }
  return result;
}

TEST(DualPixelRowPasses, DisplacementMapMatchesTheWholePlaneMatcher) {
  const struct {
    int width, height;
    bool border;
  } cases[] = {{203, 131, false},
               {61, 500, true},
               {400, 233, false},
               {37, 29, true},
               {19, 7, false},
               {13, 40, true},
               // Block rows without a block column: each such row is 0 from end to end.
               {20, 40, false},
               // 16 and 31 lattice rows: the matcher deals its rows out in 16 parts, and only a count near a
               // multiple of 16 puts rows in the last part (of 31 rows, one: the last lattice row, which only
               // the spread between the corners shows, not the border scale)
               {53, 112, false},
               {29, 220, false}};
  DualPixelMapParams mp = MapParams();
  const double taps[16] = {1, 5, 8, 8, 8, 8, 5, 1, -1, -5, -8, -8, -8, -8, -5, -1};
  for (int t = 0; t < 16; ++t) mp.displacementBpf[t] = taps[t] / 64;
  mp.displacementNw = 7;
  mp.displacementNs = 6;
  mp.displacementMincon = 0.15;
  std::mt19937 rng(146);
  int widerWindows = 0, skipped = 0;
  for (const auto& c : cases) {
    const int w = c.width, h = c.height;
    // A coarse texture, B the same texture moved by a shift that changes down the frame, both with noise;
    // a third of the tiles of 26 x 12 samples flat, where the narrow window finds no minimum and the wide
    // one may reach texture; contrast bytes across the whole range, so that some blocks are not matched.
    std::uniform_int_distribution<int> level(0, 6000), noise(-300, 300), byte(0, 255);
    std::vector<int> texture(size_t(w + 40) * size_t(h));
    for (int& v : texture) v = level(rng);
    Grid<int16_t> a(w, h), b(w, h);
    Grid<uint8_t> contrast(w, h);
    for (int y = 0; y < h; ++y) {
      const int shift = (y / 16) % 7 - 3;
      for (int x = 0; x < w; ++x) {
        const auto at = [&](int col) { return texture[size_t(y) * size_t(w + 40) + size_t(col + 20) / 2]; };
        const bool flat = (x / 26 + y / 12) % 3 == 0;
        a.at(x, y) = int16_t(flat ? 1000 : at(x) + noise(rng));
        b.at(x, y) = int16_t(flat ? 1000 : at(x + shift) + noise(rng));
        contrast.at(x, y) = uint8_t(byte(rng));
      }
    }
    const PlainDisplacement expected = PlainDisplacementMap(a, b, contrast, mp, c.border);
    widerWindows += expected.widerWindows;
    skipped += expected.skipped;

    for (const bool avx2 : {true, false})
      for (const Sharing& sharing : kSharings) {
        DisableAvx2ForTesting(!avx2);
        SetWorkerThreadCount(sharing.threads);
        std::optional<WorkersHeldBusy> held;
        if (sharing.callerAlone) held.emplace();
        Plane<int16_t> pa = Plane<int16_t>::Create(size_t(w), size_t(h)),
                       pb = Plane<int16_t>::Create(size_t(w), size_t(h));
        Plane<uint8_t> cm = Plane<uint8_t>::Create(size_t(w), size_t(h));
        Plane<uint8_t> map = Plane<uint8_t>::Create(size_t(w), size_t(h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            pa.row(size_t(y))[x] = a.at(x, y);
            pb.row(size_t(y))[x] = b.at(x, y);
            cm.row(size_t(y))[x] = contrast.at(x, y);
            map.row(size_t(y))[x] = 77;  // every sample must be written
          }
        DualPixelStage stage;
        stage.width = w;
        stage.height = h;
        stage.mapParams = mp;
        stage.borderMode = c.border ? 1 : 0;
        stage.planeA = MakePlane(pa.view(), 0, 0);
        stage.planeB = MakePlane(pb.view(), 0, 0);
        stage.contrastMap = cm.view();
        BuildDisplacementMap(stage, map.view());
        int differ = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) differ += map.row(size_t(y))[x] != expected.map.at(x, y) ? 1 : 0;
        EXPECT_EQ(differ, 0) << w << " x " << h << ", " << sharing << ", AVX2 " << avx2;
      }
  }
  // The cases reach both windows and the blocks without contrast enough.
  EXPECT_GT(widerWindows, 100);
  EXPECT_GT(skipped, 100);
  DisableAvx2ForTesting(false);
  SetWorkerThreadCount(0);
}

// A hand-worked case of the matcher. Every row of A is a sampled sine of period 16 and B is A moved s
// columns (B[x] = A[x + s]); the smoothing and the row filter keep both, so inside the frame B' = A'
// moved by s. For s = 2 the even curve is 0 at d = 1 and equal at d = 0 and d = 2 (the same pairs), so
// its minimum lies at 1 exactly; the odd curve pairs columns 1 - 2d apart around one centre, so it is
// proportional to |sin(pi (1 - 2d) / 16)|: its only minima are the equal ones at d = 0 and 1, of equal
// depth, both at 0.5. The block is (2 + 2) / 2 = 2 and its centre pixel trunc(2 * 127 / 6) = 42; s = -2
// gives -42 (byte 214) the same way. A block without contrast enough is 0, or byte 128 on the border
// scale.
TEST(DualPixelRowPasses, DisplacementOfAHalfMovedTwoColumns) {
  const int w = 120, h = 47, nw = 7, h1 = 3, w1 = 9;
  DualPixelMapParams mp = MapParams();
  const double taps[16] = {1, 5, 8, 8, 8, 8, 5, 1, -1, -5, -8, -8, -8, -8, -5, -1};
  for (int t = 0; t < 16; ++t) mp.displacementBpf[t] = taps[t] / 64;
  mp.displacementNw = nw;
  mp.displacementNs = 6;
  mp.displacementMincon = 0.15;
  const double pi = std::acos(-1.0);
  const auto texture = [&](int x) { return int16_t(std::lround(4000 + 3000 * std::sin(2 * pi * x / 16 + 0.3))); };
  // The block centres whose windows (27 columns, 2 more for the move) lie where both filtered halves hold
  // the sine: the rows' filter reaches 7 columns left and 8 right of a column, the smoothing one more.
  const auto inside = [&](int xc) { return xc - 13 - 2 >= 8 && xc + 13 + 2 < w - 9; };
  const auto lowContrast = [](int xc, int yc) { return (xc / nw + yc / nw) % 4 == 3; };
  for (const int s : {2, -2})
    for (const bool border : {false, true})
      for (const bool avx2 : {true, false}) {
        DisableAvx2ForTesting(!avx2);
        Plane<int16_t> pa = Plane<int16_t>::Create(size_t(w), size_t(h)),
                       pb = Plane<int16_t>::Create(size_t(w), size_t(h));
        Plane<uint8_t> cm = Plane<uint8_t>::Create(size_t(w), size_t(h)),
                       map = Plane<uint8_t>::Create(size_t(w), size_t(h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            pa.row(size_t(y))[x] = texture(x);
            pb.row(size_t(y))[x] = texture(x + s);
            cm.row(size_t(y))[x] = lowContrast(x, y) ? 30 : 200;  // 30 / 255 lies below 0.15
          }
        DualPixelStage stage;
        stage.width = w;
        stage.height = h;
        stage.mapParams = mp;
        stage.borderMode = border ? 1 : 0;
        stage.planeA = MakePlane(pa.view(), 0, 0);
        stage.planeB = MakePlane(pb.view(), 0, 0);
        stage.contrastMap = cm.view();
        BuildDisplacementMap(stage, map.view());
        int checked = 0;
        // A block origin's pixel is its own block's value alone (the other corners weigh 0).
        for (int yc = h1; yc < h - h1 - nw; yc += nw)
          for (int xc = w1; xc < w - w1 - nw; xc += nw) {
            if (!inside(xc)) continue;
            const int want = lowContrast(xc, yc) ? (border ? 128 : 0) : s > 0 ? 42 : 214;
            EXPECT_EQ(map.row(size_t(yc))[xc], want)
                << "s " << s << " border " << border << " block " << xc << ", " << yc;
            ++checked;
          }
        EXPECT_GT(checked, 30);
      }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::dualpixel
