// The bidirectional reordering engine.
//
// The engine never reorders a whole line.  It resolves the level of the
// next character in logical order, looking ahead only as far as a rule
// needs, and remembers the states it resolved in a cache of consecutive
// characters.  Text at the paragraph's base level passes straight
// through; a run above it is reversed by walking the cache backwards and
// forwards (bidi_move_to_visually_next).
//
// Checks.  The engine's own bookkeeping -- the level stack, which every
// push is bounded by the overflow counts before it, and cache indices
// from its own search -- is checked with eassert, in the checking build
// only.  What comes from outside it -- characters and bytes of the text,
// the character property tables, the nesting its callers ask for, a
// scan direction a function cannot serve -- is checked in every build
// and aborts: going on would read outside a table or the text, and
// stopping at the cause beats a wrong screen or a crash far from it.

#include "display_layout/bidi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "buffers/buffer.h"
#include "buffers/region_cache.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "display_layout/display_iter_props.h"
#include "frames_windows/window.h"
#include "lisp_library/fns_string.h"
#include "searching/search.h"
#include "searching/search_newline.h"

// ---- Module state ----

static lisp_value bidi_type_table, bidi_mirror_table, bidi_brackets_table;
static lisp_value paragraph_start_re, paragraph_separate_re;
static bool bidi_initialized;
// Characters examined by the last search for a strong character.
static ptrdiff_t nsearch_for_strong;

// Slots per nesting level; also what a top-level start shrinks the array to.
constexpr ptrdiff_t BIDI_CACHE_MAX_ELTS_PER_SLOT = 50000;
constexpr ptrdiff_t BIDI_CACHE_CHUNK = 200;
// Nesting levels: the depth of the display iterator's save stack.
constexpr int IT_STACK_SIZE = 5;
// Line tests before a paragraph-start search settles for BEGV.
constexpr int MAX_PARAGRAPH_SEARCH = 7500;
// Characters a strong-character search examines at most.
constexpr ptrdiff_t MAX_STRONG_CHAR_SEARCH = 100000;
// Open brackets the pair search keeps track of.
constexpr int MAX_BPA_STACK = 977;

static bidi_iterator *bidi_cache;
static ptrdiff_t bidi_cache_size;
static ptrdiff_t bidi_cache_idx;
static ptrdiff_t bidi_cache_last_idx = -1;
static ptrdiff_t bidi_cache_start;
static ptrdiff_t bidi_cache_start_stack[IT_STACK_SIZE];
static int bidi_cache_sp;
static ptrdiff_t bidi_cache_max_elts = BIDI_CACHE_MAX_ELTS_PER_SLOT;

// Bracket kinds of the `bracket-type' table.
enum bidi_bracket_type_t : int
{
  BIDI_BRACKET_NONE = 1,
  BIDI_BRACKET_OPEN,
  BIDI_BRACKET_CLOSE,
};

// ---- Tables and classes ----

static lisp_value
load_property_table (const char *name)
{
  lisp_value table = uniprop_table (intern_c_string (name));
  if (!CHAR_TABLE_P (table))
    tolva_abort ();
  return table;
}

static void
bidi_initialize (void)
{
  bidi_type_table = load_property_table ("bidi-class");
  staticpro (&bidi_type_table);
  bidi_mirror_table = load_property_table ("mirroring");
  staticpro (&bidi_mirror_table);
  bidi_brackets_table = load_property_table ("bracket-type");
  staticpro (&bidi_brackets_table);
  paragraph_start_re = build_string ("^\\(\f\\|[ \t]*\\)$");
  staticpro (&paragraph_start_re);
  paragraph_separate_re = build_string ("^[ \t\f]*$");
  staticpro (&paragraph_separate_re);
  bidi_cache_sp = 0;
  bidi_cache_max_elts = BIDI_CACHE_MAX_ELTS_PER_SLOT;
  bidi_initialized = true;
}

// Classes of the characters below 0x10000 already looked up, each tagged
// with the generation it was read in.  A top-level start of the engine
// begins a new generation when a char table has changed since the last
// one began, so a change Lisp makes to the class table between walks is
// seen; within a walk no Lisp runs.
constexpr int CLASS_CACHE_CHARS = 0x10000;
static uint32_t bidi_class_cache[CLASS_CACHE_CHARS];
static uint32_t bidi_class_generation = 1;
// The count of char table stores when the generation began.
static uintmax_t bidi_class_changes_seen;
// The generation plain_ascii_bytes last read; 0 for none.
static uint32_t plain_ascii_generation;

static bidi_type_t bidi_class_from_table (int c);

// The class of C from the table, as stored there.
static inline bidi_type_t
bidi_class_of (int c)
{
  if (c >= 0 && c < CLASS_CACHE_CHARS)
    {
      uint32_t v = bidi_class_cache[c];
      if (v >> 8 == bidi_class_generation)
        return bidi_type_t (v & 0xFF);
      bidi_type_t t = bidi_class_from_table (c);
      bidi_class_cache[c] = bidi_class_generation << 8 | uint32_t (t);
      return t;
    }
  return bidi_class_from_table (c);
}

static bidi_type_t
bidi_class_from_table (int c)
{
  if (c == BIDI_EOB)
    return NEUTRAL_B;
  if (c < 0 || c > MAX_CHAR)
    tolva_abort ();
  lisp_value v = CHAR_TABLE_REF (bidi_type_table, c);
  if (!FIXNUMP (v) || XFIXNUM (v) <= 0 || XFIXNUM (v) > NEUTRAL_ON)
    tolva_abort ();
  return bidi_type_t (XFIXNUM (v));
}

static inline bidi_type_t
bidi_type_of (int c, int override)
{
  bidi_type_t t = bidi_class_of (c);
  switch (t)
    {
    case WEAK_BN: case NEUTRAL_B:
    case LRE: case LRO: case RLE: case RLO: case PDF:
    case LRI: case RLI: case FSI: case PDI:
      return t;
    default:
      if (override == L2R)
        return STRONG_L;
      if (override == R2L)
        return STRONG_R;
      return t;
    }
}

bidi_type_t
bidi_get_type (int c, int override)
{
  return bidi_type_of (c, override);
}

static bool
bidi_explicit_class_p (int t)
{
  return t == LRE || t == LRO || t == RLE || t == RLO || t == PDF;
}

static bool
bidi_explicit_dir_char (int c)
{
  return c >= 0 && bidi_explicit_class_p (bidi_class_of (c));
}

static bool
bidi_isolate_class_p (int t)
{
  return t == LRI || t == RLI || t == FSI || t == PDI;
}

static bool
bidi_initiator_class_p (int t)
{
  return t == LRI || t == RLI || t == FSI;
}

int
bidi_mirror_char (int c)
{
  if (c == BIDI_EOB)
    return c;
  if (c < 0 || c > MAX_CHAR)
    tolva_abort ();
  lisp_value v = CHAR_TABLE_REF (bidi_mirror_table, c);
  if (FIXNUMP (v))
    {
      if (XFIXNUM (v) < 0 || XFIXNUM (v) > MAX_CHAR)
        tolva_abort ();
      return int (XFIXNUM (v));
    }
  return c;
}

static int
bidi_paired_bracket_type (int c)
{
  if (c == BIDI_EOB || bidi_inhibit_bpa)
    return BIDI_BRACKET_NONE;
  lisp_value v = CHAR_TABLE_REF (bidi_brackets_table, c);
  return FIXNUMP (v) ? int (XFIXNUM (v)) : BIDI_BRACKET_NONE;
}

// ---- Copies of iterator states ----

// A state is the fields before the level stack and the stack entries up
// to the top.
static inline void
bidi_copy_state (bidi_iterator *to, const bidi_iterator *from)
{
  // A copy of constant size, which the compiler makes inline, covers the
  // fields and the base entry of the stack: most text is not embedded.
  constexpr size_t fixed = offsetof (bidi_iterator, level_stack) + sizeof (bidi_level_entry);
  memcpy (to, from, fixed);
  if (from->stack_top > 0)
    memcpy (&to->level_stack[1], &from->level_stack[1],
            size_t (from->stack_top) * sizeof (bidi_level_entry));
}

static void
bidi_set_sos_type (bidi_iterator *it, int level_before, int level_after)
{
  int higher = std::max (level_before, level_after);
  it->start_of_sequence = (higher & 1) ? STRONG_R : STRONG_L;
}

// Forget the context of the previous run of the same sequence.
static void
bidi_reset_run_context (bidi_iterator *it)
{
  it->prev_info.type = UNKNOWN_BT;
  it->last_strong_info.type = it->last_strong_info.orig_type = UNKNOWN_BT;
  it->neutral_prev.charpos = it->charpos;
  it->neutral_prev.type = it->start_of_sequence;
  it->neutral_next.type = it->neutral_next.orig_type = UNKNOWN_BT;
}

// ---- The level stack ----

static void
bidi_push_embedding_level (bidi_iterator *it, int level, int override, bool isolate)
{
  it->stack_top++;
  eassert (it->stack_top < BIDI_STACK_SIZE);
  bidi_level_entry *st = &it->level_stack[it->stack_top];
  if (isolate)
    {
      st->neutral_next_pos = it->neutral_next.charpos;
      st->neutral_next_type = unsigned (it->neutral_next.type);
      st->last_strong_type = unsigned (it->last_strong_info.type);
      st->neutral_prev_type = unsigned (it->neutral_prev.type);
      st->isolate_sos_rtl = it->start_of_sequence == STRONG_R;
    }
  st->level = level;
  st->override = unsigned (override);
  st->is_isolate = isolate;
  bidi_set_sos_type (it, it->level_stack[it->stack_top - 1].level, level);
  bidi_reset_run_context (it);
}

static int
bidi_pop_embedding_level (bidi_iterator *it)
{
  if (it->stack_top > 0)
    {
      const bidi_level_entry *st = &it->level_stack[it->stack_top];
      if (!st->is_isolate)
        {
          bidi_set_sos_type (it, st->level, it->level_stack[it->stack_top - 1].level);
          bidi_reset_run_context (it);
        }
      else
        {
          it->neutral_next.charpos = st->neutral_next_pos;
          it->neutral_next.type = int32_t (st->neutral_next_type);
          it->last_strong_info.type = int32_t (st->last_strong_type);
          it->neutral_prev.type = int32_t (st->neutral_prev_type);
          it->start_of_sequence = st->isolate_sos_rtl ? STRONG_R : STRONG_L;
          it->prev_info.type = it->prev_info.orig_type = UNKNOWN_BT;
        }
      it->stack_top--;
    }
  return it->level_stack[it->stack_top].level;
}

// ---- The state cache ----

static void
bidi_cache_reset (void)
{
  bidi_cache_idx = bidi_cache_start;
  bidi_cache_last_idx = -1;
}

// Shrink the slot array back to one chunk.
static void
bidi_cache_shrink (void)
{
  if (bidi_cache_size > BIDI_CACHE_CHUNK)
    {
      bidi_cache = static_cast<bidi_iterator *> (
        xrealloc (bidi_cache, BIDI_CACHE_CHUNK * sizeof (bidi_iterator)));
      bidi_cache_size = BIDI_CACHE_CHUNK;
    }
  bidi_cache_reset ();
  bidi_cache_max_elts = BIDI_CACHE_MAX_ELTS_PER_SLOT;
}

// Copy slot IDX into IT, keeping IT's scan direction.
static void
bidi_cache_fetch_state (ptrdiff_t idx, bidi_iterator *it)
{
  int dir = it->scan_direction;
  eassert (idx >= bidi_cache_start && idx < bidi_cache_idx);
  bidi_copy_state (it, &bidi_cache[idx]);
  it->scan_direction = dir;
  bidi_cache_last_idx = idx;
}

static ptrdiff_t bidi_cache_search_within (ptrdiff_t charpos, int dir);

// The slot of the current level covering CHARPOS, or -1.
static inline ptrdiff_t
bidi_cache_search (ptrdiff_t charpos, int dir)
{
  if (bidi_cache_idx <= bidi_cache_start)
    return -1;
  // Most searches are for the character after the newest slot.
  const bidi_iterator &newest = bidi_cache[bidi_cache_idx - 1];
  if (charpos >= newest.charpos + newest.char_span
      || charpos < bidi_cache[bidi_cache_start].charpos)
    {
      if (bidi_cache_last_idx == -1)
        bidi_cache_last_idx = bidi_cache_idx - 1;
      return -1;
    }
  return bidi_cache_search_within (charpos, dir);
}

// The search of a CHARPOS that lies within the cached slots.
static ptrdiff_t
bidi_cache_search_within (ptrdiff_t charpos, int dir)
{
  if (bidi_cache_last_idx == -1)
    bidi_cache_last_idx = bidi_cache_idx - 1;
  ptrdiff_t i = bidi_cache_last_idx;
  const bidi_iterator &last = bidi_cache[i];
  if (charpos < last.charpos)
    {
      dir = -1;
      i--;
    }
  else if (charpos >= last.charpos + last.char_span)
    {
      dir = 1;
      i++;
    }
  else if (dir == 0)
    {
      dir = -1;
      i = bidi_cache_idx - 1;
    }
  if (dir < 0)
    {
      for (; i >= bidi_cache_start; i--)
        if (bidi_cache[i].charpos <= charpos
            && charpos < bidi_cache[i].charpos + bidi_cache[i].char_span)
          return i;
    }
  else
    {
      for (; i < bidi_cache_idx; i++)
        if (bidi_cache[i].charpos <= charpos
            && charpos < bidi_cache[i].charpos + bidi_cache[i].char_span)
          return i;
    }
  return -1;
}

// Restore the slot for CHARPOS into IT when it has a resolved level (or
// any slot when RESOLVED_ONLY is false); return that level, or -1.
static int
bidi_cache_find (ptrdiff_t charpos, bool resolved_only, bidi_iterator *it)
{
  ptrdiff_t i = bidi_cache_search (charpos, it->scan_direction);
  if (i < 0 || (resolved_only && bidi_cache[i].level == -1))
    return -1;
  bidi_cache_fetch_state (i, it);
  return it->level;
}

// Make room for one more slot; false at the limit.
static bool
bidi_cache_ensure_space (ptrdiff_t idx)
{
  if (idx < bidi_cache_size)
    return true;
  if (bidi_cache_size >= bidi_cache_max_elts)
    return false;
  // At least a chunk, and half again once the array is large, so that
  // a long run does not copy the whole array every 200 slots.
  ptrdiff_t grow = std::min (std::max (BIDI_CACHE_CHUNK, bidi_cache_size / 2),
                             bidi_cache_max_elts - bidi_cache_size);
  ptrdiff_t new_size = std::max (bidi_cache_size + grow, idx + 1);
  new_size = std::min (new_size, bidi_cache_max_elts);
  if (new_size <= idx)
    return false;
  bidi_cache = static_cast<bidi_iterator *> (
    xrealloc (bidi_cache, size_t (new_size) * sizeof (bidi_iterator)));
  bidi_cache_size = new_size;
  return true;
}

static bool bidi_cache_store (bidi_iterator *it, bool resolved, bool update_only);

// Store IT's state in the cache (its level only when RESOLVED).  A slot
// already covering its position is updated; with UPDATE_ONLY no new slot
// is made.  False when nothing was stored.
static inline bool
bidi_cache_iterator_state (bidi_iterator *it, bool resolved, bool update_only)
{
  // The two cases of every character: an update of a position the cache
  // does not cover, and the first slot of an empty cache.
  if (it->scan_direction >= 0)
    {
      if (update_only)
        {
          if (bidi_cache_idx <= bidi_cache_start)
            return false;
          const bidi_iterator &newest = bidi_cache[bidi_cache_idx - 1];
          if (it->charpos >= newest.charpos + newest.char_span
              || it->charpos < bidi_cache[bidi_cache_start].charpos)
            {
              if (bidi_cache_last_idx == -1)
                bidi_cache_last_idx = bidi_cache_idx - 1;
              return false;
            }
        }
      else if (bidi_cache_idx == bidi_cache_start && bidi_cache_idx < bidi_cache_size
               && it->char_span > 0)
        {
          ptrdiff_t idx = bidi_cache_idx;
          bidi_copy_state (&bidi_cache[idx], it);
          if (!resolved)
            bidi_cache[idx].level = -1;
          bidi_cache_last_idx = idx;
          bidi_cache_idx = idx + 1;
          return true;
        }
    }
  return bidi_cache_store (it, resolved, update_only);
}

static bool
bidi_cache_store (bidi_iterator *it, bool resolved, bool update_only)
{
  if (it->scan_direction < 0)
    tolva_abort ();
  ptrdiff_t idx = bidi_cache_search (it->charpos, 1);
  if (idx < 0)
    {
      if (update_only)
        return false;
      // A state that does not continue the cached run starts it anew.
      if (bidi_cache_idx > bidi_cache_start
          && (bidi_cache[bidi_cache_idx - 1].charpos + bidi_cache[bidi_cache_idx - 1].char_span
                < it->charpos
              || it->charpos < bidi_cache[bidi_cache_start].charpos))
        bidi_cache_reset ();
      idx = bidi_cache_idx;
      if (!bidi_cache_ensure_space (idx))
        {
          bidi_cache_last_idx = -1;
          return false;
        }
      if (it->char_span <= 0)
        tolva_abort ();
      bidi_copy_state (&bidi_cache[idx], it);
      if (!resolved)
        bidi_cache[idx].level = -1;
    }
  else
    {
      bidi_iterator &s = bidi_cache[idx];
      s.resolved_type = it->resolved_type;
      s.weak_type = it->weak_type;
      s.level = resolved ? it->level : int8_t (-1);
      s.overflow_embeddings = it->overflow_embeddings;
      s.neutral_next = it->neutral_next;
      s.whitespace_next = it->whitespace_next;
      s.display_prop_pos = it->display_prop_pos;
      s.display_prop_kind = it->display_prop_kind;
      s.pair_close_pos = it->pair_close_pos;
      s.pair_inner_dir = it->pair_inner_dir;
    }
  bidi_cache_last_idx = idx;
  if (idx >= bidi_cache_idx)
    bidi_cache_idx = idx + 1;
  return true;
}

// The slot at which the run of levels >= LEVEL changes, walking in DIR
// from the last-used slot; BEFORE answers the last slot inside the run.
static ptrdiff_t
bidi_cache_find_level_change (int level, int dir, bool before)
{
  if (bidi_cache_idx <= bidi_cache_start)
    return -1;
  ptrdiff_t i = dir ? bidi_cache_last_idx : bidi_cache_idx - 1;
  int incr = before ? 1 : 0;
  if (i < 0)
    return -1;
  if (!dir)
    dir = -1;
  else if (!incr)
    i += dir;
  if (dir < 0)
    {
      for (; i >= bidi_cache_start + incr; i--)
        {
          int lev = bidi_cache[i - incr].level;
          if (lev >= 0 && lev < level)
            return i;
        }
    }
  else
    {
      for (; i < bidi_cache_idx - incr; i++)
        {
          int lev = bidi_cache[i + incr].level;
          if (lev >= 0 && lev < level)
            return i;
        }
    }
  return -1;
}

ptrdiff_t
bidi_level_start (int level)
{
  if (bidi_cache_idx <= bidi_cache_start || bidi_cache_last_idx <= 0)
    return -1;
  for (ptrdiff_t i = bidi_cache_last_idx - 1; i >= bidi_cache_start; i--)
    {
      int lev = bidi_cache[i].level;
      if (lev >= 0 && lev < level)
        return i + 1 < bidi_cache_idx ? ptrdiff_t (bidi_cache[i + 1].charpos) : -1;
    }
  return -1;
}

// ---- Nesting and shelving ----

void
bidi_push_it (bidi_iterator *it)
{
  if (bidi_cache_sp >= IT_STACK_SIZE)
    tolva_abort ();
  bidi_cache_max_elts += BIDI_CACHE_MAX_ELTS_PER_SLOT;
  if (!bidi_cache_ensure_space (bidi_cache_idx))
    tolva_abort ();
  memcpy (&bidi_cache[bidi_cache_idx], it, sizeof (bidi_iterator));
  bidi_cache_idx++;
  bidi_cache_start_stack[bidi_cache_sp++] = bidi_cache_start;
  bidi_cache_start = bidi_cache_idx;
  bidi_cache_last_idx = -1;
}

void
bidi_pop_it (bidi_iterator *it)
{
  if (bidi_cache_start <= 0 || bidi_cache_sp <= 0)
    tolva_abort ();
  memcpy (it, &bidi_cache[bidi_cache_start - 1], sizeof (bidi_iterator));
  bidi_cache_idx = bidi_cache_start - 1;
  bidi_cache_start = bidi_cache_start_stack[--bidi_cache_sp];
  bidi_cache_last_idx = -1;
  bidi_cache_max_elts -= BIDI_CACHE_MAX_ELTS_PER_SLOT;
}

// A shelved cache: its bookkeeping, then the used slots.
struct bidi_shelved_cache
{
  ptrdiff_t idx;
  ptrdiff_t start_stack[IT_STACK_SIZE];
  int sp;
  ptrdiff_t start;
  ptrdiff_t last_idx;
  ptrdiff_t max_elts;
  bidi_iterator slots[1];
};

void *
bidi_shelve_cache (void)
{
  if (bidi_cache_idx == 0)
    return nullptr;
  size_t size = offsetof (bidi_shelved_cache, slots) + size_t (bidi_cache_idx) * sizeof (bidi_iterator);
  auto *d = static_cast<bidi_shelved_cache *> (xmalloc (size));
  d->idx = bidi_cache_idx;
  memcpy (d->slots, bidi_cache, size_t (bidi_cache_idx) * sizeof (bidi_iterator));
  memcpy (d->start_stack, bidi_cache_start_stack, sizeof d->start_stack);
  d->sp = bidi_cache_sp;
  d->start = bidi_cache_start;
  d->last_idx = bidi_cache_last_idx;
  d->max_elts = bidi_cache_max_elts;
  return d;
}

void
bidi_unshelve_cache (void *data, bool just_free)
{
  auto *d = static_cast<bidi_shelved_cache *> (data);
  if (just_free)
    {
      xfree (d);
      return;
    }
  if (!d)
    {
      bidi_cache_start = 0;
      bidi_cache_sp = 0;
      bidi_cache_max_elts = BIDI_CACHE_MAX_ELTS_PER_SLOT;
      bidi_cache_reset ();
      return;
    }
  if (d->idx > bidi_cache_size)
    {
      bidi_cache = static_cast<bidi_iterator *> (
        xrealloc (bidi_cache, size_t (d->idx) * sizeof (bidi_iterator)));
      bidi_cache_size = d->idx;
    }
  memcpy (bidi_cache, d->slots, size_t (d->idx) * sizeof (bidi_iterator));
  memcpy (bidi_cache_start_stack, d->start_stack, sizeof d->start_stack);
  bidi_cache_idx = d->idx;
  bidi_cache_sp = d->sp;
  bidi_cache_start = d->start;
  bidi_cache_last_idx = d->last_idx;
  bidi_cache_max_elts = d->max_elts;
  xfree (d);
}

ptrdiff_t bidi_cache_used_slots (void) { return bidi_cache_idx - bidi_cache_start; }
ptrdiff_t bidi_cache_allocated_slots (void) { return bidi_cache_size; }
int bidi_cache_nesting_depth (void) { return bidi_cache_sp; }

// ---- Fetching characters ----

static bool
source_is_string (const bidi_text_source *s)
{
  return s->c_string || STRINGP (s->lisp_string);
}

// The bytes of the string source S, read afresh: string data moves when
// the collector compacts.
static const unsigned char *
source_bytes (const bidi_text_source *s)
{
  return s->c_string ? s->c_string : SDATA (s->lisp_string);
}

static ptrdiff_t
source_end (const bidi_text_source *s)
{
  return source_is_string (s) ? ptrdiff_t (s->char_length) : ZV ();
}

static int
bidi_char_at_pos (ptrdiff_t bytepos, const unsigned char *s, bool unibyte)
{
  if (!s)
    {
      const unsigned char *p = BYTE_POS_ADDR (bytepos);
      return BUF_MULTIBYTE_P (current_buffer) ? STRING_CHAR (p) : UNIBYTE_TO_CHAR (*p);
    }
  if (unibyte)
    return UNIBYTE_TO_CHAR (s[bytepos]);
  return STRING_CHAR (s + bytepos);
}

static ptrdiff_t
bidi_count_bytes (const unsigned char *s, ptrdiff_t beg, ptrdiff_t begbyte, ptrdiff_t end,
                  bool unibyte)
{
  if (unibyte)
    return end - beg;
  ptrdiff_t pos = beg, bytes = 0;
  const unsigned char *p = s + begbyte;
  while (pos < end)
    {
      if (!CHAR_HEAD_P (*p))
        tolva_abort ();
      int len = BYTES_BY_CHAR_HEAD (*p);
      p += len;
      bytes += len;
      pos++;
    }
  return bytes;
}

static int bidi_fetch_char_1 (ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t *disp_pos,
                              int *disp_prop, const bidi_text_source *string, struct window *w,
                              bool frame_window_p, ptrdiff_t *ch_len, ptrdiff_t *nchars);

// Whether the character at CHARPOS of SOURCE, with the next display
// property at DISP_POS of kind DISP_PROP, is multibyte buffer text with no
// display property at or before it: the common case, read straight from
// the buffer.
static inline bool
reads_straight_from_buffer (const bidi_text_source *source, ptrdiff_t charpos,
                            ptrdiff_t disp_pos, int disp_prop)
{
  return !source_is_string (source) && !source->unibyte
         && (source->from_display_prop || (disp_prop == 0 && charpos <= disp_pos))
         && BUF_MULTIBYTE_P (current_buffer) && charpos < ZV ();
}

// The character at CHARPOS/BYTEPOS, or the one character that stands for
// a stretch replaced by a display property; spans in *CH_LEN/*NCHARS.
static inline int
bidi_fetch_char (ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t *disp_pos, int *disp_prop,
                 const bidi_text_source *string, struct window *w, bool frame_window_p,
                 ptrdiff_t *ch_len, ptrdiff_t *nchars)
{
  if (reads_straight_from_buffer (string, charpos, *disp_pos, *disp_prop))
    {
      int ch = STRING_CHAR (BYTE_POS_ADDR (bytepos));
      *nchars = 1;
      *ch_len = CHAR_BYTES (ch);
      return ch;
    }
  return bidi_fetch_char_1 (charpos, bytepos, disp_pos, disp_prop, string, w, frame_window_p,
                            ch_len, nchars);
}

static int
bidi_fetch_char_1 (ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t *disp_pos, int *disp_prop,
                   const bidi_text_source *string, struct window *w, bool frame_window_p,
                   ptrdiff_t *ch_len, ptrdiff_t *nchars)
{
  bool string_p = source_is_string (string);
  ptrdiff_t endpos = source_end (string);
  if (charpos >= endpos)
    {
      *nchars = 1;
      *ch_len = 1;
      *disp_pos = endpos;
      *disp_prop = 0;
      return BIDI_EOB;
    }
  bool no_props = string->c_string || string->from_display_prop;
  if (!no_props && charpos > *disp_pos)
    *disp_pos = compute_display_string_pos (charpos, string, w, frame_window_p, disp_prop);
  int ch;
  if (!no_props && charpos >= *disp_pos && *disp_prop)
    {
      ptrdiff_t endp = compute_display_string_end (*disp_pos, string);
      if (endp < 0)
        {
          *disp_prop = 0;
          goto normal_char;
        }
      *nchars = endp - *disp_pos;
      if (*nchars <= 0)
        tolva_abort ();
      if (!string_p)
        *ch_len = CHAR_TO_BYTE (endp) - bytepos;
      else
        *ch_len = bidi_count_bytes (source_bytes (string), *disp_pos, bytepos, endp,
                                    string->unibyte);
      ch = *disp_prop == 2 ? 0x2029 : 0xFFFC;
    }
  else
    {
    normal_char:
      const unsigned char *s = string_p ? source_bytes (string) : nullptr;
      ch = bidi_char_at_pos (bytepos, s, string->unibyte);
      *nchars = 1;
      if (string->unibyte || (!string_p && !BUF_MULTIBYTE_P (current_buffer)))
        *ch_len = 1;
      else
        *ch_len = CHAR_BYTES (ch);
    }
  if (!no_props && *disp_prop && charpos + *nchars < endpos && charpos + *nchars > *disp_pos)
    *disp_pos = compute_display_string_pos (charpos + *nchars, string, w, frame_window_p,
                                            disp_prop);
  return ch;
}

// Fetch like bidi_fetch_char, but take an isolate initiator together with
// everything up to its matching PDI (or a paragraph separator) as one.
static int
bidi_fetch_char_skip_isolates (ptrdiff_t charpos, ptrdiff_t bytepos, ptrdiff_t *disp_pos,
                               int *disp_prop, const bidi_text_source *string,
                               struct window *w, bool frame_window_p, ptrdiff_t *ch_len,
                               ptrdiff_t *nchars)
{
  int ch = bidi_fetch_char (charpos, bytepos, disp_pos, disp_prop, string, w, frame_window_p,
                            ch_len, nchars);
  bidi_type_t t = bidi_type_of (ch, NEUTRAL_DIR);
  if (!bidi_initiator_class_p (t))
    return ch;
  int depth = 1;
  ptrdiff_t total_len = *ch_len, total_chars = *nchars;
  while (depth > 0 && ch != BIDI_EOB && t != NEUTRAL_B)
    {
      charpos += *nchars;
      bytepos += *ch_len;
      ch = bidi_fetch_char (charpos, bytepos, disp_pos, disp_prop, string, w, frame_window_p,
                            ch_len, nchars);
      t = bidi_type_of (ch, NEUTRAL_DIR);
      if (bidi_initiator_class_p (t))
        depth++;
      else if (t == PDI)
        depth--;
      total_len += *ch_len;
      total_chars += *nchars;
    }
  *ch_len = total_len;
  *nchars = total_chars;
  return ch;
}

// ---- Paragraphs ----

static lisp_value
paragraph_regexp (lisp_value local, lisp_value fallback)
{
  return STRINGP (local) ? local : fallback;
}

// bidi_at_paragraph_end for the default regexps, matched by hand: this
// runs at every newline.  A line of spaces, tabs and form feeds alone
// separates; the default start regexp matches only lines that do.
static ptrdiff_t
bidi_at_default_paragraph_end (ptrdiff_t bytepos)
{
  if (bytepos > BEGV_BYTE () && FETCH_BYTE (bytepos - 1) != '\n')
    return -2;
  ptrdiff_t end = ZV_BYTE (), b = bytepos;
  while (b < end)
    {
      unsigned char c = FETCH_BYTE (b);
      if (c == '\n')
        break;
      if (c != ' ' && c != '\t' && c != '\f')
        return -2;
      b++;
    }
  // Each byte matched is a character of its own.
  return b - bytepos;
}

// Whether the default paragraph-start regexp matches at BYTEPOS, matched
// by hand: the search for a paragraph's start tries it at every line.
// It matches at a line's start whose line is a lone form feed, or spaces
// and tabs alone.
static bool
bidi_at_default_paragraph_start (ptrdiff_t bytepos)
{
  if (bytepos > BEGV_BYTE () && FETCH_BYTE (bytepos - 1) != '\n')
    return false;
  ptrdiff_t end = ZV_BYTE (), b = bytepos;
  if (b < end && FETCH_BYTE (b) == '\f')
    return b + 1 == end || FETCH_BYTE (b + 1) == '\n';
  while (b < end && (FETCH_BYTE (b) == ' ' || FETCH_BYTE (b) == '\t'))
    b++;
  return b == end || FETCH_BYTE (b) == '\n';
}

// How many characters the separator at CHARPOS covers (0 or more); -1
// when a paragraph starts there, -2 when neither.
static ptrdiff_t
bidi_at_paragraph_end (ptrdiff_t charpos, ptrdiff_t bytepos)
{
  lisp_value sep_re = paragraph_regexp (BVAR (current_buffer, bidi_paragraph_separate_re),
                                        paragraph_separate_re);
  lisp_value start_re = paragraph_regexp (BVAR (current_buffer, bidi_paragraph_start_re),
                                          paragraph_start_re);
  if (EQ (sep_re, paragraph_separate_re) && EQ (start_re, paragraph_start_re))
    return bidi_at_default_paragraph_end (bytepos);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  ptrdiff_t val = fast_looking_at (sep_re, charpos, bytepos, ZV (), ZV_BYTE (), Qnil);
  if (val >= 0)
    val = BYTE_TO_CHAR (bytepos + val) - charpos;
  else if (fast_looking_at (start_re, charpos, bytepos, ZV (), ZV_BYTE (), Qnil) >= 0)
    val = -1;
  else
    val = -2;
  unbind_to (count, Qnil);
  return val;
}

// The paragraph cache of the base buffer, made or dropped as
// `cache-long-scans' asks.
static region_cache *
bidi_paragraph_cache_on_off (void)
{
  buffer *cur = current_buffer;
  buffer *base = cur->base_buffer ? cur->base_buffer : cur;
  if (NILP (BVAR (cur, cache_long_scans)))
    {
      if (!(cur->base_buffer && !NILP (BVAR (base, cache_long_scans)))
          && base->bidi_paragraph_cache)
        {
          free_region_cache (base->bidi_paragraph_cache);
          base->bidi_paragraph_cache = nullptr;
        }
      return nullptr;
    }
  if (!base->bidi_paragraph_cache)
    base->bidi_paragraph_cache = new_region_cache ();
  return base->bidi_paragraph_cache;
}

// The start of the paragraph holding POS in the current buffer.
static ptrdiff_t
bidi_find_paragraph_start (ptrdiff_t pos, ptrdiff_t pos_byte)
{
  lisp_value re = paragraph_regexp (BVAR (current_buffer, bidi_paragraph_start_re),
                                    paragraph_start_re);
  ptrdiff_t limit = ZV (), limit_byte = ZV_BYTE ();
  ptrdiff_t start = pos;
  int n = 0;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  region_cache *bpc = bidi_paragraph_cache_on_off ();
  buffer *base = current_buffer->base_buffer ? current_buffer->base_buffer : current_buffer;
  bool default_re = EQ (re, paragraph_start_re);
  // The cache's answer holds over the whole stretch it names, and nothing
  // changes it during the search: it is asked again only past that stretch.
  // The lines are stepped over by bytes (the byte before a line's start
  // being its newline's), and the character position is found only where
  // it is asked for: most lines are short, and converting each line's
  // start cost more than finding it.
  ptrdiff_t unknown_from_byte = PTRDIFF_MAX;
  bool pos_known = true;
  auto charpos = [&] () {
    if (!pos_known)
      {
        pos = BYTE_TO_CHAR (pos_byte);
        pos_known = true;
      }
    return pos;
  };
  while (pos_byte > BEGV_BYTE () && n++ < MAX_PARAGRAPH_SEARCH
         && !(default_re
                ? bidi_at_default_paragraph_start (pos_byte)
                : fast_looking_at (re, charpos (), pos_byte, limit, limit_byte, Qnil) >= 0))
    {
      // The cache is asked once the search steps back past the stretch
      // it last answered for; positions of characters compare as their
      // first bytes do.
      if (bpc && pos_byte - 1 < unknown_from_byte)
        {
          ptrdiff_t next;
          if (region_cache_backward (base, bpc, charpos (), &next) == 1)
            {
              pos = next;
              pos_byte = CHAR_TO_BYTE (pos);
              pos_known = true;
              break;
            }
          unknown_from_byte = CHAR_TO_BYTE (next);
        }
      pos_byte = line_start_byte_before (pos_byte - 1);
      pos_known = false;
    }
  charpos ();
  if (n >= MAX_PARAGRAPH_SEARCH)
    pos = BEGV ();
  if (bpc && pos < start)
    know_region_cache (base, bpc, pos, start);
  unbind_to (count, Qnil);
  return std::clamp (pos, BEGV (), ZV ());
}

// The class of the first strong character from CHARPOS (after the
// current character with STOP_AT_PDI, which also stops at a PDI),
// skipping isolates; B when a paragraph or the text ends first.
static bidi_type_t
find_first_strong_char (ptrdiff_t pos, ptrdiff_t bytepos, ptrdiff_t end, ptrdiff_t *disp_pos,
                        int *disp_prop, const bidi_text_source *string, struct window *w,
                        bool string_p, bool frame_window_p, ptrdiff_t *ch_len,
                        ptrdiff_t *nchars, bool stop_at_pdi)
{
  if (stop_at_pdi)
    {
      bidi_fetch_char (pos, bytepos, disp_pos, disp_prop, string, w, frame_window_p, ch_len,
                       nchars);
      pos += *nchars;
      bytepos += *ch_len;
    }
  int ch = bidi_fetch_char_skip_isolates (pos, bytepos, disp_pos, disp_prop, string, w,
                                          frame_window_p, ch_len, nchars);
  bidi_type_t type = bidi_type_of (ch, NEUTRAL_DIR);
  ptrdiff_t n = 0;
  // The PDI that closes a skipped isolate is no part of the search.
  auto skipped_pdi = [&] () {
    if (type == PDI && *nchars > 1)
      type = NEUTRAL_ON;
  };
  skipped_pdi ();
  for (pos += *nchars, bytepos += *ch_len;
       type != STRONG_L && type != STRONG_R && type != STRONG_AL
         && !(stop_at_pdi && type == PDI);
       type = bidi_type_of (ch, NEUTRAL_DIR), skipped_pdi ())
    {
      if (pos > end || ch == BIDI_EOB)
        {
          type = NEUTRAL_B;
          break;
        }
      if (++n > MAX_STRONG_CHAR_SEARCH)
        break;
      if (type == NEUTRAL_B && !string_p && bidi_at_paragraph_end (pos, bytepos) >= -1)
        break;
      ch = bidi_fetch_char_skip_isolates (pos, bytepos, disp_pos, disp_prop, string, w,
                                          frame_window_p, ch_len, nchars);
      pos += *nchars;
      bytepos += *ch_len;
    }
  nsearch_for_strong += n;
  return type;
}

void
bidi_init_it (ptrdiff_t charpos, ptrdiff_t bytepos, bool on_gui_frame, bidi_iterator *it)
{
  if (!bidi_initialized)
    bidi_initialize ();
  if (charpos >= 0)
    it->charpos = charpos;
  if (bytepos >= 0)
    it->bytepos = bytepos;
  it->char_span = -1;
  it->byte_span = 0;
  it->isolate_depth = 0;
  it->overflow_embeddings = it->overflow_isolates = 0;
  it->level = it->level_stack[0].level;
  it->at_first_element = true;
  it->paragraph_pending = true;
  it->on_gui_frame = on_gui_frame;
  it->separator_end = -1;
  it->resolved_type = it->weak_type = it->class_type = NEUTRAL_B;
  it->prev_info.type = it->prev_info.orig_type = UNKNOWN_BT;
  it->last_strong_info.type = it->last_strong_info.orig_type = UNKNOWN_BT;
  it->neutral_next.charpos = -1;
  it->neutral_next.type = it->neutral_next.orig_type = UNKNOWN_BT;
  it->neutral_prev.charpos = -1;
  it->neutral_prev.type = it->neutral_prev.orig_type = UNKNOWN_BT;
  it->whitespace_next.charpos = -1;
  it->whitespace_next.type = UNKNOWN_BT;
  it->pair_close_pos = -1;
  it->pair_inner_dir = NEUTRAL_DIR;
  it->number_scan_pos = 0;
  it->number_scan_type = UNKNOWN_BT;
  it->start_of_sequence = STRONG_L;
  it->scan_direction = 0;
  it->display_prop_pos = -1;
  it->display_prop_kind = 0;
  it->stack_top = 0;
  if (bidi_cache_start == 0)
    {
      bidi_cache_shrink ();
      // A new generation of looked-up classes once a table has changed; at
      // the counter's end, the old tags are wiped so that none can match
      // again.
      if (bidi_class_changes_seen != char_table_changes)
        {
          bidi_class_changes_seen = char_table_changes;
          if (++bidi_class_generation >= (1u << 24))
            {
              memset (bidi_class_cache, 0, sizeof bidi_class_cache);
              bidi_class_generation = 1;
              plain_ascii_generation = 0;
            }
        }
    }
  else
    bidi_cache_reset ();
}

// Start a new paragraph's state at IT's position with its base level.
static void
bidi_set_paragraph_state (bidi_iterator *it)
{
  int base = it->level_stack[0].level;
  it->scan_direction = 1;
  it->stack_top = 0;
  it->level = base;
  it->level_stack[0].override = NEUTRAL_DIR;
  it->level_stack[0].is_isolate = false;
  it->isolate_depth = 0;
  it->number_scan_pos = 0;
  it->number_scan_type = UNKNOWN_BT;
  it->overflow_embeddings = it->overflow_isolates = 0;
  it->whitespace_next.charpos = -1;
  it->whitespace_next.type = UNKNOWN_BT;
  it->pair_close_pos = -1;
  it->start_of_sequence = (base & 1) || it->paragraph_direction == R2L ? STRONG_R : STRONG_L;
  it->prev_info.type = UNKNOWN_BT;
  it->last_strong_info.type = it->last_strong_info.orig_type = UNKNOWN_BT;
  it->neutral_prev.charpos = it->charpos;
  it->neutral_prev.type = it->start_of_sequence;
  it->neutral_next.type = it->neutral_next.orig_type = UNKNOWN_BT;
  bidi_cache_reset ();
}

void
bidi_paragraph_init (int dir, bidi_iterator *it, bool no_default)
{
  if (!bidi_initialized)
    bidi_initialize ();
  bool string_p = source_is_string (&it->text_source);
  ptrdiff_t begbyte = string_p ? 0 : BEGV_BYTE ();
  ptrdiff_t end = source_end (&it->text_source);
  nsearch_for_strong = 0;
  if (it->bytepos == begbyte && it->charpos == end)
    dir = L2R;
  else if (it->charpos >= end || it->bytepos < begbyte)
    tolva_abort ();

  if (dir == L2R || dir == R2L)
    {
      it->paragraph_direction = dir;
      it->paragraph_pending = false;
    }
  else if (dir == NEUTRAL_DIR)
    {
      if (!it->at_first_element && it->charpos < it->separator_end)
        return;
      ptrdiff_t bytepos = it->bytepos, pos = it->charpos;
      const unsigned char *s = string_p ? source_bytes (&it->text_source) : nullptr;
      if (bytepos > begbyte && bidi_char_at_pos (bytepos, s, it->text_source.unibyte) == '\n')
        {
          bytepos++;
          pos++;
        }
      ptrdiff_t pstartbyte;
      if (!string_p)
        {
          pos = bidi_find_paragraph_start (pos, bytepos);
          pstartbyte = CHAR_TO_BYTE (pos);
        }
      else
        pos = pstartbyte = 0;
      it->separator_end = -1;
      it->paragraph_pending = false;
      ptrdiff_t disp_pos = -1, ch_len, nchars;
      int disp_prop = 0;
      for (;;)
        {
          bidi_type_t type = find_first_strong_char (
            pos, pstartbyte, end, &disp_pos, &disp_prop, &it->text_source, it->window,
            string_p, it->on_gui_frame, &ch_len, &nchars, false);
          if (type == STRONG_L)
            it->paragraph_direction = L2R;
          else if (type == STRONG_R || type == STRONG_AL)
            it->paragraph_direction = R2L;
          if (string_p || !no_default || it->paragraph_direction != NEUTRAL_DIR)
            break;
          if (pos <= BEGV ())
            {
              it->paragraph_direction = L2R;
              break;
            }
          // No strong character: take the direction of an earlier paragraph.
          ptrdiff_t prevpos = pos;
          do
            {
              ptrdiff_t p = prevpos - 1;
              pos = bidi_find_paragraph_start (p, CHAR_TO_BYTE (p));
              prevpos = pos;
            }
          while (pos > BEGV () && pos >= prevpos + 1);
          pstartbyte = CHAR_TO_BYTE (pos);
          disp_pos = -1;
          disp_prop = 0;
        }
    }
  else
    tolva_abort ();

  if (it->paragraph_direction != L2R && it->paragraph_direction != R2L)
    it->paragraph_direction = L2R;
  int base = it->paragraph_direction == R2L ? 1 : 0;
  it->level_stack[0].level = base;
  bidi_set_paragraph_state (it);
}

// ---- Explicit rules ----

static ptrdiff_t
text_end (const bidi_iterator *it)
{
  return source_end (&it->text_source);
}

// What the rules ahead need of the character IT is leaving.
static inline void
bidi_remember_outgoing (bidi_iterator *it)
{
  if (it->weak_type != WEAK_BN && it->resolved_type != WEAK_BN)
    {
      int32_t t = it->weak_type;
      if (t == NEUTRAL_ON
          && (it->resolved_type == STRONG_L || it->resolved_type == STRONG_R
              || it->resolved_type == STRONG_AL)
          && bidi_paired_bracket_type (it->current_char) == BIDI_BRACKET_CLOSE)
        t = it->resolved_type;
      it->prev_info.charpos = it->charpos;
      it->prev_info.type = t;
      it->prev_info.orig_type = it->class_type;
    }
  if (it->weak_type != WEAK_BN
      && (it->weak_type == STRONG_L || it->weak_type == STRONG_R || it->weak_type == STRONG_AL))
    {
      it->last_strong_info.charpos = it->charpos;
      it->last_strong_info.type = it->weak_type;
      it->last_strong_info.orig_type = it->class_type;
    }
  if (it->resolved_type == STRONG_L || it->resolved_type == STRONG_R
      || it->resolved_type == WEAK_EN || it->resolved_type == WEAK_AN)
    {
      it->neutral_prev.charpos = it->charpos;
      it->neutral_prev.type = it->resolved_type;
      it->neutral_prev.orig_type = it->class_type;
    }
}

// Drop the context that ended at IT's character; END is the text's end.
static inline void
bidi_forget_behind (bidi_iterator *it, ptrdiff_t end)
{
  if (it->neutral_next.type != UNKNOWN_BT && it->charpos >= it->neutral_next.charpos)
    {
      it->neutral_next.type = UNKNOWN_BT;
      if (it->pair_close_pos == end)
        it->pair_close_pos = -1;
    }
  if (it->number_scan_pos >= 0 && it->charpos >= it->number_scan_pos)
    {
      it->number_scan_pos = 0;
      it->number_scan_type = UNKNOWN_BT;
    }
  if (it->pair_close_pos != end)
    {
      it->pair_close_pos = -1;
      it->pair_inner_dir = NEUTRAL_DIR;
    }
}

// Advance IT to the next character and apply the explicit rules; return
// its embedding level.
static int
bidi_resolve_explicit (bidi_iterator *it)
{
  bool string_p = source_is_string (&it->text_source);
  ptrdiff_t end = text_end (it);

  bidi_remember_outgoing (it);
  bidi_forget_behind (it, end);

  // Advance.
  int prev_type = UNKNOWN_BT;
  ptrdiff_t start = string_p ? 0 : BEGV ();
  if (it->charpos < start || it->at_first_element)
    {
      it->at_first_element = false;
      if (it->charpos < start)
        {
          it->charpos = start;
          it->bytepos = string_p ? 0 : BEGV_BYTE ();
        }
    }
  else if (it->charpos < end)
    {
      if (it->char_span <= 0 || it->byte_span <= 0)
        tolva_abort ();
      it->charpos += it->char_span;
      it->bytepos += it->byte_span;
      prev_type = it->class_type;
    }
  else
    prev_type = NEUTRAL_B;

  int curr_level = it->level_stack[it->stack_top].level;
  // Effects deferred from the character left behind.
  if (it->charpos < end)
    {
      if (prev_type == PDF)
        {
          if (it->overflow_isolates == 0)
            {
              if (it->overflow_embeddings > 0)
                it->overflow_embeddings--;
              else if (!it->level_stack[it->stack_top].is_isolate && it->stack_top > 0)
                curr_level = bidi_pop_embedding_level (it);
            }
        }
      else if (prev_type == LRI || prev_type == RLI)
        {
          bool ok = prev_type == LRI ? curr_level < BIDI_MAXDEPTH - 1
                                     : curr_level <= BIDI_MAXDEPTH - 1;
          if (ok && it->overflow_isolates == 0 && it->overflow_embeddings == 0)
            {
              int new_level = prev_type == LRI ? ((curr_level + 2) & ~1) : ((curr_level + 1) | 1);
              it->isolate_depth++;
              bidi_push_embedding_level (it, new_level, NEUTRAL_DIR, true);
              curr_level = new_level;
            }
          else
            it->overflow_isolates++;
        }
    }

  // Fetch.
  ptrdiff_t disp_pos = it->display_prop_pos;
  int disp_prop = it->display_prop_kind;
  it->current_char = bidi_fetch_char (it->charpos, it->bytepos, &disp_pos, &disp_prop,
                                      &it->text_source, it->window, it->on_gui_frame,
                                      &it->byte_span, &it->char_span);
  it->display_prop_pos = disp_pos;
  it->display_prop_kind = disp_prop;
  bidi_type_t type = bidi_type_of (it->current_char, NEUTRAL_DIR);
  it->class_type = type;
  it->weak_type = UNKNOWN_BT;
  int override = it->level_stack[it->stack_top].override;

  switch (type)
    {
    case RLE:
    case RLO:
    case LRE:
    case LRO:
      {
        bool rtl = type == RLE || type == RLO;
        int new_level = rtl ? ((curr_level + 1) | 1) : ((curr_level + 2) & ~1);
        it->weak_type = type;
        if (new_level <= BIDI_MAXDEPTH && it->overflow_isolates == 0
            && it->overflow_embeddings == 0)
          {
            int ovr = type == RLO ? R2L : type == LRO ? L2R : NEUTRAL_DIR;
            bidi_push_embedding_level (it, new_level, ovr, false);
            curr_level = new_level;
          }
        else if (it->overflow_isolates == 0)
          it->overflow_embeddings++;
        type = WEAK_BN;
      }
      break;
    case PDF:
      it->weak_type = PDF;
      type = WEAK_BN;
      break;
    case FSI:
    case LRI:
    case RLI:
      if (type == FSI)
        {
          ptrdiff_t dpos = it->display_prop_pos, ch_len, nchars;
          int dprop = it->display_prop_kind;
          bidi_type_t fst = find_first_strong_char (
            it->charpos, it->bytepos, end, &dpos, &dprop, &it->text_source, it->window,
            string_p, it->on_gui_frame, &ch_len, &nchars, true);
          type = fst == STRONG_R || fst == STRONG_AL ? RLI : LRI;
          it->class_type = type;
        }
      it->weak_type = override == L2R ? STRONG_L : override == R2L ? STRONG_R : type;
      break;
    case PDI:
      if (it->overflow_isolates > 0)
        it->overflow_isolates--;
      else if (it->isolate_depth > 0)
        {
          it->overflow_embeddings = 0;
          while (!it->level_stack[it->stack_top].is_isolate)
            bidi_pop_embedding_level (it);
          bidi_pop_embedding_level (it);
          it->isolate_depth--;
          curr_level = it->level_stack[it->stack_top].level;
        }
      override = it->level_stack[it->stack_top].override;
      it->weak_type = override == L2R ? STRONG_L : override == R2L ? STRONG_R : PDI;
      break;
    default:
      break;
    }

  if (type == NEUTRAL_B)
    {
      it->stack_top = 0;
      it->isolate_depth = 0;
      it->overflow_embeddings = it->overflow_isolates = 0;
      curr_level = it->level_stack[0].level;
      it->weak_type = NEUTRAL_B;
    }
  it->resolved_type = type;
  it->level = curr_level;
  return curr_level;
}

// ---- Weak rules ----

// The class of the character after IT's, as the table has it.
static bidi_type_t
bidi_next_char_type (const bidi_iterator *it, int *next_char, ptrdiff_t *next_pos)
{
  ptrdiff_t pos = it->charpos + it->char_span;
  *next_pos = pos;
  if (pos >= text_end (it))
    {
      *next_char = BIDI_EOB;
      return NEUTRAL_B;
    }
  ptrdiff_t dpos = it->display_prop_pos, ch_len, nchars;
  int dprop = it->display_prop_kind;
  *next_char = bidi_fetch_char (pos, it->bytepos + it->byte_span, &dpos, &dprop,
                                &it->text_source, it->window, it->on_gui_frame, &ch_len, &nchars);
  return bidi_type_of (*next_char, it->level_stack[it->stack_top].override);
}

// Advance IT and return the type of the new character after W1-W7.
static bidi_type_t
bidi_resolve_weak (bidi_iterator *it)
{
  int prev_level = it->level_stack[it->stack_top].level;
  int new_level = bidi_resolve_explicit (it);
  bidi_type_t type = bidi_type_t (it->resolved_type);
  int override = it->level_stack[it->stack_top].override;

  if (type == WEAK_BN || type == STRONG_AL || type == NEUTRAL_S || type == NEUTRAL_WS)
    {
      if (it->weak_type == UNKNOWN_BT)
        it->weak_type = type;
    }
  else if (type == NEUTRAL_B)
    {
      bidi_set_sos_type (it, prev_level, new_level);
      it->prev_info.type = UNKNOWN_BT;
      it->last_strong_info.type = it->last_strong_info.orig_type = UNKNOWN_BT;
      it->neutral_prev.charpos = it->charpos;
      it->neutral_prev.type = it->start_of_sequence;
      it->neutral_next.type = it->neutral_next.orig_type = UNKNOWN_BT;
    }

  if (override != NEUTRAL_DIR)
    {
      if (type != WEAK_BN && type != NEUTRAL_B)
        type = override == L2R ? STRONG_L : STRONG_R;
    }
  else
    {
      if (type == WEAK_NSM)
        {
          int pt = it->prev_info.type;
          if (bidi_isolate_class_p (pt))
            type = NEUTRAL_ON;
          else if (pt == UNKNOWN_BT || pt == NEUTRAL_B)
            {
              if (it->start_of_sequence == UNKNOWN_BT)
                tolva_abort ();
              type = bidi_type_t (it->start_of_sequence);
            }
          else
            type = bidi_type_t (pt);
          // An NSM that became AL counts as AL for W2.
          if (type == STRONG_AL)
            it->weak_type = STRONG_AL;
        }
      if (type == STRONG_AL)
        type = STRONG_R;
      else if (type == WEAK_EN && it->last_strong_info.type == STRONG_AL)
        type = WEAK_AN;

      if (type == WEAK_ES || type == WEAK_CS)
        {
          int next_char;
          ptrdiff_t next_pos;
          bidi_type_t next = bidi_next_char_type (it, &next_char, &next_pos);
          if (next == WEAK_BN || bidi_explicit_dir_char (next_char))
            {
              bidi_iterator copy;
              bidi_copy_state (&copy, it);
              copy.text_source = it->text_source;
              copy.window = it->window;
              copy.on_gui_frame = it->on_gui_frame;
              copy.at_first_element = false;
              while (bidi_resolve_explicit (&copy) == new_level && copy.resolved_type == WEAK_BN)
                ;
              next = bidi_type_t (copy.resolved_type);
            }
          bool after_al = it->last_strong_info.type == STRONG_AL;
          // A number, not an ET that W5 made one: W4 comes first.
          bool prev_en = it->prev_info.type == WEAK_EN
                         && (it->prev_info.orig_type == WEAK_EN
                             || it->prev_info.orig_type == WEAK_NSM);
          if (type == WEAK_ES)
            {
              if (prev_en && next == WEAK_EN && !after_al)
                type = WEAK_EN;
            }
          else if (it->prev_info.type == WEAK_AN
                   && (next == WEAK_AN || (next == WEAK_EN && after_al)))
            type = WEAK_AN;
          else if (prev_en && next == WEAK_EN && !after_al)
            type = WEAK_EN;
        }

      if (type == WEAK_ET || type == WEAK_BN)
        {
          if (it->prev_info.type == WEAK_EN)
            type = WEAK_EN;
          else if (it->charpos < it->number_scan_pos && it->number_scan_type != WEAK_BN)
            {
              if (it->number_scan_type == WEAK_EN)
                type = WEAK_EN;
            }
          else if (type == WEAK_BN && new_level == 0 && !bidi_explicit_dir_char (it->current_char)
                   && (it->last_strong_info.type == STRONG_L
                       || (it->last_strong_info.type == UNKNOWN_BT
                           && it->start_of_sequence == STRONG_L)))
            type = STRONG_L;
          else if (it->number_scan_pos >= 0)
            {
              int next_char;
              ptrdiff_t next_pos;
              bidi_type_t found = bidi_next_char_type (it, &next_char, &next_pos);
              ptrdiff_t found_pos = next_pos;
              // An NSM after an ET is an ET (W1).
              if (found == WEAK_BN || found == WEAK_ET || found == WEAK_NSM
                  || bidi_explicit_dir_char (next_char))
                {
                  bidi_iterator copy;
                  bidi_copy_state (&copy, it);
                  copy.text_source = it->text_source;
                  copy.window = it->window;
                  copy.on_gui_frame = it->on_gui_frame;
                  copy.at_first_element = false;
                  int lev;
                  do
                    lev = bidi_resolve_explicit (&copy);
                  while (lev == new_level
                         && (copy.resolved_type == WEAK_BN || copy.resolved_type == WEAK_ET
                             || copy.resolved_type == WEAK_NSM));
                  if (type == WEAK_BN && lev != new_level
                      && copy.charpos == it->charpos + it->char_span)
                    {
                      found_pos = it->charpos;
                      found = WEAK_BN;
                    }
                  else
                    {
                      found_pos = copy.charpos;
                      found = bidi_type_t (copy.resolved_type);
                    }
                }
              it->number_scan_pos = found == NEUTRAL_B ? -1 : found_pos;
              it->number_scan_type = found;
              if (found == WEAK_EN)
                {
                  if (it->last_strong_info.type == STRONG_AL)
                    it->number_scan_type = WEAK_AN;
                  else if (type == WEAK_ET)
                    type = WEAK_EN;
                  else
                    type = NEUTRAL_ON;
                }
            }
        }

      if (type == WEAK_ES || type == WEAK_ET || type == WEAK_CS)
        type = NEUTRAL_ON;
      else if (type == WEAK_BN
               && (it->prev_info.orig_type == WEAK_ES || it->prev_info.orig_type == WEAK_ET
                   || it->prev_info.orig_type == WEAK_CS))
        type = NEUTRAL_ON;
    }

  if (it->weak_type == UNKNOWN_BT)
    it->weak_type = type;

  if (type == WEAK_EN
      && (it->last_strong_info.type == STRONG_L
          || (it->last_strong_info.type == UNKNOWN_BT && it->start_of_sequence == STRONG_L)))
    type = STRONG_L;

  it->resolved_type = type;
  return type;
}

// ---- Paired brackets ----

static int
bidi_canonical_bracket (int c)
{
  if (c == 0x2329)
    return 0x3008;
  if (c == 0x232A)
    return 0x3009;
  return c;
}

static int
bidi_embedding_direction (int level)
{
  return (level & 1) ? R2L : L2R;
}

static int
bidi_type_direction (int type)
{
  if (type == STRONG_L)
    return L2R;
  if (type == STRONG_R || type == WEAK_EN || type == WEAK_AN)
    return R2L;
  return NEUTRAL_DIR;
}

// Find the closing bracket paired with the opening one at IT (BD16),
// caching the states passed.  True when it was paired.
static bool
bidi_find_bracket_pairs (bidi_iterator *it)
{
  if (it->scan_direction != 1)
    tolva_abort ();
  ptrdiff_t end = text_end (it);
  if (it->charpos >= end || bidi_inhibit_bpa)
    return false;

  struct bpa_entry
  {
    int close_char;
    ptrdiff_t slot;
    unsigned seen;   // 1: embedding direction, 2: the opposite
  };
  static bpa_entry stack[MAX_BPA_STACK];
  int sp = -1;

  static bidi_iterator saved;
  bidi_copy_state (&saved, it);
  ptrdiff_t old_idx = bidi_cache_idx;
  int base_level = it->level_stack[it->stack_top].level;
  int e = bidi_embedding_direction (base_level);
  int maxlevel = base_level;
  bool paired = false, saw_e = false, saw_other = false;
  ptrdiff_t n = 0;

  for (;;)
    {
      int lev = it->level_stack[it->stack_top].level;
      maxlevel = std::max (maxlevel, lev);
      int btype = bidi_paired_bracket_type (it->current_char);
      bool candidate = it->weak_type == NEUTRAL_ON;
      if (candidate && btype == BIDI_BRACKET_OPEN && it->pair_close_pos == -1)
        it->pair_close_pos = it->charpos;
      if (!bidi_cache_iterator_state (it, it->resolved_type == NEUTRAL_B, false))
        goto give_up;
      n++;
      if (candidate && btype == BIDI_BRACKET_OPEN)
        {
          if (sp < MAX_BPA_STACK - 1)
            {
              sp++;
              stack[sp].close_char = bidi_mirror_char (bidi_canonical_bracket (it->current_char));
              stack[sp].slot = bidi_cache_last_idx;
              stack[sp].seen = 0;
            }
        }
      else if (candidate && btype == BIDI_BRACKET_CLOSE)
        {
          int cc = bidi_canonical_bracket (it->current_char);
          bool matched = false;
          for (int i = sp; i >= 0; i--)
            if (stack[i].close_char == cc)
              {
                bidi_iterator &slot = bidi_cache[stack[i].slot];
                slot.pair_close_pos = it->charpos;
                slot.pair_inner_dir = (stack[i].seen & 1) ? e
                                      : (stack[i].seen & 2) ? (e == L2R ? R2L : L2R)
                                                            : NEUTRAL_DIR;
                sp = i - 1;
                matched = true;
                break;
              }
          if (matched && sp < 0)
            {
              paired = true;
              break;
            }
        }
      else if (it->weak_type != NEUTRAL_B && it->weak_type != NEUTRAL_S
               && it->weak_type != NEUTRAL_WS && it->weak_type != NEUTRAL_ON)
        {
          int d = bidi_type_direction (it->resolved_type);
          if (d != NEUTRAL_DIR)
            {
              unsigned bit = d == e ? 1 : 2;
              (d == e ? saw_e : saw_other) = true;
              for (int i = 0; i <= sp; i++)
                stack[i].seen |= bit;
            }
        }

      bidi_resolve_weak (it);
      int new_lev = it->level_stack[it->stack_top].level;
      if (new_lev > lev
          && (it->level_stack[it->stack_top].is_isolate
              || (it->stack_top > 0 && it->level_stack[it->stack_top - 1].is_isolate)))
        {
          // Skip the isolate: it is no part of this sequence.
          while (it->level_stack[it->stack_top].level > base_level
                 && it->resolved_type != NEUTRAL_B)
            {
              maxlevel = std::max (maxlevel, int (it->level_stack[it->stack_top].level));
              if (!bidi_cache_iterator_state (it, false, false))
                goto give_up;
              n++;
              bidi_resolve_weak (it);
            }
        }
      if (it->resolved_type == NEUTRAL_B || it->level_stack[it->stack_top].level != base_level)
        break;
    }

  {
    ptrdiff_t scan_end = it->charpos;
    ptrdiff_t start_idx = bidi_cache_search (saved.charpos, 0);
    if (start_idx < 0)
      tolva_abort ();
    ptrdiff_t close_pos = bidi_cache[start_idx].pair_close_pos;
    bidi_cache_fetch_state (start_idx, it);
    if (maxlevel == it->level_stack[0].level && saw_e && !saw_other)
      {
        it->pair_close_pos = end;
        it->pair_inner_dir = e;
        bidi_cache_idx = start_idx;
        bidi_cache_last_idx = -1;
        it->neutral_next.charpos = paired ? close_pos : scan_end;
        it->neutral_next.type = e == L2R ? STRONG_L : STRONG_R;
        it->neutral_next.orig_type = UNKNOWN_BT;
        return false;
      }
    return paired;
  }

give_up:
  bidi_cache_idx = old_idx;
  bidi_cache_last_idx = -1;
  {
    bidi_text_source src = it->text_source;
    struct window *w = it->window;
    bidi_copy_state (it, &saved);
    it->text_source = src;
    it->window = w;
  }
  return false;
}

// Advance IT and return the type of the new character after N0.
static bidi_type_t
bidi_resolve_brackets (bidi_iterator *it)
{
  int prev_level = it->level_stack[it->stack_top].level;
  bidi_type_t type;
  bool resolve_bracket = false;
  ptrdiff_t end = text_end (it);
  ptrdiff_t idx = -1;
  if (!it->at_first_element && bidi_cache_idx > bidi_cache_start)
    idx = bidi_cache_search (it->charpos + it->char_span, 1);
  if (idx >= 0)
    {
      // The neutral context here, which the cached state may not know.
      bidi_char_info saved_prev;
      if (it->resolved_type == STRONG_L || it->resolved_type == STRONG_R
          || it->resolved_type == WEAK_EN || it->resolved_type == WEAK_AN)
        {
          saved_prev.charpos = it->charpos;
          saved_prev.type = it->resolved_type;
          saved_prev.orig_type = it->class_type;
        }
      else
        saved_prev = it->neutral_prev;
      bidi_char_info saved_next;
      bool have_next = it->neutral_next.type != UNKNOWN_BT
                       && it->charpos < it->neutral_next.charpos;
      if (have_next)
        saved_next = it->neutral_next;
      bidi_cache_fetch_state (idx, it);
      int lev = it->level_stack[it->stack_top].level;
      if (lev > prev_level && it->level_stack[it->stack_top].is_isolate)
        {
          // The first cached character after the isolate continues the
          // neutral context before it.
          for (ptrdiff_t i = idx + 1; i < bidi_cache_idx; i++)
            {
              bidi_iterator &s = bidi_cache[i];
              if (s.level_stack[s.stack_top].level <= prev_level)
                {
                  s.neutral_prev = saved_prev;
                  if (have_next)
                    s.neutral_next = saved_next;
                  break;
                }
            }
        }
      type = bidi_type_t (it->resolved_type);
      if (type == NEUTRAL_ON && it->weak_type == NEUTRAL_ON
          && bidi_paired_bracket_type (it->current_char) == BIDI_BRACKET_OPEN)
        {
          if (it->pair_close_pos > it->charpos && it->pair_close_pos != end)
            resolve_bracket = true;
          else if (it->pair_close_pos == -1)
            resolve_bracket = bidi_find_bracket_pairs (it);
        }
      if (lev == prev_level)
        {
          it->neutral_prev = saved_prev;
          if (have_next)
            it->neutral_next = saved_next;
        }
    }
  else
    {
      type = bidi_resolve_weak (it);
      if (type == NEUTRAL_ON && !bidi_inhibit_bpa)
        {
          int btype = bidi_paired_bracket_type (it->current_char);
          if (it->pair_close_pos != end)
            {
              if (btype == BIDI_BRACKET_OPEN)
                resolve_bracket = bidi_find_bracket_pairs (it);
            }
          else if (btype == BIDI_BRACKET_CLOSE && it->charpos == it->neutral_next.charpos
                   && it->neutral_next.type != UNKNOWN_BT)
            type = it->pair_inner_dir == R2L ? STRONG_R : STRONG_L;
        }
    }

  if (resolve_bracket)
    {
      int e = bidi_embedding_direction (it->level_stack[it->stack_top].level);
      int inner = it->pair_inner_dir;
      if (inner == e)
        type = e == L2R ? STRONG_L : STRONG_R;
      else if (inner != NEUTRAL_DIR)
        {
          int ctx = it->neutral_prev.type;
          int ctx_dir = ctx == UNKNOWN_BT ? e : bidi_type_direction (ctx);
          if (ctx_dir != NEUTRAL_DIR)
            {
              int d = ctx_dir == inner ? inner : e;
              type = d == L2R ? STRONG_L : STRONG_R;
            }
        }
      if (type != NEUTRAL_ON)
        {
          ptrdiff_t ci = bidi_cache_search (it->pair_close_pos, 0);
          if (ci < 0)
            tolva_abort ();
          bidi_cache[ci].resolved_type = type;
        }
    }
  it->resolved_type = type;
  return type;
}

// ---- Neutral and implicit rules ----

static bidi_type_t
bidi_resolve_neutral_1 (int prev_type, int next_type, int level)
{
  int p = bidi_type_direction (prev_type), n = bidi_type_direction (next_type);
  if (p != NEUTRAL_DIR && p == n)
    return p == L2R ? STRONG_L : STRONG_R;
  return (level & 1) ? STRONG_R : STRONG_L;
}

static bool
bidi_neutral_type_p (int t)
{
  return t == NEUTRAL_B || t == NEUTRAL_S || t == NEUTRAL_WS || t == NEUTRAL_ON
         || bidi_isolate_class_p (t) || t == WEAK_BN;
}

// Resolve the neutral at IT by N1/N2, scanning ahead for the strong
// character that ends its run when nothing known gives it.
static bidi_type_t
bidi_resolve_neutral (bidi_iterator *it, bidi_type_t type)
{
  int level = it->level_stack[it->stack_top].level;
  int cls = it->class_type;
  bool control = type == WEAK_BN || bidi_isolate_class_p (cls) || bidi_explicit_class_p (cls);
  if (it->neutral_next.type != UNKNOWN_BT
      && (it->neutral_next.charpos > it->charpos
          || (type == PDI && it->neutral_next.charpos == it->charpos)))
    return bidi_resolve_neutral_1 (it->neutral_prev.type, it->neutral_next.type, level);
  if (level == 0 && it->neutral_prev.type == STRONG_L
      && (ASCII_CHAR_P (it->current_char) || !control))
    return STRONG_L;
  if (level == 1 && it->level_stack[0].level == 1 && !control
      && (it->neutral_prev.type == STRONG_R || it->neutral_prev.type == WEAK_EN
          || it->neutral_prev.type == WEAK_AN))
    return STRONG_R;

  // Scan ahead, caching the states passed.
  static bidi_iterator saved;
  bidi_copy_state (&saved, it);
  bool neutral_seen = type != WEAK_BN;
  bidi_cache_iterator_state (it, false, false);
  bidi_type_t next;
  for (;;)
    {
      next = bidi_resolve_brackets (it);
      int lev = it->level_stack[it->stack_top].level;
      if (lev > level
          && (it->level_stack[it->stack_top].is_isolate
              || (it->stack_top > 0 && it->level_stack[it->stack_top - 1].is_isolate)))
        {
          while (it->level_stack[it->stack_top].level > level && next != NEUTRAL_B)
            {
              bidi_cache_iterator_state (it, false, false);
              next = bidi_resolve_brackets (it);
            }
          lev = it->level_stack[it->stack_top].level;
        }
      if (next == NEUTRAL_B || lev != level)
        break;
      bidi_cache_iterator_state (it, false, false);
      if (!bidi_neutral_type_p (next))
        break;
      if (next != WEAK_BN)
        neutral_seen = true;
    }

  bidi_type_t result = type;
  if (next == NEUTRAL_B || it->level_stack[it->stack_top].level != level)
    {
      // The end of the sequence: the higher of its level and the next
      // run's (the paragraph's after a separator, and after an isolate
      // left open).
      int next_level = next == NEUTRAL_B ? it->level_stack[0].level
                                         : it->level_stack[it->stack_top].level;
      int eos = (std::max (level, next_level) & 1) ? STRONG_R : STRONG_L;
      if (neutral_seen)
        result = bidi_resolve_neutral_1 (saved.neutral_prev.type, eos, level);
    }
  else
    {
      saved.neutral_next.charpos = it->charpos;
      saved.neutral_next.type = next;
      saved.neutral_next.orig_type = it->class_type;
      result = bidi_resolve_neutral_1 (saved.neutral_prev.type, next, level);
    }
  bidi_copy_state (it, &saved);
  bidi_cache_last_idx = -1;
  return result;
}

// Find what follows the whitespace-like stretch after IT's character: its
// position and class, a paragraph separator at the end of the text.
static void
bidi_scan_whitespace (bidi_iterator *it, ptrdiff_t end)
{
  ptrdiff_t pos = it->charpos + it->char_span, bpos = it->bytepos + it->byte_span;
  ptrdiff_t dpos = it->display_prop_pos, ch_len, nchars;
  int dprop = it->display_prop_kind;
  bidi_type_t t = NEUTRAL_B;
  while (pos < end)
    {
      int ch = bidi_fetch_char (pos, bpos, &dpos, &dprop, &it->text_source, it->window,
                                it->on_gui_frame, &ch_len, &nchars);
      t = bidi_type_of (ch, NEUTRAL_DIR);
      if (!(t == WEAK_BN || t == NEUTRAL_WS || bidi_isolate_class_p (t)
            || bidi_explicit_class_p (t)))
        break;
      pos += nchars;
      bpos += ch_len;
      t = NEUTRAL_B;
    }
  it->whitespace_next.charpos = pos;
  it->whitespace_next.type = t;
}

// The resolved level of the next character in IT's scan direction.
static int
bidi_level_of_next_char (bidi_iterator *it)
{
  ptrdiff_t end = text_end (it);
  if (it->scan_direction == 1 && it->charpos >= end)
    return it->level;

  if (bidi_cache_idx > bidi_cache_start && !it->at_first_element)
    {
      ptrdiff_t next = it->scan_direction > 0 ? it->charpos + it->char_span : it->charpos - 1;
      int lev = bidi_cache_find (next, true, it);
      if (lev >= 0)
        return lev;
    }
  if (it->scan_direction == -1)
    tolva_abort ();

  bidi_type_t type = bidi_resolve_brackets (it);
  if (type == NEUTRAL_B)
    return it->level;

  int level = it->level_stack[it->stack_top].level;
  if (bidi_neutral_type_p (type))
    type = bidi_resolve_neutral (it, type);
  it->resolved_type = type;

  // Whitespace before a segment or paragraph separator (L1).
  int cls = it->class_type;
  int base = it->level_stack[0].level;
  bool ws_like = cls == NEUTRAL_WS || bidi_isolate_class_p (cls)
                 || ((cls == WEAK_BN || bidi_explicit_class_p (cls)) && level > base);
  if (ws_like && it->whitespace_next.charpos <= it->charpos)
    bidi_scan_whitespace (it, end);

  if (cls == NEUTRAL_B || cls == NEUTRAL_S || it->current_char == '\n'
      || it->current_char == BIDI_EOB)
    level = base;
  else if ((cls == WEAK_BN || cls == NEUTRAL_WS || bidi_isolate_class_p (cls)
            || bidi_explicit_class_p (cls))
           && it->whitespace_next.charpos > it->charpos
           && (it->whitespace_next.type == NEUTRAL_S || it->whitespace_next.type == NEUTRAL_B))
    level = base;
  else if (!(level & 1))
    {
      if (type == STRONG_R)
        level++;
      else if (type == WEAK_EN || type == WEAK_AN)
        level += 2;
    }
  else if (type == STRONG_L || type == WEAK_EN || type == WEAK_AN)
    level++;
  it->level = level;
  bidi_cache_iterator_state (it, true, true);
  return level;
}

// Move IT to the far edge of the run of levels >= LEVEL: the first
// character beyond it, or with END_FLAG the last character inside it.
static void
bidi_find_other_level_edge (bidi_iterator *it, int level, bool end_flag)
{
  int dir = end_flag ? -it->scan_direction : it->scan_direction;
  ptrdiff_t idx = bidi_cache_find_level_change (level, dir, end_flag);
  if (idx >= 0)
    {
      bidi_cache_fetch_state (idx, it);
      return;
    }
  if (end_flag)
    tolva_abort ();
  if (!bidi_cache_iterator_state (it, true, false))
    tolva_abort ();
  int new_level;
  do
    {
      new_level = bidi_level_of_next_char (it);
      if (!bidi_cache_iterator_state (it, true, false))
        {
          // The cache is full: end the run here.
          bidi_cache_fetch_state (bidi_cache_idx - 1, it);
          it->level = level - 1;
          bidi_cache_iterator_state (it, true, true);
          break;
        }
    }
  while (new_level >= level);
}

// ---- Plain left-to-right text ----

// Off only in tests, which compare the two ways of stepping.
static bool bidi_plain_step_enabled = true;

void
bidi_set_plain_step (bool on)
{
  bidi_plain_step_enabled = on;
}

// A character after the iterator's, as the general fetch reads it: where
// it is, how many characters and bytes it spans, its bidi class, and the
// next display property as seen from it.
struct next_char
{
  ptrdiff_t pos, bytepos;
  int c;
  ptrdiff_t byte_span, char_span;
  ptrdiff_t disp_pos;
  int disp_prop;
  bidi_type_t type;
};

// Read into *NEXT the character after IT's; false when IT is at END, the
// end of its text.
static bool
fetch_next_char (const bidi_iterator *it, ptrdiff_t end, next_char *next)
{
  next->pos = it->charpos + it->char_span;
  if (next->pos >= end)
    return false;
  next->bytepos = it->bytepos + it->byte_span;
  next->disp_pos = it->display_prop_pos;
  next->disp_prop = it->display_prop_kind;
  next->c = bidi_fetch_char (next->pos, next->bytepos, &next->disp_pos, &next->disp_prop,
                             &it->text_source, it->window, it->on_gui_frame, &next->byte_span,
                             &next->char_span);
  next->type = bidi_type_of (next->c, NEUTRAL_DIR);
  return true;
}

// Move IT onto NEXT, forgetting what lies behind; END is where the text
// ends.  The caller sets the levels and classes.
static inline void
move_onto (bidi_iterator *it, const next_char &next, ptrdiff_t end)
{
  bidi_remember_outgoing (it);
  bidi_forget_behind (it, end);
  it->charpos = next.pos;
  it->bytepos = next.bytepos;
  it->current_char = next.c;
  it->byte_span = next.byte_span;
  it->char_span = next.char_span;
  it->display_prop_pos = next.disp_pos;
  it->display_prop_kind = next.disp_prop;
}

// Move IT onto NEXT, which resolves left to right at level 0; END is
// where the text ends.
// Inlined: the short step onto ASCII text is most of every walk.
[[gnu::always_inline]] static inline void
take_plain_step (bidi_iterator *it, const next_char &next, ptrdiff_t end)
{
  move_onto (it, next, end);
  it->class_type = next.type;
  it->weak_type = next.type;
  // Whitespace and segment separators after left-to-right text at level
  // 0 resolve as it.
  it->resolved_type = STRONG_L;
  if (next.type == NEUTRAL_WS && it->whitespace_next.charpos <= it->charpos)
    bidi_scan_whitespace (it, end);
  it->level = 0;
  bidi_cache_last_idx = -1;
}

// Which bytes are ASCII characters of a class the short step takes
// (strong left to right, whitespace or a segment separator), as the
// current generation of the class table has them.  A generation starts
// with every walk, which meets few distinct bytes: each byte is looked up
// when first met, not all 128 when the generation starts.
class plain_ascii_bytes
{
public:
  plain_ascii_bytes ()
  {
    if (plain_ascii_generation != bidi_class_generation)
      {
        memset (plain, 0, sizeof plain);
        memset (known, 0, 0x80);
        memset (known + 0x80, 1, 0x80);
        plain_ascii_generation = bidi_class_generation;
      }
  }

  // How many of the N bytes at P are plain, from the first.
  ptrdiff_t
  span (const unsigned char *p, ptrdiff_t n) const
  {
    ptrdiff_t k = 0;
    for (;;)
      {
        // Eight at a time first: one branch for eight table lookups.
        while (k + 8 <= n
               && (plain[p[k]] & plain[p[k + 1]] & plain[p[k + 2]] & plain[p[k + 3]]
                   & plain[p[k + 4]] & plain[p[k + 5]] & plain[p[k + 6]] & plain[p[k + 7]]))
          k += 8;
        while (k < n && plain[p[k]])
          k++;
        if (k == n || known[p[k]])
          return k;
        bidi_type_t t = bidi_class_of (p[k]);
        plain[p[k]] = t == STRONG_L || t == NEUTRAL_WS || t == NEUTRAL_S;
        known[p[k]] = true;
      }
  }

private:
  // PLAIN holds the answer for the bytes KNOWN marks.
  static inline bool plain[256], known[256];
};

// Move IT over the K characters of buffer text at POS, BYTEPOS (their
// bytes at P, ASCII of the classes plain_ascii_bytes takes) onto the
// last, leaving the state that as many short steps leave, without
// stepping through them.  The first is stepped onto as usual; of those
// after it, what the rules carry forward is only the context the last
// characters left behind set: the previous character, the last strong
// one, the end of the last stretch of whitespace.
static void
take_plain_run (bidi_iterator *it, ptrdiff_t pos, ptrdiff_t bytepos, const unsigned char *p,
                ptrdiff_t k, ptrdiff_t end)
{
  eassert (k >= 1);
  const ptrdiff_t dpos = it->display_prop_pos;
  const int dprop = it->display_prop_kind;
  take_plain_step (it, { pos, bytepos, p[0], 1, 1, dpos, dprop, bidi_class_of (p[0]) }, end);
  if (k == 1)
    return;

  // Leaving characters 0 to K - 2, each resolved left to right: the last
  // of them is the previous character and the previous strong-or-number
  // one, and the last letter among them the last strong character.
  const ptrdiff_t left = k - 2;
  const bidi_type_t left_type = bidi_class_of (p[left]);
  it->prev_info = { pos + left, left_type, left_type };
  it->neutral_prev = { pos + left, STRONG_L, left_type };
  for (ptrdiff_t j = left; j >= 0; j--)
    if (bidi_class_of (p[j]) == STRONG_L)
      {
        it->last_strong_info = { pos + j, STRONG_L, STRONG_L };
        break;
      }
  // The context dropped behind a character is dropped behind every later
  // one, so dropping it behind the last left is dropping it behind all.
  it->charpos = pos + left;
  bidi_forget_behind (it, end);

  // Whitespace found ahead by an earlier step is found again only past
  // where that search ended; the last such search in the run starts from
  // the last whitespace character landed on, M, unless an earlier one
  // already reached beyond it.
  ptrdiff_t m = k - 1;
  while (m >= 1 && bidi_class_of (p[m]) != NEUTRAL_WS)
    m--;
  bool search_again = m >= 1 && it->whitespace_next.charpos <= pos + m;
  if (search_again && m < k - 1)
    {
      // It ends at the character after M, inside the run.
      it->whitespace_next.charpos = pos + m + 1;
      it->whitespace_next.type = bidi_class_of (p[m + 1]);
    }

  const int c = p[k - 1];
  const bidi_type_t type = bidi_class_of (c);
  it->charpos = pos + k - 1;
  it->bytepos = bytepos + k - 1;
  it->current_char = c;
  it->class_type = type;
  it->weak_type = type;
  if (search_again && m == k - 1)
    bidi_scan_whitespace (it, end);
}

// IT goes forward at base level 0 through a run the rules resolved as
// left to right, with no level to pop or push after its character, which
// lies inside the text (START is where the text starts).
static inline bool
plain_context_p (const bidi_iterator *it, ptrdiff_t start)
{
  return it->scan_direction == 1 && !it->at_first_element && it->stack_top == 0
         && it->level == 0 && it->level_stack[0].level == 0
         && it->level_stack[0].override == NEUTRAL_DIR && it->resolved_type == STRONG_L
         && it->overflow_embeddings == 0 && it->overflow_isolates == 0
         && it->class_type != PDF && it->class_type != LRI && it->class_type != RLI
         && it->char_span > 0 && it->byte_span > 0 && it->charpos >= start;
}

// Step IT over a character that cannot change levels in a left-to-right
// paragraph: a strong left-to-right letter, or whitespace, a segment
// separator or a boundary neutral after left-to-right text, with no
// embedding open and nothing in the cache.  The state left is the one the
// full resolution would leave, so the rules take over at the next
// character that needs them.  False, with IT untouched, when the step
// needs the full rules.
static bool
bidi_plain_step (bidi_iterator *it)
{
  bool string_p = source_is_string (&it->text_source);
  ptrdiff_t start = string_p ? 0 : BEGV ();
  if (!plain_context_p (it, start))
    return false;
  ptrdiff_t end = text_end (it);
  next_char next;
  if (!fetch_next_char (it, end, &next))
    return false;
  if (next.type == WEAK_BN)
    {
      // A boundary neutral takes the class of the strong text before it
      // unless a number is in play.
      int prev_type = it->weak_type != WEAK_BN ? it->weak_type : it->prev_info.type;
      int last_strong = it->weak_type == STRONG_L || it->weak_type == STRONG_R
                            || it->weak_type == STRONG_AL
                          ? it->weak_type
                          : it->last_strong_info.type;
      bool number_ahead = it->number_scan_pos >= 0 && it->charpos < it->number_scan_pos
                          && next.pos < it->number_scan_pos && it->number_scan_type != WEAK_BN;
      if (prev_type == WEAK_EN || last_strong != STRONG_L || number_ahead
          || bidi_explicit_dir_char (next.c))
        return false;
    }
  else if (next.type != STRONG_L && next.type != NEUTRAL_WS && next.type != NEUTRAL_S)
    return false;

  take_plain_step (it, next, end);
  return true;
}

// The short step onto an ASCII byte of multibyte buffer text that takes
// it, read straight from the buffer as the general fetch would read it:
// most steps through text are these, and they need neither the general
// fetch nor its display property checks.  False, with IT untouched, when
// the step is not of this kind.  Out of line, so that the visual step,
// which most often takes the full rules in reordered text, keeps a small
// frame.
[[gnu::noinline]] static bool
bidi_plain_ascii_step (bidi_iterator *it)
{
  const ptrdiff_t pos = it->charpos + it->char_span;
  if (!reads_straight_from_buffer (&it->text_source, pos, it->display_prop_pos,
                                   it->display_prop_kind)
      || !plain_context_p (it, BEGV ()))
    return false;
  const ptrdiff_t end = ZV ();
  const ptrdiff_t bytepos = it->bytepos + it->byte_span;
  const int c = *BYTE_POS_ADDR (bytepos);
  if (c >= 0x80)
    return false;
  const bidi_type_t type = bidi_class_of (c);
  if (type != STRONG_L && type != NEUTRAL_WS && type != NEUTRAL_S)
    return false;
  take_plain_step (it, { pos, bytepos, c, 1, 1, it->display_prop_pos, it->display_prop_kind, type },
                   end);
  return true;
}

bool
bidi_step_plain (bidi_iterator *it)
{
  // The conditions under which the visual step below takes the short way,
  // and a forward scan already under way (a first step turns the scan
  // forward, which its caller must see).
  return bidi_plain_step_enabled && it->scan_direction == 1 && it->charpos >= 0
         && it->bytepos >= 0 && bidi_cache_idx == bidi_cache_start && it->current_char != '\n'
         && it->current_char != BIDI_EOB && bidi_plain_step (it);
}

static bool bidi_newline_step (bidi_iterator *it);
static void bidi_move_to_visually_next_1 (bidi_iterator *it);

ptrdiff_t
bidi_step_plain_run (bidi_iterator *it, ptrdiff_t n, bool onto_newline)
{
  if (n <= 0)
    return 0;
  // A step the short way cannot take: with ONTO_NEWLINE, the step onto the
  // newline that ends plain text, as the visual step takes it next.
  auto newline_step = [&] () {
    return onto_newline && bidi_plain_step_enabled && bidi_cache_idx == bidi_cache_start
           && it->current_char != '\n' && bidi_newline_step (it);
  };
  auto general_step = [&] () { return bidi_step_plain (it) || newline_step (); };
  // Once the iterator is at level 0 scanning forward, with no embedding
  // and nothing cached, the short steps keep it so: only the next
  // character's class and how to read it are left to check.  ASCII buffer
  // text is read straight from the buffer, where the general fetch would
  // read it too.  When the state does not show that yet, one short step
  // goes first.
  const bidi_text_source *src = &it->text_source;
  bool plain_buffer = !source_is_string (src) && !src->unibyte
                      && BUF_MULTIBYTE_P (current_buffer);
  ptrdiff_t done = 0;
  if (!(plain_buffer && bidi_plain_step_enabled && bidi_cache_idx == bidi_cache_start
        && it->current_char != '\n' && it->current_char != BIDI_EOB
        && plain_context_p (it, BEGV ())))
    {
      if (!general_step ())
        return 0;
      done = 1;
    }
  ptrdiff_t end = text_end (it);
  const plain_ascii_bytes plain;
  // Nothing goes on from a newline: the next line starts afresh.
  while (done < n && it->current_char != '\n')
    {
      ptrdiff_t pos = it->charpos + it->char_span;
      ptrdiff_t bytepos = it->bytepos + it->byte_span;
      if (!plain_buffer || it->char_span != 1 || pos >= end
          || !(src->from_display_prop
               || (it->display_prop_kind == 0 && pos <= it->display_prop_pos)))
        {
          if (!general_step ())
            break;
          done++;
          continue;
        }
      // The run of such characters from POS: before the text's end, the
      // next display property and the gap, and within the steps asked for.
      ptrdiff_t limit = std::min (end, pos + (n - done));
      if (!src->from_display_prop)
        limit = std::min (limit, it->display_prop_pos + 1);
      limit = std::min (limit, pos + ((bytepos < GPT_BYTE () ? GPT_BYTE () : ZV_BYTE ()) - bytepos));
      const unsigned char *p = BYTE_POS_ADDR (bytepos);
      ptrdiff_t k = plain.span (p, limit - pos);
      if (k == 0)
        {
          // Another class, or another kind of character: the general
          // short step decides, which never takes a newline's byte.
          if (!(p[0] == '\n' ? newline_step () : general_step ()))
            break;
          done++;
          continue;
        }
      take_plain_run (it, pos, bytepos, p, k, end);
      done += k;
    }
  return done;
}

// IT has landed, scanning forward, on a newline of buffer text: a
// paragraph ends after it when a separator follows.
static void
note_paragraph_end (bidi_iterator *it)
{
  if (it->bytepos >= ZV_BYTE ())
    return;
  if (it->char_span <= 0)
    tolva_abort ();
  ptrdiff_t sep = bidi_at_paragraph_end (it->charpos + it->char_span, it->bytepos + it->byte_span);
  if (sep >= 0)
    {
      it->paragraph_pending = true;
      it->separator_end = sep > 0 ? it->charpos + it->char_span + sep : it->charpos;
    }
}

// Step IT, in buffer text of a left-to-right paragraph at level 0 with
// nothing cached, onto the newline that ends a line of plain text, or from
// such a newline onto a character the short step takes, leaving the state
// the full rules leave: a newline resolves to the paragraph's level and
// starts the run context afresh, and the line after it starts a new one.
// False, with IT untouched, when the step needs the full rules.
static bool
bidi_newline_step (bidi_iterator *it)
{
  if (source_is_string (&it->text_source) || it->scan_direction != 1 || it->at_first_element
      || it->char_span <= 0 || it->byte_span <= 0)
    return false;
  bool off_newline = it->current_char == '\n';
  if (off_newline ? it->stack_top != 0 || it->level_stack[0].level != 0
                  : !plain_context_p (it, BEGV ()))
    return false;
  ptrdiff_t end = text_end (it);
  next_char next;
  if (!fetch_next_char (it, end, &next))
    return false;
  if (off_newline)
    {
      if (next.type != STRONG_L && next.type != NEUTRAL_WS && next.type != NEUTRAL_S)
        return false;
      bidi_set_paragraph_state (it);
      take_plain_step (it, next, end);
      return true;
    }
  if (next.c != '\n')
    return false;
  move_onto (it, next, end);
  it->class_type = it->weak_type = it->resolved_type = NEUTRAL_B;
  it->level = 0;
  bidi_set_sos_type (it, 0, 0);
  bidi_reset_run_context (it);
  bidi_cache_last_idx = -1;
  note_paragraph_end (it);
  return true;
}

void
bidi_move_to_visually_next (bidi_iterator *it)
{
  if (it->charpos < 0 || it->bytepos < 0)
    tolva_abort ();
  if (it->scan_direction == 0)
    it->scan_direction = 1;
  if (bidi_plain_step_enabled && bidi_cache_idx == bidi_cache_start
      && it->current_char != '\n' && it->current_char != BIDI_EOB
      && ((it->level == 0 && bidi_plain_ascii_step (it)) || bidi_plain_step (it)))
    return;
  bidi_move_to_visually_next_1 (it);
}

// The visual step that the short steps do not take, kept out of line so
// that they do not pay for its frame.
static void
bidi_move_to_visually_next_1 (bidi_iterator *it)
{
  if (bidi_plain_step_enabled && bidi_cache_idx == bidi_cache_start && bidi_newline_step (it))
    return;

  if (!it->at_first_element && (it->current_char == '\n' || it->current_char == BIDI_EOB))
    bidi_set_paragraph_state (it);

  if (bidi_cache_idx == bidi_cache_start)
    {
      if (it->at_first_element)
        {
          bidi_iterator first;
          bidi_copy_state (&first, it);
          first.charpos--;
          first.bytepos--;
          first.current_char = '\n';
          first.char_span = first.byte_span = 1;
          // Cached with its own scan direction: the copy is forward.
          first.scan_direction = 1;
          bidi_cache_iterator_state (&first, true, false);
        }
      else
        bidi_cache_iterator_state (it, true, false);
    }

  int old_level = it->level;
  int new_level = bidi_level_of_next_char (it);
  if (new_level != old_level)
    {
      bool ascending = new_level > old_level;
      int incr = ascending ? 1 : -1;
      int level_to_search = ascending ? old_level + 1 : old_level;
      int expected = old_level + incr;
      for (;;)
        {
          bidi_find_other_level_edge (it, level_to_search, !ascending);
          it->scan_direction = -it->scan_direction;
          if (bidi_cache_idx <= bidi_cache_start)
            tolva_abort ();
          ptrdiff_t idx;
          if (bidi_cache_last_idx == -1
              || (it->scan_direction > 0 && bidi_cache_last_idx >= bidi_cache_idx - 1))
            idx = bidi_cache_idx - 1;
          else
            idx = bidi_cache_last_idx + it->scan_direction;
          if (idx < bidi_cache_start || idx >= bidi_cache_idx
              || bidi_cache[idx].level == expected)
            break;
          level_to_search += incr;
          expected += incr;
        }
      new_level = bidi_level_of_next_char (it);
    }

  if (it->scan_direction == 1 && (it->current_char == '\n' || it->current_char == BIDI_EOB))
    {
      if (!source_is_string (&it->text_source))
        note_paragraph_end (it);
      else
        it->separator_end = it->text_source.char_length;
    }

  if (it->scan_direction == 1 && bidi_cache_idx > bidi_cache_start)
    {
      const bidi_iterator &last = bidi_cache[bidi_cache_idx - 1];
      bool full = bidi_cache_idx >= bidi_cache_max_elts;
      if (it->level == it->level_stack[0].level
          && (it->charpos > last.charpos || (full && it->charpos == last.charpos)))
        bidi_cache_reset ();
      else
        bidi_cache_iterator_state (it, true, false);
    }
}

// ---- Overridden directionality ----

ptrdiff_t
bidi_find_first_overridden (bidi_iterator *it)
{
  ptrdiff_t end = text_end (it);
  int p = it->paragraph_direction == R2L ? 1 : 0;
  do
    {
      bidi_type_t type = bidi_resolve_weak (it);
      int lev = it->level_stack[it->stack_top].level;
      int cls = it->class_type;
      if (((cls == STRONG_R || cls == STRONG_AL) && type == STRONG_L)
          || (cls == STRONG_L && type == STRONG_R)
          || ((cls == STRONG_L || cls == WEAK_EN) && lev > 2 * p)
          || ((cls == STRONG_R || cls == STRONG_AL) && lev > 1)
          || ((cls == WEAK_EN || cls == WEAK_AN || cls == WEAK_BN || cls == WEAK_ES
               || cls == WEAK_ET || cls == WEAK_CS || cls == WEAK_NSM || cls == NEUTRAL_ON)
              && lev > 1 + p))
        return it->charpos;
    }
  while (it->charpos < end && it->current_char != '\n' && it->current_char != BIDI_EOB);
  return end;
}

// ---- Debugging ----

void
bidi_dump_cached_states (void)
{
  ptrdiff_t n = bidi_cache_idx - bidi_cache_start;
  if (n <= 0)
    {
      fputs ("The cache is empty.\n", stderr);
      return;
    }
  fprintf (stderr, "Total of  %td state%s in cache:\n", n, n == 1 ? "" : "s");
  ptrdiff_t lastpos = bidi_cache[bidi_cache_idx - 1].charpos;
  int ndigits = 1;
  if (lastpos > 0)
    for (ndigits = 0; lastpos > 0; lastpos /= 10)
      ndigits++;
  ndigits++;
  fputs ("ch  ", stderr);
  for (ptrdiff_t i = bidi_cache_start; i < bidi_cache_idx; i++)
    fprintf (stderr, "%*c", ndigits, bidi_cache[i].current_char);
  fputs ("\nlvl ", stderr);
  for (ptrdiff_t i = bidi_cache_start; i < bidi_cache_idx; i++)
    fprintf (stderr, "%*d", ndigits, bidi_cache[i].level);
  fputs ("\npos ", stderr);
  for (ptrdiff_t i = bidi_cache_start; i < bidi_cache_idx; i++)
    fprintf (stderr, "%*td", ndigits, ptrdiff_t (bidi_cache[i].charpos));
  fputs ("\n", stderr);
}

// ---- Lisp primitives ----

// Restore a shelved cache when the primitive that shelved it is left,
// also by a signal.
static void
unshelve_on_exit (void *data)
{
  bidi_unshelve_cache (data, false);
}

static void
bidi_clear_iterator (bidi_iterator *it)
{
  memset (static_cast<void *> (it), 0, sizeof *it);
  it->text_source.lisp_string = Qnil;
  it->text_source.c_string = nullptr;
  it->window = nullptr;
  it->paragraph_direction = NEUTRAL_DIR;
}

// Whether the bidi engine works on buffer B at all.
static bool
bidi_enabled_in (const buffer *b)
{
  return !redisplay__inhibit_bidi && !NILP (BVAR (b, bidi_display_reordering))
         && !NILP (BVAR (b, enable_multibyte_characters));
}

// Whether the selected frame is a GUI frame (none yet in batch mode).
static bool
selected_frame_gui_p (void)
{
  return FRAMEP (selected_frame) && FRAME_WINDOW_P (XFRAME (selected_frame));
}

DEFUN ("current-bidi-paragraph-direction", Fcurrent_bidi_paragraph_direction,
       Scurrent_bidi_paragraph_direction, 0, 1, 0,
       doc: /* Return paragraph direction at point in BUFFER.
Value is either `left-to-right' or `right-to-left'.
If BUFFER is omitted or nil, it defaults to the current buffer.

Paragraph direction determines how the text in the paragraph is displayed.
In left-to-right paragraphs, text begins at the left margin of the window
and the reading direction is generally left to right.  In right-to-left
paragraphs, text begins at the right margin and is read from right to left.

See also `bidi-paragraph-direction'.  */)
  (lisp_value buffer)
{
  struct buffer *buf = current_buffer;
  if (!NILP (buffer))
    {
      CHECK_BUFFER (buffer);
      buf = XBUFFER (buffer);
    }
  if (!bidi_enabled_in (buf))
    return Qleft_to_right;
  if (!NILP (BVAR (buf, bidi_paragraph_direction)))
    return BVAR (buf, bidi_paragraph_direction);

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  record_unwind_protect_ptr (unshelve_on_exit, bidi_shelve_cache ());
  bidi_unshelve_cache (nullptr, false);
  set_buffer_temp (buf);

  ptrdiff_t pos = PT (), bytepos = PT_BYTE ();
  if (pos >= ZV () && pos > BEGV ())
    {
      pos--;
      bytepos = CHAR_TO_BYTE (pos);
    }
  // The direction of a blank line is that of the text before it.
  if (fast_looking_at (build_string ("[\f\t ]*\n"), pos, bytepos, ZV (), ZV_BYTE (), Qnil) >= 0)
    {
      for (;;)
        {
          int c = FETCH_BYTE (bytepos);
          if (!(c == ' ' || c == '\t' || c == '\f' || c == '\n') || bytepos <= BEGV_BYTE ())
            break;
          bytepos--;
        }
      while (bytepos > BEGV_BYTE () && !CHAR_HEAD_P (FETCH_BYTE (bytepos)))
        bytepos--;
      pos = BYTE_TO_CHAR (bytepos);
    }

  bidi_iterator it;
  bidi_clear_iterator (&it);
  bidi_init_it (pos, bytepos, selected_frame_gui_p (), &it);
  bidi_paragraph_init (NEUTRAL_DIR, &it, true);
  int dir = it.paragraph_direction;
  unbind_to (count, Qnil);
  if (dir == L2R)
    return Qleft_to_right;
  if (dir == R2L)
    return Qright_to_left;
  tolva_abort ();
}

DEFUN ("bidi-find-overridden-directionality", Fbidi_find_overridden_directionality,
       Sbidi_find_overridden_directionality, 3, 4, 0,
       doc: /* Return position between FROM and TO where directionality was overridden.

This function returns the first character position in the specified
region of OBJECT where characters have their bidirectional
properties affected in a way that might make its text look confusingly
on display.  For example, characters whose `bidi-class' is R could be
forced to display as L by a directional override, and thus be shown
in an unexpected place.

OBJECT is a buffer, a window, a string or nil (the current buffer).
FROM and TO are positions in a buffer, or indices in a string.
BASE-DIR `right-to-left' means the text is in a right-to-left
paragraph; anything else means left-to-right.

If no such position is found, return nil.  */)
  (lisp_value from, lisp_value to, lisp_value object, lisp_value base_dir)
{
  struct buffer *buf = current_buffer;
  struct window *w = nullptr;
  lisp_value string = Qnil;
  if (NILP (object))
    ;
  else if (WINDOWP (object))
    {
      w = decode_live_window (object);
      buf = XBUFFER (w->buffer);
    }
  else if (BUFFERP (object))
    buf = XBUFFER (object);
  else if (STRINGP (object))
    string = object;
  else
    wrong_type_argument (Qstringp, object);

  bidi_iterator it;
  bidi_clear_iterator (&it);
  it.window = w;
  ptrdiff_t from_pos, to_pos, itpos, itbytepos;
  specpdl_ref count = SPECPDL_INDEX ();
  if (STRINGP (string))
    {
      // Bad bounds are an error even where there is nothing to search.
      validate_subarray (string, from, to, SCHARS (string), &from_pos, &to_pos);
      if (!STRING_MULTIBYTE (string) || redisplay__inhibit_bidi)
        return Qnil;
      if (from_pos >= SCHARS (string))
        return Qnil;
      it.text_source.lisp_string = string;
      it.text_source.char_length = SCHARS (string);
      itpos = itbytepos = 0;
    }
  else
    {
      if (!bidi_enabled_in (buf))
        return Qnil;
      record_unwind_current_buffer ();
      set_buffer_temp (buf);
      validate_region (&from, &to);
      from_pos = XFIXNUM (from);
      to_pos = XFIXNUM (to);
      if (from_pos >= ZV ())
        {
          unbind_to (count, Qnil);
          return Qnil;
        }
      itpos = from_pos;
      itbytepos = CHAR_TO_BYTE (itpos);
      if (itpos > BEGV () && FETCH_BYTE (itbytepos - 1) != '\n')
        itpos = find_newline_no_quit (itpos, itbytepos, -1, &itbytepos);
    }

  record_unwind_protect_ptr (unshelve_on_exit, bidi_shelve_cache ());
  bidi_unshelve_cache (nullptr, false);
  bidi_init_it (itpos, itbytepos, w ? FRAME_WINDOW_P (WINDOW_XFRAME (w)) : selected_frame_gui_p (),
                &it);
  int dir = EQ (base_dir, Qright_to_left) ? R2L : L2R;
  ptrdiff_t end = text_end (&it), found;
  for (;;)
    {
      bidi_paragraph_init (dir, &it, false);
      do
        found = bidi_find_first_overridden (&it);
      while (found < from_pos);
      if (!(found == end && it.current_char == '\n' && it.charpos < to_pos))
        break;
    }
  unbind_to (count, Qnil);
  return from_pos <= found && found < to_pos ? make_fixnum (found) : Qnil;
}

void
syms_of_bidi (void)
{
  DEFSYM (Qleft_to_right, "left-to-right");
  DEFSYM (Qright_to_left, "right-to-left");
  defsubr (&Scurrent_bidi_paragraph_direction);
  defsubr (&Sbidi_find_overridden_directionality);
}
