// Switching buffers, indirect buffers' own point and narrowing, regions,
// read-only checks, erasing, swapping texts, and multibyte conversion.

#include "buffer_test_util.h"
#include "buffers/buffer_internal.h"

namespace {

using SwitchTest = BufferTest;

// The character at POS of the current buffer.
int
char_at (ptrdiff_t pos)
{
  // From here on everything uses the byte position, because FETCH_BYTE takes bytes while callers
  // pass character positions.
  ptrdiff_t byte = CHAR_TO_BYTE (pos);
  if (NILP (current_buffer->enable_multibyte_characters))
    return FETCH_BYTE (byte);
  // The bytes are copied one at a time into a contiguous array because the gap may lie inside the
  // character, and string_char reads straight through memory.
  unsigned char buf[MAX_MULTIBYTE_LENGTH];
  int len = 1;
  buf[0] = FETCH_BYTE (byte);
  // Near the end of the text the loop stops at Z_BYTE, so fewer than MAX_MULTIBYTE_LENGTH bytes
  // may be filled in. That is enough for a complete last character, whose length its first byte
  // determines.
  for (int i = 1; i < MAX_MULTIBYTE_LENGTH && byte + i < Z_BYTE (); i++)
    buf[i] = FETCH_BYTE (byte + i);
  return string_char (buf, &len);
}

// Narrows the current buffer by writing its fields directly. Each bound is stored as a character
// and a byte position, and the two must agree. Point is not moved, even if it lies outside
// START..END.
void
narrow (ptrdiff_t start, ptrdiff_t end)
{
  buffer *b = current_buffer;
  b->begv = start;
  b->begv_byte = CHAR_TO_BYTE (start);
  b->zv = end;
  b->zv_byte = CHAR_TO_BYTE (end);
}

TEST_F (SwitchTest, IndirectBuffersKeepTheirOwnPointAndNarrowing)
{
  lisp_value base = Fcurrent_buffer ();
  insert_text ("0123456789");
  goto_char (2);
  lisp_value ind = Fmake_indirect_buffer (base, str ("tolva switch indirect"), Qnil, Qnil);
  // This buffer does not come from make (), so it is registered by hand. TearDown kills in reverse
  // order, which removes the indirect buffer before its base.
  made.push_back (ind);

  Fset_buffer (ind);
  EXPECT_EQ (PT (), 2);
  goto_char (6);
  narrow (4, 9);

  Fset_buffer (base);
  EXPECT_EQ (PT (), 2);
  EXPECT_EQ (BEGV (), 1);
  EXPECT_EQ (ZV (), 11);
  goto_char (1);
  insert_text ("AB");          // before everything the indirect buffer holds

  Fset_buffer (ind);
  // The two characters inserted at position 1 shift everything the indirect buffer holds by two:
  // point 6 to 8, the narrowing 4..9 to 6..11, and the end of the shared text 11 to 13.
  EXPECT_EQ (PT (), 8);
  EXPECT_EQ (BEGV (), 6);
  EXPECT_EQ (ZV (), 11);
  EXPECT_EQ (Z (), 13);

  // While another buffer is current, the position markers are the truth.
  Fset_buffer (saved);
  EXPECT_EQ (BUF_PT (XBUFFER (ind)), 8);
  EXPECT_EQ (BUF_ZV (XBUFFER (ind)), 11);
  // The base buffer's own point was 1 and the insertion of "AB" left it after the new text, at 3.
  EXPECT_EQ (BUF_PT (XBUFFER (base)), 3);

  // The undo list is shared.
  Fset_buffer (ind);
  current_buffer->undo_list = list1 (make_fixnum (1));
  Fset_buffer (base);
  EXPECT_TRUE (CONSP (current_buffer->undo_list));
}

TEST_F (SwitchTest, ValidateRegion)
{
  // 99 characters make 100 the last valid position, which the final case uses as its end.
  insert_text (std::string (99, 'x'));
  lisp_value b = make_fixnum (20), e = make_fixnum (10);
  // The bounds are passed by address and written back in ascending order, so a reversed pair comes
  // out as 10, 20.
  validate_region (&b, &e);
  EXPECT_EQ (XFIXNUM (b), 10);
  EXPECT_EQ (XFIXNUM (e), 20);

  lisp_value zero = make_fixnum (0), ten = make_fixnum (10);
  lisp_value err = catch_signal ([&] { validate_region (&zero, &ten); });
  EXPECT_TRUE (signalled (err, Qargs_out_of_range));
  EXPECT_TRUE (EQ (XCAR (XCDR (err)), Fcurrent_buffer ()));

  lisp_value s = str ("1");
  EXPECT_TRUE (signalled (catch_signal ([&] { validate_region (&s, &ten); }),
                          Qwrong_type_argument));
  // A marker is accepted as a bound and replaced by its position as a fixnum, hence the XFIXNUM on
  // m afterwards.
  lisp_value m = build_marker (current_buffer, 5, 5), n = make_fixnum (100);
  validate_region (&m, &n);
  EXPECT_EQ (XFIXNUM (m), 5);
}

TEST_F (SwitchTest, BarfIfBufferReadOnly)
{
  EXPECT_TRUE (NILP (Fbarf_if_buffer_read_only (Qnil)));
  Fset (intern ("buffer-read-only"), Qt);
  EXPECT_TRUE (signalled (catch_signal ([] { Fbarf_if_buffer_read_only (Qnil); }),
                          Qbuffer_read_only));
  Vinhibit_read_only = Qt;
  EXPECT_TRUE (NILP (Fbarf_if_buffer_read_only (Qnil)));
  // The variable was assigned rather than bound, so it has to be reset by hand, and the next check
  // needs it off.
  Vinhibit_read_only = Qnil;
  // The buffer is still read-only here, so this also fixes the order of the checks: a bad position
  // argument is reported before the read-only state.
  EXPECT_TRUE (signalled (catch_signal ([] { Fbarf_if_buffer_read_only (str ("x")); }),
                          Qwrong_type_argument));
  Fset (intern ("buffer-read-only"), Qnil);
}

TEST_F (SwitchTest, EraseBufferWidensAndEmpties)
{
  insert_text ("some text here");
  narrow (3, 6);
  // A nonzero value, so that the 0 expected below can only come from the erasure.
  Fset (intern ("buffer-saved-size"), make_fixnum (14));
  Ferase_buffer ();
  EXPECT_EQ (Z (), 1);
  EXPECT_EQ (BEGV (), 1);
  EXPECT_EQ (ZV (), 1);
  EXPECT_EQ (PT (), 1);
  EXPECT_EQ (XFIXNUM (find_symbol_value (intern ("buffer-saved-size"))), 0);
}

TEST_F (SwitchTest, RawByteSurvivesARoundTripThroughUnibyte)
{
  // 0x3FFFFF is the character standing for raw byte 255. It takes two bytes in multibyte text and
  // a single one in unibyte text, so the size in characters stays 1 throughout.
  insert_text (form (0x3FFFFF));
  Fset_buffer_multibyte (Qnil);
  EXPECT_EQ (Z () - 1, 1);           // buffer-size
  EXPECT_EQ (char_at (1), 255);
  EXPECT_TRUE (NILP (current_buffer->enable_multibyte_characters));
  Fset_buffer_multibyte (Qt);
  EXPECT_EQ (Z () - 1, 1);
  EXPECT_EQ (char_at (1), 0x3FFFFF);
  EXPECT_EQ (Z_BYTE () - 1, 2);
}

TEST_F (SwitchTest, MultibyteConversionOfSequences)
{
  // With Qt, valid sequences are combined and stray bytes become raw-byte characters: C3 A9 gives
  // E9, a lone 80 gives 3FFF80. With `to', each non-ASCII byte is converted on its own, so C3 A9
  // gives two characters.
  struct
  {
    std::string unibyte;     // the bytes of the unibyte text
    lisp_value flag;
    std::vector<int> chars;  // the characters after conversion
  } cases[] = {
    { "a\xC3\xA9z", Qt, { 'a', 0xE9, 'z' } },
    { "a\xC3\xA9z", intern ("to"), { 'a', 0x3FFFC3, 0x3FFFA9, 'z' } },
    { "\xFF\xC3", Qt, { 0x3FFFFF, 0x3FFFC3 } },
    { "\xE4\xB8\xAD\x80", Qt, { 0x4E2D, 0x3FFF80 } },
    { "plain", Qt, { 'p', 'l', 'a', 'i', 'n' } },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.unibyte);
      Fset_buffer (make ("conversion"));
      // The buffer must be unibyte before the insertion, so that insert_text counts each byte as
      // one character.
      Fset_buffer_multibyte (Qnil);
      insert_text (c.unibyte);
      lisp_value end_marker = build_marker (current_buffer, Z (), Z_BYTE ());
      goto_char (Z ());
      Fset_buffer_multibyte (c.flag);
      // A fatal check, since the loop below would otherwise read characters past the end of the
      // text.
      ASSERT_EQ (Z () - 1, ptrdiff_t (c.chars.size ()));
      for (size_t i = 0; i < c.chars.size (); i++)
        EXPECT_EQ (char_at (i + 1), c.chars[i]) << i;
      // Point and the marker sat at the end and must stay there although the end moves. In the
      // first case Z goes from 5 to 4 while Z_BYTE stays 5; in the `to' case Z stays 5 and Z_BYTE
      // becomes 7.
      EXPECT_EQ (PT (), Z ());
      EXPECT_EQ (XMARKER (end_marker)->charpos, Z ());
      EXPECT_EQ (XMARKER (end_marker)->bytepos, Z_BYTE ());
      // And back: the same bytes again.
      Fset_buffer_multibyte (Qnil);
      EXPECT_EQ (text_of (current_buffer), c.unibyte);
    }
}

TEST_F (SwitchTest, MultibyteConversionWithTheGapInsideASequence)
{
  Fset_buffer_multibyte (Qnil);
  insert_text ("x\xE4\xB8");
  insert_text ("\xAD!");
  // In unibyte text character and byte positions coincide, so both arguments are 3, which puts the
  // gap between E4 and B8.
  move_gap_both (3, 3);    // the gap now splits the three-byte sequence
  Fset_buffer_multibyte (Qt);
  EXPECT_EQ (Z () - 1, 3);
  EXPECT_EQ (char_at (2), 0x4E2D);
  EXPECT_EQ (char_at (3), '!');
}

TEST_F (SwitchTest, NarrowedBufferRefusesConversion)
{
  insert_text ("abc" + form (0xE9));
  narrow (2, 3);
  // text_of ignores the narrowing, so the comparison after the refusal covers the hidden text too.
  std::string before = text_of (current_buffer);
  lisp_value undo = current_buffer->undo_list;
  EXPECT_EQ (error_message (catch_signal ([] { Fset_buffer_multibyte (Qnil); })),
             "Changing multibyteness in a narrowed buffer");
  EXPECT_EQ (text_of (current_buffer), before);
  EXPECT_TRUE (EQ (current_buffer->undo_list, undo));
  EXPECT_TRUE (EQ (current_buffer->enable_multibyte_characters, Qt));
}

TEST_F (SwitchTest, ConversionKeepsTheUnmodifiedStateAndRecordsItsUndo)
{
  insert_text (form (0x3FFF80) + "q");
  Fset_buffer_modified_p (Qnil);
  // Cleared after the insertion, so the first entry found below is the one the conversion
  // recorded. That entry calls set-buffer-multibyte with t, the flag before the change.
  current_buffer->undo_list = Qnil;
  Fset_buffer_multibyte (Qnil);
  EXPECT_TRUE (NILP (Fbuffer_modified_p (Qnil)));
  lisp_value undo = current_buffer->undo_list;
  ASSERT_TRUE (CONSP (undo));
  lisp_value entry = XCAR (undo);
  ASSERT_TRUE (CONSP (entry));
  EXPECT_TRUE (EQ (XCAR (entry), intern ("apply")));
  EXPECT_TRUE (EQ (XCAR (XCDR (entry)), intern ("set-buffer-multibyte")));
  EXPECT_TRUE (EQ (XCAR (XCDR (XCDR (entry))), Qt));

  // Setting the flag it already has changes nothing.
  EXPECT_TRUE (NILP (Fset_buffer_multibyte (Qnil)));
  EXPECT_TRUE (EQ (current_buffer->undo_list, undo));
}

TEST_F (SwitchTest, GetByteReadsTheCurrentBuffer)
{
  insert_text ("a" + form (0x3FFF80) + form (0xE9));
  goto_char (1);
  EXPECT_EQ (XFIXNUM (Fget_byte (Qnil, Qnil)), 'a');
  EXPECT_EQ (XFIXNUM (Fget_byte (make_fixnum (2), Qnil)), 0x80);
  EXPECT_EQ (error_message (catch_signal ([] { Fget_byte (make_fixnum (3), Qnil); })),
             "Not an ASCII nor an 8-bit character: 233");
  EXPECT_TRUE (signalled (catch_signal ([] { Fget_byte (make_fixnum (4), Qnil); }),
                          Qargs_out_of_range));
  // In unibyte form the text is the bytes 61 80 C3 A9. The character E9 that was refused at
  // position 3 is now two bytes, at positions 3 and 4, and each can be read.
  Fset_buffer_multibyte (Qnil);
  EXPECT_EQ (XFIXNUM (Fget_byte (make_fixnum (3), Qnil)), 0xC3);
  EXPECT_EQ (XFIXNUM (Fget_byte (make_fixnum (4), Qnil)), 0xA9);
}

TEST_F (SwitchTest, IndirectBuffersCannotChangeMultibyteness)
{
  lisp_value ind = Fmake_indirect_buffer (Fcurrent_buffer (), str ("tolva mb indirect"), Qnil,
                                          Qnil);
  made.push_back (ind);
  Fset_buffer (ind);
  EXPECT_EQ (error_message (catch_signal ([] { Fset_buffer_multibyte (Qt); })),
             "Cannot do `set-buffer-multibyte' on an indirect buffer");
}

// A multibyte text of about N characters, two to four bytes each but for
// every third one.
std::string
mixed_text (int n, unsigned seed)
{
  std::string s;
  for (int i = 0; i < n; i++)
    {
      // Unsigned arithmetic wraps, so a given seed always yields the same text. The choices use
      // bits 16 and up because the lowest two bits of such a generator repeat every four steps.
      seed = seed * 1103515245 + 12345;
      int k = (seed >> 16) % 4;
      s += k == 0 ? std::string (1, 'a' + (seed >> 20) % 26)
                  : form (k == 1 ? 0xE9 : k == 2 ? 0x4E2D : 0x1F600);
    }
  return s;
}

TEST_F (SwitchTest, SwapTextMovesMarkersAndLeavesNoStaleCache)
{
  lisp_value a = Fcurrent_buffer ();
  insert_text (mixed_text (20000, 1));
  goto_char (3);
  lisp_value ma = build_marker (current_buffer, 10, CHAR_TO_BYTE (10));
  lisp_value b = make ("swap partner");
  Fset_buffer (b);
  insert_text (mixed_text (30000, 2));
  goto_char (5);
  lisp_value mb = build_marker (current_buffer, 20, CHAR_TO_BYTE (20));

  // Fill the conversion cache for A, and arrange that after the swap A's
  // new text carries the very tick the cache remembers.
  Fset_buffer (a);
  buffer *ba = XBUFFER (a), *bb = XBUFFER (b);
  buf_charpos_to_bytepos (ba, 15000);
  intmax_t tick_a = BUF_MODIFF (ba);
  // The swap advances the tick of each text by one, so B's text arrives in A at tick_a, exactly
  // the tick at which A's cache was filled. A cache checked by buffer and tick alone would then
  // answer from the old text.
  bb->text->modiff = tick_a - 1;
  intmax_t tick_b = BUF_MODIFF (bb);

  // A was just auto-saved at a tick that B's text reaches with the swap.
  ba->text->save_modiff = 0;
  bb->text->save_modiff = 0;
  ba->auto_save_modified = tick_b + 1;

  Fbuffer_swap_text (b);
  // If the swap kept A's auto-save tick, it would equal the new text's tick. The check asks for Qt
  // itself, not just a non-nil value.
  EXPECT_TRUE (EQ (Fbuffer_modified_p (a), Qt));
  EXPECT_EQ (BUF_MODIFF (ba), tick_b + 1);
  EXPECT_EQ (BUF_MODIFF (bb), tick_a + 1);
  EXPECT_EQ (BUF_Z (ba), 30001);
  EXPECT_EQ (BUF_Z (bb), 20001);
  // Markers follow their text into the other buffer, and so does point: A, still current, now has
  // B's 5.
  EXPECT_EQ (XMARKER (ma)->buffer, bb);
  EXPECT_EQ (XMARKER (mb)->buffer, ba);
  EXPECT_EQ (PT (), 5);
  EXPECT_EQ (BUF_PT (bb), 3);

  for (buffer *x : { ba, bb })
    {
      // The expected positions come from walking the text, independently of any cache. All three
      // positions probed fit the shorter text of 20000 characters.
      std::vector<ptrdiff_t> bytes = walk_byte_positions (x);
      for (ptrdiff_t pos : { ptrdiff_t (15000), ptrdiff_t (7777), ptrdiff_t (19999) })
        EXPECT_EQ (buf_charpos_to_bytepos (x, pos), bytes[pos - 1]) << pos;
      EXPECT_TRUE (landmarks_consistent_p (x->text));
    }

  EXPECT_TRUE (signalled (catch_signal ([] { Fbuffer_swap_text (make_fixnum (1)); }),
                          Qwrong_type_argument));
  lisp_value dead = make ("dead partner");
  Fkill_buffer (dead);
  EXPECT_EQ (error_message (catch_signal ([&] { Fbuffer_swap_text (dead); })),
             "Cannot swap a dead buffer's text");
  // From here on b is a base buffer with an indirect one, which bars it from swapping; the last
  // check tries the indirect buffer itself.
  lisp_value ind = Fmake_indirect_buffer (b, str ("tolva swap indirect"), Qnil, Qnil);
  made.push_back (ind);
  EXPECT_EQ (error_message (catch_signal ([&] { Fbuffer_swap_text (b); })),
             "One of the buffers to swap has indirect buffers");
  EXPECT_EQ (error_message (catch_signal ([&] { Fbuffer_swap_text (ind); })),
             "Cannot swap indirect buffers's text");
}

} // namespace
