// The pixel holder and the platform decoder behind it: libgif decodes GIF
// images (every frame of an animation, the one shown chosen by `:index')
// straight into a TolvaImage, with no display involved.

#include "images/native_image.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "images/image_loaders.h"
#include "images/gif_library.h"
#include "portability/unique_fd.h"

// ---- The pixel holder ----

TolvaImage *
TolvaImage::make (int width, int height)
{
  eassert (width > 0 && height > 0);
  // The product is formed in size_t, since a 50000 x 50000 image already has more pixels than an
  // int can count.
  image_memory memory (size_t (width) * size_t (height) * sizeof (uint32_t));
  if (!memory.data ())
    return nullptr;
  return new TolvaImage (width, height, std::move (memory));
}

TolvaImage *
TolvaImage::from_xbm (const unsigned char *bits, int width, int height,
                      unsigned long foreground, unsigned long background, bool reverse_bytes)
{
  TolvaImage *img = make (width, height);
  if (!img)
    return nullptr;
  // With both colours 0 the clear bits are transparent: a stipple or a
  // bitmap drawn over what is behind it.
  bool transparent = foreground == 0 && background == 0;
  uint32_t set = uint32_t (foreground & 0xFFFFFF) | 0xFF000000u;
  // A transparent clear bit is white with alpha 0; the other colours get alpha 0xFF here, because
  // the rows below are written directly and not through put_pixel, which would add it.
  uint32_t clear = transparent ? 0xFFFFFFu : uint32_t (background & 0xFFFFFF) | 0xFF000000u;
  ptrdiff_t row_bytes = (width + 7) / 8;
  for (int y = 0; y < height; y++)
    {
      uint32_t *out = img->row (y);
      const unsigned char *in = bits + y * row_bytes;
      for (int x = 0; x < width; x++)
        {
          unsigned char byte = in[x / 8];
          // For x = 10 the byte is in[1] and x % 8 is 2: the bit is number 2 counted from the low
          // end when REVERSE_BYTES, else number 7 - 2 = 5.
          int bit = reverse_bytes ? (byte >> (x % 8)) & 1 : (byte >> (7 - x % 8)) & 1;
          out[x] = bit ? set : clear;
        }
    }
  return img;
}

void
TolvaImage::set_transform (const double m[3][3])
{
  // The stamp is left alone, because it names the pixels and the transform does not change them.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      transform_[i][j] = m[i][j];
}

uint64_t
TolvaImage::stamp () const
{
  // One counter serves all images, so no two share a number. It is incremented before use, which
  // keeps 0 free to mean "not named". The writers only reset stamp_ to 0 when called, so a row
  // pointer obtained before this call must not be written through after it: fetch the row again.
  static uint64_t last_stamp;
  if (stamp_ == 0)
    stamp_ = ++last_stamp;
  return stamp_;
}

void
TolvaImage::set_drawn_form (void *form, void (*release) (void *))
{
  // The old form goes before the new one is stored, so FORM must not be the one already held. The
  // destructor comes through here with two nulls, which frees the last form and leaves nothing
  // behind.
  if (drawn_form_ && release_drawn_form_)
    release_drawn_form_ (drawn_form_);
  drawn_form_ = form;
  release_drawn_form_ = release;
}

TolvaImage *
ns_image_from_XBM (const unsigned char *bits, int width, int height, unsigned long foreground,
                   unsigned long background)
{
  return TolvaImage::from_xbm (bits, width, height, foreground, background, true);
}

TolvaImage *
ns_image_for_XPM (int width, int height, int)
{
  // The depth is ignored: a pixel is always 32 bits.
  return TolvaImage::make (width, height);
}

void
ns_release_object (TolvaImage *img)
{
  delete img;
}

// ---- The platform decoder ----

bool
ns_can_use_native_image_api (lisp_value type)
{
  return EQ (type, Qnative_image) || EQ (type, Qgif);
}

namespace {

// The encoded bytes libgif reads through its input callback.
struct gif_source
{
  // Borrowed: the buffer must outlive the decoder that reads from it.
  const unsigned char *bytes;
  size_t size, pos;
};

int
gif_read (GifFileType *gif, GifByteType *buf, int len)
{
  auto *src = static_cast<gif_source *> (gif->UserData);
  // POS never passes SIZE, so the subtraction cannot wrap. At the end of the data the count comes
  // out short, then 0, which libgif takes as a read failure.
  size_t n = std::min (size_t (len), src->size - src->pos);
  memcpy (buf, src->bytes + src->pos, n);
  src->pos += n;
  return int (n);
}

// Closes a decoder on every exit.
struct gif_closer
{
  void operator() (GifFileType *gif) const
  {
    int err;
    DGifCloseFile (gif, &err);
  }
};

// Draw frame I of GIF over CANVAS (the animation's whole area).
void
gif_draw_frame (const GifFileType *gif, int i, TolvaImage *canvas)
{
  const SavedImage &frame = gif->SavedImages[i];
  const GifImageDesc &desc = frame.ImageDesc;
  // A frame's own colour map takes precedence over the one shared by the whole file.
  const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  GraphicsControlBlock gcb;
  // Without a control block nothing is transparent: NO_TRANSPARENT_COLOR is -1, which no raster
  // byte equals.
  int transparent = (DGifSavedExtensionToGCB (const_cast<GifFileType *> (gif), i, &gcb)
                     == GIF_OK) ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
  for (int y = 0; y < desc.Height; y++)
    {
      int cy = desc.Top + y;
      if (cy < 0 || cy >= canvas->height ())
        continue;
      for (int x = 0; x < desc.Width; x++)
        {
          int cx = desc.Left + x;
          if (cx < 0 || cx >= canvas->width ())
            continue;
          int index = frame.RasterBits[ptrdiff_t (y) * desc.Width + x];
          // A skipped pixel keeps what the earlier frames left there, which is how partial frames
          // build up a picture.
          if (index == transparent || !map || index >= map->ColorCount)
            continue;
          const GifColorType &c = map->Colors[index];
          // The value has no alpha bits, so put_pixel makes it opaque: 0x12, 0x34, 0x56 is stored
          // as 0xFF123456.
          canvas->put_pixel (cx, cy, (unsigned long) c.Red << 16 | c.Green << 8 | c.Blue);
        }
    }
}

// After frame I was shown: give its area back as its disposal says.
void
gif_dispose_frame (const GifFileType *gif, int i, TolvaImage *canvas, const TolvaImage *before)
{
  GraphicsControlBlock gcb;
  if (DGifSavedExtensionToGCB (const_cast<GifFileType *> (gif), i, &gcb) != GIF_OK)
    return;
  const GifImageDesc &desc = gif->SavedImages[i].ImageDesc;
  if (gcb.DisposalMode != DISPOSE_BACKGROUND && gcb.DisposalMode != DISPOSE_PREVIOUS)
    return;
  // The frame's area is clipped to the canvas: with a canvas 100 wide, a frame at Left 90 of Width
  // 20 clears or restores columns 90 to 99.
  for (int y = std::max (0, desc.Top); y < std::min (canvas->height (), desc.Top + desc.Height); y++)
    for (int x = std::max (0, desc.Left); x < std::min (canvas->width (), desc.Left + desc.Width);
         x++)
      canvas->row (y)[x] = gcb.DisposalMode == DISPOSE_PREVIOUS ? before->pixel (x, y) : 0;
}

} // namespace

bool
ns_load_image (struct frame *f, struct image *img, lisp_value file, lisp_value data)
{
  lisp_value index_value = image_spec_value (img->spec, QCindex);
  intmax_t index = FIXNUMP (index_value) ? XFIXNUM (index_value) : 0;

  image_bytes bytes;
  bool have = false;
  if (STRINGP (file))
    {
      int fd = -1;
      lisp_value found = image_find_image_fd (file, &fd);
      if (!NILP (found))
        {
          // Takes over the descriptor, so that it is closed whether or not the read succeeds.
          unique_fd owner (fd);
          have = slurp_file (fd, &bytes);
        }
    }
  else if (STRINGP (data))
    {
      have = bytes.assign (SSDATA (data), size_t (SBYTES (data)));
    }
  if (!have || !gif_library_available_p ())
    {
      image_error ("Unable to load image %s", img->spec);
      return false;
    }

  // BYTES and SRC are declared before the decoder and so are destroyed after it; keep that order,
  // as the decoder holds a pointer to SRC.
  gif_source src { reinterpret_cast<const unsigned char *> (bytes.data ()), bytes.size (), 0 };
  int err;
  std::unique_ptr<GifFileType, gif_closer> gif (DGifOpen (&src, gif_read, &err));
  // The order matters: the counts and sizes can be relied on only once the slurp has succeeded.
  if (!gif || DGifSlurp (gif.get ()) != GIF_OK || gif->ImageCount < 1 || gif->SWidth < 1
      || gif->SHeight < 1)
    {
      image_error ("Unable to load image %s", img->spec);
      return false;
    }
  // Frames count from 0, so an animation of 3 accepts indices up to 2.
  if (index >= gif->ImageCount)
    {
      image_error ("Unable to set index %d for image %s", index_value, img->spec);
      return false;
    }
  // The size is checked before the canvas is allocated, as it comes from the file.
  if (!check_image_size (f, gif->SWidth, gif->SHeight))
    {
      image_error (invalid_image_size_message);
      return false;
    }

  // Frames build on one another: draw each up to the one asked for,
  // disposing of each before the next.
  std::unique_ptr<TolvaImage> canvas (ns_image_for_XPM (gif->SWidth, gif->SHeight, 32));
  std::unique_ptr<TolvaImage> before;
  if (!canvas)
    {
      image_error ("Unable to load image %s", img->spec);
      return false;
    }
  // For index 2 this draws 0, disposes 0, draws 1, disposes 1, draws 2. The last frame is not
  // disposed of, since it is the one to show.
  for (int i = 0; i <= index; i++)
    {
      GraphicsControlBlock gcb;
      // The canvas is copied only for a frame that will be undone to its earlier state, and before
      // that frame is drawn; gif_dispose_frame reads the copy under the same disposal mode.
      bool restores = (i < index
                       && DGifSavedExtensionToGCB (gif.get (), i, &gcb) == GIF_OK
                       && gcb.DisposalMode == DISPOSE_PREVIOUS);
      if (restores)
        {
          before.reset (ns_image_for_XPM (gif->SWidth, gif->SHeight, 32));
          memcpy (before->row (0), canvas->row (0), canvas->size_in_bytes ());
        }
      gif_draw_frame (gif.get (), i, canvas.get ());
      if (i < index)
        gif_dispose_frame (gif.get (), i, canvas.get (), before.get ());
    }

  // An animation's metadata: its frame count, and the shown frame's
  // delay in seconds when it has one.
  img->metadata = Qnil;
  if (gif->ImageCount > 1)
    {
      img->metadata = list2 (Qcount, make_fixnum (gif->ImageCount));
      GraphicsControlBlock gcb;
      // GIF delays are in hundredths of a second: 3 frames with a delay of 7 give (delay 0.07
      // count 3).
      if (DGifSavedExtensionToGCB (gif.get (), int (index), &gcb) == GIF_OK
          && gcb.DelayTime > 0)
        img->metadata = Fcons (Qdelay, Fcons (make_float (gcb.DelayTime / 100.0),
                                              img->metadata));
    }
  img->width = canvas->width ();
  img->height = canvas->height ();
  // Ownership passes to IMG only here, after the last failure return; until then the unique_ptr
  // frees the canvas on every exit.
  img->pixmap = canvas.release ();
  return true;
}

bool
native_image_load (struct frame *f, struct image *img)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  if (STRINGP (file))
    file = image_find_image_file (file);
  return ns_load_image (f, img, file, image_spec_value (img->spec, QCdata));
}

void
syms_of_native_image (void)
{
  DEFSYM (Qnative_image, "native-image");
  DEFSYM (Qgif, "gif");
  DEFSYM (QCindex, ":index");
  DEFSYM (Qcount, "count");
  DEFSYM (Qdelay, "delay");
}
