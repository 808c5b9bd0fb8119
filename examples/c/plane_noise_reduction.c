/* Noise reduction of developed planes (circuit 38), in place.
 *
 * The host hands over linear camera RGB in planes 6, 7 and 8, black subtracted and white-balanced; the
 * library reduces the noise over a pyramid of levels and writes planes 6 to 9, where plane 9 carries the
 * sharp luminance. The same image is both source and destination. Here: a grey of 2600 with noise of
 * deviation 100, denoised at strength 10. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "example_host.h"
#include "xel/properties.h"

enum { W = 256, H = 192, MARGIN = 32 };

static double Picture(ExampleImage* d, int channel, uint32_t x, uint32_t y) {
  const double r = *ExampleAt(d, 6, x, y), g = *ExampleAt(d, 7, x, y), b = *ExampleAt(d, 8, x, y);
  return *ExampleAt(d, 6 + channel, x, y) + (*ExampleAt(d, 9, x, y) - floor((77 * r + 150 * g + 29 * b) / 256));
}

/* The deviation of green away from the edges, where the result leans on the coarser levels. */
static double Deviation(ExampleImage* image, int recombine, double* mean) {
  double sum = 0, squares = 0, n = 0;
  for (uint32_t y = MARGIN; y < H - MARGIN; ++y)
    for (uint32_t x = MARGIN; x < W - MARGIN; ++x) {
      const double v = recombine ? Picture(image, 1, x, y) : (int16_t)*ExampleAt(image, 7, x, y);
      sum += v, squares += v * v, n += 1;
    }
  *mean = sum / n;
  return sqrt(squares / n - *mean * *mean);
}

int main(void) {
  if (ExampleStart() != 0) return 1;
  ExampleImage* image = ExampleNewImage(W, H, 6, 9);
  uint32_t seed = 7;
  for (uint32_t plane = 6; plane <= 8; ++plane)
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x)
        *ExampleAt(image, plane, x, y) = (uint16_t)lround(2600 + 100 * ExampleNoise(&seed));

  ExampleSettings* s = ExampleNewSettings();
  ExampleSetF64(s, XEL_PROP_ALT_ISO_INDEX, 10);    /* luminance strength, 0 to 20 */
  ExampleSetF64(s, XEL_PROP_CHROMA_ISO_INDEX, 10); /* colour strength */
  ExampleSetF64(s, XEL_PROP_ISO_INDEX, 10);        /* the same step */
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  ExampleSet(s, XEL_PROP_WHITE_BALANCE, gains, sizeof gains);
  unsigned char clip[112] = {0}, levels[312] = {0}; /* the two records the highlight clipping requires */
  const double narrowRamp = 1, depth = 14, white = 16383;
  memcpy(clip, &narrowRamp, 8);
  memcpy(levels, &depth, 8), memcpy(levels + 16, &white, 8);
  ExampleSet(s, XEL_PROP_CLIP_RECORD, clip, sizeof clip);
  ExampleSet(s, XEL_PROP_SENSOR_LEVELS, levels, sizeof levels);

  double meanBefore, meanAfter;
  const double before = Deviation(image, 0, &meanBefore);
  const uint32_t status =
      XelCSProcessImageProcessingCircuit(38, s, image, NULL, NULL, image, NULL, NULL, NULL, NULL, NULL);
  printf("circuit 38: status %u\n", status);
  if (status == 0) {
    const double after = Deviation(image, 1, &meanAfter);
    printf("green: deviation %.1f -> %.1f, mean %.1f -> %.1f\n", before, after, meanBefore, meanAfter);
    if (!(after < 0.8 * before && fabs(meanAfter - meanBefore) < 26)) return 1;
  }
  ExampleFreeImage(image);
  ExampleFreeSettings(s);
  XelCSTerminate();
  return status == 0 ? 0 : 1;
}
