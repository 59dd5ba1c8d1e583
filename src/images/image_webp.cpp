// The WebP loader, on libwebp: still images decoded whole, animations
// through the demultiplexer's animation decoder, which stays open in the
// animation cache so that asking for the next frame decodes just that
// frame, and reads no file while the file is the one it read.
// Transparent pixels are composited onto the background.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "faces_fonts/xfaces.h"
#include "images/image.h"
#include "images/image_libraries.h"
#include "images/image_loaders.h"
#include "images/native_image.h"

namespace {

void
webp_destroy (void *decoder)
{
  WebPAnimDecoderDelete (static_cast<WebPAnimDecoder *> (decoder));
}

// Whether E is an animation's kept decoder whose next frame is INDEX.
bool
webp_decoder_continues (const anim_cache_entry *e, int index)
{
  return e && e->decoder && index == e->frame_index + 1;
}

// The RGBA canvas of frame INDEX of the animation of IMG and its duration
// in milliseconds in *DELAY; null when it cannot be decoded.  The next
// frame comes from the decoder the animation cache keeps; any other
// decodes from the first the BYTES read from SOURCE, which the cache then
// keeps.
const uint8_t *
webp_animation_frame (image *img, image_bytes *bytes, const file_identity &source, int index,
                      int *delay, anim_cache_entry **entry)
{
  anim_cache_entry *e = anim_get_animation_cache (XCDR (img->spec));
  *entry = e;
  uint8_t *frame = nullptr;
  int timestamp = 0;
  if (webp_decoder_continues (e, index))
    {
      auto *decoder = static_cast<WebPAnimDecoder *> (e->decoder);
      if (!WebPAnimDecoderHasMoreFrames (decoder)
          || !WebPAnimDecoderGetNext (decoder, &frame, &timestamp))
        return nullptr;
      e->frame_index = index;
      *delay = timestamp - e->timestamp;
      e->timestamp = timestamp;
      return frame;
    }

  // Anything but the next frame decodes from the first.
  if (e->decoder)
    e->destroy (e->decoder);
  e->decoder = nullptr;
  e->data_copy = std::move (*bytes);
  e->byte_size = e->data_copy.size ();
  e->source = source;
  WebPData data { reinterpret_cast<const uint8_t *> (e->data_copy.data ()),
                  e->data_copy.size () };
  WebPDemuxer *demux = WebPDemux (&data);
  if (!demux)
    return nullptr;
  e->canvas_width = int (WebPDemuxGetI (demux, WEBP_FF_CANVAS_WIDTH));
  e->canvas_height = int (WebPDemuxGetI (demux, WEBP_FF_CANVAS_HEIGHT));
  e->frame_count = int (WebPDemuxGetI (demux, WEBP_FF_FRAME_COUNT));
  WebPDemuxDelete (demux);

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit (&options))
    return nullptr;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  auto *decoder = WebPAnimDecoderNew (&data, &options);
  if (!decoder)
    return nullptr;
  e->decoder = decoder;
  e->destroy = webp_destroy;
  e->frame_index = index;
  int previous = 0;
  for (int i = 0; i <= index && WebPAnimDecoderHasMoreFrames (decoder); i++)
    {
      if (!WebPAnimDecoderGetNext (decoder, &frame, &timestamp))
        return nullptr;
      *delay = timestamp - previous;
      previous = timestamp;
    }
  e->timestamp = previous;
  return frame;
}

// The N RGBA samples at P into the pixels at OUT as if all were opaque,
// answering whether they were: most rows of an animation's canvas are,
// and these need nothing more.
bool
webp_opaque_row (const uint8_t *p, uint32_t *out, int n)
{
  int x = 0;
  bool opaque = true;
#ifdef __SSE2__
  // Four samples a step, read as little-endian words 0xAABBGGRR: red and
  // blue change places, alpha is forced and also gathered to test.
  const __m128i alpha = _mm_set1_epi32 (int (0xFF000000u));
  const __m128i green = _mm_set1_epi32 (0xFF00);
  const __m128i low = _mm_set1_epi32 (0xFF);
  __m128i all = alpha;
  for (; x + 4 <= n; x += 4, p += 16)
    {
      __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p));
      all = _mm_and_si128 (all, v);
      __m128i red = _mm_slli_epi32 (_mm_and_si128 (v, low), 16);
      __m128i blue = _mm_and_si128 (_mm_srli_epi32 (v, 16), low);
      __m128i pixels = _mm_or_si128 (_mm_or_si128 (red, blue), _mm_and_si128 (v, green));
      _mm_storeu_si128 (reinterpret_cast<__m128i *> (out + x), _mm_or_si128 (pixels, alpha));
    }
  opaque = _mm_movemask_epi8 (_mm_cmpeq_epi32 (all, alpha)) == 0xFFFF;
#endif
  for (; x < n; x++, p += 4)
    {
      out[x] = 0xFF000000u | uint32_t (p[0]) << 16 | uint32_t (p[1]) << 8 | p[2];
      opaque &= p[3] == 255;
    }
  return opaque;
}

} // namespace

bool
webp_load (struct frame *f, image *img)
{
  if (!webp_library_available_p ())
    {
      image_error ("Error loading %s image `%s'", build_string ("WebP"), img->spec);
      return false;
    }
  lisp_value index_value = image_spec_value (img->spec, QCindex);
  int index = FIXNUMP (index_value) ? int (XFIXNUM (index_value)) : 0;
  // The collector may move a string's bytes, and an animation keeps what
  // it decodes: the decoder reads a copy.  The next frame of an animation
  // whose decoder is kept reads nothing while its file stays the same.
  image_bytes contents;
  file_identity source;
  lisp_value data = image_spec_value (img->spec, QCdata);
  if (NILP (data))
    {
      lisp_value file = image_spec_value (img->spec, QCfile);
      if (anim_cache_entry *kept = anim_find_animation_cache (XCDR (img->spec));
          webp_decoder_continues (kept, index))
        source = kept->source;
      if (!slurp_image (file, &contents, "WebP", &source))
        return false;
      // Finding the file can run Lisp, which may have dropped the decoder;
      // one long unused is pruned now rather than when it is asked for.
      if (!contents.data ()
          && !webp_decoder_continues (anim_get_animation_cache (XCDR (img->spec)), index)
          && !slurp_image (file, &contents, "WebP"))
        return false;
    }
  else if (!STRINGP (data))
    {
      image_error ("Invalid image data `%s'", data);
      return false;
    }
  else if (!contents.assign (SSDATA (data), size_t (SBYTES (data))))
    memory_full (size_t (SBYTES (data)));

  // A still image's pixels, freed on every exit.
  struct webp_pixels
  {
    uint8_t *p = nullptr;
    ~webp_pixels () { if (p) WebPFree (p); }
  } still;
  const uint8_t *pixels;
  int width = 0, height = 0, delay = 0, frame_count = 0;
  bool alpha = true, animation = true;
  if (contents.data ())
    {
      auto *bytes = reinterpret_cast<const uint8_t *> (contents.data ());
      size_t size = contents.size ();
      if (!WebPGetInfo (bytes, size, nullptr, nullptr))
        {
          image_error ("Invalid header in WebP image data");
          return false;
        }
      WebPBitstreamFeatures features;
      if (WebPGetFeatures (bytes, size, &features) != VP8_STATUS_OK)
        {
          image_error ("Error when interpreting WebP image data");
          return false;
        }
      alpha = features.has_alpha || features.has_animation;
      animation = features.has_animation;
      if (!animation)
        {
          still.p = (features.has_alpha ? WebPDecodeRGBA : WebPDecodeRGB) (bytes, size, &width,
                                                                           &height);
          pixels = still.p;
        }
    }
  if (animation)
    {
      anim_cache_entry *entry;
      pixels = webp_animation_frame (img, &contents, source, index, &delay, &entry);
      width = entry->canvas_width;
      height = entry->canvas_height;
      frame_count = entry->frame_count;
    }
  if (!pixels)
    {
      image_error ("Error when decoding WebP image data");
      return false;
    }
  if (!check_image_size (f, width, height))
    {
      image_error (invalid_image_size_message);
      return false;
    }
  TolvaImage *out = ns_image_for_XPM (width, height, 32);
  if (!out)
    {
      image_error ("Unable to allocate NSImage for XPM pixmap");
      return false;
    }

  color_value bg {};
  if (alpha && !image_composite_background (f, img->spec, &bg))
    image_composite_background (f, Qnil, &bg);
  float bg_red = float (bg.red >> 8), bg_green = float (bg.green >> 8),
        bg_blue = float (bg.blue >> 8);
  // Opaque and clear pixels, most of an animation's canvas, take the
  // sample or the background as they are: the blend gives the same there.
  uint32_t bg_pixel = (0xFF000000u | uint32_t (bg_red) << 16 | uint32_t (bg_green) << 8
                       | uint32_t (bg_blue));
  const uint8_t *p = pixels;
  for (int y = 0; y < height; y++)
    {
      uint32_t *row = out->row (y);
      if (!alpha)
        {
          for (int x = 0; x < width; x++, p += 3)
            row[x] = 0xFF000000u | uint32_t (p[0]) << 16 | uint32_t (p[1]) << 8 | p[2];
          continue;
        }
      bool opaque = webp_opaque_row (p, row, width);
      for (int x = 0; !opaque && x < width; x++)
        if (const uint8_t *s = p + 4 * x; s[3] == 0)
          row[x] = bg_pixel;
        else if (s[3] != 255)
          {
            float a = s[3] / 255.0f;
            auto mix = [a] (uint8_t c, float b) { return uint32_t (c * a + b * (1 - a)); };
            row[x] = (0xFF000000u | mix (s[0], bg_red) << 16 | mix (s[1], bg_green) << 8
                      | mix (s[2], bg_blue));
          }
      p += 4 * ptrdiff_t (width);
    }

  img->corners[TOP_CORNER] = 0;
  img->corners[LEFT_CORNER] = 0;
  img->corners[BOT_CORNER] = height;
  img->corners[RIGHT_CORNER] = width;
  img->pixmap = out;
  img->width = width;
  img->height = height;
  img->metadata = Fcons (Qdelay, Fcons (make_float (delay / 1000.0),
                                        Fcons (Qcount, Fcons (make_fixnum (frame_count),
                                                              img->metadata))));
  return true;
}
