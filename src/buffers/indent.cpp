// Columns and indentation: the column of point (with a one-entry cache),
// moving to a column, measuring and making indentation; and screen-line
// motion, counted over the text without the display engine
// (compute-motion, vertical-motion in batch mode) or laid out by it
// (vertical-motion on a display).

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "buffers/indent.h"

#include "characters/category.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "characters/chartab.h"
#include "buffers/overlay.h"
#include "buffers/region_cache.h"
#include "buffers/textprop.h"
#include "display_layout/display_line.h"
#include "frames_windows/window.h"
#include "display_layout/display_iter_move.h"
#include "display_layout/glyph_matrix.h"
#include "faces_fonts/composite.h"

#ifdef __SSE2__
# include <emmintrin.h>
#endif

// No goal: a column no line reaches.
constexpr ptrdiff_t NO_GOAL = (ptrdiff_t (1) << 61) - 1;
// A screen position that a scan never reaches (2^15).
constexpr ptrdiff_t NEVER_REACHED = 32768;
// Invisibility is looked up at most this many characters ahead at a time.
constexpr ptrdiff_t INVISIBLE_STEP = 100;

// ---- Widths ----

// tab-width when it is a fixnum 1..1000, else 8.
static int
sane_tab_width (void)
{
  lisp_value w = BVAR (current_buffer, tab_width);
  return FIXNUMP (w) && 0 < XFIXNUM (w) && XFIXNUM (w) <= 1000 ? int (XFIXNUM (w)) : 8;
}

int
character_width (int c)
{
  if (32 <= c && c < 127)
    return 1;
  if (c >= 128)
    {
      lisp_value w = CHAR_TABLE_P (Vchar_width_table) ? CHAR_TABLE_REF (Vchar_width_table, c)
                                                      : make_fixnum (1);
      if (NILP (w))
        return 0;
      return FIXNUMP (w) && 0 <= XFIXNUM (w) && XFIXNUM (w) <= 999 ? int (XFIXNUM (w)) : 1000;
    }
  if (c == '\n')
    return 0;
  if (c == '\t')
    return sane_tab_width ();
  return NILP (BVAR (current_buffer, ctl_arrow)) ? 4 : 2;
}

// The character of glyph G of a display-table vector; a space for an
// element that is no glyph.
static int
glyph_char (lisp_value g)
{
  if (CONSP (g) && CHARACTERP (XCAR (g)))
    return int (XFIXNUM (XCAR (g)));
  if (FIXNUMP (g) && XFIXNUM (g) >= 0)
    return int (XFIXNUM (g) & MAX_CHAR);
  return ' ';
}

// The width of multibyte character C, through display table DP.
static ptrdiff_t
multibyte_width (int c, lisp_value dp)
{
  if (!NILP (dp))
    {
      lisp_value v = disp_char_vector (dp, c);
      if (VECTORP (v))
        return std::min (ASIZE (v), ptrdiff_t (1000));
    }
  return character_width (c);
}

// ---- The width table ----

// The display table that the current buffer's width table follows.
static lisp_value
buffer_display_table (void)
{
  return current_display_table ();
}

// The width of byte value B under display table DP, as the width table
// records it: only single-column printable bytes make runs.
static ptrdiff_t
byte_table_width (lisp_value dp, int b)
{
  if (!NILP (dp))
    {
      lisp_value v = disp_char_vector (dp, b);
      if (VECTORP (v))
        return ASIZE (v);
    }
  return 32 <= b && b <= 126 ? 1 : 0;
}

// Whether each entry of WIDTHTAB is the width of its byte under DP.
static bool
disptab_matches_widthtab (lisp_value dp, lisp_value widthtab)
{
  for (int b = 0; b < 256; b++)
    if (!EQ (AREF (widthtab, b), make_fixnum (byte_table_width (dp, b))))
      return false;
  return true;
}

static void
recompute_width_table (buffer *buf, lisp_value dp)
{
  if (!VECTORP (buf->width_table) || ASIZE (buf->width_table) != 256)
    buf->width_table = make_vector (256, make_fixnum (0));
  for (int b = 0; b < 256; b++)
    ASET (buf->width_table, b, make_fixnum (byte_table_width (dp, b)));
}

// Make or drop the width-run cache of the current buffer's text as
// `cache-long-scans' and the text's form say.
static void
width_run_cache_on_off (void)
{
  buffer *cur = current_buffer;
  buffer *cb = cur->base_buffer ? cur->base_buffer : cur;
  bool base_allows = (cur->base_buffer && !NILP (BVAR (cb, cache_long_scans))
                      && NILP (BVAR (cb, enable_multibyte_characters)));
  if (NILP (BVAR (cur, cache_long_scans)) || !NILP (BVAR (cur, enable_multibyte_characters)))
    {
      if (!base_allows)
        {
          if (cb->width_run_cache)
            {
              free_region_cache (cb->width_run_cache);
              cb->width_run_cache = nullptr;
            }
          cur->width_table = Qnil;
        }
    }
  else if (!cur->base_buffer || base_allows)
    {
      if (!cb->width_run_cache)
        {
          cb->width_run_cache = new_region_cache ();
          recompute_width_table (cur, buffer_display_table ());
        }
    }
}

// ---- Lines ----

// The start of the line holding byte position POS_BYTE, no earlier than
// the accessible start, into *START and *START_BYTE.
static void
line_start (ptrdiff_t pos_byte, ptrdiff_t *start, ptrdiff_t *start_byte)
{
  ptrdiff_t b = pos_byte, begv = BEGV_BYTE ();
  while (b > begv)
    {
      // The bytes [CHUNK, B) lie on one side of the gap.
      ptrdiff_t chunk = b > GPT_BYTE () && begv < GPT_BYTE () ? GPT_BYTE () : begv;
      const unsigned char *base = BYTE_POS_ADDR (chunk);
      const void *nl = memrchr (base, '\n', size_t (b - chunk));
      if (nl)
        {
          b = chunk + (static_cast<const unsigned char *> (nl) - base) + 1;
          break;
        }
      b = chunk;
    }
  *start_byte = b;
  *start = Z () == Z_BYTE () ? b : BYTE_TO_CHAR (b);
}

// The position of the first newline at or after POS before LIMIT, or
// LIMIT; its byte position into *POS_BYTE.
static ptrdiff_t
before_next_newline (ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t limit, ptrdiff_t *out_byte)
{
  ptrdiff_t limit_byte = CHAR_TO_BYTE (limit);
  ptrdiff_t b = pos_byte;
  while (b < limit_byte)
    {
      ptrdiff_t chunk_end = b < GPT_BYTE () && limit_byte > GPT_BYTE () ? GPT_BYTE () : limit_byte;
      const unsigned char *base = BYTE_POS_ADDR (b);
      const void *nl = memchr (base, '\n', size_t (chunk_end - b));
      if (nl)
        {
          b += static_cast<const unsigned char *> (nl) - base;
          *out_byte = b;
          return Z () == Z_BYTE () ? b : BYTE_TO_CHAR (b);
        }
      b = chunk_end;
    }
  *out_byte = limit_byte;
  (void) pos;
  return limit;
}

// ---- Invisible text ----

ptrdiff_t
skip_invisible (ptrdiff_t pos, ptrdiff_t *next_boundary, ptrdiff_t to, bool for_window)
{
  ptrdiff_t overlay_limit = next_overlay_change (pos);
  lisp_value p = Fnext_property_change (make_fixnum (pos), Qnil, Qt);
  ptrdiff_t prop_limit = FIXNUMP (p) ? XFIXNUM (p) : ZV ();
  ptrdiff_t limit = std::min (overlay_limit, prop_limit);
  if (limit > pos + INVISIBLE_STEP || limit >= to)
    *next_boundary = limit;
  else
    {
      ptrdiff_t bound = std::min ({ pos + INVISIBLE_STEP, to, overlay_limit });
      lisp_value n = Fnext_single_property_change (make_fixnum (pos), Qinvisible, Qnil,
                                                   make_fixnum (bound));
      *next_boundary = FIXNUMP (n) ? XFIXNUM (n) : bound;
    }
  lisp_value prop = Fget_char_property (make_fixnum (pos), Qinvisible, Qnil);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  int inv = EQ (spec, Qt) ? !NILP (prop) : invisible_prop (prop, spec);
  // Text shown as an ellipsis takes room in a column count.
  if (for_window ? inv != 0 : inv == 1)
    return *next_boundary;
  return pos;
}

// ---- The column cache ----

// The last column computed, the point, text counter and buffer it belongs
// to.  A column depends on the buffer's own settings and overlays, so the
// buffer is part of the key; kept as a value so that its record cannot be
// reused by another buffer while remembered.
static ptrdiff_t last_known_column;
static ptrdiff_t last_known_column_point;
static modiff_count last_known_column_modified;
static lisp_value last_known_column_buffer;

static void
remember_column (ptrdiff_t column)
{
  last_known_column = column;
  last_known_column_point = PT ();
  last_known_column_modified = MODIFF ();
  last_known_column_buffer = Fcurrent_buffer ();
}

void
invalidate_column_cache (void)
{
  last_known_column_point = 0;
}

// ---- Columns ----

// The general column engine: scan the line of point from its start to
// *ENDPOS (point when null), stopping early at column *GOALCOL.  Reports
// the column reached into *GOALCOL, the place into *ENDPOS, and the
// position and column before the last character into the PREV outputs.
static ptrdiff_t
scan_for_column (ptrdiff_t *endpos, ptrdiff_t *goalcol, ptrdiff_t *prevpos,
                 ptrdiff_t *prevbpos, ptrdiff_t *prevcol)
{
  int tab_width = sane_tab_width ();
  bool ctl_arrow = !NILP (BVAR (current_buffer, ctl_arrow));
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  bool selective_cr = EQ (BVAR (current_buffer, selective_display), Qt);
  lisp_value dp = current_display_table ();
  ptrdiff_t goal = goalcol ? *goalcol : NO_GOAL;
  ptrdiff_t end = endpos ? *endpos : PT ();

  ptrdiff_t scan, scan_byte;
  line_start (PT_BYTE (), &scan, &scan_byte);
  ptrdiff_t next_boundary = scan, prev_pos = scan, prev_bpos = scan_byte;
  ptrdiff_t col = 0, prev_col = 0;
  // Compositions count by their width in columns; automatic ones are
  // made only for a buffer that a window shows.
  composition_iterator cmp_it {};
  cmp_it.id = -1;
  lisp_value win = (current_buffer->window_count > 0
                    ? Fget_buffer_window (Fcurrent_buffer (), Qnil) : Qnil);
  struct window *w = WINDOWP (win) ? XWINDOW (win) : nullptr;

  // Long truncated lines count one column per character.
  if (current_buffer->long_line_optimizations_p && !NILP (BVAR (current_buffer, truncate_lines)))
    {
      ptrdiff_t eol_byte;
      ptrdiff_t eol = before_next_newline (PT (), PT_BYTE (), ZV (), &eol_byte);
      if (eol < ZV ())
        eol++;
      ptrdiff_t s = goal >= NO_GOAL - scan ? end : std::min (scan + goal, end);
      if (s > eol)
        s = eol == ZV () ? eol : eol - 1;
      ptrdiff_t n = s - scan;
      if (n > large_hscroll_threshold)
        {
          scan = s;
          col = n;
          prev_pos = s - 1;
          prev_bpos = CHAR_TO_BYTE (prev_pos);
          prev_col = n - 1;
          goto done;
        }
    }

  composition_compute_stop_pos (&cmp_it, scan, scan_byte, end, Qnil, true);

  while (scan < end)
    {
      while (scan == next_boundary)
        {
          ptrdiff_t old = scan;
          scan = skip_invisible (scan, &next_boundary, end, false);
          if (scan != old)
            scan_byte = CHAR_TO_BYTE (scan);
          if (scan >= end)
            goto done;
          if (cmp_it.id < 0 && scan > cmp_it.stop_position)
            composition_compute_stop_pos (&cmp_it, scan, scan_byte, end, Qnil, true);
        }
      // After invisible text: the cursor would sit on the next character.
      if (col >= goal)
        break;
      prev_col = col;
      prev_pos = scan;
      prev_bpos = scan_byte;

      {
        lisp_value overlay;
        lisp_value val = get_char_property_and_overlay (make_fixnum (scan), Qdisplay, Qnil,
                                                        &overlay);
        ptrdiff_t width = -1;
        bool relative = false;
        if (CONSP (val) && EQ (XCAR (val), Qspace))
          {
            lisp_value plist = XCDR (val);
            lisp_value w = Fplist_get (plist, QCwidth, Qnil);
            lisp_value rw = Fplist_get (plist, QCrelative_width, Qnil);
            relative = !NILP (rw);
            if (NILP (w))
              w = rw;
            ptrdiff_t align_max
              = col >= NO_GOAL - INT_MAX ? NO_GOAL : col + INT_MAX;
            lisp_value a = Fplist_get (plist, QCalign_to, Qnil);
            if (FIXNUMP (w) && 0 <= XFIXNUM (w) && XFIXNUM (w) <= INT_MAX)
              width = XFIXNUM (w);
            else if (FLOATP (rw) && 0 <= XFLOAT_DATA (rw) && XFLOAT_DATA (rw) <= 2147483647.0)
              width = ptrdiff_t (std::floor (XFLOAT_DATA (rw) + 0.5));
            else if (FIXNUMP (a) && col <= XFIXNUM (a) && XFIXNUM (a) <= align_max)
              width = XFIXNUM (a) - col;
            else if (FLOATP (a) && col <= XFLOAT_DATA (a) && XFLOAT_DATA (a) <= double (align_max))
              width = ptrdiff_t (std::floor (XFLOAT_DATA (a) + 0.5)) - col;
          }
        else if (STRINGP (val))
          width = lisp_string_width (val, 0, SCHARS (val), -1, nullptr, nullptr, false);
        if (width >= 0)
          {
            ptrdiff_t prop_end;
            if (!NILP (overlay))
              prop_end = XOVERLAY (overlay)->buffer ? overlay_end (XOVERLAY (overlay)) : -1;
            else
              {
                ptrdiff_t start;
                lisp_value v;
                if (!get_property_and_range (scan, Qdisplay, &v, &start, &prop_end, Qnil))
                  prop_end = -1;
              }
            if (relative && multibyte)
              {
                int c = multibyte ? STRING_CHAR (BYTE_POS_ADDR (scan_byte))
                                  : FETCH_BYTE (scan_byte);
                width *= multibyte_width (c, dp);
              }
            col += width;
            if (prop_end > scan)
              {
                scan = prop_end;
                scan_byte = CHAR_TO_BYTE (scan);
                continue;
              }
          }
      }

      if (cmp_it.id >= 0
          || (scan == cmp_it.stop_position
              && composition_reseat_it (&cmp_it, scan, scan_byte, end, w, -1, -1, Qnil)))
        {
          composition_update_it (&cmp_it, scan, scan_byte, Qnil);
          scan += cmp_it.cluster_chars;
          scan_byte += cmp_it.cluster_bytes;
          if (scan <= end)
            col += cmp_it.cluster_width;
          if (cmp_it.end_glyph < cmp_it.glyph_count)
            cmp_it.first_glyph = cmp_it.end_glyph;
          else
            composition_compute_stop_pos (&cmp_it, scan, scan_byte, end, Qnil, true);
          continue;
        }

      unsigned char c = FETCH_BYTE (scan_byte);
      if (!NILP (dp) && !(multibyte && c >= 0xC0))
        {
          lisp_value v = disp_char_vector (dp, c);
          if (VECTORP (v))
            {
              for (ptrdiff_t i = 0; i < ASIZE (v); i++)
                {
                  int ch = glyph_char (AREF (v, i));
                  if (ch == '\n' || (ch == '\r' && selective_cr))
                    goto done;
                  if (ch == '\t')
                    col = (col + tab_width) / tab_width * tab_width;
                  else
                    col++;
                }
              scan++;
              scan_byte++;
              continue;
            }
        }
      if (c == '\n' || (c == '\r' && selective_cr))
        break;
      if (c == '\t')
        col = (col + tab_width) / tab_width * tab_width;
      else if (multibyte && c >= 0xC0)
        {
          int len;
          int ch = string_char (BYTE_POS_ADDR (scan_byte), &len);
          col += multibyte_width (ch, dp);
          scan_byte += len - 1;
        }
      else if (ctl_arrow && (c < 32 || c == 127))
        col += 2;
      else if (c < 32 || c >= 127)
        col += 4;
      else
        col++;
      scan++;
      scan_byte++;
    }

done:
  // Only a column of point may be remembered as point's: a scan that
  // stopped elsewhere would leave a wrong answer behind if its caller
  // failed before remembering its own.
  if (scan == PT ())
    remember_column (col);
  if (goalcol)
    *goalcol = col;
  if (endpos)
    *endpos = scan;
  if (prevpos)
    *prevpos = prev_pos;
  if (prevbpos)
    *prevbpos = prev_bpos;
  if (prevcol)
    *prevcol = prev_col;
  return col;
}

// ---- The column of point in plain text ----

namespace {

// What decides the widths of bytes in plain single-byte text.
struct plain_widths
{
  int tab_width;
  bool ctl_arrow;
  bool selective_cr;   // a CR ends a line, as a newline does
  lisp_value dp;       // the display table, or nil
};

// The column after CH, shown at column COL: a glyph of a display-table
// vector when FROM_VECTOR, else a byte of the text.
inline ptrdiff_t
plain_step (int ch, bool from_vector, ptrdiff_t col, const plain_widths &w)
{
  if (32 <= ch && ch <= 126)
    return col + 1;
  if (ch == '\n' || (ch == '\r' && w.selective_cr))
    return 0;
  if (ch == '\t')
    {
      int t = w.tab_width;
      // The usual widths are powers of two: a mask instead of a division.
      return (t & (t - 1)) == 0 ? (col + t) & -ptrdiff_t (t) : (col + t) / t * t;
    }
  if (from_vector)
    return col + 1;
  return col + (w.ctl_arrow && ch < 128 ? 2 : 4);
}

// The column after the plain single-byte text [P, END), which starts at
// column COL.  Without a display table, runs of printable ASCII are
// counted sixteen bytes a step and only the other bytes looked at.
ptrdiff_t
plain_text_column (const unsigned char *p, const unsigned char *end, ptrdiff_t col,
                   const plain_widths &w)
{
  if (!NILP (w.dp))
    {
      for (; p < end; p++)
        {
          lisp_value v = disp_char_vector (w.dp, *p);
          if (!VECTORP (v))
            col = plain_step (*p, false, col, w);
          else
            for (ptrdiff_t i = 0; i < ASIZE (v); i++)
              col = plain_step (glyph_char (AREF (v, i)), true, col, w);
        }
      return col;
    }
#ifdef __SSE2__
  // Printable ASCII is 32..126: flipping the top bit makes that range
  // -96..-2 for signed comparisons.
  const __m128i flip = _mm_set1_epi8 (char (0x80));
  const __m128i below = _mm_set1_epi8 (char (32 ^ 0x80));
  const __m128i above = _mm_set1_epi8 (char (126 ^ 0x80));
  for (; end - p >= 16; p += 16)
    {
      __m128i v = _mm_xor_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p)), flip);
      unsigned others = unsigned (_mm_movemask_epi8 (
        _mm_or_si128 (_mm_cmplt_epi8 (v, below), _mm_cmpgt_epi8 (v, above))));
      int done = 0;
      for (; others; others &= others - 1)
        {
          int i = std::countr_zero (others);
          col = plain_step (p[i], false, col + (i - done), w);
          done = i + 1;
        }
      col += 16 - done;
    }
#endif
  for (; p < end; p++)
    col = plain_step (*p, false, col, w);
  return col;
}

}  // namespace

ptrdiff_t
current_column (void)
{
  buffer *b = current_buffer;
  // Point right after a newline or at the accessible start: the line has
  // nothing before it, which one byte shows without a scan.
  if (PT_BYTE () == BEGV_BYTE () || FETCH_BYTE (PT_BYTE () - 1) == '\n')
    return 0;
  if (PT () == last_known_column_point && MODIFF () == last_known_column_modified
      && EQ (last_known_column_buffer, Fcurrent_buffer ()))
    return last_known_column;

  ptrdiff_t line_beg, line_beg_byte;
  line_start (PT_BYTE (), &line_beg, &line_beg_byte);
  // Nothing before point on its line: no text, tab or display table to
  // weigh.
  if (line_beg == PT ())
    return 0;
  if (b->long_line_optimizations_p && FIXNUMP (Vlong_line_threshold)
      && PT () - line_beg > XFIXNUM (Vlong_line_threshold))
    return PT () - line_beg;

  if (buffer_intervals (b) || buffer_has_overlays (b) || Z () != Z_BYTE ())
    return scan_for_column (nullptr, nullptr, nullptr, nullptr, nullptr);

  // Plain single-byte text: count forward from the line start over raw
  // bytes, on each side of the gap.
  plain_widths w { sane_tab_width (), !NILP (BVAR (b, ctl_arrow)),
                   EQ (BVAR (b, selective_display), Qt), current_display_table () };
  ptrdiff_t col = 0, pos = line_beg_byte, end = PT_BYTE ();
  if (pos < GPT_BYTE () && GPT_BYTE () < end)
    {
      col = plain_text_column (BYTE_POS_ADDR (pos), BUF_GPT_ADDR (b), col, w);
      pos = GPT_BYTE ();
    }
  col = plain_text_column (BYTE_POS_ADDR (pos), BYTE_POS_ADDR (pos) + (end - pos), col, w);
  remember_column (col);
  return col;
}

// ---- Indentation ----

ptrdiff_t
position_indentation (ptrdiff_t pos_byte)
{
  int tab_width = sane_tab_width ();
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  ptrdiff_t col = 0;
  ptrdiff_t pos = BYTE_TO_CHAR (pos_byte);
  ptrdiff_t next_boundary = pos;
  for (;;)
    {
      if (pos >= ZV ())
        return col;
      if (pos == next_boundary)
        {
          ptrdiff_t p = skip_invisible (pos, &next_boundary, ZV (), false);
          if (p != pos)
            {
              pos = p;
              pos_byte = CHAR_TO_BYTE (p);
              continue;
            }
        }
      unsigned char c = FETCH_BYTE (pos_byte);
      if (c == '\t')
        col += tab_width - col % tab_width;
      else if (c == ' ' || (c == 0xA0 && !multibyte))
        col++;
      else if (multibyte && !ASCII_CHAR_P (c))
        {
          // A space character beyond ASCII (category ` ') indents by its
          // width: an ideographic space takes two columns.
          int len;
          int ch = string_char (BYTE_POS_ADDR (pos_byte), &len);
          if (!char_has_category (ch, ' '))
            return col;
          col += character_width (ch);
          pos++;
          pos_byte += len;
          continue;
        }
      else
        return col;
      pos++;
      pos_byte++;
    }
}

bool
indented_beyond_p (ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t column)
{
  while (pos > BEGV () && FETCH_BYTE (pos_byte) == '\n')
    {
      pos_byte = CHAR_TO_BYTE (pos - 1);
      line_start (pos_byte, &pos, &pos_byte);
    }
  return position_indentation (pos_byte) >= column;
}

DEFUN ("current-column", Fcurrent_column, Scurrent_column, 0, 0, 0,
       doc: /* Return the horizontal position of point.  Beginning of line is column 0.
This is calculated by adding together the widths of all the displayed
representations of the character between the start of the previous line
and point (e.g., control characters will have a width of 2 or 4, tabs
will have a variable width).  Text that has an invisible property is
considered as having width 0, unless `buffer-invisibility-spec' specifies
that it is replaced by an ellipsis.  */)
  (void)
{
  return make_fixnum (current_column ());
}

DEFUN ("current-indentation", Fcurrent_indentation, Scurrent_indentation, 0, 0, 0,
       doc: /* Return the indentation of the current line.
This is the horizontal position of the character following any initial
whitespace.  Text that has an invisible property is considered as having
width 0, unless `buffer-invisibility-spec' specifies that it is replaced
by an ellipsis.  */)
  (void)
{
  ptrdiff_t start, start_byte;
  line_start (PT_BYTE (), &start, &start_byte);
  return make_fixnum (position_indentation (start_byte));
}

DEFUN ("indent-to", Findent_to, Sindent_to, 1, 2, "NIndent to column: ",
       doc: /* Indent from point with tabs and spaces until COLUMN is reached.
Optional second argument MINIMUM says always do at least MINIMUM spaces
even if that goes past COLUMN; by default, MINIMUM is zero.

Whether this uses tabs or spaces depends on `indent-tabs-mode'.

The return value is the column where the insertion ends.  */)
  (lisp_value column, lisp_value minimum)
{
  CHECK_FIXNUM (column);
  if (NILP (minimum))
    minimum = make_fixnum (0);
  else
    CHECK_FIXNUM (minimum);
  ptrdiff_t fromcol = current_column ();
  ptrdiff_t mincol = std::max (XFIXNUM (column), fromcol + XFIXNUM (minimum));
  if (fromcol == mincol)
    return make_fixnum (mincol);
  int tab_width = sane_tab_width ();
  if (indent_tabs_mode)
    {
      ptrdiff_t n = mincol / tab_width - fromcol / tab_width;
      if (n != 0)
        {
          Finsert_char (make_fixnum ('\t'), make_fixnum (n), Qt);
          fromcol = (mincol / tab_width) * tab_width;
        }
    }
  Finsert_char (make_fixnum (' '), make_fixnum (mincol - fromcol), Qt);
  remember_column (mincol);
  return make_fixnum (mincol);
}

DEFUN ("move-to-column", Fmove_to_column, Smove_to_column, 1, 2, "NMove to column: ",
       doc: /* Move point to column COLUMN in the current line.
Interactively, COLUMN is the value of prefix numeric argument.
The column of a character is calculated by adding together the widths
as displayed of the previous characters in the line.

If specified column is within a character, position point after that
character.  If it's past end of line, position point at end of line.

Optional second argument FORCE non-nil means if COLUMN is in the
middle of a tab character, either change it to spaces (when
`indent-tabs-mode' is nil), or insert enough spaces before it to reach
COLUMN (otherwise).  In addition, if FORCE is t, and the line is too short
to reach COLUMN, add spaces/tabs to get there.

The return value is the current column.  */)
  (lisp_value column, lisp_value force)
{
  CHECK_FIXNAT (column);
  ptrdiff_t goal = XFIXNUM (column);
  ptrdiff_t pos = ZV (), col = goal, prev_pos, prev_bpos, prev_col;
  scan_for_column (&pos, &col, &prev_pos, &prev_bpos, &prev_col);
  set_point (pos);

  // A character wider than one column straddles the goal: split a tab.
  if (!NILP (force) && col > goal)
    {
      if (FETCH_BYTE (prev_bpos) == '\t' && prev_col < goal && prev_bpos < PT_BYTE ())
        {
          set_point_both (prev_pos, prev_bpos);
          Finsert_char (make_fixnum (' '), make_fixnum (goal - prev_col), Qt);
          ptrdiff_t here = PT ();
          del_range (here, here + 1);
          Findent_to (make_fixnum (col), Qnil);
          set_point (here);
          col = goal;
        }
    }
  if (col < goal && EQ (force, Qt))
    {
      Findent_to (make_fixnum (goal), Qnil);
      col = goal;
    }
  remember_column (col);
  return make_fixnum (col);
}

// ---- Screen lines ----

static motion_position val_compute_motion;
static motion_position val_vmotion;

// Counting steps between quit checks.
constexpr unsigned QUIT_STEPS = 65536;

motion_position *
compute_motion (ptrdiff_t from, ptrdiff_t frombyte, ptrdiff_t fromvpos, ptrdiff_t fromhpos,
                bool did_motion, ptrdiff_t to, ptrdiff_t tovpos, ptrdiff_t tohpos, ptrdiff_t width,
                ptrdiff_t hscroll, ptrdiff_t tab_offset, lisp_value window)
{
  buffer *b = current_buffer;
  int tab_width = sane_tab_width ();
  bool ctl_arrow = !NILP (BVAR (b, ctl_arrow));
  bool multibyte = !NILP (BVAR (b, enable_multibyte_characters));
  // The window's own table, when it has one, says how wide the text is.
  lisp_value shown_in = WINDOW_LIVE_P (window) ? window : selected_window;
  lisp_value dp = WINDOW_LIVE_P (shown_in) ? window_display_table (XWINDOW (shown_in))
                                           : current_display_table ();
  lisp_value sd = BVAR (b, selective_display);
  ptrdiff_t selective = FIXNUMP (sd) ? std::max (XFIXNUM (sd), ptrdiff_t (-1)) : !NILP (sd) ? -1 : 0;
  ptrdiff_t rlen = 0;
  if (selective != 0 && !NILP (dp))
    {
      lisp_value invis = XCHAR_TABLE (dp)->extras[4];
      if (VECTORP (invis))
        rlen = ASIZE (invis);
    }
  // Known runs of single-column characters are crossed in one step.
  buffer *cb = b->base_buffer ? b->base_buffer : b;
  region_cache *cache = nullptr;
  lisp_value width_table = Qnil;
  if (EQ (dp, buffer_display_table ()))
    {
      width_run_cache_on_off ();
      if (VECTORP (b->width_table) && cb->width_run_cache)
        {
          // Nothing else notices a changed display table yet: the runs
          // it made are forgotten here.
          if (!disptab_matches_widthtab (dp, b->width_table))
            {
              recompute_width_table (b, dp);
              invalidate_region_cache (cb, cb->width_run_cache, 0, 0);
            }
          width_table = b->width_table;
          cache = cb->width_run_cache;
        }
    }
  ptrdiff_t run_start = from, run_end = from, run_width = 0, next_width_run = from;

  // The frame is not shown graphically: continuation glyphs take a column.
  ptrdiff_t cg = 1;
  motion_geometry geometry = window_motion_geometry (window);
  if (width < 0)
    width = geometry.body_cols - cg;

  ptrdiff_t pos = from, pos_byte = frombyte, hpos = fromhpos, vpos = fromvpos;
  ptrdiff_t prev_pos = from, prev_pos_byte = frombyte, prev_hpos = 0, prev_vpos = 0;
  ptrdiff_t contin_hpos = 0, prev_tab_offset = tab_offset, wide_end = 0;
  ptrdiff_t next_boundary = from;
  ptrdiff_t newline_hpos = hscroll <= 0 ? -hscroll : cg - hscroll;
  unsigned quit_count = 0;

  auto go_back = [&] {
    pos = prev_pos;
    pos_byte = prev_pos_byte;
    hpos = prev_hpos;
    vpos = prev_vpos;
    tab_offset = prev_tab_offset;
  };
  // The stop test; true when the scan is to finish.
  auto stop_reached = [&] {
    if (!(vpos > tovpos || (vpos == tovpos && hpos >= tohpos)))
      return false;
    if (contin_hpos && prev_hpos == 0 && hpos > tohpos
        && (contin_hpos == width || wide_end > width))
      go_back ();
    return true;
  };
  auto truncating = [&] {
    lisp_value tpww = Vtruncate_partial_width_windows;
    return (hscroll != 0 || !NILP (BVAR (b, truncate_lines))
            || (!NILP (tpww) && width + cg < geometry.frame_cols
                && (!FIXNUMP (tpww) || XFIXNUM (tpww) > width + cg)));
  };

  for (;;)
    {
      if (++quit_count % QUIT_STEPS == 0)
        maybe_quit ();
      while (pos == next_boundary)
        {
          if (stop_reached ())
            goto finish;
          if (!did_motion)
            {
              unsigned char *ovstr;
              ptrdiff_t n = overlay_strings (pos, window, &ovstr);
              if (n > 0)
                hpos += multibyte ? strwidth (reinterpret_cast<char *> (ovstr), n) : n;
            }
          did_motion = false;
          // At or past TO: leave the boundary work; a character laid out
          // beyond TO is taken back below, so the result never passes TO.
          if (pos >= to)
            break;
          ptrdiff_t newpos = skip_invisible (pos, &next_boundary, to, true);
          if (newpos >= to)
            {
              pos = std::min (to, ZV ());
              pos_byte = CHAR_TO_BYTE (pos);
              goto finish;
            }
          if (newpos != pos)
            {
              pos = newpos;
              pos_byte = CHAR_TO_BYTE (pos);
            }
        }

      if (hpos > width)
        {
          if (truncating ())
            {
              if (pos <= to)
                {
                  pos = before_next_newline (pos, pos_byte, to, &pos_byte);
                  hpos = width;
                  if (pos >= next_boundary)
                    next_boundary = pos + 1;
                  prev_hpos = width;
                  prev_vpos = vpos;
                  prev_tab_offset = tab_offset;
                }
            }
          else
            {
              prev_tab_offset = tab_offset;
              // A wide character that did not fit moves whole to the next line.
              ptrdiff_t shift = wide_end > width ? prev_hpos : width;
              hpos -= shift;
              tab_offset += shift;
              vpos++;
              contin_hpos = prev_hpos;
              prev_hpos = 0;
              prev_vpos = vpos;
            }
        }

      if (pos > to)
        {
          go_back ();
          if (contin_hpos && prev_hpos == 0 && contin_hpos < width && wide_end == 0)
            {
              hpos = contin_hpos;
              vpos--;
            }
          goto finish;
        }
      if (stop_reached ())
        goto finish;
      if (pos == ZV ())
        goto finish;

      prev_hpos = hpos;
      prev_vpos = vpos;
      prev_pos = pos;
      prev_pos_byte = pos_byte;
      wide_end = 0;

      if (cache && pos >= next_width_run)
        {
          ptrdiff_t run_end_p;
          ptrdiff_t common = region_cache_forward (cb, cache, pos, &run_end_p);
          if (common)
            {
              // Never across TO, nor across a place where invisibility or
              // overlay strings must be looked at.
              run_end_p = std::min ({ run_end_p, to, next_boundary });
              ptrdiff_t end_hpos = hpos + (run_end_p - pos) * common;
              if (vpos == tovpos && end_hpos > tohpos)
                {
                  run_end_p = pos + (tohpos - hpos) / common;
                  end_hpos = hpos + (run_end_p - pos) * common;
                }
              if (end_hpos >= width)
                {
                  run_end_p = pos + (width - hpos) / common;
                  end_hpos = hpos + (run_end_p - pos) * common;
                }
              hpos = end_hpos;
              if (run_end_p > pos)
                prev_hpos = hpos - common;
              if (run_end_p != pos)
                {
                  pos = run_end_p;
                  pos_byte = CHAR_TO_BYTE (pos);
                }
            }
          next_width_run = run_end_p + 1;
          continue;
        }

      unsigned char c = FETCH_BYTE (pos_byte);
      pos++;
      pos_byte++;
      if (cache)
        {
          ptrdiff_t w = XFIXNUM (AREF (width_table, c));
          if (pos - 1 == run_end && w == run_width)
            run_end = pos;
          else
            {
              if (run_start < run_end && run_width == 1)
                know_region_cache (cb, cache, run_start, run_end);
              run_width = w;
              run_start = pos - 1;
              run_end = pos;
            }
        }
      lisp_value v = Qnil;
      if (!NILP (dp) && !(multibyte && c >= 0xC0))
        v = disp_char_vector (dp, c);
      ptrdiff_t n = VECTORP (v) ? ASIZE (v) : 1;
      for (ptrdiff_t i = 0; i < n; i++)
        {
          int ch = VECTORP (v) ? glyph_char (AREF (v, i)) : c;
          if (32 <= ch && ch < 127)
            hpos++;
          else if (ch == '\t')
            {
              ptrdiff_t tem = (hpos + tab_offset + hscroll - (hscroll > 0 ? 1 : 0)) % tab_width;
              if (tem < 0)
                tem += tab_width;
              hpos += tab_width - tem;
            }
          else if (ch == '\n')
            {
              if (selective > 0 && pos < to && indented_beyond_p (pos, pos_byte, selective))
                {
                  // Hidden lines are crossed in one go.
                  do
                    {
                      if (++quit_count % QUIT_STEPS == 0)
                        maybe_quit ();
                      pos = before_next_newline (pos, pos_byte, to, &pos_byte);
                      if (pos < to)
                        {
                          pos++;
                          pos_byte++;
                        }
                    }
                  while (pos < to && indented_beyond_p (pos, pos_byte, selective));
                  if (rlen)
                    hpos = std::min (hpos + rlen, width);
                  // The newline that ends the hidden text comes next.
                  pos--;
                  pos_byte = CHAR_TO_BYTE (pos);
                }
              else
                {
                  vpos++;
                  hpos = newline_hpos;
                  tab_offset = 0;
                }
              contin_hpos = 0;
            }
          else if (ch == '\r' && selective < 0)
            {
              if (pos < to)
                {
                  pos = before_next_newline (pos, pos_byte, to, &pos_byte);
                  next_boundary = std::max (next_boundary, pos);
                }
              if (rlen)
                hpos = std::min (hpos + rlen, width);
            }
          else if (!VECTORP (v) && multibyte && ch >= 0xC0)
            {
              pos_byte--;
              int len;
              int mc = string_char (BYTE_POS_ADDR (pos_byte), &len);
              pos_byte += len;
              ptrdiff_t w = multibyte_width (mc, dp);
              if (w > 1)
                wide_end = hpos + w;
              hpos += w;
            }
          else if (VECTORP (v))
            hpos++;
          else
            hpos += ctl_arrow && ch < 128 ? 2 : 4;
        }
    }

finish:
  if (cache && run_width == 1 && run_start < run_end)
    know_region_cache (cb, cache, run_start, run_end);
  motion_position *m = &val_compute_motion;
  m->bufpos = pos;
  m->bytepos = pos_byte;
  m->hpos = hpos;
  m->vpos = vpos;
  m->contin = contin_hpos && prev_hpos == 0;
  m->prevhpos = m->contin ? contin_hpos : prev_hpos;
  return m;
}

// Whether the line starting at LINE_POS is hidden: by selective display,
// or by the `invisible' property of the character at PROP_POS.
static bool
line_hidden_p (ptrdiff_t selective, ptrdiff_t line_pos, ptrdiff_t prop_pos)
{
  if (selective > 0 && indented_beyond_p (line_pos, CHAR_TO_BYTE (line_pos), selective))
    return true;
  if (prop_pos < BEGV () || prop_pos >= ZV ())
    return false;
  lisp_value prop = Fget_char_property (make_fixnum (prop_pos), Qinvisible, Qnil);
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  return EQ (spec, Qt) ? !NILP (prop) : invisible_prop (prop, spec) != 0;
}

motion_position *
vmotion (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t vtarget, lisp_value window)
{
  ptrdiff_t hscroll = window_motion_geometry (window).hscroll;
  ptrdiff_t lmargin = hscroll > 0 ? 1 - hscroll : 0;
  lisp_value sd = BVAR (current_buffer, selective_display);
  ptrdiff_t selective = FIXNUMP (sd) ? std::max (XFIXNUM (sd), ptrdiff_t (-1)) : !NILP (sd) ? -1 : 0;
  ptrdiff_t vpos = 0;

  if (vtarget <= 0)
    {
      bool first = true;
      while ((first || vpos > vtarget) && from > BEGV ())
        {
          first = false;
          ptrdiff_t prevline, prevline_byte;
          line_start (CHAR_TO_BYTE (from - 1), &prevline, &prevline_byte);
          while (prevline > BEGV () && line_hidden_p (selective, prevline, prevline - 1))
            line_start (CHAR_TO_BYTE (prevline - 1), &prevline, &prevline_byte);
          motion_position *m
            = compute_motion (prevline, prevline_byte, 0, lmargin, false, from, NEVER_REACHED,
                              NEVER_REACHED, -1, hscroll, 0, window);
          vpos -= m->vpos;
          from = prevline;
          from_byte = prevline_byte;
        }
      if (vpos >= vtarget)
        {
          motion_position *r = &val_vmotion;
          r->bufpos = from;
          r->bytepos = from_byte;
          r->vpos = vpos;
          r->hpos = lmargin;
          r->prevhpos = 0;
          r->contin = false;
          return r;
        }
    }

  ptrdiff_t start_hpos = lmargin;
  bool did_motion = false;
  if (from > BEGV () && FETCH_BYTE (from_byte - 1) != '\n')
    {
      ptrdiff_t prevline, prevline_byte;
      line_start (from_byte, &prevline, &prevline_byte);
      while (prevline > BEGV () && line_hidden_p (selective, prevline, prevline))
        line_start (CHAR_TO_BYTE (prevline - 1), &prevline, &prevline_byte);
      motion_position *m
        = compute_motion (prevline, prevline_byte, 0, lmargin, false, from, NEVER_REACHED,
                          NEVER_REACHED, -1, hscroll, 0, window);
      start_hpos = m->hpos;
      did_motion = true;
    }
  return compute_motion (from, from_byte, vpos, start_hpos, did_motion, ZV (), vtarget,
                         -NEVER_REACHED, -1, hscroll, 0, window);
}

DEFUN ("compute-motion", Fcompute_motion, Scompute_motion, 7, 7, 0,
       doc: /* Scan through the current buffer, calculating screen position.
Scan the current buffer forward from offset FROM,
assuming it is at position FROMPOS--a cons of the form (HPOS . VPOS)--
to position TO or position TOPOS--another cons of the form (HPOS . VPOS)--
and return the ending buffer position and screen location.

WIDTH is the number of columns available to display text; nil means
the window's width.  OFFSETS is either nil or a cons cell (HSCROLL
. TAB-OFFSET).  WINDOW is the window to operate on; nil means the
selected window.

The value is a list of five elements:
  (POS HPOS VPOS PREVHPOS CONTIN)  */)
  (lisp_value from, lisp_value frompos, lisp_value to, lisp_value topos, lisp_value width,
   lisp_value offsets, lisp_value window)
{
  CHECK_CONS (frompos);
  CHECK_FIXNUM (XCAR (frompos));
  CHECK_FIXNUM (XCDR (frompos));
  if (!NILP (topos))
    {
      CHECK_CONS (topos);
      CHECK_FIXNUM (XCAR (topos));
      CHECK_FIXNUM (XCDR (topos));
    }
  if (!NILP (width))
    CHECK_FIXNUM (width);
  ptrdiff_t hscroll = 0, tab_offset = 0;
  if (!NILP (offsets))
    {
      CHECK_CONS (offsets);
      CHECK_FIXNUM (XCAR (offsets));
      CHECK_FIXNUM (XCDR (offsets));
      hscroll = XFIXNUM (XCAR (offsets));
      tab_offset = XFIXNUM (XCDR (offsets));
      if (hscroll < 0 || tab_offset < 0 || tab_offset > INT_MAX)
        args_out_of_range (XCAR (offsets), XCDR (offsets));
    }
  window = check_live_window (window);
  ptrdiff_t f = fix_position (from), t = fix_position (to);
  if (f < BEGV () || f > ZV ())
    args_out_of_range_3 (make_fixnum (f), make_fixnum (BEGV ()), make_fixnum (ZV ()));
  if (t < BEGV () || t > ZV ())
    args_out_of_range_3 (make_fixnum (t), make_fixnum (BEGV ()), make_fixnum (ZV ()));
  ptrdiff_t tohpos, tovpos;
  if (NILP (topos))
    {
      motion_geometry geometry = window_motion_geometry (window);
      tohpos = geometry.body_cols - 1;
      tovpos = geometry.lines;
    }
  else
    {
      tohpos = XFIXNUM (XCAR (topos));
      tovpos = XFIXNUM (XCDR (topos));
    }
  motion_position *m
    = compute_motion (f, CHAR_TO_BYTE (f), XFIXNUM (XCDR (frompos)), XFIXNUM (XCAR (frompos)),
                      false, t, tovpos, tohpos, NILP (width) ? -1 : XFIXNUM (width), hscroll,
                      tab_offset, window);
  return list5 (make_fixnum (m->bufpos), make_fixnum (m->hpos), make_fixnum (m->vpos),
                make_fixnum (m->prevhpos), m->contin ? Qt : Qnil);
}

// Unwinding of vertical-motion: (WINDOW BUFFER CHARPOS BYTEPOS) back into the
// window it lent.
static void
restore_window_buffer (lisp_value list)
{
  lisp_value window = XCAR (list);
  list = XCDR (list);
  lisp_value buffer = XCAR (list);
  if (!WINDOW_LIVE_P (window) || !BUFFER_LIVE_P (XBUFFER (buffer)))
    return;
  struct window *w = XWINDOW (window);
  wset_buffer (w, buffer);
  set_marker_both (w->pointm, buffer, XFIXNUM (XCAR (XCDR (list))),
                     XFIXNUM (XCAR (XCDR (XCDR (list)))));
}

// COLS, in units of WINDOW's frame's default column width, as pixels.
static int
pixel_columns (lisp_value window, lisp_value cols)
{
  struct frame *f = WINDOW_XFRAME (XWINDOW (window));
  double units = FIXNUMP (cols) ? double (XFIXNUM (cols))
                 : FLOATP (cols) ? XFLOAT_DATA (cols) : double (INT_MAX) + 1;
  double px = units * std::max (f->column_width, 1) + 0.5;
  if (!(px >= double (INT_MIN) && px <= double (INT_MAX)))
    args_out_of_range (window, cols);
  return int (px);
}

// The rest of the string IT reads holds a newline.
static bool
string_newline_ahead_p (const display_iterator &it)
{
  if (!STRINGP (it.string))
    return false;
  ptrdiff_t from = std::clamp<ptrdiff_t> (IT_STRING_BYTEPOS (it), 0, SBYTES (it.string));
  return memchr (SDATA (it.string) + from, '\n', SBYTES (it.string) - from) != nullptr;
}

// vertical-motion as the display lays the lines out: display strings,
// images, continuation and line numbers count as they are shown.
// Returns the screen lines moved; point ends at the line reached.
static ptrdiff_t
vertical_motion_by_display (lisp_value window, intmax_t lines, lisp_value cols, lisp_value cur_col)
{
  struct window *w = XWINDOW (window);
  bool has_cur_col = !NILP (cur_col);
  int start_x = has_cur_col ? pixel_columns (window, cur_col) : 0;
  // Line numbers take no room until the display draws them.
  int lnum_width = 0, lnum_pixel_width = 0;
  int n = int (std::clamp<intmax_t> (lines, -INT_MAX, INT_MAX));

  void *cache = bidi_shelve_cache ();
  display_iterator it;
  start_display (&it, w, text_pos { PT (), PT_BYTE () });
  it.lnum_width = lnum_width;
  int first_x = it.first_visible_x;
  ptrdiff_t it_start = IT_CHARPOS (it);

  // How many lines a move to point may overshoot: a string with newlines
  // at point lays out over several.
  int overshoot;
  bool disp_string_at_start = false;
  if (it.cmp_it.id >= 0)
    overshoot = 0;
  else if (it.method == GET_FROM_STRING)
    {
      ptrdiff_t newlines = 0;
      for (ptrdiff_t i = 0; i < SBYTES (it.string); i++)
        newlines += SREF (it.string, i) == '\n';
      overshoot = newlines ? int (std::min<ptrdiff_t> (newlines, INT_MAX)) : -1;
      disp_string_at_start = it.area == TEXT_AREA && it.string_from_display_prop_p && it.sp > 0
                             && it.stack[it.sp - 1].method == GET_FROM_BUFFER;
    }
  else
    overshoot = (it.method == GET_FROM_IMAGE && it.image_id >= 0) || it.method == GET_FROM_STRETCH
                  ? 0
                  : 1;

  if (has_cur_col)
    {
      it.hpos = int (std::clamp<double> (FIXNUMP (cur_col) ? double (XFIXNUM (cur_col))
                                                           : XFLOAT_DATA (cur_col),
                                         INT_MIN, INT_MAX));
      it.current_x = start_x;
    }
  else
    {
      reseat_at_previous_visible_line_start (&it);
      it.current_x = it.hpos = 0;
    }
  if (IT_CHARPOS (it) != PT ())
    // Stop before a display string that covers point, where the cursor is.
    move_it_to (&it,
                disp_string_at_start && FETCH_BYTE (IT_BYTEPOS (it)) != '\n' ? PT () - 1 : PT (),
                -1, -1, -1, MOVE_TARGET_POS);

  bool overshoot_handled = false;
  int vpos_init = 0;
  if (IT_CHARPOS (it) > it_start)
    {
      int count;
      if (overshoot < 0 && it.method == GET_FROM_BUFFER && it.c == '\n')
        count = 1;
      else if (overshoot == 1 && it.vpos == 0 && it.current_x < it.last_visible_x)
        count = 0;
      else if (disp_string_at_start && it.vpos > 0)
        count = it.vpos;
      else
        count = overshoot;
      if (it.line_wrap == TRUNCATE && it.current_x >= it.last_visible_x && count == 0 && it.vpos > 0)
        count = 1;
      if (count > 0)
        move_it_by_lines (&it, -count);
      overshoot_handled = true;
    }
  else if (IT_CHARPOS (it) == PT () - 1 && PT () > BEGV () && FETCH_BYTE (PT_BYTE () - 1) == '\n'
           && n <= 0)
    {
      // One line is already behind us.
      n++;
      vpos_init = -1;
      overshoot_handled = true;
    }

  int to_x = NILP (cols) ? -1 : pixel_columns (window, cols) + lnum_pixel_width;
  auto restart = [&] {
    it.vpos = vpos_init;
    it.current_y = 0;
  };
  if (n <= 0)
    {
      restart ();
      if ((n < 0 && IT_CHARPOS (it) > BEGV ()) || (n == 0 && !(has_cur_col && start_x <= to_x)))
        move_it_by_lines (&it, n);
    }
  else if (overshoot_handled)
    {
      restart ();
      move_it_by_lines (&it, n);
    }
  else if (it_start < ZV ())
    {
      bool forward = !it.bidi_p || it.bidi_it.scan_direction != -1 || it.vpos == vpos_init;
      if (forward ? IT_CHARPOS (it) < it_start : IT_CHARPOS (it) > it_start)
        {
          restart ();
          move_it_by_lines (&it, 1);
        }
      while (IT_CHARPOS (it) == it_start)
        {
          restart ();
          move_it_by_lines (&it, 1);
          if (IT_CHARPOS (it) == it_start)
            break;
        }
      if (n > 1)
        move_it_by_lines (&it, n - 1);
    }
  else
    {
      it.vpos = 0;
      it.current_y = 0;
      move_it_by_lines (&it, n);
      // Only strings at the end were passed: no line was moved.
      if (IT_CHARPOS (it) == PT () && PT () == it_start)
        it.vpos = 0;
    }

  if (!NILP (cols))
    {
      move_it_in_display_line (&it, ZV (), first_x + to_x, MOVE_TARGET_X);
      // A multi-line string from an overlay puts the column on its last line.
      if (n >= 0 && it.area == TEXT_AREA)
        while (it.method == GET_FROM_STRING && !it.string_from_display_prop_p
               && string_newline_ahead_p (it))
          {
            ptrdiff_t before = IT_STRING_CHARPOS (it);
            move_it_by_lines (&it, 1);
            move_it_in_display_line (&it, ZV (), first_x + to_x, MOVE_TARGET_X);
            if (it.method == GET_FROM_STRING && IT_STRING_CHARPOS (it) == before)
              break;
          }
    }

  set_point_both (IT_CHARPOS (it), IT_BYTEPOS (it));
  bidi_unshelve_cache (cache, false);
  return it.vpos;
}

DEFUN ("vertical-motion", Fvertical_motion, Svertical_motion, 1, 3, 0,
       doc: /* Move point to start of the screen line LINES lines down.
If LINES is negative, this means moving up.
LINES can optionally take the form (COLS . LINES), in which case the
motion will not stop at the start of a screen line but COLS column
from the visual start of the line (if such exists on that line, that
is).

The optional second argument WINDOW specifies the window to use for
parameters such as width, horizontal scrolling, and so on.
The default is to use the selected window's parameters.

The optional third argument CUR-COL specifies the horizontal
window-relative coordinate of point, in units of frame's canonical
character width, where the function is invoked.

Returns number of lines moved; may be closer to zero than LINES
if beginning or end of buffer was reached.  */)
  (lisp_value lines, lisp_value window, lisp_value cur_col)
{
  lisp_value cols = Qnil;
  if (CONSP (lines))
    {
      cols = XCAR (lines);
      CHECK_NUMBER (cols);
      lines = XCDR (lines);
    }
  CHECK_FIXNUM (lines);
  window = check_live_window (window);
  if (!NILP (cols))
    pixel_columns (window, cols);
  if (!NILP (cur_col))
    {
      CHECK_NUMBER (cur_col);
      pixel_columns (window, cur_col);
    }

  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value current = Fcurrent_buffer ();
  struct window *w = XWINDOW (window);
  if (!EQ (w->buffer, current))
    {
      lisp_value old = w->buffer;
      lisp_value pm = w->pointm;
      lisp_value charpos = Fmarker_position (pm), bytepos = Qnil;
      if (!NILP (charpos))
        bytepos = make_fixnum (XMARKER (pm)->bytepos);
      record_unwind_protect (restore_window_buffer,
                             Fcons (window, list3 (old, NILP (charpos) ? make_fixnum (1) : charpos,
                                    NILP (bytepos) ? make_fixnum (1) : bytepos)));
      wset_buffer (w, current);
      set_marker_both (pm, current, PT (), PT_BYTE ());
    }
  if (!noninteractive_flag)
    {
      ptrdiff_t moved = vertical_motion_by_display (window, XFIXNUM (lines), cols, cur_col);
      return unbind_to (count, make_int (moved));
    }
  // Without a display every motion is counted over the text.
  motion_position *m = vmotion (PT (), PT_BYTE (), XFIXNUM (lines), window);
  set_point_both (m->bufpos, m->bytepos);
  return unbind_to (count, make_fixnum (m->vpos));
}

DEFUN ("line-number-display-width", Fline_number_display_width,
       Sline_number_display_width, 0, 1, 0,
       doc: /* Return the width used for displaying line numbers in the selected window.
If optional argument PIXELWISE is the symbol `columns', return the width
in units of the frame's canonical character width.  In this case, the
value is a float.
If optional argument PIXELWISE is t or any other non-nil value, return
the width as an integer number of pixels.
Otherwise return the value as an integer number of columns of the face
used to display line numbers, `line-number'.  Note that in the latter
case, the value doesn't include the 2 columns used for padding the
numbers on display.  */)
  (lisp_value pixelwise)
{
  struct window *w = XWINDOW (selected_window);
  int width, pixel_width;
  line_number_display_width (w, &width, &pixel_width);
  if (EQ (pixelwise, Qcolumns))
    {
      int column_width = std::max (WINDOW_XFRAME (w)->column_width, 1);
      return make_float (double (pixel_width) / column_width);
    }
  return make_fixnum (NILP (pixelwise) ? width : pixel_width);
}

void
syms_of_indent (void)
{
  DEFSYM (Qspace, "space");
  DEFSYM (Qdisplay, "display");
  DEFSYM (QCwidth, ":width");
  DEFSYM (QCrelative_width, ":relative-width");
  DEFSYM (QCalign_to, ":align-to");
  DEFSYM (Qcolumns, "columns");
  DEFSYM (Qinvisible, "invisible");
  staticpro (&last_known_column_buffer);
  last_known_column_buffer = Qnil;

  DEFVAR_BOOL ("indent-tabs-mode", indent_tabs_mode,
               doc: /* Indentation can insert tabs if this is non-nil.  */);
  indent_tabs_mode = true;

  defsubr (&Scurrent_indentation);
  defsubr (&Sindent_to);
  defsubr (&Scurrent_column);
  defsubr (&Smove_to_column);
  defsubr (&Sline_number_display_width);
  defsubr (&Svertical_motion);
  defsubr (&Scompute_motion);
}
