// Conversion records, the derived coding systems, and decoding text that
// a reader left in a buffer's gap.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lisp_test.h"
#include "buffers/buffer.h"
#include "characters/character.h"
#include "coding_systems/coding.h"
#include "characters/charset.h"
#include "coding_systems/coding_internal.h"

namespace {

constexpr int NEEDS = (CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK
                       | CODING_REQUIRE_DETECTION_MASK);

struct setup_case
{
  const char *coding;
  bool inhibit_eol;
  int needs;
};

TEST (CodingRecord, SetUpFlags)
{
  const setup_case cases[] = {
    { nullptr, false, 0 },   // nil is no-conversion
    { "raw-text", false, CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_DETECTION_MASK },
    { "raw-text-dos", false, CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK },
    { "raw-text", true, 0 },
    { "utf-8-unix", false, CODING_REQUIRE_DECODING_MASK | CODING_REQUIRE_ENCODING_MASK },
    // A signature left to detection needs detection with a fixed line end.
    { "utf-8-auto-unix", false, NEEDS },
  };
  for (const setup_case &c : cases)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (intern ("inhibit-eol-conversion"), c.inhibit_eol ? Qt : Qnil);
      coding_system coding {};
      setup_coding_system (c.coding ? intern (c.coding) : Qnil, &coding);
      EXPECT_EQ (coding.common_flags & NEEDS, c.needs) << (c.coding ? c.coding : "nil");
      unbind_to (count, Qnil);
    }
  coding_system coding {};
  setup_coding_system (Qnil, &coding);
  EXPECT_TRUE (raw_text_coding_system_p (&coding));
  lisp_value err = catch_signal ([] {
    coding_system c {};
    setup_coding_system (intern ("no-such-coding"), &c);
  });
  EXPECT_TRUE (CONSP (err) && EQ (XCAR (err), intern ("coding-system-error")));
}

TEST (CodingRecord, DerivedCodingSystems)
{
  EXPECT_EQ (raw_text_coding_system (intern ("utf-8-mac")), intern ("raw-text-mac"));
  EXPECT_EQ (raw_text_coding_system (intern ("utf-8")), intern ("raw-text"));
  EXPECT_EQ (raw_text_coding_system (Qnil), intern ("raw-text"));
  EXPECT_EQ (coding_inherit_eol_type (intern ("utf-8"), intern ("raw-text-dos")),
             intern ("utf-8-dos"));
  EXPECT_EQ (coding_inherit_eol_type (intern ("utf-8"), Qnil), intern ("utf-8-unix"));
  EXPECT_EQ (coding_inherit_eol_type (intern ("utf-8-mac"), intern ("raw-text-dos")),
             intern ("utf-8-mac"));

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (intern ("default-process-coding-system"),
            Fcons (intern ("utf-8"), intern ("utf-8-unix")));
  EXPECT_EQ (complement_process_encoding_system (intern ("undecided-dos")),
             intern ("utf-8-dos"));
  EXPECT_EQ (complement_process_encoding_system (intern ("utf-8-unix")), intern ("utf-8-unix"));
  unbind_to (count, Qnil);
  EXPECT_EQ (preferred_coding_system (), intern ("utf-8"));
}

TEST (CodingRecord, MnemonicTakesFirstCharacter)
{
  Fcoding_system_put (intern ("raw-text"), intern (":mnemonic"), build_string ("xy"));
  // The attribute holds the character; the property list keeps the value
  // given.  Variants share the attributes.
  lisp_value attrs = coding_system_attrs (intern ("raw-text-dos"));
  EXPECT_EQ (XFIXNUM (AREF (attrs, coding_attr_mnemonic)), 'x');
  lisp_value plist = Fcoding_system_plist (intern ("raw-text-dos"));
  EXPECT_TRUE (STRINGP (Fplist_get (plist, intern (":mnemonic"), Qnil)));
  Fcoding_system_put (intern ("raw-text"), intern (":mnemonic"), make_fixnum ('t'));
}

// The characters of the current buffer.
std::vector<int>
buffer_chars (void)
{
  lisp_value s = Fbuffer_string ();
  std::vector<int> v;
  for (const unsigned char *p = SDATA (s), *end = p + SBYTES (s); p < end;)
    v.push_back (STRING_CHAR_ADVANCE (&p));
  return v;
}

struct gap_case
{
  const char *coding;
  std::string bytes;
  std::vector<int> chars;
  const char *used;
};

TEST (CodingRecord, DecodeTextInTheGap)
{
  const gap_case cases[] = {
    // Detection finds the signature, which is no part of the text.
    { "utf-8-auto", "\xef\xbb\xbf" "a", { 'a' }, "utf-8-with-signature" },
    { "utf-8-auto", "a\xc3\xa9", { 'a', 0xE9 }, "utf-8" },
    { "utf-16", std::string ("\xff\xfe" "a\0\r\0\n\0", 8), { 'a', '\n' }, "utf-16le-with-signature-dos" },
    // Without signature detection the signature is a character.
    { "utf-8", "\xef\xbb\xbf" "a", { 0xFEFF, 'a' }, "utf-8" },
    { "undecided", "a\r\nb", { 'a', '\n', 'b' }, "undecided-dos" },
    { "utf-8", "x\xe2\x82\xac\r", { 'x', 0x20AC, '\n' }, "utf-8-mac" },
    // Not UTF-8: the full driver makes raw bytes.
    { "utf-8", "a\xff\xc3", { 'a', 0x3FFFFF, 0x3FFFC3 }, "utf-8" },
  };
  for (const gap_case &c : cases)
    {
      lisp_value b = Fget_buffer_create (build_string ("gap"), Qnil);
      lisp_value old = Fcurrent_buffer ();
      Fset_buffer (b);
      Ferase_buffer ();
      make_gap (c.bytes.size () + 1);
      buffer_text *t = current_buffer->text;
      memcpy (t->beg + t->gpt_byte - 1 + t->gap_size - c.bytes.size (), c.bytes.data (),
              c.bytes.size ());
      coding_system coding {};
      setup_coding_system (intern (c.coding), &coding);
      coding.dst_multibyte = true;
      decode_coding_gap (&coding, c.bytes.size ());
      EXPECT_EQ (buffer_chars (), c.chars) << c.coding << " " << c.bytes;
      EXPECT_EQ (coding_id_name (coding.id), intern (c.used)) << c.coding << " " << c.bytes;
      EXPECT_EQ (Z () - 1, ptrdiff_t (c.chars.size ()));
      Fset_buffer (old);
      Fkill_buffer (b);
    }
}

}  // namespace

namespace {

// Evaluate the Lisp FORM, given as text.
// Put BYTES at the end of the current buffer's gap, as a file reader
// does, and decode them with CODING.
void
decode_in_gap (const char *coding_name, const std::string &bytes)
{
  make_gap (bytes.size () + 1);
  buffer_text *t = current_buffer->text;
  memcpy (t->beg + t->gpt_byte - 1 + t->gap_size - bytes.size (), bytes.data (), bytes.size ());
  coding_system coding {};
  setup_coding_system (intern (coding_name), &coding);
  coding.dst_multibyte = true;
  decode_coding_gap (&coding, bytes.size ());
}

TEST (CodingRecord, PostReadAfterTextInTheGap)
{
  eval_string ("(defalias 'gap-post"
             " (function (lambda (n) (goto-char (+ (point) n)) (insert \"!\") (1+ n))))");
  eval_string ("(defalias 'gap-bad-post (function (lambda (n) (signal 'error '(\"Broken\")))))");
  eval_string ("(define-coding-system-internal 'gap-cs ?g 'utf-8 '(unicode) t nil nil 'gap-post nil"
             " nil nil nil 'unix nil)");
  eval_string ("(define-coding-system-internal 'gap-bad ?g 'utf-8 '(unicode) t nil nil 'gap-bad-post"
             " nil nil nil nil 'unix nil)");
  lisp_value b = Fget_buffer_create (build_string ("gap-post"), Qnil);
  lisp_value old = Fcurrent_buffer ();
  Fset_buffer (b);
  // The function runs at the inserted text; the undo list is back after.
  current_buffer->undo_list = Qnil;
  decode_in_gap ("gap-cs", "ab");
  EXPECT_EQ (bytes_of (Fbuffer_string ()), "ab!");
  EXPECT_TRUE (NILP (current_buffer->undo_list) || CONSP (current_buffer->undo_list));
  // Its errors reach the reader.
  Ferase_buffer ();
  lisp_value err = catch_signal ([] { decode_in_gap ("gap-bad", "x"); });
  EXPECT_EQ (error_message (err), "Broken");
  Fset_buffer (old);
  Fkill_buffer (b);
}

}  // namespace

namespace {

// A decoder that takes each byte as a character and reports the last two
// characters before each LF, and the last two of the text, as coming from
// charset unicode.
void
decode_reporting_runs (coding_system *coding)
{
  int *buf = coding->charbuf + coding->charbuf_used;
  for (ptrdiff_t i = coding->consumed; i < coding->src_bytes; i++)
    {
      unsigned char b = coding->source[i];
      if (b == '\n' || i + 1 == coding->src_bytes)
        {
          if (i + 1 == coding->src_bytes)
            *buf++ = b;
          *buf++ = -CODING_ANNOTATION_CHARSET_LENGTH;
          *buf++ = CODING_ANNOTATION_CHARSET;
          *buf++ = 2;
          *buf++ = charset_unicode;
          if (i + 1 == coding->src_bytes)
            break;
        }
      *buf++ = b;
    }
  coding->consumed = coding->src_bytes;
  coding->consumed_char = coding->src_chars;
  coding->charbuf_used = int (buf - coding->charbuf);
}

TEST (CodingRecord, CharsetRunsBecomeProperties)
{
  // Into a string: the runs follow the text after dos line ends lose
  // their CRs (the run of "D\r" keeps only D); into a buffer, at its
  // point.
  std::string src = "abCD\r\nef";
  coding_system coding {};
  setup_coding_system (intern ("utf-8-dos"), &coding);
  coding.decoder = decode_reporting_runs;
  coding.source = reinterpret_cast<const unsigned char *> (src.data ());
  decode_coding_object (&coding, Qnil, 0, 0, src.size (), src.size (), Qt);
  lisp_value s = coding.dst_object;
  EXPECT_EQ (bytes_of (s), "abCD\nef");
  lisp_value expected[] = { Qnil, Qnil, Qnil, Qunicode, Qnil, Qunicode, Qunicode };
  for (int i = 0; i < 7; i++)
    EXPECT_TRUE (EQ (Fget_text_property (make_fixnum (i), Qcharset, s), expected[i])) << i;
  EXPECT_EQ (coding.charset_runs, nullptr);

  lisp_value b = Fget_buffer_create (build_string ("runs"), Qnil);
  lisp_value old = Fcurrent_buffer ();
  Fset_buffer (b);
  insert_string ("[]");
  Fgoto_char (make_fixnum (2));
  setup_coding_system (intern ("utf-8-unix"), &coding);
  coding.decoder = decode_reporting_runs;
  std::string src2 = "xyz";
  coding.source = reinterpret_cast<const unsigned char *> (src2.data ());
  decode_coding_object (&coding, Qnil, 0, 0, 3, 3, b);
  EXPECT_EQ (bytes_of (Fbuffer_string ()), "[xyz]");
  EXPECT_TRUE (NILP (Fget_text_property (make_fixnum (2), Qcharset, Qnil)));
  EXPECT_TRUE (EQ (Fget_text_property (make_fixnum (3), Qcharset, Qnil), Qunicode));
  EXPECT_TRUE (EQ (Fget_text_property (make_fixnum (4), Qcharset, Qnil), Qunicode));
  EXPECT_TRUE (NILP (Fget_text_property (make_fixnum (5), Qcharset, Qnil)));
  Fset_buffer (old);
  Fkill_buffer (b);
}

}  // namespace

namespace {

// An encoder that writes each character as a byte and each charset run
// it is told of as '-' (no charset) or 'U' (unicode).
bool
encode_showing_runs (coding_system *coding)
{
  unsigned char *dst = ensure_room (coding, 4 * coding->charbuf_used + 8);
  for (int i = 0; i < coding->charbuf_used; i++)
    {
      int c = coding->charbuf[i];
      if (c == -CODING_ANNOTATION_CHARSET_LENGTH)
        {
          *dst++ = coding->charbuf[i + 3] == charset_unicode ? 'U' : '-';
          i += 3;
        }
      else
        *dst++ = static_cast<unsigned char> (c);
    }
  coding->produced_char += dst - (coding->destination + coding->produced);
  coding->produced = dst - coding->destination;
  return false;
}

TEST (CodingRecord, CharsetRunsReachTheEncoder)
{
  lisp_value s = build_string ("abcd");
  Fput_text_property (make_fixnum (1), make_fixnum (3), Qcharset, Qunicode, s);
  coding_system coding {};
  setup_coding_system (intern ("raw-text-unix"), &coding);
  coding.encoder = encode_showing_runs;
  coding.common_flags |= CODING_ANNOTATE_CHARSET_MASK;
  encode_coding_object (&coding, s, 0, 0, 4, 4, Qt);
  EXPECT_EQ (bytes_of (coding.dst_object), "-aUbc-d");
  // A part of the string: runs are found from its start.
  setup_coding_system (intern ("raw-text-unix"), &coding);
  coding.encoder = encode_showing_runs;
  coding.common_flags |= CODING_ANNOTATE_CHARSET_MASK;
  encode_coding_object (&coding, s, 2, 2, 4, 4, Qt);
  EXPECT_EQ (bytes_of (coding.dst_object), "Uc-d");
  // Without the request nothing is announced.
  setup_coding_system (intern ("raw-text-unix"), &coding);
  coding.encoder = encode_showing_runs;
  encode_coding_object (&coding, s, 0, 0, 4, 4, Qt);
  EXPECT_EQ (bytes_of (coding.dst_object), "abcd");
}

}  // namespace
