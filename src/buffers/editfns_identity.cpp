// Who runs the editor and where: login names, user and group ids, full
// names, group names, the host name and the process id.
//
// Password and group entries are read with the reentrant lookups into a
// buffer owned by the call, so nothing here keeps a pointer into the C
// library's static storage across a Lisp call.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "buffers/editfns_identity.h"

#include "buffers/buffer.h"
#include "os_services/sysdep.h"
#include "characters/chartab.h"
#include "lisp_objects/arith.h"

// The value `system-name' had when the host name was last fetched; while
// the variable is still `eq' to it, nobody has set it from Lisp.
static lisp_value cached_system_name;

// ---- Database lookups ----

// One password entry with the storage its strings point into.
struct passwd_entry
{
  struct passwd pw;
  std::vector<char> storage;
  bool found = false;
};

// Starting size of the lookup buffer; doubled while the C library asks for more.
constexpr size_t initial_lookup_size = 1024;

// Look up the password entry of UID (BY_NAME false) or of NAME into OUT.
static void
lookup_passwd (passwd_entry &out, bool by_name, uid_t uid, const char *name)
{
  out.storage.resize (initial_lookup_size);
  for (;;)
    {
      struct passwd *result = nullptr;
      int err = by_name
        ? getpwnam_r (name, &out.pw, out.storage.data (), out.storage.size (), &result)
        : getpwuid_r (uid, &out.pw, out.storage.data (), out.storage.size (), &result);
      if (err == ERANGE && out.storage.size () < (size_t (1) << 24))
        {
          out.storage.resize (out.storage.size () * 2);
          continue;
        }
      out.found = err == 0 && result != nullptr;
      return;
    }
}

// The name of group GID, or the empty optional when there is none.
static bool
lookup_group_name (gid_t gid, std::string &name)
{
  std::vector<char> storage (initial_lookup_size);
  for (;;)
    {
      struct group gr, *result = nullptr;
      int err = getgrgid_r (gid, &gr, storage.data (), storage.size (), &result);
      if (err == ERANGE && storage.size () < (size_t (1) << 24))
        {
          storage.resize (storage.size () * 2);
          continue;
        }
      if (err != 0 || !result)
        return false;
      name = gr.gr_name;
      return true;
    }
}

// The full name that the password entry E gives, or nil.
static lisp_value
full_name_of (const passwd_entry &e)
{
  if (!e.found || !e.pw.pw_gecos)
    return Qnil;

  // The personal-information field up to its first comma.
  std::string full (e.pw.pw_gecos);
  size_t comma = full.find (',');
  if (comma != std::string::npos)
    full.resize (comma);
  size_t amp = full.find ('&');
  if (amp != std::string::npos)
    {
      lisp_value login = Fuser_login_name (make_uint (e.pw.pw_uid));
      if (!NILP (login))
        {
          std::string name (SSDATA (login), SBYTES (login));
          if (!name.empty ())
            {
              lisp_value up = char_table_ref (BVAR (current_buffer, upcase_table),
                                              (unsigned char) name[0]);
              if (FIXNUMP (up) && XFIXNUM (up) >= 0)
                name[0] = char (XFIXNUM (up));
            }
          full.replace (amp, 1, name);
        }
    }
  return make_string (full.data (), ptrdiff_t (full.size ()));
}

// ---- Per-run initialisation ----

// Fill the identity variables from the system and the environment.
void
init_editfns (void)
{
  init_system_name ();
  cached_system_name = Vsystem_name;

  // One lookup serves the real and the effective user when they are the
  // same (the common case), and the full name of the one logged in.
  const uid_t uid = getuid (), euid = geteuid ();
  passwd_entry real;
  lookup_passwd (real, false, uid, nullptr);
  Vuser_real_login_name = build_string (real.found ? real.pw.pw_name : "unknown");

  const char *login = getenv ("LOGNAME");
  if (!login)
    login = getenv ("USER");
  if (login)
    Vuser_login_name = build_string (login);
  else if (euid == uid)
    Vuser_login_name = build_string (real.found ? real.pw.pw_name : "unknown");
  else
    {
      passwd_entry eff;
      lookup_passwd (eff, false, euid, nullptr);
      Vuser_login_name = build_string (eff.found ? eff.pw.pw_name : "unknown");
    }

  lisp_value full;
  if (!NILP (Fstring_equal (Vuser_login_name, Vuser_real_login_name)))
    full = real.found ? full_name_of (real) : Fuser_full_name (Vuser_login_name);
  else
    full = euid == uid ? full_name_of (real) : Fuser_full_name (make_fixnum (euid));
  const char *env_name = getenv ("NAME");
  if (env_name)
    Vuser_full_name = build_string (env_name);
  else
    Vuser_full_name = NILP (full) ? build_string ("unknown") : full;

  struct utsname uts;
  Voperating_system_release = build_string (uname (&uts) == 0 ? uts.release : "");
}

// ---- Primitives ----

DEFUN ("user-login-name", Fuser_login_name, Suser_login_name, 0, 1, 0,
       doc: /* Return the name under which the user logged in, as a string.
With optional argument UID, return the login name of that user id, or nil
when it has none.  */)
  (lisp_value uid)
{
  if (NILP (Vuser_login_name))
    init_editfns ();
  if (NILP (uid))
    return Vuser_login_name;
  uid_t id = uid_t (cons_to_unsigned (uid, 4294967295u));
  passwd_entry e;
  lookup_passwd (e, false, id, nullptr);
  return e.found ? build_string (e.pw.pw_name) : Qnil;
}

DEFUN ("user-real-login-name", Fuser_real_login_name, Suser_real_login_name, 0, 0, 0,
       doc: /* Return the login name of the real user id, as a string.  */)
  (void)
{
  if (NILP (Vuser_login_name))
    init_editfns ();
  return Vuser_real_login_name;
}

DEFUN ("user-uid", Fuser_uid, Suser_uid, 0, 0, 0,
       doc: /* Return the effective user id of the editor, as an integer.  */)
  (void)
{
  return make_uint (geteuid ());
}

DEFUN ("user-real-uid", Fuser_real_uid, Suser_real_uid, 0, 0, 0,
       doc: /* Return the real user id of the editor, as an integer.  */)
  (void)
{
  return make_uint (getuid ());
}

DEFUN ("group-gid", Fgroup_gid, Sgroup_gid, 0, 0, 0,
       doc: /* Return the effective group id of the editor, as an integer.  */)
  (void)
{
  return make_uint (getegid ());
}

DEFUN ("group-real-gid", Fgroup_real_gid, Sgroup_real_gid, 0, 0, 0,
       doc: /* Return the real group id of the editor, as an integer.  */)
  (void)
{
  return make_uint (getgid ());
}

DEFUN ("group-name", Fgroup_name, Sgroup_name, 1, 1, 0,
       doc: /* Return the name of the group whose numeric id is GID, or nil.  */)
  (lisp_value gid)
{
  if (!NUMBERP (gid) && !CONSP (gid))
    error ("Invalid GID specification");
  gid_t id = gid_t (cons_to_unsigned (gid, 4294967295u));
  std::string name;
  return lookup_group_name (id, name) ? build_string (name.c_str ()) : Qnil;
}

DEFUN ("user-full-name", Fuser_full_name, Suser_full_name, 0, 1, 0,
       doc: /* Return the full name of the user logged in, as a string.
With a number UID, return the full name of that user id; with a string,
that of the user of that login name.  Nil when the user is unknown.  */)
  (lisp_value uid)
{
  if (NILP (uid))
    return Vuser_full_name;
  passwd_entry e;
  if (NUMBERP (uid) || CONSP (uid))
    lookup_passwd (e, false, uid_t (cons_to_unsigned (uid, 4294967295u)), nullptr);
  else if (STRINGP (uid))
    {
      std::string name (SSDATA (uid), SBYTES (uid));
      lookup_passwd (e, true, 0, name.c_str ());
    }
  else
    error ("Invalid UID specification");
  return full_name_of (e);
}

DEFUN ("system-name", Fsystem_name, Ssystem_name, 0, 0, 0,
       doc: /* Return the host name of the machine the editor runs on.
A value that Lisp has given the variable `system-name' is returned unchanged.  */)
  (void)
{
  if (EQ (Vsystem_name, cached_system_name))
    {
      init_system_name ();
      cached_system_name = Vsystem_name;
    }
  return Vsystem_name;
}

DEFUN ("tolva-pid", Ftolva_pid, Stolva_pid, 0, 0, 0,
       doc: /* Return the process id of the editor, as an integer.  */)
  (void)
{
  return make_fixnum (getpid ());
}

// ---- Registration ----

void
syms_of_editfns_identity (void)
{
  cached_system_name = Qnil;
  staticpro (&cached_system_name);

  DEFVAR_LISP ("system-name", Vsystem_name,
               doc: /* The host name of the machine the editor is running on.  */);
  Vsystem_name = Qnil;
  DEFVAR_LISP ("user-full-name", Vuser_full_name,
               doc: /* The full name of the user logged in.  */);
  DEFVAR_LISP ("user-login-name", Vuser_login_name,
               doc: /* The user's name, taken from environment variables if possible.  */);
  Vuser_login_name = Qnil;
  DEFVAR_LISP ("user-real-login-name", Vuser_real_login_name,
               doc: /* The user's name, based upon the real uid only.  */);
  DEFVAR_LISP ("operating-system-release", Voperating_system_release,
               doc: /* The kernel version of the operating system on which the editor is running.  */);

  defsubr (&Suser_login_name);
  defsubr (&Suser_real_login_name);
  defsubr (&Suser_uid);
  defsubr (&Suser_real_uid);
  defsubr (&Sgroup_gid);
  defsubr (&Sgroup_real_gid);
  defsubr (&Sgroup_name);
  defsubr (&Suser_full_name);
  defsubr (&Ssystem_name);
  defsubr (&Stolva_pid);
}
