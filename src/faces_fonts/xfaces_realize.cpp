// Realized faces and the face cache: turning fully specified attribute
// vectors into faces for one frame, caching them by id and by attribute
// hash, the basic faces, faces derived from others, and freeing.

#include "faces_fonts/face.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_loop/keyboard.h"
#include "display_layout/display_iter.h"
#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/fontset.h"
#include "lisp_objects/held_bytes.h"
#include "portability/c_strcase.h"
#include "images/bitmap.h"
#include "images/image.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"
#include "terminals/terminal.h"

// Turns attribute vectors into drawable faces and keeps them in a per-frame cache, reachable both
// by a small integer id and through a hash chain. A lookup merges attributes over a base face,
// hashes the result, and returns a matching cached id or realizes a new face along a text-terminal
// or window-system path. The basic faces must sit at fixed ids, so they are realized first and in
// id order, with the default face ahead of the rest because the others are merged over it. Freeing
// empties a cache as a whole, after which ids handed out earlier no longer hold.
int clear_font_table_count;
// Starting value of menu_face_changed_p for each new cache; realize_basic_faces clears the cache's
// own copy once the basic faces are in place.
bool menu_face_changed_default;

// Room for faces by id at creation.
constexpr ptrdiff_t INITIAL_FACES_BY_ID_SIZE = 50;
// The periodic clearing drops whole face sets every this many calls.
constexpr int CLEAR_FONT_TABLE_COUNT = 100;
// Change causes recorded for redisplay.
constexpr int CHANGED_BY_CLEAR_FACE_CACHE = 53;
constexpr int CHANGED_BY_FREE_ALL_FACES = 58;

// Every cache there is, so that the collector marks the attribute
// vectors the faces hold (strings a definition no longer holds among them).
static std::vector<face_cache *> all_face_caches;

// Input blocked for the life of the guard, also when a signal unwinds.
namespace {
struct input_blocked
{
  input_blocked () { block_input (); }
  ~input_blocked () { unblock_input (); }
  // A copied guard would run the destructor a second time and unblock input more often than it was
  // blocked.
  input_blocked (const input_blocked &) = delete;
  input_blocked &operator= (const input_blocked &) = delete;
};
}

// The face symbols of the basic ids, in id order.
static lisp_value
basic_face_name (int id)
{
  // The position in this table is the face id, so the order must match the basic id constants:
  // index 0 is `default' and index 4 is `fringe'. realize_basic_faces and lookup_basic_face both
  // go from id to name through here.
  const lisp_value names[BASIC_FACE_ID_SENTINEL] = {
    Qdefault, Qmode_line_active, Qmode_line_inactive, Qtool_bar, Qfringe,
    Qheader_line_active, Qheader_line_inactive, Qscroll_bar, Qborder, Qcursor,
    Qmouse, Qmenu, Qvertical_border, Qwindow_divider, Qwindow_divider_first_pixel,
    Qwindow_divider_last_pixel, Qinternal_border, Qchild_frame_border, Qtab_bar,
    Qtab_line,
  };
  // An id outside the table is a programming error, so callers get an abort rather than a nil name
  // to test for.
  if (id < 0 || id >= BASIC_FACE_ID_SENTINEL)
    tolva_abort ();
  return names[id];
}

// ---- The cache ----

struct face_cache *
make_face_cache (struct frame *f)
{
  // Zeroed memory is what makes the cache start empty: used is 0, and the bucket heads and id
  // slots are null.
  auto *c = static_cast<face_cache *> (xzalloc (sizeof (face_cache)));
  c->buckets = static_cast<face **> (xzalloc (FACE_CACHE_BUCKETS_SIZE * sizeof (face *)));
  c->size = INITIAL_FACES_BY_ID_SIZE;
  c->faces_by_id = static_cast<face **> (xzalloc (c->size * sizeof (face *)));
  c->f = f;
  c->menu_face_changed_p = menu_face_changed_default;
  // Registration lets mark_face_caches reach the Lisp values held by this cache's faces;
  // free_frame_faces takes the entry out again.
  all_face_caches.push_back (c);
  return c;
}

// The underline a `:style' value asks for; a line for any other value.
static auto
underline_style (lisp_value style)
{
  return EQ (style, Qdouble_line) ? FACE_DOUBLE_UNDER_LINE
         : EQ (style, Qwave)      ? FACE_UNDER_WAVE
         : EQ (style, Qdots)      ? FACE_DOTTED_UNDER_LINE
         : EQ (style, Qdashes)    ? FACE_DASHED_UNDER_LINE
                                  : FACE_UNDER_LINE;
}

// Called by the collector. Faces live in malloc memory that the collector does not scan by itself,
// so their attribute vectors are marked here. Id slots may be null, since uncache_face leaves
// holes below `used'.
static void
mark_face_caches (void)
{
  for (face_cache *c : all_face_caches)
    for (int i = 0; i < c->used; i++)
      if (face *fc = c->faces_by_id[i])
        mark_objects (fc->attributes, LFACE_VECTOR_SIZE);
}

// A string slot's hash: its bytes, ASCII letters folded to lower case.
static uintptr_t
hash_string_case_insensitive (lisp_value string)
{
  // A slot that holds no string contributes 0. For "Ab" the folded bytes are 97 and 98: h becomes
  // 97, then (97 << 1) ^ 98 = 194 ^ 98 = 160, and "aB" gives the same 160.
  uintptr_t h = 0;
  if (!STRINGP (string))
    return h;
  const unsigned char *s = SDATA (string);
  for (ptrdiff_t i = 0; i < SBYTES (string); i++)
    {
      unsigned char c = s[i];
      if (c >= 'A' && c <= 'Z')
        c = c - 'A' + 'a';
      h = (h << 1) ^ c;
    }
  return h;
}

// Mixes four string slots by content and four other slots by their raw Lisp word. The remaining
// attributes, such as underline or box, do not enter the hash, so faces that differ just in those
// share a hash value and lface_equal_p has to tell them apart.
uintptr_t
lface_hash (const lisp_value attrs[LFACE_VECTOR_SIZE])
{
  return (hash_string_case_insensitive (attrs[LFACE_FAMILY_INDEX])
          ^ hash_string_case_insensitive (attrs[LFACE_FOUNDRY_INDEX])
          ^ hash_string_case_insensitive (attrs[LFACE_FOREGROUND_INDEX])
          ^ hash_string_case_insensitive (attrs[LFACE_BACKGROUND_INDEX])
          ^ ((uintptr_t (XLI (attrs[LFACE_SWIDTH_INDEX])) ^ uintptr_t (XLI (attrs[LFACE_HEIGHT_INDEX]))
              ^ uintptr_t (XLI (attrs[LFACE_SLANT_INDEX]))
              ^ uintptr_t (XLI (attrs[LFACE_WEIGHT_INDEX])))
             >> 2));
}

// Compares slot by slot from index 1; slot 0 is not an attribute to compare, and
// replace_reset_values skips it in the same way.
static bool
lface_equal_p (const lisp_value *v1, const lisp_value *v2)
{
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    if (!face_attr_equal_p (v1[i], v2[i]))
      return false;
  return true;
}

// Enter FC into C under HASH, with the lowest free id.
static void
cache_face (face_cache *c, face *fc, uintptr_t hash)
{
  fc->hash = hash;
  int b = int (hash % FACE_CACHE_BUCKETS_SIZE);
  // ASCII faces go to the front of the chain and the others to its end. lookup_face depends on
  // this split, because it stops at the first face that is not an ASCII face.
  if (ASCII_FACE_P (fc))
    {
      fc->prev = nullptr;
      fc->next = c->buckets[b];
      if (fc->next)
        fc->next->prev = fc;
      c->buckets[b] = fc;
    }
  else
    {
      face *last = c->buckets[b];
      while (last && last->next)
        last = last->next;
      fc->next = nullptr;
      fc->prev = last;
      if (last)
        last->next = fc;
      else
        c->buckets[b] = fc;
    }

  // Holes are filled before the table grows: with ids 0, 1 and 3 taken, the new face gets 2.
  // Filling an empty cache therefore hands out 0, 1, 2 and so on, which is how the basic faces
  // land on their fixed ids.
  int i = 0;
  while (i < c->used && c->faces_by_id[i])
    i++;
  if (i == c->used)
    {
      // The table is full, so it is enlarged by at least one slot, within the limit MAX_FACE_ID.
      // The array may move, so no pointer into faces_by_id may be kept across this call.
      if (c->used == c->size)
        c->faces_by_id = static_cast<face **> (
          xpalloc (c->faces_by_id, &c->size, 1, MAX_FACE_ID, sizeof *c->faces_by_id));
      c->used++;
    }
  c->faces_by_id[i] = fc;
  fc->id = i;
}

// Take FC out of C's chains and ids.
static void
uncache_face (face_cache *c, face *fc)
{
  // The bucket is worked out from the hash stored by cache_face, so fc->hash must not change while
  // the face is in the cache.
  int b = int (fc->hash % FACE_CACHE_BUCKETS_SIZE);
  if (fc->prev)
    fc->prev->next = fc->next;
  else
    c->buckets[b] = fc->next;
  if (fc->next)
    fc->next->prev = fc->prev;
  c->faces_by_id[fc->id] = nullptr;
  // `used' drops by one when the highest id is released. A lower id just leaves a null slot, which
  // cache_face fills later and loops over the table must skip.
  if (fc->id == c->used - 1)
    c->used--;
}

// ---- Freeing ----

static void
free_realized_face (struct frame *f, face *fc)
{
  // Null is accepted because free_realized_faces passes id slots as they are, holes included.
  // Apart from that bulk case, the face must already be out of the chains, as realize_face
  // arranges with uncache_face.
  if (!fc)
    return;
  if (FRAME_WINDOW_P (f))
    {
      // The faces made by face_for_font carry a copy of their ASCII face's fontset id, so the
      // ASCII face alone gives it back; otherwise one fontset would be freed several times.
      if (fc->fontset >= 0 && ASCII_FACE_P (fc))
        free_face_fontset (f, fc);
      if (fc->drawing_context)
        {
          input_blocked guard;
          xfree (fc->drawing_context);
          fc->drawing_context = nullptr;
        }
      image_destroy_bitmap (f, fc->stipple);
    }
  xfree (fc);
}

// Turns a bitmap spec into a bitmap id. Nil gives 0, and so does a bitmap that fails to load,
// after a line in the log; a value that is no bitmap spec at all signals an error.
intptr_t
load_pixmap (struct frame *f, lisp_value spec)
{
  if (NILP (spec))
    return 0;
  // Checked before the spec is taken apart below, where XCAR and XFIXNUM rely on a well-formed
  // (WIDTH HEIGHT DATA) list.
  if (NILP (Fbitmap_spec_p (spec)))
    wrong_type_argument (Qbitmap_spec_p, spec);
  ptrdiff_t id;
  {
    // The guard ends with this block, so input is unblocked again before add_to_log writes its
    // message.
    input_blocked guard;
    if (STRINGP (spec))
      id = image_create_bitmap_from_file (f, spec);
    else
      {
        // (WIDTH HEIGHT DATA): the bits are copied out of the string,
        // which may move.
        int width = int (XFIXNUM (XCAR (spec)));
        int height = int (XFIXNUM (XCAR (XCDR (spec))));
        lisp_value data = XCAR (XCDR (XCDR (spec)));
        std::string bits (SSDATA (data), size_t (SBYTES (data)));
        id = image_create_bitmap_from_data (f, reinterpret_cast<const unsigned char *> (bits.data ()),
                                            width, height);
      }
  }
  if (id < 0)
    {
      add_to_log ("Invalid or undefined bitmap `%s'", spec);
      return 0;
    }
  return id;
}

// Empties the cache but keeps the cache object and its arrays, so it can be filled again right
// away. The next faces start over at id 0, which means the basic faces have to be realized before
// any others.
void
free_realized_faces (struct face_cache *c)
{
  if (!c || c->used == 0)
    return;
  struct frame *f = c->f;
  {
    input_blocked guard;
    for (int i = 0; i < c->used; i++)
      {
        // Faces are freed by walking the ids, not the chains, so the chain pointers need no repair
        // on the way; the bucket heads are zeroed in one go below.
        free_realized_face (f, c->faces_by_id[i]);
        c->faces_by_id[i] = nullptr;
      }
    // Ids the display iterator keeps across elements are stale now.
    forget_escape_and_glyphless_faces ();
    c->used = 0;
    std::memset (c->buckets, 0, FACE_CACHE_BUCKETS_SIZE * sizeof *c->buckets);
  }
  // Glyphs on this frame may still name the freed ids, so the frame is marked for redisplay once
  // it has a real root window.
  if (WINDOWP (f->root_window))
    f->redisplay = true;
}

// Nil means every frame in Vframe_list and also raises the global redisplay flag; a frame object
// limits the work to that frame's cache.
void
free_all_realized_faces (lisp_value frame)
{
  if (NILP (frame))
    {
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        free_realized_faces (FRAME_FACE_CACHE (XFRAME (XCAR (tail))));
      windows_or_buffers_changed = CHANGED_BY_FREE_ALL_FACES;
    }
  else
    free_realized_faces (FRAME_FACE_CACHE (XFRAME (frame)));
}

// Acts on the pending change flags, which other code sets instead of freeing faces on the spot.
// The global flag covers this frame too, so its own flag is cleared along with it and the faces
// are not dropped twice.
void
free_changed_realized_faces (struct frame *f)
{
  if (face_change)
    {
      // The flags are cleared before the freeing, so a change reported while it runs stays pending
      // for the next call.
      face_change = false;
      f->face_change = false;
      free_all_realized_faces (Qnil);
    }
  else if (f->face_change)
    {
      f->face_change = false;
      free_all_realized_faces (make_lisp_ptr (f, Lisp_Vectorlike));
    }
}

// Takes down the whole cache of a frame and may be called again, since face_cache is null
// afterwards. The faces go first because freeing them needs c->f and the id table.
void
free_frame_faces (struct frame *f)
{
  face_cache *c = FRAME_FACE_CACHE (f);
  if (!c)
    return;
  free_image_cache (f);
  free_realized_faces (c);
  // The entry leaves the list before the memory is released, so mark_face_caches cannot walk a
  // freed cache at the next collection.
  all_face_caches.erase (std::find (all_face_caches.begin (), all_face_caches.end (), c));
  xfree (c->buckets);
  xfree (c->faces_by_id);
  xfree (c);
  f->face_cache = nullptr;
}

// ---- Realizing ----

// The numeric value of a weight or slant style name, or -1.
static int
style_numeric (int prop, lisp_value value)
{
  // The encoded style value carries the numeric weight or slant above its low 8 bits, hence the
  // shift. An unknown name gives -1, which fails the `> 100' weight tests in the callers.
  int v = font_style_to_value (prop, value, false);
  return v < 0 ? -1 : v >> 8;
}

// Steps of realization on a text terminal: attribute flags and colour
// indices.
static void
realize_tty_face (struct frame *f, face *fc)
{
  const lisp_value *a = fc->attributes;
  fc->tty_bold_p = style_numeric (FONT_WEIGHT_INDEX, a[LFACE_WEIGHT_INDEX]) > 100;
  int slant = style_numeric (FONT_SLANT_INDEX, a[LFACE_SLANT_INDEX]);
  // The test for slant >= 0 keeps an unknown slant name, which comes back as -1, from counting as
  // italic.
  fc->tty_italic_p = slant >= 0 && slant != 100;
  fc->tty_reverse_p = !NILP (a[LFACE_INVERSE_INDEX]);
  fc->tty_strike_through_p = !NILP (a[LFACE_STRIKE_THROUGH_INDEX]);

  lisp_value u = a[LFACE_UNDERLINE_INDEX];
  fc->underline = FACE_NO_UNDERLINE;
  fc->underline_color = 0;
  if (EQ (u, Qt))
    fc->underline = FACE_UNDER_LINE;
  else if (STRINGP (u))
    {
      fc->underline = FACE_UNDER_LINE;
      map_tty_color (f, fc, u, LFACE_UNDERLINE_INDEX);
    }
  else if (CONSP (u))
    {
      fc->underline = FACE_UNDER_LINE;
      // The property list is read two cells at a time, so a last key without a value is ignored.
      // When a key occurs twice, the later one wins.
      for (lisp_value p = u; CONSP (p) && CONSP (XCDR (p)); p = XCDR (XCDR (p)))
        {
          lisp_value key = XCAR (p), val = XCAR (XCDR (p));
          if (EQ (key, QCcolor))
            {
              // An underline colour of 0 stands for the text's own colour, as for a plain t
              // underline; this also undoes a colour given earlier in the list.
              if (EQ (val, Qforeground_color))
                fc->underline_color = 0;
              else if (STRINGP (val))
                map_tty_color (f, fc, val, LFACE_UNDERLINE_INDEX);
            }
          else if (EQ (key, QCstyle))
            fc->underline = underline_style (val);
        }
    }

  map_tty_color (f, fc, a[LFACE_FOREGROUND_INDEX], LFACE_FOREGROUND_INDEX);
  map_tty_color (f, fc, a[LFACE_BACKGROUND_INDEX], LFACE_BACKGROUND_INDEX);
  // Swapping comes after both colours are mapped and before the bold test below, which looks for
  // the default foreground in the background field and the reverse.
  if (fc->tty_reverse_p)
    std::swap (fc->foreground, fc->background);

  // An inverse face in the terminal's own colours: some terminals show
  // its bold as a colour of its own, which the user may turn off.
  if (tty_suppress_bold_inverse_default_colors_p && fc->tty_bold_p
      && fc->background == (unsigned long) FACE_TTY_DEFAULT_FG_COLOR
      && fc->foreground == (unsigned long) FACE_TTY_DEFAULT_BG_COLOR)
    fc->tty_bold_p = false;
}

// ---- Realizing on a window system ----

// Whether ATTRS ask for the same font as the default face's DFLT.
static bool
same_font_attributes_p (const lisp_value *attrs, const lisp_value *dflt)
{
  // Names match when they are the same object or strings of equal length that differ at most in
  // ASCII case. The lengths are compared first because c_strncasecmp looks at no more than the
  // given number of bytes.
  auto same_name = [] (lisp_value a, lisp_value b) {
    return EQ (a, b)
           || (STRINGP (a) && STRINGP (b) && SBYTES (a) == SBYTES (b)
               && c_strncasecmp (SSDATA (a), SSDATA (b), size_t (SBYTES (a))) == 0);
  };
  return same_name (attrs[LFACE_FAMILY_INDEX], dflt[LFACE_FAMILY_INDEX])
         && same_name (attrs[LFACE_FOUNDRY_INDEX], dflt[LFACE_FOUNDRY_INDEX])
         && EQ (attrs[LFACE_HEIGHT_INDEX], dflt[LFACE_HEIGHT_INDEX])
         && EQ (attrs[LFACE_SWIDTH_INDEX], dflt[LFACE_SWIDTH_INDEX])
         && EQ (attrs[LFACE_WEIGHT_INDEX], dflt[LFACE_WEIGHT_INDEX])
         && EQ (attrs[LFACE_SLANT_INDEX], dflt[LFACE_SLANT_INDEX])
         && EQ (attrs[LFACE_FONT_INDEX], dflt[LFACE_FONT_INDEX])
         && same_name (attrs[LFACE_FONTSET_INDEX], dflt[LFACE_FONTSET_INDEX]);
}

// The font properties `face-font-lax-matched-attributes' leaves out of
// the match.
static void
clear_lax_matched_properties (lisp_value spec)
{
  // The value t drops weight, slant and width from the spec. A list drops just the properties it
  // names: (:weight :size) clears those two, and keys not in the table have no effect.
  if (EQ (Vface_font_lax_matched_attributes, Qt))
    {
      for (int prop : { FONT_WEIGHT_INDEX, FONT_SLANT_INDEX, FONT_WIDTH_INDEX })
        ASET (spec, prop, Qnil);
      return;
    }
  struct { lisp_value key; int prop; } props[] = {
    { QCweight, FONT_WEIGHT_INDEX },   { QCslant, FONT_SLANT_INDEX },
    { QCwidth, FONT_WIDTH_INDEX },     { QCfamily, FONT_FAMILY_INDEX },
    { QCfoundry, FONT_FOUNDRY_INDEX }, { QCregistry, FONT_REGISTRY_INDEX },
    { QCadstyle, FONT_ADSTYLE_INDEX }, { QCsize, FONT_SIZE_INDEX },
    { QCdpi, FONT_DPI_INDEX },         { QCspacing, FONT_SPACING_INDEX },
    { QCavgwidth, FONT_AVGWIDTH_INDEX },
  };
  // Changes SPEC in place, so the caller has to pass a spec of its own, as realize_gui_face_font
  // does with a copy or a fresh one.
  for (lisp_value tail = Vface_font_lax_matched_attributes; CONSP (tail); tail = XCDR (tail))
    for (const auto &p : props)
      if (EQ (XCAR (tail), p.key))
        ASET (spec, p.prop, Qnil);
}

// Open the font of FC (a new face of F) and realize its fontset: the
// default face's font when FC asks for the same one.
static void
realize_gui_face_font (struct frame *f, face *fc)
{
  lisp_value *attrs = fc->attributes;
  // Null while the default face itself is being realized: realize_face has already removed the old
  // one, and the new one enters the cache after this function returns.
  face *dflt = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID);
  // Most of the work is saved here: the font object is shared with the default face, and just a
  // fontset is made for the new face.
  if (dflt && same_font_attributes_p (attrs, dflt->attributes))
    {
      fc->font = dflt->font;
      fc->fontset = make_fontset_for_ascii_face (f, dflt->fontset);
    }
  else
    {
      // The base fontset comes from the face's own :fontset name if that is known, else from the
      // default face, else from the frame.
      int base = -1;
      lisp_value fontset = attrs[LFACE_FONTSET_INDEX];
      if (STRINGP (fontset))
        base = fs_query_fontset (fontset, 0);
      if (base < 0)
        {
          // The default face itself starts from the frame's fontset.
          if (!dflt)
            base = f->fontset;
          else if (dflt->fontset < 0)
            tolva_abort ();
          else
            base = dflt->fontset;
        }
      lisp_value font = attrs[LFACE_FONT_INDEX];
      if (!FONT_OBJECT_P (font))
        {
          lisp_value spec = FONTP (font) ? copy_font_spec (font) : font_make_spec ();
          clear_lax_matched_properties (spec);
          font = font_load_for_lface (f, attrs, spec);
          // The font found is written back into the face's own attributes, so the face records the
          // font it really uses and not the spec it was asked with.
          attrs[LFACE_FONT_INDEX] = font;
        }
      if (FONT_OBJECT_P (font))
        {
          fc->font = XFONT_OBJECT (font);
          fc->fontset = make_fontset_for_ascii_face (f, base);
        }
      else
        {
          // With no font the fontset stays at -1, which free_realized_face takes as nothing to
          // free.
          fc->font = nullptr;
          fc->fontset = -1;
        }
    }
  // Bold is imitated by overstriking when the face wants a weight above 100 and the font does not
  // have one. A wanted 200 with a font of 100 overstrikes, with a font of 200 it does not; a font
  // whose weight is not a number counts as not bold.
  if (fc->font)
    {
      int weight = style_numeric (FONT_WEIGHT_INDEX, attrs[LFACE_WEIGHT_INDEX]);
      lisp_value fw = fc->font->props[FONT_WEIGHT_INDEX];
      fc->overstrike = weight > 100 && !(FIXNUMP (fw) && font_style_numeric (fw) > 100);
    }
}

// A colour COLOR loaded for slot IDX of FC; a failure is logged and gives
// the frame's colour, with the slot's defaulted flag set.
static unsigned long
load_face_color (struct frame *f, face *fc, lisp_value color, int idx, color_value *out = nullptr)
{
  color_value scratch {};
  // OUT also receives the colour's components, which the caller needs for color_distance; without
  // it they land in a scratch value and are dropped.
  color_value *into = out ? out : &scratch;
  *into = {};
  return load_color2 (f, fc, color, idx, into);
}

// An overline or strike-through: on with its own colour for a colour
// name, on in the foreground colour for t (which counts as defaulted).
struct line_decoration
{
  bool on = false;
  unsigned long color = 0;
  bool defaulted = false;
};

static line_decoration
realize_line_decoration (struct frame *f, face *fc, lisp_value value, int idx)
{
  line_decoration line;
  if (STRINGP (value))
    {
      line.on = true;
      line.color = load_face_color (f, fc, value, idx);
    }
  else if (EQ (value, Qt))
    {
      line.on = true;
      // Reads the finished foreground, so the face's colours, including a distant foreground, must
      // be settled before any line is realized.
      line.color = fc->foreground;
      line.defaulted = true;
    }
  return line;
}

// Colours, box, lines and stipple of FC on F.
static void
realize_gui_face_decorations (struct frame *f, face *fc)
{
  const lisp_value *a = fc->attributes;
  // Only t inverts here, whereas realize_tty_face takes any non-nil value. The names are swapped
  // before loading, so fc->background and fc->foreground end up holding what is actually drawn.
  bool inverse = EQ (a[LFACE_INVERSE_INDEX], Qt);
  lisp_value fg = a[LFACE_FOREGROUND_INDEX], bg = a[LFACE_BACKGROUND_INDEX];
  if (inverse)
    std::swap (fg, bg);
  // A display that cannot show the background draws it as a pattern.
  if (STRINGP (bg) && !NILP (Vface_default_stipple) && !NILP (Fbitmap_spec_p (Vface_default_stipple)))
    {
      bool supported;
      {
        held_bytes name (bg);
        supported = face_color_supported_p (f, name.c_str (), false);
      }
      if (!supported)
        {
          image_destroy_bitmap (f, fc->stipple);
          fc->stipple = load_pixmap (f, Vface_default_stipple);
        }
    }
  color_value bgv, fgv;
  fc->background = load_face_color (f, fc, bg, LFACE_BACKGROUND_INDEX, &bgv);
  fc->foreground = load_face_color (f, fc, fg, LFACE_FOREGROUND_INDEX, &fgv);

  lisp_value distant = a[LFACE_DISTANT_FOREGROUND_INDEX];
  // Replaces the text colour when it is too close to the background to be told apart. In an
  // inverse face the named foreground has become the background, so that is the side that gets the
  // distant colour.
  if (STRINGP (distant) && color_distance (bgv, fgv) < face_near_same_color_threshold)
    {
      if (inverse)
        fc->background = load_face_color (f, fc, distant, LFACE_BACKGROUND_INDEX);
      else
        fc->foreground = load_face_color (f, fc, distant, LFACE_FOREGROUND_INDEX);
    }

  // The box.
  lisp_value box = a[LFACE_BOX_INDEX];
  // Common start for the box forms: a plain box in the text colour. The branches below override
  // what the attribute spells out, so this must run before their own assignments.
  auto simple_box = [&] (int vertical, int horizontal) {
    fc->box = FACE_SIMPLE_BOX;
    fc->box_vertical_line_width = vertical;
    fc->box_horizontal_line_width = horizontal;
    fc->box_color = fc->foreground;
    fc->box_color_defaulted_p = true;
  };
  if (STRINGP (box))
    {
      simple_box (1, 1);
      // Cleared before loading, because a failed load sets the defaulted flag again; the other
      // order would wipe out that mark. The :color branches for box and underline follow the same
      // order.
      fc->box_color_defaulted_p = false;
      fc->box_color = load_face_color (f, fc, box, LFACE_BOX_INDEX);
    }
  else if (FIXNUMP (box))
    simple_box (std::abs (int (XFIXNUM (box))), int (XFIXNUM (box)));
  else if (CONSP (box) && FIXNUMP (XCAR (box)) && FIXNUMP (XCDR (box)))
    simple_box (int (XFIXNUM (XCAR (box))), int (XFIXNUM (XCDR (box))));
  else if (CONSP (box))
    {
      simple_box (1, 1);
      bool color_given = false;
      for (lisp_value p = box; CONSP (p) && CONSP (XCDR (p)); p = XCDR (XCDR (p)))
        {
          lisp_value key = XCAR (p), val = XCAR (XCDR (p));
          // Without a usable :line-width both widths stay at 1. A 0 is ignored here, while a bare
          // box value of 0 does set both widths to 0.
          if (EQ (key, QCline_width))
            {
              if (CONSP (val) && FIXNUMP (XCAR (val)) && FIXNUMP (XCDR (val)))
                {
                  fc->box_vertical_line_width = int (XFIXNUM (XCAR (val)));
                  fc->box_horizontal_line_width = int (XFIXNUM (XCDR (val)));
                }
              else if (FIXNUMP (val) && XFIXNUM (val) != 0)
                {
                  fc->box_vertical_line_width = std::abs (int (XFIXNUM (val)));
                  fc->box_horizontal_line_width = int (XFIXNUM (val));
                }
            }
          else if (EQ (key, QCcolor) && STRINGP (val))
            {
              fc->box_color_defaulted_p = false;
              fc->box_color = load_face_color (f, fc, val, LFACE_BOX_INDEX);
              fc->use_box_color_for_shadows_p = true;
              // Remembered so that a :style later in the list does not replace the given colour.
              // If :style comes first, this branch overwrites the colour it chose, so a given
              // colour wins in either order.
              color_given = true;
            }
          else if (EQ (key, QCstyle))
            {
              // `flat-button' falls through to the simple box, but like the other two button
              // styles it is coloured with the background unless a colour was given.
              fc->box = EQ (val, Qreleased_button)  ? FACE_RAISED_BOX
                        : EQ (val, Qpressed_button) ? FACE_SUNKEN_BOX
                                                    : FACE_SIMPLE_BOX;
              if (!color_given
                  && (EQ (val, Qreleased_button) || EQ (val, Qpressed_button)
                      || EQ (val, Qflat_button)))
                fc->box_color = fc->background;
            }
        }
    }

  // The underline.
  lisp_value u = a[LFACE_UNDERLINE_INDEX];
  if (EQ (u, Qt) || CONSP (u))
    {
      fc->underline = FACE_UNDER_LINE;
      fc->underline_color = 0;
      // Marks the underline as following the text colour. For t the loop below does not run and
      // this is the final state; a :color string in the list turns the flag off.
      fc->underline_defaulted_p = true;
      for (lisp_value p = u; CONSP (p) && CONSP (XCDR (p)); p = XCDR (XCDR (p)))
        {
          lisp_value key = XCAR (p), val = XCAR (XCDR (p));
          if (EQ (key, QCcolor))
            {
              if (EQ (val, Qforeground_color))
                {
                  fc->underline_defaulted_p = true;
                  fc->underline_color = 0;
                }
              else if (STRINGP (val))
                {
                  fc->underline_defaulted_p = false;
                  fc->underline_color = load_face_color (f, fc, val, LFACE_UNDERLINE_INDEX);
                }
            }
          else if (EQ (key, QCstyle))
            fc->underline = underline_style (val);
          else if (EQ (key, QCposition))
            {
              // Any non-nil :position puts the underline at the descent line. A non-negative
              // integer also says how many pixels above it: 3 sets the flag and a distance of 3,
              // while t sets just the flag.
              fc->underline_at_descent_line_p = !NILP (val);
              if (FIXNATP (val))
                fc->underline_pixels_above_descent_line = int (XFIXNAT (val));
            }
        }
    }
  else if (STRINGP (u))
    {
      fc->underline = FACE_UNDER_LINE;
      fc->underline_color = load_face_color (f, fc, u, LFACE_UNDERLINE_INDEX);
    }

  // Overline and strike-through.
  line_decoration o = realize_line_decoration (f, fc, a[LFACE_OVERLINE_INDEX],
                                               LFACE_OVERLINE_INDEX);
  fc->overline_p = o.on;
  fc->overline_color = o.color;
  if (o.defaulted)
    fc->overline_color_defaulted_p = true;
  line_decoration st = realize_line_decoration (f, fc, a[LFACE_STRIKE_THROUGH_INDEX],
                                                LFACE_STRIKE_THROUGH_INDEX);
  fc->strike_through_p = st.on;
  fc->strike_through_color = st.color;
  if (st.defaulted)
    fc->strike_through_color_defaulted_p = true;

  if (!NILP (a[LFACE_STIPPLE_INDEX]))
    {
      // The pattern chosen above for an unsupported background may already be stored here, so it
      // is released before the face's own stipple takes its place.
      image_destroy_bitmap (f, fc->stipple);
      fc->stipple = load_pixmap (f, a[LFACE_STIPPLE_INDEX]);
    }
}

// The steps of realization on a window-system frame.
static void
realize_gui_face (face_cache *c, face *fc)
{
  realize_gui_face_font (c->f, fc);
  realize_gui_face_decorations (c->f, fc);
}

// Realize ATTRS (fully specified) into a new ASCII face of C, replacing
// the face at FORMER_ID when that is an id of C.
static face *
realize_face (face_cache *c, const lisp_value attrs[LFACE_VECTOR_SIZE], int former_id)
{
  struct frame *f = c->f;
  // FORMER_ID says which face to drop, not which id to use: cache_face picks the lowest free id.
  // The two agree as long as no id below FORMER_ID is free, which holds when the basic faces are
  // realized in id order.
  if (former_id >= 0 && former_id < c->used)
    {
      if (face *old = c->faces_by_id[former_id])
        {
          uncache_face (c, old);
          free_realized_face (f, old);
        }
      // Text already drawn may use the replaced face under the same id, so comparing ids would
      // show no difference; the frame is redrawn completely instead.
      f->garbaged = true;
      f->redisplay = true;
    }

  auto *fc = static_cast<face *> (xzalloc (sizeof (face)));
  std::copy (attrs, attrs + LFACE_VECTOR_SIZE, fc->attributes);
  fc->ascii_face = fc;
  // Zeroed memory would leave fontset 0, which free_realized_face would treat as a real fontset to
  // release.
  fc->fontset = -1;
  switch (f->output_method)
    {
    // A frame still on the initial output method gets a cached face with its attributes but no
    // colours or font.
    case output_initial:
      break;
    case output_termcap:
      realize_tty_face (f, fc);
      break;
    default:
      if (f->output_method < output_x_window)
        tolva_abort ();
      realize_gui_face (c, fc);
      break;
    }
  cache_face (c, fc, lface_hash (attrs));
  return fc;
}

// The gate through which merged attributes become a face id. ATTRS must be fully specified; equal
// attributes give the same id until the cache is emptied, and a miss realizes a new face without
// replacing any.
int
lookup_face (struct frame *f, lisp_value attrs[LFACE_VECTOR_SIZE])
{
  face_cache *c = FRAME_FACE_CACHE (f);
  eassert (c && lface_fully_specified_p (attrs));
  uintptr_t h = lface_hash (attrs);
  // The loop may stop at the first non-ASCII face because cache_face keeps the ASCII ones in
  // front. The full hash is compared before the attributes, as different hashes can share a
  // bucket.
  for (face *fc = c->buckets[h % FACE_CACHE_BUCKETS_SIZE]; fc && ASCII_FACE_P (fc); fc = fc->next)
    if (fc->hash == h && lface_equal_p (fc->attributes, attrs))
      return fc->id;
  return realize_face (c, attrs, -1)->id;
}

// Every slot of ATTRS holding `reset' takes the value of DFLT's.
static void
replace_reset_values (lisp_value *attrs, const lisp_value *dflt)
{
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    if (EQ (attrs[i], Qreset))
      attrs[i] = dflt[i];
}

// Realize face SYMBOL on F over the default face into basic id ID.
static void
realize_named_face (struct frame *f, lisp_value symbol, int id)
{
  lisp_value dflt[LFACE_VECTOR_SIZE], attrs[LFACE_VECTOR_SIZE];
  get_lface_attributes_no_remap (f, Qdefault, dflt, true);
  // A frame without a definition for SYMBOL gets an empty one made, so the lookup that follows has
  // something to read.
  if (NILP (lface_from_face_name (f, symbol, false)))
    Finternal_make_lisp_face (symbol, make_lisp_ptr (f, Lisp_Vectorlike));
  get_lface_attributes_no_remap (f, symbol, attrs, true);
  replace_reset_values (attrs, dflt);
  // The merge writes into dflt: slots SYMBOL leaves unspecified keep the default face's value, so
  // the result is as complete as the default face.
  merge_face_vectors (nullptr, f, attrs, dflt, nullptr);
  realize_face (FRAME_FACE_CACHE (f), dflt, id);
}

// Copies family, foundry, height and styles of an open font into a face definition. With FORCE_P
// false just the unspecified slots are filled, so values already set are kept.
bool
set_lface_from_font (struct frame *f, lisp_value lface, lisp_value font, bool force_p)
{
  auto set = [&] (int slot, lisp_value value) {
    if (force_p || EQ (AREF (lface, slot), Qunspecified))
      ASET (lface, slot, value);
  };
  for (auto [slot, prop] : { std::pair{ LFACE_FAMILY_INDEX, FONT_FAMILY_INDEX },
                             std::pair{ LFACE_FOUNDRY_INDEX, FONT_FOUNDRY_INDEX } })
    {
      lisp_value name = AREF (font, prop);
      if (SYMBOLP (name) && !NILP (name))
        set (slot, SYMBOL_NAME (name));
    }
  // Tenths of a point from the pixel size.
  int pixel_size = XFONT_OBJECT (font)->data.pixel_size;
  // Adding 0.5 before the cut to an integer rounds to nearest: 13 pixels at a resolution of 96
  // give 130 * 72.27 / 96 = 97.87, plus 0.5, hence a height of 98. The lower bound of 1 keeps the
  // height positive.
  double tenths = pixel_size * 10 * 72.27 / frame_font_resolution_of (f) + 0.5;
  set (LFACE_HEIGHT_INDEX, make_fixnum (std::max (1, int (tenths))));
  struct { int slot, prop; } styles[] = {
    { LFACE_WEIGHT_INDEX, FONT_WEIGHT_INDEX },
    { LFACE_SLANT_INDEX, FONT_SLANT_INDEX },
    { LFACE_SWIDTH_INDEX, FONT_WIDTH_INDEX },
  };
  for (const auto &st : styles)
    {
      lisp_value style = font_style_symbolic (font, st.prop, true);
      set (st.slot, NILP (style) ? Qnormal : style);
    }
  // The font slot is stored whatever FORCE_P says.
  ASET (lface, LFACE_FONT_INDEX, font);
  return true;
}

// Completes the frame's definition of `default', realizes it at id 0, then the other basic faces
// over it. Returns false when the definition still lacks a value; the slots filled so far stay
// filled, but no face has been realized or replaced.
bool
realize_basic_faces (struct frame *f)
{
  input_blocked guard;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  lisp_value lface = lface_from_face_name (f, Qdefault, false);
  if (NILP (lface))
    lface = Finternal_make_lisp_face (Qdefault, frame);

  // On a text terminal the family, foundry, width and height are overwritten each time, whereas
  // weight, slant and fontset are filled in just where unspecified.
  if (!FRAME_WINDOW_P (f))
    {
      lisp_value name = build_string ("default");
      ASET (lface, LFACE_FAMILY_INDEX, name);
      ASET (lface, LFACE_FOUNDRY_INDEX, name);
      ASET (lface, LFACE_SWIDTH_INDEX, Qnormal);
      ASET (lface, LFACE_HEIGHT_INDEX, make_fixnum (1));
      if (EQ (AREF (lface, LFACE_WEIGHT_INDEX), Qunspecified))
        ASET (lface, LFACE_WEIGHT_INDEX, Qnormal);
      if (EQ (AREF (lface, LFACE_SLANT_INDEX), Qunspecified))
        ASET (lface, LFACE_SLANT_INDEX, Qnormal);
      if (EQ (AREF (lface, LFACE_FONTSET_INDEX), Qunspecified))
        ASET (lface, LFACE_FONTSET_INDEX, Qnil);
    }
  else if (FONT_OBJECT_P (f->font))
    {
      // The first time, the font fills just the gaps, so attributes the user set beforehand
      // survive. Once default_face_done_p is set, later calls let the frame's font override them.
      set_lface_from_font (f, lface, f->font, f->default_face_done_p);
      ASET (lface, LFACE_FONTSET_INDEX, f->fontset >= 0 ? fontset_name (f->fontset) : Qnil);
      f->default_face_done_p = true;
    }
  for (int i : { LFACE_EXTEND_INDEX, LFACE_UNDERLINE_INDEX, LFACE_OVERLINE_INDEX,
                 LFACE_STRIKE_THROUGH_INDEX, LFACE_BOX_INDEX, LFACE_INVERSE_INDEX })
    if (EQ (AREF (lface, i), Qunspecified))
      ASET (lface, i, Qnil);

  struct { int slot; lisp_value param; const char *fallback; } colors[] = {
    { LFACE_FOREGROUND_INDEX, Qforeground_color, "unspecified-fg" },
    { LFACE_BACKGROUND_INDEX, Qbackground_color, "unspecified-bg" },
  };
  // The frame parameter supplies a missing colour. A window-system frame without one cannot go on,
  // while a text terminal falls back to the \"unspecified\" colour names.
  for (const auto &col : colors)
    if (EQ (AREF (lface, col.slot), Qunspecified))
      {
        lisp_value value = get_frame_param (f, col.param);
        if (STRINGP (value))
          ASET (lface, col.slot, value);
        else if (FRAME_WINDOW_P (f))
          return false;
        else
          ASET (lface, col.slot, build_string (col.fallback));
      }
  if (EQ (AREF (lface, LFACE_STIPPLE_INDEX), Qunspecified))
    ASET (lface, LFACE_STIPPLE_INDEX, Qnil);

  lisp_value attrs[LFACE_VECTOR_SIZE];
  for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
    attrs[i] = AREF (lface, i);
  // A definition changed behind our back (another frame's copy, a
  // registry edit) may still leave a slot without a value: that face
  // cannot be realized.
  if (!lface_fully_specified_p (attrs))
    return false;
  {
    specpdl_ref count = SPECPDL_INDEX ();
    // While realize_face swaps the default face, its id is empty for a time; binding this keeps
    // redisplay from running in between and finding no face there.
    specbind (Qinhibit_redisplay, Qt);
    realize_face (FRAME_FACE_CACHE (f), attrs, DEFAULT_FACE_ID);
    unbind_to (count, Qnil);
  }
  // Ascending order matters: each id must be the lowest free one at the moment its face is cached.
  for (int id = DEFAULT_FACE_ID + 1; id < BASIC_FACE_ID_SENTINEL; id++)
    realize_named_face (f, basic_face_name (id), id);
  FRAME_FACE_CACHE (f)->menu_face_changed_p = false;
  return true;
}

// Gives the default face, creating the cache and the basic faces on first use. Null means they
// could not be realized, and callers must check for it.
face *
frame_default_face (struct frame *f)
{
  if (!FRAME_FACE_CACHE (f))
    f->face_cache = make_face_cache (f);
  if (!FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID) && !realize_basic_faces (f))
    return nullptr;
  return FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID);
}

// Replaces just the default face; the other cached faces keep what they had merged from the old
// one. Attributes with a missing value are ignored without an error.
void
realize_default_face (struct frame *f, lisp_value attrs[LFACE_VECTOR_SIZE])
{
  if (!FRAME_FACE_CACHE (f))
    f->face_cache = make_face_cache (f);
  if (lface_fully_specified_p (attrs))
    realize_face (FRAME_FACE_CACHE (f), attrs, DEFAULT_FACE_ID);
}

void
init_frame_faces (struct frame *f)
{
  if (!FRAME_FACE_CACHE (f))
    f->face_cache = make_face_cache (f);
  // A frame without faces cannot be drawn; the user gets an error he
  // can act on (give the frame its colours) instead of a crash.
  if (!realize_basic_faces (f))
    error ("Cannot realize the default face of a frame");
}

void
recompute_basic_faces (struct frame *f)
{
  face_cache *c = FRAME_FACE_CACHE (f);
  if (!c)
    return;
  // Taken before anything is realized again. Faces above the basic ids were merged over the old
  // default face, so the flag set below has them dropped later by free_changed_realized_faces.
  bool non_basic = c->used > BASIC_FACE_ID_SENTINEL;
  clear_face_cache (false);
  if (!realize_basic_faces (f))
    error ("Cannot realize the default face of a frame");
  if (non_basic)
    f->face_change = true;
}

// ---- Lookups ----

int
lookup_named_face (struct window *w, struct frame *f, lisp_value symbol, bool signal_p)
{
  // Done first because it may realize the basic faces, without which there is no default face to
  // merge over.
  if (!frame_default_face (f))
    return -1;
  lisp_value symbol_attrs[LFACE_VECTOR_SIZE];
  if (!get_lface_attributes (w, f, symbol, symbol_attrs, signal_p, nullptr))
    return -1;
  face *dflt = FACE_FROM_ID (f, DEFAULT_FACE_ID);
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (dflt->attributes, dflt->attributes + LFACE_VECTOR_SIZE, attrs);
  // `reset' is resolved before the merge, so it takes the default face's value instead of being
  // copied into the result as a symbol.
  replace_reset_values (symbol_attrs, dflt->attributes);
  merge_face_vectors (w, f, symbol_attrs, attrs, nullptr);
  return lookup_face (f, attrs);
}

// Returns FACE_ID itself unless the remapping list names that face, so the usual case costs no
// merge. If the remapped face cannot be found, the basic face is used after all.
int
lookup_basic_face (struct window *w, struct frame *f, int face_id)
{
  if (NILP (Vface_remapping_alist))
    return face_id;
  lisp_value name = basic_face_name (face_id);
  if (NILP (assq_no_quit (name, Vface_remapping_alist)))
    return face_id;
  int remapped = lookup_named_face (w, f, name, false);
  return remapped >= 0 ? remapped : face_id;
}

int
lookup_derived_face (struct window *w, struct frame *f, lisp_value symbol, int base_face_id,
                     bool signal_p)
{
  face *base = FACE_FROM_ID_OR_NULL (f, base_face_id);
  if (!base)
    return -1;
  lisp_value symbol_attrs[LFACE_VECTOR_SIZE];
  if (!get_lface_attributes (w, f, symbol, symbol_attrs, signal_p, nullptr))
    return -1;
  // Merging may run Lisp, which may free the base face: copy it first.
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (base->attributes, base->attributes + LFACE_VECTOR_SIZE, attrs);
  // Here `reset' goes back to the base face's value, not to that of the default face as in
  // lookup_named_face.
  replace_reset_values (symbol_attrs, attrs);
  merge_face_vectors (w, f, symbol_attrs, attrs, nullptr);
  return lookup_face (f, attrs);
}

// Same face at another height. Text terminals and heights of 0 or less get the face back
// unchanged. The size property is cleared because a font that fixes it would override the new
// height.
int
face_with_height (struct frame *f, int face_id, int height)
{
  if (!FRAME_WINDOW_P (f) || height <= 0)
    return face_id;
  face *fc = FACE_FROM_ID (f, face_id);
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (fc->attributes, fc->attributes + LFACE_VECTOR_SIZE, attrs);
  attrs[LFACE_HEIGHT_INDEX] = make_fixnum (height);
  font_clear_prop (attrs, FONT_SIZE_INDEX);
  return lookup_face (f, attrs);
}

// Positive STEPS shrink and negative ones enlarge. Heights are tenths of a point, so a delta of 5
// is half a point and a distance of 100 is 10 points.
int
smaller_face (struct frame *f, int face_id, int steps)
{
  face *fc = FACE_FROM_ID (f, face_id);
  if (!fc->font || !FIXNUMP (fc->attributes[LFACE_HEIGHT_INDEX]))
    return face_id;
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (fc->attributes, fc->attributes + LFACE_VECTOR_SIZE, attrs);
  intmax_t pt = XFIXNUM (attrs[LFACE_HEIGHT_INDEX]), last_pt = pt;
  int last_height = fc->font->data.height;
  int delta = steps < 0 ? 5 : -5;
  int n = std::abs (steps);
  int id = face_id;
  // Step by half points until the font's height changes N times, giving
  // up 10 points past the last size that changed it.
  while (n > 0 && pt + delta > 0 && std::abs (last_pt - pt) < 100)
    {
      pt += delta;
      attrs[LFACE_HEIGHT_INDEX] = make_fixnum (pt);
      // A font object in `:font' would pin the old size.
      font_clear_prop (attrs, FONT_SIZE_INDEX);
      id = lookup_face (f, attrs);
      face *next = FACE_FROM_ID (f, id);
      // A candidate without a font counts as unchanged height, so the search goes on to the next
      // size.
      int height = next->font ? next->font->data.height : last_height;
      // Neighbouring sizes often open a font of the same height. With a height of 120 and one
      // step, 115 and 110 may both leave it at 15 pixels; if 105 then gives 14, the step is
      // counted there.
      if ((delta < 0 && height < last_height) || (delta > 0 && height > last_height))
        {
          n--;
          last_height = height;
          last_pt = pt;
        }
    }
  // When the limits end the search early, this is the last size tried, even if fewer than N steps
  // were found.
  return id;
}

// Finds or makes the variant of BASE_FACE that draws with another font, for characters the ASCII
// font does not serve. Variants hang off the ASCII face, so a variant passed as BASE_FACE leads to
// the same set; nil stands for no font.
int
face_for_font (struct frame *f, lisp_value font_obj, face *base_face)
{
  face_cache *c = FRAME_FACE_CACHE (f);
  face *a = base_face->ascii_face;
  struct font_object *font = NILP (font_obj) ? nullptr : XFONT_OBJECT (font_obj);
  for (face *fc = c->buckets[a->hash % FACE_CACHE_BUCKETS_SIZE]; fc; fc = fc->next)
    if (!ASCII_FACE_P (fc) && fc->ascii_face == a && fc->font == font
        && lface_equal_p (fc->attributes, a->attributes))
      return fc->id;

  auto *fc = static_cast<face *> (xmalloc (sizeof (face)));
  *fc = *a;
  // Sharing the context would have both faces free the same memory, so the copy starts without one
  // and prepare_face_for_display makes its own.
  fc->drawing_context = nullptr;
  fc->ascii_face = a;
  fc->colors_copied_bitwise_p = true;
  fc->overstrike = false;
  if (font)
    {
      int weight = style_numeric (FONT_WEIGHT_INDEX, a->attributes[LFACE_WEIGHT_INDEX]);
      lisp_value fw = font->props[FONT_WEIGHT_INDEX];
      fc->overstrike = weight > 100 && !(FIXNUMP (fw) && font_style_numeric (fw) > 100);
    }
  fc->font = font;
  // Stored under the ASCII face's hash so that it lands in the bucket the search above looks
  // through.
  cache_face (c, fc, a->hash);
  return fc->id;
}

// Layers one face over another and gives the id. For FACE_NAME t, LFACE_ID is looked up as the
// number of a named face; for nil it is the id of a realized face; other values are merged by
// name. Whatever fails to resolve leaves the base face in effect.
int
merge_faces (struct window *w, lisp_value face_name, int lface_id, int base_face_id)
{
  struct frame *f = WINDOW_XFRAME (w);
  face *base = FACE_FROM_ID_OR_NULL (f, base_face_id);
  if (!base)
    return base_face_id;
  if (EQ (face_name, Qt))
    {
      lisp_value name = lface_id_to_name_at (lface_id);
      if (NILP (name))
        return base_face_id;
      int id = lookup_derived_face (w, f, name, base_face_id, false);
      return id >= 0 ? id : base_face_id;
    }
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (base->attributes, base->attributes + LFACE_VECTOR_SIZE, attrs);
  if (!NILP (face_name))
    {
      if (!merge_named_face (w, f, face_name, attrs, nullptr, 0))
        return base_face_id;
    }
  else
    {
      face *by_id = FACE_FROM_ID_OR_NULL (f, lface_id);
      if (!by_id)
        return base_face_id;
      lisp_value from[LFACE_VECTOR_SIZE];
      std::copy (by_id->attributes, by_id->attributes + LFACE_VECTOR_SIZE, from);
      if (lface_id != DEFAULT_FACE_ID)
        if (face *dflt = FACE_FROM_ID_OR_NULL (f, DEFAULT_FACE_ID))
          replace_reset_values (from, dflt->attributes);
      merge_face_vectors (w, f, from, attrs, nullptr);
    }
  return lookup_face (f, attrs);
}

// Makes the drawing context on first use, so faces that are realized but not drawn cost none. The
// colours are copied at that moment; the context must be dropped before a later colour change can
// show.
void
prepare_face_for_display (struct frame *f, face *fc)
{
  if (fc->drawing_context || !FRAME_WINDOW_P (f))
    return;
  input_blocked guard;
  auto *dc = static_cast<face_drawing_context *> (xmalloc (sizeof (face_drawing_context)));
  dc->foreground = fc->foreground;
  dc->background = fc->background;
  fc->drawing_context = dc;
}

// ---- Clearing ----

void
clear_face_cache (bool clear_fonts_p)
{
  if (!clear_fonts_p)
    clear_font_table_count++;
  if (clear_fonts_p || clear_font_table_count >= CLEAR_FONT_TABLE_COUNT)
    {
      // Whole face sets are dropped only where many fonts are open, and
      // no frame opens fonts yet.
      clear_font_table_count = 0;
      return;
    }
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    {
      struct frame *f = XFRAME (XCAR (tail));
      face_cache *c = FRAME_FACE_CACHE (f);
      if (!c || !FRAME_WINDOW_P (f))
        continue;
      input_blocked guard;
      // Contexts of the basic faces are kept. The others lose just their context, not their id,
      // and get a new one when prepare_face_for_display next sees them.
      for (int i = BASIC_FACE_ID_SENTINEL; i < c->used; i++)
        if (face *fc = c->faces_by_id[i]; fc && fc->drawing_context)
          {
            xfree (fc->drawing_context);
            fc->drawing_context = nullptr;
          }
    }
  clear_image_caches (Qnil);
}

DEFUN ("clear-face-cache", Fclear_face_cache, Sclear_face_cache, 0, 1, 0,
       doc: /* Clear face caches on all frames.
Optional THOROUGHLY non-nil means try to free unused fonts, too.  */)
  (lisp_value thoroughly)
{
  clear_face_cache (!NILP (thoroughly));
  // Nothing is freed at this point: the flag makes the next free_changed_realized_faces drop the
  // faces on all frames.
  face_change = true;
  windows_or_buffers_changed = CHANGED_BY_CLEAR_FACE_CACHE;
  return Qnil;
}

// ---- Frame parameters ----

void
update_face_from_frame_parameter (struct frame *f, lisp_value param, lisp_value new_value)
{
  // With no face definitions on the frame yet there is nothing to update.
  if (!HASH_TABLE_P (f->face_hash_table) || XHASH_TABLE (f->face_hash_table)->count == 0)
    return;
  lisp_value frame = make_lisp_ptr (f, Lisp_Vectorlike);
  lisp_value face = Qnil;
  // Border, cursor and mouse colours are kept as the background of the face of that name: a
  // cursor-color of \"red\" becomes the background of `cursor'. Just foreground-color goes to the
  // foreground slot.
  int slot = LFACE_BACKGROUND_INDEX;
  bool realize = false;
  if (EQ (param, Qforeground_color) || EQ (param, Qbackground_color))
    {
      face = Qdefault;
      realize = true;
      if (EQ (param, Qforeground_color))
        slot = LFACE_FOREGROUND_INDEX;
      else
        call1 (Qframe_set_background_mode, frame);
    }
  else if (EQ (param, Qborder_color))
    face = Qborder;
  else if (EQ (param, Qcursor_color))
    face = Qcursor;
  else if (EQ (param, Qmouse_color))
    face = Qmouse;
  else
    return;

  lisp_value lface = lface_from_face_name (f, face, true);
  // A value that is not a string clears the slot; for the default face realize_basic_faces then
  // asks the frame parameter for the colour again.
  ASET (lface, slot, STRINGP (new_value) ? new_value : Qunspecified);
  if (realize)
    {
      // Basic faces stand on the default face: a frame that has none yet
      // gets its cache first, as a lookup would give it.
      if (!FRAME_FACE_CACHE (f))
        f->face_cache = make_face_cache (f);
      realize_basic_faces (f);
    }
  // Faces already realized may have inherited the old colour, so the frame's faces are marked for
  // dropping unless the face carries the no-inherit property.
  if (NILP (Fget (face, Qface_no_inherit)))
    {
      f->face_change = true;
      f->redisplay = true;
    }
}

void
defsubr_xfaces_realize (void)
{
  DEFSYM (Qmode_line_active, "mode-line-active");
  DEFSYM (Qmode_line_inactive, "mode-line-inactive");
  DEFSYM (Qtool_bar, "tool-bar");
  DEFSYM (Qfringe, "fringe");
  DEFSYM (Qheader_line_active, "header-line-active");
  DEFSYM (Qheader_line_inactive, "header-line-inactive");
  DEFSYM (Qscroll_bar, "scroll-bar");
  DEFSYM (Qborder, "border");
  DEFSYM (Qcursor, "cursor");
  DEFSYM (Qmouse, "mouse");
  DEFSYM (Qmenu, "menu");
  DEFSYM (Qvertical_border, "vertical-border");
  DEFSYM (Qwindow_divider, "window-divider");
  DEFSYM (Qwindow_divider_first_pixel, "window-divider-first-pixel");
  DEFSYM (Qwindow_divider_last_pixel, "window-divider-last-pixel");
  DEFSYM (Qinternal_border, "internal-border");
  DEFSYM (Qchild_frame_border, "child-frame-border");
  DEFSYM (Qtab_bar, "tab-bar");
  DEFSYM (Qtab_line, "tab-line");
  DEFSYM (Qdouble_line, "double-line");
  DEFSYM (Qwave, "wave");
  DEFSYM (Qdots, "dots");
  DEFSYM (Qdashes, "dashes");
  DEFSYM (Qframe_set_background_mode, "frame-set-background-mode");
  DEFSYM (Qforeground_color, "foreground-color");
  DEFSYM (Qbackground_color, "background-color");
  DEFSYM (Qborder_color, "border-color");
  DEFSYM (Qcursor_color, "cursor-color");
  DEFSYM (Qmouse_color, "mouse-color");
  DEFSYM (Qtty_color_alist, "tty-color-alist");
  DEFSYM (Qinhibit_redisplay, "inhibit-redisplay");
  DEFSYM (Qbitmap_spec_p, "bitmap-spec-p");
  defsubr (&Sclear_face_cache);

  DEFVAR_LISP ("face-default-stipple", Vface_default_stipple,
               doc: /* The stipple pattern a face uses for a background the display cannot show.
A bitmap spec: a file name, or a list (WIDTH HEIGHT DATA).  */);
  Vface_default_stipple = build_pure_c_string ("gray3");

  DEFVAR_INT ("face-near-same-color-threshold", face_near_same_color_threshold,
              doc: /* Below this distance a face's foreground counts as its background.
Such a face shows its `:distant-foreground' instead; see `color-distance'.  */);
  face_near_same_color_threshold = 30000;
}

void
init_xfaces_realize (void)
{
  // From here on each collection marks the attributes of cached faces.
  register_gc_mark_function (mark_face_caches);
}
