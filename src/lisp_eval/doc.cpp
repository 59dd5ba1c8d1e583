// Documentation strings kept out of the heap.
//
// Primitives, native variables and preloaded compiled functions hold only
// the byte position of their text in the DOC file; compiled Lisp files hold
// their own texts and refer to them as (FILE . POSITION).  A text is fetched
// when asked for, and checked against the bytes in front of it, so that a
// stale position (a rebuilt DOC, a recompiled file) yields nil and a re-scan
// rather than the wrong text.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lisp_objects/lisp.h"
#include "lisp_objects/alloc.h"
#include "lisp_eval/doc.h"
#include "lisp_eval/eval_frames.h"
#include "lisp_eval/module.h"
#include "lisp_eval/obarray.h"
#include "characters/character.h"
#include "characters/character_width.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"
#include "lisp_objects/pdumper.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "searching/search.h"

// ---- Fetching a text ----

// The byte that starts every record of the DOC file and ends every text.
constexpr unsigned char DOC_SEPARATOR = 037;
// The escape byte inside a text: \1\1, \1 "0" and \1 "_" stand for \1, a
// zero byte and the separator.
constexpr unsigned char DOC_ESCAPE = 1;
// A fetch reads in chunks of this size, starting at least
// DOC_LOOKBEHIND bytes in front of the text so that the bytes before it can
// be checked.
constexpr ptrdiff_t DOC_READ_CHUNK = 8192;
constexpr ptrdiff_t DOC_LOOKBEHIND = 1024;
// The fetch buffer grows by at least this much.
constexpr ptrdiff_t DOC_BUFFER_GROWTH = 16384;
// Where a run that writes a dump finds a DOC file not yet installed.
static const char sibling_etc[] = "../etc/";

// Reused by every fetch; never shrunk.
static std::vector<char> get_doc_string_buffer;

// The DOC file as last opened by a fetch, under its full name; dropped by
// each scan, so a rebuilt file is opened afresh.
static struct
{
  std::string name;
  unique_fd fd;
} doc_file_cache;

static lisp_value
variable_or_nil (lisp_value symbol)
{
  lisp_value v = find_symbol_value (symbol);
  return BASE_EQ (v, Qunbound) ? Qnil : v;
}

// Whether the bytes in front of the text at BUF[START] show it to be the
// text of a record: for the DOC file, "\037NAME\n"; for a compiled file,
// "\037" or the reader's "#@DIGITS ".
static bool
text_header_ok (const char *buf, ptrdiff_t start, bool doc_file)
{
  ptrdiff_t i = start - 1;
  if (i < 0)
    return false;
  if (doc_file)
    {
      if (buf[i] != '\n')
        return false;
      for (i--; i >= 0 && static_cast<unsigned char> (buf[i]) > ' '; i--)
        ;
      return i >= 0 && static_cast<unsigned char> (buf[i]) == DOC_SEPARATOR;
    }
  if (static_cast<unsigned char> (buf[i]) == DOC_SEPARATOR)
    return true;
  if (buf[i] != ' ')
    return false;
  for (i--; i >= 0 && '0' <= buf[i] && buf[i] <= '9'; i--)
    ;
  return i >= 1 && buf[i] == '@' && buf[i - 1] == '#';
}

// Undo the escapes of the NBYTES bytes at P in place; the new length.
static ptrdiff_t
unescape_doc_text (char *p, ptrdiff_t nbytes)
{
  // Most texts have no escape at all: the bytes before the first stay.
  char *end = p + nbytes;
  char *from = static_cast<char *> (memchr (p, DOC_ESCAPE, nbytes));
  if (!from)
    return nbytes;
  char *to = from;
  while (from < end)
    {
      unsigned char c = *from++;
      if (c == DOC_ESCAPE && from < end)
        {
          unsigned char e = *from++;
          c = e == DOC_ESCAPE ? DOC_ESCAPE : e == '0' ? 0 : e == '_' ? DOC_SEPARATOR : 0xFF;
          if (c == 0xFF)
            error ("Invalid data in documentation file -- %c followed by code %03o",
                   DOC_ESCAPE, static_cast<unsigned> (e));
        }
      *to++ = c;
    }
  return to - p;
}

lisp_value
get_doc_string (lisp_value ref, bool unibyte)
{
  lisp_value file, dir;
  intmax_t position;
  bool doc_file;
  if (FIXNUMP (ref))
    {
      file = Vinternal_doc_file_name;
      dir = variable_or_nil (Qdoc_directory);
      position = XFIXNUM (ref);
      doc_file = true;
    }
  else if (CONSP (ref) && FIXNUMP (XCDR (ref)))
    {
      file = XCAR (ref);
      dir = variable_or_nil (Qlisp_directory);
      position = XFIXNUM (XCDR (ref));
      doc_file = false;
    }
  else
    return Qnil;
  position = position < 0 ? -position : position;
  if (!STRINGP (dir) || !STRINGP (file))
    return Qnil;

  lisp_value encoded = encode_file_name (file);
  lisp_value edir = NILP (Ffile_name_absolute_p (file)) ? encode_file_name (dir) : Qnil;
  // The full name, in a buffer kept between fetches: no Lisp runs while
  // it is in use.
  static std::string name;
  name.clear ();
  if (STRINGP (edir))
    name.append (SSDATA (edir), SBYTES (edir));
  name.append (SSDATA (encoded), SBYTES (encoded));
  // The DOC file stays open between fetches (documentation is read in
  // bursts); a compiled file is opened for each fetch.
  unique_fd own_fd;
  int fd = -1;
  if (doc_file && doc_file_cache.fd && doc_file_cache.name == name)
    fd = doc_file_cache.fd.get ();
  else
    {
      own_fd.reset (tolva_open (name.c_str (), O_RDONLY, 0));
      if (!own_fd && will_dump_p ())
        own_fd.reset (tolva_open ((sibling_etc + std::string (SSDATA (encoded), SBYTES (encoded))).c_str (),
                                  O_RDONLY, 0));
      if (!own_fd)
        {
          if (errno == ENOENT || errno == ENOTDIR)
            return concat3 (build_string ("Cannot open doc string file \""), encoded,
                            build_string ("\"\n"));
          report_file_error ("Read error on documentation file", encoded);
        }
      fd = own_fd.get ();
      if (doc_file)
        {
          doc_file_cache.name = name;
          doc_file_cache.fd = std::move (own_fd);
        }
    }

  intmax_t offset = std::min<intmax_t> (position, std::max<intmax_t> (DOC_LOOKBEHIND,
                                                                     position % DOC_READ_CHUNK));
  off_t start = position - offset;

  std::vector<char> &buf = get_doc_string_buffer;
  ptrdiff_t filled = 0, text_end = -1;
  for (bool first = true;; first = false)
    {
      // Keep one byte free for the terminating zero.
      if (ptrdiff_t (buf.size ()) - filled < DOC_READ_CHUNK + 1)
        buf.resize (buf.size () + std::max<ptrdiff_t> (DOC_BUFFER_GROWTH, DOC_READ_CHUNK + 1));
      maybe_quit ();
      ptrdiff_t n;
      do
        n = pread (fd, buf.data () + filled, DOC_READ_CHUNK, start + filled);
      while (n < 0 && errno == EINTR);
      if (n < 0 && (errno == ESPIPE || errno == EINVAL))
        error ("Position %ld out of range in doc string file \"%s\"", long (position),
               SSDATA (encoded));
      if (n < 0)
        report_file_error ("Read error on documentation file", file);
      ptrdiff_t from = first ? std::min<ptrdiff_t> (offset, n) : filled;
      filled += n;
      buf[filled] = 0;
      if (n == 0)
        break;
      void *sep = memchr (buf.data () + from, DOC_SEPARATOR, filled - from);
      if (sep)
        {
          text_end = static_cast<char *> (sep) - buf.data ();
          buf[text_end] = 0;
          break;
        }
    }
  if (text_end < 0)
    text_end = filled;
  if (offset > filled || !text_header_ok (buf.data (), offset, doc_file))
    return Qnil;

  char *text = buf.data () + offset;
  ptrdiff_t nbytes = unescape_doc_text (text, text_end - offset);
  return unibyte ? make_unibyte_string (text, nbytes) : make_string (text, nbytes);
}

// After a fetch failed: read the positions again, from the compiled file
// REF names or from the DOC file.
static void
refresh_doc_positions (lisp_value ref)
{
  lisp_value file = Fcar_safe (ref);
  if (!NILP (file))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      record_unwind_save_match_data ();
      Fload (file, Qt, Qt, Qt, Qnil);
      unbind_to (count, Qnil);
    }
  else
    Fsnarf_documentation (Vinternal_doc_file_name);
}

static bool
doc_reference_p (lisp_value v)
{
  return FIXNUMP (v) || (CONSP (v) && FIXNUMP (XCDR (v)));
}

// ---- The primitives ----

DEFUN ("documentation", Fdocumentation, Sdocumentation, 1, 2, 0,
       doc: /* Return the documentation string of FUNCTION.
Unless a non-nil second argument RAW is given, the
string is passed through `substitute-command-keys'.  */)
  (lisp_value function, lisp_value raw)
{
  lisp_value doc;
  for (bool first = true;; first = false)
    {
      if (SYMBOLP (function)
          && !NILP (Fget (function, Qfunction_documentation)))
        return Fdocumentation_property (function, Qfunction_documentation, raw);

      lisp_value fun = Findirect_function (function, Qnil);
      if (NILP (fun))
        xsignal1 (Qvoid_function, function);
      if (CONSP (fun) && EQ (XCAR (fun), Qmacro))
        fun = XCDR (fun);
      doc = unary_calls (Qfunction_documentation) (fun);
      if (BASE_EQ (doc, make_fixnum (0)))
        doc = Qnil;
      if (FIXNUMP (doc) || CONSP (doc))
        {
          lisp_value text = get_doc_string (doc, false);
          if (NILP (text) && first)
            {
              refresh_doc_positions (doc);
              continue;
            }
          doc = text;
        }
      break;
    }
  if (NILP (raw))
    doc = call1 (Qsubstitute_command_keys, doc);
  return doc;
}

DEFUN ("documentation-property", Fdocumentation_property, Sdocumentation_property, 2, 3, 0,
       doc: /* Return the documentation string that is SYMBOL's PROP property.
Third argument RAW omitted or nil means pass the result through
`substitute-command-keys' if it is a string.

This differs from `get' in that it can refer to strings stored in the
`etc/DOC' file; and if the value is a string, it is passed through
`substitute-command-keys'.  A non-string value is evaluated.  */)
  (lisp_value symbol, lisp_value prop, lisp_value raw)
{
  lisp_value value;
  for (bool first = true;; first = false)
    {
      value = Fget (symbol, prop);
      if (NILP (value) && EQ (prop, Qvariable_documentation))
        {
          lisp_value target = Findirect_variable (symbol);
          if (!NILP (target))
            value = Fget (target, prop);
        }
      if (BASE_EQ (value, make_fixnum (0)))
        value = Qnil;
      if (doc_reference_p (value))
        {
          lisp_value text = get_doc_string (value, false);
          if (NILP (text) && first)
            {
              refresh_doc_positions (value);
              continue;
            }
          value = text;
        }
      else if (!STRINGP (value))
        value = Feval (value, Qnil);
      break;
    }
  if (NILP (raw) && STRINGP (value))
    value = call1 (Qsubstitute_command_keys, value);
  return value;
}

DEFUN ("function-documentation", Ffunction_documentation, Sfunction_documentation, 1, 1, 0,
       doc: /* Return the documentation stored with FUNCTION, or nil.
For a closure this is its documentation slot, for a (lambda ...) list the
string before its body, for a primitive the position of its text in the
DOC file, for a module function the text it was made with.  The result may
be a reference that `documentation' resolves.  */)
  (lisp_value function)
{
  // Native, since `documentation' asks it at every call.
  if (CLOSUREP (function))
    return ASIZE (function) > CLOSURE_DOC_STRING ? AREF (function, CLOSURE_DOC_STRING) : Qnil;
  if (CONSP (function) && EQ (XCAR (function), Qlambda))
    {
      lisp_value doc = Fnth (make_fixnum (2), function);
      return STRINGP (doc) && !NILP (Fnthcdr (make_fixnum (3), function)) ? doc : Qnil;
    }
  if (SUBRP (function))
    return make_fixnum (XSUBR (function)->doc);
  if (PSEUDOVECTORP (function, PVEC_MODULE_FUNCTION))
    return module_function_documentation (function);
  return Qnil;
}

DEFUN ("internal-subr-documentation", Fsubr_documentation, Ssubr_documentation, 1, 1, 0,
       doc: /* Return the raw documentation info of a C primitive.  */)
  (lisp_value function)
{
  if (SUBRP (function))
    return make_fixnum (XSUBR (function)->doc);
  if (PSEUDOVECTORP (function, PVEC_MODULE_FUNCTION))
    return module_function_documentation (function);
  return Qt;
}

DEFUN ("documentation-stringp", Fdocumentation_stringp, Sdocumentation_stringp, 1, 1, 0,
       doc: /* Return non-nil if OBJECT is a well-formed docstring object.
OBJECT can be either a string or a reference if it's kept externally.  */)
  (lisp_value object)
{
  return (STRINGP (object) || FIXNUMP (object)
          || (CONSP (object) && STRINGP (XCAR (object)) && FIXNUMP (XCDR (object))))
    ? Qt : Qnil;
}

// ---- Scanning the DOC file ----

// The object files of the build, for `build-files' when it is unset.
static const char *const build_file_names[] = {
  "dispnew.o", "frame.o", "scroll.o", "xdisp.o", "menu.o", "window.o", "charset.o",
  "coding.o", "category.o", "ccl.o", "character.o", "chartab.o", "bidi.o", "cm.o",
  "term.o", "terminal.o", "xfaces.o", "tolva.o", "keyboard.o", "macros.o", "keymap.o",
  "sysdep.o", "bignum.o", "buffer.o", "filelock.o", "insdel.o", "marker.o", "minibuf.o",
  "fileio.o", "dired.o", "cmds.o", "casetab.o", "casefiddle.o", "indent.o", "search.o",
  "regex-tolva.o", "undo.o", "alloc.o", "pdumper.o", "data.o", "doc.o", "editfns.o",
  "callint.o", "eval.o", "floatfns.o", "fns.o", "sort.o", "font.o", "print.o", "lread.o",
  "tolva-module.o", "syntax.o", "bytecode.o", "comp.o", "dynlib.o", "process.o",
  "gnutls.o", "callproc.o", "region-cache.o", "sound.o", "timefns.o", "atimer.o",
  "doprnt.o", "intervals.o", "textprop.o", "composite.o", "xml.o", "lcms.o", "kqueue.o",
  "profiler.o", "decompress.o", "thread.o", "systhread.o", "sqlite.o", "treesit.o",
  "itree.o", "json.o", "fontset.o", "fringe.o", "image.o", "nsterm.o", "nsfns.o",
  "nsmenu.o", "nsselect.o", "nsimage.o", "macfont.o", "terminfo.o", "lastfile.o",
};

// Store DOC position POSITION into SYMBOL's function definition.
static void
store_function_docstring (lisp_value symbol, intmax_t position)
{
  // The cell itself: an alias keeps no documentation of its own here.
  lisp_value fun = XSYMBOL (symbol)->function;
  if (CONSP (fun) && EQ (XCAR (fun), Qmacro))
    fun = XCDR (fun);
  if (SUBRP (fun))
    XSUBR (fun)->doc = position;
  else if (CLOSUREP (fun) && STRINGP (AREF (fun, CLOSURE_CODE)))
    {
      if (ASIZE (fun) > CLOSURE_DOC_STRING
          && !NILP (Fdocumentation_stringp (AREF (fun, CLOSURE_DOC_STRING))))
        ASET (fun, CLOSURE_DOC_STRING, make_fixnum (position));
      else
        message_with_string ("No doc string slot for compiled: %S", symbol, true);
    }
  else
    message_with_string ("Ignoring DOC string on non-compilednon-subr: %S", symbol, true);
}

// The scan buffer; a record header is never split because the last
// DOC_SCAN_HOLDBACK bytes of a full buffer wait for the next round.
constexpr ptrdiff_t DOC_SCAN_BUFFER = 1024;
constexpr ptrdiff_t DOC_SCAN_REFILL = 512;
constexpr ptrdiff_t DOC_SCAN_HOLDBACK = 128;

DEFUN ("Snarf-documentation", Fsnarf_documentation, Ssnarf_documentation, 1, 1, 0,
       doc: /* Used during Tolva initialization to scan the `etc/DOC...' file.
This searches the `etc/DOC...' file for doc strings and
records them in function and variable definitions.
The function takes one argument, FILENAME, a string;
it specifies the file name (without a directory) of the DOC file.  */)
  (lisp_value filename)
{
  lisp_value delayed = variable_or_nil (Qcustom_delayed_init_variables);
  if (!CONSP (delayed))
    delayed = Qnil;
  CHECK_STRING (filename);

  std::string name;
  if (will_dump_p ())
    name = sibling_etc;
  else
    {
      lisp_value dir = variable_or_nil (Qdoc_directory);
      CHECK_STRING (dir);
      name.assign (SSDATA (dir), SBYTES (dir));
    }
  name.append (SSDATA (filename), SBYTES (filename));

  if (NILP (Vbuild_files))
    {
      lisp_value files = Qnil;
      for (ptrdiff_t i = std::size (build_file_names) - 1; i >= 0; i--)
        files = Fcons (build_string (build_file_names[i]), files);
      Vbuild_files = purecopy (files);
    }

  doc_file_cache.fd.reset ();
  unique_fd fd (tolva_open (name.c_str (), O_RDONLY, 0));
  if (!fd)
    {
      int err = errno;
      report_file_errno ("Opening doc string file", build_string (name.c_str ()), err);
    }
  Vinternal_doc_file_name = filename;

  char buf[DOC_SCAN_BUFFER + 1];
  ptrdiff_t filled = 0;
  intmax_t pos = 0;
  for (;;)
    {
      if (filled < DOC_SCAN_REFILL)
        {
          ptrdiff_t n = tolva_read_quit (fd.get (), buf + filled, DOC_SCAN_BUFFER - filled);
          if (n < 0)
            report_file_error ("Read error on documentation file", filename);
          filled += n;
        }
      if (filled == 0)
        break;
      buf[filled] = 0;
      char *end = buf + (filled < DOC_SCAN_REFILL ? filled : filled - DOC_SCAN_HOLDBACK);
      char *p = static_cast<char *> (memchr (buf, DOC_SEPARATOR, end - buf));
      if (p)
        {
          end = static_cast<char *> (memchr (p, '\n', buf + filled - p));
          if (!end)
            error ("DOC file invalid at position %ld", long (pos));
          const char *text = end + 1;
          ptrdiff_t name_bytes = std::max<ptrdiff_t> (0, end - (p + 2));
          lisp_value sym = oblookup (check_obarray (Vobarray), p + 2,
                                     multibyte_chars_in_text (reinterpret_cast<unsigned char *> (p + 2),
                                                              name_bytes),
                                     name_bytes);
          if (SYMBOLP (sym))
            {
              intmax_t text_pos = pos + (text - buf);
              bool skip = strncmp (text, "SKIP", 4) == 0;
              switch (p[1])
                {
                case 'V':
                  if ((!NILP (Fboundp (sym)) || !NILP (Fmemq (sym, delayed))) && !skip)
                    Fput (sym, Qvariable_documentation,
                          make_fixnum (*text == '*' ? -text_pos : text_pos));
                  break;
                case 'F':
                  if (!NILP (Ffboundp (sym)) && !skip)
                    store_function_docstring (sym, text_pos);
                  break;
                case 'S':
                  break;
                default:
                  error ("DOC file invalid at position %ld", long (pos));
                }
            }
        }
      pos += end - buf;
      filled -= end - buf;
      memmove (buf, end, filled);
    }
  return Qnil;
}

// ---- The quoting style ----

DEFUN ("text-quoting-style", Ftext_quoting_style, Stext_quoting_style, 0, 0, 0,
       doc: /* Return the current effective text quoting style.
If the variable `text-quoting-style' is `grave', `straight' or
`curve', just return that value.  If it is nil (the default), return
`grave' if curved quotes cannot be displayed (for instance, on a
terminal with no support for these characters), otherwise return
`curve'.  Any other value is treated as `curve'.  */)
  (void)
{
  lisp_value style = Vtext_quoting_style;
  if (!NILP (style))
    return EQ (style, Qgrave) ? Qgrave : EQ (style, Qstraight) ? Qstraight : Qcurve;
  if (!text_quoting_flag)
    return Qgrave;
  // A display table that shows the left single quotation mark as a grave
  // accent means curved quotes cannot be shown.
  lisp_value dp = variable_or_nil (Qstandard_display_table);
  if (display_table_p (dp))
    {
      lisp_value dv = disp_char_vector (dp, 0x2018);
      if (VECTORP (dv) && ASIZE (dv) == 1 && BASE_EQ (AREF (dv, 0), make_fixnum ('`')))
        return Qgrave;
    }
  return Qcurve;
}

void
syms_of_doc (void)
{
  DEFSYM (Qcurve, "curve");
  DEFSYM (Qdoc_directory, "doc-directory");
  DEFSYM (Qlisp_directory, "lisp-directory");
  DEFSYM (Qcustom_delayed_init_variables, "custom-delayed-init-variables");

  DEFVAR_LISP ("internal-doc-file-name", Vinternal_doc_file_name,
               doc: /* Name of file containing documentation strings of built-in symbols.  */);
  Vinternal_doc_file_name = Qnil;
  DEFVAR_LISP ("build-files", Vbuild_files,
               doc: /* A list of files used to build this Tolva binary.  */);
  Vbuild_files = Qnil;
  DEFVAR_LISP ("text-quoting-style", Vtext_quoting_style,
               doc: /* Style to use for single quotes in help and messages.

The value of this variable determines substitution of grave accents
and apostrophes in help output and in functions like `message' and
`format-message', but not in `format'.

The value should be one of these symbols:
  `curve':    quote with curved single quotes like \=‘this\=’.
  `straight': quote with straight apostrophes \='like this\='.
  `grave':    quote with grave accent and apostrophe \=`like this\=';
	      i.e., do not alter the original quote marks.
  nil:        like `curve' if curved single quotes are displayable,
	      and like `grave' otherwise.  This is the default.  */);
  Vtext_quoting_style = Qnil;
  DEFVAR_BOOL ("internal--text-quoting-flag", text_quoting_flag,
               doc: /* If nil, a nil `text-quoting-style' is treated as `grave'.  */);
  text_quoting_flag = false;

  defsubr (&Sdocumentation);
  defsubr (&Sdocumentation_property);
  defsubr (&Sfunction_documentation);
  defsubr (&Ssubr_documentation);
  defsubr (&Sdocumentation_stringp);
  defsubr (&Ssnarf_documentation);
  defsubr (&Stext_quoting_style);
}
