/* The host side that the examples share: settings that answer the properties they were given, and images
 * of 16-bit planes in the host's memory. The callbacks only read, so any thread may call them. */
#ifndef XEL_EXAMPLE_HOST_H
#define XEL_EXAMPLE_HOST_H

#include <stdint.h>

#include "xel/xelcore.h"

enum { EXAMPLE_MAX_PROPERTIES = 64, EXAMPLE_PLANES = 13 };

typedef struct ExampleProperty {
  uint32_t id;
  uint32_t size;
  void* value;
} ExampleProperty;

/* A settings handle. Both handle types start with their kind, so a callback can tell them apart. */
typedef struct ExampleSettings {
  int kind;
  int count;
  ExampleProperty properties[EXAMPLE_MAX_PROPERTIES];
} ExampleSettings;

/* An image: every plane shares the row stride of width samples. A plane that is null is absent. */
typedef struct ExampleImage {
  int kind;
  XelImageInfo info;
  uint16_t* planes[EXAMPLE_PLANES];
} ExampleImage;

/* Initialises the library and registers the callbacks below: 0 on success. */
uint32_t ExampleStart(void);

ExampleSettings* ExampleNewSettings(void);
void ExampleSet(ExampleSettings* settings, uint32_t id, const void* value, uint32_t size);
void ExampleSetU32(ExampleSettings* settings, uint32_t id, uint32_t value);
void ExampleSetF64(ExampleSettings* settings, uint32_t id, double value);
void ExampleFreeSettings(ExampleSettings* settings);

/* An image of width x height with zeroed planes first..last. */
ExampleImage* ExampleNewImage(uint32_t width, uint32_t height, uint32_t first, uint32_t last);
void ExampleFreeImage(ExampleImage* image);

static inline uint16_t* ExampleAt(ExampleImage* image, uint32_t plane, uint32_t x, uint32_t y) {
  return image->planes[plane] + (size_t)y * image->info.width + x;
}

/* A seeded generator of normally distributed noise (mean 0, deviation 1), the same on every platform. */
double ExampleNoise(uint32_t* seed);

#endif /* XEL_EXAMPLE_HOST_H */
