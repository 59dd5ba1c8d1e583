// STOPGAP: see image_stopgap.h.

#include "images/image_stopgap.h"

#include "images/image_loaders.h"

// The library for FORMAT is not wired in: log as a file that cannot be
// read, naming the file or, for `:data', the spec.
static bool
library_load_fails (image *img, const char *format)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  image_error ("Error loading %s image `%s'", build_string (format),
               STRINGP (file) ? file : img->spec);
  return false;
}

bool svg_load (struct frame *, image *img) { return library_load_fails (img, "SVG"); }
