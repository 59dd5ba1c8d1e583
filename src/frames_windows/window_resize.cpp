// Window sizes change in two phases: Lisp leaves a proposal in each
// window's new-size fields, then the native side checks the whole tree
// and applies it.  Splitting and deleting windows relink the tree around
// such a proposal; frame resizes and the mini-window ask Lisp for one.

#include "frames_windows/window.h"
#include "display_layout/glyph_matrix.h"
#include "display_layout/window_box.h"
#include "redisplay_output/redisplay.h"
#include "lisp_library/hash_table.h"
#include "buffers/indent.h"

#include <algorithm>

// ---- Proposals ----

static int
unit_of (struct frame *f, bool horizontal)
{
  return horizontal ? f->column_width : f->line_height;
}

DEFUN ("window-new-pixel", Fwindow_new_pixel, Swindow_new_pixel, 0, 1, 0,
       doc: /* Return the new pixel size of WINDOW proposed by the last resize.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->new_pixel;
}

DEFUN ("window-new-total", Fwindow_new_total, Swindow_new_total, 0, 1, 0,
       doc: /* Return the new total size of WINDOW proposed by the last resize.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->new_total;
}

DEFUN ("window-new-normal", Fwindow_new_normal, Swindow_new_normal, 0, 1, 0,
       doc: /* Return the new normal size of WINDOW proposed by the last resize.  */)
  (lisp_value window)
{
  return decode_valid_window (window)->new_normal;
}

DEFUN ("window-combination-limit", Fwindow_combination_limit, Swindow_combination_limit,
       1, 1, 0,
       doc: /* Return the combination limit of WINDOW, an internal window.  */)
  (lisp_value window)
{
  CHECK_TYPE (WINDOWP (window) && !NILP (XWINDOW (window)->buffer), Qwindow_valid_p, window);
  if (!WINDOWP (XWINDOW (window)->buffer))
    error ("Combination limit is meaningful for internal windows only");
  return XWINDOW (window)->combination_limit;
}

DEFUN ("set-window-combination-limit", Fset_window_combination_limit,
       Sset_window_combination_limit, 2, 2, 0,
       doc: /* Set the combination limit of WINDOW, an internal window, to LIMIT; return LIMIT.
With LIMIT t the children of WINDOW are never merged into its parent.  */)
  (lisp_value window, lisp_value limit)
{
  CHECK_TYPE (WINDOWP (window) && !NILP (XWINDOW (window)->buffer), Qwindow_valid_p, window);
  if (!WINDOWP (XWINDOW (window)->buffer))
    error ("Combination limit is meaningful for internal windows only");
  XWINDOW (window)->combination_limit = limit;
  return limit;
}

DEFUN ("set-window-new-pixel", Fset_window_new_pixel, Sset_window_new_pixel, 2, 3, 0,
       doc: /* Set the new pixel size of WINDOW to SIZE, or add SIZE to it with ADD.
Return the new value.  The size takes effect only when it is applied
with `window-resize-apply'.  */)
  (lisp_value window, lisp_value size, lisp_value add)
{
  struct window *w = decode_valid_window (window);
  CHECK_INTEGER (size);
  intmax_t current = NILP (add) ? 0 : XFIXNUM (w->new_pixel);
  intmax_t low = -current, high = INT_MAX - current;
  if (!NILP (add) ? (!FIXNUMP (size) || XFIXNUM (size) < low || XFIXNUM (size) > high)
                  : (!FIXNUMP (size) || XFIXNUM (size) < 0 || XFIXNUM (size) > INT_MAX))
    args_out_of_range_3 (size, make_fixnum (NILP (add) ? 0 : low), make_fixnum (high));
  w->new_pixel = make_fixnum (current + XFIXNUM (size));
  return w->new_pixel;
}

DEFUN ("set-window-new-total", Fset_window_new_total, Sset_window_new_total, 2, 3, 0,
       doc: /* Set the new total size of WINDOW to SIZE, or add SIZE to it with ADD.
Return the new value.  */)
  (lisp_value window, lisp_value size, lisp_value add)
{
  struct window *w = decode_valid_window (window);
  CHECK_FIXNUM (size);
  w->new_total = NILP (add) ? size : make_int (XFIXNUM (w->new_total) + XFIXNUM (size));
  return w->new_total;
}

DEFUN ("set-window-new-normal", Fset_window_new_normal, Sset_window_new_normal, 1, 2, 0,
       doc: /* Set the new normal size of WINDOW to SIZE; return SIZE.  */)
  (lisp_value window, lisp_value size)
{
  decode_valid_window (window)->new_normal = size;
  return size;
}

// ---- Checking and applying ----

static int64_t
new_pixel (struct window *w)
{
  return FIXNUMP (w->new_pixel) ? XFIXNUM (w->new_pixel) : 0;
}

bool
window_resize_check (struct window *w, bool horizontal)
{
  struct frame *f = WINDOW_XFRAME (w);
  if (WINDOWP (w->buffer))
    {
      // Along the combination's axis the children share the parent's
      // size; across it each has all of it.
      bool along = XWINDOW (w->buffer)->parent, combined = w->horizontal == horizontal;
      (void) along;
      int64_t remaining = new_pixel (w);
      for (lisp_value c = w->buffer; WINDOWP (c); c = XWINDOW (c)->next)
        {
          struct window *cw = XWINDOW (c);
          if (!window_resize_check (cw, horizontal))
            return false;
          if (combined)
            {
              remaining -= new_pixel (cw);
              if (remaining < 0)
                return false;
            }
          else if (new_pixel (cw) != new_pixel (w))
            return false;
        }
      return !combined || remaining == 0;
    }
  return new_pixel (w) >= int64_t (horizontal ? 2 * f->column_width : f->line_height);
}

// Whether W's children share the size SIZE gives W: along their
// combination their sizes sum to W's, across it each has all of W's.
template <typename Size>
[[maybe_unused]] static bool
children_fill_parent_p (struct window *w, bool horizontal, Size size)
{
  if (!WINDOWP (w->buffer))
    return true;
  bool along = w->horizontal == horizontal;
  int64_t sum = 0;
  for (lisp_value c = w->buffer; WINDOWP (c); c = XWINDOW (c)->next)
    if (along)
      sum += size (XWINDOW (c));
    else if (size (XWINDOW (c)) != size (w))
      return false;
  return !along || sum == size (w);
}

void
window_resize_apply (struct window *w, bool horizontal)
{
  struct frame *f = WINDOW_XFRAME (w);
  int unit = unit_of (f, horizontal);
  eassert (unit > 0);
  eassert (children_fill_parent_p (w, horizontal, new_pixel));
  int size = int (new_pixel (w));
  int edge;
  if (horizontal)
    {
      w->pixel_width = size;
      w->total_cols = size / unit;
      if (NUMBERP (w->new_normal))
        w->normal_cols = w->new_normal;
      edge = w->pixel_left;
    }
  else
    {
      w->pixel_height = size;
      w->total_lines = size / unit;
      if (NUMBERP (w->new_normal))
        w->normal_lines = w->new_normal;
      edge = w->pixel_top;
    }
  if (WINDOWP (w->buffer))
    {
      bool along = w->horizontal == horizontal;
      for (lisp_value c = w->buffer; WINDOWP (c); c = XWINDOW (c)->next)
        {
          struct window *cw = XWINDOW (c);
          if (horizontal)
            {
              cw->pixel_left = edge;
              cw->left_col = edge / unit;
            }
          else
            {
              cw->pixel_top = edge;
              cw->top_line = edge / unit;
            }
          window_resize_apply (cw, horizontal);
          if (along)
            edge += int (new_pixel (cw));
        }
      eassert (children_fill_parent_p (w, horizontal, [horizontal] (struct window *cw) {
        return horizontal ? cw->pixel_width : cw->pixel_height;
      }));
    }
  else
    w->window_end_valid = false;
  if (!w->pseudo_window_p)
    f->window_change = true;
}

static void
window_resize_apply_total (struct window *w, bool horizontal)
{
  eassert (FIXNUMP (w->new_total));
  int edge;
  if (horizontal)
    {
      w->total_cols = int (XFIXNUM (w->new_total));
      edge = w->left_col;
    }
  else
    {
      w->total_lines = int (XFIXNUM (w->new_total));
      edge = w->top_line;
    }
  if (!WINDOWP (w->buffer))
    return;
  bool along = w->horizontal == horizontal;
  for (lisp_value c = w->buffer; WINDOWP (c); c = XWINDOW (c)->next)
    {
      struct window *cw = XWINDOW (c);
      (horizontal ? cw->left_col : cw->top_line) = edge;
      window_resize_apply_total (cw, horizontal);
      if (along)
        edge += int (XFIXNUM (cw->new_total));
    }
  eassert (children_fill_parent_p (w, horizontal, [horizontal] (struct window *cw) {
    return horizontal ? cw->total_cols : cw->total_lines;
  }));
}

DEFUN ("window-resize-apply", Fwindow_resize_apply, Swindow_resize_apply, 0, 2, 0,
       doc: /* Apply the proposed sizes of the windows of FRAME.
HORIZONTAL non-nil applies widths, else heights.  Return t when the
proposal fits and was applied, nil otherwise.  */)
  (lisp_value frame, lisp_value horizontal)
{
  struct frame *f = decode_live_frame (frame);
  struct window *r = XWINDOW (f->root_window);
  bool h = !NILP (horizontal);
  if (!window_resize_check (r, h) || new_pixel (r) != (h ? r->pixel_width : r->pixel_height))
    return Qnil;
  window_resize_apply (r, h);
  fset_redisplay (f);
  adjust_frame_glyphs (f);
  return Qt;
}

DEFUN ("window-resize-apply-total", Fwindow_resize_apply_total, Swindow_resize_apply_total,
       0, 2, 0,
       doc: /* Apply the proposed total sizes of the windows of FRAME.
HORIZONTAL non-nil applies the widths in columns, else the heights in
lines.  Return t.  */)
  (lisp_value frame, lisp_value horizontal)
{
  struct frame *f = decode_live_frame (frame);
  struct window *r = XWINDOW (f->root_window);
  bool h = !NILP (horizontal);
  if (h)
    r->left_col = 0;
  else
    r->top_line = frame_top_margin_lines (f);
  window_resize_apply_total (r, h);
  lisp_value mini = f->minibuffer_window;
  if (WINDOWP (mini) && !EQ (mini, f->root_window) && EQ (XWINDOW (mini)->frame, XWINDOW (f->root_window)->frame))
    {
      struct window *m = XWINDOW (mini);
      if (h)
        m->total_cols = int (XFIXNUM (m->new_total));
      else
        {
          m->top_line = r->top_line + r->total_lines;
          m->total_lines = int (XFIXNUM (m->new_total));
        }
    }
  return Qt;
}

// Whether F has a mini-window of its own apart from its root window.
static bool
own_mini_window_p (struct frame *f)
{
  lisp_value m = f->minibuffer_window;
  return WINDOWP (m) && !EQ (m, f->root_window)
         && EQ (XWINDOW (m)->frame, XWINDOW (f->root_window)->frame);
}

void
resize_frame_windows (struct frame *f, int size, bool horizontal)
{
  lisp_value root = f->root_window;
  lisp_value frame = XWINDOW (root)->frame;
  struct window *r = XWINDOW (root);
  int unit = unit_of (f, horizontal);
  int old = horizontal ? r->pixel_width : r->pixel_height;
  int mini = 0;
  struct window *m = own_mini_window_p (f) ? XWINDOW (f->minibuffer_window) : nullptr;
  if (m)
    mini = unit + m->pixel_height - window_text_area_height (m);
  int new_size = std::max (size - (horizontal ? 0 : mini), unit);
  eassert (unit > 0);
  int new_lines = new_size / unit;
  int delta = new_size - old;
  int top_height = frame_top_margin_height (f);

  if (!(delta == 0 && (horizontal || r->pixel_top == top_height)))
    {
      if (!WINDOWP (r->buffer))
        {
          if (horizontal)
            {
              r->total_cols = new_lines;
              r->pixel_width = new_size;
            }
          else
            {
              r->top_line = frame_top_margin_lines (f);
              r->pixel_top = top_height;
              r->total_lines = new_lines;
              r->pixel_height = new_size;
            }
          f->window_change = old != new_size && !r->pseudo_window_p;
        }
      else
        {
          if (!horizontal)
            {
              r->top_line = frame_top_margin_lines (f);
              r->pixel_top = top_height;
            }
          lisp_value h = horizontal ? Qt : Qnil;
          for (lisp_value ignore : { Qnil, Qt })
            {
              call5 (Qwindow__resize_root_window, root, make_fixnum (delta), h, ignore, Qt);
              if (window_resize_check (r, horizontal) && new_pixel (r) == new_size)
                {
                  window_resize_apply (r, horizontal);
                  call2 (Qwindow__pixel_to_total, frame, h);
                  break;
                }
            }
        }
    }
  if (m)
    {
      if (horizontal)
        {
          m->total_cols = new_lines;
          m->pixel_width = new_size;
        }
      else
        {
          m->total_lines = mini / unit;
          m->pixel_height = mini;
          m->top_line = r->top_line + r->total_lines;
          m->pixel_top = r->pixel_top + r->pixel_height;
        }
    }
  f->redisplay = true;
}

// ---- The mini-window ----

static void
resize_mini_window_apply (struct window *w, int delta)
{
  struct frame *f = WINDOW_XFRAME (w);
  struct window *r = XWINDOW (f->root_window);
  // What the mini-window takes the root window gives: the frame keeps
  // its height.
  eassert (new_pixel (r) + delta == r->pixel_height);
  w->pixel_height += delta;
  w->total_lines = w->pixel_height / f->line_height;
  window_resize_apply (r, false);
  w->pixel_top = r->pixel_top + r->pixel_height;
  w->top_line = r->top_line + r->total_lines;
  if (f->redisplay)
    f->garbaged = true;
  f->redisplay = true;
  // The echo area lays its text out right after this, and redisplay
  // leaves that layout alone: the matrices must have the new rows now,
  // not when the next update would notice and clear them.
  adjust_frame_glyphs (f);
}

void
grow_mini_window (struct window *w, int delta)
{
  struct frame *f = WINDOW_XFRAME (w);
  int old = window_text_area_height (w), unit = f->line_height;
  if (int64_t (old) + delta < unit)
    delta = old > unit ? unit - old : 0;
  if (delta != 0)
    {
      lisp_value grow = call3 (Qwindow__resize_root_window_vertically, f->root_window,
                               make_fixnum (-delta), Qt);
      if (FIXNUMP (grow) && XFIXNUM (grow) != 0
          && window_resize_check (XWINDOW (f->root_window), false))
        resize_mini_window_apply (w, int (-XFIXNUM (grow)));
    }
  f->frozen_window_starts = window_text_area_height (w) > unit;
}

void
shrink_mini_window (struct window *w)
{
  struct frame *f = WINDOW_XFRAME (w);
  int d = window_text_area_height (w) - f->line_height;
  if (d > 0)
    {
      lisp_value grow = call3 (Qwindow__resize_root_window_vertically, f->root_window,
                               make_fixnum (d), Qt);
      if (FIXNUMP (grow) && window_resize_check (XWINDOW (f->root_window), false))
        resize_mini_window_apply (w, int (-XFIXNUM (grow)));
    }
  else if (d < 0)
    grow_mini_window (w, -d);
  f->frozen_window_starts = window_text_area_height (w) > f->line_height;
}

DEFUN ("resize-mini-window-internal", Fresize_mini_window_internal,
       Sresize_mini_window_internal, 1, 1, 0,
       doc: /* Resize mini window WINDOW to its proposed pixel size.
The root window's proposal must give back what WINDOW takes.  */)
  (lisp_value window)
{
  struct window *w = decode_live_window (window);
  window = make_lisp_ptr (w, Lisp_Vectorlike);
  struct frame *f = WINDOW_XFRAME (w);
  if (!EQ (window, f->minibuffer_window))
    error ("Not a valid minibuffer window");
  if (EQ (f->root_window, window))
    error ("Cannot resize a minibuffer-only frame");
  struct window *r = XWINDOW (f->root_window);
  if (window_resize_check (r, false) && new_pixel (w) > 0
      && new_pixel (w) + new_pixel (r) == int64_t (w->pixel_height) + r->pixel_height)
    {
      resize_mini_window_apply (w, int (new_pixel (w) - w->pixel_height));
      return Qt;
    }
  error ("Cannot resize mini window");
}

DEFUN ("window-text-width", Fwindow_text_width, Swindow_text_width, 0, 2, 0,
       doc: /* Return the width of the text area of WINDOW in columns, in pixels with PIXELWISE.  */)
  (lisp_value window, lisp_value pixelwise)
{
  struct window *w = decode_live_window (window);
  int width = window_box_width (w, TEXT_AREA);
  return make_fixnum (NILP (pixelwise) ? width / WINDOW_XFRAME (w)->column_width : width);
}

DEFUN ("window-text-height", Fwindow_text_height, Swindow_text_height, 0, 2, 0,
       doc: /* Return the height of the text area of WINDOW in lines, in pixels with PIXELWISE.  */)
  (lisp_value window, lisp_value pixelwise)
{
  struct window *w = decode_live_window (window);
  int height = window_box_height (w);
  return make_fixnum (NILP (pixelwise) ? height / WINDOW_XFRAME (w)->line_height : height);
}

// ---- Relinking ----

void
replace_window (lisp_value old, lisp_value new_window, bool copy_geometry)
{
  struct window *o = XWINDOW (old), *n = XWINDOW (new_window);
  struct frame *f = XFRAME (o->frame);
  if (EQ (old, f->root_window))
    f->root_window = new_window;
  if (copy_geometry)
    {
      n->pixel_left = o->pixel_left;
      n->pixel_top = o->pixel_top;
      n->pixel_width = o->pixel_width;
      n->pixel_height = o->pixel_height;
      n->left_col = o->left_col;
      n->top_line = o->top_line;
      n->total_cols = o->total_cols;
      n->total_lines = o->total_lines;
      n->normal_cols = o->normal_cols;
      n->normal_lines = o->normal_lines;
      o->normal_cols = o->normal_lines = make_float (1.0);
      n->vscroll = 0;
      n->pseudo_window_p = n->window_end_valid = false;
    }
  n->next = o->next;
  if (WINDOWP (n->next))
    XWINDOW (n->next)->prev = new_window;
  n->prev = o->prev;
  if (WINDOWP (n->prev))
    XWINDOW (n->prev)->next = new_window;
  n->parent = o->parent;
  if (WINDOWP (n->parent) && EQ (XWINDOW (n->parent)->buffer, old))
    XWINDOW (n->parent)->buffer = new_window;
}

// Enter dead leaf W in the table that window configurations consult.
static void
remember_dead_window (lisp_value window)
{
  if (HASH_TABLE_P (Vwindow_dead_windows_table))
    Fputhash (make_fixnum (XWINDOW (window)->sequence_number), window,
              Vwindow_dead_windows_table);
}

// Leaf W goes dead: its buffer keeps W's point and start, its markers
// point nowhere.
static void
kill_leaf (lisp_value window, bool keep_buffer)
{
  struct window *w = XWINDOW (window);
  unshow_buffer (w);
  lisp_value buffer = w->buffer;
  Fset_marker (w->pointm, Qnil, Qnil);
  Fset_marker (w->old_pointm, Qnil, Qnil);
  Fset_marker (w->start, Qnil, Qnil);
  if (keep_buffer)
    w->combination_limit = buffer;
  wset_buffer (w, Qnil);
  // A dead window shows nothing: its glyph rows are given back.
  free_leaf_window_matrices (w);
  remember_dead_window (window);
}

void
delete_all_child_windows (lisp_value window)
{
  for (; WINDOWP (window); window = XWINDOW (window)->next)
    {
      struct window *w = XWINDOW (window);
      if (WINDOWP (w->buffer))
        {
          delete_all_child_windows (w->buffer);
          w->buffer = Qnil;
        }
      else if (BUFFERP (w->buffer))
        kill_leaf (window, true);
    }
  clear_window_list_cache ();
}

// ---- Splitting ----

DEFUN ("split-window-internal", Fsplit_window_internal, Ssplit_window_internal, 4, 4, 0,
       doc: /* Split window OLD.
PIXEL-SIZE is the new window's size in pixels; SIDE t, `left' or `right'
puts it beside OLD, anything else above or below; `left' and `above'
put it before OLD.  NORMAL-SIZE is its normal size.  The sizes of the
other windows must have been proposed beforehand.  Return the new
window.  */)
  (lisp_value old, lisp_value pixel_size, lisp_value side, lisp_value normal_size)
{
  bool horizontal = EQ (side, Qt) || EQ (side, Qleft) || EQ (side, Qright);
  CHECK_TYPE (WINDOWP (old), Qwindowp, old);
  CHECK_FIXNUM (pixel_size);
  struct window *o = XWINDOW (old);
  struct frame *f = XFRAME (o->frame);
  int unit = unit_of (f, horizontal);
  intmax_t total = XFIXNUM (pixel_size) / unit;
  lisp_value parent = o->parent;
  bool make_parent = EQ (Vwindow_combination_limit, Qt) || NILP (parent)
                     || XWINDOW (parent)->horizontal != horizontal;
  lisp_value reference = BUFFERP (o->buffer) ? old : f->selected_window;

  if (o->mini)
    error ("Attempt to split minibuffer window");
  if (total < (horizontal ? 2 : 1))
    error ("Size of new window too small (after split)");
  int old_size = horizontal ? o->pixel_width : o->pixel_height;
  if (NILP (Vwindow_combination_resize) || make_parent)
    {
      if (!window_resize_check (o, horizontal))
        error ("Resizing old window failed");
      if (XFIXNUM (pixel_size) + new_pixel (o) != old_size)
        error ("Sum of sizes of old and new window don't fit");
    }
  else
    {
      struct window *p = XWINDOW (parent);
      int p_size = horizontal ? p->pixel_width : p->pixel_height;
      p->new_pixel = make_fixnum (p_size - XFIXNUM (pixel_size));
      bool fits = window_resize_check (p, horizontal);
      p->new_pixel = make_fixnum (p_size);
      if (!fits)
        error ("Window sizes don't fit");
    }

  if (make_parent)
    {
      lisp_value normal = horizontal ? o->normal_cols : o->normal_lines;
      lisp_value p_window = make_window ();
      struct window *p = XWINDOW (p_window);
      // P takes OLD's place and becomes its parent.
      int64_t number = p->sequence_number;
      lisp_value start = p->start, pointm = p->pointm, old_pointm = p->old_pointm;
      (void) start, (void) pointm, (void) old_pointm;
      memcpy (&p->frame, &o->frame,
              sizeof *o - offsetof (struct window, frame));
      p->sequence_number = number;
      // OLD keeps its glyph matrices; the parent shows nothing.
      p->current_matrix = p->desired_matrix = nullptr;
      if (BUFFERP (p->buffer))
        {
          lisp_value b = p->buffer;
          p->buffer = Qnil;
          wset_buffer (p, b);
        }
      replace_window (old, p_window, true);
      o->next = o->prev = Qnil;
      o->parent = p_window;
      p->start = p->pointm = p->old_pointm = Qnil;
      wset_buffer (p, old);
      p->horizontal = horizontal;
      p->prev_buffers = p->next_buffers = p->combination_limit = p->parameters = Qnil;
      if (EQ (Vwindow_combination_limit, Qt))
        p->combination_limit = Qt;
      p->new_pixel = make_fixnum (old_size);
      p->new_total = make_fixnum (horizontal ? o->total_cols : o->total_lines);
      p->new_normal = normal;
      parent = p_window;
    }
  struct window *p = XWINDOW (parent);
  fset_redisplay (f);

  lisp_value new_window = make_window ();
  struct window *n = XWINDOW (new_window);
  n->frame = o->frame;
  n->parent = o->parent;
  if (EQ (side, Qabove) || EQ (side, Qleft))
    {
      n->prev = o->prev;
      if (WINDOWP (n->prev))
        XWINDOW (n->prev)->next = new_window;
      else
        {
          p->buffer = new_window;
          p->horizontal = horizontal;
        }
      n->next = old;
      o->prev = new_window;
    }
  else
    {
      n->next = o->next;
      if (WINDOWP (n->next))
        XWINDOW (n->next)->prev = new_window;
      n->prev = old;
      o->next = new_window;
    }

  struct window *ref = XWINDOW (reference);
  n->window_end_valid = false;
  n->left_margin_cols = ref->left_margin_cols;
  n->right_margin_cols = ref->right_margin_cols;
  n->left_fringe_width = ref->left_fringe_width;
  n->right_fringe_width = ref->right_fringe_width;
  n->fringes_outside_margins = ref->fringes_outside_margins;
  n->scroll_bar_width = ref->scroll_bar_width;
  n->scroll_bar_height = ref->scroll_bar_height;
  n->vertical_scroll_bar_type = ref->vertical_scroll_bar_type;
  n->horizontal_scroll_bar_type = ref->horizontal_scroll_bar_type;
  if (horizontal)
    {
      n->pixel_top = o->pixel_top;
      n->top_line = o->top_line;
      n->pixel_height = o->pixel_height;
      n->total_lines = o->total_lines;
    }
  else
    {
      n->pixel_left = o->pixel_left;
      n->left_col = o->left_col;
      n->pixel_width = o->pixel_width;
      n->total_cols = o->total_cols;
    }

  n->new_pixel = pixel_size;
  int64_t others = 0;
  for (lisp_value c = p->buffer; WINDOWP (c); c = XWINDOW (c)->next)
    if (!EQ (c, new_window) && FIXNUMP (XWINDOW (c)->new_total))
      others += XFIXNUM (XWINDOW (c)->new_total);
  n->new_total = make_int ((horizontal ? p->total_cols : p->total_lines) - others);
  n->new_normal = normal_size;

  window_resize_apply (p, horizontal);
  // The new window must have rows before redisplay lays text into it.
  adjust_frame_glyphs (f);
  set_window_buffer (new_window, ref->buffer, true, true);
  f->window_change = true;
  return new_window;
}

// ---- Deleting ----

DEFUN ("delete-window-internal", Fdelete_window_internal, Sdelete_window_internal, 1, 1, 0,
       doc: /* Remove WINDOW from its frame.
The sizes of the remaining windows must have been proposed beforehand.
Return nil.  */)
  (lisp_value window)
{
  if (NILP (window))
    window = selected_window;
  CHECK_TYPE (WINDOWP (window), Qwindowp, window);
  struct window *w = XWINDOW (window);
  if (NILP (w->buffer))
    return Qnil;
  if (NILP (w->parent))
    error ("Attempt to delete minibuffer or sole ordinary window");
  if (NILP (w->prev) && NILP (w->next))
    error ("Attempt to delete sole window of parent");
  lisp_value parent = w->parent;
  struct window *p = XWINDOW (parent);
  bool horizontal = p->horizontal;
  lisp_value frame = w->frame;
  struct frame *f = XFRAME (frame);
  struct window *r = XWINDOW (f->root_window);

  lisp_value sibling;
  if (WINDOWP (w->prev))
    {
      sibling = w->prev;
      XWINDOW (sibling)->next = w->next;
      if (WINDOWP (w->next))
        XWINDOW (w->next)->prev = sibling;
    }
  else
    {
      sibling = w->next;
      XWINDOW (sibling)->prev = Qnil;
      p->buffer = sibling;
    }
  if (!window_resize_check (r, horizontal)
      || new_pixel (r) != (horizontal ? r->pixel_width : r->pixel_height))
    {
      // Put the links back as they were.
      if (WINDOWP (w->prev))
        {
          XWINDOW (w->prev)->next = window;
          if (WINDOWP (w->next))
            XWINDOW (w->next)->prev = window;
        }
      else
        {
          XWINDOW (w->next)->prev = window;
          p->buffer = window;
        }
      error ("Deletion failed");
    }

  window_resize_apply (p, horizontal);
  fset_redisplay (f);
  adjust_frame_glyphs (f);
  clear_window_list_cache ();
  w->next = Qnil;
  if (WINDOWP (w->buffer))
    {
      delete_all_child_windows (w->buffer);
      w->buffer = Qnil;
    }
  else
    kill_leaf (window, false);

  struct window *s = XWINDOW (sibling);
  if (NILP (s->prev) && NILP (s->next))
    {
      replace_window (parent, sibling, false);
      s->normal_cols = p->normal_cols;
      s->normal_lines = p->normal_lines;
      p->buffer = Qnil;
      lisp_value q = s->parent;
      if (WINDOWP (q) && NILP (s->combination_limit) && WINDOWP (s->buffer)
          && XWINDOW (q)->horizontal == s->horizontal)
        {
          // Splice SIBLING's children into Q in its place.
          struct window *qw = XWINDOW (q);
          lisp_value first = s->buffer, last = first;
          double q_size = s->horizontal ? qw->pixel_width : qw->pixel_height;
          for (lisp_value c = first; WINDOWP (c); c = XWINDOW (c)->next)
            {
              struct window *cw = XWINDOW (c);
              cw->parent = q;
              lisp_value normal = make_float ((s->horizontal ? cw->pixel_width : cw->pixel_height)
                                              / q_size);
              (s->horizontal ? cw->normal_cols : cw->normal_lines) = normal;
              last = c;
            }
          XWINDOW (first)->prev = s->prev;
          if (WINDOWP (s->prev))
            XWINDOW (s->prev)->next = first;
          else
            qw->buffer = first;
          XWINDOW (last)->next = s->next;
          if (WINDOWP (s->next))
            XWINDOW (s->next)->prev = last;
          s->buffer = Qnil;
        }
    }

  if (!WINDOW_LIVE_P (f->selected_window))
    {
      lisp_value first = Fframe_first_window (frame);
      if (EQ (f->selected_window, selected_window))
        select_window (first, Qt, false);
      else
        f->selected_window = first;
    }
  f->window_change = true;
  return Qnil;
}

// Whether ANCESTOR is WINDOW or one of its parents.
static bool
ancestor_p (lisp_value ancestor, lisp_value window)
{
  for (; WINDOWP (window); window = XWINDOW (window)->parent)
    if (EQ (window, ancestor))
      return true;
  return false;
}

// Give internal WINDOW ROOT's extent along one axis through a Lisp
// proposal; false when none fits.
static bool
resize_to_root (lisp_value window, struct window *root, bool horizontal)
{
  struct window *w = XWINDOW (window);
  int delta = horizontal ? root->pixel_width - w->pixel_width
                         : root->pixel_height - w->pixel_height;
  lisp_value h = horizontal ? Qt : Qnil;
  for (lisp_value ignore : { Qnil, Qt })
    {
      call5 (Qwindow__resize_root_window, window, make_fixnum (delta), h, ignore, Qt);
      if (window_resize_check (w, horizontal))
        {
          window_resize_apply (w, horizontal);
          return true;
        }
    }
  return false;
}

DEFUN ("delete-other-windows-internal", Fdelete_other_windows_internal,
       Sdelete_other_windows_internal, 0, 2, "",
       doc: /* Make WINDOW fill ROOT, its ancestor (default its frame's root window).
Return nil.  */)
  (lisp_value window, lisp_value root)
{
  struct window *w = decode_valid_window (window);
  window = make_lisp_ptr (w, Lisp_Vectorlike);
  lisp_value frame = w->frame;
  struct frame *f = XFRAME (frame);
  if (NILP (root))
    root = f->root_window;
  else
    {
      decode_valid_window (root);
      if (!ancestor_p (root, window))
        error ("Specified root is not an ancestor of specified window");
    }
  if (EQ (window, root))
    return Qnil;
  if (w->mini)
    error ("Can't expand minibuffer to full frame");

  ptrdiff_t start_pos = 0, top = 0;
  lisp_value s = f->selected_window;
  auto make_selected = [&] (lisp_value win) {
    if (EQ (frame, selected_frame))
      select_window (win, Qnil, false);
    else
      f->selected_window = win;
  };
  if (BUFFERP (w->buffer))
    {
      start_pos = marker_position (w->start);
      top = w->top_line - frame_top_margin_lines (f);
      if (!EQ (window, f->selected_window))
        make_selected (window);
      s = window;
    }
  else
    {
      while (!ancestor_p (window, s))
        s = Fprevious_window (s, Qlambda, frame);
      if (!EQ (s, f->selected_window))
        make_selected (s);
    }

  fset_redisplay (f);
  clear_window_list_cache ();
  struct window *r = XWINDOW (root);
  bool resize_failed = false;
  if (WINDOWP (w->buffer))
    {
      w->pixel_top = r->pixel_top;
      w->top_line = r->top_line;
      resize_failed = !resize_to_root (window, r, false);
      if (!resize_failed)
        {
          w->left_col = r->left_col;
          w->pixel_left = r->pixel_left;
          resize_failed = !resize_to_root (window, r, true);
        }
      if (resize_failed)
        {
          window = s;
          w = XWINDOW (window);
        }
    }

  // Unlink WINDOW from its siblings.
  if (WINDOWP (w->prev))
    {
      XWINDOW (w->prev)->next = w->next;
      if (WINDOWP (w->next))
        XWINDOW (w->next)->prev = w->prev;
    }
  else if (WINDOWP (w->next))
    {
      XWINDOW (w->next)->prev = Qnil;
      XWINDOW (w->parent)->buffer = w->next;
    }
  if (WINDOWP (r->buffer))
    {
      delete_all_child_windows (r->buffer);
      r->buffer = Qnil;
    }
  replace_window (root, window, true);
  adjust_frame_glyphs (f);
  call2 (Qwindow__pixel_to_total, frame, Qnil);
  call2 (Qwindow__pixel_to_total, frame, Qt);

  if (BUFFERP (w->buffer) && !resize_failed
      && w->top_line - frame_top_margin_lines (f) != top)
    {
      struct buffer *b = XBUFFER (w->buffer);
      if (start_pos >= BUF_BEGV (b) && start_pos <= BUF_ZV (b))
        {
          specpdl_ref count = SPECPDL_INDEX ();
          record_unwind_current_buffer ();
          set_buffer_internal (b);
          motion_position *pos = vmotion (start_pos, CHAR_TO_BYTE (start_pos), -top, window);
          set_marker_both (w->start, w->buffer, pos->bufpos, pos->bytepos);
          w->window_end_valid = false;
          w->start_at_line_beg = pos->bufpos == BEGV () || FETCH_BYTE (pos->bytepos - 1) == '\n';
          w->vscroll = 0;
          w->preserve_vscroll_p = false;
          w->optional_new_start = true;
          unbind_to (count, Qnil);
        }
    }
  f->window_change = true;
  return Qnil;
}

void
syms_of_window_resize (void)
{
  DEFSYM (Qwindow__resize_root_window, "window--resize-root-window");
  DEFSYM (Qwindow__resize_root_window_vertically, "window--resize-root-window-vertically");
  DEFSYM (Qwindow__pixel_to_total, "window--pixel-to-total");
  DEFSYM (Qabove, "above");
  DEFSYM (Qbelow, "below");

  DEFVAR_LISP ("window-combination-limit", Vwindow_combination_limit,
               doc: /* If t, splitting a window makes a new parent window.  */);
  Vwindow_combination_limit = intern_c_string ("window-size");
  DEFVAR_LISP ("window-combination-resize", Vwindow_combination_resize,
               doc: /* If non-nil, splitting a window resizes all windows of its combination.  */);
  Vwindow_combination_resize = Qnil;
  DEFVAR_BOOL ("window-resize-pixelwise", window_resize_pixelwise,
               doc: /* Non-nil means resize windows pixelwise.
Nil means windows are resized in whole lines and columns of the frame's
default character size.  The display also tracks the mouse pixel by
pixel when this is non-nil.  */);
  window_resize_pixelwise = false;

  defsubr (&Swindow_new_pixel);
  defsubr (&Swindow_new_total);
  defsubr (&Swindow_new_normal);
  defsubr (&Swindow_combination_limit);
  defsubr (&Sset_window_combination_limit);
  defsubr (&Sset_window_new_pixel);
  defsubr (&Sset_window_new_total);
  defsubr (&Sset_window_new_normal);
  defsubr (&Swindow_resize_apply);
  defsubr (&Swindow_resize_apply_total);
  defsubr (&Sresize_mini_window_internal);
  defsubr (&Swindow_text_width);
  defsubr (&Swindow_text_height);
  defsubr (&Ssplit_window_internal);
  defsubr (&Sdelete_window_internal);
  defsubr (&Sdelete_other_windows_internal);
}
