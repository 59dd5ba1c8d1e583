// The echo area's buffers and the native message functions, the message
// log "*Messages*", and calling Lisp safely from redisplay.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "redisplay_output/xdisp.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "buffers/buffer.h"
#include "redisplay_output/xdisp_redisplay.h"
#include "redisplay_output/xdisp_bars.h"
#include "redisplay_output/display.h"
#include "terminals/terminal.h"
#include "characters/character.h"
#include "coding_systems/coding.h"
#include "command_loop/keyboard_echo.h"
#include "frames_windows/window.h"
#include "lisp_eval/print.h"
#include "lisp_eval/textbuf.h"
#include "lisp_eval/thread.h"
#include "lisp_objects/alloc.h"
#include "portability/file_ops.h"
#include "searching/search_newline.h"

// ---- State ----

// The two echo buffers, and the two slots: 0 the current message, 1 the
// message last displayed.  Both slots alternate between the buffers.
static lisp_value echo_buffer[2];
static lisp_value echo_area_buffer[2];

bool
echo_area_holds_message_p (int which)
{
  return !NILP (echo_area_buffer[which]);
}

void
forget_echo_area_slot (int which)
{
  echo_area_buffer[which] = Qnil;
}

void
echo_area_show_current_as_displayed (void)
{
  echo_area_buffer[1] = echo_area_buffer[0];
}
lisp_value echo_area_window;

bool message_buf_print;
bool message_enable_multibyte;
bool message_cleared_p;
bool display_last_displayed_message_p;
bool help_echo_showing_p;

static lisp_value Vmessage_stack;
// Reused between calls of with_echo_area_buffer; nil while in use.
static lisp_value Vwith_echo_area_save_vector;

// The last text logged did not end its line (it came from `print').
static bool message_log_need_newline;
// Positions of the log buffer that logging keeps where they were: its
// point and the ends of its accessible region.  The log changes only by
// the deletions below and insertions at its end, so they follow without
// markers, which every insertion would have to adjust.
struct log_position
{
  ptrdiff_t charpos, bytepos;

  // Follow a deletion of FROM..TO.
  void deleted (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte)
  {
    if (charpos >= to)
      {
        charpos -= to - from;
        bytepos -= to_byte - from_byte;
      }
    else if (charpos > from)
      {
        charpos = from;
        bytepos = from_byte;
      }
  }
};

struct log_positions
{
  log_position point, begv, zv;

  void deleted (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t to_byte)
  {
    point.deleted (from, from_byte, to, to_byte);
    begv.deleted (from, from_byte, to, to_byte);
    zv.deleted (from, from_byte, to, to_byte);
  }
};

// The number of newlines in the log buffer, as it was when the log last
// changed it (at modification count log_newlines_modiff): trimming the
// log to its last lines then needs no scan of the whole log.
static lisp_value log_newlines_buffer;
static modiff_count log_newlines_modiff;
static ptrdiff_t log_newlines;

// Texts up to this size are copied on the stack before logging.
constexpr ptrdiff_t MESSAGE_STACK_COPY_MAX = 16 * 1024;

static bool
executing_kbd_macro_p (void)
{
  return !NILP (value_or_nil (Qexecuting_kbd_macro));
}

// Whether the selected frame is the initial one, which has no display:
// messages then go to standard error.
static bool
selected_frame_initial_p (void)
{
  return !FRAMEP (selected_frame) || XFRAME (selected_frame)->output_method == 0;
}

// Whether messages can be shown on a display: the selected frame has
// glyph matrices, which the initial frame never gets.
static bool
frame_glyphs_initialized_p (void)
{
  return FRAMEP (selected_frame) && XFRAME (selected_frame)->glyphs_initialized_p;
}

// A copy of the bytes of STRING that a collection cannot move: on the
// stack when small.
class text_copy
{
public:
  explicit text_copy (lisp_value string)
    : n_ (SBYTES (string))
  {
    if (n_ > MESSAGE_STACK_COPY_MAX)
      heap_.resize (n_);
    memcpy (data (), SDATA (string), n_);
  }
  char *data () { return heap_.empty () ? small_ : heap_.data (); }
  ptrdiff_t size () const { return n_; }

private:
  ptrdiff_t n_;
  std::vector<char> heap_;
  char small_[MESSAGE_STACK_COPY_MAX];
};

// ---- The message log ----

// How the new last line of the log (at THIS_BOL_BYTE, ending the buffer
// with a newline) relates to the line before it (at PREV_BOL_BYTE): 0
// different, 1 it completes a "..." message, 2 an exact repeat, N + 1 a
// repeat of a line already marked " [N times]".  The gap is at the end.
static intmax_t
message_log_check_duplicate (ptrdiff_t prev_bol_byte, ptrdiff_t this_bol_byte)
{
  const unsigned char *p1 = BYTE_POS_ADDR (prev_bol_byte);
  const unsigned char *p2 = BYTE_POS_ADDR (this_bol_byte);
  ptrdiff_t len = Z_BYTE () - 1 - this_bol_byte;
  bool seen_dots = false;
  for (ptrdiff_t i = 0; i < len; i++)
    {
      if (i >= 3 && p1[i - 3] == '.' && p1[i - 2] == '.' && p1[i - 1] == '.')
        seen_dots = true;
      if (p1[i] != p2[i])
        return seen_dots;
    }
  // The previous line is at least LEN bytes long and ends before P2.
  const unsigned char *rest = p1 + len, *end = p2;
  if (*rest == '\n')
    return 2;
  static const char open[] = " [", close[] = " times]\n";
  if (end - rest < 2 || memcmp (rest, open, 2) != 0)
    return 0;
  rest += 2;
  intmax_t n = 0;
  const unsigned char *digits = rest;
  while (rest < end && '0' <= *rest && *rest <= '9')
    {
      if (n > (INTMAX_MAX - (*rest - '0')) / 10)
        return 0;
      n = n * 10 + (*rest++ - '0');
    }
  if (rest == digits || n <= 0 || n >= INTMAX_MAX)
    return 0;
  if (end - rest < 8 || memcmp (rest, close, 8) != 0)
    return 0;
  return n + 1;
}

// Insert NBYTES bytes of M at point, converted to the current buffer's
// form: characters become bytes in a unibyte buffer, bytes become
// characters in a multibyte one.
static void
insert_log_text (const char *m, ptrdiff_t nbytes, bool multibyte)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *> (m);
  bool buffer_multibyte = BUF_MULTIBYTE_P (current_buffer);
  // ASCII text is the same in both forms.
  if (multibyte != buffer_multibyte
      && std::all_of (p, p + nbytes, [] (unsigned char c) { return c < 0x80; }))
    multibyte = buffer_multibyte;
  if (multibyte && !buffer_multibyte)
    {
      std::vector<char> bytes;
      bytes.reserve (nbytes);
      for (ptrdiff_t i = 0; i < nbytes;)
        {
          int len = multibyte_length (p + i, p + nbytes);
          if (len <= 0)
            len = 1;
          int c = len == 1 ? p[i] : STRING_CHAR (p + i);
          bytes.push_back (c > MAX_CHAR ? '?' : CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : c & 0xff);
          i += len;
        }
      insert_1_both (bytes.data (), bytes.size (), bytes.size (), true, false, false);
    }
  else if (!multibyte && buffer_multibyte)
    {
      std::vector<char> chars;
      chars.reserve (2 * nbytes);
      for (ptrdiff_t i = 0; i < nbytes; i++)
        {
          unsigned char str[MAX_MULTIBYTE_LENGTH];
          int len = CHAR_STRING (UNIBYTE_TO_CHAR (p[i]), str);
          chars.insert (chars.end (), str, str + len);
        }
      insert_1_both (chars.data (), nbytes, chars.size (), true, false, false);
    }
  else if (nbytes > 0)
    insert_1_both (m, multibyte ? multibyte_chars_in_text (p, nbytes) : nbytes, nbytes, true,
                   false, false);
}

// The log buffer, made current (created, and put in its mode, when
// missing).
static void
set_buffer_to_log (void)
{
  if (!STRINGP (Vmessages_buffer_name))
    Vmessages_buffer_name = build_string ("*Messages*");
  lisp_value buffer = Fget_buffer (Vmessages_buffer_name);
  bool created = NILP (buffer);
  if (created)
    buffer = Fget_buffer_create (Vmessages_buffer_name, Qnil);
  set_buffer_internal (XBUFFER (buffer));
  if (created && !NILP (Ffboundp (Qmessages_buffer_mode)))
    call0 (Qmessages_buffer_mode);
}

// The newlines of the current buffer (the log), from the count kept
// when nothing else changed the buffer since the log last did.
static ptrdiff_t
log_newline_count (void)
{
  if (EQ (log_newlines_buffer, Fcurrent_buffer ()) && MODIFF () == log_newlines_modiff)
    return log_newlines;
  ptrdiff_t counted = 0;
  if (Z () > BEG)
    find_newline (BEG, BEG_BYTE, Z (), Z_BYTE (), Z (), &counted, nullptr, false);
  return counted;
}

// After a line was added: fold it into the line before when it repeats
// or completes it, then keep at most `message-log-max' lines.  NEWLINES
// counts the newlines before the line's own, and is updated.
static void
message_log_fold_and_trim (ptrdiff_t *newlines, log_positions *kept)
{
  insert_1_both ("\n", 1, 1, true, false, false);
  ++*newlines;
  if (GPT () != Z ())
    move_gap_both (Z (), Z_BYTE ());
  scan_newline (Z (), Z_BYTE (), BEG, BEG_BYTE, -2, false);
  ptrdiff_t this_bol = PT (), this_bol_byte = PT_BYTE ();
  if (this_bol > BEG)
    {
      scan_newline (PT (), PT_BYTE (), BEG, BEG_BYTE, -2, false);
      ptrdiff_t prev_bol = PT (), prev_bol_byte = PT_BYTE ();
      intmax_t dups = message_log_check_duplicate (prev_bol_byte, this_bol_byte);
      if (dups != 0)
        {
          del_range_both (prev_bol, prev_bol_byte, this_bol, this_bol_byte, false);
          kept->deleted (prev_bol, prev_bol_byte, this_bol, this_bol_byte);
          --*newlines;
          if (dups > 1)
            {
              char suffix[48];
              int len = snprintf (suffix, sizeof suffix, " [%" PRIdMAX " times]", dups);
              temp_set_point_both (current_buffer, Z () - 1, Z_BYTE () - 1);
              insert_1_both (suffix, len, len, true, false, true);
            }
        }
    }
  // Keep the last N lines: delete through the newline that ends the
  // (N+1)-th line from the end.
  if (FIXNATP (Vmessage_log_max) && *newlines > XFIXNAT (Vmessage_log_max))
    {
      ptrdiff_t excess = *newlines - XFIXNAT (Vmessage_log_max), end_byte;
      ptrdiff_t end = find_newline (BEG, BEG_BYTE, Z (), Z_BYTE (), excess, nullptr, &end_byte,
                                    false);
      del_range_both (BEG, BEG_BYTE, end, end_byte, false);
      kept->deleted (BEG, BEG_BYTE, end, end_byte);
      *newlines -= excess;
    }
}

void
message_dolog (const char *m, ptrdiff_t nbytes, bool nlflag, bool multibyte)
{
  if (!NILP (Vmemory_full) || NILP (Vmessage_log_max))
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  lisp_value old_deactivate_mark = Vdeactivate_mark;
  set_buffer_to_log ();
  buffer *b = current_buffer;
  b->undo_list = Qt;
  b->cache_long_scans = Qnil;

  log_positions kept = { { PT (), PT_BYTE () }, { BEGV (), BEGV_BYTE () }, { ZV (), ZV_BYTE () } };
  bool point_at_end = PT () == Z ();
  bool zv_at_end = ZV () == Z ();
  b->begv = BEG;
  b->begv_byte = BEG_BYTE;
  b->zv = Z ();
  b->zv_byte = Z_BYTE ();
  temp_set_point_both (b, Z (), Z_BYTE ());

  ptrdiff_t newlines = log_newline_count ();
  insert_log_text (m, nbytes, multibyte);
  for (const char *p = m, *end = m + nbytes; (p = static_cast<const char *> (memchr (p, '\n', end - p)));
       p++)
    newlines++;
  if (nlflag)
    {
      specpdl_ref inner = SPECPDL_INDEX ();
      specbind (Qinhibit_modification_hooks, Qt);
      message_log_fold_and_trim (&newlines, &kept);
      unbind_to (inner, Qnil);
    }
  log_newlines_buffer = Fcurrent_buffer ();
  log_newlines_modiff = MODIFF ();
  log_newlines = newlines;

  b->begv = kept.begv.charpos;
  b->begv_byte = kept.begv.bytepos;
  if (zv_at_end)
    {
      b->zv = Z ();
      b->zv_byte = Z_BYTE ();
    }
  else
    {
      b->zv = kept.zv.charpos;
      b->zv_byte = kept.zv.bytepos;
    }
  if (point_at_end)
    temp_set_point_both (b, Z (), Z_BYTE ());
  else
    temp_set_point_both (b, kept.point.charpos, kept.point.bytepos);

  bset_redisplay (b);
  unbind_to (count, Qnil);
  message_log_need_newline = !nlflag;
  Vdeactivate_mark = old_deactivate_mark;
}

void
message_log_maybe_newline (void)
{
  if (message_log_need_newline)
    message_dolog ("", 0, true, false);
}

void
vadd_to_log (const char *format, va_list ap)
{
  // Each "%" not followed by another "%" takes one Lisp argument.
  ptrdiff_t nargs = 1;
  for (const char *p = format; *p; p++)
    if (*p == '%')
      {
        if (p[1] == '%')
          p++;
        else
          nargs++;
      }
  // On the stack, where the collector finds the arguments.
  constexpr ptrdiff_t MAX_LOG_ARGS = 9;
  eassert (nargs <= MAX_LOG_ARGS + 1);
  nargs = std::min (nargs, MAX_LOG_ARGS + 1);
  lisp_value args[MAX_LOG_ARGS + 1];
  args[0] = build_string (format);
  for (ptrdiff_t i = 1; i < nargs; i++)
    args[i] = va_arg (ap, lisp_value);
  lisp_value text = Fformat_message (nargs, args);
  text_copy copy (text);
  message_dolog (copy.data (), copy.size (), true, STRING_MULTIBYTE (text));
}

void
add_to_log (const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  vadd_to_log (format, ap);
  va_end (ap);
}

// ---- Standard error ----

// Append text in the internal form to OUT, a raw-byte character as its
// byte: unencoded output must not turn a byte of the text into two.
static void
append_internal_text (textbuf<256> &out, const unsigned char *p, ptrdiff_t nbytes,
                      bool multibyte)
{
  const unsigned char *end = p + nbytes;
  while (p < end)
    {
      const unsigned char *run = p;
      while (p < end && !(multibyte && CHAR_BYTE8_HEAD_P (*p) && p + 1 < end))
        p++;
      out.append (run, p - run);
      if (p < end)
        {
          out.push (CHAR_TO_BYTE8 (STRING_CHAR (p)));
          p += 2;
        }
    }
}

void
message_to_stderr (lisp_value m)
{
  // Output to standard output first, so that both streams interleave in
  // order on a terminal.
  flush_stream (stdout);
  // One write for the whole line: standard error is unbuffered.
  textbuf<256> line;
  if (noninteractive_need_newline)
    {
      noninteractive_need_newline = false;
      line.push ('\n');
    }
  if (STRINGP (m))
    {
      lisp_value coding = !NILP (Vcoding_system_for_write) ? Vcoding_system_for_write
                                                           : Vlocale_coding_system;
      if (!NILP (coding))
        {
          lisp_value s = code_convert_string_norecord (m, coding, true);
          line.append (SDATA (s), SBYTES (s));
        }
      else
        append_internal_text (line, SDATA (m), SBYTES (m), STRING_MULTIBYTE (m));
    }
  if (STRINGP (m) || !cursor_in_echo_area)
    line.push ('\n');
  fwrite (line.data (), 1, line.size (), stderr);
  fflush (stderr);
}

// ---- The echo buffers ----

void
ensure_echo_area_buffers (void)
{
  for (int i = 0; i < 2; i++)
    if (!BUFFERP (echo_buffer[i]) || !BUFFER_LIVE_P (XBUFFER (echo_buffer[i])))
      {
        char name[30];
        snprintf (name, sizeof name, " *Echo Area %d*", i);
        lisp_value old = echo_buffer[i];
        echo_buffer[i] = Fget_buffer_create (build_string (name), Qnil);
        XBUFFER (echo_buffer[i])->truncate_lines = Qnil;
        for (int j = 0; j < 2; j++)
          if (BUFFERP (old) && EQ (old, echo_area_buffer[j]))
            echo_area_buffer[j] = echo_buffer[i];
      }
}

// Slots of the save vector of with_echo_area_buffer.
enum save_slot : int
{
  SAVE_BUFFER, SAVE_DEACTIVATE_MARK, SAVE_CHANGED, SAVE_WINDOW, SAVE_WINDOW_BUFFER,
  SAVE_PT, SAVE_PT_BYTE, SAVE_OLD_PT, SAVE_OLD_PT_BYTE, SAVE_START, SAVE_START_BYTE,
  SAVE_SLOTS
};

static void
unwind_with_echo_area_buffer (lisp_value vector)
{
  set_buffer_internal (XBUFFER (AREF (vector, SAVE_BUFFER)));
  Vdeactivate_mark = AREF (vector, SAVE_DEACTIVATE_MARK);
  lisp_value window = AREF (vector, SAVE_WINDOW);
  if (WINDOWP (window))
    {
      struct window *w = XWINDOW (window);
      lisp_value buffer = AREF (vector, SAVE_WINDOW_BUFFER);
      wset_buffer (w, buffer);
      if (BUFFERP (buffer) && BUFFER_LIVE_P (XBUFFER (buffer)))
        {
          set_marker_both (w->pointm, buffer, XFIXNUM (AREF (vector, SAVE_PT)),
                           XFIXNUM (AREF (vector, SAVE_PT_BYTE)));
          set_marker_both (w->old_pointm, buffer, XFIXNUM (AREF (vector, SAVE_OLD_PT)),
                           XFIXNUM (AREF (vector, SAVE_OLD_PT_BYTE)));
          set_marker_both (w->start, buffer, XFIXNUM (AREF (vector, SAVE_START)),
                           XFIXNUM (AREF (vector, SAVE_START_BYTE)));
        }
    }
  for (int i = 0; i < SAVE_SLOTS; i++)
    ASET (vector, i, Qnil);
  Vwith_echo_area_save_vector = vector;
}

static lisp_value
with_echo_area_buffer_save (struct window *w)
{
  lisp_value vector = Vwith_echo_area_save_vector;
  if (NILP (vector))
    vector = make_vector (SAVE_SLOTS, Qnil);
  Vwith_echo_area_save_vector = Qnil;
  ASET (vector, SAVE_BUFFER, make_lisp_buffer (current_buffer));
  ASET (vector, SAVE_DEACTIVATE_MARK, Vdeactivate_mark);
  if (w)
    {
      lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
      ASET (vector, SAVE_WINDOW, window);
      ASET (vector, SAVE_WINDOW_BUFFER, w->buffer);
      ASET (vector, SAVE_PT, make_fixnum (marker_position (w->pointm)));
      ASET (vector, SAVE_PT_BYTE, make_fixnum (marker_byte_position (w->pointm)));
      ASET (vector, SAVE_OLD_PT, make_fixnum (marker_position (w->old_pointm)));
      ASET (vector, SAVE_OLD_PT_BYTE, make_fixnum (marker_byte_position (w->old_pointm)));
      ASET (vector, SAVE_START, make_fixnum (marker_position (w->start)));
      ASET (vector, SAVE_START_BYTE, make_fixnum (marker_byte_position (w->start)));
    }
  return vector;
}

bool
with_echo_area_buffer (struct window *w, int which, bool (*fn) (ptrdiff_t, lisp_value),
                       ptrdiff_t a1, lisp_value a2)
{
  ensure_echo_area_buffers ();
  bool clear_buffer_p = false;
  int slot = which > 0 ? 1 : 0;
  if (which < 0)
    {
      clear_buffer_p = true;
      // A fresh buffer, so that the text still on screen stays.
      if (EQ (echo_area_buffer[0], echo_area_buffer[1]))
        echo_area_buffer[0] = Qnil;
    }
  if (NILP (echo_area_buffer[slot]))
    {
      echo_area_buffer[slot] = EQ (echo_area_buffer[1 - slot], echo_buffer[slot])
                                 ? echo_buffer[1 - slot]
                                 : echo_buffer[slot];
      clear_buffer_p = true;
    }
  lisp_value buffer = echo_area_buffer[slot];

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (unwind_with_echo_area_buffer, with_echo_area_buffer_save (w));
  set_buffer_internal (XBUFFER (buffer));
  if (w)
    {
      wset_buffer (w, buffer);
      set_marker_both (w->pointm, buffer, BEG, BEG_BYTE);
      set_marker_both (w->old_pointm, buffer, BEG, BEG_BYTE);
    }
  current_buffer->undo_list = Qt;
  current_buffer->read_only = Qnil;
  specbind (Qinhibit_read_only, Qt);
  specbind (Qinhibit_modification_hooks, Qt);
  if (clear_buffer_p && Z () > BEG)
    del_range_2 (BEG, BEG_BYTE, Z (), Z_BYTE (), false);
  bool result = fn (a1, a2);
  unbind_to (count, Qnil);
  return result;
}

// ---- Setting and clearing the message ----

// Put the message STRING into the current echo buffer.
static bool
set_message_1 (ptrdiff_t, lisp_value string)
{
  buffer *b = current_buffer;
  if (!STRING_MULTIBYTE (string) && unibyte_display_via_language_environment
      && BUF_MULTIBYTE_P (b))
    Fset_buffer_multibyte (Qnil);
  else if (!BUF_MULTIBYTE_P (b))
    Fset_buffer_multibyte (Qt);
  b->truncate_lines = message_truncate_lines ? Qt : Qnil;
  if (!NILP (b->bidi_display_reordering))
    b->bidi_paragraph_direction = Qleft_to_right;
  temp_set_point_both (b, BEG, BEG_BYTE);
  insert_from_string (string, 0, 0, SCHARS (string), SBYTES (string), true);
  return false;
}

static bool
gc_inhibited_p (void)
{
  return garbage_collection_inhibited > 0;
}

void
clear_message (bool current_p, bool last_displayed_p)
{
  if (current_p)
    {
      lisp_value preserve = Qnil;
      if (FUNCTIONP (Vclear_message_function) && !gc_inhibited_p ())
        preserve = dsafe_funcall (1, &Vclear_message_function, dsafe_quit::inhibited);
      if (!EQ (preserve, Qdont_clear_message))
        {
          echo_area_buffer[0] = Qnil;
          message_cleared_p = true;
        }
    }
  if (last_displayed_p)
    echo_area_buffer[1] = Qnil;
  message_buf_print = false;
}

void
message3_nolog (lisp_value m)
{
  if (selected_frame_initial_p ())
    {
      message_to_stderr (m);
      return;
    }
  if (noninteractive_flag || executing_kbd_macro_p () || !frame_glyphs_initialized_p ())
    return;
  if (STRINGP (m) && SCHARS (m) > 0)
    {
      bool shown = true;
      if (FUNCTIONP (Vset_message_function) && !gc_inhibited_p ())
        {
          lisp_value args[] = { Vset_message_function, m };
          lisp_value result = dsafe_funcall (2, args, dsafe_quit::inhibited);
          if (STRINGP (result))
            m = result;
          else if (!NILP (result))
            shown = false;
        }
      if (shown)
        {
          message_enable_multibyte = STRING_MULTIBYTE (m);
          with_echo_area_buffer (nullptr, -1, set_message_1, 0, m);
          message_buf_print = false;
          help_echo_showing_p = false;
        }
      if (STRINGP (Vdebug_on_message) && !NILP (Fstring_match (Vdebug_on_message, m, Qnil, Qnil)))
        call_debugger (list2 (Qerror, m));
    }
  else
    clear_message (true, true);

  // Show it now, even in the middle of a command.
  do_pending_window_change (false);
  echo_area_display (true);
  do_pending_window_change (false);
  lisp_value mini = XFRAME (selected_frame)->minibuffer_window;
  if (WINDOWP (mini))
    {
      struct frame *f = WINDOW_XFRAME (XWINDOW (mini));
      terminal *t = frame_terminal (f);
      if (t && t->frame_up_to_date_hook)
        t->frame_up_to_date_hook (f);
    }
}

void
message3 (lisp_value m)
{
  clear_message (true, true);
  cancel_echoing ();
  message_log_maybe_newline ();
  if (STRINGP (m))
    {
      text_copy copy (m);
      message_dolog (copy.data (), copy.size (), true, STRING_MULTIBYTE (m));
    }
  if (!inhibit_message)
    message3_nolog (m);
}

void
message1 (const char *m)
{
  message3 (m ? build_unibyte_string (m) : Qnil);
}

void
message1_nolog (const char *m)
{
  message3_nolog (m ? build_unibyte_string (m) : Qnil);
}

void
vmessage (const char *format, va_list ap)
{
  if (noninteractive_flag)
    {
      if (!format)
        return;
      flush_stream (stdout);
      if (noninteractive_need_newline)
        {
          noninteractive_need_newline = false;
          fputc ('\n', stderr);
        }
      vfprintf (stderr, format, ap);
      if (!cursor_in_echo_area)
        fputc ('\n', stderr);
      fflush (stderr);
      return;
    }
  if (executing_kbd_macro_p ())
    return;
  // Until frames have a display, the initial frame's messages go to
  // standard error through message3.
  if (!frame_glyphs_initialized_p () && !selected_frame_initial_p ())
    return;
  if (format)
    message3 (vformat_string (format, ap));
  else
    message1 (nullptr);
}

void
message (const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  vmessage (format, ap);
  va_end (ap);
}

void
message_with_string (const char *format, lisp_value string, bool log)
{
  // Any object is accepted: a `%S' directive prints what it is given,
  // and a report of a failure must not fail itself.
  bool need_message;
  if (noninteractive_flag)
    need_message = format != nullptr;
  else
    need_message = !executing_kbd_macro_p ()
                   && (frame_glyphs_initialized_p () || selected_frame_initial_p ());
  if (!need_message)
    return;
  lisp_value args[] = { build_string (format), string };
  lisp_value text = Fformat_message (2, args);
  if (noninteractive_flag)
    message_to_stderr (text);
  else
    {
      if (log)
        message3 (text);
      else
        message3_nolog (text);
      message_buf_print = false;
    }
}

// ---- Reading the message, the message stack ----

static bool
current_message_1 (ptrdiff_t result_address, lisp_value)
{
  lisp_value *result = reinterpret_cast<lisp_value *> (result_address);
  *result = Z () > BEG ? Fbuffer_string () : Qnil;
  return false;
}

lisp_value
echo_area_current_buffer (void)
{
  return echo_area_buffer[0];
}

lisp_value
current_message (void)
{
  if (!BUFFERP (echo_area_buffer[0]))
    return Qnil;
  lisp_value msg = Qnil;
  with_echo_area_buffer (nullptr, 0, current_message_1,
                         reinterpret_cast<ptrdiff_t> (&msg), Qnil);
  if (NILP (msg))
    echo_area_buffer[0] = Qnil;
  return msg;
}

bool
push_message (void)
{
  lisp_value msg = current_message ();
  Vmessage_stack = Fcons (msg, Vmessage_stack);
  return STRINGP (msg);
}

void
restore_message (void)
{
  eassert (CONSP (Vmessage_stack));
  message3_nolog (XCAR (Vmessage_stack));
}

void
pop_message_unwind (void)
{
  eassert (CONSP (Vmessage_stack));
  Vmessage_stack = XCDR (Vmessage_stack);
}

void
check_message_stack (void)
{
  if (!NILP (Vmessage_stack))
    tolva_abort ();
}

void
clear_message_stack (void)
{
  Vmessage_stack = Qnil;
}

static bool
truncate_message_1 (ptrdiff_t nchars, lisp_value)
{
  if (BEG + nchars < Z ())
    del_range (BEG + nchars, Z ());
  if (Z () == BEG)
    echo_area_buffer[0] = Qnil;
  return false;
}

void
truncate_echo_area (ptrdiff_t nchars)
{
  if (nchars == 0)
    echo_area_buffer[0] = Qnil;
  else if (!noninteractive_flag && !NILP (echo_area_buffer[0]) && !selected_frame_initial_p ()
           && frame_glyphs_initialized_p ())
    with_echo_area_buffer (nullptr, 0, truncate_message_1, nchars, Qnil);
}

void
update_echo_area (void)
{
  if (!NILP (echo_area_buffer[0]))
    message3 (current_message ());
}

// Make echo buffer slot 0 current for printing, emptied.
static void
start_echo_buffer_for_printing (bool multibyte_p)
{
  echo_area_buffer[0] = EQ (echo_area_buffer[1], echo_buffer[0]) ? echo_buffer[1] : echo_buffer[0];
  set_buffer_internal (XBUFFER (echo_area_buffer[0]));
  current_buffer->truncate_lines = Qnil;
  if (Z () > BEG)
    {
      specpdl_ref count = SPECPDL_INDEX ();
      specbind (Qinhibit_read_only, Qt);
      del_range (BEG, Z ());
      unbind_to (count, Qnil);
    }
  temp_set_point_both (current_buffer, BEG, BEG_BYTE);
  if (unibyte_display_via_language_environment && !multibyte_p
      && BUF_MULTIBYTE_P (current_buffer))
    Fset_buffer_multibyte (Qnil);
  else if (!BUF_MULTIBYTE_P (current_buffer))
    Fset_buffer_multibyte (Qt);
}

void
setup_echo_area_for_printing (bool multibyte_p)
{
  if (!FRAMEP (selected_frame) || !FRAME_LIVE_P (XFRAME (selected_frame)))
    Fkill_tolva (Qnil, Qnil);
  ensure_echo_area_buffers ();
  if (!message_buf_print)
    {
      start_echo_buffer_for_printing (multibyte_p);
      message_log_maybe_newline ();
      message_buf_print = true;
    }
  else
    {
      if (NILP (echo_area_buffer[0]))
        start_echo_buffer_for_printing (multibyte_p);
      if (current_buffer != XBUFFER (echo_area_buffer[0]))
        {
          set_buffer_internal (XBUFFER (echo_area_buffer[0]));
          current_buffer->truncate_lines = Qnil;
        }
    }
}

// ---- Safe calls from redisplay ----

// Log an error that escaped a call from redisplay; the call gives nil.
static lisp_value
dsafe_eval_handler (lisp_value error, ptrdiff_t nargs, lisp_value *args)
{
  add_to_log ("Error during redisplay: %S signaled %S", Flist (nargs, args), error);
  return Qnil;
}

lisp_value
funcall_with_backtraces (ptrdiff_t nargs, lisp_value *args)
{
  push_handler_bind (list1 (Qerror), Qdebug_early__muted, 0);
  lisp_value value = Ffuncall (nargs, args);
  pop_handler ();
  return value;
}

lisp_value
dsafe_funcall (ptrdiff_t nargs, lisp_value *args, dsafe_quit quit)
{
  if (inhibit_eval_during_redisplay)
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_redisplay, Qt);
  if (quit == dsafe_quit::inhibited)
    specbind (Qinhibit_quit, Qt);
  lisp_value value
    = internal_condition_case_n (backtrace_on_redisplay_error ? funcall_with_backtraces : Ffuncall,
                                 nargs, args, Qt, dsafe_eval_handler);
  return unbind_to (count, value);
}

lisp_value
dsafe_call1 (lisp_value fn, lisp_value arg)
{
  lisp_value args[] = { fn, arg };
  return dsafe_funcall (2, args, dsafe_quit::allowed);
}

lisp_value
dsafe_eval (lisp_value form, dsafe_quit quit)
{
  lisp_value args[] = { Qeval, form, Qt };
  return dsafe_funcall (3, args, quit);
}

// ---- Registration ----

void
xdisp_register_messages (void)
{
  DEFSYM (Qmessages_buffer_mode, "messages-buffer-mode");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");
  DEFSYM (Qinhibit_read_only, "inhibit-read-only");
  DEFSYM (Qinhibit_redisplay, "inhibit-redisplay");
  DEFSYM (Qinhibit_quit, "inhibit-quit");
  DEFSYM (Qexecuting_kbd_macro, "executing-kbd-macro");
  DEFSYM (Qdont_clear_message, "dont-clear-message");
  DEFSYM (Qdebug_early__muted, "debug-early--muted");
  DEFSYM (Qleft_to_right, "left-to-right");

  for (int i = 0; i < 2; i++)
    {
      echo_buffer[i] = echo_area_buffer[i] = Qnil;
      staticpro (&echo_buffer[i]);
      staticpro (&echo_area_buffer[i]);
    }
  echo_area_window = Qnil;
  staticpro (&echo_area_window);
  Vmessage_stack = Qnil;
  staticpro (&Vmessage_stack);
  Vwith_echo_area_save_vector = Qnil;
  staticpro (&Vwith_echo_area_save_vector);
  log_newlines_buffer = Qnil;
  staticpro (&log_newlines_buffer);
}
