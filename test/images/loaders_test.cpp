// The PNG, JPEG and TIFF loaders judged by the libraries' own tools
// (pngtopnm, djpeg, tifftopnm) on files that imagemagick makes; masks from
// transparency chunks; and the post-load steps on pixels: the disabled,
// laplace and edge-detection conversions and heuristic masks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "command_output.h"
#include "images/image.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_test.h"

namespace {

// Whether the shell finds PROGRAM.
bool
loaders_have (const std::string &program)
{
  int status;
  command_output ("command -v " + program + " >/dev/null 2>&1", &status);
  return status == 0;
}

// A portable any-map (P5 grey or P6 colour, 8-bit samples) as 0xRRGGBB
// values; empty when TEXT is neither.
std::vector<uint32_t>
loaders_parse_pnm (const std::string &text, int *width, int *height)
{
  int maxval = 0, consumed = 0;
  char kind = 0;
  if (sscanf (text.c_str (), "P%c %d %d %d%n", &kind, width, height, &maxval, &consumed) != 4
      || (kind != '5' && kind != '6') || maxval != 255)
    return {};
  size_t pos = size_t (consumed) + 1;
  int channels = kind == '6' ? 3 : 1;
  size_t n = size_t (*width) * size_t (*height);
  if (text.size () < pos + n * channels)
    return {};
  std::vector<uint32_t> out (n);
  auto *p = reinterpret_cast<const unsigned char *> (text.data ()) + pos;
  for (size_t i = 0; i < n; i++, p += channels)
    out[i] = channels == 3 ? uint32_t (p[0]) << 16 | p[1] << 8 | p[2]
                           : uint32_t (p[0]) << 16 | p[0] << 8 | p[0];
  return out;
}

class images_loaders : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    f = XFRAME (selected_frame);
    if (!loaders_have ("convert"))
      GTEST_SKIP () << "imagemagick's convert is not available to make the fixtures";
    char templ[] = "/tmp/images_loaders.XXXXXX";
    ASSERT_TRUE (mkdtemp (templ));
    dir = templ;
  }
  void TearDown () override
  {
    clear_image_cache (f, Qt);
    if (!dir.empty ())
      command_output ("rm -rf " + dir);
  }

  // Run the shell command CMD in the fixture directory; it must succeed.
  void make (const std::string &cmd)
  {
    ASSERT_EQ (system (("cd " + dir + " && " + cmd).c_str ()), 0) << cmd;
  }

  // The cached image of SPEC_TEXT on the batch frame, through the cache
  // (so the mask, conversion and transform steps ran).
  image *lookup (const std::string &spec_text)
  {
    lisp_value spec = eval_string (("'" + spec_text).c_str ());
    EXPECT_TRUE (valid_image_p (spec)) << spec_text;
    return image_from_id (f, lookup_image (f, spec, -1));
  }

  // The pixels of FILE loaded as TYPE equal those the shell command
  // ORACLE (with FILE in it as "%") writes as a PNM.
  void expect_pixels (const char *type, const std::string &file, const std::string &oracle)
  {
    std::string cmd = oracle;
    cmd.replace (cmd.find ('%'), 1, dir + "/" + file);
    int width = 0, height = 0;
    std::vector<uint32_t> want = loaders_parse_pnm (command_output (cmd), &width, &height);
    ASSERT_FALSE (want.empty ()) << cmd;
    image *img = lookup (std::string ("(image :type ") + type + " :file \"" + dir + "/" + file
                         + "\")");
    ASSERT_TRUE (img && img->pixmap) << file;
    ASSERT_EQ (img->pixmap->width (), width) << file;
    ASSERT_EQ (img->pixmap->height (), height) << file;
    int mismatches = 0;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        {
          uint32_t ours = img->pixmap->pixel (x, y);
          uint32_t theirs = want[size_t (y) * width + x] | 0xFF000000u;
          if (ours != theirs && mismatches++ < 5)
            ADD_FAILURE () << file << " at " << x << "," << y << ": " << std::hex << ours
                           << " against " << theirs;
        }
    EXPECT_EQ (mismatches, 0) << file;
  }

  struct frame *f = nullptr;
  std::string dir;
};

TEST_F (images_loaders, DecodedPixelsEqualTheLibrariesOwnTools)
{
  make ("convert -size 37x23 gradient:red-blue -depth 8 PNG24:a.png");
  // Random colours exercise every sample value; an interlaced file, grey
  // and palette files, and sixteen-bit samples.
  make ("convert -seed 3 -size 29x17 xc: +noise Random -depth 8 PNG24:n.png");
  make ("convert n.png -interlace PNG PNG24:i.png");
  make ("convert n.png -colorspace gray -depth 8 PNG8:g.png");
  make ("convert n.png -colors 16 PNG8:p.png");
  make ("convert n.png -depth 16 PNG48:d.png");
  make ("convert a.png a.jpg");
  make ("convert n.png -quality 90 n.jpg");
  make ("convert n.png -colorspace gray g.jpg");
  // Progressive, with chroma halved both ways: rows decoded in groups.
  make ("convert n.png -interlace JPEG -sampling-factor 2x2 np.jpg");
  make ("convert a.png -depth 8 a.tif");
  make ("convert n.png -depth 8 -compress lzw n.tif");
  if (loaders_have ("pngtopnm"))
    for (const char *png : { "a.png", "n.png", "i.png", "g.png", "p.png", "d.png" })
      // Sixteen-bit samples: the loader keeps the high byte, as does
      // pnmdepth's rounding of a value c * 257.
      expect_pixels ("png", png,
                     std::string (png) == "d.png" ? "pngtopnm % | pnmdepth 255" : "pngtopnm %");
  if (loaders_have ("djpeg"))
    {
      expect_pixels ("jpeg", "a.jpg", "djpeg -ppm %");
      expect_pixels ("jpeg", "n.jpg", "djpeg -ppm %");
      expect_pixels ("jpeg", "np.jpg", "djpeg -ppm %");
      // One component: the grey sample in every channel.
      expect_pixels ("jpeg", "g.jpg", "djpeg -pnm %");
    }
  if (loaders_have ("tifftopnm"))
    {
      expect_pixels ("tiff", "a.tif", "tifftopnm % 2>/dev/null");
      expect_pixels ("tiff", "n.tif", "tifftopnm % 2>/dev/null");
    }
}

TEST_F (images_loaders, AllOrNothingTransparencyGivesAMask)
{
  // A palette with a transparency chunk of entries 0 and 255.
  make ("convert -size 4x3 xc:red -fill blue -draw 'point 1,1' -transparent red PNG8:t.png");
  if (loaders_have ("pngcheck"))
    {
      EXPECT_NE (command_output ("pngcheck -v " + dir + "/t.png").find ("tRNS"),
                 std::string::npos);
    }
  make ("convert -size 4x3 xc:red -alpha set -channel A -fx 0.5 +channel PNG32:r.png");
  std::string t = "(image :type png :file \"" + dir + "/t.png\"";
  image *img = lookup (t + ")");
  ASSERT_TRUE (img && img->mask);
  // Transparent where the red was, the corners included.
  EXPECT_EQ (img->mask->pixel (0, 0), 0u);
  EXPECT_NE (img->mask->pixel (1, 1), 0u);
  EXPECT_TRUE (img->background_transparent);
  EXPECT_EQ (img->pixmap->pixel (1, 1), 0xFF0000FFu);
  img = lookup (t + " :mask nil)");
  ASSERT_TRUE (img && img->pixmap);
  EXPECT_FALSE (img->mask);
  // Partial alpha is composited onto the background (white on the batch
  // frame), and leaves no mask.
  img = lookup ("(image :type png :file \"" + dir + "/r.png\")");
  ASSERT_TRUE (img && img->pixmap);
  EXPECT_FALSE (img->mask);
  // Half of the white shows through (mixed by the file's gamma): neither
  // the alpha dropped (green 0) nor the pixel dropped (green 255).
  uint32_t p = img->pixmap->pixel (0, 0);
  EXPECT_EQ (p >> 16 & 0xFF, 0xFFu);
  EXPECT_EQ (p >> 8 & 0xFF, p & 0xFF);
  EXPECT_GT (p >> 8 & 0xFF, 0x40u);
  EXPECT_LT (p >> 8 & 0xFF, 0xF0u);
}

// The pixels of IMG, row by row.
std::vector<uint32_t>
loaders_pixels (const image *img)
{
  std::vector<uint32_t> out;
  if (img && img->pixmap)
    for (int y = 0; y < img->pixmap->height (); y++)
      for (int x = 0; x < img->pixmap->width (); x++)
        out.push_back (img->pixmap->pixel (x, y));
  return out;
}

TEST_F (images_loaders, WebpAlphaIsCompositedOntoTheBackground)
{
  if (!loaders_have ("cwebp") || !loaders_have ("dwebp"))
    GTEST_SKIP () << "cwebp makes the file and dwebp judges it";
  // Random alpha over random colours, then whole rows of clear and of
  // opaque pixels: every kind of pixel the blend meets.
  make ("convert -seed 5 -size 31x19 xc: +noise Random -channel A -fx 'j<4?0:(j<8?1:u.r)' "
        "+channel PNG32:a.png");
  make ("cwebp -quiet -lossless -exact a.png -o a.webp");
  std::string pam = command_output ("dwebp -quiet -pam " + dir + "/a.webp -o -");
  size_t header = pam.find ("ENDHDR\n");
  ASSERT_NE (header, std::string::npos);
  ASSERT_EQ (pam.size (), header + 7 + 31 * 19 * 4);
  auto *rgba = reinterpret_cast<const unsigned char *> (pam.data ()) + header + 7;
  std::vector<uint32_t> ours
    = loaders_pixels (lookup ("(image :type webp :file \"" + dir + "/a.webp\")"));
  ASSERT_EQ (ours.size (), size_t (31 * 19));
  int clear = 0, opaque = 0, mixed = 0;
  for (size_t i = 0; i < ours.size (); i++, rgba += 4)
    {
      // Onto the batch frame's white.
      float a = rgba[3] / 255.0f;
      auto mix = [a] (unsigned char c) { return uint32_t (c * a + 255.0f * (1 - a)); };
      uint32_t want = 0xFF000000u | mix (rgba[0]) << 16 | mix (rgba[1]) << 8 | mix (rgba[2]);
      EXPECT_EQ (ours[i], want) << "pixel " << i << " alpha " << int (rgba[3]);
      (rgba[3] == 0 ? clear : rgba[3] == 255 ? opaque : mixed)++;
    }
  EXPECT_GT (clear, 0);
  EXPECT_GT (opaque, 0);
  EXPECT_GT (mixed, 0);
}

TEST_F (images_loaders, WebpFramesInAnyOrderEqualAFreshDecode)
{
  if (!loaders_have ("img2webp"))
    GTEST_SKIP () << "img2webp makes the animations";
  // Frames that share most of the canvas, so that later frames are drawn
  // over earlier ones, with some transparency.
  make ("convert -seed 7 -size 40x30 xc: +noise Random PNG32:base.png");
  for (int i = 0; i < 5; i++)
    make ("convert base.png -fill '#" + std::string (i % 2 ? "ff000080" : "0000ff") + "' -draw "
          "'rectangle " + std::to_string (i * 5) + ",3 " + std::to_string (i * 5 + 9)
          + ",20' PNG32:f" + std::to_string (i) + ".png");
  make ("img2webp -lossless -d 50 f0.png f1.png f2.png f3.png f4.png -o w.webp >/dev/null");
  make ("img2webp -lossless -d 50 f4.png f3.png f2.png f1.png f0.png -o v.webp >/dev/null");
  std::string file = "\"" + dir + "/w.webp\"";

  // Each frame decoded on its own, from the first.
  auto fresh = [&] (int index) {
    clear_image_cache (f, Qt);
    return loaders_pixels (lookup ("(image :type webp :file " + file
                                   + " :index " + std::to_string (index) + ")"));
  };
  std::vector<std::vector<uint32_t>> want;
  for (int i = 0; i < 5; i++)
    {
      want.push_back (fresh (i));
      ASSERT_EQ (want.back ().size (), size_t (40 * 30)) << "frame " << i;
    }
  EXPECT_NE (want[0], want[1]);

  // One spec whose :index changes in place, as animation does: in order,
  // then back and forth.
  clear_image_cache (f, Qt);
  lisp_value spec = eval_string (("(setq webp-spec (list 'image :type 'webp :file " + file
                                  + " :index 0))").c_str ());
  auto step = [&] (int index) {
    eval_string (("(plist-put (cdr webp-spec) :index " + std::to_string (index) + ")").c_str ());
    return loaders_pixels (image_from_id (f, lookup_image (f, spec, -1)));
  };
  for (int index : { 0, 1, 2, 3, 4, 2, 3, 0, 4, 1 })
    {
      // Out of the image cache (which would answer a frame seen before),
      // the animation's decoder kept.
      uncache_image (f, spec);
      EXPECT_EQ (step (index), want[index]) << "frame " << index;
    }

  // A file changed under the animation and flushed: the next frame is
  // the new file's, not the kept decoder's.
  step (2);
  make ("cp v.webp w.webp");
  Fimage_flush (spec, Qnil);
  std::vector<uint32_t> after = step (3);
  file = "\"" + dir + "/v.webp\"";
  EXPECT_NE (after, want[3]);
  EXPECT_EQ (after, fresh (3));

  // A still image put in place of the file, no flush: the next frame
  // reads the file again, as it is no longer the one the decoder read.
  if (!loaders_have ("cwebp"))
    return;
  make ("cwebp -quiet -lossless base.png -o s.webp");
  file = "\"" + dir + "/s.webp\"";
  std::vector<uint32_t> still = fresh (0);
  step (0);
  step (1);
  make ("cp s.webp w.webp");
  EXPECT_EQ (step (2), still);
}

TEST_F (images_loaders, SvgDrawsWhatTheLibrarysOwnToolDraws)
{
  if (!loaders_have ("rsvg-convert") || !loaders_have ("pngtopnm"))
    GTEST_SKIP () << "rsvg-convert and pngtopnm judge the SVG loader";
  make ("printf '%s' '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"16\">"
        "<rect x=\"5\" y=\"4\" width=\"10\" height=\"8\" fill=\"red\"/>"
        "<circle cx=\"10\" cy=\"8\" r=\"3\" fill=\"blue\"/></svg>' > s.svg");
  int width = 0, height = 0;
  std::vector<uint32_t> want = loaders_parse_pnm (
    command_output ("rsvg-convert -b white " + dir + "/s.svg | pngtopnm"), &width, &height);
  ASSERT_EQ (want.size (), 320u);
  image *img = lookup ("(image :type svg :file \"" + dir + "/s.svg\")");
  ASSERT_TRUE (img && img->pixmap);
  ASSERT_EQ (img->pixmap->width (), 20);
  ASSERT_EQ (img->pixmap->height (), 16);
  // Inside the drawing (the background outside it is the face's).
  for (int y = 4; y < 12; y++)
    for (int x = 5; x < 15; x++)
      {
        uint32_t ours = img->pixmap->pixel (x, y), theirs = want[size_t (y) * 20 + x];
        for (int shift : { 0, 8, 16 })
          EXPECT_NEAR (int (ours >> shift & 0xFF), int (theirs >> shift & 0xFF), 2)
            << x << "," << y;
      }
}

// ---- Conversions and masks, on pixels a PPM gives ----

class images_conversions : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    f = XFRAME (selected_frame);
  }
  void TearDown () override { clear_image_cache (f, Qt); }

  // The pixels of the plain PPM of WIDTH x HEIGHT with PIXELS
  // (0xRRGGBB, row by row) and the spec's further PROPS.
  TolvaImage *convert (int width, int height, const std::vector<uint32_t> &pixels,
                       const std::string &props)
  {
    std::string data = "P3 " + std::to_string (width) + " " + std::to_string (height) + " 255";
    for (uint32_t p : pixels)
      data += " " + std::to_string (p >> 16) + " " + std::to_string (p >> 8 & 0xFF) + " "
              + std::to_string (p & 0xFF);
    lisp_value spec = eval_string (("'(image :type pbm :data \"" + data + "\" " + props + ")")
                                     .c_str ());
    image *img = image_from_id (f, lookup_image (f, spec, -1));
    return img ? img->pixmap : nullptr;
  }

  struct frame *f = nullptr;
};

constexpr uint32_t W = 0xFFFFFF, K = 0x000000, B = 0x0000FF, R = 0xFF0000;

TEST_F (images_conversions, DisabledGreysBetweenTwoIntensities)
{
  TolvaImage *p = convert (2, 1, { W, K }, ":conversion disabled");
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0), 0xFFC5C5C5u);
  EXPECT_EQ (p->pixel (1, 0), 0xFF757575u);
}

TEST_F (images_conversions, EdgeDetection)
{
  // A 3x3 image with a white centre: the border becomes middle grey; the
  // laplace matrix takes the centre's top-left minus bottom-right
  // neighbours.
  std::vector<uint32_t> px = { K, K, K, K, W, K, K, K, W };
  TolvaImage *p = convert (3, 3, px, ":conversion laplace");
  ASSERT_TRUE (p);
  for (int i = 0; i < 9; i++)
    {
      if (i == 4)
        continue;
      EXPECT_EQ (p->pixel (i % 3, i / 3), 0xFF7F7F7Fu) << i;
    }
  // (0 - 65535) / 2 + 45000, grey from equal channels: 12233 -> 0x2F.
  EXPECT_EQ (p->pixel (1, 1), 0xFF2F2F2Fu);

  // Fewer than nine numbers: untouched.
  p = convert (3, 3, px, ":conversion (edge-detection :matrix (1 0 0 0))");
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (1, 1), 0xFFFFFFFFu);
  EXPECT_EQ (p->pixel (0, 0), 0xFF000000u);
  // All zeros: no division by zero; every interior pixel is the adjustment.
  p = convert (3, 3, px, ":conversion (edge-detection :matrix [0 0 0 0 0 0 0 0 0] "
                         ":color-adjustment 256)");
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (1, 1), 0xFF010101u);
  // A colour adjustment that is not a number: untouched.
  p = convert (3, 3, px, ":conversion (edge-detection :matrix (1 0 0 0 0 0 0 0 -1) "
                         ":color-adjustment x)");
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (1, 1), 0xFFFFFFFFu);
}

TEST_F (images_conversions, HeuristicMaskClearsTheCornerColour)
{
  // Blue corners, one blue pixel inside, red elsewhere.
  std::vector<uint32_t> px = { B, R, R, B, R, B, R, R, B, R, R, B };
  for (const char *props : { ":heuristic-mask t", ":heuristic-mask (0 0)",
                             ":mask heuristic", ":mask (heuristic (1 2 3 4))" })
    {
      TolvaImage *p = convert (4, 3, px, props);
      ASSERT_TRUE (p) << props;
      for (int i = 0; i < 12; i++)
        EXPECT_EQ (p->pixel (i % 4, i / 4) >> 24, px[i] == B ? 0u : 0xFFu)
          << props << " at " << i;
    }
}

} // namespace
