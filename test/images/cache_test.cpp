// The image cache on a window-system frame: the face's colours as part of
// the key, animation keys left out of the hash, ids handed out again,
// failed loads tried again, time-based eviction, the images of a spec
// changed in place let go, and what the collector keeps.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "gui_terminal.h"
#include "images/image.h"
#include "images/image_loaders.h"
#include "images/native_image.h"
#include "lisp_library/fns.h"
#include "lisp_test.h"
#include "portability/timespec.h"
#include "redisplay_output/redisplay.h"
#include "redisplay_output/xdisp.h"

namespace {

// Colours as "#RRGGBB", each channel's high byte in the pixel.
bool
cache_hex_color (struct frame *, const char *name, color_value *out, bool, bool)
{
  if (!parse_color_spec (name, &out->red, &out->green, &out->blue))
    return false;
  out->pixel = (unsigned long) (out->red >> 8) << 16 | (out->green >> 8) << 8 | out->blue >> 8;
  return true;
}

class images_cache : public GuiTerminalTest
{
protected:
  void SetUp () override
  {
    GuiTerminalTest::SetUp ();
    t->defined_color_hook = cache_hex_color;
    saved_delay = Vimage_cache_eviction_delay;
    // A default face fully given for the frame: colours, and a family
    // and size with no font behind them.
    store_frame_param (frame, intern ("foreground-color"), build_string ("#000000"));
    store_frame_param (frame, intern ("background-color"), build_string ("#ffffff"));
    lisp_value lface = Finternal_lisp_face_p (intern ("default"), frame);
    if (NILP (lface))
      lface = Finternal_make_lisp_face (intern ("default"), frame);
    struct { int slot; lisp_value value; } defaults[] = {
      { LFACE_FAMILY_INDEX, build_string ("Test") }, { LFACE_FOUNDRY_INDEX, build_string ("test") },
      { LFACE_SWIDTH_INDEX, intern ("normal") }, { LFACE_HEIGHT_INDEX, make_fixnum (100) },
      { LFACE_WEIGHT_INDEX, intern ("normal") }, { LFACE_SLANT_INDEX, intern ("normal") },
      { LFACE_FONTSET_INDEX, Qnil },
    };
    for (auto &d : defaults)
      ASET (lface, d.slot, d.value);
  }
  void TearDown () override
  {
    Vimage_cache_eviction_delay = saved_delay;
    // The frame's faces, and with them its image cache, go with it.
    free_frame_faces (f);
    GuiTerminalTest::TearDown ();
  }

  // The id of the image of SPEC_TEXT for FACE_ID.
  ptrdiff_t lookup (const std::string &spec_text, int face_id = DEFAULT_FACE_ID)
  {
    return lookup_image (f, eval_string (("'" + spec_text).c_str ()), face_id);
  }
  // A one-pixel image that differs from the others by N.
  static std::string numbered (int n)
  {
    return "(image :type pbm :data \"P1 1 1 1\" :n " + std::to_string (n) + ")";
  }
  // Make every cached image look last used SECONDS ago.
  void age (double seconds)
  {
    image_cache *c = frame_image_cache (f);
    struct timespec then = timespec_sub (current_timespec (), dtotimespec (seconds));
    for (ptrdiff_t i = 0; i < c->used; i++)
      if (c->images_by_id[i])
        c->images_by_id[i]->timestamp = then;
  }
  ptrdiff_t cached ()
  {
    image_cache *c = frame_image_cache (f);
    ptrdiff_t n = 0;
    for (ptrdiff_t i = 0; c && i < c->used; i++)
      n += c->images_by_id[i] != nullptr;
    return n;
  }

  lisp_value saved_delay = Qnil;
};

TEST_F (images_cache, FacesDifferingInForegroundGiveTwoImagesBothFlushed)
{
  Finternal_make_lisp_face (intern ("images-test-red"), frame);
  Finternal_set_lisp_face_attribute (intern ("images-test-red"), intern (":foreground"),
                                     build_string ("#ff0000"), frame);
  init_frame_faces (f);
  int red = lookup_named_face (nullptr, f, intern ("images-test-red"), true);
  ASSERT_GE (red, 0);
  ASSERT_NE (red, DEFAULT_FACE_ID);
  // The back end fills a window-system face's pixels when it realizes
  // it; here they are set as it would.
  FACE_FROM_ID (f, red)->foreground = 0xFF0000;
  FACE_FROM_ID (f, DEFAULT_FACE_ID)->foreground = 0;

  const std::string spec = "(image :type pbm :data \"P1 1 1 1\")";
  ptrdiff_t plain = lookup (spec), in_red = lookup (spec, red);
  EXPECT_NE (plain, in_red);
  EXPECT_EQ (lookup (spec, red), in_red);
  EXPECT_EQ (image_from_id (f, in_red)->key_foreground, 0xFF0000u);
  // The face's foreground is the bitmap's.
  EXPECT_EQ (image_from_id (f, in_red)->pixmap->pixel (0, 0), 0xFFFF0000u);

  uncache_image (f, eval_string (("'" + spec).c_str ()));
  EXPECT_FALSE (image_from_id (f, plain));
  EXPECT_FALSE (image_from_id (f, in_red));
  EXPECT_TRUE (f->garbaged);
}

TEST_F (images_cache, AnimationKeysShareABucketButNotAnImage)
{
  ptrdiff_t a = lookup ("(image :type pbm :data \"P1 1 1 1\" :animate-position 1)");
  ptrdiff_t b = lookup ("(image :type pbm :data \"P1 1 1 1\" :animate-position 2)");
  EXPECT_NE (a, b);
  EXPECT_EQ (image_from_id (f, a)->hash, image_from_id (f, b)->hash);
  EXPECT_NE (image_from_id (f, a)->hash,
             image_from_id (f, lookup ("(image :type pbm :data \"P1 1 1 0\")"))->hash);
}

TEST_F (images_cache, AFreedIdGoesToTheNextImage)
{
  ptrdiff_t ids[3];
  for (int i = 0; i < 3; i++)
    ids[i] = lookup (numbered (i));
  uncache_image (f, eval_string (("'" + numbered (1)).c_str ()));
  EXPECT_FALSE (image_from_id (f, ids[1]));
  EXPECT_EQ (lookup (numbered (7)), ids[1]);
  EXPECT_EQ (lookup (numbered (8)), ids[2] + 1);
  // Past the 50 slots a new cache starts with, the table grows.
  for (int i = 10; i < 70; i++)
    lookup (numbered (i));
  EXPECT_EQ (cached (), 64);
}

TEST_F (images_cache, EvictionDelayShrinksWithTheSquareOfTheCount)
{
  // 100 images: 1600 * 300 / 100 / 100 = 48 seconds.
  for (int i = 0; i < 100; i++)
    lookup (numbered (i));
  age (47);
  clear_image_cache (f, Qnil);
  EXPECT_EQ (cached (), 100);
  age (49);
  windows_or_buffers_changed = 0;
  clear_image_cache (f, Qnil);
  EXPECT_EQ (cached (), 0);
  EXPECT_EQ (windows_or_buffers_changed, 19);

  // 40 images keep the whole delay.
  for (int i = 0; i < 40; i++)
    lookup (numbered (i));
  age (299);
  clear_image_cache (f, Qnil);
  EXPECT_EQ (cached (), 40);
  age (301);
  clear_image_cache (f, Qnil);
  EXPECT_EQ (cached (), 0);

  // No integer delay: nothing goes by age.
  lookup (numbered (1));
  age (100000);
  Vimage_cache_eviction_delay = Qnil;
  clear_image_cache (f, Qnil);
  EXPECT_EQ (cached (), 1);
  // Unless the frame is being drawn with its images.
  Vimage_cache_eviction_delay = make_fixnum (300);
  f->inhibit_clear_image_cache = true;
  clear_image_cache (f, Qt);
  EXPECT_EQ (cached (), 1);
  f->inhibit_clear_image_cache = false;
  clear_image_cache (f, Qt);
  EXPECT_EQ (cached (), 0);
}

TEST_F (images_cache, ASpecChangedInPlaceLetsGoOfWhatItsOldValueLoaded)
{
  // One spec stepped through :index in place, as animation does, next to
  // an unrelated image.
  lisp_value spec = eval_string ("(setq images-cache-spec "
                                 "(list 'image :type 'pbm :data \"P1 1 1 1\" :index 0))");
  ptrdiff_t other = lookup (numbered (1));
  lookup_image (f, spec, DEFAULT_FACE_ID);
  // The cached images whose spec is the stepped one itself.
  auto images_of_spec = [&] {
    image_cache *c = frame_image_cache (f);
    int n = 0;
    for (ptrdiff_t i = 0; i < c->used; i++)
      n += c->images_by_id[i] && EQ (c->images_by_id[i]->spec, spec);
    return n;
  };
  auto step = [&] (int index) {
    eval_string (("(plist-put (cdr images-cache-spec) :index " + std::to_string (index) + ")")
                   .c_str ());
    return lookup_image (f, spec, DEFAULT_FACE_ID);
  };

  windows_or_buffers_changed = 0;
  ptrdiff_t second = step (1);
  EXPECT_EQ (images_of_spec (), 1);
  EXPECT_EQ (image_from_id (f, second)->spec, spec);
  // Frames that showed the old image draw again.
  EXPECT_EQ (windows_or_buffers_changed, 19);
  // Asked again unchanged, the spec's image is found, not loaded again.
  image *held = image_from_id (f, second);
  EXPECT_EQ (image_from_id (f, lookup_image (f, spec, DEFAULT_FACE_ID)), held);

  // While the frame's glyphs are made, which may name the old image, it
  // stays.
  f->inhibit_clear_image_cache = true;
  ptrdiff_t third = step (2);
  f->inhibit_clear_image_cache = false;
  EXPECT_EQ (image_from_id (f, second), held);
  EXPECT_NE (third, second);
  EXPECT_EQ (images_of_spec (), 2);
  step (3);
  EXPECT_EQ (images_of_spec (), 1);
  EXPECT_TRUE (image_from_id (f, other));
}

TEST_F (images_cache, AFailedLoadIsAPlaceholderTriedAgain)
{
  char name[] = "/tmp/images_cache.XXXXXX";
  int fd = mkstemp (name);
  ASSERT_GE (fd, 0);
  close (fd);
  unlink (name);
  std::string spec = std::string ("(image :type pbm :file \"") + name + "\" :width -3)";

  image *img = image_from_id (f, lookup (spec));
  EXPECT_TRUE (img->load_failed);
  EXPECT_EQ (img->width, 30);
  EXPECT_EQ (img->height, 30);
  EXPECT_FALSE (img->pixmap);

  FILE *out = fopen (name, "w");
  ASSERT_TRUE (out);
  fputs ("P1 4 2 1111 0000", out);
  fclose (out);
  img = image_from_id (f, lookup (spec));
  EXPECT_FALSE (img->load_failed);
  EXPECT_EQ (img->width, 4);
  EXPECT_EQ (img->height, 2);
  EXPECT_TRUE (EQUAL (img->dependencies, list1 (build_string (name))));
  // Images depending on the file go when it is named.
  clear_image_cache (f, build_string (name));
  EXPECT_EQ (cached (), 0);
  unlink (name);
}

TEST_F (images_cache, TheCollectorKeepsWhatImagesHold)
{
  ptrdiff_t id = lookup ("(image :type pbm :file \"no-such-file.pbm\" :data-note \"kept\")");
  // Nothing else refers to the spec's conses and strings now.
  Fgarbage_collect ();
  Fgarbage_collect ();
  image *img = image_from_id (f, id);
  EXPECT_EQ (bytes_of (Fprin1_to_string (img->spec, Qnil, Qnil)),
             "(image :type pbm :file \"no-such-file.pbm\" :data-note \"kept\")");
  EXPECT_EQ (bytes_of (Fprin1_to_string (img->dependencies, Qnil, Qnil)),
             "(\"no-such-file.pbm\")");
}

} // namespace
