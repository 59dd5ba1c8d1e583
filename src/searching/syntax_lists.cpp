// List and sexp motion over balanced expressions, and moving back over
// expression prefixes.

#include "searching/syntax_scan.h"

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"

[[noreturn]] static void
scan_error (const char *message, intmax_t last_good, ptrdiff_t from)
{
  xsignal3 (Qscan_error, build_string (message), make_fixnum (last_good), make_fixnum (from));
}

// The position after COUNT balanced expressions forward (before -COUNT
// backward) from FROM0, with DEPTH the parenthesis depth to come back
// to; SEXPFLAG makes atoms and strings count as expressions.  Nil when an
// edge of the accessible text comes first at depth 0.
static lisp_value
scan_lists (intmax_t from0, intmax_t count, intmax_t depth, bool sexpflag)
{
  const ptrdiff_t stop = count > 0 ? ZV () : BEGV ();
  const intmax_t min_depth = depth > 0 ? 0 : depth;
  intmax_t last_good = from0;
  bool mathexit = false;
  const bool symbol_non_ascii = sexpflag && multibyte_syntax_as_symbol;
  ptrdiff_t from = ptrdiff_t (std::clamp<intmax_t> (from0, BEGV (), ZV ()));
  ptrdiff_t from_byte = CHAR_TO_BYTE (from);
  unsigned short quit_count = 0;
  maybe_quit ();
  scan_setup (from, count > 0 ? 1 : -1);

  // Come out of one level of nesting: whether that completes the
  // expression; coming out below the level the scan started at is an error.
  auto leave_level = [&depth, min_depth, &last_good, &from] () {
    if (!--depth)
      return true;
    if (depth < min_depth)
      scan_error ("Containing expression ends prematurely", last_good, from);
    return false;
  };
  auto class_of = [symbol_non_ascii] (int c, int syntax) {
    return symbol_non_ascii && c >= 128 ? syntax_class::symbol : SYNTAX_FLAGS_CLASS (syntax);
  };

  while (count > 0)
    {
      bool complete = false;
      while (!complete && from < stop)
        {
          rarely_quit (&quit_count);
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          int c = fetch_char_as_multibyte (from_byte);
          int syntax = SYNTAX_WITH_FLAGS (c);
          syntax_class code = class_of (c, syntax);
          bool comnested = SYNTAX_FLAGS_COMMENT_NESTED (syntax);
          int comstyle = SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0);
          if (depth == min_depth)
            last_good = from;
          inc_both (&from, &from_byte);
          UPDATE_SYNTAX_TABLE_FORWARD (from);
          if (parse_sexp_ignore_comments)
            take_two_char_comment_start (&from, &from_byte, stop, syntax, &code, &comstyle,
                                         &comnested);
          if (SYNTAX_FLAGS_PREFIX (syntax))
            continue;

          switch (code)
            {
            case syntax_class::escape:
            case syntax_class::charquote:
              if (from == stop)
                scan_error ("Unbalanced parentheses", last_good, from);
              inc_both (&from, &from_byte);
              [[fallthrough]];
            case syntax_class::word:
            case syntax_class::symbol:
              if (depth != 0 || !sexpflag)
                break;
              // One atom: words, symbols and prefixes, escapes with their
              // characters.
              while (from < stop)
                {
                  UPDATE_SYNTAX_TABLE_FORWARD (from);
                  int c1 = fetch_char_as_multibyte (from_byte);
                  syntax_class cls = class_of (c1, SYNTAX_WITH_FLAGS (c1));
                  if (cls == syntax_class::escape || cls == syntax_class::charquote)
                    {
                      inc_both (&from, &from_byte);
                      if (from == stop)
                        scan_error ("Unbalanced parentheses", last_good, from);
                    }
                  else if (cls != syntax_class::word && cls != syntax_class::symbol
                           && cls != syntax_class::quote)
                    break;
                  inc_both (&from, &from_byte);
                  rarely_quit (&quit_count);
                }
              complete = true;
              break;

            case syntax_class::comment_fence:
              comstyle = ST_COMMENT_STYLE;
              [[fallthrough]];
            case syntax_class::comment:
              {
                if (!parse_sexp_ignore_comments)
                  break;
                ptrdiff_t out, out_byte;
                intmax_t incomment;
                int last_syntax;
                bool found = forw_comment (from, from_byte, stop, comnested, comstyle, 0, &out,
                                           &out_byte, &incomment, &last_syntax);
                from = out;
                from_byte = out_byte;
                if (!found)
                  {
                    if (depth != 0)
                      scan_error ("Unbalanced parentheses", last_good, from);
                    complete = true;
                    break;
                  }
                inc_both (&from, &from_byte);
                UPDATE_SYNTAX_TABLE_FORWARD (from);
                break;
              }

            case syntax_class::math:
              if (!sexpflag)
                break;
              if (from < stop && c == fetch_char_as_multibyte (from_byte))
                inc_both (&from, &from_byte);
              if (mathexit)
                {
                  mathexit = false;
                  complete = leave_level ();
                  break;
                }
              mathexit = true;
              [[fallthrough]];
            case syntax_class::open:
              if (!++depth)
                complete = true;
              break;

            case syntax_class::close:
              complete = leave_level ();
              break;

            case syntax_class::string:
            case syntax_class::string_fence:
              {
                const int stringterm = c;
                for (;;)
                  {
                    if (from >= stop)
                      scan_error ("Unbalanced parentheses", last_good, from);
                    UPDATE_SYNTAX_TABLE_FORWARD (from);
                    int c1 = fetch_char_as_multibyte (from_byte);
                    syntax_class cls = class_of (c1, SYNTAX_WITH_FLAGS (c1));
                    if (code == syntax_class::string ? c1 == stringterm && cls == syntax_class::string
                                                     : cls == syntax_class::string_fence)
                      break;
                    if (cls == syntax_class::escape || cls == syntax_class::charquote)
                      {
                        inc_both (&from, &from_byte);
                        if (from >= stop)
                          scan_error ("Unbalanced parentheses", last_good, from);
                      }
                    inc_both (&from, &from_byte);
                    rarely_quit (&quit_count);
                  }
                inc_both (&from, &from_byte);
                if (depth == 0 && sexpflag)
                  complete = true;
                break;
              }

            default:
              break;
            }
        }
      if (!complete)
        {
          if (depth != 0)
            scan_error ("Unbalanced parentheses", last_good, from);
          return Qnil;
        }
      count--;
    }

  while (count < 0)
    {
      bool complete = false;
      while (!complete && from > stop)
        {
          rarely_quit (&quit_count);
          dec_both (&from, &from_byte);
          UPDATE_SYNTAX_TABLE_BACKWARD (from);
          int c = fetch_char_as_multibyte (from_byte);
          int syntax = SYNTAX_WITH_FLAGS (c);
          syntax_class code = class_of (c, syntax);
          if (depth == min_depth)
            last_good = from;
          int comstyle = code == syntax_class::endcomment ? SYNTAX_FLAGS_COMMENT_STYLE (syntax, 0)
                                                          : 0;
          bool comnested = SYNTAX_FLAGS_COMMENT_NESTED (syntax);
          if (from > stop && SYNTAX_FLAGS_COMEND_SECOND (syntax) && parse_sexp_ignore_comments
              && prev_char_comend_first (from, from_byte))
            take_two_char_comment_end (&from, &from_byte, syntax, &code, &comstyle, &comnested);
          else if (code != syntax_class::endcomment && char_quoted (from, from_byte))
            {
              // A quoted character is a word with its quote.
              dec_both (&from, &from_byte);
              code = syntax_class::word;
            }
          else if (SYNTAX_FLAGS_PREFIX (syntax))
            continue;

          switch (code)
            {
            case syntax_class::word:
            case syntax_class::symbol:
            case syntax_class::escape:
            case syntax_class::charquote:
              if (depth != 0 || !sexpflag)
                break;
              while (from > stop)
                {
                  ptrdiff_t temp = from, temp_byte = from_byte;
                  dec_both (&temp, &temp_byte);
                  UPDATE_SYNTAX_TABLE_BACKWARD (temp);
                  int c1 = fetch_char_as_multibyte (temp_byte);
                  syntax_class cls = class_of (c1, SYNTAX_WITH_FLAGS (c1));
                  if (cls == syntax_class::endcomment)
                    break;
                  if (char_quoted (temp, temp_byte))
                    dec_both (&temp, &temp_byte);
                  else if (cls != syntax_class::word && cls != syntax_class::symbol
                           && cls != syntax_class::quote)
                    break;
                  from = temp;
                  from_byte = temp_byte;
                  rarely_quit (&quit_count);
                }
              complete = true;
              break;

            case syntax_class::math:
              if (!sexpflag)
                break;
              if (from > stop)
                {
                  ptrdiff_t temp = from, temp_byte = from_byte;
                  dec_both (&temp, &temp_byte);
                  if (fetch_char_as_multibyte (temp_byte) == c)
                    {
                      from = temp;
                      from_byte = temp_byte;
                    }
                }
              if (mathexit)
                {
                  mathexit = false;
                  complete = leave_level ();
                  break;
                }
              mathexit = true;
              [[fallthrough]];
            case syntax_class::close:
              if (!++depth)
                complete = true;
              break;

            case syntax_class::open:
              complete = leave_level ();
              break;

            case syntax_class::endcomment:
              {
                if (!parse_sexp_ignore_comments)
                  break;
                ptrdiff_t out, out_byte;
                if (back_comment (from, from_byte, stop, comnested, comstyle, &out, &out_byte))
                  {
                    from = out;
                    from_byte = out_byte;
                  }
                break;
              }

            case syntax_class::comment_fence:
            case syntax_class::string_fence:
              for (;;)
                {
                  if (from <= stop)
                    scan_error ("Unbalanced parentheses", last_good, from);
                  dec_both (&from, &from_byte);
                  UPDATE_SYNTAX_TABLE_BACKWARD (from);
                  int c1 = fetch_char_as_multibyte (from_byte);
                  if (class_of (c1, SYNTAX_WITH_FLAGS (c1)) == code
                      && !char_quoted (from, from_byte))
                    break;
                  rarely_quit (&quit_count);
                }
              if (code == syntax_class::string_fence && depth == 0 && sexpflag)
                complete = true;
              break;

            case syntax_class::string:
              for (;;)
                {
                  if (from <= stop)
                    scan_error ("Unbalanced parentheses", last_good, from);
                  dec_both (&from, &from_byte);
                  UPDATE_SYNTAX_TABLE_BACKWARD (from);
                  int c1 = fetch_char_as_multibyte (from_byte);
                  if (c1 == c && class_of (c1, SYNTAX_WITH_FLAGS (c1)) == syntax_class::string
                      && !char_quoted (from, from_byte))
                    break;
                  rarely_quit (&quit_count);
                }
              if (depth == 0 && sexpflag)
                complete = true;
              break;

            default:
              break;
            }
        }
      if (!complete)
        {
          if (depth != 0)
            scan_error ("Unbalanced parentheses", last_good, from);
          return Qnil;
        }
      count++;
    }
  return make_fixnum (from);
}

DEFUN ("scan-lists", Fscan_lists, Sscan_lists, 3, 3, 0,
       doc: /* Scan from character number FROM by COUNT lists.
Scan forward if COUNT is positive, backward if COUNT is negative.
Return the character number of the position thus found.

A \"list", in this context, refers to a balanced parenthetical
grouping, as defined by the syntax table.

If DEPTH is nonzero, treat that as the initial paren depth.
Scanning will stop when the depth becomes zero after having been
nonzero.

If the beginning or end of (the accessible part of) the buffer is reached
and the depth is wrong, an error is signaled.
If the depth is right but the count is not used up, nil is returned.  */)
  (lisp_value from, lisp_value count, lisp_value depth)
{
  CHECK_FIXNUM (from);
  CHECK_FIXNUM (count);
  CHECK_FIXNUM (depth);
  return scan_lists (XFIXNUM (from), XFIXNUM (count), XFIXNUM (depth), false);
}

DEFUN ("scan-sexps", Fscan_sexps, Sscan_sexps, 2, 2, 0,
       doc: /* Scan from character number FROM by COUNT balanced expressions.
If COUNT is negative, scan backwards.
Returns the character number of the position thus found.

If the beginning or end of (the accessible part of) the buffer is reached
in the middle of a parenthetical grouping, an error is signaled.
If the beginning or end is reached between groupings
but before count is used up, nil is returned.  */)
  (lisp_value from, lisp_value count)
{
  CHECK_FIXNUM (from);
  CHECK_FIXNUM (count);
  return scan_lists (XFIXNUM (from), XFIXNUM (count), 0, true);
}

DEFUN ("backward-prefix-chars", Fbackward_prefix_chars, Sbackward_prefix_chars, 0, 0, 0,
       doc: /* Move point backward over any number of chars with prefix syntax.
This includes chars with expression prefix syntax class (\\=') and those with
the prefix syntax flag (p).  */)
  (void)
{
  ptrdiff_t pos = PT (), pos_byte = PT_BYTE ();
  if (pos <= BEGV ())
    return Qnil;
  ptrdiff_t opoint = pos, opoint_byte = pos_byte;
  unsigned short quit_count = 0;
  scan_setup (pos, -1);
  dec_both (&pos, &pos_byte);
  while (!char_quoted (pos, pos_byte))
    {
      int syntax = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (pos_byte));
      if (SYNTAX_FLAGS_CLASS (syntax) != syntax_class::quote && !SYNTAX_FLAGS_PREFIX (syntax))
        break;
      opoint = pos;
      opoint_byte = pos_byte;
      if (pos <= BEGV ())
        break;
      dec_both (&pos, &pos_byte);
      rarely_quit (&quit_count);
    }
  set_point_both (opoint, opoint_byte);
  return Qnil;
}

void
defsubr_syntax_lists (void)
{
  defsubr (&Sscan_lists);
  defsubr (&Sscan_sexps);
  defsubr (&Sbackward_prefix_chars);
}
