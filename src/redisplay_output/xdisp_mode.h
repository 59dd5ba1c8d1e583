// Mode-line formats, strings into glyph rows and line counting.
#pragma once

#include <cstring>
#include <string>

#include "lisp_eval/textbuf.h"
#include "lisp_objects/lisp.h"

struct window;
struct frame;
struct buffer;
struct display_iterator;

// Where the mode-line interpreter writes.
enum mode_line_target_kind : int
{
  MODE_LINE_DISPLAY = 0,   // glyphs in the iterator's row
  MODE_LINE_TITLE = 1,     // bytes in mode_line_noprop_buf, for a frame title
  MODE_LINE_NOPROP = 2,    // bytes in mode_line_noprop_buf
  MODE_LINE_STRING = 3,    // propertized strings
};

extern int mode_line_target;
// The plain output: grows, never shrinks.  Users take the bytes written
// after the length they found, so nested uses stack.
extern char *mode_line_noprop_buf, *mode_line_noprop_ptr, *mode_line_noprop_buf_end;
ptrdiff_t mode_line_noprop_length (void);
// Make room for NBYTES more bytes after the write pointer.
void mode_line_noprop_reserve (ptrdiff_t nbytes);
// A %l produced a line number in this redisplay.
extern bool line_number_displayed;

// Interpret ELT into the current target; the columns produced.
int display_mode_element (display_iterator *it, int depth, int field_width, int precision,
                          lisp_value elt, lisp_value props, bool risky);
int store_mode_line_noprop (const char *text, int field_width, int precision);
int store_mode_line_string (const char *text, lisp_value lisp_string, bool copy_string,
                            int field_width, int precision, lisp_value props);
// Move the cons ELT to the front of LIST by relinking.
lisp_value move_elt_to_front (lisp_value elt, lisp_value list);
// ARGS: start, end, properties, string.  Errors are logged.
lisp_value safe_set_text_properties (lisp_value *args);
// An iterator for the targets that use it only for its window and frame.
void init_mode_line_iterator (display_iterator *it, struct window *w);

// The text of a %-construct: mostly a few bytes, kept in place; a long
// one (a frame title, an end-of-line mnemonic) moves to the heap.
class mode_spec_text
{
public:
  const char *data () const { return buf_.cdata (); }
  size_t size () const { return size_t (buf_.size ()); }
  const char *c_str () { return buf_.c_str (); }
  void clear () { buf_.clear (); }
  mode_spec_text &append (const char *p, size_t n)
  {
    buf_.append (p, ptrdiff_t (n));
    return *this;
  }
  mode_spec_text &append (size_t n, char c)
  {
    memset (buf_.tail (ptrdiff_t (n)), c, n);
    buf_.commit (ptrdiff_t (n));
    return *this;
  }
  // Room for N more bytes, written in place; commit what was written.
  char *tail (size_t n) { return reinterpret_cast<char *> (buf_.tail (ptrdiff_t (n))); }
  void commit (size_t n) { buf_.commit (ptrdiff_t (n)); }
  mode_spec_text &assign (const char *p, size_t n)
  {
    clear ();
    return append (p, n);
  }
  mode_spec_text &assign (size_t n, char c)
  {
    clear ();
    return append (n, c);
  }
  mode_spec_text &operator+= (char c)
  {
    buf_.push (static_cast<unsigned char> (c));
    return *this;
  }
  mode_spec_text &operator+= (const char *s) { return append (s, strlen (s)); }
  mode_spec_text &operator= (const char *s) { return assign (s, strlen (s)); }

private:
  textbuf<64> buf_;
};

// Append CODING_SYSTEM's mnemonic, with its end-of-line mnemonic when
// EOL_FLAG.
void decode_mode_spec_coding (lisp_value coding_system, mode_spec_text &out, bool eol_flag);

// Lay out W's mode, header or tab line (by FACE_ID) from FORMAT; the
// row's height.
int display_mode_line (struct window *w, int face_id, lisp_value format);
// Compute frame F's title and hand it to the terminal when it changed.
void gui_consider_frame_title (lisp_value frame);

// ---- Strings into rows and line counting (xdisp_string.cpp) ----

// Put TEXT (or, when null, STRING from character START) into IT's row;
// the columns added.
int display_string (const char *text, lisp_value string, lisp_value face_string,
                    ptrdiff_t face_string_pos, ptrdiff_t start, display_iterator *it,
                    int field_width, int precision, int max_x, int multibyte);
// Draw a text-terminal menu item at column X of frame row Y.
void display_tty_menu_item (const char *item_text, int width, int face_id, int x, int y,
                            bool submenu);
// Count COUNT line ends from byte START towards LIMIT (backwards when
// COUNT <= 0); *BYTE_POS_PTR is where the scan stopped.
ptrdiff_t display_count_lines (ptrdiff_t start_byte, ptrdiff_t limit_byte, ptrdiff_t count,
                               ptrdiff_t *byte_pos_ptr);
