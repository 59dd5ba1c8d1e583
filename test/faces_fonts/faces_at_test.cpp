// Faces at buffer and string positions on the initial frame: overlays by
// priority over text properties, where the answer may next change, and
// mouse faces.

#include <gtest/gtest.h>

#include "faces_fonts/face.h"
#include "faces_fonts/xfaces.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace {

// A fresh buffer "fa" of 30 characters shown in the selected window,
// after SETUP; the selected window.
struct window *
faces_at_buffer (const char *setup)
{
  lisp_value old = Fget_buffer (build_string ("fa"));
  if (BUFFERP (old))
    Fkill_buffer (old);
  eval_string ("(progn (set-buffer (get-buffer-create \"fa\"))"
               " (set-window-buffer (selected-window) (current-buffer))"
               " (insert \"abcdefghijklmnopqrstuvwxyz0123\"))");
  eval_string (setup);
  return XWINDOW (selected_window);
}

// Slot IDX of the face with ID on the selected frame.
lisp_value
fa_slot (int id, int idx)
{
  return FACE_FROM_ID (XFRAME (selected_frame), id)->attributes[idx];
}

}

TEST (FacesAt, HigherPriorityOverlayWins)
{
  struct { const char *priorities; const char *weight; } rows[] = {
    { "(overlay-put b 'priority 1) (overlay-put n 'priority 2)", "normal" },
    { "(overlay-put b 'priority 2) (overlay-put n 'priority 1)", "bold" },
  };
  for (const auto &row : rows)
    {
      std::string setup = std::string ("(let ((b (make-overlay 2 10)) (n (make-overlay 3 8)))"
                                       " (overlay-put b 'face '(:weight bold))"
                                       " (overlay-put n 'face '(:weight normal)) ")
                          + row.priorities + ")";
      struct window *w = faces_at_buffer (setup.c_str ());
      ptrdiff_t end;
      int id = face_at_buffer_position (w, 4, &end, 100, false, -1, 0);
      EXPECT_EQ (fa_slot (id, LFACE_WEIGHT_INDEX), intern (row.weight)) << row.priorities;
    }
}

TEST (FacesAt, EndIsTheNearestChange)
{
  struct { const char *setup; ptrdiff_t limit; ptrdiff_t end; } rows[] = {
    // Nothing at all: the end of the accessible text, or the limit.
    { "nil", 100, 31 },
    { "nil", 12, 12 },
    { "(narrow-to-region 1 20)", 100, 20 },
    // The text property changes first.
    { "(put-text-property 1 6 'face '(:slant italic))", 100, 6 },
    // The set of overlays changes first: one starts at 9.
    { "(progn (overlay-put (make-overlay 2 15) 'face 'bold) (make-overlay 9 12))", 100, 9 },
    // The end of an overlay holding the position.
    { "(overlay-put (make-overlay 2 7) 'face '(:weight bold))", 100, 7 },
    { "(progn (overlay-put (make-overlay 2 7) 'face '(:weight bold))"
      " (put-text-property 1 6 'face '(:slant italic)))", 100, 6 },
    { "(overlay-put (make-overlay 2 7) 'face '(:weight bold))", 5, 5 },
  };
  for (const auto &row : rows)
    {
      struct window *w = faces_at_buffer (row.setup);
      ptrdiff_t end = -7;
      face_at_buffer_position (w, 4, &end, row.limit, false, -1, 0);
      EXPECT_EQ (end, row.end) << row.setup << " limit " << row.limit;
    }
}

TEST (FacesAt, TextPropertyAndOverlayMerge)
{
  struct window *w = faces_at_buffer ("(progn (put-text-property 1 20 'face '(:slant italic))"
                                      " (overlay-put (make-overlay 2 10) 'face '(:weight bold)))");
  ptrdiff_t end;
  int id = face_at_buffer_position (w, 4, &end, 100, false, -1, 0);
  EXPECT_EQ (fa_slot (id, LFACE_WEIGHT_INDEX), intern ("bold"));
  EXPECT_EQ (fa_slot (id, LFACE_SLANT_INDEX), intern ("italic"));
  // Nothing at a position: the base face itself.
  int plain = face_at_buffer_position (w, 25, &end, 100, false, -1, 0);
  EXPECT_EQ (plain, int (DEFAULT_FACE_ID));
  EXPECT_EQ (face_at_buffer_position (w, 25, &end, 100, false, id, 0), id);
}

TEST (FacesAt, OverlayMouseFaceHidesTheTexts)
{
  struct window *w = faces_at_buffer ("(progn (put-text-property 1 20 'mouse-face '(:weight bold))"
                                      " (overlay-put (make-overlay 2 10) 'mouse-face"
                                      "  '(:slant italic))"
                                      " (overlay-put (make-overlay 3 8) 'face '(:underline t)))");
  ptrdiff_t end;
  int id = face_at_buffer_position (w, 4, &end, 100, true, -1, 0);
  EXPECT_EQ (fa_slot (id, LFACE_SLANT_INDEX), intern ("italic"));
  EXPECT_EQ (fa_slot (id, LFACE_WEIGHT_INDEX), intern ("normal"));
  // Without overlay mouse faces the text's counts.
  int text = face_at_buffer_position (w, 15, &end, 100, true, -1, 0);
  EXPECT_EQ (fa_slot (text, LFACE_WEIGHT_INDEX), intern ("bold"));
}

TEST (FacesAt, StringPositions)
{
  struct window *w = faces_at_buffer ("nil");
  lisp_value s = eval_string ("(let ((s (copy-sequence \"abcdef\")))"
                              " (put-text-property 2 4 'face '(:weight bold) s) s)");
  ptrdiff_t end;
  int plain = face_at_string_position (w, s, 0, 0, &end, DEFAULT_FACE_ID, false, 0);
  EXPECT_EQ (plain, int (DEFAULT_FACE_ID));
  EXPECT_EQ (end, 2);
  int bold = face_at_string_position (w, s, 2, 0, &end, DEFAULT_FACE_ID, false, 0);
  EXPECT_EQ (fa_slot (bold, LFACE_WEIGHT_INDEX), intern ("bold"));
  EXPECT_EQ (end, 4);
  face_at_string_position (w, s, 5, 0, &end, DEFAULT_FACE_ID, false, 0);
  EXPECT_EQ (end, 6);   // the limit: the end of the string
}

TEST (FacesAt, MergeFacesByNameAndId)
{
  struct window *w = faces_at_buffer ("(progn (internal-make-lisp-face 'fa-bold)"
                                      " (internal-set-lisp-face-attribute 'fa-bold :weight"
                                      "  'bold t)"
                                      " (internal-merge-in-global-face 'fa-bold (selected-frame)))");
  // The frame's faces, realized by a first lookup.
  ptrdiff_t end;
  face_at_buffer_position (w, 1, &end, 100, false, -1, 0);
  int id = merge_faces (w, intern ("fa-bold"), 0, DEFAULT_FACE_ID);
  EXPECT_EQ (fa_slot (id, LFACE_WEIGHT_INDEX), intern ("bold"));
  EXPECT_EQ (merge_faces (w, intern ("fa-no-such"), 0, DEFAULT_FACE_ID), int (DEFAULT_FACE_ID));
  // By Lisp face id, and an id past the last one.
  lisp_value lid = Fget (intern ("fa-bold"), intern ("face"));
  EXPECT_EQ (merge_faces (w, Qt, int (XFIXNUM (lid)), DEFAULT_FACE_ID), id);
  EXPECT_EQ (merge_faces (w, Qt, 0xFFFFF, DEFAULT_FACE_ID), int (DEFAULT_FACE_ID));
  // A base face that does not exist is returned as it is.
  EXPECT_EQ (merge_faces (w, intern ("fa-bold"), 0, 99999), 99999);
}
