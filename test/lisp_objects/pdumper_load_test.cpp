// The dump loader from inside: this binary dumps a world of its own in a
// child process, then runs again on that dump (TOLVA_TEST_DUMP_FILE, see
// lisp_test.cpp) to look at the loaded image with the collector's
// queries, compare its bytes with the file's, and compare the registry
// of hooks and remembered data with the one the dumping process had.

#include <climits>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "coding_systems/coding.h"
#include "command_loop/tolva.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/pdumper.h"
#include "lisp_test.h"
#include "run_tolva.h"

namespace {

std::string
self_path (void)
{
  char buf[PATH_MAX];
  ssize_t n = readlink ("/proc/self/exe", buf, sizeof buf - 1);
  return n < 0 ? std::string () : std::string (buf, n);
}

// The registrations as text, one per line, addresses as offsets from the
// executable base so that two processes of one build compare equal.
std::string
registry_text (void)
{
  std::ostringstream out;
  auto offset = [] (const void *p) {
    return intptr_t (reinterpret_cast<uintptr_t> (p) - dump_exec_base ());
  };
  for (int i = 0; i < nr_dump_hooks; i++)
    out << "hook " << offset (reinterpret_cast<const void *> (dump_hooks[i])) << '\n';
  for (int i = 0; i < nr_dump_late_hooks; i++)
    out << "late " << offset (reinterpret_cast<const void *> (dump_late_hooks[i])) << '\n';
  for (int i = 0; i < nr_remembered_data; i++)
    out << "data " << offset (remembered_data[i].mem) << ' ' << remembered_data[i].sz << '\n';
  return out.str ();
}

lisp_value
value_of (const char *name)
{
  return Fsymbol_value (intern (name));
}

std::string
slurp_file (const std::string &name)
{
  std::ifstream in (name, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
}

// Where the child processes leave their files.
std::string
work_dir (void)
{
  const char *dir = getenv ("TOLVA_TEST_DUMP_DIR");
  return dir ? dir : "";
}

// The address of a dumped object that the tests drop: kept inverted, so
// that no word on the stack points at it while the collector scans.
volatile uintptr_t hidden_doomed;

}  // namespace

// ---- The dumping child ----

TEST (DumpWriteChild, WritesTheWorld)
{
  if (work_dir ().empty () || getenv ("TOLVA_TEST_DUMP_FILE"))
    GTEST_SKIP () << "run by DumpLoad.LoadedWorld";
  Fset (intern ("dl-cons"), Fcons (make_fixnum (1), make_fixnum (2)));
  Fset (intern ("dl-doomed"), list3 (make_fixnum (3), make_fixnum (4), make_fixnum (5)));
  Fset (intern ("dl-float"), make_float (2.5));
  lisp_value parts[] = { build_string ("ab"), build_string ("c") };
  Fset (intern ("s1"), Fconcat (2, parts));
  lisp_value parts2[] = { build_string ("de"), build_string ("f") };
  Fset (intern ("s2"), Fconcat (2, parts2));
  std::ofstream (work_dir () + "/registry.txt") << registry_text ();
  noninteractive_flag = true;
  lisp_value err = catch_signal ([] {
    Fdump_tolva_portable (build_string ((work_dir () + "/w.pdmp").c_str ()), Qnil);
  });
  EXPECT_TRUE (NILP (err)) << bytes_of (Fprin1_to_string (err, Qnil, Qnil));
}

// ---- The loading child ----

class DumpLoadedWorld : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!pdumper_loaded_p ())
      GTEST_SKIP () << "run by DumpLoad.LoadedWorld";
  }
};

TEST_F (DumpLoadedWorld, ObjectQueries)
{
  lisp_value cons = value_of ("dl-cons");
  const char *c = static_cast<const char *> (XUNTAG (cons, Lisp_Cons));
  ASSERT_TRUE (pdumper_object_p (c));
  EXPECT_FALSE (pdumper_cold_object_p_impl (c));
  EXPECT_EQ (pdumper_find_object_type_impl (c), Lisp_Cons);
  EXPECT_EQ (pdumper_find_object_type_impl (c + 8), -1);
  EXPECT_EQ (pdumper_find_object_type_impl (c + 4), -1);

  // A float lives in the cold section: alive without a mark.
  lisp_value f = value_of ("dl-float");
  const void *fp = XUNTAG (f, Lisp_Float);
  ASSERT_TRUE (pdumper_object_p (fp));
  EXPECT_TRUE (pdumper_cold_object_p_impl (fp));
  EXPECT_EQ (pdumper_find_object_type_impl (fp), Lisp_Float);
  garbage_collect ();
  EXPECT_EQ (pdumper_find_object_type_impl (fp), Lisp_Float);
  EXPECT_TRUE (float_marked_p (XFLOAT (f)));
  EXPECT_EQ (XFLOAT_DATA (value_of ("dl-float")), 2.5);

  // A hot object the collector found unreachable is no object for the
  // conservative scan afterwards; a reachable one still is.
  hidden_doomed = ~reinterpret_cast<uintptr_t> (XUNTAG (value_of ("dl-doomed"), Lisp_Cons));
  Fset (intern ("dl-doomed"), Qnil);
  EXPECT_EQ (pdumper_find_object_type_impl (reinterpret_cast<const void *> (~hidden_doomed)),
             Lisp_Cons);
  garbage_collect ();
  EXPECT_EQ (pdumper_find_object_type_impl (reinterpret_cast<const void *> (~hidden_doomed)),
             -1);
  EXPECT_EQ (pdumper_find_object_type_impl (XUNTAG (value_of ("dl-cons"), Lisp_Cons)),
             Lisp_Cons);
  EXPECT_EQ (XCDR (value_of ("dl-cons")), make_fixnum (2));
}

// A list of N fixnums counting from FROM, made in a frame of its own so
// that no stale copy of its address stays where the collector scans.
[[gnu::noinline]] static lisp_value
counting_list (int from, int n)
{
  lisp_value list = Qnil;
  for (int i = n - 1; i >= 0; i--)
    list = Fcons (make_fixnum (from + i), list);
  return list;
}

// The image's symbols carry their marks in themselves: each collection
// must clear them first, or a symbol marked by the previous one is
// skipped and what only it holds is swept.
TEST_F (DumpLoadedWorld, EveryCollectionMarksTheImagesSymbolsAfresh)
{
  lisp_value sym = intern ("dl-float");
  ASSERT_TRUE (pdumper_object_p (XBARE_SYMBOL (sym)));
  lisp_value old = value_of ("dl-float");
  for (int round = 0; round < 3; round++)
    {
      Fset (sym, counting_list (100 * round, 50));
      garbage_collect ();
      garbage_collect ();
      // Reuse whatever the collections freed.
      for (int i = 0; i < 20; i++)
        counting_list (-1000, 200);
      EXPECT_TRUE (!NILP (Fequal (value_of ("dl-float"), counting_list (100 * round, 50))))
        << "round " << round;
    }
  Fset (sym, old);
}

TEST_F (DumpLoadedWorld, StringDataStaysInPlace)
{
  const std::string file = slurp_file (getenv ("TOLVA_TEST_DUMP_FILE"));
  ASSERT_EQ (file.size (), dump_public.end - dump_public.start);
  lisp_value s1 = value_of ("s1"), s2 = value_of ("s2");
  uintptr_t old1 = reinterpret_cast<uintptr_t> (SDATA (s1));
  uintptr_t data2 = reinterpret_cast<uintptr_t> (SDATA (s2));
  ASSERT_TRUE (pdumper_cold_object_p_impl (reinterpret_cast<void *> (old1)));
  ASSERT_TRUE (pdumper_cold_object_p_impl (reinterpret_cast<void *> (data2)));

  Faset (s1, make_fixnum (0), make_fixnum (0x3bb));
  garbage_collect ();
  EXPECT_EQ (bytes_of (s1), "\xce\xbb" "bc");
  EXPECT_FALSE (pdumper_object_p (SDATA (s1)));

  // Neither the bytes of s1's old data nor its neighbours on each side
  // changed; s2's bytes, NUL included, neither.
  auto same_as_file = [&] (uintptr_t from, uintptr_t to) {
    size_t at = from - dump_public.start;
    return memcmp (reinterpret_cast<const void *> (from), file.data () + at, to - from) == 0;
  };
  EXPECT_TRUE (same_as_file (old1 - 64, old1 + 4 + 64));
  EXPECT_TRUE (same_as_file (data2, data2 + 4));
  EXPECT_EQ (bytes_of (s2), "def");
}

TEST_F (DumpLoadedWorld, RegistryIsTheDumpingProcesss)
{
  EXPECT_EQ (registry_text (), slurp_file (work_dir () + "/registry.txt"));
}

// ---- The driver ----

TEST (DumpLoad, LoadedWorld)
{
  if (getenv ("TOLVA_TEST_DUMP_FILE") || !work_dir ().empty ())
    GTEST_SKIP () << "the children";
  char dir_template[] = "/tmp/tolva-dump-test-XXXXXX";
  ASSERT_NE (mkdtemp (dir_template), nullptr);
  std::string dir = dir_template;
  run_tolva::options opts;
  opts.program = self_path ();
  opts.env = { "TOLVA_TEST_DUMP_DIR=" + dir };
  run_tolva::result w = run_tolva::run ({ "--gtest_filter=DumpWriteChild.*" }, opts);
  ASSERT_EQ (w.status, 0) << w.out << w.err;
  opts.env.push_back ("TOLVA_TEST_DUMP_FILE=" + dir + "/w.pdmp");
  run_tolva::result l = run_tolva::run ({ "--gtest_filter=DumpLoadedWorld.*" }, opts);
  EXPECT_EQ (l.status, 0) << l.out << l.err;
  // The children ran on the loaded dump: none skipped itself.
  EXPECT_NE (l.out.find ("[  PASSED  ]"), std::string::npos) << l.out;
  EXPECT_EQ (l.out.find ("[  SKIPPED ]"), std::string::npos) << l.out;
  for (const char *f : { "/w.pdmp", "/registry.txt" })
    unlink ((dir + f).c_str ());
  rmdir (dir.c_str ());
}

// ---- Hooks of the bare world ----

// The hash tables must be thawed before any later hook reads one (the
// coding systems' table, for one): their hook comes right after the
// allocator's.
TEST (DumpHooks, HashTablesThawRightAfterTheAllocator)
{
  if (pdumper_loaded_p ())
    GTEST_SKIP ();
  auto index_of = [] (void (*hook) (void)) {
    for (int i = 0; i < nr_dump_hooks; i++)
      if (dump_hooks[i] == hook)
        return i;
    return -1;
  };
  EXPECT_EQ (index_of (init_alloc_once_for_pdumper), 0);
  EXPECT_EQ (index_of (thaw_hash_tables), 1);
  int coding = index_of (reset_coding_after_pdumper_load);
  EXPECT_GT (coding, 1);
}
