// Realized faces on a text terminal: attribute flags and colour indices,
// the bold-inverse suppression, sharing by attribute vector, and ids.

#include <gtest/gtest.h>

#include <algorithm>

#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_test.h"
#include "terminals/terminal.h"

namespace {

// A frame on a text terminal opened on no device, whose colours come
// from a test `tty-color-desc': "red" is colour 1, "blue" colour 4, in
// any letter case.
struct tty_frame_fixture : ::testing::Test
{
  lisp_value frame = Qnil;
  terminal *term = nullptr;

  void
  SetUp () override
  {
    eval_string ("(fset 'tty-color-desc (function (lambda (color &optional _frame)"
                 " (let ((c (downcase color)))"
                 "  (cond ((equal c \"red\") (list c 1 65535 0 0))"
                 "        ((equal c \"blue\") (list c 4 0 0 65535)))))))");
    term = create_terminal (output_termcap, nullptr);
    term->name = xstrdup ("realize-test");
    term->defined_color_hook = tty_defined_color;
    frame = make_frame (true);
    struct frame *f = XFRAME (frame);
    f->terminal = make_lisp_terminal (term);
    f->output_method = output_termcap;
    term->frame_count++;
    Vframe_list = Fcons (frame, Vframe_list);
  }

  void
  TearDown () override
  {
    struct frame *f = XFRAME (frame);
    free_frame_faces (f);
    Vframe_list = Fdelq (frame, Vframe_list);
    term->frame_count--;
    f->terminal = Qnil;
    delete_terminal (term);
    tty_suppress_bold_inverse_default_colors_p = false;
  }

  struct frame *f () { return XFRAME (frame); }

  // The id of the default face with the attributes of PLIST laid over.
  int
  realize (const char *plist)
  {
    face *dflt = frame_default_face (f ());
    EXPECT_NE (dflt, nullptr);
    lisp_value attrs[LFACE_VECTOR_SIZE];
    std::copy (dflt->attributes, dflt->attributes + LFACE_VECTOR_SIZE, attrs);
    for (lisp_value p = eval_string (plist); CONSP (p); p = XCDR (XCDR (p)))
      for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
        if (EQ (face_attr_sym[i], XCAR (p)))
          attrs[i] = XCAR (XCDR (p));
    return lookup_face (f (), attrs);
  }
};

}

TEST_F (tty_frame_fixture, AttributesBecomeFlagsAndColourIndices)
{
  face *fc = FACE_FROM_ID (f (), realize ("'(:weight bold :slant italic :inverse-video t"
                                          " :underline (:style wave) :foreground \"red\""
                                          " :background \"unspecified-bg\")"));
  EXPECT_TRUE (fc->tty_bold_p);
  EXPECT_TRUE (fc->tty_italic_p);
  EXPECT_TRUE (fc->tty_reverse_p);
  EXPECT_FALSE (fc->tty_strike_through_p);
  EXPECT_EQ (fc->underline, FACE_UNDER_WAVE);
  EXPECT_EQ (fc->underline_color, 0u);
  // Inverse video exchanges the two colours.
  EXPECT_EQ (long (fc->foreground), FACE_TTY_DEFAULT_BG_COLOR);
  EXPECT_EQ (long (fc->background), 1);
  EXPECT_TRUE (ASCII_FACE_P (fc));
  EXPECT_EQ (fc->font, nullptr);
}

TEST_F (tty_frame_fixture, UnderlineForms)
{
  struct { const char *plist; face_underline_type style; unsigned long color; } rows[] = {
    { "'(:underline nil)", FACE_NO_UNDERLINE, 0 },
    { "'(:underline t)", FACE_UNDER_LINE, 0 },
    { "'(:underline \"blue\")", FACE_UNDER_LINE, 4 },
    { "'(:underline (:color \"red\" :style double-line))", FACE_DOUBLE_UNDER_LINE, 1 },
    { "'(:underline (:color foreground-color :style dashes))", FACE_DASHED_UNDER_LINE, 0 },
    { "'(:underline (:style zigzag))", FACE_UNDER_LINE, 0 },
    { "'(:underline 7)", FACE_NO_UNDERLINE, 0 },
  };
  for (const auto &row : rows)
    {
      face *fc = FACE_FROM_ID (f (), realize (row.plist));
      EXPECT_EQ (fc->underline, row.style) << row.plist;
      EXPECT_EQ (fc->underline_color, row.color) << row.plist;
    }
}

TEST_F (tty_frame_fixture, BoldInverseInDefaultColoursLosesBoldWhenSuppressed)
{
  const char *plist = "'(:weight bold :inverse-video t :foreground \"unspecified-fg\""
                      " :background \"unspecified-bg\")";
  EXPECT_TRUE (FACE_FROM_ID (f (), realize (plist))->tty_bold_p);
  tty_suppress_bold_inverse_default_colors_p = true;
  free_realized_faces (FRAME_FACE_CACHE (f ()));
  EXPECT_FALSE (FACE_FROM_ID (f (), realize (plist))->tty_bold_p);
  // Bold in a colour of its own stays bold.
  EXPECT_TRUE (FACE_FROM_ID (f (), realize ("'(:weight bold :inverse-video t"
                                            " :foreground \"red\")"))->tty_bold_p);
}

TEST_F (tty_frame_fixture, EqualVectorsShareOneFace)
{
  // Distinct strings with the same text.
  int a = realize ("(list :foreground (concat \"r\" \"ed\") :weight 'bold)");
  int b = realize ("(list :foreground (concat \"re\" \"d\") :weight 'bold)");
  EXPECT_EQ (a, b);
  EXPECT_GE (a, int (BASIC_FACE_ID_SENTINEL));
  // Letter case: the same hash, another face.
  int c = realize ("(list :foreground \"Red\" :weight 'bold)");
  EXPECT_NE (a, c);
  EXPECT_EQ (FACE_FROM_ID (f (), a)->hash, FACE_FROM_ID (f (), c)->hash);
  EXPECT_EQ (lface_hash (FACE_FROM_ID (f (), a)->attributes), FACE_FROM_ID (f (), a)->hash);
}

TEST_F (tty_frame_fixture, ReplacedDefaultFaceKeepsIdZeroAndTheCacheConsistent)
{
  int other = realize ("'(:slant italic)");
  face_cache *c = FRAME_FACE_CACHE (f ());
  int used = c->used;
  face *dflt = frame_default_face (f ());
  lisp_value attrs[LFACE_VECTOR_SIZE];
  std::copy (dflt->attributes, dflt->attributes + LFACE_VECTOR_SIZE, attrs);
  attrs[LFACE_FOREGROUND_INDEX] = build_string ("blue");
  realize_default_face (f (), attrs);
  // The freed id 0 is the lowest free one, so the new face takes it.
  face *now = FACE_FROM_ID (f (), DEFAULT_FACE_ID);
  EXPECT_EQ (long (now->foreground), 4);
  EXPECT_EQ (c->used, used);
  EXPECT_EQ (FACE_FROM_ID (f (), other)->id, other);
  // Every face is found under its id and in its bucket.
  for (int i = 0; i < c->used; i++)
    if (face *fc = c->faces_by_id[i])
      {
        EXPECT_EQ (fc->id, i);
        bool in_bucket = false;
        for (face *p = c->buckets[fc->hash % FACE_CACHE_BUCKETS_SIZE]; p; p = p->next)
          in_bucket |= p == fc;
        EXPECT_TRUE (in_bucket) << i;
      }
  // The other face is still found by its attributes.
  lisp_value again[LFACE_VECTOR_SIZE];
  face *o = FACE_FROM_ID (f (), other);
  std::copy (o->attributes, o->attributes + LFACE_VECTOR_SIZE, again);
  EXPECT_EQ (lookup_face (f (), again), other);
}

TEST_F (tty_frame_fixture, BasicFacesAndNamedLookups)
{
  eval_string ("(progn (internal-make-lisp-face 'rt-named)"
               " (internal-set-lisp-face-attribute 'rt-named :foreground 'reset t)"
               " (internal-set-lisp-face-attribute 'rt-named :weight 'bold t))");
  Finternal_merge_in_global_face (intern ("rt-named"), frame);
  face *dflt = frame_default_face (f ());
  ASSERT_NE (dflt, nullptr);
  face_cache *c = FRAME_FACE_CACHE (f ());
  EXPECT_GE (c->used, int (BASIC_FACE_ID_SENTINEL));
  for (int id = 0; id < BASIC_FACE_ID_SENTINEL; id++)
    EXPECT_NE (FACE_FROM_ID_OR_NULL (f (), id), nullptr) << id;
  // `reset' takes the default face's value.
  int id = lookup_named_face (nullptr, f (), intern ("rt-named"), false);
  ASSERT_GE (id, 0);
  face *named = FACE_FROM_ID (f (), id);
  EXPECT_TRUE (named->tty_bold_p);
  EXPECT_TRUE (face_attr_equal_p (named->attributes[LFACE_FOREGROUND_INDEX],
                                  dflt->attributes[LFACE_FOREGROUND_INDEX]));
  EXPECT_EQ (lookup_named_face (nullptr, f (), intern ("rt-no-such-face"), false), -1);
  // Without remapping the basic id is its own answer.
  Vface_remapping_alist = Qnil;
  EXPECT_EQ (lookup_basic_face (nullptr, f (), MODE_LINE_ACTIVE_FACE_ID),
             int (MODE_LINE_ACTIVE_FACE_ID));
}
