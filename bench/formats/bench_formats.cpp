// Time zlib-decompress-region of a gzip file in a unibyte buffer, or
// libxml-parse-xml-region of an XML file.  Prints the decompressed size
// (zlib) or the number of children of the root element (xml), then the
// seconds of the measured call.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "buffers/buffer.h"
#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"

static double
now (void)
{
  using namespace std::chrono;
  return duration<double> (steady_clock::now ().time_since_epoch ()).count ();
}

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
  FILE *f = fopen (argv[2], "rb");
  if (!f)
    {
      perror (argv[2]);
      return 1;
    }
  fseek (f, 0, SEEK_END);
  std::string text (ftell (f), '\0');
  rewind (f);
  if (fread (text.data (), 1, text.size (), f) != text.size ())
    {
      perror (argv[2]);
      return 1;
    }
  fclose (f);
  Fset_buffer (Fget_buffer_create (build_string ("bench"), Qnil));
  current_buffer->undo_list = Qt;
  if (zlib)
    Fset_buffer_multibyte (Qnil);
  lisp_value s = zlib ? make_unibyte_string (text.data (), text.size ())
                      : make_string (text.data (), text.size ());
  // The file's bytes stay allocated: freeing a block this large would
  // raise the C library's mmap threshold, and every later growth of the
  // buffer text would then be copied instead of remapped.
  Finsert (1, &s);
  s = Qnil;

  double t0 = now ();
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
