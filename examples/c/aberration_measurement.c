/* Measuring the lateral colour aberration of a RAW mosaic.
 *
 * The mosaic (green, red / blue, green) shows a chequerboard through a lens that images red 0.3 % larger
 * than green and blue 0.2 % smaller. The measurement finds, in eight radial zones, how far red and blue
 * lie from green. A host keeps the record as it is and passes it to the lens restoration.
 *
 * A zone that was measured has a flag of 1: a lens without aberration gives such zones with shifts near
 * 0, where a picture without edges leaves every flag 0. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "xel/lens.h"
#include "xel/xelcore.h"

enum { W = 1280, H = 960 };

/* +1 or -1 across 40-pixel squares, with edges blurred over about a pixel and a half. */
static double Wave(double u) {
  const double phase = u / 40.0, nearestEdge = floor(phase + 0.5) * 40.0;
  const double sign = fmod(floor(phase), 2.0) == 0 ? 1.0 : -1.0;
  return sign * erf(fabs(u - nearestEdge) / (1.5 * sqrt(2.0)));
}

/* The chequerboard, red magnified about the centre by redScale and blue by blueScale. */
static void Chequerboard(uint16_t* mosaic, double redScale, double blueScale, double contrast) {
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int redSite = y % 2 == 0 && x % 2 == 1, blueSite = y % 2 == 1 && x % 2 == 0;
      const double scale = redSite ? redScale : blueSite ? blueScale : 1.0;
      const double u = cx + (x - cx) / scale, v = cy + (y - cy) / scale;
      mosaic[(size_t)y * W + x] = (uint16_t)(4000 + contrast * Wave(u + 13) * Wave(v + 7));
    }
}

/* Measures the whole mosaic; prints the zones and answers how many of them were measured, or -1. The
 * largest measured red and blue shifts, relative to the radius, go to *red and *blue. */
static int Measure(const char* what, const uint16_t* mosaic, int print, double* red, double* blue) {
  const XelImageArea area = {0, 0, W, H};
  XelTamblinRequest request = {0};
  request.pixelPitchNm = 6400;
  for (int c = 0; c < 4; ++c) request.gain[c] = 1024; /* black 0: the samples carry no black level */
  const XelSize32 size = {W, H};
  void* block = NULL;
  uint32_t blockSize = 0;
  const uint32_t status = XelCSCreateAberrationLensData(mosaic, size, &area, &request, NULL, NULL, &block, &blockSize);
  if (status != 0) return printf("%s: status %u\n", what, status), -1;
  const XelAberrationMeasurement* m = (const XelAberrationMeasurement*)block;
  int measured = 0;
  *red = *blue = 0;
  for (int z = 0; z < 8; ++z) {
    const double radiusMm = m->redRadius[1 + z] * 21.635 / 4095;
    measured += (int)(m->redValid[z] + m->blueValid[z]);
    if (m->redValid[z] && fabs(m->redShift[1 + z] / radiusMm) > fabs(*red)) *red = m->redShift[1 + z] / radiusMm;
    if (m->blueValid[z] && fabs(m->blueShift[1 + z] / radiusMm) > fabs(*blue)) *blue = m->blueShift[1 + z] / radiusMm;
  }
  printf("%s: %d of 16 zones measured\n", what, measured);
  for (int z = 0; print && z < 8; ++z) {
    /* Radii are in curve samples (4095 = 21.635 mm), shifts in millimetres; entry 0 is the centre. */
    const double radiusMm = m->redRadius[1 + z] * 21.635 / 4095;
    printf("  zone %d at %5.2f mm:", z, radiusMm);
    if (m->redValid[z]) printf("  red %+.2f %%", 100 * m->redShift[1 + z] / radiusMm);
    if (m->blueValid[z]) printf("  blue %+.2f %%", 100 * m->blueShift[1 + z] / radiusMm);
    printf("\n");
  }
  XelCSReleaseData(block);
  return measured;
}

int main(void) {
  if (XelCSInitialize(NULL, NULL, NULL, NULL) != 0) return 1;
  uint16_t* mosaic = malloc(sizeof(uint16_t) * W * H);
  if (mosaic == NULL) return 1;
  double red, blue, sharpRed, sharpBlue, flatRed, flatBlue;
  Chequerboard(mosaic, 1.003, 0.998, 3000);
  const int aberrated = Measure("red 0.3 % larger, blue 0.2 % smaller", mosaic, 1, &red, &blue);
  Chequerboard(mosaic, 1.0, 1.0, 3000);
  const int sharp = Measure("no aberration", mosaic, 1, &sharpRed, &sharpBlue);
  Chequerboard(mosaic, 1.003, 0.998, 0);
  const int flat = Measure("no edges", mosaic, 0, &flatRed, &flatBlue);
  /* Red lies further out, blue further in; without aberration the measured zones show next to nothing. */
  const int found = aberrated > 8 && red > 0.002 && red < 0.004 && blue < -0.001 && blue > -0.003;
  const int none = sharp > 0 && fabs(sharpRed) < 0.0002 && fabs(sharpBlue) < 0.0002;
  free(mosaic);
  XelCSTerminate();
  return found && none && flat == 0 ? 0 : 1;
}
