// Tree-sitter: the parser and node records and the services that the
// parser, node, query and search code share.
//
// A parser ties one library parser to one buffer.  Its tree counts byte
// offsets from `visible_start', the buffer byte position where the tree's
// text begins; every edit of the buffer is reported to it as byte offsets
// (treesit_record_change) and the reparse happens lazily, when a root node
// is asked for.  A node is a copy of a library node stamped with its
// parser's reparse count: once the parser reparses, the node is outdated
// and its tree may be gone.
#pragma once

#include <cstdint>
#include <string>

#include <tree_sitter/api.h>

#include "buffers/buffer.h"
#include "lisp_objects/lisp.h"

// ---- Records ----

struct lisp_ts_parser
{
  vectorlike_header header;
  // Lisp slots, in this order: the collector traces exactly these.
  lisp_value language;          // the language symbol (after remapping)
  lisp_value notifiers;         // functions run after each reparse, newest first
  lisp_value tag;               // a symbol, never t
  lisp_value included_ranges;   // nil, or ((BEG . END) ...) clipped to the accessible text
  lisp_value buffer;            // the buffer read (may be indirect)
  // Native fields.
  TSParser *ts_parser;          // owned, language set
  TSTree *tree;                 // owned; null before the first parse
  TSInput input;                // payload = this record
  bool needs_reparse;
  bool deleted;
  bool owns_buffer;             // made by treesit-parse-string: killed with the parser
  bool reparsing;               // re-entrance guard of the reparse step
  // Buffer byte positions of the tree's offset 0 and of its end.
  ptrdiff_t visible_start, visible_end;
  // +1 at every reparse; nodes carry the value they were made under.
  ptrdiff_t timestamp;
};

struct lisp_ts_node
{
  vectorlike_header header;
  lisp_value parser;            // the only Lisp slot
  TSNode node;
  ptrdiff_t timestamp;
};

inline bool TS_PARSERP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_TS_PARSER); }
inline bool TS_NODEP (lisp_value x) { return PSEUDOVECTORP (x, PVEC_TS_NODE); }
inline lisp_ts_parser *XTS_PARSER (lisp_value x)
{
  return XPSEUDO<lisp_ts_parser, PVEC_TS_PARSER> (x);
}
inline lisp_ts_node *XTS_NODE (lisp_value x)
{
  return XPSEUDO<lisp_ts_node, PVEC_TS_NODE> (x);
}
// Types only: `wrong-type-argument' with `treesit-parser-p' / `treesit-node-p'.
void CHECK_TS_PARSER (lisp_value x);
void CHECK_TS_NODE (lisp_value x);

// ---- The library ----

// Set the library's allocator to ours, once per process.  Every entry that
// touches the library calls this first.
void treesit_initialize (void);

// Load LANGUAGE's grammar.  On failure return null and store the error
// symbol (`treesit-load-language-error') and its data; never signals for
// a missing or broken grammar.
const TSLanguage *treesit_load_language (lisp_value language, lisp_value *error_symbol,
                                         lisp_value *error_data);

// Library cursors own memory: one per scope, released on every way out,
// a Lisp signal included.
class treesit_cursor
{
public:
  explicit treesit_cursor (TSNode node) : cursor_ (ts_tree_cursor_new (node)) {}
  ~treesit_cursor () { ts_tree_cursor_delete (&cursor_); }
  treesit_cursor (const treesit_cursor &) = delete;
  treesit_cursor &operator= (const treesit_cursor &) = delete;
  TSTreeCursor *get (void) { return &cursor_; }
  TSNode node (void) const { return ts_tree_cursor_current_node (&cursor_); }

private:
  TSTreeCursor cursor_;
};

// ---- Parsers ----

// Signal `wrong-type-argument' for a non-parser, `treesit-parser-deleted'
// for a deleted one.
void treesit_check_parser (lisp_value parser);
// False when deleted or its buffer is dead; signals for a non-parser.
bool treesit_parser_live_p (lisp_value parser);
// Bring PARSER's tree up to date with its buffer (the reparse step:
// synchronise with the accessible portion, reparse when stale, tell the
// notifiers).  Re-entered from a notifier it does nothing.
void treesit_ensure_parsed (lisp_value parser);
// Byte offset in PARSER's tree of its buffer's character position CHARPOS;
// and back: the character position of tree byte offset OFFSET, kept within
// the buffer's text.
uint32_t treesit_charpos_to_offset (lisp_ts_parser *p, ptrdiff_t charpos);
ptrdiff_t treesit_offset_to_charpos (lisp_ts_parser *p, uint32_t offset);

// Hooks of the buffer code: every native edit of the current buffer's text
// (byte positions; START <= OLD_END and START <= NEW_END); and a buffer
// whose text was swapped for another's.
void treesit_record_change (ptrdiff_t start_byte, ptrdiff_t old_end_byte,
                            ptrdiff_t new_end_byte);
void treesit_invalidate_parsers (buffer *b);

// ---- Nodes ----

// A new node object of PARSER for NODE stamped with the parser's current
// timestamp; nil for a null library node.
lisp_value make_treesit_node (lisp_value parser, TSNode node);
bool treesit_node_uptodate_p (lisp_value node);
bool treesit_node_buffer_live_p (lisp_value node);
bool treesit_named_node_p (TSNode node);
// The common check: a node, not outdated, its buffer live.
void treesit_check_node (lisp_value node);
// Both nodes are the same library node; no up-to-date check (for `equal').
bool treesit_node_eq (lisp_value node1, lisp_value node2);
// POS an integer within the accessible portion of BUFFER, else a signal.
void treesit_check_position (lisp_value pos, buffer *b);

// Cursor moves that only go forward in the library (the backward ones are
// emulated).  treesit_cursor_helper starts CURSOR's walk at the root of
// PARSER's tree and moves it to NODE (at most 1000 levels); false when
// NODE is not found.
bool treesit_cursor_helper (TSTreeCursor *cursor, TSNode node, lisp_value parser);
bool treesit_cursor_helper_1 (TSTreeCursor *cursor, TSNode *target, uint32_t start_byte,
                              uint32_t end_byte, int limit);
bool treesit_traverse_child_helper (TSTreeCursor *cursor, bool forward, bool named);
bool treesit_traverse_sibling_helper (TSTreeCursor *cursor, bool forward, bool named);

// A debugging aid: PARSER's buffer and its parser list on standard output.
void treesit_debug_print_parser_list (const char *label, lisp_value parser);

// The printed forms: "#<treesit-parser for LANG>" and the node forms.
std::string treesit_parser_description (lisp_value parser);
std::string treesit_node_description (lisp_value node);

// The depth limit of the parent lookup and of searches.
constexpr int TREESIT_RECURSION_LIMIT = 1000;

// ---- Registration (each file's primitives, called by syms_of_treesit) ----

void defsubr_treesit_parser (void);
void defsubr_treesit_node (void);
void defsubr_treesit_query (void);
void defsubr_treesit_search (void);
void init_treesit_parser (void);

// Whether the tree-sitter library can be loaded.  It is opened on first
// use, not at start-up (treesit_library.cpp).
bool treesit_library_available_p (void);
