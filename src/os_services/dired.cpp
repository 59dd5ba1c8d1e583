// Directory listing, the attributes of one file, file-name completion
// against a directory's entries, and the system's user and group names.
// Entries are read by their system bytes and decoded with the file-name
// coding system; attributes are taken relative to the open directory.

#include "os_services/dired.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "buffers/buffer.h"
#include "buffers/casetab.h"
#include "characters/chartab.h"
#include "coding_systems/coding.h"
#include "command_loop/minibuf.h"
#include "lisp_library/timefns.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "portability/file_ops.h"
#include "searching/search.h"

// ---- Opening and reading ----

DIR *
open_directory (lisp_value dirname, lisp_value encoded)
{
  std::string name (SSDATA (encoded), SBYTES (encoded));
  unique_fd fd (tolva_open (name.c_str (), O_RDONLY | O_DIRECTORY, 0));
  if (!fd)
    report_file_errno ("Opening directory", dirname, errno);
  DIR *d = fdopendir (fd.get ());
  if (!d)
    report_file_errno ("Opening directory", dirname, errno);
  fd.release ();   // the stream's now
  return d;
}

struct dirent *
read_dirent (DIR *dir, lisp_value dirname)
{
  for (;;)
    {
      errno = 0;
      struct dirent *dp = readdir (dir);
      if (dp || errno == 0)
        return dp;
      if (errno != EAGAIN && errno != EINTR)
        report_file_errno ("Reading directory", dirname, errno);
      maybe_quit ();
    }
}

// ---- Entry names ----

// Decodes entry names.  Most names are plain ASCII; when the file-name
// coding system keeps ASCII as it is, such a name is made directly in the
// form the decoder would give, which keeps long listings cheap.
struct name_decoder
{
  bool ascii_direct = false;
  bool ascii_multibyte = false;

  name_decoder ()
  {
    lisp_value probe = decode_file_name (build_unibyte_string ("a"));
    ascii_direct = SBYTES (probe) == 1 && SREF (probe, 0) == 'a';
    ascii_multibyte = STRING_MULTIBYTE (probe);
  }

  lisp_value operator() (const char *name, size_t len) const
  {
    if (ascii_direct)
      {
        size_t i = 0;
        // A carriage return may be taken for a line end by the decoder.
        while (i < len && (unsigned char) name[i] < 0x80 && name[i] != '\r')
          i++;
        if (i == len)
          return make_specified_string (name, len, len, ascii_multibyte);
      }
    return decode_file_name (make_unibyte_string (name, len));
  }
};

// ---- Attributes ----

// A user or group name from the system's databases, decoded with the
// locale's coding system when one is set.
static lisp_value
id_name (const char *name)
{
  lisp_value s = build_unibyte_string (name);
  lisp_value coding = find_symbol_value (Qlocale_coding_system);
  if (!BASE_EQ (coding, Qunbound) && !NILP (coding) && !NILP (Fcoding_system_p (coding)))
    return code_convert_string_norecord (s, coding, false);
  return decode_file_name (s);
}

lisp_value
file_attributes (int fd, const char *name, lisp_value filename, lisp_value id_format)
{
  struct stat s;
  if (tolva_fstatat (fd, name, &s, AT_SYMLINK_NOFOLLOW) != 0)
    {
      file_attribute_errno (filename, errno);
      return Qnil;
    }

  lisp_value type = S_ISDIR (s.st_mode) ? Qt : Qnil;
  if (S_ISLNK (s.st_mode))
    {
      type = check_tolva_readlinkat (fd, filename, name);
      // The link went away or changed into something else meanwhile.
      if (NILP (type))
        return Qnil;
    }

  bool names = !NILP (id_format) && !EQ (id_format, Qinteger);
  lisp_value uid = Qnil, gid = Qnil;
  if (names)
    {
      // Copy the names: the next database call reuses the storage.
      if (struct passwd *pw = getpwuid (s.st_uid))
        uid = id_name (std::string (pw->pw_name).c_str ());
      if (struct group *gr = getgrgid (s.st_gid))
        gid = id_name (std::string (gr->gr_name).c_str ());
    }
  if (NILP (uid))
    uid = make_uint (s.st_uid);
  if (NILP (gid))
    gid = make_uint (s.st_gid);

  char modes[12];
  filemodestring (&s, modes);
  lisp_value atime = make_lisp_time (s.st_atim);
  lisp_value mtime = make_lisp_time (s.st_mtim);
  lisp_value ctime = make_lisp_time (s.st_ctim);
  lisp_value size = make_int (s.st_size);
  lisp_value modestr = make_unibyte_string (modes, 10);
  lisp_value inode = make_uint (s.st_ino);
  return listn (12, type, make_uint (s.st_nlink), uid, gid, atime, mtime, ctime, size,
                modestr, Qt, inode, make_uint (s.st_dev));
}

DEFUN ("file-attributes-lessp", Ffile_attributes_lessp, Sfile_attributes_lessp, 2, 2, 0,
       doc: /* Return t if first arg file attributes list is less than second.
Comparison is in lexicographic order and case is significant.  */)
  (lisp_value f1, lisp_value f2)
{
  return Fstring_lessp (Fcar (f1), Fcar (f2));
}

// Sort LIST in place by `string-lessp' of its elements, or of their cars
// with BY_CAR.  The comparison allocates nothing, so no collection can
// happen while the elements sit in the native vector.
static lisp_value
sort_names (lisp_value list, bool by_car)
{
  std::vector<lisp_value> v;
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    v.push_back (XCAR (tail));
  auto key = [by_car] (lisp_value x) { return by_car ? XCAR (x) : x; };
  std::stable_sort (v.begin (), v.end (), [&] (lisp_value a, lisp_value b) {
    return !NILP (Fstring_lessp (key (a), key (b)));
  });
  lisp_value tail = list;
  for (lisp_value x : v)
    {
      XSETCAR (tail, x);
      tail = XCDR (tail);
    }
  return list;
}

// ---- Listing ----

// The entries of DIRECTORY (already expanded), as `directory-files' or,
// with ATTRS, `directory-files-and-attributes' returns them.
static lisp_value
directory_files_internal (lisp_value directory, lisp_value full, lisp_value match,
                          lisp_value nosort, bool attrs, lisp_value id_format,
                          lisp_value count)
{
  if (!NILP (count) && NILP (Fnatnump (count)))
    wrong_type_argument (Qwholenump, count);
  if (!NILP (match))
    CHECK_STRING (match);
  // A bignum count is more entries than any directory holds.
  intmax_t limit = FIXNUMP (count) ? XFIXNUM (count) : -1;

  lisp_value dirfilename = Fdirectory_file_name (directory);
  lisp_value encoded_dir = encode_file_name (dirfilename);
  dir_stream dir (open_directory (dirfilename, encoded_dir));

  if (!NILP (full) && !STRING_MULTIBYTE (directory))
    directory = decode_file_name (directory);
  bool needsep = SBYTES (directory) == 0 || SREF (directory, SBYTES (directory) - 1) != '/';
  lisp_value separator = build_string ("/");

  name_decoder decode;
  lisp_value list = Qnil;
  intmax_t collected = 0;
  for (;;)
    {
      if (limit >= 0 && collected >= limit)
        break;
      struct dirent *dp = read_dirent (dir.dir, directory);
      if (!dp)
        break;
      lisp_value name = decode (dp->d_name, strlen (dp->d_name));
      maybe_quit ();
      if (!NILP (match) && fast_string_match_internal (match, name, Qnil) < 0)
        continue;
      lisp_value fileattrs = Qnil;
      if (attrs)
        {
          fileattrs = file_attributes (dir.fd (), dp->d_name, directory, id_format);
          if (NILP (fileattrs))
            continue;
        }
      lisp_value element = name;
      if (!NILP (full))
        {
          lisp_value parts[] = { directory, separator, name };
          if (!needsep)
            parts[1] = name;
          element = Fconcat (needsep ? 3 : 2, parts);
        }
      list = Fcons (attrs ? Fcons (element, fileattrs) : element, list);
      collected++;
    }

  if (!NILP (nosort))
    return list;
  return sort_names (Fnreverse (list), attrs);
}

DEFUN ("directory-files", Fdirectory_files, Sdirectory_files, 1, 5, 0,
       doc: /* Return a list of names of files in DIRECTORY.
If FULL is non-nil, return absolute file names.  Otherwise return names
that are relative to the specified directory.
If MATCH is non-nil, mention only file names whose non-directory part
matches the regexp MATCH.
If NOSORT is non-nil, the list is not sorted--its order is unpredictable.
 Otherwise, the list returned is sorted with `string-lessp'.
If COUNT is non-nil and a natural number, the function will return
 COUNT number of file names (if so many are present).  */)
  (lisp_value directory, lisp_value full, lisp_value match, lisp_value nosort,
   lisp_value count)
{
  CHECK_STRING (directory);
  directory = Fexpand_file_name (directory, Qnil);
  lisp_value handler = file_name_handler (directory, Qdirectory_files);
  if (!NILP (handler))
    {
      lisp_value args[] = { handler, Qdirectory_files, directory, full, match, nosort, count };
      return Ffuncall (7, args);
    }
  return directory_files_internal (directory, full, match, nosort, false, Qnil, count);
}

DEFUN ("directory-files-and-attributes", Fdirectory_files_and_attributes,
       Sdirectory_files_and_attributes, 1, 6, 0,
       doc: /* Return a list of names of files and their attributes in DIRECTORY.
Value is a list of the form:

  ((FILE1 . FILE1-ATTRS) (FILE2 . FILE2-ATTRS) ...)

where each FILEn-ATTRS is the attributes of FILEn as returned
by `file-attributes'.
FULL, MATCH, NOSORT and COUNT are as for `directory-files'; ID-FORMAT
is as for `file-attributes'.  */)
  (lisp_value directory, lisp_value full, lisp_value match, lisp_value nosort,
   lisp_value id_format, lisp_value count)
{
  CHECK_STRING (directory);
  directory = Fexpand_file_name (directory, Qnil);
  lisp_value handler = file_name_handler (directory, Qdirectory_files_and_attributes);
  if (!NILP (handler))
    {
      lisp_value args[] = { handler, Qdirectory_files_and_attributes, directory, full,
                            match, nosort, id_format, count };
      return Ffuncall (8, args);
    }
  return directory_files_internal (directory, full, match, nosort, true, id_format, count);
}

// ---- One file's attributes ----

static lisp_value
expand_quietly (lisp_value filename)
{
  return Fexpand_file_name (filename, Qnil);
}

static lisp_value
nil_on_error (lisp_value)
{
  return Qnil;
}

DEFUN ("file-attributes", Ffile_attributes, Sfile_attributes, 1, 2, 0,
       doc: /* Return a list of attributes of file FILENAME.
Value is nil if specified file does not exist.

ID-FORMAT specifies the preferred format of attributes uid and gid (see
below) - valid values are `string' and `integer'.  The latter is the
default.

Elements of the attribute list are:
 0. t for directory, string (name linked to) for symbolic link, or nil.
 1. Number of links to file.
 2. File uid as a string or (if ID-FORMAT is `integer' or a string value
  cannot be looked up) as an integer.
 3. File gid, likewise.
 4. Last access time, in the style of `current-time'.
 5. Last modification time, likewise.
 6. Last status change time, likewise.
 7. Size in bytes, as an integer.
 8. File modes, as a string of ten letters or dashes as in ls -l.
 9. An unspecified value, present only for backward compatibility.
10. inode number, as a nonnegative integer.
11. Filesystem device identifier, as an integer.  */)
  (lisp_value filename, lisp_value id_format)
{
  CHECK_STRING (filename);
  filename = internal_condition_case_1 (expand_quietly, filename, Qt, nil_on_error);
  if (!STRINGP (filename))
    return Qnil;
  lisp_value handler = file_name_handler (filename, Qfile_attributes);
  if (!NILP (handler))
    {
      // Handlers written for one argument keep working.
      if (NILP (id_format))
        return call2 (handler, Qfile_attributes, filename);
      return call3 (handler, Qfile_attributes, filename, id_format);
    }
  lisp_value encoded = encode_file_name (filename);
  std::string name (SSDATA (encoded), SBYTES (encoded));
  if (name.find ('\0') != std::string::npos)
    return Qnil;
  return file_attributes (AT_FDCWD, name.c_str (), filename, id_format);
}

// ---- Completion ----

// How many of the first LEN bytes of S1 and S2 agree: -1 when all do.
// Ignoring case, each byte is first mapped through the current buffer's
// case-canonicalising table.
static ptrdiff_t
scmp (const unsigned char *s1, const unsigned char *s2, ptrdiff_t len)
{
  ptrdiff_t i = 0;
  if (completion_ignore_case)
    {
      lisp_value canon = current_buffer->case_canon_table;
      for (; i < len; i++)
        {
          int c1 = s1[i], c2 = s2[i];
          if (c1 == c2)
            continue;
          if (!CHAR_TABLE_P (canon))
            break;
          lisp_value m1 = char_table_ref (canon, c1), m2 = char_table_ref (canon, c2);
          int k1 = FIXNUMP (m1) ? int (XFIXNUM (m1)) : c1;
          int k2 = FIXNUMP (m2) ? int (XFIXNUM (m2)) : c2;
          if (k1 != k2)
            break;
        }
    }
  else
    while (i < len && s1[i] == s2[i])
      i++;
  return i == len ? -1 : i;
}

// Whether the entry NAME of the directory open at FD is a directory,
// judged by following it: NAME followed by "/" must be accessible.
static bool
file_name_completion_dirp (int fd, const struct dirent *dp)
{
  switch (dp->d_type)
    {
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN:
      {
        std::string withslash (dp->d_name);
        withslash += '/';
        return sys_faccessat (fd, withslash.c_str (), F_OK, AT_EACCESS) == 0;
      }
    default:
      return false;
    }
}

// Whether the entry (system bytes D, LEN long) ends with one of the
// ignored extensions for its kind.
static bool
ignored_extension_p (const char *d, ptrdiff_t len, bool directoryp)
{
  for (lisp_value tail = Vcompletion_ignored_extensions; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      if (!STRINGP (elt))
        continue;
      ptrdiff_t elt_len = SBYTES (elt);
      bool dir_entry = elt_len > 0 && SREF (elt, elt_len - 1) == '/';
      if (dir_entry != directoryp)
        continue;
      if (directoryp)
        {
          // "/" alone would match every directory.
          if (elt_len <= 1)
            continue;
          elt_len--;
        }
      if (elt_len > len)
        continue;
      if (scmp (reinterpret_cast<const unsigned char *> (d) + len - elt_len, SDATA (elt),
                elt_len) < 0)
        return true;
    }
  return false;
}

// Whether FILE-NAME-CODING-SYSTEM decomposes characters, so that names
// must be compared decoded as well.
static bool
check_decoded_p (void)
{
  lisp_value coding = !NILP (Vfile_name_coding_system) ? Vfile_name_coding_system
                      : Vdefault_file_name_coding_system;
  if (NILP (coding) || NILP (Fcoding_system_p (coding)))
    return false;
  return !NILP (Fplist_get (Fcoding_system_plist (coding), Qdecomposed_characters, Qnil));
}

static lisp_value
file_name_completion (lisp_value file, lisp_value dirname, bool all_flag,
                      lisp_value predicate)
{
  CHECK_STRING (file);
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qdefault_directory, dirname);

  bool check_decoded = check_decoded_p ();
  if (check_decoded && STRING_MULTIBYTE (file))
    file = decode_file_name (encode_file_name (file));
  lisp_value encfile = encode_file_name (file);
  // A copy: entry names and their decoding allocate.
  std::string enc (SSDATA (encfile), SBYTES (encfile));
  ptrdiff_t enclen = enc.size ();
  lisp_value dirfilename = Fdirectory_file_name (dirname);
  lisp_value encoded_dir = encode_file_name (dirfilename);
  dir_stream dir (open_directory (dirfilename, encoded_dir));

  bool fold = completion_ignore_case;
  name_decoder decode;
  lisp_value bestmatch = Qnil;
  ptrdiff_t bestmatchsize = 0;
  int matchcount = 0;
  // True while only excludable names have been seen.
  bool includeall = true;
  lisp_value canon = standard_canon_table ();

  for (;;)
    {
      struct dirent *dp = read_dirent (dir.dir, dirname);
      if (!dp)
        break;
      ptrdiff_t len = strlen (dp->d_name);
      maybe_quit ();
      if (len < enclen
          || (!fold && scmp (reinterpret_cast<const unsigned char *> (dp->d_name),
                             reinterpret_cast<const unsigned char *> (enc.data ()), enclen) >= 0))
        continue;
      lisp_value name = decode (dp->d_name, len);
      if (fold && !completion_begins_with (name, file, true))
        continue;

      bool directoryp = file_name_completion_dirp (dir.fd (), dp);
      if (!all_flag)
        {
          bool excludable;
          if (strcmp (dp->d_name, ".") == 0 || strcmp (dp->d_name, "..") == 0)
            excludable = true;
          else
            excludable = len > enclen && ignored_extension_p (dp->d_name, len, directoryp);
          if (includeall && !excludable)
            {
              // The first name worth having: forget the excludable ones.
              includeall = false;
              bestmatch = Qnil;
              bestmatchsize = 0;
              matchcount = 0;
            }
          else if (!includeall && excludable)
            continue;
        }

      bool regexp_ok = true;
      for (lisp_value tail = Vcompletion_regexp_list; CONSP (tail); tail = XCDR (tail))
        {
          lisp_value re = XCAR (tail);
          if (!STRINGP (re))
            continue;
          if (fast_string_match_internal (re, name, fold ? canon : Qnil) < 0)
            {
              regexp_ok = false;
              break;
            }
        }
      if (!regexp_ok)
        continue;

      if (directoryp)
        name = Ffile_name_as_directory (name);
      if (!NILP (predicate) && NILP (call1 (predicate, name)))
        continue;
      if (check_decoded && !completion_begins_with (name, file, fold))
        continue;

      if (matchcount < 2)
        matchcount++;
      if (all_flag)
        bestmatch = Fcons (name, bestmatch);
      else if (NILP (bestmatch))
        {
          bestmatch = name;
          bestmatchsize = SCHARS (name);
        }
      else
        {
          ptrdiff_t compare = std::min (bestmatchsize, SCHARS (name));
          ptrdiff_t matchsize = completion_common_prefix (bestmatch, name, compare, fold);
          if (fold)
            {
              // Prefer an exact match, then one that keeps FILE's case.
              bool name_exact = matchsize == SCHARS (name);
              bool best_exact = matchsize + (directoryp ? 1 : 0) == SCHARS (bestmatch);
              if ((name_exact && matchsize + (directoryp ? 1 : 0) < SCHARS (bestmatch))
                  || (name_exact == best_exact && completion_begins_with (name, file, false)
                      && !completion_begins_with (bestmatch, file, false)))
                bestmatch = name;
            }
          bestmatchsize = matchsize;
          if (matchsize <= SCHARS (file) && !includeall && (!fold || matchsize == 0)
              && matchcount > 1)
            break;
        }
    }

  unbind_to (count, Qnil);
  if (all_flag || NILP (bestmatch))
    return bestmatch;
  if (matchcount == 1 && bestmatchsize == SCHARS (file)
      && completion_begins_with (bestmatch, file, false) && SCHARS (bestmatch) == SCHARS (file))
    return Qt;
  return Fsubstring (bestmatch, make_fixnum (0), make_fixnum (bestmatchsize));
}

DEFUN ("file-name-completion", Ffile_name_completion, Sfile_name_completion, 2, 3, 0,
       doc: /* Complete file name FILE in directory DIRECTORY.
Returns the longest string common to all file names in DIRECTORY that
start with FILE.  If there is only one and FILE matches it exactly,
returns t.  Returns nil if DIRECTORY contains no name starting with FILE.

If PREDICATE is non-nil, call PREDICATE with each possible completion
\(in absolute form) and list only those for which it returns non-nil.

This function ignores some of the possible completions as determined
by the variables `completion-regexp-list' and
`completion-ignored-extensions', which see.  */)
  (lisp_value file, lisp_value directory, lisp_value predicate)
{
  CHECK_STRING (file);
  directory = Fexpand_file_name (directory, Qnil);
  lisp_value handler = file_name_handler_2 (directory, file, Qfile_name_completion);
  if (!NILP (handler))
    return call4 (handler, Qfile_name_completion, file, directory, predicate);
  return file_name_completion (file, directory, false, predicate);
}

DEFUN ("file-name-all-completions", Ffile_name_all_completions,
       Sfile_name_all_completions, 2, 2, 0,
       doc: /* Return a list of all completions of file name FILE in directory DIRECTORY.
These are all file names in directory DIRECTORY which begin with FILE.  */)
  (lisp_value file, lisp_value directory)
{
  CHECK_STRING (file);
  directory = Fexpand_file_name (directory, Qnil);
  lisp_value handler = file_name_handler_2 (directory, file, Qfile_name_all_completions);
  if (!NILP (handler))
    return call3 (handler, Qfile_name_all_completions, file, directory);
  return file_name_completion (file, directory, true, Qnil);
}

// ---- Users and groups ----

DEFUN ("system-users", Fsystem_users, Ssystem_users, 0, 0, 0,
       doc: /* Return a list of user names currently registered in the system.
If we don't know how to determine that on this platform, just
return a list with one element, taken from `user-real-login-name'.  */)
  (void)
{
  std::vector<std::string> names;
  setpwent ();
  while (struct passwd *pw = getpwent ())
    names.emplace_back (pw->pw_name);
  endpwent ();
  lisp_value users = Qnil;
  for (const std::string &n : names)
    users = Fcons (id_name (n.c_str ()), users);
  if (NILP (users))
    users = list1 (Vuser_real_login_name);
  return users;
}

DEFUN ("system-groups", Fsystem_groups, Ssystem_groups, 0, 0, 0,
       doc: /* Return a list of user group names currently registered in the system.
The value may be nil if not supported on this platform.  */)
  (void)
{
  std::vector<std::string> names;
  setgrent ();
  while (struct group *gr = getgrent ())
    names.emplace_back (gr->gr_name);
  endgrent ();
  lisp_value groups = Qnil;
  for (const std::string &n : names)
    groups = Fcons (id_name (n.c_str ()), groups);
  return groups;
}

// ---- Registration ----

void
syms_of_dired (void)
{
  DEFSYM (Qdirectory_files, "directory-files");
  DEFSYM (Qdirectory_files_and_attributes, "directory-files-and-attributes");
  DEFSYM (Qfile_name_completion, "file-name-completion");
  DEFSYM (Qfile_name_all_completions, "file-name-all-completions");
  DEFSYM (Qfile_attributes, "file-attributes");
  DEFSYM (Qfile_attributes_lessp, "file-attributes-lessp");
  DEFSYM (Qdefault_directory, "default-directory");
  DEFSYM (Qdecomposed_characters, "decomposed-characters");

  defsubr (&Sdirectory_files);
  defsubr (&Sdirectory_files_and_attributes);
  defsubr (&Sfile_name_completion);
  defsubr (&Sfile_name_all_completions);
  defsubr (&Sfile_attributes);
  defsubr (&Sfile_attributes_lessp);
  defsubr (&Ssystem_users);
  defsubr (&Ssystem_groups);

  DEFVAR_LISP ("completion-ignored-extensions", Vcompletion_ignored_extensions,
               doc: /* Completion ignores file names ending in any string in this list.
It does not ignore them if all possible completions end in one of
these strings or when displaying a list of completions.
It ignores directory names if they match any string in this list which
ends in a slash.  */);
  Vcompletion_ignored_extensions = Qnil;
}
