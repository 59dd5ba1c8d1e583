// The pixel holder of every image: one 0xAARRGGBB value a pixel, made
// blank, from XBM bits, or by the platform decoder (libgif), with the
// transform and smoothing flag that drawing reads.  It needs no display:
// loaders fill it in batch as well as on a window-system frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "images/image_memory.h"
#include "lisp_objects/lisp.h"

struct frame;
struct image;

class TolvaImage
{
public:
  // A blank canvas of WIDTH x HEIGHT pixels, all transparent black; null
  // when its memory cannot be had.
  static TolvaImage *make (int width, int height);
  TolvaImage (const TolvaImage &) = delete;
  TolvaImage &operator= (const TolvaImage &) = delete;

  // An image of XBM BITS: rows of (WIDTH + 7) / 8 bytes, the least
  // significant bit leftmost when REVERSE_BYTES, else the most.  Set bits
  // are FOREGROUND; clear bits BACKGROUND, or transparent when both
  // colours are 0.  Colours are 0xRRGGBB.
  static TolvaImage *from_xbm (const unsigned char *bits, int width, int height,
                               unsigned long foreground, unsigned long background,
                               bool reverse_bytes);

  int width () const { return width_; }
  int height () const { return height_; }

  // The pixel at X, Y as 0xAARRGGBB.
  uint32_t pixel (int x, int y) const { return pixels ()[index (x, y)]; }
  // Write PIXEL; a value below 0x1000000 is written opaque.
  void put_pixel (int x, int y, unsigned long pixel)
  {
    stamp_ = 0;
    pixels ()[index (x, y)] = opaque_if_no_alpha (pixel);
  }
  void set_alpha (int x, int y, int alpha)
  {
    stamp_ = 0;
    uint32_t &p = pixels ()[index (x, y)];
    p = (p & 0xFFFFFFu) | (uint32_t (alpha & 0xFF) << 24);
  }
  // Row Y, WIDTH values, for loaders that write whole rows.
  uint32_t *row (int y)
  {
    stamp_ = 0;
    return pixels () + ptrdiff_t (y) * width_;
  }
  // Row Y for reading.
  const uint32_t *row (int y) const { return pixels () + ptrdiff_t (y) * width_; }

  // A number that names the present pixels: it changes whenever they may
  // have, and no other image's pixels ever had it.  What is made from the
  // pixels is kept under it.
  uint64_t stamp () const;

  // What the screen draws these pixels as, made by the GUI on first use;
  // the image owns it and frees it with RELEASE when it goes.  Setting it
  // again frees the old one.
  void *drawn_form () const { return drawn_form_; }
  void set_drawn_form (void *form, void (*release) (void *));
  ~TolvaImage () { set_drawn_form (nullptr, nullptr); }

  // Bytes the pixels take.
  size_t size_in_bytes () const { return size_t (width_) * size_t (height_) * 4; }

  // The display transform, in row-vector form ([2][0], [2][1] the
  // translation), and whether scaled drawing interpolates.
  void set_transform (const double m[3][3]);
  const double (&transform () const)[3][3] { return transform_; }
  void set_smoothing (bool on) { smoothing_ = on; }
  bool smoothing () const { return smoothing_; }

  static uint32_t opaque_if_no_alpha (unsigned long pixel)
  {
    return pixel < 0x1000000 ? uint32_t (pixel) | 0xFF000000u : uint32_t (pixel);
  }

private:
  TolvaImage (int width, int height, image_memory memory)
    : width_ (width), height_ (height), memory_ (std::move (memory)) {}
  uint32_t *pixels () const { return static_cast<uint32_t *> (memory_.data ()); }
  ptrdiff_t index (int x, int y) const
  {
    eassert (0 <= x && x < width_ && 0 <= y && y < height_);
    return ptrdiff_t (y) * width_ + x;
  }

  int width_, height_;
  image_memory memory_;
  mutable uint64_t stamp_ = 0;  // 0: not named since the last change
  void *drawn_form_ = nullptr;
  void (*release_drawn_form_) (void *) = nullptr;
  double transform_[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  bool smoothing_ = false;
};

// ---- The native image functions the image subsystem calls ----

// Whether the platform decoder reads images of TYPE: `native-image'
// itself and `gif'.
bool ns_can_use_native_image_api (lisp_value type);
// Decode FILE (a file name, or nil) or DATA (a string, or nil) through the
// platform decoder into IMG: pixels, size and metadata, the frame chosen
// by the spec's `:index'.  Logs and answers false on failure.
bool ns_load_image (struct frame *f, struct image *img, lisp_value file, lisp_value data);

TolvaImage *ns_image_from_XBM (const unsigned char *bits, int width, int height,
                               unsigned long foreground, unsigned long background);
// A blank RGBA canvas, or null when the size cannot be allocated.
TolvaImage *ns_image_for_XPM (int width, int height, int depth);
inline int ns_image_width (const TolvaImage *img) { return img->width (); }
inline int ns_image_height (const TolvaImage *img) { return img->height (); }
inline void ns_image_set_transform (TolvaImage *img, const double m[3][3])
{
  img->set_transform (m);
}
inline void ns_image_set_smoothing (TolvaImage *img, bool on) { img->set_smoothing (on); }
inline unsigned long ns_get_pixel (const TolvaImage *img, int x, int y)
{
  return img->pixel (x, y);
}
inline void ns_put_pixel (TolvaImage *img, int x, int y, unsigned long argb)
{
  img->put_pixel (x, y, argb);
}
inline void ns_set_alpha (TolvaImage *img, int x, int y, int alpha)
{
  img->set_alpha (x, y, alpha);
}
inline size_t ns_image_size_in_bytes (const TolvaImage *img) { return img->size_in_bytes (); }
// Free an image object made by the functions above.
void ns_release_object (TolvaImage *img);

// Called from start-up.
void syms_of_native_image (void);
