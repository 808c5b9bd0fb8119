// From the faces' light maps to the full-size maps. The faces merge by their per-pixel maximum; the gain
// is formed at level 3 from the two diffuse lights (1024 = no change); the rectangle where anything
// happens, with a margin of 5 level-3 pixels, is carried up to full size with one guided pass per level,
// so that the maps follow the picture's edges; the rest of the maps is neutral.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/fixed_point.h"
#include "core/rows.h"
#include "core/thread_pool.h"
#include "facerelighting/asf_main.h"
#include "facerelighting/relight_stages.h"
#include "facerelighting/resample.h"

namespace xel::facerelighting {
namespace {

constexpr int32_t kNeutralGain = 1024;
constexpr double kSecondLightShare = 384.0 / 1024;  // the second diffuse light darkens
constexpr int kMargin = 5;

struct Rect {
  int x, y, width, height;
};

// The rectangle of the level-3 maps outside which the gain is 1024 and the second light 0, with its
// margin; none when nothing is lit.
std::optional<Rect> FindActiveRect(const Plane<uint16_t>& gain, const Plane<uint16_t>& second) {
  const int w = int(gain.width()), h = int(gain.height());
  const auto quiet = [&](int x, int y) { return gain.row(y)[x] == kNeutralGain && second.row(y)[x] == 0; };
  const auto quietRow = [&](int y) {
    for (int x = 0; x < w; ++x)
      if (!quiet(x, y)) return false;
    return true;
  };
  int top = 0;
  while (top < h && quietRow(top)) ++top;
  if (top == h) return std::nullopt;
  int bottom = h - 1;
  while (quietRow(bottom)) --bottom;
  const auto quietColumn = [&](int x) {
    for (int y = top; y <= bottom; ++y)
      if (!quiet(x, y)) return false;
    return true;
  };
  int left = 0;
  while (quietColumn(left)) ++left;
  int right = w - 1;
  while (quietColumn(right)) --right;
  // The quiet rows and columns next to the active ones belong to the region.
  const int y0 = top > 0 ? top - 1 : 0, yb = bottom < h - 1 ? bottom + 1 : h;
  const int x0 = left > 0 ? left - 1 : 0, xr = right < w - 1 ? right + 1 : w;
  Rect r{std::max(x0 - kMargin, 0), std::max(y0 - kMargin, 0), std::min(xr - x0 + 1 + 2 * kMargin, w),
         std::min(yb - y0 + 1 + 2 * kMargin, h)};
  if (r.x + r.width > w - 1) r.x = 0, r.width = w;
  if (r.y + r.height > h - 1) r.y = 0, r.height = h;
  return r;
}

Plane<uint16_t> Crop(const Plane<uint16_t>& plane, const Rect& r) {
  return ClonePlane(plane.view().crop(r.x, r.y, r.width, r.height));
}

// Guides over a rectangle of a level: views where it lies inside, an edge-replicated copy where not.
struct GuideRect {
  FaceSet copy;
  GuideViews views;
};

template <class T>
void CopyClamped(PlaneView<const T> from, const Rect& r, Plane<T>* to) {
  *to = Plane<T>::Create(r.width, r.height);
  const int w = int(from.width()), h = int(from.height());
  for (int y = 0; y < r.height; ++y) {
    const T* in = from.row(size_t(std::clamp(r.y + y, 0, h - 1)));
    for (int x = 0; x < r.width; ++x) to->row(y)[x] = in[std::clamp(r.x + x, 0, w - 1)];
  }
}

void TakeGuides(const FaceSet& level, const Rect& r, GuideRect* g) {
  if (r.x + r.width <= level.width && r.y + r.height <= level.height) {
    g->views = {level.p0.view().crop(r.x, r.y, r.width, r.height), level.p1.view().crop(r.x, r.y, r.width, r.height),
                level.p2.view().crop(r.x, r.y, r.width, r.height)};
    return;
  }
  g->copy.width = r.width;
  g->copy.height = r.height;
  CopyClamped(level.p0.view(), r, &g->copy.p0);
  CopyClamped(level.p1.view(), r, &g->copy.p1);
  CopyClamped(level.p2.view(), r, &g->copy.p2);
  g->views = Guides(g->copy);
}

// A rectangle of a set made a row at a time, as guides: its rows and columns past the set's take the
// set's last ones, as TakeGuides's copy takes them.
class RectRows final : public SetRows {
 public:
  RectRows(const SetRows& set, const Rect& r) : set_(set), r_(r) {}
  int width() const override { return r_.width; }
  int height() const override { return r_.height; }
  int lumaHigh() const override { return set_.lumaHigh(); }
  int chromaMagnitude() const override { return set_.chromaMagnitude(); }
  void Make(int v, int x0, int count, uint16_t* luma, int16_t* cb, int16_t* cr) const override {
    const int y = std::min(r_.y + v, set_.height() - 1), from = r_.x + x0;
    int inside = std::clamp(set_.width() - from, 0, count);
    if (inside > 0) {
      set_.Make(y, from, inside, luma, cb, cr);
    } else {
      set_.Make(y, set_.width() - 1, 1, luma, cb, cr);
      inside = 1;
    }
    std::fill(luma + inside, luma + count, luma[inside - 1]);
    std::fill(cb + inside, cb + count, cb[inside - 1]);
    std::fill(cr + inside, cr + count, cr[inside - 1]);
  }

 private:
  const SetRows& set_;
  Rect r_;
};

// A set held whole as rows to make: its rows copied, its bounds its own samples' extremes.
class HeldRows final : public SetRows {
 public:
  explicit HeldRows(const FaceSet& set) : set_(set) {
    for (int y = 0; y < set.height; ++y)
      for (int x = 0; x < set.width; ++x) {
        lumaHigh_ = std::max<int>(lumaHigh_, set.p0.row(y)[x]);
        chromaMagnitude_ =
            std::max({chromaMagnitude_, std::abs(int(set.p1.row(y)[x])), std::abs(int(set.p2.row(y)[x]))});
      }
  }
  int width() const override { return set_.width; }
  int height() const override { return set_.height; }
  int lumaHigh() const override { return lumaHigh_; }
  int chromaMagnitude() const override { return chromaMagnitude_; }
  void Make(int v, int x0, int count, uint16_t* luma, int16_t* cb, int16_t* cr) const override {
    std::copy_n(set_.p0.row(v) + x0, count, luma);
    std::copy_n(set_.p1.row(v) + x0, count, cb);
    std::copy_n(set_.p2.row(v) + x0, count, cr);
  }

 private:
  const FaceSet& set_;
  int lumaHigh_ = 0, chromaMagnitude_ = 0;
};

// Row y of the full-size maps made neutral outside a rectangle, which another part of the same loop
// fills, and of the third map made zeros where there is one.
void WriteNeutralRow(const MapViews& out, int y, const Rect& filled) {
  const int W = int(out.gain.width());
  const auto fill = [&](int x0, int x1) {
    std::fill(out.gain.row(y) + x0, out.gain.row(y) + x1, uint16_t(kNeutralGain));
    std::fill(out.specular.row(y) + x0, out.specular.row(y) + x1, uint16_t{0});
  };
  if (!out.zeros.empty()) std::fill_n(out.zeros.row(y), W, uint16_t{0});
  if (y < filled.y || y >= filled.y + filled.height) return fill(0, W);
  fill(0, filled.x);
  fill(filled.x + filled.width, W);
}

}  // namespace

MapViews MapsIn(RelightMaps* maps, int width, int height) {
  maps->gain = Plane<uint16_t>::Create(size_t(width), size_t(height));
  maps->specular = Plane<uint16_t>::Create(size_t(width), size_t(height));
  return {maps->gain.view(), maps->specular.view(), {}};
}

void FillNeutralMaps(const MapViews& out) {
  ForEachRow(int(out.gain.height()), [&](int y) { WriteNeutralRow(out, y, {}); });
}

RelightMaps ComposeRelightMaps(std::array<FaceSet, 6> pyramid, const std::vector<LightMaps>& faces) {
  RelightMaps maps;
  const FaceSet level0 = std::move(pyramid[0]);
  const HeldRows rows(level0);
  ComposeRelightMaps(rows, std::move(pyramid), faces, [&] { return MapsIn(&maps, level0.width, level0.height); });
  return maps;
}

void ComposeRelightMaps(const SetRows& level0, std::array<FaceSet, 6> pyramid, const std::vector<LightMaps>& faces,
                        const MapTarget& target) {
  const int W = level0.width(), H = level0.height();
  // The full-size maps are asked for at the last pass, after the others have let their planes go, and
  // written in that pass's loop, after every block it needs has been made.
  if (faces.empty()) {
    pyramid = {};
    FillNeutralMaps(target());
    return;
  }

  const int w = int(faces.back()[0].width()), h = int(faces.back()[0].height());
  std::array<Plane<uint16_t>, 3> merged;
  for (Plane<uint16_t>& plane : merged) plane = Plane<uint16_t>::Create(w, h);
  Plane<uint16_t> gain3 = Plane<uint16_t>::Create(w, h);
  // One pass a row: each map's maximum over the faces (the maps are unsigned, so the first face's row
  // is where the maximum starts), then the gain from the merged diffuse lights.
  ForEachRow(h, [&](int y) {
    for (int e = 0; e < 3; ++e) {
      uint16_t* row = merged[size_t(e)].row(y);
      std::copy_n(faces.front()[size_t(e)].row(y), w, row);
      for (size_t f = 1; f < faces.size(); ++f) {
        const uint16_t* face = faces[f][size_t(e)].row(y);
        for (int x = 0; x < w; ++x) row[x] = std::max(row[x], face[x]);
      }
    }
    for (int x = 0; x < w; ++x) {
      const double g = merged[0].row(y)[x] - merged[1].row(y)[x] * kSecondLightShare + kNeutralGain;
      gain3.row(y)[x] = Saturate<uint16_t>(TruncateToInt32(g));
    }
  });
  const std::optional<Rect> active = FindActiveRect(gain3, merged[1]);
  if (!active) {
    pyramid = {};
    FillNeutralMaps(target());
    return;
  }

  Plane<uint16_t> gain = Crop(gain3, *active), specular = Crop(merged[2], *active);
  gain3 = {};
  for (int level = 3; level < 6; ++level) pyramid[size_t(level)] = {};
  for (int level = 2; level >= 0; --level) {
    const int f = 1 << (3 - level);
    const Rect r{active->x * f, active->y * f, active->width * f, active->height * f};
    // Each pass reads the level above's results doubled, which its workers make a row at a time as
    // their windows reach them: the doubled maps are never made whole.
    const PlaneView<const uint16_t> maps[2] = {std::as_const(gain).view(), std::as_const(specular).view()};
    const RowsByFactor doubled(maps, 2, r.width, r.height);
    const auto newMaker = [&] { return doubled.NewMaker(); };
    const MadeRows sources{2, newMaker};
    // Level 0's guides are made a row at a time by the last pass's workers, from the picture.
    const RectRows level0Guides(level0, r);
    // The last pass writes into the full-size maps where its rectangle lies inside the picture, and
    // makes the rest of them neutral in its own runs.
    if (level == 0 && r.x + r.width <= W && r.y + r.height <= H) {
      const MapViews out = target();
      const PlaneView<uint16_t> outputs[2] = {out.gain.crop(r.x, r.y, r.width, r.height),
                                              out.specular.crop(r.x, r.y, r.width, r.height)};
      const auto writeAround = [&](int first, int end) {
        for (int y = first; y < end; ++y) WriteNeutralRow(out, r.y + y, r);
      };
      const RowsAround around{r.y, H - r.y - r.height, writeAround};
      RunGuidedPassOnMadeGuides(level0Guides, sources, outputs, kComposePass, &around);
      return;
    }
    Plane<uint16_t> smoothGain = Plane<uint16_t>::Create(r.width, r.height);
    Plane<uint16_t> smoothSpecular = Plane<uint16_t>::Create(r.width, r.height);
    const PlaneView<uint16_t> outputs[2] = {smoothGain.view(), smoothSpecular.view()};
    if (level == 0) {
      RunGuidedPassOnMadeGuides(level0Guides, sources, outputs, kComposePass, nullptr);
    } else {
      GuideRect guides;
      TakeGuides(pyramid[level], r, &guides);
      RunGuidedPass(guides.views, sources, outputs, kComposePass);
    }
    gain = std::move(smoothGain);
    specular = std::move(smoothSpecular);
    pyramid[size_t(level)] = {};
  }

  // Paste the region, clipped to the image, into maps made neutral around it in the same loop.
  const MapViews out = target();
  const int x0 = active->x * 8, y0 = active->y * 8;
  const int cw = std::min(int(gain.width()), W - x0), ch = std::min(int(gain.height()), H - y0);
  const Rect pasted{x0, y0, cw, ch};
  ForEachRow(H, [&](int y) {
    WriteNeutralRow(out, y, pasted);
    if (y < y0 || y >= y0 + ch) return;
    std::copy_n(gain.row(y - y0), cw, out.gain.row(y) + x0);
    std::copy_n(specular.row(y - y0), cw, out.specular.row(y) + x0);
  });
}

}  // namespace xel::facerelighting
