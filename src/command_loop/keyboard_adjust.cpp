// Point adjustment after a command: point leaves the inside of automatic
// compositions, text that an intangible `display' property replaces, and
// invisible text, moving on in the direction the command moved it.

#include "command_loop/keyboard_adjust.h"

#include <algorithm>

#include "buffers/buffer.h"
#include "buffers/overlay.h"
#include "buffers/textprop.h"
#include "display_layout/display_iter_props.h"
#include "faces_fonts/composite.h"
#include "frames_windows/window.h"

// ---- Invisibility ----

// How the `invisible' value VAL shows under the current buffer's
// invisibility spec: 0 visible, 1 invisible, 2 invisible with an ellipsis.
static int
invisibility_of (lisp_value val)
{
  lisp_value spec = BVAR (current_buffer, invisibility_spec);
  if (EQ (spec, Qt))
    return NILP (val) ? 0 : 1;
  return invisible_prop (val, spec);
}

// The invisibility of the character at POS; sets *ELLIPSIS when it is
// shown as an ellipsis, or hidden by an overlay that brings its own text.
static int
invisibility_at (ptrdiff_t pos, bool *ellipsis)
{
  lisp_value overlay;
  lisp_value val = get_char_property_and_overlay (make_fixnum (pos), Qinvisible, Qnil, &overlay);
  int inv = invisibility_of (val);
  if (inv == 2)
    *ellipsis = true;
  else if (inv != 0 && !NILP (overlay)
           && (!NILP (Foverlay_get (overlay, Qbefore_string))
               || !NILP (Foverlay_get (overlay, Qafter_string))))
    *ellipsis = true;
  return inv;
}

// ---- The display property ----

// When the character at point has an intangible `display' property that
// point should leave, set *BEG and *END to its extent and *EMPTY when the
// value is the empty string; else false.
static bool
intangible_display_around_point (ptrdiff_t *beg, ptrdiff_t *end, bool *empty)
{
  lisp_value window = selected_window;
  if (!EQ (XWINDOW (window)->buffer, Fcurrent_buffer ()))
    window = Qnil;
  lisp_value overlay;
  ptrdiff_t pt = PT ();
  lisp_value val = get_char_property_and_overlay (make_fixnum (pt), Qdisplay, window, &overlay);
  if (NILP (val) || !display_prop_intangible_p (val, overlay, pt, PT_BYTE ()))
    return false;
  if (!NILP (overlay))
    {
      *beg = overlay_start (XOVERLAY (overlay));
      *end = overlay_end (XOVERLAY (overlay));
    }
  else
    {
      lisp_value range_val;
      if (!get_property_and_range (pt, Qdisplay, &range_val, beg, end, Qnil))
        return false;
    }
  *empty = STRINGP (val) && SCHARS (val) == 0;
  return *beg < pt || (*beg == pt && *empty);
}

// ---- The adjustment ----

void
adjust_point_for_property (ptrdiff_t last_pt, bool modified)
{
  ptrdiff_t orig_pt = PT ();
  // The three checks repeat while a move made by one of them may have put
  // point where another one objects.
  bool check_composition = !modified, check_display = true, check_invisible = true;

  while (check_composition || check_display || check_invisible)
    {
      if (check_composition && PT () > BEGV () && PT () < ZV ())
        {
          ptrdiff_t pos = composition_adjust_point (last_pt, PT ());
          if (pos != PT ())
            {
              set_point (pos);
              check_display = check_invisible = true;
            }
        }
      check_composition = false;

      ptrdiff_t beg, end;
      bool empty;
      if (check_display && PT () > BEGV () && PT () < ZV ()
          && intangible_display_around_point (&beg, &end, &empty))
        {
          if (PT () >= last_pt)
            set_point (end);
          else
            set_point (empty ? std::max (beg - 1, BEGV ()) : beg);
          check_composition = check_invisible = true;
        }
      check_display = false;

      if (check_invisible && PT () > BEGV () && PT () < ZV ())
        {
          bool ellipsis = false;
          beg = end = PT ();
          while (end < ZV () && invisibility_at (end, &ellipsis) != 0)
            {
              lisp_value next = Fnext_single_char_property_change (make_fixnum (end), Qinvisible,
                                                                   Qnil, Qnil);
              end = FIXNATP (next) ? XFIXNAT (next) : ZV ();
            }
          while (beg > BEGV () && invisibility_at (beg - 1, &ellipsis) != 0)
            {
              lisp_value prev = Fprevious_single_char_property_change (make_fixnum (beg),
                                                                       Qinvisible, Qnil, Qnil);
              beg = FIXNATP (prev) ? XFIXNAT (prev) : BEGV ();
            }

          if (beg < PT () && PT () < end)
            {
              // A jump into the middle from outside goes to the near edge
              // as seen from where point came; a move within the stretch
              // goes on in its direction.
              if (PT () == orig_pt && (last_pt < beg || last_pt > end))
                {
                  set_point (PT () < last_pt ? end : beg);
                  orig_pt = -1;
                }
              else
                set_point (PT () < last_pt ? beg : end);
              check_composition = check_display = true;
            }

          // Without an ellipsis the stretch takes no room on the screen:
          // one step over it lands past it, and point prefers the edge
          // whose inserted text would be visible.
          if (!modified && !ellipsis && beg < end)
            {
              ptrdiff_t pt = PT ();
              ptrdiff_t target = pt;
              if (last_pt == beg && pt == end && end < ZV ())
                target = end + 1;
              else if (last_pt == end && pt == beg && beg > BEGV ())
                target = beg - 1;
              else if (pt == (pt < last_pt ? beg : end))
                ;
              else
                {
                  ptrdiff_t other = pt == beg ? end : beg;
                  if (invisibility_of (Fget_pos_property (make_fixnum (pt), Qinvisible, Qnil)) != 0
                      && invisibility_of (Fget_pos_property (make_fixnum (other), Qinvisible, Qnil))
                           == 0)
                    target = other;
                }
              if (target != pt)
                {
                  set_point (target);
                  check_composition = check_display = true;
                }
            }
        }
      check_invisible = false;
    }
}

void
adjust_point_after_command (lisp_value buffer_before, ptrdiff_t last_pt, bool modified)
{
  if (!EQ (buffer_before, Fcurrent_buffer ())
      || !EQ (XWINDOW (selected_window)->buffer, buffer_before) || PT () == last_pt)
    return;
  // The display engine will also be told to redraw fully when point sits
  // inside a composition; there is none before compositions exist.
  if (!NILP (Vdisable_point_adjustment) || !NILP (Vglobal_disable_point_adjustment)
      || composition_break_at_point)
    return;
  adjust_point_for_property (last_pt, modified);
}
