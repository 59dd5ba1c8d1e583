// Image specifications and types: the keyword table of each type and the
// validation of specs against it, the Lisp variables and primitives that
// describe the types, and the services every loader shares (finding and
// reading image files, logging a load problem, the size limit, colours,
// the corner background and the free function).

#include "images/image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <climits>
#include <cstring>
#include <limits>

#include "command_loop/keyboard.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_eval/lread_load.h"
#include "lisp_objects/held_bytes.h"
#include "lisp_objects/startup_state.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/xdisp.h"
#include "terminals/terminal.h"

// ---- Keyword tables ----

namespace {

// What a keyword's value must be.
enum class keyword_value_kind : unsigned char
{
  any,
  string,
  string_or_nil,
  symbol,
  positive_int,   // 1 to INT_MAX
  margin,         // 0 to INT_MAX, or a cons of two such
  natural,        // a fixnum not below 0
  ascent,         // `center' or 0 to 100
  integer,        // INT_MIN to INT_MAX
  function,
  number,
  boolean,        // nil or t
};

struct image_keyword
{
  const char *name;  // the keyword's print name
  keyword_value_kind kind;
};

using K = keyword_value_kind;

// Every table starts with the mandatory `:type'; no other row is mandatory.
constexpr image_keyword native_image_format[] = {
  { ":type", K::symbol }, { ":data", K::string }, { ":file", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversion", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":background", K::string_or_nil }, { ":index", K::natural },
};
constexpr image_keyword svg_format[] = {
  { ":type", K::symbol }, { ":data", K::string }, { ":file", K::string },
  { ":base-uri", K::string }, { ":css", K::string }, { ":ascent", K::ascent },
  { ":margin", K::margin }, { ":relief", K::integer }, { ":conversion", K::any },
  { ":heuristic-mask", K::any }, { ":mask", K::any }, { ":foreground", K::string_or_nil },
  { ":background", K::string_or_nil },
};
constexpr image_keyword png_format[] = {
  { ":type", K::symbol }, { ":data", K::string }, { ":file", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversion", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":background", K::string_or_nil },
};
// The TIFF and JPEG tables spell `:conversions': a `:conversion' key in
// such a spec is not validated, and still takes effect.
constexpr image_keyword tiff_format[] = {
  { ":type", K::symbol }, { ":data", K::string }, { ":file", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversions", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":background", K::string_or_nil }, { ":index", K::natural },
};
constexpr image_keyword jpeg_format[] = {
  { ":type", K::symbol }, { ":data", K::string }, { ":file", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversions", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":background", K::string_or_nil },
};
constexpr image_keyword xpm_format[] = {
  { ":type", K::symbol }, { ":file", K::string }, { ":data", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversion", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":color-symbols", K::any }, { ":background", K::string_or_nil },
};
constexpr image_keyword webp_format[] = {
  { ":type", K::symbol }, { ":data", K::string }, { ":file", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversion", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":index", K::natural }, { ":background", K::string_or_nil },
};
constexpr image_keyword xbm_format[] = {
  { ":type", K::symbol }, { ":file", K::string }, { ":width", K::positive_int },
  { ":height", K::positive_int }, { ":stride", K::positive_int }, { ":data", K::any },
  { ":foreground", K::string_or_nil }, { ":background", K::string_or_nil },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversion", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":data-width", K::positive_int }, { ":data-height", K::positive_int },
};
constexpr image_keyword pbm_format[] = {
  { ":type", K::symbol }, { ":file", K::string }, { ":data", K::string },
  { ":ascent", K::ascent }, { ":margin", K::margin }, { ":relief", K::integer },
  { ":conversion", K::any }, { ":heuristic-mask", K::any }, { ":mask", K::any },
  { ":foreground", K::string_or_nil }, { ":background", K::string_or_nil },
};

// The most rows any table has.
constexpr size_t MAX_KEYWORDS = std::size (svg_format) > std::size (xbm_format)
                                  ? std::size (svg_format) : std::size (xbm_format);

// What one validation found: per row, whether the key was seen and its value.
template <size_t N>
struct parsed_spec
{
  const image_keyword (&table)[N];
  bool seen[N] = {};
  lisp_value value[N] = {};

  explicit parsed_spec (const image_keyword (&t)[N]) : table (t) {}

  // The value of the row named NAME, or nil when it was not seen.
  lisp_value
  get (const char *name) const
  {
    for (size_t i = 0; i < N; i++)
      if (strcmp (table[i].name, name) == 0)
        return seen[i] ? value[i] : Qnil;
    eassert (false);
    return Qnil;
  }
  bool
  has (const char *name) const
  {
    for (size_t i = 0; i < N; i++)
      if (strcmp (table[i].name, name) == 0)
        return seen[i];
    eassert (false);
    return false;
  }
};

bool
int_range_p (lisp_value v, intmax_t lo, intmax_t hi)
{
  return FIXNUMP (v) && lo <= XFIXNUM (v) && XFIXNUM (v) <= hi;
}

bool
value_has_kind (lisp_value v, keyword_value_kind kind)
{
  switch (kind)
    {
    case K::any: return true;
    case K::string: return STRINGP (v);
    case K::string_or_nil: return STRINGP (v) || NILP (v);
    case K::symbol: return SYMBOLP (v);
    case K::positive_int: return int_range_p (v, 1, INT_MAX);
    case K::margin:
      return (int_range_p (v, 0, INT_MAX)
              || (CONSP (v) && int_range_p (XCAR (v), 0, INT_MAX)
                  && int_range_p (XCDR (v), 0, INT_MAX)));
    case K::natural: return FIXNATP (v);
    case K::ascent:
      return int_range_p (v, 0, 100) || EQ (v, Qcenter);
    case K::integer: return int_range_p (v, INT_MIN, INT_MAX);
    case K::function: return FUNCTIONP (v);
    case K::number: return NUMBERP (v);
    case K::boolean: return NILP (v) || EQ (v, Qt);
    }
  tolva_abort ();
}

// Walk the property list PLIST a key and a value at a time, calling
// VISIT (key, value) until it answers false.  True when the list ended
// properly (nil) and every visit went on; false for an odd tail, a tail
// that is not a list, or a cycle.
template <typename Visit>
bool
walk_plist (lisp_value plist, Visit visit)
{
  lisp_value slow = plist;
  bool advance_slow = false;
  while (CONSP (plist))
    {
      lisp_value key = XCAR (plist);
      lisp_value value_cell = XCDR (plist);
      if (!CONSP (value_cell) || !visit (key, XCAR (value_cell)))
        return false;
      plist = XCDR (value_cell);
      if (advance_slow)
        slow = XCDR (XCDR (slow));
      advance_slow = !advance_slow;
      if (EQ (plist, slow))
        return false;
    }
  return NILP (plist);
}

// Whether SPEC passes the keyword table of P: every key a symbol with a
// value, no row seen twice, each value of its row's kind, `:type' eq to
// TYPE (any type for `native-image'), and `:type' present.
template <size_t N>
bool
parse_image_spec (lisp_value spec, parsed_spec<N> &p, lisp_value type)
{
  if (!CONSP (spec) || !EQ (XCAR (spec), Qimage) || !CONSP (XCDR (spec)))
    return false;
  bool ok = walk_plist (XCDR (spec), [&] (lisp_value key, lisp_value value) {
    if (!SYMBOLP (key))
      return false;
    lisp_value name = SYMBOL_NAME (key);
    for (size_t i = 0; i < N; i++)
      if (size_t (SBYTES (name)) == strlen (p.table[i].name)
          && memcmp (SDATA (name), p.table[i].name, SBYTES (name)) == 0)
        {
          if (p.seen[i] || !value_has_kind (value, p.table[i].kind))
            return false;
          p.seen[i] = true;
          p.value[i] = value;
          if (i == 0 && !EQ (type, Qnative_image) && !EQ (value, type))
            return false;
          return true;
        }
    return true;
  });
  return ok && p.seen[0];
}

// Exactly one of `:file' and `:data' given.
template <size_t N>
bool
file_xor_data (const parsed_spec<N> &p)
{
  return p.has (":file") != p.has (":data");
}

// The validator of a table whose only extra rule is one of `:file' and
// `:data'.
template <size_t N>
bool
file_or_data_image_p (lisp_value spec, const image_keyword (&table)[N], lisp_value type)
{
  parsed_spec<N> p (table);
  return parse_image_spec (spec, p, type) && file_xor_data (p);
}

bool svg_image_p (lisp_value spec) { return file_or_data_image_p (spec, svg_format, Qsvg); }
bool png_image_p (lisp_value spec) { return file_or_data_image_p (spec, png_format, Qpng); }
bool tiff_image_p (lisp_value spec) { return file_or_data_image_p (spec, tiff_format, Qtiff); }
bool jpeg_image_p (lisp_value spec) { return file_or_data_image_p (spec, jpeg_format, Qjpeg); }
bool webp_image_p (lisp_value spec) { return file_or_data_image_p (spec, webp_format, Qwebp); }

} // namespace

bool
pbm_image_p (lisp_value spec)
{
  return file_or_data_image_p (spec, pbm_format, Qpbm);
}

bool
native_image_p (lisp_value spec)
{
  return file_or_data_image_p (spec, native_image_format, Qnative_image);
}

bool
xpm_image_p (lisp_value spec)
{
  parsed_spec p (xpm_format);
  if (!parse_image_spec (spec, p, Qxpm) || !file_xor_data (p))
    return false;
  // `:color-symbols': a proper list of (NAME . COLOR) string pairs.
  lisp_value symbols = p.get (":color-symbols");
  lisp_value tail = symbols;
  for (ptrdiff_t n = 0; CONSP (tail); tail = XCDR (tail), n++)
    {
      lisp_value pair = XCAR (tail);
      if (!CONSP (pair) || !STRINGP (XCAR (pair)) || !STRINGP (XCDR (pair)))
        return false;
      // A cycle is not a proper list.
      if (n > 0 && (n & (n - 1)) == 0)
        symbols = tail;
      else if (n > 0 && EQ (XCDR (tail), symbols))
        return false;
    }
  return NILP (tail);
}

bool
xbm_image_p (lisp_value spec)
{
  parsed_spec p (xbm_format);
  if (!parse_image_spec (spec, p, Qxbm))
    return false;
  if (p.has (":file"))
    return !p.has (":data");
  if (!p.has (":data"))
    return false;
  lisp_value data = p.get (":data");
  if (STRINGP (data)
      && xbm_header_p (std::string_view (SSDATA (data), size_t (SBYTES (data)))))
    return true;

  // Raw bits: H rows of the stride's bytes.
  if (!p.has (":data-width") || !p.has (":data-height"))
    return false;
  intmax_t width = XFIXNUM (p.get (":data-width"));
  intmax_t height = XFIXNUM (p.get (":data-height"));
  intmax_t stride = p.has (":stride") ? XFIXNUM (p.get (":stride")) : width;
  if (VECTORP (data))
    {
      if (ASIZE (data) < height)
        return false;
      for (intmax_t i = 0; i < height; i++)
        {
          lisp_value row = AREF (data, i);
          if (STRINGP (row) ? SCHARS (row) < stride / 8
              : !BOOL_VECTOR_P (row) || bool_vector_size (row) < width)
            return false;
        }
      return true;
    }
  if (STRINGP (data))
    return SCHARS (data) >= height * (stride / 8);
  if (BOOL_VECTOR_P (data))
    // Several rows of a bool-vector are padded to whole bytes.
    return (bool_vector_size (data) / height >= stride
            && (height == 1 || stride == (width + 7) / 8 * 8));
  return false;
}

// ---- The types ----

namespace {

// Rows in the order lookups try them.
const image_type image_types[] = {
  { iQsvg, svg_image_p, svg_load, image_clear_image },
  { iQpng, png_image_p, png_load, image_clear_image },
  { iQtiff, tiff_image_p, tiff_load, image_clear_image },
  { iQjpeg, jpeg_image_p, jpeg_load, image_clear_image },
  { iQxpm, xpm_image_p, xpm_load, image_clear_image },
  { iQwebp, webp_image_p, webp_load, image_clear_image },
  { iQxbm, xbm_image_p, xbm_load, image_clear_image },
  { iQpbm, pbm_image_p, pbm_load, image_clear_image },
};

const image_type native_image_type = {
  iQnative_image, native_image_p, native_image_load, image_clear_image
};

} // namespace

const image_type *
lookup_image_type (lisp_value type)
{
  if (!SYMBOLP (type))
    return nullptr;
  if (ns_can_use_native_image_api (type))
    return &native_image_type;
  for (const image_type &t : image_types)
    if (EQ (builtin_lisp_symbol (t.symbol), type))
      return &t;
  return nullptr;
}

bool
valid_image_p (lisp_value object)
{
  if (!CONSP (object) || !EQ (XCAR (object), Qimage))
    return false;
  // The first `:type' names the type; its validator decides the rest.
  const image_type *type = nullptr;
  bool found = false;
  walk_plist (XCDR (object), [&] (lisp_value key, lisp_value value) {
    if (!EQ (key, QCtype))
      return true;
    found = true;
    type = lookup_image_type (value);
    return false;
  });
  return found && type && type->valid_p (object);
}

lisp_value
image_spec_value (lisp_value spec, lisp_value key, bool *found)
{
  lisp_value result = Qnil;
  bool got = false;
  if (CONSP (spec))
    walk_plist (XCDR (spec), [&] (lisp_value k, lisp_value value) {
      if (!EQ (k, key))
        return true;
      got = true;
      result = value;
      return false;
    });
  if (found)
    *found = got;
  return result;
}

// ---- Files ----

lisp_value
image_find_image_fd (lisp_value file, int *pfd)
{
  lisp_value search_path
    = Fcons (Fexpand_file_name (build_string ("images"), Vdata_directory),
             Vx_bitmap_file_path);
  lisp_value found = Qnil;
  int fd = openp (search_path, file, Qnil, &found, pfd ? Qnil : make_fixnum (R_OK),
                  false, false);
  if (fd == -2 && pfd && STRINGP (found))
    {
      // Reached through a file-name handler, which opens nothing: open
      // the name found directly.
      lisp_value encoded = encode_file_name (found);
      fd = tolva_open (SSDATA (encoded), O_RDONLY, 0);
    }
  if (fd < 0)
    return Qnil;
  if (pfd)
    *pfd = fd;
  return found;
}

bool
slurp_file (int fd, image_bytes *contents)
{
  struct stat st;
  if (sys_fstat (fd, &st) != 0 || st.st_size < 0 || st.st_size == std::numeric_limits<off_t>::max ())
    return false;
  size_t size = size_t (st.st_size);
  if (!contents->allocate (size))
    return false;
  // One byte more than the size: a file that grew meanwhile is refused.
  size_t got = 0;
  while (got < size + 1)
    {
      ptrdiff_t n = tolva_read (fd, contents->data () + got, size + 1 - got);
      if (n < 0)
        return false;
      if (n == 0)
        break;
      got += size_t (n);
    }
  return got == size;
}

lisp_value
image_open_file (lisp_value file, int *fd)
{
  lisp_value found = image_find_image_fd (file, fd);
  if (NILP (found))
    image_error ("Cannot find image file `%s'", file);
  return found;
}

void
image_spec_colors (struct frame *f, image *img, unsigned long *foreground,
                   unsigned long *background, bool records_background)
{
  *foreground = img->key_foreground;
  *background = img->key_background;
  lisp_value fg = image_spec_value (img->spec, QCforeground);
  if (STRINGP (fg))
    *foreground = image_alloc_color (f, img, fg, *foreground);
  lisp_value bg = image_spec_value (img->spec, QCbackground);
  if (STRINGP (bg))
    {
      *background = image_alloc_color (f, img, bg, *background);
      if (records_background)
        {
          img->background = *background;
          img->background_known = true;
        }
    }
}

FILE *
image_open_stream (lisp_value file, lisp_value *found, const char *cannot_open)
{
  int fd = -1;
  *found = STRINGP (file) ? image_find_image_fd (file, &fd) : Qnil;
  if (NILP (*found))
    {
      image_error ("Cannot find image file `%s'", file);
      return nullptr;
    }
  FILE *stream = fdopen (fd, "rb");
  if (!stream)
    {
      close (fd);
      image_error (cannot_open, *found);
    }
  return stream;
}

bool
slurp_image (lisp_value file, image_bytes *contents, const char *format_name,
             file_identity *seen)
{
  int fd = -1;
  lisp_value found = image_open_file (file, &fd);
  if (NILP (found))
    return false;
  unique_fd owner (fd);
  if (seen)
    {
      struct stat st;
      file_identity now;
      if (sys_fstat (fd, &st) == 0)
        now = { uint64_t (st.st_dev), uint64_t (st.st_ino), int64_t (st.st_size),
                int64_t (st.st_mtim.tv_sec), int64_t (st.st_mtim.tv_nsec) };
      if (now.size >= 0 && now == *seen)
        return true;
      *seen = now;
    }
  if (!slurp_file (fd, contents))
    {
      image_error ("Error loading %s image `%s'", build_string (format_name), found);
      return false;
    }
  return true;
}

bool
image_source_bytes (image *img, image_bytes *contents, const char *format_name)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  if (STRINGP (file))
    return slurp_image (file, contents, format_name);
  lisp_value data = image_spec_value (img->spec, QCdata);
  if (!STRINGP (data))
    {
      image_error ("Invalid image data `%s'", data);
      return false;
    }
  return contents->assign (SSDATA (data), size_t (SBYTES (data)));
}

// ---- Reporting and limits ----

void
image_error (const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  vadd_to_log (format, ap);
  va_end (ap);
}

bool
check_image_size (struct frame *f, int width, int height)
{
  if (width <= 0 || height <= 0)
    return false;
  if (FIXNUMP (Vmax_image_size))
    return width <= XFIXNUM (Vmax_image_size) && height <= XFIXNUM (Vmax_image_size);
  if (FLOATP (Vmax_image_size))
    {
      // A frame of cells has no pixel size to scale by.
      double factor = XFLOAT_DATA (Vmax_image_size);
      bool pixels = f && FRAME_WINDOW_P (f);
      double w = factor * (pixels ? f->pixel_width : 1024);
      double h = factor * (pixels ? f->pixel_height : 1024);
      return width <= w && height <= h;
    }
  return true;
}

// ---- Colours ----

bool
image_defined_color (struct frame *f, const char *color_name, color_value *out)
{
  terminal *t = f && FRAME_LIVE_P (f) ? frame_terminal (f) : nullptr;
  return t && t->defined_color_hook && t->defined_color_hook (f, color_name, out, true, false);
}

unsigned long
image_alloc_color (struct frame *f, image *img, lisp_value color, unsigned long dflt)
{
  eassert (STRINGP (color));
  held_bytes name (color);
  color_value c;
  if (!image_defined_color (f, name.c_str (), &c) || img->colors.size () >= size_t (INT_MAX))
    return dflt;
  img->colors.push_back (c.pixel);
  return c.pixel;
}

bool
image_composite_background (struct frame *f, lisp_value spec, color_value *out)
{
  lisp_value background = image_spec_value (spec, QCbackground);
  if (STRINGP (background))
    {
      held_bytes name (background);
      return image_defined_color (f, name.c_str (), out);
    }
  terminal *t = f && FRAME_LIVE_P (f) ? frame_terminal (f) : nullptr;
  if (t && t->query_frame_background_color_hook)
    t->query_frame_background_color_hook (f, out);
  else
    // A frame without pixels of its own shows images on white.
    *out = color_value { 0xFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF };
  return true;
}

unsigned long
four_corners_best (const TolvaImage *pixels, const int *corners, int width, int height)
{
  unsigned long corner[4];
  if (corners && corners[BOT_CORNER] >= 0)
    {
      corner[0] = pixels->pixel (corners[LEFT_CORNER], corners[TOP_CORNER]);
      corner[1] = pixels->pixel (corners[RIGHT_CORNER] - 1, corners[TOP_CORNER]);
      corner[2] = pixels->pixel (corners[RIGHT_CORNER] - 1, corners[BOT_CORNER] - 1);
      corner[3] = pixels->pixel (corners[LEFT_CORNER], corners[BOT_CORNER] - 1);
    }
  else
    {
      corner[0] = pixels->pixel (0, 0);
      corner[1] = pixels->pixel (width - 1, 0);
      corner[2] = pixels->pixel (width - 1, height - 1);
      corner[3] = pixels->pixel (0, height - 1);
    }
  int best_count = 0;
  unsigned long best = corner[0];
  for (int i = 0; i < 4; i++)
    {
      int n = 0;
      for (int j = 0; j < 4; j++)
        n += corner[i] == corner[j];
      if (n > best_count)
        best = corner[i], best_count = n;
    }
  return best;
}

unsigned long
image_background (image *img, const TolvaImage *pixels)
{
  if (!img->background_known)
    {
      if (!pixels)
        pixels = img->pixmap;
      if (pixels)
        img->background = four_corners_best (pixels, img->corners, pixels->width (),
                                             pixels->height ());
      img->background_known = true;
    }
  return img->background;
}

// ---- Freeing ----

void
image_free_pixmap (struct frame *f, TolvaImage *pixels)
{
  terminal *t = f && FRAME_LIVE_P (f) ? frame_terminal (f) : nullptr;
  if (t && t->free_pixmap_hook)
    t->free_pixmap_hook (f, reinterpret_cast<intptr_t> (pixels));
  else
    ns_release_object (pixels);
}

void
image_clear_image (struct frame *f, image *img)
{
  block_input ();
  if (img->pixmap)
    {
      image_free_pixmap (f, img->pixmap);
      img->pixmap = nullptr;
      img->background_known = false;
    }
  if (img->mask)
    {
      image_free_pixmap (f, img->mask);
      img->mask = nullptr;
      img->transparency_known = false;
    }
  img->colors.clear ();
  img->colors.shrink_to_fit ();
  unblock_input ();
}

// ---- Lisp primitives ----

DEFUN ("init-image-library", Finit_image_library, Sinit_image_library, 1, 1, 0,
       doc: /* Initialize image library implementing image type TYPE.
Return t if TYPE is a supported image type.  */)
(lisp_value type)
{
  return lookup_image_type (type) ? Qt : Qnil;
}

DEFUN ("imagep", Fimagep, Simagep, 1, 1, 0,
       doc: /* Value is non-nil if SPEC is a valid image specification.  */)
(lisp_value spec)
{
  return valid_image_p (spec) ? Qt : Qnil;
}

// ---- Registration ----

void
syms_of_image (void)
{
  DEFSYM (Qimage, "image");
  DEFSYM (Qcenter, "center");
  DEFSYM (Qnative_image, "native-image");
  DEFSYM (Qsvg, "svg");
  DEFSYM (Qpng, "png");
  DEFSYM (Qtiff, "tiff");
  DEFSYM (Qjpeg, "jpeg");
  DEFSYM (Qxpm, "xpm");
  DEFSYM (Qwebp, "webp");
  DEFSYM (Qxbm, "xbm");
  DEFSYM (Qpbm, "pbm");
  DEFSYM (Qgif, "gif");
  DEFSYM (Qheic, "heic");
  DEFSYM (QCtype, ":type");
  DEFSYM (QCfile, ":file");
  DEFSYM (QCdata, ":data");
  DEFSYM (Qauto, "auto");

  defsubr (&Sinit_image_library);
  defsubr (&Simagep);

  DEFVAR_LISP ("image-types", Vimage_types,
               doc: /* List of potentially supported image types.
Each element of the list is a symbol for an image type, like `jpeg' or `png'.
To check whether it is really supported, use `image-type-available-p'.  */);
  Vimage_types = Qnil;
  for (lisp_value type : { Qpbm, Qxbm, Qxpm, Qjpeg, Qtiff, Qgif, Qpng, Qwebp, Qsvg, Qheic })
    Vimage_types = Fcons (type, Vimage_types);

  DEFVAR_LISP ("max-image-size", Vmax_image_size,
               doc: /* Maximum size of images.
Tolva will not load an image into memory if its pixel width or
pixel height exceeds this limit.

If the value is an integer, it directly specifies the maximum
image height and width, measured in pixels.  If it is a floating
point number, it specifies the maximum image height and width
as a ratio to the frame height and width.  If the value is
non-numeric, there is no explicit limit on the size of images.  */);
  Vmax_image_size = make_float (10.0);

  DEFVAR_BOOL ("cross-disabled-images", cross_disabled_images,
               doc: /* Non-nil means always draw a cross over disabled images.
Disabled images are those having a `:conversion disabled' property.
A cross is always drawn on black & white displays.  */);
  cross_disabled_images = false;

  DEFVAR_LISP ("x-bitmap-file-path", Vx_bitmap_file_path,
               doc: /* List of directories to search for window system bitmap files.  */);
  Vx_bitmap_file_path = decode_env_path (nullptr, "/usr/include/X11/bitmaps", false);

  DEFVAR_LISP ("image-scaling-factor", Vimage_scaling_factor,
               doc: /* When displaying images, apply this scaling factor before displaying.
This is not supported for all image types, and is mostly useful
when you have a high-resolution monitor.
The value is either a floating point number (where numbers higher
than 1 means to increase the size and lower means to shrink the
size), or the symbol `auto', which will compute a scaling value
based on the font pixel size.  */);
  Vimage_scaling_factor = Qauto;
}
