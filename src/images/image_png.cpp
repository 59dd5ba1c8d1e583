// The PNG loader, on libpng.  libpng reports an error by a long jump back
// into png_load_body: that function and the callbacks the library calls
// hold no object with a destructor, everything a jump must release lives
// in a png_load_state of the caller's frame, and the messages are logged
// only once the library has returned.

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "images/image_geometry.h"
#include "images/image_libraries.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "faces_fonts/xfaces.h"

namespace {

// Bytes the library reads from: `:data' after its signature.
struct memory_source
{
  // `index' counts the bytes already handed out and never passes `len', so `len - index' cannot
  // wrap. The bytes are borrowed: the copy made in png_load owns them and must outlive the
  // decoding.
  const unsigned char *bytes;
  size_t len, index;
};

// What a long jump out of the library must find to release, and what
// the callbacks recorded for the loader to log.
struct png_load_state
{
  // Each pointer starts null, so png_release can run whatever stage the decoding reached: a null
  // one means there is nothing to release.
  png_structp png = nullptr;
  png_infop info = nullptr, end_info = nullptr;
  FILE *fp = nullptr;
  memory_source source {};
  unsigned char *pixels = nullptr;
  png_bytep *rows = nullptr;
  TolvaImage *image = nullptr, *mask = nullptr;
  // An empty string means that nothing was recorded; png_load tests the first byte to decide
  // whether to log.
  char error[256] = "";
  char warning[256] = "";
  // Set both when the size of the pixels does not fit in size_t and when malloc fails. png_load
  // then calls memory_full instead of logging a message.
  bool overflow = false;
};

void
png_read_from_memory (png_structp png, png_bytep data, size_t length)
{
  // The length is compared with what is left, since the sum `index + length' could wrap for a huge
  // request. png_error does not return, so the copy below runs only when all the bytes are there.
  auto *src = static_cast<memory_source *> (png_get_io_ptr (png));
  if (length > src->len - src->index)
    png_error (png, "Read error");
  memcpy (data, src->bytes + src->index, length);
  src->index += length;
}

void
png_read_from_file (png_structp png, png_bytep data, size_t length)
{
  auto *fp = static_cast<FILE *> (png_get_io_ptr (png));
  // End of file and a read failure both show up as a short count, and both abandon the decoding.
  if (fread (data, 1, length, fp) < length)
    png_error (png, "Read error");
}

void
my_png_error (png_structp png, png_const_charp message)
{
  // The message is copied before the jump because png_release later destroys the library's
  // structures; more than 255 bytes are cut. libpng requires that an error handler not return, and
  // the 1 is what setjmp then yields in png_load_body.
  auto *state = static_cast<png_load_state *> (png_get_error_ptr (png));
  snprintf (state->error, sizeof state->error, "%s", message);
  png_longjmp (png, 1);
}

void
my_png_warning (png_structp png, png_const_charp message)
{
  auto *state = static_cast<png_load_state *> (png_get_error_ptr (png));
  // The first warning is kept: later ones usually repeat its cause.
  if (!state->warning[0])
    snprintf (state->warning, sizeof state->warning, "%s", message);
}

// Release what STATE holds, but not the image objects.
void
png_release (png_load_state *state)
{
  // The library sets the pointers it is passed to null. `info' or `end_info' may still be null
  // here, when creating one of them failed.
  if (state->png)
    png_destroy_read_struct (&state->png, &state->info, &state->end_info);
  // png_load_body closes the stream itself once the file is read and leaves null here, so it is
  // not closed twice.
  if (state->fp)
    fclose (state->fp);
  state->fp = nullptr;
  free (state->pixels);
  free (state->rows);
  state->pixels = nullptr;
  state->rows = nullptr;
}

// Whether every entry of the transparency chunk is 0 or 255: the
// transparency is then a mask, and nothing needs compositing.
bool
png_simple_transparency (png_structp png, png_infop info)
{
  // A file with a full alpha channel but no transparency chunk also answers false, and so goes the
  // compositing way.
  if (!png_get_valid (png, info, PNG_INFO_tRNS))
    return false;
  // Only a palette image has a table of alpha values. For grey or RGB the chunk names one
  // transparent colour and `alpha' stays null: the loop is skipped and the answer is true, as a
  // single colour key is a mask by nature.
  png_bytep alpha = nullptr;
  int n = 0;
  png_color_16p colour = nullptr;
  png_get_tRNS (png, info, &alpha, &n, &colour);
  for (int i = 0; alpha && i < n; i++)
    if (alpha[i] != 0 && alpha[i] != 255)
      return false;
  return true;
}

// Decode into STATE (the pixels into STATE->image, and a mask when the
// transparency is simple).  The only frame that a library error jumps
// to; false when one did, or the size is refused.
bool
png_load_body (struct frame *f, png_load_state *state, const color_value *composite,
               bool from_file, bool *size_refused, png_color_16 *file_background,
               bool *have_file_background)
{
  state->png = png_create_read_struct (PNG_LIBPNG_VER_STRING, state, my_png_error,
                                       my_png_warning);
  if (!state->png)
    return false;
  state->info = png_create_info_struct (state->png);
  state->end_info = png_create_info_struct (state->png);
  if (!state->info || !state->end_info)
    return false;
  // The jump buffer is inside the png structure, so this can only come after its creation. setjmp
  // yields 0 now and 1 when my_png_error jumps. Whatever is allocated further down goes into
  // STATE, because a local changed after setjmp has no reliable value after the jump.
  if (setjmp (png_jmpbuf (state->png)))
    return false;

  if (from_file)
    png_set_read_fn (state->png, state->fp, png_read_from_file);
  else
    png_set_read_fn (state->png, &state->source, png_read_from_memory);
  // Both sources stand just past the 8 signature bytes: png_load has read them from the stream, or
  // has started the memory index at 8.
  png_set_sig_bytes (state->png, 8);
  png_read_info (state->png, state->info);
  png_uint_32 width, height;
  int bit_depth, color_type, interlace;
  png_get_IHDR (state->png, state->info, &width, &height, &bit_depth, &color_type, &interlace,
                nullptr, nullptr);
  // The INT_MAX tests come first so that the casts to int keep the value. Nothing has been
  // allocated for the pixels yet.
  if (width > INT_MAX || height > INT_MAX || !check_image_size (f, int (width), int (height)))
    {
      *size_refused = true;
      return false;
    }
  state->image = ns_image_for_XPM (int (width), int (height), 32);
  if (!state->image)
    return false;

  bool simple = png_simple_transparency (state->png, state->info);
  // These requests only queue transformations. Together they turn every colour type and depth into
  // 8-bit RGB or RGBA, which lets the copying loop at the end read p[0] to p[2] without looking at
  // the type.
  png_set_strip_16 (state->png);
  png_set_expand (state->png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb (state->png);
  if (!simple && composite)
    {
      png_color_16 bg {};
      // The colour must have the depth of the samples it is blended with. A 16-bit file takes it
      // whole; for the others, expanded to 8 bits, the high byte is used: 0xABCD becomes 0xAB.
      int shift = bit_depth == 16 ? 0 : 8;
      bg.red = png_uint_16 (composite->red >> shift);
      bg.green = png_uint_16 (composite->green >> shift);
      bg.blue = png_uint_16 (composite->blue >> shift);
      png_set_background (state->png, &bg, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }

  png_color_16p background;
  if (png_get_bKGD (state->png, state->info, &background))
    {
      *have_file_background = true;
      *file_background = *background;
      png_colorp palette;
      int n;
      if (color_type == PNG_COLOR_TYPE_PALETTE
          && png_get_PLTE (state->png, state->info, &palette, &n) && background->index < n)
        {
          // Multiplying by 257 repeats the byte in both halves: 0xAB gives 0xABAB, and 0xFF gives
          // 0xFFFF.
          file_background->red = png_uint_16 (palette[background->index].red * 257);
          file_background->green = png_uint_16 (palette[background->index].green * 257);
          file_background->blue = png_uint_16 (palette[background->index].blue * 257);
        }
      else if (bit_depth < 16)
        {
          // Scale the sample to 16 bits.
          int max = (1 << bit_depth) - 1;
          // With 4-bit samples `max' is 15, so a sample of 10 gives 10 * 65535 / 15 = 43690, or
          // 0xAAAA, of which png_load keeps 0xAA. A grey file has its value in `gray' alone, hence
          // the second assignment.
          file_background->red = png_uint_16 (background->red * 65535 / max);
          file_background->green = png_uint_16 (background->green * 65535 / max);
          file_background->blue = png_uint_16 (background->blue * 65535 / max);
          if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
            file_background->red = file_background->green = file_background->blue
              = png_uint_16 (background->gray * 65535 / max);
        }
      else if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        file_background->red = file_background->green = file_background->blue
          = background->gray;
    }

  png_set_interlace_handling (state->png);
  // This puts the queued transformations into effect. The row size and channel count must be asked
  // for after it, or they would describe the file's format and the buffer would be too small.
  png_read_update_info (state->png, state->info);
  size_t row_bytes = png_get_rowbytes (state->png, state->info);
  int channels = png_get_channels (state->png, state->info);
  size_t total;
  if (__builtin_mul_overflow (row_bytes, size_t (height), &total))
    {
      state->overflow = true;
      return false;
    }
  // At least one byte is requested, so that a null result can only mean failure.
  state->pixels = static_cast<unsigned char *> (malloc (total ? total : 1));
  state->rows = static_cast<png_bytep *> (malloc (height * sizeof (png_bytep)));
  if (!state->pixels || !state->rows)
    {
      state->overflow = true;
      return false;
    }
  for (png_uint_32 y = 0; y < height; y++)
    state->rows[y] = state->pixels + y * row_bytes;
  png_read_image (state->png, state->rows);
  // Reading the trailing chunks can still raise an error, which fails the load even though all the
  // rows are decoded.
  png_read_end (state->png, state->end_info);
  if (state->fp)
    {
      fclose (state->fp);
      state->fp = nullptr;
    }

  // A fourth channel without simple transparency gets no mask: its alpha is ignored below.
  if (simple && channels == 4)
    {
      state->mask = ns_image_for_XPM (int (width), int (height), 1);
      if (!state->mask)
        return false;
    }
  for (png_uint_32 y = 0; y < height; y++)
    {
      const unsigned char *p = state->rows[y];
      uint32_t *out = state->image->row (int (y));
      uint32_t *mask = state->mask ? state->mask->row (int (y)) : nullptr;
      for (png_uint_32 x = 0; x < width; x++, p += channels)
        {
          // Pixels are stored as opaque 0xAARRGGBB words; transparency lives only in the mask, all
          // ones where the pixel shows and 0 where it does not.
          out[x] = 0xFF000000u | uint32_t (p[0]) << 16 | uint32_t (p[1]) << 8 | p[2];
          if (mask)
            mask[x] = p[3] ? 0xFFFFFFFFu : 0;
        }
    }
  return true;
}

} // namespace

bool
png_load (struct frame *f, image *img)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  lisp_value data = image_spec_value (img->spec, QCdata);
  if (!png_library_available_p ())
    {
      image_error ("Error loading %s image `%s'", build_string ("PNG"), img->spec);
      return false;
    }
  png_load_state state;
  lisp_value found = Qnil;
  unsigned char signature[8];

  if (NILP (data))
    {
      state.fp = image_open_stream (file, &found, "Cannot open image file `%s'");
      if (!state.fp)
        return false;
      if (fread (signature, 1, sizeof signature, state.fp) != sizeof signature
          || png_sig_cmp (signature, 0, sizeof signature))
        {
          fclose (state.fp);
          image_error ("Not a PNG file: `%s'", found);
          return false;
        }
    }
  else
    {
      if (!STRINGP (data))
        {
          image_error ("Invalid image data `%s'", data);
          return false;
        }
      if (SBYTES (data) < 8 || png_sig_cmp (SDATA (data), 0, 8))
        {
          image_error ("Not a PNG image: `%s'", img->spec);
          return false;
        }
    }
  // The collector may move the string's bytes while the loader logs: the
  // library reads a copy.
  image_bytes copy;
  if (!NILP (data))
    {
      if (!copy.assign (SSDATA (data), size_t (SBYTES (data))))
        {
          image_error ("Not a PNG image: `%s'", img->spec);
          return false;
        }
      state.source = { reinterpret_cast<const unsigned char *> (copy.data ()), copy.size (), 8 };
    }

  // Compositing is asked for only when the colour is known.
  color_value composite;
  bool have_composite = image_composite_background (f, img->spec, &composite);
  bool size_refused = false, have_file_background = false;
  png_color_16 file_background {};
  bool ok = png_load_body (f, &state, have_composite ? &composite : nullptr, NILP (data),
                           &size_refused, &file_background, &have_file_background);
  png_release (&state);

  if (state.warning[0])
    image_error ("PNG warning: %s", build_string (state.warning));
  if (!ok)
    {
      // At most one of these is logged, the library's own message first. The last covers a null
      // image or mask; an overflow is left to memory_full.
      if (state.error[0])
        image_error ("PNG error: %s", build_string (state.error));
      else if (size_refused)
        image_error (invalid_image_size_message);
      else if (!state.overflow)
        image_error ("Unable to allocate NSImage for XPM pixmap");
      // png_release leaves the image objects alone, so a failed load drops them here, ahead of
      // memory_full in case that does not return.
      ns_release_object (state.image);
      ns_release_object (state.mask);
      if (state.overflow)
        memory_full (SIZE_MAX);
      return false;
    }

  // A `:background' in the spec wins over the file's own. Of each 16-bit component the high byte
  // is kept, so red 0xAAAA contributes 0xAA0000.
  if (NILP (image_spec_value (img->spec, QCbackground)) && have_file_background)
    {
      img->background = ((unsigned long) (file_background.red >> 8) << 16
                         | (file_background.green >> 8) << 8 | file_background.blue >> 8);
      img->background_known = true;
    }
  img->pixmap = state.image;
  img->mask = state.mask;
  img->width = state.image->width ();
  img->height = state.image->height ();
  image_background (img, img->pixmap);
  if (img->mask)
    image_background_transparent (img, img->mask);
  return true;
}
