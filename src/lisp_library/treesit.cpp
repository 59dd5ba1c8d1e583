// Tree-sitter: finding and loading a language's grammar library.
//
// A grammar is a shared library exporting one function that returns the
// language.  Every request repeats the search and the open (the loader
// hands back a library it already has), so a grammar installed while the
// editor runs is found at once; an opened library is never closed.

#include <string>

#include <tree_sitter/api.h>

#include "lisp_objects/lisp.h"
#include "lisp_library/dynlib.h"
#include "lisp_library/fns.h"
#include "lisp_library/treesit.h"
#include "os_services/fileio.h"

// ---- The library's memory ----

namespace {

// The library calls these from inside its own C code, so they must never
// unwind through it: a failure that our allocator would signal ends the
// program instead, as the library's own allocator does.
[[noreturn]] void
treesit_memory_exhausted (void)
{
  fatal ("Memory exhausted in the tree-sitter library");
}

void *
treesit_malloc (size_t size)
{
  try
    {
      return xmalloc (size);
    }
  catch (...)
    {
      treesit_memory_exhausted ();
    }
}

void *
treesit_calloc_wrapper (size_t count, size_t size)
{
  size_t total;
  if (__builtin_mul_overflow (count, size, &total))
    treesit_memory_exhausted ();
  try
    {
      return xzalloc (total);
    }
  catch (...)
    {
      treesit_memory_exhausted ();
    }
}

void *
treesit_realloc (void *ptr, size_t size)
{
  try
    {
      return xrealloc (ptr, size);
    }
  catch (...)
    {
      treesit_memory_exhausted ();
    }
}

void
treesit_free (void *ptr)
{
  xfree (ptr);
}

} // namespace

void
treesit_initialize (void)
{
  static bool done;
  if (!done)
    {
      ts_set_allocator (treesit_malloc, treesit_calloc_wrapper, treesit_realloc, treesit_free);
      done = true;
    }
}

void
CHECK_TS_PARSER (lisp_value x)
{
  CHECK_TYPE (TS_PARSERP (x), Qtreesit_parser_p, x);
}

void
CHECK_TS_NODE (lisp_value x)
{
  CHECK_TYPE (TS_NODEP (x), Qtreesit_node_p, x);
}

// ---- Loading a language ----

namespace {

// A loaded language and the file its entry function came from (null when
// the loader cannot tell); or, when LANGUAGE is null, why it did not load.
struct language_load
{
  const TSLanguage *language = nullptr;
  const char *file = nullptr;
  lisp_value error_data = Qnil;
};

// The candidate file names for library base name BASE, in the order they
// are tried: every extra directory, the user's tree-sitter directory, then
// the bare name; each with every suffix, last suffix first, as X, X.0 and
// X.0.0.
lisp_value
candidate_files (lisp_value base)
{
  lisp_value bases = Qnil;
  for (lisp_value dirs = Vtreesit_extra_load_path; CONSP (dirs); dirs = XCDR (dirs))
    bases = Fcons (Fexpand_file_name (base, XCAR (dirs)), bases);
  lisp_value user_dir = find_symbol_value (Quser_tolva_directory);
  if (BASE_EQ (user_dir, Qunbound))
    xsignal1 (Qvoid_variable, Quser_tolva_directory);
  bases = Fcons (Fexpand_file_name (concat2 (build_string ("tree-sitter/"), base), user_dir),
                 bases);
  bases = Fcons (base, bases);

  // Pushing to the front reverses: walk the bases from the last, the
  // suffixes from the first, the three forms from the longest.
  lisp_value files = Qnil;
  for (lisp_value b = bases; CONSP (b); b = XCDR (b))
    for (lisp_value s = Vdynamic_library_suffixes; CONSP (s); s = XCDR (s))
      {
        lisp_value name = concat2 (XCAR (b), XCAR (s));
        files = Fcons (concat2 (name, build_string (".0.0")), files);
        files = Fcons (concat2 (name, build_string (".0")), files);
        files = Fcons (name, files);
      }
  return files;
}

// The text the loader last reported as a Lisp string, or nil.
lisp_value
loader_error (void)
{
  const char *message = dynlib_error ();
  return message ? build_string (message) : Qnil;
}

language_load
load_language (lisp_value language)
{
  language_load result;
  CHECK_LIST (Vtreesit_extra_load_path);
  lisp_value name = Fsymbol_name (language);
  lisp_value base = concat2 (build_string ("libtree-sitter-"), name);
  lisp_value entry = Qnil;

  CHECK_LIST (Vtreesit_load_name_override_list);
  for (lisp_value tail = Vtreesit_load_name_override_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value item = XCAR (tail);
      CHECK_LIST (item);
      lisp_value lang = Fcar (item);
      CHECK_SYMBOL (lang);
      if (EQ (lang, language))
        {
          base = Fnth (make_fixnum (1), item);
          entry = Fnth (make_fixnum (2), item);
          CHECK_STRING (base);
          CHECK_STRING (entry);
          break;
        }
    }

  // A name with a slash would leave the directories searched: a language
  // named in a document must not choose which library runs.
  if (memchr (SDATA (name), '/', SBYTES (name)))
    {
      result.error_data = list1 (Qnot_found);
      return result;
    }

  void *handle = nullptr;
  lisp_value messages = Qnil;
  for (lisp_value files = candidate_files (base); CONSP (files); files = XCDR (files))
    {
      lisp_value file = encode_file_name (XCAR (files));
      dynlib_error ();
      handle = dynlib_open (SSDATA (file));
      lisp_value message = loader_error ();
      if (!NILP (message) || !handle)
        {
          messages = Fcons (NILP (message) ? XCAR (files) : message, messages);
          handle = nullptr;
          continue;
        }
      break;
    }
  if (!handle)
    {
      result.error_data = Fcons (Qnot_found, Fnreverse (messages));
      return result;
    }

  std::string symbol;
  if (STRINGP (entry))
    symbol.assign (SSDATA (entry), SBYTES (entry));
  else
    {
      symbol = "tree_sitter_";
      symbol.append (SSDATA (name), SBYTES (name));
      for (std::size_t i = 0; i < symbol.size (); i++)
        if (symbol[i] == '-')
          symbol[i] = '_';
    }
  dynlib_error ();
  auto function = reinterpret_cast<const TSLanguage *(*) (void)> (
    dynlib_func (handle, symbol.c_str ()));
  lisp_value message = loader_error ();
  if (!NILP (message) || !function)
    {
      result.error_data = list2 (Qsymbol_error, NILP (message) ? build_string (symbol.c_str ())
                                                                : message);
      return result;
    }

  const TSLanguage *lang = function ();
  treesit_initialize ();
  TSParser *parser = ts_parser_new ();
  bool accepted = ts_parser_set_language (parser, lang);
  ts_parser_delete (parser);
  if (!accepted)
    {
      result.error_data = list2 (Qversion_mismatch, make_fixnum (ts_language_version (lang)));
      return result;
    }
  const char *sym;
  dynlib_addr (reinterpret_cast<void (*) (void)> (function), &result.file, &sym);
  result.language = lang;
  return result;
}

} // namespace

const TSLanguage *
treesit_load_language (lisp_value language, lisp_value *error_symbol, lisp_value *error_data)
{
  language_load load = load_language (language);
  *error_symbol = load.language ? Qnil : Qtreesit_load_language_error;
  *error_data = load.error_data;
  return load.language;
}

// ---- The primitives ----

DEFUN ("treesit-language-available-p", Ftreesit_language_available_p,
       Streesit_language_available_p, 1, 2, 0,
       doc: /* Return non-nil if LANGUAGE exists and is loadable.

If DETAIL is non-nil, return (t . nil) when LANGUAGE is available,
(nil . DATA) when it isn't, where DATA is the data of the signal
`treesit-load-language-error' that loading it would raise.  */)
  (lisp_value language, lisp_value detail)
{
  CHECK_SYMBOL (language);
  treesit_initialize ();
  language_load load = load_language (language);
  if (load.language)
    return NILP (detail) ? Qt : list1 (Qt);
  return NILP (detail) ? Qnil : Fcons (Qnil, load.error_data);
}

DEFUN ("treesit-library-abi-version", Ftreesit_library_abi_version,
       Streesit_library_abi_version, 0, 1, 0,
       doc: /* Return the language ABI version of the tree-sitter library.

By default, report the latest ABI version supported by the library for
loading language support modules.  The library is backward-compatible
with language modules which use older ABI versions; if MIN-COMPATIBLE
is non-nil, return the oldest compatible ABI version.  */)
  (lisp_value min_compatible)
{
  return make_fixnum (NILP (min_compatible) ? TREE_SITTER_LANGUAGE_VERSION
                                            : TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION);
}

DEFUN ("treesit-language-abi-version", Ftreesit_language_abi_version,
       Streesit_language_abi_version, 0, 1, 0,
       doc: /* Return the ABI version of the tree-sitter LANGUAGE.
Return nil if LANGUAGE is not available.  */)
  (lisp_value language)
{
  CHECK_SYMBOL (language);
  treesit_initialize ();
  if (!load_language (language).language)
    return Qnil;
  return make_fixnum (ts_language_version (load_language (language).language));
}

DEFUN ("treesit-grammar-location", Ftreesit_grammar_location, Streesit_grammar_location,
       1, 1, 0,
       doc: /* Return the absolute file name of the grammar file for LANGUAGE.

If LANGUAGE isn't loaded yet, load it first.  If the language can't be
loaded or the file name couldn't be determined, return nil.  */)
  (lisp_value language)
{
  CHECK_SYMBOL (language);
  language_load load = load_language (language);
  if (!load.language || !load.file)
    return Qnil;
  return decode_file_name (build_unibyte_string (load.file));
}

DEFUN ("treesit-available-p", Ftreesit_available_p, Streesit_available_p, 0, 0, 0,
       doc: /* Return non-nil if tree-sitter support is built and loaded.  */)
  (void)
{
  return treesit_library_available_p () ? Qt : Qnil;
}

void
syms_of_treesit (void)
{
  DEFSYM (Qnot_found, "not-found");
  DEFSYM (Qsymbol_error, "symbol-error");
  DEFSYM (Qversion_mismatch, "version-mismatch");
  DEFSYM (Quser_tolva_directory, "user-tolva-directory");

  DEFSYM (Qtreesit_error, "treesit-error");
  DEFSYM (Qtreesit_query_error, "treesit-query-error");
  DEFSYM (Qtreesit_parse_error, "treesit-parse-error");
  DEFSYM (Qtreesit_range_invalid, "treesit-range-invalid");
  DEFSYM (Qtreesit_buffer_too_large, "treesit-buffer-too-large");
  DEFSYM (Qtreesit_load_language_error, "treesit-load-language-error");
  DEFSYM (Qtreesit_node_outdated, "treesit-node-outdated");
  DEFSYM (Qtreesit_node_buffer_killed, "treesit-node-buffer-killed");
  DEFSYM (Qtreesit_parser_deleted, "treesit-parser-deleted");
  DEFSYM (Qtreesit_invalid_predicate, "treesit-invalid-predicate");
  DEFSYM (Qtreesit_language_remap_alist, "treesit-language-remap-alist");

  define_error (Qtreesit_error, "Generic tree-sitter error", Qerror);
  define_error (Qtreesit_query_error, "Query pattern is malformed", Qtreesit_error);
  define_error (Qtreesit_parse_error, "Parse failed", Qtreesit_error);
  define_error (Qtreesit_range_invalid,
                "RANGES are invalid: they have to be ordered and should not overlap",
                Qtreesit_error);
  define_error (Qtreesit_buffer_too_large, "Buffer too large (> 4GiB)", Qtreesit_error);
  define_error (Qtreesit_load_language_error, "Cannot load language definition",
                Qtreesit_error);
  define_error (Qtreesit_node_outdated, "This node is outdated, please retrieve a new one",
                Qtreesit_error);
  define_error (Qtreesit_node_buffer_killed, "The buffer associated with this node is killed",
                Qtreesit_error);
  define_error (Qtreesit_parser_deleted, "This parser is deleted and cannot be used",
                Qtreesit_error);
  define_error (Qtreesit_invalid_predicate,
                "Invalid predicate, see `treesit-thing-settings' for valid forms for a predicate",
                Qtreesit_error);

  DEFVAR_LISP ("treesit-load-name-override-list", Vtreesit_load_name_override_list,
               doc: /* An override list for unconventional tree-sitter libraries.

By default, Tolva assumes the dynamic library for tree-sitter grammar
LANG is named "libtree-sitter-LANG.EXT", where EXT is the OS-specific
extension for dynamic libraries.  Tolva also assumes that the name of
the C function the grammar library provides is "tree_sitter_LANG".
If that is not the case, you can add an entry

  (LANG LIBRARY-BASE-NAME FUNCTION-NAME)

to this list, where LIBRARY-BASE-NAME is the library name without
extension, and FUNCTION-NAME is the function provided by the library.  */);
  Vtreesit_load_name_override_list = Qnil;
  DEFVAR_LISP ("treesit-extra-load-path", Vtreesit_extra_load_path,
               doc: /* Additional directories to look for tree-sitter language definitions.
The value should be a list of directories.
When trying to load a tree-sitter language definition,
Tolva first looks in the directories mentioned in this variable,
then in the `tree-sitter' subdirectory of `user-tolva-directory', and
then in the system default locations for dynamic libraries, in that order.  */);
  Vtreesit_extra_load_path = Qnil;
  DEFVAR_LISP ("treesit-thing-settings", Vtreesit_thing_settings,
               doc: /* A list defining things.

The value should be an alist of (LANGUAGE . DEFINITIONS), where
LANGUAGE is a language symbol, and DEFINITIONS is a list of

    (THING PRED)

THING is a symbol representing the thing, like `defun', `sexp', or
`sentence'; PRED defines what kind of node can be qualified as THING.  */);
  Vtreesit_thing_settings = Qnil;
  DEFVAR_LISP ("treesit-language-remap-alist", Vtreesit_language_remap_alist,
               doc: /* An alist of language symbols to remap when creating parsers.

The value should be an alist of (ORIGINAL-LANG . LANG).  When creating
a parser for ORIGINAL-LANG, LANG is used instead.  */);
  Vtreesit_language_remap_alist = Qnil;
  Fmake_variable_buffer_local (Qtreesit_language_remap_alist);
  init_treesit_parser ();

  DEFSYM (Qtreesit_parser_p, "treesit-parser-p");
  DEFSYM (Qnot, "not");
  DEFSYM (Qtreesit_node_p, "treesit-node-p");

  defsubr (&Streesit_language_available_p);
  defsubr (&Streesit_library_abi_version);
  defsubr (&Streesit_language_abi_version);
  defsubr (&Streesit_grammar_location);
  defsubr_treesit_parser ();
  defsubr_treesit_node ();
  defsubr_treesit_query ();
  defsubr_treesit_search ();
  defsubr (&Streesit_available_p);
}
