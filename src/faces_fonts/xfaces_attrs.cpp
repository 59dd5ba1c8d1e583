// Setting face attributes: validation of each attribute's value, the
// store into a definition, and the frame parameters kept in step with a
// few faces; copying global definitions into a frame's.

#include <algorithm>
#include <cstring>

#include "faces_fonts/font.h"
#include "faces_fonts/font_driver.h"
#include "faces_fonts/fontset.h"
#include "faces_fonts/xfaces.h"
#include "faces_fonts/face.h"
#include "frames_windows/frame_parms.h"
#include "frames_windows/window.h"
#include "command_loop/keyboard.h"
#include "portability/c_strcase.h"
#include "lisp_library/fns.h"
#include "redisplay_output/messages.h"

// Signal MESSAGE with VALUE as its one datum, a list included.
[[noreturn]] static void
attr_error (const char *message, lisp_value value)
{
  // The message and VALUE go as separate data, so a VALUE of (1 2) arrives whole as the second
  // datum instead of being spread out.
  xsignal2 (Qerror, build_string (message), value);
}

// These three markers stand in for a real value, and the validators below let them through before
// any type check. Nil is not among them, so each validator has to decide about nil for itself.
static bool
special_value_p (lisp_value v)
{
  return EQ (v, Qunspecified) || EQ (v, QCignore_defface) || EQ (v, Qreset);
}

static bool
nonempty_string_p (lisp_value v)
{
  return STRINGP (v) && SCHARS (v) > 0;
}

// An underline list: keys and values in pairs, ending at a nil key.
static bool
valid_underline_list_p (lisp_value list)
{
  // Each step skips a key and its value. The inner CONSP test covers a list that ends right after
  // a key: the walk then stops instead of taking the cdr of a non-cons.
  for (lisp_value tail = list; CONSP (tail); tail = CONSP (XCDR (tail)) ? XCDR (XCDR (tail)) : Qnil)
    {
      lisp_value key = XCAR (tail);
      // A nil key ends the walk with success, whatever follows it.
      if (NILP (key))
        break;
      // A missing value reads as nil, so (:style) is refused by the next test while (:position)
      // passes.
      lisp_value val = CONSP (XCDR (tail)) ? XCAR (XCDR (tail)) : Qnil;
      if (NILP (val) && !EQ (key, QCposition))
        return false;
      if (EQ (key, QCcolor) && !(EQ (val, Qforeground_color) || nonempty_string_p (val)))
        return false;
      // A nil style cannot reach this test, because the nil check above has already refused it.
      if (EQ (key, QCstyle)
          && !(EQ (val, Qline) || EQ (val, Qdouble_line) || EQ (val, Qwave) || EQ (val, Qdots)
               || EQ (val, Qdashes)))
        return false;
    }
  // Keys are not checked against a fixed set here: an unknown key passes as long as its value is
  // non-nil. The box list check below is stricter and refuses unknown keys.
  return true;
}

// Zero is refused but negative widths pass. The box checks use this both for a plain width and for
// each half of a width pair.
static bool
nonzero_fixnum_p (lisp_value v)
{
  return FIXNUMP (v) && XFIXNUM (v) != 0;
}

// A box list: `:line-width', `:color' and `:style' with their values.
static bool
valid_box_list_p (lisp_value list)
{
  lisp_value tail = list;
  while (CONSP (tail))
    {
      lisp_value key = XCAR (tail);
      tail = XCDR (tail);
      // The loop has already stepped past the key, so TAIL is what follows it. (:color) is
      // accepted without looking at the key, while the dotted (:color . 5) is refused.
      if (!CONSP (tail))
        return NILP (tail);   // a lone key at the end
      lisp_value val = XCAR (tail);
      tail = XCDR (tail);
      if (EQ (key, QCline_width))
        {
          // A width is one number or a dotted pair: 2 and (2 . -1) pass, (2 . 0) fails on the
          // zero, and the list (2 3) fails because its cdr is a cons, not a number.
          if (!(nonzero_fixnum_p (val)
                || (CONSP (val) && nonzero_fixnum_p (XCAR (val)) && nonzero_fixnum_p (XCDR (val)))))
            return false;
        }
      else if (EQ (key, QCcolor))
        {
          if (!(NILP (val) || nonempty_string_p (val)))
            return false;
        }
      else if (EQ (key, QCstyle))
        {
          if (!(NILP (val) || EQ (val, Qpressed_button) || EQ (val, Qreleased_button)
                || EQ (val, Qflat_button)))
            return false;
        }
      else
        return false;
    }
  // Pairs must end in a proper list; a non-nil atom after the last value makes the whole list
  // invalid.
  return NILP (tail);
}

// A nil colour is a common mistake: warn and take it as unspecified.
static lisp_value
checked_color (lisp_value face, lisp_value attr, lisp_value value, const char *empty_message)
{
  if (special_value_p (value))
    return value;
  // This test must come before CHECK_STRING, which would signal on nil. The caller stores the
  // returned `unspecified', and since that marker is skipped when frame parameters are synced, no
  // colour parameter becomes nil.
  if (NILP (value))
    {
      add_to_log ("Warning: setting attribute `%s' of face `%s': nil value is invalid, "
                  "use `unspecified' instead.", attr, face);
      return Qunspecified;
    }
  CHECK_STRING (value);
  // Only emptiness is tested. The name is not looked up here, so a colour the display does not
  // know is still stored.
  if (SCHARS (value) == 0)
    attr_error (empty_message, value);
  return value;
}

// Validates a weight, slant or width symbol by asking for its numeric style value; a negative
// answer means the symbol is unknown for PROP. The number serves only as the test: the symbol
// itself is returned and stored.
static lisp_value
checked_style (int prop, lisp_value value, const char *message)
{
  if (special_value_p (value))
    return value;
  CHECK_SYMBOL (value);
  if (font_style_to_value (prop, value, false) < 0)
    attr_error (message, value);
  return value;
}

// Used for family and foundry names: any non-empty string passes, with no check that such a font
// exists. Nil is no string, so CHECK_STRING signals on it.
static lisp_value
checked_name (lisp_value value, const char *message)
{
  if (special_value_p (value))
    return value;
  CHECK_STRING (value);
  if (SCHARS (value) == 0)
    attr_error (message, value);
  return value;
}

// Shared by overline and strike-through. What it refuses is an empty string, or a symbol other
// than nil, t and the special markers. A value that is neither symbol nor string, such as a
// number, is returned unchanged.
static lisp_value
checked_line (lisp_value value, const char *message)
{
  if (special_value_p (value) || NILP (value) || EQ (value, Qt) || nonempty_string_p (value)
      || (!SYMBOLP (value) && !STRINGP (value)))
    return value;
  attr_error (message, value);
}

// Accepts just nil and t besides the markers; other symbols signal with MESSAGE, and non-symbols
// already fail in CHECK_SYMBOL.
static lisp_value
checked_flag (lisp_value value, const char *message)
{
  if (special_value_p (value))
    return value;
  CHECK_SYMBOL (value);
  if (!NILP (value) && !EQ (value, Qt))
    attr_error (message, value);
  return value;
}

// Keep FRAME's parameter (or, FRAME t, `default-frame-alist') in step
// with attribute ATTR of FACE, newly VALUE.
static void
sync_frame_parameter (lisp_value face, lisp_value attr, lisp_value value, lisp_value frame)
{
  // The menu face is handled first and returns for every attribute, since it has no parameter of
  // its own in the table below.
  if (EQ (face, Qmenu))
    {
      // Menus are drawn from the menu face: note that it changed, in the
      // frame's cache (made now if need be) or for caches made later.
      if (EQ (frame, Qt))
        menu_face_changed_default = true;
      else
        {
          struct frame *f = XFRAME (frame);
          if (!FRAME_FACE_CACHE (f))
            f->face_cache = make_face_cache (f);
          FRAME_FACE_CACHE (f)->menu_face_changed_p = true;
        }
      return;
    }
  // PARAM stays nil for combinations that have no matching parameter. For example, :background of
  // `cursor' maps to `cursor-color', but :foreground of `cursor' maps to nothing, and neither does
  // :height of `default'.
  lisp_value param = Qnil;
  if (EQ (face, Qdefault))
    param = EQ (attr, QCforeground) ? Qforeground_color
            : EQ (attr, QCbackground) ? Qbackground_color : Qnil;
  else if (EQ (face, Qscroll_bar))
    param = EQ (attr, QCforeground) ? Qscroll_bar_foreground
            : EQ (attr, QCbackground) ? Qscroll_bar_background : Qnil;
  else if (EQ (attr, QCbackground))
    param = EQ (face, Qborder) ? Qborder_color
            : EQ (face, Qcursor) ? Qcursor_color
            : EQ (face, Qmouse) ? Qmouse_color : Qnil;
  if (NILP (param))
    return;
  if (EQ (frame, Qt))
    {
      // An existing entry is changed in place, so repeated settings do not pile up duplicate
      // entries; only a parameter not yet listed is added at the front.
      lisp_value entry = Fassq (param, Vdefault_frame_alist);
      if (CONSP (entry))
        XSETCDR (entry, value);
      else
        Vdefault_frame_alist = Fcons (Fcons (param, value), Vdefault_frame_alist);
    }
  else
    Fmodify_frame_parameters (frame, list1 (Fcons (param, value)));
}

// Put the font of LFACE, F's default face, on F: open a font spec first.
static void
set_font_frame_param (struct frame *f, lisp_value lface)
{
  // Does nothing for a frame that is not on a window system, or when the slot holds no font, such
  // as `unspecified'.
  lisp_value font = AREF (lface, LFACE_FONT_INDEX);
  if (!FRAME_WINDOW_P (f) || !FONTP (font))
    return;
  if (!FONT_OBJECT_P (font))
    {
      // The loader gets a plain array copied from the definition.
      lisp_value attrs[LFACE_VECTOR_SIZE];
      for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
        attrs[i] = AREF (lface, i);
      font = font_load_for_lface (f, attrs, font);
      // If no font can be opened, the definition keeps its spec and the frame keeps its current
      // font parameter.
      if (NILP (font))
        return;
      // The opened font replaces the spec, so the definition and the `font' parameter set below
      // name the same object.
      ASET (lface, LFACE_FONT_INDEX, font);
    }
  f->default_face_done_p = false;
  // `font-parameter' is cleared, not set from the new font.
  gui_set_frame_parameters_1 (f, list2 (Fcons (Qfont, font), Fcons (Qfont_parameter, Qnil)), true);
}

// Each attribute branch validates VALUE and picks a slot, and one common tail does the store, the
// font cleanup, the change marks and the parameter sync. Validation comes before that store, so a
// signalled error leaves the attribute's slot as it was.
DEFUN ("internal-set-lisp-face-attribute", Finternal_set_lisp_face_attribute,
       Sinternal_set_lisp_face_attribute, 3, 4, 0,
       doc: /* Set attribute ATTR of face FACE to VALUE, and return FACE.
FRAME t sets the global definition, nil the selected frame's, a live
frame that frame's; 0 sets the global definition and then every
frame's.  An invalid value signals.  */)
  (lisp_value face, lisp_value attr, lisp_value value, lisp_value frame)
{
  CHECK_SYMBOL (face);
  CHECK_SYMBOL (attr);
  // The resolved name replaces FACE, so the later comparisons with `default', `menu' and the like,
  // and the return value, use it rather than the name passed in.
  face = resolve_face_name (face, true);

  if (FIXNUMP (frame) && XFIXNUM (frame) == 0)
    {
      // The global definition goes first, so a value it rejects signals before the loop has
      // touched a frame. The frames receive VALUE as given, because the change to :ignore-defface
      // below happens only inside the call for t.
      Finternal_set_lisp_face_attribute (face, attr, value, Qt);
      for (lisp_value tail = Vframe_list; CONSP (tail); tail = XCDR (tail))
        Finternal_set_lisp_face_attribute (face, attr, value, XCAR (tail));
      return face;
    }

  lisp_value lface;
  struct frame *f = nullptr;
  if (EQ (frame, Qt))
    {
      lface = lface_from_face_name (nullptr, face, true);
      // In a global definition plain `unspecified' means "leave the frame's value alone" to
      // `internal-merge-in-global-face'. An explicit request to unset is therefore stored as
      // :ignore-defface, which that function turns into `unspecified' on the frame.
      if (EQ (value, Qunspecified))
        value = QCignore_defface;
    }
  else
    {
      if (NILP (frame))
        frame = selected_frame;
      CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
      f = XFRAME (frame);
      lface = lface_from_face_name (f, face, false);
      // A face not yet defined on this frame gets a definition now, so the reads and stores below
      // have a vector to work on.
      if (NILP (lface))
        lface = Finternal_make_lisp_face (face, frame);
    }

  // Setting a font changes the font attributes before the store below.
  lisp_value previous_font = AREF (lface, LFACE_FONT_INDEX);
  // Attributes of fonts and fontsets mean something only where fonts are
  // drawn.
  bool font_frame = !f || FRAME_WINDOW_P (f);
  // Each branch that reaches the store sets SLOT. FONT_PROP stays -1 unless the attribute is also
  // a property of the font, and the tail uses it to decide whether the stored font needs cleaning.
  int slot = 0, font_prop = -1;
  // Branches that only validate leave this as VALUE; the others replace it with a checked or
  // converted value.
  lisp_value stored = value;
  if (EQ (attr, QCfamily) || EQ (attr, QCfoundry))
    {
      bool family = EQ (attr, QCfamily);
      slot = family ? LFACE_FAMILY_INDEX : LFACE_FOUNDRY_INDEX;
      font_prop = family ? FONT_FAMILY_INDEX : FONT_FOUNDRY_INDEX;
      stored = checked_name (value, family ? "Invalid face family" : "Invalid face foundry");
    }
  else if (EQ (attr, QCheight))
    {
      slot = LFACE_HEIGHT_INDEX;
      font_prop = FONT_SIZE_INDEX;
      if (!special_value_p (value))
        {
          if (EQ (face, Qdefault))
            {
              // The default face needs a fixed height, so only a positive integer will do; other
              // faces may give any form that merge_face_heights can resolve.
              if (!FIXNUMP (value) || XFIXNUM (value) <= 0)
                attr_error ("Default face height not absolute and positive", value);
            }
          else
            {
              // The height is tried out against a sample height of 10. Only the outcome is tested,
              // and the original VALUE is what gets stored, so a relative height stays relative.
              lisp_value test = merge_face_heights (value, make_fixnum (10), Qnil);
              if (!FIXNUMP (test) || XFIXNUM (test) <= 0)
                attr_error ("Face height does not produce a positive integer", value);
            }
        }
    }
  else if (EQ (attr, QCweight))
    {
      slot = LFACE_WEIGHT_INDEX;
      font_prop = FONT_WEIGHT_INDEX;
      stored = checked_style (FONT_WEIGHT_INDEX, value, "Invalid face weight");
    }
  else if (EQ (attr, QCslant))
    {
      slot = LFACE_SLANT_INDEX;
      font_prop = FONT_SLANT_INDEX;
      stored = checked_style (FONT_SLANT_INDEX, value, "Invalid face slant");
    }
  else if (EQ (attr, QCwidth))
    {
      slot = LFACE_SWIDTH_INDEX;
      font_prop = FONT_WIDTH_INDEX;
      stored = checked_style (FONT_WIDTH_INDEX, value, "Invalid face width");
    }
  else if (EQ (attr, QCunderline))
    {
      slot = LFACE_UNDERLINE_INDEX;
      if (!(special_value_p (value) || NILP (value) || EQ (value, Qt)
            || nonempty_string_p (value) || (CONSP (value) && valid_underline_list_p (value))))
        attr_error ("Invalid face underline", value);
    }
  else if (EQ (attr, QCoverline))
    {
      slot = LFACE_OVERLINE_INDEX;
      stored = checked_line (value, "Invalid face overline");
    }
  else if (EQ (attr, QCstrike_through))
    {
      slot = LFACE_STRIKE_THROUGH_INDEX;
      stored = checked_line (value, "Invalid face strike-through");
    }
  else if (EQ (attr, QCbox))
    {
      slot = LFACE_BOX_INDEX;
      // A box of t is stored as the number 1. The change test and any later read of the slot
      // therefore see 1, not t.
      if (EQ (value, Qt))
        stored = make_fixnum (1);
      else if (!(special_value_p (value) || NILP (value) || nonzero_fixnum_p (value)
                 || nonempty_string_p (value)
                 || (CONSP (value) && FIXNUMP (XCAR (value)) && FIXNUMP (XCDR (value)))
                 || (CONSP (value) && valid_box_list_p (value))))
        attr_error ("Invalid face box", value);
    }
  else if (EQ (attr, QCinverse_video))
    {
      slot = LFACE_INVERSE_INDEX;
      stored = checked_flag (value, "Invalid inverse-video face attribute value");
    }
  else if (EQ (attr, QCextend))
    {
      slot = LFACE_EXTEND_INDEX;
      stored = checked_flag (value, "Invalid extend face attribute value");
    }
  else if (EQ (attr, QCforeground))
    {
      slot = LFACE_FOREGROUND_INDEX;
      stored = checked_color (face, attr, value, "Empty foreground color value");
    }
  else if (EQ (attr, QCdistant_foreground))
    {
      slot = LFACE_DISTANT_FOREGROUND_INDEX;
      stored = checked_color (face, attr, value, "Empty distant-foreground color value");
    }
  else if (EQ (attr, QCbackground))
    {
      slot = LFACE_BACKGROUND_INDEX;
      stored = checked_color (face, attr, value, "Empty background color value");
    }
  else if (EQ (attr, QCstipple))
    {
      slot = LFACE_STIPPLE_INDEX;
      // Nil is let through explicitly, as Fbitmap_spec_p answers nil for it.
      if (!special_value_p (value) && !NILP (value) && NILP (Fbitmap_spec_p (value)))
        attr_error ("Invalid stipple attribute", value);
    }
  else if (EQ (attr, QCinherit))
    {
      slot = LFACE_INHERIT_INDEX;
      // Any symbol is accepted, including nil and the markers. The face it names need not exist,
      // since nothing looks it up here.
      bool ok = SYMBOLP (value);
      if (CONSP (value))
        {
          // The walk stops at the first element that is no symbol, so TAIL is nil only for a
          // proper list of symbols: (bold italic) passes, while (bold "x") and (bold . italic)
          // fail.
          lisp_value tail = value;
          for (; CONSP (tail) && SYMBOLP (XCAR (tail)); tail = XCDR (tail))
            ;
          ok = NILP (tail);
        }
      if (!ok)
        attr_error ("Invalid face inheritance", value);
    }
  else if (EQ (attr, QCbold) || EQ (attr, QCitalic))
    {
      bool bold = EQ (attr, QCbold);
      slot = bold ? LFACE_WEIGHT_INDEX : LFACE_SLANT_INDEX;
      font_prop = bold ? FONT_WEIGHT_INDEX : FONT_SLANT_INDEX;
      // The flag becomes a weight or slant symbol: nil gives `normal', and a non-nil value other
      // than `reset' gives `bold' or `italic'.
      stored = EQ (value, Qreset) ? Qreset : NILP (value) ? Qnormal : bold ? Qbold : Qitalic;
    }
  else if (EQ (attr, QCfont))
    {
      // A text frame draws no fonts, so the setting is ignored there without an error and VALUE is
      // not even checked.
      if (!font_frame)
        return face;
      slot = LFACE_FONT_INDEX;
      if (!special_value_p (value))
        {
          // Checked even where no font can be opened, so that a bad name
          // is reported; with no window system nothing is stored.
          lisp_value font = value;
          if (!FONTP (font))
            {
              if (!STRINGP (font))
                attr_error ("Invalid font or font-spec", value);
              // A string may name a fontset. If so, the name of its ASCII font takes its place
              // before being parsed as a font name.
              int fontset = fs_query_fontset (font, 0);
              if (fontset >= 0)
                font = fontset_ascii (fontset);
              lisp_value spec = font_spec_from_name (font);
              if (NILP (spec))
                attr_error ("Invalid font name", font);
              font = spec;
            }
          // A global definition has no frame of its own, so the selected frame is used to open the
          // font.
          struct frame *ff = f ? f : XFRAME (selected_frame);
          if (!FRAME_WINDOW_P (ff))
            return face;
          if (!FONT_OBJECT_P (font))
            {
              lisp_value attrs[LFACE_VECTOR_SIZE];
              for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
                attrs[i] = AREF (lface, i);
              lisp_value opened = font_load_for_lface (ff, attrs, font);
              // A font that cannot be opened signals here, before the definition is altered.
              if (NILP (opened))
                attr_error ("Font not available", font);
              font = opened;
            }
          // This fills in the definition's attributes from the opened font, which is why the old
          // font had to be saved beforehand.
          set_lface_from_font (ff, lface, font, true);
          ff->face_change = true;
          stored = font;
        }
    }
  else if (EQ (attr, QCfontset))
    {
      if (!font_frame)
        return face;
      if (!EQ (value, Qreset))
        {
          // The name found by the query is stored rather than VALUE, so a pattern or alias ends up
          // as the fontset it matched.
          lisp_value name = Fquery_fontset (value, Qnil);
          if (NILP (name))
            attr_error ("Invalid fontset name", value);
          stored = name;
        }
      slot = LFACE_FONTSET_INDEX;
    }
  else
    attr_error ("Invalid face attribute name", attr);

  // For :font the slot may already hold the new font by now, so the copy saved earlier serves as
  // the old value; other slots are still untouched.
  lisp_value previous = slot == LFACE_FONT_INDEX ? previous_font : AREF (lface, slot);
  ASET (lface, slot, stored);
  if (font_prop >= 0)
    {
      lisp_value attrs[LFACE_VECTOR_SIZE];
      for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
        attrs[i] = AREF (lface, i);
      // A font already in the definition would contradict the attribute just set, for instance an
      // old family after a new :family. The property is cleared in a copy, and only the font slot
      // is written back.
      font_clear_prop (attrs, font_prop);
      ASET (lface, LFACE_FONT_INDEX, attrs[LFACE_FONT_INDEX]);
    }

  // For :bold and :italic the caller's flag is compared with the symbol in the slot, so t over a
  // stored `bold' counts as a change.
  lisp_value now = EQ (attr, QCbold) || EQ (attr, QCitalic) ? value : stored;
  bool changed = NILP (Fequal (now, previous));
  // A global change (F null) marks no frame here, and faces with a non-nil `face-no-inherit'
  // property do not trigger a refresh.
  if (f && changed && NILP (Fget (face, Qface_no_inherit)))
    {
      f->face_change = true;
      f->redisplay = true;
    }
  // These two markers carry no value that a frame parameter could take, so they are not passed on.
  if (changed && !EQ (now, Qunspecified) && !EQ (now, QCignore_defface))
    {
      // A font-related change to the default face becomes the frame's `font' parameter, but only
      // once every attribute is specified, as a font is loaded from the full set. Anything else
      // goes to the colour and menu handling.
      if (EQ (face, Qdefault) && f && (font_prop >= 0 || EQ (attr, QCfont))
          && lface_fully_specified_p (XVECTOR (lface)->contents))
        set_font_frame_param (f, lface);
      else
        sync_frame_parameter (face, attr, now, frame);
    }
  return face;
}

DEFUN ("internal-merge-in-global-face", Finternal_merge_in_global_face,
       Sinternal_merge_in_global_face, 2, 2, 0,
       doc: /* Lay the global definition of FACE over its definition on FRAME.
Attributes the global definition leaves unspecified are kept.  */)
  (lisp_value face, lisp_value frame)
{
  CHECK_TYPE (FRAMEP (frame) && FRAME_LIVE_P (XFRAME (frame)), Qframe_live_p, frame);
  struct frame *f = XFRAME (frame);
  lisp_value global = lface_from_face_name (nullptr, face, true);
  lisp_value local = lface_from_face_name (f, face, false);
  if (NILP (local))
    local = Finternal_make_lisp_face (resolve_face_name (face, true), frame);
  // Slot 0 is skipped because it holds no attribute to merge. For the rest, `unspecified' keeps
  // the frame's value, :ignore-defface resets it to `unspecified', and any other value overwrites
  // it.
  for (int i = 1; i < LFACE_VECTOR_SIZE; i++)
    {
      lisp_value v = AREF (global, i);
      if (EQ (v, QCignore_defface))
        ASET (local, i, Qunspecified);
      else if (!EQ (v, Qunspecified))
        ASET (local, i, v);
    }

  // The default face is realized at once, and carries the frame's colours
  // back into its parameters.  A frame without realized faces (batch runs
  // realize none) gets them first.
  if (!EQ (face, Qdefault))
    return Qnil;
  struct face *dflt = frame_default_face (f);
  if (!dflt)
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  // Redisplay is held off until unbind_to below, so that it does not run while the definition, the
  // realized face and the colour parameters are only partly updated.
  specbind (Qinhibit_redisplay, Qt);
  lisp_value attrs[LFACE_VECTOR_SIZE], from[LFACE_VECTOR_SIZE];
  // The realized face supplies the base and the frame's definition is merged over it, so
  // attributes the definition leaves unspecified take the values already in use. The result is
  // written back to the definition before realizing.
  std::copy (dflt->attributes, dflt->attributes + LFACE_VECTOR_SIZE, attrs);
  for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
    from[i] = AREF (local, i);
  merge_face_vectors (nullptr, f, from, attrs, nullptr);
  for (int i = 0; i < LFACE_VECTOR_SIZE; i++)
    ASET (local, i, attrs[i]);
  realize_default_face (f, attrs);
  // Only strings are passed on: a marker in the global definition is not a colour name.
  if (STRINGP (AREF (global, LFACE_FOREGROUND_INDEX)))
    Fmodify_frame_parameters (frame, list1 (Fcons (Qforeground_color,
                                                   AREF (global, LFACE_FOREGROUND_INDEX))));
  if (STRINGP (AREF (global, LFACE_BACKGROUND_INDEX)))
    Fmodify_frame_parameters (frame, list1 (Fcons (Qbackground_color,
                                                   AREF (global, LFACE_BACKGROUND_INDEX))));
  unbind_to (count, Qnil);
  return Qnil;
}

// ---- Values from resource strings ----

// What a resource STRING says as a face flag: t for "on" or "true", nil
// for "off" or "false", `unspecified'; anything else signals when
// SIGNAL_P, else answers 0.
static lisp_value
face_boolean_x_resource_value (lisp_value string, bool signal_p)
{
  struct { const char *word; lisp_value value; } words[] = {
    { "on", Qt }, { "true", Qt }, { "off", Qnil }, { "false", Qnil },
    { "unspecified", Qunspecified },
  };
  // The byte length must match before the case-blind comparison, so "ON" is accepted but "only" is
  // not taken for "on".
  for (const auto &w : words)
    if (SBYTES (string) == ptrdiff_t (strlen (w.word))
        && c_strncasecmp (SSDATA (string), w.word, size_t (SBYTES (string))) == 0)
      return w.value;
  if (signal_p)
    attr_error ("Invalid face attribute value from X resource", string);
  // Zero is not a symbol, so callers can tell "no flag word" from nil, which means "off".
  return make_fixnum (0);
}

DEFUN ("internal-face-x-get-resource", Finternal_face_x_get_resource,
       Sinternal_face_x_get_resource, 2, 3, 0,
       doc: /* The resource RESOURCE of class CLASS for FRAME's display, or nil.
FRAME nil is the selected frame.  A frame with no window-system display
has no resources.  */)
  (lisp_value resource, lisp_value cls, lisp_value frame)
{
  CHECK_STRING (resource);
  CHECK_STRING (cls);
  struct frame *f = decode_live_frame (frame);
  if (!FRAME_WINDOW_P (f))
    return Qnil;
  // The guard's destructor runs after the return value is computed, so input stays blocked for the
  // whole resource lookup.
  struct blocked
  {
    blocked () { block_input (); }
    ~blocked () { unblock_input (); }
  } guard;
  return gui_display_get_resource (frame_terminal (f), resource, cls, Qnil, Qnil);
}

DEFUN ("internal-set-lisp-face-attribute-from-resource",
       Finternal_set_lisp_face_attribute_from_resource,
       Sinternal_set_lisp_face_attribute_from_resource, 3, 4, 0,
       doc: /* Set attribute ATTR of FACE on FRAME from VALUE, a resource string.
The string is read as the attribute wants it (a number, a flag, a symbol
or a Lisp object), then set as `internal-set-lisp-face-attribute' does.  */)
  (lisp_value face, lisp_value attr, lisp_value value, lisp_value frame)
{
  CHECK_SYMBOL (face);
  CHECK_SYMBOL (attr);
  CHECK_STRING (value);
  // The number 11 is the length of "unspecified". This test precedes the per-attribute reading, so
  // the word works for every attribute, whatever type it wants.
  if (SBYTES (value) == 11 && c_strncasecmp (SSDATA (value), "unspecified", 11) == 0)
    value = Qunspecified;
  else if (EQ (attr, QCheight))
    {
      // Text that is no number reads as 0 and is refused, and so is a float: "120" is accepted,
      // "1.5" is not.
      lisp_value height = Fstring_to_number (value, Qnil);
      if (!FIXNUMP (height) || XFIXNUM (height) <= 0)
        attr_error ("Invalid face height from X resource", height);
      value = height;
    }
  else if (EQ (attr, QCbold) || EQ (attr, QCitalic) || EQ (attr, QCinverse_video)
           || EQ (attr, QCextend))
    value = face_boolean_x_resource_value (value, true);
  else if (EQ (attr, QCweight) || EQ (attr, QCslant) || EQ (attr, QCwidth))
    value = Fintern (value, Qnil);
  else if (EQ (attr, QCunderline) || EQ (attr, QCoverline) || EQ (attr, QCstrike_through))
    {
      // A word that is no flag stays a colour name.
      lisp_value flag = face_boolean_x_resource_value (value, false);
      // "off" gives nil and "true" gives t, both symbols, so they replace the string. "red" gives
      // 0 and VALUE stays the string "red".
      if (SYMBOLP (flag))
        value = flag;
    }
  else if (EQ (attr, QCbox) || EQ (attr, QCinherit))
    value = Fcar (Fread_from_string (value, Qnil, Qnil));
  // Attributes without a case above, such as :family or :foreground, pass their string unchanged.
  // The setter validates every value again, so an unknown weight symbol is caught there.
  return Finternal_set_lisp_face_attribute (face, attr, value, frame);
}

void
defsubr_xfaces_attrs (void)
{
  // The validators compare with EQ, so these variables must hold their interned symbols before any
  // of the setters run.
  DEFSYM (QCbold, ":bold");
  DEFSYM (QCitalic, ":italic");
  DEFSYM (QCposition, ":position");
  DEFSYM (QCcolor, ":color");
  DEFSYM (QCstyle, ":style");
  DEFSYM (QCline_width, ":line-width");
  DEFSYM (Qline, "line");
  DEFSYM (Qdouble_line, "double-line");
  DEFSYM (Qwave, "wave");
  DEFSYM (Qdots, "dots");
  DEFSYM (Qdashes, "dashes");
  DEFSYM (Qpressed_button, "pressed-button");
  DEFSYM (Qreleased_button, "released-button");
  DEFSYM (Qflat_button, "flat-button");
  DEFSYM (Qnormal, "normal");
  DEFSYM (Qbold, "bold");
  DEFSYM (Qitalic, "italic");
  DEFSYM (Qscroll_bar, "scroll-bar");
  DEFSYM (Qborder, "border");
  DEFSYM (Qcursor, "cursor");
  DEFSYM (Qmouse, "mouse");
  DEFSYM (Qscroll_bar_foreground, "scroll-bar-foreground");
  DEFSYM (Qscroll_bar_background, "scroll-bar-background");
  DEFSYM (Qborder_color, "border-color");
  DEFSYM (Qcursor_color, "cursor-color");
  DEFSYM (Qmouse_color, "mouse-color");

  defsubr (&Sinternal_set_lisp_face_attribute);
  defsubr (&Sinternal_merge_in_global_face);
  defsubr (&Sinternal_face_x_get_resource);
  defsubr (&Sinternal_set_lisp_face_attribute_from_resource);
}
