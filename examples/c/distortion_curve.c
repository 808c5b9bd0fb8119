/* The radial distortion curve of a lens from its magnification at a few image heights.
 *
 * Heights are on the lens scale, 0 to 4095 for 0 to 21.635 mm. A code is the lens's magnification at a
 * height: 1 + (code - 16384) x 0.8 / 16383, so 16384 is none. The curve comes back for every height on the
 * same scale: out[i] is the relative distortion (magnification - 1) at height i. This lens shrinks the
 * picture towards its corners: barrel distortion. */
#include <math.h>
#include <stdio.h>

#include "xel/xelcore.h"

enum { LAST_HEIGHT = 4095 };

int main(void) {
  uint16_t codes[] = {16384, 16300, 16000, 15400};
  uint16_t heights[] = {0, 1024, 2048, LAST_HEIGHT}; /* increasing */
  static double curve[LAST_HEIGHT + 1];              /* one value per height, out[0] included */
  const uint32_t status = XelCSOptiGetDistortionLensData(codes, heights, 4, curve, LAST_HEIGHT);
  printf("distortion curve: status %u\n", status);
  if (status != 0) return 1;
  for (int h = 0; h <= LAST_HEIGHT; h += 512)
    printf("  height %4d (%6.3f mm): %+.4f %%\n", h, h * 21.635 / 4095, 100 * curve[h]);
  printf("  height %4d (%6.3f mm): %+.4f %%\n", LAST_HEIGHT, 21.635, 100 * curve[LAST_HEIGHT]);
  /* At each given height the curve holds the lens's own value, within the evaluator's 1/256 pixel. */
  int agrees = curve[0] == 0;
  for (int k = 0; k < 4; ++k) agrees = agrees && fabs(curve[heights[k]] - (codes[k] - 16384) * 0.8 / 16383) < 5e-4;
  return agrees ? 0 : 1;
}
