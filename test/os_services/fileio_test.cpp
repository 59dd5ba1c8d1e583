// File errors and the pure file-name operations, from native code.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lisp_test.h"
#include "os_services/fileio.h"

namespace {

lisp_value
str (const char *s)
{
  return build_string (s);
}

// A null DIR is passed as nil, which makes expansion fall back on the default directory. The cases
// below that use it have absolute names, so their results don't depend on the current buffer.
std::string
expand (const char *name, const char *dir)
{
  return bytes_of (Fexpand_file_name (str (name), dir ? str (dir) : Qnil));
}

} // namespace

TEST (FileErrors, ConditionDependsOnErrnoAlone)
{
  // The data differs in shape by errno. ENOENT gives the condition, "Doing it", the system's error
  // text and then "/f"; EEXIST leaves out the caller's message, so the error text comes straight
  // after the condition.
  struct { int err; lisp_value condition; bool has_message; } cases[] = {
    { ENOENT, Qfile_missing, true },
    { EACCES, Qpermission_denied, true },
    { EEXIST, Qfile_already_exists, false },
    { EIO, Qfile_error, true },
    { ENOTDIR, Qfile_error, true },
  };
  for (auto &c : cases)
    {
      lisp_value d = get_file_errno_data ("Doing it", str ("/f"), c.err);
      EXPECT_TRUE (EQ (XCAR (d), c.condition)) << c.err;
      lisp_value data = XCDR (d);
      if (c.has_message)
        {
          EXPECT_EQ (bytes_of (XCAR (data)), "Doing it");
          // Steps past the message, so that the checks below find the error text at the head of
          // either shape.
          data = XCDR (data);
        }
      EXPECT_EQ (bytes_of (XCAR (data)), strerror (c.err));
      // A single name is wrapped into a list.
      EXPECT_TRUE (CONSP (XCDR (data)) && NILP (XCDR (XCDR (data))));
      // Every one is caught as a file error.
      EXPECT_FALSE (NILP (Fmemq (Qfile_error, Fget (c.condition, Qerror_conditions))));
    }
}

TEST (FileErrors, NamesAsGiven)
{
  lisp_value two = list2 (str ("/a"), str ("/b"));
  lisp_value d = get_file_errno_data ("M", two, ENOENT);
  // The three XCDRs pass the condition, the message and the error text. What remains is the
  // caller's own list, the same object and not a copy; with nil, nothing remains.
  EXPECT_TRUE (EQ (XCDR (XCDR (XCDR (d))), two));
  d = get_file_errno_data ("M", Qnil, ENOENT);
  EXPECT_TRUE (NILP (XCDR (XCDR (XCDR (d)))));
}

TEST (FileErrors, ConditionsAndMessages)
{
  struct { lisp_value sym; const char *message; } table[] = {
    { Qfile_error, "File error" },
    { Qfile_already_exists, "File already exists" },
    { Qfile_date_error, "Cannot set file date" },
    { Qfile_missing, "File is missing" },
    { Qpermission_denied, "Cannot access file or directory" },
    { Qfile_notify_error, "File notification error" },
    { Qremote_file_error, "Remote file error" },
  };
  for (auto &t : table)
    {
      // A handler matches through this list: the symbol itself must lead it, and `error' must be
      // in it for general error handlers to catch the condition.
      lisp_value conds = Fget (t.sym, Qerror_conditions);
      EXPECT_TRUE (EQ (XCAR (conds), t.sym));
      EXPECT_FALSE (NILP (Fmemq (Qerror, conds)));
      EXPECT_EQ (bytes_of (Fget (t.sym, Qerror_message)), t.message);
    }
}

TEST (FileErrors, AttributeErrnoQuietForMissing)
{
  // With ENOENT or ENOTDIR the file simply isn't there, which is an answer and not a failure. EIO
  // below leaves the question open, so it signals.
  for (int e : { 0, ENOENT, ENOTDIR })
    EXPECT_TRUE (NILP (catch_signal ([e] { file_attribute_errno (str ("/x"), e); })));
  lisp_value err = catch_signal ([] { file_attribute_errno (str ("/x"), EIO); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), Qfile_error));
  EXPECT_EQ (error_message (err), "Getting attributes");
}

TEST (FileNames, Expansion)
{
  // The fourth case joins to "/r/a/./b/../c/": "./" drops out, "b/.." cancels, and the final slash
  // stays. An empty name gives the directory without its slash, while ".." directly under the root
  // is kept.
  struct { const char *name, *dir, *want; } cases[] = {
    { "foo", "/x/y/", "/x/y/foo" },
    { "foo", "/x/y", "/x/y/foo" },
    { "/a/..", nullptr, "/" },
    { "/a/.", nullptr, "/a" },
    { "/.", nullptr, "/" },
    { "a/./b/../c/", "/r", "/r/a/c/" },
    { "", "/r/s/", "/r/s" },
    { "..", "/", "/.." },
    { "x", "//", "//x" },
  };
  for (auto &c : cases)
    EXPECT_EQ (expand (c.name, c.dir), c.want) << c.name << " in " << (c.dir ? c.dir : "nil");

  // A canonical absolute name is its own expansion.
  lisp_value canon = str ("/usr/lib/x");
  // EQ tests identity: the argument itself comes back, not an equal copy.
  EXPECT_TRUE (EQ (Fexpand_file_name (canon, Qnil), canon));

  // A NUL cannot be part of a file name.
  lisp_value err = catch_signal ([] { Fexpand_file_name (make_unibyte_string ("a\0b", 3), Qnil); });
  // The length 3 is passed explicitly above because a C string would end at the NUL and give a
  // valid name, "a".
  ASSERT_TRUE (CONSP (err));
  EXPECT_TRUE (EQ (XCAR (err), Qwrong_type_argument));
  EXPECT_TRUE (EQ (XCAR (XCDR (err)), Qfilenamep));
}

TEST (FileNames, FormsAndSubstitution)
{
  EXPECT_EQ (bytes_of (Fdirectory_file_name (str ("/a//"))), "/a");
  EXPECT_EQ (bytes_of (Fdirectory_file_name (str (""))), "");
  EXPECT_EQ (bytes_of (Ffile_name_as_directory (str ("/a"))), "/a/");
  // An absolute name starting inside the string, at "~" or at a doubled slash, discards everything
  // before it.
  EXPECT_EQ (bytes_of (Fsubstitute_in_file_name (str ("/a/~/x"))), "~/x");
  EXPECT_EQ (bytes_of (Fsubstitute_in_file_name (str ("/a/b//c/d"))), "/c/d");
  EXPECT_EQ (bytes_of (Fsubstitute_in_file_name (str ("/a/b"))), "/a/b");
  EXPECT_FALSE (NILP (Ffile_name_absolute_p (str ("~"))));
  // A "~user" name counts as absolute only if the user exists, so this pair relies on the host's
  // user database.
  EXPECT_FALSE (NILP (Ffile_name_absolute_p (str ("~root/x"))));
  EXPECT_TRUE (NILP (Ffile_name_absolute_p (str ("~nosuchuser9/x"))));
  EXPECT_TRUE (NILP (Ffile_name_absolute_p (str ("a/b"))));
  // Multibyteness follows the argument.
  lisp_value mb = build_string ("/d\xc3\xa9j\xc3\xa0/f");
  ASSERT_TRUE (STRING_MULTIBYTE (mb));
  EXPECT_TRUE (STRING_MULTIBYTE (Ffile_name_directory (mb)));
  EXPECT_TRUE (STRING_MULTIBYTE (Ffile_name_nondirectory (mb)));
}

TEST (FileIoOps, NewerThan)
{
  char tmpl[] = "/tmp/fileio-testXXXXXX";
  ASSERT_NE (mkdtemp (tmpl), nullptr);
  std::string d (tmpl), f = d + "/f";
  close (creat (f.c_str (), 0644));
  lisp_value file = str (f.c_str ()), missing = str ((d + "/none").c_str ());
  EXPECT_TRUE (NILP (Ffile_newer_than_file_p (missing, file)));
  EXPECT_TRUE (EQ (Ffile_newer_than_file_p (file, missing), Qt));
  // The comparison is strict: a file is not newer than itself.
  EXPECT_TRUE (NILP (Ffile_newer_than_file_p (file, file)));

  // Copying onto another name of the same file changes nothing.
  std::string g = d + "/g";
  ASSERT_EQ (link (f.c_str (), g.c_str ()), 0);
  // The Qt permits overwriting, so the error can't come from the target's mere existence.
  lisp_value err = catch_signal ([&] { Fcopy_file (file, str (g.c_str ()), Qt, Qnil, Qnil, Qnil); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (error_message (err), "Input and output files are the same");
  struct stat st;
  ASSERT_EQ (stat (f.c_str (), &st), 0);
  // Two links left means that neither name was removed or replaced.
  EXPECT_EQ (st.st_nlink, 2u);
  // Link targets, read relative to a directory descriptor.
  std::string l = d + "/l";
  // The target doesn't exist, so the reads below must return the link's text without following it.
  ASSERT_EQ (symlink ("some/target", l.c_str ()), 0);
  int dfd = open (d.c_str (), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ (bytes_of (check_tolva_readlinkat (dfd, str ("l"), "l")), "some/target");
  // A regular file and a missing name both give nil instead of signalling.
  EXPECT_TRUE (NILP (check_tolva_readlinkat (dfd, str ("f"), "f")));
  EXPECT_TRUE (NILP (check_tolva_readlinkat (dfd, str ("none"), "none")));
  close (dfd);
  EXPECT_EQ (bytes_of (Ffile_symlink_p (str (l.c_str ()))), "some/target");
  unlink (l.c_str ());
  unlink (f.c_str ());
  unlink (g.c_str ());
  rmdir (d.c_str ());
}

TEST (FileNames, NativeJoining)
{
  // An empty name becomes "./", since a bare "/" would mean the root.
  struct { const char *src, *want; } forms[] = {
    { "", "./" }, { "a", "a/" }, { "a/", "a/" }, { "/", "/" },
  };
  for (auto &f : forms)
    {
      char buf[16];
      // The returned length excludes the terminating NUL, which must sit at buf[n].
      ptrdiff_t n = file_name_as_directory (buf, f.src, strlen (f.src));
      EXPECT_EQ (std::string (buf, n), f.want);
      EXPECT_EQ (buf[n], '\0');
    }
  // An empty directory adds no slash, which keeps "f" relative.
  struct { const char *dir, *file, *want; } splices[] = {
    { "", "f", "f" }, { "d", "f", "d/f" }, { "d/", "f", "d/f" }, { "/", "f", "/f" },
  };
  for (auto &s : splices)
    {
      char buf[16];
      // Returns the end of the text rather than its start, so the length is end - buf: 3 for
      // "d/f".
      char *end = splice_dir_file (buf, s.dir, s.file);
      EXPECT_EQ (std::string (buf, end - buf), s.want);
    }
}
