// The buffer record, its text, point and narrowing, markers, and the
// conversion between character and byte positions.
//
// A buffer is a pseudovector: 76 Lisp slots (its name and the values of the
// per-buffer variables), then native fields, then the undo list.  Other
// subsystems read the fields directly, so the order and widths below are
// fixed.
#pragma once

#include <ctime>

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"

struct region_cache;
struct itree_tree;

typedef int64_t modiff_count;

// ---- The text record ----

struct buffer_text
{
  // The storage: text before the gap, the gap, text after it, and one
  // extra NUL byte that anchors searches.
  unsigned char *beg;
  ptrdiff_t gpt;           // gap position, in characters
  ptrdiff_t z;             // end of text, in characters
  ptrdiff_t gpt_byte;      // gap position, in bytes
  ptrdiff_t z_byte;        // end of text, in bytes
  ptrdiff_t gap_size;      // bytes
  modiff_count modiff;          // raised by every change of the text
  modiff_count chars_modiff;    // raised by changes of characters only
  modiff_count save_modiff;     // modiff when last saved or read
  modiff_count overlay_modiff;  // raised by every overlay change
  modiff_count compact;         // modiff at the last compaction
  ptrdiff_t beg_unchanged;      // characters untouched at the start...
  ptrdiff_t end_unchanged;      // ... and at the end, since redisplay looked
  modiff_count unchanged_modified;
  modiff_count overlay_unchanged_modified;
  struct interval *intervals;   // root of the text-property tree
  struct lisp_marker *markers;  // head of the marker chain, newest first
  uint8_t inhibit_shrinking : 1;
  uint8_t redisplay : 1;
};
static_assert (sizeof (buffer_text) == 18 * 8);

// ---- The buffer record ----

struct buffer
{
  vectorlike_header header;

  // Lisp slots, in this order; per-buffer variables live in most of them.
  lisp_value name;
  lisp_value last_name;
  lisp_value filename;
  lisp_value directory;
  lisp_value backed_up;
  lisp_value save_length;
  lisp_value auto_save_file_name;
  lisp_value read_only;
  lisp_value mark;
  lisp_value local_var_alist;
  lisp_value major_mode;
  lisp_value local_minor_modes;
  lisp_value mode_name;
  lisp_value mode_line_format;
  lisp_value header_line_format;
  lisp_value tab_line_format;
  lisp_value keymap;
  lisp_value abbrev_table;
  lisp_value syntax_table;
  lisp_value category_table;
  lisp_value tab_width;
  lisp_value fill_column;
  lisp_value left_margin;
  lisp_value auto_fill_function;
  lisp_value downcase_table;
  lisp_value upcase_table;
  lisp_value case_canon_table;
  lisp_value case_eqv_table;
  lisp_value truncate_lines;
  lisp_value word_wrap;
  lisp_value ctl_arrow;
  lisp_value bidi_display_reordering;
  lisp_value bidi_paragraph_direction;
  lisp_value bidi_paragraph_separate_re;
  lisp_value bidi_paragraph_start_re;
  lisp_value selective_display;
  lisp_value selective_display_ellipses;
  lisp_value overwrite_mode;
  lisp_value abbrev_mode;
  lisp_value display_table;
  lisp_value mark_active;
  lisp_value enable_multibyte_characters;
  lisp_value buffer_file_coding_system;
  lisp_value file_format;
  lisp_value auto_save_file_format;
  lisp_value cache_long_scans;
  lisp_value width_table;
  lisp_value pt_marker;
  lisp_value begv_marker;
  lisp_value zv_marker;
  lisp_value point_before_scroll;
  lisp_value file_truename;
  lisp_value invisibility_spec;
  lisp_value last_selected_window;
  lisp_value display_count;
  lisp_value left_margin_cols;
  lisp_value right_margin_cols;
  lisp_value left_fringe_width;
  lisp_value right_fringe_width;
  lisp_value fringes_outside_margins;
  lisp_value scroll_bar_width;
  lisp_value scroll_bar_height;
  lisp_value vertical_scroll_bar_type;
  lisp_value horizontal_scroll_bar_type;
  lisp_value indicate_empty_lines;
  lisp_value indicate_buffer_boundaries;
  lisp_value fringe_indicator_alist;
  lisp_value fringe_cursor_alist;
  lisp_value display_time;
  lisp_value scroll_up_aggressively;
  lisp_value scroll_down_aggressively;
  lisp_value cursor_type;
  lisp_value extra_line_spacing;
  lisp_value treesit_parser_list;
  lisp_value text_conversion_style;
  lisp_value cursor_in_non_selected_windows;

  // Native fields.
  buffer_text own_text;        // the text of a base buffer
  buffer_text *text;           // own_text, or the base buffer's own_text
  ptrdiff_t pt, pt_byte;
  ptrdiff_t begv, begv_byte;
  ptrdiff_t zv, zv_byte;
  struct buffer *base_buffer;  // the ultimate base of an indirect buffer
  int32_t indirections;        // live indirect buffers; -1 when indirect
  int32_t window_count;        // windows showing it; -1 when indirect
  uint8_t local_flags[50];     // per-buffer index -> has a local value
  struct timespec modtime;     // visited file's time; tv_nsec -2: unknown
  ptrdiff_t modtime_size;      // visited file's size; -1 unknown
  modiff_count auto_save_modified;
  modiff_count display_error_modiff;
  time_t auto_save_failure_time;
  ptrdiff_t last_window_start;
  struct region_cache *newline_cache;
  struct region_cache *width_run_cache;
  struct region_cache *bidi_paragraph_cache;
  uint8_t prevent_redisplay_optimizations_p : 1;
  uint8_t clip_changed : 1;
  uint8_t inhibit_buffer_hooks : 1;
  uint8_t long_line_optimizations_p : 1;
  struct itree_tree *overlays;

  // The per-buffer variable buffer-undo-list: a Lisp value kept after the
  // native words, outside the counted Lisp slots.
  lisp_value undo_list;
};

constexpr int BUFFER_LISP_SLOTS = 76;
constexpr int BUFFER_REST_WORDS = 47;
static_assert (offsetof (buffer, own_text)
               == sizeof (vectorlike_header) + BUFFER_LISP_SLOTS * sizeof (lisp_value));
static_assert (sizeof (buffer)
               == sizeof (vectorlike_header) + (BUFFER_LISP_SLOTS + BUFFER_REST_WORDS) * 8);

// Accessor kept for code that names a Lisp slot through a macro.
#define BVAR(buf, field) ((buf)->field)

inline bool BUFFER_LIVE_P (const buffer *b) { return !NILP (b->name); }
inline buffer *XBUFFER (lisp_value v)
{
  return XPSEUDO<buffer, PVEC_BUFFER> (v);
}
inline lisp_value make_lisp_buffer (const buffer *b) { return make_lisp_vectorlike (b); }
inline void CHECK_BUFFER (lisp_value x) { CHECK_TYPE (BUFFERP (x), Qbufferp, x); }

// The current buffer of the running thread.
#define current_buffer (current_thread->m_current_buffer)

// ---- Positions of the current buffer ----

constexpr ptrdiff_t BEG = 1;
constexpr ptrdiff_t BEG_BYTE = 1;
// Text and gap together stay below this many bytes.
constexpr ptrdiff_t BUF_BYTES_MAX = (ptrdiff_t (1) << 61) - 2;

inline ptrdiff_t PT (void) { return current_buffer->pt; }
inline ptrdiff_t PT_BYTE (void) { return current_buffer->pt_byte; }
inline ptrdiff_t BEGV (void) { return current_buffer->begv; }
inline ptrdiff_t BEGV_BYTE (void) { return current_buffer->begv_byte; }
inline ptrdiff_t ZV (void) { return current_buffer->zv; }
inline ptrdiff_t ZV_BYTE (void) { return current_buffer->zv_byte; }
inline ptrdiff_t GPT (void) { return current_buffer->text->gpt; }
inline ptrdiff_t GPT_BYTE (void) { return current_buffer->text->gpt_byte; }
inline ptrdiff_t Z (void) { return current_buffer->text->z; }
inline ptrdiff_t Z_BYTE (void) { return current_buffer->text->z_byte; }
inline ptrdiff_t GAP_SIZE (void) { return current_buffer->text->gap_size; }
inline modiff_count MODIFF (void) { return current_buffer->text->modiff; }

// ---- Positions of any buffer ----

inline ptrdiff_t BUF_Z (const buffer *b) { return b->text->z; }
inline ptrdiff_t BUF_Z_BYTE (const buffer *b) { return b->text->z_byte; }
inline ptrdiff_t BUF_GPT (const buffer *b) { return b->text->gpt; }
inline ptrdiff_t BUF_GPT_BYTE (const buffer *b) { return b->text->gpt_byte; }
inline ptrdiff_t BUF_GAP_SIZE (const buffer *b) { return b->text->gap_size; }
inline unsigned char *BUF_BEG_ADDR (const buffer *b) { return b->text->beg; }
inline unsigned char *BUF_GPT_ADDR (const buffer *b)
{
  return b->text->beg + b->text->gpt_byte - BEG_BYTE;
}
inline modiff_count BUF_MODIFF (const buffer *b) { return b->text->modiff; }
inline modiff_count BUF_CHARS_MODIFF (const buffer *b) { return b->text->chars_modiff; }
inline modiff_count BUF_SAVE_MODIFF (const buffer *b) { return b->text->save_modiff; }

// Point and narrowing of B: the fields for the current buffer; for another
// buffer its position markers when it has them (they move with edits made
// through its relatives), else the fields.  A position marker that points
// nowhere signals "Marker does not point anywhere".
// Inline, so that the common case, the current buffer, costs no call.
ptrdiff_t marker_position (lisp_value marker);
ptrdiff_t marker_byte_position (lisp_value marker);
// B's own field OWN, else (B not current, keeping its positions in
// markers) the position of MARKER, in bytes when BYTE.
inline ptrdiff_t buf_own_or_marker (const buffer *b, ptrdiff_t own, lisp_value marker, bool byte)
{
  if (b == current_buffer || NILP (marker))
    return own;
  return byte ? marker_byte_position (marker) : marker_position (marker);
}
inline ptrdiff_t BUF_PT (const buffer *b)
{
  return buf_own_or_marker (b, b->pt, b->pt_marker, false);
}
inline ptrdiff_t BUF_PT_BYTE (const buffer *b)
{
  return buf_own_or_marker (b, b->pt_byte, b->pt_marker, true);
}
inline ptrdiff_t BUF_BEGV (const buffer *b)
{
  return buf_own_or_marker (b, b->begv, b->begv_marker, false);
}
inline ptrdiff_t BUF_BEGV_BYTE (const buffer *b)
{
  return buf_own_or_marker (b, b->begv_byte, b->begv_marker, true);
}
inline ptrdiff_t BUF_ZV (const buffer *b)
{
  return buf_own_or_marker (b, b->zv, b->zv_marker, false);
}
inline ptrdiff_t BUF_ZV_BYTE (const buffer *b)
{
  return buf_own_or_marker (b, b->zv_byte, b->zv_marker, true);
}

// The address of byte position POS of B's text.
inline unsigned char *BUF_BYTE_ADDRESS (const buffer *b, ptrdiff_t pos)
{
  const buffer_text *t = b->text;
  return t->beg + pos - BEG_BYTE + (pos < t->gpt_byte ? 0 : t->gap_size);
}
inline unsigned char *BYTE_POS_ADDR (ptrdiff_t pos)
{
  return BUF_BYTE_ADDRESS (current_buffer, pos);
}
inline unsigned char BUF_FETCH_BYTE (const buffer *b, ptrdiff_t pos)
{
  return *BUF_BYTE_ADDRESS (b, pos);
}
inline unsigned char FETCH_BYTE (ptrdiff_t pos) { return *BYTE_POS_ADDR (pos); }

inline bool BUF_MULTIBYTE_P (const buffer *b) { return !NILP (b->enable_multibyte_characters); }

// Set the point fields of B directly.
inline void SET_BUF_PT_BOTH (buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos)
{
  b->pt = charpos;
  b->pt_byte = bytepos;
}
void temp_set_point_both (buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos);
void temp_set_point (buffer *b, ptrdiff_t charpos);

// ---- Per-buffer variables ----

constexpr int MAX_PER_BUFFER_VARS = 50;
extern int last_per_buffer_idx;

// Pseudo buffers: the defaults of per-buffer variables, the local-flag
// index of every slot (a fixnum), and the symbol living in every slot.
extern buffer buffer_defaults;
extern buffer buffer_local_flags;
extern buffer buffer_local_symbols;
extern uint8_t buffer_permanent_local_flags[MAX_PER_BUFFER_VARS];

#define PER_BUFFER_VAR_OFFSET(field) (int (offsetof (buffer, field)))
constexpr int PER_BUFFER_FIRST_OFFSET = sizeof (vectorlike_header);
constexpr int PER_BUFFER_LAST_OFFSET
  = PER_BUFFER_FIRST_OFFSET + (BUFFER_LISP_SLOTS - 1) * int (sizeof (lisp_value));

inline lisp_value *per_buffer_slot (buffer *b, int offset)
{
  return reinterpret_cast<lisp_value *> (reinterpret_cast<char *> (b) + offset);
}
inline lisp_value per_buffer_value (const buffer *b, int offset)
{
  return *reinterpret_cast<const lisp_value *> (reinterpret_cast<const char *> (b) + offset);
}
inline lisp_value per_buffer_default (int offset)
{
  return per_buffer_value (&buffer_defaults, offset);
}
inline lisp_value per_buffer_symbol (int offset)
{
  return per_buffer_value (&buffer_local_symbols, offset);
}
// The local-flag index of the slot at OFFSET: 1 and up for variables that
// may be local, -1 for always-local ones, 0 for slots that are no variable.
inline int per_buffer_idx (int offset)
{
  lisp_value v = per_buffer_value (&buffer_local_flags, offset);
  return NILP (v) ? 0 : int (XFIXNUM (v));
}
inline bool valid_per_buffer_idx (int idx) { return 0 <= idx && idx < last_per_buffer_idx; }
inline bool per_buffer_value_p (const buffer *b, int idx) { return b->local_flags[idx] != 0; }
inline void set_per_buffer_value_p (buffer *b, int idx, bool local)
{
  b->local_flags[idx] = local;
}

// The value of VARIABLE in BUFFER, or Qunbound when it is void there.
lisp_value buffer_local_value (lisp_value variable, lisp_value buffer);

// Per-buffer slot forwarding for the variable machinery: read the slot of
// the current buffer, store into the slot of BUF (the current buffer when
// null) after the type check, and assign with the local-flag rules.
lisp_value buffer_slot_fwd_value (const lisp_fwd *fwd);
void store_buffer_slot_fwd (const lisp_fwd *fwd, lisp_value newval, buffer *buf);
void set_buffer_slot_internal (lisp_value symbol, const lisp_fwd *fwd, lisp_value newval,
                               lisp_value where, set_internal_bind bindflag);
lisp_value buffer_slot_default (const lisp_fwd *fwd);
void set_buffer_slot_default (const lisp_fwd *fwd, lisp_value value);
// For `let': whether a binding of the per-buffer variable FWD binds the
// current buffer's own value (else the default); and, when the binding
// ends, whether WHERE still has a value of its own of SYMBOL to restore.
bool per_buffer_let_binds_local_p (const lisp_fwd *fwd);
bool buffer_local_binding_alive_p (lisp_value symbol, lisp_value where);

// ---- Lifecycle and the buffer list ----

extern lisp_value Vbuffer_alist;
extern lisp_value Vprin1_to_string_buffer;
extern lisp_value QSFundamental;
extern lisp_value last_overlay_modification_hooks;

lisp_value allocate_buffer (void);
void reset_buffer (buffer *b);
// MODE 0 keeps permanent locals, 1 drops every binding at once, 2 drops
// them one by one.
void reset_buffer_local_variables (buffer *b, int mode);
void run_buffer_list_update_hook (buffer *b);
void enlarge_buffer_text (buffer *b, ptrdiff_t delta);
void free_buffer_text (buffer *b);
// A marker's or bignum's position for fix_position, out of line; a
// fixnum, the usual case, costs no call.
ptrdiff_t fix_position_slow (lisp_value pos);
inline ptrdiff_t fix_position (lisp_value pos)
{
  return FIXNUMP (pos) ? XFIXNUM (pos) : fix_position_slow (pos);
}
[[noreturn]] void nsberror (lisp_value spec);
// The live buffer NAME (a buffer or a name) designates; else
// `nsberror', or "Selecting deleted buffer" for a killed one.
buffer *live_buffer_arg (lisp_value name);
// Call FN with ARGS when it is defined; nil otherwise.  For functions of
// the Lisp library and of subsystems that may be absent.
lisp_value call_if_defined (lisp_value fn, ptrdiff_t nargs, lisp_value *args);
void record_buffer (lisp_value buffer);
lisp_value other_buffer_safely (lisp_value buffer);
void compact_buffer (buffer *b);
[[noreturn]] void buffer_overflow (void);

// ---- The current buffer ----

void set_buffer_internal_1 (buffer *b);
void set_buffer_internal_2 (buffer *b);
inline void set_buffer_internal (buffer *b) { set_buffer_internal_1 (b); }
void set_buffer_temp (buffer *b);
void fetch_buffer_markers (buffer *b);
void restore_buffer (lisp_value buffer_or_name);
void set_buffer_if_live (lisp_value buffer);
// Push an unwind record that makes the current buffer current again (if
// still live) when the binding stack unwinds.
void record_unwind_current_buffer (void);
// Push an unwind record that brings point and the current buffer back as
// `save-excursion' does.
void record_unwind_protect_excursion (void);
// The current buffer's narrowing, for save_restriction_restore when the
// binding stack unwinds.
lisp_value save_restriction_save (void);
void save_restriction_restore (lisp_value data);
// Make [BEGV, ZV) the accessible part of B, noting a change of bounds
// for redisplay.
void set_accessible (buffer *b, ptrdiff_t begv, ptrdiff_t begv_byte, ptrdiff_t zv,
                     ptrdiff_t zv_byte);
// Drop every labeled restriction of the current buffer, so that `widen'
// reaches the whole text.
void labeled_restrictions_remove_in_current_buffer (void);
// Narrow to START-END with a restriction labeled LABEL that code run inside
// cannot widen past without the label; the enclosing unbind_to undoes it
// and restores point.
void labeled_narrow_to_region (lisp_value start, lisp_value end, lisp_value label);
// Bounds of the region around POS to which code that runs in a buffer
// with long lines is narrowed: `long-line-optimizations-region-size'
// characters, the start moved back to a line start when one is near.
ptrdiff_t get_large_narrowing_begv (ptrdiff_t pos);
ptrdiff_t get_large_narrowing_zv (ptrdiff_t pos);
// The current buffer and point, for save_excursion_restore when the
// binding stack unwinds.
lisp_value save_excursion_save (void);
void save_excursion_restore (lisp_value saved);
void validate_region (lisp_value *b, lisp_value *e);
ptrdiff_t advance_to_char_boundary (ptrdiff_t byte_pos);
void set_overlays_multibyte (bool multibyte);

// ---- Markers ----

inline lisp_marker *XMARKER (lisp_value v)
{
  return XPSEUDO<lisp_marker, PVEC_MARKER> (v);
}
inline void CHECK_MARKER (lisp_value x) { CHECK_TYPE (MARKERP (x), Qmarkerp, x); }

// A buffer to show instead of BUFFER, found without running any Lisp.
lisp_value other_buffer_natively (lisp_value buffer);
lisp_value build_marker (buffer *b, ptrdiff_t charpos, ptrdiff_t bytepos);
lisp_value set_marker_restricted (lisp_value marker, lisp_value position, lisp_value buffer);
lisp_value set_marker_both (lisp_value marker, lisp_value buffer, ptrdiff_t charpos,
                            ptrdiff_t bytepos);
lisp_value set_marker_restricted_both (lisp_value marker, lisp_value buffer,
                                       ptrdiff_t charpos, ptrdiff_t bytepos);
void unchain_marker (lisp_marker *marker);
void detach_marker (lisp_value marker);
ptrdiff_t marker_position (lisp_value marker);
ptrdiff_t marker_byte_position (lisp_value marker);

ptrdiff_t buf_charpos_to_bytepos (buffer *b, ptrdiff_t charpos);
ptrdiff_t buf_bytepos_to_charpos (buffer *b, ptrdiff_t bytepos);
inline ptrdiff_t CHAR_TO_BYTE (ptrdiff_t charpos)
{
  return buf_charpos_to_bytepos (current_buffer, charpos);
}
inline ptrdiff_t BYTE_TO_CHAR (ptrdiff_t bytepos)
{
  return buf_bytepos_to_charpos (current_buffer, bytepos);
}
void clear_charpos_cache (buffer *b);

void adjust_markers_for_insert (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                                ptrdiff_t to_byte, bool before_markers);
void adjust_markers_for_delete (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                                ptrdiff_t to_byte);
void adjust_markers_for_replace (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t old_chars,
                                 ptrdiff_t old_bytes, ptrdiff_t new_chars,
                                 ptrdiff_t new_bytes);
void adjust_markers_bytepos (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                             ptrdiff_t to_byte, bool to_z);

// ---- For the collector ----

// For a trace hook of buffer records, after the 76 counted Lisp slots
// have been queued: call VISIT on every other Lisp value that B holds (the
// undo list; the base buffer of an indirect buffer, whose text it uses),
// and VISIT_INTERVALS on the text-property tree of a base buffer's text.
// Markers on the chain are not references: see unchain_dead_markers.
void mark_buffer (buffer *b, void (*visit) (lisp_value),
                  void (*visit_intervals) (struct interval *));
// Call VISIT on the Lisp slots of buffer_defaults and buffer_local_symbols,
// which are roots of every collection.
void mark_buffer_roots (void (*visit) (lisp_value));
// After marking and before vector-like objects are swept: drop from every
// marker chain the markers that the collection is about to free.
void unchain_dead_markers (void);
// The number of markers on B's text chain (for tests and benchmarks).
ptrdiff_t buffer_marker_count (const buffer *b);

// ---- Text changes (insdel.cpp) ----

void move_gap_both (ptrdiff_t charpos, ptrdiff_t bytepos);
void make_gap (ptrdiff_t nbytes_added);
void insert_1_both (const char *string, ptrdiff_t nchars, ptrdiff_t nbytes, bool inherit,
                    bool prepare, bool before_markers);
lisp_value del_range_2 (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                        bool ret_string);
lisp_value del_range_1 (ptrdiff_t from, ptrdiff_t to, bool prepare, bool ret_string);
inline void del_range (ptrdiff_t from, ptrdiff_t to) { del_range_1 (from, to, true, false); }
void invalidate_buffer_caches (buffer *b, ptrdiff_t start, ptrdiff_t end);
// Text written straight into the gap by a caller (insdel.cpp, last section).
void insert_from_gap_1 (ptrdiff_t nchars, ptrdiff_t nbytes, bool text_at_gap_tail);
void insert_from_gap (ptrdiff_t nchars, ptrdiff_t nbytes, bool text_at_gap_tail,
                      bool before_markers);
void adjust_after_insert (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                          ptrdiff_t newlen);
void modiff_incr (modiff_count *counter, ptrdiff_t len);

// Text that a converter wrote straight into the current buffer's gap.
// insert_from_gap makes NCHARS characters in NBYTES bytes at the gap's
// start (or its end, with TEXT_AT_GAP_TAIL) part of the text at the gap,
// with undo, markers and properties but no change hooks;
// insert_from_gap_1 does the counting alone.  make_gap_1 enlarges the gap
// of buffer B, which need not be current.
void insert_from_gap_1 (ptrdiff_t nchars, ptrdiff_t nbytes, bool text_at_gap_tail);
void insert_from_gap (ptrdiff_t nchars, ptrdiff_t nbytes, bool text_at_gap_tail,
                      bool before_markers);
void make_gap_1 (buffer *b, ptrdiff_t nbytes);

// Copy NBYTES bytes of text from FROM to TO, converting between the forms
// given by the flags; returns the bytes written.
ptrdiff_t copy_text (const unsigned char *from, unsigned char *to, ptrdiff_t nbytes,
                     bool from_multibyte, bool to_multibyte);
// The text FROM..TO of the current buffer as a string in its form (no
// text properties yet).
lisp_value buffer_substring_both (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to,
                                  ptrdiff_t to_byte);
// Insertion at point of NBYTES bytes in the current buffer's form, with
// the full change protocol.
void insert (const char *text, ptrdiff_t nbytes);
void insert_and_inherit (const char *text, ptrdiff_t nbytes);
void insert_before_markers (const char *text, ptrdiff_t nbytes);
void insert_before_markers_and_inherit (const char *text, ptrdiff_t nbytes);
void insert_string (const char *s);
void insert_char (int c);
void insert_from_string (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte,
                         ptrdiff_t length, ptrdiff_t length_byte, bool inherit);
void insert_from_string_before_markers (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte,
                                        ptrdiff_t length, ptrdiff_t length_byte, bool inherit);
void insert_from_buffer (buffer *buf, ptrdiff_t charpos, ptrdiff_t nchars, bool inherit);
// Deletion with clipping to the accessible region and the change protocol.
void del_range_byte (ptrdiff_t from_byte, ptrdiff_t to_byte);
void del_range_both (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                     bool prepare);
// Whether an error escaped the deletion (which is then caught).
bool safe_del_range (ptrdiff_t from, ptrdiff_t to);
void replace_range (ptrdiff_t from, ptrdiff_t to, lisp_value new_text, bool prepare,
                    bool inherit, bool markers, bool adjust_match_data, bool inhibit_mod_hooks);
void replace_range_2 (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte,
                      const char *ins, ptrdiff_t inschars, ptrdiff_t insbytes, bool markers);

// The modification protocol: the before-change half (PRESERVE, when not
// null, moves with the hooks' edits), an in-place change, the after-change
// half.
void prepare_to_modify_buffer_1 (ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve);
void prepare_to_modify_buffer (ptrdiff_t start, ptrdiff_t end, ptrdiff_t *preserve);
void modify_text (ptrdiff_t start, ptrdiff_t end);
void signal_after_change (ptrdiff_t charpos, ptrdiff_t lendel, ptrdiff_t lenins);

// ---- The undo list (undo.cpp) ----

void record_insert (ptrdiff_t beg, ptrdiff_t length);
void record_delete (ptrdiff_t beg, lisp_value string, bool record_markers);
void record_change (ptrdiff_t beg, ptrdiff_t length);
void record_first_change (void);
void record_property_change (ptrdiff_t beg, ptrdiff_t length, lisp_value prop,
                             lisp_value value, lisp_value buffer);
// Where point was before the last command, and in which buffer; the
// command loop sets them before each command.
void set_point_before_last_command (buffer *b, ptrdiff_t pos);
// Drop old entries of B's undo list by the undo limits.  IN_COLLECTION:
// called from inside a garbage collection, where no Lisp may run, so a
// call of `undo-outer-limit-function' is queued for
// run_pending_undo_outer_limit_calls, which the collector calls once the
// collection is over.
void truncate_undo_list (buffer *b, bool in_collection = false);
void run_pending_undo_outer_limit_calls (void);

// ---- Start-up ----

void init_buffer_once (void);
void init_buffer (void);
