// What the face-relighting tests share: a synthetic portrait (a skin-coloured oval with eyes and a mouth
// on a contrasting ground), the face records that describe it, and a call of circuit 47.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "reference_host.h"
#include "xel/faces.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::facerelighting::testing {

// The generic head's landmarks in mm (x right, y up from the eye line).
inline constexpr double kLandmarkMm[12][2] = {{-17, 0},   {-46, 0},  {-32, 0},   {17, 0},   {46, 0},  {32, 0},
                                              {-27, -63}, {27, -63}, {-18, -40}, {18, -40}, {0, -36}, {0, -65}};

struct Portrait {
  int width = 1440, height = 1440;
  double centreX = 720, centreY = 720;  // where the eye line crosses the face's axis
  double pxPerMm = 520.0 / 150;         // a face 520 px wide
  int roll = 0;                         // degrees clockwise; the drawing turns with it
  int turn = 0;
  // Image position of a head point in mm.
  void ToPixel(double xMm, double yMm, double* px, double* py) const {
    const double a = roll * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double dx = xMm * pxPerMm, dy = -yMm * pxPerMm;  // image y down
    *px = centreX + dx * c - dy * s;
    *py = centreY + dx * s + dy * c;
  }
  // Head point in mm of an image position.
  void ToMm(double px, double py, double* xMm, double* yMm) const {
    const double a = roll * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double dx = px - centreX, dy = py - centreY;
    *xMm = (dx * c + dy * s) / pxPerMm;
    *yMm = -(-dx * s + dy * c) / pxPerMm;
  }
  // Distance from the head's centre in radii of its oval (1 on the outline).
  double HeadRadius(double px, double py) const {
    double x, y;
    ToMm(px, py, &x, &y);
    return std::hypot(x / 75, (y + 15) / 105);
  }
};

struct RelightRecords {
  XelFaceDetectionRecord detection{};
  XelFaceSelectionRecord selection{};
};

// One face of the portrait in the records, with a level-flagged frame scale of 7.95 pixels a landmark unit.
inline void DescribeFace(const Portrait& p, int k, const uint16_t samples[5], uint16_t flag, RelightRecords* r,
                         double imageCentreX = -1, double imageCentreY = -1) {
  if (imageCentreX < 0) imageCentreX = p.width / 2.0, imageCentreY = p.height / 2.0;
  r->detection.faceCount = uint16_t(std::max<int>(r->detection.faceCount, k + 1));
  r->detection.entries[k].faceSize = 72;
  XelFaceBlock& b = r->detection.blocks[k];
  for (int i = 0; i < 4; ++i) b.scores[i] = 1000;
  b.roll = int16_t(p.roll);
  b.turn = int16_t(p.turn);
  for (int m = 0; m < 12; ++m) {
    double px, py;
    p.ToPixel(kLandmarkMm[m][0], kLandmarkMm[m][1], &px, &py);
    b.landmarks[m][0] = uint16_t(std::lround(320 + (px - imageCentreX) / 7.95));
    b.landmarks[m][1] = uint16_t(std::lround(213 + (py - imageCentreY) / 7.95));
  }
  r->selection.flags[k] = flag;
  for (int s = 0; s < 5; ++s) r->selection.brightness[s][k] = samples[s];
}

// Paints the face of a portrait into planar 16-bit RGB planes: skin, two dark eyes, a darker mouth.
inline void PaintFace(const Portrait& p, std::vector<uint16_t>* rgb, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (p.HeadRadius(x, y) > 1.0) continue;
      double mx, my;
      p.ToMm(x, y, &mx, &my);
      double r = 205, g = 160, b = 130;
      if (std::hypot(std::abs(mx) - 32, my / 0.6) < 9) r = 60, g = 45, b = 40;
      if (std::abs(mx) < 25 && std::abs(my + 65) < 5) r = 150, g = 80, b = 80;
      const size_t at = size_t(y) * width + x, plane = size_t(width) * height;
      (*rgb)[at] = uint16_t(r * 256), (*rgb)[plane + at] = uint16_t(g * 256),
      (*rgb)[2 * plane + at] = uint16_t(b * 256);
    }
}

// A dark blue ground.
inline std::vector<uint16_t> Ground(int width, int height) {
  std::vector<uint16_t> rgb(size_t(width) * height * 3);
  const size_t plane = size_t(width) * height;
  for (size_t i = 0; i < plane; ++i) rgb[i] = 30 * 256, rgb[plane + i] = 50 * 256, rgb[2 * plane + i] = 90 * 256;
  return rgb;
}

class RelightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
    settings.Set<uint32_t>(XEL_PROP_LINE_OFFSET_FLAG, 1);
  }
  void TearDown() override { reference::ReferenceHost::ClearFaults(); }

  // A planar format-2 16-bit image holding the picture.
  static std::shared_ptr<reference::Image> MakeImage(int width, int height, const std::vector<uint16_t>* rgb) {
    auto image = reference::Image::Make16(width, height);
    image->DescribeRecord(2, 1, 16, {1, 2, 3});
    if (rgb != nullptr)
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y)
          std::memcpy(image->Row<uint16_t>(c + 1, y), rgb->data() + size_t(c) * width * height + size_t(y) * width,
                      size_t(width) * 2);
    return image;
  }

  uint32_t Run(const RelightRecords& records, reference::Image* source, reference::Image* destination) {
    settings.SetBytes(XEL_PROP_FACE_DETECTION, &records.detection, sizeof(records.detection));
    settings.SetBytes(XEL_PROP_FACE_SELECTION, &records.selection, sizeof(records.selection));
    return XelCSProcessImageProcessingCircuit(47, settings.handle(), source ? source->handle() : nullptr, nullptr,
                                              nullptr, destination ? destination->handle() : nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &cancel);
  }

  reference::Settings settings;
  uint32_t cancel = 0;
};

// Mean of a channel of an image over the pixels where `inside` holds.
template <class Inside>
double MeanOver(reference::Image& image, uint32_t id, int width, int height, Inside inside) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (inside(x, y)) sum += image.Row<uint16_t>(id, y)[x], ++n;
  return n ? sum / n : 0;
}

}  // namespace xel::facerelighting::testing
