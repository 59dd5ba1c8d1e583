// Mode-line formats: the interpreter that turns a format (strings with
// %-constructs, symbols, lists, `:eval', `:propertize', width limits)
// into glyphs, a frame title, plain bytes or propertized strings, and
// the decoder of the %-constructs.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "redisplay_output/xdisp_mode.h"
#include "buffers/buffer.h"
#include "buffers/indent.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "coding_systems/coding.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_kboard.h"
#include "command_loop/minibuf.h"
#include "display_layout/display_iter.h"
#include "display_layout/glyph_matrix.h"
#include "searching/search.h"
#include "frames_windows/window.h"
#include "lisp_objects/held_bytes.h"
#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "terminals/terminal.h"

// ---- The engine's state ----

int mode_line_target = MODE_LINE_DISPLAY;
char *mode_line_noprop_buf, *mode_line_noprop_ptr, *mode_line_noprop_buf_end;
bool line_number_displayed;

static lisp_value mode_line_string_face, mode_line_string_face_prop;
static lisp_value mode_line_proptrans_alist;
// What a format too deep or invalid shows; made once.
static lisp_value Vmode_line_too_deep, Vmode_line_invalid;

// Format nesting deeper than this shows "*too-deep*".
constexpr int MAX_MODE_DEPTH = 100;
// The propertized-copy cache keeps this many entries.
constexpr int PROPTRANS_KEEP = 51;

static void
grow_noprop_buf (ptrdiff_t need)
{
  ptrdiff_t used = mode_line_noprop_ptr - mode_line_noprop_buf;
  ptrdiff_t size = mode_line_noprop_buf_end - mode_line_noprop_buf;
  if (size - used >= need)
    return;
  mode_line_noprop_buf = static_cast<char *> (
    xpalloc (mode_line_noprop_buf, &size, need - (size - used), -1, 1));
  mode_line_noprop_ptr = mode_line_noprop_buf + used;
  mode_line_noprop_buf_end = mode_line_noprop_buf + size;
}

static void
ensure_noprop_buf (void)
{
  if (!mode_line_noprop_buf)
    {
      mode_line_noprop_buf = static_cast<char *> (xmalloc (100));
      mode_line_noprop_ptr = mode_line_noprop_buf;
      mode_line_noprop_buf_end = mode_line_noprop_buf + 100;
    }
}

ptrdiff_t
mode_line_noprop_length (void)
{
  ensure_noprop_buf ();
  return mode_line_noprop_ptr - mode_line_noprop_buf;
}

void
mode_line_noprop_reserve (ptrdiff_t nbytes)
{
  ensure_noprop_buf ();
  grow_noprop_buf (nbytes);
}

// Append NBYTES bytes of TEXT, at most PRECISION columns of them (no
// limit when PRECISION <= 0), then spaces up to FIELD_WIDTH columns.
static int
store_noprop_bytes (const unsigned char *text, ptrdiff_t nbytes, int field_width, int precision)
{
  ensure_noprop_buf ();
  ptrdiff_t nchars = 0, used_bytes = nbytes;
  ptrdiff_t n = c_string_width (text, nbytes, precision, &nchars, &used_bytes);
  grow_noprop_buf (used_bytes);
  memcpy (mode_line_noprop_ptr, text, size_t (used_bytes));
  mode_line_noprop_ptr += used_bytes;
  if (field_width > 0 && n < field_width)
    {
      grow_noprop_buf (field_width - n);
      memset (mode_line_noprop_ptr, ' ', size_t (field_width - n));
      mode_line_noprop_ptr += field_width - n;
      n = field_width;
    }
  return int (n);
}

int
store_mode_line_noprop (const char *text, int field_width, int precision)
{
  return store_noprop_bytes (reinterpret_cast<const unsigned char *> (text),
                             ptrdiff_t (strlen (text)), field_width, precision);
}

// ---- Propertized output ----

// The MODE_LINE_STRING target writes its text into one byte buffer, in
// multibyte form, and notes the character ranges that take properties;
// `format-mode-line' makes one string of it at the end.  Nested uses
// stack: each takes what was written after the lengths it found.
//
// The buffer keeps its room between uses.  Its pieces are mostly a few
// bytes: they are copied in line, which costs less than a library call.
class mode_line_bytes
{
public:
  size_t size () const { return size_; }
  const char *data () const { return buf_; }
  // Forget the bytes after the first N.
  void truncate (size_t n)
  {
    eassert (n <= size_);
    size_ = n;
  }
  void append (const char *p, size_t n)
  {
    char *d = room (n);
    // Two moves that overlap in the middle.
    if (n >= 8 && n <= 16)
      {
        memcpy (d, p, 8);
        memcpy (d + n - 8, p + n - 8, 8);
      }
    else if (n >= 4 && n < 8)
      {
        memcpy (d, p, 4);
        memcpy (d + n - 4, p + n - 4, 4);
      }
    else if (n >= 2 && n < 4)
      {
        memcpy (d, p, 2);
        memcpy (d + n - 2, p + n - 2, 2);
      }
    else if (n == 1)
      *d = *p;
    else
      memcpy (d, p, n);
    size_ += n;
  }
  void append (size_t n, char c)
  {
    memset (room (n), c, n);
    size_ += n;
  }
  void push_back (char c)
  {
    *room (1) = c;
    size_++;
  }

private:
  // Where N more bytes go.
  char *room (size_t n)
  {
    if (n > room_ - size_)
      {
        ptrdiff_t room = ptrdiff_t (room_);
        buf_ = static_cast<char *> (xpalloc (buf_, &room, ptrdiff_t (n - (room_ - size_)), -1, 1));
        room_ = size_t (room);
      }
    return buf_ + size_;
  }

  char *buf_ = nullptr;
  size_t size_ = 0, room_ = 0;
};
static mode_line_bytes mode_line_text;
static ptrdiff_t mode_line_text_chars;
// Some piece came from a multibyte string (the result is multibyte);
// some piece held raw bytes (written as raw-byte characters).
enum : int
{
  TEXT_MULTIBYTE = 1,
  TEXT_RAW = 2,
};
static int mode_line_text_flags;
// The ranges with properties, SPAN_SLOTS slots each: start and end
// characters in the text, a string whose properties the range copies
// (or nil) and the character there, and properties added on top (or nil).
static lisp_value mode_line_spans;
static ptrdiff_t mode_line_span_count;
constexpr int SPAN_SLOTS = 5;

static void
note_span (ptrdiff_t start, ptrdiff_t end, lisp_value source, ptrdiff_t source_start,
           lisp_value props)
{
  ptrdiff_t size = ASIZE (mode_line_spans);
  if ((mode_line_span_count + 1) * SPAN_SLOTS > size)
    {
      lisp_value bigger = make_vector (2 * size, Qnil);
      for (ptrdiff_t i = 0; i < size; i++)
        ASET (bigger, i, AREF (mode_line_spans, i));
      mode_line_spans = bigger;
    }
  ptrdiff_t i = mode_line_span_count++ * SPAN_SLOTS;
  ASET (mode_line_spans, i, make_fixnum (start));
  ASET (mode_line_spans, i + 1, make_fixnum (end));
  ASET (mode_line_spans, i + 2, source);
  ASET (mode_line_spans, i + 3, make_fixnum (source_start));
  ASET (mode_line_spans, i + 4, props);
}

// Append the NBYTES bytes of unibyte TEXT that is not all ASCII: its
// bytes above 127 become raw-byte characters.
static void
append_raw_mode_line_text (const unsigned char *text, ptrdiff_t nbytes)
{
  for (ptrdiff_t i = 0; i < nbytes; i++)
    if (text[i] < 0x80)
      mode_line_text.push_back (char (text[i]));
    else
      {
        unsigned char buf[MAX_MULTIBYTE_LENGTH];
        int len = CHAR_STRING (BYTE8_TO_CHAR (text[i]), buf);
        for (int k = 0; k < len; k++)
          mode_line_text.push_back (char (buf[k]));
        mode_line_text_flags |= TEXT_RAW;
      }
}

// How the bytes of a piece of text read: ASCII is known to be ASCII,
// UNIBYTE may hold raw bytes, MULTIBYTE is in the internal form.
enum class text_form : unsigned char
{
  ascii,
  unibyte,
  multibyte,
};

static text_form
string_form (bool multibyte)
{
  return multibyte ? text_form::multibyte : text_form::unibyte;
}

// Append NCHARS characters (NBYTES bytes) of TEXT in FORM.  Every piece
// of text goes through here: the common one, ASCII, takes no more than a
// copy.
[[gnu::always_inline]] static inline void
append_mode_line_text (const unsigned char *text, ptrdiff_t nbytes, ptrdiff_t nchars,
                       text_form form)
{
  if (form == text_form::multibyte)
    mode_line_text_flags |= TEXT_MULTIBYTE;
  if (form != text_form::unibyte || bytes_ascii_p (text, nbytes))
    mode_line_text.append (reinterpret_cast<const char *> (text), size_t (nbytes));
  else
    append_raw_mode_line_text (text, nbytes);
  mode_line_text_chars += nchars;
}

// PROPS with the string face added to its `face': the string face alone
// when PROPS has none, else the list (PROPS' face, string face).
static lisp_value
add_string_face (lisp_value props)
{
  lisp_value face = Fplist_get (props, Qface, Qnil);
  props = Fcopy_sequence (props);
  if (NILP (face))
    face = mode_line_string_face;
  else
    face = list2 (face, mode_line_string_face);
  return Fplist_put (props, Qface, face, Qnil);
}

// store_string_piece for a piece that is cut, padded or propertized.
static int
store_string_piece_general (const unsigned char *text, ptrdiff_t nbytes, ptrdiff_t nchars,
                            text_form form, lisp_value source, ptrdiff_t source_start,
                            int field_width, int precision, lisp_value props)
{
  ptrdiff_t len = nchars;
  if (precision > 0 && len > precision)
    {
      len = precision;
      if (form != text_form::multibyte)
        nbytes = len;
      else
        {
          ptrdiff_t b = 0;
          for (ptrdiff_t i = 0; i < len; i++)
            b += std::max (BYTES_BY_CHAR_HEAD (text[b]), 1);
          nbytes = b;
        }
    }
  // The text first: TEXT may be a string's own bytes.
  ptrdiff_t start = mode_line_text_chars;
  if (len > 0)
    append_mode_line_text (text, nbytes, len, form);
  bool own_props = STRINGP (source) && string_intervals (source);
  if (!own_props)
    source = Qnil;
  if (!NILP (mode_line_string_face))
    {
      if (NILP (props) && own_props)
        props = Ftext_properties_at (make_fixnum (source_start), source);
      lisp_value face = Fplist_get (props, Qface, Qnil);
      face = NILP (face) ? mode_line_string_face : list2 (face, mode_line_string_face);
      props = list2 (Qface, face);
    }
  if (len > 0 && (own_props || !NILP (props)))
    note_span (start, start + len, source, source_start, props);
  if (field_width > len)
    {
      ptrdiff_t pad = field_width - len;
      mode_line_text.append (size_t (pad), ' ');
      mode_line_text_chars += pad;
      if (!NILP (props))
        note_span (start + len, start + len + pad, Qnil, 0, props);
      len += pad;
    }
  return int (len);
}

// Append the NCHARS characters (NBYTES bytes) of TEXT, at most PRECISION
// of them when PRECISION > 0, then spaces up to FIELD_WIDTH characters.
// They keep the properties of SOURCE from character SOURCE_START (when
// SOURCE is a string) and take PROPS on top; the string face joins in.
// The characters added.
[[gnu::always_inline]] static inline int
store_string_piece (const unsigned char *text, ptrdiff_t nbytes, ptrdiff_t nchars,
                    text_form form, lisp_value source, ptrdiff_t source_start,
                    int field_width, int precision, lisp_value props)
{
  // Most pieces are text alone: nothing to pad or propertize, and
  // nothing to cut but whole bytes.
  if (NILP (props) && NILP (mode_line_string_face)
      && !(STRINGP (source) && string_intervals (source)))
    {
      if (precision > 0 && nchars > precision && form != text_form::multibyte)
        nchars = nbytes = precision;
      if ((precision <= 0 || nchars <= precision) && field_width <= nchars)
        {
          append_mode_line_text (text, nbytes, nchars, form);
          return int (nchars);
        }
    }
  return store_string_piece_general (text, nbytes, nchars, form, source, source_start,
                                     field_width, precision, props);
}

int
store_mode_line_string (const char *text, lisp_value lisp_string, bool copy_string,
                        int field_width, int precision, lisp_value props)
{
  (void) copy_string;  // the text is always copied
  if (!text)
    return store_string_piece (SDATA (lisp_string), SBYTES (lisp_string), SCHARS (lisp_string),
                               string_form (STRING_MULTIBYTE (lisp_string)), lisp_string, 0,
                               field_width, precision, props);
  ptrdiff_t len = ptrdiff_t (strlen (text));
  if (NILP (props))
    props = mode_line_string_face_prop;
  else if (!NILP (mode_line_string_face))
    props = add_string_face (props);
  // The face is settled: the piece must not merge it again.
  lisp_value face = mode_line_string_face;
  mode_line_string_face = Qnil;
  int n = store_string_piece (reinterpret_cast<const unsigned char *> (text), len, len,
                              text_form::unibyte, Qnil, 0, field_width, precision, props);
  mode_line_string_face = face;
  return n;
}

// The ranges of one string being made, kept to save allocating them
// anew; the plists stay reachable from the spans.
static std::vector<property_range> mode_line_ranges;

// The text written since START_BYTES and START_CHARS, with its
// properties from span START_SPAN on.
static lisp_value
mode_line_text_string (ptrdiff_t start_bytes, ptrdiff_t start_chars, ptrdiff_t start_span)
{
  const char *bytes = mode_line_text.data () + start_bytes;
  ptrdiff_t nbytes = ptrdiff_t (mode_line_text.size ()) - start_bytes;
  ptrdiff_t nchars = mode_line_text_chars - start_chars;
  lisp_value str;
  if (mode_line_text_flags & TEXT_MULTIBYTE)
    str = make_multibyte_string (bytes, nchars, nbytes);
  else if (mode_line_text_flags & TEXT_RAW)
    {
      std::string raw (bytes, size_t (nbytes));
      ptrdiff_t len = str_as_unibyte (reinterpret_cast<unsigned char *> (raw.data ()), nbytes);
      str = make_unibyte_string (raw.data (), len);
    }
  else
    str = make_unibyte_string (bytes, nbytes);
  // Ranges that only add properties make the fresh string's tree in one
  // go; one that copies a source string's goes the general way.
  std::vector<property_range> &ranges = mode_line_ranges;
  ranges.clear ();
  for (ptrdiff_t k = start_span; k < mode_line_span_count; k++)
    {
      ptrdiff_t i = k * SPAN_SLOTS;
      if (!NILP (AREF (mode_line_spans, i + 2)))
        break;
      ranges.push_back ({ XFIXNUM (AREF (mode_line_spans, i)) - start_chars,
                          XFIXNUM (AREF (mode_line_spans, i + 1)) - start_chars,
                          AREF (mode_line_spans, i + 4) });
    }
  if (ptrdiff_t (ranges.size ()) == mode_line_span_count - start_span)
    {
      add_text_properties_to_fresh_string (str, ranges.data (), ptrdiff_t (ranges.size ()));
      return str;
    }
  for (ptrdiff_t k = start_span; k < mode_line_span_count; k++)
    {
      ptrdiff_t i = k * SPAN_SLOTS;
      ptrdiff_t start = XFIXNUM (AREF (mode_line_spans, i)) - start_chars;
      ptrdiff_t end = XFIXNUM (AREF (mode_line_spans, i + 1)) - start_chars;
      lisp_value source = AREF (mode_line_spans, i + 2);
      lisp_value props = AREF (mode_line_spans, i + 4);
      if (STRINGP (source))
        {
          ptrdiff_t from = XFIXNUM (AREF (mode_line_spans, i + 3));
          lisp_value list = text_property_list (source, make_fixnum (from),
                                                make_fixnum (from + end - start), Qnil);
          add_text_properties_from_list (str, list, make_fixnum (start - from));
        }
      if (!NILP (props))
        Fadd_text_properties (make_fixnum (start), make_fixnum (end), props, str);
    }
  return str;
}

lisp_value
move_elt_to_front (lisp_value elt, lisp_value list)
{
  lisp_value prev = Qnil;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    {
      maybe_quit ();
      if (EQ (tail, elt))
        {
          if (NILP (prev))
            return list;
          XSETCDR (prev, XCDR (tail));
          XSETCDR (tail, list);
          return tail;
        }
      prev = tail;
      if (EQ (XCDR (tail), list))
        break;
    }
  return list;
}

// ---- Save and restore ----

// What a use of the interpreter changes and gives back when it ends, by
// a normal return or a non-local exit: the engine's output state, the
// current buffer and the selected window, and point in the buffer of the
// target frame's selected window.  The record lives in the frame of the
// function that formats; its unwinder ends the use.
//
// Point can move only when Lisp runs or another window is selected, and
// most formats do neither: point is noted in a marker, which follows it
// through edits, only just before one of those (mode_line_may_move_point).
struct mode_line_use
{
  // The engine's state.
  int target;
  ptrdiff_t noprop_length;
  size_t text_bytes;
  ptrdiff_t text_chars, span_count;
  int text_flags;
  bool restore_proptrans;
  lisp_value proptrans, string_face, string_face_prop;
  // The buffer and window to make current again, nil when none.
  lisp_value old_buffer, old_window;
  // The target frame's selected window and its buffer, nil when none.
  lisp_value target_window, target_buffer;
  // Point in TARGET_BUFFER once noted, else nil.
  lisp_value point;
  // A kboard was pushed for the use.
  bool pop_kboard;
};

// The point marker of an ended use, kept out of any buffer to be used
// again; nil when none.
static lisp_value spare_point_marker;

static void end_mode_line_use (void *arg);

// Start the use U: note the engine's state and what TARGET_FRAME (when
// not null), OBUF (when not null) and OWIN (when not nil) must get back,
// and the proptrans cache too when SAVE_PROPTRANS.
static void
begin_mode_line_use (mode_line_use *u, struct frame *target_frame, struct buffer *obuf,
                     lisp_value owin, bool save_proptrans)
{
  u->target = mode_line_target;
  u->noprop_length = mode_line_noprop_length ();
  u->text_bytes = mode_line_text.size ();
  u->text_chars = mode_line_text_chars;
  u->span_count = mode_line_span_count;
  u->text_flags = mode_line_text_flags;
  u->restore_proptrans = save_proptrans;
  u->proptrans = mode_line_proptrans_alist;
  u->string_face = mode_line_string_face;
  u->string_face_prop = mode_line_string_face_prop;
  u->old_buffer = obuf ? make_lisp_vectorlike (obuf) : Qnil;
  u->old_window = owin;
  u->target_window = u->target_buffer = u->point = Qnil;
  if (target_frame)
    {
      u->target_window = target_frame->selected_window;
      if (WINDOW_LIVE_P (u->target_window))
        u->target_buffer = XWINDOW (u->target_window)->buffer;
    }
  u->pop_kboard = false;
  record_unwind_protect_ptr (end_mode_line_use, u);
}

// The innermost use of the running thread: its newest record on the
// thread's own binding stack, where Lisp run by another thread cannot
// leave one behind.  Null when none.
static mode_line_use *
innermost_mode_line_use (void)
{
  for (specpdl_entry *p = specpdl_ptr; p > specpdl;)
    {
      --p;
      if (p->hdr.kind == SPECPDL_UNWIND_PTR && p->unwind_ptr.func == end_mode_line_use)
        return static_cast<mode_line_use *> (p->unwind_ptr.arg);
    }
  return nullptr;
}

// Note point for the innermost use, before something that may move it.
static void
mode_line_may_move_point (void)
{
  mode_line_use *u = innermost_mode_line_use ();
  if (!u || !NILP (u->point) || !BUFFERP (u->target_buffer))
    return;
  struct buffer *b = XBUFFER (u->target_buffer);
  if (MARKERP (spare_point_marker))
    {
      u->point = spare_point_marker;
      spare_point_marker = Qnil;
      set_marker_both (u->point, u->target_buffer, BUF_PT (b), BUF_PT_BYTE (b));
    }
  else
    u->point = build_marker (b, BUF_PT (b), BUF_PT_BYTE (b));
}

// The unwinder of a use: give back what begin_mode_line_use noted.
static void
end_mode_line_use (void *arg)
{
  mode_line_use *u = static_cast<mode_line_use *> (arg);
  if (u->pop_kboard)
    {
      u->pop_kboard = false;
      pop_kboard ();
    }

  mode_line_target = u->target;
  mode_line_noprop_ptr = mode_line_noprop_buf + u->noprop_length;
  mode_line_text.truncate (u->text_bytes);
  mode_line_text_chars = u->text_chars;
  mode_line_text_flags = u->text_flags;
  // Drop what the spans held, so that it can be collected.
  for (ptrdiff_t i = u->span_count * SPAN_SLOTS; i < mode_line_span_count * SPAN_SLOTS; i++)
    ASET (mode_line_spans, i, Qnil);
  mode_line_span_count = u->span_count;
  if (u->restore_proptrans)
    mode_line_proptrans_alist = u->proptrans;
  mode_line_string_face = u->string_face;
  mode_line_string_face_prop = u->string_face_prop;

  lisp_value old_window = u->old_window, target_window = u->target_window;
  // The common use, on the selected window of the selected frame, with
  // nothing run that could move point: the window and its buffer are
  // as they were, and point too.
  if (NILP (u->point) && BASE_EQ (old_window, selected_window)
      && BASE_EQ (target_window, old_window) && BUFFERP (u->old_buffer)
      && BUFFER_LIVE_P (XBUFFER (u->old_buffer)))
    {
      XBUFFER (u->target_buffer)->point_before_scroll = Qnil;
      set_buffer_internal (XBUFFER (u->old_buffer));
      return;
    }
  if (WINDOW_LIVE_P (old_window))
    {
      if (WINDOW_LIVE_P (target_window)
          && !EQ (XWINDOW (target_window)->frame, XWINDOW (old_window)->frame))
        Fselect_window (target_window, Qt);
      // Selecting the window still selected only makes its buffer current.
      if (EQ (old_window, selected_window))
        set_buffer_internal (XBUFFER (XWINDOW (old_window)->buffer));
      else
        Fselect_window (old_window, Qt);
      lisp_value buffer = u->target_buffer, point = u->point;
      if (WINDOW_LIVE_P (target_window) && BUFFERP (buffer) && BUFFER_LIVE_P (XBUFFER (buffer))
          && (NILP (point) || XMARKER (point)->buffer))
        {
          struct buffer *b = XBUFFER (buffer);
          // Point still where it was (always so when it was never noted):
          // going there would only forget the point before a scroll, which
          // is done here without the move.
          if (NILP (point) || marker_position (point) == BUF_PT (b))
            b->point_before_scroll = Qnil;
          else
            {
              struct buffer *old = current_buffer;
              set_buffer_internal (b);
              Fgoto_char (point);
              set_buffer_internal (old);
            }
        }
    }
  if (MARKERP (u->point))
    {
      unchain_marker (XMARKER (u->point));
      spare_point_marker = u->point;
    }
  if (BUFFERP (u->old_buffer) && BUFFER_LIVE_P (XBUFFER (u->old_buffer)))
    set_buffer_internal (XBUFFER (u->old_buffer));
}

// ---- Safe evaluation ----

static lisp_value
safe_set_text_properties_1 (ptrdiff_t nargs, lisp_value *args)
{
  return Fset_text_properties (args[1], args[2], args[3], args[4]);
}

static lisp_value
safe_set_text_properties_handler (lisp_value error, ptrdiff_t nargs, lisp_value *args)
{
  add_to_log ("Error during redisplay: %S signaled %S", Flist (nargs, args), error);
  return Qnil;
}

lisp_value
safe_set_text_properties (lisp_value *args)
{
  lisp_value call[] = { Qset_text_properties, args[0], args[1], args[2], args[3] };
  return internal_condition_case_n (safe_set_text_properties_1, 5, call, Qt,
                                    safe_set_text_properties_handler);
}

// ---- The %-constructs ----

static const char lots_of_dashes[] = "--------------------------------------------------"
                                     "--------------------------------------------------"
                                     "----------------------------------------";
static_assert (sizeof lots_of_dashes == 141);
static const char power_letter[] = { 0, 'k', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y', 'R', 'Q' };

// The most bytes that a number takes with its decimal: the digits of the
// largest intmax_t are 19.
constexpr int MAX_NUMBER_BYTES = 24;

// Append the bytes that WRITE puts at the address it is given (at most
// MAX_NUMBER_BYTES, their count returned), right-aligned in WIDTH
// columns.  They go in place, moved right in the rare case of padding: a
// copy of a few bytes from elsewhere costs a library call.
template <typename Write>
static void
append_right_aligned (mode_spec_text &out, int width, Write write)
{
  char *d = out.tail (size_t (std::max (width, MAX_NUMBER_BYTES)));
  int len = write (d);
  if (len < width)
    {
      memmove (d + (width - len), d, size_t (len));
      memset (d, ' ', size_t (width - len));
      len = width;
    }
  out.commit (size_t (len));
}

// Q right-aligned in WIDTH columns (at least one).
static void
pint2str (mode_spec_text &out, int width, intmax_t q)
{
  append_right_aligned (out, width, [q] (char *d) {
    return int (std::to_chars (d, d + MAX_NUMBER_BYTES, q > 0 ? q : 0).ptr - d);
  });
}

// The size Q in human-readable form: three significant figures at most
// and a letter for the power of 1000.
static void
pint2hrstr (mode_spec_text &out, int width, intmax_t q)
{
  if (q < 0)
    q = 0;
  int exponent = 0, decimal = -1;
  intmax_t remainder = 0;
  while (q >= 1000)
    {
      remainder = q % 1000;
      q /= 1000;
      exponent++;
    }
  if (exponent > 0)
    {
      if (q <= 9)
        {
          decimal = int (remainder / 100);
          if (remainder % 100 >= 50)
            {
              if (decimal < 9)
                decimal++;
              else
                {
                  q++;
                  decimal = q == 10 ? -1 : 0;
                }
            }
        }
      else if (remainder >= 500)
        {
          if (q < 999)
            q++;
          else
            {
              q = 1;
              exponent++;
              decimal = 0;
            }
        }
    }
  int length = decimal >= 0 ? 3 : q < 10 ? 1 : q < 100 ? 2 : 3;
  append_right_aligned (out, std::max (width, length), [&] (char *d) {
    char *end = std::to_chars (d, d + MAX_NUMBER_BYTES - 2, q).ptr;
    if (decimal >= 0)
      {
        *end++ = '.';
        *end++ = char ('0' + decimal);
      }
    return int (end - d);
  });
  if (exponent > 0 && exponent < int (sizeof power_letter))
    out += power_letter[exponent];
}

// The percentage of A in D, below 100.
static int
percent99 (ptrdiff_t a, ptrdiff_t d)
{
  if (d <= 0)
    return 0;
  double p = (double (d) - 1 + 100.0 * double (a)) / double (d);
  return int (std::min (p, 99.0));
}

static void
append_percent (mode_spec_text &out, const char *prefix, int p)
{
  char buf[32];
  snprintf (buf, sizeof buf, "%s%2d%%", prefix, p);
  out += buf;
}

// Append the end-of-line mnemonic EOL: a string's bytes, a character in
// multibyte form, anything else marked invalid.
static void
append_eol_mnemonic (mode_spec_text &out, lisp_value eol)
{
  if (STRINGP (eol))
    out.append (SSDATA (eol), size_t (SBYTES (eol)));
  else if (CHARACTERP (eol))
    {
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      int len = CHAR_STRING (int (XFIXNAT (eol)), buf);
      out.append (reinterpret_cast<char *> (buf), size_t (len));
    }
  else
    out += "(*invalid*)";
}

void
decode_mode_spec_coding (lisp_value coding_system, mode_spec_text &out, bool eol_flag)
{
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  lisp_value spec = NILP (coding_system) ? Qnil : coding_system_spec (coding_system);
  lisp_value eol = Veol_mnemonic_undecided;
  if (NILP (spec))
    out += multibyte ? '-' : ' ';
  else
    {
      lisp_value attrs = AREF (spec, 0);
      lisp_value mnemonic = AREF (attrs, coding_attr_mnemonic);
      if (multibyte && CHARACTERP (mnemonic))
        {
          unsigned char buf[MAX_MULTIBYTE_LENGTH];
          int len = CHAR_STRING (int (XFIXNAT (mnemonic)), buf);
          out.append (reinterpret_cast<char *> (buf), size_t (len));
        }
      else
        out += ' ';
      lisp_value eol_type = AREF (spec, 2);
      if (NILP (eol_type) || VECTORP (eol_type))
        eol = Veol_mnemonic_undecided;
      else if (EQ (eol_type, Qunix))
        eol = Veol_mnemonic_unix;
      else if (EQ (eol_type, Qdos))
        eol = Veol_mnemonic_dos;
      else
        eol = Veol_mnemonic_mac;
    }
  if (eol_flag)
    append_eol_mnemonic (out, eol);
}

// The coding system of a terminal's coding record, nil when it has none.
static lisp_value
terminal_coding_symbol (const coding_system *coding)
{
  return coding && coding->id >= 0 ? coding_registry_key (coding->id) : Qnil;
}

// The text for %l: the line of point, counted from the window's base line.
static void
decode_line_number (mode_spec_text &out, struct window *w, struct buffer *b, int width)
{
  auto placeholder = [&] {
    if (width > 2)
      out.append (size_t (width - 2), ' ');
    out += "??";
  };
  bool own_buffer = EQ (w->buffer, make_lisp_vectorlike (b));
  ptrdiff_t startpos = BEGV (), startpos_byte = BEGV_BYTE ();
  if (own_buffer)
    {
      ptrdiff_t top = marker_position (w->start), top_byte = marker_byte_position (w->start);
      if (top_byte >= BEGV_BYTE () && top_byte <= ZV_BYTE ())
        startpos = top, startpos_byte = top_byte;
    }
  if (w->base_line_pos == -1
      || (FIXNUMP (Vline_number_display_limit) && ZV () - BEGV () > XFIXNUM (Vline_number_display_limit)))
    {
      placeholder ();
      return;
    }

  ptrdiff_t line, linepos, linepos_byte;
  if (own_buffer && w->base_line_number > 0 && w->base_line_pos > 0
      && w->base_line_pos <= startpos)
    {
      line = w->base_line_number;
      linepos = w->base_line_pos;
      linepos_byte = buf_charpos_to_bytepos (b, linepos);
    }
  else
    {
      line = 1;
      linepos = BEGV ();
      linepos_byte = BEGV_BYTE ();
    }
  ptrdiff_t junk;
  // The base line is mostly the window start itself: nothing to count.
  ptrdiff_t nlines = linepos_byte < startpos_byte
                       ? display_count_lines (linepos_byte, startpos_byte, startpos, &junk)
                       : 0;
  ptrdiff_t topline = line + nlines;

  if (own_buffer)
    {
      int height = w->total_lines;
      if (startpos == BEGV ())
        {
          w->base_line_number = topline;
          w->base_line_pos = BEGV ();
        }
      else if (nlines < height + 25 || nlines > height * 3 + 50 || linepos == BEGV ())
        {
          ptrdiff_t limit = BEGV (), limit_byte = BEGV_BYTE ();
          ptrdiff_t dist = 0;
          if (line_number_display_limit_width >= 0)
            {
              ptrdiff_t span = ptrdiff_t (height) * 2 + 30;
              if (__builtin_mul_overflow (ptrdiff_t (line_number_display_limit_width), span, &dist))
                dist = PTRDIFF_MAX;
            }
          if (startpos - dist > limit)
            {
              limit = startpos - dist;
              limit_byte = CHAR_TO_BYTE (limit);
            }
          ptrdiff_t position;
          ptrdiff_t back = display_count_lines (startpos_byte, limit_byte,
                                                -(ptrdiff_t (height) * 2 + 30), &position);
          if (position == limit_byte && limit == startpos - dist)
            {
              w->base_line_number = 0;
              w->base_line_pos = -1;
              placeholder ();
              return;
            }
          w->base_line_number = topline - back;
          w->base_line_pos = BYTE_TO_CHAR (position);
        }
    }

  // From the window start to point; a repeated request for the same
  // start and unchanged text counts only from the point counted last.
  ptrdiff_t from_byte = startpos_byte, from_line = topline;
  if (own_buffer && w->point_line_start == startpos && w->point_line_modiff == BUF_MODIFF (b)
      && w->point_line_topline == topline && w->point_line_byte >= startpos_byte
      && w->point_line_byte <= PT_BYTE ())
    {
      from_byte = w->point_line_byte;
      from_line = w->point_line_number;
    }
  ptrdiff_t count = display_count_lines (from_byte, PT_BYTE (), PT (), &junk);
  if (own_buffer)
    {
      w->point_line_start = startpos;
      w->point_line_modiff = BUF_MODIFF (b);
      w->point_line_topline = topline;
      w->point_line_byte = PT_BYTE ();
      w->point_line_number = from_line + count;
    }
  line_number_displayed = true;
  pint2str (out, width, from_line + count);
}

// decode_mode_spec for the constructs that show a flag of the current
// buffer or one of its strings, in the caller's frame: they are most of a
// usual mode line, and the call of the whole decoder would cost more than
// they do.  False, with OUT and *STRING untouched, for any other construct.
[[gnu::always_inline]] static inline bool
decode_buffer_mode_spec (int c, mode_spec_text &out, lisp_value *string)
{
  struct buffer *b = current_buffer;
  auto modified = [b] { return BUF_MODIFF (b) > BUF_SAVE_MODIFF (b); };
  auto read_only = [b] { return !NILP (BVAR (b, read_only)); };
  // The text is the string's; the caller copies it only where it must.
  auto from_string = [&] (lisp_value s) {
    out.clear ();
    *string = s;
  };
  switch (c)
    {
    case '*':
      out.assign (1, read_only () ? '%' : modified () ? '*' : '-');
      break;
    case '+':
      out.assign (1, modified () ? '*' : read_only () ? '%' : '-');
      break;
    case '&':
      out.assign (1, modified () ? '*' : '-');
      break;
    case '%':
      out.assign (1, '%');
      break;
    case 'b':
      from_string (BVAR (b, name));
      return true;
    case 'f':
      from_string (STRINGP (BVAR (b, filename)) ? BVAR (b, filename) : Qnil);
      return true;
    case 'm':
      from_string (STRINGP (BVAR (b, mode_name)) ? BVAR (b, mode_name) : Qnil);
      return true;
    default:
      return false;
    }
  *string = Qnil;
  return true;
}

// decode_mode_spec for every other construct.
static void
decode_other_mode_spec (struct window *w, int c, int field_width, mode_spec_text &out,
                        lisp_value *string)
{
  out.clear ();
  *string = Qnil;
  struct frame *f = WINDOW_XFRAME (w);
  struct buffer *b = current_buffer;
  auto from_string = [&] (lisp_value s) { *string = s; };
  // Worked out only by the constructs that use them: most use none.
  auto width = [&] { return std::min (field_width, 4 * std::max (f->total_cols, 1)); };

  switch (c)
    {
    case '[':
    case ']':
      {
        intmax_t depth = command_loop_level + minibuf_level;
        if (depth > 5)
          out = c == '[' ? "[[[... " : " ...]]]";
        else
          out.assign (size_t (std::max<intmax_t> (depth, 0)), char (c));
        break;
      }
    case '-':
      if (mode_line_target == MODE_LINE_NOPROP || mode_line_target == MODE_LINE_STRING)
        out = "--";
      else if (field_width >= 1 && field_width <= 141)
        out = lots_of_dashes;
      else
        out.assign (size_t (std::max (4 * f->total_cols - 1, 0)), '-');
      break;
    case '@':
      {
        lisp_value dir = BVAR (b, directory);
        lisp_value remote = Qnil;
        if (STRINGP (dir))
          {
            mode_line_may_move_point ();
            specpdl_ref count = inhibit_garbage_collection ();
            remote = dsafe_call1 (Qfile_remote_p, dir);
            unbind_to (count, Qnil);
          }
        out = NILP (remote) ? "-" : "@";
        break;
      }
    case 'c':
    case 'C':
      if (mode_line_target != MODE_LINE_TITLE)
        {
          ptrdiff_t col = current_column ();
          w->column_number_displayed = col;
          pint2str (out, width (), col + (c == 'C'));
        }
      break;
    case 'e':
      break;
    case 'F':
      {
        // The bytes alone: the title's multibyteness is judged by them.
        lisp_value title = get_frame_param (f, Qtitle);
        if (STRINGP (title))
          out.assign (SSDATA (title), size_t (SBYTES (title)));
        else if (FRAME_WINDOW_P (f) && !f->explicit_name)
          out = "Tolva";
        else if (STRINGP (f->name))
          out.assign (SSDATA (f->name), size_t (SBYTES (f->name)));
        break;
      }
    case 'i':
      pint2str (out, width (), ZV () - BEGV ());
      break;
    case 'I':
      pint2hrstr (out, width (), ZV () - BEGV ());
      break;
    case 'l':
      if (mode_line_target != MODE_LINE_TITLE)
        decode_line_number (out, w, b, width ());
      break;
    case 'n':
      if (BEGV () > BEG || ZV () < Z ())
        out = " Narrow";
      break;
    case 'p':
    case 'P':
    case 'o':
    case 'q':
      {
        ptrdiff_t top = EQ (w->buffer, make_lisp_vectorlike (b)) ? marker_position (w->start) : BEGV ();
        ptrdiff_t bot = Z () - w->window_end_pos;
        ptrdiff_t begv = BEGV (), zv = ZV ();
        if (c == 'p')
          {
            if (w->window_end_pos <= Z () - zv)
              out = top <= begv ? "All" : "Bottom";
            else if (top <= begv)
              out = "Top";
            else
              append_percent (out, "", percent99 (top - begv, zv - begv));
          }
        else if (c == 'P')
          {
            if (zv <= bot)
              out = top <= begv ? "All" : "Bottom";
            else
              append_percent (out, top <= begv ? "Top" : "", percent99 (bot - begv, zv - begv));
          }
        else if (c == 'o')
          {
            if (zv <= bot)
              out = top <= begv ? "All" : "Bottom";
            else if (top <= begv)
              out = "Top";
            else
              append_percent (out, "",
                              percent99 (top - begv, (top - begv) + (zv - bot)));
          }
        else
          {
            if (top <= begv && zv <= bot)
              out = "All   ";
            else
              {
                int t = top <= begv ? 0 : percent99 (top - begv, zv - begv);
                int u = zv <= bot ? 100 : percent99 (bot - begv, zv - begv);
                char buf[48];
                if (t == u)
                  snprintf (buf, sizeof buf, "%d%%", t);
                else
                  snprintf (buf, sizeof buf, "%d-%d%%", t, u);
                out = buf;
              }
          }
        break;
      }
    case 's':
      {
        lisp_value process = Fget_buffer_process (make_lisp_vectorlike (b));
        if (NILP (process))
          out = "no process";
        else
          {
            lisp_value status = Fprocess_status (process);
            from_string (SYMBOLP (status) ? SYMBOL_NAME (status) : build_string (""));
          }
        break;
      }
    case 'z':
    case 'Z':
      {
        if (!FRAME_WINDOW_P (f))
          {
            terminal *t = frame_terminal (f);
            decode_mode_spec_coding (t ? terminal_coding_symbol (t->keyboard_coding) : Qnil, out,
                                     false);
            decode_mode_spec_coding (t ? terminal_coding_symbol (t->terminal_coding) : Qnil, out,
                                     false);
          }
        decode_mode_spec_coding (BVAR (b, buffer_file_coding_system), out, c == 'Z');
        break;
      }
    default:
      break;
    }
}

// The text of the %-construct C with field width FIELD_WIDTH in W (the
// current buffer is W's) into OUT; a construct that shows a Lisp string
// whole leaves OUT empty and sets *STRING to that string, else nil.
[[gnu::always_inline]] static inline void
decode_mode_spec (struct window *w, int c, int field_width, mode_spec_text &out, lisp_value *string)
{
  if (!decode_buffer_mode_spec (c, out, string))
    decode_other_mode_spec (w, c, field_width, out, string);
}

// ---- The interpreter ----

static lisp_value
symbol_value_or_unbound (lisp_value sym, bool *bound)
{
  lisp_value v = find_symbol_value (sym);
  *bound = !BASE_EQ (v, Qunbound);
  return v;
}

// Whether PROPS is a short proper list of pairs of distinct properties
// and values, so that adding it gives the same as setting it.
static bool
is_even_plist (lisp_value props)
{
  lisp_value keys[8];
  int n = 0;
  lisp_value tail = props;
  for (; CONSP (tail) && CONSP (XCDR (tail)); tail = XCDR (XCDR (tail)))
    {
      if (n == int (std::size (keys))
          || std::find_if (keys, keys + n, [&] (lisp_value k) { return EQ (k, XCAR (tail)); })
               != keys + n)
        return false;
      keys[n++] = XCAR (tail);
    }
  return NILP (tail);
}

// The string to output for ELT under PROPS and RISKY: ELT itself or a
// cached copy with the properties replaced.
static lisp_value
propertize_for_mode_line (lisp_value elt, lisp_value props, bool risky)
{
  lisp_value oprops = Ftext_properties_at (make_fixnum (0), elt);
  if (!NILP (Fequal (props, oprops)) && !risky)
    return elt;
  if (!NILP (oprops) && !risky)
    {
      lisp_value merged = Fcopy_sequence (oprops);
      for (lisp_value tail = props; CONSP (tail) && CONSP (XCDR (tail));
           tail = XCDR (XCDR (tail)))
        merged = Fplist_put (merged, XCAR (tail), XCAR (XCDR (tail)), Qnil);
      props = merged;
    }
  lisp_value entry = Fassoc (elt, mode_line_proptrans_alist, Qnil);
  if (CONSP (entry) && !NILP (Fequal (props, XCDR (entry))))
    {
      mode_line_proptrans_alist = move_elt_to_front (entry, mode_line_proptrans_alist);
      return XCAR (entry);
    }
  if (!NILP (entry))
    mode_line_proptrans_alist = Fdelq (entry, mode_line_proptrans_alist);
  lisp_value copy = Fcopy_sequence (elt);
  lisp_value args[] = { make_fixnum (0), make_fixnum (SCHARS (copy)), props, copy };
  // An error is logged, in a buffer that may be the one whose point the
  // use gives back.
  mode_line_may_move_point ();
  safe_set_text_properties (args);
  mode_line_proptrans_alist = Fcons (Fcons (copy, props), mode_line_proptrans_alist);
  lisp_value tem = Fnthcdr (make_fixnum (PROPTRANS_KEEP - 1), mode_line_proptrans_alist);
  if (CONSP (tem))
    XSETCDR (tem, Qnil);
  return copy;
}

// The form of text from a %-construct with no Lisp string behind it:
// multibyte when its bytes form valid multibyte text.
static inline text_form
decoded_text_form (const mode_spec_text &text)
{
  const auto *bytes = reinterpret_cast<const unsigned char *> (text.data ());
  ptrdiff_t nchars, nbytes, len = ptrdiff_t (text.size ());
  if (bytes_ascii_p (bytes, len))
    return text_form::ascii;
  parse_str_as_multibyte (bytes, len, &nchars, &nbytes);
  return nbytes == len && nchars != len ? text_form::multibyte : text_form::unibyte;
}

// The characters and bytes of the run of NCHARS characters (NBYTES
// bytes) at S that fit in PREC columns (PREC > 0), into *MCHARS and
// *MBYTES.
static void
fit_run (const unsigned char *s, ptrdiff_t nbytes, ptrdiff_t nchars, int prec,
         ptrdiff_t *mchars, ptrdiff_t *mbytes)
{
  // Printable ASCII takes a column a character unless a display table
  // says otherwise.
  if (std::all_of (s, s + nbytes, [] (unsigned char b) { return b >= ' ' && b < 0x7f; })
      && NILP (current_display_table ()))
    *mchars = *mbytes = std::min (nchars, ptrdiff_t (prec));
  else
    c_string_width (s, nbytes, prec, mchars, mbytes);
}

// The field width given by the digits at S[*I] (none: 0); *I moves past
// them.
static int
construct_width (const unsigned char *s, ptrdiff_t *i)
{
  int width = 0;
  for (; s[*i] >= '0' && s[*i] <= '9'; ++*i)
    width = std::min (width * 10 + (s[*i] - '0'), INT_MAX / 10);
  return width;
}

// Append to the propertized output a %-construct's text, SPEC or the
// string FROM when not nil, in WIDTH columns and at most PREC, with the
// properties PROPS.  The characters added.
[[gnu::always_inline]] static inline int
store_construct_piece (const mode_spec_text &spec, lisp_value from, int width, int prec,
                       lisp_value props)
{
  text_form form = NILP (from) ? decoded_text_form (spec) : string_form (STRING_MULTIBYTE (from));
  const auto *text = reinterpret_cast<const unsigned char *> (spec.data ());
  ptrdiff_t nbytes = ptrdiff_t (spec.size ()), nchars;
  if (STRINGP (from))
    text = SDATA (from), nbytes = SBYTES (from), nchars = SCHARS (from);
  else
    nchars = form == text_form::multibyte ? multibyte_chars_in_text (text, nbytes) : nbytes;
  return store_string_piece (text, nbytes, nchars, form, Qnil, 0, width, prec, props);
}

// A copy of a string's bytes made only when needed, in the holder's own
// storage.  std::optional would do, but it clears its whole storage
// first, which costs more than the rest of a short format string.
class lazily_held_bytes
{
public:
  lazily_held_bytes () = default;
  lazily_held_bytes (const lazily_held_bytes &) = delete;
  lazily_held_bytes &operator= (const lazily_held_bytes &) = delete;
  ~lazily_held_bytes ()
  {
    if (held_)
      held_->~held_bytes ();
  }
  explicit operator bool () const { return held_; }
  // Copy STRING's bytes, when none are held yet; the copy.
  const unsigned char *hold (lisp_value string)
  {
    eassert (!held_);
    held_ = new (storage_) held_bytes (string);
    return held_->data ();
  }

private:
  held_bytes *held_ = nullptr;
  alignas (held_bytes) unsigned char storage_[sizeof (held_bytes)];
};

// Whether the %-construct C can run Lisp: `M' interprets a whole format,
// `:eval' and all, and `@' asks Lisp whether a directory is remote.
static bool
construct_runs_lisp (int c)
{
  return c == 'M' || c == '@';
}

// display_mode_element for the string ELT: its text as it is when
// LITERAL, else with its %-constructs decoded.  The columns produced.
// Kept out of line: its frame and saved registers would otherwise burden
// every level of a format's nesting.
[[gnu::noinline]] static int
display_mode_string (display_iterator *it, int depth, int field_width, int precision,
                     lisp_value elt, lisp_value props, bool risky, bool literal)
{
  // The target stays for the whole call: a nested use restores it.
  const int target = mode_line_target;
  int n = 0;
  // Properties the whole of ELT takes instead of its own, where that
  // saves a propertized copy.
  lisp_value override = Qnil;
  if (SCHARS (elt) > 0 && (!NILP (props) || risky))
    {
      if (target == MODE_LINE_NOPROP || target == MODE_LINE_TITLE)
        ;  // the bytes are the same either way
      else if (target == MODE_LINE_STRING && !risky && !string_intervals (elt)
               && is_even_plist (props))
        override = props;
      else
        elt = propertize_for_mode_line (elt, props, risky);
    }

  if (literal)
    {
      int prec = precision - n;
      switch (target)
        {
        case MODE_LINE_NOPROP:
        case MODE_LINE_TITLE:
          n += store_noprop_bytes (SDATA (elt), SBYTES (elt), -1, prec);
          break;
        case MODE_LINE_STRING:
          n += store_string_piece (SDATA (elt), SBYTES (elt), SCHARS (elt),
                                   string_form (STRING_MULTIBYTE (elt)), elt, 0, 0, prec,
                                   override);
          break;
        case MODE_LINE_DISPLAY:
          n += display_string (nullptr, elt, Qnil, 0, 0, it, 0, prec, 0,
                               STRING_MULTIBYTE (elt));
          break;
        }
    }
  else
    {
      // One look at the whole string spares one at each run of it.
      bool multibyte = STRING_MULTIBYTE (elt);
      text_form form = multibyte                                ? text_form::multibyte
                       : bytes_ascii_p (SDATA (elt), SBYTES (elt)) ? text_form::ascii
                                                                 : text_form::unibyte;
      // The bytes walked: the string's own while nothing can run Lisp,
      // a copy from the first construct that can (Lisp may move the
      // string's data or change it) and throughout on the display
      // target, where making glyphs can.  Most formats never copy.
      lazily_held_bytes held;
      const unsigned char *s = target == MODE_LINE_DISPLAY ? held.hold (elt) : SDATA (elt);
      ptrdiff_t i = 0, charpos = 0;
      // The text of the %-construct at hand.
      mode_spec_text spec;
      // The common case first, in a loop of its own: propertized output
      // of a unibyte string without properties of its own, and no face
      // to add.  Its pieces take OVERRIDE or nothing.  It stops where
      // Lisp may run; the general loop goes on from there.
      if (target == MODE_LINE_STRING && !multibyte && NILP (mode_line_string_face)
          && !string_intervals (elt))
        while ((precision <= 0 || n < precision) && s[i])
          {
            ptrdiff_t run = i;
            while (s[i] && s[i] != '%')
              i++;
            if (i > run)
              {
                ptrdiff_t nchars = i - run, mchars = nchars, mbytes = nchars;
                int prec = precision - n;
                if (prec > 0)
                  fit_run (s + run, nchars, nchars, prec, &mchars, &mbytes);
                n += store_string_piece (s + run, mbytes, mchars, form, Qnil, 0, 0, 0, override);
                charpos = i;
                continue;
              }
            ptrdiff_t j = i + 1;
            int spec_width = construct_width (s, &j);
            int c = s[j];
            if (c == 0 || construct_runs_lisp (c))
              break;
            i = charpos = j + 1;
            if (field_width - n > 0 && spec_width > field_width - n)
              spec_width = field_width - n;
            lisp_value from;
            decode_mode_spec (it->w, c, spec_width, spec, &from);
            n += store_construct_piece (spec, from, spec_width, precision - n, override);
          }
      while ((precision <= 0 || n < precision) && s[i]
             && (target != MODE_LINE_DISPLAY
                 || it->current_x < it->last_visible_x))
        {
          ptrdiff_t run_byte = i, run_char = charpos;
          // Runs between constructs are a few bytes: a plain loop
          // costs less than a library call.
          if (!multibyte)
            {
              while (s[i] && s[i] != '%')
                i++;
              charpos += i - run_byte;
            }
          else
            while (s[i] && s[i] != '%')
              {
                i += std::max (BYTES_BY_CHAR_HEAD (s[i]), 1);
                charpos++;
              }
          if (charpos > run_char)
            {
              int prec = precision - n;
              ptrdiff_t nchars = charpos - run_char, nbytes = i - run_byte;
              // Under a precision, the characters that fit in it.
              ptrdiff_t mchars = nchars, mbytes = nbytes;
              if (prec > 0 && target != MODE_LINE_NOPROP && target != MODE_LINE_TITLE)
                fit_run (s + run_byte, nbytes, nchars, prec, &mchars, &mbytes);
              switch (target)
                {
                case MODE_LINE_NOPROP:
                case MODE_LINE_TITLE:
                  n += store_noprop_bytes (s + run_byte, nbytes, 0, prec);
                  break;
                case MODE_LINE_STRING:
                  n += store_string_piece (s + run_byte, mbytes, mchars, form,
                                           NILP (override) ? elt : Qnil, run_char, 0, 0,
                                           override);
                  break;
                case MODE_LINE_DISPLAY:
                  n += display_string (nullptr, elt, Qnil, 0, run_char, it, 0, int (mchars), 0,
                                       multibyte);
                  break;
                }
              continue;
            }

          // A %-construct: field width digits, then its letter.
          i++, charpos++;
          ptrdiff_t percent_pos = charpos;
          ptrdiff_t digits = i;
          int spec_width = construct_width (s, &i);
          charpos += i - digits;
          if (field_width - n > 0 && spec_width > field_width - n)
            spec_width = field_width - n;
          int prec = precision - n;
          int c = s[i];
          if (c == 0)
            break;
          i += multibyte ? std::max (BYTES_BY_CHAR_HEAD (s[i]), 1) : 1;
          charpos++;
          if (!held && construct_runs_lisp (c))
            s = held.hold (elt);
          if (c == 'M')
            {
              n += display_mode_element (it, depth, spec_width, prec, Vglobal_mode_string,
                                         props, risky);
              continue;
            }
          lisp_value from;
          decode_mode_spec (it->w, c, spec_width, spec, &from);
          // Propertized output copies a Lisp string's text itself;
          // the other targets take it as NUL-terminated bytes that
          // do not move while glyphs are made.
          if (STRINGP (from) && target != MODE_LINE_STRING)
            spec.assign (SSDATA (from), size_t (SBYTES (from)));
          switch (target)
            {
            case MODE_LINE_NOPROP:
            case MODE_LINE_TITLE:
              n += store_noprop_bytes (reinterpret_cast<const unsigned char *> (spec.data ()),
                                       ptrdiff_t (spec.size ()), spec_width, prec);
              break;
            case MODE_LINE_STRING:
              {
                lisp_value pprops = override;
                if (NILP (pprops) && string_intervals (elt))
                  pprops = Ftext_properties_at (make_fixnum (percent_pos), elt);
                n += store_construct_piece (spec, from, spec_width, prec, pprops);
                break;
              }
            case MODE_LINE_DISPLAY:
              {
                bool spec_multibyte = NILP (from) ? decoded_text_form (spec) == text_form::multibyte
                                                  : STRING_MULTIBYTE (from);
                // The glyphs of a %-construct lead back to it: a click
                // there finds the format string and the construct.
                glyph_row *row = it->glyph_row;
                int before = row ? row->area_used[TEXT_AREA] : 0;
                n += display_string (spec.c_str (), from, elt, percent_pos, 0, it,
                                     spec_width, prec, 0, spec_multibyte);
                for (int k = before; row && k < row->area_used[TEXT_AREA]; k++)
                  {
                    row->area_start[TEXT_AREA][k].object = elt;
                    row->area_start[TEXT_AREA][k].charpos = percent_pos;
                  }
                break;
              }
            }
        }
    }
  return n;
}

// display_mode_element for ELT inside an element at DEPTH.  A string, the
// most common child, that takes no padding goes straight to the string
// walker: the interpreter's own call would only pass it on.
static inline int
display_mode_child (display_iterator *it, int depth, int field_width, int precision,
                    lisp_value elt, lisp_value props, bool risky)
{
  if (STRINGP (elt) && field_width <= 0 && depth <= MAX_MODE_DEPTH)
    return display_mode_string (it, depth + 1, field_width, precision, elt, props, risky, false);
  return display_mode_element (it, depth, field_width, precision, elt, props, risky);
}

int
display_mode_element (display_iterator *it, int depth, int field_width, int precision,
                      lisp_value elt, lisp_value props, bool risky)
{
  int n = 0;
  bool literal = false;

tail_recurse:
  if (depth > MAX_MODE_DEPTH)
    {
      elt = Vmode_line_too_deep;
      literal = false;
    }
  depth++;

  if (STRINGP (elt))
    n = display_mode_string (it, depth, field_width, precision, elt, props, risky, literal);
  else if (SYMBOLP (elt))
    {
      if (NILP (Fget (elt, Qrisky_local_variable)))
        risky = true;
      bool bound;
      lisp_value value = symbol_value_or_unbound (elt, &bound);
      if (bound)
        {
          if (STRINGP (value))
            {
              elt = value;
              literal = true;
              goto tail_recurse;
            }
          if (!EQ (value, elt))
            {
              elt = value;
              literal = false;
              goto tail_recurse;
            }
        }
    }
  else if (CONSP (elt))
    {
      lisp_value car = XCAR (elt);
      if (EQ (car, QCeval))
        {
          if (!risky && CONSP (XCDR (elt)))
            {
              mode_line_may_move_point ();
              lisp_value spec = dsafe_eval (XCAR (XCDR (elt)), dsafe_quit::inhibited);
              if (!FRAME_LIVE_P (it->f))
                signal_error (":eval deleted the frame being displayed", elt);
              n += display_mode_child (it, depth, field_width - n, precision - n, spec, props,
                                       false);
            }
        }
      else if (EQ (car, QCpropertize))
        {
          if (!risky && CONSP (XCDR (elt)))
            n += display_mode_child (it, depth, field_width - n, precision - n,
                                     XCAR (XCDR (elt)), XCDR (XCDR (elt)), false);
        }
      else if (SYMBOLP (car))
        {
          lisp_value rest = XCDR (elt);
          if (!CONSP (rest))
            {
              elt = Vmode_line_invalid;
              literal = false;
              goto tail_recurse;
            }
          bool bound;
          lisp_value value = symbol_value_or_unbound (car, &bound);
          if (bound && !NILP (value))
            {
              elt = XCAR (rest);
              literal = false;
              goto tail_recurse;
            }
          rest = XCDR (rest);
          if (!NILP (rest))
            {
              if (!CONSP (rest))
                {
                  elt = Vmode_line_invalid;
                  literal = false;
                  goto tail_recurse;
                }
              elt = XCAR (rest);
              literal = false;
              goto tail_recurse;
            }
        }
      else if (FIXNUMP (car))
        {
          intmax_t lim64 = XFIXNUM (car);
          int lim = int (std::clamp<intmax_t> (lim64, INT_MIN + 1, INT_MAX));
          elt = XCDR (elt);
          if (lim < 0)
            precision = precision <= 0 ? -lim : std::min (precision, -lim);
          else if (lim > 0)
            {
              if (precision > 0)
                lim = std::min (precision, lim);
              field_width = std::max (lim, field_width);
            }
          literal = false;
          goto tail_recurse;
        }
      else if (STRINGP (car) || CONSP (car))
        {
          // A list of elements; a circular one ends at the first repeat.
          // Short lists are checked by a scan, long ones by a set.
          intptr_t seen[32];
          size_t nseen = 0;
          std::optional<std::unordered_set<intptr_t>> seen_set;
          for (lisp_value tail = elt; CONSP (tail); tail = XCDR (tail))
            {
              if (precision > 0 && n >= precision)
                break;
              intptr_t key = XLI (tail);
              if (std::find (seen, seen + nseen, key) != seen + nseen)
                break;
              if (nseen < std::size (seen))
                seen[nseen++] = key;
              else if (!(seen_set ? *seen_set : seen_set.emplace ()).insert (key).second)
                break;
              bool last = !CONSP (XCDR (tail));
              n += display_mode_child (it, depth, last ? field_width - n : 0, precision - n,
                                       XCAR (tail), props, risky);
            }
        }
    }
  else
    {
      elt = Vmode_line_invalid;
      literal = false;
      goto tail_recurse;
    }

  // Pad to the field width.
  if (field_width > 0 && n < field_width)
    {
      switch (mode_line_target)
        {
        case MODE_LINE_NOPROP:
        case MODE_LINE_TITLE:
          n += store_mode_line_noprop ("", field_width - n, 0);
          break;
        case MODE_LINE_STRING:
          n += store_mode_line_string ("", Qnil, false, field_width - n, 0, Qnil);
          break;
        case MODE_LINE_DISPLAY:
          n += display_string ("", Qnil, Qnil, 0, 0, it, field_width - n, 0, 0, 0);
          break;
        }
    }
  return n;
}

// ---- format-mode-line ----

// The basic face for FACE as `format-mode-line' takes it.
static int
mode_line_face_id (lisp_value face, lisp_value window)
{
  if (NILP (face) || EQ (face, Qdefault))
    return DEFAULT_FACE_ID;
  if (EQ (face, Qt))
    return EQ (window, selected_window) ? MODE_LINE_ACTIVE_FACE_ID : MODE_LINE_INACTIVE_FACE_ID;
  if (EQ (face, Qmode_line_active))
    return MODE_LINE_ACTIVE_FACE_ID;
  if (EQ (face, Qmode_line_inactive))
    return MODE_LINE_INACTIVE_FACE_ID;
  if (EQ (face, Qheader_line_active))
    return HEADER_LINE_ACTIVE_FACE_ID;
  if (EQ (face, Qheader_line_inactive))
    return HEADER_LINE_INACTIVE_FACE_ID;
  if (EQ (face, Qtab_line))
    return TAB_LINE_FACE_ID;
  if (EQ (face, Qtab_bar))
    return TAB_BAR_FACE_ID;
  if (EQ (face, Qtool_bar))
    return TOOL_BAR_FACE_ID;
  return DEFAULT_FACE_ID;
}

// An iterator that the non-display targets use only for its window and
// frame.
void
init_mode_line_iterator (display_iterator *it, struct window *w)
{
  memset (static_cast<void *> (it), 0, sizeof *it);
  it->w = w;
  it->f = WINDOW_XFRAME (w);
  it->window = make_lisp_vectorlike (w);
  it->string = it->object = it->from_overlay = it->dp = Qnil;
}

// An iterator of the non-display targets, one for each level of nesting,
// cleared once and used again: clearing a whole iterator for every call
// would cost more than the formatting.
class mode_line_iterator_lease
{
public:
  explicit mode_line_iterator_lease (struct window *w)
  {
    if (pool_.size () <= depth_)
      {
        pool_.emplace_back (new display_iterator);
        init_mode_line_iterator (pool_.back ().get (), w);
      }
    it_ = pool_[depth_++].get ();
    it_->w = w;
    it_->f = WINDOW_XFRAME (w);
    it_->window = make_lisp_vectorlike (w);
  }
  mode_line_iterator_lease (const mode_line_iterator_lease &) = delete;
  mode_line_iterator_lease &operator= (const mode_line_iterator_lease &) = delete;
  ~mode_line_iterator_lease () { depth_--; }
  display_iterator *get () const { return it_; }

private:
  static inline std::vector<std::unique_ptr<display_iterator>> pool_;
  static inline size_t depth_ = 0;
  display_iterator *it_;
};

DEFUN ("format-mode-line", Fformat_mode_line, Sformat_mode_line, 1, 4, 0,
       doc: /* Format a string out of a mode line format specification.
First arg FORMAT specifies the mode line format (see `mode-line-format'
for details) to use.

By default, the format is evaluated for the currently selected window.

Optional second arg FACE specifies the face property to put on all
characters for which no face is specified.  The value nil means the
default face.  The value t means whatever face the window's mode line
currently uses (either `mode-line' or `mode-line-inactive',
depending on whether the window is the selected window or not).
An integer value means the value string has no text
properties.

Optional third and fourth args WINDOW and BUFFER specify the window
and buffer to use as the context for the formatting (defaults
are the selected window and the WINDOW's buffer).  */)
  (lisp_value format, lisp_value face, lisp_value window, lisp_value buffer)
{
  if (NILP (window))
    window = selected_window;
  if (!WINDOWP (window))
    wrong_type_argument (Qwindowp, window);
  struct window *w = XWINDOW (window);
  if (NILP (buffer))
    buffer = w->buffer;
  CHECK_BUFFER (buffer);
  if (!BUFFER_LIVE_P (XBUFFER (buffer)))
    error ("Attempt to format a mode line for a dead buffer");
  if (NILP (format) || noninteractive_flag)
    return empty_unibyte_string;
  if (!WINDOW_LIVE_P (window))
    return empty_unibyte_string;

  bool no_props = FIXNUMP (face);
  int face_id = mode_line_face_id (face, window);

  specpdl_ref count = SPECPDL_INDEX ();
  mode_line_use use;
  begin_mode_line_use (&use, XFRAME (w->frame), current_buffer, selected_window, true);
  mode_line_proptrans_alist = Qnil;
  // Selecting the selected window again would only make its buffer
  // current, which the next line does over.
  if (!EQ (window, selected_window))
    {
      mode_line_may_move_point ();
      Fselect_window (window, Qt);
    }
  set_buffer_internal (XBUFFER (buffer));

  mode_line_iterator_lease lease (w);
  display_iterator *it = lease.get ();
  it->base_face_id = face_id;

  if (EQ (w->buffer, buffer)
      && (current_buffer->clip_changed
          || current_buffer->text->beg_unchanged < w->base_line_pos))
    w->base_line_number = 0;

  ptrdiff_t start_length = 0;
  if (no_props)
    {
      mode_line_target = MODE_LINE_NOPROP;
      mode_line_string_face_prop = Qnil;
      start_length = mode_line_noprop_length ();
    }
  else
    {
      mode_line_target = MODE_LINE_STRING;
      mode_line_string_face = face;
      mode_line_string_face_prop = NILP (face) ? Qnil : list2 (Qface, face);
    }

  terminal *t = frame_terminal (XFRAME (w->frame));
  if (t && t->kboard)
    {
      push_kboard (t->kboard);
      use.pop_kboard = true;
    }
  ptrdiff_t text_bytes = ptrdiff_t (mode_line_text.size ()), text_chars = mode_line_text_chars;
  ptrdiff_t spans = mode_line_span_count;
  mode_line_text_flags = 0;
  display_mode_element (it, 0, 0, 0, format, Qnil, false);

  lisp_value str;
  if (no_props)
    str = make_string (mode_line_noprop_buf + start_length,
                       (mode_line_noprop_ptr - mode_line_noprop_buf) - start_length);
  else
    str = mode_line_text_string (text_bytes, text_chars, spans);
  return unbind_to (count, str);
}

// ---- Registration ----

void
xdisp_register_mode_lines (void)
{
  DEFSYM (QCeval, ":eval");
  DEFSYM (QCpropertize, ":propertize");
  DEFSYM (Qrisky_local_variable, "risky-local-variable");
  DEFSYM (Qfile_remote_p, "file-remote-p");
  DEFSYM (Qset_text_properties, "set-text-properties");
  DEFSYM (Qmode_line_active, "mode-line-active");
  DEFSYM (Qmode_line_inactive, "mode-line-inactive");
  DEFSYM (Qheader_line_active, "header-line-active");
  DEFSYM (Qheader_line_inactive, "header-line-inactive");
  DEFSYM (Qtab_line, "tab-line");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qtitle, "title");
  DEFSYM (Qunix, "unix");
  DEFSYM (Qdos, "dos");
  DEFSYM (Qlong, "long");
  DEFSYM (Qparent_frame, "parent-frame");

  mode_line_spans = make_vector (16 * SPAN_SLOTS, Qnil);
  staticpro (&mode_line_spans);
  mode_line_string_face = mode_line_string_face_prop = Qnil;
  staticpro (&mode_line_string_face);
  staticpro (&mode_line_string_face_prop);
  mode_line_proptrans_alist = Qnil;
  staticpro (&mode_line_proptrans_alist);
  spare_point_marker = Qnil;
  staticpro (&spare_point_marker);
  Vmode_line_too_deep = build_pure_c_string ("*too-deep*");
  staticpro (&Vmode_line_too_deep);
  Vmode_line_invalid = build_pure_c_string ("*invalid*");
  staticpro (&Vmode_line_invalid);

  defsubr (&Sformat_mode_line);
}

// ---- Mode, header and tab lines ----

// Show STRING in IT's row with its runs of spaces cut to one.
static void
display_compacted (display_iterator *it, lisp_value string)
{
  ptrdiff_t nchars = SCHARS (string);
  ptrdiff_t run_start = 0;
  for (ptrdiff_t i = 1; i < nchars; i++)
    if (EQ (Faref (string, make_fixnum (i)), make_fixnum (' '))
        && EQ (Faref (string, make_fixnum (i - 1)), make_fixnum (' ')))
      {
        display_string (nullptr, string, Qnil, 0, run_start, it, 0, int (i - run_start), 0, -1);
        while (i < nchars - 1 && EQ (Faref (string, make_fixnum (i)), make_fixnum (' ')))
          i++;
        run_start = i;
      }
  if (run_start < nchars)
    display_string (nullptr, string, Qnil, 0, run_start, it, 0, 0, 0, -1);
}

int
display_mode_line (struct window *w, int face_id, lisp_value format)
{
  glyph_matrix *m = w->desired_matrix;
  if (!m || m->nrows == 0)
    return 0;
  bool tab_line = face_id == TAB_LINE_FACE_ID;
  bool header_line = face_id == HEADER_LINE_ACTIVE_FACE_ID
                     || face_id == HEADER_LINE_INACTIVE_FACE_ID;
  glyph_row *row = tab_line ? MATRIX_ROW (m, 0)
                   : header_line ? MATRIX_ROW (m, m->has_tab_line ? 1 : 0)
                                 : MATRIX_MODE_LINE_ROW (m);
  display_iterator it;
  init_iterator (&it, w, -1, -1, row, face_id);
  row->enabled = false;
  prepare_desired_row (w, row, true);
  row->mode_line = true;
  if (tab_line)
    {
      row->tab_line = true;
      m->has_tab_line = true;
    }
  else if (header_line)
    m->has_header_line = true;
  it.paragraph_embedding = L2R;

  specpdl_ref count = SPECPDL_INDEX ();
  mode_line_use use;
  begin_mode_line_use (&use, nullptr, nullptr, Qnil, false);
  terminal *t = frame_terminal (WINDOW_XFRAME (w));
  if (t && t->kboard)
    {
      push_kboard (t->kboard);
      use.pop_kboard = true;
    }
  record_unwind_save_match_data ();

  if (NILP (Vmode_line_compact) || tab_line || header_line)
    {
      mode_line_target = MODE_LINE_DISPLAY;
      display_mode_element (&it, 0, 0, 0, format, Qnil, false);
    }
  else
    {
      lisp_value string = Fformat_mode_line (format, Qnil, Qnil, Qnil);
      if (EQ (Vmode_line_compact, Qlong) && w->total_cols >= SCHARS (string))
        display_string (nullptr, string, Qnil, 0, 0, &it, 0, 0, 0, -1);
      else
        display_compacted (&it, string);
    }
  unbind_to (count, Qnil);

  // Spaces in the line's face to the window's edge.
  display_string (" ", Qnil, Qnil, 0, 0, &it, 10000, -1, -1, 0);
  row->height = std::max (row->height, 1);
  row->full_width = true;
  row->continued = row->truncated_left = row->truncated_right = false;
  return row->height;
}

// ---- Frame titles ----

void
gui_consider_frame_title (lisp_value frame)
{
  struct frame *f = XFRAME (frame);
  bool minibuffer_only = EQ (f->minibuffer_window, f->root_window);
  if (!((FRAME_WINDOW_P (f) || minibuffer_only || f->explicit_name) && !f->tooltip))
    return;

  // Another visible or iconified frame on the same keyboard that counts.
  terminal *ft = frame_terminal (f);
  bool others = false;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value other = XCAR (tail);
      struct frame *of = XFRAME (other);
      terminal *ot = frame_terminal (of);
      if (of == f || !FRAME_LIVE_P (of) || of->tooltip || !ot || !ft || ot->kboard != ft->kboard)
        continue;
      if (EQ (of->minibuffer_window, of->root_window))
        continue;
      if (!NILP (get_frame_param (of, Qparent_frame)))
        continue;
      if (of->visible || of->iconified)
        {
          others = true;
          break;
        }
    }
  multiple_frames = others;

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  mode_line_use use;
  begin_mode_line_use (&use, f, current_buffer, selected_window, false);
  mode_line_may_move_point ();
  Fselect_window (f->selected_window, Qt);
  set_buffer_internal (XBUFFER (XWINDOW (f->selected_window)->buffer));

  lisp_value format = f->iconified && !EQ (Vicon_title_format, Qt) ? Vicon_title_format
                                                                    : Vframe_title_format;
  mode_line_target = MODE_LINE_TITLE;
  ptrdiff_t start = mode_line_noprop_length ();
  display_iterator it;
  init_mode_line_iterator (&it, XWINDOW (f->selected_window));
  display_mode_element (&it, 0, -1, -1, format, Qnil, false);

  // Raw bytes become their two-byte multibyte form: make room first.
  ptrdiff_t len = mode_line_noprop_length () - start;
  mode_line_noprop_reserve (len);
  unsigned char *title = reinterpret_cast<unsigned char *> (mode_line_noprop_buf + start);
  ptrdiff_t nchars;
  ptrdiff_t nbytes = str_as_multibyte (title, len * 2, len, &nchars);
  std::string bytes (reinterpret_cast<char *> (title), size_t (nbytes));
  unbind_to (count, Qnil);

  if (STRINGP (f->name) && SBYTES (f->name) == ptrdiff_t (bytes.size ())
      && memcmp (SDATA (f->name), bytes.data (), bytes.size ()) == 0)
    return;
  if (ft && ft->implicit_set_name_hook)
    ft->implicit_set_name_hook (f, make_multibyte_string (bytes.data (), nchars, nbytes), Qnil);
}
