// What the dual-pixel tests share: a textured grey scene split into two pupil halves with a planted
// shift and a drifting share, the host lists that carry it, and calls of the list entry point.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reference_host.h"
#include "synthetic_scene.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::dualpixel::testing {

inline constexpr uint16_t kBlack = 2048;

// Fine horizontal texture from 500 to 7500 above black, smooth in x so that it can be sampled shifted.
inline double Texture(double x, int y) {
  return 4000 + 1500 * std::sin(x * 0.675 + y * 0.05) + 1200 * std::sin(x * 0.427 + 0.7 * std::sin(y / 13.0)) +
         800 * std::sin(x * 1.23 + y / 7.0);
}

struct ShotOptions {
  int width = 2048, height = 512;
  double shift = 0;                          // d: A sees x - d / 2, B sees x + d / 2
  double shareLeft = 0.5, shareRight = 0.5;  // A's share at the left and right edge
  double noise = 0;                          // standard deviation per half
  std::function<double(int, int)> shiftAt;   // per-pixel d when set
};

inline ShotOptions Sized(int width, int height, double shareLeft = 0.5, double shareRight = 0.5) {
  ShotOptions o;
  o.width = width;
  o.height = height;
  o.shareLeft = shareLeft;
  o.shareRight = shareRight;
  return o;
}

struct Shot {
  int width, height;
  std::vector<double> sharp;  // the in-focus scene, black excluded
  std::shared_ptr<reference::Image> full, a;
};

inline std::shared_ptr<reference::Image> MakeImage(int width, int height, uint32_t kind, int bytes = 2) {
  return std::make_shared<reference::Image>(width, height, width * bytes, kind);
}

inline Shot MakeShot(const ShotOptions& o) {
  Shot shot{o.width, o.height, std::vector<double>(size_t(o.width) * o.height), MakeImage(o.width, o.height, 1),
            MakeImage(o.width, o.height, 2)};
  scene::Random random(7);
  for (int y = 0; y < o.height; ++y) {
    uint16_t* full = shot.full->Row<uint16_t>(1, y);
    uint16_t* a = shot.a->Row<uint16_t>(1, y);
    for (int x = 0; x < o.width; ++x) {
      const double d = o.shiftAt ? o.shiftAt(x, y) : o.shift;
      const double share = o.shareLeft + (o.shareRight - o.shareLeft) * x / (o.width - 1);
      const double va = share * Texture(x - d / 2, y) + o.noise * random.Normal();
      const double vb = (1 - share) * Texture(x + d / 2, y) + o.noise * random.Normal();
      shot.sharp[size_t(y) * o.width + x] = Texture(x, y);
      a[x] = static_cast<uint16_t>(std::lround(va + kBlack));
      full[x] = static_cast<uint16_t>(std::lround(va + vb + kBlack));
    }
  }
  return shot;
}

class DualPixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
    settings.Set<uint32_t>(XEL_PROP_ISO_SPEED, 400);
    const uint32_t f[2] = {28, 10};
    settings.SetBytes(XEL_PROP_F_NUMBER, f, sizeof(f));
  }
  void TearDown() override { reference::ReferenceHost::ClearFaults(); }

  uint32_t Run(uint32_t mode, reference::ImageList& in, reference::ImageList& out, XelProgressFn progress = nullptr,
               uint32_t progressMode = 0, void* context = nullptr) {
    return XelCSProcessImageProcessingCircuitEx(41, nullptr, mode, settings.handle(), in.handle(), out.handle(),
                                                nullptr, progress, progressMode, context);
  }

  // Mode 1 on the shot; the output list holds A, B, the contrast and the displacement map.
  uint32_t Analyse(const Shot& shot, reference::ImageList& out) {
    reference::ImageList in;
    in.children = {shot.full, shot.a};
    return Run(1, in, out);
  }

  reference::Settings settings;
};

// The child of that kind, or null.
inline reference::Image* ChildOfKind(reference::ImageList& list, uint32_t kind) {
  for (auto& child : list.children)
    if (child->info.kind == kind) return child.get();
  return nullptr;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace xel::dualpixel::testing
