// Stand-ins for the minibuffer's completion settings, which file-name
// completion reads, until the command loop registers them.

#include "lisp_objects/lisp.h"

void
syms_of_dired_stopgap (void)
{
  DEFVAR_BOOL ("completion-ignore-case", completion_ignore_case,
               doc: /* Non-nil means don't consider case significant in completion.  */);
  completion_ignore_case = false;

  DEFVAR_LISP ("completion-regexp-list", Vcompletion_regexp_list,
               doc: /* List of regexps that should restrict possible completions.  */);
  Vcompletion_regexp_list = Qnil;
}
