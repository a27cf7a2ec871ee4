/* The image record exchanged between the program and an image-format plug-in library.
 *
 * A plug-in is an ELF shared object named "*.dll" placed in a "plugins" folder beside the
 * program or in the program folder's "plugins" folder. It exports, under their C++ names or
 * under plain C names (extern "C"):
 *
 *   int   LibLoadImage(char* fileName, char* ext, TImageContainer* image);  required for loading
 *   int   LibSaveImage(char* fileName, char* ext, TImageContainer* image);  required for saving
 *   int   LibFreeImage(TImageContainer* image);                              required
 *   char* LibGetLoadFilter(void);                                           optional
 *   char* LibGetSaveFilter(void);                                           optional
 *
 * ext is the upper-case extension without the dot ("JP2"). Results: 0 success, 2 cannot open,
 * 3 bad image data, 4 unsupported pixel format, 5 cannot close, anything else a failure.
 * After a successful LibLoadImage the program copies the pixels and calls LibFreeImage with the
 * same record; the plug-in owns Pixels and Palette until then. When saving, the record points into
 * the program's image and stays valid only during the call. Calls may come from two threads at
 * once: a plug-in must keep no state between calls.
 *
 * Filters are file-dialog filters: "JPEG 2000 (*.jp2;*.j2k)|*.jp2;*.j2k".
 */
#ifndef QN_IMAGE_CONTAINER_H
#define QN_IMAGE_CONTAINER_H

#include <stdint.h>

/* Format codes: the low four bits count the components (planes when planar). */
enum {
    kContainerPaletted = 0x01,  /* Width*Height palette indices, Palette 768 bytes B,G,R or NULL = grey */
    kContainerBGR = 0x03,       /* Width*Height*3 bytes blue, green, red */
    kContainerBGRX = 0x04,      /* Width*Height*4 bytes blue, green, red, fourth byte (dropped) */
    kContainerPlanar = 0x10,    /* with a count of 2..15: planes of Width*Height bytes one after another */
    kContainerGray16 = 0x21     /* Width*Height 16-bit little-endian grey samples */
};

/* Rows carry no padding in either direction. */
typedef struct TImageContainer {
    int32_t Width;
    int32_t Height;
    int32_t BytesPerLine; /* set by the program when saving; ignored when loading */
    int32_t Format;
    void* Pixels;
    void* Palette;        /* 768 bytes, 256 entries blue, green, red; NULL = grey ramp */
    char* Options;        /* NUL-terminated, e.g. "rate=0.0756" */
} TImageContainer;

#endif
