/* The face records a host hands to face relighting (circuit 47): where the faces are, which of them to
 * relight and how bright each is. Little-endian, packed as laid out; valid C99 and C++.
 *
 * Coordinates. Landmarks are given in a 640 x 426 frame laid over the whole image, x to the right and y
 * downward; left and right are as seen in the image. The twelve landmarks of a face are:
 *
 *   0, 1, 2   left eye: inner corner, outer corner, centre
 *   3, 4, 5   right eye: inner corner, outer corner, centre
 *   6, 7      left and right mouth corner
 *   8, 9      left and right nose wing
 *   10, 11    nose tip, mouth centre
 *
 * On a frontal face of a generic head, in millimetres with x to the right and y up from the eye line,
 * they lie at (-17, 0), (-46, 0), (-32, 0); (17, 0), (46, 0), (32, 0); (-27, -63), (27, -63);
 * (-18, -40), (18, -40); (0, -36), (0, -65).
 *
 * Pose: turn > 0 faces right, roll > 0 is a clockwise turn of the face in the image, in whole degrees.
 * faceSize is the face's width in pixels of the landmark frame, about 1.5 times the distance of
 * landmarks 1 and 4.
 *
 * Brightness samples 0 to 4 of a face are the brightness of the face, of its top, its left side, its right
 * side and its bottom, on the host's scale (1000 is a typical mid level).
 */
#ifndef XEL_FACES_H_
#define XEL_FACES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XEL_MAX_FACES 10
#define XEL_FACE_LANDMARKS 12

/* 32 bytes per face. */
typedef struct XelFaceEntry {
  uint8_t reserved0[4];
  /* 4: the low byte halves the lights' angles that many times; from 2 on, the face's big templates no
   * longer count. */
  uint16_t reductionStep;
  uint8_t reserved6[4];
  uint16_t faceSize; /* 10: pixels of the landmark frame */
  uint8_t reserved12[20];
} XelFaceEntry;

/* 62 bytes per face. */
typedef struct XelFaceBlock {
  uint16_t scores[4];                        /* 0: detection scores, 1000 = certain */
  int16_t turn;                              /* 8: degrees, > 0 faces right */
  int16_t tilt;                              /* 10: degrees */
  int16_t roll;                              /* 12: degrees, > 0 clockwise */
  uint16_t landmarks[XEL_FACE_LANDMARKS][2]; /* 14: (x, y) in the 640 x 426 frame */
} XelFaceBlock;

/* Property 0x20507 of the settings, 1172 bytes. */
typedef struct XelFaceDetectionRecord {
  uint16_t reserved0;
  uint16_t faceCount; /* 2: faces 0 to faceCount - 1; the first 10 are used */
  uint8_t reserved4[4];
  XelFaceEntry entries[XEL_MAX_FACES]; /* 8 */
  uint8_t reserved328[224];
  XelFaceBlock blocks[XEL_MAX_FACES]; /* 552 */
} XelFaceDetectionRecord;

/* Property 0x20508 of the settings, 274 bytes. A face is relit when k < min(faceCount, 10) and its flag
 * is 1. */
typedef struct XelFaceSelectionRecord {
  uint8_t reserved0[4];
  uint16_t flags[XEL_MAX_FACES]; /* 4 */
  uint8_t reserved24[100];
  uint16_t brightness[5][XEL_MAX_FACES]; /* 124: sample s of face k is brightness[s][k] */
  uint16_t falloffMode;                  /* 224: 1 takes the lights' falloff unscaled */
  uint8_t reserved226[48];
} XelFaceSelectionRecord;

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(XelFaceEntry) == 32 && offsetof(XelFaceEntry, reductionStep) == 4 &&
                  offsetof(XelFaceEntry, faceSize) == 10,
              "XelFaceEntry layout");
static_assert(sizeof(XelFaceBlock) == 62 && offsetof(XelFaceBlock, turn) == 8 && offsetof(XelFaceBlock, roll) == 12 &&
                  offsetof(XelFaceBlock, landmarks) == 14,
              "XelFaceBlock layout");
static_assert(sizeof(XelFaceDetectionRecord) == 1172 && offsetof(XelFaceDetectionRecord, faceCount) == 2 &&
                  offsetof(XelFaceDetectionRecord, entries) == 8 && offsetof(XelFaceDetectionRecord, blocks) == 552,
              "XelFaceDetectionRecord layout");
static_assert(sizeof(XelFaceSelectionRecord) == 274 && offsetof(XelFaceSelectionRecord, flags) == 4 &&
                  offsetof(XelFaceSelectionRecord, brightness) == 124 &&
                  offsetof(XelFaceSelectionRecord, falloffMode) == 224,
              "XelFaceSelectionRecord layout");
#endif

#endif /* XEL_FACES_H_ */
