/* The tone stage (circuit 40): a gain per pixel from the picture's luminance and a guide one eighth of
 * its size, so that dark areas are lifted more than bright ones while the gain keeps to their edges.
 *
 * The destination offers planes 6 to 9: plane 9, the luminance, is toned in place and planes 6 to 8 come
 * back as they were. The guide (the second image) holds the picture's red, green and blue on the
 * mosaic's scale, black subtracted. Here: a picture whose left half is dark (600) and right half bright
 * (9000). */
#include <stdio.h>
#include <string.h>

#include "example_host.h"
#include "xel/properties.h"

enum { W = 256, H = 192 };

static uint16_t Level(uint32_t x) { return x < W / 2 ? 600 : 9000; }

int main(void) {
  if (ExampleStart() != 0) return 1;
  ExampleImage* picture = ExampleNewImage(W, H, 6, 9);
  ExampleImage* guide = ExampleNewImage(W / 8, H / 8, 6, 8);
  ExampleImage* source = ExampleNewImage(W, H, 1, 1); /* gives the size and frame; its mosaic is not read */
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      for (uint32_t plane = 6; plane <= 9; ++plane) *ExampleAt(picture, plane, x, y) = Level(x);
  for (uint32_t y = 0; y < H / 8; ++y)
    for (uint32_t x = 0; x < W / 8; ++x)
      for (uint32_t plane = 6; plane <= 8; ++plane) *ExampleAt(guide, plane, x, y) = Level(8 * x);

  ExampleSettings* s = ExampleNewSettings();
  ExampleSetU32(s, XEL_PROP_TONE_SWITCH, 1);  /* the stage runs when this is non-zero ... */
  ExampleSetU32(s, XEL_PROP_TONE_PRESENT, 0); /* ... and this is present */
  unsigned char geometry[48] = {0}, statistic[980] = {0};
  const uint32_t size[2] = {W, H}; /* the guide's first level enlarged eight times: the picture's size */
  memcpy(geometry + 40, size, sizeof size);
  const int16_t unity[4] = {1024, 1024, 1024, 1024}; /* the guide's reference gains; without them it is dark */
  memcpy(statistic + 16, unity, sizeof unity);
  ExampleSet(s, XEL_PROP_LEVEL_GEOMETRY, geometry, sizeof geometry);
  ExampleSet(s, XEL_PROP_WINDOW_STATISTIC, statistic, sizeof statistic);

  const uint32_t status =
      XelCSProcessImageProcessingCircuit(40, s, source, guide, NULL, picture, NULL, NULL, NULL, NULL, NULL);
  printf("circuit 40: status %u\n", status);
  int lifted = 0;
  if (status == 0) {
    const double dark = *ExampleAt(picture, 9, W / 4, H / 2) / 600.0;
    const double bright = *ExampleAt(picture, 9, 3 * W / 4, H / 2) / 9000.0;
    printf("luminance gain: x%.2f in the dark half, x%.2f in the bright half\n", dark, bright);
    lifted = dark > bright && *ExampleAt(picture, 7, W / 4, H / 2) == 600;
  }
  ExampleFreeImage(source);
  ExampleFreeImage(guide);
  ExampleFreeImage(picture);
  ExampleFreeSettings(s);
  XelCSTerminate();
  return status == 0 && lifted ? 0 : 1;
}
