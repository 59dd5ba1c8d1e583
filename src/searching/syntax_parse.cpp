// Partial parsing: one forward pass that reports where a position stands
// syntactically, as a state that a later parse can continue from.

#include "searching/syntax_scan.h"

#include <climits>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "redisplay_output/redisplay.h"

bool
in_2char_comment_start (partial_parse_state *state, int prev_from_syntax, ptrdiff_t prev_from,
                        ptrdiff_t from_byte)
{
  if (!SYNTAX_FLAGS_COMSTART_FIRST (prev_from_syntax))
    return false;
  int syntax = SYNTAX_WITH_FLAGS (fetch_char_as_multibyte (from_byte));
  if (!SYNTAX_FLAGS_COMSTART_SECOND (syntax))
    return false;
  state->comstyle = SYNTAX_FLAGS_COMMENT_STYLE (syntax, prev_from_syntax);
  state->incomment = (SYNTAX_FLAGS_COMMENT_NESTED (prev_from_syntax)
                      || SYNTAX_FLAGS_COMMENT_NESTED (syntax)) ? 1 : -1;
  state->comstr_start = prev_from;
  return true;
}

namespace {

// One nesting level of a parse: where its last subexpression began (or
// its open parenthesis, seen from the level above) and where the last
// complete one began; -1 until known.
struct level
{
  ptrdiff_t last;
  ptrdiff_t prev;
};

// Deeper nesting keeps using the last level.
constexpr int PARSE_LEVELS = 100;

}  // namespace

void
scan_sexps_forward (partial_parse_state *state, ptrdiff_t from, ptrdiff_t from_byte,
                    ptrdiff_t end, intmax_t targetdepth, bool stopbefore, int commentstop)
{
  eassert (BEGV () <= from && from <= end && end <= ZV ());
  const ptrdiff_t start = from;
  level levels[PARSE_LEVELS];
  level *curlevel = levels;
  level *const endlevel = levels + PARSE_LEVELS;
  const bool boundary_stop = commentstop == -1;
  ptrdiff_t prev_from = from, prev_from_byte = from_byte;
  if (from > BEGV ())
    dec_both (&prev_from, &prev_from_byte);
  maybe_quit ();

  intmax_t depth = state->depth;
  const bool start_quoted = state->quoted;
  int prev_syntax = state->prev_syntax, prev_prev_syntax = SYNTAX_NONE;
  int prev_c = 0;
  curlevel->prev = curlevel->last = -1;
  {
    // Enclosing open parentheses of the state continued from.  A cycle
    // ends the walk: the tortoise meets the hare.
    lisp_value tem = state->levelstarts, slow = tem;
    bool step_slow = false;
    while (CONSP (tem))
      {
        lisp_value head = XCAR (tem);
        if (FIXNUMP (head))
          curlevel->last = ptrdiff_t (XFIXNUM (head));
        if (++curlevel == endlevel)
          curlevel--;
        curlevel->prev = curlevel->last = -1;
        tem = XCDR (tem);
        if (step_slow)
          slow = XCDR (slow);
        step_slow = !step_slow;
        if (EQ (tem, slow))
          break;
      }
  }
  state->quoted = false;
  intmax_t mindepth = depth;
  scan_setup (from, 1);
  unsigned short quit_count = 0;
  bool nofence;
  int c1, syntax1;
  syntax_class code;

  // Step over the character at FROM, remembering its syntax.
  auto advance = [&] () {
    prev_from = from;
    prev_from_byte = from_byte;
    prev_c = fetch_char_as_multibyte (from_byte);
    prev_prev_syntax = prev_syntax;
    prev_syntax = SYNTAX_WITH_FLAGS (prev_c);
    inc_both (&from, &from_byte);
    if (from < end)
      UPDATE_SYNTAX_TABLE_FORWARD (from);
  };

  if (state->incomment)
    goto startincomment;
  if (state->instring >= 0)
    {
      nofence = state->instring != ST_STRING_STYLE;
      if (start_quoted)
        goto startquotedinstring;
      goto startinstring;
    }
  if (start_quoted)
    goto startquoted;
  if (from < end && in_2char_comment_start (state, prev_syntax, prev_from, from_byte))
    {
      advance ();
      prev_syntax = SYNTAX_NONE;
      goto atcomment;
    }

  while (from < end)
    {
      rarely_quit (&quit_count);
      advance ();
      if (from < end && in_2char_comment_start (state, prev_syntax, prev_from, from_byte))
        {
          advance ();
          prev_syntax = SYNTAX_NONE;
          goto atcomment;
        }
      if (SYNTAX_FLAGS_PREFIX (prev_syntax))
        continue;
      code = SYNTAX_FLAGS_CLASS (prev_syntax);
      switch (code)
        {
        case syntax_class::escape:
        case syntax_class::charquote:
          if (stopbefore)
            goto stop;
          curlevel->last = prev_from;
        startquoted:
          if (from == end)
            goto endquoted;
          advance ();
          goto symstarted;

        case syntax_class::word:
        case syntax_class::symbol:
          if (stopbefore)
            goto stop;
          curlevel->last = prev_from;
        symstarted:
          while (from < end)
            {
              if (in_2char_comment_start (state, prev_syntax, prev_from, from_byte))
                {
                  advance ();
                  prev_syntax = SYNTAX_NONE;
                  goto atcomment;
                }
              c1 = fetch_char_as_multibyte (from_byte);
              syntax1 = SYNTAX_WITH_FLAGS (c1);
              switch (SYNTAX_FLAGS_CLASS (syntax1))
                {
                case syntax_class::escape:
                case syntax_class::charquote:
                  advance ();
                  if (from == end)
                    goto endquoted;
                  break;
                case syntax_class::word:
                case syntax_class::symbol:
                case syntax_class::quote:
                  break;
                default:
                  goto symdone;
                }
              advance ();
              rarely_quit (&quit_count);
            }
        symdone:
          curlevel->prev = curlevel->last;
          break;

        case syntax_class::comment_fence:
        case syntax_class::comment:
          if (code == syntax_class::comment_fence)
            {
              state->comstyle = ST_COMMENT_STYLE;
              state->incomment = -1;
            }
          else
            {
              state->comstyle = SYNTAX_FLAGS_COMMENT_STYLE (prev_syntax, 0);
              state->incomment = SYNTAX_FLAGS_COMMENT_NESTED (prev_syntax) ? 1 : -1;
            }
          state->comstr_start = prev_from;
        atcomment:
          if (commentstop != 0)
            goto done;
        startincomment:
          {
            ptrdiff_t out, out_byte;
            intmax_t incomment;
            bool found = forw_comment (from, from_byte, end, state->incomment, state->comstyle,
                                       from == BEGV () ? 0 : prev_syntax, &out, &out_byte,
                                       &incomment, &prev_syntax);
            from = out;
            from_byte = out_byte;
            state->incomment = incomment;
            if (!found)
              {
                syntax_class last = SYNTAX_FLAGS_CLASS (prev_syntax);
                if (last == syntax_class::escape || last == syntax_class::charquote)
                  goto endquoted;
                goto done;
              }
            advance ();
            state->incomment = 0;
            state->comstyle = 0;
            prev_syntax = SYNTAX_NONE;
            if (boundary_stop)
              goto done;
          }
          break;

        case syntax_class::open:
          if (stopbefore)
            goto stop;
          depth++;
          curlevel->last = prev_from;
          if (++curlevel == endlevel)
            curlevel--;
          curlevel->prev = curlevel->last = -1;
          if (targetdepth == depth)
            goto done;
          break;

        case syntax_class::close:
          depth--;
          if (depth < mindepth)
            mindepth = depth;
          if (curlevel != levels)
            curlevel--;
          curlevel->prev = curlevel->last;
          if (targetdepth == depth)
            goto done;
          break;

        case syntax_class::string:
        case syntax_class::string_fence:
          state->comstr_start = prev_from;
          if (stopbefore)
            goto stop;
          curlevel->last = prev_from;
          state->instring = code == syntax_class::string ? prev_c : ST_STRING_STYLE;
          if (boundary_stop)
            goto done;
          nofence = state->instring != ST_STRING_STYLE;
        startinstring:
          for (;;)
            {
              if (from >= end)
                goto done;
              c1 = fetch_char_as_multibyte (from_byte);
              syntax1 = SYNTAX_WITH_FLAGS (c1);
              code = SYNTAX_FLAGS_CLASS (syntax1);
              if (nofence ? c1 == state->instring && code == syntax_class::string
                          : code == syntax_class::string_fence)
                break;
              if (code == syntax_class::escape || code == syntax_class::charquote)
                {
                  advance ();
                startquotedinstring:
                  if (from >= end)
                    goto endquoted;
                }
              advance ();
              rarely_quit (&quit_count);
            }
          state->instring = -1;
          curlevel->prev = curlevel->last;
          advance ();
          if (boundary_stop)
            goto done;
          break;

        default:
          // Whitespace, punctuation, prefixes, math, enders: passed over.
          break;
        }
    }
  goto done;

stop:
  // Before the start of a sexp: give back the character just read.
  from = prev_from;
  from_byte = prev_from_byte;
  prev_syntax = prev_prev_syntax;
  goto done;

endquoted:
  state->quoted = true;
done:
  state->depth = depth;
  state->mindepth = mindepth;
  state->thislevelstart = curlevel->prev;
  state->prevlevelstart = curlevel == levels ? -1 : (curlevel - 1)->last;
  state->location = from;
  state->location_byte = from_byte;
  lisp_value starts = Qnil;
  for (level *l = curlevel; l > levels;)
    {
      l--;
      starts = Fcons (make_fixnum (l->last), starts);
    }
  state->levelstarts = starts;
  state->prev_syntax = (SYNTAX_FLAGS_COMSTART_FIRST (prev_syntax)
                        || SYNTAX_FLAGS_COMEND_FIRST (prev_syntax) || state->quoted)
                         ? prev_syntax : SYNTAX_NONE;
  // A long parse run by redisplay counts against the window's work limit.
  if (max_redisplay_ticks > 0 && from > start)
    update_redisplay_ticks (int (std::min<ptrdiff_t> ((from - start) / 10 + 1, INT_MAX)),
                            nullptr);
}

// ---- The Lisp form of the state ----

// Element N of LIST, nil when the list is shorter or improper there.
static lisp_value
nth_or_nil (lisp_value list, int n)
{
  for (; n > 0 && CONSP (list); n--)
    list = XCDR (list);
  return CONSP (list) ? XCAR (list) : Qnil;
}

// Read OLDSTATE, a list made by parse-partial-sexp or by hand; what is
// malformed reads as its neutral value.
static void
internalize_parse_state (lisp_value external, partial_parse_state *state)
{
  *state = partial_parse_state {};
  lisp_value tem = nth_or_nil (external, 0);
  state->depth = FIXNUMP (tem) ? XFIXNUM (tem) : 0;

  tem = nth_or_nil (external, 3);
  state->instring = NILP (tem) ? -1 : CHARACTERP (tem) ? int (XFIXNUM (tem)) : ST_STRING_STYLE;

  tem = nth_or_nil (external, 4);
  state->incomment = NILP (tem) ? 0 : FIXNUMP (tem) ? XFIXNUM (tem) : -1;

  state->quoted = !NILP (nth_or_nil (external, 5));

  tem = nth_or_nil (external, 7);
  state->comstyle = NILP (tem) ? 0
                    : FIXNUMP (tem) && XFIXNUM (tem) >= 0 && XFIXNUM (tem) <= ST_COMMENT_STYLE
                      ? int (XFIXNUM (tem)) : ST_COMMENT_STYLE;

  tem = nth_or_nil (external, 8);
  state->comstr_start = FIXNUMP (tem) ? ptrdiff_t (XFIXNUM (tem)) : -1;

  tem = nth_or_nil (external, 9);
  state->levelstarts = CONSP (tem) ? tem : Qnil;

  // Only the class and flag bits of a code mean anything.
  tem = nth_or_nil (external, 10);
  state->prev_syntax = FIXNUMP (tem) ? int (XFIXNUM (tem) & 0x00FFFFFF) : SYNTAX_NONE;
}

static lisp_value
position_or_nil (ptrdiff_t pos)
{
  return pos < 0 ? Qnil : make_fixnum (pos);
}

DEFUN ("parse-partial-sexp", Fparse_partial_sexp, Sparse_partial_sexp, 2, 6, 0,
       doc: /* Parse Lisp syntax starting at FROM until TO; return status of parse at TO.
Parsing stops at TO or when certain criteria are met;
 point is set to where parsing stops.
If OLDSTATE is omitted or nil, parsing assumes that FROM is the
 beginning of a function.
If OLDSTATE is non-nil, it should be a list as returned by this function
 and parsing continues from that state.

Value is a list of elements describing final state of parsing:
 0. depth in parens.
 1. character address of start of innermost containing list; nil if none.
 2. character address of start of last complete sexp terminated.
 3. non-nil if inside a string.
    (it is the character that will terminate the string,
     or t if the string should be terminated by a generic string delimiter.)
 4. nil if outside a comment, t if inside a non-nestable comment,
    else an integer (the current comment nesting depth).
 5. t if following a quote character.
 6. the minimum paren-depth encountered during this scan.
 7. style of comment, if any.
 8. character address of start of comment or string; nil if not in one.
 9. List of positions of currently open parens, outermost first.
10. When the last position scanned holds the first character of a
    (potential) two character construct, the syntax of that position,
    otherwise nil.  That construct can be a two character comment
    delimiter or an Escaped or Char-quoted character.

If third arg TARGETDEPTH is non-nil, parsing stops if the depth
in parentheses becomes equal to TARGETDEPTH.
Fourth arg STOPBEFORE non-nil means stop when we come to
 any character that starts a sexp.
Fifth arg OLDSTATE is a list like what this function returns.
 It is used to initialize the state of the parse.
Sixth arg COMMENTSTOP non-nil means stop after the start of a comment.
 If it is the symbol `syntax-table', stop after the start of a comment or a
 string, or after end of a comment or a string.  */)
  (lisp_value from, lisp_value to, lisp_value targetdepth, lisp_value stopbefore,
   lisp_value oldstate, lisp_value commentstop)
{
  intmax_t target = INTMAX_MIN;
  if (!NILP (targetdepth))
    {
      CHECK_FIXNUM (targetdepth);
      target = XFIXNUM (targetdepth);
    }
  if (fix_position (to) < fix_position (from))
    error ("End position is smaller than start position");
  validate_region (&from, &to);

  partial_parse_state state;
  internalize_parse_state (oldstate, &state);
  ptrdiff_t start = XFIXNUM (from);
  scan_sexps_forward (&state, start, CHAR_TO_BYTE (start), XFIXNUM (to), target,
                      !NILP (stopbefore),
                      NILP (commentstop) ? 0 : EQ (commentstop, Qsyntax_table) ? -1 : 1);
  set_point_both (state.location, state.location_byte);

  lisp_value instring = state.instring < 0 ? Qnil
                        : state.instring == ST_STRING_STYLE ? Qt : make_fixnum (state.instring);
  lisp_value incomment = state.incomment == 0 ? Qnil
                         : state.incomment < 0 ? Qt : make_fixnum (state.incomment);
  lisp_value comstyle = state.comstyle == 0 ? Qnil
                        : state.comstyle == ST_COMMENT_STYLE ? Qsyntax_table
                        : make_fixnum (state.comstyle);
  lisp_value comstr_start = (state.incomment != 0 || state.instring >= 0)
                              ? position_or_nil (state.comstr_start) : Qnil;
  lisp_value prev_syntax = state.prev_syntax == SYNTAX_NONE ? Qnil
                           : make_fixnum (state.prev_syntax);
  lisp_value tail = list3 (comstr_start, state.levelstarts, prev_syntax);
  return Fcons (make_fixnum (state.depth),
                Fcons (position_or_nil (state.prevlevelstart),
                       Fcons (position_or_nil (state.thislevelstart),
                              Fcons (instring,
                                     Fcons (incomment,
                                            Fcons (state.quoted ? Qt : Qnil,
                                                   Fcons (make_fixnum (state.mindepth),
                                                          Fcons (comstyle, tail))))))));
}

void
defsubr_syntax_parse (void)
{
  defsubr (&Sparse_partial_sexp);
}
