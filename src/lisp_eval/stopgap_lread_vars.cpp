// STOPGAP until the reader (lread.cpp) lands: the reader's variables that
// `load' binds.  The reader registers the same variables; delete this file
// when it is merged.

#include "lisp.h"

void
syms_of_stopgap_lread_vars (void)
{
  DEFVAR_LISP ("standard-input", Vstandard_input,
               doc: /* Stream for read to get input from.  */);
  Vstandard_input = Qt;

  DEFVAR_LISP ("load-file-name", Vload_file_name,
               doc: /* Full name of file being loaded by `load'.  */);
  Vload_file_name = Qnil;

  DEFVAR_LISP ("load-true-file-name", Vload_true_file_name,
               doc: /* Full name of file being loaded by `load', with links resolved.  */);
  Vload_true_file_name = Qnil;

  DEFVAR_BOOL ("load-force-doc-strings", load_force_doc_strings,
               doc: /* Non-nil means `load' should force-load all dynamic doc strings.  */);
  load_force_doc_strings = false;

  DEFVAR_LISP ("lread--unescaped-character-literals", Vlread__unescaped_character_literals,
               doc: /* List of deprecated unescaped character literals encountered by `read'.  */);
  Vlread__unescaped_character_literals = Qnil;
}
