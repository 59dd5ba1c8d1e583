// Face merging: face references (names, colour conses, property lists,
// filtered references and lists of them) laid over an attribute array,
// inheritance with its cycle guard, relative heights, and the inherited
// value of one attribute.

#include <algorithm>
#include <iterator>
#include <vector>

#include "faces_fonts/font.h"
#include "faces_fonts/xfaces.h"
#include "faces_fonts/face.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"

// Nested merges deeper than this fail as a cycle does: a long chain of
// `:inherit' would otherwise exhaust the native stack.
constexpr int MAX_MERGE_DEPTH = 1000;
static thread_local int merge_depth;
// Set when a merge went too deep, until the outermost merge starts
// again: the levels it fails through log nothing more, since printing
// each level's nested reference would cost time quadratic in the depth.
static thread_local bool merge_too_deep;

namespace {
// Counts one level of nested merging for as long as it lives.
struct merge_depth_guard
{
  merge_depth_guard () { merge_depth++; }
  ~merge_depth_guard () { merge_depth--; }
  merge_depth_guard (const merge_depth_guard &) = delete;
  merge_depth_guard &operator= (const merge_depth_guard &) = delete;
};
}

static bool
unspecified_or_nil_p (lisp_value v)
{
  return NILP (v) || EQ (v, Qunspecified);
}

static bool
keyword_symbol_p (lisp_value x)
{
  if (!SYMBOLP (x))
    return false;
  lisp_value name = SYMBOL_NAME (x);
  return SBYTES (name) > 0 && SREF (name, 0) == ':';
}

static bool
proper_list_of_3_p (lisp_value x)
{
  return CONSP (x) && CONSP (XCDR (x)) && CONSP (XCDR (XCDR (x)))
         && NILP (XCDR (XCDR (XCDR (x))));
}

// ---- Heights ----

lisp_value
merge_face_heights (lisp_value from, lisp_value to, lisp_value invalid)
{
  if (FIXNUMP (from))
    return from;
  if (FLOATP (from))
    {
      if (FIXNUMP (to))
        {
          double h = XFLOAT_DATA (from) * double (XFIXNUM (to));
          // A product out of the fixnum range is no height.
          if (!(h > double (MOST_NEGATIVE_FIXNUM) && h < double (MOST_POSITIVE_FIXNUM)))
            return invalid;
          return make_fixnum (intmax_t (h));
        }
      if (FLOATP (to))
        return make_float (XFLOAT_DATA (from) * XFLOAT_DATA (to));
      if (EQ (to, Qunspecified))
        return from;
      return invalid;
    }
  if (FUNCTIONP (from))
    {
      lisp_value args[2] = { from, to };
      lisp_value result = safe_funcall (2, args);
      if (FIXNUMP (to) && !FIXNUMP (result))
        return invalid;
      return result;
    }
  return invalid;
}

// ---- Named faces and remapping ----

// The `face-remapping-alist' entry that applies to the resolved face
// SYMBOL, or nil.  A face whose remapping is being merged already (one
// remapped to a list naming itself) stands for its own definition.
static lisp_value
applicable_remap (lisp_value symbol, const named_merge_point *chain)
{
  if (NILP (Vface_remapping_alist) || !SYMBOLP (symbol))
    return Qnil;
  lisp_value remap = Fassq (symbol, Vface_remapping_alist);
  if (!CONSP (remap))
    return Qnil;
  for (const named_merge_point *p = chain; p; p = p->prev)
    if (EQ (p->face_name, symbol) && p->kind == named_merge_point::REMAP)
      return Qnil;
  return remap;
}

// ATTRS := the replacement in REMAP, the entry of SYMBOL, merged over
// nothing.
static bool
merge_remap (struct window *w, struct frame *f, lisp_value symbol, lisp_value remap,
             lisp_value attrs[LFACE_VECTOR_SIZE], bool signal_p,
             const named_merge_point *chain)
{
  named_merge_point link { symbol, named_merge_point::REMAP, chain };
  attrs[0] = Qface;
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    attrs[i] = Qunspecified;
  return merge_face_ref (w, f, XCDR (remap), attrs, signal_p, &link, 0);
}

bool
get_lface_attributes (struct window *w, struct frame *f, lisp_value name,
                      lisp_value attrs[LFACE_VECTOR_SIZE], bool signal_p,
                      const named_merge_point *chain)
{
  lisp_value symbol = resolve_face_name (name, signal_p);
  lisp_value remap = applicable_remap (symbol, chain);
  if (!NILP (remap))
    return merge_remap (w, f, symbol, remap, attrs, signal_p, chain);
  return get_lface_attributes_no_remap (f, symbol, attrs, signal_p);
}

// SEEN holds the faces already read, through every level of lists of
// parents: meeting one again means the parents form a cycle, and the
// attribute stays unspecified.
static lisp_value
inherited_attr (struct window *w, struct frame *f, const lisp_value attrs[LFACE_VECTOR_SIZE],
                int idx, const named_merge_point *chain, std::vector<lisp_value> &seen)
{
  lisp_value copy[LFACE_VECTOR_SIZE];
  std::copy (attrs, attrs + LFACE_VECTOR_SIZE, copy);
  auto load = [&] (lisp_value parent) {
    for (lisp_value s : seen)
      if (EQ (s, parent))
        return false;
    seen.push_back (parent);
    return get_lface_attributes (w, f, parent, copy, false, chain);
  };

  lisp_value value = attrs[idx];
  while (EQ (value, Qunspecified) && !unspecified_or_nil_p (copy[LFACE_INHERIT_INDEX]))
    {
      lisp_value parents = copy[LFACE_INHERIT_INDEX];
      if (CONSP (parents))
        {
          for (lisp_value tail = parents; CONSP (tail); tail = XCDR (tail))
            {
              if (!load (XCAR (tail)))
                return Qunspecified;
              // The parent's own value, or one of its ancestors'.
              lisp_value v = copy[idx];
              if (EQ (v, Qunspecified) && !unspecified_or_nil_p (copy[LFACE_INHERIT_INDEX]))
                {
                  lisp_value sub[LFACE_VECTOR_SIZE];
                  std::copy (copy, copy + LFACE_VECTOR_SIZE, sub);
                  v = inherited_attr (w, f, sub, idx, chain, seen);
                }
              value = v;
              if (!EQ (value, Qunspecified))
                break;
            }
          if (!EQ (value, Qunspecified))
            break;
        }
      else
        {
          if (!load (parents))
            return Qunspecified;
          value = copy[idx];
        }
    }
  return value;
}

lisp_value
face_inherited_attr (struct window *w, struct frame *f,
                     const lisp_value attrs[LFACE_VECTOR_SIZE], int idx,
                     const named_merge_point *chain)
{
  std::vector<lisp_value> seen;
  return inherited_attr (w, f, attrs, idx, chain, seen);
}

static void merge_slots (struct window *w, struct frame *f, const lisp_value *from,
                         lisp_value *to, const named_merge_point *chain,
                         struct frame *reset_frame);

// Slot I of FROM, where `reset' stands for the default face of
// RESET_FRAME (when given).  A frame that has no realized faces yet
// (batch runs realize none) gets them here.
static lisp_value
slot_value (const lisp_value *from, int i, struct frame *reset_frame)
{
  lisp_value v = from[i];
  if (reset_frame && EQ (v, Qreset))
    if (face *dflt = frame_default_face (reset_frame))
      v = dflt->attributes[i];
  return v;
}

bool
merge_named_face (struct window *w, struct frame *f, lisp_value face_name,
                  lisp_value *to, const named_merge_point *chain, int attr_filter)
{
  for (const named_merge_point *p = chain; p; p = p->prev)
    if (EQ (p->face_name, face_name))
      {
        if (p->kind == named_merge_point::NORMAL)
          return false;
        break;
      }

  named_merge_point link { face_name, named_merge_point::NORMAL, chain };
  // The definition's own slots are read in place: merging never writes
  // them, and the vector neither moves nor dies while this frame points
  // into it.  Only a remapped face is merged into a scratch array first.
  lisp_value scratch[LFACE_VECTOR_SIZE];
  const lisp_value *from;
  lisp_value symbol;
  lisp_value remap = Qnil;
  if (!NILP (Vface_remapping_alist))
    {
      symbol = resolve_face_name (face_name, false);
      remap = applicable_remap (symbol, &link);
    }
  if (!NILP (remap))
    {
      if (!merge_remap (w, f, symbol, remap, scratch, false, &link))
        return false;
      from = scratch;
    }
  else
    {
      lisp_value lface = NILP (Vface_remapping_alist) ? lookup_lface_by_name (f, face_name, &symbol)
                                                      : lookup_lface (f, symbol);
      if (NILP (lface))
        return false;
      from = XVECTOR (lface)->contents;
    }
  // `reset' stands for the frame's default face, except in the default
  // face itself.
  struct frame *reset_frame = f && !EQ (face_name, Qdefault) ? f : nullptr;

  if (attr_filter == 0)
    {
      merge_slots (w, f, from, to, &link, reset_frame);
      return true;
    }

  // The filter reads the face with its resets in place.
  lisp_value own[LFACE_VECTOR_SIZE];
  own[0] = from[0];
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    own[i] = slot_value (from, i, reset_frame);
  bool merge = !unspecified_or_nil_p (own[attr_filter]);
  if (!merge && !unspecified_or_nil_p (own[LFACE_INHERIT_INDEX]))
    merge = !unspecified_or_nil_p (face_inherited_attr (w, f, own, attr_filter, &link));
  if (merge)
    merge_slots (w, f, own, to, &link, nullptr);
  return true;
}

// ---- Arrays ----

// The font property each of the slots 1 to 6 pins.
static int
font_prop_of_slot (int slot)
{
  switch (slot)
    {
    case LFACE_FAMILY_INDEX: return FONT_FAMILY_INDEX;
    case LFACE_FOUNDRY_INDEX: return FONT_FOUNDRY_INDEX;
    case LFACE_SWIDTH_INDEX: return FONT_WIDTH_INDEX;
    case LFACE_HEIGHT_INDEX: return FONT_SIZE_INDEX;
    case LFACE_WEIGHT_INDEX: return FONT_WEIGHT_INDEX;
    case LFACE_SLANT_INDEX: return FONT_SLANT_INDEX;
    default: return -1;
    }
}

// Merge FROM into TO, FROM's parents first; with RESET_FRAME, a slot of
// FROM holding `reset' stands for that slot of the frame's default face.
// FROM may be a face definition's own slots: it is only read.
static void
merge_slots (struct window *w, struct frame *f, const lisp_value *from, lisp_value *to,
             const named_merge_point *chain, struct frame *reset_frame)
{
  lisp_value inherit = slot_value (from, LFACE_INHERIT_INDEX, reset_frame);
  if (!unspecified_or_nil_p (inherit))
    merge_face_ref (w, f, inherit, to, false, chain, 0);

  lisp_value font = Qnil;
  lisp_value from_font = slot_value (from, LFACE_FONT_INDEX, reset_frame);
  if (FONT_SPEC_P (from_font))
    {
      if (EQ (to[LFACE_FONT_INDEX], Qunspecified) || !FONTP (to[LFACE_FONT_INDEX]))
        font = copy_font_spec (from_font);
      else
        font = merge_font_spec (from_font, to[LFACE_FONT_INDEX]);
      to[LFACE_FONT_INDEX] = font;
    }

  // The loop below never stores a font, so whether TO holds one that a
  // new value must clear is known once.
  bool to_has_font = FONTP (to[LFACE_FONT_INDEX]);
  // Unrolled: most slots are unspecified, and each then costs one test.
#pragma GCC unroll 32
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    {
      if (i == LFACE_FONT_INDEX || i == LFACE_INHERIT_INDEX || BASE_EQ (from[i], Qunspecified))
        continue;
      lisp_value v = slot_value (from, i, reset_frame);
      if (EQ (v, Qunspecified))
        continue;
      if (i == LFACE_HEIGHT_INDEX && !FIXNUMP (v))
        {
          to[i] = merge_face_heights (v, to[i], to[i]);
          if (to_has_font)
            font_clear_prop (to, FONT_SIZE_INDEX);
        }
      else if (!EQ (to[i], v))
        {
          to[i] = v;
          int prop = font_prop_of_slot (i);
          if (prop >= 0 && to_has_font)
            font_clear_prop (to, prop);
        }
    }

  if (!NILP (font))
    {
      // What the font pins overrides the separate attributes.
      if (!NILP (AREF (font, FONT_FOUNDRY_INDEX)))
        to[LFACE_FOUNDRY_INDEX] = SYMBOL_NAME (AREF (font, FONT_FOUNDRY_INDEX));
      if (!NILP (AREF (font, FONT_FAMILY_INDEX)))
        to[LFACE_FAMILY_INDEX] = SYMBOL_NAME (AREF (font, FONT_FAMILY_INDEX));
      if (!NILP (AREF (font, FONT_WEIGHT_INDEX)))
        to[LFACE_WEIGHT_INDEX] = font_style_symbolic (font, FONT_WEIGHT_INDEX, true);
      if (!NILP (AREF (font, FONT_SLANT_INDEX)))
        to[LFACE_SLANT_INDEX] = font_style_symbolic (font, FONT_SLANT_INDEX, true);
      if (!NILP (AREF (font, FONT_WIDTH_INDEX)))
        to[LFACE_SWIDTH_INDEX] = font_style_symbolic (font, FONT_WIDTH_INDEX, true);
      lisp_value adstyle = AREF (font, FONT_ADSTYLE_INDEX);
      if (!NILP (adstyle))
        {
          lisp_value held = to[LFACE_FONT_INDEX];
          lisp_value copy = FONTP (held) ? copy_font_spec (held) : font_make_spec ();
          ASET (copy, FONT_ADSTYLE_INDEX, adstyle);
          to[LFACE_FONT_INDEX] = copy;
        }
      ASET (font, FONT_SIZE_INDEX, Qnil);
    }

  to[LFACE_INHERIT_INDEX] = Qnil;
}

void
merge_face_vectors (struct window *w, struct frame *f, const lisp_value *from,
                    lisp_value *to, const named_merge_point *chain)
{
  merge_slots (w, f, from, to, chain, nullptr);
}

// ---- References ----

// Whether FILTER, the second element of a filtered reference, matches in
// W; *VALID is false when the filter has no meaning.
static bool
face_filter_matches (struct window *w, lisp_value filter, bool *valid)
{
  *valid = true;
  if (NILP (filter) || face_filters_always_match)
    return true;
  if (!CONSP (filter) || !EQ (XCAR (filter), QCwindow) || !proper_list_of_3_p (filter))
    {
      *valid = false;
      return false;
    }
  if (!w)
    return false;
  lisp_value parameter = XCAR (XCDR (filter));
  lisp_value value = XCAR (XCDR (XCDR (filter)));
  lisp_value found = Fassq (parameter, w->parameters);
  return CONSP (found) && EQ (XCDR (found), value);
}

// Whether VALUE may go into slot IDX by a property list; for `:height'
// *VALUE becomes the combination with the target's height.
static bool
plist_value_ok (int idx, lisp_value *value, const lisp_value *to)
{
  lisp_value v = *value;
  switch (idx)
    {
    case LFACE_FAMILY_INDEX:
    case LFACE_FOUNDRY_INDEX:
    case LFACE_FOREGROUND_INDEX:
    case LFACE_DISTANT_FOREGROUND_INDEX:
    case LFACE_BACKGROUND_INDEX:
      return STRINGP (v);
    case LFACE_HEIGHT_INDEX:
      *value = merge_face_heights (v, to[LFACE_HEIGHT_INDEX], Qnil);
      return !NILP (*value);
    case LFACE_WEIGHT_INDEX:
      return SYMBOLP (v) && font_style_to_value (FONT_WEIGHT_INDEX, v, false) >= 0;
    case LFACE_SLANT_INDEX:
      return SYMBOLP (v) && font_style_to_value (FONT_SLANT_INDEX, v, false) >= 0;
    case LFACE_SWIDTH_INDEX:
      return SYMBOLP (v) && font_style_to_value (FONT_WIDTH_INDEX, v, false) >= 0;
    case LFACE_UNDERLINE_INDEX:
      return EQ (v, Qt) || NILP (v) || STRINGP (v) || CONSP (v);
    case LFACE_OVERLINE_INDEX:
    case LFACE_STRIKE_THROUGH_INDEX:
      return EQ (v, Qt) || NILP (v) || STRINGP (v);
    case LFACE_BOX_INDEX:
      if (EQ (v, Qt))
        *value = make_fixnum (1);
      return EQ (v, Qt) || (FIXNUMP (v) && XFIXNUM (v) != 0) || STRINGP (v) || CONSP (v)
             || NILP (v);
    case LFACE_INVERSE_INDEX:
    case LFACE_EXTEND_INDEX:
      return EQ (v, Qt) || NILP (v);
    case LFACE_STIPPLE_INDEX:
      return NILP (v) || !NILP (Fbitmap_spec_p (v));
    case LFACE_FONT_INDEX:
      return FONTP (v);
    default:
      return false;
    }
}

// The slot that KEY sets in a property list, or 0 when it sets none
// (`:inherit' merges and `:fontset' is not merged).
static int
plist_slot (lisp_value key)
{
  // Most keys are attribute keywords: a small table by a few bits of the
  // key finds each (one that shares its entry with another is searched
  // for), made on first use since the keywords' addresses are only known
  // once the run started.
  constexpr int SLOT_HASH_BITS = 6;
  static int8_t slot_by_hash[1 << SLOT_HASH_BITS];
  static bool slot_by_hash_ready;
  auto hash = [] (lisp_value k) {
    return (uintptr_t (XLI (k)) >> 3) & ((1 << SLOT_HASH_BITS) - 1);
  };
  if (!slot_by_hash_ready)
    {
      for (int i = LFACE_VECTOR_SIZE - 1; i >= 1; i--)
        slot_by_hash[hash (face_attr_sym[i])] = int8_t (i);
      slot_by_hash_ready = true;
    }
  int idx = slot_by_hash[hash (key)];
  if (!BASE_EQ (key, face_attr_sym[idx]))
    idx = 0;
  for (int i = 1; i < LFACE_VECTOR_SIZE && idx == 0; i++)
    if (BASE_EQ (key, face_attr_sym[i]))
      {
        idx = i;
        break;
      }
  if (idx == 0 && symbols_with_pos_enabled)
    for (int i = 1; i < LFACE_VECTOR_SIZE && idx == 0; i++)
      if (EQ (key, face_attr_sym[i]))
        idx = i;
  return idx == LFACE_INHERIT_INDEX || idx == LFACE_FONTSET_INDEX ? 0 : idx;
}

// Merge the property list PLIST into TO.
static bool
merge_face_plist (struct window *w, struct frame *f, lisp_value plist, lisp_value *to,
                  bool err_msgs, const named_merge_point *chain, int attr_filter)
{
  if (attr_filter != 0)
    {
      bool filter_seen = false;
      lisp_value inherit = Qnil;
      for (lisp_value tail = plist; CONSP (tail) && CONSP (XCDR (tail));
           tail = XCDR (XCDR (tail)))
        {
          lisp_value key = XCAR (tail), value = XCAR (XCDR (tail));
          if (EQ (key, face_attr_sym[attr_filter]))
            {
              filter_seen = true;
              if (NILP (value))
                return true;
            }
          else if (EQ (key, QCinherit))
            inherit = value;
        }
      if (!filter_seen)
        {
          if (NILP (inherit))
            return true;
          lisp_value scratch[LFACE_VECTOR_SIZE];
          scratch[0] = Qface;
          for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
            scratch[i] = Qunspecified;
          if (!merge_face_ref (w, f, inherit, scratch, err_msgs, chain, 0))
            {
              if (!merge_too_deep)
                add_to_log ("Invalid face attribute %S %S", QCinherit, inherit);
              return false;
            }
          if (unspecified_or_nil_p (scratch[attr_filter]))
            return true;
        }
    }

  bool ok = true;
  for (lisp_value tail = plist; CONSP (tail) && CONSP (XCDR (tail)); tail = XCDR (XCDR (tail)))
    {
      lisp_value key = XCAR (tail), value = XCAR (XCDR (tail));
      if (EQ (value, Qunspecified))
        continue;
      bool accepted;
      if (EQ (key, QCinherit))
        accepted = merge_face_ref (w, f, value, to, err_msgs, chain, 0);
      else
        {
          int idx = plist_slot (key);
          lisp_value v = value;
          accepted = idx != 0 && plist_value_ok (idx, &v, to);
          if (accepted)
            {
              to[idx] = v;
              int prop = font_prop_of_slot (idx);
              if (prop >= 0 && FONTP (to[LFACE_FONT_INDEX]))
                font_clear_prop (to, prop);
            }
        }
      if (!accepted)
        {
          if (!(EQ (key, QCinherit) && merge_too_deep))
            add_to_log ("Invalid face attribute %S %S", key, value);
          ok = false;
        }
    }
  return ok;
}

// Whether a list whose first element is X is a reference of its own
// form rather than a list of references.
static bool
special_ref_head_p (lisp_value x)
{
  return EQ (x, QCfiltered) || EQ (x, Qforeground_color) || EQ (x, Qbackground_color)
         || keyword_symbol_p (x);
}

// A reference by name: merge the face, and log a name that gives none.
static bool
merge_name_ref (struct window *w, struct frame *f, lisp_value face_ref, lisp_value *to,
                bool err_msgs, const named_merge_point *chain, int attr_filter)
{
  bool ok = merge_named_face (w, f, face_ref, to, chain, attr_filter);
  if (!ok && err_msgs && !merge_too_deep)
    add_to_log ("Invalid face reference: %s", face_ref);
  return ok;
}

// Every reference but a bare face name.  Kept out of line so that the
// common case, a name, calls through a small frame.
[[gnu::noinline]] static bool
merge_compound_ref (struct window *w, struct frame *f, lisp_value face_ref, lisp_value *to,
                    bool err_msgs, const named_merge_point *chain, int attr_filter)
{
  while (CONSP (face_ref) && EQ (XCAR (face_ref), QCfiltered))
    {
      if (!proper_list_of_3_p (face_ref))
        {
          if (err_msgs)
            add_to_log ("Invalid face ref %S", face_ref);
          return false;
        }
      lisp_value filter = XCAR (XCDR (face_ref));
      bool valid;
      bool matches = face_filter_matches (w, filter, &valid);
      if (!valid)
        {
          if (err_msgs)
            add_to_log ("Invalid face filter %S", filter);
          return false;
        }
      face_ref = matches ? XCAR (XCDR (XCDR (face_ref))) : Qnil;
    }

  if (NILP (face_ref))
    return true;
  if (!CONSP (face_ref))
    return merge_name_ref (w, f, face_ref, to, err_msgs, chain, attr_filter);

  lisp_value first = XCAR (face_ref);
  if (EQ (first, Qforeground_color) || EQ (first, Qbackground_color))
    {
      lisp_value color = XCDR (face_ref);
      if (!STRINGP (color))
        {
          if (err_msgs)
            add_to_log ("Invalid face color %S", color);
          return false;
        }
      to[EQ (first, Qforeground_color) ? LFACE_FOREGROUND_INDEX : LFACE_BACKGROUND_INDEX] = color;
      return true;
    }
  if (keyword_symbol_p (first))
    return merge_face_plist (w, f, face_ref, to, err_msgs, chain, attr_filter);

  // Earlier references win, so the rest of the list is merged first.  A
  // loop rather than recursion on the tail, so that a long list uses no
  // stack; a tail that is a reference of another form (a property list, a
  // colour, a filter, a name) is merged as one.
  // Short lists, the usual ones, are kept on the stack.
  lisp_value local[8];
  std::vector<lisp_value> more;
  ptrdiff_t n = 0;
  lisp_value tail = face_ref;
  for (; CONSP (tail) && !special_ref_head_p (XCAR (tail)); tail = XCDR (tail), n++)
    {
      if (n < ptrdiff_t (std::size (local)))
        local[n] = XCAR (tail);
      else
        more.push_back (XCAR (tail));
    }
  bool ok = true;
  if (!NILP (tail))
    ok = merge_face_ref (w, f, tail, to, err_msgs, chain, attr_filter);
  for (ptrdiff_t i = n - 1; i >= 0; i--)
    {
      ptrdiff_t nlocal = std::size (local);
      lisp_value ref = i < nlocal ? local[i] : more[i - nlocal];
      if (!merge_face_ref (w, f, ref, to, err_msgs, chain, attr_filter))
        ok = false;
    }
  return ok;
}

bool
merge_face_ref (struct window *w, struct frame *f, lisp_value face_ref, lisp_value *to,
                bool err_msgs, const named_merge_point *chain, int attr_filter)
{
  if (merge_depth == 0)
    merge_too_deep = false;
  if (merge_depth >= MAX_MERGE_DEPTH)
    {
      merge_too_deep = true;
      return false;
    }
  merge_depth_guard guard;
  if (BARE_SYMBOL_P (face_ref) && !NILP (face_ref))
    return merge_name_ref (w, f, face_ref, to, err_msgs, chain, attr_filter);
  return merge_compound_ref (w, f, face_ref, to, err_msgs, chain, attr_filter);
}

// ---- Lisp primitives ----

DEFUN ("merge-face-attribute", Fmerge_face_attribute, Smerge_face_attribute, 3, 3, 0,
       doc: /* VALUE1 of face attribute ATTRIBUTE merged over VALUE2.
An unspecified VALUE1 gives VALUE2; a relative `:height' is combined
with VALUE2.  */)
  (lisp_value attribute, lisp_value value1, lisp_value value2)
{
  if (EQ (value1, Qunspecified) || EQ (value1, QCignore_defface))
    return value2;
  if (EQ (attribute, QCheight))
    return merge_face_heights (value1, value2, value1);
  return value1;
}

DEFUN ("face-attribute-relative-p", Fface_attribute_relative_p, Sface_attribute_relative_p,
       2, 2, 0,
       doc: /* t when VALUE of face attribute ATTRIBUTE depends on what it is merged over.  */)
  (lisp_value attribute, lisp_value value)
{
  if (EQ (value, Qunspecified) || EQ (value, QCignore_defface))
    return Qt;
  return EQ (attribute, QCheight) && !FIXNUMP (value) ? Qt : Qnil;
}

DEFUN ("face-attributes-as-vector", Fface_attributes_as_vector, Sface_attributes_as_vector,
       1, 1, 0,
       doc: /* A fresh attribute vector with the face reference PLIST merged into it.
Bad parts of PLIST are reported in the message log.  */)
  (lisp_value plist)
{
  // Merged straight into the fresh vector: no Lisp code can reach it
  // before it is returned, and vectors do not move.
  lisp_value v = make_vector (LFACE_VECTOR_SIZE, Qunspecified);
  merge_face_ref (nullptr, XFRAME (selected_frame), plist, XVECTOR (v)->contents, true,
                  nullptr, 0);
  return v;
}

void
defsubr_xfaces_merge (void)
{
  DEFSYM (QCfiltered, ":filtered");
  DEFSYM (QCwindow, ":window");
  DEFSYM (Qface_remapping_alist, "face-remapping-alist");

  defsubr (&Smerge_face_attribute);
  defsubr (&Sface_attribute_relative_p);
  defsubr (&Sface_attributes_as_vector);

  DEFVAR_LISP ("face-remapping-alist", Vface_remapping_alist,
               doc: /* Faces to use in place of others in this buffer.
Each element is (FACE . REPLACEMENT), REPLACEMENT a face reference.  */);
  Vface_remapping_alist = Qnil;
  Fmake_variable_buffer_local (Qface_remapping_alist);
  DEFVAR_BOOL ("face-filters-always-match", face_filters_always_match,
               doc: /* Non-nil: every `:filtered' face reference matches.  */);
}
