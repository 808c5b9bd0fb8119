// The chroma median: every interior sample of a colour difference becomes the median of its 3 x 3 or
// 5 x 5 window. Both are min/max networks run on a batch of columns at once, so the compiler can widen
// them; any exact median gives the same samples.
#include "rawnr/stages.h"

namespace xel::rawnr {
namespace {

constexpr int kLanes = 64;

inline void Order(int16_t& a, int16_t& b) {
  const int16_t lo = std::min(a, b);
  b = std::max(a, b);
  a = lo;
}

// The median of nine by the classic 19-exchange network.
inline int16_t MedianOf9(int16_t p[9]) {
  Order(p[1], p[2]), Order(p[4], p[5]), Order(p[7], p[8]);
  Order(p[0], p[1]), Order(p[3], p[4]), Order(p[6], p[7]);
  Order(p[1], p[2]), Order(p[4], p[5]), Order(p[7], p[8]);
  Order(p[0], p[3]), Order(p[5], p[8]), Order(p[4], p[7]);
  Order(p[3], p[6]), Order(p[1], p[4]), Order(p[2], p[5]);
  Order(p[4], p[7]), Order(p[4], p[2]), Order(p[6], p[4]);
  Order(p[4], p[2]);
  return p[4];
}

void Median3x3Row(const int16_t* const rows[3], int16_t* out, int w) {
  int16_t lanes[9][kLanes];
  for (int x0 = 1; x0 < w - 1; x0 += kLanes) {
    const int n = std::min(kLanes, w - 1 - x0);
    for (int j = 0; j < 9; ++j) {
      const int16_t* src = rows[j / 3] + x0 + j % 3 - 1;
      for (int i = 0; i < n; ++i) lanes[j][i] = src[i];
    }
    for (int i = 0; i < n; ++i) {
      int16_t p[9];
      for (int j = 0; j < 9; ++j) p[j] = lanes[j][i];
      out[x0 + i] = MedianOf9(p);
    }
  }
}

// The median of 25 by forgetful selection: of a set of 14, the least and the greatest cannot be the
// median; each is dropped and the next sample joins, until three remain, whose middle is the median.
void Median5x5Row(const int16_t* const rows[5], int16_t* out, int w) {
  int16_t v[14][kLanes];
  for (int x0 = 2; x0 < w - 2; x0 += kLanes) {
    const int n = std::min(kLanes, w - 2 - x0);
    auto load = [&](int slot, int j) {
      const int16_t* src = rows[j / 5] + x0 + j % 5 - 2;
      for (int i = 0; i < n; ++i) v[slot][i] = src[i];
    };
    for (int j = 0; j < 14; ++j) load(j, j);
    int m = 14;
    for (int next = 14;; ++next) {
      for (int s = 1; s < m; ++s)
        for (int i = 0; i < n; ++i) Order(v[0][i], v[s][i]);
      for (int s = 1; s < m - 1; ++s)
        for (int i = 0; i < n; ++i) Order(v[s][i], v[m - 1][i]);
      if (next == 25) break;
      load(0, next);
      --m;
    }
    for (int i = 0; i < n; ++i) out[x0 + i] = v[1][i];
  }
}

}  // namespace

bool MedianFilterPlane(ConstView16 src, View16 dst, bool threeByThree, const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const int w = static_cast<int>(src.width());
  const int h = static_cast<int>(src.height());
  const int r = threeByThree ? 1 : 2;
  ForRows(r, h - r, src.width(), cancel, [&](int y) {
    if (threeByThree) {
      const int16_t* rows[3] = {src.row(y - 1), src.row(y), src.row(y + 1)};
      Median3x3Row(rows, dst.row(y), w);
    } else {
      const int16_t* rows[5] = {src.row(y - 2), src.row(y - 1), src.row(y), src.row(y + 1), src.row(y + 2)};
      Median5x5Row(rows, dst.row(y), w);
    }
  });
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
