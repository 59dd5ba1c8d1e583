// Comment scanning: the forward and backward comment skippers, the
// quoting test, and forward-comment.

#include "searching/syntax_scan.h"

#include "buffers/buffer.h"
#include "searching/search_newline.h"
#include "buffers/textprop.h"
#include "characters/character.h"

// ---- Quoting and two-character delimiters ----

bool
char_quoted (ptrdiff_t charpos, ptrdiff_t bytepos)
{
  // Precondition: BYTEPOS is the byte position of CHARPOS, and CHARPOS is not before BEGV. At BEGV
  // itself the loop does not run and the answer is false.
  eassert (charpos >= BEGV ());
  // Holds the parity of the run of escape and charquote characters that ends just before CHARPOS.
  // With three backslashes it goes true, false, true, so the character is quoted; with two it ends
  // false, because the first backslash quotes the second.
  bool quoted = false;
  ptrdiff_t pos = charpos, pos_byte = bytepos;
  while (pos > BEGV ())
    {
      dec_both (&pos, &pos_byte);
      UPDATE_SYNTAX_TABLE_BACKWARD (pos);
      syntax_class cls = SYNTAX_FLAGS_CLASS (SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (pos_byte)));
      // The first character of another class ends the run; what stands before it cannot affect the
      // parity.
      if (cls != syntax_class::escape && cls != syntax_class::charquote)
        break;
      quoted = !quoted;
    }
  // The walk left the syntax table state at an earlier position. Callers go on to look up the
  // character at CHARPOS without another update, so the state has to be put back here.
  UPDATE_SYNTAX_TABLE (charpos);
  return quoted;
}

// Whether the character before POS can be the first of a two-character comment ender. POS must be
// after BEGV, which forward-comment ensures by testing from > stop first. Quoting is not looked
// at; the caller asks char_quoted about that.
bool
prev_char_comend_first (ptrdiff_t pos, ptrdiff_t pos_byte)
{
  UPDATE_SYNTAX_TABLE_BACKWARD (pos - 1);
  ptrdiff_t prev_byte = dec_bytepos (pos_byte);
  // A unibyte buffer's byte is looked up as the character of that code.
  int c = scan_buffer_multibyte () ? fetch_char_as_multibyte (prev_byte) : FETCH_BYTE (prev_byte);
  bool val = SYNTAX_FLAGS_COMEND_FIRST (SYNTAX_WITH_FLAGS (c));
  // Bring the table state back to POS, since the lookup above moved it one character back.
  UPDATE_SYNTAX_TABLE_FORWARD (pos);
  return val;
}

// ---- Forward ----

// Skip forward over the rest of a comment of STYLE from FROM (just after
// its starter) to STOP; NESTING > 0 for a nestable comment at that level.
// PREV_SYNTAX is the code of the character before FROM, or 0.  On success
// the outputs are the last character of the ender; on failure STOP, the
// nesting left and the code of the last character when it could pair
// with the next one (else SYNTAX_NONE).
bool
forw_comment (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t stop, intmax_t nesting, int style,
              int prev_syntax, ptrdiff_t *charpos_ptr, ptrdiff_t *bytepos_ptr,
              intmax_t *incomment_ptr, int *last_syntax_ptr)
{
  unsigned short quit_count = 0;
  int syntax = prev_syntax;
  // From here the sign tells the two kinds apart: -1 is a comment that does not nest, a positive
  // number is the nesting level. The tests below rely on this, and on failure the same value goes
  // out through incomment_ptr.
  if (nesting <= 0)
    nesting = -1;
  // When resuming, the first turn skips reading a character and goes straight to the pair tests,
  // because the character before FROM may be the first half of a delimiter. At STOP there is
  // nothing to pair with, so the normal path runs and reports PREV_SYNTAX's code.
  bool resume = prev_syntax != 0 && from < stop;

  for (;;)
    {
      if (!resume)
        {
          // STOP was reached inside the comment. SYNTAX still holds the last character's code,
          // which is handed back only if it matters to the next character, so that a later call
          // can pass it as PREV_SYNTAX.
          if (from == stop)
            {
              syntax_class cls = SYNTAX_FLAGS_CLASS (syntax);
              *incomment_ptr = nesting;
              *charpos_ptr = from;
              *bytepos_ptr = from_byte;
              *last_syntax_ptr
                = (cls == syntax_class::escape || cls == syntax_class::charquote
                   || SYNTAX_FLAGS_COMEND_FIRST (syntax)
                   || (nesting > 0 && SYNTAX_FLAGS_COMSTART_FIRST (syntax)))
                    ? syntax : SYNTAX_NONE;
              return false;
            }
          int c = fetch_char_as_multibyte (from_byte);
          syntax = SYNTAX_WITH_FLAGS (c);
          syntax_class code = SYNTAX_FLAGS_CLASS (syntax);
          syntax_class prev_code = SYNTAX_FLAGS_CLASS (prev_syntax);
          // A one-character ender of our style. The test has a side effect: a nestable ender at
          // level 2 lowers nesting to 1 and fails, so the scan goes on, while at level 1 it
          // reaches 0 and ends the comment. The check of the previous class matters when resuming
          // just after an escape, since an escape met during the scan takes the next character
          // with it below.
          if (code == syntax_class::endcomment
              && SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0) == style
              && !(comment_end_can_be_escaped
                   && (prev_code == syntax_class::escape || prev_code == syntax_class::charquote))
              && (SYNTAX_FLAGS_COMMENT_NESTED (syntax) ? nesting > 0 && --nesting == 0
                                                       : nesting < 0))
            break;
          // A generic comment, started by a fence, ends at the next fence; neither flags nor
          // nesting count here.
          if (code == syntax_class::comment_fence && style == ST_COMMENT_STYLE)
            break;
          if (nesting > 0 && code == syntax_class::comment
              && SYNTAX_FLAGS_COMMENT_NESTED (syntax)
              && SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0) == style)
            nesting++;
          inc_both (&from, &from_byte);
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          if (comment_end_can_be_escaped
              && (code == syntax_class::escape || code == syntax_class::charquote))
            {
              // The escaped character has no power: not even to pair.
              if (from == stop)
                {
                  // The escape is the last character before STOP. The next turn takes the exit at
                  // STOP, which returns the escape's code so that its effect on the following
                  // character is not lost.
                  prev_syntax = syntax;
                  continue;
                }
              inc_both (&from, &from_byte);
              UPDATE_SYNTAX_TABLE_FORWARD (from);
              syntax = SYNTAX_NONE;
            }
        }
      // Only the first turn may skip the read; without this reset the loop would never advance.
      resume = false;

      // A two-character ender whose first character is the one just passed.
      if (from < stop && SYNTAX_FLAGS_COMEND_FIRST (syntax))
        {
          // FROM is already past the first character, so it now stands on the possible second one.
          // If either half is flagged as nestable, the ender counts only in a nestable comment;
          // otherwise it counts only in a comment that does not nest.
          int other = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (from_byte));
          if (SYNTAX_FLAGS_COMEND_SECOND (other)
              && SYNTAX_FLAGS_COMMENT_STYLE (syntax, other) == style
              && ((SYNTAX_FLAGS_COMMENT_NESTED (syntax) || SYNTAX_FLAGS_COMMENT_NESTED (other))
                    ? nesting > 0 : nesting < 0))
            {
              syntax = SYNTAX_NONE;
              // A comment that does not nest goes from -1 to -2 and ends. A nestable one at level
              // 2 goes to 1, and the scan steps over the second character and continues. On the
              // break FROM stays on that second character, as the callers expect.
              if (--nesting <= 0)
                break;
              inc_both (&from, &from_byte);
              UPDATE_SYNTAX_TABLE_FORWARD (from);
            }
        }
      // A nested two-character starter.
      if (nesting > 0 && from < stop && SYNTAX_FLAGS_COMSTART_FIRST (syntax))
        {
          // Only a nestable comment cares about inner starters. Both characters are consumed and
          // the pair's code is dropped, so the second character cannot also begin an ender.
          int other = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (from_byte));
          if (SYNTAX_FLAGS_COMSTART_SECOND (other)
              && SYNTAX_FLAGS_COMMENT_STYLE (other, syntax) == style
              && (SYNTAX_FLAGS_COMMENT_NESTED (syntax) || SYNTAX_FLAGS_COMMENT_NESTED (other)))
            {
              inc_both (&from, &from_byte);
              UPDATE_SYNTAX_TABLE_FORWARD (from);
              nesting++;
              syntax = SYNTAX_NONE;
            }
        }
      prev_syntax = syntax;
      rarely_quit (&quit_count);
    }
  *charpos_ptr = from;
  *bytepos_ptr = from_byte;
  *incomment_ptr = 0;
  *last_syntax_ptr = SYNTAX_NONE;
  return true;
}

// ---- Backward ----

// The defun-start guess's last answer, reused for nearby positions while
// the buffer, its narrowing and its text stay the same.
static lisp_value find_start_buffer;
// MODIFF when the answer was stored; a different value makes the answer stale.
static modiff_count find_start_modiff;
// BEGV when the answer was stored, as the guess depends on the narrowing.
static ptrdiff_t find_start_begv;
// The position that was asked about, which sets how far ahead the answer may be reused.
static ptrdiff_t find_start_pos;
// The stored answer. back_comment may replace it with a better one after a parse that had to start
// at BEGV.
static ptrdiff_t find_start_value;
// Byte position of find_start_value; whoever changes one must change the other.
static ptrdiff_t find_start_value_byte;

// A position before POS from which a forward parse may safely start.
static ptrdiff_t
find_defun_start (ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t *value_byte)
{
  (void) pos_byte;
  // The answer serves positions from itself up to 1000 past the one asked about. An answer of 200
  // for position 5000 is reused for 200 through 6000; an earlier position would lie before the
  // parse's starting point.
  if (EQ (find_start_buffer, make_lisp_buffer (current_buffer))
      && pos <= find_start_pos + 1000 && pos >= find_start_value
      && BEGV () == find_start_begv && MODIFF () == find_start_modiff)
    {
      *value_byte = find_start_value_byte;
      return find_start_value;
    }

  // Used as it stands when neither method below is enabled: the parse then covers all accessible
  // text before POS.
  ptrdiff_t value = BEGV ();
  // Both methods below move point or call Lisp that may do so, so point is saved here and put back
  // after each.
  ptrdiff_t opoint = PT (), opoint_byte = PT_BYTE ();
  // A bare Lisp world without the library has no syntax-ppss: guess as
  // if it were not to be used rather than fail the scan.
  if (!NILP (Vcomment_use_syntax_ppss) && !NILP (Ffboundp (Qsyntax_ppss)))
    {
      // The Lisp call must not change the text, since the positions held here and in the callers
      // would no longer fit it.
      modiff_count modiffs = BUF_CHARS_MODIFF (current_buffer);
      lisp_value ppss = call1 (Qsyntax_ppss, make_fixnum (pos));
      if (modiffs != BUF_CHARS_MODIFF (current_buffer))
        error ("syntax-ppss modified the buffer!");
      temp_set_point_both (current_buffer, opoint, opoint_byte);
      // Element 8 is the start of the string or comment around POS, or nil outside both. For nil,
      // or a value outside BEGV to POS, POS itself is used, which leaves back_comment an empty
      // stretch to parse and so no comment start.
      lisp_value start = Fnth (make_fixnum (8), ppss);
      value = FIXNUMP (start) && XFIXNUM (start) >= BEGV () && XFIXNUM (start) <= pos
                ? XFIXNUM (start) : pos;
    }
  else if (open_paren_in_column_0_is_defun_start)
    {
      // Line by line backward to one that starts with an open parenthesis,
      // also under `syntax-table' properties.
      temp_set_point_both (current_buffer, pos, pos_byte);
      ptrdiff_t line, line_byte;
      scan_newline_from_point (0, &line, &line_byte);
      while (line > BEGV ())
        {
          // First look at the character using the buffer's own table only. The costlier setup at
          // this position is done only for lines that pass.
          gl_state.use_global_code = false;
          gl_state.current_table = current_buffer->syntax_table;
          scan_syntax_forget ();
          int c = fetch_char_as_multibyte (line_byte);
          if (SYNTAX_FLAGS_CLASS (SYNTAX_WITH_FLAGS (c)) == syntax_class::open)
            {
              // Look up the same character again with the state set up for this position; the line
              // is accepted only if both lookups say open.
              scan_setup (line + 1, -1);
              if (SYNTAX_FLAGS_CLASS (SYNTAX_WITH_FLAGS (c)) == syntax_class::open)
                break;
            }
          temp_set_point_both (current_buffer, line, line_byte);
          scan_newline_from_point (-1, &line, &line_byte);
        }
      // If no line qualified, the loop ended with LINE at BEGV.
      value = line;
      temp_set_point_both (current_buffer, opoint, opoint_byte);
    }

  find_start_buffer = make_lisp_buffer (current_buffer);
  find_start_modiff = MODIFF ();
  find_start_begv = BEGV ();
  find_start_pos = pos;
  find_start_value = value;
  find_start_value_byte = CHAR_TO_BYTE (value);
  *value_byte = find_start_value_byte;
  return value;
}

// Look back from FROM, the first character of a comment ender of COMSTYLE
// (nestable when COMNESTED), for the start of its comment, no further
// than STOP.  The walk decides alone unless strings or other comments make
// the view ambiguous; then a forward parse from a safe place decides.
bool
back_comment (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t stop, bool comnested, int comstyle,
              ptrdiff_t *charpos_ptr, ptrdiff_t *bytepos_ptr)
{
  // Kept because a returned position equal to the ender's own is how failure is reported.
  const ptrdiff_t comment_end = from, comment_end_byte = from_byte;
  // The delimiter of the string the backward walk seems to be in, or -1 outside strings. Fences
  // use their style codes instead of a character.
  int string_style = -1;
  // Set when different string delimiters interleave, or when an ender of some other comment is
  // passed. Either makes a starter found further back doubtful.
  bool string_lossage = false, comment_lossage = false;
  // The earliest acceptable starter seen so far for a comment that does not nest. Zero means none,
  // as buffer positions begin at 1.
  ptrdiff_t comstart_pos = 0, comstart_byte = 0;
  ptrdiff_t defun_start = 0, defun_start_byte = 0;
  // Starts at 1 for the ender at FROM itself.
  intmax_t nesting = 1;
  int syntax = 0;
  bool reparse = false, found_nested = false;
  unsigned short quit_count = 0;

  while (from != stop)
    {
      rarely_quit (&quit_count);
      dec_both (&from, &from_byte);
      UPDATE_SYNTAX_TABLE_BACKWARD (from);
      // The walk goes backward, so prev_syntax belongs to the character to the right. In a pair,
      // SYNTAX is the first character and prev_syntax the second.
      int prev_syntax = syntax;
      int c = fetch_char_as_multibyte (from_byte);
      syntax = SYNTAX_WITH_FLAGS (c);
      syntax_class code = SYNTAX_FLAGS_CLASS (syntax);

      bool com2start = SYNTAX_FLAGS_COMSTART_FIRST (syntax)
                       && SYNTAX_FLAGS_COMSTART_SECOND (prev_syntax)
                       && SYNTAX_FLAGS_COMMENT_STYLE (prev_syntax, syntax) == comstyle
                       && (SYNTAX_FLAGS_COMMENT_NESTED (prev_syntax)
                           || SYNTAX_FLAGS_COMMENT_NESTED (syntax)) == comnested;
      bool com2end = SYNTAX_FLAGS_COMEND_FIRST (syntax) && SYNTAX_FLAGS_COMEND_SECOND (prev_syntax);
      bool comstart = com2start || code == syntax_class::comment;

      // A character that may belong to two delimiters at once.
      if (from > stop && (com2end || comstart))
        {
          ptrdiff_t next = from, next_byte = from_byte;
          dec_both (&next, &next_byte);
          UPDATE_SYNTAX_TABLE_BACKWARD (next);
          int next_syntax = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (next_byte));
          if (((comstart || comnested) && SYNTAX_FLAGS_COMEND_SECOND (syntax)
               && SYNTAX_FLAGS_COMEND_FIRST (next_syntax))
              || ((com2end || comnested) && SYNTAX_FLAGS_COMSTART_SECOND (syntax)
                  && SYNTAX_FLAGS_COMMENT_STYLE (syntax, prev_syntax) == comstyle
                  && SYNTAX_FLAGS_COMSTART_FIRST (next_syntax)))
            {
              reparse = true;
              break;
            }
          // The peek moved the table state one character back; the tests below need it at FROM.
          UPDATE_SYNTAX_TABLE (from);
        }

      // If the pair reads both as a starter of our kind and as an ender, it is taken as a starter
      // as long as no other starter has been found.
      if (com2start && comstart_pos == 0)
        com2end = false;
      if (com2end)
        code = syntax_class::endcomment;
      else if (com2start)
        code = syntax_class::comment;
      else if (code == syntax_class::comment
               && (SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0) != comstyle
                   || SYNTAX_FLAGS_COMMENT_NESTED (syntax) != comnested))
        continue;

      // Only these classes act; a quoted one is ordinary text.
      if (code != syntax_class::string && code != syntax_class::string_fence
          && code != syntax_class::comment_fence && code != syntax_class::comment
          && code != syntax_class::endcomment && code != syntax_class::open)
        continue;
      // An ender is exempt from the quoting test when comment_end_can_be_escaped is off, because
      // then it ends its comment even after a backslash.
      if (!(code == syntax_class::endcomment && !comment_end_can_be_escaped)
          && char_quoted (from, from_byte))
        continue;

      switch (code)
        {
        case syntax_class::string_fence:
        case syntax_class::comment_fence:
          c = code == syntax_class::string_fence ? ST_STRING_STYLE : ST_COMMENT_STYLE;
          [[fallthrough]];
        case syntax_class::string:
          // Walking backward, a delimiter opens a string and the same one closes it. A double
          // quote, then a different string delimiter, sets string_lossage instead, as either could
          // be text inside the other's string.
          if (string_style == -1)
            string_style = c;
          else if (string_style == c)
            string_style = -1;
          else
            string_lossage = true;
          break;

        case syntax_class::comment:
          // The starter may be text inside a string or another comment, so leave both the switch
          // and the loop for the forward parse.
          if (string_style != -1 || comment_lossage || string_lossage)
            {
              reparse = true;
              break;
            }
          if (!comnested)
            {
              comstart_pos = from;
              comstart_byte = from_byte;
            }
          else if (--nesting <= 0)
            found_nested = true;
          break;

        case syntax_class::endcomment:
          // An ender of our own kind adds a level, or stops the walk if comments do not nest. One
          // of another kind is marked as lossage, except a newline seen before any starter: it
          // often ends line comments and says nothing about ours.
          if (SYNTAX_FLAGS_COMMENT_STYLE (syntax, com2end ? prev_syntax : 0) == comstyle
              && (SYNTAX_FLAGS_COMMENT_NESTED (syntax)
                  || (com2end && SYNTAX_FLAGS_COMMENT_NESTED (prev_syntax))) == comnested)
            {
              if (comnested)
                nesting++;
              else
                // The end of an earlier comment of ours: ours starts after it.
                from = stop;
            }
          else if (!(comstart_pos == 0 && c == '\n'))
            comment_lossage = true;
          break;

        case syntax_class::open:
          // When this convention is chosen over syntax-ppss, an open parenthesis at STOP or right
          // after a newline is taken to lie outside strings and comments. Setting FROM to STOP
          // ends the walk, and the starter found so far decides.
          if (NILP (Vcomment_use_syntax_ppss) && open_paren_in_column_0_is_defun_start
              && (from == stop || (from_byte > BEGV_BYTE () && FETCH_BYTE (from_byte - 1) == '\n')))
            {
              defun_start = from;
              defun_start_byte = from_byte;
              from = stop;
            }
          break;

        default:
          break;
        }
      if (reparse || found_nested)
        break;
    }

  if (found_nested)
    {
      *charpos_ptr = from;
      *bytepos_ptr = from_byte;
      UPDATE_SYNTAX_TABLE (from);
      return true;
    }
  if (!reparse)
    {
      // The walk may have ended by setting FROM alone, so both positions are reloaded here as a
      // matching pair.
      if (comstart_pos == 0)
        {
          from = comment_end;
          from_byte = comment_end_byte;
        }
      else
        {
          from = comstart_pos;
          from_byte = comstart_byte;
        }
      UPDATE_SYNTAX_TABLE (from);
      *charpos_ptr = from;
      *bytepos_ptr = from_byte;
      return from != comment_end;
    }

  // Ambiguous: parse forward from a safe place up to the ender.
  bool adjusted = true;
  // A guess that falls back to BEGV makes for a long parse, so ADJUSTED stays false and the first
  // parse below is used to improve the stored guess.
  if (defun_start == 0)
    {
      defun_start = find_defun_start (comment_end, comment_end_byte, &defun_start_byte);
      adjusted = defun_start > BEGV ();
    }
  ptrdiff_t answer = comment_end;
  do
    {
      maybe_quit ();
      partial_parse_state state {};
      state.instring = -1;
      state.prev_syntax = SYNTAX_NONE;
      state.levelstarts = Qnil;
      state.comstr_start = -1;
      // The parse runs from the chosen start to the ender, and its final state tells whether the
      // ender lies inside a comment and where that comment began.
      scan_sexps_forward (&state, defun_start, defun_start_byte, comment_end, INTMAX_MIN, false, 0);
      // Ends the loop after this turn unless a new start is set below.
      defun_start = comment_end;
      if (!adjusted)
        {
          // A better guess for the next question nearby.
          adjusted = true;
          if (CONSP (state.levelstarts))
            {
              lisp_value tail = state.levelstarts;
              while (CONSP (XCDR (tail)))
                tail = XCDR (tail);
              lisp_value last = XCAR (tail);
              if (FIXNUMP (last))
                find_start_value = XFIXNUM (last);
            }
          else if (state.thislevelstart >= 0)
            find_start_value = state.thislevelstart;
          // Only the stored answer changes; this question goes on with its own defun_start.
          find_start_value_byte = CHAR_TO_BYTE (find_start_value);
        }
      if (state.incomment == (comnested ? 1 : -1) && state.comstyle == comstyle)
        answer = state.comstr_start;
      else if (state.incomment != 0)
        {
          // Inside some other comment: look again after its start.
          defun_start = state.comstr_start + 2;
          if (defun_start < comment_end)
            defun_start_byte = CHAR_TO_BYTE (defun_start);
        }
    }
  while (defun_start < comment_end);

  from = answer;
  from_byte = CHAR_TO_BYTE (answer);
  // The guess and the parses left the scanning state elsewhere, so it is set up afresh for the
  // position returned.
  scan_setup (from, -1);
  UPDATE_SYNTAX_TABLE (from);
  *charpos_ptr = from;
  *bytepos_ptr = from_byte;
  return from != comment_end;
}

// ---- forward-comment ----

DEFUN ("forward-comment", Fforward_comment, Sforward_comment, 1, 1, 0,
       doc: /* Move forward across up to COUNT comments.  If COUNT is negative, move backward.
Stop scanning if we find something other than a comment or whitespace.
Set point to where scanning stops.
If COUNT comments are found as expected, with nothing except whitespace
between them, return t; otherwise return nil.  */)
  (lisp_value count)
{
  CHECK_FIXNUM (count);
  intmax_t count1 = XFIXNUM (count);
  ptrdiff_t from = PT (), from_byte = PT_BYTE ();
  // With a COUNT of 0 neither loop below runs: point stays where it is and the result is t.
  ptrdiff_t stop = count1 > 0 ? ZV () : BEGV ();
  unsigned short quit_count = 0;
  maybe_quit ();
  scan_setup (from, count1);

  while (count1 > 0)
    {
      int c, syntax;
      syntax_class code;
      int comstyle;
      bool comnested;
      do
        {
          // Only whitespace was left before the end, so point goes there and the result is nil.
          if (from == stop)
            {
              set_point_both (from, from_byte);
              return Qnil;
            }
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          c = fetch_char_as_multibyte (from_byte);
          syntax = SYNTAX_WITH_FLAGS (c);
          code = SYNTAX_FLAGS_CLASS (syntax);
          comstyle = SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0);
          comnested = SYNTAX_FLAGS_COMMENT_NESTED (syntax);
          inc_both (&from, &from_byte);
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          // Receives the class, style and nesting by address, so a two-character starter can be
          // reported as a comment and its second character stepped over.
          take_two_char_comment_start (&from, &from_byte, stop, syntax, &code, &comstyle,
                                       &comnested);
          rarely_quit (&quit_count);
        }
      while (code == syntax_class::whitespace || (code == syntax_class::endcomment && c == '\n'));

      if (code == syntax_class::comment_fence)
        comstyle = ST_COMMENT_STYLE;
      else if (code != syntax_class::comment)
        {
          // Not a comment: undo the step so that point ends up before this character.
          dec_both (&from, &from_byte);
          set_point_both (from, from_byte);
          return Qnil;
        }
      ptrdiff_t out, out_byte;
      intmax_t incomment;
      int last_syntax;
      bool found = forw_comment (from, from_byte, stop, comnested, comstyle, 0, &out, &out_byte,
                                 &incomment, &last_syntax);
      from = out;
      from_byte = out_byte;
      if (!found)
        {
          set_point_both (from, from_byte);
          return Qnil;
        }
      // forw_comment leaves its result on the ender's last character; step past it before looking
      // for the next comment.
      inc_both (&from, &from_byte);
      UPDATE_SYNTAX_TABLE_FORWARD (from);
      count1--;
    }

  while (count1 < 0)
    {
      for (;;)
        {
          if (from <= stop)
            {
              set_point_both (BEGV (), BEGV_BYTE ());
              return Qnil;
            }
          dec_both (&from, &from_byte);
          // Besides the answer, this call leaves the table state at FROM, which the lookup below
          // depends on.
          bool quoted = char_quoted (from, from_byte);
          int c = fetch_char_as_multibyte (from_byte);
          int syntax = SYNTAX_WITH_FLAGS (c);
          syntax_class code = SYNTAX_FLAGS_CLASS (syntax);
          int comstyle = code == syntax_class::endcomment ? SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0)
                                                          : 0;
          bool comnested = SYNTAX_FLAGS_COMMENT_NESTED (syntax);
          bool two_char = false;
          // The second character alone is not enough: the one before it must carry the
          // first-of-ender flag and must not be quoted itself.
          if (from > stop && SYNTAX_FLAGS_COMEND_SECOND (syntax)
              && prev_char_comend_first (from, from_byte)
              && !char_quoted (from - 1, dec_bytepos (from_byte)))
            {
              take_two_char_comment_end (&from, &from_byte, syntax, &code, &comstyle, &comnested);
              // FROM now stands on the ender's first character, where back_comment wants it, so
              // undoing the move takes two steps instead of one.
              two_char = true;
            }

          if (code == syntax_class::comment_fence)
            {
              // The previous unquoted fence opens this comment.
              ptrdiff_t ini = from, ini_byte = from_byte;
              bool found = false;
              while (from > stop)
                {
                  dec_both (&from, &from_byte);
                  UPDATE_SYNTAX_TABLE_BACKWARD (from);
                  int c1 = fetch_char_as_multibyte (from_byte);
                  if (SYNTAX_FLAGS_CLASS (SYNTAX_WITH_FLAGS (c1)) == syntax_class::comment_fence
                      && !char_quoted (from, from_byte))
                    {
                      found = true;
                      break;
                    }
                  rarely_quit (&quit_count);
                }
              // No opening fence: return to just after the closing one and give up.
              if (!found)
                {
                  inc_both (&ini, &ini_byte);
                  set_point_both (ini, ini_byte);
                  return Qnil;
                }
              break;
            }
          if (code == syntax_class::endcomment)
            {
              ptrdiff_t out, out_byte;
              if (back_comment (from, from_byte, stop, comnested, comstyle, &out, &out_byte))
                {
                  from = out;
                  from_byte = out_byte;
                  break;
                }
              // A lone newline that ends no comment counts as whitespace, matching the forward
              // loop.
              if (c == '\n' && !two_char)
                continue;
              if (two_char)
                inc_both (&from, &from_byte);
              inc_both (&from, &from_byte);
              set_point_both (from, from_byte);
              return Qnil;
            }
          // Quoted whitespace is not skipped; it stops the scan like any other character.
          if (code == syntax_class::whitespace && !quoted)
            {
              rarely_quit (&quit_count);
              continue;
            }
          // Step forward again so that point is left just after the character that stopped the
          // scan.
          inc_both (&from, &from_byte);
          set_point_both (from, from_byte);
          return Qnil;
        }
      count1++;
    }

  set_point_both (from, from_byte);
  return Qt;
}

void
defsubr_syntax_comment (void)
{
  // The stored buffer is a Lisp object in a static variable, so the garbage collector must be told
  // of it. Nil matches no buffer, so the first call of find_defun_start computes its answer.
  staticpro (&find_start_buffer);
  find_start_buffer = Qnil;
  defsubr (&Sforward_comment);
}
