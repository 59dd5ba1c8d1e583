// The editing commands that run for nearly every keystroke: character and
// line motion, character deletion and self-insertion (overwrite mode,
// abbrevs, auto-fill and the post-insertion hook).

#include <cstring>
#include <memory>

#include "buffers/buffer.h"
#include "lisp_eval/eval_frames.h"
#include "frames_windows/window.h"
#include "redisplay_output/display.h"
#include "searching/search_newline.h"
#include "buffers/indent.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "searching/syntax.h"

// Counts of lines beyond this are treated as "as many as there are".
constexpr ptrdiff_t LINE_COUNT_MAX = (ptrdiff_t (1) << 61) - 2;
// Repeated insertions up to this many bytes are built on the stack.
constexpr ptrdiff_t STACK_INSERT_MAX = 16384;
// The largest column (2^61 - 1).
constexpr ptrdiff_t COLUMN_MAX = (ptrdiff_t (1) << 61) - 1;

// ---- Character motion ----

// Move point N characters forward (FORWARD) or backward, stopping at the
// accessible limits with a signal.
static lisp_value
move_point (lisp_value n, bool forward)
{
  ptrdiff_t k = 1;
  if (!NILP (n))
    {
      CHECK_FIXNUM (n);
      k = XFIXNUM (n);
    }
  // Fixnums fit in 62 bits, so the sum cannot overflow.
  ptrdiff_t target = forward ? PT () + k : PT () - k;
  if (target < BEGV ())
    {
      set_point (BEGV ());
      xsignal0 (Qbeginning_of_buffer);
    }
  if (target > ZV ())
    {
      set_point (ZV ());
      xsignal0 (Qend_of_buffer);
    }
  set_point (target);
  return Qnil;
}

DEFUN ("forward-char", Fforward_char, Sforward_char, 0, 1, "^p",
       doc: /* Move point N characters forward (backward if N is negative).
On reaching end or beginning of buffer, stop and signal error.
Interactively, N is the numeric prefix argument.
If N is omitted or nil, move point 1 character forward.  */)
  (lisp_value n)
{
  return move_point (n, true);
}

DEFUN ("backward-char", Fbackward_char, Sbackward_char, 0, 1, "^p",
       doc: /* Move point N characters backward (forward if N is negative).
On attempt to pass beginning or end of buffer, stop and signal error.
Interactively, N is the numeric prefix argument.
If N is omitted or nil, move point 1 character backward.  */)
  (lisp_value n)
{
  return move_point (n, false);
}

// ---- Line motion ----

DEFUN ("forward-line", Fforward_line, Sforward_line, 0, 1, "^p",
       doc: /* Move N lines forward (backward if N is negative).
Precisely, if point is on line I, move to the start of line I + N
\("start of line" in the logical order).
If there isn't room, go as far as possible (no error).

Returns the count of lines left to move.  If moving forward,
that is N minus number of lines moved; if backward, N plus number
moved.

Exception: With positive N, a non-empty line at the end counts as one
line successfully moved (for the return value).  This means in an empty
line at the end of the buffer or narrowed region, point stays put and
the return value is 1.  */)
  (lisp_value n)
{
  ptrdiff_t count = 1;
  bool excessive = false;
  if (!NILP (n))
    {
      CHECK_INTEGER (n);
      if (FIXNUMP (n) && -LINE_COUNT_MAX <= XFIXNUM (n) && XFIXNUM (n) <= LINE_COUNT_MAX)
        count = XFIXNUM (n);
      else
        {
          excessive = true;
          count = NILP (Fnatnump (n)) ? -LINE_COUNT_MAX : LINE_COUNT_MAX;
        }
    }
  ptrdiff_t start = PT ();
  ptrdiff_t pos, pos_byte;
  ptrdiff_t counted = scan_newline_from_point (count, &pos, &pos_byte);
  set_point_both (pos, pos_byte);
  ptrdiff_t shortage = count - (count <= 0) - counted;
  if (shortage != 0)
    {
      if (count <= 0)
        shortage++;
      else if (BEGV () < ZV () && PT () != start && FETCH_BYTE (PT_BYTE () - 1) != '\n')
        shortage--;
    }
  if (!excessive)
    return make_fixnum (shortage);
  lisp_value args[] = {make_fixnum (shortage - count), n};
  return Fplus (2, args);
}

DEFUN ("beginning-of-line", Fbeginning_of_line, Sbeginning_of_line, 0, 1, "^p",
       doc: /* Move point to beginning of current line (in the logical order).
With argument N not nil or 1, move forward N - 1 lines first.
If point reaches the beginning or end of buffer, it stops there.
This function constrains point to the current field unless this moves
point to a different line from the original, unconstrained result.  */)
  (lisp_value n)
{
  if (NILP (n))
    n = make_fixnum (1);
  else
    CHECK_FIXNUM (n);
  set_point (XFIXNUM (Fline_beginning_position (n)));
  return Qnil;
}

DEFUN ("end-of-line", Fend_of_line, Send_of_line, 0, 1, "^p",
       doc: /* Move point to end of current line (in the logical order).
With argument N not nil or 1, move forward N - 1 lines first.
If point reaches the beginning or end of buffer, it stops there.
To ignore intangibility, bind `inhibit-point-motion-hooks' to t.  */)
  (lisp_value n)
{
  if (NILP (n))
    n = make_fixnum (1);
  else
    CHECK_FIXNUM (n);
  for (;;)
    {
      ptrdiff_t newpos = XFIXNUM (Fline_end_position (n));
      set_point (newpos);
      // Intangible text may have carried point past the line end.
      if (PT () > newpos && FETCH_BYTE (PT_BYTE () - 1) == '\n')
        {
          set_point (PT () - 1);
          break;
        }
      if (PT () > newpos && PT () < ZV () && FETCH_BYTE (PT_BYTE ()) != '\n')
        n = make_fixnum (1);
      else
        break;
    }
  return Qnil;
}

// ---- Deletion ----

// ---- Undo amalgamation ----

// The work of the library's `undo-auto-amalgamate': mark this command as
// amalgamating, and when the previous command was the same one and the
// group it ends holds fewer than `undo-auto--amalgamation-limit' of them,
// take out the boundaries put after it; a command not following one
// starts a group of its own.
static lisp_value
amalgamate_undo (lisp_value *)
{
  lisp_value cause = Fsymbol_value (Qundo_auto__last_boundary_cause);
  lisp_value count = Fcar_safe (cause);
  Fset (Qundo_auto__this_command_amalgamating, Qt);
  if (!NUMBERP (count))
    return Qnil;
  lisp_value compared[] = { count, Fsymbol_value (Qundo_auto__amalgamation_limit) };
  if (!NILP (Flss (2, compared)) && EQ (Vthis_command, Fsymbol_value (Qlast_command)))
    {
      for (lisp_value tail = XCDR (cause); !NILP (tail); tail = Fcdr (tail))
        {
          lisp_value b = Fcar (tail);
          if (!BUFFERP (b) || !BUFFER_LIVE_P (XBUFFER (b)))
            continue;
          lisp_value list = BVAR (XBUFFER (b), undo_list);
          if (CONSP (list) && NILP (XCAR (list)))
            XBUFFER (b)->undo_list = XCDR (list);
        }
    }
  else
    Fset (Qundo_auto__last_boundary_cause, Qcommand);
  return Qnil;
}

// Call `undo-auto-amalgamate' before a one-character change.
static void
undo_auto_amalgamate (void)
{
  lisp_value fn = Qundo_auto_amalgamate;
  call_known_definition (amalgamate_undo, 1, &fn);
}

DEFUN ("delete-char", Fdelete_char, Sdelete_char, 1, 2, "p\nP",
       doc: /* Delete the following N characters (previous if N is negative).
Optional second arg KILLFLAG non-nil means kill instead (save in kill ring).
Interactively, N is the prefix arg, and KILLFLAG is set if
N was explicitly specified.  */)
  (lisp_value n, lisp_value killflag)
{
  CHECK_FIXNUM (n);
  ptrdiff_t k = XFIXNUM (n);
  if (k >= -1 && k <= 1)
    undo_auto_amalgamate ();
  if (!NILP (killflag))
    {
      call1 (Qkill_forward_chars, n);
      return Qnil;
    }
  ptrdiff_t pos = PT () + k;
  if (k >= 0)
    {
      if (pos > ZV ())
        xsignal0 (Qend_of_buffer);
      del_range (PT (), pos);
    }
  else
    {
      if (pos < BEGV ())
        xsignal0 (Qbeginning_of_buffer);
      del_range (pos, PT ());
    }
  return Qnil;
}

// ---- Self-insertion ----

// Whether C is a word constituent in the current syntax table.
static bool
word_constituent_p (int c)
{
  return SYNTAX (c) == syntax_class::word;
}

// What overwrite mode OVERWRITE takes away for typing C N times at point
// (not at the end of the accessible text): the characters to delete, and
// the spaces that keep the text after them in its column.
[[gnu::noinline]] static void
overwritten_text (lisp_value overwrite, int c, ptrdiff_t n, ptrdiff_t *chars_to_delete,
                  ptrdiff_t *spaces_to_insert)
{
  int next = FETCH_BYTE (PT_BYTE ());
  if (EQ (overwrite, Qoverwrite_mode_binary))
    *chars_to_delete = n;
  else if (c != '\n' && next != '\n')
    {
      ptrdiff_t w = XFIXNUM (Fchar_width (make_fixnum (c)));
      if (w != 0)
        {
          ptrdiff_t col = current_column ();
          if (n <= (COLUMN_MAX - col) / w)
            {
              ptrdiff_t pos = PT ();
              ptrdiff_t target = col + n * w;
              ptrdiff_t actual = XFIXNUM (Fmove_to_column (make_fixnum (target), Qnil));
              *chars_to_delete = PT () - pos;
              if (actual > target)
                {
                  // A tab wider than what is typed stays.
                  if (FETCH_BYTE (PT_BYTE () - 1) == '\t')
                    --*chars_to_delete;
                  else
                    *spaces_to_insert = actual - target;
                }
              set_point (pos);
            }
        }
    }
}

// Expand the abbrev before point, if the character before point is a word
// constituent.  Returns -1 when the expansion's hook asks that C not be
// inserted, 2 when the buffer changed, 0 otherwise.
[[gnu::noinline]] static int
expand_abbrev_before_point (bool multibyte)
{
  int prev = multibyte ? STRING_CHAR (BYTE_POS_ADDR (CHAR_TO_BYTE (PT () - 1)))
                       : BYTE8_TO_CHAR (FETCH_BYTE (PT_BYTE () - 1));
  if (!word_constituent_p (prev))
    return 0;
  modiff_count modiff = MODIFF ();
  lisp_value sym = call0 (Qexpand_abbrev);
  if (!NILP (sym) && SYMBOLP (sym))
    {
      lisp_value fn = Fsymbol_function (sym);
      if (!NILP (fn) && SYMBOLP (fn) && !NILP (Fget (fn, Qno_self_insert)))
        return -1;
    }
  return MODIFF () != modiff ? 2 : 0;
}

// Type C N times over CHARS_TO_DELETE characters after point, adding
// SPACES_TO_INSERT spaces after them (overwrite mode).
[[gnu::noinline]] static void
overwrite_at_point (int c, ptrdiff_t n, bool multibyte, ptrdiff_t chars_to_delete,
                    ptrdiff_t spaces_to_insert)
{
  int mc = (!multibyte && c >= 0x80 && c <= 0xff) ? BYTE8_TO_CHAR (c) : c;
  lisp_value string = Fmake_string (make_fixnum (n), make_fixnum (mc), Qnil);
  if (spaces_to_insert > 0)
    {
      lisp_value parts[] = {string, Fmake_string (make_fixnum (spaces_to_insert),
                                                  make_fixnum (' '), Qnil)};
      string = Fconcat (2, parts);
    }
  replace_range (PT (), PT () + chars_to_delete, string, true, true, true, false, false);
  move_point (make_fixnum (n), true);
}

// Insert N (at least 2) copies of the LEN bytes at STR at point, in one
// insertion.  A count whose copies no buffer could hold is refused before
// anything is allocated (its byte count need not even fit in a ptrdiff_t),
// and a copy too large for memory signals `memory-full'.
[[gnu::noinline]] static void
insert_repeated (const unsigned char *str, int len, ptrdiff_t n)
{
  if (n > BUF_BYTES_MAX / len)
    buffer_overflow ();
  ptrdiff_t total = n * len;
  char stackbuf[STACK_INSERT_MAX];
  struct xfree_deleter
  {
    void operator() (char *p) const { xfree (p); }
  };
  std::unique_ptr<char[], xfree_deleter> heap;
  char *buf = stackbuf;
  if (total > STACK_INSERT_MAX)
    {
      heap.reset (static_cast<char *> (xmalloc (total)));
      buf = heap.get ();
    }
  // The first copy outside the loop shows the compiler that BUF is filled.
  memcpy (buf, str, len);
  for (ptrdiff_t i = 1; i < n; i++)
    memcpy (buf + i * len, str, len);
  insert_and_inherit (buf, total);
}

// Call the auto-fill function after typing C, with point kept before a
// typed newline meanwhile.  Returns whether it filled.
[[gnu::noinline]] static bool
auto_fill_after (int c)
{
  if (c == '\n')
    set_point (PT () - 1);
  lisp_value filled = call0 (Qinternal_auto_fill);
  if (c == '\n' && PT () < ZV ())
    set_point (PT () + 1);
  return !NILP (filled);
}

// Insert C N times at point with overwrite, abbrev and auto-fill rules.
// Returns 0 for a simple insertion, 1 when it may not have been simple,
// 2 when it did something that wants an undo boundary.  Typing one
// character in a buffer without overwrite, abbrevs or filling is the case
// to keep short: every other step is out of line.
static int
internal_self_insert (int c, ptrdiff_t n)
{
  int hairy = (!NILP (Vbefore_change_functions) || !NILP (Vafter_change_functions)) ? 1 : 0;
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  unsigned char str[MAX_MULTIBYTE_LENGTH];
  int len;
  if (multibyte)
    {
      len = CHAR_STRING (c, str);
      if (len == 1)
        c = str[0];
    }
  else
    {
      str[0] = (unsigned char) c;
      len = 1;
    }

  ptrdiff_t chars_to_delete = 0, spaces_to_insert = 0;
  lisp_value overwrite = BVAR (current_buffer, overwrite_mode);
  if (!NILP (overwrite) && PT () < ZV ())
    {
      hairy = 2;
      overwritten_text (overwrite, c, n, &chars_to_delete, &spaces_to_insert);
    }

  if (!NILP (BVAR (current_buffer, abbrev_mode)) && !word_constituent_p (c)
      && NILP (BVAR (current_buffer, read_only)) && PT () > BEGV ())
    {
      int expanded = expand_abbrev_before_point (multibyte);
      if (expanded < 0)
        return 1;
      if (expanded)
        hairy = 2;
    }

  if (chars_to_delete > 0)
    overwrite_at_point (c, n, multibyte, chars_to_delete, spaces_to_insert);
  else if (n >= 2)
    insert_repeated (str, len, n);
  else if (n == 1)
    insert_and_inherit ((const char *) str, len);

  // Filling is off in most buffers: that is asked first.
  lisp_value fill_chars = Vauto_fill_chars;
  if (!NILP (BVAR (current_buffer, auto_fill_function))
      && (CHAR_TABLE_P (fill_chars) ? !NILP (CHAR_TABLE_REF (fill_chars, c))
                                    : (c == ' ' || c == '\n'))
      && auto_fill_after (c))
    hairy = 2;

  run_hook (Qpost_self_insert_hook);
  return hairy;
}

DEFUN ("self-insert-command", Fself_insert_command, Sself_insert_command, 1, 2,
       "(list (prefix-numeric-value current-prefix-arg) last-command-event)",
       doc: /* Insert the character you type in the buffer.
N is the number of times to insert the character; interactively, the
numeric prefix argument.  If C is non-nil, insert that character
instead of the one typed, and store it in `last-command-event'.  */)
  (lisp_value n, lisp_value c)
{
  CHECK_FIXNUM (n);
  if (NILP (c))
    c = Vlast_command_event;
  else
    Vlast_command_event = c;
  if (XFIXNUM (n) < 0)
    error ("Negative repetition argument %ld", (long) XFIXNUM (n));
  if (XFIXNUM (n) <= 1)
    undo_auto_amalgamate ();
  if (!CHARACTERP (c))
    bitch_at_user ();
  else
    {
      lisp_value table = Vtranslation_table_for_input;
      int ch = NILP (table) ? int (XFIXNUM (c)) : translate_char (table, int (XFIXNUM (c)));
      if (internal_self_insert (ch, XFIXNUM (n)) == 2)
        Fset (Qundo_auto__this_command_amalgamating, Qnil);
      if (FRAMEP (selected_frame))
        frame_make_pointer_invisible (XFRAME (selected_frame));
    }
  return Qnil;
}

void
syms_of_cmds (void)
{
  DEFSYM (Qpost_self_insert_hook, "post-self-insert-hook");
  DEFSYM (Qundo_auto_amalgamate, "undo-auto-amalgamate");
  DEFSYM (Qundo_auto__this_command_amalgamating, "undo-auto--this-command-amalgamating");
  DEFSYM (Qundo_auto__amalgamation_limit, "undo-auto--amalgamation-limit");
  DEFSYM (Qlast_command, "last-command");
  DEFSYM (Qkill_forward_chars, "kill-forward-chars");
  DEFSYM (Qexpand_abbrev, "expand-abbrev");
  DEFSYM (Qinternal_auto_fill, "internal-auto-fill");
  DEFSYM (Qno_self_insert, "no-self-insert");
  DEFVAR_LISP ("post-self-insert-hook", Vpost_self_insert_hook,
               doc: /* Hook run at the end of `self-insert-command'.
This is run after inserting a character.  */);
  Vpost_self_insert_hook = Qnil;

  defsubr (&Sforward_char);
  defsubr (&Sbackward_char);
  defsubr (&Sforward_line);
  defsubr (&Sbeginning_of_line);
  defsubr (&Send_of_line);
  defsubr (&Sdelete_char);
  defsubr (&Sself_insert_command);
}
