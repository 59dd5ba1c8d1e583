// Menu items in keymaps: the parse of one item into `item_properties',
// separator names, and the item lists of the menu bar and tool bar that
// the display code asks for.  (The suite's name holds menu_items so that
// `ctest -R menu_items' finds it; the menu layer owns the bare name.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_loop/keyboard_menu.h"
#include "command_loop/keymap.h"
#include "lisp_test.h"

namespace {

lisp_value
read_form (const char *text)
{
  return XCAR (Fread_from_string (build_string (text), Qnil, Qnil));
}

// The printed form of OBJECT, for messages and comparisons.
std::string
printed (lisp_value object)
{
  return bytes_of (Fprin1_to_string (object, Qnil, Qnil));
}

class menu_items_parse : public testing::Test
{
protected:
  void SetUp () override
  {
    // The canonical walk of the menu bar calls the library's
    // `keymap-canonicalize', help texts its `substitute-command-keys'.
    for (const char *file : { "lisp/subr.tl", "lisp/keymap.tl", "lisp/help.tl" })
      Fload (build_string (file), Qnil, Qt, Qt, Qt);
    eval_string ("(progn (setq flag t enable-disabled-menus-and-buttons nil"
                 "             menu-bar-final-items nil minor-mode-map-alist nil"
                 "             overriding-local-map nil)"
                 " (set-buffer (get-buffer-create \"menu-items\"))"
                 " (use-local-map nil)"
                 " (use-global-map (make-sparse-keymap))"
                 " (define-key (current-global-map) [15] 'open)"
                 " (define-key (current-global-map) [24 107] 'kc))");
  }
};

// ---- parse_menu_item ----

// One row: an item, FOR_MENU_BAR, the expected result and the slots that
// differ from the defaults (nil, slot 8 t), as printed forms.
struct parse_case
{
  const char *item;
  int for_menu_bar;
  bool ok;
  std::vector<std::pair<int, const char *>> slots;
  bool enable_all = false;
};

TEST_F (menu_items_parse, ParseMenuItemFillsTheRecord)
{
  const parse_case cases[] = {
    { "(\"Open\" \"Open a file\" . open)", 0, true,
      { { 1, "\"Open\"" }, { 2, "open" }, { 5, "\"  C-o\"" }, { 7, "\"Open a file\"" } } },
    // A disabled item stays in a submenu but not on the menu bar, unless
    // every item is enabled.
    { "(menu-item \"Save\" save :enable nil)", 1, false, {} },
    { "(menu-item \"Save\" save :enable nil)", 0, true,
      { { 1, "\"Save\"" }, { 2, "save" }, { 8, "nil" } } },
    { "(menu-item \"Save\" save :enable nil)", 1, true,
      { { 1, "\"Save\"" }, { 2, "save" } }, true },
    // A label alone.
    { "(menu-item \"L\")", 0, true, { { 1, "\"L\"" } } },
    { "(menu-item \"L\")", 1, false, {} },
    { "(menu-item \"L\" . 5)", 0, false, {} },
    // Buttons of the two kinds only.
    { "(menu-item \"T\" tc :button (:toggle . flag))", 0, true,
      { { 1, "\"T\"" }, { 2, "tc" }, { 4, ":toggle" }, { 6, "t" } } },
    { "(menu-item \"T\" tc :button (:check . flag))", 0, true, { { 1, "\"T\"" }, { 2, "tc" } } },
    // The key shown: through :keys, a suggested key that still runs the
    // command, or the first key found.
    { "(menu-item \"K\" kc :keys (kc \"<\" . \">\"))", 0, true,
      { { 1, "\"K\"" }, { 2, "kc" }, { 5, "\"  <C-x k>\"" } } },
    { "(menu-item \"K\" kc :key-sequence [15])", 0, true,
      { { 1, "\"K\"" }, { 2, "kc" }, { 5, "\"  C-x k\"" } } },
    { "(menu-item \"O\" open :keys \"zz\" :key-sequence [15])", 0, true,
      { { 1, "\"O\"" }, { 2, "open" }, { 5, "\"  C-o\"" } } },
    { "(menu-item \"O\" open :keys \"zz\" :key-sequence foo)", 0, true,
      { { 1, "\"O\"" }, { 2, "open" }, { 5, "\"  C-o\"" } } },
    { "(menu-item \"O\" open :keys \"zz\")", 0, true,
      { { 1, "\"O\"" }, { 2, "open" }, { 5, "\"  zz\"" } } },
    // The menu bar itself shows no keys.
    { "(menu-item \"O\" open)", 1, true, { { 1, "\"O\"" }, { 2, "open" } } },
    // Errors in properties count as nil.
    { "(menu-item \"V\" v :visible (car 1))", 0, false, {} },
    { "(menu-item \"V\" v :visible t :enable (car 1))", 0, true,
      { { 1, "\"V\"" }, { 2, "v" }, { 8, "nil" } } },
    { "(menu-item (concat \"N\" \"m\") nm)", 0, true, { { 1, "\"Nm\"" }, { 2, "nm" } } },
    { "(menu-item (car 1) nm)", 0, false, {} },
    { "(menu-item \"F\" o :filter (lambda (d) 'fd))", 0, true, { { 1, "\"F\"" }, { 2, "fd" } } },
    // A submenu.
    { "(menu-item \"S\" (keymap (97 . a)))", 1, true,
      { { 1, "\"S\"" }, { 2, "(keymap (97 . a))" }, { 3, "(keymap (97 . a))" } } },
    // The simple form with an old key cache.
    { "(\"C\" (nil . \"x\") . open)", 0, true,
      { { 1, "\"C\"" }, { 2, "open" }, { 5, "\"  C-o\"" } } },
    // Not items.
    { "(5 . open)", 0, false, {} },
    { "(menu-item)", 0, false, {} },
  };
  for (const parse_case &c : cases)
    {
      Fset (intern ("enable-disabled-menus-and-buttons"), c.enable_all ? Qt : Qnil);
      lisp_value item = read_form (c.item);
      bool ok = parse_menu_item (item, c.for_menu_bar);
      EXPECT_EQ (ok, c.ok) << c.item << " for " << c.for_menu_bar;
      if (!ok || !c.ok)
        continue;
      EXPECT_TRUE (EQ (AREF (item_properties, ITEM_PROPERTY_ITEM), item)) << c.item;
      for (int slot = 1; slot < ITEM_PROPERTY_MAX; slot++)
        {
          std::string expected = slot == ITEM_PROPERTY_ENABLE ? "t" : "nil";
          for (const auto &[n, text] : c.slots)
            if (n == slot)
              expected = text;
          EXPECT_EQ (printed (AREF (item_properties, slot)), expected)
            << c.item << " for " << c.for_menu_bar << ", slot " << slot;
        }
    }
  Fset (intern ("enable-disabled-menus-and-buttons"), Qnil);
}

TEST_F (menu_items_parse, ParseMenuItemStopsAtACircularPropertyList)
{
  lisp_value item = read_form ("(menu-item \"C\" c :help \"h\" :enable t)");
  lisp_value props = XCDR (XCDR (XCDR (item)));
  Fsetcdr (Fnthcdr (make_fixnum (3), props), props);
  lisp_value err = catch_signal ([&] { parse_menu_item (item, 0); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (printed (XCAR (err)), "circular-list");
}

TEST_F (menu_items_parse, AnErrorInAKeysFunctionReachesTheCaller)
{
  lisp_value err = catch_signal (
    [&] { parse_menu_item (read_form ("(menu-item \"K\" kc :keys (lambda () (error \"No keys\")))"), 0); });
  EXPECT_EQ (error_message (err), "No keys");
}

TEST_F (menu_items_parse, HelpTextsGoThroughKeySubstitution)
{
  // A substitution that shows it ran; a text whose first character
  // carries help-echo-inhibit-substitution stays as written.
  eval_string ("(fset 'substitute-command-keys (function (lambda (s &rest _) (upcase s))))");
  struct
  {
    const char *item;
    ptrdiff_t slot;
    const char *expected;
  } cases[] = {
    { "(\"A\" \"help me\" . open)", ITEM_PROPERTY_HELP, "\"HELP ME\"" },
    { "(menu-item \"A\" open :help \"help me\")", ITEM_PROPERTY_HELP, "\"HELP ME\"" },
    { "(menu-item \"A\" open :help #(\"help me\" 0 1 (help-echo-inhibit-substitution t)))",
      ITEM_PROPERTY_HELP, "#(\"help me\" 0 1 (help-echo-inhibit-substitution t))" },
    { "(menu-item \"A\" open :help help-sym)", ITEM_PROPERTY_HELP, "help-sym" },
    { "(menu-item \"A\" open :keys \"c-o\")", ITEM_PROPERTY_KEYEQ, "\"  C-O\"" },
  };
  for (const auto &c : cases)
    {
      ASSERT_TRUE (parse_menu_item (read_form (c.item), 0)) << c.item;
      EXPECT_EQ (printed (AREF (item_properties, c.slot)), c.expected) << c.item;
    }
  Fload (build_string ("lisp/help.tl"), Qnil, Qt, Qt, Qt);
}

// ---- Separators ----

TEST_F (menu_items_parse, SeparatorNames)
{
  for (const char *label : { "", "--", "----", "--space", "--shadow-double-etched-out-dash", "-",
                             "--single-line" })
    EXPECT_TRUE (menu_separator_name_p (label)) << label;
  for (const char *label : { "-a", "--x", "--foo", "---single-line", "--space-", "a--", "-- " })
    EXPECT_FALSE (menu_separator_name_p (label)) << label;
  EXPECT_FALSE (menu_separator_name_p (nullptr));
}

// ---- Menu-bar items ----

// The used groups of a menu-bar vector as (KEY NAME) pairs, then the
// number of nil slots that end it.
std::string
menu_bar_groups (lisp_value items)
{
  std::string out;
  ptrdiff_t i = 0;
  for (; i + 4 <= ASIZE (items) && !NILP (AREF (items, i)); i += 4)
    out += printed (AREF (items, i)) + " " + printed (AREF (items, i + 1)) + "; ";
  ptrdiff_t nils = 0;
  for (; i < ASIZE (items) && NILP (AREF (items, i)); i++)
    nils++;
  return out + std::to_string (nils) + " nils";
}

TEST_F (menu_items_parse, MenuBarItemsMergeTheActiveMaps)
{
  eval_string ("(progn (define-key (current-global-map) [menu-bar] '(keymap (file \"File\" keymap)"
               "  (edit \"Edit\" keymap) (help \"Help\" keymap)))"
               " (use-local-map (list 'keymap (cons 'menu-bar '(keymap (edit . undefined)"
               "  (tools \"Tools\" keymap)))))"
               " (setq menu-bar-final-items '(help)))");
  lisp_value items = menu_bar_items (Qnil);
  EXPECT_EQ (ASIZE (items), 24);
  EXPECT_EQ (menu_bar_groups (items),
             "file \"File\"; tools \"Tools\"; help \"Help\"; 12 nils");
  EXPECT_EQ (printed (AREF (items, 2)), "((keymap))");
  EXPECT_EQ (printed (AREF (items, 3)), "0");

  // The vector passed back is refilled; two final items go last in the
  // order of the list.
  Fset (intern ("menu-bar-final-items"), read_form ("(file nothing help)"));
  lisp_value again = menu_bar_items (items);
  EXPECT_TRUE (EQ (again, items));
  EXPECT_EQ (menu_bar_groups (again),
             "tools \"Tools\"; file \"File\"; help \"Help\"; 12 nils");

  // A circular list of final items is an error.
  lisp_value circular = read_form ("(help)");
  Fsetcdr (circular, circular);
  Fset (intern ("menu-bar-final-items"), circular);
  lisp_value err = catch_signal ([&] { menu_bar_items (Qnil); });
  ASSERT_TRUE (CONSP (err));
  EXPECT_EQ (printed (XCAR (err)), "circular-list");
}

TEST_F (menu_items_parse, MenuBarSubmenusOfOneKeyAreMerged)
{
  // A minor mode's submenu adds to the global one; a command replaces
  // it; one map contributes to a key once; a full vector grows by 4.
  eval_string ("(progn (defvar mi-mode t)"
               " (define-key (current-global-map) [menu-bar] '(keymap (file \"File\" keymap (g . g))"
               "  (a \"A\" . a) (b \"B\" . b) (c \"C\" . c) (d \"D\" . d) (f \"F\" . f)))"
               " (setq minor-mode-map-alist"
               "  (list (cons 'mi-mode '(keymap (menu-bar keymap (file \"F2\" keymap (m . m))"
               "   (a \"A2\" . a2) (e menu-item \"E\" e :visible nil) (e \"E2\" . e2)))))))");
  lisp_value items = menu_bar_items (Qnil);
  EXPECT_EQ (menu_bar_groups (items),
             "file \"File\"; a \"A\"; b \"B\"; c \"C\"; d \"D\"; f \"F\"; 4 nils");
  EXPECT_EQ (ASIZE (items), 28);
  EXPECT_EQ (printed (AREF (items, 2)), "((keymap (m . m)) (keymap (g . g)))");
  EXPECT_EQ (printed (AREF (items, 6)), "(a2)");
}

// ---- Tool-bar items ----

TEST_F (menu_items_parse, ToolBarItemsWithLabelsAndHelp)
{
  eval_string ("(progn (define-key (current-global-map) [15] nil) (define-key (current-global-map) [f9] 'open)"
               " (define-key (current-global-map) [tool-bar] '(keymap"
               "  (of menu-item \"Open...\" open :image (i))"
               "  (new-file menu-item \"\" nw :image (i))"
               "  (sep \"--\")"
               "  (lg menu-item \"Averyveryverylongname\" l :image (i))"
               "  (gb menu-item \"G\" g :label 5)"
               "  (w menu-item \"W\" w :wrap t))))");
  int n = -1;
  lisp_value items = tool_bar_items (Qnil, &n);
  ASSERT_EQ (n, 5);
  EXPECT_EQ (ASIZE (items), 64);
  std::vector<std::string> labels;
  for (int i = 0; i < n; i++)
    labels.push_back (printed (AREF (items, i * TOOL_BAR_ITEM_NSLOTS + TOOL_BAR_ITEM_LABEL)));
  EXPECT_EQ (labels, (std::vector<std::string>{ "\"Open\"", "\"New File\"", "nil", "\"\"",
                                                "\"!!?GARBLED ITEM?!!\"" }));
  EXPECT_EQ (printed (AREF (items, 2 * TOOL_BAR_ITEM_NSLOTS + TOOL_BAR_ITEM_TYPE)), "t");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_HELP)), "\"Open...  (<f9>)\"");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_IMAGES)), "(i)");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_ENABLED_P)), "t");
}

TEST_F (menu_items_parse, ToolBarButtonsAndRemovals)
{
  // A local `undefined' removes the global button; buttons get their
  // state evaluated; a 3-element image vector is ignored; a keymap
  // binding is no button.
  eval_string ("(progn (setq mi-on nil)"
               " (define-key (current-global-map) [tool-bar] '(keymap (x menu-item \"X\" x)"
               "  (t1 menu-item \"T1\" t1 :button (:radio . (not mi-on)) :enable mi-on"
               "      :image [a b c] :help \"Toggle\")"
               "  (t2 menu-item \"T2\" t2 :image [a b c d] :button (:check . t) :rtl r"
               "      :vert-only t :visible (car 1))"
               "  (t3 menu-item \"T3\" t3 :image [a b c d] :button (:check . t) :rtl r"
               "      :vert-only t)"
               "  (km menu-item \"Km\" (keymap (1 . a)))))"
               " (use-local-map '(keymap (tool-bar keymap (x . undefined)))))");
  int n = -1;
  lisp_value items = tool_bar_items (Qnil, &n);
  ASSERT_EQ (n, 2);
  // A four-image vector is kept, a button of another type is none, and
  // an item whose :visible fails is gone.
  std::string t3;
  for (ptrdiff_t s = 0; s < TOOL_BAR_ITEM_NSLOTS; s++)
    t3 += printed (AREF (items, TOOL_BAR_ITEM_NSLOTS + s)) + " ";
  EXPECT_EQ (t3, "t3 t nil \"T3\" [a b c d] t3 nil nil r \"T3\" t nil ");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_KEY)), "t1");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_TYPE)), ":radio");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_SELECTED_P)), "t");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_ENABLED_P)), "nil");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_IMAGES)), "nil");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_HELP)), "\"Toggle\"");
  EXPECT_EQ (printed (AREF (items, TOOL_BAR_ITEM_LABEL)), "\"T1\"");
}

// ---- Tab-bar items ----

TEST_F (menu_items_parse, TabBarItems)
{
  eval_string ("(define-key (current-global-map) [tab-bar] '(keymap"
               "  (t1 menu-item \"One\" tab-1 :help \"First\")"
               "  (s \"--\")"
               "  (t2 menu-item \"Two\" tab-2 :enable nil :visible t)"
               "  (t3 menu-item \"Three\" tab-3 :visible nil)"
               "  (t4 \"Four\")))");
  int n = -1;
  lisp_value items = tab_bar_items (Qnil, &n);
  ASSERT_EQ (n, 3);
  std::string rows;
  for (int i = 0; i < n; i++)
    {
      for (int s = 0; s < TAB_BAR_ITEM_NSLOTS; s++)
        rows += printed (AREF (items, i * TAB_BAR_ITEM_NSLOTS + s)) + " ";
      rows += "; ";
    }
  EXPECT_EQ (rows, "t1 t nil \"One\" tab-1 \"First\" ; s nil nil nil nil nil ; "
                   "t2 nil nil \"Two\" tab-2 nil ; ");
}

}  // namespace
