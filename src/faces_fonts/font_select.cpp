// Font selection: listing a spec's candidates through the frame's drivers
// (cached per display), scoring and ranking them, matching, finding a font
// for a face with its alternatives, and opening.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/casetab.h"
#include "characters/character.h"
#include "characters/chartab.h"
#include "faces_fonts/composite_internal.h"
#include "faces_fonts/face.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/fontset.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "searching/search.h"

// Turns a font spec and a face's attributes into an opened font. font_load_for_lface drives the
// path: font_find_for_lface lists candidates for one combination of family, foundry, registry and
// additional style after another and ranks them by font_score, then font_open_for_lface settles a
// pixel size and opens through font_open_entity. When listing finds nothing, font_matching_entity
// asks the drivers for their own match. Listings and matches share the driver cache, and opened
// fonts hang on their entity's object list for reuse. Scoring reads a shift table that
// syms_of_font_select must fill first. font_range applies the result to text, finding how far one
// font reaches.
static double
number_value (lisp_value n)
{
  return FLOATP (n) ? XFLOAT_DATA (n) : double (XFIXNUM (n));
}

// Shifts of the score's fields by property index (weight 5 to size 8).
static int sort_shift_bits[FONT_SIZE_INDEX + 1];

// Assigns each property its place in the score, the first in ORDER getting the most significant
// field. The codes are 4 for width, 3 for slant and 2 for weight; any other number stands for
// size. ORDER should name each property once, since a property left out keeps the shift it had
// before.
void
font_update_sort_order (const int order[4])
{
  // The fields start at bits 23, 16, 9 and 2 and are 7 bits wide, which is why font_score caps
  // differences at 127. The highest bit a score can use is 29, so 0xFFFFFFFF stays free as the
  // mark for an unusable font.
  int shift = 23;
  for (int i = 0; i < 4; i++, shift -= 7)
    {
      int prop = order[i] == 4 ? FONT_WIDTH_INDEX
                 : order[i] == 3 ? FONT_SLANT_INDEX
                 : order[i] == 2 ? FONT_WEIGHT_INDEX
                                 : FONT_SIZE_INDEX;
      sort_shift_bits[prop] = shift;
    }
}

static void
default_sort_order (void)
{
  // The 7 falls through to size, so width gets shift 23, size 16, weight 9 and slant 2. A width
  // mismatch therefore outweighs any size mismatch, and slant counts least.
  static const int order[4] = { 4, 7, 2, 3 };
  font_update_sort_order (order);
}

static double
frame_resolution (struct frame *f)
{
  return frame_font_resolution_of (f);
}

// Returns SPEC's size in pixels, or 0 when it names none. An integer size is already in pixels,
// while a float is in points and needs a resolution: 12.0 at 96 dpi gives 12 * 96 / 72.27 + 0.5 =
// 16.44, hence 16.
int
font_pixel_size (struct frame *f, lisp_value spec)
{
  lisp_value size = AREF (spec, FONT_SIZE_INDEX);
  if (FIXNUMP (size))
    return int (XFIXNUM (size));
  if (NILP (size) || !FLOATP (size))
    return 0;
  // Without a window system a point size has no pixel equivalent, so it collapses to 1.
  if (!FRAME_WINDOW_P (f))
    return 1;
  // A resolution named in the spec takes precedence over the frame's own.
  lisp_value dpi_prop = AREF (spec, FONT_DPI_INDEX);
  double dpi = FIXNUMP (dpi_prop) ? double (XFIXNUM (dpi_prop)) : frame_resolution (f);
  return int (XFLOAT_DATA (size) * dpi / 72.27 + 0.5);
}

static bool
driver_serves (const font_driver_list *l, lisp_value type)
{
  // A nil type means the spec leaves the backend open, so any driver that is switched on will do.
  return l->on && (NILP (type) || EQ (type, l->driver->type));
}

// Whether a regexp of `face-ignored-fonts' matches ENTITY's name.
static bool
entity_is_ignored (lisp_value entity)
{
  char buf[256];
  // A negative length reports that the name could not be written to the fixed buffer, and the
  // allocating variant is used instead. Its result belongs to this function and is freed once
  // copied.
  ptrdiff_t len = font_unparse_xlfd (entity, 0, buf, sizeof buf);
  std::string name;
  if (len >= 0)
    name.assign (buf, size_t (len));
  else
    {
      char *dynamic = font_dynamic_unparse_xlfd (entity, 0);
      name = dynamic;
      xfree (dynamic);
    }
  // The list is user data and may be circular. The tortoise advances one cell for every two steps
  // of the walk, so in a loop the two meet and the walk ends.
  lisp_value tortoise = Vface_ignored_fonts;
  int steps = 0;
  for (lisp_value tail = Vface_ignored_fonts; CONSP (tail); tail = XCDR (tail))
    {
      if (STRINGP (XCAR (tail))
          && fast_c_string_match_internal (XCAR (tail), name.data (), ptrdiff_t (name.size ()),
                                           standard_canon_table ())
               >= 0)
        return true;
      if (++steps % 2 == 0)
        {
          tortoise = XCDR (tortoise);
          if (EQ (tortoise, XCDR (tail)))
            break;
        }
    }
  return false;
}

// Whether CANDIDATE passes the style, size and resolution wanted by SPEC.
static bool
entity_fits (lisp_value spec, int pixel_size, lisp_value candidate)
{
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_WIDTH_INDEX; prop++)
    {
      // A style counts only if the spec gives it as a number. The candidate must then have the
      // same numeric value, and one with no value fails.
      lisp_value want = AREF (spec, prop), have = AREF (candidate, prop);
      if (FIXNUMP (want)
          && (!FIXNUMP (have) || font_style_numeric (have) != font_style_numeric (want)))
        return false;
    }
  // A size that is nil or 0 marks a font not tied to one size, which passes. Otherwise a
  // difference of one pixel is tolerated: for 16 wanted, 15 and 17 pass while 14 and 18 are
  // dropped. A pixel_size of 0 turns the check off.
  lisp_value size = AREF (candidate, FONT_SIZE_INDEX);
  if (pixel_size != 0 && FIXNUMP (size) && XFIXNUM (size) > 0
      && std::abs (XFIXNUM (size) - pixel_size) >= 2)
    return false;
  for (int prop : { FONT_DPI_INDEX, FONT_AVGWIDTH_INDEX })
    {
      // A 0 in the candidate is compatible with any wanted resolution or average width, as is a
      // missing value on either side.
      lisp_value want = AREF (spec, prop), have = AREF (candidate, prop);
      if (FIXNUMP (want) && FIXNUMP (have) && XFIXNUM (have) != 0 && !EQ (want, have))
        return false;
    }
  return true;
}

// Returns a list of non-empty vectors of entities, one per driver that had something, in driver
// order, or nil. Drivers are asked with a reduced key and the remaining properties are checked
// here, so one cached listing serves specs that differ just in style, size, resolution or average
// width.
lisp_value
font_list_entities (struct frame *f, lisp_value spec)
{
  // A frame without drivers (a text terminal's) lists nothing to log.
  if (!frame_font_drivers (f))
    return Qnil;
  int pixel_size = font_pixel_size (f, spec);
  // The key leaves out weight, slant, width, size, resolution and average width. The loop below
  // notes whether SPEC sets one of these, in which case the listing has to be narrowed by
  // entity_fits.
  lisp_value key = font_make_spec ();
  for (int prop : { FONT_FOUNDRY_INDEX, FONT_FAMILY_INDEX, FONT_ADSTYLE_INDEX,
                    FONT_REGISTRY_INDEX, FONT_SPACING_INDEX, FONT_EXTRA_INDEX })
    ASET (key, prop, AREF (spec, prop));
  bool filter = false;
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_AVGWIDTH_INDEX; prop++)
    if (prop != FONT_SPACING_INDEX && !NILP (AREF (spec, prop)))
      filter = true;

  lisp_value type = AREF (spec, FONT_TYPE_INDEX), result = Qnil;
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    {
      if (!driver_serves (l, type))
        continue;
      // The cache key carries the driver's type, even when SPEC names none, so listings of
      // different drivers are told apart.
      ASET (key, FONT_TYPE_INDEX, l->driver->type);
      lisp_value vec = font_driver_cache_lookup (f, l->driver, key);
      // Nil means this key was not cached. A driver that lists nothing yields an empty vector,
      // which is not nil, so the empty answer is remembered too and the driver is not asked again.
      if (NILP (vec))
        {
          lisp_value listed = l->driver->list (f, key);
          vec = Fvconcat (1, &listed);
          font_driver_cache_push (f, l->driver, key, vec);
        }
      // Filtering comes after the cache push and builds a new vector. The cached listing stays
      // complete for other specs, and a change to the ignored fonts takes effect without a new
      // listing.
      if (ASIZE (vec) > 0 && (filter || !NILP (Vface_ignored_fonts)))
        {
          std::vector<lisp_value> kept;
          for (ptrdiff_t i = 0; i < ASIZE (vec); i++)
            {
              lisp_value candidate = AREF (vec, i);
              if ((!NILP (Vface_ignored_fonts) && entity_is_ignored (candidate))
                  || (filter && !entity_fits (spec, pixel_size, candidate)))
                continue;
              kept.push_back (candidate);
            }
          vec = Fvector (ptrdiff_t (kept.size ()), kept.data ());
        }
      if (ASIZE (vec) > 0)
        {
          result = Fcons (vec, result);
          // Normally the first driver with a surviving candidate settles the matter. Later drivers
          // are consulted only when Vquery_all_font_backends is set.
          if (NILP (Vquery_all_font_backends))
            break;
        }
    }
  // Vectors were consed on in front, so the reversal restores driver order, which
  // font_sort_entities relies on to break ties.
  result = Fnreverse (result);
  font_add_log ("list", spec, result);
  return result;
}

// Asks each serving driver in turn for its single best match and returns the first entity found,
// or nil. Unlike font_list_entities, the request includes styles and size, and the choice is left
// to the driver. ATTRS may be null, in which case the styles come from SPEC alone.
lisp_value
font_matching_entity (struct frame *f, const lisp_value *attrs, lisp_value spec)
{
  if (!frame_font_drivers (f))
    return Qnil;
  lisp_value work = copy_font_spec (spec);
  // Point sizes become pixels here, so the cache key and the driver see the size that applies to
  // this frame.
  if (FLOATP (AREF (work, FONT_SIZE_INDEX)))
    ASET (work, FONT_SIZE_INDEX, make_fixnum (font_pixel_size (f, spec)));
  if (attrs)
    {
      static const int slots[][2] = { { LFACE_WEIGHT_INDEX, FONT_WEIGHT_INDEX },
                                      { LFACE_SLANT_INDEX, FONT_SLANT_INDEX },
                                      { LFACE_SWIDTH_INDEX, FONT_WIDTH_INDEX } };
      for (auto &slot : slots)
        {
          // The face's styles replace those of SPEC, and an attribute that has no numeric value
          // clears the property instead of keeping SPEC's.
          int value = font_style_to_value (slot[1], attrs[slot[0]], true);
          ASET (work, slot[1], value >= 0 ? make_fixnum (value) : Qnil);
        }
    }
  lisp_value type = AREF (spec, FONT_TYPE_INDEX), entity = Qnil;
  for (font_driver_list *l = frame_font_drivers (f); l && NILP (entity); l = l->next)
    {
      if (!driver_serves (l, type))
        continue;
      ASET (work, FONT_TYPE_INDEX, l->driver->type);
      lisp_value cached = font_driver_cache_lookup (f, l->driver, work);
      // A cached empty vector means this driver is known to have nothing, and the loop moves on to
      // the next driver.
      if (!NILP (cached))
        entity = ASIZE (cached) > 0 ? AREF (cached, 0) : Qnil;
      else
        {
          entity = l->driver->match (f, work);
          // Successful matches are cached as one-element vectors, the form listings have. A failed
          // match is not stored, so the driver is asked again next time.
          if (!NILP (entity))
            font_driver_cache_push (f, l->driver, work, Fvector (1, &entity));
        }
    }
  font_add_log ("match", work, entity);
  return entity;
}

// ---- Scoring and ranking ----

// The ratio `face-font-rescale-alist' gives ENTITY.
static double
font_rescale_ratio (lisp_value entity)
{
  // The entity's name is built on the first string key that needs it and kept for later ones, so a
  // list holding just font specs never pays for it.
  lisp_value name = Qnil;
  for (lisp_value tail = Vface_font_rescale_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value elt = XCAR (tail);
      // An entry counts only if its ratio is a float; an integer ratio is skipped.
      if (!CONSP (elt) || !FLOATP (XCDR (elt)))
        continue;
      if (STRINGP (XCAR (elt)))
        {
          if (NILP (name))
            {
              char *xlfd = font_dynamic_unparse_xlfd (entity, 0);
              name = build_string (xlfd);
              xfree (xlfd);
            }
          // String keys are regexps tried against the entity's XLFD name, while spec keys go
          // through font_match_p. The first entry that matches wins, so the order of the alist
          // matters.
          if (fast_string_match_internal (XCAR (elt), name, standard_canon_table ()) >= 0)
            return XFLOAT_DATA (XCDR (elt));
        }
      else if (FONT_SPEC_P (XCAR (elt)) && font_match_p (XCAR (elt), entity))
        return XFLOAT_DATA (XCDR (elt));
    }
  return 1.0;
}

// Returns how far ENTITY is from WANTED, lower being better and 0 meaning no counted difference.
// Each property fills its own bit field, so one integer comparison ranks by the most important
// property first. Properties that are nil in WANTED, or not numeric in ENTITY, add nothing. The
// value 0xFFFFFFFF means the size is out of reach.
unsigned
font_score (lisp_value entity, const lisp_value *wanted)
{
  unsigned score = 0;
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_WIDTH_INDEX; prop++)
    {
      lisp_value have = AREF (entity, prop);
      if (!NILP (wanted[prop]) && !EQ (have, wanted[prop]) && FIXNUMP (have))
        {
          // With the default order a weight that is off by 20 adds 20 << 9 = 10240. Without the
          // cap a large difference would spill into the next, more important field.
          int diff = std::abs (font_style_numeric (have) - font_style_numeric (wanted[prop]));
          score |= unsigned (std::min (diff, 127)) << sort_shift_bits[prop];
        }
    }
  // Entities with size 0 can be opened at the wanted size, so they get no size penalty.
  lisp_value size = AREF (entity, FONT_SIZE_INDEX);
  if (FIXNUMP (wanted[FONT_SIZE_INDEX]) && FIXNUMP (size) && XFIXNUM (size) > 0)
    {
      intmax_t want = XFIXNUM (wanted[FONT_SIZE_INDEX]), have = XFIXNUM (size);
      if (CONSP (Vface_font_rescale_alist))
        want = intmax_t (double (want) * font_rescale_ratio (entity));
      // A fixed size more than twice or less than half the wanted one is refused outright. For 16
      // wanted, 8 and 32 still pass, while 7 (2 * 7 < 16) and 33 (2 * 16 < 33) do not.
      if (2 * want < have || 2 * have < want)
        return 0xFFFFFFFF;
      // Doubling the difference frees the lowest bit to flag a mismatch in resolution or average
      // width. For 16 wanted and 14 found the field is 4, or 5 with such a mismatch, so the flag
      // merely separates fonts equally far in size.
      intmax_t diff = 2 * std::abs (have - want);
      if (!NILP (wanted[FONT_DPI_INDEX]) && !EQ (AREF (entity, FONT_DPI_INDEX), wanted[FONT_DPI_INDEX]))
        diff |= 1;
      if (!NILP (wanted[FONT_AVGWIDTH_INDEX])
          && !EQ (AREF (entity, FONT_AVGWIDTH_INDEX), wanted[FONT_AVGWIDTH_INDEX]))
        diff |= 1;
      score |= unsigned (std::min<intmax_t> (diff, 127)) << sort_shift_bits[FONT_SIZE_INDEX];
    }
  return score;
}

// Flattens a list of vectors into one new vector, keeping the order of the drivers and of the
// entities within each.
lisp_value
font_vconcat_entity_vectors (lisp_value list)
{
  std::vector<lisp_value> all;
  for (; CONSP (list); list = XCDR (list))
    for (ptrdiff_t i = 0; i < ASIZE (XCAR (list)); i++)
      all.push_back (AREF (XCAR (list), i));
  return Fvector (ptrdiff_t (all.size ()), all.data ());
}

namespace {
struct sort_record
{
  // driver_rank grows with each change of font type along the vector, so it follows driver order
  // and decides between equal scores.
  unsigned score;
  int driver_rank;
  lisp_value entity;
};
}

// Ranks the vectors in LIST against PREFER. With BEST_ONLY 0 it returns one vector with the
// entities sorted best first. Otherwise it returns the single best entity or nil: a positive
// BEST_ONLY is a character the font must have, and a negative one sets no such condition. LIST
// needs at least one vector, as its tail is read at once.
lisp_value
font_sort_entities (lisp_value list, lisp_value prefer, struct frame *f, int best_only)
{
  lisp_value wanted[FONT_SPEC_MAX] = {};
  for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_AVGWIDTH_INDEX; prop++)
    wanted[prop] = AREF (prefer, prop);
  if (FLOATP (wanted[FONT_SIZE_INDEX]))
    wanted[FONT_SIZE_INDEX] = make_fixnum (font_pixel_size (f, prefer));

  // A full sort needs everything in one vector. The search for the best can walk the separate
  // vectors, which saves the copy. A lone vector is used as it is, so a full sort reorders the
  // vector passed in.
  lisp_value vectors = NILP (XCDR (list)) || best_only ? list : list1 (font_vconcat_entity_vectors (list));
  lisp_value best = Qnil;
  // Starting at the refusal value with a strict comparison means a refused entity can never be
  // chosen, so the result is nil if every one is refused. It also lets the earlier of two equal
  // entities, and so the earlier driver, win.
  unsigned best_score = 0xFFFFFFFF;
  lisp_value result = Qnil;
  for (; CONSP (vectors); vectors = XCDR (vectors))
    {
      lisp_value vec = XCAR (vectors);
      std::vector<sort_record> records;
      lisp_value last_type = ASIZE (vec) > 0 ? AREF (AREF (vec, 0), FONT_TYPE_INDEX) : Qnil;
      int rank = 0;
      for (ptrdiff_t i = 0; i < ASIZE (vec); i++)
        {
          lisp_value entity = AREF (vec, i);
          if (!EQ (AREF (entity, FONT_TYPE_INDEX), last_type))
            {
              last_type = AREF (entity, FONT_TYPE_INDEX);
              rank++;
            }
          // An answer of -1, meaning the driver cannot tell without opening the font, disqualifies
          // the entity just like a plain no.
          unsigned score = best_only > 0 && font_has_char (f, entity, best_only) <= 0
                             ? 0xFFFFFFFF
                             : font_score (entity, wanted);
          if (best_only)
            {
              if (score < best_score)
                {
                  best_score = score;
                  best = entity;
                }
              // Nothing can beat a score of 0. The break leaves this vector only, but later
              // vectors cannot replace the choice either.
              if (score == 0)
                break;
            }
          else
            records.push_back ({ score, rank, entity });
        }
      if (!best_only)
        {
          std::stable_sort (records.begin (), records.end (),
                            [] (const sort_record &a, const sort_record &b) {
                              return a.score != b.score ? a.score < b.score
                                                        : a.driver_rank < b.driver_rank;
                            });
          for (size_t i = 0; i < records.size (); i++)
            ASET (vec, ptrdiff_t (i), records[i].entity);
          result = vec;
        }
    }
  if (best_only)
    result = best;
  font_add_log ("sort-by", prefer, result);
  return result;
}

// ---- Matching a spec against a font ----

static bool
font_check_otf_features (lisp_value script, lisp_value langsys, lisp_value features, lisp_value table)
{
  // TABLE is an alist from script to an alist from language system to that system's features.
  lisp_value entry = Fassq (script, table);
  if (NILP (entry))
    return false;
  lisp_value systems = XCDR (entry), system;
  if (!NILP (langsys))
    {
      system = Fassq (langsys, systems);
      if (NILP (system))
        return false;
    }
  else
    {
      // With no language system asked for, the entry keyed by nil is taken as the default, or the
      // first one listed if there is none.
      system = Fassq (Qnil, systems);
      if (NILP (system))
        system = Fcar (systems);
    }
  lisp_value have = CONSP (system) ? XCDR (system) : Qnil;
  bool negative = false;
  // FEATURES lists required features, then optionally nil, then forbidden ones. For (liga nil
  // smcp) the font passes if it has liga and lacks smcp: the comparison fails when a feature is
  // absent before the nil or present after it.
  for (; CONSP (features); features = XCDR (features))
    {
      if (NILP (XCAR (features)))
        negative = true;
      else if (NILP (Fmemq (XCAR (features), have)) != negative)
        return false;
    }
  return true;
}

static bool
font_encodes (lisp_value font, lisp_value c)
{
  font_object *object = XFONT_OBJECT (font);
  return object->data.driver && object->data.driver->encode_char
         && object->data.driver->encode_char (object, int (XFIXNUM (c))) != FONT_INVALID_CODE;
}

// Tells whether FONT satisfies SPEC. Name properties conflict only if both sides set them, and
// styles and size must score exactly 0. Of the extra properties, language, script and OpenType
// features are checked and other keys are ignored.
bool
font_match_p (lisp_value spec, lisp_value font)
{
  for (int prop = FONT_FOUNDRY_INDEX; prop <= FONT_REGISTRY_INDEX; prop++)
    if (!NILP (AREF (spec, prop)) && !NILP (AREF (font, prop)) && !EQ (AREF (spec, prop), AREF (font, prop)))
      return false;
  lisp_value wanted[FONT_SPEC_MAX];
  for (int prop = 0; prop < FONT_SPEC_MAX; prop++)
    wanted[prop] = AREF (spec, prop);
  // No frame is passed in, so a point size is converted with the selected frame's resolution.
  if (FLOATP (wanted[FONT_SIZE_INDEX]))
    wanted[FONT_SIZE_INDEX] = make_fixnum (font_pixel_size (XFRAME (selected_frame), spec));
  if (font_score (font, wanted) != 0)
    return false;

  lisp_value font_extra = AREF (font, FONT_EXTRA_INDEX);
  for (lisp_value tail = AREF (spec, FONT_EXTRA_INDEX); CONSP (tail); tail = XCDR (tail))
    {
      if (!CONSP (XCAR (tail)))
        continue;
      lisp_value key = XCAR (XCAR (tail)), value = XCDR (XCAR (tail));
      if (EQ (key, QClang))
        {
          lisp_value have = Fassq (QClang, font_extra);
          if (NILP (have))
            return false;
          have = XCDR (have);
          if (CONSP (value))
            {
              if (!CONSP (have))
                return false;
              for (; CONSP (value); value = XCDR (value))
                if (NILP (Fmemq (XCAR (value), have)))
                  return false;
            }
          else if (CONSP (have) ? NILP (Fmemq (value, XCDR (have))) : !EQ (value, have))
            return false;
        }
      else if (EQ (key, QCscript))
        {
          lisp_value chars = Fassq (value, Fsymbol_value (intern ("script-representative-chars")));
          // A script with no representative characters on record cannot be tested and is not held
          // against the font.
          if (!CONSP (chars))
            continue;
          // Testing characters means encoding them, which takes an opened font, so an entity
          // cannot satisfy a script requirement.
          if (!FONT_OBJECT_P (font))
            return false;
          chars = XCDR (chars);
          // A list of characters demands every one of them, whereas a vector is satisfied by any
          // one.
          if (CONSP (chars))
            {
              for (; CONSP (chars); chars = XCDR (chars))
                if (CHARACTERP (XCAR (chars)) && !font_encodes (font, XCAR (chars)))
                  return false;
            }
          else if (VECTORP (chars))
            {
              bool any = false;
              for (ptrdiff_t i = 0; i < ASIZE (chars) && !any; i++)
                any = CHARACTERP (AREF (chars, i)) && font_encodes (font, AREF (chars, i));
              if (!any)
                return false;
            }
        }
      else if (EQ (key, QCotf))
        {
          lisp_value capability = FONT_OBJECT_P (font) ? font_otf_capability (XFONT_OBJECT (font)) : Qnil;
          if (NILP (capability))
            return false;
          // The value reads (SCRIPT LANGSYS GSUB GPOS), with missing tails taken as nil. The
          // capability is a pair holding the GSUB table in its car and the GPOS table in its cdr,
          // and a nil feature list skips that table.
          lisp_value script = Fcar (value), langsys = Fcar (Fcdr (value));
          lisp_value gsub = Fcar (Fcdr (Fcdr (value))), gpos = Fcar (Fcdr (Fcdr (Fcdr (value))));
          if ((!NILP (gsub) && !font_check_otf_features (script, langsys, gsub, XCAR (capability)))
              || (!NILP (gpos) && !font_check_otf_features (script, langsys, gpos, XCDR (capability))))
            return false;
        }
    }
  return true;
}

// ---- Finding and opening ----

// FAMILY's entry in the alternative family alist, or nil.
static lisp_value
alternative_families (lisp_value family)
{
  const char *name = SSDATA (SYMBOL_NAME (family));
  for (lisp_value tail = Vface_alternative_font_family_alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      // Family names compare without regard to case. The whole entry is returned, including its
      // first element, so the family itself comes before its substitutes when a caller walks it.
      if (CONSP (entry) && SYMBOLP (XCAR (entry))
          && strcasecmp (SSDATA (SYMBOL_NAME (XCAR (entry))), name) == 0)
        return entry;
    }
  return Qnil;
}

// Converts a symbolic face attribute to the numeric form font properties use, with nil when it has
// no such value.
static lisp_value
face_style (const lisp_value *attrs, int slot, int prop)
{
  int value = font_style_to_value (prop, attrs[slot], true);
  return value >= 0 ? make_fixnum (value) : Qnil;
}

// Finds the entity that best suits the face, or nil. A list of values is built for family,
// foundry, registry and additional style, from specific to general, and the combinations are tried
// until one yields a usable entity. C is a character the font must have, or negative for none.
lisp_value
font_find_for_lface (struct frame *f, const lisp_value *attrs, lisp_value spec, int c)
{
  lisp_value registry = AREF (spec, FONT_REGISTRY_INDEX);
  std::vector<lisp_value> registries;
  if (NILP (registry))
    registries = { intern ("iso8859-1"), intern ("ascii-0") };
  else
    {
      registries = { registry };
      if (c >= 0)
        {
          struct charset *encoding, *repertory;
          // Only the return value matters here: an unknown registry ends the search before any
          // listing is done.
          if (font_registry_charsets (registry, &encoding, &repertory) < 0)
            return Qnil;
          (void) encoding;
          (void) repertory;
        }
    }

  lisp_value work = copy_font_spec (spec);
  ASET (work, FONT_TYPE_INDEX, AREF (spec, FONT_TYPE_INDEX));
  int pixel_size = font_pixel_size (f, spec);
  // The face height is in tenths of a point: 120 at 96 dpi gives 12 * 96 / 72.27 + 0.5, hence 16
  // pixels.
  if (pixel_size == 0 && FIXNUMP (attrs[LFACE_HEIGHT_INDEX]))
    pixel_size = std::max (1, int (double (XFIXNUM (attrs[LFACE_HEIGHT_INDEX])) / 10
                                     * frame_resolution (f) / 72.27 + 0.5));
  // The size is kept out of the listing and passed to the sort instead, so that a near size can
  // still be chosen when the exact one is not available.
  ASET (work, FONT_SIZE_INDEX, Qnil);

  std::vector<lisp_value> foundries;
  // A foundry named by the spec is binding. One taken from the face is a preference, so nil
  // follows it to allow any foundry. Additional styles below work the same way.
  if (!NILP (AREF (work, FONT_FOUNDRY_INDEX)))
    foundries = { AREF (work, FONT_FOUNDRY_INDEX) };
  else if (STRINGP (attrs[LFACE_FOUNDRY_INDEX]))
    foundries = { Fintern (attrs[LFACE_FOUNDRY_INDEX], Qnil), Qnil };
  else
    foundries = { Qnil };

  std::vector<lisp_value> adstyles;
  lisp_value face_font = attrs[lface_font_slot];
  if (!NILP (AREF (work, FONT_ADSTYLE_INDEX)))
    adstyles = { AREF (work, FONT_ADSTYLE_INDEX) };
  else if (FONTP (face_font) && !NILP (AREF (face_font, FONT_ADSTYLE_INDEX)))
    adstyles = { AREF (face_font, FONT_ADSTYLE_INDEX), Qnil };
  else
    adstyles = { Qnil };

  std::vector<lisp_value> families;
  lisp_value family = AREF (work, FONT_FAMILY_INDEX);
  bool own_family = !NILP (family);
  if (NILP (family) && STRINGP (attrs[LFACE_FAMILY_INDEX]))
    family = Fintern (attrs[LFACE_FAMILY_INDEX], Qnil);
  if (!NILP (family))
    {
      lisp_value alternatives = alternative_families (family);
      if (CONSP (alternatives))
        for (; CONSP (alternatives); alternatives = XCDR (alternatives))
          families.push_back (XCAR (alternatives));
      else
        families.push_back (family);
      // A family from the face may give way to any family, but one the spec asked for may not,
      // apart from its listed alternatives.
      if (!own_family)
        families.push_back (Qnil);
    }
  else
    families = { Qnil };

  // The family varies slowest, so every foundry, registry and additional style is tried before a
  // family is given up. With a face family and foundry, no alternatives, no registry and no
  // additional style, that is at most 2 * 2 * 2 * 1 = 8 listings.
  for (lisp_value fam : families)
    for (lisp_value foundry : foundries)
      for (lisp_value reg : registries)
        for (lisp_value adstyle : adstyles)
          {
            ASET (work, FONT_FAMILY_INDEX, fam);
            ASET (work, FONT_FOUNDRY_INDEX, foundry);
            ASET (work, FONT_REGISTRY_INDEX, reg);
            ASET (work, FONT_ADSTYLE_INDEX, adstyle);
            lisp_value found = font_list_entities (f, work);
            if (NILP (found))
              continue;
            // A sole candidate needs no ranking and is taken without scoring, provided the driver
            // confirms the character.
            if (NILP (XCDR (found)) && ASIZE (XCAR (found)) == 1)
              {
                lisp_value entity = AREF (XCAR (found), 0);
                if (c < 0 || font_has_char (f, entity, c) > 0)
                  return entity;
                continue;
              }
            // Styles come from the face's current font where it has them, and the face attributes
            // fill the gaps. The size always comes from pixel_size, replacing the one copied from
            // that font.
            lisp_value prefer = font_make_spec ();
            if (FONTP (face_font))
              for (int prop = FONT_WEIGHT_INDEX; prop <= FONT_SIZE_INDEX; prop++)
                ASET (prefer, prop, AREF (face_font, prop));
            if (NILP (AREF (prefer, FONT_WEIGHT_INDEX)))
              ASET (prefer, FONT_WEIGHT_INDEX, face_style (attrs, LFACE_WEIGHT_INDEX, FONT_WEIGHT_INDEX));
            if (NILP (AREF (prefer, FONT_SLANT_INDEX)))
              ASET (prefer, FONT_SLANT_INDEX, face_style (attrs, LFACE_SLANT_INDEX, FONT_SLANT_INDEX));
            if (NILP (AREF (prefer, FONT_WIDTH_INDEX)))
              ASET (prefer, FONT_WIDTH_INDEX, face_style (attrs, LFACE_SWIDTH_INDEX, FONT_WIDTH_INDEX));
            ASET (prefer, FONT_SIZE_INDEX, make_fixnum (pixel_size));
            lisp_value entity = font_sort_entities (found, prefer, f, c < 0 ? -1 : c);
            if (!NILP (entity))
              return entity;
          }
  return Qnil;
}

// Chooses the pixel size for ENTITY and opens it. A fixed-size entity dictates its own. Otherwise
// the size comes from the spec, then the face height, then the default face's height if the face
// has no integer one, and finally the frame's fontsize parameter if the result is 0.
lisp_value
font_open_for_lface (struct frame *f, lisp_value entity, const lisp_value *attrs, lisp_value spec)
{
  lisp_value size = AREF (entity, FONT_SIZE_INDEX);
  int pixel_size;
  if (FIXNUMP (size) && XFIXNUM (size) > 0)
    pixel_size = int (XFIXNUM (size));
  else
    {
      if (FONT_SPEC_P (spec) && !NILP (AREF (spec, FONT_SIZE_INDEX)))
        pixel_size = font_pixel_size (f, spec);
      else
        {
          lisp_value height = attrs[LFACE_HEIGHT_INDEX];
          if (!FIXNUMP (height))
            {
              face *def = frame_default_face (f);
              height = def ? def->attributes[LFACE_HEIGHT_INDEX] : Qnil;
            }
          double pt = FIXNUMP (height) ? double (XFIXNUM (height)) : 0;
          pixel_size = int (pt / 10 * frame_resolution (f) / 72.27 + 0.5);
          if (pixel_size == 0)
            {
              lisp_value fontsize = get_frame_param (f, intern ("fontsize"));
              if (NUMBERP (fontsize))
                pixel_size = int (number_value (fontsize) / 10 * frame_resolution (f) / 72.27 + 0.5);
            }
        }
      // Rescaling applies just to fonts that can be opened at any size, and the product is
      // truncated: 16 pixels at a ratio of 1.2 gives 19.
      pixel_size = int (pixel_size * font_rescale_ratio (entity));
    }
  return font_open_entity (f, entity, pixel_size);
}

// F's driver of TYPE, on or off.
static const font_driver *
frame_driver_of_type (struct frame *f, lisp_value type)
{
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    if (EQ (l->driver->type, type))
      return l->driver;
  return nullptr;
}

// Returns an open font object for ENTITY, reusing one from its object list when possible, or nil
// if the frame lacks the driver or opening fails. A fixed-size entity overrides PIXEL_SIZE.
lisp_value
font_open_entity (struct frame *f, lisp_value entity, int pixel_size)
{
  lisp_value size = AREF (entity, FONT_SIZE_INDEX);
  if (FIXNUMP (size) && XFIXNUM (size) != 0)
    pixel_size = int (XFIXNUM (size));
  const font_driver *driver = frame_driver_of_type (f, AREF (entity, FONT_TYPE_INDEX));
  if (!driver)
    return Qnil;
  // Closed objects are never used again: they leave the list here.
  lisp_value prev = Qnil;
  for (lisp_value objs = AREF (entity, FONT_OBJLIST_INDEX); CONSP (objs); objs = XCDR (objs))
    {
      lisp_value object = XCAR (objs);
      // A nil type is the mark font_close_object leaves on a closed object. Such a cell is
      // unlinked, and prev stays where it is so that several closed objects in a row are handled.
      if (NILP (AREF (object, FONT_TYPE_INDEX)))
        {
          if (NILP (prev))
            ASET (entity, FONT_OBJLIST_INDEX, XCDR (objs));
          else
            XSETCDR (prev, XCDR (objs));
          continue;
        }
      prev = objs;
      // The driver may veto an object of the right size through its cached_font_ok hook; a driver
      // without the hook accepts it. A reused object returns here and does not raise the display's
      // font count.
      if (XFONT_OBJECT (object)->data.pixel_size == pixel_size
          && (!driver->cached_font_ok || driver->cached_font_ok (f, object, entity)))
        return object;
    }

  // A font too small to show anything is tried a pixel larger, up to 16
  // times; each failed try is closed before the next.
  lisp_value object = driver->open_font (f, entity, pixel_size);
  for (int tries = 0; !NILP (object); tries++)
    {
      font_object *font = XFONT_OBJECT (object);
      if (font->data.average_width >= 1 && font->data.height >= 1)
        break;
      // Marking the rejected object as closed keeps font_close_object from closing it a second
      // time.
      driver->close_font (font);
      ASET (object, FONT_TYPE_INDEX, Qnil);
      object = tries < 16 ? driver->open_font (f, entity, pixel_size + tries + 1) : Qnil;
    }
  if (NILP (object))
    return Qnil;

  font_object *font = XFONT_OBJECT (object);
  // The recorded size is the one asked for, even if a larger one had to be opened.
  ASET (object, FONT_SIZE_INDEX, make_fixnum (pixel_size));
  font_add_log ("open", entity, object);
  ASET (entity, FONT_OBJLIST_INDEX, Fcons (object, AREF (entity, FONT_OBJLIST_INDEX)));

  if (font_display_info *display = frame_font_display (f))
    {
      // Drivers may leave some widths at 0, so the first nonzero one is used, with 1 as the last
      // resort.
      int width = font->data.min_width ? font->data.min_width
                  : font->data.average_width ? font->data.average_width
                  : font->data.space_width ? font->data.space_width
                                           : 1;
      int height = std::max (1, font->data.ascent + font->data.descent);
      // The first open font sets the minima afresh, since older values may belong to fonts closed
      // by now. Later fonts can only lower them, and the frame is flagged when that happens.
      if (display->n_fonts++ == 0)
        {
          display->smallest_char_width = width;
          display->smallest_font_height = height;
          f->fonts_changed = true;
        }
      else
        {
          if (width < display->smallest_char_width)
            {
              display->smallest_char_width = width;
              f->fonts_changed = true;
            }
          if (height < display->smallest_font_height)
            {
              display->smallest_font_height = height;
              f->fonts_changed = true;
            }
        }
    }
  return object;
}

// Closes OBJECT once; further calls return at the nil type. The object stays on its entity's list
// until font_open_entity next walks it. The display's minima are not recomputed here.
void
font_close_object (struct frame *f, lisp_value object)
{
  font_object *font = XFONT_OBJECT (object);
  if (NILP (AREF (object, FONT_TYPE_INDEX)))
    return;
  // The log entry is written while the object still has its type and is open.
  font_add_log ("close", object, Qnil);
  if (font->data.driver && font->data.driver->close_font)
    font->data.driver->close_font (font);
  ASET (object, FONT_TYPE_INDEX, Qnil);
  if (font_display_info *display = frame_font_display (f))
    if (display->n_fonts > 0)
      display->n_fonts--;
}

lisp_value
font_otf_capability (font_object *font)
{
  const font_driver *driver = font->data.driver;
  return driver && driver->otf_capability ? driver->otf_capability (font) : Qnil;
}

// Builds the pair (opentype . CAPABILITY). Nil means the driver has no capability hook, which
// differs from a pair whose cdr is nil, where the hook found nothing.
lisp_value
font_capability_entry (font_object *font)
{
  const font_driver *driver = font->data.driver;
  if (!driver || !driver->otf_capability)
    return Qnil;
  return Fcons (intern_c_string ("opentype"), driver->otf_capability (font));
}

// Finds and opens a font for the face, trying the ranked listing first, then the drivers' own
// matching, then a second reading of the user's text. Returns nil if nothing is found or the font
// fails to open.
lisp_value
font_load_for_lface (struct frame *f, lisp_value *attrs, lisp_value spec)
{
  lisp_value entity = font_find_for_lface (f, attrs, spec, -1);
  if (NILP (entity))
    entity = font_matching_entity (f, attrs, spec);
  if (NILP (entity))
    {
      lisp_value user = Fassq (QCuser_spec, AREF (spec, FONT_EXTRA_INDEX));
      user = CONSP (user) ? XCDR (user) : Qnil;
      lisp_value size = AREF (spec, FONT_SIZE_INDEX);
      if (STRINGP (user) && NUMBERP (size))
        {
          const char *text = SSDATA (user);
          const char *hyphen = strrchr (text, '-');
          // A family name may itself end in a hyphen and a number, which was then read as a size.
          // For foo-12 with size 12, the retry takes the whole of foo-12 as the family and drops
          // the size. The number must equal the spec's size, which confirms it was read that way.
          if (hyphen && hyphen[1] >= '0' && hyphen[1] <= '9')
            {
              char *end;
              double n = strtod (hyphen + 1, &end);
              if (n > 0 && n == number_value (size))
                {
                  lisp_value retry = copy_font_spec (spec);
                  ASET (retry, FONT_FAMILY_INDEX, Fintern (make_string (text, end - text), Qnil));
                  ASET (retry, FONT_SIZE_INDEX, Qnil);
                  entity = font_matching_entity (f, attrs, retry);
                }
            }
        }
    }
  if (NILP (entity))
    return Qnil;
  lisp_value object = font_open_for_lface (f, entity, attrs, spec);
  if (!NILP (object))
    {
      // The text the user gave is kept on the opened font so that it can be found there later.
      lisp_value user = Fassq (QCuser_spec, AREF (spec, FONT_EXTRA_INDEX));
      if (CONSP (user) && STRINGP (XCDR (user)))
        font_put_extra (object, QCuser_spec, XCDR (user));
    }
  return object;
}

// Opens a font from SPEC without a face, using a made-up attribute vector with normal styles. The
// height of 0 is an integer, so font_open_for_lface does not turn to the default face and ends up
// at the frame's fontsize parameter when SPEC has no size.
lisp_value
font_open_by_spec (struct frame *f, lisp_value spec)
{
  lisp_value attrs[LFACE_VECTOR_SIZE];
  for (auto &a : attrs)
    a = Qnil;
  attrs[LFACE_WEIGHT_INDEX] = attrs[LFACE_SLANT_INDEX] = attrs[LFACE_SWIDTH_INDEX] = intern ("normal");
  attrs[LFACE_HEIGHT_INDEX] = make_fixnum (0);
  return font_load_for_lface (f, attrs, spec);
}

lisp_value
font_open_by_name (struct frame *f, lisp_value name)
{
  lisp_value args[] = { QCname, name };
  lisp_value spec = Ffont_spec (2, args);
  lisp_value object = font_open_by_spec (f, spec);
  // The full name replaces whatever user text font_load_for_lface stored on the object.
  if (!NILP (object))
    font_put_extra (object, QCuser_spec, name);
  return object;
}

// Returns 1 if FONT has C, 0 if not, and -1 if that cannot be told from an entity without opening
// it. Callers that need certainty must test for a result above 0.
int
font_has_char (struct frame *f, lisp_value font, int c)
{
  if (FONT_ENTITY_P (font))
    {
      const font_driver *driver = frame_driver_of_type (f, AREF (font, FONT_TYPE_INDEX));
      if (!driver)
        return 0;
      return driver->has_char ? driver->has_char (font, c) : -1;
    }
  font_object *object = XFONT_OBJECT (font);
  const font_driver *driver = object->data.driver;
  if (!driver)
    return 0;
  if (driver->has_char)
    {
      // A negative answer from the hook is no verdict, and an open font can settle it by encoding
      // the character.
      int answer = driver->has_char (font, c);
      if (answer >= 0)
        return answer;
    }
  return driver->encode_char && driver->encode_char (object, c) != FONT_INVALID_CODE ? 1 : 0;
}

// Characters that take no glyph of their own and so need no font in a run.
static bool
fontless_char_p (int c)
{
  // These ranges are the Unicode variation selectors. They are tested before the category table,
  // so they are recognized even when that table is not loaded.
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF))
    return true;
  if (!CHAR_TABLE_P (Vunicode_category_table))
    return false;
  lisp_value cat = CHAR_TABLE_REF (Vunicode_category_table, c);
  // Category Cf covers format characters such as the zero width joiner, U+200D.
  return FIXNUMP (cat) && XFIXNUM (cat) == UNICODE_CATEGORY_Cf;
}

// The character `script-representative-chars' gives for emoji, or -1.
static int
emoji_representative_char (void)
{
  lisp_value chars = Fassq (Qemoji, Vscript_representative_chars);
  if (!CONSP (chars))
    return -1;
  chars = XCDR (chars);
  // The entry may hold its characters in a list or a vector; the first one stands for the script.
  lisp_value first = CONSP (chars) ? XCAR (chars)
                     : VECTORP (chars) && ASIZE (chars) > 0 ? AREF (chars, 0)
                                                             : Qnil;
  return CHARACTERP (first) ? int (XFIXNUM (first)) : -1;
}

// Returns the font for the text starting at POS and lowers *LIMIT to the first character that font
// cannot encode. Nil comes back, with *LIMIT untouched, if the first character needing a font has
// none or no character needs one. FC may be null, and the face is then looked up at POS.
lisp_value
font_range (ptrdiff_t pos, ptrdiff_t bytepos, ptrdiff_t *limit, struct window *w, face *fc,
            lisp_value string, int c)
{
  struct frame *f = XFRAME (w->frame);
  if (!fc)
    {
      ptrdiff_t endptr;
      int face_id;
      if (STRINGP (string))
        {
          // Remapping can replace the default face in this window, so the lookup is made only when
          // a remapping exists.
          int base = NILP (Vface_remapping_alist) ? int (DEFAULT_FACE_ID)
                                                  : lookup_basic_face (w, f, DEFAULT_FACE_ID);
          face_id = face_at_string_position (w, string, pos, 0, &endptr, base, false, 0);
        }
      else
        face_id = face_at_buffer_position (w, pos, &endptr, *limit, false, -1, 0);
      fc = FACE_FROM_ID (f, face_id);
    }

  lisp_value font = Qnil;
  // An emoji sequence is drawn in the emoji font as a whole, even where
  // its first character also exists in the text font.
  if (c >= 0
      && ((CHAR_TABLE_P (Vchar_script_table) && EQ (CHAR_TABLE_REF (Vchar_script_table, c), Qemoji))
          || !NILP (Fmemq (make_fixnum (c), Vauto_composition_emoji_eligible_codepoints))))
    {
      // Asking for the representative character rather than C itself steers the choice to the
      // emoji font. If there is none, the loop below picks a font in the usual way.
      int rep = emoji_representative_char ();
      if (rep >= 0)
        font = font_for_char (fc, rep, pos, string);
    }

  for (ptrdiff_t p = pos; p < *limit; p++)
    {
      // This call also advances bytepos, so it has to run for every character, including those
      // skipped next.
      int ch = text_char_at (p, &bytepos, string);
      // Such characters neither choose the font nor end the run, so a joiner or variation selector
      // stays with its neighbours.
      if (fontless_char_p (ch))
        continue;
      if (NILP (font))
        {
          // The first character that needs a font chooses it, and those after it are tested
          // against that choice.
          font = font_for_char (fc, ch, p, string);
          if (NILP (font))
            return Qnil;
          continue;
        }
      font_object *object = XFONT_OBJECT (font);
      const font_driver *driver = object->data.driver;
      if (!driver || !driver->encode_char || driver->encode_char (object, ch) == FONT_INVALID_CODE)
        {
          *limit = p;
          break;
        }
    }
  return font;
}

void syms_of_font_select (void);
// Has to run before any font is scored: until the default order is set, the shifts are all 0 and
// the fields of a score would overlap.
void
syms_of_font_select (void)
{
  DEFSYM (Qemoji, "emoji");
  default_sort_order ();
}
