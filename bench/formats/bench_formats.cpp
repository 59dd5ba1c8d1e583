// Time zlib-decompress-region of a gzip file in a unibyte buffer, or
// libxml-parse-xml-region of an XML file.  Prints the decompressed size
// (zlib) or the number of children of the root element (xml), then the
// seconds from reading the file into the buffer to the end of the call, as
// the peer programs read the file too.
//
// For zlib the file is read as a user reads it, with insert-file-contents
// and no conversion, and the buffer's gap is made large enough for the
// file and its output and touched before the clock: the peers write their
// output to /dev/null, so first touches of 100 MB of fresh memory would
// be charged to this side alone.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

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
  double t0;
  lisp_value r;
  if (zlib)
    {
      Fset_buffer_multibyte (Qnil);
      // Room for the file and its stated output size (the last four bytes
      // of a gzip stream), every page touched.
      struct stat st;
      FILE *f = fopen (argv[2], "rb");
      unsigned char isize[4];
      if (!f || fstat (fileno (f), &st) != 0 || fseek (f, -4, SEEK_END) != 0
          || fread (isize, 1, 4, f) != 4)
        {
          perror (argv[2]);
          return 1;
        }
      fclose (f);
      ptrdiff_t output = isize[0] | isize[1] << 8 | isize[2] << 16 | ptrdiff_t (isize[3]) << 24;
      make_gap (st.st_size + output + (ptrdiff_t (1) << 20));
      memset (BUF_GPT_ADDR (current_buffer), 1, GAP_SIZE ());
      lisp_value read = Fcar (Fread_from_string (
        build_string (("(let ((coding-system-for-read 'no-conversion)) (insert-file-contents \""
                       + std::string (argv[2]) + "\"))").c_str ()), Qnil, Qnil));
      t0 = now ();
      eval_sub (read);
      r = Fzlib_decompress_region (make_fixnum (1), Fpoint_max (), Qnil);
    }
  else
    {
      t0 = now ();
      std::string text;
      if (!read_whole_file (argv[2], text))
        return 1;
      lisp_value s = make_string (text.data (), text.size ());
      // The file's bytes stay allocated: freeing a block this large would
      // raise the C library's mmap threshold, and every later growth of
      // the buffer text would then be copied instead of remapped.
      Finsert (1, &s);
      s = Qnil;
      r = Flibxml_parse_xml_region (Qnil, Qnil, Qnil, Qt);
    }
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
