// Resources and default frame geometry: the resource keys a window
// system's database is searched with, the lookup of a new frame's
// parameters (caller, `default-frame-alist', resources), geometry strings,
// and a new frame's initial size and position.

#include "frames_windows/frame_parms.h"
#include "lisp_objects/bignum.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>

bool
display_available (void)
{
  for (terminal *t = terminal_list; t; t = t->next)
    if (TERMINAL_LIVE_P (t) && t->type >= output_x_window)
      return true;
  return false;
}

void
check_window_system (struct frame *f)
{
  if (f ? !FRAME_WINDOW_P (f) : !display_available ())
    error (f ? "Window system frame should be used"
             : "Window system is not in use or not initialized");
}

// ---- Resource keys ----

// The longest resource name kept; a longer one falls back to the default.
constexpr ptrdiff_t RESOURCE_NAME_MAX = 16369;

void
validate_x_resource_name (void)
{
  if (!STRINGP (Vx_resource_class))
    Vx_resource_class = build_string ("Tolva");
  ptrdiff_t good = 0, bad = 5;
  if (STRINGP (Vx_resource_name))
    {
      good = bad = 0;
      for (ptrdiff_t i = 0; i < SBYTES (Vx_resource_name); i++)
        {
          unsigned char c = SREF (Vx_resource_name, i);
          bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                       || c == '-' || c == '_';
          (valid ? good : bad)++;
        }
    }
  if (bad == 0)
    return;
  if (good < 2 || SBYTES (Vx_resource_name) > RESOURCE_NAME_MAX)
    {
      Vx_resource_name = build_string ("tolva");
      return;
    }
  std::string name (SSDATA (Vx_resource_name), SBYTES (Vx_resource_name));
  for (char &c : name)
    {
      unsigned char u = c;
      if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_'))
        c = '_';
    }
  Vx_resource_name = make_unibyte_string (name.data (), ptrdiff_t (name.size ()));
}

static void
append_bytes (std::string &key, lisp_value s)
{
  key.append (SSDATA (s), size_t (SBYTES (s)));
}

lisp_value
gui_display_get_resource (struct terminal *t, lisp_value attribute, lisp_value cls,
                          lisp_value component, lisp_value subclass)
{
  CHECK_STRING (attribute);
  CHECK_STRING (cls);
  if (!NILP (component))
    CHECK_STRING (component);
  if (!NILP (subclass))
    CHECK_STRING (subclass);
  if (NILP (component) != NILP (subclass))
    error ("x-get-resource: must specify both COMPONENT and SUBCLASS or neither");
  validate_x_resource_name ();

  // The keys are copied out before the hook runs: it is outside code, and
  // the strings may move afterwards.
  std::string name, class_key;
  append_bytes (name, Vx_resource_name);
  name += '.';
  if (!NILP (component))
    {
      append_bytes (name, component);
      name += '.';
    }
  append_bytes (name, attribute);
  append_bytes (class_key, Vx_resource_class);
  class_key += '.';
  append_bytes (class_key, cls);
  if (!NILP (subclass))
    {
      class_key += '.';
      append_bytes (class_key, subclass);
    }
  if (!t || !t->get_string_resource_hook)
    return Qnil;
  const char *value = t->get_string_resource_hook (t->display, name.c_str (), class_key.c_str ());
  return value && *value ? build_string (value) : Qnil;
}

DEFUN ("x-get-resource", Fx_get_resource, Sx_get_resource, 2, 4, 0,
       doc: /* Return the value of ATTRIBUTE, of class CLASS, from the resource database.
The name key is `x-resource-name' "." ATTRIBUTE and the class key
`x-resource-class' "." CLASS; with COMPONENT and SUBCLASS (both or
neither) they become NAME "." COMPONENT "." ATTRIBUTE and CLASS "." CLASS
"." SUBCLASS.  The value is a string, or nil when there is none.  */)
  (lisp_value attribute, lisp_value cls, lisp_value component, lisp_value subclass)
{
  check_window_system (nullptr);
  return gui_display_get_resource (frame_terminal (XFRAME (selected_frame)), attribute, cls,
                                   component, subclass);
}

// ---- Parameter lookup ----

// A decimal prefix of S as atoi reads it, kept within the fixnums.
static lisp_value
number_prefix (const char *s)
{
  long long n = strtoll (s, nullptr, 10);
  return make_int (intmax_t (std::clamp (n, (long long) MOST_NEGATIVE_FIXNUM,
                                         (long long) MOST_POSITIVE_FIXNUM)));
}

static bool
lower_equal (std::string_view s, std::string_view word)
{
  return s.size () == word.size ()
         && std::equal (s.begin (), s.end (), word.begin (), [] (char a, char b) {
              return (a >= 'A' && a <= 'Z' ? char (a - 'A' + 'a') : a) == b;
            });
}

// The resource string VALUE converted as TYPE says.
static lisp_value
convert_resource (lisp_value value, resource_types type)
{
  std::string s (SSDATA (value), size_t (SBYTES (value)));
  switch (type)
    {
    case RES_TYPE_NUMBER:
      return number_prefix (s.c_str ());
    case RES_TYPE_FLOAT:
      return make_float (atof (s.c_str ()));
    case RES_TYPE_BOOLEAN:
      return lower_equal (s, "on") || lower_equal (s, "yes") || lower_equal (s, "true") ? Qt
                                                                                         : Qnil;
    case RES_TYPE_STRING:
      return value;
    case RES_TYPE_SYMBOL:
      if (lower_equal (s, "on") || lower_equal (s, "yes") || lower_equal (s, "true"))
        return Qt;
      if (lower_equal (s, "off") || lower_equal (s, "no") || lower_equal (s, "false"))
        return Qnil;
      return Fintern (value, Qnil);
    case RES_TYPE_BOOLEAN_NUMBER:
      if (s == "on" || s == "true")
        return make_fixnum (1);
      return number_prefix (s.c_str ());
    }
  return Qnil;
}

lisp_value
gui_display_get_arg (struct terminal *t, lisp_value alist, lisp_value param,
                     const char *attribute, const char *cls, resource_types type)
{
  lisp_value tem = Fassq (param, alist);
  if (!NILP (tem))
    {
      // The caller's entries for PARAM are used up: later lookups of the
      // same alist skip them.
      for (lisp_value tail = alist; CONSP (tail); tail = XCDR (tail))
        if (CONSP (XCAR (tail)) && EQ (XCAR (XCAR (tail)), param))
          XSETCAR (XCAR (tail), Qnil);
      return Fcdr (tem);
    }
  tem = Fassq (param, Vdefault_frame_alist);
  if (!NILP (tem))
    return Fcdr (tem);
  if (!t || !attribute)
    return Qunbound;
  lisp_value value = gui_display_get_resource (t, build_string (attribute), build_string (cls),
                                               Qnil, Qnil);
  return NILP (value) ? Qunbound : convert_resource (value, type);
}

lisp_value
gui_frame_get_and_record_arg (struct frame *f, lisp_value alist, lisp_value param,
                              const char *attribute, const char *cls, resource_types type)
{
  lisp_value value = gui_display_get_arg (frame_terminal (f), alist, param, attribute, cls, type);
  if (!BASE_EQ (value, Qunbound) && !NILP (value))
    store_frame_param (make_lisp_ptr (f, Lisp_Vectorlike), param, value);
  return value;
}

lisp_value
gui_default_parameter (struct frame *f, lisp_value alist, lisp_value param, lisp_value deflt,
                       const char *attribute, const char *cls, resource_types type)
{
  lisp_value value = gui_display_get_arg (frame_terminal (f), alist, param, attribute, cls, type);
  bool is_default = BASE_EQ (value, Qunbound);
  if (is_default)
    value = deflt;
  gui_set_frame_parameters_1 (f, list1 (Fcons (param, value)), is_default);
  return value;
}

// ---- Geometry strings ----

// Read an unsigned decimal number at *P into *VALUE, saturating at MAX;
// false when there is no digit.
static bool
read_digits (const char *&p, const char *end, uint64_t max, uint64_t *value)
{
  const char *start = p;
  uint64_t n = 0;
  // MAX is below 2^33, so one more digit cannot wrap N while it is at
  // most MAX; past MAX it stops growing.
  for (; p < end && unsigned (*p - '0') <= 9; p++)
    if (n <= max)
      n = n * 10 + unsigned (*p - '0');
  *value = std::min (n, max);
  return p > start;
}

// A signed offset: the sign at *P, then digits.
static bool
read_offset (const char *&p, const char *end, int *value)
{
  bool negative = *p++ == '-';
  uint64_t n;
  if (!read_digits (p, end, uint64_t (INT_MAX) + 1, &n))
    return false;
  *value = negative ? int (-int64_t (n)) : int (std::min (n, uint64_t (INT_MAX)));
  return true;
}

int
parse_geometry (const char *string, ptrdiff_t len, int *x, int *y, unsigned *width,
                unsigned *height)
{
  const char *p = string, *end = string + len;
  int mask = 0;
  if (p == end)
    return 0;
  if (*p == '=')
    p++;
  uint64_t n;
  if (p == end || (*p != '+' && *p != '-' && *p != 'x'))
    {
      if (!read_digits (p, end, UINT_MAX, &n))
        return 0;
      *width = unsigned (n);
      mask |= WidthValue;
    }
  if (p < end && (*p == 'x' || *p == 'X'))
    {
      p++;
      if (!read_digits (p, end, UINT_MAX, &n))
        return 0;
      *height = unsigned (n);
      mask |= HeightValue;
    }
  if (p < end && (*p == '+' || *p == '-'))
    {
      if (*p == '-')
        mask |= XNegative;
      if (!read_offset (p, end, x))
        return 0;
      mask |= XValue;
      if (p < end && (*p == '+' || *p == '-'))
        {
          if (*p == '-')
            mask |= YNegative;
          if (!read_offset (p, end, y))
            return 0;
          mask |= YValue;
        }
    }
  return p == end ? mask : 0;
}

// (KEY . N), or (KEY - 0) for a zero offset from the far edge.
static lisp_value
offset_element (lisp_value key, int n, bool negative)
{
  return n == 0 && negative ? list3 (key, Qminus, make_fixnum (0)) : Fcons (key, make_fixnum (n));
}

DEFUN ("x-parse-geometry", Fx_parse_geometry, Sx_parse_geometry, 1, 1, 0,
       doc: /* Parse a geometry string STRING of the form [=][W][xH][{+-}X[{+-}Y]].
Return an alist of the parts given: (height . H), (width . W), (top . Y)
and (left . X), in that order.  A negative offset counts from the right
or bottom edge; a zero one given with "-" is (left - 0) or (top - 0).  A
malformed string gives nil.  A string with a space is handed to
`ns-parse-geometry'.  */)
  (lisp_value string)
{
  CHECK_STRING (string);
  const char *bytes = SSDATA (string);
  ptrdiff_t nbytes = SBYTES (string);
  if (memchr (bytes, ' ', size_t (nbytes)))
    return call1 (Qns_parse_geometry, string);
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  // The parser runs no Lisp: the bytes stay where they are until it ends.
  int mask = parse_geometry (bytes, nbytes, &x, &y, &width, &height);
  lisp_value result = Qnil;
  if (mask & XValue)
    result = Fcons (offset_element (Qleft, x, mask & XNegative), result);
  if (mask & YValue)
    result = Fcons (offset_element (Qtop, y, mask & YNegative), result);
  if (mask & WidthValue)
    result = Fcons (Fcons (Qwidth, make_fixnum (width)), result);
  if (mask & HeightValue)
    result = Fcons (Fcons (Qheight, make_fixnum (height)), result);
  return result;
}

// ---- A new frame's size and position ----

// The height of a bar of buttons BASE pixels high with RELIEF and MARGIN
// as the bar variables give them.
static int
bar_height (int base, intmax_t relief, lisp_value margin)
{
  relief = relief < 0 ? 1 : std::min (relief, intmax_t (1000000));
  intmax_t m = 0;
  if (FIXNUMP (margin) && XFIXNUM (margin) >= 1 && XFIXNUM (margin) <= INT_MAX)
    m = XFIXNUM (margin);
  else if (CONSP (margin) && FIXNUMP (XCDR (margin)) && XFIXNUM (XCDR (margin)) >= 1
           && XFIXNUM (XCDR (margin)) <= INT_MAX)
    m = XFIXNUM (XCDR (margin));
  return int (std::min (base + 2 * relief + 2 * m, intmax_t (INT_MAX)));
}

// A `width' or `height' parameter of a new frame, in pixels.
static int
figure_size (struct frame *f, lisp_value value, bool horizontal, int current, int *parent_done,
             int *outer_done)
{
  if (CONSP (value) && EQ (XCAR (value), Qtext_pixels))
    {
      lisp_value n = XCDR (value);
      CHECK_FIXNUM (n);
      if (XFIXNUM (n) < 0 || XFIXNUM (n) > INT_MAX)
        xsignal1 (Qargs_out_of_range, n);
      (horizontal ? f->inhibit_horizontal_resize : f->inhibit_vertical_resize) = true;
      return int (XFIXNUM (n));
    }
  if (FLOATP (value))
    {
      double d = XFLOAT_DATA (value);
      if (!(d >= 0.0 && d <= 1.0))
        xsignal1 (Qargs_out_of_range, value);
      int pixels = frame_float (f, value, horizontal ? 0 : 1, parent_done, outer_done, -1);
      return pixels >= 0 ? pixels : current;
    }
  CHECK_FIXNUM (value);
  if (XFIXNUM (value) < 0 || XFIXNUM (value) > INT_MAX)
    xsignal1 (Qargs_out_of_range, value);
  int unit = horizontal ? f->column_width : f->line_height;
  return int (std::min (XFIXNUM (value) * intmax_t (unit), intmax_t (INT_MAX)));
}

// A `left' or `top' parameter of a new frame; NEGATIVE_FLAG is set in
// *FLAGS for an offset from the far edge.
static int
figure_position (struct frame *f, lisp_value value, int kind, int negative_flag, int *flags,
                 int *parent_done, int *outer_done)
{
  if (EQ (value, Qminus))
    {
      *flags |= negative_flag;
      return 0;
    }
  if (CONSP (value) && EQ (XCAR (value), Qminus) && CONSP (XCDR (value))
      && FIXNUMP (XCAR (XCDR (value))) && XFIXNUM (XCAR (XCDR (value))) >= -INT_MAX
      && XFIXNUM (XCAR (XCDR (value))) <= INT_MAX)
    {
      *flags |= negative_flag;
      return int (-XFIXNUM (XCAR (XCDR (value))));
    }
  if (CONSP (value) && EQ (XCAR (value), Qplus) && CONSP (XCDR (value))
      && FIXNUMP (XCAR (XCDR (value))) && XFIXNUM (XCAR (XCDR (value))) >= INT_MIN
      && XFIXNUM (XCAR (XCDR (value))) <= INT_MAX)
    return int (XFIXNUM (XCAR (XCDR (value))));
  if (FLOATP (value))
    return frame_float (f, value, kind, parent_done, outer_done, 0);
  if (BASE_EQ (value, Qunbound))
    return 0;
  int n = int (check_integer_range (value, INT_MIN, INT_MAX));
  if (n < 0)
    *flags |= negative_flag;
  return n;
}

int
gui_figure_window_size (struct frame *f, lisp_value parms, bool tab_bar_p, bool tool_bar_p)
{
  int width = 80 * f->column_width, height = 36 * f->line_height;
  int flags = 0;
  f->left_pos = f->top_pos = 0;
  int parent_done = -1, outer_done = -1;

  if (tab_bar_p && f->tab_bar_lines)
    f->tab_bar_height = f->default_tab_bar_height
                        ? f->default_tab_bar_height
                        : bar_height (18, tab_bar_button_relief, Vtab_bar_button_margin);
  if (tool_bar_p && f->tool_bar_lines)
    f->tool_bar_height = bar_height (24, tool_bar_button_relief, Vtool_bar_button_margin);

  // Earlier requests must not undo what is figured here.
  f->new_width = f->new_height = -1;

  lisp_value h = gui_display_get_arg (nullptr, parms, Qheight, nullptr, nullptr, RES_TYPE_NUMBER);
  lisp_value w = gui_display_get_arg (nullptr, parms, Qwidth, nullptr, nullptr, RES_TYPE_NUMBER);
  if (!BASE_EQ (w, Qunbound) || !BASE_EQ (h, Qunbound))
    {
      if (!BASE_EQ (w, Qunbound))
        width = figure_size (f, w, true, width, &parent_done, &outer_done);
      if (!BASE_EQ (h, Qunbound))
        height = figure_size (f, h, false, height, &parent_done, &outer_done);
      lisp_value user_size = gui_display_get_arg (nullptr, parms, Quser_size, nullptr, nullptr,
                                                  RES_TYPE_NUMBER);
      flags |= !NILP (user_size) && !BASE_EQ (user_size, Qunbound) ? 2 : 8;
    }
  adjust_frame_size (f, width, height, 5, false, Qgui_figure_window_size);

  lisp_value top = gui_display_get_arg (nullptr, parms, Qtop, nullptr, nullptr, RES_TYPE_NUMBER);
  lisp_value left = gui_display_get_arg (nullptr, parms, Qleft, nullptr, nullptr, RES_TYPE_NUMBER);
  if (!BASE_EQ (top, Qunbound) || !BASE_EQ (left, Qunbound))
    {
      f->top_pos = figure_position (f, top, 3, YNegative, &flags, &parent_done, &outer_done);
      f->left_pos = figure_position (f, left, 2, XNegative, &flags, &parent_done, &outer_done);
      lisp_value user_position = gui_display_get_arg (nullptr, parms, Quser_position, nullptr,
                                                      nullptr, RES_TYPE_NUMBER);
      flags |= !NILP (user_position) && !BASE_EQ (user_position, Qunbound) ? 1 : 4;
    }
  bool x_negative = flags & XNegative, y_negative = flags & YNegative;
  f->win_gravity = x_negative ? (y_negative ? 9 : 3) : (y_negative ? 7 : 1);
  f->size_hint_flags = flags;
  return flags;
}

void
syms_of_frame_resources (void)
{
  DEFSYM (Qns_parse_geometry, "ns-parse-geometry");
  DEFSYM (Quser_size, "user-size");
  DEFSYM (Quser_position, "user-position");
  DEFSYM (Qgui_figure_window_size, "gui_figure_window_size");

  DEFVAR_LISP ("x-resource-name", Vx_resource_name,
               doc: /* The name that resources of this program are looked up under.
A string made of letters, digits, "-" and "_"; other bytes become "_".  */);
  Vx_resource_name = Qnil;
  DEFVAR_LISP ("x-resource-class", Vx_resource_class,
               doc: /* The class that resources of this program are looked up under.  */);
  Vx_resource_class = build_pure_c_string ("Tolva");
  DEFVAR_LISP ("default-frame-alist", Vdefault_frame_alist,
               doc: /* Parameters for new frames that their creator did not give.  */);
  Vdefault_frame_alist = Qnil;

  defsubr (&Sx_get_resource);
  defsubr (&Sx_parse_geometry);
}
