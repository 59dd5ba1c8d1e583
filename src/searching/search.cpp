// The compiled-pattern cache: 20 entries in most-recently-used order,
// keyed on the pattern, translation table, POSIX flag, syntax table and
// whitespace regexp; entries in use by a running match are pinned.

#include "searching/search.h"

#include "buffers/buffer.h"
#include "lisp_library/fns.h"

#include <string>

using tolva::re_pattern_buffer;
using tolva::re_registers;

// Entries in the cache; 20 nested matches exhaust it.
constexpr int REGEXP_CACHE_SIZE = 20;

static regexp_cache searchbufs[REGEXP_CACHE_SIZE];
static regexp_cache *searchbuf_head;

// ---- Set-up ----

static void
init_regexp_cache (void)
{
  for (int i = 0; i < REGEXP_CACHE_SIZE; i++)
    {
      regexp_cache &e = searchbufs[i];
      e.buf.program = static_cast<unsigned char *> (xmalloc (100));
      e.buf.allocated = 100;
      e.buf.used = 0;
      e.buf.fastmap = e.fastmap;
      e.buf.translate = Qnil;
      e.regexp = Qnil;
      e.f_whitespace_regexp = Qnil;
      e.syntax_table = Qnil;
      e.busy = false;
      e.posix = false;
      e.next = i + 1 < REGEXP_CACHE_SIZE ? &searchbufs[i + 1] : nullptr;
    }
  searchbuf_head = &searchbufs[0];
}

// ---- Maintenance ----

void
shrink_regexp_cache (void)
{
  for (regexp_cache *e = searchbuf_head; e; e = e->next)
    if (!e->busy && e->buf.allocated > e->buf.used && e->buf.used > 0)
      {
        e->buf.program = static_cast<unsigned char *> (xrealloc (e->buf.program, e->buf.used));
        e->buf.allocated = e->buf.used;
      }
}

void
clear_regexp_cache (void)
{
  for (regexp_cache &e : searchbufs)
    if (!e.busy && !EQ (e.syntax_table, Qt))
      e.regexp = Qnil;
}

static void
unfreeze_pattern (void *entry)
{
  static_cast<regexp_cache *> (entry)->busy = false;
}

void
freeze_pattern (regexp_cache *entry)
{
  record_unwind_protect_ptr (unfreeze_pattern, entry);
  entry->busy = true;
}

// ---- Lookup ----

// The unibyte charset in force; every compiled program records it.  Only
// one exists until character sets do.
static int
current_unibyte_charset (void)
{
  return 0;
}

static void
compile_pattern_1 (regexp_cache *cp, lisp_value pattern, lisp_value translate, bool posix)
{
  cp->regexp = Qnil;
  cp->buf.translate = translate;
  cp->posix = posix;
  cp->buf.multibyte = STRING_MULTIBYTE (pattern);
  cp->buf.unibyte_charset = current_unibyte_charset ();
  cp->f_whitespace_regexp = STRINGP (Vsearch_spaces_regexp) ? Vsearch_spaces_regexp : Qnil;
  // The compiler reads only native data; copy what it reads, since string
  // data may move if anything collects.
  std::string text (SSDATA (pattern), size_t (SBYTES (pattern)));
  std::string ws = STRINGP (cp->f_whitespace_regexp)
    ? std::string (SSDATA (cp->f_whitespace_regexp), size_t (SBYTES (cp->f_whitespace_regexp)))
    : std::string ();
  const char *err = rpl_re_compile_pattern (text.data (), text.size (), posix,
                                            STRINGP (cp->f_whitespace_regexp) ? ws.c_str ()
                                            : nullptr,
                                            &cp->buf);
  cp->syntax_table = cp->buf.uses_syntax ? current_buffer->syntax_table : Qt;
  if (err)
    xsignal1 (Qinvalid_regexp, build_string (err));
  cp->regexp = Fcopy_sequence (pattern);
}

regexp_cache *
compile_pattern (lisp_value pattern, re_registers *regs, lisp_value translate, bool posix,
                 bool target_multibyte)
{
  regexp_cache *cp, **cpp, *lru_nonbusy = nullptr;
  for (cpp = &searchbuf_head;; cpp = &cp->next)
    {
      cp = *cpp;
      if (!cp->busy)
        lru_nonbusy = cp;
      if (NILP (cp->regexp))
        goto compile_it;
      if (!cp->busy && SCHARS (cp->regexp) == SCHARS (pattern)
          && STRING_MULTIBYTE (cp->regexp) == STRING_MULTIBYTE (pattern)
          && !NILP (Fstring_equal (cp->regexp, pattern))
          && EQ (cp->buf.translate, translate) && cp->posix == posix
          && (EQ (cp->syntax_table, Qt) || EQ (cp->syntax_table, current_buffer->syntax_table))
          && !NILP (Fequal (cp->f_whitespace_regexp, Vsearch_spaces_regexp))
          && cp->buf.unibyte_charset == current_unibyte_charset ())
        break;
      if (!cp->next)
        {
          if (!lru_nonbusy)
            error ("Too much matching reentrancy");
          cp = lru_nonbusy;
          for (cpp = &searchbuf_head; *cpp != cp; cpp = &(*cpp)->next)
            ;
        compile_it:
          compile_pattern_1 (cp, pattern, translate, posix);
          break;
        }
    }

  // To the front of the list.
  *cpp = cp->next;
  cp->next = searchbuf_head;
  searchbuf_head = cp;

  if (regs)
    rpl_re_set_registers (&cp->buf, regs, regs->num_regs, regs->start, regs->end);
  cp->buf.target_multibyte = target_multibyte;
  return cp;
}

// ---- Primitives ----

DEFUN ("re--describe-compiled", Fre__describe_compiled, Sre__describe_compiled, 1, 2, 0,
       doc: /* Return a string describing the compiled form of REGEXP.
If RAW is non-nil, just return the actual bytecode.  */)
  (lisp_value regexp, lisp_value raw)
{
  CHECK_STRING (regexp);
  lisp_value translate = !NILP (Vcase_fold_search)
    ? current_buffer->case_canon_table : Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  regexp_cache *cp = compile_pattern (regexp, nullptr, translate, false,
                                      !NILP (BVAR (current_buffer,
                                                   enable_multibyte_characters)));
  freeze_pattern (cp);
  if (NILP (raw))
    error ("Not available: rebuild with --enable-checking");
  lisp_value result = make_unibyte_string (reinterpret_cast<const char *> (cp->buf.program),
                                           ptrdiff_t (cp->buf.used));
  return unbind_to (count, result);
}

void
syms_of_search (void)
{
  DEFSYM (Qinvalid_regexp, "invalid-regexp");
  define_error (Qinvalid_regexp, "Invalid regexp", Qerror);

  for (regexp_cache &e : searchbufs)
    {
      staticpro (&e.regexp);
      staticpro (&e.f_whitespace_regexp);
      staticpro (&e.syntax_table);
      staticpro (&e.buf.translate);
    }
  init_regexp_cache ();

  DEFVAR_LISP ("search-spaces-regexp", Vsearch_spaces_regexp,
               doc: /* Regexp to substitute for bunches of spaces in regexp search.
Some commands use this for user-specified regexps.
Spaces that occur inside character classes or repetition operators
or other such regexp constructs are not replaced with this.
A value of nil (which is the normal value) means treat spaces
literally.  Note that a value with capturing groups can change the
numbering of existing capture groups in unexpected ways.  */);
  Vsearch_spaces_regexp = Qnil;

  defsubr (&Sre__describe_compiled);
}
