/* RAW development (circuit 11): a noisy Bayer mosaic in, linear camera RGB out.
 *
 *   raw_development [width height [threads]]
 *
 * The host subtracts black and applies the white balance before the call: the mosaic here is already on
 * that scale (black 0, the sensor's white 16383 - 2048 = 14335), with unit gains. The picture is a grey
 * ramp with a red and a blue patch and photon noise; the library develops it with its own noise reduction
 * at strength 10, and this host recombines the planes into the picture and reports how much noise is left. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_host.h"
#include "xel/properties.h"

#if defined(_WIN32)
#include <windows.h>
static double Seconds(void) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}
#endif

/* The scene's linear red, green and blue at (x, y). */
static void Scene(uint32_t x, uint32_t y, uint32_t width, uint32_t height, double rgb[3]) {
  const double grey = 600 + 8000.0 * x / width;
  rgb[0] = rgb[1] = rgb[2] = grey;
  if (y > height / 8 && y < height * 3 / 8) {
    if (x > width / 8 && x < width * 3 / 8) rgb[0] = 6000, rgb[1] = 3000, rgb[2] = 1500;     /* red patch */
    if (x > width * 5 / 8 && x < width * 7 / 8) rgb[0] = 1500, rgb[1] = 3000, rgb[2] = 6000; /* blue patch */
  }
}

/* Colour of a mosaic sample whose sensor position is (x, y): G R / B G at even coordinates. */
static int MosaicColour(uint32_t x, uint32_t y) { return y % 2 == 0 ? (x % 2 == 0 ? 1 : 0) : (x % 2 == 0 ? 2 : 1); }

/* The settings of the library's own development: a camera it does not list, unit white-balance gains and
 * the three records it requires. */
static ExampleSettings* DevelopmentSettings(double strength) {
  ExampleSettings* s = ExampleNewSettings();
  ExampleSetU32(s, XEL_PROP_CAMERA_MODEL_ID, 0);
  ExampleSetF64(s, XEL_PROP_ALT_ISO_INDEX, strength);    /* luminance noise reduction, 0 to 20 */
  ExampleSetF64(s, XEL_PROP_CHROMA_ISO_INDEX, strength); /* colour noise reduction, 0 to 20 */
  ExampleSetF64(s, XEL_PROP_ISO_INDEX, strength);
  const uint32_t gains[4] = {1024, 1024, 1024, 1024};
  ExampleSet(s, XEL_PROP_WHITE_BALANCE, gains, sizeof gains);
  /* Green clips where the samples reach the sensor's white less its black, 14335 here. */
  ExampleSetU32(s, XEL_PROP_WHITE_LEVEL_03, 14335 * 4095 / 16383);
  const double position[2] = {0, 0}; /* sample (0, 0) lies at sensor (0, 0): a G R / B G mosaic */
  ExampleSet(s, XEL_PROP_SENSOR_POSITION, position, sizeof position);

  unsigned char levels[312] = {0}, clip[112] = {0}, interpolation[520] = {0};
  const double depth = 14, white = 16383, narrowRamp = 1, two = 2;
  memcpy(levels, &depth, 8), memcpy(levels + 16, &white, 8);
  memcpy(clip, &narrowRamp, 8); /* demosaic mode 0 at byte 72: clip the developed planes */
  const int32_t tuning[12] = {1024, 256, 1, 5, 0, 0, 512, 2048, 32, 1024, 256, 32767};
  memcpy(interpolation, &two, 8), memcpy(interpolation + 8, tuning, sizeof tuning);
  ExampleSet(s, XEL_PROP_SENSOR_LEVELS, levels, sizeof levels);
  ExampleSet(s, XEL_PROP_CLIP_RECORD, clip, sizeof clip);
  ExampleSet(s, XEL_PROP_INTERP_RECORD, interpolation, sizeof interpolation);
  return s;
}

/* Planes 6 to 8 carry a row blur of their luminance and plane 9 the sharp one: the picture is both. */
static double Picture(ExampleImage* d, int channel, uint32_t x, uint32_t y) {
  const double r = *ExampleAt(d, 6, x, y), g = *ExampleAt(d, 7, x, y), b = *ExampleAt(d, 8, x, y);
  return *ExampleAt(d, 6 + channel, x, y) + (*ExampleAt(d, 9, x, y) - floor((77 * r + 150 * g + 29 * b) / 256));
}

int main(int argc, char** argv) {
  const uint32_t width = argc > 2 ? (uint32_t)atoi(argv[1]) : 384, height = argc > 2 ? (uint32_t)atoi(argv[2]) : 256;
  const uint32_t threads = argc > 3 ? (uint32_t)atoi(argv[3]) : 0;
  if (width < 64 || height < 64) return fprintf(stderr, "the picture must be at least 64 x 64\n"), 2;
  if (ExampleStart() != 0) return 1;
  XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads); /* 0: one per processor */

  ExampleImage* source = ExampleNewImage(width, height, 1, 1);
  uint32_t seed = 1;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double rgb[3];
      Scene(x, y, width, height, rgb);
      const double level = rgb[MosaicColour(x, y)];
      const long noisy = lround(level + sqrt(8 * level + 1600) * ExampleNoise(&seed));
      /* Noise below black stays negative: the library reads the samples as signed. */
      *ExampleAt(source, 1, x, y) = (uint16_t)(int16_t)(noisy > 32767 ? 32767 : noisy);
    }

  ExampleSettings* settings = DevelopmentSettings(10);
  ExampleImage* destination = ExampleNewImage(width, height, 6, 9); /* the region's size, frame at (0, 0) */
  const int32_t region[4] = {0, 0, (int32_t)width, (int32_t)height};
  const double start = Seconds();
  const uint32_t status =
      XelCSProcessImageProcessingCircuit(11, settings, source, NULL, NULL, destination, region, NULL, NULL, NULL, NULL);
  const double seconds = Seconds() - start;
  printf("circuit 11: status %u, %u x %u in %.3f s\n", status, width, height, seconds);

  if (status == 0) {
    /* The noise left on the ramp, against the scene, and the patches' colour. */
    double squares = 0, n = 0;
    for (uint32_t y = height / 2 + 8; y < height - 8; ++y)
      for (uint32_t x = 8; x < width - 8; ++x) {
        double rgb[3];
        Scene(x, y, width, height, rgb);
        const double error = Picture(destination, 1, x, y) - rgb[1];
        squares += error * error, n += 1;
      }
    printf("green on the ramp: %.1f of noise left, %.1f given\n", sqrt(squares / n), sqrt(8 * 4600.0 + 1600));
    const uint32_t py = height / 4, px[2] = {width / 4, width * 3 / 4};
    for (int patch = 0; patch < 2; ++patch)
      printf("%s patch: R G B %.0f %.0f %.0f\n", patch == 0 ? "red" : "blue", Picture(destination, 0, px[patch], py),
             Picture(destination, 1, px[patch], py), Picture(destination, 2, px[patch], py));
  }
  ExampleFreeImage(destination);
  ExampleFreeImage(source);
  ExampleFreeSettings(settings);
  XelCSTerminate();
  return status == 0 ? 0 : 1;
}
