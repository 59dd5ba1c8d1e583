// The tree-sitter library, opened the first time a parser or query is
// made rather than at start-up (see portability/lazy_library.h).  One
// forwarder per library function that the treesit files call; each
// defines the library's own name, hidden inside the executable, and
// fetches the real function once.  The deletions, which the collector's
// finalisers call, do nothing while the library was never opened: nothing
// of it can exist then.
#include <tree_sitter/api.h>

#include "lisp_library/treesit.h"
#include "lisp_library/library_forwarders.h"

// The name that linking against the library used to record.
static lazy_library libtree_sitter { "libtree-sitter.so.0" };

// The library's function NAME, of type F; `error' when the library
// cannot be loaded.
template <typename F>
static F
treesit_function (const char *name)
{
  // F cannot be deduced, so a caller spells it as decltype of its own name. The type comes from
  // the header while NAME is a bare string, so a string naming another function would still
  // compile and then be called with the wrong signature.
  return forwarded_function<F> (libtree_sitter, "Tree-sitter support", name);
}

// Gives a plain yes or no where treesit_function ends in `error', so Lisp-facing code can test for
// support first.
bool
treesit_library_available_p (void)
{
  return lazy_library_available_p (libtree_sitter);
}

// ---- Forwarders ----

TOLVA_FORWARDER uint32_t
ts_language_version (const TSLanguage *a0)
{
  // The local static is initialised on the first call, and later calls reuse the pointer. The name
  // inside decltype is this forwarder's, but it is not evaluated: just the type declared in the
  // header is taken.
  static const auto fn
    = treesit_function<decltype (&ts_language_version)> ("ts_language_version");
  return fn (a0);
}

// The index is unsigned, so child_index resolves negative ones beforehand: with 3 children, N = -1
// arrives as 2, while N = -4 becomes -1 and the caller returns nil. An index past the end yields a
// null node, which make_treesit_node turns into nil.
TOLVA_FORWARDER TSNode
ts_node_child (TSNode a0, uint32_t a1)
{
  static const auto fn = treesit_function<decltype (&ts_node_child)> ("ts_node_child");
  return fn (a0, a1);
}

// The length is in bytes, not characters, which is why the caller passes SBYTES.
TOLVA_FORWARDER TSNode
ts_node_child_by_field_name (TSNode self, const char *field_name, uint32_t field_name_length)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_child_by_field_name)> ("ts_node_child_by_field_name");
  return fn (self, field_name, field_name_length);
}

TOLVA_FORWARDER uint32_t
ts_node_child_count (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_child_count)> ("ts_node_child_count");
  return fn (a0);
}

// Both bounds are byte offsets in the tree, not buffer positions; callers convert with
// position_offset first.
TOLVA_FORWARDER TSNode
ts_node_descendant_for_byte_range (TSNode a0, uint32_t a1, uint32_t a2)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_descendant_for_byte_range)> (
      "ts_node_descendant_for_byte_range");
  return fn (a0, a1, a2);
}

// The end is exclusive: a child ending at offset 5 does not cover offset 5, so
// treesit-node-first-child-for-pos steps past it with `<='.
TOLVA_FORWARDER uint32_t
ts_node_end_byte (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_end_byte)> ("ts_node_end_byte");
  return fn (a0);
}

// Compares the tree as well as the node within it, so the same piece of syntax taken from two
// successive parses is unequal.
TOLVA_FORWARDER _Bool
ts_node_eq (TSNode a0, TSNode a1)
{
  static const auto fn = treesit_function<decltype (&ts_node_eq)> ("ts_node_eq");
  return fn (a0, a1);
}

// Null when the child has no field, so test the result before building a string. The index counts
// anonymous children too.
TOLVA_FORWARDER const char *
ts_node_field_name_for_child (TSNode a0, uint32_t a1)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_field_name_for_child)> (
      "ts_node_field_name_for_child");
  return fn (a0, a1);
}

TOLVA_FORWARDER _Bool
ts_node_has_error (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_has_error)> ("ts_node_has_error");
  return fn (a0);
}

TOLVA_FORWARDER _Bool
ts_node_is_extra (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_is_extra)> ("ts_node_is_extra");
  return fn (a0);
}

TOLVA_FORWARDER _Bool
ts_node_is_missing (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_is_missing)> ("ts_node_is_missing");
  return fn (a0);
}

TOLVA_FORWARDER _Bool
ts_node_is_named (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_is_named)> ("ts_node_is_named");
  return fn (a0);
}

TOLVA_FORWARDER _Bool
ts_node_is_null (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_is_null)> ("ts_node_is_null");
  return fn (a0);
}

// Named children have their own numbering: among `(', x and `)', where x alone is named, x is
// named child 0 but child 1.
TOLVA_FORWARDER TSNode
ts_node_named_child (TSNode a0, uint32_t a1)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_named_child)> ("ts_node_named_child");
  return fn (a0, a1);
}

TOLVA_FORWARDER uint32_t
ts_node_named_child_count (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_named_child_count)> ("ts_node_named_child_count");
  return fn (a0);
}

TOLVA_FORWARDER TSNode
ts_node_named_descendant_for_byte_range (TSNode a0, uint32_t a1, uint32_t a2)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_named_descendant_for_byte_range)> (
      "ts_node_named_descendant_for_byte_range");
  return fn (a0, a1, a2);
}

// node_sibling receives this and the other three sibling steps as function pointers. The addresses
// are those of the forwarders, so an indirect call also goes through the lazy lookup.
TOLVA_FORWARDER TSNode
ts_node_next_named_sibling (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_next_named_sibling)> ("ts_node_next_named_sibling");
  return fn (a0);
}

TOLVA_FORWARDER TSNode
ts_node_next_sibling (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_next_sibling)> ("ts_node_next_sibling");
  return fn (a0);
}

TOLVA_FORWARDER TSNode
ts_node_prev_named_sibling (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_prev_named_sibling)> ("ts_node_prev_named_sibling");
  return fn (a0);
}

TOLVA_FORWARDER TSNode
ts_node_prev_sibling (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_prev_sibling)> ("ts_node_prev_sibling");
  return fn (a0);
}

// Relative to the tree's text: with `visible_start' at 101, offset 4 is buffer byte position 105.
// Use treesit_offset_to_charpos for a Lisp position, since characters may span several bytes.
TOLVA_FORWARDER uint32_t
ts_node_start_byte (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_node_start_byte)> ("ts_node_start_byte");
  return fn (a0);
}

// The caller owns the returned string. It comes from the allocator given to ts_set_allocator, so
// it must go back through the matching free; treesit-node-string uses xfree.
TOLVA_FORWARDER char *
ts_node_string (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_string)> ("ts_node_string");
  return fn (a0);
}

// The string belongs to the grammar: copy it, do not free it.
TOLVA_FORWARDER const char *
ts_node_type (TSNode a0)
{
  static const auto fn = treesit_function<decltype (&ts_node_type)> ("ts_node_type");
  return fn (a0);
}

TOLVA_FORWARDER void
ts_parser_delete (TSParser *parser)
{
  // This test must stay ahead of the static below, whose initialiser could otherwise open the
  // library or end in `error' in the middle of a collection.
  if (!lazy_library_open_p (libtree_sitter))
    return;
  static const auto fn = treesit_function<decltype (&ts_parser_delete)> ("ts_parser_delete");
  fn (parser);
}

// The array stays the parser's property and must not be freed; its element count goes to *LENGTH.
TOLVA_FORWARDER const TSRange *
ts_parser_included_ranges (const TSParser *self, uint32_t *length)
{
  static const auto fn
    = treesit_function<decltype (&ts_parser_included_ranges)> ("ts_parser_included_ranges");
  return fn (self, length);
}

TOLVA_FORWARDER TSParser *
ts_parser_new (void)
{
  static const auto fn = treesit_function<decltype (&ts_parser_new)> ("ts_parser_new");
  return fn ();
}

// OLD_TREE is null for a first parse. Otherwise it must already have had the text's edits applied
// with ts_tree_edit, or stale parts get reused. The result is a separate tree, and the old one
// still needs its own deletion.
TOLVA_FORWARDER TSTree *
ts_parser_parse (TSParser *self, const TSTree *old_tree, TSInput input)
{
  static const auto fn = treesit_function<decltype (&ts_parser_parse)> ("ts_parser_parse");
  return fn (self, old_tree, input);
}

// False when the ranges are out of order or overlap. A LENGTH of 0 selects the whole text.
TOLVA_FORWARDER _Bool
ts_parser_set_included_ranges (TSParser *self, const TSRange *ranges, uint32_t length)
{
  static const auto fn
    = treesit_function<decltype (&ts_parser_set_included_ranges)> (
      "ts_parser_set_included_ranges");
  return fn (self, ranges, length);
}

// False when the grammar's ABI version is one the library does not support; ts_language_version
// tells which it has.
TOLVA_FORWARDER _Bool
ts_parser_set_language (TSParser *self, const TSLanguage *language)
{
  static const auto fn
    = treesit_function<decltype (&ts_parser_set_language)> ("ts_parser_set_language");
  return fn (self, language);
}

TOLVA_FORWARDER uint32_t
ts_query_capture_count (const TSQuery *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_capture_count)> ("ts_query_capture_count");
  return fn (a0);
}

TOLVA_FORWARDER const char *
ts_query_capture_name_for_id (const TSQuery *a0, uint32_t id, uint32_t *length)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_capture_name_for_id)> (
      "ts_query_capture_name_for_id");
  return fn (a0, id, length);
}

TOLVA_FORWARDER void
ts_query_cursor_delete (TSQueryCursor *a0)
{
  // Same order as in ts_parser_delete: test first, fetch afterwards.
  if (!lazy_library_open_p (libtree_sitter))
    return;
  static const auto fn
    = treesit_function<decltype (&ts_query_cursor_delete)> ("ts_query_cursor_delete");
  fn (a0);
}

TOLVA_FORWARDER void
ts_query_cursor_exec (TSQueryCursor *a0, const TSQuery *a1, TSNode a2)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_cursor_exec)> ("ts_query_cursor_exec");
  fn (a0, a1, a2);
}

TOLVA_FORWARDER TSQueryCursor *
ts_query_cursor_new (void)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_cursor_new)> ("ts_query_cursor_new");
  return fn ();
}

// The captures in *MATCH live in the cursor's memory, so use or copy them before advancing again.
// False means no match is left.
TOLVA_FORWARDER _Bool
ts_query_cursor_next_match (TSQueryCursor *a0, TSQueryMatch *match)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_cursor_next_match)> ("ts_query_cursor_next_match");
  return fn (a0, match);
}

TOLVA_FORWARDER void
ts_query_cursor_set_byte_range (TSQueryCursor *a0, uint32_t a1, uint32_t a2)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_cursor_set_byte_range)> (
      "ts_query_cursor_set_byte_range");
  fn (a0, a1, a2);
}

TOLVA_FORWARDER void
ts_query_delete (TSQuery *a0)
{
  if (!lazy_library_open_p (libtree_sitter))
    return;
  static const auto fn = treesit_function<decltype (&ts_query_delete)> ("ts_query_delete");
  fn (a0);
}

// Null on a malformed query, with *ERROR_OFFSET (a byte offset into SOURCE) and *ERROR_TYPE
// describing the problem. A non-null result is released with ts_query_delete.
TOLVA_FORWARDER TSQuery *
ts_query_new (const TSLanguage *language, const char *source, uint32_t source_len,
              uint32_t *error_offset, TSQueryError *error_type)
{
  static const auto fn = treesit_function<decltype (&ts_query_new)> ("ts_query_new");
  return fn (language, source, source_len, error_offset, error_type);
}

TOLVA_FORWARDER uint32_t
ts_query_pattern_count (const TSQuery *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_pattern_count)> ("ts_query_pattern_count");
  return fn (a0);
}

// The steps form one flat array in which a Done step closes each predicate, and *LENGTH counts
// those too: (#eq? @a "b") takes 4 steps, namely eq?, the capture, the string and Done.
TOLVA_FORWARDER const TSQueryPredicateStep *
ts_query_predicates_for_pattern (const TSQuery *self, uint32_t pattern_index, uint32_t *length)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_predicates_for_pattern)> (
      "ts_query_predicates_for_pattern");
  return fn (self, pattern_index, length);
}

// String ids and capture ids are separate numberings; an id from a capture step belongs to
// ts_query_capture_name_for_id.
TOLVA_FORWARDER const char *
ts_query_string_value_for_id (const TSQuery *a0, uint32_t id, uint32_t *length)
{
  static const auto fn
    = treesit_function<decltype (&ts_query_string_value_for_id)> (
      "ts_query_string_value_for_id");
  return fn (a0, id, length);
}

// Must run before the library allocates, or memory obtained from one allocator would be released
// through the other.
TOLVA_FORWARDER void
ts_set_allocator (void *(*new_malloc)(size_t), void *(*new_calloc)(size_t, size_t),
                  void *(*new_realloc)(void *, size_t), void (*new_free)(void *))
{
  static const auto fn = treesit_function<decltype (&ts_set_allocator)> ("ts_set_allocator");
  fn (new_malloc, new_calloc, new_realloc, new_free);
}

// The copy has memory of its own and needs its own ts_tree_cursor_delete, unlike a plain struct
// assignment, which would share it.
TOLVA_FORWARDER TSTreeCursor
ts_tree_cursor_copy (const TSTreeCursor *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_copy)> ("ts_tree_cursor_copy");
  return fn (a0);
}

TOLVA_FORWARDER TSNode
ts_tree_cursor_current_node (const TSTreeCursor *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_current_node)> ("ts_tree_cursor_current_node");
  return fn (a0);
}

// Frees what the cursor holds, not the struct, which treesit_cursor keeps as a member.
TOLVA_FORWARDER void
ts_tree_cursor_delete (TSTreeCursor *a0)
{
  if (!lazy_library_open_p (libtree_sitter))
    return;
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_delete)> ("ts_tree_cursor_delete");
  fn (a0);
}

TOLVA_FORWARDER _Bool
ts_tree_cursor_goto_first_child (TSTreeCursor *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_goto_first_child)> (
      "ts_tree_cursor_goto_first_child");
  return fn (a0);
}

// Returns the child's index, or -1 with the cursor unmoved, hence the signed 64-bit type; callers
// test for `< 0' and fall back to the first child.
TOLVA_FORWARDER int64_t
ts_tree_cursor_goto_first_child_for_byte (TSTreeCursor *a0, uint32_t a1)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_goto_first_child_for_byte)> (
      "ts_tree_cursor_goto_first_child_for_byte");
  return fn (a0, a1);
}

// On false the cursor stays on the last sibling, which the backward child move uses to find the
// last child.
TOLVA_FORWARDER _Bool
ts_tree_cursor_goto_next_sibling (TSTreeCursor *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_goto_next_sibling)> (
      "ts_tree_cursor_goto_next_sibling");
  return fn (a0);
}

// Cannot climb above the node the cursor was started on, so the parent lookup starts at the root
// and walks down.
TOLVA_FORWARDER _Bool
ts_tree_cursor_goto_parent (TSTreeCursor *a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_goto_parent)> ("ts_tree_cursor_goto_parent");
  return fn (a0);
}

TOLVA_FORWARDER TSTreeCursor
ts_tree_cursor_new (TSNode a0)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_new)> ("ts_tree_cursor_new");
  return fn (a0);
}

// Reuses the cursor's memory, so no deletion is needed beforehand.
TOLVA_FORWARDER void
ts_tree_cursor_reset (TSTreeCursor *a0, TSNode a1)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_cursor_reset)> ("ts_tree_cursor_reset");
  fn (a0, a1);
}

// Library nodes point into their tree without keeping it alive, so they must not be used
// afterwards.
TOLVA_FORWARDER void
ts_tree_delete (TSTree *self)
{
  if (!lazy_library_open_p (libtree_sitter))
    return;
  static const auto fn = treesit_function<decltype (&ts_tree_delete)> ("ts_tree_delete");
  fn (self);
}

// Adjusts offsets without reparsing: inserting 3 bytes at offset 10 is start 10, old end 10, new
// end 13.
TOLVA_FORWARDER void
ts_tree_edit (TSTree *self, const TSInputEdit *edit)
{
  static const auto fn = treesit_function<decltype (&ts_tree_edit)> ("ts_tree_edit");
  fn (self, edit);
}

// The caller frees the returned array, with the allocator's matching free.
TOLVA_FORWARDER TSRange *
ts_tree_get_changed_ranges (const TSTree *old_tree, const TSTree *new_tree, uint32_t *length)
{
  static const auto fn
    = treesit_function<decltype (&ts_tree_get_changed_ranges)> ("ts_tree_get_changed_ranges");
  return fn (old_tree, new_tree, length);
}

// SELF must not be null, so a parser needs its first parse before this call.
TOLVA_FORWARDER TSNode
ts_tree_root_node (const TSTree *self)
{
  static const auto fn = treesit_function<decltype (&ts_tree_root_node)> ("ts_tree_root_node");
  return fn (self);
}
