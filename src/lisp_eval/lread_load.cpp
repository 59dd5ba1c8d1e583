// Loading Lisp files: the search along the load path, the lexical-binding
// cookie, the read-eval loop, the load history, and the initial load path.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "lisp_objects/held_bytes.h"
#include "buffers/buffer.h"
#include "lisp_library/fns.h"
#include "lisp_eval/thread.h"
#include "characters/character.h"
#include "lisp_eval/lread.h"
#include "lisp_eval/lread_load.h"
#include "paths.h"
#include "redisplay_output/messages.h"
#include "lisp_objects/startup_state.h"
#include "os_services/fileio.h"
#include "portability/unique_fd.h"

// The true names of the files being loaded, newest first.
static lisp_value Vloads_in_progress;

// A file may be loading itself this many times over before a further
// load of it counts as runaway recursion.
constexpr int MAX_RECURSIVE_LOADS = 4;

// ---- Suffixes ----

// Whether the bytes of STRING end with SUFFIX.
static bool
suffix_p (lisp_value string, const char *suffix)
{
  ptrdiff_t n = strlen (suffix);
  return SBYTES (string) >= n && !memcmp (SDATA (string) + SBYTES (string) - n, suffix, n);
}

DEFUN ("get-load-suffixes", Fget_load_suffixes, Sget_load_suffixes, 0, 0, 0,
       doc: /* Return the list of suffixes that `load' tries, in order.
Each element of `load-suffixes' is combined with each element of
`load-file-rep-suffixes'.  */)
  (void)
{
  lisp_value result = Qnil;
  lisp_value suffixes = Vload_suffixes;
  FOR_EACH_TAIL (suffixes)
    {
      lisp_value exts = Vload_file_rep_suffixes;
      FOR_EACH_TAIL (exts)
        result = Fcons (concat2 (XCAR (suffixes), XCAR (exts)), result);
    }
  return Fnreverse (result);
}

// ---- Searching ----

static bool
file_directory_p (const char *name, int *err)
{
  struct stat st;
  if (stat (name, &st) != 0)
    {
      *err = errno;
      return false;
    }
  return S_ISDIR (st.st_mode);
}

int
openp (lisp_value path, lisp_value str, lisp_value suffixes, lisp_value *storeptr,
       lisp_value predicate, bool newer, bool no_native)
{
  (void) no_native;
  CHECK_STRING (str);
  {
    lisp_value tail = suffixes;
    FOR_EACH_TAIL (tail)
      CHECK_STRING_CAR (tail);
  }
  if (storeptr)
    *storeptr = Qnil;

  bool absolute = SBYTES (str) > 0 && (SREF (str, 0) == '/' || SREF (str, 0) == '~');
  int last_errno = ENOENT;
  unique_fd save_fd;   // the newest candidate so far, with NEWER
  lisp_value save_string = Qnil;
  struct timespec save_mtime = { 0, 0 };
  bool fixnum_predicate = FIXNATP (predicate);

  lisp_value dirs = NILP (path) ? list1 (Qnil) : path;
  FOR_EACH_TAIL (dirs)
    {
      lisp_value dir = XCAR (dirs);
      lisp_value base = Fexpand_file_name (str, STRINGP (dir) ? dir : Qnil);
      if (SBYTES (base) == 0 || SREF (base, 0) != '/')
        continue;
      // A quoted name: "/:" only keeps handlers away, which do not exist.
      if (SBYTES (base) > 2 && SREF (base, 0) == '/' && SREF (base, 1) == ':')
        base = make_unibyte_string (SSDATA (base) + 2, SBYTES (base) - 2);

      lisp_value sufs = NILP (suffixes) ? list1 (empty_unibyte_string) : suffixes;
      FOR_EACH_TAIL (sufs)
        {
          lisp_value candidate = concat2 (base, XCAR (sufs));
          // The predicate is Lisp and may move the string's data.
          held_bytes held (candidate);
          const char *name = held.c_str ();

          if (!NILP (predicate) && !EQ (predicate, Qt) && !fixnum_predicate)
            {
              lisp_value ok = call1 (predicate, candidate);
              if (NILP (ok))
                continue;
              int err = 0;
              if (!EQ (ok, Qdir_ok) && file_directory_p (name, &err))
                {
                  last_errno = EISDIR;
                  continue;
                }
              if (storeptr)
                *storeptr = candidate;
              return -2;
            }

          if (fixnum_predicate)
            {
              intmax_t mode = XFIXNAT (predicate);
              if (mode > INT_MAX)
                {
                  last_errno = EINVAL;
                  continue;
                }
              if (faccessat (AT_FDCWD, name, int (mode), AT_EACCESS) != 0)
                {
                  if (errno != ENOENT && errno != ENOTDIR)
                    last_errno = errno;
                  continue;
                }
              int err = 0;
              if (file_directory_p (name, &err))
                {
                  last_errno = EISDIR;
                  continue;
                }
              if (err != 0 && err != ENOENT && err != ENOTDIR)
                {
                  last_errno = err;
                  continue;
                }
              if (storeptr)
                *storeptr = candidate;
              return 1;
            }

          unique_fd fd;
          {
            int f;
            do
              f = open (name, O_RDONLY | O_CLOEXEC);
            while (f < 0 && errno == EINTR);
            fd.reset (f);
          }
          if (!fd)
            {
              if (errno != ENOENT && errno != ENOTDIR)
                last_errno = errno;
              continue;
            }
          struct stat st;
          if (fstat (fd.get (), &st) != 0)
            {
              last_errno = errno;
              continue;
            }
          if (S_ISDIR (st.st_mode))
            {
              last_errno = EISDIR;
              continue;
            }
          if (!newer)
            {
              if (storeptr)
                *storeptr = candidate;
              return fd.release ();
            }
          // Keep the newest candidate of this directory.
          if (!save_fd || st.st_mtim.tv_sec > save_mtime.tv_sec
              || (st.st_mtim.tv_sec == save_mtime.tv_sec
                  && st.st_mtim.tv_nsec > save_mtime.tv_nsec))
            {
              save_fd = std::move (fd);
              save_mtime = st.st_mtim;
              save_string = candidate;
            }
        }
      if (save_fd)
        {
          if (storeptr)
            *storeptr = save_string;
          return save_fd.release ();
        }
      if (absolute)
        break;
    }
  errno = last_errno;
  return -1;
}

DEFUN ("locate-file-internal", Flocate_file_internal, Slocate_file_internal, 2, 4, 0,
       doc: /* Search for FILENAME through PATH.
Return the file name found, or nil.  SUFFIXES is a list of suffixes to try
after the bare name; PREDICATE, when non-nil, decides which files count:
an access mode as an integer, or a function called with the file name.  */)
  (lisp_value filename, lisp_value path, lisp_value suffixes, lisp_value predicate)
{
  lisp_value file;
  unique_fd fd (openp (path, filename, suffixes, &file, predicate, false, true));
  if (!NILP (predicate))
    fd.release ();   // a predicate's success, not a descriptor
  return file;
}

// ---- Compiled files and the lexical-binding cookie ----

// Whether TEXT (LEN bytes) holds, at the start of a line after its first
// byte, ";;;", one more character and then the compiler's signature.
static bool
compiled_header_p (const char *text, ptrdiff_t len)
{
  static const char *const signatures[] = { "in Tolva version", "bytecomp version VKT" };
  for (ptrdiff_t i = 1; i + 4 <= len; i++)
    {
      if (text[i - 1] != '\n' || memcmp (text + i, ";;;", 3) != 0)
        continue;
      for (const char *sig : signatures)
        {
          ptrdiff_t n = strlen (sig);
          if (i + 4 + n <= len && !strncasecmp (text + i + 4, sig, n))
            return true;
        }
    }
  return false;
}

// Whether FD holds a compiled file: 0 when not (or when its header does not
// say so), 1 for an empty file, else the compiler version of its header.
// The descriptor is left at the start of the file.
int
safe_to_load_version (lisp_value file, int fd)
{
  (void) file;
  struct stat st;
  if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    return 0;
  char buf[512];
  ssize_t nbytes;
  do
    nbytes = read (fd, buf, sizeof buf);
  while (nbytes < 0 && errno == EINTR);
  int version = 0;
  if (nbytes == 0)
    version = 1;
  else if (nbytes > 0)
    {
      const char *nl = static_cast<const char *> (memchr (buf, '\n', nbytes));
      // The signature is matched literally: the header check must work
      // before any regular-expression engine is loaded.
      if (nl && compiled_header_p (nl, buf + nbytes - nl))
        version = nbytes > 4 ? static_cast<signed char> (buf[4]) : 0;
    }
  lseek (fd, 0, SEEK_SET);
  return version;
}

namespace {

enum class lexical_cookie
{
  none,
  dynamic,
  lexical,
};

// The longest name or value of a file variable that the cookie test keeps.
constexpr size_t COOKIE_FIELD_MAX = 99;

static inline bool
blank_p (char c)
{
  return c == ' ' || c == '\t';
}

// The lexical-binding setting of the file variables in LINE (the text of a
// comment line after its first ";").
lexical_cookie
parse_cookie_line (const std::string &line)
{
  size_t start = line.find ("-*-");
  if (start == std::string::npos)
    return lexical_cookie::none;
  start += 3;
  size_t end = line.find ("-*-", start);
  if (end == std::string::npos)
    end = line.size ();
  size_t i = start;
  while (i < end)
    {
      while (i < end && blank_p (line[i]))
        i++;
      size_t colon = line.find (':', i);
      if (colon == std::string::npos || colon >= end)
        return lexical_cookie::none;
      size_t name_end = colon;
      while (name_end > i && blank_p (line[name_end - 1]))
        name_end--;
      std::string name = line.substr (i, std::min (name_end - i, COOKIE_FIELD_MAX));
      i = colon + 1;
      while (i < end && blank_p (line[i]))
        i++;
      size_t semi = line.find (';', i);
      size_t value_end = semi == std::string::npos || semi > end ? end : semi;
      size_t v = value_end;
      while (v > i && blank_p (line[v - 1]))
        v--;
      std::string value = line.substr (i, std::min (v - i, COOKIE_FIELD_MAX));
      if (name == "lexical-binding")
        return value == "nil" ? lexical_cookie::dynamic : lexical_cookie::lexical;
      i = value_end + 1;
    }
  return lexical_cookie::none;
}

// Push the character C back into the file being loaded underneath the one
// character the reader keeps: its bytes go back into the byte lookahead.
void
unread_file_bytes (int c)
{
  unsigned char bytes[MAX_MULTIBYTE_LENGTH];
  int n;
  if (ASCII_CHAR_P (c))
    bytes[0] = c, n = 1;
  else if (CHAR_BYTE8_P (c))
    bytes[0] = CHAR_TO_BYTE8 (c), n = 1;
  else
    n = CHAR_STRING (c, bytes);
  while (n > 0 && infile->lookahead < int (sizeof infile->buf))
    infile->buf[infile->lookahead++] = bytes[--n];
}

// Read the lexical-binding cookie at the start of the file READCHARFUN.  A
// "#!" first line is consumed and the line after it examined; a comment
// line that was examined is consumed; anything else is left unread.
lexical_cookie
lisp_file_lexical_cookie (lisp_value readcharfun)
{
  int ch = load_readchar (readcharfun);
  if (ch == '#')
    {
      ch = load_readchar (readcharfun);
      if (ch != '!')
        {
          // Two characters go back: the second under the first.
          if (ch >= 0)
            unread_file_bytes (ch);
          load_unreadchar (readcharfun, '#');
          return lexical_cookie::none;
        }
      while (ch != '\n' && ch >= 0)
        ch = load_readchar (readcharfun);
      if (ch == '\n')
        ch = load_readchar (readcharfun);
    }
  if (ch != ';')
    {
      load_unreadchar (readcharfun, ch);
      return lexical_cookie::none;
    }
  std::string line;
  while ((ch = load_readchar (readcharfun)) >= 0 && ch != '\n')
    {
      unsigned char bytes[MAX_MULTIBYTE_LENGTH];
      int n = ASCII_CHAR_P (ch) ? (bytes[0] = ch, 1) : CHAR_STRING (ch, bytes);
      line.append (reinterpret_cast<char *> (bytes), n);
    }
  return parse_cookie_line (line);
}

// The lexical-binding cookie of the accessible text of buffer B: its
// first line, or its second when the first starts with "#!".
lexical_cookie
buffer_lexical_cookie (struct buffer *b)
{
  ptrdiff_t pos = BUF_BEGV_BYTE (b), end = BUF_ZV_BYTE (b);
  auto at = [b] (ptrdiff_t p) { return BUF_FETCH_BYTE (b, p); };
  if (end - pos >= 2 && at (pos) == '#' && at (pos + 1) == '!')
    {
      while (pos < end && at (pos) != '\n')
        pos++;
      pos++;
    }
  if (pos >= end || at (pos) != ';')
    return lexical_cookie::none;
  std::string line;
  for (pos++; pos < end && at (pos) != '\n'; pos++)
    line.push_back (static_cast<char> (at (pos)));
  return parse_cookie_line (line);
}

}  // namespace

// ---- The read-eval loop ----

// Evaluate FORM after expanding its macros with EXPANDER; the elements of
// a resulting `progn' are expanded and evaluated one by one, so that a
// macro defined by one is in effect for the next.
static lisp_value
readevalloop_eager_expand_eval (lisp_value form, lisp_value expander)
{
  form = call2 (expander, form, Qnil);
  if (CONSP (form) && EQ (XCAR (form), Qprogn))
    {
      lisp_value val = Qnil;
      lisp_value body = XCDR (form);
      FOR_EACH_TAIL (body)
        val = readevalloop_eager_expand_eval (XCAR (body), expander);
      return val;
    }
  return eval_sub (call2 (expander, form, Qt));
}

// File what the loaded code recorded in current-load-list under FILENAME
// in load-history; ENTIRE when the whole file was read.
static void
build_load_history (lisp_value filename, bool entire)
{
  bool foundit = false;
  lisp_value prev = Qnil;
  lisp_value tail = Vload_history;
  FOR_EACH_TAIL (tail)
    {
      lisp_value entry = XCAR (tail);
      if (!EQUAL (filename, Fcar (entry)))
        {
          prev = tail;
          continue;
        }
      foundit = true;
      if (entire)
        {
          if (NILP (prev))
            Vload_history = XCDR (tail);
          else
            XSETCDR (prev, XCDR (tail));
          continue;
        }
      lisp_value recorded = Vcurrent_load_list;
      FOR_EACH_TAIL (recorded)
        {
          lisp_value elt = XCAR (recorded);
          entry = XCAR (tail);
          if (NILP (Fmember (elt, entry)))
            XSETCAR (tail, Fcons (XCAR (entry), Fcons (elt, XCDR (entry))));
        }
      prev = tail;
    }
  if (entire || !foundit)
    {
      Vload_history = Fcons (Fnreverse (Vcurrent_load_list), Vload_history);
      Vcurrent_load_list = Qt;
    }
}

// Whether C separates forms of a file.
static bool
form_space_p (int c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0xA0;
}

// Put back the current buffer and its point from the marker SAVED.
static void
restore_point_unwind (lisp_value saved)
{
  lisp_value buf = Fmarker_buffer (saved);
  if (NILP (buf))
    return;
  Fset_buffer (buf);
  Fgoto_char (saved);
  unchain_marker (XMARKER (saved));
}

// Record the current buffer and its point, restored when the binding
// stack unwinds.
static void
record_unwind_protect_point (void)
{
  record_unwind_protect (restore_point_unwind, Fpoint_marker ());
}

// Read and evaluate every form of READCHARFUN, loaded under SOURCENAME.
// For a buffer source, START and END (when START is non-nil) bound the
// text read; PRINTFLAG prints each value; READFUN, when non-nil, reads
// each form.
static void
readevalloop (lisp_value readcharfun, lisp_value sourcename, bool unibyte,
              bool printflag = false, lisp_value readfun = Qnil, lisp_value start = Qnil,
              lisp_value end = Qnil)
{
  if (!NILP (sourcename))
    CHECK_STRING (sourcename);
  lisp_value expander = Qinternal_macroexpand_for_load;
  if (NILP (Ffboundp (expander)) || (STRINGP (sourcename) && suffix_p (sourcename, ".tlc")))
    expander = Qnil;

  struct buffer *b = nullptr;
  if (MARKERP (readcharfun))
    {
      if (NILP (start))
        start = readcharfun;
      b = XMARKER (readcharfun)->buffer;
    }
  else if (BUFFERP (readcharfun))
    b = XBUFFER (readcharfun);
  if (!NILP (start) && !b)
    tolva_abort ();

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qstandard_input, readcharfun);
  specbind (Qload_convert_to_unibyte, unibyte ? Qt : Qnil);
  specbind (Qinternal_interpreter_environment, NILP (Vlexical_binding) ? Qnil : list1 (Qt));
  specbind (Qmacroexp__dynvars, Vmacroexp__dynvars);
  if (!(gflags & GFLAG_WILL_DUMP) && STRINGP (sourcename) && SBYTES (sourcename) > 0
      && SREF (sourcename, 0) == '/')
    sourcename = Fexpand_file_name (sourcename, Qnil);
  specbind (Qcurrent_load_list, list1 (sourcename));

  // Where the next form starts: one marker, moved along as text is read.
  lisp_value start_marker = Qnil;
  auto advance_start = [&start_marker] ()
  {
    if (NILP (start_marker))
      start_marker = Fmake_marker ();
    return set_marker_both (start_marker, Fcurrent_buffer (), PT (), PT_BYTE ());
  };
  bool first = true, whole_buffer = false, last = false;
  while (!last)
    {
      specpdl_ref count1 = SPECPDL_INDEX ();
      if (b && !BUFFER_LIVE_P (b))
        error ("Reading from killed buffer");
      if (!NILP (start))
        {
          // The text read lies between START and END of the buffer; the
          // form itself runs outside that excursion.
          record_unwind_current_buffer ();
          set_buffer_internal (b);
          record_unwind_protect_point ();
          record_unwind_protect (save_restriction_restore, save_restriction_save ());
          Fgoto_char (start);
          if (!NILP (end))
            {
              Fnarrow_to_region (make_fixnum (BEGV ()), end);
              if (FIXNUMP (end))
                end = Fpoint_max_marker ();
            }
        }
      if (b && first)
        whole_buffer = BUF_PT (b) == BEG && BUF_ZV (b) == BUF_Z (b);
      first = false;

      maybe_quit ();
      int c = load_readchar (readcharfun);
      if (c == ';')
        {
          while (c >= 0 && c != '\n')
            c = load_readchar (readcharfun);
          if (!NILP (start))
            start = advance_start ();
          unbind_to (count1, Qnil);
          continue;
        }
      if (c < 0)
        {
          unbind_to (count1, Qnil);
          break;
        }
      if (form_space_p (c))
        {
          if (!NILP (start))
            start = advance_start ();
          unbind_to (count1, Qnil);
          continue;
        }
      load_unreadchar (readcharfun, c);

      lisp_value form;
      if (!NILP (readfun))
        {
          form = call1 (readfun, readcharfun);
          if (b && BUF_PT (b) >= BUF_ZV (b))
            last = true;
        }
      else if (EQ (Vload_read_function, Qread) || NILP (Vload_read_function))
        form = read_internal_start (readcharfun, Qnil, Qnil, false);
      else
        form = call1 (Vload_read_function, readcharfun);

      if (!NILP (start))
        start = advance_start ();
      unbind_to (count1, Qnil);

      lisp_value val = NILP (expander) ? eval_sub (form)
                                       : readevalloop_eager_expand_eval (form, expander);
      if (printflag)
        {
          Vvalues = Fcons (val, Vvalues);
          if (EQ (Vstandard_output, Qt))
            Fprin1 (val, Qnil, Qnil);
          else
            Fprint (val, Qnil);
        }
    }

  build_load_history (sourcename, !b || whole_buffer);
  unbind_to (count, Qnil);
}

DEFUN ("eval-buffer", Feval_buffer, Seval_buffer, 0, 5, "",
       doc: /* Execute the accessible portion of current buffer as Lisp code.
BUFFER nil means the current buffer.  PRINTFLAG non-nil means print the
value of each form (to `standard-output' bound to PRINTFLAG); nil means
discard output unless DO-ALLOW-PRINT is non-nil.  FILENAME names the
source in `load-history' (nil: the buffer's file name).  UNIBYTE non-nil
reads with `load-convert-to-unibyte' bound to t.  */)
  (lisp_value buffer, lisp_value printflag, lisp_value filename, lisp_value unibyte,
   lisp_value do_allow_print)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value buf = NILP (buffer) ? Fcurrent_buffer () : Fget_buffer (buffer);
  if (NILP (buf))
    error ("No such buffer");
  struct buffer *b = XBUFFER (buf);
  if (NILP (filename))
    filename = b->filename;
  specbind (Qeval_buffer_list, Fcons (buf, Veval_buffer_list));
  specbind (Qstandard_output,
            NILP (printflag) && NILP (do_allow_print) ? Qsymbolp : printflag);
  record_unwind_protect_point ();
  // A buffer that is not current keeps its point in its point marker
  // when it has one.
  auto to_start = [b, buf] ()
  {
    if (b == current_buffer || NILP (b->pt_marker))
      temp_set_point_both (b, BUF_BEGV (b), BUF_BEGV_BYTE (b));
    else
      set_marker_both (b->pt_marker, buf, BUF_BEGV (b), BUF_BEGV_BYTE (b));
  };
  to_start ();
  specbind (Qlexical_binding,
            buffer_lexical_cookie (b) == lexical_cookie::lexical ? Qt : Qnil);
  to_start ();
  readevalloop (buf, filename, !NILP (unibyte), !NILP (printflag));
  return unbind_to (count, Qnil);
}

DEFUN ("eval-region", Feval_region, Seval_region, 2, 4, "r",
       doc: /* Execute the region as Lisp code.
When called from programs, expects two arguments, START and END, giving
the region to evaluate.  PRINTFLAG non-nil means print each value to
`standard-output' bound to PRINTFLAG.  READ-FUNCTION, when non-nil,
reads each form instead of `read'.  This function does not move point.  */)
  (lisp_value start, lisp_value end, lisp_value printflag, lisp_value read_function)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value cbuf = Fcurrent_buffer ();
  specbind (Qstandard_output, NILP (printflag) ? Qsymbolp : printflag);
  specbind (Qeval_buffer_list, Fcons (cbuf, Veval_buffer_list));
  readevalloop (cbuf, XBUFFER (cbuf)->filename, false, !NILP (printflag), read_function,
                start, end);
  return unbind_to (count, Qnil);
}

// ---- load ----

static void
record_load_unwind (lisp_value old)
{
  Vloads_in_progress = old;
}

// A slot of the binding stack kept for the stream's unwind, filled in
// once the file becomes a stream.
static void
stream_slot_unwind (void)
{
}

// The file a load reads, and what it replaced.
struct load_input
{
  infile_record record;
  infile_record *previous;
  int previous_unread;
};

static void
close_infile_unwind (void *arg)
{
  load_input *input = static_cast<load_input *> (arg);
  fclose (input->record.stream);
  infile = input->previous;
  load_exchange_unread_char (input->previous_unread);
}

// After a load, let the Lisp library warn about character literals that
// lacked a backslash.
static void
load_warn_unescaped_character_literals (lisp_value file)
{
  lisp_value warning = Qbyte_run__unescaped_character_literals_warning;
  if (NILP (Ffboundp (warning)))
    return;
  lisp_value msg = call0 (warning);
  if (!NILP (msg))
    {
      lisp_value args[] = { build_string ("Loading `%s': %s"), file, msg };
      Fmessage (3, args);
    }
}

static lisp_value
return_nil (lisp_value)
{
  return Qnil;
}

static lisp_value
call_substitute_in_file_name (lisp_value file)
{
  return call1 (Qsubstitute_in_file_name, file);
}

// The file's modification time, or false when it cannot be had.
static bool
file_mtime (const char *name, struct timespec *t)
{
  struct stat st;
  if (stat (name, &st) != 0)
    return false;
  *t = st.st_mtim;
  return true;
}

DEFUN ("load", Fload, Sload, 1, 5, 0,
       doc: /* Execute a file of Lisp code named FILE.
First try FILE with the suffixes of `get-load-suffixes', then FILE itself,
in each directory of `load-path'.  If optional second arg NOERROR is
non-nil, report no error if FILE doesn't exist.  Print messages at start
and end of loading unless optional third arg NOMESSAGE is non-nil.  If
optional fourth arg NOSUFFIX is non-nil, don't try adding suffixes.  If
optional fifth arg MUST-SUFFIX is non-nil, insist on a suffix.  Return t
if the file exists and loads successfully.  */)
  (lisp_value file, lisp_value noerror, lisp_value nomessage, lisp_value nosuffix,
   lisp_value must_suffix)
{
  specpdl_ref count = SPECPDL_INDEX ();
  CHECK_STRING (file);

  if (!NILP (Ffboundp (Qsubstitute_in_file_name)))
    {
      if (NILP (noerror))
        file = call_substitute_in_file_name (file);
      else
        {
          file = internal_condition_case_1 (call_substitute_in_file_name, file, Qt, return_nil);
          if (NILP (file))
            return Qnil;
        }
    }

  lisp_value found = Qnil;
  int fd;
  if (SCHARS (file) == 0)
    {
      fd = -1;
      errno = ENOENT;
    }
  else
    {
      if (!NILP (must_suffix)
          && (suffix_p (file, ".tl") || suffix_p (file, ".tlc") || suffix_p (file, ".so")
              || !NILP (Ffile_name_directory (file))))
        must_suffix = Qnil;
      lisp_value suffixes = Qnil;
      if (NILP (nosuffix))
        {
          suffixes = Fget_load_suffixes ();
          if (NILP (must_suffix))
            suffixes = nconc2 (suffixes, Fcopy_sequence (Vload_file_rep_suffixes));
        }
      fd = openp (Vload_path, file, suffixes, &found, Qnil, load_prefer_newer, false);
    }

  if (fd == -1)
    {
      if (NILP (noerror))
        report_file_error ("Cannot open load file", file);
      return Qnil;
    }
  if (EQ (Vuser_init_file, Qt))
    Vuser_init_file = found;
  // Only file-name handlers or predicates give -2, and load passes neither.
  eassert (fd >= 0);

  unique_fd file_fd (fd);
  specpdl_ref fd_index = SPECPDL_INDEX ();
  record_unwind_protect_void (stream_slot_unwind);
  bool is_module = suffix_p (found, ".so");

  int loads = 0;
  for (lisp_value tem = Vloads_in_progress; CONSP (tem); tem = XCDR (tem))
    if (EQUAL (found, XCAR (tem)) && ++loads >= MAX_RECURSIVE_LOADS)
      xsignal (Qerror, Fcons (build_string ("Recursive load"), Fcons (found, Vloads_in_progress)));
  record_unwind_protect (record_load_unwind, Vloads_in_progress);
  Vloads_in_progress = Fcons (found, Vloads_in_progress);

  specbind (Qlexical_binding, Qnil);
  lisp_value hist_file_name = found;
  if (!NILP (Vpurify_flag))
    {
      lisp_value dir = Ffile_name_directory (file);
      hist_file_name = concat2 (NILP (dir) ? empty_unibyte_string : dir,
                                Ffile_name_nondirectory (found));
    }
  specbind (Qlread__unescaped_character_literals, Qnil);
  record_unwind_protect (load_warn_unescaped_character_literals, file);

  int version = 0;
  bool compiled = false, newer = false;
  if (!is_module)
    {
      version = safe_to_load_version (file, file_fd.get ());
      compiled = suffix_p (found, ".tlc") || version > 1;
      if (compiled && version == 0)
        error ("File `%s' was not compiled in Tolva", SSDATA (found));
    }
  if (compiled && suffix_p (found, ".tlc") && !load_prefer_newer)
    {
      lisp_value source = make_unibyte_string (SSDATA (found), SBYTES (found) - 1);
      struct timespec compiled_time, source_time;
      if (file_mtime (SSDATA (found), &compiled_time) && file_mtime (SSDATA (source), &source_time)
          && (compiled_time.tv_sec < source_time.tv_sec
              || (compiled_time.tv_sec == source_time.tv_sec
                  && compiled_time.tv_nsec < source_time.tv_nsec)))
        {
          newer = true;
          if (!NILP (nomessage) && !force_load_messages
              && (compiled_time.tv_sec != 0 || compiled_time.tv_nsec != 0))
            message_with_string ("Source file `%s' newer than byte-compiled file; using older file",
                                 source, true);
        }
    }

  if (!compiled && !is_module && !NILP (Vload_source_file_function))
    {
      file_fd.reset ();
      lisp_value val = call4 (Vload_source_file_function, found, hist_file_name,
                              NILP (noerror) ? Qnil : Qt,
                              !NILP (nomessage) && !force_load_messages ? Qt : Qnil);
      return unbind_to (count, val);
    }

  load_input input;
  if (is_module)
    file_fd.reset ();
  else
    {
      FILE *stream = fdopen (file_fd.get (), "r");
      if (!stream)
        report_file_error ("Opening stdio stream", file);
      file_fd.release ();   // the stream's now
      input.record.stream = stream;
      input.record.lookahead = 0;
      input.previous = infile;
      input.previous_unread = load_exchange_unread_char (-1);
      infile = &input.record;
      set_unwind_protect_ptr (fd_index, close_infile_unwind, &input);
    }

  if (!NILP (Vpurify_flag))
    Vpreloaded_file_list = Fcons (Fpurecopy (file), Vpreloaded_file_list);

  const char *kind = (is_module ? "Loading %s (module)..."
                      : !compiled ? "Loading %s (source)..."
                      : newer ? "Loading %s (compiled; note, source file is newer)..."
                      : "Loading %s...");
  bool show = NILP (nomessage) || force_load_messages;
  if (show)
    message_with_string (kind, file, true);

  specbind (Qload_file_name, hist_file_name);
  specbind (Qload_true_file_name, found);
  specbind (Qinhibit_file_name_operation, Qnil);
  specbind (Qload_in_progress, Qt);

  if (is_module)
    {
      specbind (Qcurrent_load_list, list1 (found));
      call1 (Qmodule_load, found);
      build_load_history (found, true);
    }
  else
    {
      lisp_value readcharfun = Qget_file_char;
      if (lisp_file_lexical_cookie (readcharfun) == lexical_cookie::lexical)
        Fset (Qlexical_binding, Qt);
      if (version > 0 && version < 22)
        {
          // Old compiled files hold their text in the old internal form.
          specbind (Qload_force_doc_strings, Qt);
          readcharfun = Qget_tolva_kesh_file_char;
        }
      readevalloop (readcharfun, hist_file_name, false);
    }
  unbind_to (count, Qnil);

  if (!NILP (Ffboundp (Qdo_after_load_evaluation)))
    call1 (Qdo_after_load_evaluation, hist_file_name);

  if (!noninteractive_flag && show)
    {
      std::string done = std::string (kind) + "done";
      message_with_string (done.c_str (), file, true);
    }
  return Qt;
}

// ---- The initial load path ----

void
dir_warning (const char *use, lisp_value dirname)
{
  fprintf (stderr, "Warning: %s '%s': %s\n", use, SSDATA (dirname), strerror (errno));
}

// Whether DIR names a directory that can be searched; errno tells why not.
static bool
accessible_directory_p (lisp_value dir)
{
  lisp_value name = Fdirectory_file_name (dir);
  struct stat st;
  if (stat (SSDATA (name), &st) != 0)
    return false;
  if (!S_ISDIR (st.st_mode))
    {
      errno = ENOTDIR;
      return false;
    }
  return access (SSDATA (name), X_OK) == 0;
}

// The load path when the environment does not give one.
static lisp_value
load_path_default (void)
{
  if (gflags & GFLAG_WILL_DUMP)
    return decode_env_path (nullptr, PATH_DUMPLOADSEARCH, false);

  lisp_value lpath = decode_env_path (nullptr, PATH_LOADSEARCH, false);
  if (!NILP (Vinstallation_directory))
    {
      lisp_value tem = Fexpand_file_name (build_string ("lisp"), Vinstallation_directory);
      if (accessible_directory_p (tem))
        {
          if (NILP (Fmember (tem, lpath)))
            lpath = list1 (tem);
        }
      else
        lpath = nconc2 (lpath, decode_env_path (nullptr, PATH_DUMPLOADSEARCH, false));

      if (!no_site_lisp)
        {
          tem = Fexpand_file_name (build_string ("site-lisp"), Vinstallation_directory);
          if (accessible_directory_p (tem) && NILP (Fmember (tem, lpath)))
            lpath = Fcons (tem, lpath);
        }
    }
  return lpath;
}

// Warn about the elements of PATH that are not directories one can search.
static void
warn_about_missing_directories (lisp_value path)
{
  FOR_EACH_TAIL_SAFE (path)
    {
      lisp_value dir = XCAR (path);
      if (STRINGP (dir) && !accessible_directory_p (dir))
        dir_warning ("Lisp directory", dir);
    }
}

static lisp_value
site_lisp_directories (void)
{
  return decode_env_path (nullptr, PATH_SITELOADSEARCH, false);
}

void
init_lread (void)
{
  bool dumping = gflags & GFLAG_WILL_DUMP;
  if (dumping || !getenv ("TOLVALOADPATH"))
    {
      Vload_path = load_path_default ();
      warn_about_missing_directories (Vload_path);
      if (!no_site_lisp && !dumping)
        Vload_path = nconc2 (site_lisp_directories (), Vload_path);
    }
  else
    {
      Vload_path = decode_env_path ("TOLVALOADPATH", nullptr, true);
      warn_about_missing_directories (Vload_path);
      if (!NILP (Fmemq (Qnil, Vload_path)))
        {
          lisp_value defaults = load_path_default ();
          warn_about_missing_directories (defaults);
          if (!no_site_lisp)
            defaults = nconc2 (site_lisp_directories (), defaults);
          // Each empty element of the variable stands for the whole default.
          lisp_value result = Qnil;
          for (lisp_value tail = Vload_path; CONSP (tail); tail = XCDR (tail))
            {
              if (!NILP (XCAR (tail)))
                result = Fcons (XCAR (tail), result);
              else
                for (lisp_value d = defaults; CONSP (d); d = XCDR (d))
                  result = Fcons (XCAR (d), result);
            }
          Vload_path = Fnreverse (result);
        }
    }

  Vvalues = Qnil;
  load_in_progress = false;
  Vload_file_name = Qnil;
  Vload_true_file_name = Qnil;
  Vstandard_input = Qt;
  Vloads_in_progress = Qnil;
}

void
syms_of_lread_load (void)
{
  DEFSYM (Qload, "load");
  DEFSYM (Qdir_ok, "dir-ok");
  DEFSYM (Qprogn, "progn");
  DEFSYM (Qvalues, "values");
  DEFSYM (Qread, "read");
  DEFSYM (Qget_file_char, "get-file-char");
  DEFSYM (Qget_tolva_kesh_file_char, "get-tolva-kesh-file-char");
  DEFSYM (Qstandard_input, "standard-input");
  DEFSYM (Qload_file_name, "load-file-name");
  DEFSYM (Qload_true_file_name, "load-true-file-name");
  DEFSYM (Qload_in_progress, "load-in-progress");
  DEFSYM (Qload_force_doc_strings, "load-force-doc-strings");
  DEFSYM (Qload_convert_to_unibyte, "load-convert-to-unibyte");
  DEFSYM (Qlexical_binding, "lexical-binding");
  DEFSYM (Qcurrent_load_list, "current-load-list");
  DEFSYM (Qmacroexp__dynvars, "macroexp--dynvars");
  DEFSYM (Qinhibit_file_name_operation, "inhibit-file-name-operation");
  DEFSYM (Qlread__unescaped_character_literals, "lread--unescaped-character-literals");
  DEFSYM (Qinternal_macroexpand_for_load, "internal-macroexpand-for-load");
  DEFSYM (Qsubstitute_in_file_name, "substitute-in-file-name");
  DEFSYM (Qdo_after_load_evaluation, "do-after-load-evaluation");
  DEFSYM (Qmodule_load, "module-load");
  DEFSYM (Qbyte_run__unescaped_character_literals_warning,
          "byte-run--unescaped-character-literals-warning");

  DEFVAR_LISP ("values", Vvalues,
               doc: /* List of values of all expressions which were read, evaluated and printed.
Order is reverse chronological.  */);
  Vvalues = Qnil;
  XSYMBOL (Qvalues)->declared_special = false;

  DEFVAR_LISP ("load-path", Vload_path,
               doc: /* List of directories to search for files to load.
Each element is a string (directory file name) or nil (meaning
`default-directory').  Initialized from the environment variable
TOLVALOADPATH when it is set.  */);
  Vload_path = Qnil;

  DEFVAR_LISP ("load-suffixes", Vload_suffixes,
               doc: /* List of suffixes for Tolva Lisp files and dynamic modules.
This list includes suffixes for both compiled and source Tolva Lisp files.  */);
  Vload_suffixes = pure_list (3, build_pure_c_string (".so"), build_pure_c_string (".tlc"),
                              build_pure_c_string (".tl"));

  DEFVAR_LISP ("module-file-suffix", Vmodule_file_suffix,
               doc: /* Suffix of loadable module file, or nil if modules are not supported.  */);
  Vmodule_file_suffix = build_pure_c_string (".so");

  DEFVAR_LISP ("dynamic-library-suffixes", Vdynamic_library_suffixes,
               doc: /* A list of suffixes for loadable dynamic libraries.  */);
  Vdynamic_library_suffixes = pure_list (1, build_pure_c_string (".so"));

  DEFVAR_LISP ("load-file-rep-suffixes", Vload_file_rep_suffixes,
               doc: /* List of suffixes that indicate representations of the same file.
This list should normally start with the empty string.  */);
  Vload_file_rep_suffixes = list1 (empty_unibyte_string);

  DEFVAR_BOOL ("load-in-progress", load_in_progress,
               doc: /* Non-nil if inside of `load'.  */);
  load_in_progress = false;

  DEFVAR_LISP ("after-load-alist", Vafter_load_alist,
               doc: /* An alist of functions to be evalled when particular files are loaded.  */);
  Vafter_load_alist = Qnil;

  DEFVAR_LISP ("load-history", Vload_history,
               doc: /* Alist mapping loaded file names to symbols and features.
Each alist element should be a list (FILE-NAME ENTRIES...).  */);
  Vload_history = Qnil;

  DEFVAR_LISP ("user-init-file", Vuser_init_file,
               doc: /* File name, including directory, of user's initialization file.
If t, `load' stores the name of the file it finds here.  */);
  Vuser_init_file = Qnil;

  DEFVAR_LISP ("current-load-list", Vcurrent_load_list,
               doc: /* Used for internal purposes by `load'.  */);
  Vcurrent_load_list = Qnil;

  DEFVAR_LISP ("load-read-function", Vload_read_function,
               doc: /* Function used for reading expressions.  */);
  Vload_read_function = Qread;

  DEFVAR_LISP ("load-source-file-function", Vload_source_file_function,
               doc: /* Function called in `load' to load a Tolva Lisp source file.
The value should be a function for doing code conversion before reading
a source file.  It can also be nil, in which case `load' reads the file
itself.  */);
  Vload_source_file_function = Qnil;

  DEFVAR_BOOL ("load-convert-to-unibyte", load_convert_to_unibyte,
               doc: /* Non-nil means `read' converts strings to unibyte whenever possible.  */);
  load_convert_to_unibyte = false;

  DEFVAR_LISP ("source-directory", Vsource_directory,
               doc: /* Directory in which Tolva sources were found when Tolva was built.  */);
  Vsource_directory = build_string (PATH_SOURCE_DIRECTORY);

  DEFVAR_LISP ("preloaded-file-list", Vpreloaded_file_list,
               doc: /* List of files that were preloaded (when dumping Tolva).  */);
  Vpreloaded_file_list = Qnil;

  DEFVAR_BOOL ("load-dangerous-libraries", load_dangerous_libraries,
               doc: /* Non-nil means load dangerous compiled Tolva Lisp files.  */);
  load_dangerous_libraries = false;

  DEFVAR_BOOL ("force-load-messages", force_load_messages,
               doc: /* Non-nil means force printing messages when loading Lisp files.  */);
  force_load_messages = false;

  DEFVAR_LISP ("bytecomp-version-regexp", Vbytecomp_version_regexp,
               doc: /* Regular expression matching safe to load compiled Lisp files.  */);
  Vbytecomp_version_regexp
    = build_pure_c_string ("^;;;.\\(?:in Tolva version\\|bytecomp version VKT\\)");

  DEFVAR_LISP ("lexical-binding", Vlexical_binding,
               doc: /* Whether to use lexical binding when evaluating code.
Non-nil means that the code in the current buffer should be evaluated
with lexical binding.  */);
  Vlexical_binding = Qnil;

  DEFSYM (Qeval_buffer_list, "eval-buffer-list");
  defsubr (&Seval_buffer);
  defsubr (&Seval_region);

  DEFVAR_LISP ("eval-buffer-list", Veval_buffer_list,
               doc: /* List of buffers being read from by calls to `eval-buffer' and `eval-region'.  */);
  Veval_buffer_list = Qnil;

  DEFVAR_BOOL ("load-prefer-newer", load_prefer_newer,
               doc: /* Non-nil means `load' prefers the newest version of a file.  */);
  load_prefer_newer = false;

  DEFVAR_BOOL ("load-no-native", load_no_native,
               doc: /* Non-nil means not to load native code.  */);
  load_no_native = false;

  DEFVAR_LISP ("macroexp--dynvars", Vmacroexp__dynvars,
               doc: /* List of variables declared dynamic in the current scope.  */);
  Vmacroexp__dynvars = Qnil;

  staticpro (&Vloads_in_progress);
  Vloads_in_progress = Qnil;

  defsubr (&Sget_load_suffixes);
  defsubr (&Slocate_file_internal);
  defsubr (&Sload);
}
