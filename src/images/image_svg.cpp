// The SVG loader, on librsvg (opened on first use).  The document is
// measured, then wrapped in an outer document of the displayed size that
// paints the background, sets the foreground as the current colour and
// includes the original; that wrapper is rendered into a cairo image.
//
// The GUI back end forwards GLib and cairo functions of its own; the few
// this loader needs are looked up through librsvg's dependencies into
// private pointers, so that no two files define the same name.

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "buffers/buffer.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/xfaces.h"
#include "images/image_geometry.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_objects/held_bytes.h"
#include "os_services/fileio.h"
#include "portability/lazy_library.h"
#include "portability/unique_fd.h"

namespace {

lazy_library librsvg { "librsvg-2.so.2" };

// The library functions, found once; all null when any is missing.
struct svg_api
{
  decltype (&rsvg_handle_new_from_stream_sync) new_from_stream_sync;
  decltype (&rsvg_handle_set_dpi_x_y) set_dpi_x_y;
  decltype (&rsvg_handle_set_stylesheet) set_stylesheet;
  decltype (&rsvg_handle_get_intrinsic_size_in_pixels) get_intrinsic_size_in_pixels;
  decltype (&rsvg_handle_get_intrinsic_dimensions) get_intrinsic_dimensions;
  decltype (&rsvg_handle_get_geometry_for_layer) get_geometry_for_layer;
  decltype (&rsvg_handle_render_document) render_document;
  decltype (&g_memory_input_stream_new_from_data) memory_input_stream_new_from_data;
  decltype (&g_file_new_for_path) file_new_for_path;
  decltype (&g_object_unref) object_unref;
  decltype (&g_error_free) error_free;
  decltype (&g_base64_encode) base64_encode;
  decltype (&g_free) free;
  decltype (&cairo_image_surface_create) image_surface_create;
  decltype (&cairo_image_surface_get_data) image_surface_get_data;
  decltype (&cairo_image_surface_get_stride) image_surface_get_stride;
  decltype (&cairo_surface_status) surface_status;
  decltype (&cairo_surface_flush) surface_flush;
  decltype (&cairo_surface_destroy) surface_destroy;
  decltype (&cairo_create) create;
  decltype (&cairo_destroy) destroy;
};

// The search is made once and its outcome kept, failure included: a library missing at the first
// call is not looked for again. Callers must test for null before using the table.
const svg_api *
svg_library (void)
{
  static svg_api api;
  static int state;  // 0 not tried, 1 found, -1 missing
  if (state == 0)
    {
      const char *why;
      bool ok = true;
      // One failure is final: `ok' turns false, the later lookups are skipped and their slots
      // become null. Slots filled before it keep their values, but the table is then withheld from
      // callers.
      auto find = [&] (auto &slot, const char *name) {
        void *p = ok ? lazy_library_symbol (librsvg, name, &why) : nullptr;
        ok = p != nullptr;
        // `slot' is a reference, so its decltype is a reference type; the cast needs the plain
        // function pointer type underneath.
        slot = reinterpret_cast<std::remove_reference_t<decltype (slot)>> (p);
      };
      find (api.new_from_stream_sync, "rsvg_handle_new_from_stream_sync");
      find (api.set_dpi_x_y, "rsvg_handle_set_dpi_x_y");
      find (api.set_stylesheet, "rsvg_handle_set_stylesheet");
      find (api.get_intrinsic_size_in_pixels, "rsvg_handle_get_intrinsic_size_in_pixels");
      find (api.get_intrinsic_dimensions, "rsvg_handle_get_intrinsic_dimensions");
      find (api.get_geometry_for_layer, "rsvg_handle_get_geometry_for_layer");
      find (api.render_document, "rsvg_handle_render_document");
      find (api.memory_input_stream_new_from_data, "g_memory_input_stream_new_from_data");
      find (api.file_new_for_path, "g_file_new_for_path");
      find (api.object_unref, "g_object_unref");
      find (api.error_free, "g_error_free");
      find (api.base64_encode, "g_base64_encode");
      find (api.free, "g_free");
      find (api.image_surface_create, "cairo_image_surface_create");
      find (api.image_surface_get_data, "cairo_image_surface_get_data");
      find (api.image_surface_get_stride, "cairo_image_surface_get_stride");
      find (api.surface_status, "cairo_surface_status");
      find (api.surface_flush, "cairo_surface_flush");
      find (api.surface_destroy, "cairo_surface_destroy");
      find (api.create, "cairo_create");
      find (api.destroy, "cairo_destroy");
      state = ok ? 1 : -1;
    }
  return state > 0 ? &api : nullptr;
}

// What a load made, released on every exit.
struct svg_state
{
  // Must not be null: the destructor releases everything through it.
  const svg_api *api;
  RsvgHandle *handle = nullptr, *wrapper_handle = nullptr;
  GFile *base = nullptr;
  GError *error = nullptr;
  cairo_surface_t *surface = nullptr;
  cairo_t *cr = nullptr;

  explicit svg_state (const svg_api *a) : api (a) {}
  ~svg_state ()
  {
    // The drawing context goes before the surface it draws on. Each member is tested because a
    // load can stop after creating any number of them.
    if (cr)
      api->destroy (cr);
    if (surface)
      api->surface_destroy (surface);
    if (handle)
      api->object_unref (handle);
    if (wrapper_handle)
      api->object_unref (wrapper_handle);
    if (base)
      api->object_unref (base);
    if (error)
      api->error_free (error);
  }
  // A copy would release the same objects a second time.
  svg_state (const svg_state &) = delete;
  svg_state &operator= (const svg_state &) = delete;
};

// A handle on BYTES (which must outlive it), at the frame's resolution
// and with the style sheet CSS; null with STATE->error set on failure.
RsvgHandle *
svg_open (svg_state *state, const char *bytes, size_t size, double dpi, const std::string &css)
{
  // The stream is given no function to free BYTES, so they remain the caller's. The handle is
  // built synchronously, and our reference to the stream can be dropped at once, whether or not
  // that succeeded.
  const svg_api *api = state->api;
  GInputStream *input = api->memory_input_stream_new_from_data (bytes, gssize (size), nullptr);
  RsvgHandle *handle = api->new_from_stream_sync (input, state->base, RSVG_HANDLE_FLAGS_NONE,
                                                  nullptr, &state->error);
  api->object_unref (input);
  if (!handle)
    return nullptr;
  // The resolution has to be set before anything is measured or rendered, since lengths in inches,
  // points and the like depend on it.
  api->set_dpi_x_y (handle, dpi, dpi);
  // The caller has not received the handle yet, so a failure here must release it; svg_state would
  // not.
  if (!api->set_stylesheet (handle, reinterpret_cast<const guint8 *> (css.data ()), css.size (),
                            &state->error))
    {
      api->object_unref (handle);
      return nullptr;
    }
  return handle;
}

// LENGTH in pixels; percentages and unknown units count as 0.
double
svg_length_pixels (const RsvgLength &length, double dpi, int font_size)
{
  // Physical units go through inches: at 96 dpi, 12pt is 12 * 96 / 72 = 16 pixels and 1pc is 96 /
  // 6 = 16. An ex is taken as half the font size, so 2ex at size 14 is 14 pixels.
  switch (length.unit)
    {
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_EM: return length.length * font_size;
    case RSVG_UNIT_EX: return length.length * font_size * 0.5;
    case RSVG_UNIT_IN: return length.length * dpi;
    case RSVG_UNIT_CM: return length.length * dpi / 2.54;
    case RSVG_UNIT_MM: return length.length * dpi / 25.4;
    case RSVG_UNIT_PT: return length.length * dpi / 72;
    case RSVG_UNIT_PC: return length.length * dpi / 6;
    default: return 0;
    }
}

// The document's own size in pixels: the library's, else its width and
// height converted, the view box filling in what they lack, else the
// extent of what it draws.
bool
svg_intrinsic_size (svg_state *state, image *img, double dpi, double *width, double *height)
{
  const svg_api *api = state->api;
  // The library answers false when it cannot give the size in pixels by itself, for instance when
  // a dimension is a percentage. The steps below then work it out.
  if (api->get_intrinsic_size_in_pixels (state->handle, width, height))
    return true;
  gboolean has_width, has_height, has_viewbox;
  RsvgLength w, h;
  RsvgRectangle viewbox;
  api->get_intrinsic_dimensions (state->handle, &has_width, &w, &has_height, &h, &has_viewbox,
                                 &viewbox);
  *width = has_width ? svg_length_pixels (w, dpi, img->key_font_size) : 0;
  *height = has_height ? svg_length_pixels (h, dpi, img->key_font_size) : 0;
  // Requiring both sides to be positive keeps the divisions below from dividing by zero. With a
  // view box of 100 by 50 and only a width of 200 known, the height becomes 200 * 50 / 100 = 100.
  // With neither dimension known, the view box gives both.
  bool box = has_viewbox && viewbox.width > 0 && viewbox.height > 0;
  if (box && *width > 0 && *height <= 0)
    *height = *width * viewbox.height / viewbox.width;
  else if (box && *height > 0 && *width <= 0)
    *width = *height * viewbox.width / viewbox.height;
  else if (box && (*width <= 0 || *height <= 0))
    *width = viewbox.width, *height = viewbox.height;
  else if (*width <= 0 || *height <= 0)
    {
      // The viewport is made huge so that it does not limit the measurement. The size runs from
      // the origin to the far edge of the ink: a drawing that starts at x = 10 and is 90 wide
      // needs 100 pixels.
      RsvgRectangle everything = { 0, 0, 4294967295.0, 4294967295.0 }, ink, logical;
      if (!api->get_geometry_for_layer (state->handle, nullptr, &everything, &ink, &logical,
                                        &state->error))
        return false;
      *width = ink.x + ink.width;
      *height = ink.y + ink.height;
    }
  return true;
}

// Log the library's failure.
void
svg_parse_error (svg_state *state)
{
  // Both the error and its text may be null, for a failure that came without an explanation.
  // Trailing white space is removed, and a message with nothing left gets the shorter form.
  std::string message = state->error && state->error->message ? state->error->message : "";
  while (!message.empty () && isspace ((unsigned char) message.back ()))
    message.pop_back ();
  if (message.empty ())
    image_error ("Error parsing SVG image");
  else
    image_error ("Error parsing SVG image: %s", build_string (message.c_str ()));
}

} // namespace

bool
svg_load (struct frame *f, image *img)
{
  const svg_api *api = svg_library ();
  if (!api)
    {
      image_error ("Error loading %s image `%s'", build_string ("SVG"), img->spec);
      return false;
    }

  // The document's bytes, and the file that relative references in it
  // resolve against.
  image_bytes contents;
  // An explicit `:base-uri' comes first, then the file that was found, then, for `:data', the file
  // name of the current buffer. With none of them the base stays null.
  lisp_value base_uri = image_spec_value (img->spec, QCbase_uri);
  lisp_value file = image_spec_value (img->spec, QCfile);
  lisp_value base = STRINGP (base_uri) ? base_uri : Qnil;
  if (STRINGP (file))
    {
      int fd = -1;
      lisp_value found = image_find_image_fd (file, &fd);
      if (NILP (found))
        {
          image_error ("Cannot find image file `%s'", file);
          return false;
        }
      unique_fd owner (fd);
      if (!slurp_file (fd, &contents))
        {
          image_error ("Error loading SVG image `%s'", found);
          return false;
        }
      if (NILP (base))
        base = found;
    }
  else
    {
      lisp_value data = image_spec_value (img->spec, QCdata);
      if (!STRINGP (data))
        {
          image_error ("Invalid image data `%s'", data);
          return false;
        }
      if (!contents.assign (SSDATA (data), size_t (SBYTES (data))))
        memory_full (size_t (SBYTES (data)));
      if (NILP (base) && STRINGP (BVAR (current_buffer, filename)))
        base = BVAR (current_buffer, filename);
    }

  // Declared after `contents', so it is destroyed first: the document's bytes outlive the handle
  // opened on them.
  svg_state state (api);
  if (STRINGP (base))
    state.base = api->file_new_for_path (held_bytes (encode_file_name (base)).c_str ());
  double dpi = frame_font_resolution_of (f);

  lisp_value css_value = image_spec_value (img->spec, QCcss);
  // A `:css' string replaces the default sheet entirely. Otherwise the font recorded in the image
  // is used: family Mono at size 12 gives svg{font-family:"Mono";font-size:12px}.
  std::string css;
  if (STRINGP (css_value))
    css.assign (SSDATA (css_value), size_t (SBYTES (css_value)));
  else
    css = "svg{font-family:\"" + img->key_font_family + "\";font-size:"
          + std::to_string (img->key_font_size) + "px}";

  // This handle serves only to measure the document. What gets drawn is the wrapper, which carries
  // its own encoded copy of the bytes.
  state.handle = svg_open (&state, contents.data (), contents.size (), dpi, css);
  double intrinsic_width, intrinsic_height;
  if (!state.handle || !svg_intrinsic_size (&state, img, dpi, &intrinsic_width, &intrinsic_height))
    {
      svg_parse_error (&state);
      return false;
    }

  int width, height;
  // The intrinsic size is the document's own; `width' and `height' are the size to display, which
  // the wrapper needs as well. It is checked before any surface or image of that size is created.
  compute_image_size (f, img, intrinsic_width, intrinsic_height, &width, &height);
  if (!check_image_size (f, width, height))
    {
      image_error (invalid_image_size_message);
      return false;
    }

  unsigned long foreground, background;
  image_spec_colors (f, img, &foreground, &background, true);

  // The wrapper: the background under the document, which is drawn at
  // the displayed size in the foreground colour.
  gchar *encoded = api->base64_encode (reinterpret_cast<const guchar *> (contents.data ()),
                                       contents.size ());
  // The view box is the intrinsic size and the outer size is the displayed one, so the renderer
  // does the scaling. Without an aspect ratio to preserve, each axis scales alone: 100 by 50 shown
  // at 300 by 100 is stretched 3 times across and 2 times down. The masks leave 24 bits, so each
  // colour prints as exactly six digits.
  char head[512];
  snprintf (head, sizeof head,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "xmlns:xi=\"http://www.w3.org/2001/XInclude\" "
            "style=\"color: #%06lX; fill: currentColor;\" width=\"%d\" height=\"%d\" "
            "preserveAspectRatio=\"none\" viewBox=\"0 0 %f %f\">"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"#%06lX\"/>"
            "<xi:include href=\"data:image/svg+xml;base64,",
            foreground & 0xFFFFFF, width, height, intrinsic_width, intrinsic_height,
            background & 0xFFFFFF);
  std::string wrapper = head;
  // Base64 uses no quotes, ampersands or angle brackets, so any document can sit inside the
  // attribute without escaping.
  wrapper += encoded;
  wrapper += "\"></xi:include></svg>";
  api->free (encoded);

  // The same base, resolution and style sheet are given again, because this second handle is the
  // one that is rendered.
  state.wrapper_handle = svg_open (&state, wrapper.data (), wrapper.size (), dpi, css);
  if (!state.wrapper_handle)
    {
      svg_parse_error (&state);
      return false;
    }
  state.surface = api->image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports a failed creation through the status of a surface object, not by returning null,
  // so the status is what must be tested.
  if (api->surface_status (state.surface) != CAIRO_STATUS_SUCCESS)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }
  state.cr = api->create (state.surface);
  RsvgRectangle viewport = { 0, 0, double (width), double (height) };
  if (!api->render_document (state.wrapper_handle, state.cr, &viewport, &state.error))
    {
      svg_parse_error (&state);
      return false;
    }
  // cairo may hold back drawing; it has to be flushed before the pixel memory is read directly.
  api->surface_flush (state.surface);

  // Created after the last step of the library that can fail, so no earlier exit has an image to
  // release.
  TolvaImage *pixels = ns_image_for_XPM (width, height, 32);
  if (!pixels)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }
  const unsigned char *data = api->image_surface_get_data (state.surface);
  int stride = api->image_surface_get_stride (state.surface);
  for (int y = 0; y < height; y++)
    {
      // The stride is in bytes and may exceed width * 4, so each row is located by it. An ARGB32
      // pixel is a native 32-bit word with the same layout as the output; its colours are
      // premultiplied by alpha, which changes nothing where the pixel is opaque.
      auto *in = reinterpret_cast<const uint32_t *> (data + ptrdiff_t (y) * stride);
      uint32_t *out = pixels->row (y);
      // The background rectangle has painted under every transparent part.
      for (int x = 0; x < width; x++)
        out[x] = 0xFF000000u | (in[x] & 0xFFFFFFu);
    }
  img->pixmap = pixels;
  img->width = width;
  img->height = height;
  image_background (img, pixels);
  return true;
}

// Must run before the first svg_load, which looks up `:base-uri' and `:css' through these symbols.
void
syms_of_image_svg (void)
{
  DEFSYM (QCbase_uri, ":base-uri");
  DEFSYM (QCcss, ":css");
  DEFSYM (QCforeground, ":foreground");
}
