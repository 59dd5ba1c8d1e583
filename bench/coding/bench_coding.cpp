// Benchmark driver for UTF-8 conversion:
//
//   bench_coding run BYTES          time four conversions of BYTES bytes of
//                                   text (lines, 90 % ASCII; Latin, CJK and
//                                   emoji): decode_coding_gap with utf-8
//                                   (the fast path), decode_coding_object
//                                   with utf-8-dos on a CR LF copy (the
//                                   full driver), and encoding to a native
//                                   area with utf-8-unix and utf-8-dos
//   bench_coding input DIR BYTES    write the text to DIR/lf and its CR LF
//                                   copy to DIR/crlf, for the peer
//   bench_coding detect BYTES       time detect-coding-region over the text
//                                   held in a buffer, then decoding its
//                                   UTF-16LE form with utf-16le-unix and
//                                   encoding the result back; prints the
//                                   best candidate and the SHA-256 of each
//                                   conversion
//
// A run prints the SHA-256 of each result, then, on its last line, the
// seconds the four conversions took (making the text is not timed, nor the
// collection run before each conversion, so that one conversion's garbage
// is not charged to the next).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffers/buffer.h"
#include "coding_systems/coding.h"
#include "lisp_objects/lisp.h"
#include "portability/sha256.h"
#include "command_loop/tolva.h"
#include "../bench_util.h"

namespace {

std::string
sha256_hex (const void *p, size_t n)
{
  unsigned char digest[32];
  sha256_buffer (static_cast<const char *> (p), n, digest);
  std::string s;
  char two[3];
  for (unsigned char d : digest)
    {
      snprintf (two, sizeof two, "%02x", d);
      s += two;
    }
  return s;
}

// Write every byte of the N bytes at P, so that the first use's page faults
// are not counted as conversion.  (Zeros would not do: malloc followed by
// a zero fill is turned into calloc, which touches nothing.)
void
touch_area (unsigned char *p, size_t n)
{
  memset (p, 0xA5, n);
}

// Lines of text from a fixed seed: mostly ASCII words, some Latin, CJK
// and emoji.
std::string
make_lf_text (size_t bytes)
{
  static const char *const pieces[] = { "caf\xc3\xa9", "na\xc3\xafve", "\xe6\xbc\xa2\xe5\xad\x97",
                                        "\xe4\xb8\x96\xe7\x95\x8c", "\xf0\x9f\x98\x80" };
  std::string s;
  s.reserve (bytes + 64);
  uint64_t x = 0x9E3779B97F4A7C15u;
  size_t line = 0;
  while (s.size () < bytes)
    {
      x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
      uint64_t w = x * 0x2545F4914F6CDD1Du;
      if (w % 10 == 0)
        s += pieces[(w >> 8) % 5];
      else
        for (int i = 0; i < 5; i++)
          s += char ('a' + (w >> (8 + 5 * i)) % 26);
      s += ' ';
      if (++line % 12 == 0)
        s += '\n';
    }
  return s;
}

// The text of BYTES bytes, its line ends CR LF when CRLF.
std::string
make_text (size_t bytes, bool crlf)
{
  std::string lf = make_lf_text (bytes);
  if (!crlf)
    return lf;
  std::string s;
  s.reserve (lf.size () + lf.size () / 40);
  for (char c : lf)
    {
      if (c == '\n')
        s += '\r';
      s += c;
    }
  return s;
}

int
run (size_t bytes)
{
  std::string lf = make_text (bytes, false), crlf = make_text (bytes, true);
  Fset_buffer (Fget_buffer_create (build_string ("bench"), Qnil));
  current_buffer->undo_list = Qt;
  lisp_value utf_8 = intern ("utf-8"), utf_8_dos = intern ("utf-8-dos");
  lisp_value utf_8_unix = intern ("utf-8-unix");
  std::string digests[4];
  double total = 0;

  // 1. The gap fast path: the bytes sit at the gap's end, as a file read
  // leaves them.
  {
    make_gap (lf.size () + 1);
    buffer_text *t = current_buffer->text;
    unsigned char *gap_end = t->beg + t->gpt_byte - 1 + t->gap_size;
    memcpy (gap_end - lf.size (), lf.data (), lf.size ());
    coding_system coding {};
    setup_coding_system (utf_8, &coding);
    coding.dst_multibyte = true;
    garbage_collect ();
    auto t0 = std::chrono::steady_clock::now ();
    decode_coding_gap (&coding, lf.size ());
    total += seconds_since (t0);
    move_gap_both (Z (), Z_BYTE ());
    digests[0] = sha256_hex (BYTE_POS_ADDR (1), Z_BYTE () - 1);
  }
  // 2. The full driver, CR LF to LF, from native memory to a new string.
  {
    coding_system coding {};
    setup_coding_system (utf_8_dos, &coding);
    coding.source = reinterpret_cast<const unsigned char *> (crlf.data ());
    garbage_collect ();
    auto t0 = std::chrono::steady_clock::now ();
    decode_coding_object (&coding, Qnil, 0, 0, crlf.size (), crlf.size (), Qt);
    total += seconds_since (t0);
    digests[1] = sha256_hex (SDATA (coding.dst_object), SBYTES (coding.dst_object));
  }
  // 3 and 4. Encoding the buffer's text (the internal form) to a native
  // area that the caller owns, as a file writer's output buffer; it is
  // touched once beforehand, so that the first use's page faults are not
  // counted as conversion.
  lisp_value codings[] = { utf_8_unix, utf_8_dos };
  ptrdiff_t area_size = 2 * Z_BYTE ();
  unsigned char *area = static_cast<unsigned char *> (malloc (area_size));
  touch_area (area, area_size);
  for (int i = 0; i < 2; i++)
    {
      coding_system coding {};
      setup_coding_system (codings[i], &coding);
      coding.source = BYTE_POS_ADDR (1);
      coding.dst_bytes = area_size;
      coding.destination = area;
      garbage_collect ();
    auto t0 = std::chrono::steady_clock::now ();
      encode_coding_object (&coding, Qnil, 0, 0, Z () - 1, Z_BYTE () - 1, Qnil);
      total += seconds_since (t0);
      digests[2 + i] = sha256_hex (coding.destination, coding.produced);
      area = coding.destination;
      area_size = coding.dst_bytes;
    }
  free (area);
  for (const std::string &d : digests)
    printf ("%s\n", d.c_str ());
  printf ("%.4f\n", total);
  return 0;
}

// TEXT (UTF-8) as UTF-16LE.
std::string
utf_16le (const std::string &text)
{
  std::string out;
  out.reserve (text.size () * 2);
  auto unit = [&out] (unsigned u) {
    out += char (u & 0xFF);
    out += char (u >> 8);
  };
  for (size_t i = 0; i < text.size ();)
    {
      unsigned char b = text[i];
      int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      unsigned c = len == 1 ? b : b & (0x7F >> len);
      for (int k = 1; k < len; k++)
        c = (c << 6) | (static_cast<unsigned char> (text[i + k]) & 0x3F);
      i += len;
      if (c < 0x10000)
        unit (c);
      else
        {
          unit (0xD800 + ((c - 0x10000) >> 10));
          unit (0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
  return out;
}

int
detect (size_t bytes)
{
  std::string lf = make_text (bytes, false);
  double total = 0;

  // The text in a buffer, as a file visit leaves it.
  Fset_buffer (Fget_buffer_create (build_string ("bench"), Qnil));
  current_buffer->undo_list = Qt;
  {
    make_gap (lf.size () + 1);
    buffer_text *t = current_buffer->text;
    unsigned char *gap_end = t->beg + t->gpt_byte - 1 + t->gap_size;
    memcpy (gap_end - lf.size (), lf.data (), lf.size ());
    coding_system coding {};
    setup_coding_system (intern ("utf-8"), &coding);
    coding.dst_multibyte = true;
    decode_coding_gap (&coding, lf.size ());
  }
  garbage_collect ();
  auto t0 = std::chrono::steady_clock::now ();
  lisp_value candidates = Fdetect_coding_region (make_fixnum (1), make_fixnum (Z ()), Qnil);
  total += seconds_since (t0);
  lisp_value best = Fcar (candidates);
  printf ("%s\n", SYMBOLP (best) ? SSDATA (SYMBOL_NAME (best)) : "nil");

  // UTF-16LE to text, and the text back to UTF-16LE in a native area.
  std::string le = utf_16le (lf);
  std::string().swap (lf);
  lisp_value decoded;
  {
    coding_system coding {};
    setup_coding_system (intern ("utf-16le-unix"), &coding);
    coding.source = reinterpret_cast<const unsigned char *> (le.data ());
    garbage_collect ();
    t0 = std::chrono::steady_clock::now ();
    decode_coding_object (&coding, Qnil, 0, 0, le.size (), le.size (), Qt);
    total += seconds_since (t0);
    decoded = coding.dst_object;
    printf ("%s\n", sha256_hex (SDATA (decoded), SBYTES (decoded)).c_str ());
  }
  {
    coding_system coding {};
    setup_coding_system (intern ("utf-16le-unix"), &coding);
    ptrdiff_t area_size = le.size () + 16;
    unsigned char *area = static_cast<unsigned char *> (malloc (area_size));
    touch_area (area, area_size);
    coding.dst_bytes = area_size;
    coding.destination = area;
    garbage_collect ();
    t0 = std::chrono::steady_clock::now ();
    encode_coding_object (&coding, decoded, 0, 0, SCHARS (decoded), SBYTES (decoded), Qnil);
    total += seconds_since (t0);
    printf ("%s\n", sha256_hex (coding.destination, coding.produced).c_str ());
    free (coding.destination);
  }
  printf ("%.4f\n", total);
  return 0;
}

int
write_inputs (const char *dir, size_t bytes)
{
  for (bool crlf : { false, true })
    {
      std::string text = make_text (bytes, crlf);
      std::string path = std::string (dir) + (crlf ? "/crlf" : "/lf");
      FILE *f = fopen (path.c_str (), "wb");
      if (!f || fwrite (text.data (), 1, text.size (), f) != text.size () || fclose (f) != 0)
        return 1;
    }
  return 0;
}

}  // namespace

int
main (int argc, char **argv)
{
  init_bare_world ();
  Fload (build_string (TOLVA_SOURCE_DIR "/lisp/coding-systems.tl"), Qnil, Qt, Qt, Qt);
  if (argc == 3 && !strcmp (argv[1], "run"))
    return run (strtoull (argv[2], nullptr, 10));
  if (argc == 3 && !strcmp (argv[1], "detect"))
    return detect (strtoull (argv[2], nullptr, 10));
  if (argc == 4 && !strcmp (argv[1], "input"))
    return write_inputs (argv[2], strtoull (argv[3], nullptr, 10));
  fprintf (stderr, "usage: bench_coding run BYTES | detect BYTES | input DIR BYTES\n");
  return 2;
}
