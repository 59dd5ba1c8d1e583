// Lisp's view of the font layer: listing, opening, closing and describing
// fonts, glyphs with their metrics, the font log, and the face-level
// tables font selection reads.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "faces_fonts/face.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/fontset.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp.h"
#include "terminals/terminal.h"

lisp_value Vface_alternative_font_family_alist;
lisp_value Vface_alternative_font_registry_alist;

// The bytes of Lisp string S.
static std::string
bytes_of (lisp_value s)
{
  return std::string (SSDATA (s), size_t (SBYTES (s)));
}

// ---- The log ----

static lisp_value font_log_deferred;

// A font named for the log: its folded longest name with its script,
// language and OpenType extras.
static lisp_value
log_font_name (lisp_value font, bool with_extras)
{
  lisp_value name = Ffont_xlfd_name (font, Qt, Qt);
  if (!with_extras || !STRINGP (name))
    return name;
  std::string text = bytes_of (name);
  for (lisp_value tail = AREF (font, FONT_EXTRA_INDEX); CONSP (tail); tail = XCDR (tail))
    {
      lisp_value pair = XCAR (tail);
      if (!CONSP (pair))
        continue;
      if ((EQ (XCAR (pair), QCscript) || EQ (XCAR (pair), QClang)) && SYMBOLP (XCDR (pair)))
        text += bytes_of (SYMBOL_NAME (XCAR (pair))) + "=" + bytes_of (SYMBOL_NAME (XCDR (pair)));
      else if (EQ (XCAR (pair), QCotf) && CONSP (XCDR (pair)) && SYMBOLP (XCAR (XCDR (pair))))
        text += ":otf=" + bytes_of (SYMBOL_NAME (XCAR (XCDR (pair))));
    }
  return build_string (text.c_str ());
}

static lisp_value
log_element (lisp_value v)
{
  return FONTP (v) ? log_font_name (v, false) : v;
}

void
font_add_log (const char *action, lisp_value arg, lisp_value result)
{
  if (EQ (Vfont_log, Qt))
    return;
  if (STRINGP (AREF (font_log_deferred, 0)))
    {
      std::string deferred = bytes_of (AREF (font_log_deferred, 0));
      lisp_value darg = AREF (font_log_deferred, 1), dresult = AREF (font_log_deferred, 2);
      ASET (font_log_deferred, 0, Qnil);
      font_add_log (deferred.c_str (), darg, dresult);
    }
  if (FONTP (arg))
    arg = log_font_name (arg, true);
  if (CONSP (result) && VECTORP (XCAR (result)) && ASIZE (XCAR (result)) > 0
      && FONTP (AREF (XCAR (result), 0)))
    result = font_vconcat_entity_vectors (result);
  if (FONT_SPEC_P (result))
    result = log_font_name (result, false);
  else if (FONTP (result))
    {
      std::string text = bytes_of (SYMBOL_NAME (AREF (result, FONT_TYPE_INDEX))) + ":"
                         + bytes_of (Ffont_xlfd_name (result, Qt, Qt));
      result = build_string (text.c_str ());
    }
  else if (VECTORP (result))
    {
      result = Fcopy_sequence (result);
      for (ptrdiff_t i = 0; i < ASIZE (result); i++)
        ASET (result, i, log_element (AREF (result, i)));
    }
  else if (CONSP (result))
    {
      result = Fcopy_sequence (result);
      for (lisp_value tail = result; CONSP (tail); tail = XCDR (tail))
        XSETCAR (tail, log_element (XCAR (tail)));
    }
  Vfont_log = Fcons (list3 (intern (action), arg, result), Vfont_log);
}

void
font_deferred_log (const char *action, lisp_value arg, lisp_value result)
{
  if (EQ (Vfont_log, Qt))
    return;
  ASET (font_log_deferred, 0, build_string (action));
  ASET (font_log_deferred, 1, arg);
  ASET (font_log_deferred, 2, result);
}

void
init_font (void)
{
  Vfont_log = getenv ("TOLVA_FONT_LOG") ? Qnil : Qt;
  ftfont_register ();
}

// ---- Listing ----

DEFUN ("list-fonts", Flist_fonts, Slist_fonts, 1, 4, 0,
       doc: /* List available fonts matching FONT-SPEC on the current frame.
Optional 2nd argument FRAME specifies the target frame.
Optional 3rd argument NUM, if non-nil, limits the number of returned fonts.
Optional 4th argument PREFER, if non-nil, is a font-spec to
control the order of the returned list.  Fonts are sorted by
how close they are to PREFER.  */)
  (lisp_value font_spec, lisp_value frame, lisp_value num, lisp_value prefer)
{
  struct frame *f = decode_live_frame (frame);
  CHECK_FONT_SPEC (font_spec);
  ptrdiff_t n = 0;
  if (!NILP (num))
    {
      CHECK_FIXNUM (num);
      n = XFIXNUM (num);
      if (n <= 0)
        return Qnil;
    }
  if (!NILP (prefer))
    CHECK_FONT_SPEC (prefer);
  lisp_value list = font_list_entities (f, font_spec);
  if (NILP (list))
    return Qnil;
  if (NILP (XCDR (list)) && ASIZE (XCAR (list)) == 1)
    return list1 (AREF (XCAR (list), 0));
  lisp_value vec = NILP (prefer) ? font_vconcat_entity_vectors (list)
                                 : font_sort_entities (list, prefer, f, 0);
  ptrdiff_t count = ASIZE (vec);
  if (n == 0 || n > count)
    n = count;
  lisp_value result = Qnil;
  for (ptrdiff_t i = n - 1; i >= 0; i--)
    result = Fcons (AREF (vec, i), result);
  return result;
}

DEFUN ("font-family-list", Ffont_family_list, Sfont_family_list, 0, 1, 0,
       doc: /* List available font families on the current frame.
If FRAME is omitted or nil, the selected frame is used.  */)
  (lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  lisp_value names = Qnil;
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    {
      if (!l->driver->list_family)
        continue;
      lisp_value earlier = names;
      for (lisp_value tail = l->driver->list_family (f); CONSP (tail); tail = XCDR (tail))
        {
          lisp_value name = SYMBOL_NAME (XCAR (tail));
          if (NILP (Fmember (name, earlier)))
            names = Fcons (name, names);
        }
    }
  return names;
}

DEFUN ("find-font", Ffind_font, Sfind_font, 1, 2, 0,
       doc: /* Return a font-entity matching with FONT-SPEC on the current frame.
Optional 2nd argument FRAME, if non-nil, specifies the target frame.  */)
  (lisp_value spec, lisp_value frame)
{
  return Fcar (Flist_fonts (spec, frame, make_fixnum (1), Qnil));
}

DEFUN ("clear-font-cache", Fclear_font_cache, Sclear_font_cache, 0, 0, 0,
       doc: /* Clear font cache of each frame.  */)
  (void)
{
  for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
    if (FRAME_WINDOW_P (XFRAME (XCAR (tail))))
      clear_font_cache (XFRAME (XCAR (tail)));
  return Qnil;
}

DEFUN ("frame-font-cache", Fframe_font_cache, Sframe_font_cache, 0, 1, 0,
       doc: /* Return FRAME's font cache.  Mainly used for debugging.
If FRAME is omitted or nil, use the selected frame.  */)
  (lisp_value frame)
{
  font_display_info *display = frame_font_display (decode_live_frame (frame));
  return display ? display->font_cache : Qnil;
}

// ---- Opening and describing ----

DEFUN ("open-font", Fopen_font, Sopen_font, 1, 3, 0,
       doc: /* Open FONT-ENTITY.  */)
  (lisp_value font_entity, lisp_value size, lisp_value frame)
{
  CHECK_TYPE (FONT_ENTITY_P (font_entity), Qfont_entity, font_entity);
  struct frame *f = decode_live_frame (frame);
  intmax_t pixel_size;
  if (NILP (size))
    {
      lisp_value own = AREF (font_entity, FONT_SIZE_INDEX);
      pixel_size = FIXNUMP (own) ? XFIXNUM (own) : 0;
    }
  else
    {
      CHECK_NUMBER (size);
      if (FLOATP (size))
        pixel_size = intmax_t (XFLOAT_DATA (size) * frame_font_resolution_of (f) / 72.27 + 0.5);
      else
        {
          if (!FIXNUMP (size) || XFIXNUM (size) < INT_MIN || XFIXNUM (size) > INT_MAX)
            args_out_of_range (font_entity, size);
          pixel_size = XFIXNUM (size);
        }
      if (pixel_size == 0)
        pixel_size = 120;
    }
  return font_open_entity (f, font_entity, int (pixel_size));
}

DEFUN ("close-font", Fclose_font, Sclose_font, 1, 2, 0,
       doc: /* Close FONT-OBJECT.  */)
  (lisp_value object, lisp_value frame)
{
  CHECK_TYPE (FONT_OBJECT_P (object), Qfont_object, object);
  font_close_object (decode_live_frame (frame), object);
  return Qnil;
}

// The metrics fields of a font-object, as query-font and font-info give
// them: PIXEL-SIZE and the rest after the names.
static void
push_metrics (std::vector<lisp_value> &out, font_object *font, bool with_layout)
{
  const font_object_data &d = font->data;
  out.push_back (make_fixnum (d.pixel_size));
  if (with_layout)
    {
      out.push_back (make_fixnum (d.height));
      out.push_back (make_fixnum (d.baseline_offset));
      out.push_back (make_fixnum (d.relative_compose));
      out.push_back (make_fixnum (d.default_ascent));
    }
  out.push_back (make_fixnum (d.max_width));
  out.push_back (make_fixnum (d.ascent));
  out.push_back (make_fixnum (d.descent));
  out.push_back (make_fixnum (d.space_width));
  out.push_back (make_fixnum (d.average_width));
}

DEFUN ("query-font", Fquery_font, Squery_font, 1, 1, 0,
       doc: /* Return information about FONT-OBJECT.
The value is a vector:
  [ NAME FILENAME PIXEL-SIZE SIZE ASCENT DESCENT SPACE-WIDTH AVERAGE-WIDTH
    CAPABILITY ]  */)
  (lisp_value object)
{
  CHECK_TYPE (FONT_OBJECT_P (object), Qfont_object, object);
  font_object *font = XFONT_OBJECT (object);
  std::vector<lisp_value> v = { AREF (object, FONT_NAME_INDEX), AREF (object, FONT_FILE_INDEX) };
  push_metrics (v, font, false);
  v.push_back (font_capability_entry (font));
  return Fvector (ptrdiff_t (v.size ()), v.data ());
}

DEFUN ("font-info", Ffont_info, Sfont_info, 1, 2, 0,
       doc: /* Return information about a font named NAME on frame FRAME.
If FRAME is omitted or nil, use the selected frame.

The returned value is a vector of 14 elements:
  [ OPENED-NAME FULL-NAME SIZE HEIGHT BASELINE-OFFSET RELATIVE-COMPOSE
    DEFAULT-ASCENT MAX-WIDTH ASCENT DESCENT SPACE-WIDTH AVERAGE-WIDTH
    FILENAME CAPABILITY ]  */)
  (lisp_value name, lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  check_window_system (f);
  if (!FONTP (name))
    CHECK_STRING (name);
  lisp_value font;
  if (STRINGP (name))
    {
      int id = fs_query_fontset (name, 0);
      if (id >= 0)
        name = fontset_ascii (id);
      font = font_open_by_name (f, name);
    }
  else if (FONT_OBJECT_P (name))
    font = name;
  else if (FONT_ENTITY_P (name))
    {
      lisp_value size = AREF (name, FONT_SIZE_INDEX);
      font = font_open_entity (f, name, FIXNUMP (size) ? int (XFIXNUM (size)) : 0);
    }
  else
    {
      face *def = frame_default_face (f);
      lisp_value entity = font_matching_entity (f, def ? def->attributes : nullptr, name);
      font = NILP (entity) ? Qnil : font_open_entity (f, entity, font_pixel_size (f, name));
    }
  if (NILP (font))
    return Qnil;
  std::vector<lisp_value> v = { AREF (font, FONT_NAME_INDEX), AREF (font, FONT_FULLNAME_INDEX) };
  push_metrics (v, XFONT_OBJECT (font), true);
  v.push_back (AREF (font, FONT_FILE_INDEX));
  v.push_back (font_capability_entry (XFONT_OBJECT (font)));
  return Fvector (ptrdiff_t (v.size ()), v.data ());
}

// The font object of face FACE_ID on F refined for character C (at POS
// of OBJECT), or nil when that face has no font.
static lisp_value
char_face_font (struct frame *f, int face_id, int c, ptrdiff_t pos, lisp_value object,
                bool multibyte)
{
  struct face *fc = FACE_FROM_ID (f, face_id);
  if (multibyte)
    fc = FACE_FROM_ID (f, face_for_char (f, fc, c, pos, object));
  return fc->font ? make_lisp_ptr (fc->font, Lisp_Vectorlike) : Qnil;
}

// POSITION (an integer or marker) as a position of the accessible part
// of the current buffer before its end.
static ptrdiff_t
checked_buffer_position (lisp_value position)
{
  CHECK_TYPE (FIXNUMP (position) || MARKERP (position), Qinteger_or_marker_p, position);
  ptrdiff_t pos = fix_position (position);
  if (pos < BEGV () || pos >= ZV ())
    args_out_of_range_3 (position, make_fixnum (BEGV ()), make_fixnum (ZV ()));
  return pos;
}

DEFUN ("font-at", Ffont_at, Sfont_at, 1, 3, 0,
       doc: /* The font object that shows the character at POSITION in WINDOW.
With STRING, the character at index POSITION of STRING, drawn in
WINDOW's frame.  WINDOW nil is the selected window, which must then show
the current buffer.  The value is nil on a text terminal and where the
face has no font.  */)
  (lisp_value position, lisp_value window, lisp_value string)
{
  struct window *w = decode_live_window (window);
  ptrdiff_t pos;
  int c;
  bool multibyte;
  if (NILP (string))
    {
      if (!BUFFERP (w->buffer) || XBUFFER (w->buffer) != current_buffer)
        error ("Specified window is not displaying the current buffer");
      pos = checked_buffer_position (position);
      c = int (XFIXNUM (Fchar_after (make_fixnum (pos))));
      multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
    }
  else
    {
      CHECK_FIXNUM (position);
      CHECK_STRING (string);
      pos = XFIXNUM (position);
      if (pos < 0 || pos >= SCHARS (string))
        args_out_of_range (string, position);
      c = int (XFIXNUM (Faref (string, position)));
      multibyte = STRING_MULTIBYTE (string);
    }
  struct frame *f = XFRAME (w->frame);
  if (!FRAME_WINDOW_P (f))
    return Qnil;
  ptrdiff_t endptr;
  int face_id = NILP (string)
                  ? face_at_buffer_position (w, pos, &endptr, pos + 100, false, -1, 0)
                  : face_at_string_position (w, string, pos, 0, &endptr, DEFAULT_FACE_ID, false,
                                             0);
  return char_face_font (f, face_id, c, pos, NILP (string) ? Qnil : string, multibyte);
}

DEFUN ("internal-char-font", Finternal_char_font, Sinternal_char_font, 1, 2, 0,
       doc: /* The font and glyph code that show a character.
POSITION nil asks about CHARACTER in the selected frame's default face;
otherwise about the character at POSITION of the current buffer (or
CHARACTER in its face there).  The value is (FONT-OBJECT . CODE), the
terminal's glyph code on a text terminal, or nil.  */)
  (lisp_value position, lisp_value ch)
{
  struct frame *f;
  int face_id, c;
  ptrdiff_t pos;
  if (NILP (position))
    {
      CHECK_CHARACTER (ch);
      c = int (XFIXNUM (ch));
      f = XFRAME (selected_frame);
      face_id = lookup_basic_face (nullptr, f, DEFAULT_FACE_ID);
      pos = -1;
    }
  else
    {
      pos = checked_buffer_position (position);
      if (NILP (ch))
        ch = Fchar_after (make_fixnum (pos));
      else
        CHECK_TYPE (FIXNATP (ch), Qwholenump, ch);
      lisp_value window = Fget_buffer_window (Fcurrent_buffer (), Qnil);
      if (NILP (window))
        return Qnil;
      struct window *w = XWINDOW (window);
      f = XFRAME (w->frame);
      ptrdiff_t endptr;
      face_id = face_at_buffer_position (w, pos, &endptr, pos + 100, false, -1, 0);
      if (!FIXNUMP (ch) || XFIXNUM (ch) > MAX_CHAR)
        return Qnil;
      c = int (XFIXNUM (ch));
    }
  if (!FRAME_WINDOW_P (f))
    return terminal_glyph_code (frame_terminal (f), c);
  if (!FRAME_FACE_CACHE (f) || FRAME_FACE_CACHE (f)->used == 0)
    recompute_basic_faces (f);
  lisp_value font = char_face_font (f, face_id, c, pos, Qnil, true);
  if (NILP (font))
    return Qnil;
  struct font_object *object = XFONT_OBJECT (font);
  if (!object->data.driver || !object->data.driver->encode_char)
    return Qnil;
  unsigned code = object->data.driver->encode_char (object, c);
  if (code == FONT_INVALID_CODE)
    return Qnil;
  return Fcons (font, make_fixnum (code));
}

DEFUN ("font-has-char-p", Ffont_has_char_p, Sfont_has_char_p, 2, 3, 0,
       doc: /* Return non-nil if FONT on FRAME has a glyph for character CH.
FONT can be either a font-entity or a font-object.  If it is
a font-entity and the result is nil, it means the font needs to be
opened (with `open-font') to check.
FRAME defaults to the selected frame if it is nil or omitted.  */)
  (lisp_value font, lisp_value ch, lisp_value frame)
{
  CHECK_FONT (font);
  CHECK_CHARACTER (ch);
  if (NILP (frame))
    frame = selected_frame;
  CHECK_TYPE (FRAMEP (frame), Qframep, frame);
  return font_has_char (XFRAME (frame), font, int (XFIXNUM (ch))) > 0 ? Qt : Qnil;
}

DEFUN ("font-match-p", Ffont_match_p, Sfont_match_p, 2, 2, 0,
       doc: /* Return t if and only if font-spec SPEC matches with FONT.
FONT is a font-spec, font-entity, or font-object. */)
  (lisp_value spec, lisp_value font)
{
  CHECK_FONT_SPEC (spec);
  CHECK_FONT (font);
  return font_match_p (spec, font) ? Qt : Qnil;
}

// A glyph vector for character C at index I of FONT, or nil when the font
// has no glyph for it.
static lisp_value
glyph_for (font_object *font, ptrdiff_t i, int c)
{
  const font_driver *driver = font->data.driver;
  unsigned code = driver && driver->encode_char ? driver->encode_char (font, c) : FONT_INVALID_CODE;
  if (code == FONT_INVALID_CODE)
    return Qnil;
  font_metrics m = {};
  if (driver->text_extents)
    driver->text_extents (font, &code, 1, &m);
  lisp_value v[] = { make_fixnum (i), make_fixnum (i), make_fixnum (c), make_int (code),
                     make_fixnum (m.width), make_fixnum (m.lbearing), make_fixnum (m.rbearing),
                     make_fixnum (m.ascent), make_fixnum (m.descent), Qnil };
  return Fvector (10, v);
}

DEFUN ("font-get-glyphs", Ffont_get_glyphs, Sfont_get_glyphs, 3, 4, 0,
       doc: /* Return a vector of FONT-OBJECT's glyphs for the specified characters.
FROM and TO are positions (integers or markers) specifying a region
of the current buffer, and can be in either order.  If the optional
fourth arg OBJECT is not nil, it is a string or a vector containing
the target characters between indices FROM and TO, which are treated
as in `substring'.

Each element is a vector containing information of a glyph in this format:
  [FROM-IDX TO-IDX C CODE WIDTH LBEARING RBEARING ASCENT DESCENT ADJUSTMENT]
If the font has no glyph for a character, the corresponding element is nil.  */)
  (lisp_value font, lisp_value from, lisp_value to, lisp_value object)
{
  CHECK_TYPE (FONT_OBJECT_P (font), Qfont_object, font);
  std::vector<int> chars;
  if (NILP (object))
    object = Fbuffer_substring_no_properties (from, to);
  else if (STRINGP (object))
    object = Fsubstring (object, from, to);
  else if (VECTORP (object))
    {
      lisp_value part = Fsubstring (object, from, to);
      for (ptrdiff_t i = 0; i < ASIZE (part); i++)
        {
          CHECK_CHARACTER (AREF (part, i));
          chars.push_back (int (XFIXNUM (AREF (part, i))));
        }
      object = Qnil;
    }
  else
    wrong_type_argument (Qarrayp, object);
  if (STRINGP (object))
    for (ptrdiff_t i = 0; i < SCHARS (object); i++)
      chars.push_back (int (XFIXNUM (Faref (object, make_fixnum (i)))));
  if (chars.empty ())
    return Qnil;
  lisp_value vec = make_vector (ptrdiff_t (chars.size ()), Qnil);
  for (size_t i = 0; i < chars.size (); i++)
    ASET (vec, ptrdiff_t (i), glyph_for (XFONT_OBJECT (font), ptrdiff_t (i), chars[i]));
  return vec;
}

// ---- Shaping ----

// Whether the first N glyphs of GSTRING form clusters: from the first
// character on, each glyph either shares the previous glyph's range or
// starts just after it.
static bool
gstring_clusters_valid_p (lisp_value gstring, ptrdiff_t n)
{
  ptrdiff_t from = -1, to = -1;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value glyph = AREF (gstring, LGSTRING_GLYPH_BASE + i);
      if (!VECTORP (glyph) || !FIXNUMP (AREF (glyph, LGLYPH_FROM)) || !FIXNUMP (AREF (glyph, LGLYPH_TO)))
        return false;
      ptrdiff_t f = XFIXNUM (AREF (glyph, LGLYPH_FROM)), t = XFIXNUM (AREF (glyph, LGLYPH_TO));
      if (t < f || (i == 0 ? f != 0 : !(f == from && t == to) && f != to + 1))
        return false;
      from = f, to = t;
    }
  return true;
}

DEFUN ("font-shape-gstring", Ffont_shape_gstring, Sfont_shape_gstring, 2, 2, 0,
       doc: /* Shape the glyph-string GSTRING subject to bidi DIRECTION.
Shaping means substituting glyphs and/or adjusting positions of glyphs
to get the correct visual image of character sequences set in the
header of GSTRING.

DIRECTION should be produced by the UBA, the Unicode Bidirectional
Algorithm, and should be a symbol, either L2R or R2L.  It can also
be nil if the bidi context is unknown.

If the font has no glyph for a character of GSTRING, return nil: another
font should take the run.  Otherwise return the shaped glyph-string,
with the glyphs of each grapheme cluster sharing its FROM-IDX and TO-IDX.  */)
  (lisp_value gstring, lisp_value direction)
{
  if (!composition_gstring_p (gstring))
    signal_error ("Invalid glyph-string: ", gstring);
  if (!NILP (AREF (gstring, LGSTRING_ID)))
    return gstring;
  lisp_value cached = composition_gstring_lookup_cache (AREF (gstring, LGSTRING_HEADER));
  if (!NILP (cached))
    return cached;
  lisp_value font = AREF (AREF (gstring, LGSTRING_HEADER), 0);
  CHECK_TYPE (FONT_OBJECT_P (font), Qfont_object, font);
  const font_driver *driver = XFONT_OBJECT (font)->data.driver;
  if (!driver || !driver->shape)
    return Qnil;
  lisp_value n = Qnil;
  // A driver answering nil needs more glyph slots.
  for (int tries = 0; tries < 3 && NILP (n); tries++)
    {
      n = driver->shape (gstring, direction);
      if (!FIXNUMP (n))
        {
          n = Qnil;
          ptrdiff_t size = ASIZE (gstring);
          lisp_value larger = make_vector (size + std::max<ptrdiff_t> (size - LGSTRING_GLYPH_BASE, 1), Qnil);
          for (ptrdiff_t i = 0; i < size; i++)
            ASET (larger, i, AREF (gstring, i));
          gstring = larger;
        }
    }
  if (!FIXNUMP (n) || XFIXNUM (n) <= 0)
    return Qnil;
  ptrdiff_t used = XFIXNUM (n);
  if (used < ASIZE (gstring) - LGSTRING_GLYPH_BASE)
    ASET (gstring, LGSTRING_GLYPH_BASE + used, Qnil);
  if (!gstring_clusters_valid_p (gstring, used))
    return Qnil;
  composition_gstring_adjust_zero_width (gstring);
  return composition_gstring_put_cache (gstring, used);
}

DEFUN ("font-variation-glyphs", Ffont_variation_glyphs, Sfont_variation_glyphs, 2, 2, 0,
       doc: /* Return a list of variation glyphs for CHARACTER in FONT-OBJECT.
Each element of the value is a cons (VARIATION-SELECTOR . GLYPH-ID),
where
  VARIATION-SELECTOR is a character code of variation selector
    (#xFE00..#xFE0F or #xE0100..#xE01EF).
  GLYPH-ID is a glyph code of the corresponding variation glyph, an integer.  */)
  (lisp_value object, lisp_value character)
{
  CHECK_TYPE (FONT_OBJECT_P (object), Qfont_object, object);
  CHECK_CHARACTER (character);
  font_object *font = XFONT_OBJECT (object);
  const font_driver *driver = font->data.driver;
  unsigned variations[256];
  if (!driver || !driver->get_variation_glyphs
      || driver->get_variation_glyphs (font, int (XFIXNUM (character)), variations) == 0)
    return Qnil;
  lisp_value result = Qnil;
  for (int i = 0; i < 256; i++)
    if (variations[i])
      {
        int selector = i < 16 ? 0xFE00 + i : 0xE0100 + (i - 16);
        result = Fcons (Fcons (make_fixnum (selector), make_fixnum (variations[i])), result);
      }
  return result;
}

// ---- Faces and fonts ----

// The font-name field numbers of the selection order; 0 until set.
static int font_sort_order[4];

DEFUN ("x-family-fonts", Fx_family_fonts, Sx_family_fonts, 0, 2, 0,
       doc: /* Return a list of available fonts of family FAMILY on FRAME.
If FAMILY is omitted or nil, list all families.
Otherwise, FAMILY must be a string, possibly containing wildcards
`?' and `*'.
If FRAME is omitted or nil, use the selected frame.

Each element of the result is a vector [FAMILY WIDTH POINT-SIZE WEIGHT
SLANT FIXED-P FULL REGISTRY-AND-ENCODING].  */)
  (lisp_value family, lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  lisp_value spec = font_make_spec ();
  if (!NILP (family))
    {
      CHECK_STRING (family);
      font_parse_family_registry (family, Qnil, spec);
    }
  lisp_value list = font_list_entities (f, spec);
  if (NILP (list))
    return Qnil;
  int props[4];
  for (int i = 0; i < 4; i++)
    props[i] = font_sort_order[i] == 2 ? FONT_WEIGHT_INDEX
               : font_sort_order[i] == 4 ? FONT_WIDTH_INDEX
               : font_sort_order[i] == 7 ? FONT_SIZE_INDEX
                                         : FONT_SLANT_INDEX;
  lisp_value vec = font_vconcat_entity_vectors (list);
  std::vector<lisp_value> fonts;
  for (ptrdiff_t i = 0; i < ASIZE (vec); i++)
    fonts.push_back (AREF (vec, i));
  std::stable_sort (fonts.begin (), fonts.end (), [&] (lisp_value a, lisp_value b) {
    for (int prop : props)
      {
        lisp_value x = AREF (a, prop), y = AREF (b, prop);
        if (FIXNUMP (x) && FIXNUMP (y))
          {
            if (XFIXNUM (x) != XFIXNUM (y))
              return XFIXNUM (x) < XFIXNUM (y);
          }
        else if (FIXNUMP (x) != FIXNUMP (y))
          return FIXNUMP (x);
      }
    return false;
  });
  double resy = frame_font_resolution_of (f);
  lisp_value result = Qnil;
  for (auto it = fonts.rbegin (); it != fonts.rend (); ++it)
    {
      lisp_value font = *it;
      lisp_value size = AREF (font, FONT_SIZE_INDEX);
      intmax_t pixels = FIXNUMP (size) ? XFIXNUM (size) : 0;
      lisp_value spacing = Ffont_get (font, QCspacing);
      bool fixed = !(NILP (spacing) || EQ (spacing, intern ("p")) || EQ (spacing, make_fixnum (0)));
      lisp_value v[] = { AREF (font, FONT_FAMILY_INDEX), font_style_symbolic (font, FONT_WIDTH_INDEX, false),
                         make_fixnum (intmax_t (double (pixels) * 10 * 72.27 / resy + 0.5)),
                         font_style_symbolic (font, FONT_WEIGHT_INDEX, false),
                         font_style_symbolic (font, FONT_SLANT_INDEX, false), fixed ? Qt : Qnil,
                         Ffont_xlfd_name (font, Qnil, Qt), AREF (font, FONT_REGISTRY_INDEX) };
      result = Fcons (Fvector (8, v), result);
    }
  return result;
}

DEFUN ("x-list-fonts", Fx_list_fonts, Sx_list_fonts, 1, 5, 0,
       doc: /* Return a list of the names of available fonts matching PATTERN.
If optional arguments FACE and FRAME are specified, return only fonts
the same size as FACE on FRAME.  MAXIMUM limits the number of names;
WIDTH multiplies the face's average width.  */)
  (lisp_value pattern, lisp_value face, lisp_value frame, lisp_value maximum, lisp_value width)
{
  check_window_system (nullptr);
  CHECK_STRING (pattern);
  if (!NILP (maximum))
    CHECK_TYPE (FIXNATP (maximum), Qwholenump, maximum);
  if (!NILP (width))
    CHECK_FIXNUM (width);
  struct frame *f = decode_live_frame (frame);
  if (!FRAME_WINDOW_P (f))
    frame = face = Qnil;
  else
    frame = make_lisp_ptr (f, Lisp_Vectorlike);
  int size = 0, avgwidth = 0;
  if (!NILP (face))
    {
      int id = lookup_named_face (nullptr, f, face, false);
      face_cache *cache = FRAME_FACE_CACHE (f);
      struct face *realized = id >= 0 && cache ? cache->faces_by_id[id] : nullptr;
      lisp_value font = realized && realized->font ? make_lisp_ptr (realized->font, Lisp_Vectorlike)
                                                   : f->font;
      if (FONT_OBJECT_P (font))
        {
          size = XFONT_OBJECT (font)->data.pixel_size;
          avgwidth = XFONT_OBJECT (font)->data.average_width;
          if (!NILP (width))
            avgwidth *= int (XFIXNUM (width));
        }
    }
  lisp_value spec = font_spec_from_name (pattern);
  if (!FONTP (spec))
    signal_error ("Invalid font name", pattern);
  if (size)
    {
      Ffont_put (spec, QCsize, make_fixnum (size));
      Ffont_put (spec, QCavgwidth, make_fixnum (avgwidth));
    }
  lisp_value list = Flist_fonts (spec, frame, maximum, spec);
  for (lisp_value tail = list; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entity = XCAR (tail);
      lisp_value esize = AREF (entity, FONT_SIZE_INDEX);
      if ((NILP (esize) || EQ (esize, make_fixnum (0))) && !NILP (AREF (spec, FONT_SIZE_INDEX)))
        {
          entity = copy_font_spec (entity);
          ASET (entity, FONT_SIZE_INDEX, AREF (spec, FONT_SIZE_INDEX));
        }
      XSETCAR (tail, Ffont_xlfd_name (entity, Qnil, Qt));
    }
  // The fontsets answering the pattern follow.
  list = nconc2 (list, list_fontsets (f, pattern));
  return list;
}

DEFUN ("internal-set-font-selection-order", Finternal_set_font_selection_order,
       Sinternal_set_font_selection_order, 1, 1, 0,
       doc: /* Set font selection order for face font selection to ORDER.
ORDER must be a list of length 4 containing the symbols `:width',
`:height', `:weight', and `:slant'.  Face attributes appearing
first in ORDER are matched first, e.g. if `:height' appears before
`:weight' in ORDER, font selection first tries to find a font with
a suitable height, and then tries to match the font weight.
Value is ORDER.  */)
  (lisp_value order)
{
  CHECK_LIST (order);
  int codes[4] = {}, seen = 0, count = 0;
  bool ok = true;
  for (lisp_value tail = order; CONSP (tail); tail = XCDR (tail), count++)
    {
      lisp_value attr = XCAR (tail);
      int code = EQ (attr, QCwidth) ? 4 : EQ (attr, QCheight) ? 7 : EQ (attr, QCweight) ? 2
                 : EQ (attr, QCslant) ? 3 : 0;
      if (code == 0 || count >= 4 || (seen & (1 << code)))
        {
          ok = false;
          break;
        }
      seen |= 1 << code;
      codes[count] = code;
    }
  if (!ok || count != 4)
    xsignal2 (Qerror, build_string ("Invalid font sort order"), order);
  if (!std::equal (codes, codes + 4, font_sort_order))
    {
      std::copy (codes, codes + 4, font_sort_order);
      free_all_realized_faces (Qnil);
      windows_or_buffers_changed = 58;
    }
  font_update_sort_order (codes);
  return Qnil;
}

// A copy of ALIST whose inner lists have each element converted by MAP.
static lisp_value
copy_alternatives (lisp_value alist, lisp_value (*map) (lisp_value))
{
  CHECK_LIST (alist);
  alist = Fcopy_sequence (alist);
  for (lisp_value tail = alist; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      CHECK_LIST (entry);
      entry = Fcopy_sequence (entry);
      for (lisp_value e = entry; CONSP (e); e = XCDR (e))
        XSETCAR (e, map (XCAR (e)));
      XSETCAR (tail, entry);
    }
  free_all_realized_faces (Qnil);
  windows_or_buffers_changed = 58;
  return alist;
}

DEFUN ("internal-set-alternative-font-family-alist", Finternal_set_alternative_font_family_alist,
       Sinternal_set_alternative_font_family_alist, 1, 1, 0,
       doc: /* Define alternative font families to try in face font selection.
ALIST is an alist of (FAMILY ALTERNATIVE1 ALTERNATIVE2 ...) entries.
Each ALTERNATIVE is tried in order if no fonts of font family FAMILY can
be found.  Value is ALIST.  */)
  (lisp_value alist)
{
  Vface_alternative_font_family_alist
    = copy_alternatives (alist, [] (lisp_value name) { return Fintern (name, Qnil); });
  return Vface_alternative_font_family_alist;
}

DEFUN ("internal-set-alternative-font-registry-alist",
       Finternal_set_alternative_font_registry_alist,
       Sinternal_set_alternative_font_registry_alist, 1, 1, 0,
       doc: /* Define alternative font registries to try in face font selection.
ALIST is an alist of (REGISTRY ALTERNATIVE1 ALTERNATIVE2 ...) entries.
Each ALTERNATIVE is tried in order if no fonts of font registry REGISTRY can
be found.  Value is ALIST.  */)
  (lisp_value alist)
{
  Vface_alternative_font_registry_alist
    = copy_alternatives (alist, [] (lisp_value name) { return Fdowncase (name); });
  return Vface_alternative_font_registry_alist;
}

void syms_of_font_select (void);

void
syms_of_font_prims (void)
{
  staticpro (&font_log_deferred);
  font_log_deferred = make_vector (3, Qnil);
  staticpro (&Vface_alternative_font_family_alist);
  staticpro (&Vface_alternative_font_registry_alist);
  Vface_alternative_font_family_alist = Vface_alternative_font_registry_alist = Qnil;
  syms_of_font_select ();

  DEFVAR_LISP ("font-log", Vfont_log, doc: /* A list that logs font-related actions and results, or t.
When TOLVA_FONT_LOG is set in the environment at start-up, each listing,
matching, sorting, opening and closing of fonts is recorded here, newest
first; otherwise the value is t and nothing is recorded.  */);
  Vfont_log = Qnil;
  DEFVAR_BOOL ("inhibit-compacting-font-caches", inhibit_compacting_font_caches,
               doc: /* If non-nil, don't compact font caches during GC.  */);
  inhibit_compacting_font_caches = false;
  DEFVAR_BOOL ("xft-ignore-color-fonts", xft_ignore_color_fonts,
               doc: /* Non-nil means don't query fontconfig for color fonts.  */);
  xft_ignore_color_fonts = true;
  DEFVAR_LISP ("query-all-font-backends", Vquery_all_font_backends,
               doc: /* If non-nil, attempt to query all available font backends.
By default only the first backend that returns a matching font is used.  */);
  Vquery_all_font_backends = Qnil;
  DEFVAR_LISP ("face-font-rescale-alist", Vface_font_rescale_alist,
               doc: /* Alist of fonts vs the rescaling factors.
Each element is a cons (FONT-PATTERN . RESCALE-RATIO), where
FONT-PATTERN is a font-spec or a regular expression matching a font name, and
RESCALE-RATIO is a floating point number to specify how much larger
(or smaller) font we should use.  */);
  Vface_font_rescale_alist = Qnil;
  DEFVAR_LISP ("face-ignored-fonts", Vface_ignored_fonts,
               doc: /* List of ignored fonts.
Each element is a regular expression that matches names of fonts to
ignore.  */);
  Vface_ignored_fonts = Qnil;
  DEFVAR_LISP ("scalable-fonts-allowed", Vscalable_fonts_allowed,
               doc: /* Allowed scalable fonts.
A value of nil means don't allow any scalable fonts.
A value of t means allow any scalable font.
Otherwise, value must be a list of regular expressions.  */);
  Vscalable_fonts_allowed = Qnil;
  DEFVAR_LISP ("face-font-lax-matched-attributes", Vface_font_lax_matched_attributes,
               doc: /* Whether to match some face attributes in lax manner when realizing faces.
If non-nil, some font-related face attributes will be matched in a lax
manner when looking for candidate fonts.  */);
  Vface_font_lax_matched_attributes = Qt;

  defsubr (&Slist_fonts);
  defsubr (&Sfont_family_list);
  defsubr (&Sfind_font);
  defsubr (&Sclear_font_cache);
  defsubr (&Sopen_font);
  defsubr (&Sclose_font);
  defsubr (&Squery_font);
  defsubr (&Sfont_get_glyphs);
  defsubr (&Sfont_shape_gstring);
  defsubr (&Sfont_variation_glyphs);
  defsubr (&Sfont_has_char_p);
  defsubr (&Sfont_at);
  defsubr (&Sinternal_char_font);
  defsubr (&Sfont_match_p);
  defsubr (&Sframe_font_cache);
  defsubr (&Sfont_info);
  defsubr (&Sx_family_fonts);
  defsubr (&Sx_list_fonts);
  defsubr (&Sinternal_set_font_selection_order);
  defsubr (&Sinternal_set_alternative_font_family_alist);
  defsubr (&Sinternal_set_alternative_font_registry_alist);
}
