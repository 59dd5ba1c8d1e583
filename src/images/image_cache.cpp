// The image cache: per frame (shared by frames of one terminal and column
// width), images found by the hash of their spec and by the face colours
// and font they were loaded for; loaded on a miss, a failed load kept as a
// placeholder and tried again at the next lookup; evicted by age, on
// demand and with the frame.  Also the animation cache that keeps the
// decoders of animated images between frames, and the Lisp primitives
// that query the cache.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "command_loop/keyboard.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font.h"
#include "images/image.h"
#include "images/image_geometry.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "portability/timespec.h"
#include "display_layout/glyph_matrix.h"
#include "redisplay_output/display.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp.h"
#include "terminals/terminal.h"

namespace {

// Slots of images_by_id in a new cache.
constexpr ptrdiff_t INITIAL_IMAGES_BY_ID_SIZE = 50;
// The size of a failed image when its description gives none.
constexpr int PLACEHOLDER_SIZE = 30;
// Beyond this many images the eviction delay shrinks with their square.
constexpr ptrdiff_t EVICTION_FULL_DELAY_LIMIT = 40;
// Animation entries unused this long are pruned.
constexpr time_t ANIMATION_CACHE_LIFETIME = 60;

// Every cache, for the collector.
std::vector<image_cache *> all_image_caches;

// Blocks input for a scope.
struct input_blocker
{
  input_blocker () { block_input (); }
  ~input_blocker () { unblock_input (); }
  input_blocker (const input_blocker &) = delete;
  input_blocker &operator= (const input_blocker &) = delete;
};

} // namespace

image_cache *
frame_image_cache (struct frame *f)
{
  return f->face_cache ? f->face_cache->image_cache : nullptr;
}

image *
image_from_id (struct frame *f, ptrdiff_t id)
{
  image_cache *c = frame_image_cache (f);
  return c && 0 <= id && id < c->used ? c->images_by_id[id] : nullptr;
}

image_cache *
make_image_cache (void)
{
  auto *c = static_cast<image_cache *> (xzalloc (sizeof (image_cache)));
  c->buckets = static_cast<image **> (xzalloc (IMAGE_CACHE_BUCKETS_SIZE * sizeof (image *)));
  c->capacity = INITIAL_IMAGES_BY_ID_SIZE;
  c->images_by_id = static_cast<image **> (xzalloc (c->capacity * sizeof (image *)));
  c->column_width_key = -1;
  all_image_caches.push_back (c);
  return c;
}

// The column width that decides which frames share a cache.
static int
image_cache_column_width (struct frame *f)
{
  return std::max (f->column_width, 10);
}

// Give F, which has a face cache, an image cache: another frame's of
// the same terminal and column width, else a new one.
static image_cache *
share_image_cache (struct frame *f)
{
  eassert (f->face_cache && !f->face_cache->image_cache);
  int key = image_cache_column_width (f);
  image_cache *c = nullptr;
  for (lisp_value tail = Vframe_list; CONSP (tail) && !c; tail = XCDR (tail))
    {
      struct frame *other = XFRAME (XCAR (tail));
      image_cache *oc = other != f ? frame_image_cache (other) : nullptr;
      if (oc && FRAME_LIVE_P (other) && EQ (other->terminal, f->terminal)
          && oc->column_width_key == key)
        c = oc;
    }
  if (!c)
    {
      c = make_image_cache ();
      c->column_width_key = key;
    }
  c->ref_count++;
  f->face_cache->image_cache = c;
  return c;
}

// Unlink IMG from its cache and free it with its pixels.
static void
release_image (struct frame *f, image *img)
{
  image_cache *c = frame_image_cache (f);
  eassert (c && c->images_by_id[img->id] == img);
  if (img->prev)
    img->prev->next = img->next;
  else
    c->buckets[img->hash % IMAGE_CACHE_BUCKETS_SIZE] = img->next;
  if (img->next)
    img->next->prev = img->prev;
  c->images_by_id[img->id] = nullptr;
  img->type->free_img (f, img);
  delete img;
}

void
free_image_cache (struct frame *f)
{
  image_cache *c = frame_image_cache (f);
  if (!c)
    return;
  f->face_cache->image_cache = nullptr;
  if (--c->ref_count > 0)
    return;
  // The images' pixels go through F's terminal, which is still F's.
  f->face_cache->image_cache = c;
  for (ptrdiff_t i = 0; i < c->used; i++)
    if (image *img = c->images_by_id[i])
      release_image (f, img);
  f->face_cache->image_cache = nullptr;
  all_image_caches.erase (std::find (all_image_caches.begin (), all_image_caches.end (), c));
  xfree (c->images_by_id);
  xfree (c->buckets);
  xfree (c);
}

// ---- Finding ----

// SPEC's property list without the animation keys, for the hash: a fresh
// list with the kept pairs in reverse order.
static lisp_value
filter_image_spec (lisp_value spec)
{
  lisp_value out = Qnil;
  for (lisp_value tail = CONSP (spec) ? XCDR (spec) : Qnil;
       CONSP (tail) && CONSP (XCDR (tail)); tail = XCDR (XCDR (tail)))
    {
      lisp_value key = XCAR (tail);
      if (EQ (key, QCanimate_buffer) || EQ (key, QCanimate_tardiness)
          || EQ (key, QCanimate_position) || EQ (key, QCanimate_multi_frame_data))
        continue;
      out = Fcons (XCAR (XCDR (tail)), Fcons (key, out));
    }
  return out;
}

// What a face gives an image's cache key.
struct image_face_key
{
  unsigned long foreground = 0, background = 0;
  int font_size = 0, font_height = 0, font_width = 0;
  std::string family;
  bool family_p = false;
};

// The cached image of SPEC with HASH, loaded for KEY's colours and font
// unless IGNORE_COLORS; null when there is none.  Two faces without a
// family count as the same family.
static image *
find_cached_image (struct frame *f, lisp_value spec, uint64_t hash, const image_face_key &key,
                   bool ignore_colors)
{
  image_cache *c = frame_image_cache (f);
  if (!c)
    return nullptr;
  for (image *img = c->buckets[hash % IMAGE_CACHE_BUCKETS_SIZE]; img; img = img->next)
    if (img->hash == hash && EQUAL (img->spec, spec)
        && (ignore_colors
            || (img->key_foreground == key.foreground && img->key_background == key.background
                && img->key_font_size == key.font_size
                && img->key_font_family_p == key.family_p
                && img->key_font_family == key.family)))
      return img;
  return nullptr;
}

// Enter IMG into F's cache under the first free id.
static void
cache_image (struct frame *f, image *img)
{
  image_cache *c = frame_image_cache (f);
  if (!c)
    c = share_image_cache (f);
  ptrdiff_t id = 0;
  while (id < c->used && c->images_by_id[id])
    id++;
  if (id == c->capacity)
    {
      c->images_by_id = static_cast<image **> (
        xpalloc (c->images_by_id, &c->capacity, 1, -1, sizeof *c->images_by_id));
    }
  c->images_by_id[id] = img;
  img->id = id;
  if (id == c->used)
    c->used++;
  image *&head = c->buckets[img->hash % IMAGE_CACHE_BUCKETS_SIZE];
  img->next = head;
  img->prev = nullptr;
  if (head)
    head->prev = img;
  head = img;
}

// The size of a failed image: the spec's `:width' or `:height' when it
// is a non-negative integer, else the placeholder's.
static int
placeholder_dimension (lisp_value spec, lisp_value key)
{
  lisp_value v = image_spec_value (spec, key);
  return FIXNUMP (v) && 0 <= XFIXNUM (v) && XFIXNUM (v) <= INT_MAX ? int (XFIXNUM (v))
                                                                 : PLACEHOLDER_SIZE;
}

// The type-independent attributes of a loaded IMG: ascent, margins,
// relief and background.
static void
apply_image_attributes (struct frame *f, image *img, const face *fc)
{
  lisp_value ascent = image_spec_value (img->spec, QCascent);
  if (FIXNUMP (ascent))
    img->ascent = int (XFIXNUM (ascent));
  else if (EQ (ascent, Qcenter))
    img->ascent = CENTERED_IMAGE_ASCENT;

  lisp_value margin = image_spec_value (img->spec, QCmargin);
  if (FIXNUMP (margin))
    img->margin_x = img->margin_y = int (XFIXNUM (margin));
  else if (CONSP (margin))
    {
      img->margin_x = int (XFIXNUM (XCAR (margin)));
      img->margin_y = int (XFIXNUM (XCDR (margin)));
    }

  lisp_value relief = image_spec_value (img->spec, QCrelief);
  if (FIXNUMP (relief)
      && std::abs (XFIXNUM (relief)) <= INT_MAX - std::max (img->margin_x, img->margin_y))
    {
      img->relief = int (XFIXNUM (relief));
      img->margin_x += std::abs (img->relief);
      img->margin_y += std::abs (img->relief);
    }

  lisp_value background = image_spec_value (img->spec, QCbackground);
  if (!img->background_known && !NILP (background))
    {
      img->background = STRINGP (background)
                          ? image_alloc_color (f, img, background, fc->background)
                          : fc->background;
      img->background_known = true;
    }
}

// Every frame whose cache is C shows no image of it any more: its
// current matrices go, and the next redisplay considers every window.
static void
forget_shown_images (image_cache *c)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      if (frame_image_cache (f) == c)
        clear_current_matrices (f);
    }
  windows_or_buffers_changed = 19;
}

// Release F's images of SPEC itself that were loaded before SPEC was
// changed in place (their hash is no longer SPEC's HASH): found again only
// if SPEC went back to what it was, they would otherwise keep every frame
// an animation stepping `:index' has shown, each in memory of its own.
// Not while the glyphs of a frame sharing the cache are being made, which
// may name them.
static void
release_images_changed_in_place (struct frame *f, lisp_value spec, uint64_t hash)
{
  image_cache *c = frame_image_cache (f);
  if (!c || f->inhibit_clear_image_cache)
    return;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (struct frame *other = XFRAME (XCAR (tail));
        other->inhibit_clear_image_cache && frame_image_cache (other) == c)
      return;
  bool released = false;
  for (ptrdiff_t i = 0; i < c->used; i++)
    if (image *img = c->images_by_id[i]; img && EQ (img->spec, spec) && img->hash != hash)
      {
        release_image (f, img);
        released = true;
      }
  if (released)
    forget_shown_images (c);
}

ptrdiff_t
lookup_image (struct frame *f, lisp_value spec, int face_id)
{
  eassert (valid_image_p (spec));
  if (!FRAME_FACE_CACHE (f))
    init_frame_faces (f);
  else if (FRAME_FACE_CACHE (f)->used == 0)
    recompute_basic_faces (f);
  if (face_id < 0 || face_id >= FRAME_FACE_CACHE (f)->used
      || !FRAME_FACE_CACHE (f)->faces_by_id[face_id])
    face_id = DEFAULT_FACE_ID;
  const face *fc = FACE_FROM_ID (f, face_id);

  image_face_key key;
  key.foreground = fc->foreground;
  key.background = fc->background;
  if (fc->font)
    {
      key.font_size = fc->font->data.pixel_size;
      key.font_height = fc->font->data.height;
      key.font_width = fc->font->data.average_width;
    }
  if (STRINGP (fc->attributes[LFACE_FAMILY_INDEX]))
    {
      lisp_value family = fc->attributes[LFACE_FAMILY_INDEX];
      key.family.assign (SSDATA (family), size_t (SBYTES (family)));
      key.family_p = true;
    }

  uint64_t hash = sxhash (filter_image_spec (spec));
  image *img = find_cached_image (f, spec, hash, key, false);
  // A failed load is tried again at every lookup.
  if (img && img->load_failed)
    {
      release_image (f, img);
      img = nullptr;
    }

  if (!img)
    {
      input_blocker blocked;
      // Before the load, so that the new pixels reuse their memory.
      release_images_changed_in_place (f, spec, hash);
      img = new image;
      img->spec = spec;
      lisp_value file = image_spec_value (spec, QCfile);
      img->dependencies = NILP (file) ? Qnil : list1 (file);
      img->hash = hash;
      img->type = lookup_image_type (image_spec_value (spec, QCtype));
      eassert (img->type);
      cache_image (f, img);
      img->key_foreground = key.foreground;
      img->key_background = key.background;
      img->key_font_size = key.font_size;
      img->key_font_height = key.font_height;
      img->key_font_width = key.font_width;
      img->key_font_family = key.family;
      img->key_font_family_p = key.family_p;

      img->load_failed = !img->type->load (f, img);
      if (img->load_failed)
        {
          img->width = placeholder_dimension (spec, QCwidth);
          img->height = placeholder_dimension (spec, QCheight);
        }
      else
        {
          apply_image_attributes (f, img, fc);
          // The mask and the conversions work on the loaded size.
          image_apply_mask_and_conversion (f, img);
          image_apply_size_and_transform (f, img);
        }
    }

  img->timestamp = current_timespec ();
  return img->id;
}

void
prepare_image_for_display (struct frame *f, image *img)
{
  img->timestamp = current_timespec ();
  if (!img->pixmap && !img->load_failed)
    {
      input_blocker blocked;
      img->load_failed = !img->type->load (f, img);
    }
}

int
image_ascent (const image *img, const face *fc, int slice_height, int slice_y)
{
  int height = slice_height;
  if (slice_height == img->height || slice_y == 0)
    height += img->margin_y;
  if (img->ascent == CENTERED_IMAGE_ASCENT)
    {
      if (fc && fc->font)
        return (height + fc->font->data.ascent - fc->font->data.descent + 1) / 2;
      return height / 2;
    }
  return int (height * (img->ascent / 100.0));
}

// ---- Eviction ----

void
clear_image_cache (struct frame *f, lisp_value filter)
{
  image_cache *c = frame_image_cache (f);
  if (!c || f->inhibit_clear_image_cache)
    return;
  input_blocker blocked;
  bool released = false;
  if (!NILP (filter))
    {
      for (ptrdiff_t i = 0; i < c->used; i++)
        if (image *img = c->images_by_id[i];
            img && (EQ (filter, Qt) || !NILP (Fmember (filter, img->dependencies))))
          {
            release_image (f, img);
            released = true;
          }
    }
  else if (FIXNUMP (Vimage_cache_eviction_delay))
    {
      // The more images, the sooner each goes: beyond 40 the delay
      // shrinks with the square of their number, but not below a second.
      ptrdiff_t n = std::count_if (c->images_by_id, c->images_by_id + c->used,
                                   [] (image *img) { return img != nullptr; });
      double delay = double (XFIXNUM (Vimage_cache_eviction_delay));
      if (n > EVICTION_FULL_DELAY_LIMIT)
        delay = 1600.0 * delay / double (n) / double (n);
      delay = std::max (delay, 1.0);
      struct timespec old = timespec_sub (current_timespec (), dtotimespec (delay));
      for (ptrdiff_t i = 0; i < c->used; i++)
        if (image *img = c->images_by_id[i]; img && timespec_cmp (img->timestamp, old) < 0)
          {
            release_image (f, img);
            released = true;
          }
    }
  if (released)
    forget_shown_images (c);
  if (EQ (filter, Qt))
    image_prune_animation_caches (true);
}

void
clear_image_caches (lisp_value filter)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    clear_image_cache (XFRAME (XCAR (tail)), filter);
}

void
uncache_image (struct frame *f, lisp_value spec)
{
  uint64_t hash = sxhash (filter_image_spec (spec));
  while (image *img = find_cached_image (f, spec, hash, image_face_key (), true))
    {
      release_image (f, img);
      frame_garbaged = true;
      fset_redisplay (f);
      f->garbaged = true;
    }
}

// ---- The animation cache ----

namespace {

std::vector<anim_cache_entry *> anim_cache;

void
anim_release (anim_cache_entry *e)
{
  if (e->decoder && e->destroy)
    e->destroy (e->decoder);
  delete e;
}

// Remove the entries CLEAR names: all for t, those unused for a minute
// for nil, the one keyed by CLEAR otherwise.
void
anim_prune_animation_cache (lisp_value clear)
{
  struct timespec old = timespec_sub (current_timespec (),
                                      make_timespec (ANIMATION_CACHE_LIFETIME, 0));
  std::erase_if (anim_cache, [&] (anim_cache_entry *e) {
    bool prune = (EQ (clear, Qt) || (NILP (clear) && timespec_cmp (e->last_use, old) < 0)
                  || EQ (clear, e->key));
    if (prune)
      anim_release (e);
    return prune;
  });
}

} // namespace

anim_cache_entry *
anim_find_animation_cache (lisp_value key)
{
  auto it = std::find_if (anim_cache.begin (), anim_cache.end (),
                          [key] (anim_cache_entry *e) { return EQ (e->key, key); });
  return it != anim_cache.end () ? *it : nullptr;
}

anim_cache_entry *
anim_get_animation_cache (lisp_value key)
{
  anim_prune_animation_cache (Qnil);
  anim_cache_entry *e = anim_find_animation_cache (key);
  if (!e)
    {
      e = new anim_cache_entry;
      e->key = key;
      anim_cache.push_back (e);
    }
  e->last_use = current_timespec ();
  return e;
}

void
image_prune_animation_caches (bool clear)
{
  anim_prune_animation_cache (clear ? Qt : Qnil);
}

// ---- The collector ----

static void
mark_image_caches (void)
{
  for (image_cache *c : all_image_caches)
    for (ptrdiff_t i = 0; i < c->used; i++)
      if (image *img = c->images_by_id[i])
        {
          mark_object (img->spec);
          mark_object (img->dependencies);
          mark_object (img->metadata);
        }
  for (anim_cache_entry *e : anim_cache)
    mark_object (e->key);
}

static void
init_image_cache (void)
{
  register_gc_mark_function (mark_image_caches);
}

// ---- Lisp primitives ----

// The frame FRAME names (nil: the selected one), which must be live.
static struct frame *
image_frame (lisp_value frame)
{
  return decode_live_frame (frame);
}

// SPEC's image on FRAME, loaded if needed; SPEC must be valid.
static image *
checked_image (lisp_value spec, lisp_value frame)
{
  if (!valid_image_p (spec))
    error ("Invalid image specification");
  struct frame *f = image_frame (frame);
  return image_from_id (f, lookup_image (f, spec, -1));
}

DEFUN ("clear-image-cache", Fclear_image_cache, Sclear_image_cache, 0, 2, 0,
       doc: /* Clear the image cache.
FILTER nil or a frame means clear all images in the selected frame.
FILTER t means clear the image caches of all frames.
Anything else means clear only those images that refer to FILTER,
which is then usually a filename.

This function also clears the image animation cache.  If
ANIMATION-CACHE is non-nil, only the image spec `eq' with
ANIMATION-CACHE is removed, and other image cache entries are not
evicted.  */)
(lisp_value filter, lisp_value animation_cache)
{
  if (!NILP (animation_cache))
    {
      CHECK_CONS (animation_cache);
      anim_prune_animation_cache (XCDR (animation_cache));
      return Qnil;
    }
  if (NILP (filter) || FRAMEP (filter))
    clear_image_cache (image_frame (filter), Qt);
  else
    clear_image_caches (filter);
  anim_prune_animation_cache (Qt);
  return Qnil;
}

DEFUN ("image-flush", Fimage_flush, Simage_flush, 1, 2, 0,
       doc: /* Flush the image with specification SPEC on frame FRAME.
This removes the image from the Tolva image cache.  If SPEC specifies
an image file, the next redisplay of this image will read from the
current contents of that file.

FRAME nil or omitted means use the selected frame.
FRAME t means refresh the image on all frames.  */)
(lisp_value spec, lisp_value frame)
{
  if (!valid_image_p (spec))
    error ("Invalid image specification");
  if (EQ (frame, Qt))
    {
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        if (FRAME_LIVE_P (XFRAME (XCAR (tail))))
          uncache_image (XFRAME (XCAR (tail)), spec);
    }
  else
    uncache_image (image_frame (frame), spec);
  // An animation's kept decoder reads the old bytes: the next frame asked
  // for starts again from the file.
  anim_prune_animation_cache (XCDR (spec));
  return Qnil;
}

DEFUN ("image-size", Fimage_size, Simage_size, 1, 3, 0,
       doc: /* Return the size of image SPEC as pair (WIDTH . HEIGHT).
PIXELS non-nil means return the size in pixels, otherwise return the
size in canonical character units.

FRAME is the frame on which the image will be displayed.  FRAME nil
or omitted means use the selected frame.  */)
(lisp_value spec, lisp_value pixels, lisp_value frame)
{
  image *img = checked_image (spec, frame);
  struct frame *f = image_frame (frame);
  int width = img->width + 2 * img->margin_x;
  int height = img->height + 2 * img->margin_y;
  if (!NILP (pixels))
    return Fcons (make_fixnum (width), make_fixnum (height));
  return Fcons (make_float (double (width) / std::max (f->column_width, 1)),
                make_float (double (height) / std::max (f->line_height, 1)));
}

DEFUN ("image-mask-p", Fimage_mask_p, Simage_mask_p, 1, 2, 0,
       doc: /* Return t if image SPEC has a mask bitmap.
FRAME is the frame on which the image will be displayed.  FRAME nil
or omitted means use the selected frame.  */)
(lisp_value spec, lisp_value frame)
{
  return checked_image (spec, frame)->mask ? Qt : Qnil;
}

DEFUN ("image-metadata", Fimage_metadata, Simage_metadata, 1, 2, 0,
       doc: /* Return metadata for image SPEC.
FRAME is the frame on which the image will be displayed.  FRAME nil
or omitted means use the selected frame.  */)
(lisp_value spec, lisp_value frame)
{
  if (!valid_image_p (spec))
    return Qnil;
  return checked_image (spec, frame)->metadata;
}

DEFUN ("image-cache-size", Fimage_cache_size, Simage_cache_size, 0, 0, 0,
       doc: /* Return the size of the image cache.  */)
(void)
{
  uintmax_t total = 0;
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (image_cache *c = frame_image_cache (XFRAME (XCAR (tail))))
      for (ptrdiff_t i = 0; i < c->used; i++)
        if (image *img = c->images_by_id[i])
          {
            if (img->pixmap)
              total += ns_image_size_in_bytes (img->pixmap);
            if (img->mask)
              total += ns_image_size_in_bytes (img->mask);
          }
  for (anim_cache_entry *e : anim_cache)
    total += e->byte_size;
  return make_uint (total);
}

// ---- Registration ----

void
syms_of_image_cache (void)
{
  DEFSYM (QCascent, ":ascent");
  DEFSYM (QCmargin, ":margin");
  DEFSYM (QCrelief, ":relief");
  DEFSYM (QCwidth, ":width");
  DEFSYM (QCheight, ":height");
  DEFSYM (QCanimate_buffer, ":animate-buffer");
  DEFSYM (QCanimate_tardiness, ":animate-tardiness");
  DEFSYM (QCanimate_position, ":animate-position");
  DEFSYM (QCanimate_multi_frame_data, ":animate-multi-frame-data");

  defsubr (&Sclear_image_cache);
  defsubr (&Simage_flush);
  defsubr (&Simage_size);
  defsubr (&Simage_mask_p);
  defsubr (&Simage_metadata);
  defsubr (&Simage_cache_size);

  DEFVAR_LISP ("image-cache-eviction-delay", Vimage_cache_eviction_delay,
               doc: /* Maximum time after which images are removed from the cache.
When an image has not been displayed this many seconds, Tolva
automatically removes it from the image cache.  If the cache contains
a large number of images, the actual eviction time may be shorter.
The value can also be nil, meaning the cache is never cleared.

The function `clear-image-cache' disregards this variable.  */);
  Vimage_cache_eviction_delay = make_fixnum (300);

  pdumper_do_now_and_after_load_impl (init_image_cache);
}
