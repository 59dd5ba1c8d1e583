// Tree-sitter parsers: reading the buffer, following every edit, lazy
// reparsing with notifiers, included ranges, and parsers of strings.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "lisp_library/fns.h"
#include "lisp_library/treesit.h"
#include "lisp_objects/alloc_gc.h"

namespace {

// Trees count unsigned 32-bit byte offsets.
constexpr ptrdiff_t TREESIT_MAX_BYTES = ptrdiff_t (1) << 32;

buffer *
base_of (buffer *b)
{
  return b->base_buffer ? b->base_buffer : b;
}

lisp_ts_parser *
parser_of (lisp_value parser)
{
  treesit_check_parser (parser);
  return XTS_PARSER (parser);
}

// Signal when the text of B's base buffer is too large for a tree.
void
check_buffer_size (buffer *b)
{
  ptrdiff_t size = BUF_Z_BYTE (base_of (b)) - BEG_BYTE;
  if (size >= TREESIT_MAX_BYTES)
    xsignal2 (Qtreesit_buffer_too_large, build_string ("Buffer size cannot be larger than 4GB"),
              make_int (size));
}

lisp_value
remap_language (lisp_value language)
{
  lisp_value entry = Fassq (language, Vtreesit_language_remap_alist);
  if (CONSP (entry))
    {
      language = XCDR (entry);
      CHECK_SYMBOL (language);
    }
  return language;
}

void
edit_tree (lisp_ts_parser *p, uint32_t start, uint32_t old_end, uint32_t new_end)
{
  TSInputEdit edit = { start, old_end, new_end, { 0, 0 }, { 0, 0 }, { 0, 0 } };
  ts_tree_edit (p->tree, &edit);
}

// ---- Reading the buffer ----

// The library's read callback: the character at tree offset INDEX, as a
// pointer into the buffer's own storage.  Runs inside the library, so it
// never signals; nothing it reads is a Lisp string.
const char *
treesit_read_buffer (void *payload, uint32_t index, TSPoint, uint32_t *bytes_read)
{
  auto *p = static_cast<lisp_ts_parser *> (payload);
  buffer *b = XBUFFER (p->buffer);
  ptrdiff_t pos = p->visible_start + ptrdiff_t (index);
  // The view ends at visible_end, and never past the text, whatever state
  // an unrecorded change left the fields in.
  ptrdiff_t end = std::min (p->visible_end, BUF_Z_BYTE (b));
  if (!BUFFER_LIVE_P (b) || pos >= end || pos < BEG_BYTE)
    {
      *bytes_read = 0;
      return nullptr;
    }
  const unsigned char *addr = BUF_BYTE_ADDRESS (b, pos);
  unsigned char c = *addr;
  ptrdiff_t len = (c < 0x80 ? 1 : !(c & 0x20) ? 2 : !(c & 0x10) ? 3 : !(c & 0x08) ? 4 : 5);
  // In a unibyte buffer a byte of #x80-#xFF is a character of its own
  // whatever its bits say; and no read may run into the gap or past the
  // view.
  if (!BUF_MULTIBYTE_P (b))
    len = 1;
  if (pos < BUF_GPT_BYTE (b))
    len = std::min (len, BUF_GPT_BYTE (b) - pos);
  len = std::min (len, end - pos);
  *bytes_read = uint32_t (len);
  return reinterpret_cast<const char *> (addr);
}

// The accessible portion of B in bytes and characters, through its
// markers when it is not current.
struct accessible
{
  ptrdiff_t begv, zv, begv_byte, zv_byte;
};

accessible
accessible_of (buffer *b)
{
  return { BUF_BEGV (b), BUF_ZV (b), BUF_BEGV_BYTE (b), BUF_ZV_BYTE (b) };
}

// ---- Ranges ----

// Free-on-scope-exit for arrays the library or we allocated.
struct xfree_deleter
{
  void operator() (void *p) const { xfree (p); }
};
template <typename T> using xfree_ptr = std::unique_ptr<T[], xfree_deleter>;

// RANGES, character positions of P's buffer, as library ranges.
xfree_ptr<TSRange>
treesit_make_ts_ranges (lisp_value ranges, lisp_ts_parser *p, uint32_t *count)
{
  lisp_value length = Flength (ranges);
  if (XFIXNUM (length) >= TREESIT_MAX_BYTES)
    args_out_of_range (ranges, length);
  ptrdiff_t n = XFIXNUM (length);
  buffer *b = XBUFFER (p->buffer);
  xfree_ptr<TSRange> result (static_cast<TSRange *> (xzalloc (std::max<ptrdiff_t> (n, 1)
                                                               * sizeof (TSRange))));
  ptrdiff_t i = 0;
  for (lisp_value tail = ranges; CONSP (tail); tail = XCDR (tail), i++)
    {
      lisp_value range = XCAR (tail);
      ptrdiff_t beg = buf_charpos_to_bytepos (b, XFIXNUM (XCAR (range)));
      ptrdiff_t end = buf_charpos_to_bytepos (b, XFIXNUM (XCDR (range)));
      result[i].start_byte = uint32_t (beg - p->visible_start);
      result[i].end_byte = uint32_t (end - p->visible_start);
    }
  *count = uint32_t (n);
  return result;
}

// Hand P's included ranges to its library parser (nil: the whole text).
void
apply_included_ranges (lisp_ts_parser *p)
{
  if (NILP (p->included_ranges))
    {
      ts_parser_set_included_ranges (p->ts_parser, nullptr, 0);
      return;
    }
  uint32_t count;
  xfree_ptr<TSRange> ranges = treesit_make_ts_ranges (p->included_ranges, p, &count);
  if (!ts_parser_set_included_ranges (p->ts_parser, ranges.get (), count))
    xsignal2 (Qtreesit_range_invalid, build_string ("Something went wrong when setting ranges"),
              p->included_ranges);
}

// A fresh list of P's ranges cut to the accessible portion A: ranges
// wholly before it dropped, those from its end on cut off, the rest
// clipped; one empty range when nothing is left.  The list the caller
// handed in is never edited.
lisp_value
clip_ranges (lisp_value ranges, const accessible &a)
{
  lisp_value kept = Qnil;
  for (lisp_value tail = ranges; CONSP (tail); tail = XCDR (tail))
    {
      ptrdiff_t beg = XFIXNUM (XCAR (XCAR (tail))), end = XFIXNUM (XCDR (XCAR (tail)));
      if (end <= a.begv)
        continue;
      if (beg >= a.zv)
        break;
      kept = Fcons (Fcons (make_fixnum (std::max (beg, a.begv)),
                           make_fixnum (std::min (end, a.zv))),
                    kept);
    }
  if (NILP (kept))
    return list1 (Fcons (make_fixnum (a.begv), make_fixnum (a.begv)));
  return Fnreverse (kept);
}

// ---- Following the accessible portion ----

// Bring P's tree and ranges in line with its buffer's accessible portion:
// narrowing and widening become edits at the ends of the tree.
void
treesit_sync_visible_region (lisp_ts_parser *p)
{
  buffer *b = XBUFFER (p->buffer);
  accessible a = accessible_of (b);
  if (!p->tree)
    {
      p->visible_start = a.begv_byte;
      p->visible_end = a.zv_byte;
    }
  else
    {
      if (p->visible_start != a.begv_byte || p->visible_end != a.zv_byte)
        p->needs_reparse = true;
      if (p->visible_start > a.begv_byte)
        {
          edit_tree (p, 0, 0, uint32_t (p->visible_start - a.begv_byte));
          p->visible_start = a.begv_byte;
        }
      if (p->visible_end < a.zv_byte)
        {
          uint32_t len = uint32_t (p->visible_end - p->visible_start);
          edit_tree (p, len, len, uint32_t (a.zv_byte - p->visible_start));
          p->visible_end = a.zv_byte;
        }
      else if (p->visible_end > a.zv_byte)
        {
          edit_tree (p, uint32_t (a.zv_byte - p->visible_start),
                     uint32_t (p->visible_end - p->visible_start),
                     uint32_t (a.zv_byte - p->visible_start));
          p->visible_end = a.zv_byte;
        }
      if (p->visible_start < a.begv_byte)
        {
          edit_tree (p, 0, uint32_t (a.begv_byte - p->visible_start), 0);
          p->visible_start = a.begv_byte;
        }
    }
  if (!NILP (p->included_ranges))
    {
      lisp_value clipped = clip_ranges (p->included_ranges, a);
      if (NILP (Fequal (clipped, p->included_ranges)))
        p->needs_reparse = true;
      p->included_ranges = clipped;
      apply_included_ranges (p);
    }
}

// ---- Reparsing ----

void
clear_reparsing (void *arg)
{
  static_cast<lisp_ts_parser *> (arg)->reparsing = false;
}

struct tree_deleter
{
  void operator() (TSTree *t) const
  {
    if (t)
      ts_tree_delete (t);
  }
};

// The ranges that changed between OLD and P's new tree, as character
// positions of P's buffer; the whole accessible portion after a first
// parse.
lisp_value
changed_ranges (lisp_ts_parser *p, TSTree *old)
{
  buffer *b = XBUFFER (p->buffer);
  if (!old)
    return list1 (Fcons (make_fixnum (BUF_BEGV (b)), make_fixnum (BUF_ZV (b))));
  uint32_t count = 0;
  xfree_ptr<TSRange> ranges (ts_tree_get_changed_ranges (old, p->tree, &count));
  lisp_value result = Qnil;
  for (uint32_t i = count; i-- > 0;)
    result = Fcons (Fcons (make_fixnum (treesit_offset_to_charpos (p, ranges[i].start_byte)),
                           make_fixnum (treesit_offset_to_charpos (p, ranges[i].end_byte))),
                    result);
  return result;
}

// ---- Buffers owned by string parsers ----

// Killing a buffer runs Lisp, which the collector's sweep cannot: the
// finaliser only notes the buffer, and it is killed once the collection
// is over.
std::vector<lisp_value> &
buffers_to_kill (void)
{
  static std::vector<lisp_value> pending;
  return pending;
}

lisp_value
kill_owned_buffer (lisp_value buf)
{
  Fkill_buffer (buf);
  return Qnil;
}

lisp_value
ignore_error (lisp_value)
{
  return Qnil;
}

void
kill_pending_buffers (void)
{
  // Swap out first: a collection inside a kill notes more.
  std::vector<lisp_value> pending;
  pending.swap (buffers_to_kill ());
  for (lisp_value buf : pending)
    if (BUFFER_LIVE_P (XBUFFER (buf)))
      internal_condition_case_1 (kill_owned_buffer, buf, Qt, ignore_error);
}

// The parsers that own their buffers, not traced from here: the sweep
// below drops the dead ones.
std::vector<lisp_ts_parser *> &
owning_parsers (void)
{
  static std::vector<lisp_ts_parser *> parsers;
  return parsers;
}

// Before the sweep frees anything, while every record can still be read:
// a dying parser's buffer, when it is still live, is noted for killing.
// (During the sweep itself the buffer may already be freed.)
void
note_owned_buffers (void)
{
  std::vector<lisp_ts_parser *> &parsers = owning_parsers ();
  std::erase_if (parsers, [] (lisp_ts_parser *p) {
    if (survives_gc_p (make_lisp_vectorlike (p)))
      return false;
    if (survives_gc_p (p->buffer) && BUFFER_LIVE_P (XBUFFER (p->buffer)))
      buffers_to_kill ().push_back (p->buffer);
    return true;
  });
}

// The collector's finaliser for parser records: the library objects.
void
treesit_delete_parser (vectorlike_header *h)
{
  auto *p = reinterpret_cast<lisp_ts_parser *> (h);
  if (p->tree)
    ts_tree_delete (p->tree);
  if (p->ts_parser)
    ts_parser_delete (p->ts_parser);
  p->tree = nullptr;
  p->ts_parser = nullptr;
}

void
mark_pending_buffers (void)
{
  for (lisp_value buf : buffers_to_kill ())
    gc_push_value (buf);
}

void
install_treesit_hooks (void)
{
  gc_set_pvec_hooks (PVEC_TS_PARSER, nullptr, treesit_delete_parser);
  register_gc_mark_function (mark_pending_buffers);
  register_gc_sweep_function (note_owned_buffers);
  register_gc_after_function (kill_pending_buffers);
}

lisp_value
make_treesit_parser (lisp_value buf, TSParser *ts_parser, lisp_value language, lisp_value tag)
{
  auto *p = ALLOCATE_PSEUDOVECTOR (lisp_ts_parser, ts_parser, PVEC_TS_PARSER);
  p->language = language;
  p->notifiers = Qnil;
  p->tag = tag;
  p->included_ranges = Qnil;
  p->buffer = buf;
  p->ts_parser = ts_parser;
  p->tree = nullptr;
  p->input = { p, treesit_read_buffer, TSInputEncodingUTF8 };
  p->needs_reparse = true;
  p->deleted = false;
  p->owns_buffer = false;
  p->reparsing = false;
  accessible a = accessible_of (XBUFFER (buf));
  p->visible_start = a.begv_byte;
  p->visible_end = a.zv_byte;
  p->timestamp = 0;
  return make_lisp_vectorlike (p);
}

// Edit P's tree for the buffer bytes START..OLD_END replaced by
// START..NEW_END, and move its view [visible_start, visible_end).
//
// An edit wholly before the view only moves it, one wholly after it
// changes nothing; an edit that touches the view (an insertion at either
// end included, which joins it) takes the whole replacement into the view.
// Either way the view's new text is its old text with the tree's edit
// applied, so the tree never keeps nodes over text that moved under them.
void
record_change_in (lisp_ts_parser *p, ptrdiff_t start, ptrdiff_t old_end, ptrdiff_t new_end)
{
  ptrdiff_t vb = p->visible_start, ve = p->visible_end;
  if (start > ve)
    return;
  p->needs_reparse = true;
  if (old_end < vb || (old_end == vb && start < vb))
    {
      p->visible_start += new_end - old_end;
      p->visible_end += new_end - old_end;
      return;
    }
  ptrdiff_t edit_start = std::max (start, vb) - vb;
  ptrdiff_t edit_old_end = std::min (old_end, ve) - vb;
  ptrdiff_t edit_new_end = edit_start + (new_end - start);
  edit_tree (p, uint32_t (edit_start), uint32_t (edit_old_end), uint32_t (edit_new_end));
  p->visible_start = std::min (vb, start);
  p->visible_end = p->visible_start + (ve - vb) + (edit_new_end - edit_old_end);
}

} // namespace

// ---- Services of the parser ----

void
treesit_check_parser (lisp_value parser)
{
  CHECK_TS_PARSER (parser);
  if (XTS_PARSER (parser)->deleted)
    xsignal1 (Qtreesit_parser_deleted, parser);
}

bool
treesit_parser_live_p (lisp_value parser)
{
  CHECK_TS_PARSER (parser);
  lisp_ts_parser *p = XTS_PARSER (parser);
  return !p->deleted && BUFFER_LIVE_P (XBUFFER (p->buffer));
}

uint32_t
treesit_charpos_to_offset (lisp_ts_parser *p, ptrdiff_t charpos)
{
  return uint32_t (buf_charpos_to_bytepos (XBUFFER (p->buffer), charpos) - p->visible_start);
}

ptrdiff_t
treesit_offset_to_charpos (lisp_ts_parser *p, uint32_t offset)
{
  buffer *b = XBUFFER (p->buffer);
  ptrdiff_t pos = p->visible_start + ptrdiff_t (offset);
  if (!BUFFER_LIVE_P (b))
    return pos;
  // Offsets of a tree that edits have moved since its parse may lie past
  // the text or inside a character: keep to the text, at a character's
  // first byte.
  pos = std::clamp (pos, BEG_BYTE, BUF_Z_BYTE (b));
  if (BUF_MULTIBYTE_P (b))
    while (pos > BEG_BYTE && pos < BUF_Z_BYTE (b) && (BUF_FETCH_BYTE (b, pos) & 0xC0) == 0x80)
      pos--;
  return buf_bytepos_to_charpos (b, pos);
}

void
treesit_ensure_parsed (lisp_value parser)
{
  lisp_ts_parser *p = XTS_PARSER (parser);
  // A notifier asking for the root during a reparse gets the tree just made.
  if (p->reparsing)
    return;
  buffer *b = XBUFFER (p->buffer);
  // A killed buffer has no text to read: its tree stays as it was.
  if (!BUFFER_LIVE_P (b))
    return;
  treesit_initialize ();
  specpdl_ref count = SPECPDL_INDEX ();
  p->reparsing = true;
  record_unwind_protect_ptr (clear_reparsing, p);
  check_buffer_size (b);
  treesit_sync_visible_region (p);
  if (p->needs_reparse)
    {
      TSTree *tree = ts_parser_parse (p->ts_parser, p->tree, p->input);
      if (!tree)
        xsignal1 (Qtreesit_parse_error, p->buffer);
      // The old tree goes however the notifiers end.
      std::unique_ptr<TSTree, tree_deleter> old (p->tree);
      p->tree = tree;
      p->needs_reparse = false;
      p->timestamp++;
      // The changed ranges cost a walk of both trees: only for notifiers.
      lisp_value notifiers = p->notifiers;
      if (CONSP (notifiers))
        {
          lisp_value ranges = changed_ranges (p, old.get ());
          for (lisp_value tail = notifiers; CONSP (tail); tail = XCDR (tail))
            {
              lisp_value args[] = { XCAR (tail), ranges, parser };
              safe_funcall (3, args);
            }
        }
    }
  unbind_to (count, Qnil);
}

// ---- Following edits ----

void
treesit_record_change (ptrdiff_t start_byte, ptrdiff_t old_end_byte, ptrdiff_t new_end_byte)
{
  eassert (start_byte <= old_end_byte && start_byte <= new_end_byte);
  buffer *base = base_of (current_buffer);
  // A circular list ends the walk quietly: SLOW moves at half the pace,
  // and the walk stops when it would come round to it again.
  lisp_value slow = base->treesit_parser_list;
  bool advance = false;
  for (lisp_value tail = base->treesit_parser_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value parser = XCAR (tail);
      treesit_check_parser (parser);
      lisp_ts_parser *p = XTS_PARSER (parser);
      if (p->tree)
        record_change_in (p, start_byte, old_end_byte, new_end_byte);
      if (advance)
        slow = XCDR (slow);
      advance = !advance;
      if (EQ (XCDR (tail), slow))
        break;
    }
}

void
treesit_invalidate_parsers (buffer *b)
{
  // The text is another one now: no tree of the old one is worth editing,
  // and every node made from them is outdated.
  for (lisp_value tail = base_of (b)->treesit_parser_list; CONSP (tail); tail = XCDR (tail))
    {
      if (!TS_PARSERP (XCAR (tail)))
        continue;
      lisp_ts_parser *p = XTS_PARSER (XCAR (tail));
      if (p->tree)
        ts_tree_delete (p->tree);
      p->tree = nullptr;
      p->needs_reparse = true;
      p->timestamp++;
    }
}

// A debugging aid with no caller: PARSER's buffer and every parser on its
// list, with their views and timestamps, on the standard output.
void
treesit_debug_print_parser_list (const char *label, lisp_value parser)
{
  lisp_ts_parser *p = XTS_PARSER (parser);
  buffer *b = XBUFFER (p->buffer);
  auto name_of = [] (lisp_value sym) {
    return SYMBOLP (sym) ? SSDATA (SYMBOL_NAME (sym)) : "";
  };
  printf ("%s (%s) [%s] <%s>: %td(%td)-(%td)%td {\n", label ? label : "",
          name_of (Vthis_command), name_of (p->language),
          STRINGP (b->name) ? SSDATA (b->name) : "", ptrdiff_t (1), BUF_BEGV (b), BUF_ZV (b),
          BUF_Z (b));
  for (lisp_value tail = base_of (b)->treesit_parser_list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_ts_parser *q = XTS_PARSER (XCAR (tail));
      printf ("[%s %s %s %td-%td T:%td]", name_of (q->language), name_of (q->tag),
              q->needs_reparse ? "NEED-R" : "NONEED", q->visible_start, q->visible_end,
              q->timestamp);
      uint32_t count = 0;
      const TSRange *ranges = ts_parser_included_ranges (q->ts_parser, &count);
      if (!(count == 1 && ranges[0].start_byte == 0 && ranges[0].end_byte == UINT32_MAX))
        for (uint32_t i = 0; i < count; i++)
          printf (" [%u, %u)", ranges[i].start_byte, ranges[i].end_byte);
      printf ("\n");
    }
  printf ("}\n");
}

std::string
treesit_parser_description (lisp_value parser)
{
  lisp_value name = SYMBOL_NAME (XTS_PARSER (parser)->language);
  return "#<treesit-parser for " + std::string (SSDATA (name), SBYTES (name)) + ">";
}

// ---- The primitives ----

DEFUN ("treesit-parser-p", Ftreesit_parser_p, Streesit_parser_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a tree-sitter parser.  */)
  (lisp_value object)
{
  return TS_PARSERP (object) ? Qt : Qnil;
}

DEFUN ("treesit-parser-create", Ftreesit_parser_create, Streesit_parser_create, 1, 4, 0,
       doc: /* Create and return a parser in BUFFER for LANGUAGE with TAG.

The parser is automatically added to BUFFER's parser list, as returned
by `treesit-parser-list'.  LANGUAGE is a language symbol.  If BUFFER
is nil or omitted, it defaults to the current buffer.  If BUFFER
already has a parser for LANGUAGE with TAG, return that parser, but if
NO-REUSE is non-nil, always create a new parser.

TAG can be any symbol except t, and defaults to nil.  Different parsers
can have the same tag.

If that buffer is an indirect buffer, its base buffer is used instead.
That is, indirect buffers use their base buffer's parsers.  Lisp
programs should widen as necessary should they want to use a parser in
an indirect buffer.  */)
  (lisp_value language, lisp_value buf, lisp_value no_reuse, lisp_value tag)
{
  treesit_initialize ();
  CHECK_SYMBOL (language);
  CHECK_SYMBOL (tag);
  if (NILP (buf))
    buf = Fcurrent_buffer ();
  else
    CHECK_BUFFER (buf);
  if (EQ (tag, Qt))
    xsignal2 (Qwrong_type_argument, list2 (Qnot, Qt), Qt);
  buffer *b = XBUFFER (buf);
  buffer *base = base_of (b);
  check_buffer_size (b);
  language = remap_language (language);

  if (NILP (no_reuse))
    for (lisp_value tail = base->treesit_parser_list; CONSP (tail); tail = XCDR (tail))
      {
        lisp_ts_parser *p = XTS_PARSER (XCAR (tail));
        if (EQ (p->tag, tag) && EQ (p->language, language) && EQ (p->buffer, buf))
          return XCAR (tail);
      }

  // The language first: loading can signal, and then no library parser
  // is left behind.
  lisp_value error_symbol, error_data;
  const TSLanguage *lang = treesit_load_language (language, &error_symbol, &error_data);
  if (!lang)
    xsignal (error_symbol, error_data);
  TSParser *ts_parser = ts_parser_new ();
  ts_parser_set_language (ts_parser, lang);
  lisp_value parser = make_treesit_parser (buf, ts_parser, language, tag);
  base->treesit_parser_list = Fcons (parser, base->treesit_parser_list);
  return parser;
}

DEFUN ("treesit-parser-delete", Ftreesit_parser_delete, Streesit_parser_delete, 1, 1, 0,
       doc: /* Delete PARSER from its buffer's parser list.
See `treesit-parser-list' for the buffer's parser list.  */)
  (lisp_value parser)
{
  lisp_ts_parser *p = parser_of (parser);
  buffer *base = base_of (XBUFFER (p->buffer));
  base->treesit_parser_list = Fdelete (parser, base->treesit_parser_list);
  p->deleted = true;
  return Qnil;
}

DEFUN ("treesit-parser-list", Ftreesit_parser_list, Streesit_parser_list, 0, 3, 0,
       doc: /* Return BUFFER's parser list, filtered by LANGUAGE and TAG.

BUFFER defaults to the current buffer.  If that buffer is an indirect
buffer, its base buffer is used instead.  That is, indirect buffers
use their base buffer's parsers.

If LANGUAGE is non-nil, only return parsers for that language.

The returned list only contain parsers that have their TAG.  If TAG is
nil, only return parsers that has nil as their tag.  If TAG is t,
return all parsers regardless of their tag.  */)
  (lisp_value buf, lisp_value language, lisp_value tag)
{
  if (NILP (buf))
    buf = Fcurrent_buffer ();
  else
    CHECK_BUFFER (buf);
  if (!NILP (language))
    language = remap_language (language);
  lisp_value result = Qnil;
  for (lisp_value tail = base_of (XBUFFER (buf))->treesit_parser_list; CONSP (tail);
       tail = XCDR (tail))
    {
      lisp_ts_parser *p = XTS_PARSER (XCAR (tail));
      if ((NILP (language) || EQ (language, p->language)) && (EQ (tag, Qt) || EQ (tag, p->tag))
          && EQ (p->buffer, buf))
        result = Fcons (XCAR (tail), result);
    }
  return Fnreverse (result);
}

DEFUN ("treesit-parser-buffer", Ftreesit_parser_buffer, Streesit_parser_buffer, 1, 1, 0,
       doc: /* Return the buffer of PARSER.  */)
  (lisp_value parser)
{
  return parser_of (parser)->buffer;
}

DEFUN ("treesit-parser-language", Ftreesit_parser_language, Streesit_parser_language, 1, 1, 0,
       doc: /* Return PARSER's language symbol.
This symbol is the one used to create the parser.  */)
  (lisp_value parser)
{
  return parser_of (parser)->language;
}

DEFUN ("treesit-parser-tag", Ftreesit_parser_tag, Streesit_parser_tag, 1, 1, 0,
       doc: /* Return PARSER's tag.  */)
  (lisp_value parser)
{
  return parser_of (parser)->tag;
}

DEFUN ("treesit-parser-root-node", Ftreesit_parser_root_node, Streesit_parser_root_node, 1, 1,
       0,
       doc: /* Return the root node of PARSER.  */)
  (lisp_value parser)
{
  lisp_ts_parser *p = parser_of (parser);
  treesit_ensure_parsed (parser);
  if (!p->tree)
    return Qnil;
  return make_treesit_node (parser, ts_tree_root_node (p->tree));
}

DEFUN ("treesit-parser-set-included-ranges", Ftreesit_parser_set_included_ranges,
       Streesit_parser_set_included_ranges, 2, 2, 0,
       doc: /* Limit PARSER to RANGES.

RANGES is a list of (BEG . END), each (BEG . END) defines a region in
which the parser should operate.  Regions must not overlap, and the
regions should come in order in the list.  Signal
`treesit-set-range-error' if the argument is invalid, or something
else went wrong.  If RANGES is nil, the PARSER is to parse the whole
buffer.  */)
  (lisp_value parser, lisp_value ranges)
{
  lisp_ts_parser *p = parser_of (parser);
  if (!NILP (ranges))
    CHECK_CONS (ranges);
  if (!NILP (Fequal (ranges, p->included_ranges)))
    return Qnil;

  // Checked against the accessible portion of the parser's own buffer.
  buffer *b = XBUFFER (p->buffer);
  accessible a = accessible_of (b);
  ptrdiff_t last = a.begv;
  lisp_value tail = ranges;
  for (; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value range = XCAR (tail);
      CHECK_CONS (range);
      CHECK_FIXNUM (XCAR (range));
      CHECK_FIXNUM (XCDR (range));
      ptrdiff_t beg = XFIXNUM (XCAR (range)), end = XFIXNUM (XCDR (range));
      if (!(last <= beg && beg <= end && end <= a.zv))
        xsignal2 (Qtreesit_range_invalid,
                  build_string ("RANGE is either overlapping, out-of-order or out-of-range"),
                  ranges);
      last = end;
    }
  CHECK_LIST_END (tail, ranges);

  check_buffer_size (b);
  treesit_sync_visible_region (p);
  // A copy: clipping later never edits the caller's list.
  lisp_value copy = Qnil;
  for (lisp_value t = ranges; CONSP (t); t = XCDR (t))
    copy = Fcons (Fcons (XCAR (XCAR (t)), XCDR (XCAR (t))), copy);
  p->included_ranges = Fnreverse (copy);
  apply_included_ranges (p);
  p->needs_reparse = true;
  return Qnil;
}

DEFUN ("treesit-parser-included-ranges", Ftreesit_parser_included_ranges,
       Streesit_parser_included_ranges, 1, 1, 0,
       doc: /* Return the ranges set for PARSER.
If no ranges are set for PARSER, return nil.
See also `treesit-parser-set-included-ranges'.  */)
  (lisp_value parser)
{
  lisp_ts_parser *p = parser_of (parser);
  if (BUFFER_LIVE_P (XBUFFER (p->buffer)))
    treesit_sync_visible_region (p);
  return p->included_ranges;
}

DEFUN ("treesit-parser-notifiers", Ftreesit_parser_notifiers, Streesit_parser_notifiers, 1, 1,
       0,
       doc: /* Return the list of after-change notifier functions for PARSER.  */)
  (lisp_value parser)
{
  lisp_value result = Qnil;
  for (lisp_value tail = parser_of (parser)->notifiers; CONSP (tail); tail = XCDR (tail))
    result = Fcons (XCAR (tail), result);
  return result;
}

DEFUN ("treesit-parser-add-notifier", Ftreesit_parser_add_notifier,
       Streesit_parser_add_notifier, 2, 2, 0,
       doc: /* Add FUNCTION to the list of PARSER's after-change notifiers.
FUNCTION must be a function symbol, rather than a lambda form.
FUNCTION should take 2 arguments, RANGES and PARSER.  RANGES is a list
of cons of the form (START . END), where START and END are buffer
positions.  PARSER is the parser issuing the notification.  */)
  (lisp_value parser, lisp_value function)
{
  lisp_ts_parser *p = parser_of (parser);
  CHECK_SYMBOL (function);
  if (NILP (Fmemq (function, p->notifiers)))
    p->notifiers = Fcons (function, p->notifiers);
  return Qnil;
}

DEFUN ("treesit-parser-remove-notifier", Ftreesit_parser_remove_notifier,
       Streesit_parser_remove_notifier, 2, 2, 0,
       doc: /* Remove FUNCTION from the list of PARSER's after-change notifiers.
FUNCTION must be a function symbol, rather than a lambda form.  */)
  (lisp_value parser, lisp_value function)
{
  lisp_ts_parser *p = parser_of (parser);
  CHECK_SYMBOL (function);
  if (!NILP (Fmemq (function, p->notifiers)))
    p->notifiers = Fdelq (function, p->notifiers);
  return Qnil;
}

DEFUN ("treesit-parse-string", Ftreesit_parse_string, Streesit_parse_string, 2, 2, 0,
       doc: /* Parse STRING using a parser for LANGUAGE.

Return the root node of the result parse tree.  DO NOT use this function
in a loop: this function is very costly, as it creates a buffer to do
the parsing.  */)
  (lisp_value string, lisp_value language)
{
  CHECK_SYMBOL (language);
  CHECK_STRING (string);
  treesit_initialize ();
  // Fail before making anything when the grammar is missing.
  lisp_value error_symbol, error_data;
  if (!treesit_load_language (remap_language (language), &error_symbol, &error_data))
    xsignal (error_symbol, error_data);

  // The buffer runs no hooks: it is killed after a collection, where no
  // hook must run or fail.
  lisp_value buf
    = Fget_buffer_create (Fgenerate_new_buffer_name (build_string (" *treesit-parse-string*"),
                                                     Qnil),
                          Qt);
  {
    specpdl_ref count = SPECPDL_INDEX ();
    record_unwind_current_buffer ();
    set_buffer_internal (XBUFFER (buf));
    insert_from_string (string, 0, 0, SCHARS (string), SBYTES (string), false);
    unbind_to (count, Qnil);
  }
  lisp_value parser = Ftreesit_parser_create (language, buf, Qt, Qnil);
  XTS_PARSER (parser)->owns_buffer = true;
  owning_parsers ().push_back (XTS_PARSER (parser));
  XBUFFER (buf)->treesit_parser_list = Qnil;
  return Ftreesit_parser_root_node (parser);
}

void
defsubr_treesit_parser (void)
{
  defsubr (&Streesit_parser_p);
  defsubr (&Streesit_parser_create);
  defsubr (&Streesit_parser_delete);
  defsubr (&Streesit_parser_list);
  defsubr (&Streesit_parser_buffer);
  defsubr (&Streesit_parser_language);
  defsubr (&Streesit_parser_tag);
  defsubr (&Streesit_parser_root_node);
  defsubr (&Streesit_parse_string);
  defsubr (&Streesit_parser_set_included_ranges);
  defsubr (&Streesit_parser_included_ranges);
  defsubr (&Streesit_parser_notifiers);
  defsubr (&Streesit_parser_add_notifier);
  defsubr (&Streesit_parser_remove_notifier);
}

void
init_treesit_parser (void)
{
  pdumper_do_now_and_after_load_impl (install_treesit_hooks);
}
