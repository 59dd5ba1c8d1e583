// The JPEG loader, on libjpeg.  The library's error exit long-jumps back
// into jpeg_load_body: that function and the callbacks hold no object
// with a destructor, the decompressor, the file and the image object live
// in a jpeg_load_state of the caller's frame, and the message is logged
// once the library has been left.

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "images/image_libraries.h"
#include "images/image_loaders.h"
#include "images/native_image.h"

namespace {

// Why the loader jumped out: a library error, a refused size, no memory
// for the image object.
enum jpeg_failure { JPEG_LIBRARY_ERROR, JPEG_SIZE_ERROR, JPEG_ALLOCATION_ERROR };

struct my_jpeg_error_mgr
{
  struct jpeg_error_mgr pub;
  jmp_buf setjmp_buffer;
  jpeg_failure failure_code;
  char message[JMSG_LENGTH_MAX];
};

// The output colour space whose pixels are the image's 0xAARRGGBB words
// in memory.
constexpr J_COLOR_SPACE native_pixel_colour_space
  = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// The two bytes of an end-of-image marker, supplied when the data run out
// so that the library ends a cut-off image instead of waiting for more.
const JOCTET end_of_image[2] = { 0xFF, JPEG_EOI };

// The file source: blocks of 8192 bytes.
struct jpeg_stdio_source
{
  struct jpeg_source_mgr pub;
  FILE *file;
  bool finished;
  JOCTET buffer[8192];
};

struct jpeg_load_state
{
  struct jpeg_decompress_struct cinfo;
  my_jpeg_error_mgr err;
  bool created = false;
  FILE *fp = nullptr;
  jpeg_stdio_source file_source;
  struct jpeg_source_mgr memory_source;
  TolvaImage *image = nullptr;
};

void
my_error_exit (j_common_ptr cinfo)
{
  auto *err = reinterpret_cast<my_jpeg_error_mgr *> (cinfo->err);
  err->failure_code = JPEG_LIBRARY_ERROR;
  (*cinfo->err->format_message) (cinfo, err->message);
  longjmp (err->setjmp_buffer, 1);
}

// Warnings (a premature end among them) are not printed.
void
my_output_message (j_common_ptr)
{
}

void our_common_init_source (j_decompress_ptr) {}
void our_common_term_source (j_decompress_ptr) {}

boolean
our_memory_fill_input_buffer (j_decompress_ptr cinfo)
{
  cinfo->src->next_input_byte = end_of_image;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void
our_memory_skip_input_data (j_decompress_ptr cinfo, long num_bytes)
{
  struct jpeg_source_mgr *src = cinfo->src;
  if (num_bytes <= 0)
    return;
  if (size_t (num_bytes) > src->bytes_in_buffer)
    ERREXIT (cinfo, JERR_INPUT_EOF);
  src->bytes_in_buffer -= size_t (num_bytes);
  src->next_input_byte += num_bytes;
}

boolean
our_stdio_fill_input_buffer (j_decompress_ptr cinfo)
{
  auto *src = reinterpret_cast<jpeg_stdio_source *> (cinfo->src);
  if (!src->finished)
    {
      size_t n = fread (src->buffer, 1, sizeof src->buffer, src->file);
      if (n > 0)
        {
          src->pub.next_input_byte = src->buffer;
          src->pub.bytes_in_buffer = n;
          return TRUE;
        }
      WARNMS (cinfo, JWRN_JPEG_EOF);
      src->finished = true;
    }
  src->pub.next_input_byte = end_of_image;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void
our_stdio_skip_input_data (j_decompress_ptr cinfo, long num_bytes)
{
  auto *src = reinterpret_cast<jpeg_stdio_source *> (cinfo->src);
  while (num_bytes > long (src->pub.bytes_in_buffer))
    {
      num_bytes -= long (src->pub.bytes_in_buffer);
      our_stdio_fill_input_buffer (cinfo);
    }
  if (num_bytes > 0)
    {
      src->pub.next_input_byte += num_bytes;
      src->pub.bytes_in_buffer -= size_t (num_bytes);
    }
}

// Decode into STATE->image.  The only frame the library's errors jump
// to; false when one did, with the reason in STATE->err.failure_code.
bool
jpeg_load_body (struct frame *f, jpeg_load_state *state, const JOCTET *data, size_t size)
{
  struct jpeg_decompress_struct *cinfo = &state->cinfo;
  cinfo->err = jpeg_std_error (&state->err.pub);
  state->err.pub.error_exit = my_error_exit;
  state->err.pub.output_message = my_output_message;
  if (setjmp (state->err.setjmp_buffer))
    return false;

  jpeg_create_decompress (cinfo);
  state->created = true;
  struct jpeg_source_mgr *src;
  if (state->fp)
    {
      state->file_source.file = state->fp;
      state->file_source.finished = false;
      src = &state->file_source.pub;
      src->fill_input_buffer = our_stdio_fill_input_buffer;
      src->skip_input_data = our_stdio_skip_input_data;
      src->bytes_in_buffer = 0;
      src->next_input_byte = nullptr;
    }
  else
    {
      src = &state->memory_source;
      src->fill_input_buffer = our_memory_fill_input_buffer;
      src->skip_input_data = our_memory_skip_input_data;
      src->bytes_in_buffer = size;
      src->next_input_byte = data;
    }
  src->init_source = our_common_init_source;
  src->term_source = our_common_term_source;
  src->resync_to_restart = jpeg_resync_to_restart;
  cinfo->src = src;

  jpeg_read_header (cinfo, TRUE);
  // Colour, grey and RGB images decode straight into the image's rows in
  // its own byte order (0xAARRGGBB words, alpha filled opaque).  The
  // library converts nothing else to RGB: those (CMYK, say) come a row at
  // a time, their first three channels taken as red, green and blue.
  const J_COLOR_SPACE space = cinfo->jpeg_color_space;
  const bool direct = space == JCS_YCbCr || space == JCS_RGB || space == JCS_GRAYSCALE;
  if (direct)
    cinfo->out_color_space = native_pixel_colour_space;
  jpeg_start_decompress (cinfo);
  int width = int (cinfo->output_width), height = int (cinfo->output_height);
  if (!check_image_size (f, width, height))
    {
      state->err.failure_code = JPEG_SIZE_ERROR;
      return false;
    }
  state->image = ns_image_for_XPM (width, height, 32);
  if (!state->image)
    {
      state->err.failure_code = JPEG_ALLOCATION_ERROR;
      return false;
    }

  if (direct)
    {
      // Row pointers from the library's pool, which it frees on every way
      // out: nothing here may own memory across its long jump.
      JSAMPARRAY rows = static_cast<JSAMPARRAY> (
        (*cinfo->mem->alloc_small) (reinterpret_cast<j_common_ptr> (cinfo), JPOOL_IMAGE,
                                    size_t (height) * sizeof (JSAMPROW)));
      for (int y = 0; y < height; y++)
        rows[y] = reinterpret_cast<JSAMPROW> (state->image->row (y));
      while (cinfo->output_scanline < cinfo->output_height)
        jpeg_read_scanlines (cinfo, rows + cinfo->output_scanline,
                             cinfo->output_height - cinfo->output_scanline);
    }
  else
    {
      int components = cinfo->output_components;
      int ir = 0, ig = components >= 2 ? 1 : 0, ib = components >= 3 ? 2 : 0;
      JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (cinfo),
                                                        JPOOL_IMAGE,
                                                        JDIMENSION (width * components), 1);
      for (int y = 0; y < height; y++)
        {
          jpeg_read_scanlines (cinfo, buffer, 1);
          const JSAMPLE *p = buffer[0];
          uint32_t *out = state->image->row (y);
          for (int x = 0; x < width; x++, p += components)
            out[x] = 0xFF000000u | uint32_t (p[ir]) << 16 | uint32_t (p[ig]) << 8 | p[ib];
        }
    }
  jpeg_finish_decompress (cinfo);
  return true;
}

} // namespace

bool
jpeg_load (struct frame *f, image *img)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  lisp_value data = image_spec_value (img->spec, QCdata);
  if (!jpeg_library_available_p ())
    {
      image_error ("Error loading %s image `%s'", build_string ("JPEG"), img->spec);
      return false;
    }
  jpeg_load_state state;
  // The collector may move the string's bytes while the loader logs: the
  // library reads a copy.
  image_bytes copy;
  if (NILP (data))
    {
      lisp_value found;
      state.fp = image_open_stream (file, &found, "Cannot open `%s'");
      if (!state.fp)
        return false;
    }
  else if (!STRINGP (data))
    {
      image_error ("Invalid image data `%s'", data);
      return false;
    }
  else if (!copy.assign (SSDATA (data), size_t (SBYTES (data))))
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }

  bool ok = jpeg_load_body (f, &state, reinterpret_cast<const JOCTET *> (copy.data ()),
                            copy.size ());
  if (state.created)
    jpeg_destroy_decompress (&state.cinfo);
  if (state.fp)
    fclose (state.fp);
  if (!ok)
    {
      if (state.err.failure_code == JPEG_SIZE_ERROR)
        image_error (invalid_image_size_message);
      else if (state.err.failure_code == JPEG_LIBRARY_ERROR)
        image_error ("Error reading JPEG image `%s': %s", img->spec,
                     build_string (state.err.message));
      else
        image_error ("Unable to allocate NSImage for XPM pixmap");
      ns_release_object (state.image);
      return false;
    }

  img->pixmap = state.image;
  img->width = state.image->width ();
  img->height = state.image->height ();
  if (NILP (image_spec_value (img->spec, QCbackground)))
    image_background (img, img->pixmap);
  return true;
}
