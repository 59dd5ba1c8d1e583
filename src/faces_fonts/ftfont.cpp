// The font driver on fontconfig (finding fonts), FreeType (opening and
// measuring them) and HarfBuzz (shaping runs), type `fontconfig'.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "faces_fonts/font_driver.h"
#include "faces_fonts/font_library.h"
#include "faces_fonts/uvs_table.h"
#include "frames_windows/window.h"

extern font_driver ftfont_driver_record;

namespace {

// A font file mapped into memory.  Faces are made from the mapping, so
// opening a font again neither maps nor reads its file again; the mapping
// goes when the file has changed and no face uses it any more.
struct font_file
{
  const FT_Byte *data;
  size_t size;
  struct stat identity;
  int users;
};

// What shaping and variation lookups keep of one opened font, made on
// first use.
struct ftfont_shaping
{
  hb_font_t *hb_font = nullptr;
  // Each shaped character's own glyph, by character.
  std::unordered_map<uint32_t, unsigned> nominal;
  // The checked cmap format-14 subtable; empty when the font has none.
  std::string uvs;
  bool uvs_known = false;
};

// What a glyph measures with its pen at x 0, remembered by glyph code.
struct ftfont_glyph_metrics
{
  int16_t lbearing, rbearing, ascent, descent, advance;
  bool known;
};

// A font-object of this driver: the Lisp slots, then the FreeType face,
// the mapped file it reads, its glyph measures and its shaping state
// (null until shaped).
struct ftfont_info
{
  font_object font;
  FT_Face face;
  font_file *file;
  // Layout asks for the same few glyphs again and again, and loading one
  // costs far more than reading what it measured: one entry per glyph of
  // the face (at most 65536), allocated at the first query.
  ftfont_glyph_metrics *metrics;
  unsigned n_metrics;
  ftfont_shaping *shaping;
};

constexpr int ftfont_info_words
  = int ((sizeof (ftfont_info) - sizeof (vectorlike_header) + 7) / 8);

FT_Library ft_library;

bool
fontconfig_ready (void)
{
  static bool ready = fontconfig_library_available_p () && FcInit ();
  return ready;
}

FT_Library
freetype (void)
{
  if (!ft_library && (!freetype_library_available_p () || FT_Init_FreeType (&ft_library) != 0))
    ft_library = nullptr;
  return ft_library;
}

// An object set of the properties named.
FcObjectSet *
object_set (std::initializer_list<const char *> names)
{
  FcObjectSet *set = FcObjectSetCreate ();
  for (const char *name : names)
    FcObjectSetAdd (set, name);
  return set;
}

// The current mapping of each font file opened, by name.
std::unordered_map<std::string, font_file *> font_files;

bool
same_file (const struct stat &a, const struct stat &b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
         && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void
font_file_release (font_file *file)
{
  if (--file->users > 0)
    return;
  munmap (const_cast<FT_Byte *> (file->data), file->size);
  delete file;
}

// PATH mapped, with one more user, or null when it cannot be read.
font_file *
font_file_acquire (const std::string &path)
{
  struct stat now;
  if (stat (path.c_str (), &now) != 0)
    return nullptr;
  auto it = font_files.find (path);
  if (it != font_files.end ())
    {
      if (same_file (it->second->identity, now))
        {
          it->second->users++;
          return it->second;
        }
      font_file_release (it->second);
      font_files.erase (it);
    }
  int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  void *data = MAP_FAILED;
  if (fstat (fd, &now) == 0 && now.st_size > 0)
    data = mmap (nullptr, size_t (now.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close (fd);
  if (data == MAP_FAILED)
    return nullptr;
  // One user is the table's own, so that the mapping outlives its faces.
  auto *file = new font_file{ static_cast<const FT_Byte *> (data), size_t (now.st_size), now, 2 };
  font_files.emplace (path, file);
  return file;
}

const FcChar8 *
fc_text (const char *s)
{
  return reinterpret_cast<const FcChar8 *> (s);
}

std::string
bytes_of (lisp_value s)
{
  return std::string (SSDATA (s), size_t (SBYTES (s)));
}

std::string
symbol_text (lisp_value sym)
{
  return bytes_of (SYMBOL_NAME (sym));
}

// The pattern asking for SPEC's properties, or null when its registry
// names a repertory no font here is listed under.
FcPattern *
spec_pattern (lisp_value spec)
{
  lisp_value registry = AREF (spec, FONT_REGISTRY_INDEX);
  FcCharSet *latin = nullptr;
  if (!NILP (registry))
    {
      std::string name = symbol_text (registry);
      for (char &c : name)
        c = char (tolower ((unsigned char) c));
      if (name == "iso8859-1" || name == "ascii-0")
        {
          latin = FcCharSetCreate ();
          for (FcChar32 c = 0x20; c <= 0x7E; c++)
            FcCharSetAddChar (latin, c);
          for (FcChar32 c = 0xA0; c <= 0xFF; c++)
            FcCharSetAddChar (latin, c);
        }
      else if (name != "iso10646-1" && name != "unicode-bmp")
        return nullptr;
    }
  FcPattern *pattern = FcPatternCreate ();
  if (latin)
    {
      FcPatternAddCharSet (pattern, FC_CHARSET, latin);
      FcCharSetDestroy (latin);
    }
  if (SYMBOLP (AREF (spec, FONT_FAMILY_INDEX)) && !NILP (AREF (spec, FONT_FAMILY_INDEX)))
    FcPatternAddString (pattern, FC_FAMILY, fc_text (symbol_text (AREF (spec, FONT_FAMILY_INDEX)).c_str ()));
  if (SYMBOLP (AREF (spec, FONT_FOUNDRY_INDEX)) && !NILP (AREF (spec, FONT_FOUNDRY_INDEX)))
    FcPatternAddString (pattern, FC_FOUNDRY,
                        fc_text (symbol_text (AREF (spec, FONT_FOUNDRY_INDEX)).c_str ()));
  if (FIXNUMP (AREF (spec, FONT_WEIGHT_INDEX)))
    FcPatternAddInteger (pattern, FC_WEIGHT, font_style_numeric (AREF (spec, FONT_WEIGHT_INDEX)));
  if (FIXNUMP (AREF (spec, FONT_SLANT_INDEX)))
    FcPatternAddInteger (pattern, FC_SLANT, font_style_numeric (AREF (spec, FONT_SLANT_INDEX)) - 100);
  if (FIXNUMP (AREF (spec, FONT_WIDTH_INDEX)))
    FcPatternAddInteger (pattern, FC_WIDTH, font_style_numeric (AREF (spec, FONT_WIDTH_INDEX)));
  if (FIXNUMP (AREF (spec, FONT_SPACING_INDEX)))
    FcPatternAddInteger (pattern, FC_SPACING, int (XFIXNUM (AREF (spec, FONT_SPACING_INDEX))));
  if (FIXNUMP (AREF (spec, FONT_SIZE_INDEX)) && XFIXNUM (AREF (spec, FONT_SIZE_INDEX)) > 0)
    FcPatternAddDouble (pattern, FC_PIXEL_SIZE, double (XFIXNUM (AREF (spec, FONT_SIZE_INDEX))));
  lisp_value lang = Fassq (QClang, AREF (spec, FONT_EXTRA_INDEX));
  if (CONSP (lang) && SYMBOLP (XCDR (lang)) && !NILP (XCDR (lang)))
    {
      FcLangSet *langs = FcLangSetCreate ();
      FcLangSetAdd (langs, fc_text (symbol_text (XCDR (lang)).c_str ()));
      FcPatternAddLangSet (pattern, FC_LANG, langs);
      FcLangSetDestroy (langs);
    }
  return pattern;
}

// The entity for a font fontconfig described as PATTERN; FAMILY is the
// family asked for, nil for any.
lisp_value
pattern_entity (FcPattern *pattern, lisp_value family)
{
  lisp_value entity = font_make_entity ();
  ASET (entity, FONT_TYPE_INDEX, intern ("fontconfig"));
  FcChar8 *text;
  if (FcPatternGetString (pattern, FC_FOUNDRY, 0, &text) == FcResultMatch)
    ASET (entity, FONT_FOUNDRY_INDEX, font_intern_prop ((char *) text, strlen ((char *) text), true));
  lisp_value chosen = Qnil;
  if (!NILP (family))
    {
      std::string wanted = symbol_text (family);
      for (int i = 0; FcPatternGetString (pattern, FC_FAMILY, i, &text) == FcResultMatch; i++)
        if (strcasecmp ((char *) text, wanted.c_str ()) == 0)
          chosen = family;
    }
  if (NILP (chosen) && FcPatternGetString (pattern, FC_FAMILY, 0, &text) == FcResultMatch)
    chosen = font_intern_prop ((char *) text, strlen ((char *) text), true);
  ASET (entity, FONT_FAMILY_INDEX, chosen);
  int n;
  if (FcPatternGetInteger (pattern, FC_WEIGHT, 0, &n) == FcResultMatch)
    ASET (entity, FONT_WEIGHT_INDEX, make_fixnum (font_style_to_value (FONT_WEIGHT_INDEX, make_fixnum (n), true)));
  if (FcPatternGetInteger (pattern, FC_SLANT, 0, &n) == FcResultMatch)
    ASET (entity, FONT_SLANT_INDEX,
          make_fixnum (font_style_to_value (FONT_SLANT_INDEX, make_fixnum (n + 100), true)));
  if (FcPatternGetInteger (pattern, FC_WIDTH, 0, &n) == FcResultMatch)
    ASET (entity, FONT_WIDTH_INDEX, make_fixnum (font_style_to_value (FONT_WIDTH_INDEX, make_fixnum (n), true)));
  ASET (entity, FONT_REGISTRY_INDEX, intern ("iso10646-1"));
  FcBool scalable = FcFalse;
  FcPatternGetBool (pattern, FC_SCALABLE, 0, &scalable);
  double pixels;
  if (scalable || FcPatternGetDouble (pattern, FC_PIXEL_SIZE, 0, &pixels) != FcResultMatch)
    {
      ASET (entity, FONT_SIZE_INDEX, make_fixnum (0));
      ASET (entity, FONT_AVGWIDTH_INDEX, make_fixnum (0));
    }
  else
    ASET (entity, FONT_SIZE_INDEX, make_fixnum (intmax_t (pixels)));
  ASET (entity, FONT_SPACING_INDEX,
        make_fixnum (FcPatternGetInteger (pattern, FC_SPACING, 0, &n) == FcResultMatch ? n : 0));
  if (FcPatternGetString (pattern, FC_FILE, 0, &text) == FcResultMatch)
    font_put_extra (entity, QCfile, build_string ((char *) text));
  if (FcPatternGetInteger (pattern, FC_INDEX, 0, &n) == FcResultMatch)
    font_put_extra (entity, QCindex, make_fixnum (n));
  return entity;
}

FcObjectSet *
entity_objects (void)
{
  return object_set ({ FC_FOUNDRY, FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_PIXEL_SIZE, FC_SPACING,
                       FC_SCALABLE, FC_FILE, FC_INDEX });
}

lisp_value
ftfont_get_cache (struct frame *f)
{
  font_display_info *display = frame_font_display (f);
  return display ? display->font_cache : Fcons (Qnil, Qnil);
}

lisp_value
ftfont_list (struct frame *, lisp_value spec)
{
  if (!fontconfig_ready ())
    return Qnil;
  FcPattern *pattern = spec_pattern (spec);
  if (!pattern)
    return Qnil;
  FcObjectSet *objects = entity_objects ();
  FcFontSet *fonts = FcFontList (nullptr, pattern, objects);
  lisp_value family = AREF (spec, FONT_FAMILY_INDEX), result = Qnil;
  if (fonts)
    {
      for (int i = fonts->nfont - 1; i >= 0; i--)
        result = Fcons (pattern_entity (fonts->fonts[i], family), result);
      FcFontSetDestroy (fonts);
    }
  FcObjectSetDestroy (objects);
  FcPatternDestroy (pattern);
  return result;
}

lisp_value
ftfont_match (struct frame *, lisp_value spec)
{
  if (!fontconfig_ready ())
    return Qnil;
  FcPattern *pattern = spec_pattern (spec);
  if (!pattern)
    return Qnil;
  FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute (pattern);
  FcResult result;
  FcPattern *found = FcFontMatch (nullptr, pattern, &result);
  lisp_value entity = Qnil;
  if (found)
    {
      entity = pattern_entity (found, AREF (spec, FONT_FAMILY_INDEX));
      FcPatternDestroy (found);
    }
  FcPatternDestroy (pattern);
  return entity;
}

lisp_value
ftfont_list_family (struct frame *)
{
  if (!fontconfig_ready ())
    return Qnil;
  FcPattern *pattern = FcPatternCreate ();
  FcObjectSet *objects = object_set ({ FC_FAMILY });
  FcFontSet *fonts = FcFontList (nullptr, pattern, objects);
  lisp_value result = Qnil;
  if (fonts)
    {
      for (int i = 0; i < fonts->nfont; i++)
        {
          FcChar8 *name;
          for (int j = 0; FcPatternGetString (fonts->fonts[i], FC_FAMILY, j, &name) == FcResultMatch; j++)
            {
              lisp_value sym = font_intern_prop ((char *) name, strlen ((char *) name), true);
              if (NILP (Fmemq (sym, result)))
                result = Fcons (sym, result);
            }
        }
      FcFontSetDestroy (fonts);
    }
  FcObjectSetDestroy (objects);
  FcPatternDestroy (pattern);
  return Fnreverse (result);
}

lisp_value
ftfont_open (struct frame *, lisp_value entity, int pixel_size)
{
  lisp_value file = Fassq (QCfile, AREF (entity, FONT_EXTRA_INDEX));
  lisp_value index = Fassq (QCindex, AREF (entity, FONT_EXTRA_INDEX));
  if (!CONSP (file) || !STRINGP (XCDR (file)) || !freetype ())
    return Qnil;
  font_file *mapped = font_file_acquire (bytes_of (XCDR (file)));
  if (!mapped)
    return Qnil;
  FT_Face face;
  FT_Long face_index = CONSP (index) && FIXNUMP (XCDR (index)) ? FT_Long (XFIXNUM (XCDR (index))) : 0;
  if (FT_New_Memory_Face (ft_library, mapped->data, FT_Long (mapped->size), face_index, &face) != 0)
    {
      font_file_release (mapped);
      return Qnil;
    }
  if (FT_Set_Pixel_Sizes (face, 0, FT_UInt (pixel_size)) != 0)
    {
      FT_Done_Face (face);
      font_file_release (mapped);
      return Qnil;
    }
  lisp_value object
    = font_build_object (ftfont_info_words, ftfont_driver_record.type, entity, double (pixel_size));
  auto *info = reinterpret_cast<ftfont_info *> (XFONT_OBJECT (object));
  info->face = face;
  info->file = mapped;
  info->metrics = nullptr;
  info->n_metrics = 0;
  info->shaping = nullptr;
  font_object_data &d = info->font.data;
  const FT_Size_Metrics &m = face->size->metrics;
  d.pixel_size = pixel_size;
  d.ascent = int (m.ascender >> 6);
  d.descent = int (-(m.descender >> 6));
  d.height = d.ascent + d.descent;
  d.max_width = int (m.max_advance >> 6);
  d.min_width = 0;
  d.space_width = FT_Load_Char (face, ' ', FT_LOAD_DEFAULT) == 0 ? int (face->glyph->advance.x >> 6) : 0;
  auto *os2 = static_cast<TT_OS2 *> (FT_Get_Sfnt_Table (face, FT_SFNT_OS2));
  d.average_width = os2 && os2->xAvgCharWidth > 0 ? int (FT_MulFix (os2->xAvgCharWidth, m.x_scale) >> 6) : 0;
  d.underline_thickness = 0;
  d.underline_position = -1;
  d.vertical_centering = false;
  d.baseline_offset = d.relative_compose = d.default_ascent = 0;
  d.driver = &ftfont_driver_record;
  ASET (object, FONT_FILE_INDEX, XCDR (file));
  return object;
}

void
ftfont_close (font_object *font)
{
  auto *info = reinterpret_cast<ftfont_info *> (font);
  if (info->shaping)
    {
      // HarfBuzz holds a reference to the face: let go of it first.
      if (info->shaping->hb_font)
        hb_font_destroy (info->shaping->hb_font);
      delete info->shaping;
      info->shaping = nullptr;
    }
  if (info->face)
    FT_Done_Face (info->face);
  if (info->file)
    font_file_release (info->file);
  info->face = nullptr;
  info->file = nullptr;
  xfree (info->metrics);
  info->metrics = nullptr;
  info->n_metrics = 0;
  font->props[FONT_TYPE_INDEX] = Qnil;
}

// Each file's character set, asked of fontconfig once.
std::unordered_map<std::string, FcCharSet *> file_charsets;

FcCharSet *
file_charset (const std::string &file, int index)
{
  std::string key = file + "#" + std::to_string (index);
  auto it = file_charsets.find (key);
  if (it != file_charsets.end ())
    return it->second;
  FcCharSet *charset = nullptr;
  FcPattern *pattern = FcPatternCreate ();
  FcPatternAddString (pattern, FC_FILE, fc_text (file.c_str ()));
  FcPatternAddInteger (pattern, FC_INDEX, index);
  FcObjectSet *objects = object_set ({ FC_CHARSET });
  FcFontSet *fonts = FcFontList (nullptr, pattern, objects);
  FcCharSet *found;
  if (fonts && fonts->nfont > 0
      && FcPatternGetCharSet (fonts->fonts[0], FC_CHARSET, 0, &found) == FcResultMatch)
    charset = FcCharSetCopy (found);
  if (fonts)
    FcFontSetDestroy (fonts);
  FcObjectSetDestroy (objects);
  FcPatternDestroy (pattern);
  file_charsets.emplace (key, charset);
  return charset;
}

int
ftfont_has_char (lisp_value font, int c)
{
  if (FONT_OBJECT_P (font))
    {
      auto *info = reinterpret_cast<ftfont_info *> (XFONT_OBJECT (font));
      return info->face && FT_Get_Char_Index (info->face, FT_ULong (c)) != 0 ? 1 : 0;
    }
  lisp_value file = Fassq (QCfile, AREF (font, FONT_EXTRA_INDEX));
  lisp_value index = Fassq (QCindex, AREF (font, FONT_EXTRA_INDEX));
  if (!CONSP (file) || !STRINGP (XCDR (file)) || !fontconfig_ready ())
    return -1;
  FcCharSet *charset
    = file_charset (bytes_of (XCDR (file)), CONSP (index) && FIXNUMP (XCDR (index)) ? int (XFIXNUM (XCDR (index))) : 0);
  return charset ? (FcCharSetHasChar (charset, FcChar32 (c)) ? 1 : 0) : -1;
}

unsigned
ftfont_encode_char (font_object *font, int c)
{
  auto *info = reinterpret_cast<ftfont_info *> (font);
  FT_UInt code = info->face ? FT_Get_Char_Index (info->face, FT_ULong (c)) : 0;
  return code ? unsigned (code) : FONT_INVALID_CODE;
}

// The measures of INFO's glyph CODE, loaded once into INFO's table (or
// into SCRATCH for a code past it); null when the glyph cannot be loaded.
const ftfont_glyph_metrics *
known_glyph_metrics (ftfont_info *info, unsigned code, ftfont_glyph_metrics *scratch)
{
  eassert (info->face);
  if (!info->metrics && info->face->num_glyphs > 0)
    {
      info->n_metrics = unsigned (std::min (info->face->num_glyphs, FT_Long (65536)));
      info->metrics = static_cast<ftfont_glyph_metrics *> (
        xzalloc (info->n_metrics * sizeof *info->metrics));
    }
  ftfont_glyph_metrics *g = code < info->n_metrics ? &info->metrics[code] : scratch;
  if (g != scratch && g->known)
    return g;
  if (FT_Load_Glyph (info->face, code, FT_LOAD_DEFAULT) != 0)
    return nullptr;
  const FT_Glyph_Metrics &m = info->face->glyph->metrics;
  g->lbearing = int16_t (m.horiBearingX >> 6);
  g->rbearing = int16_t ((m.horiBearingX + m.width) >> 6);
  g->ascent = int16_t (m.horiBearingY >> 6);
  g->descent = int16_t ((m.height - m.horiBearingY) >> 6);
  g->advance = int16_t (info->face->glyph->advance.x >> 6);
  g->known = true;
  return g;
}

void
ftfont_text_extents (font_object *font, const unsigned *codes, int n, font_metrics *metrics)
{
  auto *info = reinterpret_cast<ftfont_info *> (font);
  *metrics = {};
  int x = 0;
  for (int i = 0; i < n && info->face; i++)
    {
      ftfont_glyph_metrics scratch;
      const ftfont_glyph_metrics *g = known_glyph_metrics (info, codes[i], &scratch);
      if (!g)
        continue;
      int lbearing = x + g->lbearing;
      int rbearing = x + g->rbearing;
      int ascent = g->ascent;
      int descent = g->descent;
      if (i == 0 || lbearing < metrics->lbearing)
        metrics->lbearing = int16_t (lbearing);
      if (i == 0 || rbearing > metrics->rbearing)
        metrics->rbearing = int16_t (rbearing);
      if (i == 0 || ascent > metrics->ascent)
        metrics->ascent = int16_t (ascent);
      if (i == 0 || descent > metrics->descent)
        metrics->descent = int16_t (descent);
      x += g->advance;
    }
  metrics->width = int16_t (x);
}

// ---- Shaping ----

ftfont_shaping &
shaping_of (ftfont_info *info)
{
  if (!info->shaping)
    info->shaping = new ftfont_shaping;
  return *info->shaping;
}

// INFO's HarfBuzz font, or null when HarfBuzz cannot be had.
hb_font_t *
harfbuzz_font (ftfont_info *info)
{
  if (!info->face || !harfbuzz_library_available_p ())
    return nullptr;
  ftfont_shaping &s = shaping_of (info);
  if (!s.hb_font)
    s.hb_font = hb_ft_font_create_referenced (info->face);
  return s.hb_font;
}

// One glyph's measures, as ftfont_text_extents gives them for that glyph
// alone; the driver keeps them after the first query.
font_metrics
glyph_metrics (ftfont_info *info, unsigned code)
{
  ftfont_glyph_metrics scratch;
  const ftfont_glyph_metrics *g = known_glyph_metrics (info, code, &scratch);
  font_metrics m = {};
  if (g)
    {
      m.lbearing = g->lbearing;
      m.rbearing = g->rbearing;
      m.ascent = g->ascent;
      m.descent = g->descent;
      m.width = g->advance;
    }
  return m;
}

// The glyphs HarfBuzz gave for one cluster: FIRST and COUNT in its
// output, FROM the index of the cluster's first character.
struct hb_cluster
{
  unsigned first, count, from;
};

// One shaping buffer serves every run.
hb_buffer_t *shaping_buffer;
std::vector<uint32_t> shaping_chars;
std::vector<hb_cluster> shaping_clusters;

// The character of [FROM, TO] whose own glyph is CODE: the one the
// glyph stands for; 0 for a glyph that stands for none alone (a
// ligature, a contextual form).
int
glyph_character (ftfont_info *info, unsigned from, unsigned to, unsigned code)
{
  auto &nominal = shaping_of (info).nominal;
  for (unsigned i = from; i <= to; i++)
    {
      uint32_t c = shaping_chars[i];
      auto it = nominal.find (c);
      if (it == nominal.end ())
        it = nominal.emplace (c, FT_Get_Char_Index (info->face, c)).first;
      if (it->second == code)
        return int (c);
    }
  return 0;
}

// HarfBuzz's 26.6 units to whole pixels, halves away from zero.
int
pixels (hb_position_t v)
{
  return v >= 0 ? (v + 32) >> 6 : -((32 - v) >> 6);
}

// The advance a glyph should take, of HarfBuzz's ADVANCE: on a monospaced
// font, a whole number of cells when it comes out that way, else rounded.
int
glyph_advance (ftfont_info *info, hb_position_t advance)
{
  int space = info->font.data.space_width;
  if (FT_IS_FIXED_WIDTH (info->face) && space > 0)
    {
      double exact = advance / 64.0;
      long cells = std::lround (exact / space);
      if (cells != 1 && cells != 0 && std::lround (exact / double (cells)) == space)
        return int (cells) * space;
    }
  return pixels (advance);
}

lisp_value
ftfont_shape (lisp_value gstring, lisp_value)
{
  lisp_value font = AREF (AREF (gstring, LGSTRING_HEADER), 0);
  auto *info = reinterpret_cast<ftfont_info *> (XFONT_OBJECT (font));
  hb_font_t *hb_font = harfbuzz_font (info);
  if (!hb_font)
    return make_fixnum (0);
  ptrdiff_t capacity = ASIZE (gstring) - LGSTRING_GLYPH_BASE;
  shaping_chars.clear ();
  for (ptrdiff_t i = 0; i < capacity; i++)
    {
      lisp_value glyph = AREF (gstring, LGSTRING_GLYPH_BASE + i);
      if (NILP (glyph))
        break;
      if (!VECTORP (glyph) || ASIZE (glyph) < LGLYPH_SIZE || !CHARACTERP (AREF (glyph, LGLYPH_CHAR)))
        return make_fixnum (0);
      shaping_chars.push_back (uint32_t (XFIXNUM (AREF (glyph, LGLYPH_CHAR))));
    }
  if (shaping_chars.empty ())
    return make_fixnum (0);
  if (!shaping_buffer)
    shaping_buffer = hb_buffer_create ();
  hb_buffer_clear_contents (shaping_buffer);
  int len = int (shaping_chars.size ());
  hb_buffer_add_utf32 (shaping_buffer, shaping_chars.data (), len, 0, len);
  // The text decides the direction; the caller's is only a hint.
  hb_buffer_guess_segment_properties (shaping_buffer);
  hb_shape (hb_font, shaping_buffer, nullptr, 0);
  unsigned n;
  const hb_glyph_info_t *glyphs = hb_buffer_get_glyph_infos (shaping_buffer, &n);
  const hb_glyph_position_t *positions = hb_buffer_get_glyph_positions (shaping_buffer, nullptr);
  // A character the font lacks: another font must take the run.
  for (unsigned i = 0; i < n; i++)
    if (glyphs[i].codepoint == 0)
      return make_fixnum (0);
  if (n == 0)
    return make_fixnum (0);
  if (ptrdiff_t (n) > capacity)
    return Qnil;

  // HarfBuzz gives a right-to-left run in visual order; the glyph string
  // lists clusters in the order of their characters, each cluster's
  // glyphs as HarfBuzz placed them.
  shaping_clusters.clear ();
  for (unsigned i = 0; i < n; i++)
    if (i == 0 || glyphs[i].cluster != glyphs[i - 1].cluster)
      shaping_clusters.push_back ({ i, 1, glyphs[i].cluster });
    else
      shaping_clusters.back ().count++;
  auto before = [] (const hb_cluster &a, const hb_cluster &b) { return a.from < b.from; };
  if (std::is_sorted (shaping_clusters.rbegin (), shaping_clusters.rend (), before))
    std::reverse (shaping_clusters.begin (), shaping_clusters.end ());
  else if (!std::is_sorted (shaping_clusters.begin (), shaping_clusters.end (), before))
    std::stable_sort (shaping_clusters.begin (), shaping_clusters.end (), before);

  ptrdiff_t slot = LGSTRING_GLYPH_BASE;
  for (size_t k = 0; k < shaping_clusters.size (); k++)
    {
      const hb_cluster &cluster = shaping_clusters[k];
      unsigned to = unsigned (len) - 1;
      for (size_t next = k + 1; next < shaping_clusters.size (); next++)
        if (shaping_clusters[next].from > cluster.from)
          {
            to = shaping_clusters[next].from - 1;
            break;
          }
      for (unsigned i = cluster.first; i < cluster.first + cluster.count; i++, slot++)
        {
          lisp_value glyph = AREF (gstring, slot);
          if (NILP (glyph))
            {
              glyph = make_vector (LGLYPH_SIZE, Qnil);
              ASET (gstring, slot, glyph);
            }
          unsigned code = glyphs[i].codepoint;
          font_metrics m = glyph_metrics (info, code);
          ASET (glyph, LGLYPH_FROM, make_fixnum (cluster.from));
          ASET (glyph, LGLYPH_TO, make_fixnum (to));
          ASET (glyph, LGLYPH_CHAR, make_fixnum (glyph_character (info, cluster.from, to, code)));
          ASET (glyph, LGLYPH_CODE, make_fixnum (code));
          ASET (glyph, LGLYPH_WIDTH, make_fixnum (m.width));
          ASET (glyph, LGLYPH_LBEARING, make_fixnum (m.lbearing));
          ASET (glyph, LGLYPH_RBEARING, make_fixnum (m.rbearing));
          ASET (glyph, LGLYPH_ASCENT, make_fixnum (m.ascent));
          ASET (glyph, LGLYPH_DESCENT, make_fixnum (m.descent));
          // HarfBuzz's units are 26.6 pixels, y upwards.
          int x_offset = pixels (positions[i].x_offset);
          int y_offset = pixels (-positions[i].y_offset);
          int advance = glyph_advance (info, positions[i].x_advance);
          lisp_value adjustment = Qnil;
          if (x_offset != 0 || y_offset != 0 || advance != m.width)
            {
              lisp_value v[] = { make_fixnum (x_offset), make_fixnum (y_offset), make_fixnum (advance) };
              adjustment = Fvector (3, v);
            }
          ASET (glyph, LGLYPH_ADJUSTMENT, adjustment);
        }
    }
  return make_fixnum (n);
}

// ---- OpenType layout ----

// A layout tag as a symbol: its four letters, without the padding.
lisp_value
tag_symbol (hb_tag_t tag)
{
  char name[4] = { char (tag >> 24), char (tag >> 16), char (tag >> 8), char (tag) };
  int length = 4;
  while (length > 0 && name[length - 1] == ' ')
    length--;
  return intern_1 (name, length);
}

// The features of one language system of SCRIPT in TABLE of FACE:
// (NAME FEATURE...).
lisp_value
language_system (hb_face_t *face, hb_tag_t table, unsigned script, unsigned language, lisp_value name)
{
  unsigned count = hb_ot_layout_language_get_feature_tags (face, table, script, language, 0,
                                                           nullptr, nullptr);
  std::vector<hb_tag_t> tags (count);
  hb_ot_layout_language_get_feature_tags (face, table, script, language, 0, &count, tags.data ());
  lisp_value features = Qnil;
  for (unsigned i = count; i-- > 0;)
    features = Fcons (tag_symbol (tags[i]), features);
  return Fcons (name, features);
}

// TABLE (GSUB or GPOS) of FACE: ((SCRIPT (LANGSYS FEATURE...)...)...),
// the default language system, when a script has one, first and nil.
lisp_value
layout_table (hb_face_t *face, hb_tag_t table)
{
  unsigned n_scripts = hb_ot_layout_table_get_script_tags (face, table, 0, nullptr, nullptr);
  std::vector<hb_tag_t> scripts (n_scripts);
  hb_ot_layout_table_get_script_tags (face, table, 0, &n_scripts, scripts.data ());
  lisp_value result = Qnil;
  for (unsigned s = n_scripts; s-- > 0;)
    {
      unsigned n_languages
        = hb_ot_layout_script_get_language_tags (face, table, s, 0, nullptr, nullptr);
      std::vector<hb_tag_t> languages (n_languages);
      hb_ot_layout_script_get_language_tags (face, table, s, 0, &n_languages, languages.data ());
      lisp_value systems = Qnil;
      for (unsigned l = n_languages; l-- > 0;)
        systems = Fcons (language_system (face, table, s, l, tag_symbol (languages[l])), systems);
      lisp_value fallback
        = language_system (face, table, s, HB_OT_LAYOUT_DEFAULT_LANGUAGE_INDEX, Qnil);
      if (!NILP (XCDR (fallback)))
        systems = Fcons (fallback, systems);
      result = Fcons (Fcons (tag_symbol (scripts[s]), systems), result);
    }
  return result;
}

lisp_value
ftfont_otf_capability (font_object *font)
{
  hb_font_t *hb_font = harfbuzz_font (reinterpret_cast<ftfont_info *> (font));
  if (!hb_font)
    return Qnil;
  hb_face_t *face = hb_font_get_face (hb_font);
  return Fcons (layout_table (face, HB_OT_TAG_GSUB), layout_table (face, HB_OT_TAG_GPOS));
}

// ---- Variation glyphs ----

// INFO's checked format-14 subtable, read from its cmap once.
std::string_view
variation_table (ftfont_info *info)
{
  ftfont_shaping &s = shaping_of (info);
  if (!s.uvs_known && info->face)
    {
      s.uvs_known = true;
      FT_ULong length = 0;
      if (FT_Load_Sfnt_Table (info->face, TTAG_cmap, 0, nullptr, &length) == 0 && length > 0)
        {
          std::string cmap (length, '\0');
          if (FT_Load_Sfnt_Table (info->face, TTAG_cmap, 0,
                                  reinterpret_cast<FT_Byte *> (cmap.data ()), &length) == 0)
            s.uvs = std::string (uvs_subtable_of_cmap (cmap));
        }
    }
  return s.uvs;
}

int
ftfont_variation_glyphs (font_object *font, int c, unsigned variations[256])
{
  auto *info = reinterpret_cast<ftfont_info *> (font);
  std::string_view table = variation_table (info);
  if (table.empty ())
    return 0;
  unsigned found[256];
  uvs_lookup_all (table, c, found);
  int count = 0;
  for (int i = 0; i < 256; i++)
    if (found[i] == UVS_NO_VARIATION)
      variations[i] = 0;
    else
      {
        variations[i] = found[i] == UVS_DEFAULT_GLYPH ? FT_Get_Char_Index (info->face, FT_ULong (c))
                                                      : found[i];
        count++;
      }
  return count;
}

void
ftfont_filter_properties (lisp_value spec, lisp_value alist)
{
  static const char *const booleans[] = { ":antialias", ":embolden", ":hinting", ":autohint",
                                          ":minspace", nullptr };
  static const char *const others[] = { ":hintstyle", ":lcdfilter", ":rgba", nullptr };
  font_filter_properties (spec, alist, booleans, others);
}

} // namespace

// Drawing comes with the window-system back end's glyph strings.
font_driver ftfont_driver_record = {
  Qnil, false, ftfont_get_cache, ftfont_list, ftfont_match, ftfont_list_family, nullptr,
  ftfont_open, ftfont_close, ftfont_has_char, ftfont_encode_char, ftfont_text_extents,
  nullptr, nullptr, nullptr, ftfont_filter_properties, nullptr, ftfont_otf_capability,
  ftfont_shape, ftfont_variation_glyphs,
};

const font_driver *
ftfont_driver (void)
{
  return &ftfont_driver_record;
}

// The global registration is not in a dump image: each start makes it,
// from here or, after loading a dump, from init_font.
void
ftfont_register (void)
{
  for (font_driver_list *l = global_font_drivers; l; l = l->next)
    if (l->driver == &ftfont_driver_record)
      return;
  ftfont_driver_record.type = intern_c_string ("fontconfig");
  register_font_driver (&ftfont_driver_record, nullptr);
}

void
syms_of_ftfont (void)
{
  DEFSYM (QCfile, ":file");
  DEFSYM (QCindex, ":index");
  ftfont_register ();
}
