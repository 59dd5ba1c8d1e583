// File-name handlers, the syntax of file names and file errors, with the
// registration of the whole file layer (syms_of_fileio).  Names are Lisp
// strings handled as bytes; they become the system's bytes only when a
// system call needs them (encode_file_name).

#include "os_services/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "lisp_objects/startup_state.h"
#include "lisp_library/fns_string.h"
#include "os_services/sysdep_io.h"
#include "searching/search.h"

// ---- File errors ----

lisp_value
get_file_errno_data (const char *message, lisp_value names, int errorno)
{
  lisp_value data = NILP (names) || CONSP (names) ? names : list1 (names);
  lisp_value errtext = decode_error_text (strerror (errorno));
  if (errorno == EEXIST)
    return Fcons (Qfile_already_exists, Fcons (errtext, data));
  lisp_value condition = (errorno == ENOENT ? Qfile_missing
                          : errorno == EACCES ? Qpermission_denied
                          : Qfile_error);
  return Fcons (condition, Fcons (build_string (message), Fcons (errtext, data)));
}

void
report_file_errno (const char *message, lisp_value names, int errorno)
{
  lisp_value data = get_file_errno_data (message, names, errorno);
  xsignal (XCAR (data), XCDR (data));
}

void
report_file_error (const char *message, lisp_value names)
{
  report_file_errno (message, names, errno);
}

void
report_file_notify_error (const char *message, lisp_value names)
{
  int err = errno;
  lisp_value data = NILP (names) || CONSP (names) ? names : list1 (names);
  lisp_value errtext = decode_error_text (strerror (err));
  xsignal (Qfile_notify_error, Fcons (build_string (message), Fcons (errtext, data)));
}

void
fclose_unwind (void *stream)
{
  fclose (static_cast<FILE *> (stream));
}

void
file_attribute_errno (lisp_value name, int errorno)
{
  if (errorno == 0 || errorno == ENOENT || errorno == ENOTDIR)
    return;
  report_file_errno ("Getting attributes", name, errorno);
}

// ---- Handler dispatch ----

[[noreturn]] static void
invalid_handler (void)
{
  xsignal1 (Qerror, build_string ("Invalid handler in `file-name-handler-alist'"));
}

DEFUN ("find-file-name-handler", Ffind_file_name_handler, Sfind_file_name_handler, 2, 2, 0,
       doc: /* Return FILENAME's handler function for OPERATION, if it has one.
Otherwise, return nil.  The handler whose regexp matches latest in the
name wins; one whose `operations' property lacks OPERATION is passed over,
and so are those in `inhibit-file-name-handlers' while OPERATION is
`inhibit-file-name-operation'.  */)
  (lisp_value filename, lisp_value operation)
{
  CHECK_STRING (filename);
  lisp_value inhibited = (EQ (operation, Vinhibit_file_name_operation)
                          ? Vinhibit_file_name_handlers : Qnil);
  lisp_value result = Qnil;
  ptrdiff_t best = -1;
  for (lisp_value tail = Vfile_name_handler_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (CONSP (elt) && STRINGP (XCAR (elt)))
        {
          lisp_value handler = XCDR (elt);
          lisp_value ops = SYMBOLP (handler) ? Fget (handler, Qoperations) : Qnil;
          ptrdiff_t pos = fast_string_match_internal (XCAR (elt), filename, Qnil);
          if (pos > best
              && (NILP (ops) || !NILP (Fmemq (operation, ops)))
              && NILP (Fmemq (handler, inhibited)))
            {
              result = handler;
              best = pos;
            }
        }
      maybe_quit ();
    }
  return result;
}

// A cheap test first, since nearly every call finds no alist at all.
lisp_value
file_name_handler (lisp_value name, lisp_value operation)
{
  if (NILP (Vfile_name_handler_alist))
    return Qnil;
  return Ffind_file_name_handler (name, operation);
}

lisp_value
file_name_handler_2 (lisp_value first, lisp_value second, lisp_value operation)
{
  lisp_value h = file_name_handler (first, operation);
  return NILP (h) ? file_name_handler (second, operation) : h;
}

// A handler's value where a string is required.
static lisp_value
string_from_handler (lisp_value value)
{
  if (!STRINGP (value))
    invalid_handler ();
  return value;
}

// A handler's value where a directory or nil is expected: anything but a
// string counts as nil.
static lisp_value
string_or_nil_from_handler (lisp_value value)
{
  return STRINGP (value) ? value : Qnil;
}

// ---- Small helpers ----

static std::string_view
bytes (lisp_value s)
{
  return std::string_view (SSDATA (s), SBYTES (s));
}

static lisp_value
make_name (std::string_view s, bool multibyte)
{
  return make_specified_string (s.data (), -1, s.size (), multibyte);
}

static bool
has_nul (lisp_value s)
{
  return memchr (SDATA (s), 0, SBYTES (s)) != nullptr;
}

static bool
ascii_only (lisp_value s)
{
  const unsigned char *p = SDATA (s);
  for (ptrdiff_t i = 0; i < SBYTES (s); i++)
    if (p[i] >= 0x80)
      return false;
  return true;
}

// ---- Splitting names ----

lisp_value
file_name_directory (lisp_value filename)
{
  std::string_view s = bytes (filename);
  size_t slash = s.rfind ('/');
  if (slash == std::string_view::npos)
    return Qnil;
  return make_name (s.substr (0, slash + 1), STRING_MULTIBYTE (filename));
}

DEFUN ("file-name-directory", Ffile_name_directory, Sfile_name_directory, 1, 1, 0,
       doc: /* Return the directory component in file name FILENAME.
Return nil if FILENAME does not include a directory.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value handler = file_name_handler (filename, Qfile_name_directory);
  if (!NILP (handler))
    return string_or_nil_from_handler (call2 (handler, Qfile_name_directory, filename));
  return file_name_directory (filename);
}

DEFUN ("file-name-nondirectory", Ffile_name_nondirectory, Sfile_name_nondirectory, 1, 1, 0,
       doc: /* Return file name FILENAME sans its directory.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value handler = file_name_handler (filename, Qfile_name_nondirectory);
  if (!NILP (handler))
    return string_from_handler (call2 (handler, Qfile_name_nondirectory, filename));
  std::string_view s = bytes (filename);
  size_t slash = s.rfind ('/');
  if (slash == std::string_view::npos)
    return filename;
  return make_name (s.substr (slash + 1), STRING_MULTIBYTE (filename));
}

DEFUN ("unhandled-file-name-directory", Funhandled_file_name_directory,
       Sunhandled_file_name_directory, 1, 1, 0,
       doc: /* Return a directly usable directory name somehow associated with FILENAME.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value handler = file_name_handler (filename, Qunhandled_file_name_directory);
  if (!NILP (handler))
    return string_or_nil_from_handler (call2 (handler, Qunhandled_file_name_directory, filename));
  return Ffile_name_as_directory (filename);
}

// ---- Directory and file forms ----

ptrdiff_t
file_name_as_directory (char *dst, const char *src, ptrdiff_t srclen)
{
  if (srclen == 0)
    {
      strcpy (dst, "./");
      return 2;
    }
  memcpy (dst, src, srclen);
  if (dst[srclen - 1] != '/')
    dst[srclen++] = '/';
  dst[srclen] = '\0';
  return srclen;
}

char *
splice_dir_file (char *dst, const char *dir, const char *file)
{
  size_t dirlen = strlen (dir);
  memcpy (dst, dir, dirlen);
  if (dirlen > 0 && dir[dirlen - 1] != '/')
    dst[dirlen++] = '/';
  return stpcpy (dst + dirlen, file);
}

DEFUN ("file-name-as-directory", Ffile_name_as_directory, Sfile_name_as_directory, 1, 1, 0,
       doc: /* Return a string representing FILE interpreted as a directory.  */)
  (lisp_value file)
{
  CHECK_STRING (file);
  lisp_value handler = file_name_handler (file, Qfile_name_as_directory);
  if (!NILP (handler))
    return string_from_handler (call2 (handler, Qfile_name_as_directory, file));
  std::string_view s = bytes (file);
  if (s.empty ())
    return build_string ("./");
  if (s.back () == '/')
    return file;
  std::string out (s);
  out += '/';
  return make_name (out, STRING_MULTIBYTE (file));
}

DEFUN ("directory-name-p", Fdirectory_name_p, Sdirectory_name_p, 1, 1, 0,
       doc: /* Return non-nil if NAME ends with a directory separator character.  */)
  (lisp_value name)
{
  CHECK_STRING (name);
  return SBYTES (name) > 0 && SREF (name, SBYTES (name) - 1) == '/' ? Qt : Qnil;
}

// The length of S without its trailing slashes, keeping "//" and "/".
static size_t
directory_file_length (std::string_view s)
{
  size_t n = s.size ();
  if (n == 2 && s == "//")
    return 2;
  while (n > 1 && s[n - 1] == '/')
    n--;
  return n;
}

DEFUN ("directory-file-name", Fdirectory_file_name, Sdirectory_file_name, 1, 1, 0,
       doc: /* Return the file name of the directory named DIRECTORY.  */)
  (lisp_value directory)
{
  CHECK_STRING (directory);
  lisp_value handler = file_name_handler (directory, Qdirectory_file_name);
  if (!NILP (handler))
    return string_from_handler (call2 (handler, Qdirectory_file_name, directory));
  std::string_view s = bytes (directory);
  size_t n = directory_file_length (s);
  if (n == s.size ())
    return directory;
  return make_name (s.substr (0, n), STRING_MULTIBYTE (directory));
}

DEFUN ("file-name-concat", Ffile_name_concat, Sfile_name_concat, 1, MANY, 0,
       doc: /* Append COMPONENTS to DIRECTORY and return the resulting string.
Nil and empty components are skipped; a "/" separates the others unless
one already ends the previous component.
usage: (file-name-concat DIRECTORY &rest COMPONENTS)  */)
  (ptrdiff_t nargs, lisp_value *args)
{
  bool multibyte = false;
  for (ptrdiff_t i = 0; i < nargs; i++)
    if (!NILP (args[i]))
      {
        CHECK_STRING (args[i]);
        multibyte |= STRING_MULTIBYTE (args[i]);
      }
  std::string out;
  bool first = true;
  for (ptrdiff_t i = 0; i < nargs; i++)
    {
      if (NILP (args[i]) || SBYTES (args[i]) == 0)
        continue;
      lisp_value a = args[i];
      if (multibyte && !STRING_MULTIBYTE (a) && !ascii_only (a))
        a = string_to_multibyte (a);
      if (!first && out.back () != '/')
        out += '/';
      out.append (SSDATA (a), SBYTES (a));
      first = false;
    }
  return make_name (out, multibyte);
}

// ---- Home directories ----

// Storage for a home directory that had to be made absolute.
static std::string resolved_home;

const char *
get_homedir (void)
{
  const char *home = getenv ("HOME");
  if (!home)
    {
      struct passwd *pw = nullptr;
      if (const char *user = getenv ("LOGNAME"))
        pw = getpwnam (user);
      if (!pw)
        if (const char *user = getenv ("USER"))
          pw = getpwnam (user);
      if (!pw)
        pw = getpwuid (getuid ());
      home = pw && pw->pw_dir ? pw->pw_dir : "";
    }
  if (*home == '/' || *home == '\0')
    return home;
  const char *wd = tolva_startup_directory ();
  if (!wd)
    error ("$HOME is relative to unknown directory");
  resolved_home = wd;
  if (resolved_home.empty () || resolved_home.back () != '/')
    resolved_home += '/';
  resolved_home += home;
  return resolved_home.c_str ();
}

const char *
user_homedir (const char *name)
{
  size_t len = strcspn (name, "/");
  if (len == 0)
    return nullptr;
  std::string user (name, len);
  struct passwd *pw = getpwnam (user.c_str ());
  if (!pw || !pw->pw_dir)
    return nullptr;
  return pw->pw_dir[0] == '/' || pw->pw_dir[0] == '\0' ? pw->pw_dir : nullptr;
}

bool
file_name_absolute_p (const char *filename)
{
  if (filename[0] == '/')
    return true;
  if (filename[0] != '~')
    return false;
  if (filename[1] == '\0' || filename[1] == '/')
    return true;
  const char *home = user_homedir (filename + 1);
  return home && home[0] == '/';
}

DEFUN ("file-name-absolute-p", Ffile_name_absolute_p, Sfile_name_absolute_p, 1, 1, 0,
       doc: /* Return t if FILENAME is an absolute file name.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  std::string s (bytes (filename));
  return file_name_absolute_p (s.c_str ()) ? Qt : Qnil;
}

// ---- Expansion ----

// Whether the absolute name S is already canonical: no "." or ".."
// component and no doubled slash but a leading pair.
static bool
canonical_p (std::string_view s)
{
  size_t n = s.size ();
  for (size_t i = 0; i < n; i++)
    {
      if (s[i] != '/')
        continue;
      if (i + 1 < n && s[i + 1] == '/' && !(i == 0 && (n == 2 || s[2] != '/')))
        return false;
      if (i + 1 < n && s[i + 1] == '.')
        {
          size_t j = i + 2;
          if (j < n && s[j] == '.')
            j++;
          if (j == n || s[j] == '/')
            return false;
        }
    }
  return true;
}

// Remove ".", ".." and doubled slashes from the absolute name S.
static std::string
canonicalize (std::string_view s)
{
  std::string out;
  out.reserve (s.size ());
  size_t n = s.size (), i = 0;
  while (i < n)
    {
      if (s[i] != '/')
        {
          out += s[i++];
          continue;
        }
      if (i + 1 < n && s[i + 1] == '/')
        {
          // Keep exactly two slashes at the very start.
          if (i == 0 && (n == 2 || s[2] != '/'))
            {
              // The first slash stays; the second then starts an ordinary
              // component.
              out += '/';
              i++;
              continue;
            }
          i++;
          continue;
        }
      if (i + 1 < n && s[i + 1] == '.' && (i + 2 == n || s[i + 2] == '/'))
        {
          i += 2;
          if (i == n && out.empty ())
            out = "/";
          continue;
        }
      if (i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.' && (i + 3 == n || s[i + 3] == '/'))
        {
          if (out.empty ())
            {
              out += "/..";
              i += 3;
              continue;
            }
          out.resize (out.rfind ('/'));
          i += 3;
          if (i == n && out.empty ())
            out = "/";
          continue;
        }
      out += '/';
      i++;
    }
  if (out.empty ())
    out = "/";
  return out;
}

// The default directory of expand-file-name when none is given.
static lisp_value
buffer_default_directory (void)
{
  lisp_value dd = find_symbol_value (Qdefault_directory);
  if (!STRINGP (dd))
    return build_string ("/");
  if (SBYTES (dd) > 0 && SREF (dd, 0) == '/')
    {
      if (has_nul (dd))
        wrong_type_argument (Qfilenamep, dd);
      return dd;
    }
  lisp_value inv = Vinvocation_directory;
  lisp_value base = (STRINGP (inv) && SBYTES (inv) > 0 && SREF (inv, 0) == '/'
                     ? inv : build_string ("/"));
  return Fexpand_file_name (dd, base);
}

DEFUN ("expand-file-name", Fexpand_file_name, Sexpand_file_name, 1, 2, 0,
       doc: /* Convert filename NAME to absolute, and canonicalize it.
Second arg DEFAULT-DIRECTORY is directory to start with if NAME is relative
\(does not start with slash or tilde); both the directory name and
a directory's file name are accepted.  If DEFAULT-DIRECTORY is nil or
missing, the current buffer's value of `default-directory' is used.
"~" and "~USER" at the start stand for home directories; "." and ".."
components and doubled slashes are removed.  */)
  (lisp_value name, lisp_value default_directory)
{
  CHECK_STRING (name);
  if (has_nul (name))
    wrong_type_argument (Qfilenamep, name);

  lisp_value handler = file_name_handler (name, Qexpand_file_name);
  if (!NILP (handler))
    return string_from_handler (call3 (handler, Qexpand_file_name, name, default_directory));

  // Fast path: an absolute canonical name is its own expansion.
  std::string_view nm = bytes (name);
  if (!nm.empty () && nm[0] == '/' && canonical_p (nm))
    return name;

  if (NILP (default_directory))
    default_directory = buffer_default_directory ();
  if (!STRINGP (default_directory))
    default_directory = build_string ("/");
  if (has_nul (default_directory))
    wrong_type_argument (Qfilenamep, default_directory);

  handler = file_name_handler (default_directory, Qexpand_file_name);
  if (!NILP (handler))
    return string_from_handler (call3 (handler, Qexpand_file_name, name, default_directory));
  if (!EQ (default_directory, name)
      && !(SBYTES (default_directory) > 0 && SREF (default_directory, 0) == '/'))
    {
      default_directory = Fexpand_file_name (default_directory, Qnil);
      handler = file_name_handler (default_directory, Qexpand_file_name);
      if (!NILP (handler))
        return string_from_handler (call3 (handler, Qexpand_file_name, name,
                                           default_directory));
    }

  bool multibyte = STRING_MULTIBYTE (name);
  std::string prefix;
  // A copy: making the home directory's string may move NAME's data.
  std::string name_bytes (bytes (name));
  std::string_view rest = name_bytes;
  bool use_default = false;
  if (rest.starts_with ('~') && (rest.size () == 1 || rest[1] == '/'))
    {
      lisp_value home = build_unibyte_string (get_homedir ());
      if (multibyte && !ascii_only (home))
        home = decode_file_name (home);
      multibyte |= STRING_MULTIBYTE (home);
      prefix = bytes (home);
      rest.remove_prefix (1);
    }
  else if (rest.starts_with ('~'))
    {
      std::string after (rest.substr (1));
      const char *home = user_homedir (after.c_str ());
      if (home)
        {
          lisp_value h = build_unibyte_string (home);
          if (multibyte && !ascii_only (h))
            h = decode_file_name (h);
          prefix = bytes (h);
          rest.remove_prefix (1 + strcspn (after.c_str (), "/"));
        }
      else
        use_default = true;
    }
  else if (!rest.starts_with ('/'))
    use_default = true;

  if (use_default)
    {
      // Mixed forms: an ASCII string takes the other's form; two
      // non-ASCII strings meet as bytes.
      bool dmb = STRING_MULTIBYTE (default_directory);
      if (dmb != multibyte)
        {
          if (ascii_only (name))
            multibyte = dmb;
          else if (!ascii_only (default_directory))
            multibyte = false;
        }
      prefix = bytes (default_directory);
    }

  // The prefix loses its trailing slashes ("/" and "/x" kept), then
  // meets the rest with one slash between them.
  size_t plen = prefix.size ();
  if (!(plen == 1 && prefix[0] == '/') && !(plen == 2 && prefix[0] == '/'))
    while (plen > 0 && prefix[plen - 1] == '/')
      plen--;
  std::string full (prefix, 0, plen);
  if (!rest.empty () && rest[0] != '/' && (full.empty () || full.back () != '/'))
    full += '/';
  full.append (rest);
  if (full.empty () || full[0] != '/')
    full.insert (0, "/");
  std::string canon = canonicalize (full);
  lisp_value result = make_name (canon, multibyte);

  handler = file_name_handler (result, Qexpand_file_name);
  if (!NILP (handler))
    return string_from_handler (call3 (handler, Qexpand_file_name, result, default_directory));
  return result;
}

lisp_value
expand_and_dir_to_file (lisp_value name)
{
  lisp_value absname = Fexpand_file_name (name, Qnil);
  if (SBYTES (absname) > 1 && SREF (absname, SBYTES (absname) - 1) == '/')
    absname = Fdirectory_file_name (absname);
  return absname;
}

// ---- Substitution ----

// The byte offset where FILENAME's last "//" or "/~" restart begins (the
// character after the "/"), or 0.
static size_t
last_restart (std::string_view s)
{
  size_t start = 0;
  for (size_t i = 0; i + 1 < s.size (); i++)
    {
      if (s[i] != '/')
        continue;
      if (s[i + 1] == '/')
        start = i + 1;
      else if (s[i + 1] == '~')
        {
          std::string after (s.substr (i + 2));
          if (after.empty () || after[0] == '/' || user_homedir (after.c_str ()))
            start = i + 1;
        }
    }
  return start;
}

DEFUN ("substitute-in-file-name", Fsubstitute_in_file_name, Ssubstitute_in_file_name, 1, 1, 0,
       doc: /* Substitute environment variables referred to in FILENAME.
A "//" or "/~" inside the name starts the name afresh there; the
replacement of `$VAR' references is left to `substitute-env-in-file-name'.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value handler = file_name_handler (filename, Qsubstitute_in_file_name);
  if (!NILP (handler))
    return string_from_handler (call2 (handler, Qsubstitute_in_file_name, filename));
  size_t start = last_restart (bytes (filename));
  if (start > 0)
    filename = Fsubstring (filename, make_fixnum (string_byte_to_char (filename, start)),
                           Qnil);
  if (NILP (Ffboundp (Qsubstitute_env_in_file_name)))
    return filename;
  lisp_value v = call1 (Qsubstitute_env_in_file_name, filename);
  CHECK_STRING (v);
  if (EQ (v, filename))
    return v;
  start = last_restart (bytes (v));
  if (start > 0)
    v = Fsubstring (v, make_fixnum (string_byte_to_char (v, start)), Qnil);
  return v;
}

// ---- Registration ----

void
syms_of_fileio (void)
{
  DEFSYM (Qoperations, "operations");
  DEFSYM (Qfilenamep, "filenamep");
  DEFSYM (Qdefault_directory, "default-directory");
  DEFSYM (Qsubstitute_env_in_file_name, "substitute-env-in-file-name");
  DEFSYM (Qcopy_directory, "copy-directory");
  DEFSYM (Qdelete_directory, "delete-directory");
  DEFSYM (Qdelete_file, "delete-file");
  DEFSYM (Qdelete_by_moving_to_trash, "delete-by-moving-to-trash");
  DEFSYM (Qfile_name_history, "file-name-history");
  DEFSYM (Qlocale_coding_system, "locale-coding-system");
  DEFSYM (Qutf_8, "utf-8");
  DEFSYM (Qy_or_n_p, "y-or-n-p");
  DEFSYM (Qstdin, "stdin");
  DEFSYM (Qstdout, "stdout");
  DEFSYM (Qstderr, "stderr");

  // The operations, as handlers see them.
  DEFSYM (Qexpand_file_name, "expand-file-name");
  DEFSYM (Qsubstitute_in_file_name, "substitute-in-file-name");
  DEFSYM (Qdirectory_file_name, "directory-file-name");
  DEFSYM (Qfile_name_directory, "file-name-directory");
  DEFSYM (Qfile_name_nondirectory, "file-name-nondirectory");
  DEFSYM (Qunhandled_file_name_directory, "unhandled-file-name-directory");
  DEFSYM (Qfile_name_as_directory, "file-name-as-directory");
  DEFSYM (Qcopy_file, "copy-file");
  DEFSYM (Qmake_directory_internal, "make-directory-internal");
  DEFSYM (Qmake_directory, "make-directory");
  DEFSYM (Qdelete_file_internal, "delete-file-internal");
  DEFSYM (Qfile_name_case_insensitive_p, "file-name-case-insensitive-p");
  DEFSYM (Qrename_file, "rename-file");
  DEFSYM (Qadd_name_to_file, "add-name-to-file");
  DEFSYM (Qmake_symbolic_link, "make-symbolic-link");
  DEFSYM (Qfile_exists_p, "file-exists-p");
  DEFSYM (Qfile_executable_p, "file-executable-p");
  DEFSYM (Qfile_readable_p, "file-readable-p");
  DEFSYM (Qfile_writable_p, "file-writable-p");
  DEFSYM (Qfile_symlink_p, "file-symlink-p");
  DEFSYM (Qaccess_file, "access-file");
  DEFSYM (Qfile_directory_p, "file-directory-p");
  DEFSYM (Qfile_regular_p, "file-regular-p");
  DEFSYM (Qfile_accessible_directory_p, "file-accessible-directory-p");
  DEFSYM (Qfile_modes, "file-modes");
  DEFSYM (Qset_file_modes, "set-file-modes");
  DEFSYM (Qset_file_times, "set-file-times");
  DEFSYM (Qfile_selinux_context, "file-selinux-context");
  DEFSYM (Qset_file_selinux_context, "set-file-selinux-context");
  DEFSYM (Qfile_acl, "file-acl");
  DEFSYM (Qset_file_acl, "set-file-acl");
  DEFSYM (Qfile_newer_than_file_p, "file-newer-than-file-p");
  DEFSYM (Qfile_system_info, "file-system-info");

  DEFSYM (Qfile_error, "file-error");
  DEFSYM (Qfile_already_exists, "file-already-exists");
  DEFSYM (Qfile_date_error, "file-date-error");
  DEFSYM (Qfile_missing, "file-missing");
  DEFSYM (Qpermission_denied, "permission-denied");
  DEFSYM (Qfile_notify_error, "file-notify-error");
  DEFSYM (Qremote_file_error, "remote-file-error");
  define_error (Qfile_error, "File error", Qerror);
  define_error (Qfile_already_exists, "File already exists", Qfile_error);
  define_error (Qfile_date_error, "Cannot set file date", Qfile_error);
  define_error (Qfile_missing, "File is missing", Qfile_error);
  define_error (Qpermission_denied, "Cannot access file or directory", Qfile_error);
  define_error (Qfile_notify_error, "File notification error", Qfile_error);
  define_error (Qremote_file_error, "Remote file error", Qfile_error);

  DEFVAR_LISP ("file-name-coding-system", Vfile_name_coding_system,
               doc: /* Coding system for encoding file names.
If nil, `default-file-name-coding-system' is used.  */);
  Vfile_name_coding_system = Qnil;

  DEFVAR_LISP ("default-file-name-coding-system", Vdefault_file_name_coding_system,
               doc: /* Default coding system for encoding file names.  */);
  Vdefault_file_name_coding_system = Qnil;

  DEFVAR_LISP ("file-name-handler-alist", Vfile_name_handler_alist,
               doc: /* Alist of elements (REGEXP . HANDLER) for file names handled specially.
If a file name matches REGEXP, all I/O on that file is done by calling
HANDLER with the operation and its arguments.  */);
  Vfile_name_handler_alist = Qnil;

  DEFVAR_LISP ("set-auto-coding-function", Vset_auto_coding_function,
               doc: /* If non-nil, a function to call to decide a coding system of file.  */);
  Vset_auto_coding_function = Qnil;

  DEFVAR_LISP ("after-insert-file-functions", Vafter_insert_file_functions,
               doc: /* A list of functions to be called at the end of `insert-file-contents'.  */);
  Vafter_insert_file_functions = Qnil;

  DEFVAR_LISP ("write-region-annotate-functions", Vwrite_region_annotate_functions,
               doc: /* A list of functions to be called at the start of `write-region'.  */);
  Vwrite_region_annotate_functions = Qnil;

  DEFVAR_LISP ("write-region-post-annotation-function",
               Vwrite_region_post_annotation_function,
               doc: /* Function to call after `write-region' completes.  */);
  Vwrite_region_post_annotation_function = Qnil;

  DEFVAR_LISP ("write-region-annotations-so-far", Vwrite_region_annotations_so_far,
               doc: /* When an annotation function is called, this holds the previous annotations.  */);
  Vwrite_region_annotations_so_far = Qnil;

  DEFVAR_LISP ("inhibit-file-name-handlers", Vinhibit_file_name_handlers,
               doc: /* A list of file name handlers that temporarily should not be used.
This applies only to the operation `inhibit-file-name-operation'.  */);
  Vinhibit_file_name_handlers = Qnil;

  DEFVAR_LISP ("inhibit-file-name-operation", Vinhibit_file_name_operation,
               doc: /* The operation for which `inhibit-file-name-handlers' is applicable.  */);
  Vinhibit_file_name_operation = Qnil;

  DEFVAR_LISP ("auto-save-list-file-name", Vauto_save_list_file_name,
               doc: /* File name in which to write a list of all auto save file names.  */);
  Vauto_save_list_file_name = Qnil;

  DEFVAR_LISP ("auto-save-visited-file-name", Vauto_save_visited_file_name,
               doc: /* Non-nil says auto-save a buffer in the file it is visiting.  */);
  Vauto_save_visited_file_name = Qnil;

  DEFVAR_BOOL ("auto-save-include-big-deletions", auto_save_include_big_deletions,
               doc: /* If non-nil, auto-save even if a large part of the text is deleted.  */);
  auto_save_include_big_deletions = false;

  DEFVAR_LISP ("auto-save-hook", Vauto_save_hook,
               doc: /* Normal hook run just before auto-saving.  */);
  Vauto_save_hook = Qnil;

  DEFVAR_BOOL ("write-region-inhibit-fsync", write_region_inhibit_fsync,
               doc: /* Non-nil means don't call fsync in `write-region'.  */);
  write_region_inhibit_fsync = true;

  DEFVAR_BOOL ("delete-by-moving-to-trash", delete_by_moving_to_trash,
               doc: /* Specifies whether to use the system's trash can.  */);
  delete_by_moving_to_trash = false;

  Fset (Qfile_name_history, Qnil);

  defsubr (&Sfind_file_name_handler);
  defsubr (&Sfile_name_directory);
  defsubr (&Sfile_name_nondirectory);
  defsubr (&Sunhandled_file_name_directory);
  defsubr (&Sfile_name_as_directory);
  defsubr (&Sdirectory_name_p);
  defsubr (&Sdirectory_file_name);
  defsubr (&Sfile_name_concat);
  defsubr (&Sfile_name_absolute_p);
  defsubr (&Sexpand_file_name);
  defsubr (&Ssubstitute_in_file_name);
  defsubr (&Smake_temp_file_internal);
  defsubr (&Smake_temp_name);
  defsubr (&Scopy_file);
  defsubr (&Srename_file);
  defsubr (&Sadd_name_to_file);
  defsubr (&Smake_symbolic_link);
  defsubr (&Smake_directory_internal);
  defsubr (&Sdelete_directory_internal);
  defsubr (&Sdelete_file_internal);
  defsubr (&Sfile_name_case_insensitive_p);
  defsubr (&Sfile_exists_p);
  defsubr (&Sfile_readable_p);
  defsubr (&Sfile_executable_p);
  defsubr (&Sfile_writable_p);
  defsubr (&Saccess_file);
  defsubr (&Sfile_symlink_p);
  defsubr (&Sfile_directory_p);
  defsubr (&Sfile_accessible_directory_p);
  defsubr (&Sfile_regular_p);
  defsubr (&Sfile_modes);
  defsubr (&Sset_file_modes);
  defsubr (&Sset_file_times);
  defsubr (&Sset_default_file_modes);
  defsubr (&Sdefault_file_modes);
  defsubr (&Sfile_newer_than_file_p);
  defsubr (&Sfile_selinux_context);
  defsubr (&Sset_file_selinux_context);
  defsubr (&Sfile_acl);
  defsubr (&Sset_file_acl);
  defsubr (&Sfile_system_info);
  defsubr (&Sunix_sync);
  defsubr (&Sset_binary_mode);
}
