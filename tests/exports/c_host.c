/* The smallest host: it registers callbacks, sets a system property, asks for the function list, runs
 * one circuit without an image and shuts down. It includes the public header and nothing of the library's. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "xel/lens.h"
#include "xel/xelcore.h"

/* The callbacks down to ReleaseImage are stubs. Those asked to deliver or store something answer
   1, while the two queries that can honestly say "none" answer 0 with a zero result. No stub looks
   at its handle, so a NULL handle is as good as any other here. */
static uint32_t GetProperty(XelHandle h, uint32_t id, uint32_t index, uint32_t size, void* out) {
  (void)h, (void)id, (void)index, (void)size, (void)out;
  return 1; /* this host has no properties */
}
static uint32_t QueryProperty(XelHandle h, uint32_t id, uint32_t* present) {
  (void)h, (void)id;
  *present = 0;
  return 0;
}
static uint32_t GetImageInfo(XelHandle image, XelImageInfo* out) {
  (void)image;
  /* Cleared although the status says failure, so a caller that reads the struct anyway finds
     zeros, not indeterminate bytes. */
  memset(out, 0, sizeof *out);
  return 1;
}
static uint32_t GetImagePlane(XelHandle image, uint32_t plane, void** out) {
  (void)image, (void)plane;
  *out = NULL;
  return 1;
}
static uint32_t SetProperty(XelHandle h, uint32_t id, uint32_t index, uint32_t size, const void* in) {
  (void)h, (void)id, (void)index, (void)size, (void)in;
  return 1;
}
static uint32_t GetChildCount(XelHandle list, uint32_t* count) {
  (void)list;
  *count = 0;
  return 0;
}
static uint32_t GetChild(XelHandle list, uint32_t index, XelHandle* child) {
  (void)list, (void)index;
  *child = NULL;
  return 1;
}
static uint32_t AddChild(XelHandle list, XelHandle image) {
  (void)list, (void)image;
  return 1;
}
static uint32_t CreateImage(XelHandle t, uint32_t bits, uint32_t plane, uint32_t kind, XelHandle* out) {
  (void)t, (void)bits, (void)plane, (void)kind;
  *out = NULL;
  return 1;
}
static uint32_t Handler9(void) { return 0; }
static uint32_t ReleaseImage(XelHandle image) {
  (void)image;
  return 0;
}

/* A failed check returns 1 from main at once, so the later steps, XelCSTerminate included, do not
   run. The do/while makes the macro a single statement. */
#define EXPECT(condition)                                     \
  do {                                                        \
    if (!(condition)) {                                       \
      printf("failed: %s (line %d)\n", #condition, __LINE__); \
      return 1;                                               \
    }                                                         \
  } while (0)

int main(void) {
  uint32_t threads = 2;
  XelFunctionList list;
  EXPECT(XelCSInitialize(NULL, NULL, NULL, NULL) == XEL_OK);
  /* Has to stay ahead of XelCSSetImageHandler: the expected status depends on no callbacks being
     registered yet. */
  EXPECT(XelCSProcessImageProcessingCircuit(11, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ==
         XEL_CALLBACKS_MISSING);
  EXPECT(XelCSSetImageHandler(GetProperty, QueryProperty, GetImageInfo, GetImagePlane, SetProperty, GetChildCount,
                              GetChild, AddChild, CreateImage, Handler9, ReleaseImage) == XEL_OK);
  EXPECT(XelCSSetSystemPropertyData(0xF0523, 0, 4, &threads) == XEL_OK);
  /* Same id and same pointer as the accepted call; only the size differs. The variable holds 4
     bytes, so the 8 must be refused before the data is read. */
  EXPECT(XelCSSetSystemPropertyData(0xF0523, 0, 8, &threads) == XEL_NOT_SUPPORTED);
  EXPECT(XelCSGetFunctionList(&list) == XEL_OK && list.size == 120 && list.renderRgb != NULL);
  /* With callbacks registered the answer is no longer XEL_CALLBACKS_MISSING, so this status
     concerns the circuit number 12 itself. */
  EXPECT(XelCSProcessImageProcessingCircuit(12, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ==
         XEL_NOT_SUPPORTED);
  EXPECT(XelCSReleaseData(NULL) == XEL_OK);
  /* The recovery filter a host holds is laid out as the library reads it. */
  EXPECT(sizeof(XelRecoveryFilterEntry) == 16 && offsetof(XelRecoveryFilterEntry, width) == 8 &&
         offsetof(XelRecoveryFilterEntry, height) == 12);
  /* A field added, removed or reordered moves one of these offsets and fails here. */
  EXPECT(sizeof(XelRecoveryFilter) == 112 && offsetof(XelRecoveryFilter, planes) == 12 &&
         offsetof(XelRecoveryFilter, radialStrength) == 16 && offsetof(XelRecoveryFilter, maxImageHeight) == 96 &&
         offsetof(XelRecoveryFilter, entries) == 104);
  EXPECT(XelCSTerminate() == XEL_OK);
  printf("1 passed, 0 failed\n");
  return 0;
}
