// Operations on one file: copying, renaming, linking, creating and
// deleting, access and type tests, modes, times, ACLs and file-system
// usage.  Each primitive expands its names, offers the operation to a
// file-name handler, and only then encodes the names for the system.

#include "os_services/fileio.h"
#include "os_services/fileio_replace.h"

#include <acl/libacl.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <linux/magic.h>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "lisp_library/fns_misc.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/held_bytes.h"
#include "os_services/sysdep_io.h"
#include "portability/c_ctype.h"
#include "portability/file_ops.h"
#include "portability/permissions.h"
#include "portability/tempname.h"
#include "portability/unique_fd.h"

// The umask, as read at start-up and set by `set-default-file-modes'.
static mode_t realmask;

// True while the auto-save directory is being made (mode 0700).
bool auto_saving_dir_umask;

// ---- Helpers ----

// The system's bytes of the Lisp file name NAME; a NUL inside cannot
// name a file.
static std::string
encoded (lisp_value name)
{
  lisp_value e = encode_file_name (name);
  if (memchr (SDATA (e), 0, SBYTES (e)))
    wrong_type_argument (Qfilenamep, name);
  return std::string (SSDATA (e), SBYTES (e));
}

static lisp_value
expand (lisp_value name)
{
  return Fexpand_file_name (name, Qnil);
}

static bool
ends_in_slash (lisp_value name)
{
  return SBYTES (name) > 0 && SREF (name, SBYTES (name) - 1) == '/';
}

// The target of a copy, rename or link: in NEWNAME's directory under
// SOURCE's last component when NEWNAME ends in "/", else NEWNAME.
static lisp_value
target_name (lisp_value source, lisp_value newname)
{
  if (ends_in_slash (newname))
    return Fexpand_file_name (Ffile_name_nondirectory (source), newname);
  return expand (newname);
}

bool
file_access_p (const char *file, int mode)
{
  return sys_faccessat (AT_FDCWD, file, mode, AT_EACCESS) == 0;
}

// Signal unless ABSNAME may be overwritten: a directory never; an existing
// file only after a yes when INTERACTIVE.  Returns when nothing is there.
void
barf_or_query_if_file_exists (lisp_value absname, bool known_to_exist,
                              const char *querystring, bool interactive, bool quick)
{
  if (!known_to_exist)
    {
      struct stat st;
      std::string enc = encoded (absname);
      if (tolva_fstatat (AT_FDCWD, enc.c_str (), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
      if (S_ISDIR (st.st_mode))
        xsignal2 (Qfile_error, build_string ("File is a directory"), absname);
    }
  if (interactive)
    {
      lisp_value fmt[] = { build_string ("File %s already exists; %s anyway? "), absname,
                           build_string (querystring) };
      lisp_value prompt = Fformat (3, fmt);
      lisp_value yes = quick ? call1 (Qy_or_n_p, prompt) : do_yes_or_no_p (prompt);
      if (!NILP (yes))
        return;
    }
  xsignal2 (Qfile_already_exists, build_string ("File already exists"), absname);
}

// Make the new name NAME (encoded ENC) by MAKE, which returns 0 or sets
// errno.  When NAME exists and OK_IF_ALREADY_EXISTS allows it (asking
// QUERYSTRING first when it is a number), remove NAME and try once more.
// Returns whether the name was made; errno tells why not.
template <typename Make>
static bool
make_name_replacing (Make make, lisp_value name, const std::string &enc,
                     lisp_value ok_if_already_exists, const char *querystring)
{
  if (make () == 0)
    return true;
  if (errno != EEXIST)
    return false;
  if (NILP (ok_if_already_exists) || FIXNUMP (ok_if_already_exists))
    barf_or_query_if_file_exists (name, true, querystring, FIXNUMP (ok_if_already_exists),
                                  false);
  unlink (enc.c_str ());
  return make () == 0;
}

// ---- Copying ----

// Largest piece handed to copy_file_range at once.
constexpr off_t COPY_RANGE_MAX = INT64_MAX - (off_t (1) << 30) + 1;
// Buffer of the read-and-write fallback.
constexpr size_t COPY_BUFFER = 16384;

// Copy SIZE bytes of IFD to OFD from their current offsets: in the kernel
// while it can, then by reads and writes.  Returns the bytes written;
// signals "Read error" or "Write error".
static off_t
copy_contents (int ifd, int ofd, off_t size, lisp_value file, lisp_value newname)
{
  off_t done = 0;
  maybe_quit ();
  while (done < size)
    {
      ssize_t n = copy_file_range (ifd, nullptr, ofd, nullptr,
                                   size_t (std::min (size - done, COPY_RANGE_MAX)), 0);
      if (n <= 0)
        break;
      done += n;
      maybe_quit ();
    }
  char buf[COPY_BUFFER];
  for (;;)
    {
      ptrdiff_t n = tolva_read_quit (ifd, buf, sizeof buf);
      if (n < 0)
        report_file_error ("Read error", file);
      if (n == 0)
        break;
      if (tolva_write_quit (ofd, buf, n) != n)
        report_file_error ("Write error", newname);
      done += n;
    }
  return done;
}

// Whether the open target OFD (status OST, real name REAL) may be
// replaced by a new file renamed over it without anything but its
// contents changing: a regular file with one link, ours, with no extended
// attribute beyond the POSIX ACLs that are copied anyway.
bool
replaceable_p (int ofd, const struct stat &ost)
{
  if (!S_ISREG (ost.st_mode) || ost.st_nlink != 1 || ost.st_uid != geteuid ())
    return false;
  char names[4096];
  ssize_t len = flistxattr (ofd, names, sizeof names);
  if (len < 0)
    return errno == ENOTSUP;
  for (ssize_t i = 0; i < len; i += strlen (names + i) + 1)
    if (strcmp (names + i, "system.posix_acl_access") != 0
        && strcmp (names + i, "system.posix_acl_default") != 0)
      return false;
  return true;
}

// ---- Replacement files ----

// A replacement file's name: this prefix, the host, the process id and six
// random characters, each part after a dot.  The random part has no dot,
// so the name parses from either end.
constexpr char REPLACEMENT_PREFIX[] = ".#-tolva.";
constexpr size_t REPLACEMENT_RANDOM = 6;

// This host's name as replacement file names carry it: bytes other than
// letters, digits, dots, hyphens and underscores (none in a proper host
// name) become underscores, so that it is one harmless file name part.
static std::string
replacement_host (void)
{
  char buf[256];
  if (gethostname (buf, sizeof buf - 1) != 0)
    return "_";
  buf[sizeof buf - 1] = '\0';
  std::string host (buf);
  for (char &c : host)
    if (!(c_isalnum (c) || c == '.' || c == '-' || c == '_'))
      c = '_';
  return host.empty () ? "_" : host;
}

// The process id in NAME when it is a replacement file's name made on
// HOST; 0 otherwise.
static pid_t
replacement_owner (std::string_view name, const std::string &host)
{
  constexpr size_t plen = sizeof REPLACEMENT_PREFIX - 1;
  if (name.substr (0, plen) != REPLACEMENT_PREFIX)
    return 0;
  name.remove_prefix (plen);
  if (name.substr (0, host.size ()) != host || name.size () <= host.size ()
      || name[host.size ()] != '.')
    return 0;
  name.remove_prefix (host.size () + 1);
  // PID "." RANDOM, with no other dot: else the host was a longer one.
  size_t dot = name.find ('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9
      || name.size () - dot - 1 != REPLACEMENT_RANDOM
      || name.find ('.', dot + 1) != std::string_view::npos)
    return 0;
  pid_t pid = 0;
  for (size_t i = 0; i < dot; i++)
    {
      if (!c_isdigit (name[i]))
        return 0;
      pid = pid * 10 + (name[i] - '0');
    }
  return pid;
}

struct dir_closer
{
  void operator() (DIR *d) const { closedir (d); }
};

void
remove_dead_replacements (const std::string &dir)
{
  std::unique_ptr<DIR, dir_closer> d (opendir (dir.empty () ? "." : dir.c_str ()));
  if (!d)
    return;
  const std::string host = replacement_host ();
  const pid_t self = getpid ();
  while (struct dirent *e = readdir (d.get ()))
    {
      pid_t pid = replacement_owner (e->d_name, host);
      // A live process, or one that is not ours to signal, keeps its file.
      if (pid <= 0 || pid == self || kill (pid, 0) == 0 || errno != ESRCH)
        continue;
      struct stat st;
      if (fstatat (dirfd (d.get ()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
          && S_ISREG (st.st_mode) && st.st_uid == geteuid ())
        unlinkat (dirfd (d.get ()), e->d_name, 0);
    }
}

// A new file beside the target for a replacement write, already given the
// target's group, mode and ACL.  Its name is in TMPNAME; -1 when it could
// not be made ready (nothing is left behind then).
int
make_replacement (const std::string &real, int ofd, const struct stat &ost, std::string &tmpname)
{
  size_t slash = real.rfind ('/');
  std::string dir = real.substr (0, slash + 1);
  remove_dead_replacements (dir);
  tmpname = (dir + REPLACEMENT_PREFIX + replacement_host () + '.' + std::to_string (getpid ())
             + '.' + std::string (REPLACEMENT_RANDOM, 'X'));
  unique_fd tfd (gen_tempname (tmpname.data (), 0, O_CLOEXEC, GT_FILE));
  if (!tfd)
    return -1;
  if ((ost.st_gid != getegid () && fchown (tfd.get (), -1, ost.st_gid) != 0)
      || qcopy_acl (real.c_str (), ofd, tmpname.c_str (), tfd.get (), ost.st_mode & 07777) != 0)
    {
      unlink (tmpname.c_str ());
      return -1;
    }
  return tfd.release ();
}

// Removes a replacement file unless it was renamed into place, or a new
// file unless it got its contents.
struct replacement_guard
{
  std::string name;
  bool armed = false;
  ~replacement_guard () { if (armed) unlink (name.c_str ()); }
};

DEFUN ("copy-file", Fcopy_file, Scopy_file, 2, 6,
       "fCopy file: \nGCopy %s to file: \np\nP",
       doc: /* Copy FILE to NEWNAME.  Both args must be strings.
If NEWNAME is a directory name, copy FILE to a like-named file under it.
Signal a `file-already-exists' error if file NEWNAME already exists,
unless a third argument OK-IF-ALREADY-EXISTS is supplied and non-nil.
An integer OK-IF-ALREADY-EXISTS asks the user for confirmation.
Fourth arg KEEP-TIME non-nil gives the new file the old file's times.
Fifth arg PRESERVE-UID-GID non-nil gives it the old file's owner and group.
Sixth arg PRESERVE-PERMISSIONS non-nil copies the permissions and ACL.
An existing regular NEWNAME is replaced by a new file renamed over it
when it can be, so that it is never left half-written.  */)
  (lisp_value file, lisp_value newname, lisp_value ok_if_already_exists,
   lisp_value keep_time, lisp_value preserve_uid_gid, lisp_value preserve_permissions)
{
  CHECK_STRING (file);
  file = expand (file);
  CHECK_STRING (newname);
  newname = target_name (file, newname);
  lisp_value handler = file_name_handler_2 (file, newname, Qcopy_file);
  if (!NILP (handler))
    {
      lisp_value args[] = { handler, Qcopy_file, file, newname, ok_if_already_exists,
                            keep_time, preserve_uid_gid, preserve_permissions };
      return Ffuncall (8, args);
    }
  std::string enc_file = encoded (file), enc_new = encoded (newname);

  unique_fd in (tolva_open (enc_file.c_str (), O_RDONLY | O_NONBLOCK, 0));
  if (in.get () < 0)
    report_file_error ("Opening input file", file);
  struct stat st;
  if (sys_fstat (in.get (), &st) != 0)
    report_file_error ("Input file status", file);
  if (!S_ISREG (st.st_mode))
    report_file_errno ("Non-regular file", file, S_ISDIR (st.st_mode) ? EISDIR : EINVAL);

  mode_t new_mask = !NILP (preserve_uid_gid) ? st.st_mode & 0700 : 0777;
  unique_fd out (tolva_open (enc_new.c_str (), O_WRONLY | O_CREAT | O_EXCL, new_mask));
  // A file made here is removed if the copy fails.
  replacement_guard made;
  if (out.get () >= 0)
    {
      made.name = enc_new;
      made.armed = true;
    }
  bool already_exists = false;
  if (out.get () < 0 && errno == EEXIST)
    {
      if (NILP (ok_if_already_exists) || FIXNUMP (ok_if_already_exists))
        barf_or_query_if_file_exists (newname, true, "copy to it",
                                      FIXNUMP (ok_if_already_exists), false);
      already_exists = true;
      out.reset (tolva_open (enc_new.c_str (), O_WRONLY, 0));
    }
  if (out.get () < 0)
    report_file_error ("Opening output file", newname);

  off_t old_size = 0;
  struct stat ost;
  replacement_guard repl;
  unique_fd target;   // the target itself while a replacement is written
  if (already_exists)
    {
      if (sys_fstat (out.get (), &ost) != 0)
        report_file_error ("Output file status", newname);
      if (st.st_dev == ost.st_dev && st.st_ino == ost.st_ino)
        report_file_errno ("Input and output files are the same", list2 (file, newname), 0);
      if (S_ISREG (ost.st_mode))
        old_size = ost.st_size;

      // Write a new file and rename it over the target, so that a failure
      // or a kill part-way never leaves new head and old tail.
      char *real = replaceable_p (out.get (), ost) ? realpath (enc_new.c_str (), nullptr) : nullptr;
      if (real)
        {
          std::string realname (real);
          free (real);
          int tfd = make_replacement (realname, out.get (), ost, repl.name);
          if (tfd >= 0)
            {
              repl.armed = true;
              target = std::move (out);
              out.reset (tfd);
              old_size = 0;
              enc_new = realname;
            }
        }
    }

  // Written in place, the target keeps its old contents unless there is
  // room for the new ones.
  if (old_size > 0 && tolva_reserve (out.get (), st.st_size) != 0)
    report_file_error ("Write error", newname);
  off_t written = copy_contents (in.get (), out.get (), st.st_size, file, newname);
  if (written < old_size && ftruncate (out.get (), written) != 0)
    report_file_error ("Truncating output file", newname);

  // Permissions.
  mode_t preserved = st.st_mode & 07777;
  mode_t default_mode = st.st_mode & 0777 & ~realmask;
  if (!NILP (preserve_uid_gid))
    {
      if (fchown (out.get (), st.st_uid, st.st_gid) != 0)
        {
          if (fchown (out.get (), -1, st.st_gid) == 0)
            preserved &= ~S_ISUID;
          else
            {
              preserved &= ~(S_ISUID | S_ISGID);
              preserved = (preserved & ~070) | ((preserved & 07) << 3);
              default_mode = (default_mode & ~070) | ((default_mode & 07) << 3);
            }
        }
    }
  if (!NILP (preserve_permissions))
    {
      int r = qcopy_acl (enc_file.c_str (), in.get (), enc_new.c_str (), out.get (), preserved);
      if (r == -1)
        report_file_error ("Copying permissions to", newname);
      if (r == -2)
        report_file_error ("Copying permissions from", file);
    }
  else if (!already_exists && (new_mask & ~realmask) != default_mode
           && fchmod (out.get (), default_mode) != 0)
    report_file_error ("Copying permissions to", newname);

  if (!NILP (keep_time))
    {
      struct timespec ts[2] = { st.st_atim, st.st_mtim };
      if (futimens (out.get (), ts) != 0)
        xsignal2 (Qfile_date_error, build_string ("Cannot set file date"), newname);
    }

  if (repl.armed)
    {
      // Nothing reaches the target's name before the new contents are on
      // disk.
      if (fsync (out.get ()) != 0 || out.close () != 0)
        report_file_error ("Write error", newname);
      if (rename (repl.name.c_str (), enc_new.c_str ()) != 0)
        {
          // Renaming failed: write in place through the target's own
          // descriptor, as without a replacement.
          unlink (repl.name.c_str ());
          repl.armed = false;
          out = std::move (target);
          if (lseek (in.get (), 0, SEEK_SET) != 0)
            report_file_error ("Read error", file);
          if (S_ISREG (ost.st_mode) && ost.st_size > 0 && tolva_reserve (out.get (), st.st_size) != 0)
            report_file_error ("Write error", newname);
          written = copy_contents (in.get (), out.get (), st.st_size, file, newname);
          if (written < ost.st_size && ftruncate (out.get (), written) != 0)
            report_file_error ("Truncating output file", newname);
        }
      repl.armed = false;
    }
  if (out.get () >= 0 && out.close () != 0)
    report_file_error ("Write error", newname);
  made.armed = false;
  return Qnil;
}

// ---- Renaming and linking ----

DEFUN ("rename-file", Frename_file, Srename_file, 2, 3,
       "fRename file: \nGRename %s to file: \np",
       doc: /* Rename FILE as NEWNAME.  Both args must be strings.
If NEWNAME is a directory name, rename FILE to a like-named file under it.
Signal a `file-already-exists' error if a file NEWNAME already exists
unless optional third argument OK-IF-ALREADY-EXISTS is non-nil; an
integer asks the user.  Across file systems the file is copied and the
original deleted.  */)
  (lisp_value file, lisp_value newname, lisp_value ok_if_already_exists)
{
  CHECK_STRING (file);
  file = expand (file);
  CHECK_STRING (newname);
  if (ends_in_slash (newname))
    newname = Fexpand_file_name (Ffile_name_nondirectory (Fdirectory_file_name (file)), newname);
  else
    newname = expand (newname);
  lisp_value handler = file_name_handler_2 (file, newname, Qrename_file);
  if (!NILP (handler))
    return call4 (handler, Qrename_file, file, newname, ok_if_already_exists);
  std::string enc_file = encoded (file), enc_new = encoded (newname);

  bool plain = !(NILP (ok_if_already_exists) || FIXNUMP (ok_if_already_exists));
  int err = 0;
  if (!plain)
    {
      if (tolva_renameat_noreplace (AT_FDCWD, enc_file.c_str (), AT_FDCWD, enc_new.c_str ()) == 0)
        return Qnil;
      err = errno;
      if (err == EEXIST || err == EINVAL || err == ENOTSUP || err == ENOSYS)
        {
          barf_or_query_if_file_exists (newname, err == EEXIST, "rename to it",
                                        FIXNUMP (ok_if_already_exists), false);
          plain = true;
        }
    }
  if (plain)
    {
      if (rename (enc_file.c_str (), enc_new.c_str ()) == 0)
        return Qnil;
      err = errno;
      ok_if_already_exists = Qt;
    }
  if (err != EXDEV)
    report_file_errno ("Renaming", list2 (file, newname), err);

  // Across file systems: copy, then delete the original.
  struct stat st;
  bool dirp = ends_in_slash (file);
  if (!dirp)
    {
      if (tolva_fstatat (AT_FDCWD, enc_file.c_str (), &st, AT_SYMLINK_NOFOLLOW) != 0)
        report_file_error ("Renaming", list2 (file, newname));
      dirp = S_ISDIR (st.st_mode);
    }
  if (dirp)
    call4 (Qcopy_directory, file, newname, Qt, Qnil);
  else if (S_ISLNK (st.st_mode))
    {
      lisp_value target = Ffile_symlink_p (file);
      if (NILP (target))
        report_file_error ("Renaming", list2 (file, newname));
      Fmake_symbolic_link (target, newname, ok_if_already_exists);
    }
  else if (S_ISREG (st.st_mode))
    Fcopy_file (file, newname, ok_if_already_exists, Qt, Qt, Qt);
  else
    report_file_errno ("Renaming", list2 (file, newname), EXDEV);

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qdelete_by_moving_to_trash, Qnil);
  if (dirp)
    call2 (Qdelete_directory, file, Qt);
  else
    call2 (Qdelete_file, file, Qnil);
  return unbind_to (count, Qnil);
}

DEFUN ("add-name-to-file", Fadd_name_to_file, Sadd_name_to_file, 2, 3,
       "fAdd name to file: \nGName to add to %s: \np",
       doc: /* Give FILE additional name NEWNAME.  Both args must be strings.
If NEWNAME is a directory name, give FILE a like-named new name under it.
Signal a `file-already-exists' error if a file NEWNAME already exists
unless optional third argument OK-IF-ALREADY-EXISTS is non-nil.  */)
  (lisp_value file, lisp_value newname, lisp_value ok_if_already_exists)
{
  CHECK_STRING (file);
  file = expand (file);
  CHECK_STRING (newname);
  newname = target_name (file, newname);
  lisp_value handler = file_name_handler_2 (file, newname, Qadd_name_to_file);
  if (!NILP (handler))
    return call4 (handler, Qadd_name_to_file, file, newname, ok_if_already_exists);
  std::string enc_file = encoded (file), enc_new = encoded (newname);
  if (make_name_replacing ([&] { return link (enc_file.c_str (), enc_new.c_str ()); },
                           newname, enc_new, ok_if_already_exists, "make it a new name"))
    return Qnil;
  report_file_error ("Adding new name", list2 (file, newname));
}

DEFUN ("make-symbolic-link", Fmake_symbolic_link, Smake_symbolic_link, 2, 3,
       "FMake symbolic link to file: \nGMake symbolic link to file %s: \np",
       doc: /* Make a symbolic link to TARGET, named LINKNAME.
If LINKNAME is a directory name, make a like-named symbolic link under it.
Signal a `file-already-exists' error if a file LINKNAME already exists
unless optional third argument OK-IF-ALREADY-EXISTS is non-nil.
TARGET is stored as given, without expansion.  */)
  (lisp_value target, lisp_value linkname, lisp_value ok_if_already_exists)
{
  CHECK_STRING (target);
  if (FIXNUMP (ok_if_already_exists))
    {
      if (SBYTES (target) >= 2 && SREF (target, 0) == '/' && SREF (target, 1) == ':')
        target = Fsubstring (target, make_fixnum (2), Qnil);
      else if (SBYTES (target) > 0 && SREF (target, 0) == '~')
        target = expand (target);
    }
  CHECK_STRING (linkname);
  linkname = target_name (target, linkname);
  lisp_value handler = file_name_handler (linkname, Qmake_symbolic_link);
  if (!NILP (handler))
    return call4 (handler, Qmake_symbolic_link, target, linkname, ok_if_already_exists);
  std::string enc_target = encoded (target), enc_link = encoded (linkname);
  if (make_name_replacing ([&] { return rpl_symlink (enc_target.c_str (), enc_link.c_str ()); },
                           linkname, enc_link, ok_if_already_exists, "make it a link"))
    return Qnil;
  if (errno == ENOSYS)
    xsignal1 (Qfile_error, build_string ("Symbolic links are not supported"));
  report_file_error ("Making symbolic link", list2 (target, linkname));
}

// ---- Creating and deleting ----

DEFUN ("make-directory-internal", Fmake_directory_internal, Smake_directory_internal, 1, 1, 0,
       doc: /* Create a new directory named DIRECTORY.  */)
  (lisp_value directory)
{
  CHECK_STRING (directory);
  directory = expand (directory);
  std::string enc = encoded (directory);
  if (mkdir (enc.c_str (), auto_saving_dir_umask ? 0700 : 0777) != 0)
    report_file_error ("Creating directory", directory);
  return Qnil;
}

DEFUN ("delete-directory-internal", Fdelete_directory_internal,
       Sdelete_directory_internal, 1, 1, 0,
       doc: /* Delete the directory named DIRECTORY.  Does not follow symlinks.  */)
  (lisp_value directory)
{
  CHECK_STRING (directory);
  directory = Fdirectory_file_name (expand (directory));
  std::string enc = encoded (directory);
  if (rmdir (enc.c_str ()) != 0)
    report_file_error ("Removing directory", directory);
  return Qnil;
}

DEFUN ("delete-file-internal", Fdelete_file_internal, Sdelete_file_internal, 1, 1, 0,
       doc: /* Delete file named FILENAME; internal use only.
A missing file is no error.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  filename = expand (filename);
  std::string enc = encoded (filename);
  if (unlink (enc.c_str ()) != 0 && errno != ENOENT)
    report_file_error ("Removing old name", filename);
  return Qnil;
}

// ---- Access tests ----

// The shared body of the simple access tests: expand, ask a handler
// (errno cleared after it), else test MODE.
static lisp_value
access_test (lisp_value filename, lisp_value operation, int mode)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, operation);
  if (!NILP (handler))
    {
      lisp_value v = call2 (handler, operation, absname);
      errno = 0;
      return v;
    }
  std::string enc = encoded (absname);
  return file_access_p (enc.c_str (), mode) ? Qt : Qnil;
}

DEFUN ("file-exists-p", Ffile_exists_p, Sfile_exists_p, 1, 1, 0,
       doc: /* Return t if file FILENAME exists (whether or not you can read it).  */)
  (lisp_value filename)
{
  return access_test (filename, Qfile_exists_p, F_OK);
}

DEFUN ("file-readable-p", Ffile_readable_p, Sfile_readable_p, 1, 1, 0,
       doc: /* Return t if file FILENAME exists and you can read it.  */)
  (lisp_value filename)
{
  return access_test (filename, Qfile_readable_p, R_OK);
}

DEFUN ("file-executable-p", Ffile_executable_p, Sfile_executable_p, 1, 1, 0,
       doc: /* Return t if FILENAME can be executed by you.
For a directory, this means you can access files in that directory.  */)
  (lisp_value filename)
{
  return access_test (filename, Qfile_executable_p, X_OK);
}

DEFUN ("file-writable-p", Ffile_writable_p, Sfile_writable_p, 1, 1, 0,
       doc: /* Return t if file FILENAME can be written or created by you.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qfile_writable_p);
  if (!NILP (handler))
    return call2 (handler, Qfile_writable_p, absname);
  std::string enc = encoded (absname);
  if (file_access_p (enc.c_str (), W_OK))
    return Qt;
  if (errno != ENOENT)
    return Qnil;
  lisp_value dir = file_name_directory (absname);
  std::string encdir = NILP (dir) ? std::string (".") : encoded (dir);
  return file_access_p (encdir.c_str (), W_OK | X_OK) ? Qt : Qnil;
}

DEFUN ("access-file", Faccess_file, Saccess_file, 2, 2, 0,
       doc: /* Access file FILENAME, and get an error if that does not work.
The second argument STRING is prepended to the error message.
If there is no error, returns nil.  */)
  (lisp_value filename, lisp_value string)
{
  CHECK_STRING (filename);
  CHECK_STRING (string);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qaccess_file);
  if (!NILP (handler))
    return call3 (handler, Qaccess_file, absname, string);
  std::string enc = encoded (absname);
  if (!file_access_p (enc.c_str (), R_OK))
    {
      int err = errno;
      // Held: the error text is decoded, which can run Lisp, before the
      // message is read.
      held_bytes msg (string);
      report_file_errno (msg.c_str (), filename, err);
    }
  return Qnil;
}

// The target of the link ENCODED names (relative to DIRFD), decoded, or
// nil; unless QUIET, read failures other than "not a link" or "missing"
// signal with NAME.
static lisp_value
read_link (int dirfd, const std::string &encoded_name, lisp_value name, bool quiet)
{
  char small[1024];
  std::string big;
  char *buf = small;
  size_t size = sizeof small;
  for (;;)
    {
      ssize_t n = rpl_readlinkat (dirfd, encoded_name.c_str (), buf, size);
      if (n < 0)
        {
          int err = errno;
          if (quiet || err == EINVAL || err == ENOENT || err == ENOTDIR || err == 0)
            return Qnil;
          report_file_errno ("Reading symbolic link", name, err);
        }
      if (size_t (n) < size)
        return decode_file_name (make_unibyte_string (buf, n));
      size *= 2;
      big.resize (size);
      buf = big.data ();
    }
}

DEFUN ("file-symlink-p", Ffile_symlink_p, Sfile_symlink_p, 1, 1, 0,
       doc: /* Return non-nil if file FILENAME is the name of a symbolic link.
The value is the link target, as a string.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  filename = expand (filename);
  lisp_value handler = file_name_handler (filename, Qfile_symlink_p);
  if (!NILP (handler))
    return call2 (handler, Qfile_symlink_p, filename);
  return read_link (AT_FDCWD, encoded (filename), filename, true);
}

lisp_value
check_tolva_readlinkat (int fd, lisp_value name, const char *encoded_name)
{
  return read_link (fd, encoded_name, name, false);
}

bool
file_accessible_directory_p (lisp_value encoded_name)
{
  std::string s (SSDATA (encoded_name), SBYTES (encoded_name));
  if (!s.empty ())
    s += s.back () == '/' ? "./" : "/./";
  return file_access_p (s.c_str (), F_OK);
}

bool
file_directory_p (lisp_value encoded_name)
{
  if (file_accessible_directory_p (encoded_name))
    return true;
  if (errno != EACCES)
    return false;
  struct stat st;
  std::string s (SSDATA (encoded_name), SBYTES (encoded_name));
  if (tolva_fstatat (AT_FDCWD, s.c_str (), &st, 0) != 0)
    return errno == EOVERFLOW;
  if (S_ISDIR (st.st_mode))
    return true;
  errno = ENOTDIR;
  return false;
}

DEFUN ("file-directory-p", Ffile_directory_p, Sfile_directory_p, 1, 1, 0,
       doc: /* Return t if FILENAME names an existing directory.
Symbolic links to directories count as directories.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand_and_dir_to_file (filename);
  lisp_value handler = file_name_handler (absname, Qfile_directory_p);
  if (!NILP (handler))
    return call2 (handler, Qfile_directory_p, absname);
  encoded (absname);
  return file_directory_p (encode_file_name (absname)) ? Qt : Qnil;
}

DEFUN ("file-accessible-directory-p", Ffile_accessible_directory_p,
       Sfile_accessible_directory_p, 1, 1, 0,
       doc: /* Return t if FILENAME names a directory you can open.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qfile_accessible_directory_p);
  if (!NILP (handler))
    {
      lisp_value v = call2 (handler, Qfile_accessible_directory_p, absname);
      if (!EQ (v, Qt))
        errno = EACCES;
      return v;
    }
  encoded (absname);
  return file_accessible_directory_p (encode_file_name (absname)) ? Qt : Qnil;
}

DEFUN ("file-regular-p", Ffile_regular_p, Sfile_regular_p, 1, 1, 0,
       doc: /* Return t if FILENAME names a regular file.
Symbolic links to regular files count as regular files.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand_and_dir_to_file (filename);
  lisp_value handler = file_name_handler (absname, Qfile_regular_p);
  if (!NILP (handler))
    return call2 (handler, Qfile_regular_p, absname);
  std::string enc = encoded (absname);
  struct stat st;
  return tolva_fstatat (AT_FDCWD, enc.c_str (), &st, 0) == 0 && S_ISREG (st.st_mode) ? Qt : Qnil;
}

DEFUN ("file-name-case-insensitive-p", Ffile_name_case_insensitive_p,
       Sfile_name_case_insensitive_p, 1, 1, 0,
       doc: /* Return t if file FILENAME is on a case-insensitive filesystem.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qfile_name_case_insensitive_p);
  if (!NILP (handler))
    return call2 (handler, Qfile_name_case_insensitive_p, absname);
  // Linux names no per-file setting; the file systems that fold case do
  // so for every file.  A missing file asks its directory.
  std::string name = encoded (absname);
  for (;;)
    {
      struct statfs fs;
      if (statfs (name.c_str (), &fs) == 0)
        {
          unsigned long type = fs.f_type;
          return (type == MSDOS_SUPER_MAGIC || type == 0x2011BAB0 /* exfat */
                  || type == 0x7366746e /* ntfs3 */) ? Qt : Qnil;
        }
      size_t slash = name.rfind ('/', name.size () > 1 ? name.size () - 2 : 0);
      if (slash == std::string::npos)
        return Qnil;
      std::string parent = name.substr (0, slash + 1);
      if (parent == name)
        return Qnil;
      name = parent;
    }
}

// ---- Modes and times ----

DEFUN ("file-modes", Ffile_modes, Sfile_modes, 1, 2, 0,
       doc: /* Return mode bits of file named FILENAME, as an integer.
Return nil if FILENAME does not exist.  If optional FLAG is non-nil and
FILENAME is a symbolic link, return the link's own modes.  */)
  (lisp_value filename, lisp_value flag)
{
  CHECK_STRING (filename);
  lisp_value absname = expand_and_dir_to_file (filename);
  lisp_value handler = file_name_handler (absname, Qfile_modes);
  if (!NILP (handler))
    return call3 (handler, Qfile_modes, absname, flag);
  std::string enc = encoded (absname);
  struct stat st;
  if (tolva_fstatat (AT_FDCWD, enc.c_str (), &st, NILP (flag) ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    {
      file_attribute_errno (absname, errno);
      return Qnil;
    }
  return make_fixnum (st.st_mode & 07777);
}

DEFUN ("set-file-modes", Fset_file_modes, Sset_file_modes, 2, 3,
       "(let ((file (read-file-name \"File: \")))\
   (list file (read-file-modes nil file)))",
       doc: /* Set mode bits of file named FILENAME to MODE (an integer).
Only the 12 low bits of MODE are used.  If optional FLAG is non-nil and
FILENAME is a symbolic link, change the link itself.  */)
  (lisp_value filename, lisp_value mode, lisp_value flag)
{
  CHECK_STRING (filename);
  CHECK_FIXNUM (mode);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qset_file_modes);
  if (!NILP (handler))
    return call4 (handler, Qset_file_modes, absname, mode, flag);
  std::string enc = encoded (absname);
  if (fchmodat (AT_FDCWD, enc.c_str (), XFIXNUM (mode) & 07777,
                NILP (flag) ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    report_file_error ("Doing chmod", absname);
  return Qnil;
}

DEFUN ("set-default-file-modes", Fset_default_file_modes, Sset_default_file_modes, 1, 1, 0,
       doc: /* Set the file permission bits for newly created files.
MODE is an integer; bits it lacks are removed from new files' modes.  */)
  (lisp_value mode)
{
  CHECK_FIXNUM (mode);
  realmask = ~XFIXNUM (mode) & 0777;
  umask (realmask);
  return Qnil;
}

DEFUN ("default-file-modes", Fdefault_file_modes, Sdefault_file_modes, 0, 0, 0,
       doc: /* Return the default file protection for created files.  */)
  (void)
{
  return make_fixnum (~realmask & 0777);
}

DEFUN ("set-file-times", Fset_file_times, Sset_file_times, 1, 3, 0,
       doc: /* Set times of file FILENAME to TIMESTAMP.
If TIMESTAMP is nil, use the current time.  If optional FLAG is non-nil
and FILENAME is a symbolic link, set the link's own times.  Return t.  */)
  (lisp_value filename, lisp_value timestamp, lisp_value flag)
{
  CHECK_STRING (filename);
  struct timespec t = { 0, UTIME_NOW };
  if (!NILP (timestamp))
    t = lisp_time_argument (timestamp);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qset_file_times);
  if (!NILP (handler))
    return call4 (handler, Qset_file_times, absname, timestamp, flag);
  std::string enc = encoded (absname);
  struct timespec ts[2] = { t, t };
  if (utimensat (AT_FDCWD, enc.c_str (), ts, NILP (flag) ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    report_file_error ("Setting file times", absname);
  return Qt;
}

DEFUN ("file-newer-than-file-p", Ffile_newer_than_file_p, Sfile_newer_than_file_p, 2, 2, 0,
       doc: /* Return t if file FILE1 is newer than file FILE2.
If FILE1 does not exist, the answer is nil; otherwise, if FILE2 does not
exist, the answer is t.  */)
  (lisp_value file1, lisp_value file2)
{
  CHECK_STRING (file1);
  CHECK_STRING (file2);
  lisp_value abs1 = expand_and_dir_to_file (file1);
  lisp_value abs2 = expand_and_dir_to_file (file2);
  lisp_value handler = file_name_handler_2 (abs1, abs2, Qfile_newer_than_file_p);
  if (!NILP (handler))
    return call3 (handler, Qfile_newer_than_file_p, abs1, abs2);
  std::string enc1 = encoded (abs1), enc2 = encoded (abs2);
  struct stat st1, st2;
  int err1 = 0;
  if (tolva_fstatat (AT_FDCWD, enc1.c_str (), &st1, 0) != 0)
    {
      err1 = errno;
      if (err1 == 0 || err1 == ENOENT || err1 == ENOTDIR)
        return Qnil;
      if (err1 != EOVERFLOW)
        report_file_errno ("Getting attributes", abs1, err1);
    }
  if (tolva_fstatat (AT_FDCWD, enc2.c_str (), &st2, 0) != 0)
    {
      int err2 = errno;
      if (err2 == 0 || err2 == ENOENT || err2 == ENOTDIR)
        return Qt;
      report_file_errno ("Getting attributes", abs2, err2);
    }
  if (err1)
    report_file_errno ("Getting attributes", abs1, err1);
  bool newer = (st1.st_mtim.tv_sec > st2.st_mtim.tv_sec
                || (st1.st_mtim.tv_sec == st2.st_mtim.tv_sec
                    && st1.st_mtim.tv_nsec > st2.st_mtim.tv_nsec));
  return newer ? Qt : Qnil;
}

// ---- ACLs and security contexts ----

DEFUN ("file-selinux-context", Ffile_selinux_context, Sfile_selinux_context, 1, 1, 0,
       doc: /* Return SELinux context of file named FILENAME.
Without SELinux support the value is (nil nil nil nil).  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand_and_dir_to_file (filename);
  lisp_value handler = file_name_handler (absname, Qfile_selinux_context);
  if (!NILP (handler))
    return call2 (handler, Qfile_selinux_context, absname);
  return list4 (Qnil, Qnil, Qnil, Qnil);
}

DEFUN ("set-file-selinux-context", Fset_file_selinux_context, Sset_file_selinux_context,
       2, 2, 0,
       doc: /* Set SELinux context of file named FILENAME to CONTEXT.
Without SELinux support nothing is done and the value is nil.  */)
  (lisp_value filename, lisp_value context)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qset_file_selinux_context);
  if (!NILP (handler))
    return call3 (handler, Qset_file_selinux_context, absname, context);
  return Qnil;
}

// Owns an ACL from the ACL library.
struct acl_owner
{
  acl_t acl;
  ~acl_owner () { if (acl) acl_free (acl); }
};

DEFUN ("file-acl", Ffile_acl, Sfile_acl, 1, 1, 0,
       doc: /* Return ACL entries of file named FILENAME, as a string.
The value is nil when the file's permissions say nothing beyond its mode
bits, when it does not exist, or when ACLs are not supported.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand_and_dir_to_file (filename);
  lisp_value handler = file_name_handler (absname, Qfile_acl);
  if (!NILP (handler))
    return call2 (handler, Qfile_acl, absname);
  std::string enc = encoded (absname);
  acl_owner a { acl_get_file (enc.c_str (), ACL_TYPE_ACCESS) };
  if (!a.acl)
    {
      if (errno == ENOENT || errno == ENOTDIR || !acl_errno_valid (errno))
        return Qnil;
      report_file_error ("Getting ACLs", absname);
    }
  if (acl_equiv_mode (a.acl, nullptr) == 0)
    return Qnil;
  char *text = acl_to_text (a.acl, nullptr);
  if (!text)
    report_file_error ("Getting ACLs", absname);
  lisp_value result = build_string (text);
  acl_free (text);
  return result;
}

DEFUN ("set-file-acl", Fset_file_acl, Sset_file_acl, 2, 2, 0,
       doc: /* Set ACL of file named FILENAME to ACL-STRING.
Return t on success, nil when ACL-STRING is not a string or ACLs are not
supported.  */)
  (lisp_value filename, lisp_value acl_string)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qset_file_acl);
  if (!NILP (handler))
    return call3 (handler, Qset_file_acl, absname, acl_string);
  if (!STRINGP (acl_string))
    return Qnil;
  std::string enc = encoded (absname);
  std::string text (SSDATA (acl_string), SBYTES (acl_string));
  acl_owner a { acl_from_text (text.c_str ()) };
  if (!a.acl)
    {
      if (!acl_errno_valid (errno))
        return Qnil;
      report_file_error ("Converting ACL", absname);
    }
  if (acl_set_file (enc.c_str (), ACL_TYPE_ACCESS, a.acl) != 0)
    {
      if (!acl_errno_valid (errno))
        return Qnil;
      report_file_error ("Setting ACL", absname);
    }
  return Qt;
}

// ---- File systems and streams ----

DEFUN ("file-system-info", Ffile_system_info, Sfile_system_info, 1, 1, 0,
       doc: /* Return storage information about the file system FILENAME is on.
The value is (TOTAL FREE AVAIL) in bytes, or nil when it is not known.  */)
  (lisp_value filename)
{
  CHECK_STRING (filename);
  lisp_value absname = expand (filename);
  lisp_value handler = file_name_handler (absname, Qfile_system_info);
  if (!NILP (handler))
    {
      lisp_value v = call2 (handler, Qfile_system_info, absname);
      if (!CONSP (v) && !NILP (v))
        xsignal1 (Qerror, build_string ("Invalid handler in `file-name-handler-alist'"));
      return v;
    }
  std::string enc = encoded (absname);
  fs_usage u;
  if (get_fs_usage (enc.c_str (), nullptr, &u) != 0)
    {
      if (errno == ENOSYS || errno == 0 || errno == ENOENT || errno == ENOTDIR)
        return Qnil;
      report_file_error ("Getting attributes", absname);
    }
  auto times = [] (lisp_value a, lisp_value b) {
    lisp_value args[] = { a, b };
    return Ftimes (2, args);
  };
  lisp_value bs = make_uint (u.block_size);
  lisp_value avail = u.available_negative
    ? make_int (-int64_t (-u.available_blocks)) : make_uint (u.available_blocks);
  return list3 (times (bs, make_uint (u.total_blocks)),
                times (bs, make_uint (u.free_blocks)),
                times (bs, avail));
}

DEFUN ("unix-sync", Funix_sync, Sunix_sync, 0, 0, "",
       doc: /* Tell Unix to finish all pending disk updates.  */)
  (void)
{
  sync ();
  return Qnil;
}

DEFUN ("set-binary-mode", Fset_binary_mode, Sset_binary_mode, 2, 2, 0,
       doc: /* Switch STREAM to binary I/O mode or text I/O mode.
STREAM is one of `stdin', `stdout' or `stderr'; both modes are the same
here.  Return t.  */)
  (lisp_value stream, lisp_value mode)
{
  (void) mode;
  CHECK_SYMBOL (stream);
  FILE *fp;
  if (EQ (stream, Qstdin))
    fp = stdin;
  else if (EQ (stream, Qstdout))
    fp = stdout;
  else if (EQ (stream, Qstderr))
    fp = stderr;
  else
    xsignal2 (Qerror, build_string ("unsupported stream"), stream);
  if (fp != stdin)
    fflush (fp);
  return Qt;
}

// ---- Temporary files ----

DEFUN ("make-temp-file-internal", Fmake_temp_file_internal, Smake_temp_file_internal, 4, 4, 0,
       doc: /* Generate a new file whose name starts with PREFIX, a string.
DIR-FLAG nil makes a file (with TEXT written into it when TEXT is a
non-empty string), the fixnum 0 only finds a free name, anything else
makes a directory.  SUFFIX is added after the random part.  Return the
name.  */)
  (lisp_value prefix, lisp_value dir_flag, lisp_value suffix, lisp_value text)
{
  CHECK_STRING (prefix);
  CHECK_STRING (suffix);
  lisp_value enc_prefix = encode_file_name (prefix);
  lisp_value enc_suffix = encode_file_name (suffix);
  if (SBYTES (enc_suffix) > INT32_MAX)
    args_out_of_range (prefix, suffix);
  int kind = NILP (dir_flag) ? GT_FILE : BASE_EQ (dir_flag, make_fixnum (0)) ? GT_NOCREATE : GT_DIR;
  const char *what = (kind == GT_FILE ? "Creating file with prefix"
                      : kind == GT_DIR ? "Creating directory with prefix"
                      : "Creating file name with prefix");
  std::string tmpl (SSDATA (enc_prefix), SBYTES (enc_prefix));
  tmpl += "XXXXXX";
  tmpl.append (SSDATA (enc_suffix), SBYTES (enc_suffix));
  if (memchr (tmpl.data (), 0, tmpl.size ()))
    wrong_type_argument (Qfilenamep, prefix);
  int fd = gen_tempname (tmpl.data (), int (SBYTES (enc_suffix)), O_CLOEXEC, kind);
  if (fd < 0)
    report_file_error (what, prefix);
  unique_fd file (kind == GT_FILE ? fd : -1);
  lisp_value name = decode_file_name (make_unibyte_string (tmpl.data (), tmpl.size ()));
  if (kind == GT_FILE)
    {
      if (STRINGP (text) && SBYTES (text) > 0)
        {
          lisp_value bytes = encode_file_text (text);
          if (tolva_write_quit (file.get (), SSDATA (bytes), SBYTES (bytes)) != SBYTES (bytes))
            report_file_error (what, prefix);
        }
      if (file.close () != 0)
        report_file_error (what, prefix);
    }
  return name;
}

DEFUN ("make-temp-name", Fmake_temp_name, Smake_temp_name, 1, 1, 0,
       doc: /* Generate a temporary file name (string) starting with PREFIX.
Nothing is created; prefer `make-temp-file', which avoids a race.  */)
  (lisp_value prefix)
{
  return Fmake_temp_file_internal (prefix, make_fixnum (0), empty_unibyte_string, Qnil);
}

// ---- Start-up ----

// Read the umask (setting it back) for `default-file-modes'.
void
init_fileio (void)
{
  realmask = umask (0);
  umask (realmask);
}
