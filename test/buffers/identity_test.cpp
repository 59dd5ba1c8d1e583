// User, group and host identity: the environment fallbacks of the per-run
// initialisation, and ids compared with the system's own answers.

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "buffer_test_util.h"
#include "buffers/editfns_identity.h"

namespace {

using IdentityTest = BufferTest;

// Set (or unset, for nullopt) an environment variable for one scope.
struct scoped_env
{
  std::string name;
  std::optional<std::string> old;
  scoped_env (const char *n, std::optional<std::string> value) : name (n)
  {
    if (const char *v = getenv (n))
      old = v;
    if (value)
      setenv (n, value->c_str (), 1);
    else
      unsetenv (n);
  }
  ~scoped_env ()
  {
    if (old)
      setenv (name.c_str (), old->c_str (), 1);
    else
      unsetenv (name.c_str ());
    init_editfns ();
  }
};

// The login name of the effective user, from the password database.
std::string
effective_name ()
{
  lisp_value n = Fuser_login_name (make_fixnum (geteuid ()));
  return STRINGP (n) ? bytes_of (n) : "unknown";
}

TEST_F (IdentityTest, LoginNameFallsBackFromLognameToUserToPasswordEntry)
{
  struct row { std::optional<std::string> logname, user; std::string expect; };
  const row rows[] = {
    { "alpha", "beta", "alpha" },
    { std::nullopt, "beta", "beta" },
    { std::nullopt, std::nullopt, effective_name () },
  };
  for (const row &r : rows)
    {
      scoped_env a ("LOGNAME", r.logname), b ("USER", r.user);
      init_editfns ();
      EXPECT_EQ (bytes_of (Fuser_login_name (Qnil)), r.expect);
    }
}

TEST_F (IdentityTest, NameOverridesFullNameOnlyWithoutArgument)
{
  scoped_env n ("NAME", std::string ("Full Name"));
  init_editfns ();
  EXPECT_EQ (bytes_of (Fuser_full_name (Qnil)), "Full Name");
  // An explicit id still reads the password entry.
  lisp_value by_id = Fuser_full_name (make_fixnum (geteuid ()));
  EXPECT_TRUE (NILP (by_id) || bytes_of (by_id) != "Full Name");
}

TEST_F (IdentityTest, IdsMatchTheSystem)
{
  EXPECT_EQ (XFIXNUM (Fuser_uid ()), intmax_t (geteuid ()));
  EXPECT_EQ (XFIXNUM (Fuser_real_uid ()), intmax_t (getuid ()));
  EXPECT_EQ (XFIXNUM (Fgroup_gid ()), intmax_t (getegid ()));
  EXPECT_EQ (XFIXNUM (Fgroup_real_gid ()), intmax_t (getgid ()));
  EXPECT_EQ (XFIXNUM (Ftolva_pid ()), intmax_t (getpid ()));
  char host[256] = {};
  gethostname (host, sizeof host - 1);
  EXPECT_EQ (bytes_of (Fsystem_name ()), host);
}

TEST_F (IdentityTest, BadIdsAreRefused)
{
  EXPECT_EQ (error_message (catch_signal ([] { Fuser_full_name (intern ("x")); })),
             "Invalid UID specification");
  EXPECT_EQ (error_message (catch_signal ([] { Fgroup_name (str ("0")); })),
             "Invalid GID specification");
  // Beyond the largest id: a conversion error, not a lookup.
  EXPECT_FALSE (NILP (catch_signal ([] { Fuser_login_name (make_uint (uintmax_t (1) << 33)); })));
  EXPECT_TRUE (NILP (Fuser_login_name (make_uint (4000000000u))));
}

} // namespace
