// The PBM reader: the six portable any-map variants, plain (P1 to P3, text
// numbers) and raw (P4 to P6, bytes), bitmaps, grey maps and colour maps.
//
// A file is read a block at a time and decoded in one pass straight into
// the pixel holder: a large image is never held twice, and the block stays
// in the cache while it is decoded.  `:data' is decoded in place.

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#if defined __x86_64__ || defined __i386__
#include <tmmintrin.h>
#endif

#include "images/image_loaders.h"
#include "images/native_image.h"
#include "os_services/sysdep_io.h"
#include "portability/c_ctype.h"
#include "portability/cpu_features.h"
#include "portability/unique_fd.h"

namespace {

// The largest sample value the format allows.
constexpr int PBM_MAX_SAMPLE = 65535;

// Bytes read from a file at a time: large enough that the calls cost
// nothing beside the decoding, small enough to stay in a core's cache.
constexpr size_t PBM_BLOCK_SIZE = size_t (128) << 10;

// ---- The input ----

// The image's bytes, a block at a time: from an open file, or the spec's
// `:data' string in one block.  [p, end) are the bytes not yet consumed.
class pbm_input
{
public:
  // The file open on FD, called NAME in messages.
  pbm_input (int fd, lisp_value name)
    : name_ (name), fd_ (fd), block_ (new (std::nothrow) unsigned char[PBM_BLOCK_SIZE])
  {
  }
  // The bytes of the string DATA.
  explicit pbm_input (lisp_value data) : data_ (data) { rebase (); }

  // Whether the block for a file could be had.
  bool usable () const { return fd_ < 0 || block_; }

  // At least N (at most 8) bytes unread, reading more when the block
  // holds fewer; false when the input ends (or cannot be read) first.
  bool
  fill (size_t n)
  {
    eassert (n <= 8);
    return size_t (end - p) >= n || refill (n);
  }
  size_t available () const { return size_t (end - p); }

  // The next byte without consuming it, or -1 at the end.
  int peek () { return p < end || refill (1) ? *p : -1; }

  // Skip blanks (space, tab to carriage return) and comments (a number
  // sign to the end of the line).
  void
  skip_blanks ()
  {
    for (int c; (c = peek ()) >= 0;)
      if (c == '#')
        while ((c = peek ()) >= 0 && c != '\n' && c != '\r')
          p++;
      else if (c == ' ' || ('\t' <= c && c <= '\r'))
        p++;
      else
        break;
  }

  // The next decimal number after blanks and comments, or -1 when there
  // is none; saturates rather than overflowing.
  int
  number ()
  {
    skip_blanks ();
    int c = peek ();
    if (c < 0 || !c_isdigit (c))
      return -1;
    int value = 0;
    for (; c >= 0 && c_isdigit (c); p++, c = peek ())
      value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (c - '0');
    return value;
  }

  // After a call that may run Lisp or collect: the string's bytes may
  // have moved (or changed length), so point into them again.
  void
  rebase ()
  {
    if (fd_ >= 0)
      return;
    ptrdiff_t offset = p - base_;
    base_ = SDATA (data_);
    end = base_ + SBYTES (data_);
    p = base_ + std::min (offset, SBYTES (data_));
  }

  // Whether reading the file failed (rather than it ending).
  bool read_failed () const { return read_failed_; }
  lisp_value name () const { return name_; }

  const unsigned char *p = nullptr, *end = nullptr;

private:
  bool
  refill (size_t n)
  {
    if (fd_ < 0 || read_failed_)
      return false;
    // Keep the few bytes left over: a sample or pixel may straddle blocks.
    size_t have = available ();
    memmove (block_.get (), p, have);
    p = block_.get ();
    end = p + have;
    while (have < n)
      {
        ptrdiff_t got = tolva_read (fd_, block_.get () + have, PBM_BLOCK_SIZE - have);
        if (got <= 0)
          {
            read_failed_ = got < 0;
            return false;
          }
        have += size_t (got);
        end = p + have;
      }
    return true;
  }

  lisp_value name_ = Qnil, data_ = Qnil;
  int fd_ = -1;
  std::unique_ptr<unsigned char[]> block_;
  const unsigned char *base_ = nullptr;
  bool read_failed_ = false;
};

// ---- Samples ----

// Sample values scaled to 8 bits as the high byte of
// truncate (sample * 65535.0 / max): one table for the whole image, with
// an entry for every value a raw sample of SAMPLE_BYTES can hold, those
// above the maximum counting as the maximum.
struct pbm_scale
{
  std::unique_ptr<unsigned char[]> table;
  int max;

  pbm_scale (int max, int sample_bytes)
    : table (new unsigned char[sample_bytes == 1 ? 256 : 65536]), max (max)
  {
    int top = sample_bytes == 1 ? 255 : 65535;
    for (int v = 0; v <= top; v++)
      table[size_t (v)] = (unsigned char) (int (std::min (v, max) * 65535.0 / max) >> 8);
  }
  // A raw sample, any value its bytes can hold.
  unsigned char operator[] (unsigned v) const { return table[v]; }
  // A plain sample, any non-negative int.
  unsigned char scaled (int v) const { return table[size_t (std::min (v, max))]; }
};

inline uint32_t
pbm_pixel (uint32_t r, uint32_t g, uint32_t b)
{
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// 8-bit RGB triples at S into the N pixels at OUT, opaque.
void
pbm_rgb8_scalar (const unsigned char *s, uint32_t *out, size_t n)
{
  for (size_t i = 0; i < n; i++, s += 3)
    out[i] = pbm_pixel (s[0], s[1], s[2]);
}

#if defined __x86_64__ || defined __i386__
// The same, four pixels a step: twelve bytes spread over four lanes,
// reversed into 0xRRGGBB, alpha added.  A step loads 16 bytes, so the
// last pixel or two go the scalar way.
__attribute__ ((target ("ssse3"))) void
pbm_rgb8_ssse3 (const unsigned char *s, uint32_t *out, size_t n)
{
  const __m128i spread = _mm_setr_epi8 (2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i alpha = _mm_set1_epi32 (int (0xFF000000u));
  size_t i = 0;
  for (; i + 6 <= n; i += 4, s += 12)
    {
      __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (s));
      _mm_storeu_si128 (reinterpret_cast<__m128i *> (out + i),
                        _mm_or_si128 (_mm_shuffle_epi8 (v, spread), alpha));
    }
  pbm_rgb8_scalar (s, out + i, n - i);
}

#endif

// The fastest of the above that the processor runs.
void
pbm_rgb8 (const unsigned char *s, uint32_t *out, size_t n)
{
#if defined __x86_64__ || defined __i386__
  static const bool ssse3 = cpu_has_ssse3 ();
  if (ssse3)
    return pbm_rgb8_ssse3 (s, out, n);
#endif
  pbm_rgb8_scalar (s, out, n);
}

// Decode raw samples into the pixels [OUT, OUT_END), each taking STEP
// bytes of input, DECODE_RUN (s, out, n) making the N pixels at OUT of
// the bytes at S.  False when the input ends first.
template <size_t STEP, typename DecodeRun>
bool
pbm_decode_raw_runs (pbm_input &in, uint32_t *out, uint32_t *out_end, DecodeRun decode_run)
{
  while (out < out_end)
    {
      if (!in.fill (STEP))
        return false;
      size_t n = std::min (in.available () / STEP, size_t (out_end - out));
      decode_run (in.p, out, n);
      in.p += n * STEP;
      out += n;
    }
  return true;
}

// The same with DECODE (s) making one pixel of the bytes at S.
// DECODE_RUN (s, out, n) may instead decode a run of N pixels at a time.
template <size_t STEP, typename Decode>
bool
pbm_decode_raw (pbm_input &in, uint32_t *out, uint32_t *out_end, Decode decode)
{
  return pbm_decode_raw_runs<STEP> (in, out, out_end,
                                    [&] (const unsigned char *s, uint32_t *o, size_t n) {
                                      for (size_t i = 0; i < n; i++, s += STEP)
                                        o[i] = decode (s);
                                    });
}

// Raw P4 bits into the rows of PIXELS, each row starting a fresh byte,
// most significant bit first: 1 is ON, 0 OFF.  False when the input ends
// first.
bool
pbm_decode_raw_bits (pbm_input &in, TolvaImage *pixels, uint32_t on, uint32_t off)
{
  int width = pixels->width ();
  for (int y = 0; y < pixels->height (); y++)
    {
      uint32_t *out = pixels->row (y);
      for (int x = 0; x < width;)
        {
          if (!in.fill (1))
            return false;
          // Whole bytes of this row that the block holds.
          size_t bytes = std::min (in.available (), size_t (width - x + 7) / 8);
          for (size_t i = 0; i < bytes; i++)
            {
              unsigned bits = in.p[i];
              int n = std::min (8, width - x);
              for (int b = 0; b < n; b++, bits <<= 1)
                out[x + b] = bits & 0x80 ? on : off;
              x += n;
            }
          in.p += bytes;
        }
    }
  return true;
}

// Clear IMG after its data failed to decode and log why: a read error,
// else PROBLEM about the spec.  Always false.
bool
pbm_fail (struct frame *f, image *img, const pbm_input &in, const char *problem)
{
  image_clear_image (f, img);
  if (in.read_failed ())
    image_error ("Error loading %s image `%s'", build_string ("PBM"), in.name ());
  else
    image_error (problem, img->spec);
  return false;
}

} // namespace

bool
pbm_load (struct frame *f, image *img)
{
  lisp_value file = image_spec_value (img->spec, QCfile);
  unique_fd fd;
  std::unique_ptr<pbm_input> input;
  if (STRINGP (file))
    {
      int opened;
      lisp_value found = image_open_file (file, &opened);
      if (NILP (found))
        return false;
      fd.reset (opened);
      input = std::make_unique<pbm_input> (fd.get (), found);
      if (!input->usable ())
        {
          image_error ("Error loading %s image `%s'", build_string ("PBM"), found);
          return false;
        }
    }
  else
    {
      lisp_value data = image_spec_value (img->spec, QCdata);
      if (!STRINGP (data))
        {
          image_error ("Invalid image data `%s'", data);
          return false;
        }
      input = std::make_unique<pbm_input> (data);
    }
  pbm_input &in = *input;

  if (!in.fill (2) || in.p[0] != 'P' || in.p[1] < '1' || in.p[1] > '6')
    {
      image_error ("Not a PBM image: `%s'", img->spec);
      return false;
    }
  int kind = in.p[1] - '0';
  bool raw = kind >= 4;
  bool bitmap = kind == 1 || kind == 4;
  bool colour = kind == 3 || kind == 6;
  in.p += 2;

  int width = in.number ();
  int height = in.number ();
  int max = 1;
  if (!bitmap)
    {
      max = in.number ();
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
  if (raw && in.fill (1))
    in.p++;

  TolvaImage *pixels = ns_image_for_XPM (width, height, 0);
  if (!pixels)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }
  img->pixmap = pixels;
  img->width = width;
  img->height = height;

  bool complete = true;
  if (bitmap)
    {
      unsigned long fg, bg;
      image_spec_colors (f, img, &fg, &bg, true);
      // Looking colours up may have moved the `:data' string.
      in.rebase ();
      uint32_t on = TolvaImage::opaque_if_no_alpha (fg);
      uint32_t off = TolvaImage::opaque_if_no_alpha (bg);
      if (raw)
        complete = pbm_decode_raw_bits (in, pixels, on, off);
      else
        // Anything but the digit 1 is background, the end of the data too.
        for (uint32_t *out = pixels->row (0), *out_end = out + ptrdiff_t (width) * height;
             out < out_end; out++)
          {
            in.skip_blanks ();
            int c = in.peek ();
            if (c >= 0)
              in.p++;
            *out = c == '1' ? on : off;
          }
    }
  else
    {
      // Rows follow one another in the pixel holder: the samples fill it
      // from start to end.
      uint32_t *out = pixels->row (0), *out_end = out + ptrdiff_t (width) * height;
      int sample_bytes = max <= 255 ? 1 : 2;
      pbm_scale scale (max, sample_bytes);
      auto two = [] (const unsigned char *s) { return unsigned (s[0]) << 8 | s[1]; };
      if (raw && sample_bytes == 1 && max == 255)
        // The common case, kept tight: a maximum of 255 leaves samples as
        // they are.
        complete = colour ? pbm_decode_raw_runs<3> (in, out, out_end, pbm_rgb8)
                          : pbm_decode_raw<1> (in, out, out_end, [] (const unsigned char *s) {
                              return pbm_pixel (s[0], s[0], s[0]);
                            });
      else if (raw && sample_bytes == 1)
        complete = colour ? pbm_decode_raw<3> (in, out, out_end, [&] (const unsigned char *s) {
          return pbm_pixel (scale[s[0]], scale[s[1]], scale[s[2]]);
        })
                          : pbm_decode_raw<1> (in, out, out_end, [&] (const unsigned char *s) {
                              return pbm_pixel (scale[s[0]], scale[s[0]], scale[s[0]]);
                            });
      else if (raw)
        complete = colour ? pbm_decode_raw<6> (in, out, out_end, [&] (const unsigned char *s) {
          return pbm_pixel (scale[two (s)], scale[two (s + 2)], scale[two (s + 4)]);
        })
                          : pbm_decode_raw<2> (in, out, out_end, [&] (const unsigned char *s) {
                              unsigned grey = scale[two (s)];
                              return pbm_pixel (grey, grey, grey);
                            });
      else
        for (; out < out_end; out++)
          {
            int rgb[3];
            for (int i = 0; i < (colour ? 3 : 1); i++)
              if ((rgb[i] = in.number ()) < 0)
                return pbm_fail (f, img, in, "Invalid pixel value in image `%s'");
            if (!colour)
              rgb[1] = rgb[2] = rgb[0];
            *out = pbm_pixel (scale.scaled (rgb[0]), scale.scaled (rgb[1]), scale.scaled (rgb[2]));
          }
    }

  if (!complete || in.read_failed ())
    return pbm_fail (f, img, in, "Invalid image size in image `%s'");
  if (NILP (image_spec_value (img->spec, QCbackground)))
    image_background (img, pixels);
  return true;
}
