// The tool bar of GUI frames (nsmenu_toolbar.cpp): a row of buttons under
// the window's menu bar showing the frame's tool-bar items.
#pragma once

struct frame;
typedef struct _GtkWidget GtkWidget;
struct ns_tool_bar;

// Give F its tool bar when it wants one and has none; else bring the one
// it has in step with F's tool-bar items.  Does nothing before F has a
// window.
void update_frame_tool_bar (struct frame *f);
// Take F's tool bar out of its window and forget it.
void free_frame_tool_bar (struct frame *f);
// The pixels F's tool bar adds above its view; 0 when it has none.
int ns_tool_bar_height (struct frame *f);
// The GtkToolbar of F, or null.
GtkWidget *ns_frame_tool_bar (struct frame *f);
