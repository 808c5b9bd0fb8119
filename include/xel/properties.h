/*
 * The host properties the library reads and writes, by id. Each line gives the value's type and size,
 * the default the library takes when the host does not provide it, and its unit. Blocks are described
 * where the circuit that reads them is documented (docs/host-guide.md).
 */
#ifndef XEL_PROPERTIES_H
#define XEL_PROPERTIES_H

/* System properties (XelCSSetSystemPropertyData) */
#define XEL_SYSTEM_MODE_WORD 0xF0522u       /* u32, default 0: non-zero = lens developer mode */
#define XEL_SYSTEM_WORKER_THREADS 0xF0523u  /* u32, default 0 = one per processor; 1..64 */

/* Shooting information */
#define XEL_PROP_CAMERA_MODEL_ID 0x10001u /* u32, default 0: the camera maker's model code */
#define XEL_PROP_ISO_SPEED 0x1000Au       /* u32, default 0: ISO speed */

/* Noise-reduction parameters */
#define XEL_PROP_NR_ALTERNATE_GROUP 0x1E0001u      /* u32, default 0: non-zero = alternate group; step 0 */
#define XEL_PROP_NR_TABLE_SET 0x10010u             /* u32, default 0: 2 = alternate table set */
#define XEL_PROP_LUMA_ISO_INDEX 0x20020601u        /* f64, default 0: luminance ISO step, 0 to 20 */
#define XEL_PROP_LUMA_ISO_INDEX_FALLBACK 0x80020601u /* f64, default 0: read when the one above is absent */
#define XEL_PROP_SECOND_ISO_INDEX 0x20600u         /* f64, default 0: second ISO step of a few models */

#endif /* XEL_PROPERTIES_H */
