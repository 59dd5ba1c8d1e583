// The PBM reader: the six portable any-map variants, plain (P1 to P3, text
// numbers) and raw (P4 to P6, bytes), bitmaps, grey maps and colour maps.

#include <string>

#include "images/image_loaders.h"
#include "images/native_image.h"
#include "portability/c_ctype.h"

namespace {

// The largest sample value the format allows.
constexpr int PBM_MAX_SAMPLE = 65535;

// A cursor over the data with the format's blanks and comments.
struct pbm_cursor
{
  const unsigned char *s, *end;

  // Skip blanks (space, tab to carriage return) and comments (a number
  // sign to the end of the line).
  void
  skip_blanks ()
  {
    while (s < end)
      {
        if (*s == '#')
          while (s < end && *s != '\n' && *s != '\r')
            s++;
        else if (*s == ' ' || ('\t' <= *s && *s <= '\r'))
          s++;
        else
          break;
      }
  }

  // The next decimal number, or -1 when there is none; saturates rather
  // than overflowing.
  int
  number ()
  {
    skip_blanks ();
    if (s == end || !c_isdigit (*s))
      return -1;
    int value = 0;
    for (; s < end && c_isdigit (*s); s++)
      value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (*s - '0');
    return value;
  }
};

// Sample values 0 ... MAX scaled to 8 bits as the high byte of
// truncate (sample * 65535.0 / max): one table for the whole image.
struct pbm_scale
{
  std::basic_string<unsigned char> table;

  explicit pbm_scale (int max)
  {
    table.resize (size_t (max) + 1);
    for (int v = 0; v <= max; v++)
      table[size_t (v)] = (unsigned char) (int (v * 65535.0 / max) >> 8);
  }
  // A sample above the maximum counts as the maximum.
  unsigned char operator() (int v) const
  {
    return table[size_t (std::min (v, int (table.size ()) - 1))];
  }
};

} // namespace

bool
pbm_load (struct frame *f, image *img)
{
  image_bytes contents;
  if (!image_source_bytes (img, &contents, "PBM"))
    return false;
  const auto *bytes = reinterpret_cast<const unsigned char *> (contents.data ());
  pbm_cursor c { bytes, bytes + contents.size () };

  if (contents.size () < 2 || c.s[0] != 'P' || c.s[1] < '1' || c.s[1] > '6')
    {
      image_error ("Not a PBM image: `%s'", img->spec);
      return false;
    }
  int kind = c.s[1] - '0';
  bool raw = kind >= 4;
  bool bitmap = kind == 1 || kind == 4;
  bool colour = kind == 3 || kind == 6;
  c.s += 2;

  int width = c.number ();
  int height = c.number ();
  int max = 1;
  if (!bitmap)
    {
      max = c.number ();
      if (max > PBM_MAX_SAMPLE)
        {
          image_error ("Unsupported maximum PBM color value");
          return false;
        }
      // A maximum of 0 would divide by zero: every sample is then the
      // maximum, as samples above it are.
      max = std::max (max, 1);
    }
  if (!check_image_size (f, width, height))
    {
      image_error (invalid_image_size_message);
      return false;
    }
  // One blank separates a raw header from the data.
  if (raw && c.s < c.end)
    c.s++;

  TolvaImage *pixels = ns_image_for_XPM (width, height, 0);
  if (!pixels)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }
  img->pixmap = pixels;
  img->width = width;
  img->height = height;

  if (bitmap)
    {
      unsigned long fg = img->key_foreground, bg = img->key_background;
      lisp_value spec_fg = image_spec_value (img->spec, QCforeground);
      if (STRINGP (spec_fg))
        fg = image_alloc_color (f, img, spec_fg, fg);
      lisp_value spec_bg = image_spec_value (img->spec, QCbackground);
      if (STRINGP (spec_bg))
        {
          bg = image_alloc_color (f, img, spec_bg, bg);
          img->background = bg;
          img->background_known = true;
        }
      uint32_t on = TolvaImage::opaque_if_no_alpha (fg);
      uint32_t off = TolvaImage::opaque_if_no_alpha (bg);
      if (raw && c.end - c.s < ptrdiff_t ((width + 7) / 8) * height)
        {
          image_clear_image (f, img);
          image_error ("Invalid image size in image `%s'", img->spec);
          return false;
        }
      for (int y = 0; y < height; y++)
        {
          uint32_t *row = pixels->row (y);
          if (raw)
            // Each row starts a fresh byte, most significant bit first.
            for (int x = 0; x < width; x++)
              row[x] = (c.s[x / 8] >> (7 - x % 8)) & 1 ? on : off;
          else
            for (int x = 0; x < width; x++)
              {
                c.skip_blanks ();
                row[x] = c.s < c.end && *c.s++ == '1' ? on : off;
              }
          if (raw)
            c.s += (width + 7) / 8;
        }
    }
  else
    {
      int channels = colour ? 3 : 1;
      int sample_bytes = max <= 255 ? 1 : 2;
      pbm_scale scale (max);
      if (raw && c.end - c.s < ptrdiff_t (width) * height * channels * sample_bytes)
        {
          image_clear_image (f, img);
          image_error ("Invalid image size in image `%s'", img->spec);
          return false;
        }
      for (int y = 0; y < height; y++)
        {
          uint32_t *row = pixels->row (y);
          if (raw && sample_bytes == 1)
            {
              // The common case, kept tight: 8-bit samples, which a
              // maximum of 255 leaves as they are.
              const unsigned char *s = c.s;
              if (colour && max == 255)
                for (int x = 0; x < width; x++, s += 3)
                  row[x] = 0xFF000000u | uint32_t (s[0]) << 16 | uint32_t (s[1]) << 8 | s[2];
              else if (colour)
                for (int x = 0; x < width; x++, s += 3)
                  row[x] = 0xFF000000u | uint32_t (scale (s[0])) << 16
                           | uint32_t (scale (s[1])) << 8 | scale (s[2]);
              else
                for (int x = 0; x < width; x++, s++)
                  row[x] = 0xFF000000u | 0x010101u * scale (s[0]);
              c.s = s;
              continue;
            }
          for (int x = 0; x < width; x++)
            {
              unsigned char rgb[3];
              for (int i = 0; i < channels; i++)
                {
                  int v;
                  if (raw)
                    {
                      v = c.s[0] << 8 | c.s[1];
                      c.s += 2;
                    }
                  else if ((v = c.number ()) < 0)
                    {
                      image_clear_image (f, img);
                      image_error ("Invalid pixel value in image `%s'", img->spec);
                      return false;
                    }
                  rgb[i] = scale (v);
                }
              if (!colour)
                rgb[1] = rgb[2] = rgb[0];
              row[x] = 0xFF000000u | uint32_t (rgb[0]) << 16 | uint32_t (rgb[1]) << 8 | rgb[2];
            }
        }
    }

  if (NILP (image_spec_value (img->spec, QCbackground)))
    image_background (img, pixels);
  return true;
}
