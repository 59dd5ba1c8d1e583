// The decoders of PNG (libpng), JPEG (libjpeg), TIFF (libtiff) and WebP
// (libwebp with its demultiplexer), opened
// the first time an image of their kind is decoded rather than at
// start-up (see portability/lazy_library.h).
#pragma once

// Whether each library can be opened.  A loader asks before it calls the
// library, so that a missing library fails the load instead of
// signalling from inside a decoder.
bool png_library_available_p (void);
bool jpeg_library_available_p (void);
bool tiff_library_available_p (void);
bool webp_library_available_p (void);
