// Time zlib-decompress-region of a gzip file in a unibyte buffer, or
// libxml-parse-xml-region of an XML file.  Prints the decompressed size
// (zlib) or the number of children of the root element (xml), then the
// seconds from reading the file into the buffer to the end of the call, as
// the peer programs read the file too.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "buffers/buffer.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "../bench_util.h"

int
main (int argc, char **argv)
{
  if (argc < 3 || (strcmp (argv[1], "zlib") && strcmp (argv[1], "xml")))
    {
      fprintf (stderr, "usage: bench_formats zlib|xml FILE\n");
      return 2;
    }
  bool zlib = !strcmp (argv[1], "zlib");
  init_bare_world ();
  Fset_buffer (Fget_buffer_create (build_string ("bench"), Qnil));
  current_buffer->undo_list = Qt;
  if (zlib)
    Fset_buffer_multibyte (Qnil);
  double t0 = now ();
  std::string text;
  if (!read_whole_file (argv[2], text))
    return 1;
  lisp_value s = zlib ? make_unibyte_string (text.data (), text.size ())
                      : make_string (text.data (), text.size ());
  // The file's bytes stay allocated: freeing a block this large would
  // raise the C library's mmap threshold, and every later growth of the
  // buffer text would then be copied instead of remapped.
  Finsert (1, &s);
  s = Qnil;
  lisp_value r = zlib ? Fzlib_decompress_region (make_fixnum (1), Fpoint_max (), Qnil)
                      : Flibxml_parse_xml_region (Qnil, Qnil, Qnil, Qt);
  double t1 = now ();
  if (zlib)
    printf ("%td\n", NILP (r) ? -1 : XFIXNUM (Fbuffer_size (Qnil)));
  else
    {
      ptrdiff_t n = 0;
      for (lisp_value tail = XCDR (XCDR (r)); CONSP (tail); tail = XCDR (tail))
        n += CONSP (XCAR (tail));
      printf ("%td\n", n);
    }
  printf ("%.6f\n", t1 - t0);
  return 0;
}
