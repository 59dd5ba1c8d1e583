// The menu layer: filling the menu items vector from lists and keymaps,
// buttons drawn as prefixes where there are no native ones, mapping a pick
// back to a value or to menu-bar events, the vector's life between menus,
// and widget trees.  (The suite is named menu_layer so that
// `ctest -R menu_layer' finds it.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_loop/input_event.h"
#include "command_loop/keyboard_ring.h"
#include "command_loop/menu.h"
#include "event_test_util.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

// Checks menus held as one flat vector of slots, menu_items, in which panes, items and submenu
// boundaries follow one another. The tests fill it from Lisp text or by direct pushes, then read
// it back as slots or names, turn a chosen slot into keys or queued events, or digest it into a
// widget tree. The vector, its in-use mark, the input queue and queued_menu_args are globals, so
// the fixture releases or clears them around each test. One menu must be released with
// unuse_menu_items, or saved, before another can start.
lisp_value
menu_form (const char *text)
{
  // Reading gives a pair of the object and the position where reading ended; the car is the form
  // itself.
  return XCAR (Fread_from_string (build_string (text), Qnil, Qnil));
}

// The printed forms of the used slots of the menu items vector.
std::vector<std::string>
menu_slots (void)
{
  std::vector<std::string> out;
  // Stop at the used count, not at the vector's size: a kept vector is larger than its menu.
  for (ptrdiff_t i = 0; i < menu_items_used; i++)
    out.push_back (event_test::printed (AREF (menu_items, i)));
  return out;
}

// The names of the items of the vector, in order.
std::vector<std::string>
item_names (void)
{
  std::vector<std::string> out;
  // Step by whole records. An item's enable slot may itself hold t, so a walk slot by slot would
  // take it for the start of a pane.
  for (ptrdiff_t i = 0; i < menu_items_used;)
    {
      lisp_value first = AREF (menu_items, i);
      if (EQ (first, Qt))
        i += MENU_ITEMS_PANE_LENGTH;
      else if (STRINGP (first))
        {
          out.push_back (bytes_of (first));
          i += MENU_ITEMS_ITEM_LENGTH;
        }
      else
        i++;
    }
  return out;
}

// The menu-bar events a pick queued, as printed args.
std::vector<std::string> queued_menu_args;

void
take_menu_event (const input_event *e)
{
  // A frame is replaced by a fixed word, so that expected lists need not depend on how the
  // selected frame prints.
  if (e->kind == IEV_MENU_BAR)
    queued_menu_args.push_back (FRAMEP (e->arg) ? "FRAME" : event_test::printed (e->arg));
}

// Gives each test a live selected frame, the Lisp keymap functions and an empty input queue.
class menu_layer : public testing::Test
{
protected:
  void SetUp () override
  {
    event_test::ensure_frame ();
    // The canonical walk of a keymap calls the library's
    // `keymap-canonicalize'.
    for (const char *file : { "lisp/subr.tl", "lisp/keymap.tl" })
      Fload (build_string (file), Qnil, Qt, Qt, Qt);
    Vmenu_updating_frame = Qnil;
    // Events left by earlier code would otherwise be collected together with those of the pick
    // under test.
    kbd_buffer_consume_all ([] (const input_event *) {});
    queued_menu_args.clear ();
  }
  void TearDown () override
  {
    // A test may end with its menu still open, and the next init_menu_items would then signal an
    // error.
    unuse_menu_items ();
    kbd_buffer_consume_all ([] (const input_event *) {});
  }
};

// ---- Filling ----

TEST_F (menu_layer, ListOfPanesFlattensPanesItemsAndBoundaries)
{
  // A pane takes three slots and an item eight. The bare string "off" gives a disabled item, the
  // pair gives an enabled one with value 5, and 7, neither string nor pair, gives the one-slot
  // boundary quote: 3 + 8 + 8 + 1 = 20 slots.
  list_of_panes (menu_form ("((\"P\" \"off\" (\"on\" . 5) 7))"));
  std::vector<std::string> expected = {
    "t", "\"P\"", "nil",
    "\"off\"", "nil", "nil", "nil", "t", "nil", "nil", "nil",
    "\"on\"", "t", "5", "nil", "t", "nil", "nil", "nil",
    "quote",
  };
  EXPECT_EQ (menu_slots (), expected);
  EXPECT_EQ (menu_items_n_panes, 1);
}

TEST_F (menu_layer, MalformedListMenusSignalTheTypeThatFailed)
{
  // In turn: a pane name that is no string, a pane whose rest is no list, and an item whose car is
  // no string.
  struct
  {
    const char *menu, *error;
  } cases[] = {
    { "((5 \"a\"))", "(wrong-type-argument stringp 5)" },
    { "((\"P\" . 3))", "(wrong-type-argument consp 3)" },
    { "((\"P\" (5 . 1)))", "(wrong-type-argument stringp 5)" },
  };
  for (const auto &c : cases)
    {
      lisp_value err = catch_signal ([&] { list_of_panes (menu_form (c.menu)); });
      EXPECT_EQ (event_test::printed (err), c.error) << c.menu;
      // The signal leaves list_of_panes part way through, so the vector is released here before
      // the next case opens a menu.
      unuse_menu_items ();
    }
}

TEST_F (menu_layer, ButtonsBecomePrefixesWithoutNativeButtons)
{
  init_menu_items ();
  // A and B come before the first button, yet their names must end up padded with four spaces, the
  // width of "[ ] ", to line up with T. The separator "--" keeps its bare name, since padding
  // would change what it is.
  single_keymap_panes (menu_form ("(keymap (a menu-item \"A\" ca) (b menu-item \"B\" cb)"
                                  " (t1 menu-item \"T\" ct :button (:toggle . nil))"
                                  " (c menu-item \"C\" cc) (s menu-item \"--\"))"),
                       Qnil, Qnil, 10);
  std::vector<std::string> expected = { "    A", "    B", "[ ] T", "    C", "--" };
  EXPECT_EQ (item_names (), expected);
}

TEST_F (menu_layer, SelectedButtonsAndAPaneWithoutButtons)
{
  init_menu_items ();
  single_keymap_panes (menu_form ("(keymap (r menu-item \"R\" cr :button (:radio . t))"
                                  " (x menu-item \"X\" cx :button (:toggle . t)))"),
                       Qnil, Qnil, 10);
  single_keymap_panes (menu_form ("(keymap (p menu-item \"Plain\" cp))"), Qnil, Qnil, 10);
  // A pane's prefixing stops at its own start.
  std::vector<std::string> expected = { "(*) R", "[X] X", "Plain" };
  EXPECT_EQ (item_names (), expected);
  EXPECT_EQ (menu_items_n_panes, 2);
}

TEST_F (menu_layer, AtSubmenusBecomePanesOfTheirOwnWhenEnabled)
{
  // The submenu is named by a symbol, so the walk has to go through its function definition to
  // find the keymap.
  eval_string ("(defalias 'menu-layer-inner (list 'keymap '(i menu-item \"I\" ci)))");
  init_menu_items ();
  single_keymap_panes (menu_form ("(keymap (s menu-item \"@Sub\" menu-layer-inner)"
                                  " (d menu-item \"@Off\" menu-layer-inner :enable nil)"
                                  " (a menu-item \"A\" ca))"),
                       build_string ("Top"), Qnil, 10);
  std::vector<std::string> expected = {
    "t", "\"Top\"", "nil",
    "\"A\"", "t", "a", "nil", "ca", "nil", "nil", "nil",
    "t", "\"@Sub\"", "s",
    "\"I\"", "t", "i", "nil", "ci", "nil", "nil", "nil",
  };
  // The "@" submenu follows the whole of the Top pane, although its entry comes before A in the
  // map. Its pane header carries the key s as prefix, and the disabled "@Off" leaves no slots at
  // all.
  EXPECT_EQ (menu_slots (), expected);
}

TEST_F (menu_layer, NestedKeymapsStopAtTheDepthLimit)
{
  // Twelve keymaps, each holding the next as an "@" submenu.
  eval_string ("(let ((m (list 'keymap '(x menu-item \"leaf\" c))))"
               "  (dotimes (_ 11)"
               "    (setq m (list 'keymap (list 'k 'menu-item \"@N\" m))))"
               "  (setq menu-layer-deep m))");
  init_menu_items ();
  single_keymap_panes (eval_string ("menu-layer-deep"), Qnil, Qnil, 10);
  // Each level uses up one of the ten allowed, so the eleventh and twelfth keymaps are not
  // entered. The leaf sits in the twelfth, and the "@N" entries show up as panes only, hence no
  // item names.
  EXPECT_EQ (menu_items_n_panes, 10);
  EXPECT_TRUE (item_names ().empty ());
}

// ---- Picks ----

// Entries pane (prefix nil), item edit, a submenu whose pane leads on
// from edit, holding item sub, whose submenu pane leads on from sub and
// holds copy; the index of copy's first slot.
ptrdiff_t
push_nested_entries (void)
{
  lisp_value edit = intern_c_string ("edit"), sub = intern_c_string ("sub");
  lisp_value copy = intern_c_string ("copy");
  push_menu_pane (build_string ("Entries"), Qnil);
  push_menu_item (build_string ("Edit"), Qt, edit, Qt, Qnil, Qnil, Qnil, Qnil);
  push_submenu_start ();
  push_menu_pane (Qnil, edit);
  push_menu_item (build_string ("Sub"), Qt, sub, Qt, Qnil, Qnil, Qnil, Qnil);
  push_submenu_start ();
  push_menu_pane (Qnil, sub);
  // Taken before the push, which moves menu_items_used past the item. With one slot for each
  // submenu start, it is 3 + 8 + 1 + 3 + 8 + 1 + 3 = 27.
  ptrdiff_t copy_slot = menu_items_used;
  push_menu_item (build_string ("Copy"), Qt, copy, Qt, Qnil, Qnil, Qnil, Qnil);
  push_submenu_end ();
  push_submenu_end ();
  return copy_slot;
}

TEST_F (menu_layer, APickDeepInSubmenusReturnsItsKeys)
{
  init_menu_items ();
  ptrdiff_t copy_slot = push_nested_entries ();
  struct frame *f = XFRAME (selected_frame);
  // The pick is identified by the address of the item's first slot. It points into the current
  // vector, so nothing may be pushed between taking it and the lookups: growth would put the menu
  // in another vector.
  const void *chosen = &XVECTOR (menu_items)->contents[copy_slot];
  EXPECT_EQ (event_test::printed (find_and_return_menu_selection (f, true, chosen)),
             "(edit sub copy)");
  // With false, the result is the innermost value alone, without the prefixes that lead to it.
  EXPECT_EQ (event_test::printed (find_and_return_menu_selection (f, false, chosen)), "copy");
  // A slot that starts no item picks nothing.
  EXPECT_TRUE (NILP (find_and_return_menu_selection (f, true,
                                                      &XVECTOR (menu_items)->contents[copy_slot + 1])));
}

TEST_F (menu_layer, AMenuBarPickQueuesTheFrameAndEachKey)
{
  init_menu_items ();
  ptrdiff_t copy_slot = push_nested_entries ();
  struct frame *f = XFRAME (selected_frame);
  // Here the pick is an index into the vector, not an address as in
  // find_and_return_menu_selection.
  find_and_call_menu_selection (f, menu_items_used, menu_items, copy_slot);
  kbd_buffer_consume_all (take_menu_event);
  std::vector<std::string> expected = { "FRAME", "edit", "sub", "copy" };
  // The order matters: the frame opens the sequence, then the keys follow from the outermost menu
  // to the item.
  EXPECT_EQ (queued_menu_args, expected);

  // No item at that index: nothing is queued.
  queued_menu_args.clear ();
  find_and_call_menu_selection (f, menu_items_used, menu_items, copy_slot + 1);
  kbd_buffer_consume_all (take_menu_event);
  EXPECT_TRUE (queued_menu_args.empty ());
}

// ---- The vector between menus ----

TEST_F (menu_layer, ALargeMenuIsDroppedAndTheNextStartsSmall)
{
  init_menu_items ();
  push_menu_pane (build_string ("P"), Qnil);
  for (int i = 0; i < 30; i++)
    push_menu_item (build_string ("x"), Qt, make_fixnum (i), Qt, Qnil, Qnil, Qnil, Qnil);
  // Thirty items need 3 + 30 * 8 = 243 slots, enough to make the vector grow past the size worth
  // keeping.
  EXPECT_GT (menu_items_allocated, MENU_ITEMS_KEEP);
  // The last item starts at 3 + 29 * 8 = 235, so this also shows that values land in the right
  // place after growth.
  EXPECT_EQ (AREF (menu_items, 3 + 29 * MENU_ITEMS_ITEM_LENGTH + MENU_ITEMS_ITEM_VALUE),
             make_fixnum (29));
  unuse_menu_items ();
  discard_menu_items ();
  init_menu_items ();
  EXPECT_EQ (menu_items_allocated, MENU_ITEMS_INITIAL);
  EXPECT_EQ (ASIZE (menu_items), MENU_ITEMS_INITIAL);
}

TEST_F (menu_layer, ASmallMenuKeepsItsVector)
{
  init_menu_items ();
  lisp_value before = menu_items;
  unuse_menu_items ();
  discard_menu_items ();
  init_menu_items ();
  // The very same object comes back, not merely one of equal size: at or below MENU_ITEMS_KEEP,
  // discarding leaves the vector for reuse.
  EXPECT_EQ (menu_items, before);
}

TEST_F (menu_layer, ANestedMenuIsRefusedUnlessTheOuterIsSaved)
{
  init_menu_items ();
  push_menu_pane (build_string ("Outer"), Qnil);
  lisp_value err = catch_signal ([] { init_menu_items (); });
  EXPECT_EQ (error_message (err), "Trying to use a menu from within a menu-entry");

  lisp_value outer = menu_items;
  // The mark must be taken before save_menu_items, so that unbind_to unwinds what it records and
  // brings the outer menu back.
  specpdl_ref count = SPECPDL_INDEX ();
  save_menu_items ();
  init_menu_items ();
  push_menu_pane (build_string ("Inner"), Qnil);
  EXPECT_NE (menu_items, outer);
  unbind_to (count, Qnil);
  EXPECT_EQ (menu_items, outer);
  // The outer menu held one pane header, so its used count returns to 3, whatever the inner menu
  // pushed.
  EXPECT_EQ (menu_items_used, MENU_ITEMS_PANE_LENGTH);
  EXPECT_TRUE (menu_items_inuse_p ());
  EXPECT_EQ (bytes_of (AREF (menu_items, MENU_ITEMS_PANE_NAME)), "Outer");
}

// ---- Widget trees ----

TEST_F (menu_layer, TreesNestSubmenusUnderTheirItems)
{
  init_menu_items ();
  ptrdiff_t copy_slot = push_nested_entries ();
  push_menu_pane (build_string ("@Second"), Qnil);
  push_menu_item (build_string ("Last"), Qnil, Qnil, Qnil, build_string ("C-l"), QCtoggle, Qt,
                  build_string ("help"));
  // Two top-level panes get a widget each, linked by next. The nested panes have no name and add
  // no level, so Sub hangs directly under Edit and Copy under Sub.
  widget_value *root = digest_single_submenu (0, menu_items_used, false);
  // Names and keys are read only after this pass has filled in the strings of the tree.
  update_submenu_strings (root->contents);

  widget_value *entries = root->contents;
  ASSERT_NE (entries, nullptr);
  EXPECT_STREQ (entries->name, "Entries");
  widget_value *edit = entries->contents;
  EXPECT_STREQ (edit->name, "Edit");
  EXPECT_STREQ (edit->contents->name, "Sub");
  widget_value *copy = edit->contents->contents;
  EXPECT_STREQ (copy->name, "Copy");
  // A widget leads back to its item by slot index. Zero can stand for no definition because slot 0
  // holds a pane's mark, never an item.
  EXPECT_EQ (copy->call_data, copy_slot);
  EXPECT_EQ (copy->next, nullptr);

  widget_value *second = entries->next;
  ASSERT_NE (second, nullptr);
  EXPECT_STREQ (second->name, "Second");     // the leading "@" goes
  widget_value *last = second->contents;
  EXPECT_STREQ (last->name, "Last");
  EXPECT_STREQ (last->key, "C-l");
  EXPECT_FALSE (last->enabled);
  EXPECT_TRUE (last->selected);
  EXPECT_EQ (last->button_type, 1);
  EXPECT_EQ (last->call_data, 0);            // no definition
  EXPECT_EQ (second->next, nullptr);
  // Frees the tree from the root, so the widget pointers above must not be used after this.
  free_menubar_widget_value_tree (root);
}

TEST_F (menu_layer, OnePaneGoesStraightUnderTheRootOrBecomesIt)
{
  list_of_panes (menu_form ("((\"Only\" (\"a\" . 1) (\"b\" . 2)))"));
  widget_value *root = digest_single_submenu (0, menu_items_used, false);
  update_submenu_strings (root->contents);
  EXPECT_STREQ (root->name, "menu");
  // A sole pane gets no widget: its name "Only" appears nowhere, and its items are the root's
  // direct children.
  EXPECT_STREQ (root->contents->name, "a");
  EXPECT_STREQ (root->contents->next->name, "b");
  free_menubar_widget_value_tree (root);

  // With root items, a root holding a single entry gives way to it.
  unuse_menu_items ();
  list_of_panes (menu_form ("((\"Only\" (\"a\" . 1)))"));
  widget_value *only = digest_single_submenu (0, menu_items_used, true);
  // The returned widget is now the item itself, so the pass starts at it rather than at its
  // contents.
  update_submenu_strings (only);
  EXPECT_STREQ (only->name, "a");
  EXPECT_EQ (only->next, nullptr);
  free_menubar_widget_value_tree (only);
}

TEST_F (menu_layer, LabelWidthsInColumns)
{
  lisp_value old = Fcurrent_buffer ();
  // The width of a control character depends on ctl-arrow in the current buffer, so the test uses
  // a buffer of its own.
  eval_string ("(progn (set-buffer (get-buffer-create \"menu-width\"))"
               "  (setq ctl-arrow t))");
  struct
  {
    const char *label;
    int width;
  } cases[] = {
    { "Open", 4 },
    { "", 0 },
    { "caf\xc3\xa9", 4 },
    { "a\nb", 2 },
    { "\x01", 2 },                 // ctl-arrow: ^A
  };
  // Widths count columns, not bytes: the accented letter is two bytes but one column, and a
  // newline adds nothing, so "a\nb" is 2.
  for (const auto &c : cases)
    EXPECT_EQ (menu_item_width (reinterpret_cast<const unsigned char *> (c.label)), c.width)
      << c.label;
  // The EXPECT checks do not leave the test on failure, so the former buffer is restored even when
  // a width is wrong.
  Fset_buffer (old);
}

} // namespace
