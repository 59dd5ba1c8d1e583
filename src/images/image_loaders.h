// What the image loaders share: the loaders themselves (one per type),
// the spec's values, finding and reading image files, reporting a load
// problem to the message log, the size limit, colours and the free
// function.  Loaders never signal: they log and answer false.
#pragma once

#include <string>

#include "images/image_memory.h"

#include "images/image.h"

struct color_value;

// ---- Loaders and validators of the types ----

bool xbm_image_p (lisp_value spec);
bool xbm_load (struct frame *f, struct image *img);
bool xpm_image_p (lisp_value spec);
bool xpm_load (struct frame *f, struct image *img);
bool pbm_image_p (lisp_value spec);
bool pbm_load (struct frame *f, struct image *img);
bool native_image_p (lisp_value spec);
bool native_image_load (struct frame *f, struct image *img);
bool png_load (struct frame *f, struct image *img);
bool jpeg_load (struct frame *f, struct image *img);
bool tiff_load (struct frame *f, struct image *img);
bool webp_load (struct frame *f, struct image *img);
bool svg_load (struct frame *f, struct image *img);

// Whether TEXT holds the define lines of an XBM file giving a width and a
// height within the size limit (no frame, no message): the header check
// of `xbm_image_p'.
bool xbm_header_p (std::string_view text);
// Parse the XBM file TEXT into *WIDTH, *HEIGHT and BITS (rows of
// (width + 7) / 8 bytes, least significant bit leftmost).  False when it
// is not a valid XBM file; the size problem is logged unless SUPPRESS.
bool xbm_read_bitmap_data (struct frame *f, std::string_view text, int *width, int *height,
                           std::string *bits, bool suppress);

// S moved past blanks and C comments (an unclosed one runs to END): the
// gaps between the tokens of XBM and XPM files, which are C source.
const char *skip_c_blanks (const char *s, const char *end);

// ---- The spec ----

// The value after the first KEY of SPEC's property list, else nil; *FOUND
// (when given) says whether KEY was there.
lisp_value image_spec_value (lisp_value spec, lisp_value key, bool *found = nullptr);

// ---- Files ----

// FILE (a string) found in the data directory's "images", then along
// `x-bitmap-file-path'; nil when not found.  With FD, the file is opened
// for reading and *FD receives the descriptor, which the caller closes.
lisp_value image_find_image_fd (lisp_value file, int *fd);
inline lisp_value image_find_image_file (lisp_value file)
{
  return image_find_image_fd (file, nullptr);
}
// FILE found and opened as image_find_image_fd does; logs "Cannot find
// image file" and answers nil when it is not there.
lisp_value image_open_file (lisp_value file, int *fd);
// FILE found and opened as a stdio stream, for a library that reads one;
// *FOUND is the name it was found under.  Logs "Cannot find image file",
// or CANNOT_OPEN with that name, and answers null on failure.
// IMG's foreground and background: the spec's `:foreground' and
// `:background' where given, else the face's.  With RECORDS_BACKGROUND a
// given `:background' also becomes the image's background.  Looking the
// colours up can run Lisp.
void image_spec_colors (struct frame *f, image *img, unsigned long *foreground,
                        unsigned long *background, bool records_background);
FILE *image_open_stream (lisp_value file, lisp_value *found, const char *cannot_open);
// The whole file open on FD into *CONTENTS; false when it cannot be read
// or changed size meanwhile.  FD stays open.
bool slurp_file (int fd, image_bytes *contents);
// Find FILE and read it whole into *CONTENTS; logs "Cannot find image
// file" or "Error loading FORMAT image" and answers false on failure.
// With SEEN, a file that is still the one *SEEN names is not read again
// (*CONTENTS stays empty, its data null); else *SEEN becomes the file's.
bool slurp_image (lisp_value file, image_bytes *contents, const char *format_name,
                  file_identity *seen = nullptr);
// The image's bytes: `:file' read whole, else a string `:data' copied (the
// collector may move string data while the loader logs or looks up
// colours).  False, having logged, when neither gives bytes or there is
// no memory for them.
bool image_source_bytes (struct image *img, image_bytes *contents, const char *format_name);

// ---- Reporting and limits ----

// Append FORMAT, formatted with the Lisp values that follow, to the
// message log.  Never signals a load problem to the caller.
void image_error (const char *format, ...);
// Whether WIDTH and HEIGHT are positive and within `max-image-size' for F
// (a float limit counts in F's pixels, 1024 each for none or a frame
// without pixels of its own).
bool check_image_size (struct frame *f, int width, int height);
// The message of a size refused by check_image_size.
inline constexpr const char *invalid_image_size_message =
  "Invalid image size (see `max-image-size')";

// ---- Colours ----

// COLOR_NAME looked up through F's terminal; false when the terminal has
// no colours or does not know the name.
bool image_defined_color (struct frame *f, const char *color_name, color_value *out);
// The pixel of COLOR (a Lisp string) appended to IMG's colours; DFLT when
// it is not a colour.
unsigned long image_alloc_color (struct frame *f, struct image *img, lisp_value color,
                                 unsigned long dflt);
// The colour that partly transparent pixels of SPEC are composited onto:
// its `:background' (false when that names no colour), else F's
// background.
bool image_composite_background (struct frame *f, lisp_value spec, color_value *out);
// IMG's background: guessed once from the corners of its pixels (the
// most frequent of the four), then remembered.
unsigned long image_background (struct image *img, const TolvaImage *pixels = nullptr);
// The most frequent of the four corner pixels of PIXELS inside CORNERS
// (top, left, bottom, right; bottom < 0: the whole image).
unsigned long four_corners_best (const TolvaImage *pixels, const int *corners, int width,
                                 int height);

// ---- Freeing ----

// Release PIXELS through F's terminal when it draws them, else here.
void image_free_pixmap (struct frame *f, TolvaImage *pixels);

// The free function of every type: releases the pixels and the mask (the
// terminal's `free_pixmap' hook when it has one, else here) and the colours.
void image_clear_image (struct frame *f, struct image *img);
