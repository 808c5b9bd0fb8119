/* A whole host on one page: a 64 x 48 picture of four 16-bit planes (6 red, 7 green, 8 blue, 9 luminance),
 * no settings, and the colour-fringe filter (circuit 34) from it into a second picture. */
#include <stdio.h>
#include <string.h>

#include "xel/xelcore.h"

enum { W = 64, H = 48 };
typedef struct {
  uint16_t planes[4][H][W];
} Picture;
static Picture in, out;
static int settings; /* any handle: this host has no properties */

static uint32_t GetProperty(XelHandle h, uint32_t id, uint32_t i, uint32_t n, void* v) { return 1; }
static uint32_t QueryProperty(XelHandle h, uint32_t id, uint32_t* present) {
  *present = 0;
  return 0;
}
static uint32_t GetImageInfo(XelHandle image, XelImageInfo* info) {
  memset(info, 0, sizeof *info);
  info->width = info->frameWidth = W, info->height = info->frameHeight = H, info->rowStride = 2 * W;
  return 0;
}
static uint32_t GetImagePlane(XelHandle image, uint32_t plane, void** samples) {
  if (plane < 6 || plane > 9) return 1;
  *samples = ((Picture*)image)->planes[plane - 6];
  return 0;
}
/* Never needed by this circuit, but every slot must be filled. */
static uint32_t SetProperty(XelHandle h, uint32_t id, uint32_t i, uint32_t n, const void* v) { return 1; }
static uint32_t GetChildCount(XelHandle list, uint32_t* count) { return 1; }
static uint32_t GetChild(XelHandle list, uint32_t i, XelHandle* child) { return 1; }
static uint32_t AddChild(XelHandle list, XelHandle image) { return 1; }
static uint32_t CreateImage(XelHandle shape, uint32_t bits, uint32_t plane, uint32_t kind, XelHandle* made) {
  return 1;
}
static uint32_t Handler9(void) { return 0; }
static uint32_t ReleaseImage(XelHandle image) { return 1; }

int main(void) {
  for (int p = 0; p < 4; ++p)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) in.planes[p][y][x] = (uint16_t)(2000 + 150 * x + 700 * p);
  XelCSInitialize(NULL, NULL, NULL, NULL);
  XelCSSetImageHandler(GetProperty, QueryProperty, GetImageInfo, GetImagePlane, SetProperty, GetChildCount, GetChild,
                       AddChild, CreateImage, Handler9, ReleaseImage);
  const uint32_t status =
      XelCSProcessImageProcessingCircuit(34, &settings, &in, NULL, NULL, &out, NULL, NULL, NULL, NULL, NULL);
  printf("circuit 34: status %u, green at the centre %u -> %u\n", status, in.planes[1][H / 2][W / 2],
         out.planes[1][H / 2][W / 2]);
  XelCSTerminate();
  return status == 0 ? 0 : 1;
}
