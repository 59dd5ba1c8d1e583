// aref and aset on every array kind, and the bool-vector operations.

#include "characters/chartab.h"
#include "numbers_helpers.h"

namespace {

// The length comes from strlen, so the text cannot hold a NUL; bytes of 128 and up each count as
// one character.
lisp_value
unibyte (const char *s)
{
  return make_unibyte_string (s, strlen (s));
}

// The caller vouches for NCHARS, which must match the encoded text: "a\xC3\xA9z" is 4 bytes but 3
// characters.
lisp_value
multibyte (const char *s, ptrdiff_t nchars)
{
  return make_multibyte_string (s, nchars, strlen (s));
}

TEST (Arrays, VectorsRecordsClosures)
{
  lisp_value v = call ("vector", { I (1), I (2), I (3) });
  EXPECT_EQ (show (call ("aref", { v, I (2) })), "3");
  EXPECT_EQ (show (call ("aset", { v, I (0), Q ("x") })), "x");
  EXPECT_EQ (show (call ("aref", { v, I (0) })), "x");
  // Index 3 equals the length, so it is the first index past the end.
  EXPECT_EQ (signal_text ([&] { call ("aref", { v, I (3) }); }), "(args-out-of-range #<object> 3)");
  EXPECT_EQ (signal_text ([&] { call ("aset", { v, I (-1), I (0) }); }),
             "(args-out-of-range #<object> -1)");
  // A float index is refused by type, not truncated to 1.
  EXPECT_EQ (signal_text ([&] { call ("aref", { v, D (1.0) }); }),
             "(wrong-type-argument fixnump 1.0)");

  lisp_value r = call ("record", { Q ("foo"), I (7) });
  EXPECT_EQ (show (call ("aref", { r, I (1) })), "7");
  call ("aset", { r, I (1), I (8) });
  EXPECT_EQ (show (call ("aref", { r, I (1) })), "8");

  // The closure is built by hand and its slots are filled with 10 + i before any read, so slot 3
  // must give 13. The aset below uses a valid index, which shows that it is the closure type
  // itself that is refused for writing.
  vectorlike_header *c = allocate_pseudovector (4, 4, 4, PVEC_CLOSURE);
  lisp_value closure = make_lisp_vectorlike (c);
  for (int i = 0; i < 4; i++)
    ASET (closure, i, I (10 + i));
  EXPECT_EQ (show (call ("aref", { closure, I (3) })), "13");
  EXPECT_EQ (signal_name ([&] { call ("aset", { closure, I (0), I (0) }); }), "wrong-type-argument");
  EXPECT_EQ (signal_text ([] { call ("aref", { Q ("a"), I (0) }); }), "(wrong-type-argument arrayp a)");
  EXPECT_EQ (signal_text ([] { call ("aset", { Fcons (I (1), I (2)), I (0), I (0) }); }),
             "(wrong-type-argument arrayp (1 . 2))");
}

TEST (Arrays, StringCharacters)
{
  // A unibyte ASCII string becomes multibyte in place.
  lisp_value s = unibyte ("abc");
  // 0x3B1 takes two bytes, CE B1, so the data grows from 3 to 4 bytes while the character count
  // stays 3. Reading index 2 afterwards must skip by characters, not bytes, to find "c" (99).
  call ("aset", { s, I (1), I (0x3B1) });
  EXPECT_TRUE (STRING_MULTIBYTE (s));
  EXPECT_EQ (SCHARS (s), 3);
  EXPECT_EQ (bytes_of (s), "a\xCE\xB1" "c");
  EXPECT_EQ (show (call ("aref", { s, I (1) })), "945");
  EXPECT_EQ (show (call ("aref", { s, I (2) })), "99");

  // ... but not one that holds a byte of 128 or more.
  lisp_value e = unibyte ("ab\xE9");
  EXPECT_EQ (signal_text ([&] { call ("aset", { e, I (0), I (0x3B1) }); }),
             "(args-out-of-range \"ab\xE9\" 945)");
  // 0xFF fits in one byte, so it is stored as it is and the string stays unibyte, whereas 0x3B1
  // above would have needed a conversion.
  call ("aset", { e, I (0), I (0xFF) });
  EXPECT_EQ (bytes_of (e), "\xFF" "b\xE9");
  EXPECT_FALSE (STRING_MULTIBYTE (e));

  // Lengthening and shortening a character moves the tail.
  lisp_value m = multibyte ("a\xC3\xA9z", 3);
  // The first character grows from one byte to three, which pushes the tail two bytes right (4
  // bytes become 6). The next store shrinks a two-byte character to one and pulls the tail back,
  // leaving 5. The terminating NUL has to move along each time.
  call ("aset", { m, I (0), I (0x20AC) });
  EXPECT_EQ (bytes_of (m), "\xE2\x82\xAC\xC3\xA9z");
  call ("aset", { m, I (1), I (0x41) });
  EXPECT_EQ (bytes_of (m), "\xE2\x82\xAC" "Az");
  EXPECT_EQ (SDATA (m)[SBYTES (m)], 0);
  EXPECT_EQ (show (call ("aref", { m, I (2) })), "122");

  // Every length of the internal form round-trips, raw bytes included.
  const int chars[] = { 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF,
                        0x1FFFFF, 0x200000, 0x3FFF7F, 0x3FFF80, 0x3FFFE9, 0x3FFFFF };
  lisp_value t = multibyte ("xyz", 3);
  // The same string is reused, so each store replaces a character left by the previous round.
  // Going from 0x3FFF7F to 0x3FFF80, for instance, shrinks five bytes to two. Reading "z" after
  // each store shows that the tail followed.
  for (int c : chars)
    {
      call ("aset", { t, I (1), I (c) });
      EXPECT_EQ (XFIXNUM (call ("aref", { t, I (1) })), c) << std::hex << c;
      EXPECT_EQ (XFIXNUM (call ("aref", { t, I (2) })), 'z') << std::hex << c;
    }
  // 0x3FFFE9 stands for the raw byte 0xE9 (0x3FFF00 + 0xE9), whose internal form is the two bytes
  // C1 A9.
  call ("aset", { t, I (1), I (0x3FFFE9) });
  EXPECT_EQ (bytes_of (t), "x\xC1\xA9z");

  EXPECT_EQ (signal_text ([] { call ("aset", { unibyte ("abc"), I (3), I (65) }); }),
             "(args-out-of-range \"abc\" 3)");
  EXPECT_EQ (signal_text ([] { call ("aset", { unibyte ("abc"), I (0), I (-1) }); }),
             "(wrong-type-argument characterp -1)");
  EXPECT_EQ (signal_text ([] { call ("aref", { unibyte ("abc"), I (-1) }); }),
             "(args-out-of-range \"abc\" -1)");
}

// Header of a string whose bytes are a program literal: what a built-in
// symbol's name looks like after a dump load (its header is then in the
// dump, not in pure storage).
alignas (8) lisp_string literal_header;
// Same text as above but with the size field of a pinned string. The alignment keeps the low
// address bits clear for the type tag that a Lisp value carries.
alignas (8) lisp_string pinned_literal_header;

TEST (Arrays, LiteralStringsAreReadOnly)
{
  static const char text[] = "car";
  // The second field is the byte size; a negative one marks a unibyte string, whose length is then
  // the character count, 3. Here -2 and -3 give the two literal kinds.
  literal_header = { 3, -2, nullptr, (unsigned char *) text };
  pinned_literal_header = { 3, -3, nullptr, (unsigned char *) text };
  lisp_value names[] = { make_lisp_string (&literal_header),
                         make_lisp_string (&pinned_literal_header),
                         Fsymbol_name (Qerror) };
  for (lisp_value name : names)
    {
      std::string before = bytes_of (name);
      // 'x' would fit in place, while 0x3B1 would first turn the string multibyte. Both routes
      // must be refused before anything changes, hence the checks of the bytes and of the
      // multibyte state after them.
      EXPECT_EQ (signal_name ([&] { call ("aset", { name, I (0), I ('x') }); }), "error");
      EXPECT_EQ (signal_name ([&] { call ("aset", { name, I (0), I (0x3B1) }); }), "error");
      EXPECT_EQ (bytes_of (name), before);
      EXPECT_FALSE (STRING_MULTIBYTE (name));
    }
  EXPECT_EQ (signal_text ([&] { call ("aset", { names[0], I (0), I ('x') }); }),
             "(error \"Attempt to modify read-only object\" \"car\")");
}

// A multibyte string whose bytes lie in the loaded dump image (no string
// data header before them): changing a character's length must give it new
// bytes without writing anything outside its old ones.
alignas (8) lisp_string dumped_header;
alignas (8) unsigned char dumped_area[48];

TEST (Arrays, ResizingDumpedStringLeavesNeighboursAlone)
{
  // The fill pattern makes a stray write on either side of the string visible: 16 bytes lie before
  // the data and 27 after its NUL.
  memset (dumped_area, 0x5A, sizeof dumped_area);
  unsigned char *data = dumped_area + 16;
  memcpy (data, "a\xC3\xA9" "b", 5);   // with its NUL
  dumped_header = { 3, 4, nullptr, data };
  // The dump range is global, so it is saved here and put back before the checks, to keep later
  // tests from seeing this array as the dump.
  dump_public_range saved = dump_public;
  dump_public.start = reinterpret_cast<uintptr_t> (dumped_area);
  dump_public.end = reinterpret_cast<uintptr_t> (dumped_area + sizeof dumped_area);
  lisp_value s = make_lisp_string (&dumped_header);
  // This character grows from two bytes to three, so the text would need 6 bytes with its NUL
  // where only 5 belong to it. The second store then lengthens a string that has already been
  // resized once.
  call ("aset", { s, I (1), I (0x20AC) });
  call ("aset", { s, I (0), I (0x3B1) });
  dump_public = saved;
  EXPECT_EQ (bytes_of (s), "\xCE\xB1\xE2\x82\xAC" "b");
  // A heap string has its data header just before its bytes, so resizing this one as if it were on
  // the heap would write here.
  for (int i = 0; i < 16; i++)
    EXPECT_EQ (dumped_area[i], 0x5A) << i;
  for (int i = 16 + 5; i < int (sizeof dumped_area); i++)
    EXPECT_EQ (dumped_area[i], 0x5A) << i;
}

TEST (Arrays, CharTables)
{
  lisp_value parent = call ("make-char-table", { Q ("test"), Q ("parent-default") });
  lisp_value table = call ("make-char-table", { Q ("test") });
  call ("set-char-table-parent", { table, parent });
  // The order matters: each character is read while neither table holds it, then when only the
  // parent does, then when the table's own value hides the parent's. The characters run from ASCII
  // to the largest one.
  for (int c : { int ('a'), 0x3B1, 0x10000, MAX_CHAR })
    {
      lisp_value ch = I (c);
      EXPECT_EQ (show (call ("aref", { table, ch })), "parent-default") << c;
      call ("aset", { parent, ch, Q ("from-parent") });
      EXPECT_EQ (show (call ("aref", { table, ch })), "from-parent") << c;
      call ("aset", { table, ch, I (c) });
      EXPECT_EQ (show (call ("aref", { table, ch })), std::to_string (c)) << c;
    }
  // The ASCII fast path stores into the node that the trie shares.
  call ("aset", { table, I ('b'), Q ("bee") });
  // This reads through the general lookup, so a fast-path store that went to a separate place
  // would be missed. The neighbour 'c' must still fall back to the parent's default.
  EXPECT_EQ (show (char_table_ref (table, 'b')), "bee");
  EXPECT_EQ (show (call ("aref", { table, I ('c') })), "parent-default");
  EXPECT_EQ (signal_text ([&] { call ("aref", { table, I (-1) }); }),
             "(wrong-type-argument characterp -1)");
  EXPECT_EQ (signal_text ([&] { call ("aset", { table, I (0x400000), Qt }); }),
             "(wrong-type-argument characterp 4194304)");
}

// Bits of a bool-vector as a string of 0s and 1s.
std::string
bits (lisp_value bv)
{
  std::string out;
  for (int64_t i = 0; i < bool_vector_size (bv); i++)
    out += bool_vector_bitref (bv, i) ? '1' : '0';
  return out;
}

// Position 0 is the leftmost character, and anything but '1' counts as nil. An empty pattern gives
// a vector of size zero.
lisp_value
bool_vector_of (const char *pattern)
{
  int64_t n = strlen (pattern);
  lisp_value bv = call ("make-bool-vector", { I (n), Qnil });
  for (int64_t i = 0; i < n; i++)
    call ("aset", { bv, I (i), pattern[i] == '1' ? Qt : Qnil });
  return bv;
}

TEST (BoolVectors, SetOperations)
{
  // The four positions pair the bits as 1-1, 1-0, 0-1 and 0-0, so each result spells out the whole
  // truth table of its operation.
  lisp_value a = bool_vector_of ("1100"), b = bool_vector_of ("1010");
  EXPECT_EQ (bits (call ("bool-vector-exclusive-or", { a, b })), "0110");
  EXPECT_EQ (bits (call ("bool-vector-union", { a, b })), "1110");
  EXPECT_EQ (bits (call ("bool-vector-intersection", { a, b })), "1000");
  EXPECT_EQ (bits (call ("bool-vector-set-difference", { a, b })), "0100");
  EXPECT_EQ (bits (call ("bool-vector-not", { a })), "0011");

  // A destination that already holds the result is left alone: nil.
  lisp_value dest = bool_vector_of ("1110");
  EXPECT_TRUE (NILP (call ("bool-vector-union", { a, b, dest })));
  lisp_value other = bool_vector_of ("0000");
  // When the destination does change, the very same object is returned, not a copy.
  EXPECT_EQ (call ("bool-vector-union", { a, b, other }), other);
  EXPECT_EQ (bits (other), "1110");

  EXPECT_EQ (show (call ("bool-vector-subsetp", { bool_vector_of ("1000"), a })), "t");
  EXPECT_EQ (show (call ("bool-vector-subsetp", { b, a })), "nil");
  EXPECT_EQ (show (call ("bool-vector-subsetp", { bool_vector_of (""), bool_vector_of ("") })), "t");

  lisp_value three = bool_vector_of ("111");
  // The subset test reports three lengths even for two arguments, the last repeating the second
  // vector's, while a union without a destination reports just two.
  EXPECT_EQ (signal_text ([&] { call ("bool-vector-subsetp", { three, a }); }),
             "(wrong-length-argument 3 4 4)");
  EXPECT_EQ (signal_text ([&] { call ("bool-vector-union", { three, a }); }),
             "(wrong-length-argument 3 4)");
  EXPECT_EQ (signal_text ([&] { call ("bool-vector-union", { a, b, three }); }),
             "(wrong-length-argument 4 4 3)");
  EXPECT_EQ (signal_text ([&] { call ("bool-vector-not", { a, three }); }),
             "(wrong-length-argument 4 3)");
  EXPECT_EQ (signal_text ([&] { call ("bool-vector-union", { a, I (1) }); }),
             "(wrong-type-argument bool-vector-p 1)");

  // The spare bits of a partial last word stay zero.
  lisp_value seventy = call ("bool-vector-not", { call ("make-bool-vector", { I (70), Qnil }) });
  EXPECT_EQ (XBOOL_VECTOR (seventy)->data[0], ~UINT64_C (0));
  // 70 bits fill one 64-bit word and 6 bits of the next, and 0x3F is those 6 ones. Complementing a
  // zero word sets all 64 bits, so without masking the population count below would come out as
  // 128.
  EXPECT_EQ (XBOOL_VECTOR (seventy)->data[1], UINT64_C (0x3F));
  EXPECT_EQ (show (call ("bool-vector-count-population", { seventy })), "70");
  EXPECT_EQ (show (call ("bool-vector-count-population", { bool_vector_of ("") })), "0");

  // Bit 4 would still lie inside the vector's only word, so the check has to use the size in bits.
  EXPECT_EQ (signal_text ([&] { call ("aref", { a, I (4) }); }), "(args-out-of-range #<object> 4)");
  EXPECT_EQ (show (call ("aref", { a, I (1) })), "t");
}

TEST (BoolVectors, CountConsecutive)
{
  lisp_value ten = call ("make-bool-vector", { I (10), Qnil });
  lisp_value wide = call ("make-bool-vector", { I (200), Qnil });
  // The run covers bits 60 to 150, 91 in all: it starts four bits before a word boundary, fills
  // the second word and ends inside the third.
  for (int i = 60; i < 151; i++)
    bool_vector_set (wide, i, true);
  lisp_value tail = call ("make-bool-vector", { I (200), Qnil });
  // This run reaches the end of the vector, where the last word is only partly used, so counting
  // must stop at the size.
  for (int i = 100; i < 200; i++)
    bool_vector_set (tail, i, true);
  lisp_value all = call ("make-bool-vector", { I (130), Qt });

  // WANT is either the printed count or the printed error.
  struct row { lisp_value v; lisp_value b; intmax_t i; const char *want; };
  const row rows[] = {
    { ten, Qnil, 3, "7" }, { ten, Qt, 3, "0" }, { ten, Qnil, 10, "0" },
    { ten, Qnil, 11, "(args-out-of-range #<object> 11)" },
    { ten, Qnil, -1, "(wrong-type-argument wholenump -1)" },
    { wide, Qt, 60, "91" }, { wide, Qnil, 0, "60" }, { wide, Qt, 64, "87" },
    { wide, Qnil, 151, "49" }, { wide, Qt, 59, "0" },
    { tail, Qt, 150, "50" }, { tail, Qt, 100, "100" }, { tail, Qnil, 30, "70" },
    { all, Qt, 0, "130" }, { all, Qt, 129, "1" }, { all, Qnil, 5, "0" },
  };
  // From 64, the start of a word, the run in WIDE has 151 - 64 = 87 bits left. A start equal to
  // the size is allowed and counts 0, as with 10 in TEN; 11 is out of range, and -1 fails the type
  // check instead.
  for (const row &r : rows)
    {
      std::string got;
      // If the call signals, GOT is never assigned inside, and the caught error's text takes its
      // place below.
      lisp_value err = catch_signal ([&] {
        got = show (call ("bool-vector-count-consecutive", { r.v, r.b, I (r.i) }));
      });
      if (!NILP (err))
        got = show (err);
      EXPECT_EQ (got, r.want) << bool_vector_size (r.v) << " bits from " << r.i;
    }
}

}   // namespace
