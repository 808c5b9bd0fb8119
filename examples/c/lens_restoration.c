/* Lens restoration: undoing the blur of a lens on a RAW mosaic with the lens's optical-transfer data.
 *
 * The lens here blurs with a Gaussian point spread of 6.4 um, one pixel of this sensor. Its data (one
 * shooting condition: 50 mm, F4, focused at 1 m) hold the transfer function of every zone and colour as a
 * two-dimensional Legendre series over 0 to 250 cycles per millimetre. The host measures the mosaic's
 * colour aberration, then restores it; the recovery filter that comes back serves the next picture of the
 * same lens and condition without a new design. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xel/lens.h"
#include "xel/xelcore.h"

enum { W = 256, H = 192, BLACK = 2048, TERMS = 17, ZONES = 10 };
static const double kPi = 3.14159265358979323846, kSigmaMm = 0.0064;

static double Legendre(double x, int degree) {
  double previous = 1, current = x;
  if (degree == 0) return 1;
  for (int n = 1; n < degree; ++n) {
    const double next = ((2 * n + 1) * x * current - n * previous) / (n + 1);
    previous = current, current = next;
  }
  return current;
}

/* The lens's transfer function along one frequency axis, as Legendre coefficients in x = 1 - f / 125. */
static void FitGaussian(double coefficients[TERMS]) {
  enum { STEPS = 4000 };
  for (int a = 0; a < TERMS; ++a) {
    double sum = 0;
    for (int i = 0; i < STEPS; ++i) {
      const double x = -1 + (i + 0.5) * 2.0 / STEPS, f = 125 * (1 - x);
      sum += exp(-2 * pow(kPi * kSigmaMm * f, 2)) * Legendre(x, a) * 2.0 / STEPS;
    }
    coefficients[a] = (2 * a + 1) / 2.0 * sum;
  }
}

static unsigned char* PutBig32(unsigned char* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = (unsigned char)(v >> shift);
  return out;
}
static unsigned char* PutBig64(unsigned char* out, double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  for (int shift = 56; shift >= 0; shift -= 8) *out++ = (unsigned char)(bits >> shift);
  return out;
}
static unsigned char* PutLittleFloat(unsigned char* out, double v) {
  const float f = (float)v;
  memcpy(out, &f, 4); /* this host runs on a little-endian machine, as the library does */
  return out + 4;
}

/* The lens data: a file header, one entry with its header, its three axes and its float payload. */
static unsigned char* MakeLensData(uint32_t* size) {
  double g[TERMS];
  FitGaussian(g);
  const uint32_t payload = TERMS * TERMS * ZONES * 6 * 4;
  *size = 32 + 96 + 24 + payload;
  unsigned char *data = calloc(1, *size), *out = data;
  if (data == NULL) return NULL;
  const uint32_t file[8] = {0, 1, 32, 1}; /* id, version 1, header size, one entry */
  for (int i = 0; i < 8; ++i) out = PutBig32(out, file[i]);
  /* lens id, type, extender, header bytes, axis bytes, payload bytes, two reserved words, terms, zones,
   * then one zoom position, F-number, F-number row, focus distance and focus row */
  const uint32_t entry[24] = {0, 0, 0, 96, 24, payload, 65, 250, TERMS, ZONES, 1, 1, 1, 1, 1};
  for (int i = 0; i < 24; ++i) out = PutBig32(out, entry[i]);
  out = PutBig64(out, 50), out = PutBig64(out, 4), out = PutBig64(out, 1000);
  for (int a = 0; a < TERMS; ++a)
    for (int b = 0; b < TERMS; ++b) {
      for (int z = 0; z < ZONES * 3; ++z) out = PutLittleFloat(out, g[a] * g[b]); /* real, per zone and colour */
      for (int z = 0; z < ZONES * 3; ++z) out = PutLittleFloat(out, 0);           /* imaginary */
    }
  return data;
}

/* 16-pixel squares of 3000 and 9000 above black, seen through the lens. */
static double Edge(double u) {
  const double nearest = floor(u / 16 + 0.5) * 16, sign = fmod(floor(u / 16), 2.0) == 0 ? 1 : -1;
  return sign * erf(fabs(u - nearest) / sqrt(2.0)); /* a blur of one pixel */
}

/* The steepest step between neighbouring green samples along a row: the sharpness of the edges. */
static int Steepest(const uint16_t* mosaic) {
  int steepest = 0;
  for (int y = 8; y < H - 8; y += 2)
    for (int x = 8; x < W - 10; x += 2) {
      const int step = abs((int)mosaic[y * W + x + 2] - (int)mosaic[y * W + x]);
      if (step > steepest) steepest = step;
    }
  return steepest;
}

int main(void) {
  if (XelCSInitialize(NULL, NULL, NULL, NULL) != 0) return 1;
  uint32_t lensDataSize = 0;
  unsigned char* lensData = MakeLensData(&lensDataSize);
  uint16_t *mosaic = malloc(sizeof(uint16_t) * W * H), *restored = malloc(sizeof(uint16_t) * W * H);
  if (lensData == NULL || mosaic == NULL || restored == NULL) return 1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mosaic[y * W + x] = (uint16_t)(BLACK + 6000 + 3000 * Edge(x + 5) * Edge(y + 3));

  XelTamblinRequest request = {0};
  request.processMode = 1; /* the whole buffer */
  request.pixelPitchNm = 6400;
  request.caLevel = 1024;
  request.isoSpeed = 100;
  request.ratioRed = request.ratioBlue = 1024;
  for (int c = 0; c < 4; ++c) request.black[c] = BLACK, request.gain[c] = 1024;
  request.whiteLevel = 16383;
  request.saturationLevel = 4095;
  request.focalLengthMm = 50;
  request.fNumber10 = 40;
  request.focusRatio = 1024; /* focused at the data's farthest distance */
  request.lensDataSize = lensDataSize;
  request.lensData = lensData;

  const XelSize32 size = {W, H};
  const XelImageArea area = {0, 0, W, H};
  void* measurement = NULL;
  uint32_t measurementSize = 0;
  uint32_t status =
      XelCSCreateAberrationLensData(mosaic, size, &area, &request, NULL, NULL, &measurement, &measurementSize);
  printf("measurement: status %u\n", status);
  XelRecoveryFilter* filter = NULL;
  if (status == 0) {
    status = XelCSApplyTamblin(mosaic, size, &area, NULL, restored, &request, 75, 0, 0, measurement, measurementSize,
                               NULL, NULL, &filter, NULL, 0, NULL, NULL);
    printf("restoration: status %u, steepest green step %d -> %d\n", status, Steepest(mosaic), Steepest(restored));
  }
  int sharper = status == 0 && Steepest(restored) > Steepest(mosaic);
  if (status == 0) {
    /* The next picture of this lens and condition: the kept filter skips the design. */
    XelRecoveryFilter* unused = NULL;
    uint16_t* again = malloc(sizeof(uint16_t) * W * H);
    status = again == NULL ? 3
                           : XelCSApplyTamblin(mosaic, size, &area, NULL, again, &request, 75, 0, 0, measurement,
                                               measurementSize, NULL, filter, &unused, NULL, 0, NULL, NULL);
    printf("with the kept filter: status %u, %s picture\n", status,
           status == 0 && memcmp(again, restored, sizeof(uint16_t) * W * H) == 0 ? "the same" : "another");
    sharper = sharper && status == 0 && memcmp(again, restored, sizeof(uint16_t) * W * H) == 0;
    free(again);
    XelCSTMB_ReleaseRecoveryFilter(&filter);
  }
  XelCSReleaseData(measurement);
  free(restored);
  free(mosaic);
  free(lensData);
  XelCSTerminate();
  return sharper ? 0 : 1;
}
