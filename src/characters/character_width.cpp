// Display widths of characters and strings, and the character tables that
// start-up makes for them and for the Lisp library to fill.

#include "characters/character_width.h"
#include "characters/unidata.h"

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "lisp_library/fns_string.h"

// Columns of a display-table entry or sum of widths that no real text
// reaches; sums beyond the size type mean the text cannot exist.
static ptrdiff_t
add_width (ptrdiff_t a, ptrdiff_t b)
{
  ptrdiff_t sum;
  if (__builtin_add_overflow (a, b, &sum))
    string_overflow ();
  return sum;
}

// ---- The display table in effect ----

bool
display_table_p (lisp_value table)
{
  return (CHAR_TABLE_P (table) && EQ (XCHAR_TABLE (table)->purpose, Qdisplay_table)
          && CHAR_TABLE_EXTRA_SLOTS (XCHAR_TABLE (table)) == 6);
}

// The buffer's table, else the standard one: read where the variables
// keep them, since column counts ask for this at every call.  The
// per-buffer variable is always its buffer's slot; the standard one is its
// native variable until something makes it buffer-local.
lisp_value
current_display_table (void)
{
  lisp_value dp = BVAR (current_buffer, display_table);
  if (display_table_p (dp))
    return dp;
  dp = (XBARE_SYMBOL (Qstandard_display_table)->redirect == SYMBOL_FORWARDED
        ? Vstandard_display_table : value_or_nil (Qstandard_display_table));
  return display_table_p (dp) ? dp : Qnil;
}

lisp_value
disp_char_vector (lisp_value dp, int c)
{
  lisp_value entry = CHAR_TABLE_REF (dp, c);
  if (NILP (entry))
    entry = XCHAR_TABLE (dp)->defalt;
  return VECTORP (entry) ? entry : Qnil;
}

// ---- Widths of single characters ----

// The current buffer's tab width: tab-width when it is a fixnum 1..1000,
// else 8.
static int
tab_width (void)
{
  lisp_value w = find_symbol_value (Qtab_width);
  return FIXNUMP (w) && 0 < XFIXNUM (w) && XFIXNUM (w) <= MAX_CHAR_WIDTH ? int (XFIXNUM (w)) : 8;
}

// Width of a control character: ^X (two columns) while ctl-arrow is
// non-nil, as it is by default, else \ooo (four).
static int
control_char_width (void)
{
  lisp_value v = find_symbol_value (Qctl_arrow);
  return NILP (v) ? 4 : 2;
}

// char-width-table's value for C (from 128 on); anything but a fixnum in
// 0..1000 counts as 1000 so that a broken table never fails.
static int
table_width (int c)
{
  lisp_value table = Vchar_width_table;
  if (!CHAR_TABLE_P (table))
    return 1;
  lisp_value w = CHAR_TABLE_REF (table, c);
  return FIXNUMP (w) && 0 <= XFIXNUM (w) && XFIXNUM (w) <= MAX_CHAR_WIDTH
         ? int (XFIXNUM (w)) : MAX_CHAR_WIDTH;
}

// Width of C before any display table applies.
static int
base_char_width (int c)
{
  if (32 <= c && c < 127)
    return 1;
  if (c >= 128)
    return table_width (c);
  if (c == '\n')
    return 0;
  if (c == '\t')
    return tab_width ();
  return control_char_width ();
}

// The character a glyph of a display-table vector shows, or -1 for an
// element that is no glyph.  A glyph is (CHAR . FACE-ID) or the integer
// FACE-ID * 2^22 + CHAR.
static int
glyph_char (lisp_value glyph)
{
  if (CONSP (glyph))
    {
      lisp_value face = XCDR (glyph);
      if (CHARACTERP (XCAR (glyph)) && FIXNUMP (face) && 0 <= XFIXNUM (face)
          && XFIXNUM (face) <= 0xFFFFF)
        return int (XFIXNUM (XCAR (glyph)));
      return -1;
    }
  if (FIXNUMP (glyph) && 0 <= XFIXNUM (glyph) && XFIXNUM (glyph) < (INTMAX_C (1) << 42))
    return int (XFIXNUM (glyph) & MAX_CHAR);
  return -1;
}

int
char_width (int c, lisp_value dp)
{
  int width = base_char_width (c);
  if (NILP (dp))
    return width;
  lisp_value entry = disp_char_vector (dp, c);
  if (!VECTORP (entry))
    return width;
  ptrdiff_t sum = 0;
  for (ptrdiff_t i = 0; i < ASIZE (entry); i++)
    {
      int gc = glyph_char (AREF (entry, i));
      if (gc >= 0)
        sum = add_width (sum, base_char_width (gc));
    }
  if (sum > INT_MAX)
    string_overflow ();
  return int (sum);
}

// ---- Widths of text ----

// The character at P (before END) of multibyte text and its length in
// *LEN.  A byte that starts no valid form, which only broken text has, is
// read as a character of its own, so the walk never runs past END.
static int
read_char (const unsigned char *p, const unsigned char *end, int *len)
{
  if (*p < 0x80)
    {
      *len = 1;
      return *p;
    }
  if (multibyte_length (p, end) == 0)
    {
      *len = 1;
      return *p;
    }
  return string_char (p, len);
}

// The width of the characters from P on, before END and at most MAX_CHARS
// of them (MULTIBYTE: in the internal form, else one byte each), stopping
// before one that would take the width past PRECISION when that is
// positive; in that case the characters and bytes measured go to *NCHARS
// and *NBYTES.
static ptrdiff_t
text_width (const unsigned char *p, const unsigned char *end, bool multibyte,
            ptrdiff_t max_chars, ptrdiff_t precision, ptrdiff_t *nchars, ptrdiff_t *nbytes)
{
  lisp_value dp = current_display_table ();
  ptrdiff_t width = 0, i = 0, i_byte = 0;
  while (i < max_chars && i_byte < end - p)
    {
      int c, len;
      if (multibyte)
        c = read_char (p + i_byte, end, &len);
      else
        c = p[i_byte], len = 1;
      int w = char_width (c, dp);
      if (precision > 0 && w > precision - width)
        break;
      width = add_width (width, w);
      i++;
      i_byte += len;
    }
  if (precision > 0)
    {
      *nchars = i;
      *nbytes = i_byte;
    }
  return width;
}

ptrdiff_t
c_string_width (const unsigned char *str, ptrdiff_t nbytes, ptrdiff_t precision,
                ptrdiff_t *nchars, ptrdiff_t *nbytes_out)
{
  return text_width (str, str + nbytes, true, PTRDIFF_MAX, precision, nchars, nbytes_out);
}

ptrdiff_t
strwidth (const char *str, ptrdiff_t nbytes)
{
  return c_string_width (reinterpret_cast<const unsigned char *> (str), nbytes, 0,
                         nullptr, nullptr);
}

ptrdiff_t
lisp_string_width (lisp_value string, ptrdiff_t from, ptrdiff_t to, ptrdiff_t precision,
                   ptrdiff_t *nchars, ptrdiff_t *nbytes, bool auto_comp)
{
  // A pure-ASCII multibyte string reads the same byte by byte.
  bool multibyte = SCHARS (string) < SBYTES (string);
  ptrdiff_t from_byte = from ? string_char_to_byte (string, from) : 0;
  // Compositions (a composition property, or automatic ones on a graphical
  // frame) would be measured here as one step each; strings carry no
  // properties yet and there is no graphical frame, so every step is one
  // character.
  (void) auto_comp;
  return text_width (SDATA (string) + from_byte, SDATA (string) + SBYTES (string), multibyte,
                     to - from, precision, nchars, nbytes);
}

// ---- Primitives ----

DEFUN ("char-width", Fchar_width, Schar_width, 1, 1, 0,
       doc: /* Return width of CHAR in columns when displayed in the current buffer.
The width of CHAR is measured by how many columns it will occupy on the screen.
This is based on data in `char-width-table', and ignores the actual
metrics of the character's glyph as rendered by the font.
Tab is taken to occupy `tab-width' columns.
usage: (char-width CHAR)  */)
  (lisp_value ch)
{
  CHECK_CHARACTER (ch);
  return make_fixnum (char_width (int (XFIXNUM (ch)), current_display_table ()));
}

DEFUN ("string-width", Fstring_width, Sstring_width, 1, 3, 0,
       doc: /* Return width of STRING when shown in the current buffer.
Width is measured by how many columns it occupies on the screen.
Optional arguments FROM and TO specify the substring of STRING to
consider, and are interpreted as in `substring'.

When calculating width of a multibyte character in STRING,
only the base leading-code is considered; the validity of
the following bytes is not checked.  Tabs in STRING are always
taken to occupy `tab-width' columns.
usage: (string-width STRING &optional FROM TO)  */)
  (lisp_value str, lisp_value from, lisp_value to)
{
  CHECK_STRING (str);
  ptrdiff_t ifrom, ito;
  validate_subarray (str, from, to, SCHARS (str), &ifrom, &ito);
  return make_fixnum (lisp_string_width (str, ifrom, ito, -1, nullptr, nullptr, true));
}

// ---- Registration ----

void
syms_of_character_width (void)
{
  DEFSYM (Qdisplay_table, "display-table");
  DEFSYM (Qbuffer_display_table, "buffer-display-table");
  DEFSYM (Qstandard_display_table, "standard-display-table");
  DEFSYM (Qtab_width, "tab-width");
  DEFSYM (Qctl_arrow, "ctl-arrow");
  DEFSYM (Qauto_fill_chars, "auto-fill-chars");
  DEFSYM (Qchar_script_table, "char-script-table");
  DEFSYM (Qchar_table_extra_slots, "char-table-extra-slots");

  defsubr (&Schar_width);
  defsubr (&Sstring_width);

  DEFVAR_LISP ("translation-table-vector", Vtranslation_table_vector,
               doc: /* Vector recording all translation tables ever defined.
Each element is a pair (SYMBOL . TABLE) relating the table to the
symbol naming it.  The ID of a translation table is an index into this vector.  */);
  Vtranslation_table_vector = make_vector (16, Qnil);

  DEFVAR_LISP ("auto-fill-chars", Vauto_fill_chars,
               doc: /* A char-table for characters which invoke auto-filling.
Such characters have value t in this table.  */);
  Vauto_fill_chars = Fmake_char_table (Qauto_fill_chars, Qnil);
  char_table_set (Vauto_fill_chars, ' ', Qt);
  char_table_set (Vauto_fill_chars, '\n', Qt);

  DEFVAR_LISP ("char-width-table", Vchar_width_table,
               doc: /* A char-table for width (columns) of each character.  */);
  Vchar_width_table = Fmake_char_table (Qnil, make_fixnum (1));
  // C1 controls and raw bytes show as \ooo.
  char_table_set_range (Vchar_width_table, 0x80, 0x9F, make_fixnum (4));
  char_table_set_range (Vchar_width_table, MAX_5_BYTE_CHAR + 1, MAX_CHAR, make_fixnum (4));
  // Marks, format characters and wide characters, as text terminals show
  // them.
  for (int i = 0; i < unidata_nwidth_runs; i++)
    char_table_set_range (Vchar_width_table, unidata_width_runs[i].from, unidata_width_runs[i].to,
                          make_fixnum (unidata_width_runs[i].value));

  DEFVAR_LISP ("ambiguous-width-chars", Vambiguous_width_chars,
               doc: /* A char-table for characters whose width (columns) can be 1 or 2.
The East Asian Width property of these characters is Ambiguous.  */);
  Vambiguous_width_chars = Fmake_char_table (Qnil, Qnil);

  DEFVAR_LISP ("printable-chars", Vprintable_chars,
               doc: /* A char-table for each printable character.  */);
  Vprintable_chars = Fmake_char_table (Qnil, Qnil);
  char_table_set_range (Vprintable_chars, 32, 126, Qt);
  char_table_set_range (Vprintable_chars, 160, MAX_5_BYTE_CHAR, Qt);

  DEFVAR_LISP ("char-script-table", Vchar_script_table,
               doc: /* Char table of script symbols.
It has one extra slot whose value is a list of script symbols.  */);
  Fput (Qchar_script_table, Qchar_table_extra_slots, make_fixnum (1));
  Vchar_script_table = Fmake_char_table (Qchar_script_table, Qnil);

  DEFVAR_LISP ("script-representative-chars", Vscript_representative_chars,
               doc: /* Alist of scripts vs the representative characters.  */);
  Vscript_representative_chars = Qnil;
}
