// The dump writer's record encoders and root relocations, driven on a
// writer of their own and judged from the image and the pending lists.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "characters/chartab.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/alloc.h"
#include "lisp_objects/dump_checksum.h"
#include "lisp_objects/pdumper_write.h"
#include "lisp_test.h"

namespace {

// A writer ready to write records after the header.
struct test_writer : dump_writer
{
  test_writer ()
  {
    write_contents = record_starts = defer_cold = defer_copied = true;
    write_zero (DUMP_HEADER_SIZE);
  }

  // The file's bytes, as written.
  std::vector<unsigned char> image () const
  {
    std::vector<unsigned char> bytes;
    auto put = [&] (const void *p, size_t n)
    {
      const unsigned char *b = static_cast<const unsigned char *> (p);
      bytes.insert (bytes.end (), b, b + n);
    };
    for (const dump_segment &s : image_segments ())
      if (s.table)
        s.table->for_each_chunk ([&] (const uint32_t *words, size_t count)
                                 { put (words, 4 * count); });
      else
        put (s.data, size_t (s.n));
    return bytes;
  }

  int64_t word (int32_t at) const
  {
    int64_t v;
    memcpy (&v, buf + at, 8);
    return v;
  }

  // The relocations pending for the image, in or out of order.
  std::vector<dump_reloc_item> all_relocs () const
  {
    std::vector<dump_reloc_item> all;
    for (uint32_t word : dump_relocs[0].words ())
      all.push_back ({ word });
    return all;
  }

  bool has_dump_reloc (int kind, int32_t at) const
  {
    for (const dump_reloc_item &r : all_relocs ())
      if (r.kind () == kind && r.at () == at)
        return true;
    return false;
  }

  bool any_reloc_in (int32_t from, int32_t to) const
  {
    for (const dump_reloc_item &r : all_relocs ())
      if (from <= r.at () && r.at () < to)
        return true;
    return false;
  }
};

lisp_value root_a, root_b, root_fixnum;

}  // namespace

TEST (DumpEncoders, HashTablesAreFrozenWithTheirLivePairsPacked)
{
  lisp_value table = Fmake_hash_table (0, nullptr);
  for (int k : { 1, 2, 3 })
    Fputhash (make_fixnum (k), make_fixnum (10 * k), table);
  Fremhash (make_fixnum (2), table);
  lisp_value empty = Fmake_hash_table (0, nullptr);

  test_writer w;
  int32_t at = w.dump_object (table);
  ASSERT_GT (at, 0);
  int32_t count;
  memcpy (&count, w.buf + at + offsetof (hash_table, count), 4);
  EXPECT_EQ (count, 2);
  // No index, hash or chain arrays and no test pointer survive.
  for (size_t field : { offsetof (hash_table, bucket_heads), offsetof (hash_table, entry_hash),
                        offsetof (hash_table, test), offsetof (hash_table, entry_next) })
    EXPECT_EQ (w.word (at + int32_t (field)), 0) << field;
  const hash_table *frozen = reinterpret_cast<const hash_table *> (w.buf + at);
  EXPECT_EQ (frozen->dumped_test, unsigned (Test_eql));
  int32_t entry_pairs = at + int32_t (offsetof (hash_table, entry_pairs));
  ASSERT_TRUE (w.has_dump_reloc (DRELOC_DUMP_PTR, entry_pairs));
  int32_t kv = int32_t (w.word (entry_pairs));
  ASSERT_GT (kv, at);
  std::vector<int64_t> pairs;
  for (int i = 0; i < 4; i++)
    pairs.push_back (w.word (kv + 8 * i));
  EXPECT_EQ (pairs, (std::vector<int64_t> { XLI (make_fixnum (1)), XLI (make_fixnum (10)),
                                            XLI (make_fixnum (3)), XLI (make_fixnum (30)) }));

  int32_t at_empty = w.dump_object (empty);
  EXPECT_FALSE (w.has_dump_reloc (DRELOC_DUMP_PTR,
                                   at_empty + int32_t (offsetof (hash_table, entry_pairs))));
  EXPECT_EQ (w.word (at_empty + int32_t (offsetof (hash_table, entry_pairs))), 0);
  EXPECT_EQ (w.hash_tables, (std::vector<lisp_value> { table, empty }));
}

TEST (DumpEncoders, RecordsKeepTheirPlainFields)
{
  test_writer w;

  // A marker that points nowhere keeps a null buffer and zero positions.
  lisp_value marker = Fmake_marker ();
  int32_t m = w.dump_object (marker);
  for (size_t field : { offsetof (lisp_marker, buffer), offsetof (lisp_marker, next),
                        offsetof (lisp_marker, charpos), offsetof (lisp_marker, bytepos) })
    EXPECT_EQ (w.word (m + int32_t (field)), 0) << field;
  EXPECT_FALSE (w.any_reloc_in (m, m + int32_t (sizeof (lisp_marker))));

  // A sub-char-table keeps its depth and first character after the header.
  lisp_value table = Fmake_char_table (Qnil, Qnil);
  char_table_set (table, 0x4e00, Qt);
  lisp_value sub = Qnil;
  for (lisp_value slot : XCHAR_TABLE (table)->contents)
    if (SUB_CHAR_TABLE_P (slot))
      sub = slot;
  ASSERT_TRUE (SUB_CHAR_TABLE_P (sub));
  int32_t s = w.dump_object (sub);
  int32_t depth, min_char;
  memcpy (&depth, w.buf + s + 8, 4);
  memcpy (&min_char, w.buf + s + 12, 4);
  EXPECT_EQ (depth, 1);
  EXPECT_EQ (min_char, 0);

  // A string whose bytes are a program literal points into the executable
  // and leaves nothing for the cold section.
  static const char literal[] = "literal bytes";
  lisp_value str = make_pure_c_string (literal, 13);
  size_t cold_before = w.cold_queue.size ();
  int32_t at = w.dump_object (str);
  EXPECT_EQ (w.word (at + int32_t (offsetof (lisp_string, data))), w.exec_offset (literal));
  EXPECT_TRUE (w.has_dump_reloc (DRELOC_EXEC_PTR, at + int32_t (offsetof (lisp_string, data))));
  EXPECT_EQ (w.cold_queue.size (), cold_before);

  // An ordinary string's bytes wait for the cold section.
  lisp_value plain = build_string ("plain");
  at = w.dump_object (plain);
  ASSERT_EQ (w.cold_queue.size (), cold_before + 1);
  EXPECT_EQ (w.cold_queue.back ().op, COLD_STRING_DATA);
  EXPECT_EQ (w.cold_queue.back ().field, at + int32_t (offsetof (lisp_string, data)));
}

TEST (DumpEncoders, NativeVariablesAreRestoredByRelocations)
{
  test_writer w;

  // A variable forwarded to a native integer is restored with its value.
  lisp_value sym = intern ("gc-cons-threshold");
  ASSERT_EQ (XSYMBOL (sym)->redirect, SYMBOL_FORWARDED);
  const lisp_fwd *fwd = XSYMBOL (sym)->val.fwd;
  w.dump_fwd (fwd);
  auto it = std::find_if (w.tolva_relocs.begin (), w.tolva_relocs.end (),
                          [&] (const dump_writer::tolva_reloc_item &r)
                          { return r.exec_offset == w.exec_offset (fwd->u.intvar); });
  ASSERT_NE (it, w.tolva_relocs.end ());
  EXPECT_EQ (it->type, TRELOC_IMMEDIATE);
  EXPECT_EQ (it->length, 8);
  EXPECT_EQ (it->value, *fwd->u.intvar);

  // A fixnum root needs no object: an immediate of the raw word.
  root_fixnum = make_fixnum (7);
  w.tolva_reloc_to_lv (&root_fixnum, root_fixnum);
  EXPECT_EQ (w.tolva_relocs.back ().type, TRELOC_IMMEDIATE);
  EXPECT_EQ (w.tolva_relocs.back ().length, 8);
  EXPECT_EQ (w.tolva_relocs.back ().value, XLI (root_fixnum));
  EXPECT_EQ (w.queued, 0);

  // A value shared by two roots is written once; both point at it.
  root_a = root_b = Fcons (make_fixnum (1), build_string ("shared"));
  w.tolva_reloc_to_lv (&root_a, root_a);
  w.tolva_reloc_to_lv (&root_b, root_b);
  w.drain_queue ();
  int32_t at = w.state (root_a);
  ASSERT_GT (at, 0);
  std::vector<uint32_t> starts = w.object_starts.words ();
  EXPECT_EQ (std::count_if (starts.begin (), starts.end (),
                            [&] (uint32_t word) { return reloc_offset (word) == at; }),
             1);
  int lv_relocs = 0;
  for (const auto &r : w.tolva_relocs)
    if (r.type == TRELOC_DUMP_LV && r.object == root_a)
      lv_relocs++;
  EXPECT_EQ (lv_relocs, 2);
}

TEST (DumpEncoders, DumpRelocationsOutsideTheRangeAreRefused)
{
  for (int32_t bad : { 1 << 29, 102 })
    {
      test_writer w;
      lisp_value err = catch_signal ([&] { w.emit_dump_reloc (DRELOC_DUMP_PTR, bad); });
      EXPECT_EQ (error_message (err), "dump relocation out of range") << bad;
      // The same offset refused on the way to the table.
      test_writer t;
      t.add_dump_reloc (DRELOC_DUMP_PTR, 200);
      err = catch_signal ([&] {
        t.add_dump_reloc (DRELOC_DUMP_PTR, bad);
        t.emit_dump_relocs ();
      });
      EXPECT_EQ (error_message (err), "dump relocation out of range") << bad;
    }
}

// Fields written before their target wait for it: each one gets the
// target's offset and a relocation of the target's kind, whether the
// target comes later in the queue, is the record itself, closes a cycle or
// waits for the cold section.
TEST (DumpEncoders, FieldsWaitingForTheirTargetGetItsOffset)
{
  lisp_value shared = build_string ("shared");
  lisp_value number = make_float (2.5);
  lisp_value vec = make_vector (3, shared);
  XVECTOR (vec)->contents[1] = number;
  lisp_value self = Fcons (Qnil, Qnil);
  XSETCAR (self, self);
  XSETCDR (self, self);
  lisp_value a = Fcons (Qnil, shared);
  lisp_value b = Fcons (a, number);
  XSETCAR (a, b);
  root_a = list4 (shared, vec, self, a);

  test_writer w;
  w.tolva_reloc_to_lv (&root_a, root_a);
  w.drain_queue ();
  EXPECT_EQ (w.queued, 0);
  EXPECT_EQ (w.state (number), -2);
  EXPECT_GT (w.waiting_chains, 0);
  w.defer_cold = false;
  w.drain_cold_queue ();
  EXPECT_EQ (w.waiting_chains, 0);

  struct field_case
  {
    lisp_value record;
    int field;
    lisp_value target;
  } cases[] = {
    { root_a, 0, shared },
    { XCDR (root_a), 0, vec },
    { Fnthcdr (make_fixnum (2), root_a), 0, self },
    { Fnthcdr (make_fixnum (3), root_a), 0, a },
    { vec, 8, shared },
    { vec, 16, number },
    { vec, 24, shared },
    { self, 0, self },
    { self, 8, self },
    { a, 0, b },
    { a, 8, shared },
    { b, 0, a },
    { b, 8, number },
  };
  for (const field_case &c : cases)
    {
      int32_t record = w.state (c.record), target = w.state (c.target);
      ASSERT_GT (record, 0);
      ASSERT_GT (target, 0);
      int32_t at = record + c.field;
      SCOPED_TRACE (testing::Message () << "record at " << record << ", field " << c.field);
      EXPECT_EQ (w.word (at), target);
      EXPECT_TRUE (w.has_dump_reloc (int (DRELOC_DUMP_LV) + int (XTYPE (c.target)), at));
    }
}

// Relocations found out of order (a pointer filled in after its record,
// the cold section's pointers into the hot one) still make a table sorted
// by offset, each keeping its kind.
TEST (DumpEncoders, RelocationTablesComeOutInOffsetOrder)
{
  test_writer w;
  std::vector<std::pair<int32_t, int>> given = {
    { 200, int (DRELOC_DUMP_LV) + Lisp_Cons }, { 208, DRELOC_DUMP_PTR }, { 104, DRELOC_EXEC_PTR },
    { 400, DRELOC_BIGNUM }, { 152, int (DRELOC_DUMP_LV) + Lisp_String }, { 408, DRELOC_DUMP_PTR },
    { 112, int (DRELOC_EXEC_LV) + Lisp_Symbol }, { 300, DRELOC_DUMP_PTR },
  };
  for (auto [at, kind] : given)
    w.add_dump_reloc (kind, at);
  w.header.discardable_start = 300;
  w.emit_dump_relocs ();
  std::sort (given.begin (), given.end ());
  ASSERT_EQ (w.header.dump_relocs[0].count, int32_t (given.size ()));
  EXPECT_EQ (w.header.dump_relocs[0].offset % 8, 0);
  std::vector<std::pair<int32_t, int>> table;
  std::vector<unsigned char> image = w.image ();
  for (int32_t i = 0; i < w.header.dump_relocs[0].count; i++)
    {
      uint32_t word;
      memcpy (&word, image.data () + w.header.dump_relocs[0].offset + 4 * i, 4);
      table.push_back ({ int32_t (word & ((1u << 27) - 1)) * 4, int (word >> 27) });
    }
  EXPECT_EQ (table, given);
  EXPECT_EQ (w.header.dump_relocs[1].count, 0);
  EXPECT_EQ (w.hot_relocs, 5);
  EXPECT_EQ (w.discardable_relocs, 3);
}

// The queue writes first the object whose recent links are nearer and
// more numerous; only an object's three latest links count.  Two objects
// wait, A (first linked with normal weight) and B (strong), so that the
// choice between the heads of the two lists decides which is written
// first; the links are made at the offsets given, and the queue is drained
// at offset 5000.
TEST (DumpEncoders, QueueWritesFirstTheObjectLinkedNearestAndMost)
{
  using links = std::vector<std::pair<int32_t, int>>;
  constexpr int N = WEIGHT_NORMAL, S = WEIGHT_STRONG;
  struct order_case
  {
    const char *what;
    links a, b;
    bool a_first;
  };
  const order_case cases[] = {
    { "a nearer link wins", { { 4900, N } }, { { 100, S } }, true },
    { "a nearer link wins, either weight", { { 100, N } }, { { 4900, S } }, false },
    { "one link loses to a nearer one", { { 1000, N } }, { { 4500, S } }, false },
    { "three links beat one nearer one", { { 1000, N }, { 1000, N }, { 1000, N } },
      { { 4500, S } }, true },
    // A's first link is the nearest of all: it counts while it is among
    // the latest three, and no longer once a fourth comes.
    { "a near link among the latest three counts", { { 4999, N }, { 100, N }, { 100, N } },
      { { 4990, S }, { 4990, S } }, true },
    { "a fourth link pushes out the first", { { 4999, N }, { 100, N }, { 100, N }, { 100, N } },
      { { 4990, S }, { 4990, S } }, false },
  };
  for (const order_case &c : cases)
    {
      test_writer w;
      w.write_zero (5000 - w.offset);
      lisp_value a = Fcons (make_fixnum (1), Qnil), b = Fcons (make_fixnum (2), Qnil);
      for (auto [at, weight] : c.a)
        {
          w.offset = at;
          w.enqueue (a, weight);
        }
      for (auto [at, weight] : c.b)
        {
          w.offset = at;
          w.enqueue (b, weight);
        }
      w.offset = 5000;
      // Each object waits once, in the list of its first link's weight.
      EXPECT_EQ (w.normal_weight.size (), 1u) << c.what;
      EXPECT_EQ (w.strong_weight.size (), 1u) << c.what;
      w.drain_queue ();
      ASSERT_GT (w.state (a), 0) << c.what;
      ASSERT_GT (w.state (b), 0) << c.what;
      EXPECT_EQ (w.state (a) < w.state (b), c.a_first) << c.what;
    }
}

// A table of words comes out as a stable sort of what went in by offset,
// whatever mix of kinds, gaps, repeats and stragglers it was given, and
// counts the words below an offset.
TEST (DumpTables, WordsComeOutInOffsetOrder)
{
  auto word = [] (int kind, uint32_t at) { return uint32_t (kind) << DUMP_RELOC_OFFSET_BITS | at / 4; };
  uint64_t x = 0x9e3779b97f4a7c15u;
  auto next = [&x] { x ^= x << 13; x ^= x >> 7; x ^= x << 17; return x; };
  std::vector<uint32_t> mixed;
  uint32_t at = 8;
  for (int i = 0; i < 20000; i++)
    {
      uint64_t r = next ();
      switch (r % 8)
        {
        case 0: at += 4 * uint32_t (1 + r / 8 % 2000); break;   // a long gap
        case 1: break;                                          // the same offset again
        case 2: mixed.push_back (word (int (r / 8 % 21), uint32_t (r / 256 % at) & ~3u)); continue;
        default: at += 4 * uint32_t (1 + r / 8 % 300); break;
        }
      mixed.push_back (word (int (r / 4096 % 21), at));
    }
  struct table_case { const char *what; std::vector<uint32_t> words; };
  const std::vector<table_case> cases = {
    { "empty", {} },
    { "one word at zero", { word (1, 0) } },
    { "a regular run", { word (9, 800), word (9, 808), word (9, 816), word (9, 824) } },
    { "kinds change, gaps of 127, 128, 255, 256 and more words",
      { word (9, 8), word (9, 8 + 4 * 127), word (9, 8 + 4 * 255), word (12, 8 + 4 * 510),
        word (12, 8 + 4 * 766), word (5, 8 + 4 * 767), word (5, 400000) } },
    { "the largest offsets",
      { word (20, uint32_t (DUMP_RELOC_OFFSET_MASK - 1) * 4), word (20, DUMP_RELOC_OFFSET_MASK * 4) } },
    { "stragglers, one on an offset already seen",
      { word (9, 1000), word (9, 1016), word (4, 200), word (9, 1024), word (1, 1016), word (0, 8),
        word (4, 200) } },
    { "many words of every sort", mixed },
  };
  for (const table_case &c : cases)
    {
      SCOPED_TRACE (c.what);
      dump_word_table table;
      // Counting starts from a mark halfway when it can.
      for (size_t i = 0; i < c.words.size (); i++)
        {
          if (i == c.words.size () / 2)
            table.checkpoint ();
          table.push (c.words[i]);
        }
      table.sort_outliers ();
      std::vector<uint32_t> expected = c.words;
      std::stable_sort (expected.begin (), expected.end (), [] (uint32_t a, uint32_t b)
                        { return reloc_offset (a) < reloc_offset (b); });
      std::vector<uint32_t> got;
      table.for_each_chunk ([&] (const uint32_t *words, size_t n)
                            { got.insert (got.end (), words, words + n); });
      EXPECT_EQ (table.size (), c.words.size ());
      EXPECT_TRUE (got == expected);
      std::vector<int64_t> limits = { 0, 1000, 1016, 1017, INT32_MAX };
      for (size_t i = 0; i < expected.size (); i += 997)
        limits.push_back (reloc_offset (expected[i]));
      for (int64_t limit : limits)
        EXPECT_EQ (table.count_below (limit),
                   size_t (std::count_if (expected.begin (), expected.end (), [&] (uint32_t w)
                                          { return reloc_offset (w) < limit; })))
          << limit;
    }
}

// ---- Writing the file ----

namespace {

// The bytes of the open file FD, from its start.
std::string
file_bytes (int fd)
{
  std::string out;
  char chunk[65536];
  ssize_t k;
  for (off_t at = 0; (k = pread (fd, chunk, sizeof chunk, at)) > 0; at += k)
    out.append (chunk, size_t (k));
  return out;
}

// Whether the directory DIR takes direct transfers of a page.
bool
direct_writes_work (const std::string &dir)
{
  std::string probe = dir + "/probe";
  int fd = open (probe.c_str (), O_WRONLY | O_CREAT | O_DIRECT, 0600);
  if (fd < 0)
    return false;
  void *page = aligned_alloc (4096, 4096);
  memset (page, 0, 4096);
  bool ok = pwrite (fd, page, 4096, 0) == 4096;
  free (page);
  close (fd);
  unlink (probe.c_str ());
  return ok;
}

}  // namespace

// The image reaches the file whole however its segments lie against the
// device's blocks (aligned runs written from where they are, the tables'
// unaligned bytes staged, a last partial block cut back), through the
// page cache or around it; a file that refuses direct transfers gets
// plain writes.
TEST (DumpOutput, SegmentsReachTheFileWhole)
{
  // An aligned region like the image buffer, and an unaligned one like a
  // table, both of varied bytes.
  constexpr size_t REGION = size_t (4) << 20;
  auto *region = static_cast<unsigned char *> (
    mmap (nullptr, REGION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE (region, MAP_FAILED);
  std::vector<unsigned char> table ((size_t (3) << 20) + 11);
  uint64_t x = 88172645463325252u;
  auto next = [&x] { x ^= x << 13; x ^= x >> 7; x ^= x << 17; return (unsigned char) (x >> 24); };
  for (size_t i = 0; i < REGION; i++)
    region[i] = next ();
  for (unsigned char &c : table)
    c = next ();

  // Segments as offsets into the two sources: (in the region?, offset, length).
  struct piece { bool in_region; size_t from, n; };
  struct layout { const char *what; std::vector<piece> pieces; };
  const size_t head = (size_t (3) << 19) + 100;   // ends off a block boundary
  const size_t after_table = head + (size_t (1) << 20) + 7;
  const std::vector<layout> layouts = {
    { "image, table, image lying like its file offset, short tail",
      { { true, 0, head }, { false, 3, (size_t (1) << 20) + 7 },
        // Congruent with its file offset: the staged bytes go first.
        { true, after_table % 4096 + 4096, 600000 }, { false, 0, 5 }, { true, 0, 0 } } },
    { "a table larger than the staging area, then aligned image",
      { { false, 1, table.size () - 1 }, { true, 8192, 3 * 4096 + 1 } } },
    { "less than a block", { { true, 0, 100 } } },
    { "whole blocks only", { { true, 0, 2 * 4096 }, { true, 4096, 4096 } } },
  };

  char dir_template[] = "/tmp/dump-output-XXXXXX";
  ASSERT_NE (mkdtemp (dir_template), nullptr);
  std::string dir = dir_template;
  bool direct_expected = direct_writes_work (dir);

  for (const layout &l : layouts)
    {
      std::vector<dump_segment> segments;
      std::string expected;
      for (const piece &p : l.pieces)
        {
          const unsigned char *src = (p.in_region ? region : table.data ()) + p.from;
          segments.push_back ({ src, int64_t (p.n) });
          expected.append (reinterpret_cast<const char *> (src), p.n);
        }
      for (bool try_direct : { true, false })
        for (bool memory_file : { false, true })
          {
            SCOPED_TRACE (testing::Message () << l.what << (try_direct ? ", direct" : ", cached")
                                              << (memory_file ? ", memfd" : ", file"));
            std::string path = dir + "/out";
            int fd = (memory_file ? memfd_create ("dump-output", 0)
                      : open (path.c_str (), O_RDWR | O_CREAT | O_TRUNC, 0600));
            ASSERT_GE (fd, 0);
            int mode = dump_write_segments (fd, segments, try_direct);
            // A memory file refuses direct transfers.
            EXPECT_EQ (mode, (try_direct && !memory_file && direct_expected
                              ? DUMP_OUTPUT_DIRECT : DUMP_OUTPUT_BUFFERED));
            EXPECT_EQ (lseek (fd, 0, SEEK_END), off_t (expected.size ()));
            EXPECT_TRUE (file_bytes (fd) == expected);
            close (fd);
            unlink (path.c_str ());
          }
    }
  rmdir (dir.c_str ());
  munmap (region, REGION);
}

// A table's words reach the file in offset order between plain bytes,
// with or without the page cache.
TEST (DumpOutput, TablesAreWrittenInOffsetOrder)
{
  dump_word_table table;
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 10000; i++)
    {
      // Every seventh word arrives late.
      uint32_t w = uint32_t (i % 5) << DUMP_RELOC_OFFSET_BITS | (i % 7 == 6 ? i - 3 : i) * 2;
      table.push (w);
      words.push_back (w);
    }
  table.sort_outliers ();
  std::stable_sort (words.begin (), words.end (), [] (uint32_t a, uint32_t b)
                    { return reloc_offset (a) < reloc_offset (b); });
  const char head[] = "abc", tail[] = "defgh";
  std::string expected = std::string (head, 3)
                         + std::string (reinterpret_cast<const char *> (words.data ()), 4 * words.size ())
                         + std::string (tail, 5);
  const dump_segment segments[] = { { head, 3 }, { nullptr, int64_t (4 * words.size ()), &table },
                                    { tail, 5 } };
  char dir_template[] = "/tmp/dump-output-XXXXXX";
  ASSERT_NE (mkdtemp (dir_template), nullptr);
  std::string path = std::string (dir_template) + "/out";
  for (bool try_direct : { true, false })
    {
      int fd = open (path.c_str (), O_RDWR | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE (fd, 0);
      EXPECT_GE (dump_write_segments (fd, segments, try_direct), 0);
      EXPECT_TRUE (file_bytes (fd) == expected) << try_direct;
      close (fd);
    }
  unlink (path.c_str ());
  rmdir (dir_template);
}

// A write that fails (here the device that is always full) is reported
// with its errno, not taken for success.
TEST (DumpOutput, AFullDeviceIsAnError)
{
  int fd = open ("/dev/full", O_WRONLY);
  ASSERT_GE (fd, 0);
  static const unsigned char bytes[5000] = {};
  dump_segment segment = { bytes, sizeof bytes };
  errno = 0;
  EXPECT_EQ (dump_write_segments (fd, { &segment, 1 }, true), -1);
  EXPECT_EQ (errno, ENOSPC);
  close (fd);
}

// A dump written where the processor has the wide rounds must load where
// it has not: both ways give every lane the same value, over runs of
// blocks of every length up to a few and from lanes already fed.
TEST (DumpChecksum, WideAndPlainRoundsAgree)
{
#if defined (__x86_64__)
  if (!dump_checksum::wide_available ())
    GTEST_SKIP () << "no wide rounds on this processor";
  std::vector<unsigned char> data (9 * dump_checksum::BLOCK);
  uint64_t x = 0x0123456789abcdef;
  for (unsigned char &b : data)
    {
      x = x * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<unsigned char> (x >> 56);
    }
  uint64_t plain[dump_checksum::LANES], wide[dump_checksum::LANES];
  for (int i = 0; i < dump_checksum::LANES; i++)
    plain[i] = wide[i] = uint64_t (i) * 0x9e3779b97f4a7c15;
  size_t at = 0;
  for (size_t blocks : { 1, 2, 3, 0, 3 })
    {
      dump_checksum::feed_blocks (plain, data.data () + at, blocks);
      dump_checksum::feed_blocks_wide (wide, data.data () + at, blocks);
      at += blocks * dump_checksum::BLOCK;
      for (int i = 0; i < dump_checksum::LANES; i++)
        ASSERT_EQ (plain[i], wide[i]) << "lane " << i << " after " << at << " bytes";
    }
#else
  GTEST_SKIP () << "no wide rounds on this processor";
#endif
}
