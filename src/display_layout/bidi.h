// The bidirectional reordering engine: the iterator that walks text in
// visual order, one character at a time, resolving levels only as far
// ahead as it needs and keeping what it resolved in a state cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lisp_objects/lisp.h"

struct window;

// Bidirectional classes, numbered as the `bidi-class' table stores them.
// 0 means none or not yet known.
enum bidi_type_t : int
{
  UNKNOWN_BT = 0,
  STRONG_L,       // 1
  STRONG_R,       // 2
  WEAK_EN,        // 3
  WEAK_AN,        // 4
  WEAK_BN,        // 5
  NEUTRAL_B,      // 6
  STRONG_AL,      // 7
  LRE,            // 8
  LRO,            // 9
  RLE,            // 10
  RLO,            // 11
  PDF,            // 12
  LRI,            // 13
  RLI,            // 14
  FSI,            // 15
  PDI,            // 16
  WEAK_ES,        // 17
  WEAK_ET,        // 18
  WEAK_CS,        // 19
  WEAK_NSM,       // 20
  NEUTRAL_S,      // 21
  NEUTRAL_WS,     // 22
  NEUTRAL_ON,     // 23
};

// Directions: of a paragraph, a start of sequence, an override.
enum bidi_dir_t : int
{
  NEUTRAL_DIR = 0,
  L2R = 1,
  R2L = 2,
};

// The deepest embedding level.
constexpr int BIDI_MAXDEPTH = 125;
// Entries of the level stack: the base, BIDI_MAXDEPTH levels, two spare.
constexpr int BIDI_STACK_SIZE = BIDI_MAXDEPTH + 3;
// The character the engine reports past the end of the text.
constexpr int BIDI_EOB = -1;

// What is remembered of one other character.
struct bidi_char_info
{
  int64_t charpos;
  int32_t type;
  int32_t orig_type;    // its class from the table
};

// One entry of the directional status stack.
struct bidi_level_entry
{
  int64_t neutral_next_pos;              // saved by isolates only
  unsigned neutral_next_type : 3;
  unsigned last_strong_type : 3;
  unsigned neutral_prev_type : 3;
  signed level : 8;
  unsigned is_isolate : 1;
  unsigned override : 2;
  unsigned isolate_sos_rtl : 1;
};

// The text being reordered when it is not the current buffer.
struct bidi_text_source
{
  lisp_value lisp_string;          // nil when not a Lisp string
  const unsigned char *c_string;   // bytes of a native string, or null
  int64_t char_length;
  int64_t buffer_pos;
  bool from_display_prop : 1;
  bool unibyte : 1;
};

struct bidi_iterator
{
  // ---- State: what a cache slot stores (up to the top stack entry) ----
  int64_t bytepos, charpos;
  int32_t current_char;
  int64_t char_span, byte_span;
  int32_t resolved_type;
  int32_t weak_type;
  int32_t class_type;
  int8_t level;
  uint8_t isolate_depth;
  int64_t overflow_embeddings;
  int64_t overflow_isolates;
  bidi_char_info prev_info;
  bidi_char_info last_strong_info;
  bidi_char_info neutral_next;
  bidi_char_info neutral_prev;
  bidi_char_info whitespace_next;
  int64_t pair_close_pos;
  int32_t pair_inner_dir;
  int64_t number_scan_pos;
  int32_t number_scan_type;
  int32_t start_of_sequence;
  int32_t scan_direction;
  int64_t display_prop_pos;
  int32_t display_prop_kind;
  int32_t stack_top;
  bidi_level_entry level_stack[BIDI_STACK_SIZE];
  // ---- The run: never cached ----
  bidi_text_source text_source;
  struct window *window;
  int32_t paragraph_direction;
  int64_t separator_end;
  bool at_first_element : 1;
  bool paragraph_pending : 1;
  bool on_gui_frame : 1;
};

// Start IT at CHARPOS/BYTEPOS (kept when negative); the caller sets the
// text source, window and paragraph direction.
void bidi_init_it (ptrdiff_t charpos, ptrdiff_t bytepos, bool on_gui_frame, bidi_iterator *it);
// Set the paragraph direction DIR (NEUTRAL_DIR: find it) and base level.
void bidi_paragraph_init (int dir, bidi_iterator *it, bool no_default);
// Advance IT to the next character in visual order.
void bidi_move_to_visually_next (bidi_iterator *it);
// Open and close a nesting level of the cache around a pushed iterator.
void bidi_push_it (bidi_iterator *it);
void bidi_pop_it (bidi_iterator *it);
// Save the whole cache (null when empty) and restore it (or just free).
void *bidi_shelve_cache (void);
void bidi_unshelve_cache (void *data, bool just_free);
// Where the run at levels >= LEVEL ending at the last-used slot begins.
ptrdiff_t bidi_level_start (int level);
// The mirror of C for display in right-to-left runs, or C.
int bidi_mirror_char (int c);
// The class of C (NEUTRAL_DIR: no override).
bidi_type_t bidi_get_type (int c, int override);
// The first position from IT's paragraph whose directionality is
// overridden, or the end of the text.
ptrdiff_t bidi_find_first_overridden (bidi_iterator *it);
void bidi_dump_cached_states (void);
// Whether plain left-to-right text is stepped without the full rules (on
// by default; tests turn it off to compare).
void bidi_set_plain_step (bool on);
// Step IT forward over one character of plain left-to-right text exactly
// as bidi_move_to_visually_next would; false, with IT untouched, when the
// step needs the full rules (or IT is not yet scanning forward).
bool bidi_step_plain (bidi_iterator *it);
// Step IT forward up to N times so, stopping before a step that needs the
// full rules; how many steps were made.  Every character reached is at
// level 0, resolved left-to-right, but with ONTO_NEWLINE the last may be
// a newline ending the plain text, reached as bidi_move_to_visually_next
// reaches it.
ptrdiff_t bidi_step_plain_run (bidi_iterator *it, ptrdiff_t n, bool onto_newline = false);

// Introspection of the cache, for tests.
ptrdiff_t bidi_cache_used_slots (void);
ptrdiff_t bidi_cache_allocated_slots (void);
int bidi_cache_nesting_depth (void);
