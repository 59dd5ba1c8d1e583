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
//   bench_coding cjk BYTES          time decoding with decode_coding_object
//                                   and encoding back BYTES bytes of
//                                   Japanese lines (60 % JIS X 0208 and
//                                   kana, 40 % ASCII) as EUC-JP and as
//                                   Shift_JIS, both made by iconv
//   bench_coding cjk-input FILE BYTES
//                                   write those lines in UTF-8 to FILE
//   bench_coding ccl BYTES          time decoding with decode_coding_object
//                                   and encoding back BYTES bytes of
//                                   ISO-8859-1 text through a coding system
//                                   of type ccl whose programs copy units
//   bench_coding ccl-input FILE BYTES
//                                   write that ISO-8859-1 text to FILE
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
#include <vector>

#include <unistd.h>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/charset.h"
#include "coding_systems/coding.h"
#include "lisp_objects/lisp.h"
#include "portability/sha256.h"
#include "command_loop/tolva.h"
#include "../bench_lisp.h"
#include "../bench_util.h"

namespace {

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
      uint64_t w = xorshift_next (x);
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

// Lines of Japanese from a fixed seed, in UTF-8: words of kanji (JIS X 0208
// level 1), hiragana, katakana or half-width kana, and ASCII words without
// backslash or tilde (which Shift_JIS reads otherwise).
std::string
make_japanese_text (size_t bytes)
{
  charset *jis = check_charset_get_charset (intern ("jisx0208"));
  std::vector<int> kanji, hiragana, katakana, half;
  for (unsigned row = 0x30; row <= 0x4F; row++)
    for (unsigned cell = 0x21; cell <= 0x7E; cell++)
      if (int c = decode_char (jis, (row << 8) | cell); c >= 0)
        kanji.push_back (c);
  for (unsigned cell = 0x21; cell <= 0x73; cell++)
    hiragana.push_back (decode_char (jis, 0x2400 | cell));
  for (unsigned cell = 0x21; cell <= 0x76; cell++)
    katakana.push_back (decode_char (jis, 0x2500 | cell));
  for (int c = 0xFF61; c <= 0xFF9F; c++)
    half.push_back (c);
  const std::vector<int> *sets[] = { &kanji, &kanji, &hiragana, &katakana, &half };
  std::string s;
  s.reserve (bytes + 64);
  uint64_t x = 0x2545F4914F6CDD1Du;
  size_t words = 0;
  while (s.size () < bytes)
    {
      uint64_t w = xorshift_next (x);
      int len = 2 + int ((w >> 4) % 5);
      if (w % 10 < 4)
        for (int i = 0; i < len; i++)
          {
            char c = char ('!' + (w >> (8 + 6 * i)) % 94);
            s += c == '\\' || c == '~' ? 'x' : c;
          }
      else
        {
          const std::vector<int> &set = *sets[(w >> 8) % 5];
          unsigned char form[MAX_MULTIBYTE_LENGTH];
          for (int i = 0; i < len; i++)
            {
              int c = set[xorshift_next (x) % set.size ()];
              s.append (reinterpret_cast<char *> (form), CHAR_STRING (c, form));
            }
        }
      s += ++words % 12 == 0 ? '\n' : ' ';
    }
  return s;
}

// The bytes of TEXT converted by iconv to ENCODING.
std::string
iconv_convert (const std::string &text, const char *encoding)
{
  char in[] = "/tmp/tolva-bench-cjk-XXXXXX";
  int fd = mkstemp (in);
  if (fd < 0 || write (fd, text.data (), text.size ()) != ssize_t (text.size ()))
    return "";
  close (fd);
  std::string command = std::string ("iconv -f UTF-8 -t ") + encoding + " " + in;
  std::string out;
  if (FILE *p = popen (command.c_str (), "r"))
    {
      char buf[65536];
      size_t n;
      while ((n = fread (buf, 1, sizeof buf, p)) > 0)
        out.append (buf, n);
      pclose (p);
    }
  unlink (in);
  return out;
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

// Decode INPUT with coding system NAME into a native area, as a file reader
// does, then encode that internal text back; print the SHA-256 of each
// result, and each time on standard error under LABEL.  The seconds the two
// conversions took, each after a collection.
double
timed_round_trip (lisp_value name, const std::string &input, const char *label)
{
  coding_system dec {};
  setup_coding_system (name, &dec);
  dec.source = reinterpret_cast<const unsigned char *> (input.data ());
  dec.dst_multibyte = true;
  dec.dst_bytes = ptrdiff_t (input.size () * 2);
  dec.destination = static_cast<unsigned char *> (malloc (dec.dst_bytes));
  touch_area (dec.destination, dec.dst_bytes);
  garbage_collect ();
  auto t0 = std::chrono::steady_clock::now ();
  decode_coding_object (&dec, Qnil, 0, 0, input.size (), input.size (), Qnil);
  double decode_time = seconds_since (t0);
  fprintf (stderr, "%s decode %.3f\n", label, decode_time);
  printf ("%s\n", sha256_hex (dec.destination, dec.produced).c_str ());

  coding_system enc {};
  setup_coding_system (name, &enc);
  enc.source = dec.destination;
  enc.dst_bytes = ptrdiff_t (input.size () + 64);
  enc.destination = static_cast<unsigned char *> (malloc (enc.dst_bytes));
  touch_area (enc.destination, enc.dst_bytes);
  garbage_collect ();
  t0 = std::chrono::steady_clock::now ();
  encode_coding_object (&enc, Qnil, 0, 0, dec.produced_char, dec.produced, Qnil);
  double encode_time = seconds_since (t0);
  fprintf (stderr, "%s encode %.3f\n", label, encode_time);
  printf ("%s\n", sha256_hex (enc.destination, enc.produced).c_str ());
  free (dec.destination);
  free (enc.destination);
  return decode_time + encode_time;
}

int
run_cjk (size_t bytes)
{
  std::string text = make_japanese_text (bytes);
  const char *names[] = { "euc-jp-unix", "shift_jis-unix" };
  const char *encodings[] = { "EUC-JP", "SHIFT_JIS" };
  double total = 0;
  for (int i = 0; i < 2; i++)
    {
      std::string input = iconv_convert (text, encodings[i]);
      total += timed_round_trip (intern (names[i]), input, names[i]);
    }
  printf ("%.4f\n", total);
  return 0;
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
  fprintf (stderr, "detect %.3f\n", seconds_since (t0));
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
    fprintf (stderr, "utf-16le decode %.3f\n", seconds_since (t0));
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
    fprintf (stderr, "utf-16le encode %.3f\n", seconds_since (t0));
    printf ("%s\n", sha256_hex (coding.destination, coding.produced).c_str ());
    free (coding.destination);
  }
  printf ("%.4f\n", total);
  return 0;
}

// Lines of ISO-8859-1 text from a fixed seed: words of printable bytes,
// a fifth of them from the upper half.
std::string
make_latin1_text (size_t bytes)
{
  std::string s;
  s.reserve (bytes + 16);
  uint64_t x = 0x9E3779B97F4A7C15u;
  size_t words = 0;
  while (s.size () < bytes)
    {
      uint64_t w = xorshift_next (x);
      int len = 2 + int (w % 7);
      for (int i = 0; i < len; i++)
        {
          unsigned v = (w >> (6 + 6 * i)) & 0x3F;
          s += v < 13 ? char (0xA0 + v * 7) : char ('a' + v % 26);
        }
      s += ++words % 12 == 0 ? '\n' : ' ';
    }
  s.resize (bytes);
  return s;
}

int
run_ccl (size_t bytes)
{
  // The programs read a unit and write it back, to the end of the input.
  lisp_value form = Fcar (Fread_from_string (build_string (
    "(define-coding-system-internal 'bench-ccl ?B 'ccl nil nil nil nil nil nil nil nil nil"
    " 'unix [1 4 12 -506 22] [1 4 12 -506 22] '((0 . 255)))"), Qnil, Qnil));
  eval_sub (form);
  lisp_value name = intern ("bench-ccl");
  std::string input = make_latin1_text (bytes);
  printf ("%.4f\n", timed_round_trip (name, input, "ccl"));
  return 0;
}

int
write_inputs (const char *dir, size_t bytes)
{
  for (bool crlf : { false, true })
    if (!write_whole_file (std::string (dir) + (crlf ? "/crlf" : "/lf"), make_text (bytes, crlf)))
      return 1;
  return 0;
}

}  // namespace

int
main (int argc, char **argv)
{
  init_bare_world ();
  bench_load_coding_systems ();
  if (argc == 3 && !strcmp (argv[1], "run"))
    return run (strtoull (argv[2], nullptr, 10));
  if (argc == 3 && !strcmp (argv[1], "detect"))
    return detect (strtoull (argv[2], nullptr, 10));
  if (argc == 4 && !strcmp (argv[1], "input"))
    return write_inputs (argv[2], strtoull (argv[3], nullptr, 10));
  if (argc == 3 && !strcmp (argv[1], "cjk"))
    return run_cjk (strtoull (argv[2], nullptr, 10));
  if (argc == 4 && !strcmp (argv[1], "cjk-input"))
    return !write_whole_file (argv[2], make_japanese_text (strtoull (argv[3], nullptr, 10)));
  if (argc == 3 && !strcmp (argv[1], "ccl"))
    return run_ccl (strtoull (argv[2], nullptr, 10));
  if (argc == 4 && !strcmp (argv[1], "ccl-input"))
    return !write_whole_file (argv[2], make_latin1_text (strtoull (argv[3], nullptr, 10)));
  fprintf (stderr, "usage: bench_coding run BYTES | input DIR BYTES | cjk BYTES"
           " | cjk-input FILE BYTES | ccl BYTES | ccl-input FILE BYTES | detect BYTES\n");
  return 2;
}
