// What the codecs share: the charset cache, the annotation entries of the
// charbuf, the state of one decoder call, and the composition state that
// the ISO-2022 and tolva-kesh decoders keep between blocks.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "coding_systems/coding_internal.h"
#include "characters/character.h"
#include "characters/charset.h"

// The charset of C in LIST (a list of charset ids), remembered: most text
// repeats a few thousand characters, and the walk of the list is the
// dearest step of encoding.  The driver keeps one for a whole conversion
// (coding_system::charset_cache), sized by the characters to convert; an
// encoder called without one keeps its own for the call.  Direct-mapped;
// the slots are made at the first lookup.
struct charset_lookup_cache
{
  struct slot
  {
    int c;
    unsigned code;
    charset *cs;
  };
  std::vector<slot> slots;
  unsigned mask = 0;
  lisp_value list = Qnil;
  ptrdiff_t chars_hint;

  explicit charset_lookup_cache (ptrdiff_t chars_hint = 0) : chars_hint (chars_hint) {}

  charset *lookup (int c, lisp_value charset_list, unsigned *code)
  {
    if (slots.empty () || !EQ (charset_list, list))
      reset (charset_list);
    slot &s = slots[unsigned (c) & mask];
    if (s.c != c)
      {
        s.cs = char_charset (c, charset_list, &s.code);
        s.c = c;
      }
    *code = s.code;
    return s.cs;
  }

  void reset (lisp_value charset_list)
  {
    // 1024 slots, up to 16384 for long texts: enough for the characters
    // of a language's common texts to keep their places.
    size_t size = 1024;
    while (size < 16384 && ptrdiff_t (size) < chars_hint)
      size *= 2;
    slots.assign (size, slot { -1, 0, nullptr });
    mask = unsigned (size - 1);
    list = charset_list;
  }
};

// The cache an encoder of CODING uses: the driver's, else LOCAL.
inline charset_lookup_cache &
encoder_charset_cache (coding_system *coding, charset_lookup_cache &local)
{
  return coding->charset_cache ? *coding->charset_cache : local;
}

// ---- Annotations in the charbuf ----

enum : int
{
  ANNOT_COMPOSITION = 1,
  ANNOT_CHARSET = CODING_ANNOTATION_CHARSET,
};

// Close a run of NCHARS characters of charset ID: -4, kind, count, id.
inline int *
add_charset_annotation (coding_system *coding, int *buf, ptrdiff_t nchars, int id)
{
  *buf++ = -CODING_ANNOTATION_CHARSET_LENGTH;
  *buf++ = ANNOT_CHARSET;
  *buf++ = int (nchars);
  *buf++ = id;
  coding->annotated = true;
  return buf;
}

// The run of one charset that a decoder is in: each change of charset
// closes the run before it with an annotation.  ASCII starts no run.
struct charset_run_tracker
{
  int last_id = charset_ascii;
  ptrdiff_t last_offset;

  explicit charset_run_tracker (ptrdiff_t char_offset) : last_offset (char_offset) {}

  // Close the open run at CHAR_OFFSET, if any; the charbuf's new end.
  int *
  close (coding_system *coding, int *charbuf, ptrdiff_t char_offset)
  {
    if (last_id != charset_ascii)
      charbuf = add_charset_annotation (coding, charbuf, char_offset - last_offset, last_id);
    return charbuf;
  }

  // A character of charset ID comes at CHAR_OFFSET; ASCII characters
  // continue the open run.
  int *
  note (coding_system *coding, int *charbuf, int id, ptrdiff_t char_offset)
  {
    return id == charset_ascii ? charbuf : switch_to (coding, charbuf, id, char_offset);
  }

  // The same, but an ASCII character ends the open run.
  int *
  switch_to (coding_system *coding, int *charbuf, int id, ptrdiff_t char_offset)
  {
    if (id != last_id)
      {
        charbuf = close (coding, charbuf, char_offset);
        last_id = id;
        last_offset = char_offset;
      }
    return charbuf;
  }
};

// The characters among the N charbuf ints at BUF, annotations skipped as
// the driver skips them.
inline ptrdiff_t
count_chars_in (const int *buf, ptrdiff_t n)
{
  ptrdiff_t chars = 0;
  for (ptrdiff_t i = 0; i < n;)
    if (buf[i] >= 0)
      chars++, i++;
    else
      i += -buf[i];
  return chars;
}

// ---- The encoders' common steps ----

// An encoder's reading of the annotation at BUF (-BUF[0] ints long): a
// charset annotation makes its charset, when LIST (the encoder's charset
// ids) holds it, the first to try for the characters that follow, and any
// other charset none (-1); a composition leaves PREFERRED as it was.
inline int
preferred_after_annotation (const int *buf, lisp_value list, int preferred)
{
  int len = -buf[0];
  eassert (len >= 2 && (buf[1] == ANNOT_CHARSET || buf[1] == ANNOT_COMPOSITION));
  if (len >= 4 && buf[1] == ANNOT_CHARSET)
    return !NILP (Fmemq (make_fixnum (buf[3]), list)) ? buf[3] : -1;
  return preferred;
}

// The charset PREFERRED (an id, or -1 for none) when it holds C, with C's
// code there in *CODE; else null.
inline charset *
preferred_charset_of (int preferred, int c, unsigned *code)
{
  if (preferred < 0)
    return nullptr;
  charset *cs = CHARSET_FROM_ID (preferred);
  unsigned v = charset_fast_encode (cs, c);
  if (v == cs->invalid_code)
    return nullptr;
  *code = v;
  return cs;
}

// ---- The decoders' common steps ----

// An invalid unit that began at UNIT_START, with CONSUMED_BASE characters
// consumed before it: its first byte alone is taken again and stands for
// itself, as a raw-byte character (from a multibyte source, the character
// found there).  Leaves *CONSUMED_CHARS past it; the character to store.
inline int
reread_invalid_byte (byte_fetcher &f, const unsigned char *unit_start, ptrdiff_t consumed_base,
                     ptrdiff_t *consumed_chars)
{
  f.p = unit_start;
  int c = 0;
  // A unit that began has its first byte.
  [[maybe_unused]] bool fetched = f.fetch (&c);
  eassert (fetched);
  *consumed_chars = consumed_base + 1;
  return c < 0 ? -c : UNIBYTE_TO_CHAR (c);
}

// A unit that began at UNIT_START was cut off by the end of the source:
// it is left unconsumed for the next call.
inline void
leave_cut_unit (coding_system *coding, byte_fetcher &f, const unsigned char *unit_start,
                ptrdiff_t consumed_base, ptrdiff_t *consumed_chars)
{
  record_conversion_result (coding, coding_result_code::insufficient_source);
  f.p = unit_start;
  *consumed_chars = consumed_base;
}

// ---- The state of one decoder call ----

// What every decoder keeps for one call on CODING: the source, read
// through F from where the previous call stopped; the charbuf, written at
// CHARBUF and filled up to CHARBUF_END, which stays RESERVE ints short of
// its size for what one unit may add past it (annotations, a composition
// given back); the source characters consumed; and where the unit being
// read began, with the characters consumed before it.  Each pass of the
// decoding loop starts with begin_unit, and the call ends with finish.
struct decode_state
{
  coding_system *coding;
  byte_fetcher f;
  int *charbuf, *charbuf_end;
  ptrdiff_t consumed_chars = 0, consumed_chars_base = 0;
  const unsigned char *unit_start;

  explicit decode_state (coding_system *c, int reserve = 0)
    : coding (c),
      f { c, c->source + c->consumed, c->source + c->src_bytes, c->src_multibyte },
      charbuf (c->charbuf + c->charbuf_used), charbuf_end (c->charbuf + c->charbuf_size - reserve),
      unit_start (f.p)
  {
    eassert (0 <= c->consumed && c->consumed <= c->src_bytes);
    eassert (0 <= c->charbuf_used && c->charbuf_used <= c->charbuf_size);
    eassert (reserve >= 0 && reserve < c->charbuf_size);
  }

  // A unit starts at F.p.  What was written stays within the charbuf and
  // what was read within the source.
  void begin_unit ()
  {
    eassert (coding->charbuf <= charbuf && charbuf <= coding->charbuf + coding->charbuf_size);
    eassert (coding->source <= f.p && f.p <= f.end);
    unit_start = f.p;
    consumed_chars_base = consumed_chars;
  }

  // Back to the start of the unit begun, as if it had not been read.
  void rewind ()
  {
    f.p = unit_start;
    consumed_chars = consumed_chars_base;
  }

  // The unit begun is invalid: its first byte alone stands for itself.
  // The character to store.
  int reread_invalid () { return reread_invalid_byte (f, unit_start, consumed_chars_base, &consumed_chars); }

  // The unit begun was cut off by the end of the source: it waits for the
  // next call.
  void leave_cut () { leave_cut_unit (coding, f, unit_start, consumed_chars_base, &consumed_chars); }

  // The call's account: the source consumed up to CONSUMED_END, the
  // charbuf filled up to CHARBUF.
  void finish (const unsigned char *consumed_end)
  {
    eassert (coding->charbuf <= charbuf && charbuf <= coding->charbuf + coding->charbuf_size);
    eassert (coding->source <= consumed_end && consumed_end <= f.end);
    record_decoded (coding, coding->source, consumed_end, consumed_chars, charbuf);
  }
};

// ---- Compositions carried in the decoders' state ----

// The most charbuf entries an open composition may carry to the next block.
constexpr int COMPOSITION_PENDING_MAX = 69;
// The most characters (or components) one composition takes.
constexpr int MAX_COMPOSITION_COMPONENTS = 16;

// Rewrite the open composition of CMP, which occupies the CMP->length ints
// before BUF_END, back into the characters of the escape sequence that began
// it; the number of characters now standing for it, not counting the two of
// the sequence's head.
int finish_composition (int *buf_end, composition_status *cmp);

// At the start of a block, the composition that the previous block left
// open goes back into the charbuf at CHARBUF.  The charbuf's new end.
inline int *
resume_open_composition (coding_system *coding, const composition_status &cmp, int *charbuf)
{
  if (cmp.state != 0 && cmp.length > 0)
    {
      eassert (cmp.length <= COMPOSITION_PENDING_MAX);
      memcpy (charbuf, cmp.carryover, cmp.length * sizeof (int));
      charbuf += cmp.length;
      coding->annotated = true;
    }
  return charbuf;
}

// At the end of a block, the open composition of CMP (if any), whose
// CMP.length ints stand before CHARBUF: GIVE_BACK ends it when the source
// has ended in the last block or when it is too long to carry; otherwise its
// ints wait in CMP's carry-over for the next block.  The charbuf's new end.
template <typename give_back_fn>
inline int *
settle_open_composition (coding_system *coding, composition_status &cmp, int *charbuf,
                         bool source_ended, give_back_fn give_back)
{
  if (cmp.state == 0)
    return charbuf;
  if (((coding->mode & CODING_MODE_LAST_BLOCK) && source_ended)
      || cmp.length > COMPOSITION_PENDING_MAX)
    give_back ();
  else
    {
      charbuf -= cmp.length;
      memcpy (cmp.carryover, charbuf, cmp.length * sizeof (int));
    }
  return charbuf;
}

// The encoder's charset of C among the ids of LIST (a Lisp list), or null,
// with its code in *CODE.
charset *coding_char_charset (int c, lisp_value list, unsigned *code);
