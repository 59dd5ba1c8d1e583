// Completion over tables of names, which the minibuffer's completion
// commands (Lisp code) build on: the longest common completion, the list of
// completions and the acceptance test, over lists, obarrays, hash tables and
// functions; the completion table of buffer names.

#include <algorithm>
#include <cstring>

#include "buffers/buffer.h"
#include "buffers/casetab.h"
#include "lisp_eval/obarray.h"
#include "lisp_library/fns.h"
#include "lisp_library/fns_string.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/lisp.h"
#include "searching/search.h"

// ---- Comparing names ----

// Whether S holds one byte per character (unibyte, or multibyte ASCII).
static bool
one_byte_chars (lisp_value s)
{
  return !STRING_MULTIBYTE (s) || SCHARS (s) == SBYTES (s);
}

// Whether A and B can be compared byte by byte instead of character by
// character: a unibyte byte above 127 never equals an ASCII character, and
// in multibyte text no character's bytes begin another character's.
static bool
same_representation (lisp_value a, lisp_value b)
{
  return STRING_MULTIBYTE (a) == STRING_MULTIBYTE (b) || (one_byte_chars (a) && one_byte_chars (b));
}

// The number of leading characters, at most N, in which A and B agree
// (ignoring case when FOLD).  Both hold at least N characters.
static ptrdiff_t
common_prefix (lisp_value a, lisp_value b, ptrdiff_t n, bool fold)
{
  if (!fold && one_byte_chars (a) && one_byte_chars (b))
    {
      const unsigned char *pa = SDATA (a), *pb = SDATA (b);
      ptrdiff_t i = 0;
      while (i < n && pa[i] == pb[i])
        i++;
      return i;
    }
  lisp_value zero = make_fixnum (0), end = make_fixnum (n);
  lisp_value r = Fcompare_strings (a, zero, end, b, zero, end, fold ? Qt : Qnil);
  if (EQ (r, Qt))
    return n;
  intmax_t k = XFIXNUM (r);
  return (k < 0 ? -k : k) - 1;
}

// Whether NAME begins with STRING (ignoring case when FOLD).
static bool
begins_with (lisp_value name, lisp_value string, bool fold)
{
  ptrdiff_t n = SCHARS (string);
  if (SCHARS (name) < n)
    return false;
  if (!fold && same_representation (name, string))
    return SBYTES (name) >= SBYTES (string) && memcmp (SDATA (name), SDATA (string), SBYTES (string)) == 0;
  return common_prefix (name, string, n, fold) == n;
}

// Whether A and B are the same string as a whole (ignoring case when FOLD).
static bool
whole_equal (lisp_value a, lisp_value b, bool fold)
{
  return SCHARS (a) == SCHARS (b) && begins_with (a, b, fold);
}

// The regexps of `completion-regexp-list', each checked to be a string.
static bool
matches_regexps (lisp_value name)
{
  lisp_value canon = completion_ignore_case ? BVAR (current_buffer, case_canon_table) : Qnil;
  for (lisp_value tail = Vcompletion_regexp_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value re = XCAR (tail);
      CHECK_STRING (re);
      if (fast_string_match_internal (re, name, canon) < 0)
        return false;
    }
  return true;
}

// ---- Completion tables ----

enum class table_kind
{
  list,
  obarray,
  hash,
  function,
};

// The kind of COLLECTION; an old-style obarray vector is replaced by its
// obarray in *COLLECTION.
static table_kind
classify (lisp_value *collection)
{
  lisp_value c = *collection;
  if (HASH_TABLE_P (c))
    return table_kind::hash;
  if (OBARRAYP (c) || VECTORP (c))
    {
      *collection = check_obarray (c);
      return table_kind::obarray;
    }
  if (NILP (c) || (CONSP (c) && !FUNCTIONP (c)))
    return table_kind::list;
  return table_kind::function;
}

// The name a candidate stands for: the string itself or a symbol's name;
// nil for anything else.
static lisp_value
candidate_name (lisp_value elt)
{
  if (SYMBOLP (elt))
    return SYMBOL_NAME (elt);
  if (STRINGP (elt))
    return elt;
  return Qnil;
}

// Calls FN (NAME, ELT, VALUE) for each candidate of the non-function table
// COLLECTION in table order, until FN returns false.  ELT is what a
// one-argument predicate receives (the list element, the symbol, the key);
// VALUE is a hash-table entry's value.  The table may change under FN:
// each step rereads it.
template <typename F>
static void
for_each_candidate (lisp_value collection, table_kind kind, F fn)
{
  switch (kind)
    {
    case table_kind::list:
      for (lisp_value tail = collection; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value elt = XCAR (tail);
          lisp_value name = candidate_name (CONSP (elt) ? XCAR (elt) : elt);
          if (!NILP (name) && !fn (name, elt, Qnil))
            return;
        }
      return;
    case table_kind::obarray:
      {
        lisp_obarray *o = XOBARRAY (collection);
        for (ptrdiff_t i = 0; i < obarray_size (o); i++)
          {
            lisp_value bucket = o->buckets[i];
            if (BASE_EQ (bucket, make_fixnum (0)))
              continue;
            for (lisp_symbol *s = XBARE_SYMBOL (bucket); s;)
              {
                lisp_value sym = make_lisp_symbol (s);
                if (!fn (SYMBOL_NAME (sym), sym, Qnil))
                  return;
                s = s->next;   // read after FN, which may intern
              }
          }
        return;
      }
    case table_kind::hash:
      {
        hash_table *h = XHASH_TABLE (collection);
        for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
          {
            lisp_value key = HASH_KEY (h, i);
            if (hash_unused_entry_key_p (key))
              continue;
            lisp_value name = candidate_name (key);
            if (!NILP (name) && !fn (name, key, HASH_VALUE (h, i)))
              return;
          }
        return;
      }
    case table_kind::function:
      break;
    }
  eassert (false);
}

// Whether the candidate ELT (VALUE for a hash table) passes PREDICATE in a
// completion scan: `commandp' is asked directly about ELT alone.
static bool
scan_predicate_ok (lisp_value predicate, table_kind kind, lisp_value elt, lisp_value value)
{
  if (NILP (predicate))
    return true;
  if (EQ (predicate, Qcommandp))
    return !NILP (Fcommandp (elt, Qnil));
  if (kind == table_kind::hash)
    return !NILP (call2 (predicate, elt, value));
  return !NILP (call1 (predicate, elt));
}

// ---- The primitives ----

DEFUN ("try-completion", Ftry_completion, Stry_completion, 2, 3, 0,
       doc: /* Return the longest common substring of all completions of STRING in COLLECTION.
COLLECTION may be a list of strings, symbols or conses whose car is one, an
obarray, a hash table with string or symbol keys, or a function, which is
called with three arguments: STRING, PREDICATE and nil.  Return nil when
there is no completion, t when STRING is the only one and exact.
PREDICATE, if non-nil, limits the candidates; it receives the element (a
hash table's key and value).  `completion-ignore-case' and
`completion-regexp-list' apply.  */)
  (lisp_value string, lisp_value collection, lisp_value predicate)
{
  table_kind kind = classify (&collection);
  CHECK_STRING (string);
  if (kind == table_kind::function)
    return call3 (collection, string, predicate, Qnil);

  bool fold = completion_ignore_case;
  ptrdiff_t slen = SCHARS (string);
  lisp_value best = Qnil;
  ptrdiff_t best_size = 0;
  int count = 0;

  for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value value) {
    if (!begins_with (name, string, fold) || !matches_regexps (name)
        || !scan_predicate_ok (predicate, kind, elt, value))
      return true;
    ptrdiff_t nlen = SCHARS (name);
    if (NILP (best))
      {
        best = name;
        best_size = nlen;
        count = 1;
        return true;
      }
    ptrdiff_t compare = std::min (best_size, nlen);
    ptrdiff_t match_size = common_prefix (best, name, compare, fold);
    // Whether the previous best and NAME agree exactly on COMPARE
    // characters, before BEST may change below.
    bool exact_agree = !fold || common_prefix (best, name, compare, false) == compare;
    if (fold)
      {
        bool covers_name = match_size == nlen;
        bool covers_best = match_size == SCHARS (best);
        if (covers_name && SCHARS (best) > nlen)
          // An exact match apart from case beats a longer one.
          best = name;
        else if (covers_name == covers_best && begins_with (name, string, false)
                 && !begins_with (best, string, false))
          // Keep the case the user typed.
          best = name;
      }
    bool same = best_size == nlen && match_size == best_size && exact_agree;
    if (!same && count < 2)
      count++;
    best_size = match_size;
    return !(match_size <= slen && !fold && count >= 2);
  });

  if (NILP (best))
    return Qnil;
  if (fold && best_size == slen && SCHARS (best) > slen)
    return string;
  if (count == 1 && !NILP (Fequal (best, string)))
    return Qt;
  return Fsubstring (best, make_fixnum (0), make_fixnum (best_size));
}

DEFUN ("all-completions", Fall_completions, Sall_completions, 2, 4, 0,
       doc: /* Return the list of completions of STRING in COLLECTION.
COLLECTION and PREDICATE are as for `try-completion'; a function table is
called with STRING, PREDICATE and t.  With HIDE-SPACES non-nil, names
beginning with a space are left out unless STRING begins with one.  */)
  (lisp_value string, lisp_value collection, lisp_value predicate, lisp_value hide_spaces)
{
  table_kind kind = classify (&collection);
  CHECK_STRING (string);
  if (kind == table_kind::function)
    return call3 (collection, string, predicate, Qt);

  bool fold = completion_ignore_case;
  bool skip_space = !NILP (hide_spaces) && (SCHARS (string) == 0 || SREF (string, 0) != ' ');
  lisp_value head = Fcons (Qnil, Qnil), tail = head;
  for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value value) {
    if (skip_space && SCHARS (name) > 0 && SREF (name, 0) == ' ')
      return true;
    if (begins_with (name, string, fold) && matches_regexps (name)
        && scan_predicate_ok (predicate, kind, elt, value))
      {
        lisp_value cell = Fcons (name, Qnil);
        XSETCDR (tail, cell);
        tail = cell;
      }
    return true;
  });
  return XCDR (head);
}

DEFUN ("assoc-string", Fassoc_string, Sassoc_string, 2, 3, 0,
       doc: /* Return the first element of LIST whose string equals KEY.
An element's string is the element itself or its car, when that is a string
or a symbol (which stands for its name); other elements are skipped.  KEY
may be a symbol too.  With CASE-FOLD non-nil, case is ignored.  */)
  (lisp_value key, lisp_value list, lisp_value case_fold)
{
  if (SYMBOLP (key))
    key = SYMBOL_NAME (key);
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      lisp_value name = candidate_name (CONSP (elt) ? XCAR (elt) : elt);
      if (NILP (name))
        continue;
      // `compare-strings' rejects a KEY that is not a string.
      lisp_value r = Fcompare_strings (name, make_fixnum (0), Qnil, key, make_fixnum (0), Qnil,
                                       case_fold);
      if (EQ (r, Qt))
        return elt;
      maybe_quit ();
    }
  return Qnil;
}

// The symbol of OBARRAY named STRING exactly, or nil with *FOUND false.
static lisp_value
obarray_find (lisp_value obarray, lisp_value string, bool *found)
{
  lisp_value s = STRING_MULTIBYTE (string) || SCHARS (string) == SBYTES (string)
                   ? string : string_to_multibyte (string);
  lisp_value sym = oblookup (obarray, SSDATA (s), SCHARS (s), SBYTES (s));
  *found = SYMBOLP (sym);
  return *found ? sym : Qnil;
}

DEFUN ("test-completion", Ftest_completion, Stest_completion, 2, 3, 0,
       doc: /* Return non-nil if STRING is a valid completion in COLLECTION.
COLLECTION and PREDICATE are as for `try-completion'; a function table is
called with STRING, PREDICATE and `lambda'.  Every regexp of
`completion-regexp-list' must match STRING.  */)
  (lisp_value string, lisp_value collection, lisp_value predicate)
{
  table_kind kind = classify (&collection);
  CHECK_STRING (string);
  bool fold = completion_ignore_case;
  lisp_value found = Qnil, value = Qnil;

  switch (kind)
    {
    case table_kind::function:
      return call3 (collection, string, predicate, Qlambda);
    case table_kind::list:
      found = Fassoc_string (string, collection, fold ? Qt : Qnil);
      if (NILP (found))
        return Qnil;
      break;
    case table_kind::obarray:
      {
        bool exact;
        found = obarray_find (collection, string, &exact);
        if (!exact)
          {
            if (!fold)
              return Qnil;
            bool any = false;
            for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value) {
              if (!whole_equal (name, string, true))
                return true;
              found = elt;
              any = true;
              return false;
            });
            if (!any)
              return Qnil;
          }
        break;
      }
    case table_kind::hash:
      {
        hash_table *h = XHASH_TABLE (collection);
        ptrdiff_t i = hash_lookup (h, string);
        if (i >= 0)
          {
            found = HASH_KEY (h, i);
            value = HASH_VALUE (h, i);
          }
        else
          {
            bool any = false;
            for_each_candidate (collection, kind, [&] (lisp_value name, lisp_value elt, lisp_value v) {
              if (!whole_equal (name, string, fold))
                return true;
              found = elt;
              value = v;
              any = true;
              return false;
            });
            if (!any)
              return Qnil;
          }
        break;
      }
    }

  if (!matches_regexps (string))
    return Qnil;
  if (NILP (predicate))
    return Qt;
  return kind == table_kind::hash ? call2 (predicate, found, value) : call1 (predicate, found);
}

DEFUN ("internal-complete-buffer", Finternal_complete_buffer, Sinternal_complete_buffer, 3, 3, 0,
       doc: /* Perform completion on buffer names.
STRING and PREDICATE are as for `try-completion'; PREDICATE receives
elements (NAME . BUFFER).  FLAG nil means `try-completion', t means
`all-completions' (leaving out buffers whose names begin with a space
when STRING is empty, unless every match does), `lambda' means
`test-completion', and `metadata' returns the table's metadata.  */)
  (lisp_value string, lisp_value predicate, lisp_value flag)
{
  if (NILP (flag))
    return Ftry_completion (string, Vbuffer_alist, predicate);
  if (EQ (flag, Qt))
    {
      lisp_value res = Fall_completions (string, Vbuffer_alist, predicate, Qnil);
      if (SCHARS (string) > 0)
        return res;
      // Leave out internal buffers unless nothing else matched.
      lisp_value bufs = res;
      while (CONSP (bufs) && SREF (XCAR (bufs), 0) == ' ')
        bufs = XCDR (bufs);
      if (NILP (bufs))
        return list_length (res) == list_length (Vbuffer_alist) ? res : Qnil;
      res = bufs;
      lisp_value prev = bufs;
      for (lisp_value tail = XCDR (bufs); CONSP (tail); tail = XCDR (tail))
        {
          if (SCHARS (XCAR (tail)) > 0 && SREF (XCAR (tail), 0) == ' ')
            XSETCDR (prev, XCDR (tail));
          else
            prev = tail;
        }
      return res;
    }
  if (EQ (flag, Qlambda))
    return Ftest_completion (string, Vbuffer_alist, predicate);
  if (EQ (flag, Qmetadata))
    return list3 (Qmetadata, Fcons (Qcategory, Qbuffer), Fcons (Qcycle_sort_function, Qidentity));
  return Qnil;
}

void
syms_of_minibuf (void)
{
  DEFSYM (Qmetadata, "metadata");
  DEFSYM (Qcategory, "category");
  DEFSYM (Qcycle_sort_function, "cycle-sort-function");
  DEFSYM (Qcommandp, "commandp");
  DEFSYM (Qbuffer, "buffer");

  DEFVAR_BOOL ("completion-ignore-case", completion_ignore_case,
               doc: /* Non-nil means don't consider case significant in completion.
For file-name completion, `read-file-name-completion-ignore-case' controls
the behavior, rather than this variable.
For buffer name completion, `read-buffer-completion-ignore-case' controls
the behavior, rather than this variable.  */);
  completion_ignore_case = false;

  DEFVAR_LISP ("completion-regexp-list", Vcompletion_regexp_list,
               doc: /* List of regexps that should restrict possible completions.
The basic completion functions only consider a completion acceptable if it
matches all regular expressions in this list, with `case-fold-search'
bound to the value of `completion-ignore-case'.  */);
  Vcompletion_regexp_list = Qnil;

  defsubr (&Stry_completion);
  defsubr (&Sall_completions);
  defsubr (&Stest_completion);
  defsubr (&Sassoc_string);
  defsubr (&Sinternal_complete_buffer);
}
