// Benchmark driver for digests and base64, one operation per run:
//
//   bench_digests file BYTES     SHA-256 of a file of BYTES bytes, read in
//                                128 KiB pieces through the portability layer
//   bench_digests buffer BYTES   secure-hash sha256 of a buffer of BYTES
//                                bytes of text read from a file, the gap in
//                                its middle
//   bench_digests base64 BYTES   base64-encode-string (unbroken) of a
//                                unibyte string of BYTES bytes read from a
//                                file
//   bench_digests base64-again BYTES
//                                the same, timing the process's second call,
//                                whose input string and result memory the
//                                first call (untimed) has already touched
//   bench_digests input MODE PATH BYTES
//                                write the input of MODE to PATH, so that the
//                                peer program works on the same bytes
//
// Each run prints the result's SHA-256 (so that both sides can be checked
// to agree), then, on its last line, the seconds that reading the input
// file and the operation took, as the peer programs read theirs: making
// the input is not timed, nor is moving the gap.  The base64 figure is
// that of the process's first call, which pays for the first touch of the
// result's memory as the peer does.  Inputs made in /tmp are removed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "buffers/buffer.h"
#include "coding_systems/coding.h"
#include "lisp_objects/lisp.h"
#include "portability/sha256.h"
#include "command_loop/tolva.h"
#include "../bench_lisp.h"
#include "../bench_util.h"

namespace {

// The input bytes of MODE, a piece at a time: random bytes, or for a
// buffer random printable lines, from a fixed seed.  Pieces but the last
// are multiples of 8 bytes long.
struct input_generator
{
  bool text;
  uint64_t x = 0x9E3779B97F4A7C15u;

  explicit input_generator (const char *mode) : text (strcmp (mode, "buffer") == 0) {}

  void fill (char *p, size_t n)
  {
    for (size_t i = 0; i < n; i += 8)
      {
        uint64_t w = xorshift_next (x);
        for (size_t k = 0; k < 8 && i + k < n; k++, w >>= 8)
          {
            unsigned char c = w & 0xFF;
            p[i + k] = text ? ((c & 0x3F) == 0 ? '\n' : char (' ' + c % 95)) : char (c);
          }
      }
  }
};

bool
write_input (const char *mode, const std::string &path, size_t bytes)
{
  FILE *f = fopen (path.c_str (), "wb");
  if (!f)
    return false;
  input_generator gen (mode);
  static char block[1 << 20];
  bool ok = true;
  for (size_t done = 0; done < bytes && ok; done += sizeof block)
    {
      size_t n = std::min (bytes - done, sizeof block);
      gen.fill (block, n);
      ok = fwrite (block, 1, n, f) == n;
    }
  return fclose (f) == 0 && ok;
}

// A new directory in /tmp holding the input of MODE as the file "in";
// the path of that file, or empty on failure.
std::string
make_input (const char *mode, size_t bytes)
{
  char dir[] = "/tmp/tolva-bench-digests-XXXXXX";
  if (!mkdtemp (dir))
    return "";
  std::string path = std::string (dir) + "/in";
  return write_input (mode, path, bytes) ? path : "";
}

void
remove_input (const std::string &path)
{
  unlink (path.c_str ());
  rmdir (path.substr (0, path.rfind ('/')).c_str ());
}

int
bench_file (size_t bytes)
{
  std::string path = make_input ("file", bytes);
  if (path.empty ())
    return 1;
  auto t0 = std::chrono::steady_clock::now ();
  int fd = open (path.c_str (), O_RDONLY);
  sha256_context ctx;
  sha256_init_ctx (&ctx);
  static char buf[128 * 1024];
  ssize_t n;
  while ((n = read (fd, buf, sizeof buf)) > 0)
    sha256_process_bytes (buf, n, &ctx);
  close (fd);
  unsigned char digest[32];
  sha256_finish_ctx (&ctx, digest);
  double t = seconds_since (t0);
  remove_input (path);
  printf ("%s\n%.4f\n", hex_digest (digest, 32).c_str (), t);
  return 0;
}

int
bench_buffer (size_t bytes)
{
  // A bare world knows no utf-8: define the library's coding systems.
  bench_load_coding_systems ();
  Fset_buffer (Fget_buffer_create (build_string ("bench"), Qnil));
  current_buffer->undo_list = Qt;
  // UTF-8, so that the text is looked over for raw bytes to convert.
  Fset (intern ("buffer-file-coding-system"), intern ("utf-8"));
  std::string path = make_input ("buffer", bytes);
  if (path.empty ())
    return 1;
  // The file is read straight to the end of the gap and decoded there, as
  // a file visit does.
  auto t0 = std::chrono::steady_clock::now ();
  make_gap (bytes + 1);
  buffer_text *text = current_buffer->text;
  unsigned char *gap_end = text->beg + text->gpt_byte - 1 + text->gap_size;
  int fd = open (path.c_str (), O_RDONLY);
  size_t done = 0;
  for (ssize_t n; done < bytes && (n = read (fd, gap_end - bytes + done, bytes - done)) > 0;)
    done += n;
  close (fd);
  if (done != bytes)
    {
      fprintf (stderr, "bench_digests: short read of %s\n", path.c_str ());
      return 1;
    }
  coding_system coding {};
  setup_coding_system (intern ("utf-8"), &coding);
  coding.dst_multibyte = true;
  decode_coding_gap (&coding, bytes);
  double t = seconds_since (t0);
  remove_input (path);
  ptrdiff_t mid = 1 + bytes / 2;
  move_gap_both (mid, mid);
  t0 = std::chrono::steady_clock::now ();
  lisp_value digest = Fsecure_hash (intern ("sha256"), Fcurrent_buffer (), Qnil, Qnil, Qnil);
  t += seconds_since (t0);
  if (GPT () != mid)
    fprintf (stderr, "the gap moved\n");
  printf ("%s\n%.4f\n", SSDATA (digest), t);
  return 0;
}

int
bench_base64 (size_t bytes, bool again)
{
  std::string path = make_input ("base64", bytes);
  if (path.empty ())
    return 1;
  lisp_value s = Qnil;
  if (again)
    {
      // A first call on the same string; its result, collected, leaves the
      // block that the second call's result reuses.
      s = make_uninit_string (bytes);
      memset (SSDATA (s), 'x', bytes);
      Fbase64_encode_string (s, Qt);
      garbage_collect ();
    }
  auto t0 = std::chrono::steady_clock::now ();
  if (!again)
    s = make_uninit_string (bytes);
  int fd = open (path.c_str (), O_RDONLY);
  size_t done = 0;
  for (ssize_t n; done < bytes && (n = read (fd, SSDATA (s) + done, bytes - done)) > 0;)
    done += n;
  close (fd);
  lisp_value encoded = Fbase64_encode_string (s, Qt);
  double t = seconds_since (t0);
  remove_input (path);
  if (done != bytes)
    {
      fprintf (stderr, "bench_digests: short read of %s\n", path.c_str ());
      return 1;
    }
  printf ("%s\n%.4f\n", sha256_hex (SSDATA (encoded), SBYTES (encoded)).c_str (), t);
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc == 5 && strcmp (argv[1], "input") == 0)
    return write_input (argv[2], argv[3], strtoull (argv[4], nullptr, 10)) ? 0 : 1;
  if (argc != 3)
    {
      fprintf (stderr, "usage: bench_digests file|buffer|base64|base64-again BYTES\n"
                       "       bench_digests input MODE PATH BYTES\n");
      return 2;
    }
  size_t bytes = strtoull (argv[2], nullptr, 10);
  init_bare_world ();
  if (strcmp (argv[1], "file") == 0)
    return bench_file (bytes);
  if (strcmp (argv[1], "buffer") == 0)
    return bench_buffer (bytes);
  if (strcmp (argv[1], "base64") == 0 || strcmp (argv[1], "base64-again") == 0)
    return bench_base64 (bytes, strcmp (argv[1], "base64-again") == 0);
  fprintf (stderr, "bench_digests: unknown mode %s\n", argv[1]);
  return 2;
}
