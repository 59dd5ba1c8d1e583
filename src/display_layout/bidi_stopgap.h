// STOPGAP: the display-property queries the bidi engine asks before
// display properties exist.  See src/stopgaps.txt.
#pragma once

#include <cstddef>

struct bidi_text_source;
struct window;

// Where the next stretch replaced by a display property starts at or
// after CHARPOS of STRING (the current buffer when it holds no text), and
// its kind in *DISP_PROP (0 none): here never, so the end of the text.
ptrdiff_t compute_display_string_pos (ptrdiff_t charpos, const bidi_text_source *string,
                                      struct window *w, bool frame_window_p, int *disp_prop);
// Where the display property at CHARPOS ends; -1 when there is none.
ptrdiff_t compute_display_string_end (ptrdiff_t charpos, const bidi_text_source *string);
