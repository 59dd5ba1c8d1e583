// The native side of keymaps and event symbols: naming event symbols by
// number, and the keymaps that text properties put at a position.

#include <gtest/gtest.h>

#include <string>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap.h"
#include "lisp_test.h"

namespace {

lisp_value
eval_string (const char *text)
{
  return Feval (XCAR (Fread_from_string (build_string (text), Qnil, Qnil)), Qt);
}

std::string
name_of (lisp_value symbol)
{
  return SYMBOLP (symbol) ? bytes_of (SYMBOL_NAME (symbol)) : std::string ("<not a symbol>");
}

// ---- Naming event symbols ----

TEST (ModifyEventSymbol, UnnamedCodesAreKeyNAndOutOfRangeCodesAreNil)
{
  lisp_value cache = Qnil;
  lisp_value kind = intern ("function-key");
  lisp_value sym = modify_event_symbol (5, 0, kind, Qnil, nullptr, &cache, 10);
  EXPECT_EQ (name_of (sym), "key-5");
  // The cache became a vector of the table's size holding the base.
  ASSERT_TRUE (VECTORP (cache));
  EXPECT_EQ (ASIZE (cache), 10);
  EXPECT_TRUE (EQ (AREF (cache, 5), sym));
  EXPECT_TRUE (EQ (Fget (sym, intern ("event-kind")), kind));

  EXPECT_TRUE (NILP (modify_event_symbol (-1, 0, kind, Qnil, nullptr, &cache, 10)));
  EXPECT_TRUE (NILP (modify_event_symbol (10, 0, kind, Qnil, nullptr, &cache, 10)));
  EXPECT_TRUE (EQ (AREF (cache, 5), sym));

  // Modifiers apply to the cached base.
  lisp_value modified = modify_event_symbol (5, meta_modifier | ctrl_modifier, kind, Qnil,
                                             nullptr, &cache, 10);
  EXPECT_EQ (name_of (modified), "C-M-key-5");
  EXPECT_TRUE (EQ (Fget (modified, intern ("event-kind")), kind));
}

TEST (ModifyEventSymbol, NamesComeFromAnAlistAStemOrATable)
{
  lisp_value kind = intern ("mouse-click");
  lisp_value cache = Qnil;
  lisp_value stem = build_string ("mouse");
  EXPECT_EQ (name_of (modify_event_symbol (0, click_modifier, kind, stem, nullptr, &cache, 5)),
             "mouse-1");
  EXPECT_EQ (name_of (modify_event_symbol (2, down_modifier, kind, stem, nullptr, &cache, 5)),
             "down-mouse-3");

  static const char *const names[] = { "left", nullptr, "right" };
  lisp_value table_cache = Qnil;
  EXPECT_EQ (name_of (modify_event_symbol (2, shift_modifier, kind, Qnil, names, &table_cache, 3)),
             "S-right");
  EXPECT_EQ (name_of (modify_event_symbol (1, 0, kind, Qnil, names, &table_cache, 3)), "key-1");

  // An alist cache stays an alist and gains the new base.
  lisp_value alist_cache = list1 (Fcons (make_fixnum (7), intern ("seven")));
  lisp_value source = list1 (Fcons (make_fixnum (3), intern ("three")));
  EXPECT_EQ (name_of (modify_event_symbol (7, 0, kind, source, nullptr, &alist_cache, 100)),
             "seven");
  EXPECT_EQ (name_of (modify_event_symbol (3, hyper_modifier, kind, source, nullptr, &alist_cache,
                                           100)),
             "H-three");
  ASSERT_TRUE (CONSP (alist_cache));
  EXPECT_TRUE (EQ (Fcdr (Fassq (make_fixnum (3), alist_cache)), intern ("three")));
}

TEST (MakeCtrlChar, FollowsTheControlRule)
{
  struct
  {
    intmax_t in, out;
  } cases[] = {
    { '@', 0 },          { 'A', 1 | shift_modifier }, { 'Z', 26 | shift_modifier },
    { '[', 27 },         { '_', 31 },                 { 'a', 1 },
    { 'z', 26 },         { ' ', ' ' | ctrl_modifier }, { '?', '?' | ctrl_modifier },
    { 127, 127 | ctrl_modifier }, { 10, 10 },         { 233, 233 | ctrl_modifier },
    { 'a' | meta_modifier, 'a' | meta_modifier | ctrl_modifier },
  };
  for (const auto &c : cases)
    EXPECT_EQ (make_ctrl_char (c.in), c.out) << "for " << c.in;
}

TEST (KeyDescription, PushKeyDescriptionStaysWithinItsBound)
{
  // Every modifier and a five-byte character: the longest description.
  char buf[KEY_DESCRIPTION_SIZE + 8];
  memset (buf, 'Z', sizeof buf);
  char *end = push_key_description (0x3FFF7F | CHAR_MODIFIER_MASK, buf);
  EXPECT_EQ (end - buf, KEY_DESCRIPTION_SIZE);
  EXPECT_EQ (std::string (buf, 12), "A-C-H-M-S-s-");
  EXPECT_EQ (buf[KEY_DESCRIPTION_SIZE], 'Z');
}

// ---- Keymaps at a position ----

TEST (LocalMap, TextPropertiesCountWhenTheyHoldKeymaps)
{
  eval_string ("(progn (set-buffer (get-buffer-create \"km-local-map\"))"
               " (erase-buffer) (insert \"abcdef\")"
               " (fset 'km-prop-map '(keymap (97 . from-symbol)))"
               " (put-text-property 1 3 'keymap 'km-prop-map)"
               " (put-text-property 3 5 'keymap 'not-a-keymap)"
               " (put-text-property 1 5 'local-map '(keymap (98 . local))))");
  buffer *b = current_buffer;
  lisp_value prop_map = get_local_map (1, b, Qkeymap);
  EXPECT_TRUE (EQ (prop_map, Fsymbol_function (intern ("km-prop-map"))));
  EXPECT_TRUE (NILP (get_local_map (3, b, Qkeymap)));
  EXPECT_TRUE (NILP (get_local_map (6, b, Qkeymap)));
  lisp_value local = get_local_map (2, b, intern ("local-map"));
  ASSERT_TRUE (CONSP (local));
  EXPECT_TRUE (EQ (Fcdr (XCAR (XCDR (local))), intern ("local")));
}

}  // namespace
