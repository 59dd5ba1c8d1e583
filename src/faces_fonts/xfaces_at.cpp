// Faces at positions: the face of a run of buffer text (text property
// plus overlays, by priority), of overlay-string and Lisp-string text, and
// of one character with a face property; each answer comes with the
// position where it may next change.

#include "faces_fonts/face.h"

#include <algorithm>

#include "buffers/overlay.h"
#include "lisp_library/fns.h"

// Room for the overlays at a position before a larger vector is needed.
constexpr ptrdiff_t OVERLAYS_ON_STACK = 40;

// The face W starts from: the default face, or its remapping.
static int
window_default_face_id (struct window *w, struct frame *f)
{
  return lookup_basic_face (w, f, DEFAULT_FACE_ID);
}

// The base face of a lookup on F: BASE_FACE_ID when it names a realized
// face, else W's default face; a cache emptied under us gets its basic
// faces again first.
static face *
base_face_for (struct window *w, struct frame *f, int base_face_id)
{
  int id = base_face_id >= 0 ? base_face_id : window_default_face_id (w, f);
  face *base = FACE_FROM_ID_OR_NULL (f, id);
  if (base)
    return base;
  face_cache *c = FRAME_FACE_CACHE (f);
  if (!c || c->used == 0)
    {
      if (!c)
        f->face_cache = make_face_cache (f);
      clear_face_cache (false);
      if (!realize_basic_faces (f))
        error ("Cannot realize the default face of a frame");
    }
  return FACE_FROM_ID (f, window_default_face_id (w, f));
}

// The property PROP at POS of W's buffer and where it next changes
// (before LIMIT, ZV at most).
static lisp_value
buffer_prop_and_end (struct window *w, ptrdiff_t pos, ptrdiff_t limit, lisp_value prop,
                     ptrdiff_t *end)
{
  *end = ZV ();
  lisp_value buffer = w->buffer;
  lisp_value value = Fget_text_property (make_fixnum (pos), prop, buffer);
  lisp_value next = Fnext_single_property_change (make_fixnum (pos), prop, buffer,
                                                  make_fixnum (std::min (limit, ZV ())));
  if (FIXNUMP (next))
    *end = XFIXNUM (next);
  return value;
}

int
face_at_buffer_position (struct window *w, ptrdiff_t pos, ptrdiff_t *endptr, ptrdiff_t limit,
                         bool mouse, int base_face_id, int attr_filter)
{
  struct frame *f = WINDOW_XFRAME (w);
  lisp_value propname = mouse ? Qmouse_face : Qface;
  ptrdiff_t end;
  lisp_value prop = buffer_prop_and_end (w, pos, limit, propname, &end);

  // The overlays at POS: on the stack when few, else in a Lisp vector,
  // which the collector sees and frees on every exit.
  lisp_value on_stack[OVERLAYS_ON_STACK];
  lisp_value *overlays = on_stack;
  ptrdiff_t len = OVERLAYS_ON_STACK;
  ptrdiff_t next_overlay;
  ptrdiff_t n = overlays_at (pos, false, &overlays, &len, &next_overlay);
  lisp_value big = Qnil;
  if (n > OVERLAYS_ON_STACK)
    {
      big = make_vector (n, Qnil);
      overlays = XVECTOR (big)->contents;
      len = n;
      n = overlays_at (pos, false, &overlays, &len, &next_overlay);
    }
  end = std::min (end, next_overlay);
  *endptr = end;

  face *base = base_face_for (w, f, base_face_id);
  if (n == 0 && NILP (prop))
    return base->id;

  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (base->attributes, base->attributes + LFACE_VECTOR_SIZE, attrs);
  lisp_value base_attrs[LFACE_VECTOR_SIZE];
  std::copy (base->attributes, base->attributes + LFACE_VECTOR_SIZE, base_attrs);
  if (!NILP (prop))
    merge_face_ref (w, f, prop, attrs, true, nullptr, attr_filter);

  lisp_value window = make_lisp_ptr (w, Lisp_Vectorlike);
  n = sort_overlays (overlays, n, window);
  // Read through BIG while it exists, which keeps it visible to the
  // collector for as long as its elements are used.
  auto overlay = [&] (ptrdiff_t i) { return NILP (big) ? overlays[i] : AREF (big, i); };
  if (mouse)
    {
      // Only the highest-priority overlay with a mouse face counts, and
      // it hides the text's.
      for (ptrdiff_t i = n - 1; i >= 0; i--)
        {
          lisp_value value = Foverlay_get (overlay (i), propname);
          end = std::min (end, overlay_end (XOVERLAY (overlay (i))));
          if (!NILP (value))
            {
              std::copy (base_attrs, base_attrs + LFACE_VECTOR_SIZE, attrs);
              merge_face_ref (w, f, value, attrs, true, nullptr, attr_filter);
              break;
            }
        }
    }
  else
    for (ptrdiff_t i = 0; i < n; i++)
      {
        lisp_value value = Foverlay_get (overlay (i), propname);
        if (!NILP (value))
          merge_face_ref (w, f, value, attrs, true, nullptr, attr_filter);
        end = std::min (end, overlay_end (XOVERLAY (overlay (i))));
      }
  *endptr = end;
  return lookup_face (f, attrs);
}

int
face_for_overlay_string (struct window *w, ptrdiff_t pos, ptrdiff_t *endptr, ptrdiff_t limit,
                         bool mouse, lisp_value, int attr_filter)
{
  struct frame *f = WINDOW_XFRAME (w);
  lisp_value prop = buffer_prop_and_end (w, pos, limit, mouse ? Qmouse_face : Qface, endptr);
  if (NILP (prop) && NILP (Vface_remapping_alist))
    return DEFAULT_FACE_ID;
  face *base = base_face_for (w, f, -1);
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (base->attributes, base->attributes + LFACE_VECTOR_SIZE, attrs);
  if (!NILP (prop))
    merge_face_ref (w, f, prop, attrs, true, nullptr, attr_filter);
  return lookup_face (f, attrs);
}

int
face_at_string_position (struct window *w, lisp_value string, ptrdiff_t pos, ptrdiff_t,
                         ptrdiff_t *endptr, int base_face_id, bool mouse, int attr_filter)
{
  struct frame *f = WINDOW_XFRAME (w);
  lisp_value propname = mouse ? Qmouse_face : Qface;
  lisp_value prop = Fget_text_property (make_fixnum (pos), propname, string);
  lisp_value next = Fnext_single_property_change (make_fixnum (pos), propname, string,
                                                  make_fixnum (SCHARS (string)));
  *endptr = FIXNUMP (next) ? XFIXNUM (next) : -1;

  face *base = base_face_id >= 0 ? FACE_FROM_ID_OR_NULL (f, base_face_id) : nullptr;
  if (!base)
    base = base_face_for (w, f, -1);
  if (NILP (prop) && (STRING_MULTIBYTE (string) || !FRAME_WINDOW_P (f) || ASCII_FACE_P (base)))
    return base->id;
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (base->attributes, base->attributes + LFACE_VECTOR_SIZE, attrs);
  if (!NILP (prop))
    merge_face_ref (w, f, prop, attrs, true, nullptr, attr_filter);
  return lookup_face (f, attrs);
}

int
compute_char_face (struct frame *f, int c, lisp_value prop)
{
  (void) c;
  face_cache *cache = FRAME_FACE_CACHE (f);
  if (!cache || !FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID))
    {
      if (!cache)
        f->face_cache = make_face_cache (f);
      if (!realize_basic_faces (f))
        error ("Cannot realize the default face of a frame");
    }
  face *dflt = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  // Without fonts, the face for a character is the ASCII face itself.
  if (NILP (prop))
    return dflt->ascii_face->id;
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (dflt->attributes, dflt->attributes + LFACE_VECTOR_SIZE, attrs);
  merge_face_ref (nullptr, f, prop, attrs, true, nullptr, 0);
  return lookup_face (f, attrs);
}
