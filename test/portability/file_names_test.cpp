// Canonical names and link reading.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "portability/canonicalize.h"
#include "portability/careadlinkat.h"
#include "portability/file_ops.h"
#include "temp_tree.h"

namespace {

// Checks name canonicalization and link reading against real directory trees. Names go through
// canonical, which turns a heap result or a failure into a plain name and error pair, and the pair
// is compared with fixed text or with what realpath -e prints through command_line. The
// careadlinkat test instead passes an allocator whose callbacks record into file-level counters,
// so these must be zeroed before each measured call.
struct realpath_result
{
  std::string name;   // empty on failure
  int err;
};

// The name is copied and errno read before the block is freed. On failure r is null, which free
// accepts, so both outcomes share one path.
realpath_result
canonical (const std::string &name)
{
  errno = 0;
  char *r = rpl_canonicalize_file_name (name.c_str ());
  realpath_result res { r ? r : "", r ? 0 : errno };
  free (r);
  return res;
}

} // namespace

TEST (Realpath, PlainNames)
{
  // Needs /usr/bin and /usr/lib to be real directories: "bin" is entered, "." changes nothing,
  // ".." drops "bin", and "lib" is added.
  EXPECT_EQ (canonical ("/usr//bin/./../lib").name, "/usr/lib");
  EXPECT_EQ (canonical ("/").name, "/");
  EXPECT_EQ (canonical ("//").name, "/");
  EXPECT_EQ (canonical ("/..").name, "/");
  EXPECT_EQ (canonical ("").err, ENOENT);
  errno = 0;
  EXPECT_EQ (rpl_realpath (nullptr, nullptr), nullptr);
  EXPECT_EQ (errno, EINVAL);
}

TEST (Realpath, AgreesWithCoreutilsOnLinks)
{
  temp_tree t;
  t.dir ("d");
  t.dir ("d/sub");
  t.file ("d/sub/f");
  t.file ("plain");
  t.link ("d/sub", "rel");                 // relative link
  t.link (t.path ("d"), "abs");            // absolute link
  t.link ("rel", "chain");                 // a link to a link
  // From d/sub the first ".." reaches d and the second the tree's root, so d/sub/up/plain names
  // the same file as plain.
  t.link ("../..", "d/sub/up");            // ".." inside a link's text
  t.link ("missing", "dangling");
  t.link ("d/sub/f", "tofile");

  // Names relative to the tree, and the working directory too.
  const char *names[] = {
    "rel", "rel/f", "abs/sub/../sub/f", "chain/./f", "d/sub/up/plain",
    "rel/..", "abs/..", "chain/up/d", "tofile", "d//sub///f", "./plain",
    "dangling", "rel/nothing", "plain/", "plain/.", "plain/..", "tofile/",
    "rel/", "abs/sub/up/rel/f",
  };
  for (const char *n : names)
    {
      std::string full = t.path (n);
      int status;
      std::string expected = command_line ("realpath -e -- '" + full + "' 2>/dev/null",
                                           &status);
      realpath_result got = canonical (full);
      // Only success and the resulting name are compared. When realpath refuses a name, any
      // nonzero errno will do, since the command does not report which one it was.
      if (status == 0)
        EXPECT_EQ (got.name, expected) << n;
      else
        EXPECT_NE (got.err, 0) << n << " gave " << got.name;
    }

  // A relative name starts from the working directory.
  char *old = getcwd (nullptr, 0);
  ASSERT_EQ (chdir (t.path ("d").c_str ()), 0);
  // Now in d: sub/up leads back to the root, rel leads to d/sub, and f completes d/sub/f.
  EXPECT_EQ (canonical ("sub/up/rel/f").name,
             command_line ("realpath -e " + t.path ("d/sub/f")));
  // The working directory belongs to the whole process, so later tests rely on this return.
  EXPECT_EQ (chdir (old), 0);
  free (old);
}

TEST (Realpath, Failures)
{
  temp_tree t;
  t.file ("regular-file");
  t.dir ("dir");
  EXPECT_EQ (canonical (t.path ("regular-file/")).err, ENOTDIR);
  // ".." does not cancel the component textually: what precedes a slash must be a directory.
  EXPECT_EQ (canonical (t.path ("regular-file/..")).err, ENOTDIR);
  EXPECT_EQ (canonical (t.path ("dir/missing")).err, ENOENT);

  // With a buffer, the canonical form of what was walked is still given.
  char resolved[REALPATH_RESOLVED_SIZE];
  // The tree may itself lie below a link, so expected names are built on its canonical root.
  std::string canon_root = canonical (t.root).name;
  errno = 0;
  EXPECT_EQ (rpl_realpath ((t.path ("dir") + "/./missing").c_str (), resolved), nullptr);
  EXPECT_EQ (errno, ENOENT);
  // The buffer ends with the component that failed, with "/." already dropped.
  EXPECT_EQ (std::string (resolved), canon_root + "/dir/missing");

  // And on success.
  EXPECT_EQ (rpl_realpath ((t.path ("dir") + "/.").c_str (), resolved), resolved);
  EXPECT_EQ (std::string (resolved), canon_root + "/dir");
}

TEST (Realpath, LinkLoopLimit)
{
  temp_tree t;
  t.file ("target");
  // link0 -> link1 -> ... -> linkN-1 -> target
  auto chain = [&] (int n) {
    for (int i = 0; i < n; i++)
      {
        // With n = 40, i = 38 points to c40_39 and i = 39 to target, so resolving c40_0 follows
        // exactly 40 links, the most allowed. Having n in the names keeps the two chains apart.
        std::string to = i + 1 < n ? "c" + std::to_string (n) + "_" + std::to_string (i + 1)
                                   : "target";
        t.link (to, "c" + std::to_string (n) + "_" + std::to_string (i));
      }
    return t.path ("c" + std::to_string (n) + "_0");
  };
  std::string forty = chain (40);
  std::string forty_one = chain (41);
  EXPECT_EQ (canonical (forty).name, canonical (t.path ("target")).name);
  EXPECT_EQ (canonical (forty_one).err, ELOOP);

  t.link ("self", "self");
  EXPECT_EQ (canonical (t.path ("self")).err, ELOOP);
}

TEST (Realpath, LongNames)
{
  // A name far past 1024 bytes made of repeated "./" and a long link text
  // works without a caller buffer and is refused into one.
  temp_tree t;
  std::string longdir = std::string (200, 'a');
  std::string rel;
  for (int i = 0; i < 8; i++)
    {
      rel += (i ? "/" : "") + longdir;
      // Called on every prefix, so each parent exists before its child. The final name is 8 * 200
      // + 7 = 1607 bytes below the root.
      t.dir (rel);
    }
  std::string full = t.path (rel);
  realpath_result r = canonical (full);
  EXPECT_EQ (r.name, command_line ("realpath -e " + full));
  char resolved[REALPATH_RESOLVED_SIZE];
  errno = 0;
  EXPECT_EQ (rpl_realpath (full.c_str (), resolved), nullptr);
  EXPECT_EQ (errno, ENAMETOOLONG);
}

// ---- careadlinkat ----

namespace {

// At file scope because the callbacks receive no context argument. The sizes describe only the
// latest request.
int allocations, reallocations;
size_t last_allocation, last_reallocation;

void *
counting_malloc (size_t n)
{
  allocations++;
  last_allocation = n;
  return malloc (n);
}

void *
counting_realloc (void *p, size_t n)
{
  reallocations++;
  last_reallocation = n;
  return realloc (p, n);
}

const allocator counting_allocator = { counting_malloc, counting_realloc, free, nullptr };

} // namespace

TEST (Careadlinkat, GrowsAndShrinks)
{
  temp_tree t;
  std::string text (1024, 'z');
  t.link (text, "long");
  t.link ("short", "short");

  allocations = reallocations = 0;
  char *r = careadlinkat (AT_FDCWD, t.path ("long").c_str (), nullptr, 0,
                          &counting_allocator, readlinkat);
  ASSERT_NE (r, nullptr);
  EXPECT_EQ (std::string (r), text);
  EXPECT_EQ (allocations, 1);
  // Room for twice the 1024-byte text plus a NUL, later shrunk to 1024 + 1.
  EXPECT_EQ (last_allocation, 2049u);
  EXPECT_EQ (reallocations, 1);
  EXPECT_EQ (last_reallocation, 1025u);
  free (r);

  // A short link through the stack buffer: one block of the exact size.
  allocations = reallocations = 0;
  r = careadlinkat (AT_FDCWD, t.path ("short").c_str (), nullptr, 0,
                    &counting_allocator, readlinkat);
  ASSERT_NE (r, nullptr);
  EXPECT_STREQ (r, "short");
  EXPECT_EQ (allocations, 1);
  // Five letters and the NUL.
  EXPECT_EQ (last_allocation, 6u);
  free (r);

  // The caller's buffer when the link fits it.
  char mine[16];
  // Getting the caller's own pointer back means there is nothing to free.
  EXPECT_EQ (careadlinkat (AT_FDCWD, t.path ("short").c_str (), mine, sizeof mine,
                           nullptr, readlinkat),
             mine);
  EXPECT_STREQ (mine, "short");

  errno = 0;
  EXPECT_EQ (careadlinkat (AT_FDCWD, t.path ("none").c_str (), nullptr, 0, nullptr,
                           readlinkat),
             nullptr);
  EXPECT_EQ (errno, ENOENT);
}
