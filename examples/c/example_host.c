/*
 * Answers the library's callbacks from host memory: settings are a short list of ids with copied
 * values, images a set of separately allocated planes. ExampleStart registers the callbacks, so it
 * has to succeed before a circuit can read either. The callbacks that read a handle check its
 * leading kind before they use the rest of the struct. Nothing here locks, so filling or freeing
 * an object must not overlap a call that uses it.
 */
#include "example_host.h"

#include <stdlib.h>
#include <string.h>

/* Neither kind is 0, so a struct that is merely zeroed matches no callback. */
enum { KIND_SETTINGS = 1, KIND_IMAGE = 2 };

static uint32_t GetProperty(XelHandle handle, uint32_t id, uint32_t index, uint32_t size, void* out) {
  const ExampleSettings* settings = (const ExampleSettings*)handle;
  if (settings == NULL || settings->kind != KIND_SETTINGS) return 1; /* images carry no properties here */
  for (int i = 0; i < settings->count; ++i)
    if (settings->properties[i].id == id) {
      /* The smaller size wins: a 4-byte value asked for with size 8 writes four bytes and leaves
         the rest of out untouched, still with status 0. */
      const uint32_t have = settings->properties[i].size;
      memcpy(out, settings->properties[i].value, have < size ? have : size);
      return 0;
    }
  return 1; /* not given: the library keeps its default */
}

/* Presence goes by id alone, so a property set to 0 still counts as present; the tone stage relies
   on that. */
static uint32_t QueryProperty(XelHandle handle, uint32_t id, uint32_t* present) {
  const ExampleSettings* settings = (const ExampleSettings*)handle;
  *present = 0;
  if (settings != NULL && settings->kind == KIND_SETTINGS)
    for (int i = 0; i < settings->count; ++i)
      if (settings->properties[i].id == id) *present = 1;
  return 0;
}

static uint32_t GetImageInfo(XelHandle handle, XelImageInfo* info) {
  const ExampleImage* image = (const ExampleImage*)handle;
  if (image == NULL || image->kind != KIND_IMAGE) return 1;
  *info = image->info;
  return 0;
}

/* Lends the image's own buffer, so the image must outlive the call that uses it. */
static uint32_t GetImagePlane(XelHandle handle, uint32_t plane, void** samples) {
  ExampleImage* image = (ExampleImage*)handle;
  if (image == NULL || image->kind != KIND_IMAGE) return 1;
  *samples = plane < EXAMPLE_PLANES ? image->planes[plane] : NULL; /* 0 with null: the plane is absent */
  return 0;
}

/* The image lists of dual-pixel processing are not used by these examples, but every slot is filled. */
static uint32_t SetProperty(XelHandle h, uint32_t id, uint32_t index, uint32_t size, const void* value) { return 1; }
static uint32_t GetChildCount(XelHandle list, uint32_t* count) { return 1; }
static uint32_t GetChild(XelHandle list, uint32_t index, XelHandle* child) { return 1; }
static uint32_t AddChild(XelHandle list, XelHandle image) { return 1; }
static uint32_t CreateImage(XelHandle shape, uint32_t bits, uint32_t plane, uint32_t kind, XelHandle* made) {
  return 1;
}
static uint32_t Handler9(void) { return 0; }
/* Frees nothing: images stay the caller's until ExampleFreeImage. */
static uint32_t ReleaseImage(XelHandle image) { return 0; }

uint32_t ExampleStart(void) {
  const uint32_t status = XelCSInitialize(NULL, NULL, NULL, NULL);
  if (status != 0) return status;
  return XelCSSetImageHandler(GetProperty, QueryProperty, GetImageInfo, GetImagePlane, SetProperty, GetChildCount,
                              GetChild, AddChild, CreateImage, Handler9, ReleaseImage);
}

ExampleSettings* ExampleNewSettings(void) {
  ExampleSettings* settings = calloc(1, sizeof *settings);
  if (settings == NULL) abort();
  settings->kind = KIND_SETTINGS;
  return settings;
}

/* Copies the value, so the caller may pass a local. A repeated id is appended, not replaced, and
   GetProperty returns the first match, so the earlier value stays in force. */
void ExampleSet(ExampleSettings* settings, uint32_t id, const void* value, uint32_t size) {
  if (settings->count == EXAMPLE_MAX_PROPERTIES) abort();
  ExampleProperty* property = &settings->properties[settings->count++];
  property->id = id;
  property->size = size;
  property->value = malloc(size);
  if (property->value == NULL) abort();
  memcpy(property->value, value, size);
}

void ExampleSetU32(ExampleSettings* settings, uint32_t id, uint32_t value) {
  ExampleSet(settings, id, &value, sizeof value);
}

void ExampleSetF64(ExampleSettings* settings, uint32_t id, double value) {
  ExampleSet(settings, id, &value, sizeof value);
}

void ExampleFreeSettings(ExampleSettings* settings) {
  for (int i = 0; i < settings->count; ++i) free(settings->properties[i].value);
  free(settings);
}

ExampleImage* ExampleNewImage(uint32_t width, uint32_t height, uint32_t first, uint32_t last) {
  ExampleImage* image = calloc(1, sizeof *image);
  if (image == NULL) abort();
  image->kind = KIND_IMAGE;
  image->info.width = width;
  image->info.height = height;
  image->info.frameWidth = (int32_t)width;
  image->info.frameHeight = (int32_t)height;
  /* In bytes, two per sample, whereas ExampleAt steps by width in samples. */
  image->info.rowStride = (int32_t)(2 * width);
  for (uint32_t plane = first; plane <= last && plane < EXAMPLE_PLANES; ++plane) {
    image->planes[plane] = calloc((size_t)width * height, sizeof(uint16_t));
    if (image->planes[plane] == NULL) abort();
  }
  return image;
}

void ExampleFreeImage(ExampleImage* image) {
  /* Absent planes are null from calloc, and free ignores null. */
  for (int plane = 0; plane < EXAMPLE_PLANES; ++plane) free(image->planes[plane]);
  free(image);
}

double ExampleNoise(uint32_t* seed) {
  double sum = 0;
  /* Twelve uniform values have mean 6 and variance 12 x 1/12 = 1, so subtracting 6 is enough;
     results stay within -6 to 6. */
  for (int i = 0; i < 12; ++i) {
    *seed = *seed * 1664525u + 1013904223u;
    /* Drops the low 8 bits, the least random ones of such a generator; the other 24 over 2^24 give
       0 up to but excluding 1. */
    sum += (*seed >> 8) / 16777216.0;
  }
  return sum - 6;
}
