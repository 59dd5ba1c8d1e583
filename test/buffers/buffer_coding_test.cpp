// Digests and base64 coding of buffer text: secure-hash and md5 of
// buffer regions judged by the coreutils *sum programs, buffer-hash, and
// the base64 region primitives.

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "buffer_test_util.h"
#include "shell_filter.h"
#include "lisp_library/secure_hash.h"

namespace {

std::string
hash (lisp_value algorithm, lisp_value object, lisp_value start = Qnil, lisp_value end = Qnil)
{
  return bytes_of (Fsecure_hash (algorithm, object, start, end, Qnil));
}

std::string
md5 (lisp_value object, lisp_value start, lisp_value end, lisp_value coding,
     lisp_value noerror)
{
  return bytes_of (Fmd5 (object, start, end, coding, noerror));
}

// Put the gap of the current buffer before character POS.
void
gap_at (ptrdiff_t pos)
{
  move_gap_both (pos, CHAR_TO_BYTE (pos));
  ASSERT_EQ (GPT (), pos);
}

std::string
random_bytes (std::mt19937 &rng, size_t n)
{
  std::string s (n, '\0');
  for (char &c : s)
    c = char (rng ());
  return s;
}

// Random multibyte text in the internal form, and its UTF-8 encoding (raw
// bytes written as themselves).  Raw-byte characters are frequent enough
// that chunks of the hashing code meet them at every boundary.
void
random_text (std::mt19937 &rng, size_t nchars, std::string *internal, std::string *encoded)
{
  const int chars[] = { 'a', '\n', 0xE9, 0x20AC, 0x1F600, 0x3FFF80, 0x3FFFC0, 0x3FFFFF };
  for (size_t i = 0; i < nchars; i++)
    {
      int c = chars[rng () % std::size (chars)];
      internal->append (form (c));
      if (CHAR_BYTE8_P (c))
        *encoded += char (CHAR_TO_BYTE8 (c));
      else
        encoded->append (form (c));
    }
}

lisp_value
zpos (void)
{
  return make_fixnum (Z ());
}

lisp_value
undo_list (void)
{
  return current_buffer->undo_list;
}

} // namespace

class BufferDigest : public BufferTest
{
};

TEST_F (BufferDigest, BufferHashIsTheSha1OfTheWholeText)
{
  insert_text ("abc");
  EXPECT_EQ (bytes_of (Fbuffer_hash (Qnil)), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // Multibyte text is hashed in its internal form, narrowing and the gap
  // notwithstanding.
  std::mt19937 rng (6122);
  std::string internal, encoded;
  random_text (rng, 30000, &internal, &encoded);
  insert_text (internal);
  std::string all = "abc" + internal;
  std::string expected = tool_digest ("sha1sum", all);
  for (ptrdiff_t gap : { ptrdiff_t (1), ptrdiff_t (2), Z () / 2, Z () })
    {
      gap_at (gap);
      EXPECT_EQ (bytes_of (Fbuffer_hash (Qnil)), expected) << gap;
    }
  Fnarrow_to_region (make_fixnum (10), make_fixnum (20));
  EXPECT_EQ (bytes_of (Fbuffer_hash (Qnil)), expected);

  // By name from another buffer; an empty buffer.
  lisp_value name = current_buffer->name;
  lisp_value other = make ("other");
  Fset_buffer (other);
  EXPECT_EQ (bytes_of (Fbuffer_hash (name)), expected);
  EXPECT_EQ (bytes_of (Fbuffer_hash (Qnil)), tool_digest ("sha1sum", ""));

  EXPECT_EQ (error_message (catch_signal ([] { Fbuffer_hash (str ("no such buffer")); })),
             "No buffer named no such buffer");
  lisp_value dead = make ("dead");
  Fkill_buffer (dead);
  EXPECT_EQ (error_message (catch_signal ([&] { Fbuffer_hash (dead); })),
             "Invalid buffer argument");
}

TEST_F (BufferDigest, SecureHashOfBufferTextAgreesWithCoreutils)
{
  struct { lisp_value algorithm; const char *tool; } algs[] = {
    { Qmd5, "md5sum" }, { Qsha1, "sha1sum" }, { Qsha224, "sha224sum" },
    { Qsha256, "sha256sum" }, { Qsha384, "sha384sum" }, { Qsha512, "sha512sum" },
  };
  std::mt19937 rng (5122);
  lisp_value buffer = Fcurrent_buffer ();

  // Unibyte: the bytes themselves, wherever the gap is.
  Fset_buffer_multibyte (Qnil);
  std::string data = random_bytes (rng, 200000);
  insert_text (data);
  for (auto &a : algs)
    {
      std::string expected = tool_digest (a.tool, data);
      for (ptrdiff_t gap : { ptrdiff_t (1), ptrdiff_t (65537), Z () })
        {
          gap_at (gap);
          EXPECT_EQ (hash (a.algorithm, buffer), expected) << a.tool << " gap " << gap;
        }
    }
  // Hashing leaves the gap where it was.
  gap_at (777);
  hash (Qsha256, buffer);
  EXPECT_EQ (GPT (), 777);

  // Ranges: positions in either order, markers, around the gap.
  gap_at (1000);
  std::string expected = tool_digest ("sha256sum", data.substr (99, 2000));
  EXPECT_EQ (hash (Qsha256, buffer, make_fixnum (100), make_fixnum (2100)), expected);
  EXPECT_EQ (hash (Qsha256, buffer, make_fixnum (2100), make_fixnum (100)), expected);
  lisp_value m = build_marker (current_buffer, 2100, 2100);
  EXPECT_EQ (hash (Qsha256, buffer, make_fixnum (100), m), expected);
  EXPECT_EQ (hash (Qsha256, buffer, make_fixnum (5), make_fixnum (5)),
             tool_digest ("sha256sum", ""));

  // nil ends are those of the accessible portion, which also bounds them.
  Fnarrow_to_region (make_fixnum (11), make_fixnum (31));
  EXPECT_EQ (hash (Qmd5, buffer), tool_digest ("md5sum", data.substr (10, 20)));
  EXPECT_EQ (hash (Qmd5, buffer, make_fixnum (21)), tool_digest ("md5sum", data.substr (20, 10)));
  for (auto [s, e] : { std::pair { 10, 20 }, std::pair { 20, 32 } })
    {
      lisp_value err = catch_signal ([&, s = s, e = e] {
        hash (Qmd5, buffer, make_fixnum (s), make_fixnum (e));
      });
      EXPECT_TRUE (signalled (err, Qargs_out_of_range)) << s << " " << e;
    }
  lisp_value err = catch_signal ([&] { hash (Qmd5, buffer, str ("1")); });
  EXPECT_TRUE (signalled (err, Qwrong_type_argument));
}

TEST_F (BufferDigest, MultibyteBufferTextIsEncoded)
{
  std::mt19937 rng (6121);
  std::string internal, encoded;
  random_text (rng, 100000, &internal, &encoded);
  insert_text (internal);
  lisp_value buffer = Fcurrent_buffer ();
  lisp_value last_used = intern ("last-coding-system-used");

  // With no coding system at all the text goes as it is.
  ASSERT_TRUE (NILP (current_buffer->buffer_file_coding_system));
  Fset (last_used, Qnil);
  EXPECT_EQ (hash (Qsha256, buffer), tool_digest ("sha256sum", internal));
  EXPECT_TRUE (NILP (Fsymbol_value (last_used)));

  // UTF-8 writes raw bytes as themselves.
  Fset (Qbuffer_file_coding_system, intern ("utf-8"));
  std::string expected = tool_digest ("sha256sum", encoded);
  for (ptrdiff_t gap : { ptrdiff_t (1), ptrdiff_t (33333), Z () })
    {
      gap_at (gap);
      EXPECT_EQ (hash (Qsha256, buffer), expected) << gap;
    }
  // As the digest of the buffer's string would be.
  EXPECT_EQ (hash (Qsha256, buffer), hash (Qsha256, Fbuffer_string ()));
  EXPECT_TRUE (EQ (Fsymbol_value (last_used), intern ("utf-8")));

  // Long stretches without raw bytes go through as they are; a single raw
  // byte anywhere, at a piece's edge included, is still converted.
  for (ptrdiff_t raw_at : { ptrdiff_t (-1), ptrdiff_t (65535), ptrdiff_t (65536), ptrdiff_t (70001) })
    {
      Ferase_buffer ();
      std::string text, enc;
      bool placed = raw_at < 0;
      while (text.size () < 140000)
        {
          if (!placed && ptrdiff_t (text.size ()) >= raw_at)
            {
              placed = true;
              text += form (0x3FFFC1);
              enc += '\xC1';
            }
          std::string f = form (text.size () % 3 == 0 ? 0xE9 : text.size () % 3 == 1 ? 0x20AC : 'z');
          text += f;
          enc += f;
        }
      insert_text (text);
      EXPECT_EQ (hash (Qsha256, buffer), tool_digest ("sha256sum", enc)) << raw_at;
    }

  // A range: characters 2..4 of a known text.
  Ferase_buffer ();
  insert_text ("x" + form (0xE9) + form (0x3FFFFF) + "y");
  EXPECT_EQ (hash (Qmd5, buffer, make_fixnum (2), make_fixnum (4)),
             tool_digest ("md5sum", "\xC3\xA9\xFF"));
  // raw-text writes raw bytes the same way; the text is the same.
  EXPECT_EQ (md5 (buffer, Qnil, Qnil, intern ("raw-text"), Qnil),
             tool_digest ("md5sum", "x\xC3\xA9\xFFy"));
}

TEST_F (BufferDigest, CodingSystemChoice)
{
  insert_text ("x" + form (0xE9));
  lisp_value buffer = Fcurrent_buffer ();
  lisp_value bogus = intern ("no-such-coding");
  std::string utf8 = tool_digest ("md5sum", "x\xC3\xA9");

  // An explicit coding system goes to the encoder, which rejects a bad one.
  lisp_value err = catch_signal ([&] { md5 (buffer, Qnil, Qnil, bogus, Qnil); });
  ASSERT_TRUE (signalled (err, Qcoding_system_error));
  EXPECT_EQ (XCAR (XCDR (err)), bogus);
  err = catch_signal ([&] { md5 (buffer, Qnil, Qnil, bogus, Qt); });
  EXPECT_TRUE (signalled (err, Qcoding_system_error));

  // A buffer-local buffer-file-coding-system is proposed and checked;
  // NOERROR falls back to raw-text.
  Fset (Qbuffer_file_coding_system, bogus);
  err = catch_signal ([&] { md5 (buffer, Qnil, Qnil, Qnil, Qnil); });
  EXPECT_TRUE (signalled (err, Qcoding_system_error));
  EXPECT_EQ (md5 (buffer, Qnil, Qnil, Qnil, Qt), utf8);
  Fset (Qbuffer_file_coding_system, intern ("utf-8"));
  EXPECT_EQ (md5 (buffer, Qnil, Qnil, Qnil, Qnil), utf8);

  // coding-system-for-write comes first.
  lisp_value cs_for_write = intern ("coding-system-for-write");
  Fset (cs_for_write, bogus);
  err = catch_signal ([&] { md5 (buffer, Qnil, Qnil, Qnil, Qnil); });
  Fset (cs_for_write, Qnil);
  EXPECT_TRUE (signalled (err, Qcoding_system_error));

  // Without a local buffer-file-coding-system, select-safe-coding-system-
  // function has the last word (here `car', which refuses four arguments),
  // except in a unibyte buffer, which is raw-text outright.
  lisp_value other = make ("other");
  Fset_buffer (other);
  insert_text ("x" + form (0xE9));
  lisp_value select_safe = intern ("select-safe-coding-system-function");
  Fset (select_safe, intern ("car"));
  err = catch_signal ([&] { md5 (other, Qnil, Qnil, Qnil, Qnil); });
  EXPECT_TRUE (signalled (err, Qwrong_number_of_arguments));
  Fset_buffer_multibyte (Qnil);
  EXPECT_EQ (md5 (other, Qnil, Qnil, Qnil, Qnil), utf8);
  Fset (select_safe, Qnil);
}

TEST_F (BufferDigest, TheBufferIsRestored)
{
  lisp_value here = Fcurrent_buffer ();
  lisp_value other = make ("other");
  Fset_buffer (other);
  insert_text ("abc");
  Fset_buffer (here);
  EXPECT_EQ (hash (Qmd5, other), tool_digest ("md5sum", "abc"));
  EXPECT_TRUE (EQ (Fcurrent_buffer (), here));

  // Also after an error, whether it concerns the region or the algorithm.
  lisp_value err = catch_signal ([&] { hash (Qmd5, other, make_fixnum (1), make_fixnum (9)); });
  EXPECT_TRUE (signalled (err, Qargs_out_of_range));
  EXPECT_TRUE (EQ (Fcurrent_buffer (), here));
  err = catch_signal ([&] { hash (intern ("sha3"), other); });
  EXPECT_EQ (error_message (err), "Invalid algorithm arg: sha3");
  EXPECT_TRUE (EQ (Fcurrent_buffer (), here));

  // A killed buffer has no text to hash.
  Fkill_buffer (other);
  err = catch_signal ([&] { hash (Qmd5, other); });
  EXPECT_EQ (error_message (err), "Selecting deleted buffer");
  EXPECT_TRUE (EQ (Fcurrent_buffer (), here));

  // extract_data_from_object copies a region the same way (with no coding
  // system, in the text's own form).
  insert_text ("x" + form (0x3FFFFF) + "yz");
  ptrdiff_t from, to;
  const char *p = extract_data_from_object (list3 (here, make_fixnum (2), make_fixnum (4)),
                                            &from, &to);
  EXPECT_EQ (std::string (p + from, to - from), form (0x3FFFFF) + "y");
}

// ---- Base64 regions ----

class Base64Region : public BufferTest
{
};

TEST_F (Base64Region, EncodingReplacesTheRegionAndMovesPoint)
{
  struct
  {
    ptrdiff_t point, expected_point;
  } cases[] = {
    { 1, 1 },    // before the region stays
    { 2, 2 },    // at its start stays
    { 3, 2 },    // inside goes to the start
    { 5, 6 },    // at its end moves by the growth
    { 6, 7 },    // after it likewise
  };
  for (auto &c : cases)
    {
      Ferase_buffer ();
      insert_text ("-abc-");
      goto_char (c.point);
      EXPECT_EQ (Fbase64_encode_region (make_fixnum (2), make_fixnum (5), Qnil), make_fixnum (4));
      EXPECT_EQ (text_of (current_buffer), "-YWJj-");
      EXPECT_EQ (PT (), c.expected_point) << c.point;
    }

  // Lines of 76 characters, or none; padding, or none in the URL form.
  Ferase_buffer ();
  Fset_buffer_multibyte (Qnil);
  insert_text (std::string (58, '\xFB'));
  Fbase64_encode_region (make_fixnum (1), zpos (), Qnil);
  std::string text = text_of (current_buffer);
  ASSERT_EQ (text.size (), 81u);
  EXPECT_EQ (text[76], '\n');
  EXPECT_EQ (text.substr (77), "+w==");
  Ferase_buffer ();
  insert_text (std::string (58, '\xFB'));
  EXPECT_EQ (Fbase64_encode_region (make_fixnum (1), zpos (), Qt), make_fixnum (80));
  Ferase_buffer ();
  insert_text (std::string (58, '\xFB'));
  EXPECT_EQ (Fbase64url_encode_region (make_fixnum (1), zpos (), Qt), make_fixnum (78));
  EXPECT_EQ (text_of (current_buffer).substr (72), "-_v7-w");
  Ferase_buffer ();
  insert_text ("ab");
  Fbase64url_encode_region (make_fixnum (1), zpos (), Qnil);
  EXPECT_EQ (text_of (current_buffer), "YWI=");
}

TEST_F (Base64Region, EncodingMultibyteText)
{
  // Raw bytes stand for themselves; a character that is no byte refuses,
  // leaving the text alone.
  insert_text ("a" + form (0x3FFFFF) + "b");
  Fbase64_encode_region (make_fixnum (1), zpos (), Qnil);
  EXPECT_EQ (text_of (current_buffer), "Yf9i");

  Ferase_buffer ();
  std::string text = "a" + form (0xE9) + "b";
  insert_text (text);
  lisp_value err = catch_signal ([] { Fbase64_encode_region (make_fixnum (1), zpos (), Qnil); });
  EXPECT_EQ (error_message (err), "Multibyte character in data for base64 encoding");
  EXPECT_EQ (text_of (current_buffer), text);

  // The region is checked first.
  err = catch_signal ([] { Fbase64_encode_region (make_fixnum (0), make_fixnum (2), Qnil); });
  EXPECT_TRUE (signalled (err, Qargs_out_of_range));
}

TEST_F (Base64Region, DecodingReplacesTheRegion)
{
  // In multibyte text a byte of 0x80 or more becomes a raw-byte character,
  // one character each.
  insert_text ("<6Q==>");
  goto_char (Z ());
  EXPECT_EQ (Fbase64_decode_region (make_fixnum (2), make_fixnum (6), Qnil, Qnil),
             make_fixnum (1));
  EXPECT_EQ (text_of (current_buffer), "<" + form (0x3FFFE9) + ">");
  EXPECT_EQ (Z (), 4);
  EXPECT_EQ (PT (), 4);

  // A unibyte buffer gets the byte itself.
  Fset_buffer_multibyte (Qnil);
  Ferase_buffer ();
  insert_text ("6Q==");
  EXPECT_EQ (Fbase64_decode_region (make_fixnum (1), zpos (), Qnil, Qnil), make_fixnum (1));
  EXPECT_EQ (text_of (current_buffer), "\xE9");
  Fset_buffer_multibyte (Qt);

  // Point inside goes to the start; the URL alphabet and leniency.
  Ferase_buffer ();
  insert_text ("YW-_\nYQ");
  goto_char (3);
  EXPECT_EQ (Fbase64_decode_region (make_fixnum (1), zpos (), Qt, Qnil), make_fixnum (4));
  EXPECT_EQ (text_of (current_buffer), "ao" + form (0x3FFFBF) + "a");
  EXPECT_EQ (PT (), 1);
  Ferase_buffer ();
  insert_text ("Y\vQ=");
  EXPECT_EQ (Fbase64_decode_region (make_fixnum (1), zpos (), Qnil, Qt), make_fixnum (1));
  EXPECT_EQ (text_of (current_buffer), "a");

  // Invalid data leaves the buffer as it was.
  for (const char *bad : { "YQ", "YQ=", "Y\vQ==", "Y" })
    {
      Ferase_buffer ();
      insert_text (bad);
      goto_char (2);
      lisp_value err = catch_signal ([] {
        Fbase64_decode_region (make_fixnum (1), zpos (), Qnil, Qnil);
      });
      EXPECT_EQ (error_message (err), "Invalid base64 data") << bad;
      EXPECT_EQ (text_of (current_buffer), bad);
      EXPECT_EQ (PT (), 2);
    }
}

TEST_F (Base64Region, RoundTripsAndUndo)
{
  std::mt19937 rng (5121);
  Fset_buffer_multibyte (Qnil);
  std::string data = random_bytes (rng, 50000);
  insert_text ("[" + data + "]");
  gap_at (20000);
  ptrdiff_t end = Z () - 1;
  lisp_value len = Fbase64_encode_region (make_fixnum (2), make_fixnum (end), Qnil);
  ptrdiff_t enc_end = 2 + XFIXNUM (len);
  EXPECT_EQ (text_of (current_buffer).substr (1, XFIXNUM (len)),
             bytes_of (Fbase64_encode_string (make_unibyte_string (data.data (), data.size ()), Qnil)));
  gap_at (300);
  EXPECT_EQ (Fbase64_decode_region (make_fixnum (2), make_fixnum (enc_end), Qnil, Qnil),
             make_fixnum (data.size ()));
  EXPECT_EQ (text_of (current_buffer), "[" + data + "]");

  // The undo list holds the insertion and the deletion of each change.
  Ferase_buffer ();
  current_buffer->undo_list = Qnil;
  insert_text ("-abc-");
  current_buffer->undo_list = Qnil;
  Fbase64_encode_region (make_fixnum (2), make_fixnum (5), Qnil);
  lisp_value u = undo_list ();
  ASSERT_TRUE (CONSP (u));
  lisp_value del = XCAR (u);
  ASSERT_TRUE (CONSP (del));
  EXPECT_EQ (bytes_of (XCAR (del)), "abc");
  EXPECT_EQ (XCDR (del), make_fixnum (6));
  bool found_insert = false;
  for (lisp_value t = XCDR (u); CONSP (t); t = XCDR (t))
    if (CONSP (XCAR (t)) && EQ (XCAR (XCAR (t)), make_fixnum (2)))
      found_insert = EQ (XCDR (XCAR (t)), make_fixnum (6));
  EXPECT_TRUE (found_insert);
}
