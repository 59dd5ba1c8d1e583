// Stand-ins for services the coding-system code calls before their owners
// land (see src/stopgaps.txt): the detector of the CCL coding type, whose
// codec is not built yet, the initial terminal, and reading a line.

#include <cstdio>
#include <string>

#include "coding_systems/coding.h"
#include "coding_systems/coding_internal.h"
#include "coding_systems/coding_stopgap.h"

// ---- Detectors ----

// A coding system of a type without its codec converts as raw text, so
// detection must never choose it: the stand-in rules its category out.

static bool
exclude_categories (coding_detect_masks *masks, int categories)
{
  masks->examined |= categories;
  masks->excluded |= categories;
  return false;
}

bool
detect_coding_ccl (coding_system *, coding_detect_masks *masks)
{
  return exclude_categories (masks, 1 << coding_category_ccl);
}

// ---- The initial terminal ----

static stopgap_terminal initial_terminal;
static bool initial_terminal_ready;

stopgap_terminal *
stopgap_decode_live_terminal (lisp_value terminal)
{
  if (!NILP (terminal))
    wrong_type_argument (Qterminal_live_p, terminal);
  if (!initial_terminal_ready)
    {
      setup_coding_system (Qno_conversion, &initial_terminal.terminal_coding);
      setup_coding_system (Qno_conversion, &initial_terminal.keyboard_coding);
      initial_terminal.charset_list = Qnil;
      initial_terminal_ready = true;
    }
  return &initial_terminal;
}

// ---- Completion: a line from standard input ----

DEFUN ("completing-read", Fcompleting_read, Scompleting_read, 2, 8, 0,
       doc: /* Read a string with PROMPT; here, a line from standard input.
An empty line gives DEF (its first element when it is a list), or "".  */)
  (lisp_value prompt, lisp_value collection, lisp_value predicate, lisp_value require_match,
   lisp_value initial_input, lisp_value hist, lisp_value def, lisp_value inherit_input_method)
{
  (void) collection, (void) predicate, (void) require_match, (void) initial_input;
  (void) hist, (void) inherit_input_method;
  CHECK_STRING (prompt);
  fwrite (SDATA (prompt), 1, SBYTES (prompt), stderr);
  fflush (stderr);
  std::string line;
  int c;
  bool any = false;
  while ((c = getchar ()) != EOF)
    {
      any = true;
      if (c == '\n')
        break;
      line += char (c);
    }
  if (!any)
    xsignal1 (Qend_of_file, build_string ("Error reading from stdin"));
  if (line.empty ())
    {
      if (CONSP (def))
        def = XCAR (def);
      return STRINGP (def) ? def : empty_unibyte_string;
    }
  return decode_string_utf_8 (Qnil, line.data (), line.size (), Qnil, false, Qt, Qt);
}

void
syms_of_coding_stopgap (void)
{
  DEFSYM (Qterminal_live_p, "terminal-live-p");
  staticpro (&initial_terminal.charset_list);
  defsubr (&Scompleting_read);
}
