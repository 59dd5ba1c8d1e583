// Overlays: the record, its primitives, the queries, priority sorting,
// evaporation, the shifting on edits and the modification hooks.
// Positions live in the buffer's overlay tree; this file gives them their
// meaning.  Registered by syms_of_buffer.

#include <algorithm>
#include <utility>
#include <memory>
#include <vector>

#include "buffers/overlay.h"

#include "redisplay_output/redisplay.h"
#include "characters/character.h"
#include "lisp_library/hash_table.h"
#include "buffers/textprop.h"

static inline bool
windowp (lisp_value x)
{
  return PSEUDOVECTORP (x, PVEC_WINDOW);
}

// Property lookup with the category and alias fallbacks; an explicit entry
// wins even when its value is nil.
static inline lisp_value
overlay_get (lisp_value overlay, lisp_value prop)
{
  return lookup_char_property (XOVERLAY (overlay)->plist, prop, false);
}

static inline itree_tree *
overlay_tree (lisp_overlay *o)
{
  return o->buffer->overlays;
}

// The largest number of overlays a query collects.
constexpr ptrdiff_t OVERLAY_COUNT_MAX = (ptrdiff_t (1) << 60) - 1;

// ---- The record ----

lisp_value
build_overlay (bool front_advance, bool rear_advance, lisp_value plist)
{
  lisp_overlay *o = ALLOCATE_PSEUDOVECTOR (lisp_overlay, buffer, PVEC_OVERLAY);
  lisp_value overlay = make_lisp_vectorlike (o);
  o->plist = plist;
  o->buffer = nullptr;
  // Should the node's allocation signal, the collector finds no node to free.
  o->node = nullptr;
  itree_node *node = itree_node_alloc ();
  itree_node_init (node, front_advance, rear_advance, overlay);
  o->node = node;
  return overlay;
}

ptrdiff_t
overlay_start (lisp_overlay *o)
{
  return o->buffer ? itree_node_begin (overlay_tree (o), o->node) : -1;
}

ptrdiff_t
overlay_end (lisp_overlay *o)
{
  return o->buffer ? itree_node_end (overlay_tree (o), o->node) : -1;
}

// ---- Which trees may hold modification hooks ----

// Whether PROP, as a property name of an overlay, may give it modification
// hooks: one of the three hook properties, or a category whose symbol may
// carry them.
static bool
hook_property_p (lisp_value prop)
{
  return (EQ (prop, Qmodification_hooks) || EQ (prop, Qinsert_in_front_hooks)
          || EQ (prop, Qinsert_behind_hooks) || EQ (prop, Qcategory));
}

// Note that the overlay O, in a buffer, may carry modification hooks when
// its plist names one.  Only `overlay-put' changes a plist, and it notes
// the change itself, so a tree whose flag is clear holds no overlay that
// `report_overlay_modification' would find a hook on.
static void
note_overlay_hooks (lisp_overlay *o)
{
  itree_tree *tree = o->buffer->overlays;
  if (tree->hooks_possible)
    return;
  for (lisp_value tail = o->plist; CONSP (tail); tail = XCDR (tail))
    {
      if (hook_property_p (XCAR (tail)))
        {
          tree->hooks_possible = true;
          return;
        }
      if (!CONSP (XCDR (tail)))
        break;
      tail = XCDR (tail);
    }
}

// Attach the detached overlay O to B over [BEGIN, END].
static void
add_buffer_overlay (buffer *b, lisp_overlay *o, ptrdiff_t begin, ptrdiff_t end)
{
  eassert (!o->buffer);
  if (!b->overlays)
    b->overlays = itree_create ();
  o->buffer = b;
  itree_insert (b->overlays, o->node, begin, end);
  note_overlay_hooks (o);
}

// Redisplay must look again at B between positions A and B2.
static void
note_overlay_change (buffer *b, ptrdiff_t a, ptrdiff_t b2)
{
  ptrdiff_t start = std::min (a, b2), end = std::max (a, b2);
  buffer_text *t = b->text;
  if (t->unchanged_modified == t->modiff && t->overlay_unchanged_modified == t->overlay_modiff)
    {
      t->beg_unchanged = start - 1;
      t->end_unchanged = t->z - end;
    }
  else
    {
      t->beg_unchanged = std::min (t->beg_unchanged, start - 1);
      t->end_unchanged = std::min (t->end_unchanged, t->z - end);
    }
  bset_redisplay (b);
  t->overlay_modiff++;
}

// Detach the attached overlay O, noting the change.
static void
drop_overlay (lisp_overlay *o)
{
  buffer *b = o->buffer;
  eassert (b);
  note_overlay_change (b, overlay_start (o), overlay_end (o));
  itree_remove (b->overlays, o->node);
  o->buffer = nullptr;
}

// ---- Priority sorting ----

struct sortvec
{
  lisp_value overlay;
  ptrdiff_t beg, end;
  intmax_t priority;    // primary
  intmax_t spriority;   // secondary
};

static void
make_sortvec_item (sortvec *item, lisp_value overlay)
{
  lisp_overlay *o = XOVERLAY (overlay);
  item->overlay = overlay;
  item->beg = overlay_start (o);
  item->end = overlay_end (o);
  lisp_value p = overlay_get (overlay, Qpriority);
  item->priority = item->spriority = 0;
  if (FIXNUMP (p))
    item->priority = XFIXNUM (p);
  else if (CONSP (p))
    {
      if (FIXNUMP (XCAR (p)))
        item->priority = XFIXNUM (XCAR (p));
      if (FIXNUMP (XCDR (p)))
        item->spriority = XFIXNUM (XCDR (p));
    }
}

// Negative when S1 has lower precedence than S2 (sorts earlier), positive
// when higher, 0 only for the same overlay.
static int
compare_overlays (const sortvec *s1, const sortvec *s2)
{
  if (s1->priority != s2->priority)
    return s1->priority < s2->priority ? -1 : 1;
  if (s1->beg != s2->beg)
    {
      // The one that starts later wins when nested in the other, or when
      // its secondary priority is not lower.
      const sortvec *later = s1->beg > s2->beg ? s1 : s2;
      const sortvec *earlier = later == s1 ? s2 : s1;
      bool later_wins = later->end <= earlier->end || later->spriority >= earlier->spriority;
      return (later == s1) == later_wins ? 1 : -1;
    }
  if (s1->end != s2->end)
    return s2->end < s1->end ? -1 : 1;
  if (s1->spriority != s2->spriority)
    return s1->spriority < s2->spriority ? -1 : 1;
  if (!EQ (s1->overlay, s2->overlay))
    return XLI (s1->overlay) < XLI (s2->overlay) ? -1 : 1;
  return 0;
}

// Sort records for fewer overlays than this live on the stack.
constexpr ptrdiff_t SORTVEC_STACK_MAX = 410;

ptrdiff_t
sort_overlays (lisp_value *vec, ptrdiff_t n, lisp_value window)
{
  sortvec stack_items[SORTVEC_STACK_MAX];
  std::unique_ptr<sortvec, void (*) (void *)> heap_items (nullptr, xfree);
  sortvec *items = stack_items;
  if (n >= SORTVEC_STACK_MAX)
    {
      items = static_cast<sortvec *> (xnmalloc (n, sizeof (sortvec)));
      heap_items.reset (items);
    }
  ptrdiff_t j = 0;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value overlay = vec[i];
      if (!OVERLAYP (overlay) || overlay_start (XOVERLAY (overlay)) <= 0
          || overlay_end (XOVERLAY (overlay)) <= 0)
        continue;
      if (windowp (window))
        {
          lisp_value w = overlay_get (overlay, Qwindow);
          if (windowp (w) && !EQ (w, window))
            continue;
        }
      make_sortvec_item (&items[j++], overlay);
    }
  // The comparison is not a strict weak order in every case (the secondary
  // rule for overlapping overlays); a merge sort stays in bounds anyway.
  if (j > 1)
    std::stable_sort (items, items + j, [] (const sortvec &a, const sortvec &b) {
      return compare_overlays (&a, &b) < 0;
    });
  for (ptrdiff_t i = 0; i < j; i++)
    vec[i] = items[i].overlay;
  return j;
}

// ---- Queries ----

// An xmalloc'ed vector of overlays for a query, freed with its scope.
// Every entry is an attached overlay, reachable through its buffer's tree.
struct overlay_vec
{
  lisp_value *v;
  ptrdiff_t len;
  explicit overlay_vec (ptrdiff_t n)
    : v (static_cast<lisp_value *> (xnmalloc (n, sizeof (lisp_value)))), len (n) {}
  ~overlay_vec () { xfree (v); }
  overlay_vec (const overlay_vec &) = delete;
  overlay_vec &operator= (const overlay_vec &) = delete;
};

ptrdiff_t
overlays_in (ptrdiff_t beg, ptrdiff_t end, bool extend, lisp_value **vec_ptr, ptrdiff_t *len_ptr,
             bool empty, bool trailing, ptrdiff_t *next_ptr)
{
  buffer *b = current_buffer;
  ptrdiff_t zv = ZV ();
  if (!buffer_has_overlays (b))
    {
      if (next_ptr)
        *next_ptr = zv;
      return 0;
    }
  ptrdiff_t search_end = (end >= zv && (empty || trailing)) ? zv + 1 : zv;
  ptrdiff_t next = zv, idx = 0;
  lisp_value *vec = *vec_ptr;
  ptrdiff_t len = *len_ptr;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, beg, search_end, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    {
      if (node->begin > end)
        {
          next = std::min (next, node->begin);
          break;
        }
      if (node->begin == end)
        {
          next = end;
          if (beg < end && (!empty || end < zv))
            break;
          if (empty && node->begin != node->end)
            continue;
        }
      if (!empty && node->begin == node->end)
        continue;
      if (extend && idx == len)
        {
          vec = static_cast<lisp_value *> (xpalloc (vec, &len, 1, OVERLAY_COUNT_MAX,
                                                    sizeof *vec));
          *vec_ptr = vec;
          *len_ptr = len;
        }
      if (idx < len)
        vec[idx] = node->data;
      idx++;
    }
  if (next_ptr)
    *next_ptr = next ? next : zv;
  return idx;
}

ptrdiff_t
overlays_at (ptrdiff_t pos, bool extend, lisp_value **vec_ptr, ptrdiff_t *len_ptr,
             ptrdiff_t *next_ptr)
{
  return overlays_in (pos, pos + 1, extend, vec_ptr, len_ptr, false, true, next_ptr);
}

ptrdiff_t
next_overlay_change (ptrdiff_t pos)
{
  buffer *b = current_buffer;
  ptrdiff_t next = ZV ();
  if (!buffer_has_overlays (b))
    return next;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, pos, next, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    {
      if (node->begin > pos)
        {
          eassert (node->begin < next);
          next = node->begin;
          break;
        }
      if (node->begin < node->end && node->end < next)
        {
          next = node->end;
          itree_iterator_narrow (&it, pos, next);
        }
    }
  return next;
}

ptrdiff_t
previous_overlay_change (ptrdiff_t pos)
{
  buffer *b = current_buffer;
  ptrdiff_t prev = BEGV ();
  if (!buffer_has_overlays (b))
    return prev;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, prev, pos, itree_order::descending);
  while (itree_node *node = itree_iterator_next (&it))
    {
      if (node->end < pos)
        prev = node->end;
      else
        prev = std::max (prev, node->begin);
      itree_iterator_narrow (&it, prev, pos);
    }
  return prev;
}

lisp_value
overlay_char_property (buffer *b, ptrdiff_t pos, lisp_value prop, lisp_value window,
                       lisp_value *overlay)
{
  *overlay = Qnil;
  if (!buffer_has_overlays (b))
    return Qnil;
  // The best so far and the candidate alternate between two records.
  sortvec items[2];
  int best = -1;
  lisp_value value = Qnil;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, pos, pos + 1, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    {
      lisp_value tem = overlay_get (node->data, prop);
      if (NILP (tem) || node->end < pos + 1)
        continue;
      if (!NILP (window))
        {
          lisp_value w = overlay_get (node->data, Qwindow);
          if (windowp (w) && !EQ (w, window))
            continue;
        }
      int slot = best < 0 ? 0 : 1 - best;
      make_sortvec_item (&items[slot], node->data);
      if (best < 0 || compare_overlays (&items[best], &items[slot]) < 0)
        {
          best = slot;
          value = tem;
          *overlay = node->data;
        }
    }
  return value;
}

bool
overlay_pos_property (buffer *b, ptrdiff_t pos, lisp_value prop, lisp_value *value)
{
  if (!buffer_has_overlays (b))
    return false;
  sortvec items[2];
  int best = -1;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, pos - 1, pos + 1, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    {
      lisp_value tem = overlay_get (node->data, prop);
      if (NILP (tem))
        continue;
      // Text inserted at POS would lie inside the overlay?
      if ((node->begin == pos && node->front_advance) || (node->end == pos && !node->rear_advance)
          || node->begin > pos || node->end < pos)
        continue;
      int slot = best < 0 ? 0 : 1 - best;
      make_sortvec_item (&items[slot], node->data);
      if (best < 0 || compare_overlays (&items[best], &items[slot]) < 0)
        {
          best = slot;
          *value = tem;
        }
    }
  return best >= 0;
}

// ---- Overlay strings ----

struct sortstr
{
  lisp_value string, string2;
  ptrdiff_t size;      // the overlay's length
  intmax_t priority;
};

// Module-wide and reused: only touched under the global lock, and no Lisp
// runs while they hold strings (the strings stay reachable through their
// overlays meanwhile).
static std::vector<sortstr> overlay_heads, overlay_tails;
static unsigned char *overlay_str_buf;
static ptrdiff_t overlay_str_len;

// The bytes STR takes in the current buffer's representation.
static ptrdiff_t
string_bytes_in_buffer (lisp_value str, bool multibyte)
{
  if (!multibyte)
    return SCHARS (str);
  if (!STRING_MULTIBYTE (str))
    return count_size_as_multibyte (SDATA (str), SBYTES (str));
  return SBYTES (str);
}

static void
add_string_bytes (ptrdiff_t *total, ptrdiff_t n)
{
  if (__builtin_add_overflow (*total, n, total))
    memory_full (SIZE_MAX);
}

ptrdiff_t
overlay_strings (ptrdiff_t pos, lisp_value window, unsigned char **pstr)
{
  overlay_heads.clear ();
  overlay_tails.clear ();
  ptrdiff_t heads_bytes = 0, tails_bytes = 0;
  buffer *b = current_buffer;
  bool multibyte = !NILP (BVAR (b, enable_multibyte_characters));
  if (!buffer_has_overlays (b))
    return 0;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, pos - 1, pos + 1, itree_order::descending);
  while (itree_node *node = itree_iterator_next (&it))
    {
      if (node->begin != pos && node->end != pos)
        continue;
      lisp_value overlay = node->data;
      lisp_value w = overlay_get (overlay, Qwindow);
      if (windowp (w) && !EQ (w, window))
        continue;
      lisp_value p = overlay_get (overlay, Qpriority);
      intmax_t priority = FIXNUMP (p) ? XFIXNUM (p) : 0;
      ptrdiff_t size = node->end - node->begin;
      lisp_value str;
      if (node->begin == pos && STRINGP (str = overlay_get (overlay, Qbefore_string)))
        {
          lisp_value str2 = Qnil;
          if (node->begin == node->end)
            str2 = overlay_get (overlay, Qafter_string);
          add_string_bytes (&heads_bytes, string_bytes_in_buffer (str, multibyte));
          if (STRINGP (str2))
            add_string_bytes (&heads_bytes, string_bytes_in_buffer (str2, multibyte));
          else
            str2 = Qnil;
          overlay_heads.push_back ({ str, str2, size, priority });
        }
      else if (node->end == pos && STRINGP (str = overlay_get (overlay, Qafter_string)))
        {
          add_string_bytes (&tails_bytes, string_bytes_in_buffer (str, multibyte));
          overlay_tails.push_back ({ str, Qnil, size, priority });
        }
    }
  auto by_length_then_priority = [] (const sortstr &x, const sortstr &y) {
    if (x.size != y.size)
      return x.size > y.size;
    return x.priority < y.priority;
  };
  std::stable_sort (overlay_heads.begin (), overlay_heads.end (), by_length_then_priority);
  std::stable_sort (overlay_tails.begin (), overlay_tails.end (), by_length_then_priority);

  ptrdiff_t total = heads_bytes;
  add_string_bytes (&total, tails_bytes);
  if (overlay_heads.empty () && overlay_tails.empty ())
    return 0;
  if (total > overlay_str_len)
    {
      overlay_str_buf = static_cast<unsigned char *> (xrealloc (overlay_str_buf, total));
      overlay_str_len = total;
    }
  unsigned char *p = overlay_str_buf;
  auto copy = [&] (lisp_value s) {
    p += copy_text (SDATA (s), p, SBYTES (s), STRING_MULTIBYTE (s), multibyte);
  };
  for (auto i = overlay_tails.rbegin (); i != overlay_tails.rend (); ++i)
    copy (i->string);
  for (const sortstr &h : overlay_heads)
    {
      copy (h.string);
      if (!NILP (h.string2))
        copy (h.string2);
    }
  eassert (p - overlay_str_buf == total);
  if (pstr)
    *pstr = overlay_str_buf;
  return total;
}

bool
mouse_face_overlay_overlaps (lisp_value overlay)
{
  lisp_overlay *o = XOVERLAY (overlay);
  if (NILP (lookup_char_property (o->plist, Qmouse_face, false)) || !o->buffer)
    return false;
  ptrdiff_t start = overlay_start (o), end = overlay_end (o);
  buffer *b = current_buffer;
  if (!buffer_has_overlays (b))
    return false;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, start, end, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    if (!EQ (node->data, overlay) && node->begin < node->end && node->begin < end
        && node->end > start)
      return true;
  return false;
}

bool
disable_line_numbers_overlay_at_eob (void)
{
  buffer *b = current_buffer;
  if (!buffer_has_overlays (b))
    return false;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, ZV (), ZV (), itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    if (!NILP (overlay_get (node->data, Qdisplay_line_numbers_disable)))
      return true;
  return false;
}

bool
overlay_touches_p (ptrdiff_t pos)
{
  buffer *b = current_buffer;
  if (!buffer_has_overlays (b))
    return false;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, pos - 1, pos + 1, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    if (node->begin == pos || node->end == pos)
      return true;
  return false;
}

// ---- Following edits ----

// Call FN on the current buffer and every live buffer that shares its
// text: each has its own overlays.
template <typename F>
static void
for_each_text_sharer (F fn)
{
  buffer *cb = current_buffer;
  if (cb->indirections == 0)
    {
      fn (cb);
      return;
    }
  buffer *base = cb->base_buffer ? cb->base_buffer : cb;
  fn (base);
  for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
    {
      buffer *b = XBUFFER (XCDR (XCAR (tail)));
      if (b->base_buffer == base && BUFFER_LIVE_P (b))
        fn (b);
    }
}

// Overlays made in no particular order scatter their tree over memory;
// every edit's walk then misses the cache at nearly every node.  Lay the
// tree out again before an edit once enough nodes have come in since the
// last time (making overlays pays nothing for it).  Nobody holds a node
// while text changes.
static void
lay_out_for_edits (itree_tree *tree)
{
  if (tree && itree_relayout_due (tree))
    itree_relayout (
      tree, [] (lisp_value data, itree_node *node, void *) { XOVERLAY (data)->node = node; },
      nullptr);
}

void
adjust_overlays_for_insert (ptrdiff_t pos, ptrdiff_t length, bool before_markers)
{
  for_each_text_sharer ([&] (buffer *b) {
    if (!buffer_has_overlays (b))
      return;
    lay_out_for_edits (b->overlays);
    itree_insert_gap (b->overlays, pos, length, before_markers);
  });
}

void
adjust_overlays_for_delete (ptrdiff_t pos, ptrdiff_t length)
{
  for_each_text_sharer ([&] (buffer *b) {
    if (!buffer_has_overlays (b))
      return;
    lay_out_for_edits (b->overlays);
    // The overlays left empty at POS are gathered by the shift itself and
    // deleted afterwards (pushing leaves the last found first): deleting
    // changes the tree.
    lisp_value doomed = Qnil;
    itree_delete_gap (
      b->overlays, pos, length,
      [] (itree_node *node, void *list) {
        if (!NILP (overlay_get (node->data, Qevaporate)))
          *static_cast<lisp_value *> (list) = Fcons (node->data, *static_cast<lisp_value *> (list));
      },
      &doomed);
    for (; CONSP (doomed); doomed = XCDR (doomed))
      Fdelete_overlay (XCAR (doomed));
  });
}

// ---- Modification hooks ----

static ptrdiff_t last_overlay_modification_hooks_used;

static void
add_overlay_mod_hooklist (lisp_value functions, lisp_value overlay)
{
  ptrdiff_t size = ASIZE (last_overlay_modification_hooks);
  if (size - 1 <= last_overlay_modification_hooks_used)
    last_overlay_modification_hooks
      = larger_vector (last_overlay_modification_hooks, 2, -1);
  ASET (last_overlay_modification_hooks, last_overlay_modification_hooks_used++, functions);
  ASET (last_overlay_modification_hooks, last_overlay_modification_hooks_used++, overlay);
}

void
report_overlay_modification (lisp_value start, lisp_value end, bool after, lisp_value arg1,
                             lisp_value arg2, lisp_value arg3)
{
  bool insertion = after ? (NILP (arg3) || EQ (arg3, make_fixnum (0))) : EQ (start, end);
  if (!after)
    {
      last_overlay_modification_hooks_used = 0;
      if (!buffer_has_overlays (current_buffer))
        return;
      // No overlay here names a hook, and no alias can make another name
      // one: the walk below would find nothing.
      if (!current_buffer->overlays->hooks_possible && NILP (Vchar_property_alias_alist))
        return;
      ptrdiff_t s = XFIXNUM (start), e = XFIXNUM (end);
      // The hook lists are gathered first and run afterwards: the hooks
      // may change the tree.
      itree_iterator it;
      itree_iterator_start (&it, current_buffer->overlays, insertion ? s - 1 : s,
                            insertion ? e + 1 : e, itree_order::ascending);
      while (itree_node *node = itree_iterator_next (&it))
        {
          ptrdiff_t os = node->begin, oe = node->end;
          lisp_value overlay = node->data;
          if (insertion && (os == s || os == e))
            {
              lisp_value prop = overlay_get (overlay, Qinsert_in_front_hooks);
              if (!NILP (prop))
                add_overlay_mod_hooklist (prop, overlay);
            }
          if (insertion && (oe == s || oe == e))
            {
              lisp_value prop = overlay_get (overlay, Qinsert_behind_hooks);
              if (!NILP (prop))
                add_overlay_mod_hooklist (prop, overlay);
            }
          if (os < e && s < oe)
            {
              lisp_value prop = overlay_get (overlay, Qmodification_hooks);
              if (!NILP (prop))
                add_overlay_mod_hooklist (prop, overlay);
            }
        }
    }

  // The hooks may run another change, which refills the shared vector:
  // run from a copy.
  ptrdiff_t n = last_overlay_modification_hooks_used;
  if (n == 0)
    return;
  lisp_value copy = make_vector (n, Qnil);
  for (ptrdiff_t i = 0; i < n; i++)
    ASET (copy, i, AREF (last_overlay_modification_hooks, i));
  for (ptrdiff_t i = 0; i < n; i += 2)
    {
      lisp_value overlay = AREF (copy, i + 1);
      if (XOVERLAY (overlay)->buffer != current_buffer)
        continue;
      for (lisp_value tail = AREF (copy, i); CONSP (tail); tail = XCDR (tail))
        {
          lisp_value flag = after ? Qt : Qnil;
          if (NILP (arg3))
            call4 (XCAR (tail), overlay, flag, arg1, arg2);
          else
            call5 (XCAR (tail), overlay, flag, arg1, arg2, arg3);
        }
    }
}

// ---- Buffers ----

// Call FN on every node of TREE, in order, without touching the tree:
// the walk follows links only (pending offsets stay where they are).
template <typename F>
static void
walk_nodes (itree_tree *tree, F fn)
{
  if (itree_empty_p (tree))
    return;
  itree_node *n = tree->root;
  while (n->left)
    n = n->left;
  while (n)
    {
      itree_node *next;
      if (n->right)
        {
          next = n->right;
          while (next->left)
            next = next->left;
        }
      else
        {
          itree_node *c = n;
          next = c->parent;
          while (next && c == next->right)
            {
              c = next;
              next = next->parent;
            }
        }
      fn (n);
      n = next;
    }
}

void
mark_overlays (itree_tree *tree, void (*visit) (lisp_value))
{
  walk_nodes (tree, [&] (itree_node *n) { visit (n->data); });
}

void
delete_all_overlays (buffer *b)
{
  if (!b->overlays)
    return;
  // Post-order: each node may be unlinked as soon as it is returned.
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, PTRDIFF_MIN, PTRDIFF_MAX, itree_order::post_order);
  while (itree_node *node = itree_iterator_next (&it))
    {
      note_overlay_change (b, node->begin, node->end);
      XOVERLAY (node->data)->buffer = nullptr;
      node->parent = node->left = node->right = nullptr;
    }
  itree_clear (b->overlays);
}

void
copy_overlays (buffer *from, buffer *to)
{
  if (!buffer_has_overlays (from))
    return;
  // Gathered first: making overlays allocates, and the copies go into
  // another tree.
  lisp_value originals = Qnil;
  itree_iterator it;
  itree_iterator_start (&it, from->overlays, PTRDIFF_MIN, PTRDIFF_MAX,
                        itree_order::descending);
  while (itree_node *node = itree_iterator_next (&it))
    originals = Fcons (node->data, originals);
  for (; CONSP (originals); originals = XCDR (originals))
    {
      lisp_overlay *o = XOVERLAY (XCAR (originals));
      lisp_value copy = build_overlay (o->node->front_advance, o->node->rear_advance,
                                       Fcopy_sequence (o->plist));
      add_buffer_overlay (to, XOVERLAY (copy), overlay_start (o), overlay_end (o));
    }
}

void
swap_overlays (buffer *a, buffer *b)
{
  walk_nodes (a->overlays, [&] (itree_node *n) { XOVERLAY (n->data)->buffer = b; });
  walk_nodes (b->overlays, [&] (itree_node *n) { XOVERLAY (n->data)->buffer = a; });
  std::swap (a->overlays, b->overlays);
}

// Bytes of text are continuation bytes of a multibyte form.
static inline bool
continuation_byte (unsigned char c)
{
  return (c & 0xC0) == 0x80;
}

void
set_overlays_multibyte (bool multibyte)
{
  buffer *b = current_buffer;
  if (!buffer_has_overlays (b) || Z () == Z_BYTE ())
    return;
  itree_tree *tree = b->overlays;
  intmax_t n = itree_size (tree);
  std::unique_ptr<itree_node *, void (*) (void *)> nodes (
    static_cast<itree_node **> (xnmalloc (n, sizeof (itree_node *))), xfree);
  intmax_t k = 0;
  itree_iterator it;
  itree_iterator_start (&it, tree, PTRDIFF_MIN, PTRDIFF_MAX, itree_order::ascending);
  while (itree_node *node = itree_iterator_next (&it))
    nodes.get ()[k++] = node;
  eassert (k == n);
  auto to_char = [] (ptrdiff_t bytepos) {
    while (bytepos < Z_BYTE () && continuation_byte (FETCH_BYTE (bytepos)))
      bytepos++;
    return BYTE_TO_CHAR (bytepos);
  };
  for (intmax_t i = 0; i < k; i++)
    {
      itree_node *node = nodes.get ()[i];
      ptrdiff_t begin = itree_node_begin (tree, node), end = itree_node_end (tree, node);
      if (multibyte)
        itree_node_set_region (tree, node, to_char (begin), to_char (end));
      else
        itree_node_set_region (tree, node, CHAR_TO_BYTE (begin), CHAR_TO_BYTE (end));
    }
}

// ---- Primitives ----

DEFUN ("overlayp", Foverlayp, Soverlayp, 1, 1, 0,
       doc: /* Return t if OBJECT is an overlay.  */)
  (lisp_value object)
{
  return OVERLAYP (object) ? Qt : Qnil;
}

// A marker argument must point into B.
static void
check_marker_buffer (lisp_value pos, buffer *b)
{
  if (MARKERP (pos) && XMARKER (pos)->buffer != b)
    signal_error ("Marker points into wrong buffer", pos);
}

// BEG and END (numbers or markers of B) as ordered positions within the
// whole text of B, not only its accessible portion.
static std::pair<ptrdiff_t, ptrdiff_t>
overlay_bounds (lisp_value beg, lisp_value end, buffer *b)
{
  check_marker_buffer (beg, b);
  check_marker_buffer (end, b);
  ptrdiff_t s = fix_position (beg), e = fix_position (end);
  if (e < s)
    std::swap (s, e);
  s = std::clamp (s, ptrdiff_t (1), BUF_Z (b));
  e = std::clamp (e, s, BUF_Z (b));
  return { s, e };
}

DEFUN ("make-overlay", Fmake_overlay, Smake_overlay, 2, 5, 0,
       doc: /* Create a new overlay with range BEG to END in BUFFER and return it.
If omitted, BUFFER defaults to the current buffer.
BEG and END may be integers or markers.
The fourth arg FRONT-ADVANCE, if non-nil, makes the marker
for the front of the overlay advance when text is inserted there
\(which means the text *is not* included in the overlay).
The fifth arg REAR-ADVANCE, if non-nil, makes the marker
for the rear of the overlay advance when text is inserted there
\(which means the text *is* included in the overlay).  */)
  (lisp_value beg, lisp_value end, lisp_value buffer, lisp_value front_advance,
   lisp_value rear_advance)
{
  if (NILP (buffer))
    buffer = Fcurrent_buffer ();
  else
    CHECK_BUFFER (buffer);
  struct buffer *b = XBUFFER (buffer);
  if (!BUFFER_LIVE_P (b))
    error ("Attempt to create overlay in a dead buffer");
  auto [s, e] = overlay_bounds (beg, end, b);
  lisp_value overlay = build_overlay (!NILP (front_advance), !NILP (rear_advance), Qnil);
  add_buffer_overlay (b, XOVERLAY (overlay), s, e);
  return overlay;
}

DEFUN ("move-overlay", Fmove_overlay, Smove_overlay, 3, 4, 0,
       doc: /* Set the endpoints of OVERLAY to BEG and END in BUFFER.
If BUFFER is omitted, leave OVERLAY in the same buffer it inhabits now.
If BUFFER is omitted, and OVERLAY is in no buffer, put it in the current
buffer.  */)
  (lisp_value overlay, lisp_value beg, lisp_value end, lisp_value buffer)
{
  CHECK_OVERLAY (overlay);
  lisp_overlay *o = XOVERLAY (overlay);
  if (NILP (buffer))
    buffer = o->buffer ? make_lisp_buffer (o->buffer) : Fcurrent_buffer ();
  CHECK_BUFFER (buffer);
  struct buffer *b = XBUFFER (buffer);
  if (!BUFFER_LIVE_P (b))
    error ("Attempt to move overlay to a dead buffer");
  auto [s, e] = overlay_bounds (beg, end, b);

  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  struct buffer *old = o->buffer;
  ptrdiff_t old_s = old ? overlay_start (o) : 0, old_e = old ? overlay_end (o) : 0;
  if (old == b)
    itree_node_set_region (b->overlays, o->node, s, e);
  else
    {
      if (old)
        {
          itree_remove (old->overlays, o->node);
          o->buffer = nullptr;
        }
      add_buffer_overlay (b, o, s, e);
    }

  if (old != b)
    {
      if (old)
        note_overlay_change (old, old_s, old_e);
      note_overlay_change (b, s, e);
    }
  else if (old_s == s)
    note_overlay_change (b, old_e, e);
  else if (old_e == e)
    note_overlay_change (b, old_s, s);
  else
    note_overlay_change (b, std::min (old_s, s), std::max (old_e, e));

  if (s == e && !NILP (overlay_get (overlay, Qevaporate)))
    drop_overlay (o);
  return unbind_to (count, overlay);
}

DEFUN ("delete-overlay", Fdelete_overlay, Sdelete_overlay, 1, 1, 0,
       doc: /* Delete the overlay OVERLAY from its buffer.  */)
  (lisp_value overlay)
{
  CHECK_OVERLAY (overlay);
  lisp_overlay *o = XOVERLAY (overlay);
  struct buffer *b = o->buffer;
  if (!b)
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qinhibit_quit, Qt);
  drop_overlay (o);
  // Redisplay cannot patch around strings that vanished.
  if (!NILP (overlay_get (overlay, Qbefore_string))
      || !NILP (overlay_get (overlay, Qafter_string)))
    b->prevent_redisplay_optimizations_p = true;
  return unbind_to (count, Qnil);
}

DEFUN ("delete-all-overlays", Fdelete_all_overlays, Sdelete_all_overlays, 0, 1, 0,
       doc: /* Delete all overlays of BUFFER.
BUFFER omitted or nil means delete all overlays of the current buffer.  */)
  (lisp_value buffer)
{
  if (NILP (buffer))
    buffer = Fcurrent_buffer ();
  CHECK_BUFFER (buffer);
  delete_all_overlays (XBUFFER (buffer));
  return Qnil;
}

DEFUN ("overlay-start", Foverlay_start, Soverlay_start, 1, 1, 0,
       doc: /* Return the position at which OVERLAY starts.  */)
  (lisp_value overlay)
{
  CHECK_OVERLAY (overlay);
  lisp_overlay *o = XOVERLAY (overlay);
  return o->buffer ? make_fixnum (overlay_start (o)) : Qnil;
}

DEFUN ("overlay-end", Foverlay_end, Soverlay_end, 1, 1, 0,
       doc: /* Return the position at which OVERLAY ends.  */)
  (lisp_value overlay)
{
  CHECK_OVERLAY (overlay);
  lisp_overlay *o = XOVERLAY (overlay);
  return o->buffer ? make_fixnum (overlay_end (o)) : Qnil;
}

DEFUN ("overlay-buffer", Foverlay_buffer, Soverlay_buffer, 1, 1, 0,
       doc: /* Return the buffer OVERLAY belongs to.
Return nil if OVERLAY has been deleted.  */)
  (lisp_value overlay)
{
  CHECK_OVERLAY (overlay);
  lisp_overlay *o = XOVERLAY (overlay);
  return o->buffer ? make_lisp_buffer (o->buffer) : Qnil;
}

DEFUN ("overlay-properties", Foverlay_properties, Soverlay_properties, 1, 1, 0,
       doc: /* Return a list of the properties on OVERLAY.
This is a copy of OVERLAY's plist; modifying its conses has no effect on
OVERLAY.  */)
  (lisp_value overlay)
{
  CHECK_OVERLAY (overlay);
  return Fcopy_sequence (XOVERLAY (overlay)->plist);
}

// The overlays found by COLLECT into a vector, as a list in that order.
template <typename F>
static lisp_value
overlay_query_list (F collect, bool sorted, lisp_value window)
{
  overlay_vec v (10);
  ptrdiff_t n = collect (&v.v, &v.len);
  if (sorted)
    n = sort_overlays (v.v, n, window);
  return Flist (n, v.v);
}

DEFUN ("overlays-at", Foverlays_at, Soverlays_at, 1, 2, 0,
       doc: /* Return a list of the overlays that contain the character at POS.
If SORTED is non-nil, then sort them in decreasing order of priority,
and isolate the overlays that are specific to the window SORTED.  */)
  (lisp_value pos, lisp_value sorted)
{
  ptrdiff_t p = fix_position (pos);
  if (!buffer_has_overlays (current_buffer))
    return Qnil;
  lisp_value list = overlay_query_list (
    [&] (lisp_value **vec, ptrdiff_t *len) {
      return overlays_at (p, true, vec, len, nullptr);
    },
    !NILP (sorted), windowp (sorted) ? sorted : Qnil);
  return NILP (sorted) ? list : Fnreverse (list);
}

DEFUN ("overlays-in", Foverlays_in, Soverlays_in, 2, 2, 0,
       doc: /* Return a list of the overlays that overlap the region BEG ... END.
Overlap means that at least one character is contained within the overlay
and also contained within the specified region; however, empty overlays
are included in the result if they are located at BEG, strictly between
BEG and END, or at END provided END denotes the position at the end of
the accessible part of the buffer.  */)
  (lisp_value beg, lisp_value end)
{
  ptrdiff_t b = fix_position (beg), e = fix_position (end);
  if (!buffer_has_overlays (current_buffer))
    return Qnil;
  return overlay_query_list (
    [&] (lisp_value **vec, ptrdiff_t *len) {
      return overlays_in (b, e, true, vec, len, true, false, nullptr);
    },
    false, Qnil);
}

DEFUN ("next-overlay-change", Fnext_overlay_change, Snext_overlay_change, 1, 1, 0,
       doc: /* Return the next position after POS where an overlay starts or ends.
If there are no overlay boundaries from POS to (point-max),
the value is (point-max).  */)
  (lisp_value pos)
{
  return make_fixnum (next_overlay_change (fix_position (pos)));
}

DEFUN ("previous-overlay-change", Fprevious_overlay_change, Sprevious_overlay_change, 1, 1, 0,
       doc: /* Return the previous position before POS where an overlay starts or ends.
If there are no overlay boundaries from (point-min) to POS,
the value is (point-min).  */)
  (lisp_value pos)
{
  return make_fixnum (previous_overlay_change (fix_position (pos)));
}

DEFUN ("overlay-lists", Foverlay_lists, Soverlay_lists, 0, 0, 0,
       doc: /* Return a list giving all the overlays of the current buffer.
The value is a list whose car is a list of the overlays in increasing
order of their start, and whose cdr is nil.  */)
  (void)
{
  buffer *b = current_buffer;
  if (!buffer_has_overlays (b))
    return list1 (Qnil);
  lisp_value list = Qnil;
  itree_iterator it;
  itree_iterator_start (&it, b->overlays, 1, BUF_Z (b), itree_order::descending);
  while (itree_node *node = itree_iterator_next (&it))
    list = Fcons (node->data, list);
  return list1 (list);
}

DEFUN ("overlay-recenter", Foverlay_recenter, Soverlay_recenter, 1, 1, 0,
       doc: /* Recenter the overlays of the current buffer around position POS.
The overlay tree needs no recentering: this only checks POS.  */)
  (lisp_value pos)
{
  fix_position (pos);
  return Qnil;
}

DEFUN ("overlay-get", Foverlay_get, Soverlay_get, 2, 2, 0,
       doc: /* Get the property of overlay OVERLAY with property name PROP.  */)
  (lisp_value overlay, lisp_value prop)
{
  CHECK_OVERLAY (overlay);
  return overlay_get (overlay, prop);
}

DEFUN ("overlay-put", Foverlay_put, Soverlay_put, 3, 3, 0,
       doc: /* Set one property of overlay OVERLAY: give property PROP value VALUE.
VALUE will be returned.  */)
  (lisp_value overlay, lisp_value prop, lisp_value value)
{
  CHECK_OVERLAY (overlay);
  lisp_overlay *o = XOVERLAY (overlay);
  bool changed = false, found = false;
  for (lisp_value tail = o->plist; CONSP (tail) && CONSP (XCDR (tail));
       tail = XCDR (XCDR (tail)))
    if (EQ (XCAR (tail), prop))
      {
        changed = !EQ (XCAR (XCDR (tail)), value);
        XSETCAR (XCDR (tail), value);
        found = true;
        break;
      }
  if (!found)
    {
      changed = !NILP (value);
      o->plist = Fcons (prop, Fcons (value, o->plist));
    }
  if (o->buffer)
    {
      if (hook_property_p (prop))
        o->buffer->overlays->hooks_possible = true;
      ptrdiff_t s = overlay_start (o), e = overlay_end (o);
      if (changed)
        note_overlay_change (o->buffer, s, e);
      if (EQ (prop, Qevaporate) && !NILP (value) && s == e)
        Fdelete_overlay (overlay);
    }
  return value;
}
