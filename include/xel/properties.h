/*
 * The host properties the library reads and writes, by id. Each line gives the value's type and size,
 * the default the library takes when the host does not provide it, and its unit. Blocks are described
 * where the circuit that reads them is documented (docs/host-guide.md).
 */
#ifndef XEL_PROPERTIES_H
#define XEL_PROPERTIES_H

/* System properties (XelCSSetSystemPropertyData) */
#define XEL_SYSTEM_MODE_WORD 0xF0522u      /* u32, default 0: non-zero = lens developer mode */
#define XEL_SYSTEM_WORKER_THREADS 0xF0523u /* u32, default 0 = one per processor; 1..64 */

/* Shooting information */
#define XEL_PROP_CAMERA_MODEL_ID 0x10001u /* u32, default 0: the camera maker's model code */
#define XEL_PROP_ISO_SPEED 0x1000Au       /* u32, default 0: ISO speed */

#endif /* XEL_PROPERTIES_H */
