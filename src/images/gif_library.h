// libgif, opened the first time a GIF image is decoded rather than at
// start-up (see portability/lazy_library.h).
#pragma once

// Whether libgif can be opened; the decoder is not called otherwise, so
// that a missing library fails the load instead of signalling.
bool gif_library_available_p (void);
