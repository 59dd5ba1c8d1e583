// Tree-sitter searches by predicate: node-type regexps, functions, `not',
// `or' and the things of `treesit-thing-settings'; subtree and forward
// searches, sparse trees, the single-node test and subtree statistics.

#include <algorithm>
#include <vector>

#include "lisp_library/treesit.h"
#include "searching/search.h"

namespace {

constexpr int PREDICATE_DEPTH_LIMIT = 100;

// A predicate function called with a node of PARSER.  The walk's cursor
// reads PARSER's tree: should the function make the parser reparse, that
// tree is gone, and the walk stops with an error before touching it.
bool
call_with_node (lisp_value fn, lisp_value parser, TSNode node)
{
  lisp_ts_parser *p = XTS_PARSER (parser);
  ptrdiff_t timestamp = p->timestamp;
  lisp_value n = make_treesit_node (parser, node);
  lisp_value args[] = { fn, n };
  bool result = !NILP (Ffuncall (2, args));
  if (XTS_PARSER (parser)->timestamp != timestamp)
    xsignal1 (Qtreesit_node_outdated, n);
  return result;
}

lisp_value
thing_definition (lisp_value thing, lisp_value language)
{
  lisp_value entry = Fassq (language, Vtreesit_thing_settings);
  lisp_value def = Fassq (thing, Fcdr (entry));
  return Fcar (Fcdr (def));
}

// Validate PRED for LANGUAGE: nil when valid, else (ERROR-SYMBOL MESSAGE
// [PRED]).
lisp_value
treesit_traverse_validate_predicate (lisp_value pred, lisp_value language, int depth)
{
  if (depth >= PREDICATE_DEPTH_LIMIT)
    return list2 (Qtreesit_invalid_predicate,
                  build_string ("Predicate recursion level exceeded: it must not exceed 100 "
                                "levels"));
  if (STRINGP (pred) || FUNCTIONP (pred))
    return Qnil;
  depth++;
  if (SYMBOLP (pred))
    {
      lisp_value def = thing_definition (pred, language);
      if (!NILP (def))
        return treesit_traverse_validate_predicate (def, language, depth);
      return list3 (Qtreesit_predicate_not_found,
                    build_string ("Cannot find the definition of the predicate in "
                                  "`treesit-thing-settings'"),
                    pred);
    }
  if (CONSP (pred) && EQ (XCAR (pred), Qor))
    {
      lisp_value rest = XCDR (pred);
      if (!CONSP (rest))
        return list3 (Qtreesit_invalid_predicate,
                      build_string ("`or' must have a list of patterns as arguments "), pred);
      for (; CONSP (rest); rest = XCDR (rest))
        {
          lisp_value err = treesit_traverse_validate_predicate (XCAR (rest), language, depth);
          if (!NILP (err))
            return err;
        }
      if (!NILP (rest))
        return list3 (Qtreesit_invalid_predicate,
                      build_string ("`or' must have a list of patterns as arguments "), pred);
      return Qnil;
    }
  if (CONSP (pred) && EQ (XCAR (pred), Qnot))
    {
      lisp_value rest = XCDR (pred);
      if (!CONSP (rest))
        return list3 (Qtreesit_invalid_predicate, build_string ("Invalid `not' predicate"), pred);
      if (!NILP (XCDR (rest)))
        return list3 (Qtreesit_invalid_predicate,
                      build_string ("`not' can only have one argument"), pred);
      return treesit_traverse_validate_predicate (XCAR (rest), language, depth);
    }
  if (CONSP (pred) && STRINGP (XCAR (pred)) && FUNCTIONP (XCDR (pred)))
    return Qnil;
  return list3 (Qtreesit_invalid_predicate,
                build_string ("Invalid predicate, see `treesit-thing-settings' for valid forms "
                              "of predicate"),
                pred);
}

bool
type_matches (lisp_value regexp, TSNode node)
{
  const char *type = ts_node_type (node);
  return fast_c_string_match_internal (regexp, type, strlen (type), Qnil) >= 0;
}

bool
treesit_traverse_match_predicate (TSTreeCursor *cursor, lisp_value pred, lisp_value parser,
                                  bool named)
{
  TSNode node = ts_tree_cursor_current_node (cursor);
  if (named && !ts_node_is_named (node))
    return false;
  if (STRINGP (pred))
    return type_matches (pred, node);
  if (FUNCTIONP (pred))
    {
      return call_with_node (pred, parser, node);
    }
  if (SYMBOLP (pred))
    {
      lisp_value def = thing_definition (pred, XTS_PARSER (parser)->language);
      return treesit_traverse_match_predicate (cursor, def, parser, named);
    }
  if (CONSP (pred))
    {
      lisp_value car = XCAR (pred), cdr = XCDR (pred);
      if (EQ (car, Qnot))
        return !treesit_traverse_match_predicate (cursor, Fcar (cdr), parser, named);
      if (EQ (car, Qor))
        {
          for (lisp_value tail = cdr; CONSP (tail); tail = XCDR (tail))
            if (treesit_traverse_match_predicate (cursor, XCAR (tail), parser, named))
              return true;
          return false;
        }
      if (STRINGP (car) && FUNCTIONP (cdr))
        {
          if (!type_matches (car, node))
            return false;
          return call_with_node (cdr, parser, node);
        }
    }
  return false;
}

// The previous sibling (the previous named one with NAMED), keeping the
// cursor's path to the root so that it can still go up.
bool
goto_prev_sibling (TSTreeCursor *cursor, bool named)
{
  TSNode start = ts_tree_cursor_current_node (cursor);
  if (!ts_tree_cursor_goto_parent (cursor))
    return false;
  ts_tree_cursor_goto_first_child (cursor);
  TSTreeCursor probe = ts_tree_cursor_copy (cursor);
  uint32_t index = 0;
  int64_t target = -1;
  while (!ts_node_eq (ts_tree_cursor_current_node (&probe), start))
    {
      if (!named || ts_node_is_named (ts_tree_cursor_current_node (&probe)))
        target = index;
      if (!ts_tree_cursor_goto_next_sibling (&probe))
        break;
      index++;
    }
  ts_tree_cursor_delete (&probe);
  int64_t steps = target < 0 ? index : target;
  for (int64_t i = 0; i < steps; i++)
    ts_tree_cursor_goto_next_sibling (cursor);
  return target >= 0;
}

bool
goto_sibling (TSTreeCursor *cursor, bool forward, bool named)
{
  if (!forward)
    return goto_prev_sibling (cursor, named);
  while (ts_tree_cursor_goto_next_sibling (cursor))
    if (!named || ts_node_is_named (ts_tree_cursor_current_node (cursor)))
      return true;
  // Left on the last sibling: the caller only goes up from here.
  return false;
}

// The first child forward, the last backward (named ones with NAMED).
bool
goto_child (TSTreeCursor *cursor, bool forward, bool named)
{
  if (!ts_tree_cursor_goto_first_child (cursor))
    return false;
  if (!forward)
    while (ts_tree_cursor_goto_next_sibling (cursor))
      ;
  if (!named || ts_node_is_named (ts_tree_cursor_current_node (cursor)))
    return true;
  if (forward)
    {
      TSTreeCursor probe = ts_tree_cursor_copy (cursor);
      uint32_t steps = 0;
      bool found = false;
      while (ts_tree_cursor_goto_next_sibling (&probe))
        {
          steps++;
          if (ts_node_is_named (ts_tree_cursor_current_node (&probe)))
            {
              found = true;
              break;
            }
        }
      ts_tree_cursor_delete (&probe);
      if (found)
        {
          for (uint32_t i = 0; i < steps; i++)
            ts_tree_cursor_goto_next_sibling (cursor);
          return true;
        }
    }
  else if (goto_prev_sibling (cursor, true))
    return true;
  ts_tree_cursor_goto_parent (cursor);
  return false;
}

bool
treesit_search_dfs (TSTreeCursor *cursor, lisp_value pred, lisp_value parser, bool forward,
                    bool named, int64_t limit)
{
  if (treesit_traverse_match_predicate (cursor, pred, parser, named))
    return true;
  if (limit <= 0)
    return false;
  if (!goto_child (cursor, forward, named))
    return false;
  do
    if (treesit_search_dfs (cursor, pred, parser, forward, named, limit - 1))
      return true;
  while (goto_sibling (cursor, forward, false));
  ts_tree_cursor_goto_parent (cursor);
  return false;
}

bool
treesit_search_forward (TSTreeCursor *cursor, lisp_value pred, lisp_value parser, bool forward,
                        bool named)
{
  for (;;)
    {
      if (goto_sibling (cursor, forward, named))
        {
          while (goto_child (cursor, forward, false))
            ;
        }
      else if (!ts_tree_cursor_goto_parent (cursor))
        return false;
      if (treesit_traverse_match_predicate (cursor, pred, parser, named))
        return true;
    }
}

void
treesit_build_sparse_tree (TSTreeCursor *cursor, lisp_value parent, lisp_value pred,
                           lisp_value process_fn, int64_t limit, lisp_value parser)
{
  bool match = treesit_traverse_match_predicate (cursor, pred, parser, false);
  if (match)
    {
      lisp_value item = make_treesit_node (parser, ts_tree_cursor_current_node (cursor));
      if (!NILP (process_fn))
        {
          ptrdiff_t timestamp = XTS_PARSER (parser)->timestamp;
          lisp_value node = item;
          item = call1 (process_fn, item);
          if (XTS_PARSER (parser)->timestamp != timestamp)
            xsignal1 (Qtreesit_node_outdated, node);
        }
      lisp_value cell = list1 (item);
      XSETCDR (parent, Fcons (cell, XCDR (parent)));
      parent = cell;
    }
  if (limit > 0 && ts_tree_cursor_goto_first_child (cursor))
    {
      do
        treesit_build_sparse_tree (cursor, parent, pred, process_fn, limit - 1, parser);
      while (ts_tree_cursor_goto_next_sibling (cursor));
      ts_tree_cursor_goto_parent (cursor);
    }
  if (match)
    XSETCDR (parent, Fnreverse (XCDR (parent)));
}

// Validate PRED for NODE's language; signal unless valid.  False for a
// missing thing when MISSING_OK.
bool
validate_or_signal (lisp_value pred, lisp_value node, bool missing_ok)
{
  lisp_value language = XTS_PARSER (XTS_NODE (node)->parser)->language;
  lisp_value err = treesit_traverse_validate_predicate (pred, language, 0);
  if (NILP (err))
    return true;
  if (missing_ok && EQ (XCAR (err), Qtreesit_predicate_not_found))
    return false;
  xsignal1 (XCAR (err), XCDR (err));
}

int64_t
depth_limit (lisp_value depth)
{
  if (NILP (depth))
    return TREESIT_RECURSION_LIMIT;
  CHECK_TYPE (FIXNUMP (depth), Qfixnump, depth);
  return XFIXNUM (depth);
}

// The cursor placed on NODE; false when it cannot reach NODE.
bool
cursor_to_node (treesit_cursor &c, lisp_value node)
{
  TSNode target = XTS_NODE (node)->node;
  return treesit_cursor_helper_1 (c.get (), &target, ts_node_start_byte (target),
                                  ts_node_end_byte (target), TREESIT_RECURSION_LIMIT);
}

// NODE can be looked for in its parser's tree: an outdated node's tree is
// gone, and its records must not be compared with the new tree's.
bool
has_tree (lisp_value node)
{
  return XTS_PARSER (XTS_NODE (node)->parser)->tree != nullptr && treesit_node_uptodate_p (node);
}

// SEARCH's value on a cursor placed on NODE in its parser's tree, called
// as SEARCH (CURSOR, PARSER) once PREDICATE is valid; nil when PREDICATE
// names a missing thing, NODE is outdated or the cursor cannot reach it.
template <typename F>
lisp_value
search_from_node (lisp_value node, lisp_value predicate, F search)
{
  if (!validate_or_signal (predicate, node, true) || !has_tree (node))
    return Qnil;
  lisp_value parser = XTS_NODE (node)->parser;
  treesit_cursor c (ts_tree_root_node (XTS_PARSER (parser)->tree));
  if (!cursor_to_node (c, node))
    return Qnil;
  return search (c, parser);
}

void
subtree_stat (TSTreeCursor *cursor, int64_t depth, int64_t *max_depth, int64_t *max_width,
              int64_t *count)
{
  ++*count;
  *max_depth = std::max (*max_depth, depth);
  if (!ts_tree_cursor_goto_first_child (cursor))
    return;
  int64_t width = 0;
  do
    {
      width++;
      subtree_stat (cursor, depth + 1, max_depth, max_width, count);
    }
  while (ts_tree_cursor_goto_next_sibling (cursor));
  ts_tree_cursor_goto_parent (cursor);
  *max_width = std::max (*max_width, width);
}

} // namespace

DEFUN ("treesit-search-subtree", Ftreesit_search_subtree, Streesit_search_subtree, 2, 5, 0,
       doc: /* Traverse the parse tree of NODE depth-first using PREDICATE.

Return the first node that matches PREDICATE, testing NODE first and
then its descendants in depth-first order; nil when none matches.
PREDICATE is a regexp matched against the node type, a function called
with the node, (REGEXP . FUNCTION), (not PRED), (or PRED...), or a
thing symbol defined in `treesit-thing-settings'.

With BACKWARD non-nil, children are visited from the last.  Only named
nodes match unless ALL is non-nil.  DEPTH limits how deep below NODE the
search goes (default 1000); 0 tests NODE alone.  */)
  (lisp_value node, lisp_value predicate, lisp_value backward, lisp_value all,
   lisp_value depth)
{
  CHECK_TS_NODE (node);
  CHECK_SYMBOL (all);
  CHECK_SYMBOL (backward);
  int64_t limit = depth_limit (depth);
  return search_from_node (node, predicate, [&] (treesit_cursor &c, lisp_value parser) {
    if (treesit_search_dfs (c.get (), predicate, parser, NILP (backward), NILP (all), limit))
      return make_treesit_node (parser, c.node ());
    return Qnil;
  });
}

DEFUN ("treesit-search-forward", Ftreesit_search_forward, Streesit_search_forward, 2, 4, 0,
       doc: /* Search for the next node that matches PREDICATE after START.

The whole tree is searched, in post-order from START: START and its
descendants are not tested, its ancestors are.  With BACKWARD non-nil
search before START instead.  Only named nodes match unless ALL is
non-nil.  See `treesit-search-subtree' for PREDICATE.  */)
  (lisp_value start, lisp_value predicate, lisp_value backward, lisp_value all)
{
  CHECK_TS_NODE (start);
  CHECK_SYMBOL (all);
  CHECK_SYMBOL (backward);
  return search_from_node (start, predicate, [&] (treesit_cursor &c, lisp_value parser) {
    if (treesit_search_forward (c.get (), predicate, parser, NILP (backward), NILP (all)))
      return make_treesit_node (parser, c.node ());
    return Qnil;
  });
}

DEFUN ("treesit-induce-sparse-tree", Ftreesit_induce_sparse_tree, Streesit_induce_sparse_tree,
       2, 4, 0,
       doc: /* Create a sparse tree of ROOT's subtree.

The result is (nil CHILD ...), each CHILD being (NODE CHILD ...) for a
node matching PREDICATE, its CHILDs the matching nodes whose nearest
matching ancestor it is; nil when nothing matches.  Every node may
match, named or not.  PROCESS-FN, when non-nil, is called with each
matching node and its result is put in the tree instead.  DEPTH limits
how far below ROOT nodes are visited (default 1000).  */)
  (lisp_value root, lisp_value predicate, lisp_value process_fn, lisp_value depth)
{
  treesit_check_node (root);
  if (!NILP (process_fn))
    CHECK_TYPE (FUNCTIONP (process_fn), Qfunctionp, process_fn);
  int64_t limit = depth_limit (depth);
  return search_from_node (root, predicate, [&] (treesit_cursor &c, lisp_value parser) {
    lisp_value parent = list1 (Qnil);
    treesit_build_sparse_tree (c.get (), parent, predicate, process_fn, limit, parser);
    XSETCDR (parent, Fnreverse (XCDR (parent)));
    return NILP (XCDR (parent)) ? Qnil : parent;
  });
}

DEFUN ("treesit-node-match-p", Ftreesit_node_match_p, Streesit_node_match_p, 2, 3, 0,
       doc: /* Return non-nil if NODE matches PREDICATE.

See `treesit-search-subtree' for PREDICATE; every node may match, named
or not.  A thing missing from `treesit-thing-settings' signals
`treesit-predicate-not-found' data, unless IGNORE-MISSING is non-nil:
then the result is nil.  NODE nil gives nil.  */)
  (lisp_value node, lisp_value predicate, lisp_value ignore_missing)
{
  if (NILP (node))
    return Qnil;
  treesit_check_node (node);
  if (!validate_or_signal (predicate, node, !NILP (ignore_missing)))
    return Qnil;
  // A cursor rooted at NODE: only NODE itself is tested.
  lisp_value parser = XTS_NODE (node)->parser;
  treesit_cursor c (XTS_NODE (node)->node);
  return treesit_traverse_match_predicate (c.get (), predicate, parser, false) ? Qt : Qnil;
}

DEFUN ("treesit-subtree-stat", Ftreesit_subtree_stat, Streesit_subtree_stat, 1, 1, 0,
       doc: /* Return information about the subtree of NODE.

Return a list (MAX-DEPTH MAX-WIDTH COUNT): the number of levels below
NODE (at least 1), the largest number of children of any node, and the
number of nodes in the subtree, NODE included.  */)
  (lisp_value node)
{
  treesit_check_node (node);
  treesit_cursor c (XTS_NODE (node)->node);
  int64_t max_depth = 0, max_width = 0, count = 0;
  subtree_stat (c.get (), 0, &max_depth, &max_width, &count);
  return list3 (make_int (std::max<int64_t> (max_depth, 1)), make_int (max_width),
                make_int (count));
}

void
defsubr_treesit_search (void)
{
  DEFSYM (Qtreesit_predicate_not_found, "treesit-predicate-not-found");
  DEFSYM (Qor, "or");
  DEFSYM (Qfixnump, "fixnump");
  DEFSYM (Qfunctionp, "functionp");

  defsubr (&Streesit_search_subtree);
  defsubr (&Streesit_search_forward);
  defsubr (&Streesit_induce_sparse_tree);
  defsubr (&Streesit_node_match_p);
  defsubr (&Streesit_subtree_stat);
}
