// STOPGAP until the file primitives (fileio.cpp) land: the least file-name
// functions and file error reporting that `load', its search and the
// start-up code need.  File names are taken as raw bytes; no file-name
// handlers exist yet.  Delete this file when the real ones are merged.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "lisp_eval/fileio_stopgap.h"

namespace {

// The working directory as a directory name (ending in "/").
std::string
current_directory (void)
{
  std::string dir;
  lisp_value dd = find_symbol_value (Qdefault_directory);
  if (STRINGP (dd) && SBYTES (dd) > 0 && SREF (dd, 0) == '/')
    dir.assign (SSDATA (dd), SBYTES (dd));
  else
    {
      char *cwd = getcwd (nullptr, 0);
      dir = cwd ? cwd : "/";
      free (cwd);
    }
  if (dir.empty () || dir.back () != '/')
    dir += '/';
  return dir;
}

std::string
home_directory (void)
{
  const char *home = getenv ("HOME");
  return home && *home == '/' ? home : "/";
}

// Remove ".", ".." and repeated slashes from the absolute name NAME,
// keeping a trailing slash.
std::string
normalize (const std::string &name)
{
  std::string out = "/";
  size_t i = 0, n = name.size ();
  bool trailing = n > 1 && name.back () == '/';
  while (i < n)
    {
      while (i < n && name[i] == '/')
        i++;
      size_t j = i;
      while (j < n && name[j] != '/')
        j++;
      std::string part = name.substr (i, j - i);
      i = j;
      if (part.empty () || part == ".")
        {
          if (i >= n && part == ".")
            trailing = true;
          continue;
        }
      if (part == "..")
        {
          if (out.size () > 1)
            out.erase (out.rfind ('/', out.size () - 2) + 1);
          if (i >= n)
            trailing = true;
          continue;
        }
      out += part;
      out += '/';
    }
  if (!trailing && out.size () > 1)
    out.pop_back ();
  return out;
}

std::string
lisp_bytes (lisp_value s)
{
  return std::string (SSDATA (s), SBYTES (s));
}

lisp_value
make_file_name (const std::string &s)
{
  return make_string (s.data (), s.size ());
}

}  // namespace

std::string
stopgap_expand_file_name (const std::string &name, const std::string *dir)
{
  std::string full;
  if (!name.empty () && name[0] == '/')
    full = name;
  else if (name == "~" || name.compare (0, 2, "~/") == 0)
    full = home_directory () + "/" + name.substr (1);
  else
    {
      std::string base = dir ? *dir : current_directory ();
      if (base.empty () || base[0] != '/')
        base = stopgap_expand_file_name (base, nullptr);
      if (base.back () != '/')
        base += '/';
      full = base + name;
    }
  return normalize (full);
}

void
report_file_errno (const char *string, lisp_value name, int errorno)
{
  lisp_value data = CONSP (name) || NILP (name) ? name : list1 (name);
  lisp_value errstring = build_string (strerror (errorno));
  data = Fcons (build_string (string), Fcons (errstring, data));
  lisp_value condition = (errorno == ENOENT ? Qfile_missing
                          : errorno == EACCES ? Qpermission_denied
                          : errorno == EEXIST ? Qfile_already_exists
                          : Qfile_error);
  xsignal (condition, data);
}

void
report_file_error (const char *string, lisp_value name)
{
  report_file_errno (string, name, errno);
}

DEFUN ("expand-file-name", Fexpand_file_name, Sexpand_file_name, 1, 2, 0,
       doc: /* Convert filename NAME to absolute, and canonicalize it.
Second arg DEFAULT-DIRECTORY is directory to start with if NAME is relative
\(does not start with slash or tilde); both the directory name and
a directory's file name are accepted.  */)
  (lisp_value name, lisp_value default_directory)
{
  CHECK_STRING (name);
  if (!NILP (default_directory) && !STRINGP (default_directory))
    default_directory = Qnil;
  std::string dir = STRINGP (default_directory) ? lisp_bytes (default_directory) : "";
  return make_file_name (stopgap_expand_file_name (lisp_bytes (name),
                                                   STRINGP (default_directory) ? &dir : nullptr));
}

DEFUN ("file-name-directory", Ffile_name_directory, Sfile_name_directory, 1, 1, 0,
       doc: /* Return the directory component in file name FILENAME.
Return nil if FILENAME does not include a directory.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  std::string s = lisp_bytes (filename);
  size_t slash = s.rfind ('/');
  if (slash == std::string::npos)
    return Qnil;
  return make_file_name (s.substr (0, slash + 1));
}

DEFUN ("file-name-nondirectory", Ffile_name_nondirectory, Sfile_name_nondirectory, 1, 1, 0,
       doc: /* Return file name FILENAME sans its directory.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  std::string s = lisp_bytes (filename);
  size_t slash = s.rfind ('/');
  return slash == std::string::npos ? filename : make_file_name (s.substr (slash + 1));
}

DEFUN ("file-name-as-directory", Ffile_name_as_directory, Sfile_name_as_directory, 1, 1, 0,
       doc: /* Return a string representing FILE interpreted as a directory.  */)
  (lisp_value file)
{
  CHECK_STRING (file);
  std::string s = lisp_bytes (file);
  if (s.empty ())
    return build_string ("./");
  if (s.back () != '/')
    s += '/';
  return make_file_name (s);
}

DEFUN ("directory-file-name", Fdirectory_file_name, Sdirectory_file_name, 1, 1, 0,
       doc: /* Return the file name of the directory named DIRECTORY.  */)
  (lisp_value directory)
{
  CHECK_STRING (directory);
  std::string s = lisp_bytes (directory);
  while (s.size () > 1 && s.back () == '/')
    s.pop_back ();
  return make_file_name (s);
}

DEFUN ("file-name-absolute-p", Ffile_name_absolute_p, Sfile_name_absolute_p, 1, 1, 0,
       doc: /* Return t if FILENAME is an absolute file name.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  const char *s = SSDATA (filename);
  return *s == '/' || (*s == '~' && (s[1] == '\0' || s[1] == '/')) ? Qt : Qnil;
}

static lisp_value
file_test (lisp_value filename, int (*test) (const char *))
{
  CHECK_STRING (filename);
  std::string name = stopgap_expand_file_name (lisp_bytes (filename), nullptr);
  return test (name.c_str ()) ? Qt : Qnil;
}

DEFUN ("file-exists-p", Ffile_exists_p, Sfile_exists_p, 1, 1, 0,
       doc: /* Return t if file FILENAME exists (whether or not you can read it).  */)
  (lisp_value filename)
{
  return file_test (filename, [] (const char *n) { return int (access (n, F_OK) == 0); });
}

DEFUN ("file-readable-p", Ffile_readable_p, Sfile_readable_p, 1, 1, 0,
       doc: /* Return t if file FILENAME exists and you can read it.  */)
  (lisp_value filename)
{
  return file_test (filename, [] (const char *n) { return int (access (n, R_OK) == 0); });
}

DEFUN ("file-directory-p", Ffile_directory_p, Sfile_directory_p, 1, 1, 0,
       doc: /* Return t if FILENAME names an existing directory.  */)
  (lisp_value filename)
{
  return file_test (filename, [] (const char *n) {
    struct stat st;
    return int (stat (n, &st) == 0 && S_ISDIR (st.st_mode));
  });
}

DEFUN ("file-regular-p", Ffile_regular_p, Sfile_regular_p, 1, 1, 0,
       doc: /* Return t if FILENAME names a regular file.  */)
  (lisp_value filename)
{
  return file_test (filename, [] (const char *n) {
    struct stat st;
    return int (stat (n, &st) == 0 && S_ISREG (st.st_mode));
  });
}

DEFUN ("file-accessible-directory-p", Ffile_accessible_directory_p,
       Sfile_accessible_directory_p, 1, 1, 0,
       doc: /* Return t if FILENAME names a directory you can open.  */)
  (lisp_value filename)
{
  return file_test (filename, [] (const char *n) {
    struct stat st;
    return int (stat (n, &st) == 0 && S_ISDIR (st.st_mode) && access (n, X_OK) == 0);
  });
}

void
syms_of_fileio_stopgap (void)
{
  DEFSYM (Qdefault_directory, "default-directory");
  DEFSYM (Qfile_error, "file-error");
  DEFSYM (Qfile_missing, "file-missing");
  DEFSYM (Qpermission_denied, "permission-denied");
  DEFSYM (Qfile_already_exists, "file-already-exists");

  define_error (Qfile_error, "File error", Qerror);
  define_error (Qfile_missing, "File is missing", Qfile_error);
  define_error (Qpermission_denied, "Cannot access file or directory", Qfile_error);
  define_error (Qfile_already_exists, "File already exists", Qfile_error);

  defsubr (&Sexpand_file_name);
  defsubr (&Sfile_name_directory);
  defsubr (&Sfile_name_nondirectory);
  defsubr (&Sfile_name_as_directory);
  defsubr (&Sdirectory_file_name);
  defsubr (&Sfile_name_absolute_p);
  defsubr (&Sfile_exists_p);
  defsubr (&Sfile_readable_p);
  defsubr (&Sfile_directory_p);
  defsubr (&Sfile_regular_p);
  defsubr (&Sfile_accessible_directory_p);
}
