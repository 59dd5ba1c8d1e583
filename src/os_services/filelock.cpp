// Lock files.  The lock of FILE is a symbolic link (or, where links cannot
// be made, a small regular file) beside it whose text names the owner:
// USER@HOST.PID, optionally followed by ":BOOT", the boot time in seconds.
// A lock whose process is gone, or belongs to an earlier boot of this
// host, is stale and is removed by whoever finds it.

#include "os_services/filelock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lisp_objects/pdumper.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "portability/sysfacts.h"

// The longest owner text; longer contents fail with ENAMETOOLONG.
constexpr int MAX_LFINFO = 8192;

// The owner codes of current_lock_owner, besides a positive errno.
constexpr int NOT_LOCKED = 0;
constexpr int LOCKED_BY_OTHER = -1;
constexpr int LOCKED_BY_US = -2;

// The owner text read from a lock, and where its parts are.
struct lock_info
{
  char text[MAX_LFINFO + 1];
  ptrdiff_t len = 0;
  ptrdiff_t at = 0;        // the "@" that ends USER
  ptrdiff_t dot = 0;       // the "." before PID
  ptrdiff_t pid_end = 0;   // the end of PID: ":", the other separator, or the end
};

// ---- Names ----

// The encoded lock-file name of FN (expanded), or an empty string when
// FN is not locked by name.
static std::string
lock_file_name (lisp_value fn)
{
  if (NILP (Ffboundp (Qmake_lock_file_name)))
    return std::string ();
  lisp_value name = call1 (Qmake_lock_file_name, Fexpand_file_name (fn, Qnil));
  if (NILP (name))
    return std::string ();
  CHECK_STRING (name);
  lisp_value encoded = encode_file_name (name);
  std::string s (SSDATA (encoded), SBYTES (encoded));
  // A name with a NUL inside names no file: no lock for it.
  if (s.find ('\0') != std::string::npos)
    return std::string ();
  return s;
}

// This host as lock texts write it: `system-name' with "@" as "-".
static std::string
lock_host (void)
{
  lisp_value host = Fsystem_name ();
  if (!STRINGP (host))
    return std::string ();
  std::string s (SSDATA (host), SBYTES (host));
  for (char &c : s)
    if (c == '@')
      c = '-';
  return s;
}

// This system's boot time in seconds, 0 when unknown (or when building a
// dump, whose locks must not outlive the build).
static intmax_t
boot_seconds (void)
{
  if (will_dump_p ())
    return 0;
  struct timespec ts;
  return get_boot_time (&ts) == 0 ? intmax_t (ts.tv_sec) : 0;
}

// ---- Creating ----

// Store TEXT as the lock LFNAME: a symbolic link, else a regular file.
// FORCE replaces an existing lock.  0 or an errno.
static int
create_lock_file (const std::string &lfname, const std::string &text, bool force)
{
  int err = 0;
  if (symlink (text.c_str (), lfname.c_str ()) != 0)
    {
      err = errno;
      if (err == EEXIST && force)
        {
          unlink (lfname.c_str ());
          err = symlink (text.c_str (), lfname.c_str ()) == 0 ? 0 : errno;
        }
    }
  if (err != EPERM && err != ENAMETOOLONG && err != ENOSYS)
    return err;

  // No links here: a regular file made under a unique name, then moved.
  size_t slash = lfname.rfind ('/');
  std::string tmp = (slash == std::string::npos ? std::string () : lfname.substr (0, slash + 1))
                    + ".#-tolvaXXXXXX";
  unique_fd fd (mkostemp (tmp.data (), O_CLOEXEC));
  if (!fd)
    return errno;
  err = 0;
  if (tolva_write (fd.get (), text.data (), text.size ()) != ptrdiff_t (text.size ()))
    err = errno;
  if (!err && fchmod (fd.get (), 0644) != 0)
    err = errno;
  if (fd.close () != 0 && !err)
    err = errno;
  if (!err)
    {
      if (force)
        err = rename (tmp.c_str (), lfname.c_str ()) == 0 ? 0 : errno;
      else if (tolva_renameat_noreplace (AT_FDCWD, tmp.c_str (), AT_FDCWD, lfname.c_str ()) == 0)
        err = 0;
      else if ((err = errno) == ENOSYS || err == EINVAL)
        {
          // No atomic rename without replacing: a hard link will not
          // replace either.
          if (link (tmp.c_str (), lfname.c_str ()) == 0)
            {
              unlink (tmp.c_str ());
              return 0;
            }
          err = errno;
          if (err == ENOSYS || err == EPERM)
            {
              struct stat st;
              if (lstat (lfname.c_str (), &st) == 0 || errno == EOVERFLOW)
                err = EEXIST;
              else if (errno == ENOENT)
                err = rename (tmp.c_str (), lfname.c_str ()) == 0 ? 0 : errno;
              else
                err = errno;
            }
        }
    }
  if (err)
    unlink (tmp.c_str ());
  return err;
}

// Make the lock LFNAME naming this process.  0 or an errno.
static int
lock_file_1 (const std::string &lfname, bool force)
{
  lisp_value user = Fuser_login_name (Qnil);
  std::string text = STRINGP (user) ? std::string (SSDATA (user), SBYTES (user)) : std::string ();
  text += '@';
  text += lock_host ();
  intmax_t boot = boot_seconds ();
  char tail[64];
  if (boot)
    snprintf (tail, sizeof tail, ".%jd:%jd", intmax_t (getpid ()), boot);
  else
    snprintf (tail, sizeof tail, ".%jd", intmax_t (getpid ()));
  text += tail;
  if (text.size () > size_t (MAX_LFINFO))
    return ENAMETOOLONG;
  return create_lock_file (lfname, text, force);
}

// ---- Reading and judging ----

// Read the text of the lock LFNAME into INFO: 0, or an errno (ENOENT
// when there is no lock).
static int
read_lock_data (const std::string &lfname, lock_info &info)
{
  for (;;)
    {
      ssize_t n = readlink (lfname.c_str (), info.text, MAX_LFINFO + 1);
      if (n >= 0)
        {
          info.len = n;
          return 0;
        }
      if (errno != EINVAL)
        return errno;

      // Not a link: a lock written as a regular file.  Never wait on
      // what is planted there (a FIFO would block an ordinary open) and
      // never follow a link that appears meanwhile.
      unique_fd fd (tolva_open (lfname.c_str (), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
      if (!fd)
        {
          if (errno == ELOOP)
            {
              maybe_quit ();
              continue;
            }
          return errno;
        }
      struct stat st;
      // Only a regular file can hold an owner's text.
      int err = sys_fstat (fd.get (), &st) != 0 ? errno : S_ISREG (st.st_mode) ? 0 : EINVAL;
      if (err)
        return err;
      ptrdiff_t total = 0;
      while (total < MAX_LFINFO + 1)
        {
          ptrdiff_t r = tolva_read (fd.get (), info.text + total, MAX_LFINFO + 1 - total);
          if (r < 0)
            {
              err = errno;
              break;
            }
          if (r == 0)
            break;
          total += r;
        }
      if (fd.close () != 0 && !err)
        err = errno;
      if (err)
        return err;
      info.len = total;
      return 0;
    }
}

// Whether TEXT[I] starts a number: a digit, or "-" and a digit.
static bool
number_start_p (const char *text, ptrdiff_t i, ptrdiff_t len)
{
  if (i < len && text[i] >= '0' && text[i] <= '9')
    return true;
  return i + 1 < len && text[i] == '-' && text[i + 1] >= '0' && text[i + 1] <= '9';
}

// Read the decimal number at TEXT[*I]; OVERFLOW is set when it does not
// fit.  *I moves past it.
static intmax_t
read_number (const char *text, ptrdiff_t *i, ptrdiff_t len, bool *overflow)
{
  bool negative = text[*i] == '-';
  if (negative)
    ++*i;
  intmax_t n = 0;
  for (; *i < len && text[*i] >= '0' && text[*i] <= '9'; ++*i)
    {
      int d = text[*i] - '0';
      if (__builtin_mul_overflow (n, 10, &n)
          || (negative ? __builtin_sub_overflow (n, d, &n) : __builtin_add_overflow (n, d, &n)))
        *overflow = true;
    }
  return n;
}

// Remove the stale lock LFNAME: NOT_LOCKED, or an errno.
static int
remove_stale (const std::string &lfname)
{
  return unlink (lfname.c_str ()) == 0 || errno == ENOENT ? NOT_LOCKED : errno;
}

// Who owns the lock LFNAME: NOT_LOCKED (a stale one is removed on the
// way), LOCKED_BY_OTHER, LOCKED_BY_US, or a positive errno.  INFO, when
// given, receives the owner text.
static int
current_lock_owner (lock_info *info, const std::string &lfname)
{
  lock_info local;
  lock_info &li = info ? *info : local;
  int err = read_lock_data (lfname, li);
  if (err)
    return err == ENOENT || err == ENOTDIR ? NOT_LOCKED : err;
  if (li.len > MAX_LFINFO)
    return ENAMETOOLONG;
  if (li.len == 0)
    return remove_stale (lfname);

  const char *t = li.text;
  ptrdiff_t len = li.len;
  const char *at = static_cast<const char *> (memrchr (t, '@', len));
  if (!at)
    return EINVAL;
  li.at = at - t;
  const char *dot = static_cast<const char *> (memrchr (at, '.', t + len - at));
  if (!dot)
    return EINVAL;
  li.dot = dot - t;
  ptrdiff_t i = li.dot + 1;
  if (!number_start_p (t, i, len))
    return EINVAL;
  bool pid_overflow = false;
  intmax_t pid = read_number (t, &i, len, &pid_overflow);
  li.pid_end = i;
  bool have_boot = false;
  intmax_t boot = 0;
  if (i < len)
    {
      if (t[i] == ':')
        i++;
      else if (i + 3 <= len && memcmp (t + i, "\xEF\x80\xA2", 3) == 0)
        i += 3;
      else
        return EINVAL;
      if (!number_start_p (t, i, len))
        return EINVAL;
      bool boot_overflow = false;
      boot = read_number (t, &i, len, &boot_overflow);
      if (i != len)
        return EINVAL;
      have_boot = true;
      if (boot_overflow)
        boot = boot < 0 ? INTMAX_MIN : INTMAX_MAX;
    }

  // Another host's lock is never judged here.
  std::string host (t + li.at + 1, li.dot - li.at - 1);
  lisp_value sysname = Fsystem_name ();
  bool same_host = STRINGP (sysname) ? host == lock_host () : host.empty ();
  if (!same_host)
    return LOCKED_BY_OTHER;
  if (!pid_overflow && pid == getpid ())
    return LOCKED_BY_US;
  if (pid_overflow || pid < 1 || pid > INT_MAX
      || (kill (pid_t (pid), 0) != 0 && errno != EPERM))
    return remove_stale (lfname);
  if (have_boot)
    {
      // The process with that id may be from an earlier boot.
      intmax_t ours = boot_seconds ();
      if (boot < ours - 1 || boot > ours + 1)
        return remove_stale (lfname);
    }
  return LOCKED_BY_OTHER;
}

// ---- Locking ----

// Call `userlock--ask-user-about-supersession-threat' when a buffer
// visits FN, the file changed behind its back, and the lock is not ours.
static void
check_supersession (lisp_value fn, const std::string &lfname)
{
  lisp_value buffer = Fget_truename_buffer (fn);
  if (NILP (buffer))
    return;
  if (NILP (Ffboundp (Qverify_visited_file_modtime)))
    return;
  if (!NILP (call1 (Qverify_visited_file_modtime, buffer)))
    return;
  if (NILP (Ffile_exists_p (fn)))
    return;
  if (!lfname.empty () && current_lock_owner (nullptr, lfname) == LOCKED_BY_US)
    return;
  call1 (Quserlock__ask_user_about_supersession_threat, fn);
}

void
lock_file (lisp_value fn)
{
  if (will_dump_p ())
    return;
  fn = Fexpand_file_name (fn, Qnil);
  lisp_value handler = file_name_handler (fn, Qlock_file);
  if (!NILP (handler))
    {
      call2 (handler, Qlock_file, fn);
      return;
    }

  std::string lfname;
  if (create_lockfiles)
    lfname = lock_file_name (fn);
  check_supersession (fn, lfname);
  if (lfname.empty ())
    return;

  lock_info owner;
  int err;
  while ((err = lock_file_1 (lfname, false)) == EEXIST)
    {
      int code = current_lock_owner (&owner, lfname);
      if (code == NOT_LOCKED)
        continue;
      if (code != LOCKED_BY_OTHER)
        return;
      // USER@HOST (pid PID), whatever followed PID left out.
      std::string who (owner.text, owner.dot);
      who += " (pid ";
      who.append (owner.text + owner.dot + 1, owner.pid_end - owner.dot - 1);
      who += ')';
      lisp_value opponent = make_string (who.data (), who.size ());
      if (!NILP (call2 (Qask_user_about_lock, fn, opponent)))
        lock_file_1 (lfname, true);
      return;
    }
}

// Remove this process's lock of FN; signal "Unlocking file" on failure.
static lisp_value
unlock_file (lisp_value fn)
{
  std::string lfname = lock_file_name (fn);
  if (lfname.empty ())
    return Qnil;
  int code = current_lock_owner (nullptr, lfname);
  if (code == LOCKED_BY_US)
    {
      if (unlink (lfname.c_str ()) != 0 && errno != ENOENT)
        report_file_errno ("Unlocking file", fn, errno);
    }
  else if (code > 0)
    report_file_errno ("Unlocking file", fn, code);
  return Qnil;
}

static lisp_value
unlock_file_handle_error (lisp_value err)
{
  call1 (Quserlock__handle_unlock_error, err);
  return Qnil;
}

// Unlock FN through its handler, or natively with errors handed to
// `userlock--handle-unlock-error'.
static void
unlock_file_quietly (lisp_value fn)
{
  fn = Fexpand_file_name (fn, Qnil);
  lisp_value handler = file_name_handler (fn, Qunlock_file);
  if (!NILP (handler))
    call2 (handler, Qunlock_file, fn);
  else
    internal_condition_case_1 (unlock_file, fn, list1 (Qfile_error), unlock_file_handle_error);
}

void
unlock_buffer (struct buffer *b)
{
  if (BUF_SAVE_MODIFF (b) < BUF_MODIFF (b) && STRINGP (BVAR (b, file_truename)))
    unlock_file_quietly (BVAR (b, file_truename));
}

void
unlock_all_files (void)
{
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value buf = XCDR (XCAR (tail));
      if (BUFFERP (buf) && BUFFER_LIVE_P (XBUFFER (buf)))
        unlock_buffer (XBUFFER (buf));
    }
}

// ---- Primitives ----

DEFUN ("lock-file", Flock_file, Slock_file, 1, 1, 0,
       doc: /* Lock FILE.
If the option `create-lockfiles' is nil, this does nothing.  */)
  (lisp_value file)
{
  CHECK_STRING (file);
  lock_file (file);
  return Qnil;
}

DEFUN ("unlock-file", Funlock_file, Sunlock_file, 1, 1, 0,
       doc: /* Unlock FILE.  */)
  (lisp_value file)
{
  CHECK_STRING (file);
  unlock_file_quietly (file);
  return Qnil;
}

DEFUN ("lock-buffer", Flock_buffer, Slock_buffer, 0, 1, 0,
       doc: /* Lock FILE, if current buffer is modified.
FILE defaults to current buffer's visited file,
or else nothing is done if current buffer isn't visiting a file.

If the option `create-lockfiles' is nil, this does nothing.  */)
  (lisp_value file)
{
  if (NILP (file))
    file = BVAR (current_buffer, file_truename);
  else
    CHECK_STRING (file);
  if (BUF_SAVE_MODIFF (current_buffer) < BUF_MODIFF (current_buffer) && !NILP (file))
    Flock_file (file);
  return Qnil;
}

DEFUN ("unlock-buffer", Funlock_buffer, Sunlock_buffer, 0, 0, 0,
       doc: /* Unlock the file visited in the current buffer.
If the buffer is not modified, this does nothing because the file
should not be locked in that case.  */)
  (void)
{
  unlock_buffer (current_buffer);
  return Qnil;
}

DEFUN ("file-locked-p", Ffile_locked_p, Sfile_locked_p, 1, 1, 0,
       doc: /* Return a value indicating whether FILENAME is locked.
The value is nil if the FILENAME is not locked,
t if it is locked by you, else a string saying which user has locked it.  */)
  (lisp_value filename)
{
  filename = Fexpand_file_name (filename, Qnil);
  lisp_value handler = file_name_handler (filename, Qfile_locked_p);
  if (!NILP (handler))
    return call2 (handler, Qfile_locked_p, filename);
  std::string lfname = lock_file_name (filename);
  if (lfname.empty ())
    return Qnil;
  lock_info owner;
  int code = current_lock_owner (&owner, lfname);
  switch (code)
    {
    case NOT_LOCKED:
      return Qnil;
    case LOCKED_BY_US:
      return Qt;
    case LOCKED_BY_OTHER:
      return make_string (owner.text, owner.at);
    default:
      report_file_errno ("Testing file lock", filename, code);
    }
}

// ---- Registration ----

void
syms_of_filelock (void)
{
  DEFSYM (Qlock_file, "lock-file");
  DEFSYM (Qunlock_file, "unlock-file");
  DEFSYM (Qfile_locked_p, "file-locked-p");
  DEFSYM (Qfile_locked, "file-locked");
  DEFSYM (Qmake_lock_file_name, "make-lock-file-name");
  DEFSYM (Qask_user_about_lock, "ask-user-about-lock");
  DEFSYM (Qverify_visited_file_modtime, "verify-visited-file-modtime");
  DEFSYM (Quserlock__ask_user_about_supersession_threat,
          "userlock--ask-user-about-supersession-threat");
  DEFSYM (Quserlock__handle_unlock_error, "userlock--handle-unlock-error");
  define_error (Qfile_locked, "File is locked", Qfile_error);

  DEFVAR_LISP ("temporary-file-directory", Vtemporary_file_directory,
               doc: /* The directory for writing temporary files.  */);
  Vtemporary_file_directory = Qnil;

  DEFVAR_BOOL ("create-lockfiles", create_lockfiles,
               doc: /* Non-nil means use lockfiles to avoid editing collisions.
The name of the (per-buffer) lockfile is constructed by prepending
".#" to the name of the file being locked.  See also `lock-buffer'.  */);
  create_lockfiles = true;

  defsubr (&Slock_file);
  defsubr (&Sunlock_file);
  defsubr (&Slock_buffer);
  defsubr (&Sunlock_buffer);
  defsubr (&Sfile_locked_p);
}
