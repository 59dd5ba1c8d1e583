// fontconfig and FreeType, opened the first time a font is looked for
// rather than at start-up (see portability/lazy_library.h): a batch run or
// a text terminal never needs them, nor the PNG and compression libraries
// FreeType brings.  One forwarder per library function the font driver
// calls; each defines the library's own name, hidden inside the
// executable, and fetches the real function once.

#include <fontconfig/fontconfig.h>
// FreeType's headers give each function default visibility; the
// forwarders below are the program's own and hidden like the others, so
// its functions are declared here without that attribute.
#include <freetype/config/public-macros.h>
#undef FT_EXPORT
// Stands between the font code and three shared libraries: a call lands in the forwarder of the
// same name, which gets the real address through the library's handle and passes the arguments on
// unchanged. The handles are shared with the three availability queries, which let callers ask
// beforehand. Forwarders keep nothing but the address, so the libraries' own rules on call order
// and ownership still bind the caller. FT_EXPORT has to be redefined after public-macros.h, whose
// include guard keeps later headers from restoring it, and before FT_FREETYPE_H, whose
// declarations use it.
#define FT_EXPORT(x) extern x
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_CID_H
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include "faces_fonts/font_library.h"
#include "lisp_library/library_forwarders.h"

// The names that linking against the libraries used to record.
static lazy_library libfontconfig { "libfontconfig.so.1" };
// The number after .so is the ABI version and must fit the FreeType headers included above.
// decltype (&name) takes each function's type from those headers, while the function itself is
// found by name at run time, where the name says nothing about its parameters. Record layouts such
// as that behind FT_Face are likewise fixed at compile time. Naming a library with another ABI
// would still compile, and could then go wrong in any call or field access.
static lazy_library libfreetype { "libfreetype.so.6" };
// One handle serves hb.h, hb-ot.h and hb-ft.h alike, since the layout queries and the FreeType
// bridge are exported by the same library as the shaper. hb_ft_font_create_referenced takes an
// FT_Face that came from libfreetype above, so HarfBuzz and the FreeType forwarders have to work
// with the same loaded FreeType; a face made by one copy must not be handed to another.
static lazy_library libharfbuzz { "libharfbuzz.so.0" };

// The answer covers the library as a whole: no function name is passed, and each function is
// looked up only when its own forwarder first runs. The handle is static, so code in other files
// has to ask through this function. A caller that can do without fontconfig should ask here before
// calling any forwarder, because a forwarder has no return value of its own for a library that
// cannot be had; it only hands its feature name, here "fontconfig", to the lookup for the error.
bool
fontconfig_library_available_p (void)
{
  return lazy_library_available_p (libfontconfig);
}

// Separate from the fontconfig answer, as each library has its own handle. To trace one call: the
// first FT_New_Memory_Face initialises its static fn by looking up the string
// "FT_New_Memory_Face", made by #name, in libfreetype, and then passes its five arguments on. The
// second call goes straight to the library, since a function's static is initialised once.
// FT_Init_FreeType has an fn of its own, so fetching one address does not fetch another.
bool
freetype_library_available_p (void)
{
  return lazy_library_available_p (libfreetype);
}

// To forward another function, give FONT_FORWARDER the header's return type and parameters, then
// the parameter names in the same order. The parentheses keep commas from splitting the macro's
// arguments: hb_shape has four parameters but they fill one slot. A function without parameters,
// such as hb_buffer_create, takes (void) and (), which yields fn (). Void functions need no
// variant, as C++ lets them return a void call. Check the order by eye: swapping two names of one
// type, such as script_index and language_index, still compiles.
bool
harfbuzz_library_available_p (void)
{
  return lazy_library_available_p (libharfbuzz);
}

// Define NAME of LIB (whose FEATURE names it in errors), of the return
// type RET and parameters PARAMS, as calling the library's own with ARGS.
#define FONT_FORWARDER(lib, feature, ret, name, params, args)                           \
  TOLVA_FORWARDER ret name params                                                        \
  {                                                                                      \
    static const auto fn = forwarded_function<decltype (&name)> (lib, feature, #name);   \
    return fn args;                                                                      \
  }

// ---- fontconfig ----

FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcCharSetAddChar,
                (FcCharSet *fcs, FcChar32 ucs4), (fcs, ucs4))
FONT_FORWARDER (libfontconfig, "fontconfig", FcCharSet *, FcCharSetCopy, (FcCharSet *src), (src))
FONT_FORWARDER (libfontconfig, "fontconfig", FcCharSet *, FcCharSetCreate, (void), ())
FONT_FORWARDER (libfontconfig, "fontconfig", void, FcCharSetDestroy, (FcCharSet *fcs), (fcs))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcCharSetHasChar,
                (const FcCharSet *fcs, FcChar32 ucs4), (fcs, ucs4))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcConfigSubstitute,
                (FcConfig *config, FcPattern *p, FcMatchKind kind), (config, p, kind))
FONT_FORWARDER (libfontconfig, "fontconfig", void, FcDefaultSubstitute, (FcPattern *pattern), (pattern))
FONT_FORWARDER (libfontconfig, "fontconfig", FcFontSet *, FcFontList,
                (FcConfig *config, FcPattern *p, FcObjectSet *os), (config, p, os))
FONT_FORWARDER (libfontconfig, "fontconfig", FcPattern *, FcFontMatch,
                (FcConfig *config, FcPattern *p, FcResult *result), (config, p, result))
FONT_FORWARDER (libfontconfig, "fontconfig", void, FcFontSetDestroy, (FcFontSet *s), (s))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcInit, (void), ())
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcLangSetAdd,
                (FcLangSet *ls, const FcChar8 *lang), (ls, lang))
FONT_FORWARDER (libfontconfig, "fontconfig", FcLangSet *, FcLangSetCreate, (void), ())
FONT_FORWARDER (libfontconfig, "fontconfig", void, FcLangSetDestroy, (FcLangSet *ls), (ls))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcObjectSetAdd,
                (FcObjectSet *os, const char *object), (os, object))
FONT_FORWARDER (libfontconfig, "fontconfig", FcObjectSet *, FcObjectSetCreate, (void), ())
FONT_FORWARDER (libfontconfig, "fontconfig", void, FcObjectSetDestroy, (FcObjectSet *os), (os))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcPatternAddCharSet,
                (FcPattern *p, const char *object, const FcCharSet *c), (p, object, c))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcPatternAddDouble,
                (FcPattern *p, const char *object, double d), (p, object, d))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcPatternAddInteger,
                (FcPattern *p, const char *object, int i), (p, object, i))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcPatternAddLangSet,
                (FcPattern *p, const char *object, const FcLangSet *ls), (p, object, ls))
FONT_FORWARDER (libfontconfig, "fontconfig", FcBool, FcPatternAddString,
                (FcPattern *p, const char *object, const FcChar8 *s), (p, object, s))
FONT_FORWARDER (libfontconfig, "fontconfig", FcPattern *, FcPatternCreate, (void), ())
FONT_FORWARDER (libfontconfig, "fontconfig", void, FcPatternDestroy, (FcPattern *p), (p))
FONT_FORWARDER (libfontconfig, "fontconfig", FcResult, FcPatternGetBool,
                (const FcPattern *p, const char *object, int n, FcBool *b), (p, object, n, b))
FONT_FORWARDER (libfontconfig, "fontconfig", FcResult, FcPatternGetCharSet,
                (const FcPattern *p, const char *object, int n, FcCharSet **c), (p, object, n, c))
FONT_FORWARDER (libfontconfig, "fontconfig", FcResult, FcPatternGetDouble,
                (const FcPattern *p, const char *object, int n, double *d), (p, object, n, d))
FONT_FORWARDER (libfontconfig, "fontconfig", FcResult, FcPatternGetInteger,
                (const FcPattern *p, const char *object, int n, int *i), (p, object, n, i))
FONT_FORWARDER (libfontconfig, "fontconfig", FcResult, FcPatternGetString,
                (const FcPattern *p, const char *object, int n, FcChar8 **s), (p, object, n, s))

// ---- FreeType ----

FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Done_Face, (FT_Face face), (face))
FONT_FORWARDER (libfreetype, "FreeType", FT_UInt, FT_Get_Char_Index,
                (FT_Face face, FT_ULong charcode), (face, charcode))
FONT_FORWARDER (libfreetype, "FreeType", void *, FT_Get_Sfnt_Table,
                (FT_Face face, FT_Sfnt_Tag tag), (face, tag))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Init_FreeType, (FT_Library *alibrary), (alibrary))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Get_CID_From_Glyph_Index,
                (FT_Face face, FT_UInt glyph_index, FT_UInt *cid), (face, glyph_index, cid))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Get_CID_Registry_Ordering_Supplement,
                (FT_Face face, const char **registry, const char **ordering, FT_Int *supplement),
                (face, registry, ordering, supplement))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Load_Sfnt_Table,
                (FT_Face face, FT_ULong tag, FT_Long offset, FT_Byte *buffer, FT_ULong *length),
                (face, tag, offset, buffer, length))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Load_Char,
                (FT_Face face, FT_ULong char_code, FT_Int32 load_flags), (face, char_code, load_flags))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Load_Glyph,
                (FT_Face face, FT_UInt glyph_index, FT_Int32 load_flags), (face, glyph_index, load_flags))
FONT_FORWARDER (libfreetype, "FreeType", FT_Long, FT_MulFix, (FT_Long a, FT_Long b), (a, b))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_New_Memory_Face,
                (FT_Library library, const FT_Byte *file_base, FT_Long file_size, FT_Long face_index, FT_Face *aface),
                (library, file_base, file_size, face_index, aface))
FONT_FORWARDER (libfreetype, "FreeType", FT_Error, FT_Set_Pixel_Sizes,
                (FT_Face face, FT_UInt pixel_width, FT_UInt pixel_height), (face, pixel_width, pixel_height))

// ---- HarfBuzz ----

FONT_FORWARDER (libharfbuzz, "HarfBuzz", void, hb_buffer_add_utf32,
                (hb_buffer_t *buffer, const uint32_t *text, int text_length, unsigned int item_offset,
                 int item_length),
                (buffer, text, text_length, item_offset, item_length))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", void, hb_buffer_clear_contents, (hb_buffer_t *buffer), (buffer))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", hb_buffer_t *, hb_buffer_create, (void), ())
FONT_FORWARDER (libharfbuzz, "HarfBuzz", hb_direction_t, hb_buffer_get_direction,
                (const hb_buffer_t *buffer), (buffer))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", hb_glyph_info_t *, hb_buffer_get_glyph_infos,
                (hb_buffer_t *buffer, unsigned int *length), (buffer, length))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", hb_glyph_position_t *, hb_buffer_get_glyph_positions,
                (hb_buffer_t *buffer, unsigned int *length), (buffer, length))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", void, hb_buffer_guess_segment_properties,
                (hb_buffer_t *buffer), (buffer))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", void, hb_font_destroy, (hb_font_t *font), (font))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", hb_face_t *, hb_font_get_face, (hb_font_t *font), (font))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", hb_font_t *, hb_ft_font_create_referenced,
                (FT_Face ft_face), (ft_face))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", unsigned int, hb_ot_layout_language_get_feature_tags,
                (hb_face_t *face, hb_tag_t table_tag, unsigned int script_index,
                 unsigned int language_index, unsigned int start_offset, unsigned int *feature_count,
                 hb_tag_t *feature_tags),
                (face, table_tag, script_index, language_index, start_offset, feature_count,
                 feature_tags))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", unsigned int, hb_ot_layout_script_get_language_tags,
                (hb_face_t *face, hb_tag_t table_tag, unsigned int script_index,
                 unsigned int start_offset, unsigned int *language_count, hb_tag_t *language_tags),
                (face, table_tag, script_index, start_offset, language_count, language_tags))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", unsigned int, hb_ot_layout_table_get_script_tags,
                (hb_face_t *face, hb_tag_t table_tag, unsigned int start_offset,
                 unsigned int *script_count, hb_tag_t *script_tags),
                (face, table_tag, start_offset, script_count, script_tags))
FONT_FORWARDER (libharfbuzz, "HarfBuzz", void, hb_shape,
                (hb_font_t *font, hb_buffer_t *buffer, const hb_feature_t *features,
                 unsigned int num_features),
                (font, buffer, features, num_features))
