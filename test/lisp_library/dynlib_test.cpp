// The dynamic-loader layer, on the test grammar the build makes.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

#include "lisp_library/dynlib.h"

namespace {

// build/tree-sitter/libtree-sitter-json.so, found from this test binary in
// build/test/.
std::string
grammar_path ()
{
  char exe[PATH_MAX];
  // readlink adds no terminating null, so its return value n is what later sets the length of the
  // string.
  ssize_t n = readlink ("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return "";
  std::string dir (exe, n);
  // The first cut drops the file name and the second its directory: /b/build/test/t becomes
  // /b/build/test, then /b/build.
  dir.erase (dir.rfind ('/'));
  dir.erase (dir.rfind ('/'));
  return dir + "/tree-sitter/libtree-sitter-json.so";
}

} // namespace

TEST (Dynlib, OpenFindAndDescribe)
{
  std::string path = grammar_path ();
  // Reading the error also clears it, so the check after the open can't see a message left by an
  // earlier test.
  dynlib_error ();
  void *handle = dynlib_open (path.c_str ());
  ASSERT_NE (handle, nullptr) << path;
  EXPECT_EQ (dynlib_error (), nullptr);

  void *sym = dynlib_sym (handle, "tree_sitter_json");
  EXPECT_NE (sym, nullptr);
  EXPECT_EQ (dynlib_error (), nullptr);
  dynlib_function_ptr fn = dynlib_func (handle, "tree_sitter_json");
  EXPECT_EQ (reinterpret_cast<void *> (fn), sym);

  const char *file, *name;
  dynlib_addr (fn, &file, &name);
  ASSERT_NE (file, nullptr);
  ASSERT_NE (name, nullptr);
  EXPECT_EQ (std::string (file), path);
  EXPECT_STREQ (name, "tree_sitter_json");
}

TEST (Dynlib, ErrorsAreReadOnce)
{
  std::string path = grammar_path ();
  void *handle = dynlib_open (path.c_str ());
  ASSERT_NE (handle, nullptr);
  EXPECT_EQ (dynlib_sym (handle, "nope"), nullptr);
  // This read consumes the message, which is why the next one must give null.
  const char *err = dynlib_error ();
  ASSERT_NE (err, nullptr);
  EXPECT_EQ (std::string (err), path + ": undefined symbol: nope");
  EXPECT_EQ (dynlib_error (), nullptr);

  EXPECT_EQ (dynlib_open ("/nonexistent/libnothing.so"), nullptr);
  EXPECT_NE (dynlib_error (), nullptr);
  EXPECT_EQ (dynlib_error (), nullptr);
}

TEST (Dynlib, AddressOutsideAnyLibraryGivesNothing)
{
  // Both pointers start non-null, so the nulls checked below must have been written by
  // dynlib_addr. Address 16 lies in no loaded library.
  const char *file = "x", *name = "y";
  dynlib_addr (reinterpret_cast<void (*) (void)> (uintptr_t (16)), &file, &name);
  EXPECT_EQ (file, nullptr);
  EXPECT_EQ (name, nullptr);
}
