// The native side of keymaps and event symbols: naming event symbols by
// number, the keymaps that text properties put at a position, the active
// maps the key reader asks for, walks with native callbacks, and a run
// with no global map at all.

#include <gtest/gtest.h>

#include <string>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "command_loop/keyboard_modifiers.h"
#include "command_loop/keymap.h"
#include "lisp_test.h"
#include "run_tolva.h"

namespace {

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

  // A code of 2^24 or more is found again in the alist: the second
  // keystroke adds no entry.
  intmax_t big = intmax_t (1) << 24 | 5;
  lisp_value first = modify_event_symbol (big, 0, kind, source, nullptr, &alist_cache, big + 1);
  lisp_value grown = Flength (alist_cache);
  EXPECT_TRUE (EQ (modify_event_symbol (big, 0, kind, source, nullptr, &alist_cache, big + 1),
                   first));
  EXPECT_TRUE (EQ (Flength (alist_cache), grown));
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

// ---- Active maps for the key reader ----

TEST (ActiveMaps, AClickOrAnAreaBeforeItSelectsThePosition)
{
  eval_string ("(progn (set-buffer (get-buffer-create \"km-active\")) (erase-buffer)"
               " (use-local-map '(keymap \"L\"))"
               " (insert \"x\" (propertize \"y\" 'keymap '(keymap \"P\")))"
               " (goto-char 1) (setq minor-mode-map-alist nil emulation-mode-map-alists nil))");
  auto prompts = [] (lisp_value maps) {
    std::string text;
    EXPECT_TRUE (EQ (XCAR (maps), Qkeymap));
    for (lisp_value tail = XCDR (maps); CONSP (tail); tail = XCDR (tail))
      text += bytes_of (Fkeymap_prompt (XCAR (tail))) + " ";
    return text;
  };
  lisp_value click = eval_string ("'(mouse-1 (nil 2 (0 . 0) 0 nil 2))");
  lisp_value area_click = eval_string ("'(mouse-1 (nil mode-line (0 . 0) 0 nil 2))");
  lisp_value other_area = eval_string ("'(mouse-1 (nil header-line (0 . 0) 0 nil 2))");
  lisp_value mode_line = intern ("mode-line");
  eval_string ("(use-global-map '(keymap \"G\"))");
  EXPECT_EQ (prompts (active_maps (click, Qnil)), "P L G ");
  EXPECT_EQ (prompts (active_maps (mode_line, area_click)), "P L G ");
  // The area must be the one the click names; a plain key uses point.
  EXPECT_EQ (prompts (active_maps (mode_line, other_area)), "L G ");
  EXPECT_EQ (prompts (active_maps (make_fixnum ('a'), Qnil)), "L G ");
}

TEST (ActiveMaps, MinorMapArraysHoldModesAndMapsInOrder)
{
  eval_string ("(progn (setq km-mode-1 t km-mode-2 t km-mode-off nil)"
               " (fset 'km-mode-2-map '(keymap \"two\"))"
               " (setq minor-mode-map-alist '((km-mode-1 keymap \"one\") (km-mode-off keymap)"
               "                              (km-mode-2 . km-mode-2-map))"
               "       emulation-mode-map-alists nil minor-mode-overriding-map-alist nil))");
  lisp_value *modes, *maps;
  ASSERT_EQ (current_minor_maps (&modes, &maps), 2);
  EXPECT_TRUE (EQ (modes[0], intern ("km-mode-1")));
  EXPECT_TRUE (EQ (modes[1], intern ("km-mode-2")));
  EXPECT_EQ (bytes_of (Fkeymap_prompt (maps[0])), "one");
  // A map named by a symbol is the symbol's function.
  EXPECT_TRUE (EQ (maps[1], Fsymbol_function (intern ("km-mode-2-map"))));
  EXPECT_EQ (current_minor_maps (nullptr, nullptr), 2);
  eval_string ("(setq minor-mode-map-alist nil)");
}

// ---- Walks with native callbacks ----

TEST (MapKeymap, TheCallbackGetsArgsAndData)
{
  lisp_value map = eval_string ("'(keymap (97 . a) (keymap (98 . b)) keymap (99 . c))");
  struct seen
  {
    std::string keys;
    lisp_value args;
  } s{ "", Qnil };
  lisp_value tag = intern ("km-walk-tag");
  auto record = [] (lisp_value key, lisp_value def, lisp_value args, void *data) {
    auto *s = static_cast<seen *> (data);
    s->keys += char (XFIXNUM (key));
    s->keys += bytes_of (SYMBOL_NAME (def));
    s->args = args;
  };
  map_keymap (map, record, tag, &s, false);
  EXPECT_EQ (s.keys, "aabbcc");
  EXPECT_TRUE (EQ (s.args, tag));

  // The internal walk stops at the embedded map and returns its tail.
  s.keys.clear ();
  lisp_value rest = map_keymap_internal (map, record, tag, &s);
  EXPECT_EQ (s.keys, "aa");
  EXPECT_TRUE (EQ (rest, XCDR (XCDR (map))));

  // The canonical walk sees what keymap-canonicalize makes of the map,
  // and nothing when it fails.
  eval_string ("(fset 'keymap-canonicalize '(lambda (m) '(keymap (120 . canon))))");
  s.keys.clear ();
  map_keymap_canonical (map, record, tag, &s);
  EXPECT_EQ (s.keys, "xcanon");
  eval_string ("(fset 'keymap-canonicalize '(lambda (m) (error \"No canon\")))");
  s.keys.clear ();
  map_keymap_canonical (map, record, tag, &s);
  EXPECT_EQ (s.keys, "");
  Ffmakunbound (intern ("keymap-canonicalize"));
}

// ---- No global map ----

// With no library nothing installs a global map: the queries answer
// nothing instead of failing on the missing map.
TEST (NoGlobalMap, QueriesAnswerNothing)
{
  run_tolva::temp_file script (
    "(prin1 (list (current-active-maps) (key-binding \"a\") (where-is-internal 'car)"
    " (where-is-internal 'car nil t) (where-is-internal 'car (make-sparse-keymap))"
    " minibuffer-local-map minor-mode-map-alist where-is-preferred-modifier))");
  run_tolva::result r
    = run_tolva::run ({ "-batch", "-nl", "-l", script.name }, run_tolva::bare_options ());
  EXPECT_EQ (r.out, "(nil nil nil nil nil (keymap) nil nil)") << r.err;
}

// A listing of bindings has no global section to show.
TEST (NoGlobalMap, BindingListingsLeaveOutTheGlobalMap)
{
  run_tolva::temp_file script (
    "(progn (fset 'help--describe-map-tree"
    "         (function (lambda (&rest a) (setq titles (cons (nth 4 a) titles)))))"
    " (setq titles nil key-translation-map nil local-function-key-map nil"
    "       input-decode-map nil)"
    " (use-local-map (make-sparse-keymap))"
    " (describe-buffer-bindings (current-buffer))"
    " (prin1 (list (length titles) (member \"\\f\\nGlobal Bindings\" titles))))");
  run_tolva::result r
    = run_tolva::run ({ "-batch", "-nl", "-l", script.name }, run_tolva::bare_options ());
  EXPECT_EQ (r.out, "(1 nil)") << r.err;
}

}  // namespace
