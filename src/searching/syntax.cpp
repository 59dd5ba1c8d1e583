// Syntax tables and syntax descriptors: the standard table, the lookup
// every reader uses, and the primitives that make, change and describe
// tables.

#include "searching/syntax.h"
#include "searching/syntax_scan.h"
#include "searching/syntax_state.h"

#include <algorithm>
#include <array>

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "searching/search.h"

const char syntax_code_spec[SYNTAX_CLASS_COUNT]
  = { ' ', '.', 'w', '_', '(', ')', '\'', '"', '$', '\\', '/', '<', '>', '@', '!', '|' };

// Designator bytes to classes: the designators above plus "-" and "W";
// other ASCII bytes are invalid; bytes from 0x80 read as whitespace.
static constexpr std::array<unsigned char, 256>
make_spec_code ()
{
  std::array<unsigned char, 256> t {};
  for (int i = 0; i < 128; i++)
    t[i] = 0xFF;
  const char spec[] = " .w_()'\"$\\/<>@!|";
  for (int i = 0; i < SYNTAX_CLASS_COUNT; i++)
    t[(unsigned char) spec[i]] = (unsigned char) i;
  t['-'] = 0;
  t['W'] = 2;
  return t;
}
extern const std::array<unsigned char, 256> syntax_spec_code = make_spec_code ();

// The 16 shared descriptors (N), one per class.
static lisp_value Vsyntax_code_object;
static lisp_value Vstandard_syntax_table;

lisp_value
standard_syntax_table (void)
{
  return Vstandard_syntax_table;
}

// ---- The lookup ----

int
syntax_entry_code (lisp_value entry)
{
  if (!CONSP (entry) || !FIXNUMP (XCAR (entry)))
    return 0;
  intmax_t code = XFIXNUM (XCAR (entry));
  if ((code & 0xFF) >= SYNTAX_CLASS_COUNT)
    return 0;
  return int (code & 0xFFFFFFFF);
}

lisp_value
syntax_entry (int c)
{
  lisp_value table = current_buffer->syntax_table;
  if (!CHAR_TABLE_P (table))
    table = Vstandard_syntax_table;
  return CHAR_TABLE_REF (table, c);
}

syntax_class
SYNTAX (int c)
{
  return syntax_class (syntax_entry_code (syntax_entry (c)) & 0xFF);
}

int
syntax_property_with_flags (int c)
{
  return syntax_entry_code (syntax_entry (c));
}

bool
syntax_prefix_flag_p (int c)
{
  return (syntax_property_with_flags (c) & SYNTAX_FLAG_PREFIX) != 0;
}

// The match of C's entry when its class is open or close, else nil.
static lisp_value
syntax_match (int c)
{
  lisp_value entry = syntax_entry (c);
  syntax_class cls = syntax_class (syntax_entry_code (entry) & 0xFF);
  if ((cls == syntax_class::open || cls == syntax_class::close) && CHARACTERP (XCDR (entry)))
    return XCDR (entry);
  return Qnil;
}

// ---- Tables ----

static bool
syntax_table_p (lisp_value obj)
{
  return CHAR_TABLE_P (obj) && EQ (XCHAR_TABLE (obj)->purpose, Qsyntax_table);
}

static void
check_syntax_table (lisp_value obj)
{
  CHECK_TYPE (syntax_table_p (obj), Qsyntax_table_p, obj);
}

DEFUN ("syntax-table-p", Fsyntax_table_p, Ssyntax_table_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a syntax table.
Currently, any char-table counts as a syntax table.  */)
  (lisp_value object)
{
  return syntax_table_p (object) ? Qt : Qnil;
}

DEFUN ("syntax-table", Fsyntax_table, Ssyntax_table, 0, 0, 0,
       doc: /* Return the current syntax table.
This is the one specified by the current buffer.  */)
  (void)
{
  return current_buffer->syntax_table;
}

DEFUN ("standard-syntax-table", Fstandard_syntax_table, Sstandard_syntax_table, 0, 0, 0,
       doc: /* Return the standard syntax table.
This is the one used for new buffers.  */)
  (void)
{
  return Vstandard_syntax_table;
}

DEFUN ("copy-syntax-table", Fcopy_syntax_table, Scopy_syntax_table, 0, 1, 0,
       doc: /* Construct a new syntax table and return it.
It is a copy of the TABLE, which defaults to the standard syntax table.  */)
  (lisp_value table)
{
  if (NILP (table))
    table = Vstandard_syntax_table;
  else
    check_syntax_table (table);
  lisp_value copy = Fcopy_sequence (table);
  // Only the standard table has a default; copies inherit from it.
  set_char_table_defalt (copy, Qnil);
  if (NILP (XCHAR_TABLE (copy)->parent))
    Fset_char_table_parent (copy, Vstandard_syntax_table);
  return copy;
}

DEFUN ("set-syntax-table", Fset_syntax_table, Sset_syntax_table, 1, 1, 0,
       doc: /* Select a new syntax table for the current buffer.
One argument, a syntax table.  */)
  (lisp_value table)
{
  check_syntax_table (table);
  current_buffer->syntax_table = table;
  int idx = per_buffer_idx (PER_BUFFER_VAR_OFFSET (syntax_table));
  set_per_buffer_value_p (current_buffer, idx, true);
  return table;
}

DEFUN ("char-syntax", Fchar_syntax, Schar_syntax, 1, 1, 0,
       doc: /* Return the syntax code of CHARACTER, described by a character.
For example, if CHARACTER is a word constituent, the
character `w' (119) is returned.
The characters that correspond to various syntax codes
are listed in the documentation of `modify-syntax-entry'.  */)
  (lisp_value character)
{
  CHECK_CHARACTER (character);
  int c = int (XFIXNUM (character));
  if (NILP (BVAR (current_buffer, enable_multibyte_characters)) && c >= 128 && c < 256)
    c = BYTE8_TO_CHAR (c);
  return make_fixnum ((unsigned char) syntax_code_spec[int (SYNTAX (c))]);
}

DEFUN ("syntax-class-to-char", Fsyntax_class_to_char, Ssyntax_class_to_char, 1, 1, 0,
       doc: /* Return the syntax char of CLASS, described by an integer.
For example, if SYNTAX is word constituent (the integer 2), the
character `w' (119) is returned.  */)
  (lisp_value syntax)
{
  CHECK_FIXNUM (syntax);
  intmax_t n = XFIXNUM (syntax);
  if (n < 0 || n >= SYNTAX_CLASS_COUNT)
    args_out_of_range (make_fixnum (SYNTAX_CLASS_COUNT - 1), syntax);
  return make_fixnum ((unsigned char) syntax_code_spec[n]);
}

DEFUN ("matching-paren", Fmatching_paren, Smatching_paren, 1, 1, 0,
       doc: /* Return the matching parenthesis of CHARACTER, or nil if none.  */)
  (lisp_value character)
{
  CHECK_CHARACTER (character);
  return syntax_match (int (XFIXNUM (character)));
}

DEFUN ("string-to-syntax", Fstring_to_syntax, Sstring_to_syntax, 1, 1, 0,
       doc: /* Convert a syntax descriptor STRING into a raw syntax descriptor.
STRING should be a string of the form allowed as argument of
`modify-syntax-entry'.  The return value is a raw syntax descriptor: a
cons cell (CODE . MATCHING-CHAR) which can be used, for example, as
the value of a `syntax-table' text property.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  ptrdiff_t n = SBYTES (string);
  const unsigned char *p = SDATA (string);
  // An empty string reads its terminating NUL, which designates nothing.
  int val = syntax_spec_code[n > 0 ? p[0] : 0];
  if (val == 0xFF)
    error ("Invalid syntax description letter: %c", n > 0 ? p[0] : 0);
  if (val == int (syntax_class::inherit))
    return Qnil;

  lisp_value match = Qnil;
  // The designator is one character: in multibyte text all its bytes.
  ptrdiff_t i = 1;
  if (STRING_MULTIBYTE (string) && n > 0)
    i = std::max (1, multibyte_length (p, p + n));
  if (i < n)
    {
      int c, len;
      if (!STRING_MULTIBYTE (string))
        {
          // A byte from 0x80 is the raw byte it stands for.
          c = UNIBYTE_TO_CHAR (p[i]);
          len = 1;
        }
      else
        {
          len = multibyte_length (p + i, p + n);
          if (len > 0)
            c = STRING_CHAR (p + i);
          else
            {
              c = UNIBYTE_TO_CHAR (p[i]);
              len = 1;
            }
        }
      if (c != ' ')
        match = make_fixnum (c);
      i += len;
    }
  for (; i < n; i++)
    switch (p[i])
      {
      case '1': val |= SYNTAX_FLAG_COMSTART_FIRST; break;
      case '2': val |= SYNTAX_FLAG_COMSTART_SECOND; break;
      case '3': val |= SYNTAX_FLAG_COMEND_FIRST; break;
      case '4': val |= SYNTAX_FLAG_COMEND_SECOND; break;
      case 'p': val |= SYNTAX_FLAG_PREFIX; break;
      case 'b': val |= SYNTAX_FLAG_STYLE_B; break;
      case 'n': val |= SYNTAX_FLAG_NESTED; break;
      case 'c': val |= SYNTAX_FLAG_STYLE_C; break;
      default: break;
      }
  if (val < SYNTAX_CLASS_COUNT && NILP (match))
    return AREF (Vsyntax_code_object, val);
  return Fcons (make_fixnum (val), match);
}

DEFUN ("modify-syntax-entry", Fmodify_syntax_entry, Smodify_syntax_entry, 2, 3,
       "cSet syntax for character: \nsSet syntax for %s to: ",
       doc: /* Set syntax for character CHAR according to string NEWENTRY.
The syntax is changed only for table SYNTAX-TABLE, which defaults to
the current buffer's syntax table.
CHAR may be a cons (MIN . MAX), in which case, syntaxes of all characters
in the range MIN to MAX are changed.
The first character of NEWENTRY should be one of the syntax class
designators; a second character gives the matching character; further
characters are flags.  */)
  (lisp_value c, lisp_value newentry, lisp_value syntax_table)
{
  if (CONSP (c))
    {
      CHECK_CHARACTER (XCAR (c));
      CHECK_CHARACTER (XCDR (c));
    }
  else
    CHECK_CHARACTER (c);
  if (NILP (syntax_table))
    syntax_table = current_buffer->syntax_table;
  else
    check_syntax_table (syntax_table);
  lisp_value entry = Fstring_to_syntax (newentry);
  if (CONSP (c))
    char_table_set_range (syntax_table, int (XFIXNUM (XCAR (c))), int (XFIXNUM (XCDR (c))),
                          entry);
  else
    char_table_set (syntax_table, int (XFIXNUM (c)), entry);
  // Compiled patterns may depend on syntax classes.
  clear_regexp_cache ();
  return Qnil;
}

// ---- Describing a descriptor ----

static void
insert_c (const char *s)
{
  insert_string (s);
}

DEFUN ("internal-describe-syntax-value", Finternal_describe_syntax_value,
       Sinternal_describe_syntax_value, 1, 1, 0,
       doc: /* Insert a description of the internal syntax description SYNTAX at point.  */)
  (lisp_value syntax)
{
  if (NILP (syntax))
    {
      insert_c ("default");
      return syntax;
    }
  if (CHAR_TABLE_P (syntax))
    {
      insert_c ("deeper char-table ...");
      return syntax;
    }
  if (!CONSP (syntax) || !FIXNUMP (XCAR (syntax))
      || (!NILP (XCDR (syntax)) && !CHARACTERP (XCDR (syntax)))
      || (XFIXNUM (XCAR (syntax)) & 0xFF) >= SYNTAX_CLASS_COUNT)
    {
      insert_c ("invalid");
      return syntax;
    }
  intmax_t code = XFIXNUM (XCAR (syntax));
  int cls = int (code & 0xFF);
  lisp_value match = XCDR (syntax);
  static const struct { int bit; char letter; } letters[] = {
    { SYNTAX_FLAG_COMSTART_FIRST, '1' }, { SYNTAX_FLAG_COMSTART_SECOND, '2' },
    { SYNTAX_FLAG_COMEND_FIRST, '3' }, { SYNTAX_FLAG_COMEND_SECOND, '4' },
    { SYNTAX_FLAG_PREFIX, 'p' }, { SYNTAX_FLAG_STYLE_B, 'b' },
    { SYNTAX_FLAG_STYLE_C, 'c' }, { SYNTAX_FLAG_NESTED, 'n' },
  };

  char head[2] = { syntax_code_spec[cls], 0 };
  insert_c (head);
  if (NILP (match))
    insert_c (" ");
  else
    Finsert_char (match, make_fixnum (1), Qnil);
  for (auto &l : letters)
    if (code & l.bit)
      {
        char s[2] = { l.letter, 0 };
        insert_c (s);
      }

  static const char *const names[SYNTAX_CLASS_COUNT] = {
    "whitespace", "punctuation", "word", "symbol", "open", "close", "prefix", "string",
    "math", "escape", "charquote", "comment", "endcomment", "inherit", "comment fence",
    "string fence",
  };
  insert_c ("\twhich means: ");
  insert_c (names[cls]);
  if (!NILP (match))
    {
      insert_c (", matches ");
      Finsert_char (match, make_fixnum (1), Qnil);
    }
  // The flags' phrases, in the order they are written (the prefix flag's
  // comes last, below: it may name a key).
  static const struct { int bit; const char *phrase; } phrases[] = {
    { SYNTAX_FLAG_COMSTART_FIRST, ",\n\t  is the first character of a comment-start sequence" },
    { SYNTAX_FLAG_COMSTART_SECOND, ",\n\t  is the second character of a comment-start sequence" },
    { SYNTAX_FLAG_COMEND_FIRST, ",\n\t  is the first character of a comment-end sequence" },
    { SYNTAX_FLAG_COMEND_SECOND, ",\n\t  is the second character of a comment-end sequence" },
    { SYNTAX_FLAG_STYLE_B, " (comment style b)" },
    { SYNTAX_FLAG_STYLE_C, " (comment style c)" },
    { SYNTAX_FLAG_NESTED, " (nestable)" },
  };
  for (auto &f : phrases)
    if (code & f.bit)
      insert_c (f.phrase);
  if (code & SYNTAX_FLAG_PREFIX)
    {
      lisp_value text
        = build_string (",\n\t  is a prefix character for `backward-prefix-chars'");
      if (!NILP (Ffboundp (Qsubstitute_command_keys)))
        text = call1 (Qsubstitute_command_keys, text);
      lisp_value args[] = { text };
      Finsert (1, args);
    }
  return syntax;
}

// ---- Start-up ----

void
init_syntax_once (void)
{
  // The tables live in the dump: a process started from one has them.
  static bool done;
  if (done)
    return;
  done = true;
  pdumper_remember_scalar_impl (&done, sizeof done);
  staticpro (&Vsyntax_code_object);
  staticpro (&Vstandard_syntax_table);

  Fput (Qsyntax_table, Qchar_table_extra_slots, make_fixnum (0));
  Vsyntax_code_object = make_vector (SYNTAX_CLASS_COUNT, Qnil);
  for (int i = 0; i < SYNTAX_CLASS_COUNT; i++)
    ASET (Vsyntax_code_object, i, list1 (make_fixnum (i)));
  auto shared = [] (syntax_class c) { return AREF (Vsyntax_code_object, int (c)); };

  lisp_value whitespace = shared (syntax_class::whitespace);
  lisp_value table = Fmake_char_table (Qsyntax_table, whitespace);
  set_char_table_defalt (table, whitespace);
  Vstandard_syntax_table = table;

  lisp_value punct = shared (syntax_class::punct);
  for (int c = 0; c < ' '; c++)
    char_table_set (table, c, punct);
  char_table_set (table, 0x7F, punct);
  for (int c : { ' ', '\t', '\n', '\r', '\f' })
    char_table_set (table, c, whitespace);

  lisp_value word = shared (syntax_class::word);
  for (int c = 'a'; c <= 'z'; c++)
    char_table_set (table, c, word);
  for (int c = 'A'; c <= 'Z'; c++)
    char_table_set (table, c, word);
  for (int c = '0'; c <= '9'; c++)
    char_table_set (table, c, word);
  char_table_set (table, '$', word);
  char_table_set (table, '%', word);

  static const char parens[] = "()[]{}";
  for (int i = 0; i < 6; i += 2)
    {
      char_table_set (table, parens[i], Fcons (make_fixnum (int (syntax_class::open)),
                                               make_fixnum (parens[i + 1])));
      char_table_set (table, parens[i + 1], Fcons (make_fixnum (int (syntax_class::close)),
                                                   make_fixnum (parens[i])));
    }
  char_table_set (table, '"', Fcons (make_fixnum (int (syntax_class::string)), Qnil));
  char_table_set (table, '\\', Fcons (make_fixnum (int (syntax_class::escape)), Qnil));

  lisp_value symbol = shared (syntax_class::symbol);
  for (const char *p = "_-+*/&|<>="; *p; p++)
    char_table_set (table, *p, symbol);
  for (const char *p = ".,;:?!#@~^'`"; *p; p++)
    char_table_set (table, *p, punct);
  char_table_set_range (table, 0x80, MAX_CHAR, word);

  buffer_defaults.syntax_table = table;
}

void
syms_of_syntax (void)
{
  DEFSYM (Qsyntax_table_p, "syntax-table-p");
  DEFSYM (Qsyntax_table, "syntax-table");
  DEFSYM (Qscan_error, "scan-error");
  DEFSYM (Qsubstitute_command_keys, "substitute-command-keys");
  DEFSYM (Qsyntax_propertize__done, "syntax-propertize--done");
  DEFSYM (Qinternal__syntax_propertize, "internal--syntax-propertize");
  DEFSYM (Qsyntax_ppss, "syntax-ppss");
  gl_state.scanned_object = gl_state.global_descriptor = gl_state.current_table = Qnil;
  staticpro (&gl_state.scanned_object);
  staticpro (&gl_state.global_descriptor);
  staticpro (&gl_state.current_table);
  DEFSYM (Qcomment_end_can_be_escaped, "comment-end-can-be-escaped");
  define_error (Qscan_error, "Scan error", Qerror);

  DEFVAR_BOOL ("parse-sexp-ignore-comments", parse_sexp_ignore_comments,
               doc: /* Non-nil means `forward-sexp', etc., should treat comments as whitespace.  */);
  parse_sexp_ignore_comments = false;
  DEFVAR_BOOL ("parse-sexp-lookup-properties", parse_sexp_lookup_properties,
               doc: /* Non-nil means `forward-sexp', etc., obey `syntax-table' property.  */);
  parse_sexp_lookup_properties = false;
  DEFVAR_INT ("syntax-propertize--done", syntax_propertize__done,
              doc: /* Position up to which syntax-table properties have been set.  */);
  syntax_propertize__done = -1;
  Fmake_variable_buffer_local (Qsyntax_propertize__done);
  DEFVAR_BOOL ("words-include-escapes", words_include_escapes,
               doc: /* Non-nil means `forward-word', etc., should treat escape chars part of words.  */);
  words_include_escapes = false;
  DEFVAR_BOOL ("multibyte-syntax-as-symbol", multibyte_syntax_as_symbol,
               doc: /* Non-nil means `scan-sexps' treats all multibyte characters as symbol.  */);
  multibyte_syntax_as_symbol = false;
  DEFVAR_BOOL ("open-paren-in-column-0-is-defun-start", open_paren_in_column_0_is_defun_start,
               doc: /* Non-nil means an open paren in column 0 denotes the start of a defun.  */);
  open_paren_in_column_0_is_defun_start = true;
  DEFVAR_LISP ("find-word-boundary-function-table", Vfind_word_boundary_function_table,
               doc: /* Char table of functions to search for the word boundary.  */);
  Vfind_word_boundary_function_table = Fmake_char_table (Qnil, Qnil);
  DEFVAR_BOOL ("comment-end-can-be-escaped", comment_end_can_be_escaped,
               doc: /* Non-nil means an escaped ender inside a comment doesn't end the comment.  */);
  comment_end_can_be_escaped = false;
  Fmake_variable_buffer_local (Qcomment_end_can_be_escaped);
  DEFVAR_LISP ("comment-use-syntax-ppss", Vcomment_use_syntax_ppss,
               doc: /* Non-nil means `forward-comment' can use `syntax-ppss' internally.  */);
  Vcomment_use_syntax_ppss = Qt;

  defsubr (&Ssyntax_table_p);
  defsubr (&Ssyntax_table);
  defsubr (&Sstandard_syntax_table);
  defsubr (&Scopy_syntax_table);
  defsubr (&Sset_syntax_table);
  defsubr (&Schar_syntax);
  defsubr (&Ssyntax_class_to_char);
  defsubr (&Smatching_paren);
  defsubr (&Sstring_to_syntax);
  defsubr (&Smodify_syntax_entry);
  defsubr (&Sinternal_describe_syntax_value);
  defsubr_syntax_motion ();
  defsubr_syntax_comment ();
  defsubr_syntax_lists ();
  defsubr_syntax_parse ();

  init_syntax_once ();
}
