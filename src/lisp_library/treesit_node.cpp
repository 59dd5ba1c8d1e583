// Tree-sitter nodes: the outdated-node rule, accessors, navigation, and
// the cursor moves that walk a tree with forward steps only.

#include <memory>

#include "lisp_library/treesit.h"

namespace {

lisp_ts_parser *
node_parser (lisp_value node)
{
  return XTS_PARSER (XTS_NODE (node)->parser);
}

TSNode
node_of (lisp_value node)
{
  return XTS_NODE (node)->node;
}

// NODE after the common check, or nil: the nil-tolerant primitives' entry.
bool
checked_node (lisp_value node)
{
  if (NILP (node))
    return false;
  treesit_check_node (node);
  return true;
}

// The buffer position of NODE's byte offset that EDGE gives (its start or
// end), or nil when NODE is nil.
lisp_value
node_position (lisp_value node, uint32_t (*edge) (TSNode))
{
  if (!checked_node (node))
    return Qnil;
  return make_fixnum (treesit_offset_to_charpos (node_parser (node), edge (node_of (node))));
}

// NODE's sibling that STEP gives, or NAMED_STEP when NAMED is non-nil; nil
// when NODE is nil or has no such sibling.
lisp_value
node_sibling (lisp_value node, lisp_value named, TSNode (*step) (TSNode),
              TSNode (*named_step) (TSNode))
{
  if (!checked_node (node))
    return Qnil;
  TSNode n = node_of (node);
  return make_treesit_node (XTS_NODE (node)->parser, NILP (named) ? step (n) : named_step (n));
}

// The child index N of NODE: N counted from the end when negative (of all
// children, or of named ones with NAMED).  -1 when there is no such index.
int64_t
child_index (lisp_value n, TSNode node, bool named)
{
  CHECK_INTEGER (n);
  if (BIGNUMP (n))
    {
      if (!NILP (Fnatnump (n)))
        xsignal1 (Qargs_out_of_range, n);
      return -1;
    }
  int64_t index = XFIXNUM (n);
  if (index < 0)
    index += named ? ts_node_named_child_count (node) : ts_node_child_count (node);
  if (index >= (int64_t (1) << 32))
    xsignal1 (Qargs_out_of_range, n);
  return index < 0 ? -1 : index;
}

// The byte offset in NODE's tree of position POS (checked).
uint32_t
position_offset (lisp_value node, lisp_value pos)
{
  lisp_ts_parser *p = node_parser (node);
  treesit_check_position (pos, XBUFFER (p->buffer));
  return treesit_charpos_to_offset (p, XFIXNUM (pos));
}

struct xfree_deleter
{
  void operator() (char *p) const { xfree (p); }
};

} // namespace

// ---- Services of the node ----

lisp_value
make_treesit_node (lisp_value parser, TSNode node)
{
  if (ts_node_is_null (node))
    return Qnil;
  auto *n = ALLOCATE_PSEUDOVECTOR (lisp_ts_node, node, PVEC_TS_NODE);
  n->parser = parser;
  n->node = node;
  n->timestamp = XTS_PARSER (parser)->timestamp;
  return make_lisp_vectorlike (n);
}

bool
treesit_node_uptodate_p (lisp_value node)
{
  return XTS_NODE (node)->timestamp == node_parser (node)->timestamp;
}

bool
treesit_node_buffer_live_p (lisp_value node)
{
  return BUFFER_LIVE_P (XBUFFER (node_parser (node)->buffer));
}

bool
treesit_named_node_p (TSNode node)
{
  return ts_node_is_named (node);
}

void
treesit_check_node (lisp_value node)
{
  CHECK_TS_NODE (node);
  if (!treesit_node_uptodate_p (node))
    xsignal1 (Qtreesit_node_outdated, node);
  if (!treesit_node_buffer_live_p (node))
    xsignal1 (Qtreesit_node_buffer_killed, node);
}

bool
treesit_node_eq (lisp_value node1, lisp_value node2)
{
  return ts_node_eq (node_of (node1), node_of (node2));
}

void
treesit_check_position (lisp_value pos, buffer *b)
{
  CHECK_INTEGER (pos);
  if (!FIXNUMP (pos) || XFIXNUM (pos) < BUF_BEGV (b) || XFIXNUM (pos) > BUF_ZV (b))
    xsignal1 (Qargs_out_of_range, pos);
}

std::string
treesit_node_description (lisp_value node)
{
  std::string s = "#<treesit-node";
  if (!treesit_node_uptodate_p (node))
    return s + "-outdated>";
  if (!treesit_node_buffer_live_p (node))
    return s + "-in-killed-buffer>";
  TSNode n = node_of (node);
  lisp_ts_parser *p = node_parser (node);
  const char *type = ts_node_type (n);
  s += ' ';
  if (ts_node_is_named (n))
    s += type;
  else
    (s += '"') += type, s += '"';
  s += " in " + std::to_string (treesit_offset_to_charpos (p, ts_node_start_byte (n))) + "-"
       + std::to_string (treesit_offset_to_charpos (p, ts_node_end_byte (n))) + ">";
  return s;
}

// ---- Cursor moves ----

bool
treesit_cursor_helper_1 (TSTreeCursor *cursor, TSNode *target, uint32_t start_byte,
                         uint32_t end_byte, int limit)
{
  if (limit <= 0)
    return false;
  if (ts_node_eq (ts_tree_cursor_current_node (cursor), *target))
    return true;
  if (ts_tree_cursor_goto_first_child_for_byte (cursor, start_byte) < 0
      && !ts_tree_cursor_goto_first_child (cursor))
    return false;
  do
    {
      TSNode child = ts_tree_cursor_current_node (cursor);
      if (ts_node_start_byte (child) > end_byte)
        break;
      if (ts_node_end_byte (child) >= end_byte
          && treesit_cursor_helper_1 (cursor, target, start_byte, end_byte, limit - 1))
        return true;
    }
  while (ts_tree_cursor_goto_next_sibling (cursor));
  ts_tree_cursor_goto_parent (cursor);
  return false;
}

bool
treesit_cursor_helper (TSTreeCursor *cursor, TSNode node, lisp_value parser)
{
  TSNode root = ts_tree_root_node (XTS_PARSER (parser)->tree);
  ts_tree_cursor_reset (cursor, root);
  return treesit_cursor_helper_1 (cursor, &node, ts_node_start_byte (node),
                                  ts_node_end_byte (node), TREESIT_RECURSION_LIMIT);
}

bool
treesit_traverse_sibling_helper (TSTreeCursor *cursor, bool forward, bool named)
{
  if (forward)
    {
      if (!named)
        return ts_tree_cursor_goto_next_sibling (cursor);
      while (ts_tree_cursor_goto_next_sibling (cursor))
        if (ts_node_is_named (ts_tree_cursor_current_node (cursor)))
          return true;
      return false;
    }
  // The library only steps forward: walk a copy from the first sibling to
  // the start, the cursor following it onto every qualifying sibling.
  TSNode start = ts_tree_cursor_current_node (cursor);
  if (!ts_tree_cursor_goto_parent (cursor))
    return false;
  ts_tree_cursor_goto_first_child (cursor);
  if (ts_node_eq (ts_tree_cursor_current_node (cursor), start))
    return false;
  TSTreeCursor probe = ts_tree_cursor_copy (cursor);
  bool result = false;
  while (ts_tree_cursor_goto_next_sibling (&probe))
    {
      TSNode n = ts_tree_cursor_current_node (&probe);
      if (ts_node_eq (n, start))
        {
          result = !named || ts_node_is_named (ts_tree_cursor_current_node (cursor));
          break;
        }
      if (!named || ts_node_is_named (n))
        ts_tree_cursor_reset (cursor, n);
    }
  ts_tree_cursor_delete (&probe);
  return result;
}

bool
treesit_traverse_child_helper (TSTreeCursor *cursor, bool forward, bool named)
{
  if (forward)
    {
      if (!ts_tree_cursor_goto_first_child (cursor))
        return false;
      if (!named || ts_node_is_named (ts_tree_cursor_current_node (cursor)))
        return true;
      if (treesit_traverse_sibling_helper (cursor, true, true))
        return true;
      ts_tree_cursor_goto_parent (cursor);
      return false;
    }
  if (!ts_tree_cursor_goto_first_child (cursor))
    return false;
  while (ts_tree_cursor_goto_next_sibling (cursor))
    ;
  if (!named || ts_node_is_named (ts_tree_cursor_current_node (cursor)))
    return true;
  if (treesit_traverse_sibling_helper (cursor, false, true))
    return true;
  ts_tree_cursor_goto_parent (cursor);
  return false;
}

// ---- The primitives ----

DEFUN ("treesit-node-p", Ftreesit_node_p, Streesit_node_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a tree-sitter node.  */)
  (lisp_value object)
{
  return TS_NODEP (object) ? Qt : Qnil;
}

DEFUN ("treesit-node-parser", Ftreesit_node_parser, Streesit_node_parser, 1, 1, 0,
       doc: /* Return the parser to which NODE belongs.  */)
  (lisp_value node)
{
  CHECK_TS_NODE (node);
  return XTS_NODE (node)->parser;
}

DEFUN ("treesit-node-type", Ftreesit_node_type, Streesit_node_type, 1, 1, 0,
       doc: /* Return the NODE's type as a string.
If NODE is nil, return nil.  */)
  (lisp_value node)
{
  if (!checked_node (node))
    return Qnil;
  return build_string (ts_node_type (node_of (node)));
}

DEFUN ("treesit-node-start", Ftreesit_node_start, Streesit_node_start, 1, 1, 0,
       doc: /* Return the NODE's start position in its buffer.
If NODE is nil, return nil.  */)
  (lisp_value node)
{
  return node_position (node, ts_node_start_byte);
}

DEFUN ("treesit-node-end", Ftreesit_node_end, Streesit_node_end, 1, 1, 0,
       doc: /* Return the NODE's end position in its buffer.
If NODE is nil, return nil.  */)
  (lisp_value node)
{
  return node_position (node, ts_node_end_byte);
}

DEFUN ("treesit-node-string", Ftreesit_node_string, Streesit_node_string, 1, 1, 0,
       doc: /* Return the string representation of NODE.
If NODE is nil, return nil.  */)
  (lisp_value node)
{
  if (!checked_node (node))
    return Qnil;
  std::unique_ptr<char, xfree_deleter> text (ts_node_string (node_of (node)));
  return build_string (text.get ());
}

DEFUN ("treesit-node-parent", Ftreesit_node_parent, Streesit_node_parent, 1, 1, 0,
       doc: /* Return the immediate parent of NODE.
Return nil if NODE has no parent.  If NODE is nil, return nil.  */)
  (lisp_value node)
{
  if (!checked_node (node))
    return Qnil;
  lisp_value parser = XTS_NODE (node)->parser;
  TSNode target = node_of (node);
  treesit_cursor cursor (ts_tree_root_node (XTS_PARSER (parser)->tree));
  if (treesit_cursor_helper (cursor.get (), target, parser)
      && ts_tree_cursor_goto_parent (cursor.get ()))
    return make_treesit_node (parser, cursor.node ());
  return Qnil;
}

DEFUN ("treesit-node-child", Ftreesit_node_child, Streesit_node_child, 2, 3, 0,
       doc: /* Return the Nth child of NODE.

Return nil if there is no Nth child.  If NAMED is non-nil, look for
named child only.  NAMED defaults to nil.  If NODE is nil, return nil.

N could be negative, in which case count from the end.  */)
  (lisp_value node, lisp_value n, lisp_value named)
{
  if (!checked_node (node))
    return Qnil;
  TSNode tnode = node_of (node);
  int64_t index = child_index (n, tnode, !NILP (named));
  if (index < 0)
    return Qnil;
  TSNode child = NILP (named) ? ts_node_child (tnode, uint32_t (index))
                              : ts_node_named_child (tnode, uint32_t (index));
  return make_treesit_node (XTS_NODE (node)->parser, child);
}

DEFUN ("treesit-node-check", Ftreesit_node_check, Streesit_node_check, 2, 2, 0,
       doc: /* Return non-nil if NODE has PROPERTY, nil otherwise.

PROPERTY could be `named', `missing', `extra', `outdated',
`has-error', or `live'.

Named nodes correspond to named rules in the language definition,
whereas "anonymous" nodes correspond to string literals in the
language definition.

Missing nodes are inserted by the parser in order to recover from
certain kinds of syntax errors, like a missing semicolon.

Extra nodes refer to nodes that can appear anywhere in the grammar,
like comments.

Outdated nodes are nodes whose parser has reparsed since the node was
made.

A node "has error" if itself is a syntax error or contains any syntax
errors.

A node is "live" if its parser is not deleted and its buffer is
live.  */)
  (lisp_value node, lisp_value property)
{
  if (NILP (node))
    return Qnil;
  CHECK_TS_NODE (node);
  CHECK_SYMBOL (property);
  if (EQ (property, Qoutdated))
    return treesit_node_uptodate_p (node) ? Qnil : Qt;
  treesit_check_node (node);
  TSNode n = node_of (node);
  bool result;
  if (EQ (property, Qnamed))
    result = ts_node_is_named (n);
  else if (EQ (property, Qmissing))
    result = ts_node_is_missing (n);
  else if (EQ (property, Qextra))
    result = ts_node_is_extra (n);
  else if (EQ (property, Qhas_error))
    result = ts_node_has_error (n);
  else if (EQ (property, Qlive))
    result = treesit_parser_live_p (XTS_NODE (node)->parser);
  else
    xsignal2 (Qerror,
              build_string ("Expecting `named', `missing', `extra', `outdated', `has-error', "
                            "or `live', but got"),
              property);
  return result ? Qt : Qnil;
}

DEFUN ("treesit-node-field-name-for-child", Ftreesit_node_field_name_for_child,
       Streesit_node_field_name_for_child, 2, 2, 0,
       doc: /* Return the field name of the Nth child of NODE.

Return nil if there's no Nth child, or if it has no field.
If NODE is nil, return nil.

N counts all children, i.e., named ones and anonymous ones.

N could be negative, e.g., -1 represents the last child.  */)
  (lisp_value node, lisp_value n)
{
  if (!checked_node (node))
    return Qnil;
  TSNode tnode = node_of (node);
  int64_t index = child_index (n, tnode, false);
  if (index < 0)
    return Qnil;
  const char *name = ts_node_field_name_for_child (tnode, uint32_t (index));
  return name ? build_string (name) : Qnil;
}

DEFUN ("treesit-node-child-count", Ftreesit_node_child_count, Streesit_node_child_count, 1, 2,
       0,
       doc: /* Return the number of children of NODE.

If NAMED is non-nil, count named children only.  NAMED defaults to
nil.  If NODE is nil, return nil.  */)
  (lisp_value node, lisp_value named)
{
  if (!checked_node (node))
    return Qnil;
  TSNode n = node_of (node);
  return make_fixnum (NILP (named) ? ts_node_child_count (n) : ts_node_named_child_count (n));
}

DEFUN ("treesit-node-child-by-field-name", Ftreesit_node_child_by_field_name,
       Streesit_node_child_by_field_name, 2, 2, 0,
       doc: /* Return the child of NODE with FIELD-NAME (a string).
Return nil if there is no such child.  If NODE is nil, return nil.  */)
  (lisp_value node, lisp_value field_name)
{
  if (!checked_node (node))
    return Qnil;
  CHECK_STRING (field_name);
  TSNode child = ts_node_child_by_field_name (node_of (node), SSDATA (field_name),
                                              uint32_t (SBYTES (field_name)));
  return make_treesit_node (XTS_NODE (node)->parser, child);
}

DEFUN ("treesit-node-next-sibling", Ftreesit_node_next_sibling, Streesit_node_next_sibling, 1,
       2, 0,
       doc: /* Return the next sibling of NODE.

Return nil if there is no next sibling.  If NAMED is non-nil, look for named
siblings only.  NAMED defaults to nil.  If NODE is nil, return nil.  */)
  (lisp_value node, lisp_value named)
{
  return node_sibling (node, named, ts_node_next_sibling, ts_node_next_named_sibling);
}

DEFUN ("treesit-node-prev-sibling", Ftreesit_node_prev_sibling, Streesit_node_prev_sibling, 1,
       2, 0,
       doc: /* Return the previous sibling of NODE.

Return nil if there is no previous sibling.  If NAMED is non-nil, look
for named siblings only.  NAMED defaults to nil.  If NODE is nil,
return nil.  */)
  (lisp_value node, lisp_value named)
{
  return node_sibling (node, named, ts_node_prev_sibling, ts_node_prev_named_sibling);
}

DEFUN ("treesit-node-first-child-for-pos", Ftreesit_node_first_child_for_pos,
       Streesit_node_first_child_for_pos, 2, 3, 0,
       doc: /* Return the first child of NODE for buffer position POS.

Specifically, return the first child that extends beyond POS.
Return nil if there is no such child.
If NAMED is non-nil, look for named children only.  NAMED defaults to nil.
Note that this function returns an immediate child, not the smallest
(grand)child.  If NODE is nil, return nil.  */)
  (lisp_value node, lisp_value pos, lisp_value named)
{
  if (!checked_node (node))
    return Qnil;
  uint32_t offset = position_offset (node, pos);
  treesit_cursor cursor (node_of (node));
  TSTreeCursor *c = cursor.get ();
  if (ts_tree_cursor_goto_first_child_for_byte (c, offset) < 0
      && !ts_tree_cursor_goto_first_child (c))
    return Qnil;
  while (ts_node_end_byte (cursor.node ()) <= offset)
    if (!ts_tree_cursor_goto_next_sibling (c))
      return Qnil;
  if (!NILP (named))
    while (!ts_node_is_named (cursor.node ()))
      if (!ts_tree_cursor_goto_next_sibling (c))
        return Qnil;
  return make_treesit_node (XTS_NODE (node)->parser, cursor.node ());
}

DEFUN ("treesit-node-descendant-for-range", Ftreesit_node_descendant_for_range,
       Streesit_node_descendant_for_range, 3, 4, 0,
       doc: /* Return the smallest node that covers buffer positions BEG to END.

The returned node is a descendant of NODE.
Return nil if there is no such node.
If NAMED is non-nil, look for named child only.  NAMED defaults to nil.
If NODE is nil, return nil.  */)
  (lisp_value node, lisp_value beg, lisp_value end, lisp_value named)
{
  if (!checked_node (node))
    return Qnil;
  uint32_t b = position_offset (node, beg);
  uint32_t e = position_offset (node, end);
  TSNode n = node_of (node);
  TSNode d = NILP (named) ? ts_node_descendant_for_byte_range (n, b, e)
                          : ts_node_named_descendant_for_byte_range (n, b, e);
  return make_treesit_node (XTS_NODE (node)->parser, d);
}

DEFUN ("treesit-node-eq", Ftreesit_node_eq, Streesit_node_eq, 2, 2, 0,
       doc: /* Return non-nil if NODE1 and NODE2 refer to the same node.
If any one of NODE1 and NODE2 is nil, return nil.
This function uses the same equivalence metric as `equal', and returns
non-nil if NODE1 and NODE2 refer to the same node in a syntax tree
produced by tree-sitter.  */)
  (lisp_value node1, lisp_value node2)
{
  if (NILP (node1) || NILP (node2))
    return Qnil;
  CHECK_TS_NODE (node1);
  CHECK_TS_NODE (node2);
  return treesit_node_eq (node1, node2) ? Qt : Qnil;
}

void
defsubr_treesit_node (void)
{
  DEFSYM (Qoutdated, "outdated");
  DEFSYM (Qnamed, "named");
  DEFSYM (Qmissing, "missing");
  DEFSYM (Qextra, "extra");
  DEFSYM (Qhas_error, "has-error");
  DEFSYM (Qlive, "live");

  defsubr (&Streesit_node_p);
  defsubr (&Streesit_node_parser);
  defsubr (&Streesit_node_type);
  defsubr (&Streesit_node_start);
  defsubr (&Streesit_node_end);
  defsubr (&Streesit_node_string);
  defsubr (&Streesit_node_parent);
  defsubr (&Streesit_node_child);
  defsubr (&Streesit_node_check);
  defsubr (&Streesit_node_field_name_for_child);
  defsubr (&Streesit_node_child_count);
  defsubr (&Streesit_node_child_by_field_name);
  defsubr (&Streesit_node_next_sibling);
  defsubr (&Streesit_node_prev_sibling);
  defsubr (&Streesit_node_first_child_for_pos);
  defsubr (&Streesit_node_descendant_for_range);
  defsubr (&Streesit_node_eq);
}
