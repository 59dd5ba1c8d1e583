// STOPGAP: the terminal record and redisplay interface that frame
// parameters reach, and the font and face services their handlers call,
// before terminals, redisplay and fonts exist.  See src/stopgaps.txt.
#pragma once

#include "frames_windows/window.h"

struct kboard;

// A frame-parameter handler: (frame, new value, old value).
using frame_parm_handler = void (*) (struct frame *f, lisp_value new_value, lisp_value old_value);

struct redisplay_interface
{
  // Index-parallel to frame_parms; a null entry only stores the value.
  frame_parm_handler *frame_parm_handlers;
  // Choose F's font again from PARAMS (an alist that may hold `font').
  void (*default_font_parameter) (struct frame *f, lisp_value params);
};

// The part of a terminal record that frame parameters use.  A null hook
// means the terminal does not provide it.
struct terminal
{
  vectorlike_header header;
  lisp_value param_alist, charset_list, reserved_1, reserved_2;
  struct terminal *next;
  int id, frame_count;
  int type;                     // 0 initial, 1 text terminal, 5 window system
  char *name;
  struct kboard *kboard;
  void *display;                // the back end's display record
  struct redisplay_interface *rif;
  void (*frame_visible_invisible_hook) (struct frame *f, bool visible);
  void (*fullscreen_hook) (struct frame *f);
  void (*iconify_frame_hook) (struct frame *f);
  void (*set_window_size_hook) (struct frame *f, bool change_gravity, int width, int height);
  void (*set_offset_hook) (struct frame *f, int x, int y, int change_gravity);
  void (*set_frame_alpha_hook) (struct frame *f);
  lisp_value (*new_font_hook) (struct frame *f, lisp_value font_object, int fontset);
  void (*set_scroll_bar_default_width_hook) (struct frame *f);
  void (*set_scroll_bar_default_height_hook) (struct frame *f);
  const char *(*get_string_resource_hook) (void *database, const char *name, const char *cls);
  void (*pointer_visibility_hook) (struct frame *f, bool invisible);
};

// F's terminal record, or null while F's terminal has none (the initial
// terminal is still a number).
struct terminal *FRAME_TERMINAL (struct frame *f);

// Font and face services.
lisp_value font_open_by_name (struct frame *f, lisp_value name);
bool font_match_p (lisp_value pattern, lisp_value font);
lisp_value font_update_drivers (struct frame *f, lisp_value new_drivers);
void free_all_realized_faces (lisp_value frame);
void recompute_basic_faces (struct frame *f);
void clear_face_cache (bool clear_fonts_p);
