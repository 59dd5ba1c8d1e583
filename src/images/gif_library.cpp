// libgif, opened the first time a GIF image is decoded rather than at
// start-up (see portability/lazy_library.h).  One forwarder per library
// function that native_image.cpp calls; each defines the library's own
// name, hidden inside the executable, and fetches the real function once.
#include <gif_lib.h>

#include "images/gif_library.h"
#include "lisp_library/library_forwarders.h"

// The name that linking against the library used to record.
static lazy_library libgif { "libgif.so.7" };

template <typename F>
static F
gif_function (const char *name)
{
  return forwarded_function<F> (libgif, "libgif", name);
}

bool
gif_library_available_p (void)
{
  return lazy_library_available_p (libgif);
}

// ---- Forwarders ----

TOLVA_FORWARDER GifFileType *
DGifOpen (void *user, InputFunc read, int *error)
{
  static const auto fn = gif_function<decltype (&DGifOpen)> ("DGifOpen");
  return fn (user, read, error);
}

TOLVA_FORWARDER int
DGifSlurp (GifFileType *gif)
{
  static const auto fn = gif_function<decltype (&DGifSlurp)> ("DGifSlurp");
  return fn (gif);
}

TOLVA_FORWARDER int
DGifCloseFile (GifFileType *gif, int *error)
{
  static const auto fn = gif_function<decltype (&DGifCloseFile)> ("DGifCloseFile");
  return fn (gif, error);
}

TOLVA_FORWARDER int
DGifSavedExtensionToGCB (GifFileType *gif, int index, GraphicsControlBlock *gcb)
{
  static const auto fn
    = gif_function<decltype (&DGifSavedExtensionToGCB)> ("DGifSavedExtensionToGCB");
  return fn (gif, index, gcb);
}
