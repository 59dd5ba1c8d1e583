// The own readers (XBM, XPM, PBM) and the GIF decoder, pixels read back
// from the pixel holder: fixed cases on the batch frame, and images that
// imagemagick writes in every format compared with the pixels it decodes
// from them itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "command_output.h"
#include "faces_fonts/xfaces.h"
#include "gui_terminal.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_test.h"

namespace {

// Decode SPEC_TEXT on F into IMG, whose face keys are FOREGROUND and
// BACKGROUND: IMG's pixels, or null when the load failed.
TolvaImage *
load_into (struct frame *f, image &img, const std::string &spec_text,
           unsigned long foreground = 0, unsigned long background = 0)
{
  img.spec = eval_string (("'" + spec_text).c_str ());
  img.type = lookup_image_type (image_spec_value (img.spec, QCtype));
  img.key_foreground = foreground;
  img.key_background = background;
  EXPECT_TRUE (valid_image_p (img.spec)) << spec_text;
  return img.type && img.type->load (f, &img) ? img.pixmap : nullptr;
}

// A spec string holding BYTES as its `:data', each byte escaped.
std::string
data_spec (const char *type, const std::string &bytes)
{
  std::string out = std::string ("(image :type ") + type + " :data \"";
  for (unsigned char c : bytes)
    {
      char esc[8];
      snprintf (esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  return out + "\")";
}

class images_readers : public testing::Test
{
protected:
  void SetUp () override
  {
    if (!FRAMEP (selected_frame))
      make_initial_frame ();
    f = XFRAME (selected_frame);
  }
  void TearDown () override { image_clear_image (f, &img); }

  struct frame *f = nullptr;
  image img;
};

TEST_F (images_readers, XbmTextSetsForegroundBitsAndLeavesClearBitsTransparent)
{
  TolvaImage *p = load_into (f, img, "(image :type xbm :data \"#define f_width 8\\n"
                                     "#define f_height 2\\nstatic char f_bits[] = {0x01, 0x80};\")");
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0), 0xFF000000u);
  EXPECT_EQ (p->pixel (7, 1), 0xFF000000u);
  EXPECT_EQ (p->pixel (7, 0) >> 24, 0u);
  EXPECT_EQ (p->pixel (0, 1) >> 24, 0u);
  // A background colour makes every pixel opaque.
  image_clear_image (f, &img);
  p = ns_image_from_XBM (reinterpret_cast<const unsigned char *> ("\x01"), 8, 1, 0, 0xFFFFFF);
  EXPECT_EQ (p->pixel (0, 0), 0xFF000000u);
  EXPECT_EQ (p->pixel (1, 0), 0xFFFFFFFFu);
  ns_release_object (p);
}

TEST_F (images_readers, XbmShortArraysDropTheirPaddingByte)
{
  // Width 12: one 16-bit value a row, no padding; width 4: the high byte
  // of each value is padding.
  TolvaImage *p = load_into (f, img, "(image :type xbm :data \"#define f_width 12\\n"
                                     "#define f_height 1\\nstatic short f_bits[] = {0x0801};\")",
                             0x00FF00, 0x0000FF);
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0), 0xFF00FF00u);
  EXPECT_EQ (p->pixel (1, 0), 0xFF0000FFu);
  EXPECT_EQ (p->pixel (11, 0), 0xFF00FF00u);
  image_clear_image (f, &img);
  p = load_into (f, img, "(image :type xbm :data \"#define f_width 4\\n#define f_height 2\\n"
                         "static short f_bits[] = {0xff01, 0x0008};\")", 0x00FF00, 0x0000FF);
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0), 0xFF00FF00u);
  EXPECT_EQ (p->pixel (1, 0), 0xFF0000FFu);
  EXPECT_EQ (p->pixel (3, 1), 0xFF00FF00u);
}

TEST_F (images_readers, PutPixelWritesOpaqueUnlessAlphaIsGiven)
{
  TolvaImage *p = ns_image_for_XPM (2, 1, 32);
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0), 0u);
  ns_put_pixel (p, 0, 0, 0x00FF0000);
  ns_put_pixel (p, 1, 0, 0x80FF0000);
  EXPECT_EQ (ns_get_pixel (p, 0, 0), 0xFFFF0000u);
  EXPECT_EQ (ns_get_pixel (p, 1, 0), 0x80FF0000u);
  ns_set_alpha (p, 0, 0, 0);
  EXPECT_EQ (ns_get_pixel (p, 0, 0), 0x00FF0000u);
  EXPECT_EQ (ns_image_size_in_bytes (p), 8u);
  ns_release_object (p);
}

TEST_F (images_readers, PbmVariantsScaleSamplesToEightBits)
{
  struct
  {
    const char *data;
    uint32_t left, right;
  } cases[] = {
    { "P2 2 1 3 1 3", 0xFF555555, 0xFFFFFFFF },
    { "P3 2 1 255 255 0 0 0 0 255", 0xFFFF0000, 0xFF0000FF },
    // The face's foreground for 1, its background for anything else.
    { "P1 2 1 1 x", 0xFF123456, 0xFF654321 },
    { "P1 2 1 # comment 1\n 0 1", 0xFF654321, 0xFF123456 },
    { "P4 2 1\n\x80", 0xFF123456, 0xFF654321 },
    // Two-byte samples, most significant first.
    { "P5 2 1 65535\n\xff\xff\x01\x01", 0xFFFFFFFF, 0xFF010101 },
    // A maximum of 0 counts as 1; samples above the maximum as the maximum.
    { "P2 2 1 0 0 7", 0xFF000000, 0xFFFFFFFF },
    { "P2 2 1 15 16 15", 0xFFFFFFFF, 0xFFFFFFFF },
    // Comments between every two header fields of a raw file.
    { "P6\n# c\n2 # w\n1\n#x\n255\n\x01\x02\x03\x04\x05\x06", 0xFF010203, 0xFF040506 },
    { "P5#a\n2#b\n1#c\n255\n\x7f\x80", 0xFF7F7F7F, 0xFF808080 },
    // Two-byte samples under a maximum that is not 65535: 1000 is the
    // maximum, 500 scales to 32767, whose high byte is 0x7F; above the
    // maximum counts as the maximum.
    { "P5 2 1 1000\n\x03\xe8\x01\xf4", 0xFFFFFFFF, 0xFF7F7F7F },
    { "P6 2 1 300\n\x01\x2c\xff\xff\x01\x01\x01\x01\x01\x01\x01\x01", 0xFFFFFFDB,
      0xFFDBDBDB },
    { "P3 2 1 65535 65535 1 1 1 256 32768", 0xFFFF0000, 0xFF000180 },
    // One-byte samples under a maximum below 255, above it clamped.
    { "P5 2 1 15\n\x0f\x10", 0xFFFFFFFF, 0xFFFFFFFF },
    { "P6 2 1 100\n\x32\x64\x01\x02\x03\xc8", 0xFF7FFF02, 0xFF0507FF },
    { "P3 2 1 # max\n100 50 100 1 2 3 200", 0xFF7FFF02, 0xFF0507FF },
    // A raw bitmap row starts a fresh byte.
    { "P4 2 2\n\x40\xff", 0xFF654321, 0xFF123456 },
  };
  for (auto &c : cases)
    {
      image_clear_image (f, &img);
      TolvaImage *p = load_into (f, img, data_spec ("pbm", c.data), 0x123456, 0x654321);
      ASSERT_TRUE (p) << c.data;
      EXPECT_EQ (p->width (), 2) << c.data;
      EXPECT_EQ (p->pixel (0, 0), c.left) << c.data;
      EXPECT_EQ (p->pixel (1, 0), c.right) << c.data;
    }
}

TEST_F (images_readers, ShortDataFailsWithoutReadingPastIt)
{
  for (const char *data : { "P4 9 2\n\xff\xff\xff", "P6 1 1 255\n\x01\x02", "P5 1 1 256\n\x01",
                            "P3 1 1 255 1 2" })
    {
      image_clear_image (f, &img);
      EXPECT_FALSE (load_into (f, img, data_spec ("pbm", data))) << data;
      EXPECT_FALSE (img.pixmap) << data;
    }
  EXPECT_FALSE (load_into (f, img, "(image :type xbm :data-width 16 :data-height 2 :stride 8 "
                                   ":data \"ab\")"));
  EXPECT_FALSE (img.pixmap);
}

// ---- Files ----

// A scratch directory for files the tests write.
class images_readers_files : public images_readers
{
protected:
  void SetUp () override
  {
    images_readers::SetUp ();
    char templ[] = "/tmp/images_files.XXXXXX";
    ASSERT_TRUE (mkdtemp (templ));
    dir = templ;
  }
  void TearDown () override
  {
    images_readers::TearDown ();
    command_output ("rm -rf " + dir);
  }

  // Write BYTES into the file NAME of the directory; its full name.
  std::string
  write_file (const std::string &name, const std::string &bytes)
  {
    std::string file = dir + "/" + name;
    FILE *out = fopen (file.c_str (), "wb");
    EXPECT_TRUE (out);
    if (out)
      {
        fwrite (bytes.data (), 1, bytes.size (), out);
        fclose (out);
      }
    return file;
  }

  // The text of the message log, emptied.
  std::string
  take_messages ()
  {
    return bytes_of (eval_string ("(save-current-buffer (set-buffer (get-buffer-create "
                                  "\"*Messages*\")) (prog1 (buffer-string) "
                                  "(let ((inhibit-read-only t)) (erase-buffer))))"));
  }

  std::string dir;
};

// Sample I of a pattern that no block or row length divides evenly.
unsigned char
pattern (size_t i)
{
  return (unsigned char) (i * 7 + i / 251);
}

TEST_F (images_readers_files, RawFileLargerThanAReadBlock)
{
  // 600 x 100 pixels, 180000 bytes: pixels straddle the ends of blocks.
  const int w = 600, h = 100;
  std::string header = "P6\n# made by the test\n600 100\n255\n", samples;
  for (size_t i = 0; i < size_t (w) * h * 3; i++)
    samples += char (pattern (i));
  std::string file = write_file ("big.ppm", header + samples);
  TolvaImage *p = load_into (f, img, "(image :type pbm :file \"" + file + "\")");
  ASSERT_TRUE (p);
  ASSERT_EQ (p->width (), w);
  ASSERT_EQ (p->height (), h);
  int mismatches = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      {
        size_t i = (size_t (y) * w + x) * 3;
        uint32_t want = 0xFF000000u | uint32_t (pattern (i)) << 16 | uint32_t (pattern (i + 1)) << 8
                        | pattern (i + 2);
        if (p->pixel (x, y) != want && mismatches++ < 5)
          ADD_FAILURE () << "at " << x << "," << y << ": " << std::hex << p->pixel (x, y)
                         << " against " << want;
      }
  EXPECT_EQ (mismatches, 0);

  // A file one byte short fails as data one byte short does, and keeps
  // no pixels.
  image_clear_image (f, &img);
  take_messages ();
  file = write_file ("short.ppm", header + samples.substr (1));
  EXPECT_FALSE (load_into (f, img, "(image :type pbm :file \"" + file + "\")"));
  EXPECT_FALSE (img.pixmap);
  EXPECT_NE (take_messages ().find ("Invalid image size in image `(image :type pbm :file"),
             std::string::npos);
}

TEST_F (images_readers_files, PlainAndSixteenBitFilesAcrossBlocks)
{
  // Numbers and comments straddle the ends of blocks; the same pixels as
  // the raw file with two-byte samples holding the values.
  const int w = 500, h = 120;
  std::string plain = "P3 500 120 65535\n", raw = "P6 500 120 65535\n";
  std::vector<uint32_t> want;
  for (int i = 0; i < w * h; i++)
    {
      unsigned rgb[3];
      for (int c = 0; c < 3; c++)
        {
          rgb[c] = unsigned (i * 3 + c) * 2654435761u >> 16;
          plain += std::to_string (rgb[c]) + (c == 2 ? (i % 9 ? "\n" : " # a pixel\n") : " ");
          raw += char (rgb[c] >> 8);
          raw += char (rgb[c] & 0xFF);
        }
      want.push_back (0xFF000000u | (rgb[0] >> 8) << 16 | (rgb[1] >> 8) << 8 | rgb[2] >> 8);
    }
  ASSERT_GT (plain.size (), size_t (2) << 17);
  for (const std::string &file : { write_file ("plain.ppm", plain), write_file ("raw16.ppm", raw) })
    {
      image_clear_image (f, &img);
      TolvaImage *p = load_into (f, img, "(image :type pbm :file \"" + file + "\")");
      ASSERT_TRUE (p) << file;
      int mismatches = 0;
      for (int i = 0; i < w * h; i++)
        if (p->pixel (i % w, i / w) != want[size_t (i)] && mismatches++ < 5)
          ADD_FAILURE () << file << " pixel " << i << ": " << std::hex << p->pixel (i % w, i / w)
                         << " against " << want[size_t (i)];
      EXPECT_EQ (mismatches, 0) << file;
    }

  // A plain file that ends early names the missing sample.
  image_clear_image (f, &img);
  take_messages ();
  std::string file = write_file ("short-plain.ppm", plain.substr (0, plain.rfind (' ')));
  EXPECT_FALSE (load_into (f, img, "(image :type pbm :file \"" + file + "\")"));
  EXPECT_FALSE (img.pixmap);
  EXPECT_NE (take_messages ().find ("Invalid pixel value in image"), std::string::npos);
}

// ---- Against imagemagick ----

// A scratch directory of images written by imagemagick.
class images_readers_oracle : public images_readers
{
protected:
  void SetUp () override
  {
    images_readers::SetUp ();
    int status;
    command_output ("convert -version 2>/dev/null", &status);
    if (status != 0)
      GTEST_SKIP () << "imagemagick's convert is not available to judge the readers";
    char templ[] = "/tmp/images_readers.XXXXXX";
    ASSERT_TRUE (mkdtemp (templ));
    dir = templ;
    // Random colours: every sample value and bit pattern is exercised.
    source = dir + "/source.miff";
    ASSERT_EQ (system (("convert -seed 7 -size 37x11 xc: +noise Random -depth 8 " + source)
                         .c_str ()),
               0);
  }
  void TearDown () override
  {
    images_readers::TearDown ();
    if (!dir.empty ())
      command_output ("rm -rf " + dir);
  }

  // Write the source through OPTIONS as FORMAT into a file; its name.
  std::string
  write (const std::string &options, const std::string &format, const std::string &name)
  {
    std::string file = dir + "/" + name;
    EXPECT_EQ (system (("convert " + source + " " + options + " " + format + ":" + file).c_str ()),
               0);
    return file;
  }

  // Compare the pixels of FILE as TYPE with imagemagick's RGBA decoding
  // of it (frame FRAME of an animation), each channel within TOLERANCE.
  void
  expect_same_pixels (const char *type, const std::string &file, int tolerance = 0,
                      int frame = -1)
  {
    std::string spec = std::string ("(image :type ") + type + " :file \"" + file + "\""
                       + (frame >= 0 ? " :index " + std::to_string (frame) : "") + ")";
    image_clear_image (f, &img);
    TolvaImage *p = load_into (f, img, spec, 0x000000, 0xFFFFFF);
    ASSERT_TRUE (p) << spec;
    // An animation's frames as it shows them, one after another.
    size_t frame_bytes = size_t (p->width ()) * p->height () * 4;
    std::string rgba = command_output ("convert " + file + (frame >= 0 ? " -coalesce" : "")
                                       + " -depth 8 rgba:-");
    if (frame >= 0)
      rgba = rgba.substr (std::min (rgba.size (), size_t (frame) * frame_bytes), frame_bytes);
    ASSERT_EQ (rgba.size (), size_t (p->width ()) * p->height () * 4) << spec;
    int mismatches = 0;
    for (int y = 0; y < p->height (); y++)
      for (int x = 0; x < p->width (); x++)
        {
          const unsigned char *q
            = reinterpret_cast<const unsigned char *> (rgba.data ()) + (y * p->width () + x) * 4;
          uint32_t px = p->pixel (x, y);
          int ours[4] = { int (px >> 16 & 0xFF), int (px >> 8 & 0xFF), int (px & 0xFF),
                          int (px >> 24) };
          bool transparent = q[3] == 0 && ours[3] == 0;
          for (int i = 0; i < 4 && !transparent; i++)
            if (std::abs (ours[i] - q[i]) > tolerance && mismatches++ < 5)
              ADD_FAILURE () << spec << " at " << x << "," << y << " channel " << i << ": "
                             << ours[i] << " against " << int (q[i]);
        }
    EXPECT_EQ (mismatches, 0) << spec;
  }

  std::string dir, source;
};

TEST_F (images_readers_oracle, PbmFamily)
{
  expect_same_pixels ("pbm", write ("-depth 8", "ppm", "raw.ppm"));
  expect_same_pixels ("pbm", write ("-depth 8 -compress none", "ppm", "plain.ppm"));
  expect_same_pixels ("pbm", write ("-colorspace gray -depth 8", "pgm", "raw.pgm"));
  expect_same_pixels ("pbm", write ("-colorspace gray -depth 8 -compress none", "pgm", "plain.pgm"));
  expect_same_pixels ("pbm", write ("-monochrome", "pbm", "raw.pbm"));
  expect_same_pixels ("pbm", write ("-monochrome -compress none", "pbm", "plain.pbm"));
  // Sixteen-bit samples: imagemagick rounds to 8 bits, the reader takes
  // the high byte.
  expect_same_pixels ("pbm", write ("-depth 16", "ppm", "raw16.ppm"), 1);
  expect_same_pixels ("pbm", write ("-depth 16 -compress none", "ppm", "plain16.ppm"), 1);
  // A maximum that is no power of two.
  expect_same_pixels ("pbm", write ("-depth 10 -compress none", "pgm", "max.pgm"), 1);
}

TEST_F (images_readers_oracle, PbmFilesLargerThanAReadBlock)
{
  // Samples, numbers and bitmap rows straddle the ends of the blocks the
  // reader takes from a file.
  source = dir + "/large.miff";
  ASSERT_EQ (system (("convert -seed 11 -size 523x331 xc: +noise Random -depth 8 " + source)
                       .c_str ()),
             0);
  expect_same_pixels ("pbm", write ("-depth 8", "ppm", "large.ppm"));
  expect_same_pixels ("pbm", write ("-depth 16", "ppm", "large16.ppm"), 1);
  expect_same_pixels ("pbm", write ("-colorspace gray -depth 8", "pgm", "large.pgm"));
  expect_same_pixels ("pbm", write ("-colorspace gray -depth 16", "pgm", "large16.pgm"), 1);
  expect_same_pixels ("pbm", write ("-depth 8 -compress none", "ppm", "large-plain.ppm"));
  expect_same_pixels ("pbm", write ("-monochrome -compress none", "pbm", "large-plain.pbm"));
  // Rows of 513 bytes, 154 KiB in all.
  source = dir + "/wide.miff";
  ASSERT_EQ (system (("convert -seed 12 -size 4099x300 xc: +noise Random -depth 8 " + source)
                       .c_str ()),
             0);
  expect_same_pixels ("pbm", write ("-monochrome", "pbm", "wide.pbm"));
}

TEST_F (images_readers_oracle, XbmFiles)
{
  expect_same_pixels ("xbm", write ("-monochrome", "xbm", "bits.xbm"));
}

TEST_F (images_readers_oracle, GifFramesComposeAsTheAnimationShowsThem)
{
  expect_same_pixels ("gif", write ("-colors 64", "gif", "still.gif"));
  // Frames smaller than the canvas, at offsets, with a transparent one.
  std::string anim = dir + "/anim.gif";
  ASSERT_EQ (system (("convert -delay 10 -size 9x7 xc:red "
                      "-dispose none -page +2+1 -size 3x3 xc:blue "
                      "-dispose background -page +5+3 -size 4x2 xc:lime "
                      "-page +0+0 -size 2x2 xc:none " + anim).c_str ()),
             0);
  for (int i = 0; i < 4; i++)
    expect_same_pixels ("gif", anim, 0, i);
}

TEST_F (images_readers_oracle, GifSizeCountAndIndexThroughTheCache)
{
  std::string gif = dir + "/g.gif";
  ASSERT_EQ (system (("convert -delay 20 -size 6x5 xc:red xc:lime xc:blue xc:white " + gif)
                       .c_str ()),
             0);
  std::string frames = command_line ("identify " + gif + " | wc -l");
  std::string q = "'(image :type gif :file \"" + gif + "\"";
  lisp_value result = eval_string (
    ("(list (image-size " + q + ") t) (plist-get (image-metadata " + q + ")) 'count) "
     "(image-size " + q + " :index 3) t) (image-size " + q + " :index 4) t) "
     "(image-metadata " + q + ")))").c_str ());
  EXPECT_EQ (bytes_of (Fprin1_to_string (result, Qnil, Qnil)),
             "((6 . 5) " + frames + " (6 . 5) (30 . 30) (delay 0.2 count " + frames + "))");
}

// ---- Colours: on the window-system fixture ----

// The fixture's terminal with a colour lookup that knows #RRGGBB.
bool
hex_defined_color (struct frame *, const char *name, color_value *out, bool, bool)
{
  if (!parse_color_spec (name, &out->red, &out->green, &out->blue))
    return false;
  out->pixel = (unsigned long) (out->red >> 8) << 16 | (out->green >> 8) << 8 | out->blue >> 8;
  return true;
}

class images_readers_gui : public GuiTerminalTest
{
protected:
  void SetUp () override
  {
    GuiTerminalTest::SetUp ();
    t->defined_color_hook = hex_defined_color;
  }
  void TearDown () override
  {
    image_clear_image (f, &img);
    GuiTerminalTest::TearDown ();
  }
  image img;
};

TEST_F (images_readers_gui, XpmColoursSymbolsAndNone)
{
  TolvaImage *p = load_into (
    f, img,
    "(image :type xpm :color-symbols ((\"fg\" . \"#00ff00\")) :data \"/* XPM */\\n"
    "static char *x[] = {\\n\\\"4 1 4 2\\\",\\n\\\"aa c #ff0000\\\",\\n"
    "\\\"bb s fg c None\\\",\\n\\\"cc c NoNe\\\",\\n\\\"dd g #0000ff c #010203\\\",\\n"
    "\\\"aabbccdd\\\"};\")",
    0x112233, 0);
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0), 0xFFFF0000u);
  // The symbolic name wins over the colour.
  EXPECT_EQ (p->pixel (1, 0), 0xFF00FF00u);
  // "None" in any case: transparent.
  EXPECT_EQ (p->pixel (2, 0) >> 24, 0u);
  // The colour key beats the grey one.
  EXPECT_EQ (p->pixel (3, 0), 0xFF010203u);
  image_clear_image (f, &img);
  p = load_into (f, img, "(image :type xpm :data \"/* XPM */ static char *x[] = "
                         "{\\\"1 1 1 1\\\", \\\"a c none\\\", \\\"a\\\"};\")");
  ASSERT_TRUE (p);
  EXPECT_EQ (p->pixel (0, 0) >> 24, 0u);
}

TEST_F (images_readers_gui, PbmBitmapColoursFromTheSpec)
{
  // The colours are looked up between the header and the bits.
  for (const char *bits : { "P4 3 2\\n\\240\\100", "P1 3 2 101 010" })
    {
      image_clear_image (f, &img);
      TolvaImage *p = load_into (f, img,
                                 std::string ("(image :type pbm :foreground \"#ff0000\" "
                                              ":background \"#0000ff\" :data \"")
                                   + bits + "\")",
                                 0x112233, 0x445566);
      ASSERT_TRUE (p) << bits;
      const uint32_t r = 0xFFFF0000, b = 0xFF0000FF;
      uint32_t want[2][3] = { { r, b, r }, { b, r, b } };
      for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
          EXPECT_EQ (p->pixel (x, y), want[y][x]) << bits << " at " << x << "," << y;
      EXPECT_TRUE (img.background_known) << bits;
      EXPECT_EQ (img.background, 0x0000FFu) << bits;
    }
}

TEST_F (images_readers_gui, XpmAgainstImagemagick)
{
  int status;
  command_output ("convert -version 2>/dev/null", &status);
  if (status != 0)
    GTEST_SKIP () << "imagemagick's convert is not available to judge the reader";
  char templ[] = "/tmp/images_xpm.XXXXXX";
  ASSERT_TRUE (mkdtemp (templ));
  std::string dir = templ, file = dir + "/x.xpm";
  ASSERT_EQ (system (("convert -seed 3 -size 23x9 xc: +noise Random -colors 200 " + file).c_str ()),
             0);
  TolvaImage *p = load_into (f, img, "(image :type xpm :file \"" + file + "\")");
  ASSERT_TRUE (p);
  std::string rgba = command_output ("convert " + file + " -depth 8 rgba:-");
  ASSERT_EQ (rgba.size (), size_t (23 * 9 * 4));
  // The file's colours have 16-bit channels: imagemagick rounds them to
  // 8 bits, the reader takes their high bytes.
  for (int i = 0; i < 23 * 9; i++)
    {
      const unsigned char *q = reinterpret_cast<const unsigned char *> (rgba.data ()) + i * 4;
      uint32_t px = p->pixel (i % 23, i / 23);
      EXPECT_EQ (px >> 24, q[3]) << "pixel " << i;
      for (int c = 0; c < 3; c++)
        ASSERT_LE (std::abs (int (px >> (16 - 8 * c) & 0xFF) - q[c]), 1)
          << "pixel " << i << " channel " << c;
    }
  command_output ("rm -rf " + dir);
}

} // namespace
