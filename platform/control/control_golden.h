/* control_golden.h - golden pictures for tests (libplat_golden.so): a captured frame compared
 * with a stored BMP within a per-channel tolerance, and a difference picture when they differ. */
#pragma once

#include <stdint.h>

#include "control_kernel.h" /* PLATCTL_API */

enum {
    PLATCTL_GOLDEN_BAD_ARGUMENT = -1, /* null pixels or path, a zero size, a side over 16384 */
    PLATCTL_GOLDEN_MATCH = 0,         /* same size, every channel within the tolerance */
    PLATCTL_GOLDEN_DIFFERENT = 1,     /* same size, some pixel beyond the tolerance */
    PLATCTL_GOLDEN_SIZE_DIFFERS = 2,  /* the stored picture has another size */
    PLATCTL_GOLDEN_MISSING = 3        /* no readable 24- or 32-bit uncompressed BMP at the path */
};

typedef struct platctl_golden_result {
    uint32_t golden_width;      /* the stored picture's size (0 when missing) */
    uint32_t golden_height;
    uint32_t differing_pixels;  /* pixels with a channel beyond the tolerance (or outside the stored picture) */
    uint32_t worst_difference;  /* the largest channel difference seen, 0 ... 255 */
    uint32_t first_x;           /* the first differing pixel, rows top to bottom */
    uint32_t first_y;
    int diff_written;           /* 1 when the difference picture was written */
} platctl_golden_result;

/* Compares `width` x `height` A8R8G8B8 pixels, rows top to bottom (as ID3DBackBuffer::Read gives
 * them), with the BMP at `golden_path`. A pixel differs when its red, green or blue differs by
 * more than `tolerance` (0: exact); alpha is ignored. Pixels outside a stored picture of another
 * size differ. When the result is not PLATCTL_GOLDEN_MATCH and `diff_path` is not null, a 24-bit
 * BMP of the capture's size is written there: differing pixels in red (brighter for larger
 * differences), the others as a dim grey of the capture. `result` (may be null) receives the
 * figures. Returns a PLATCTL_GOLDEN_* value. */
PLATCTL_API int platctl_golden_compare(const uint32_t* pixels, uint32_t width, uint32_t height,
                                       const char* golden_path, uint32_t tolerance, const char* diff_path,
                                       platctl_golden_result* result);

/* Writes the pixels as a 24-bit BMP (alpha dropped), e.g. to make or renew a golden picture.
 * 0, or -1 for bad arguments or a file that cannot be written. */
PLATCTL_API int platctl_golden_write_bmp(const uint32_t* pixels, uint32_t width, uint32_t height, const char* path);
