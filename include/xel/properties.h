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

/* Detail enhancement (circuits 44 and 45); the block layouts are in docs/host-guide.md */
#define XEL_PROP_EXPOSURE_VALUE 0x20001u        /* f64, default 0.0: exposure steps; curve levels x 2^value */
#define XEL_PROP_SENSOR_POSITION 0x2E0103u      /* 2 x f64, default 0: the region's x, y offsets on the sensor */
#define XEL_PROP_OPTICAL_CENTRE 0x2E0101u       /* 2 x f64, default 0: x, y of the optical centre */
#define XEL_PROP_DETAIL_PARAMS 0x2E0F07u        /* 170840-byte block, default all zero (no detail) */
#define XEL_PROP_DETAIL_LEVEL_MAP 0x2E0504u     /* 131072 x i32, default none: maps twice the curve level */
#define XEL_PROP_DETAIL_MODE 0x2E0150u          /* u32, default 0: 4 = level-table coring */
#define XEL_PROP_DETAIL_TABLE_CORING 0x10F08u   /* u32, default 0: non-zero = level-table coring */
#define XEL_PROP_DETAIL_TABLE_CORING_2 0x20507u /* u32, default 0: non-zero = level-table coring */
#define XEL_PROP_DETAIL_OFF 0x20200u            /* u32, default 0: non-zero = circuit 45 adds no detail */
#define XEL_PROP_DETAIL_ON 0x20310u             /* u32, default absent: present and 1 = circuit 45 adds detail */
#define XEL_PROP_YCC_MATRIX_CHOICE 0x10250u     /* u32, default 0: non-zero = circuit 45 converts by matrix */
#define XEL_PROP_YCC_MATRIX 0x2E0F00u           /* 1984-byte record: 9 x f64 at byte 304, by output row */
#define XEL_PROP_RAISED_LUMA 0x1EF502u          /* u32, default 0: with the next, raise the luminance */
#define XEL_PROP_RAISED_LUMA_2 0x20C4Eu         /* u32, default 0: read only when the previous is non-zero */

#endif /* XEL_PROPERTIES_H */
