// Features (`provide', `require', `featurep'), the yes-or-no question,
// random numbers, the system load average and locale information.

#include "lisp_library/fns_misc.h"

#include <cstdlib>
#include <langinfo.h>

#include "characters/character.h"
#include "lisp_objects/bignum.h"
#include "lisp_library/fns.h"
#include "lisp_objects/pdumper.h"
#include "os_services/sysdep_random.h"
#include "coding_systems/coding.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "lisp_objects/startup_state.h"

// The features whose `require' is in progress, innermost first.
static lisp_value require_nesting_list;

// ---- Small helpers ----

// Call each function of SEQUENCE with no arguments, as `mapc' with
// `funcall' would.
static void
call_each (lisp_value sequence)
{
  if (CHAR_TABLE_P (sequence))
    wrong_type_argument (Qlistp, sequence);
  if (VECTORP (sequence))
    {
      for (int64_t i = 0; i < ASIZE (sequence); i++)
        call0 (AREF (sequence, i));
      return;
    }
  lisp_value tail = sequence;
  FOR_EACH_TAIL (tail)
    call0 (XCAR (tail));
  CHECK_LIST_END (tail, sequence);
}

static const char *
symbol_name_text (lisp_value symbol)
{
  return SSDATA (SYMBOL_NAME (symbol));
}

// ---- Features ----

DEFUN ("featurep", Ffeaturep, Sfeaturep, 1, 2, 0,
       doc: /* Return t if FEATURE is present in this session.
You can use this to conditionalize execution of Lisp code based on the
presence or absence of features.  Programs can use `provide' to declare
the presence of a feature.  Use this rather than `boundp' or `fboundp'
when you want to test for a feature.

If the optional argument SUBFEATURE is non-nil, also check whether
SUBFEATURE is in FEATURE's `subfeatures' property.  */)
  (lisp_value feature, lisp_value subfeature)
{
  CHECK_SYMBOL (feature);
  lisp_value tem = Fmemq (feature, Vfeatures);
  if (!NILP (tem) && !NILP (subfeature))
    tem = Fmember (subfeature, Fget (feature, Qsubfeatures));
  return NILP (tem) ? Qnil : Qt;
}

DEFUN ("provide", Fprovide, Sprovide, 1, 2, 0,
       doc: /* Announce that FEATURE is a feature of the current Tolva.
The optional argument SUBFEATURES should be a list of symbols listing
particular subfeatures supported in this version of FEATURE.  */)
  (lisp_value feature, lisp_value subfeatures)
{
  CHECK_SYMBOL (feature);
  CHECK_LIST (subfeatures);
  // Let an aborted autoload put the old list back.
  if (!NILP (Vautoload_queue))
    Vautoload_queue = Fcons (Fcons (make_fixnum (0), Vfeatures), Vautoload_queue);
  if (NILP (Fmemq (feature, Vfeatures)))
    Vfeatures = Fcons (feature, Vfeatures);
  if (!NILP (subfeatures))
    Fput (feature, Qsubfeatures, subfeatures);
  if (initialized)
    Fset (Qcurrent_load_list,
          Fcons (Fcons (Qprovide, feature), value_or_nil (Qcurrent_load_list)));

  // Run the after-load functions registered for FEATURE.
  lisp_value tem = Fassq (feature, value_or_nil (Qafter_load_alist));
  if (CONSP (tem))
    call_each (XCDR (tem));
  return feature;
}

static void
require_unwind (lisp_value old_value)
{
  require_nesting_list = old_value;
}

DEFUN ("require", Frequire, Srequire, 1, 3, 0,
       doc: /* If FEATURE is not already loaded, load it from FILENAME.
If FEATURE is not a member of the list `features', then the feature was
not yet loaded; so load it from file FILENAME.

If FILENAME is omitted, the printname of FEATURE is used as the file
name, and `load' is called to try to load the file by that name, after
appending the suffix `.tlc' (unless the feature ends in it) or `.tl'.

The loaded file is expected to call `provide' to add FEATURE to
`features'.  If it fails to do so, `require' signals an error.

If the optional third argument NOERROR is non-nil, then, if
the file is not found, the function returns nil instead of signaling
an error.  Normally the return value is FEATURE.  */)
  (lisp_value feature, lisp_value filename, lisp_value noerror)
{
  CHECK_SYMBOL (feature);

  // Record the dependency when the call comes from a file being loaded:
  // `load-in-progress' is set, or the load-history entry being built ends
  // with a file name.
  lisp_value load_list = value_or_nil (Qcurrent_load_list);
  bool from_file = !NILP (value_or_nil (Qload_in_progress));
  if (!from_file)
    {
      // The last cell, found by a walk that stops quietly at a cycle.
      lisp_value last = Qnil, tail = load_list;
      FOR_EACH_TAIL_NOSIGNAL (tail)
        last = tail;
      from_file = CONSP (last) && STRINGP (XCAR (last));
    }
  if (from_file)
    {
      lisp_value entry = Fcons (Qrequire, feature);
      if (NILP (Fmember (entry, load_list)) && initialized)
        Fset (Qcurrent_load_list, Fcons (entry, load_list));
    }

  if (!NILP (Fmemq (feature, Vfeatures)))
    return feature;

  if (will_dump_p () && !will_bootstrap_p ())
    {
      // Forget the dump first, so that reporting the error cannot land
      // here again.
      clear_will_dump ();
      error ("(require %s) while preparing to dump", symbol_name_text (feature));
    }

  // Three nested requires of a feature inside its own loading are allowed;
  // the fourth means the file cannot provide it.
  int nesting = 0;
  for (lisp_value tail = require_nesting_list; CONSP (tail); tail = XCDR (tail))
    if (!NILP (Fequal (feature, XCAR (tail))))
      nesting++;
  if (nesting > 3)
    error ("Recursive `require' for feature `%s'", symbol_name_text (feature));

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (require_unwind, require_nesting_list);
  require_nesting_list = Fcons (feature, require_nesting_list);

  lisp_value tem = load_with_autoload_queue (NILP (filename) ? SYMBOL_NAME (feature) : filename,
                                             noerror, Qt, Qnil, NILP (filename) ? Qt : Qnil);
  // Not found under NOERROR.
  if (NILP (tem))
    return unbind_to (count, Qnil);

  if (NILP (Fmemq (feature, Vfeatures)))
    {
      lisp_value history = value_or_nil (Qload_history);
      lisp_value file = CONSP (history) && CONSP (XCAR (history)) ? XCAR (XCAR (history)) : Qnil;
      if (STRINGP (file))
        error ("Loading file %s failed to provide feature `%s'", SSDATA (file),
               symbol_name_text (feature));
      error ("Required feature `%s' was not provided", symbol_name_text (feature));
    }
  return unbind_to (count, feature);
}

// ---- The yes-or-no question ----

lisp_value
do_yes_or_no_p (lisp_value prompt)
{
  return call1 (Qyes_or_no_p, prompt);
}

// Whether STRING is exactly the ASCII text WORD.
static bool
string_is (lisp_value string, const char *word)
{
  ptrdiff_t n = strlen (word);
  return STRINGP (string) && SCHARS (string) == n && SBYTES (string) == n
         && memcmp (SDATA (string), word, n) == 0;
}

DEFUN ("yes-or-no-p", Fyes_or_no_p, Syes_or_no_p, 1, 1, 0,
       doc: /* Ask user a yes-or-no question.
Return t if answer is yes, and nil if the answer is no.

PROMPT is the string to display to ask the question; `yes-or-no-p'
appends `yes-or-no-prompt' (default \"(yes or no) \") to it.  If PROMPT
is a non-empty string, and it ends with a non-space character, a space
character will be appended to it.

The user must confirm the answer with RET, and can edit it until it
has been confirmed.

If the `use-short-answers' variable is non-nil, instead of asking for
\"yes\" or \"no\", this function will ask for \"y\" or \"n\".

If dialog boxes are supported, this function will use a dialog box
if `use-dialog-box' is non-nil and the last input event was produced
by a mouse, or by some window-system gesture, or via a menu.  */)
  (lisp_value prompt)
{
  CHECK_STRING (prompt);

  lisp_value last_input = value_or_nil (Qlast_input_event);
  lisp_value last_nonmenu = value_or_nil (Qlast_nonmenu_event);
  if (use_dialog_box && !NILP (last_input)
      && (CONSP (last_nonmenu) || (NILP (last_nonmenu) && CONSP (last_input))
          || !NILP (value_or_nil (Qfrom__tty_menu_p))))
    {
      redisplay_preserve_echo_area (4);
      lisp_value menu = Fcons (prompt, list2 (Fcons (build_string ("Yes"), Qt),
                                              Fcons (build_string ("No"), Qnil)));
      return call2 (Qx_popup_dialog, Qt, menu);
    }

  if (use_short_answers)
    return call1 (Qy_or_n_p, prompt);

  // A space between the question and the answer hint, unless the
  // question ends in a blank already.
  ptrdiff_t nbytes = SBYTES (prompt);
  bool ends_in_blank = false;
  if (nbytes > 0)
    {
      const unsigned char *data = SDATA (prompt);
      int last;
      if (STRING_MULTIBYTE (prompt))
        {
          ptrdiff_t i = nbytes - 1;
          while (i > 0 && (data[i] & 0xC0) == 0x80)
            i--;
          int len;
          last = string_char (data + i, &len);
        }
      else
        last = data[nbytes - 1];
      ends_in_blank = blankp (last);
    }
  lisp_value parts[] = { prompt, build_string (nbytes == 0 || ends_in_blank ? "" : " "),
                         Vyes_or_no_prompt };
  lisp_value full_prompt = Fconcat (3, parts);

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qenable_recursive_minibuffers, Qt);
  specbind (Qreal_this_command, value_or_nil (Qreal_this_command));

  for (;;)
    {
      lisp_value args[] = { Qread_from_minibuffer, full_prompt, Qnil, Qnil, Qnil,
                            Qyes_or_no_p_history, Qnil, Qnil };
      lisp_value ans = call1 (Qdowncase, Ffuncall (8, args));
      if (string_is (ans, "yes"))
        return unbind_to (count, Qt);
      if (string_is (ans, "no"))
        return unbind_to (count, Qnil);

      call1 (Qding, Qnil);
      call0 (Qdiscard_input);
      message1 ("Please answer yes or no.");
      call2 (Qsleep_for, make_fixnum (2), Qnil);
    }
}

// ---- Random numbers ----

DEFUN ("random", Frandom, Srandom, 0, 1, 0,
       doc: /* Return a pseudo-random integer.
By default, return a fixnum; all fixnums are equally likely.
With positive integer LIMIT, return random integer in interval [0,LIMIT).
With argument t, set the random number seed from the system's entropy
pool if available, otherwise from less-random volatile data such as the time.
With a string argument, set the seed based on the string's contents.

See Info node `(elisp)Random Numbers' for more details.  */)
  (lisp_value limit)
{
  if (EQ (limit, Qt))
    init_random ();
  else if (STRINGP (limit))
    seed_random (SSDATA (limit), SBYTES (limit));

  if (FIXNUMP (limit))
    {
      intmax_t lim = XFIXNUM (limit);
      if (lim <= 0)
        xsignal1 (Qargs_out_of_range, limit);
      // Draw again while R falls in the incomplete last stretch of LIM
      // values, so that every remainder is equally likely.
      constexpr intmax_t two62 = INTMAX_C (1) << 62;
      intmax_t r, m;
      do
        {
          r = get_random ();
          m = r % lim;
        }
      while (r - m > two62 - lim);
      return make_fixnum (m);
    }
  if (BIGNUMP (limit))
    {
      if (mpz_sgn (XBIGNUM (limit)->value) <= 0)
        xsignal1 (Qargs_out_of_range, limit);
      return get_random_bignum (limit);
    }
  // Any fixnum: 62 random bits read as a signed number.
  uintmax_t bits = uintmax_t (get_random ());
  return make_fixnum (intmax_t (bits << 2) >> 2);
}

// ---- System information ----

DEFUN ("load-average", Fload_average, Sload_average, 0, 1, 0,
       doc: /* Return list of 1 minute, 5 minute and 15 minute load averages.

Each of the three load averages is multiplied by 100, then converted
to integer.

When USE-FLOATS is non-nil, floats will be used instead of integers.
These floats are not multiplied by 100.

If the 5-minute or 15-minute load averages are not available, return a
shortened list, containing only those averages which are available.

An error is thrown if the load average can't be obtained.  In some
cases making it work would require Tolva being installed setuid or
setgid so that it can read kernel information, and that usually isn't
advisable.  */)
  (lisp_value use_floats)
{
  double load_ave[3];
  int loads = getloadavg (load_ave, 3);
  if (loads < 0)
    error ("load-average not implemented for this operating system");
  lisp_value ret = Qnil;
  for (int i = loads; i-- > 0;)
    {
      lisp_value load = (NILP (use_floats) ? make_int (intmax_t (100.0 * load_ave[i]))
                         : make_float (load_ave[i]));
      ret = Fcons (load, ret);
    }
  return ret;
}

// The locale's text for ITEM, decoded with `locale-coding-system'.
static lisp_value
locale_text (nl_item item)
{
  lisp_value val = build_unibyte_string (nl_langinfo (item));
  lisp_value coding = value_or_nil (Qlocale_coding_system);
  if (!NILP (coding))
    val = code_convert_string_norecord (val, coding, false);
  return val;
}

DEFUN ("locale-info", Flocale_info, Slocale_info, 1, 1, 0,
       doc: /* Access locale data ITEM for the current C locale, if available.
ITEM should be one of the following:

`codeset', returning the character set as a string (locale item CODESET);

`days', returning a 7-element vector of day names (locale items DAY_n);

`months', returning a 12-element vector of month names (locale items MON_n);

If the system can't provide such information through a call to
`nl_langinfo', or if ITEM isn't from the list above, return nil.

See also Info node `(libc)Locales'.

The data read from the system are decoded using `locale-coding-system'.  */)
  (lisp_value item)
{
  if (EQ (item, Qcodeset))
    return build_unibyte_string (nl_langinfo (CODESET));
  if (EQ (item, Qdays))
    {
      static const nl_item days[7] = { DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7 };
      synchronize_system_time_locale ();
      lisp_value v = make_vector (7, Qnil);
      for (int i = 0; i < 7; i++)
        ASET (v, i, locale_text (days[i]));
      return v;
    }
  if (EQ (item, Qmonths))
    {
      static const nl_item months[12] = { MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12 };
      synchronize_system_time_locale ();
      lisp_value v = make_vector (12, Qnil);
      for (int i = 0; i < 12; i++)
        ASET (v, i, locale_text (months[i]));
      return v;
    }
  return Qnil;
}

// ---- Registration ----

void
syms_of_fns_misc (void)
{
  DEFSYM (Qtolva, "tolva");
  DEFSYM (Qsubfeatures, "subfeatures");
  DEFSYM (Qprovide, "provide");
  DEFSYM (Qrequire, "require");
  DEFSYM (Qfeatures, "features");
  DEFSYM (Qcurrent_load_list, "current-load-list");
  DEFSYM (Qload_in_progress, "load-in-progress");
  DEFSYM (Qafter_load_alist, "after-load-alist");
  DEFSYM (Qload_history, "load-history");
  DEFSYM (Qlistp, "listp");
  DEFSYM (Qargs_out_of_range, "args-out-of-range");

  DEFSYM (Qyes_or_no_p, "yes-or-no-p");
  DEFSYM (Qy_or_n_p, "y-or-n-p");
  DEFSYM (Qyes_or_no_p_history, "yes-or-no-p-history");
  DEFSYM (Qx_popup_dialog, "x-popup-dialog");
  DEFSYM (Qread_from_minibuffer, "read-from-minibuffer");
  DEFSYM (Qdowncase, "downcase");
  DEFSYM (Qding, "ding");
  DEFSYM (Qdiscard_input, "discard-input");
  DEFSYM (Qsleep_for, "sleep-for");
  DEFSYM (Qenable_recursive_minibuffers, "enable-recursive-minibuffers");
  DEFSYM (Qreal_this_command, "real-this-command");
  DEFSYM (Qlast_input_event, "last-input-event");
  DEFSYM (Qlast_nonmenu_event, "last-nonmenu-event");
  DEFSYM (Qfrom__tty_menu_p, "from--tty-menu-p");

  DEFSYM (Qcodeset, "codeset");
  DEFSYM (Qdays, "days");
  DEFSYM (Qmonths, "months");
  DEFSYM (Qlocale_coding_system, "locale-coding-system");

  staticpro (&require_nesting_list);
  require_nesting_list = Qnil;

  DEFVAR_LISP ("features", Vfeatures,
               doc: /* A list of symbols which are the features of the executing Tolva.
Used by `featurep' and `require', and altered by `provide'.  */);
  Vfeatures = list1 (Qtolva);
  // A lexical binding of the name must not hide the global list.
  XSYMBOL (Qfeatures)->declared_special = false;

  DEFVAR_BOOL ("use-dialog-box", use_dialog_box,
               doc: /* Non-nil means mouse commands use dialog boxes to ask questions.
This applies to `y-or-n-p' and `yes-or-no-p' questions asked by commands
invoked by mouse clicks and mouse menu items.  */);
  use_dialog_box = true;

  DEFVAR_BOOL ("use-file-dialog", use_file_dialog,
               doc: /* Non-nil means mouse commands use a file dialog to ask for files.
This applies to commands from menus and tool bar buttons even when
they are initiated from the keyboard.  If `use-dialog-box' is nil,
that disables the use of a file dialog, regardless of the value of
this variable.  */);
  use_file_dialog = true;

  DEFVAR_BOOL ("use-short-answers", use_short_answers,
               doc: /* Non-nil means `yes-or-no-p' uses shorter answers "y" or "n".
When non-nil, `yes-or-no-p' will use `y-or-n-p' to read the answer.  */);
  use_short_answers = false;

  DEFVAR_LISP ("yes-or-no-prompt", Vyes_or_no_prompt,
               doc: /* String to append when `yes-or-no-p' asks a question.
For best results this should end in a space.  */);
  Vyes_or_no_prompt = build_unibyte_string ("(yes or no) ");

  Fset (Qyes_or_no_p_history, Qnil);

  defsubr (&Sfeaturep);
  defsubr (&Sprovide);
  defsubr (&Srequire);
  defsubr (&Syes_or_no_p);
  defsubr (&Srandom);
  defsubr (&Sload_average);
  defsubr (&Slocale_info);
}
