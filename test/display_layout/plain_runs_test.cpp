// Runs of plain characters are laid out at once, without the element
// loop's dispatch.  Whatever the text around them (faces, overlays,
// display properties and tables, bidi text, compositions, horizontal
// scrolling, line numbers), every row must come out as the element loop
// makes it: each window is laid out both ways and every glyph, row flag,
// position and the cursor are compared.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "buffers/buffer.h"
#include "display_layout/display_line.h"
#include "display_layout/glyph_matrix.h"
#include "frames_windows/window.h"
#include "lisp_test.h"

namespace
{

void
runs_dump_pos (std::ostringstream &o, const display_pos &p)
{
  o << p.pos.charpos << '/' << p.pos.bytepos << ',' << p.overlay_string_index << ','
    << p.string_pos.charpos << '/' << p.string_pos.bytepos << ',' << p.dpvec_index;
}

// Everything layout put into the desired rows of W, and W's cursor.
std::string
runs_dump_window (struct window *w)
{
  std::ostringstream o;
  glyph_matrix *m = w->desired_matrix;
  for (int k = 0; k < m->nrows; k++)
    {
      const glyph_row *r = MATRIX_ROW (m, k);
      if (!r->enabled)
        continue;
      o << "row " << k << ": x" << r->x << " y" << r->y << " a" << r->ascent << " h"
        << r->height << " ia" << r->ink_ascent << " ih" << r->ink_height << " e"
        << r->extra_spacing << " cw" << r->continuation_width << " hash" << r->contents_hash
        << " flags" << r->truncated_left << r->truncated_right << r->continued
        << r->displays_text << r->ends_at_zv << r->extends_face << r->ends_mid_char
        << r->starts_mid_char << r->ends_in_newline_from_string << r->exact_window_width
        << r->ends_in_ellipsis << r->reversed << r->indicate_empty_line << " start ";
      runs_dump_pos (o, r->start);
      o << " end ";
      runs_dump_pos (o, r->end);
      o << " min " << r->min_pos.charpos << '/' << r->min_pos.bytepos << " max "
        << r->max_pos.charpos << '/' << r->max_pos.bytepos << "\n ";
      for (int area = LEFT_MARGIN_AREA; area < LAST_AREA; area++)
        {
          o << " [" << area << "]";
          for (int i = 0; i < r->area_used[area]; i++)
            {
              const glyph &g = r->area_start[area][i];
              o << ' ' << g.type << ':' << g.u.val << ':' << g.face_id << ':' << g.charpos << ':'
                << (EQ (g.object, Qnil) ? 'n' : BUFFERP (g.object) ? 'b' : 's') << ':'
                << g.pixel_width << ':' << g.padding_p << g.multibyte_p << g.avoid_cursor_p
                << g.left_box_line_p << g.right_box_line_p << ':' << g.resolved_level << ':'
                << g.bidi_type << ':' << g.voffset << ':' << g.slice.zero;
            }
        }
      o << '\n';
    }
  o << "cursor " << w->cursor.hpos << ',' << w->cursor.vpos << ',' << w->cursor.x << ','
    << w->cursor.y << '\n';
  return o.str ();
}

// Lay out the root window showing the current buffer from START, with
// runs laid out at once or not.
std::string
runs_lay_out (ptrdiff_t start, bool runs)
{
  lisp_value root = XFRAME (selected_frame)->root_window;
  struct window *w = XWINDOW (root);
  if (!w->desired_matrix)
    adjust_frame_glyphs (XFRAME (selected_frame));
  display_line_set_plain_runs (runs);
  clear_glyph_matrix (w->desired_matrix);
  try_window (root, text_pos{ start, CHAR_TO_BYTE (start) }, 0);
  display_line_set_plain_runs (true);
  return runs_dump_window (w);
}

// Make the buffer "runs", shown in the root window under the default
// settings, and evaluate SETUP there.
void
runs_check_setup (const std::string &setup)
{
  eval_string ("(progn (mapc #'(lambda (v) (set-default v nil))"
               " '(truncate-lines word-wrap display-line-numbers show-trailing-whitespace"
               " line-prefix wrap-prefix buffer-display-table selective-display))"
               " (set-default 'bidi-paragraph-direction nil)"
               " (set-buffer (get-buffer-create \"runs\"))"
               " (set-window-buffer (frame-root-window) (current-buffer))"
               " (set-window-hscroll (frame-root-window) 0)"
               " (setq glyphless-char-display nil composition-function-table"
               " (make-char-table nil) auto-composition-function nil"
               " redisplay--inhibit-bidi nil)"
               " (kill-all-local-variables) (erase-buffer) (delete-all-overlays)"
               " (setq bidi-display-reordering t truncate-lines nil))");
  lisp_value err = catch_signal ([&] { eval_string (("(progn " + setup + ")").c_str ()); });
  ASSERT_TRUE (NILP (err)) << setup;
  eval_string ("(set-window-buffer (frame-root-window) (current-buffer))");
}

// Lay the buffer made by SETUP out both ways from several starts (the
// first line, a line's middle, the text's middle), point at several
// places, and compare.
void
runs_check (const std::string &setup)
{
  runs_check_setup (setup);
  if (::testing::Test::HasFatalFailure ())
    return;
  ptrdiff_t a = BEGV (), z = ZV ();
  for (ptrdiff_t start : { a, std::min<ptrdiff_t> (a + 6, z), (a + z) / 2 })
    for (ptrdiff_t pt : { start, std::min<ptrdiff_t> (start + 30, z), z })
      {
        Fgoto_char (make_fixnum (pt));
        std::string at_once = runs_lay_out (start, true);
        std::string one_by_one = runs_lay_out (start, false);
        ASSERT_EQ (at_once, one_by_one)
          << setup << "\n from " << start << ", point at " << pt;
      }
}

// The tables and switches the cases change, as the other tests expect them.
struct runs_restore
{
  ~runs_restore ()
  {
    eval_string ("(progn (setq glyphless-char-display nil composition-function-table"
                 " (make-char-table nil) auto-composition-function nil"
                 " redisplay--inhibit-bidi t truncate-lines nil)"
                 " (set-window-hscroll (frame-root-window) 0))");
  }
};

const char *const runs_prose
  = "(insert \"The quick brown fox, 42 times; jumps over (the) lazy dog.\\n\\n\\tand\\tthen"
    " \\001 some \\177 controls  \\nend of a line that is long enough to go on past the edge"
    " of the window and be continued on the next row of it, twice over if we keep going on"
    " and on with words\\nlast\")";

} // namespace

// One text under the settings and properties that stop or shape a run.
TEST (PlainRuns, RowsAsTheElementLoopMakesThem)
{
  runs_restore restore;
  const std::string p = runs_prose;
  const std::string cases[] = {
    p,
    "(setq truncate-lines t) " + p,
    // The gap inside a run of letters.
    p + " (goto-char 30) (insert \"gap\")",
    "(setq bidi-display-reordering nil) " + p + " (goto-char 30) (insert \"gap\")",
    "(setq truncate-lines t) (set-window-hscroll (frame-root-window) 5) " + p,
    "(set-window-hscroll (frame-root-window) 5) " + p,
    "(setq word-wrap t) " + p,
    "(setq display-line-numbers t) " + p,
    "(setq display-line-numbers t truncate-lines t)"
    " (set-window-hscroll (frame-root-window) 3) " + p,
    "(setq show-trailing-whitespace t) " + p,
    "(setq line-prefix \">>\" wrap-prefix \"..\") " + p,
    "(setq selective-display 1) (insert \"top\\n  deep\\n  deeper\\nback\")",
    "(setq bidi-display-reordering nil) " + p,
    "(setq bidi-paragraph-direction 'right-to-left) " + p,
    "(setq bidi-paragraph-direction 'left-to-right) " + p,
    // Properties, overlays and tables inside runs of letters, with and
    // without reordering.
    p + " (put-text-property 12 14 'face '(:foreground \"red\" :weight bold))"
        " (put-text-property 6 8 'invisible t)",
    "(setq bidi-display-reordering nil) " + p
        + " (put-text-property 12 14 'face '(:foreground \"red\" :weight bold))"
          " (put-text-property 6 8 'invisible t)",
    p + " (put-text-property 25 27 'display \"XYZ\")"
        " (put-text-property 33 34 'display '(space :width 4))",
    "(setq bidi-display-reordering nil) " + p
        + " (put-text-property 25 27 'display \"XYZ\")"
          " (put-text-property 33 34 'display '(space :width 4))",
    p + " (overlay-put (make-overlay 6 9) 'before-string \"<<\")"
        " (overlay-put (make-overlay 15 40) 'after-string \">>\")"
        " (overlay-put (make-overlay 50 60) 'face '(:background \"blue\"))",
    "(setq bidi-display-reordering nil) " + p
        + " (overlay-put (make-overlay 6 9) 'before-string \"<<\")"
          " (overlay-put (make-overlay 15 40) 'after-string \">>\")",
    p + " (compose-region-internal 37 39)",
    "(setq bidi-display-reordering nil) " + p + " (compose-region-internal 37 39)",
    // Automatic compositions that ASCII letters start.
    "(insert \"a fine fish of fifty fins\") (setq composition-function-table"
    " (make-char-table nil)) (aset composition-function-table ?i"
    " (list (vector \"fi\" 1 'ignore))) (clear-composition-cache)"
    " (setq auto-composition-function (function (lambda (_f from to font string _d)"
    " (let ((g (composition-get-gstring from to font string)))"
    " (aset (aref g 2) 1 1) (aset (aref g 3) 0 0) g))))",
    // Compositions that start lines, where a composition stop lies.
    "(insert \"a fine fish\\nfifty fins\\n\\nfi\\tfo\\n\" (make-string 78 ?x) \"fig\")"
    " (setq composition-function-table (make-char-table nil)) (aset composition-function-table"
    " ?i (list (vector \"fi\" 1 'ignore))) (clear-composition-cache)"
    " (setq auto-composition-function (function (lambda (_f from to font string _d)"
    " (let ((g (composition-get-gstring from to font string)))"
    " (aset (aref g 2) 1 1) (aset (aref g 3) 0 0) g))))",
    // Left-to-right letters and brackets overridden to right-to-left.
    "(insert \"ab \" (string #x202e) \"(cd) [e] fg\" (string #x202c) \" hi (jk)\")",
    "(setq bidi-paragraph-direction 'right-to-left) (insert \"ab (cd) [e] fg\")",
    p + " (put 'display-table 'char-table-extra-slots 6)"
        " (setq buffer-display-table (make-char-table 'display-table))"
        " (aset buffer-display-table ?o [?0])",
    p + " (put 'runs-glyphless 'char-table-extra-slots 1)"
        " (setq glyphless-char-display (make-char-table 'runs-glyphless))"
        " (aset glyphless-char-display ?q 'hex-code)",
    // A glyphless table that leaves ASCII alone but through its parent or
    // its default value.
    p + " (put 'runs-glyphless 'char-table-extra-slots 1)"
        " (let ((parent (make-char-table 'runs-glyphless)))"
        " (aset parent ?o 'hex-code) (aset parent ?\\t 'hex-code)"
        " (setq glyphless-char-display (make-char-table 'runs-glyphless))"
        " (set-char-table-parent glyphless-char-display parent))",
    p + " (put 'runs-glyphless 'char-table-extra-slots 1)"
        " (setq glyphless-char-display (make-char-table 'runs-glyphless 'thin-space))",
    "(insert \"abc \" (string #x5d0 #x5d1 32 ?d ?e 32 #x627 ?1 ?2 32 ?f) \" ghi (jk) \""
    " (string #x202b ?l ?m #x202c) \" no\\n\" (string #x5d2 32 ?p ?q 32 ?r) \"\\nstu\")",
    "(insert \"wide \" (string #x4e00 #x4e01) \" and \" (make-string 90 ?w))",
    "(insert (make-string 200 ?x) \"\\n\" (make-string 79 ?y) \"\\n\" (make-string 80 ?z))",
    "(set-buffer-multibyte nil) (insert \"unibyte \\351 text \\200 here\\n\")",
    "(insert \"narrowed away and the rest\") (narrow-to-region 4 12)",
    // TABs reaching, filling and crossing the last column, in continued
    // and truncated lines, under other tab widths, after line numbers and
    // shown otherwise by `glyphless-char-display'.
    "(insert (make-string 70 ?a) \"\\tb\\n\" (make-string 71 ?c) \"\\td\\n\" (make-string 72 ?e)"
    " \"\\tf\\n\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\tg\\n\" (make-string 150 ?h) \"\\ti\\tj\")",
    "(setq truncate-lines t) (insert (make-string 70 ?a) \"\\tb\\tc\\n\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\td\")",
    "(setq tab-width 3) (insert \"a\\tbc\\tdef\\t\" (make-string 60 ?g) \"\\t\\t\\t\\t\\t\\t\\th\")",
    "(setq tab-width 1) (insert \"a\\t\\tb\" (make-string 80 ?c) \"\\td\")",
    "(setq display-line-numbers t) (insert \"a\\tb\\n\" (make-string 66 ?c) \"\\td\\te\\n\\tf\")",
    "(setq line-prefix \"> \" wrap-prefix \"..\") (insert (make-string 75 ?a) \"\\tb\\tc\")",
    "(insert \"a\\tb \" (string #x5d0 ?\\t #x5d1) \" c\\td (e\\tf)\")",
    "(setq bidi-paragraph-direction 'right-to-left) (insert \"a\\tb\\tc \" (make-string 70 ?d)"
    " \"\\te\")",
    // TABs next to faces, invisible text and display strings, and right
    // after a long left-to-right stretch with right-to-left text.
    "(insert \"ab\\tcd\\tef\\tgh\\tij\\tkl\\n\" (make-string 120 ?m) \"\\t\" (string #x5d0) \"\\tn\")"
    " (put-text-property 3 4 'face 'bold) (put-text-property 6 8 'invisible t)"
    " (put-text-property 10 11 'display \"<TAB>\")",
    "(put 'runs-glyphless 'char-table-extra-slots 1)"
    " (setq glyphless-char-display (make-char-table 'runs-glyphless))"
    " (aset glyphless-char-display ?\\t 'hex-code) (insert \"a\\tb\\tc\")",
  };
  for (const std::string &setup : cases)
    {
      runs_check (setup);
      if (HasFailure ())
        break;
    }
}

// Seeded random texts of mostly plain characters with the things that end
// a run mixed in, continued and truncated.
TEST (PlainRuns, RandomTextsAsTheElementLoopMakesThem)
{
  runs_restore restore;
  const std::vector<std::string> pieces = {
    "a", "b", "z", " ", "  ", "word", ".", ",", "(", ")", "7", "\\t", "\\n", "\\001",
    "\\177", "\\u05d0", "\\u0627", "\\u4e00", "\\u00e9", "$", "-",
  };
  std::mt19937 rng (20);
  for (int round = 0; round < 60; round++)
    {
      std::string text;
      int n = 20 + int (rng () % 400);
      for (int i = 0; i < n; i++)
        text += rng () % 3 == 0 ? pieces[rng () % pieces.size ()] : pieces[rng () % 4];
      std::string setup = std::string (round % 2 ? "(setq truncate-lines t) " : "")
                          + "(insert \"" + text + "\")";
      if (round % 5 == 0)
        setup += " (put-text-property (/ (point-max) 3) (/ (point-max) 2) 'face"
                 " '(:foreground \"red\"))";
      runs_check (setup);
      if (HasFailure ())
        break;
    }
}

// Text with no properties, no overlays and no defaults skips the property
// lookups that could only find nothing.  The same text made not bare by
// something that shows nothing in the window (an inert property, empty
// overlays, a default or an alias, display and invisible properties past
// the rows shown) takes the full lookups: both must lay out alike.
TEST (PlainRuns, BareTextAsTextWithPropertiesThatShowNothing)
{
  runs_restore restore;
  // Forty lines after each text keep its end out of the window.
  const std::string filler = " (insert \"\\n\" (apply #'concat (make-list 40 \"filler line\\n\")))";
  const std::string texts[] = {
    // TABs reaching and crossing the last column.
    "(insert (make-string 76 ?a) \"\\tb\\n\" (make-string 79 ?c) \"\\td\\n\""
    " (make-string 77 ?e) \"\\t\\tf\\n\\t\\t\\t\\t\\t\\t\\t\\t\\t\\tg\")",
    "(setq truncate-lines t) (insert (make-string 76 ?a) \"\\tb\\n\\tc\")",
    // Control characters, also at the row's end.
    "(insert \"a\\001b \\177 \\033x\\n\" (make-string 78 ?z) \"\\001\\002y\")",
    // Wide characters that do not fit at the row's end.
    "(insert (make-string 78 ?w) (string #x4e00 #x4e01) \" tail\")",
    // A long line and right-to-left text among left-to-right words.
    "(insert (make-string 300 ?x) \"\\nabc \" (string #x5d0 #x5d1) \" def (g) 12\")",
    "(setq line-prefix \">>\" wrap-prefix \"..\") (insert (make-string 200 ?p) \"\\nq\")",
  };
  const char *const makers[] = {
    "(put-text-property (1- (point-max)) (point-max) 'runs-inert t)",
    "(put-text-property (point-min) (point-max) 'runs-inert t)",
    "(make-overlay (point-max) (point-max)) (make-overlay 3 30)",
    "(setq default-text-properties '(runs-inert t))",
    "(setq char-property-alias-alist '((runs-inert runs-other)))",
    "(put-text-property (1- (point-max)) (point-max) 'display \"XYZ\")",
    "(put-text-property (- (point-max) 3) (point-max) 'invisible t)",
  };
  for (const std::string &text : texts)
    for (const char *maker : makers)
      {
        std::string bare[2], made[2];
        const ptrdiff_t starts[2] = { 1, 7 };
        for (bool with_maker : { false, true })
          {
            runs_check_setup (text + filler + (with_maker ? std::string (" ") + maker : ""));
            if (HasFatalFailure ())
              return;
            for (int k = 0; k < 2; k++)
              {
                Fgoto_char (make_fixnum (starts[k]));
                (with_maker ? made : bare)[k] = runs_lay_out (starts[k], true);
              }
            eval_string ("(setq default-text-properties nil char-property-alias-alist nil)");
          }
        for (int k = 0; k < 2; k++)
          EXPECT_EQ (bare[k], made[k]) << text << "\n with " << maker << ", from " << starts[k];
        if (HasFailure ())
          return;
      }
}

// A window starting inside a line finds its x by moving from the line's
// start, which passes runs of letters and TABs at once; a move to a column
// stops inside such a run.  Started at every position, and moved to every
// column of the next screen line, both ways must agree.
TEST (PlainRuns, MovesOverLettersAndTabsAsTheElementLoopMakesThem)
{
  runs_restore restore;
  const std::string cases[] = {
    // TABs before, at and across the last column of continued lines.
    "(insert \"ab\\tcd\\t\\tef \" (make-string 60 ?g) \"\\th\\ti\\n\" (make-string 75 ?j)"
    " \"\\t\\tk\\n\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\t\\tl\")",
    "(setq tab-width 3) (insert \"a\\tbc\\tdef\\t\" (make-string 70 ?g) \"\\t\\t\\th\\tij\")",
    "(setq truncate-lines t) (insert \"a\\tb\\t\" (make-string 80 ?c) \"\\td\\ne\\tf\")",
    "(setq display-line-numbers t) (insert \"a\\tb\\n\" (make-string 66 ?c) \"\\td\\te\\n\\tf\")",
    "(setq bidi-display-reordering nil) (insert \"ab\\tcd\\t\" (make-string 70 ?e) \"\\tf\\tg\")",
    "(insert \"a\\tb \" (string #x5d0 ?\\t #x5d1) \" c\\td \" (make-string 70 ?e) \"\\tf\")",
    "(put 'runs-glyphless 'char-table-extra-slots 1)"
    " (setq glyphless-char-display (make-char-table 'runs-glyphless))"
    " (aset glyphless-char-display ?\\t 'hex-code) (insert \"a\\tb\\t\" (make-string 75 ?c)"
    " \"\\td\")",
    // The gap inside a run that holds TABs.
    "(insert \"ab\\tcd\\tef\\t\" (make-string 70 ?g) \"\\th\") (goto-char 6) (insert \"x\\ty\")",
  };
  for (const std::string &setup : cases)
    {
      runs_check_setup (setup);
      if (HasFatalFailure ())
        return;
      for (ptrdiff_t start = BEGV (); start <= ZV (); start++)
        {
          Fgoto_char (make_fixnum (start));
          std::string at_once = runs_lay_out (start, true);
          std::string one_by_one = runs_lay_out (start, false);
          ASSERT_EQ (at_once, one_by_one) << setup << "\n from " << start;
        }
      for (ptrdiff_t from = BEGV (); from < ZV (); from += 7)
        for (int column = 0; column < 84; column += 5)
          {
            std::string where[2];
            for (bool runs : { true, false })
              {
                display_line_set_plain_runs (runs);
                Fgoto_char (make_fixnum (from));
                lisp_value lines
                  = eval_string (("(vertical-motion '(" + std::to_string (column) + " . 1))").c_str ());
                display_line_set_plain_runs (true);
                where[runs] = std::to_string (PT ()) + " " + std::to_string (XFIXNUM (lines));
              }
            ASSERT_EQ (where[1], where[0]) << setup << "\n from " << from << " to column " << column;
          }
    }
}
