// After a loader: the mask step (`:heuristic-mask', `:mask'), the
// conversion step (`:conversion') and the size and transform step
// (`:width', `:height', `:max-width', `:max-height', `:scale',
// `image-scaling-factor', `:rotation', `:flip', `:transform-smoothing'),
// in that order, and `image-transforms-p'.

#include "images/image_geometry.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "faces_fonts/xfaces.h"
#include "frames_windows/frame.h"
#include "images/image.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_objects/arith.h"
#include "terminals/terminal.h"

namespace {

// ---- Masks ----

// Drop IMG's separate mask.
void
release_mask (struct frame *f, image *img)
{
  if (img->mask)
    {
      image_free_pixmap (f, img->mask);
      img->mask = nullptr;
      img->transparency_known = false;
    }
}

// A list of exactly three non-negative integers: a colour R G B.
bool
rgb_list_p (lisp_value how, long rgb[3])
{
  for (int i = 0; i < 3; i++, how = XCDR (how))
    {
      if (!CONSP (how) || !FIXNATP (XCAR (how)))
        return false;
      rgb[i] = long (XFIXNUM (XCAR (how)) % 65536);
    }
  return NILP (how);
}

// Make the pixels of IMG that have its background colour transparent:
// the colour HOW names as a list (R G B) of 16-bit channels, else the
// most frequent corner colour.
void
image_build_heuristic_mask (struct frame *f, image *img, lisp_value how)
{
  release_mask (f, img);
  TolvaImage *pixels = img->pixmap;
  long rgb[3];
  uint32_t background;
  if (rgb_list_p (how, rgb))
    {
      char name[sizeof "#ffffffffffff"];
      snprintf (name, sizeof name, "#%04lx%04lx%04lx", rgb[0], rgb[1], rgb[2]);
      unsigned long pixel = image_alloc_color (f, img, build_string (name), 0);
      background = TolvaImage::opaque_if_no_alpha (pixel);
    }
  else
    background = uint32_t (four_corners_best (pixels, img->corners, pixels->width (),
                                              pixels->height ()));
  for (int y = 0; y < pixels->height (); y++)
    {
      uint32_t *row = pixels->row (y);
      for (int x = 0; x < pixels->width (); x++)
        if (row[x] == background)
          row[x] &= 0xFFFFFFu;
    }
}

void
apply_mask (struct frame *f, image *img)
{
  lisp_value heuristic = image_spec_value (img->spec, QCheuristic_mask);
  if (!NILP (heuristic))
    {
      image_build_heuristic_mask (f, img, heuristic);
      return;
    }
  bool found;
  lisp_value mask = image_spec_value (img->spec, QCmask, &found);
  if (EQ (mask, Qheuristic))
    image_build_heuristic_mask (f, img, Qt);
  else if (CONSP (mask) && EQ (XCAR (mask), Qheuristic))
    image_build_heuristic_mask (f, img,
                                CONSP (XCDR (mask)) ? XCAR (XCDR (mask)) : XCDR (mask));
  else if (found && NILP (mask))
    release_mask (f, img);
}

// ---- Conversions ----

// One pixel with 16-bit channels (an 8-bit channel c is c * 257).
struct image_color
{
  unsigned long pixel;
  unsigned short red, green, blue;
};

constexpr int laplace_matrix[9] = { 1, 0, 0, 0, 0, 0, 0, 0, -1 };
constexpr int emboss_matrix[9] = { 2, -1, 0, -1, 0, 1, 0, 1, -2 };

std::vector<image_color>
image_to_tolva_colors (const TolvaImage *pixels)
{
  std::vector<image_color> colors (size_t (pixels->width ()) * size_t (pixels->height ()));
  image_color *c = colors.data ();
  for (int y = 0; y < pixels->height (); y++)
    for (int x = 0; x < pixels->width (); x++, c++)
      {
        uint32_t p = pixels->pixel (x, y);
        c->pixel = p;
        c->red = (unsigned short) (((p >> 16) & 0xFF) * 257);
        c->green = (unsigned short) (((p >> 8) & 0xFF) * 257);
        c->blue = (unsigned short) ((p & 0xFF) * 257);
      }
  return colors;
}

// Replace IMG's pixels by COLORS, opaque: a conversion does not carry
// alpha over.  The mask stays as it was.
void
image_from_tolva_colors (struct frame *f, image *img, const std::vector<image_color> &colors)
{
  int width = img->pixmap->width (), height = img->pixmap->height ();
  image_free_pixmap (f, img->pixmap);
  img->pixmap = nullptr;
  img->background_known = false;
  img->colors.clear ();
  TolvaImage *pixels = ns_image_for_XPM (width, height, 32);
  if (!pixels)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return;
    }
  const image_color *c = colors.data ();
  for (int y = 0; y < height; y++)
    {
      uint32_t *row = pixels->row (y);
      for (int x = 0; x < width; x++, c++)
        row[x] = (0xFF000000u | uint32_t (c->red >> 8) << 16 | uint32_t (c->green >> 8) << 8
                  | uint32_t (c->blue >> 8));
    }
  img->pixmap = pixels;
}

// Grey out: intensities between 30000 and 50535.
void
image_disable (struct frame *f, image *img)
{
  std::vector<image_color> colors = image_to_tolva_colors (img->pixmap);
  for (image_color &c : colors)
    {
      long i = (2L * c.red + 3L * c.green + c.blue) / 6;
      auto grey = (unsigned short) (20535 * i / 65535 + 30000);
      c.red = c.green = c.blue = grey;
    }
  image_from_tolva_colors (f, img, colors);
}

// Convolve IMG's pixels with the 3x3 matrix M (rows top to bottom) and
// turn them grey, each channel shifted by ADJUST; the border becomes
// middle grey.
void
image_detect_edges (struct frame *f, image *img, const int m[9], int adjust)
{
  int width = img->pixmap->width (), height = img->pixmap->height ();
  std::vector<image_color> in = image_to_tolva_colors (img->pixmap);
  std::vector<image_color> out (in.size ());
  long sum = 0;
  for (int i = 0; i < 9; i++)
    sum += std::labs (long (m[i]));
  // A matrix of zeros would divide by zero: its sums are taken as they are.
  long divisor = sum ? sum : 1;

  auto at = [width] (std::vector<image_color> &v, int x, int y) -> image_color & {
    return v[size_t (y) * size_t (width) + size_t (x)];
  };
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      {
        image_color &o = at (out, x, y);
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
          {
            o.red = o.green = o.blue = 32767;
            continue;
          }
        long r = 0, g = 0, b = 0;
        for (int dy = -1, i = 0; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++, i++)
            if (m[i])
              {
                const image_color &c = at (in, x + dx, y + dy);
                r += long (m[i]) * c.red;
                g += long (m[i]) * c.green;
                b += long (m[i]) * c.blue;
              }
        auto channel = [&] (long s) { return (unsigned long) (s / divisor + adjust) & 0xFFFF; };
        unsigned long grey = (2 * channel (r) + 3 * channel (g) + channel (b)) / 6;
        o.red = o.green = o.blue = (unsigned short) grey;
      }
  image_from_tolva_colors (f, img, out);
}

// `(edge-detection :matrix MATRIX :color-adjustment ADJUST)': nine numbers
// from the list or vector MATRIX, else nothing.
void
image_edge_detection (struct frame *f, image *img, lisp_value matrix, lisp_value adjust)
{
  int m[9];
  int n = 0;
  auto take = [&] (lisp_value v) {
    if (!NUMBERP (v))
      return false;
    m[n++] = FIXNUMP (v) ? int (XFIXNUM (v)) : int (std::trunc (extract_float (v)));
    return n < 9;
  };
  if (CONSP (matrix))
    for (lisp_value tail = matrix; CONSP (tail) && take (XCAR (tail)); tail = XCDR (tail))
      ;
  else if (VECTORP (matrix) && ASIZE (matrix) >= 9)
    for (ptrdiff_t i = 0; i < 9 && take (AREF (matrix, i)); i++)
      ;
  if (n != 9)
    return;
  int a;
  if (NILP (adjust))
    a = 32767;
  else if (FIXNUMP (adjust))
    a = int (XFIXNUM (adjust));
  else if (FLOATP (adjust))
    a = int (std::trunc (XFLOAT_DATA (adjust)));
  else
    return;
  image_detect_edges (f, img, m, a);
}

void
apply_conversion (struct frame *f, image *img)
{
  lisp_value how = image_spec_value (img->spec, QCconversion);
  if (EQ (how, Qdisabled))
    // The pixels are 24-bit colour whatever the display shows them on.
    image_disable (f, img);
  else if (EQ (how, Qlaplace))
    image_detect_edges (f, img, laplace_matrix, 45000);
  else if (EQ (how, Qemboss))
    image_detect_edges (f, img, emboss_matrix, 32767);
  else if (CONSP (how) && EQ (XCAR (how), Qedge_detection))
    {
      lisp_value plist = Fcons (Qimage, XCDR (how));
      image_edge_detection (f, img, image_spec_value (plist, QCmatrix),
                            image_spec_value (plist, QCcolor_adjustment));
    }
}

// ---- Size ----

constexpr double LARGEST = INT_MAX;

// The ceiling of V, or INT_MAX when it is not below it (or not a number).
int
scaled_dimension (double v)
{
  return v < LARGEST ? int (std::ceil (v)) : INT_MAX;
}

// A size request of IMG in pixels, or -1 when SYMBOL is absent or unusable.
int
image_get_dimension (const image *img, lisp_value symbol)
{
  lisp_value value = image_spec_value (img->spec, symbol);
  if (FIXNATP (value))
    return XFIXNUM (value) < INT_MAX ? int (XFIXNUM (value)) : INT_MAX;
  if (BIGNUMP (value) && !NILP (Fnatnump (value)))
    return INT_MAX;
  if (CONSP (value) && NUMBERP (XCAR (value)))
    {
      double n = extract_float (XCAR (value));
      lisp_value unit = XCDR (value);
      double size = (EQ (unit, Qem) ? img->key_font_size
                     : EQ (unit, Qch) ? img->key_font_height
                     : EQ (unit, Qcw) ? img->key_font_width : -1);
      if (size >= 0)
        return scaled_dimension (n * size);
    }
  return -1;
}

// `image-scaling-factor''s `auto': the frame's column width over 10.
double
auto_scale (struct frame *f, image *img)
{
  if (NILP (Fmemq (Qauto, img->dependencies)))
    img->dependencies = Fcons (Qauto, img->dependencies);
  return f->column_width > 10 ? double (float (f->column_width) / 10.0f) : 1.0;
}

double
image_scale (struct frame *f, image *img)
{
  lisp_value scale = image_spec_value (img->spec, QCscale);
  if (EQ (scale, Qdefault))
    {
      if (NUMBERP (Vimage_scaling_factor))
        return extract_float (Vimage_scaling_factor);
      if (!EQ (Vimage_scaling_factor, Qauto))
        image_error ("Invalid `image-scaling-factor': %s", Vimage_scaling_factor);
      return auto_scale (f, img);
    }
  if (NUMBERP (scale))
    {
      double s = extract_float (scale);
      return s < 0 ? 1 : s;
    }
  return 1;
}

// N * NUM / DEN scaled, INT_MAX when DEN is 0.
int
proportional (double n, double num, double den)
{
  return den == 0 ? INT_MAX : scaled_dimension (n * num / den);
}

} // namespace

void
compute_image_size (struct frame *f, image *img, double loaded_width, double loaded_height,
                    int *d_width, int *d_height)
{
  double scale = image_scale (f, img);
  int width = image_get_dimension (img, QCwidth);
  int height = image_get_dimension (img, QCheight);
  int max_width = -1, max_height = -1;
  if (width >= 0)
    width = scaled_dimension (width * scale);
  else
    max_width = image_get_dimension (img, QCmax_width);
  if (height >= 0)
    height = scaled_dimension (height * scale);
  else
    max_height = image_get_dimension (img, QCmax_height);

  if (width >= 0 && height < 0)
    height = proportional (width, loaded_height, loaded_width);
  else if (height >= 0 && width < 0)
    width = proportional (height, loaded_width, loaded_height);
  else if (width < 0 && height < 0)
    {
      width = scaled_dimension (std::trunc (loaded_width) * scale);
      height = scaled_dimension (std::trunc (loaded_height) * scale);
    }

  if (max_width >= 0 && max_width < width)
    {
      width = max_width;
      height = proportional (max_width, loaded_height, loaded_width);
    }
  if (max_height >= 0 && max_height < height)
    {
      height = max_height;
      width = proportional (max_height, loaded_width, loaded_height);
    }
  *d_width = width;
  *d_height = height;
}

void
image_apply_mask_and_conversion (struct frame *f, image *img)
{
  if (!img->pixmap)
    return;
  apply_mask (f, img);
  if (img->pixmap)
    apply_conversion (f, img);
}

namespace {

using matrix3 = double[3][3];

void
multiply (const matrix3 &a, const matrix3 &b, matrix3 &out)
{
  matrix3 r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out[i][j] = r[i][j];
}

} // namespace

void
image_apply_size_and_transform (struct frame *f, image *img)
{
  // The loaded size: the pixels', or what the loader set.
  int loaded_width = img->pixmap ? img->pixmap->width () : img->width;
  int loaded_height = img->pixmap ? img->pixmap->height () : img->height;
  int width, height;
  if (EQ (builtin_lisp_symbol (img->type->symbol), Qsvg))
    // The loader rendered at the displayed size already.
    width = loaded_width, height = loaded_height;
  else
    compute_image_size (f, img, loaded_width, loaded_height, &width, &height);

  bool found;
  lisp_value rotation_value = image_spec_value (img->spec, QCrotation, &found);
  double rotation = 0;
  if (found && !NUMBERP (rotation_value))
    image_error ("Invalid image `:rotation' parameter");
  else if (found)
    rotation = extract_float (rotation_value);
  rotation = std::fmod (rotation, 360.0);
  if (rotation < 0)
    rotation += 360;
  bool flip = !NILP (image_spec_value (img->spec, QCflip));
  bool smoothing = (!NILP (image_spec_value (img->spec, QCtransform_smoothing))
                    || width < loaded_width || height < loaded_height);

  matrix3 m = { { loaded_width ? double (width) / loaded_width : 1, 0, 0 },
                { 0, loaded_height ? double (height) / loaded_height : 1, 0 },
                { 0, 0, 1 } };
  int final_width = width, final_height = height;
  bool quarter_turn = rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
  if (!quarter_turn)
    image_error ("No native support for rotation by %g degrees", make_float (rotation));
  else if (rotation != 0 || flip)
    {
      double c = 1, s = 0;
      if (rotation == 90)
        c = 0, s = 1;
      else if (rotation == 180)
        c = -1, s = 0;
      else if (rotation == 270)
        c = 0, s = -1;
      if (rotation == 90 || rotation == 270)
        final_width = height, final_height = width;
      matrix3 t1 = { { 1, 0, 0 }, { 0, 1, 0 }, { -width / 2.0, -height / 2.0, 1 } };
      matrix3 r = { { c, s, 0 }, { -s, c, 0 }, { 0, 0, 1 } };
      matrix3 t2 = { { flip ? -1.0 : 1.0, 0, 0 }, { 0, 1, 0 },
                     { final_width / 2.0, final_height / 2.0, 1 } };
      multiply (m, t1, m);
      multiply (m, r, m);
      multiply (m, t2, m);
    }
  img->width = final_width;
  img->height = final_height;
  if (img->pixmap)
    {
      ns_image_set_transform (img->pixmap, m);
      ns_image_set_smoothing (img->pixmap, smoothing);
    }
}

bool
image_background_transparent (image *img, const TolvaImage *mask)
{
  if (!img->transparency_known)
    {
      if (!mask)
        mask = img->mask;
      img->background_transparent
        = mask && four_corners_best (mask, img->corners, mask->width (), mask->height ()) == 0;
      img->transparency_known = true;
    }
  return img->background_transparent;
}

DEFUN ("image-transforms-p", Fimage_transforms_p, Simage_transforms_p, 0, 1, 0,
       doc: /* Test whether FRAME supports image transformation.
Return list of capabilities if FRAME supports native transforms, nil otherwise.
FRAME defaults to the selected frame.
The list of capabilities can include one or more of the following:

 - the symbol `scale' if FRAME supports image scaling
 - the symbol `rotate90' if FRAME supports image rotation only by angles
    that are integral multiples of 90 degrees.  */)
(lisp_value frame)
{
  struct frame *f = decode_live_frame (frame);
  return f->output_method == output_ns ? list2 (Qscale, Qrotate90) : Qnil;
}

void
syms_of_image_geometry (void)
{
  DEFSYM (QCheuristic_mask, ":heuristic-mask");
  DEFSYM (QCmask, ":mask");
  DEFSYM (Qheuristic, "heuristic");
  DEFSYM (QCconversion, ":conversion");
  DEFSYM (Qdisabled, "disabled");
  DEFSYM (Qlaplace, "laplace");
  DEFSYM (Qemboss, "emboss");
  DEFSYM (Qedge_detection, "edge-detection");
  DEFSYM (QCmatrix, ":matrix");
  DEFSYM (QCcolor_adjustment, ":color-adjustment");
  DEFSYM (QCscale, ":scale");
  DEFSYM (Qdefault, "default");
  DEFSYM (QCmax_width, ":max-width");
  DEFSYM (QCmax_height, ":max-height");
  DEFSYM (QCrotation, ":rotation");
  DEFSYM (QCflip, ":flip");
  DEFSYM (QCtransform_smoothing, ":transform-smoothing");
  DEFSYM (Qem, "em");
  DEFSYM (Qch, "ch");
  DEFSYM (Qcw, "cw");
  DEFSYM (Qscale, "scale");
  DEFSYM (Qrotate90, "rotate90");

  defsubr (&Simage_transforms_p);
}
