// The cursor moves that walk a tree forward only, judged by the library's
// own node navigation on every node of a parsed document.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lisp_library/treesit.h"
#include "lisp_test.h"

namespace {

lisp_value
parse (const char *text)
{
  Fset (intern ("treesit-extra-load-path"), list1 (build_string (TOLVA_GRAMMAR_DIR)));
  Fset (intern ("user-tolva-directory"), build_string ("/nonexistent/"));
  return Ftreesit_parse_string (build_string (text), intern ("json"));
}

// Every node of the tree under N, in pre-order.
void
collect (TSNode n, std::vector<TSNode> &out)
{
  out.push_back (n);
  for (uint32_t i = 0; i < ts_node_child_count (n); i++)
    collect (ts_node_child (n, i), out);
}

// The first or last (named) child of N by the library's child index.
TSNode
end_child (TSNode n, bool forward, bool named)
{
  uint32_t count = named ? ts_node_named_child_count (n) : ts_node_child_count (n);
  if (count == 0)
    return TSNode {};
  uint32_t i = forward ? 0 : count - 1;
  return named ? ts_node_named_child (n, i) : ts_node_child (n, i);
}

TSNode
sibling (TSNode n, bool forward, bool named)
{
  if (forward)
    return named ? ts_node_next_named_sibling (n) : ts_node_next_sibling (n);
  return named ? ts_node_prev_named_sibling (n) : ts_node_prev_sibling (n);
}

} // namespace

TEST (TreesitCursor, MovesAgreeWithTheLibrarysNavigation)
{
  // A collector root must outlive the test: the collector keeps every
  // address it was given.
  static lisp_value root;
  [[maybe_unused]] static bool rooted = (staticpro (&root), true);
  root = parse ("[1, {\"a\": [true, null], \"b\": \"s\"}, \"x\", [], [[2]], -3.5]");
  lisp_value parser = XTS_NODE (root)->parser;
  std::vector<TSNode> nodes;
  collect (XTS_NODE (root)->node, nodes);
  ASSERT_GT (nodes.size (), 30u);

  for (TSNode n : nodes)
    {
      treesit_cursor cursor (XTS_NODE (root)->node);
      ASSERT_TRUE (treesit_cursor_helper (cursor.get (), n, parser)) << ts_node_type (n);
      ASSERT_TRUE (ts_node_eq (cursor.node (), n));

      for (bool forward : { true, false })
        for (bool named : { false, true })
          {
            // Children.
            treesit_cursor c (XTS_NODE (root)->node);
            treesit_cursor_helper (c.get (), n, parser);
            TSNode want = end_child (n, forward, named);
            bool moved = treesit_traverse_child_helper (c.get (), forward, named);
            EXPECT_EQ (moved, !ts_node_is_null (want))
              << ts_node_type (n) << " forward " << forward << " named " << named;
            if (moved)
              {
                EXPECT_TRUE (ts_node_eq (c.node (), want));
              }
            else
              {
                EXPECT_TRUE (ts_node_eq (c.node (), n));
              }

            // Siblings: a false result may leave the cursor anywhere among
            // the siblings, so only the answer and a reached node count.
            if (ts_node_is_null (ts_node_parent (n)))
              continue;
            treesit_cursor s (XTS_NODE (root)->node);
            treesit_cursor_helper (s.get (), n, parser);
            TSNode next = sibling (n, forward, named);
            bool found = treesit_traverse_sibling_helper (s.get (), forward, named);
            EXPECT_EQ (found, !ts_node_is_null (next))
              << ts_node_type (n) << " sibling forward " << forward << " named " << named;
            if (found)
              {
                EXPECT_TRUE (ts_node_eq (s.node (), next));
              }
          }
    }
}

TEST (TreesitCursor, ParentStopsAtTheDepthLimit)
{
  // 1,100 nested arrays: the innermost bracket lies beyond the 1,000
  // levels the walk from the root may descend.
  std::string text (1100, '[');
  text += std::string (1100, ']');
  static lisp_value root;
  [[maybe_unused]] static bool rooted = (staticpro (&root), true);
  root = parse (text.c_str ());
  lisp_value deep = Ftreesit_node_descendant_for_range (root, make_fixnum (1100),
                                                        make_fixnum (1101), Qnil);
  ASSERT_FALSE (NILP (deep));
  EXPECT_TRUE (NILP (Ftreesit_node_parent (deep)));
  lisp_value shallow = Ftreesit_node_descendant_for_range (root, make_fixnum (5),
                                                           make_fixnum (6), Qnil);
  EXPECT_FALSE (NILP (Ftreesit_node_parent (shallow)));
}
