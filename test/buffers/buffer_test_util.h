// Helpers for the buffer tests: making and cleaning up buffers, inserting
// text, reading it back, and recognising signals.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "lisp_test.h"

inline lisp_value
str (const std::string &s)
{
  return make_string (s.data (), s.size ());
}

inline bool
signalled (lisp_value err, lisp_value condition)
{
  return CONSP (err) && EQ (XCAR (err), condition);
}

// The internal form of the character C.
inline std::string
form (int c)
{
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  int n = char_string (c, buf);
  return std::string (reinterpret_cast<char *> (buf), n);
}

// Characters of a text in the internal multibyte form.
inline ptrdiff_t
count_chars (const std::string &s)
{
  ptrdiff_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Insert TEXT (in the buffer's form) at point of the current buffer.
inline void
insert_text (const std::string &text)
{
  ptrdiff_t nchars = NILP (current_buffer->enable_multibyte_characters)
                       ? ptrdiff_t (text.size ()) : count_chars (text);
  insert_1_both (text.data (), nchars, text.size (), false, false, false);
}

// The whole text of B, gap removed.
inline std::string
text_of (const buffer *b)
{
  std::string s;
  for (ptrdiff_t pos = BEG_BYTE; pos < BUF_Z_BYTE (b); pos++)
    s += char (BUF_FETCH_BYTE (b, pos));
  return s;
}

// The byte position of every character of B found by walking its text
// (entry I is that of character position I + 1), then Z_BYTE: the answer
// the position conversions must agree with.
inline std::vector<ptrdiff_t>
walk_byte_positions (const buffer *b)
{
  std::vector<ptrdiff_t> bytes;
  bytes.reserve (BUF_Z (b));
  for (ptrdiff_t pos = BEG_BYTE; pos < BUF_Z_BYTE (b); pos++)
    if ((BUF_FETCH_BYTE (b, pos) & 0xC0) != 0x80)
      bytes.push_back (pos);
  bytes.push_back (BUF_Z_BYTE (b));
  return bytes;
}

inline void
goto_char (ptrdiff_t charpos)
{
  temp_set_point (current_buffer, charpos);
}

// A fixture that starts each test in a fresh buffer of its own and kills
// every buffer made through make () afterwards.
class BufferTest : public testing::Test
{
protected:
  lisp_value make (const std::string &name)
  {
    lisp_value b = Fget_buffer_create (Fgenerate_new_buffer_name (str (name), Qnil), Qnil);
    made.push_back (b);
    return b;
  }

  void SetUp () override
  {
    saved = Fcurrent_buffer ();
    Fset_buffer (make ("test"));
  }

  void TearDown () override
  {
    Fset_buffer (saved);
    for (auto it = made.rbegin (); it != made.rend (); ++it)
      if (BUFFER_LIVE_P (XBUFFER (*it)))
        Fkill_buffer (*it);
  }

  lisp_value saved = Qnil;
  std::vector<lisp_value> made;
};

// The function symbol of the primitive S, registered on first use, for
// tests that put their own primitives on hooks.
inline lisp_value
test_function (lisp_subr *s)
{
  defsubr (s);
  return intern (s->symbol_name);
}
