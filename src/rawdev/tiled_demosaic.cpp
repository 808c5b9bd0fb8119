// The passes of the tiled demosaic over the sites of the interior: the green estimate, then red, blue,
// the refined green and the chroma filter together.
#include "rawdev/tiled_demosaic.h"

#include <algorithm>
#include <cstdlib>

#include "core/row_bands.h"

namespace xel::rawdev {
namespace {

// The branches compare against kThreshold - 1, so a difference of 31 already decides; the blends
// below see at most 30, which moves their weight by no more than 15 of 16.
constexpr int32_t kThreshold = 32;      // gradient difference at which one direction alone is taken
constexpr int32_t kVerticalWeight = 0;  // of the vertical gradient, in 32nds
constexpr int32_t kGreenGain = 1024;    // of the green refinement, 1024 = 1.0

int32_t Clamp(int32_t v) { return std::clamp(v, 0, 32767); }

enum class SiteKind { kG1, kR, kB, kG2 };

// A plane read around one site.
class Around {
 public:
  // The stride counts samples, not bytes, since it indexes an int16_t pointer. The filters read up
  // to two samples away in each direction, so the centre must lie at least two inside the plane.
  Around(const int16_t* centre, ptrdiff_t stride) : p_(centre), stride_(stride) {}
  int32_t operator()(int dy, int dx) const { return p_[dy * stride_ + dx]; }

 private:
  const int16_t* p_;
  ptrdiff_t stride_;
};

Around At(PlaneView<const int16_t> plane, size_t x, size_t y) { return {plane.row(y) + x, plane.stride()}; }

// The colour of site (x, y).
SiteKind KindAt(size_t x, size_t y) {
  // Even rows alternate G1 and R, odd rows B and G2, counted from the plane's own origin; a
  // shifted view would swap the colours.
  if (y % 2 == 0) return x % 2 == 0 ? SiteKind::kG1 : SiteKind::kR;
  return x % 2 == 0 ? SiteKind::kB : SiteKind::kG2;
}

// Runs the site body over rows 2 .. H - 3 and columns 2 .. W - 3, the pairs of rows in bands. An odd
// width or height ends on a column or row of half cells, which take the rules of their sites.
template <class Body>
void ForSites(size_t width, size_t height, const Body& site) {
  // Rounding up gives an odd height's last row a pair of its own. For height 7, pair 2 offers rows
  // 4 and 5 and the bound y + 3 <= height admits only row 4. Adding on the left keeps the unsigned
  // sizes from wrapping.
  ParallelRows(static_cast<int>((height + 1) / 2), 3, 0, [&](const RowBandJob& band) {
    for (size_t pair = band.firstRow; pair <= band.lastRow; ++pair)
      for (size_t y = 2 * pair; y <= 2 * pair + 1 && y + 3 <= height; ++y)
        for (size_t x = 2; x + 3 <= width; ++x) site(x, y, KindAt(x, y));
  });
}

// For red and blue sites: each direction's estimate is the mean of its two green neighbours plus a
// quarter of the own colour's second difference. With greens 100 and 104, a centre of 210 and 200
// on both sides, lh is 20 and eh is 102 + 5 = 107.
int32_t InterpolatedGreen(const Around& m) {
  // Only samples of the site's own colour are capped; the green neighbours enter at full range.
  const auto limited = [&](int dy, int dx) { return std::min(m(dy, dx), 16383); };
  const int32_t c = limited(0, 0);
  const int32_t lh = 2 * c - limited(0, -2) - limited(0, 2), lv = 2 * c - limited(-2, 0) - limited(2, 0);
  const int32_t gl = m(0, -1), gr = m(0, 1), gu = m(-1, 0), gd = m(1, 0);
  const int32_t gh = std::abs(lh) + std::abs(gl - gr), gv = std::abs(lv) + std::abs(gu - gd);
  const int32_t d = kVerticalWeight * gv / 32 - gh;
  const int32_t eh = Clamp((gl + gr) / 2 + lh / 4), ev = Clamp((gu + gd) / 2 + lv / 4);
  if (d >= kThreshold - 1) return eh;
  if (-d >= kThreshold - 1) return ev;
  // w is the horizontal share in 32nds, 16 being an even mix. For d = -10 it is 16 - (16 + 160) /
  // 32 = 11, so ev gets the other 21.
  const int32_t w = d > 0   ? 16 + (kThreshold / 2 + 16 * d) / kThreshold
                    : d < 0 ? 16 - (kThreshold / 2 - 16 * d) / kThreshold
                            : 16;
  return std::max((eh * w + ev * (32 - w)) >> 5, 0);
}

int32_t RefinedGreen(const Around& m, SiteKind kind) {
  const int32_t c = m(0, 0);
  const int32_t lh = 2 * c - m(0, -2) - m(0, 2), lv = 2 * c - m(-2, 0) - m(2, 0);
  const int32_t gl = m(0, -1), gr = m(0, 1), gu = m(-1, 0), gd = m(1, 0);
  const int32_t d = kVerticalWeight * (std::abs(lv) + std::abs(gu - gd)) / 32 - std::abs(lh) - std::abs(gl - gr);
  const bool decided = d >= kThreshold - 1 || -d >= kThreshold - 1;
  if (kind == SiteKind::kG1 || kind == SiteKind::kG2) {
    // Half the site's own green and half the mean of its four diagonal greens. A clear direction
    // moves s back to c at gain 1.0; otherwise only w sixteenths of the way.
    const int32_t s = (4 * c + m(-1, -1) + m(-1, 1) + m(1, -1) + m(1, 1)) / 8;
    if (decided) return Clamp(s + (((c - s) * kGreenGain) >> 10));
    const int32_t w = (kThreshold / 2 + 16 * std::abs(d)) / kThreshold;
    // With c = 200, diagonals of 100 and |d| = 15, s is 150 and w is 8, giving 175. The product
    // reaches about 15 * 32768 * 1024, which fits 32 bits with room for only about four times the
    // gain.
    return Clamp(s + ((w * (c - s) * kGreenGain) / 16 >> 10));
  }
  // At red and blue sites the start is the plain mean of the four greens, which is then pulled
  // toward the mean of the chosen direction.
  const int32_t a = (gl + gr + gu + gd) / 4;
  const int32_t eh = (gl + gr + 1) / 2, ev = (gu + gd + 1) / 2;
  if (d >= kThreshold - 1) return Clamp(a + (((eh - a) * kGreenGain) >> 10));
  if (-d >= kThreshold - 1) return Clamp(a + (((ev - a) * kGreenGain) >> 10));
  if (d > 0) return Clamp(a + (((eh - a) * ((kThreshold / 2 + 16 * d) / kThreshold) * kGreenGain) / 16 >> 10));
  // For d = -10 the factor is 5 sixteenths: a = 110 and ev = 120 give 113.
  if (d < 0) return Clamp(a + (((ev - a) * ((kThreshold / 2 - 16 * d) / kThreshold) * kGreenGain) / 16 >> 10));
  return Clamp(a);
}

// The magnitude-wise pick among two differences, replaced by the third when that is no larger.
int32_t Pick(int32_t first, int32_t second, int32_t third) {
  // Magnitudes decide but the sign is kept. Ties go to the first of the pair, then to the third:
  // Pick(-5, 8, 5) is 5.
  const int32_t chosen = std::abs(first) <= std::abs(second) ? first : second;
  return std::abs(chosen) >= std::abs(third) ? third : chosen;
}

struct Rgb {
  int32_t r, g1, g2, b;
};

// Works from low-pass estimates of the raw mosaic; the demosaiced w1, w2 and w3 (red, refined
// green, blue) supply the luma, and w2 also the site's own green plane.
Rgb ChromaFiltered(const Around& m, SiteKind kind, int32_t w1, int32_t w2, int32_t w3) {
  const int32_t c = m(0, 0);
  // The weights 1, 6, 1 down each of two columns sum to 16, hence the shift by 4; s9 applies them
  // both ways, summing to 64. Each estimate covers sites of a single colour.
  const int32_t h6 = std::max((m(-2, -1) + m(2, -1) + m(-2, 1) + m(2, 1) + 6 * (m(0, -1) + m(0, 1))) >> 4, 0);
  const int32_t v6 = std::max((m(-1, -2) + m(-1, 2) + m(1, -2) + m(1, 2) + 6 * (m(-1, 0) + m(1, 0))) >> 4, 0);
  int32_t s9 = 0;
  for (int dy = -2; dy <= 2; dy += 2)
    for (int dx = -2; dx <= 2; dx += 2) s9 += m(dy, dx) * (dy == 0 ? 6 : 1) * (dx == 0 ? 6 : 1);
  s9 = std::max(s9 >> 6, 0);
  const int32_t diagonals = m(-1, -1) + m(-1, 1) + m(1, -1) + m(1, 1);
  const int32_t d4 = std::max(diagonals >> 2, 0);
  const bool greenSite = kind == SiteKind::kG1 || kind == SiteKind::kG2;
  const int32_t g =
      greenSite ? std::max((4 * c + diagonals) / 8, 0) : std::max((m(0, -1) + m(0, 1) + m(-1, 0) + m(1, 0)) / 4, 0);
  const bool vertical = std::abs(2 * c - m(-2, 0) - m(2, 0)) + std::abs(m(-1, 0) - m(1, 0)) <
                        std::abs(2 * c - m(0, -2) - m(0, 2)) + std::abs(m(0, -1) - m(0, 1));
  int32_t x1, x2, p, q;
  bool firstIsRed;
  if (greenSite) {
    // At a green site v6 and h6 are the two chroma colours and d4 and s9 two greens. At a red or
    // blue site s9 is the own colour, d4 the opposite one, and h6 and v6 are green. firstIsRed
    // records which colour x1 holds.
    x1 = v6, x2 = h6, p = vertical ? d4 : s9, q = vertical ? s9 : d4;
    firstIsRed = kind == SiteKind::kG2;
  } else {
    x1 = s9, x2 = d4, p = vertical ? h6 : v6, q = vertical ? v6 : h6;
    firstIsRed = kind == SiteKind::kR;
  }
  const int32_t a1 = x1 - p, a2 = x1 - q, a3 = x1 - g;
  const int32_t b1 = x2 - q, b2 = x2 - p, b3 = x2 - g;
  int32_t da = a1, db = b1;
  // The directional pair stands only if its total magnitude is below that of the pair against g.
  // Otherwise each colour picks by itself: x1 = 140, x2 = 120, p = 100, q = 110, g = 128 give 50
  // against 20, then da = 12 and db = -8.
  if (std::abs(a1) + std::abs(b1) >= std::abs(a3) + std::abs(b3)) da = Pick(a1, a2, a3), db = Pick(b1, b2, b3);
  const int32_t dR = firstIsRed ? da : db, dB = firstIsRed ? db : da;
  const int32_t cr = std::clamp((g + 2048 * dR - 333 * dB) / 4096, -16384, 16383);
  const int32_t cb = std::clamp((g + 2048 * dB - 691 * dR) / 4096, -16384, 16383);
  // The weights sum to 4096, so equal inputs come back as the luma unchanged.
  const int32_t y = std::min((1224 * w1 + 2404 * w2 + 468 * w3) / 4096, 32767);
  // 16384 stands for 1.0. The limits on y, cr and cb keep these sums within 32 bits, so widening
  // one of them needs wider arithmetic.
  const int32_t r = Clamp((16384 * y + 22929 * cr + 50 * cb) / 16384);
  const int32_t gOut = Clamp((16384 * y - 11751 * cr - 5640 * cb) / 16384);
  const int32_t b = Clamp((16384 * y - 101 * cr + 29040 * cb) / 16384);
  switch (kind) {
    case SiteKind::kG1:
      return {r, w2, gOut, b};
    case SiteKind::kG2:
      return {r, gOut, w2, b};
    default:
      return {r, gOut, gOut, b};
  }
}

}  // namespace

void DemosaicTiled(PlaneView<const uint16_t> mosaicIn, const BayerPlaneSet& out, bool chromaFilter) {
  const size_t width = mosaicIn.width(), height = mosaicIn.height();
  // No site has two neighbours on every side at these sizes, so the output planes stay untouched.
  if (width <= 4 || height <= 4) return;
  // The samples are reread as signed words, so the input must stay at or below 32767; a larger one
  // would turn negative.
  const PlaneView<const int16_t> mosaic(reinterpret_cast<const int16_t*>(mosaicIn.data()), width, height,
                                        mosaicIn.stride());
  Plane<int16_t> green = Plane<int16_t>::Create(width, height);

  // This pass must finish over the whole plane first, because the next one reads the green of
  // neighbouring sites, including those of other bands.
  ForSites(width, height, [&](size_t x, size_t y, SiteKind kind) {
    const Around m = At(mosaic, x, y);
    const bool greenSite = kind == SiteKind::kG1 || kind == SiteKind::kG2;
    green.row(y)[x] = static_cast<int16_t>(greenSite ? m(0, 0) : InterpolatedGreen(m));
  });
  // The colour differences read the green one sample outside the sites: continue it from the nearest.
  FillPlaneFrame(green.view(), 2);

  // Red and blue from the colour differences against that green, the green refined from the mosaic,
  // and the chroma filter, all of one site at a time.
  ForSites(width, height, [&](size_t x, size_t y, SiteKind kind) {
    const Around m = At(mosaic, x, y), g = At(green.view(), x, y);
    const auto d = [&](int dy, int dx) { return m(dy, dx) - g(dy, dx); };
    // Red samples 150 and 160 over greens 100 and 104 differ by 50 and 56; their mean 53 on a
    // green of 110 gives 163.
    const int32_t rowMean = Clamp((d(0, -1) + d(0, 1)) / 2 + g(0, 0));
    const int32_t columnMean = Clamp((d(-1, 0) + d(1, 0)) / 2 + g(0, 0));
    const int32_t diagonal = Clamp((d(-1, -1) + d(-1, 1) + d(1, -1) + d(1, 1)) / 4 + g(0, 0));
    int32_t r = 0, b = 0;
    // All three means are computed at every site, but only those whose neighbours carry the
    // missing colour are used; a measured red or blue is taken as it is.
    switch (kind) {
      case SiteKind::kG1:
        r = rowMean, b = columnMean;
        break;
      case SiteKind::kR:
        r = m(0, 0), b = diagonal;
        break;
      case SiteKind::kB:
        r = diagonal, b = m(0, 0);
        break;
      case SiteKind::kG2:
        r = columnMean, b = rowMean;
        break;
    }
    const int32_t refined = RefinedGreen(m, kind);
    // Without the filter both green planes receive the same refined value.
    const Rgb v = chromaFilter ? ChromaFiltered(m, kind, r, refined, b) : Rgb{r, refined, refined, b};
    out.r.row(y)[x] = static_cast<int16_t>(v.r);
    out.g1.row(y)[x] = static_cast<int16_t>(v.g1);
    out.g2.row(y)[x] = static_cast<int16_t>(v.g2);
    out.b.row(y)[x] = static_cast<int16_t>(v.b);
  });
}

}  // namespace xel::rawdev
