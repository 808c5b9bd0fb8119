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

/* Circuit settings, read from the settings handle before every circuit (docs/host-guide.md, "The circuit
 * entry"). Blocks are zero when absent unless a default is given. */
#define XEL_PROP_NR_PLUGIN_BLOCK 0x2EFF01u      /* 256 bytes: handed to the noise-reduction plug-ins */
#define XEL_PROP_SECOND_PLUGIN_BLOCK 0x2EFF03u  /* 256 bytes: read, not used */
#define XEL_PROP_BAYER_FIR_FALLBACK 0x2EFF02u   /* 256 bytes: Bayer filter fallback block */
#define XEL_PROP_DEVELOP_OPTION 0x2E0F06u       /* u32, default 0: passed to RAW development */
#define XEL_PROP_EXPOSURE_VALUE 0x20001u        /* f64, default 0.0 */
#define XEL_PROP_IMAGE_OFFSETS 0x1E0013u        /* 48 bytes: i32 x offset at 32, i32 y offset at 36 */
#define XEL_PROP_BLACK_LEVELS 0x1E0040u         /* u32[4]: per Bayer phase; 0 (2048 for the pre-pass) */
#define XEL_PROP_WHITE_BALANCE 0x2E0200u        /* u32[4] R, G1, G2, B gains, 1024 = 1.0; default 0 */
#define XEL_PROP_ALT_ISO_INDEX 0x20600u         /* f64, default 0.0 */
#define XEL_PROP_CHROMA_ISO_INDEX 0x20601u      /* f64, default 0.0 */
#define XEL_PROP_ISO_INDEX 0x20020601u          /* f64, default 0.0: the shot's step, as XEL_PROP_ALT_ISO_INDEX */
#define XEL_PROP_ISO_INDEX_FALLBACK 0x80020601u /* f64: asked when XEL_PROP_ISO_INDEX is not given */
#define XEL_PROP_DEVELOP_FLAG 0x10010u          /* u32, default 0: 2 selects the second parameter set */
#define XEL_PROP_FALLOFF_SETTINGS 0x1FF51Eu     /* 44 bytes: u16 at 36 feeds the Bayer pre-pass */
#define XEL_PROP_PREPASS_LEVEL_CODE 0x1FF524u   /* u32, default 0: low 16 bits feed the Bayer pre-pass */
#define XEL_PROP_CA_STRENGTH 0x20703u           /* f64 percent, default 0.0 (0.0 when not present) */
#define XEL_PROP_CA_RED 0x20707u                /* f64, default 0.0: red linear coefficient */
#define XEL_PROP_CA_BLUE 0x20708u               /* f64, default 0.0: blue linear coefficient */
#define XEL_PROP_GAIN_SELECTOR_A 0x2030Bu       /* f64, default 0.0: gain-map row selector, -5..5 */
#define XEL_PROP_GAIN_SELECTOR_B 0x2030Cu       /* f64, default 0.0 */
#define XEL_PROP_PIXEL_PITCH 0x1FF605u          /* u32 nanometres, default 6400 */
#define XEL_PROP_LENS_WORD 0x1EE030u            /* u32, default 0: passed to RAW development */
#define XEL_PROP_APERTURE_WORD 0x1FF506u        /* u32, default 0: passed to RAW development */
#define XEL_PROP_SETTINGS_VERSION 0x1000Du      /* f64, default 0.0 */
#define XEL_PROP_SHOT_WORD 0x1FF512u            /* u32, default 0: passed to RAW development */
#define XEL_PROP_F_NUMBER 0x1000Cu              /* i32 numerator, u32 denominator; default 0/0 */
#define XEL_PROP_WHITE_LEVEL 0x1FF51Bu          /* u32, default 16383 */
#define XEL_PROP_BAYER_PHASE 0x1E0022u          /* u32, default 0: 1..4 name the colour of sample (0, 0) */
#define XEL_PROP_LENS_CA_RECORD 0x2E0300u       /* 712 bytes */
#define XEL_PROP_LENS_EXTRA_RECORD 0x2E0301u    /* 876 bytes */
#define XEL_PROP_SENSOR_POSITION 0x2E0103u      /* f64[2]: sensor x, y of sample (0, 0); default 0 */
#define XEL_PROP_OPTICAL_CENTRE 0x2E0101u       /* f64[2]: x, y; default 0 */
#define XEL_PROP_OPTICAL_CENTRE_RECORD \
  0x1FF584u                                 /* 32 bytes; its presence decides the sign of the vertical centre shift */
#define XEL_PROP_NR_GROUP 0x1E0001u         /* u32, default 0 */
#define XEL_PROP_NR_CHANNEL_GAINS 0x1E0023u /* u32[4], default 1024 each */
#define XEL_PROP_NR_TUNING_BLOCK 0x1FF550u  /* 162 bytes */
#define XEL_PROP_NR_GAIN_TABLE 0x1FF551u    /* 128 bytes */
#define XEL_PROP_PREPASS_SWITCH 0x2070Bu    /* u32: the Bayer pre-pass runs when present and 1 */
#define XEL_PROP_BAYER_FIR_BLOCK 0x1FF544u  /* signed 16-bit words; the entry reads its first 6 bytes */
#define XEL_PROP_SOURCE_VARIANT 0x10250u    /* u32 of the source image, default 0 */
#define XEL_PROP_PLUGIN_MODE 0x20704u       /* u32, default 0: passed to RAW development */
/* The pre-pass filter designed for the shot (docs/host-guide.md, "The designed filter"); it also reads
 * XEL_PROP_F_NUMBER, XEL_PROP_PIXEL_PITCH, XEL_PROP_NR_GROUP, XEL_PROP_LEVEL_GEOMETRY (u32 width at byte 40)
 * and XEL_PROP_FALLOFF_SETTINGS (u32 at byte 36: the noise factor's strength, 128 = 1.0). */
#define XEL_PROP_PREPASS_DESIGN_GAIN 0x1FF545u  /* i16, default 1: the designed filter's strength, 1024 = 1.0 */
#define XEL_PROP_PREPASS_FULL_WIDTH 0x1FF601u   /* u32, default 0: the full width the level geometry's is a share of */
#define XEL_PROP_PREPASS_NOISE_FACTOR 0x2E0713u /* f64, written: how much the pre-pass filter amplifies noise */

/* Circuit 43 reads the window statistic and writes it back. The tone stage (circuit 40, and the plug-in W roads
 * of circuits 11 and 42) reads it too: for a camera outside its own list, the four i16 reference gains at bytes
 * 16 to 23 weight the guide. */
#define XEL_PROP_WINDOW_STATISTIC 0x1FF51Du /* 980 bytes */

/* Tone stage (circuit 40). The curve blocks hold the enable word at byte 4, then knots, slopes, shift codes
 * and offsets (17 words each); the level geometry holds u32 x, y at bytes 32, 36 and the enlarged guide's
 * width, height at 40, 44. */
#define XEL_PROP_TONE_SWITCH 0x1E0007u             /* u32, default 0: non-zero asks for the stage ... */
#define XEL_PROP_TONE_PRESENT 0x20500u             /* ... when this one is present (queried only) */
#define XEL_PROP_DV_TONE_SWITCH 0x20C41u           /* u16, default 0: non-zero runs it for DV models */
#define XEL_PROP_TONE_CURVE_BLOCK 0x2E0700u        /* 288 bytes: the main curves */
#define XEL_PROP_SECOND_TONE_CURVE_BLOCK 0x2E0701u /* 288 bytes: the second full-size curve */
#define XEL_PROP_TONE_WINDOW 0x2E0110u             /* u32[4] x, y, width, height; default 0 */
#define XEL_PROP_TONE_WINDOW_SHIFT 0x2E0111u       /* f64[2], default 0 */
#define XEL_PROP_TONE_PLACEMENT 0x10400u           /* u32, default 1: 1 keeps the tone window as given */
#define XEL_PROP_LEVEL_GEOMETRY 0x1E0014u          /* 48 bytes */
#define XEL_PROP_GUIDE_GAIN_SWITCH 0x1FF50Au       /* u32, default 0 */
#define XEL_PROP_DISPLAY_PEAK_CODE 0x10FF0u        /* u32 of the source image, default 0: a PQ code */

/* Circuit 37 */
#define XEL_PROP_GAIN_TONE_CURVE 0x2E0500u /* 524288 bytes: i32[131072] */
#define XEL_PROP_GAIN_MAP_PARAMS 0x2E0F0Au /* 1768 bytes */

/* Circuits 35 and 36 */
#define XEL_PROP_REGION_MODEL_ID 0x1E0015u /* u32: the camera model the pass serves */
#define XEL_PROP_WINDOW_GAINS 0x20505u     /* 84 bytes: the window-gain record (circuit 36) */
#define XEL_PROP_COLOR_REGIONS 0x20506u    /* 332 bytes: the colour-region record (circuit 35) */
#define XEL_PROP_WINDOW_EV 0x2E0710u       /* f64, default 0.0: exposure of the base level */
#define XEL_PROP_FALLOFF_AMOUNT 0x20702u   /* f64 percent, default 0.0; QueryProperty: falloff on */
#define XEL_PROP_FALLOFF_DIVISOR 0x1FF534u /* f64, default 1.0 */
#define XEL_PROP_FALLOFF_TABLE 0x2E0404u   /* 262144 bytes: i32 gains in millionths by image height */
#define XEL_PROP_EXPOSURE_STEP_CODE                                                                                 \
  0x2E0350u /* u32: 0 = use the value, 1..7 = fixed steps; 2 scales the tone window. Default 0 (circuits 35, 36), 1 \
               (tone stage) */
#define XEL_PROP_EXPOSURE_STEP_VALUE 0x2E0351u /* f64, default 0.0 */
#define XEL_PROP_GEOMETRY_SCALE 0x2E0F40u      /* u32, default 256 = 1.0 */
#define XEL_PROP_REGION_ORIGIN 0x2E0112u       /* f64[2]: the rectangle's origin in the host's frame */
#define XEL_PROP_REGION_MIX 0x10F09u           /* u32, default 0: non-zero mixes in the second image */
/* Detail enhancement (circuits 44 and 45); the block layouts are in docs/host-guide.md */
/* They also read XEL_PROP_EXPOSURE_VALUE, XEL_PROP_SENSOR_POSITION and XEL_PROP_OPTICAL_CENTRE, and circuit 45
 * XEL_PROP_SOURCE_VARIANT from the settings handle: non-zero converts by the matrix record below. */
#define XEL_PROP_DETAIL_PARAMS 0x2E0F07u    /* 170840-byte block, default all zero (no detail) */
#define XEL_PROP_DETAIL_LEVEL_MAP 0x2E0504u /* 131072 x i32, default none: maps twice the curve level */
#define XEL_PROP_DETAIL_MODE 0x2E0150u      /* u32, default 0: 4 = level-table coring */
/* The plain roads: non-zero makes circuits 44 and 45 core by the two level tables, and circuit 11 develop
 * every camera by the library's own development instead of a noise-reduction plug-in. */
#define XEL_PROP_PLAIN_ROADS 0x10F08u /* u32, default 0 */
/* The faces found in the picture. Besides circuit 47, which reads the whole record, circuits 44 and 45 read
 * its first four bytes as a switch (non-zero = level-table coring), and so does circuit 11 (non-zero takes
 * plug-in Q for the cameras of plug-in D). */
#define XEL_PROP_FACE_DETECTION 0x20507u /* 1172 bytes: XelFaceDetectionRecord (xel/faces.h) */
#define XEL_PROP_DETAIL_OFF 0x20200u     /* u32, default 0: non-zero = circuit 45 adds no detail */
#define XEL_PROP_DETAIL_ON 0x20310u      /* u32, default absent: present and 1 = circuit 45 adds detail */
#define XEL_PROP_YCC_MATRIX 0x2E0F00u    /* 1984-byte record: 9 x f64 at byte 304, by output row */
#define XEL_PROP_RAISED_LUMA 0x1EF502u   /* u32, default 0: with the next, raise the luminance */
#define XEL_PROP_RAISED_LUMA_2 0x20C4Eu  /* u32, default 0: read only when the previous is non-zero */
/* Dual-pixel processing (circuit 41): read from the settings handle unless noted */
#define XEL_PROP_ORIENTATION 0x10002u      /* i32, default 0: display orientation in degrees */
#define XEL_PROP_DP_BORDER_MODE 0x10255u   /* u32, default 0: 1 marks the border of the displacement map */
#define XEL_PROP_DP_DEFECT_LINES 0x1EF410u /* 256 x u16 sensor rows, ending at the first 0 */
/* XEL_PROP_WHITE_LEVEL_03, u32 on the 12-bit scale: for circuits 11, 38 and 39 the highlight clipping level
 * (below; no default: without it XEL_PROP_WHITE_LEVEL is used); for circuit 41 the white level of phases 0
 * and 3, and for circuit 46 the clip from ISO 204800 on, both with a default of 4095. */
#define XEL_PROP_WHITE_LEVEL_03 0x1FF52Du
/* Circuit 41 reads XEL_PROP_WHITE_LEVEL as the 12-bit white level of phases 1 and 2, default 4095. */
#define XEL_PROP_LINE_OFFSET_FLAG 0x1FF549u /* u32, default 0 */
/* Lens restoration (XelCSApplyTamblin; docs/host-guide.md, "Lens restoration") */
/* It also reads XEL_PROP_CENTRE_SHIFT_ON (non-zero: the change is scaled by the shift below),
 * XEL_PROP_OPTICAL_CENTRE_RECORD (present: no pre-shift) and XEL_PROP_ABERRATION_SHIFT (its first byte
 * non-zero: the red and blue shifts at bytes 8 to 39 are the pre-shift). */
#define XEL_PROP_CENTRE_SHIFT_SIZE 0x1FF553u  /* f64, default 0.0: size of the centre shift, pixels */
#define XEL_PROP_LENS_VALID_AREA 0x1FF580u    /* u16[4] left, top, width, height: used when both sides > 100 */
#define XEL_PROP_IMAGE_FILE_NAME 0x10300u     /* UTF-16 file name of the image, up to 260 units */
#define XEL_PROP_DP_REFOCUS_AMOUNT 0x20B10u   /* f64, -5 .. +5 */
#define XEL_PROP_DP_REFOCUS_STRENGTH 0x20B12u /* f64, 0 .. 10, 5 the middle */
#define XEL_PROP_DP_WEIGHTING 0x20B20u        /* f64, -5 (A) .. +5 (B) */
#define XEL_PROP_DP_WEIGHTING_WINDOW 0x20B21u /* 4 x i32 {x, y, width, height}, display orientation */
#define XEL_PROP_DP_REDUCTION_WINDOW 0x20B30u /* 4 x i32 {x, y, width, height}, display orientation */
#define XEL_PROP_DEBUG_FOLDER 0x2EFF04u       /* 260 bytes: a folder for parameter scripts */
#define XEL_PROP_DP_RESULT 0x3E0010u          /* 132 bytes: u32 tag 0x1000 and the 128-byte result; images */
#define XEL_PROP_DP_RECT 0x3E0100u            /* 4 x i32: the processing rectangle; on the final image */

/* Highlight clipping of RAW development (circuit 11; also circuits 38 and 39). XEL_PROP_WHITE_LEVEL_03 x
 * 16383 / 4095 is the level, in the host's sample units, from which green is rebuilt from red and blue:
 * (white - black) x 4095 / 16383 for black-subtracted samples, 0 turns clipping off. Values stop at the
 * white of XEL_PROP_SENSOR_LEVELS, not at that level (docs/host-guide.md, "The clipping level"). */
#define XEL_PROP_CLIP_FLAG 0x2F0060u               /* u32, default 0: non-zero sets the clipping stage's flag */
#define XEL_PROP_CLIP_RECORD 0x2E0F09u             /* 112 bytes: the level-clipping record; required to clip */
#define XEL_PROP_SENSOR_LEVELS 0x20302u            /* 312 bytes: f64 bit depth at 0, f64 white level at 16 */
#define XEL_PROP_SENSOR_LEVELS_PRESENT 0x80020302u /* 312 bytes: only its presence is read; required to clip */

/* RAW development (circuit 11). It also reads XEL_PROP_PLAIN_ROADS: non-zero develops every camera by the
 * built-in road instead of a noise-reduction plug-in. */
#define XEL_PROP_DEVELOP_OUTPUT_MODE 0x2EFF40u   /* u32, default 0: 0x10001 copies the padded mosaic back */
#define XEL_PROP_FAST_KERNELS 0x2F0070u          /* u32, default 0: 1 = vector and threaded kernel forms */
#define XEL_PROP_FAST_KERNELS_OVERRIDE 0x2F0071u /* i32, default 0: -2 turns them on, -1 off */
#define XEL_PROP_INTERP_RECORD 0x2E0F08u         /* 520 bytes: the colour-interpolation record; required */
#define XEL_PROP_PLANE_DUMP_SWITCH 0x2EFF06u     /* u32, default 0: bit 0 writes the development's planes */
#define XEL_PROP_PLANE_DUMP_FOLDER 0x2EFF05u     /* 256 bytes: NUL-terminated folder of the plane files */
#define XEL_PROP_BAND_FILTER_LEVEL 0x1FF50Bu     /* u32, default 0: low 16 bits choose the band filter's settings */

/* Multi-scale noise reduction of planes: circuits 38 and 39 (they also read the clipping records above) */
#define XEL_PROP_CLIP_WHITE_LEVEL 0x1FF51Fu /* u32: replaces the white level of the clipping when given */
#define XEL_PROP_SENSOR_OFFSET 0x2E0109u    /* f64[2]: region offset for some models; default 0 */
/* Hardware-model noise reduction (circuit 46), from the settings handle. It also reads XEL_PROP_GAIN_TONE_CURVE
 * (required) as its tone table, XEL_PROP_SOURCE_VARIANT (non-zero: the table below with a 16-bit index),
 * XEL_PROP_PLUGIN_MODE (non-zero takes red and blue blots off), XEL_PROP_WHITE_LEVEL_03 (the clip from ISO
 * 204800 on, on a 4095 scale), XEL_PROP_IMAGE_OFFSETS (i32 width, height at 24, 28 for the radial gain) and the
 * falloff properties of circuits 35 and 36. */
#define XEL_PROP_NR_WHITE_BALANCE 0x2E0213u   /* u32[4] R, G1, G2, B gains inside the noise reduction; 0 refused */
#define XEL_PROP_TONE_TABLE_WIDE 0x2E0506u    /* 524288 bytes: u32[131072], read instead of the tone curve */
#define XEL_PROP_RADIAL_GAIN_ON 0x20706u      /* queried only: present reads the two below (both required) */
#define XEL_PROP_RADIAL_GAIN_CURVE 0x2E0302u  /* f64[10]: falloff gain at radii 0, 1/9 .. 9/9 of the next */
#define XEL_PROP_RADIAL_GAIN_RADIUS 0x2E0303u /* f64 millimetres */
#define XEL_PROP_NR_LEVEL 0x20610u            /* f64, default 0.0: -4 .. +4 */
#define XEL_PROP_NR_CLIP_LEVELS 0x2E0216u     /* i32[3] R, G, B clips after the white balance; 32767 each */
/* The colour and optical-centre shifts: u8 enable at 0, f64 red x, y, blue x, y (mm) at 8, six f64 curve
 * coefficients at 40, f64 optical-centre shift x, y (mm) at 88. Lens restoration reads it too. */
#define XEL_PROP_ABERRATION_SHIFT 0x1FF572u /* 104 bytes, default all zero (docs/host-guide.md) */

/* Face relighting (circuit 47): read from the settings handle; the records are in xel/faces.h. It also reads
 * XEL_PROP_CAMERA_MODEL_ID, XEL_PROP_FACE_DETECTION as the 1172-byte XelFaceDetectionRecord,
 * XEL_PROP_LINE_OFFSET_FLAG (low byte non-zero: the sensor frame of a level-flagged shot),
 * XEL_PROP_LENS_CA_RECORD as the 712-byte radial falloff curve, XEL_PROP_FALLOFF_SETTINGS (u32 at byte 12:
 * the falloff correction percent) and XEL_PROP_SECOND_TONE_CURVE_BLOCK as the tone gain curve. */
#define XEL_PROP_FACE_SELECTION 0x20508u        /* 274 bytes: XelFaceSelectionRecord */
#define XEL_PROP_FACE_BRIGHTNESS_MODE 0x1FF56Bu /* u32, default 0 */
#define XEL_PROP_FACE_EXPOSURE 0x1FF54Du        /* u16, default 0: exposure value of the brightness targets */
#define XEL_PROP_FACE_GAIN_LIMIT 0x1FF582u      /* 10 bytes: u16 at byte 8, the falloff gain limit (0: none) */

/* Recovery filter design of the lens restoration and the Bayer pre-pass. It also reads
 * XEL_PROP_CAMERA_MODEL_ID, XEL_PROP_PIXEL_PITCH (0: the request's pitch), XEL_PROP_APERTURE_WORD (the
 * aperture percentage), XEL_PROP_LINE_OFFSET_FLAG (1: the narrow sensor half-diagonal),
 * XEL_PROP_OPTICAL_CENTRE_RECORD (i32 x at 24, y at 28: the centre offset of the whole-frame zone grid)
 * and XEL_PROP_FACE_GAIN_LIMIT as five u16 lens aperture values. */
#define XEL_PROP_SENSOR_OLPF 0x1FF581u     /* 8 bytes: u32 mode, u16 d1, u16 d2 in thousandths */
#define XEL_PROP_CENTRE_SHIFT_ON 0x1FF557u /* u32, default 0: 1 = the optical centre is shifted */
/* With the shift on, the designs also ask for the five u16 words of the host's optical-centre record:
 * 0x1FF552, XEL_PROP_CENTRE_SHIFT_SIZE (its first two bytes), 0x1FF554, 0x1FF555 and 0x1FF556, in that
 * order; they do not change the design. */
#define XEL_PROP_CENTRE_WORD_1 0x1FF552u          /* u16 */
#define XEL_PROP_CENTRE_WORD_3 0x1FF554u          /* u16 */
#define XEL_PROP_CENTRE_WORD_4 0x1FF555u          /* u16 */
#define XEL_PROP_CENTRE_WORD_5 0x1FF556u          /* u16 */
#define XEL_PROP_FRAME_ASPECT 0x10000u            /* u32, default 0: 8 = a 16:9 frame */
#define XEL_PROP_CENTRE_RECORD_CANCELLED 0x20709u /* u32, default 0: 1 = the centre record's offset is 0 */
#define XEL_PROP_LENS_PARAMETER_TABLE 0x1FF546u   /* 200720 bytes: the per-lens design parameters */

/* Former names, kept for hosts written against them: each is the id of the name it stands for. */
#define XEL_PROP_DETAIL_TABLE_CORING XEL_PROP_PLAIN_ROADS
#define XEL_PROP_LENS_PRE_SHIFT XEL_PROP_ABERRATION_SHIFT

#endif /* XEL_PROPERTIES_H */
