// Frame parameters of window-system frames: the parameter table and its
// application, the generic handlers, resources and default geometry,
// geometry strings, pointer hiding and monitor attribute lists.
#pragma once

#include "frames_windows/window.h"
#include "redisplay_output/redisplay_interface.h"
#include "terminals/terminal.h"

#include <cstdint>

// ---- The parameter table (frame_parms.cpp) ----

struct frame_parm_table
{
  const char *name;
};
// The row number is the parameter's handler index; each name's symbol
// carries it as its `x-frame-parameter' property.
constexpr int FRAME_PARMS_COUNT = 52;
extern const frame_parm_table frame_parms[FRAME_PARMS_COUNT];

// Apply ALIST to the window-system frame F: store each parameter and call
// its handler, then size, position and full-screen state in one step.
// DEFAULT_PARAMETER: the values are creation defaults, not the user's.
void gui_set_frame_parameters_1 (struct frame *f, lisp_value alist, bool default_parameter);
// VALUE, a fraction of the work area (or parent frame), in pixels; KIND
// 0 width, 1 height, 2 left, 3 top.  The two states start at -1 for each
// application, which then asks Lisp for the area and decorations once.
int frame_float (struct frame *f, lisp_value value, int kind, int *parent_done,
                 int *outer_done, int default_value);

// ---- The generic handlers (frame_handlers.cpp) ----

void gui_set_autoraise (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_autolower (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_unsplittable (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_no_special_glyphs (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_line_spacing (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_screen_gamma (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_fullscreen (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_font (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_font_backend (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_left_fringe (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_right_fringe (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_border_width (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_right_divider_width (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_bottom_divider_width (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_visibility (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_vertical_scroll_bars (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_horizontal_scroll_bars (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_scroll_bar_width (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_scroll_bar_height (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_alpha (struct frame *f, lisp_value arg, lisp_value old);
void gui_set_alpha_background (struct frame *f, lisp_value arg, lisp_value old);

// ---- Resources and default geometry (frame_resources.cpp) ----

// Make `x-resource-class' and `x-resource-name' usable as key parts.
void validate_x_resource_name (void);
// The resource of terminal T for ATTRIBUTE and CLASS (and COMPONENT and
// SUBCLASS, both or neither), as a string, or nil.
lisp_value gui_display_get_resource (struct terminal *t, lisp_value attribute, lisp_value cls,
                                     lisp_value component, lisp_value subclass);
// How a resource string converts into a parameter value.
enum resource_types
{
  RES_TYPE_NUMBER,
  RES_TYPE_FLOAT,
  RES_TYPE_BOOLEAN,
  RES_TYPE_STRING,
  RES_TYPE_SYMBOL,
  RES_TYPE_BOOLEAN_NUMBER,
};
// PARAM's value from ALIST (consuming it there), `default-frame-alist' or
// T's resources (ATTRIBUTE, CLS; T or ATTRIBUTE null: none), else unbound.
lisp_value gui_display_get_arg (struct terminal *t, lisp_value alist, lisp_value param,
                                const char *attribute, const char *cls, resource_types type);
lisp_value gui_frame_get_and_record_arg (struct frame *f, lisp_value alist, lisp_value param,
                                         const char *attribute, const char *cls,
                                         resource_types type);
lisp_value gui_default_parameter (struct frame *f, lisp_value alist, lisp_value param,
                                  lisp_value deflt, const char *attribute, const char *cls,
                                  resource_types type);
// The geometry flags of a geometry string.
enum geometry_parse_flags
{
  XValue = 1,
  YValue = 2,
  WidthValue = 4,
  HeightValue = 8,
  XNegative = 16,
  YNegative = 32,
};
// Parse STRING ([=][W][xH][{+-}X[{+-}Y]]) into the flags it returns and
// the values they name; a malformed string gives 0 and no values.
int parse_geometry (const char *string, ptrdiff_t len, int *x, int *y, unsigned *width,
                    unsigned *height);
// The geometry flags of a new frame F from PARMS; F's text size, position
// and gravity are set.
int gui_figure_window_size (struct frame *f, lisp_value parms, bool tab_bar_p,
                            bool tool_bar_p);

// ---- Monitors (frame_pointer.cpp) ----

// One monitor as the back end describes it; a width of 0 leaves it out.
struct MonitorInfo
{
  struct rect
  {
    int x, y, width, height;
  } geom, work;
  int mm_width, mm_height;
  char *name;                   // malloc'ed, or null
};
// The attribute alists of the N monitors, the primary first, the others
// from the highest index down.  FRAMES holds each monitor's frame list.
lisp_value make_monitor_attribute_list (struct MonitorInfo *monitors, int n, int primary,
                                        lisp_value frames, const char *source);
// Free each monitor's name, then the malloc'ed array.
void free_monitors (struct MonitorInfo *monitors, int n);
