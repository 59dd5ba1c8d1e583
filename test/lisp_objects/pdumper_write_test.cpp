// The dump writer's record encoders and root relocations, driven on a
// writer of their own and judged from the image and the pending lists.

#include <algorithm>

#include "characters/chartab.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/alloc.h"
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

  int64_t word (int32_t at) const
  {
    int64_t v;
    memcpy (&v, buf + at, 8);
    return v;
  }

  const fixup *fixup_at (int32_t at) const
  {
    for (const fixup &f : fixups)
      if (f.at == at)
        return &f;
    return nullptr;
  }

  bool has_dump_reloc (int kind, int32_t at) const
  {
    for (const dump_reloc_item &r : dump_relocs[0])
      if (r.kind == kind && r.at == at)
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
  const auto *f = w.fixup_at (at + int32_t (offsetof (hash_table, entry_pairs)));
  ASSERT_NE (f, nullptr);
  EXPECT_EQ (f->type, FIXUP_DUMP_PTR);
  std::vector<int64_t> pairs;
  for (int i = 0; i < 4; i++)
    pairs.push_back (w.word (f->target + 8 * i));
  EXPECT_EQ (pairs, (std::vector<int64_t> { XLI (make_fixnum (1)), XLI (make_fixnum (10)),
                                            XLI (make_fixnum (3)), XLI (make_fixnum (30)) }));

  int32_t at_empty = w.dump_object (empty);
  EXPECT_EQ (w.fixup_at (at_empty + int32_t (offsetof (hash_table, entry_pairs))), nullptr);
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
  EXPECT_TRUE (w.fixups.empty ());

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
  EXPECT_EQ (std::count_if (w.object_starts.begin (), w.object_starts.end (),
                            [&] (const dump_writer::dump_reloc_item &r) { return r.at == at; }),
             1);
  int lv_relocs = 0;
  for (const auto &r : w.tolva_relocs)
    if (r.type == TRELOC_DUMP_LV && r.object == root_a)
      lv_relocs++;
  EXPECT_EQ (lv_relocs, 2);
}

TEST (DumpEncoders, DumpRelocationsOutsideTheRangeAreRefused)
{
  test_writer w;
  for (int32_t bad : { 1 << 29, 102 })
    {
      lisp_value err = catch_signal ([&] { w.emit_dump_reloc (DRELOC_DUMP_PTR, bad); });
      EXPECT_EQ (error_message (err), "dump relocation out of range") << bad;
    }
}
