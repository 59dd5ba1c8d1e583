// The random-layout harness shared by the layout fuzz target and its
// seeded run: text mixing bidirectional controls, strong and weak
// characters of both directions, combining marks, wide characters and
// controls, with `display', `invisible' and `composition' properties,
// overlay strings and margins, shown in a window of random size on a
// text-terminal frame of its own (a pseudo-terminal whose output is
// drained and dropped); then rounds of redisplay and the motions that lay
// text out without drawing.  Lisp errors are expected; an abort or a
// sanitizer report is a fault.
//
// Every choice comes from a layout_choices: the fuzzer's bytes, or a
// generator seeded by a number.  Each program is a single translation
// unit, so the state here is file-local.

#ifndef TOLVA_FUZZ_LAYOUT_HARNESS_H
#define TOLVA_FUZZ_LAYOUT_HARNESS_H

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "characters/character.h"
#include "command_loop/tolva.h"
#include "frames_windows/window.h"
#include "lisp_objects/lisp.h"

// The choices of one case: from BYTES (0 once they run out), or, with no
// bytes, from a splitmix64 generator started at SEED.
class layout_choices
{
public:
  layout_choices (const uint8_t *bytes, size_t size) : bytes_ (bytes), size_ (size) {}
  explicit layout_choices (uint64_t seed) : state_ (seed), seeded_ (true) {}

  // A number in [0, N); N > 0.
  unsigned
  pick (unsigned n)
  {
    if (seeded_)
      return unsigned (next () % n);
    if (pos_ >= size_)
      return 0;
    unsigned v = bytes_[pos_++];
    if (n > 256 && pos_ < size_)
      v = v << 8 | bytes_[pos_++];
    return v % n;
  }
  bool
  chance (unsigned percent)
  {
    return pick (100) < percent;
  }
  // Whether a byte-driven case has used all its bytes.
  bool
  exhausted () const
  {
    return !seeded_ && pos_ >= size_;
  }

private:
  uint64_t
  next ()
  {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  const uint8_t *bytes_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  uint64_t state_ = 0;
  bool seeded_ = false;
};

namespace layout_harness
{

// The characters text is made of: controls of every kind the engine
// treats apart, letters of both directions, numbers and their
// separators, marks, wide and composed characters, brackets, and the
// characters that stand in for replaced text.
constexpr int alphabet[] = {
  0x202A, 0x202B, 0x202C, 0x202D, 0x202E,         // LRE RLE PDF LRO RLO
  0x2066, 0x2067, 0x2068, 0x2069,                 // LRI RLI FSI PDI
  0x200E, 0x200F, 0x061C, 0x200D, 0x200C,         // LRM RLM ALM ZWJ ZWNJ
  'a', 'b', 'w', 'x', 0xE9, 0x6F22, 0x5B57,       // L, wide L
  0x05D0, 0x05D1, 0x05E9, 0x05B8, 0x05BC,         // R, NSM
  0x0627, 0x0628, 0x0644, 0x064E,                 // AL, NSM
  '0', '7', 0x0661, 0x06F3,                       // EN, AN, EN
  '$', '%', '+', '-', ',', '.', ':', '/',         // ET, ES, CS
  0x0301, 0x0E01, 0x0E34,                         // NSM, Thai
  '(', ')', '[', ']', '<', '>', 0x2329, 0x3009,   // brackets
  ' ', ' ', '\t', '\n', '\n', 0x01, 0x7F, 0x0C,   // WS, S, B, controls
  0x1F1FA, 0x1F1F8, 0xFFFF, 0x10FFFF, 0xFFFC, 0x2029, 0x3000, 0xAD,
};
constexpr unsigned alphabet_size = sizeof alphabet / sizeof alphabet[0];

inline lisp_value frame_object = Qnil;
inline lisp_value buffer_object = Qnil;

// Drop whatever the editor writes to the pseudo-terminal, so that its
// writes never block.
inline void
drain (int master)
{
  char buf[4096];
  for (;;)
    {
      ssize_t n = read (master, buf, sizeof buf);
      if (n <= 0 && !(n < 0 && errno == EINTR))
        break;
    }
}

inline lisp_value
sym (const char *name)
{
  return intern (name);
}

// A text-terminal frame on a fresh pseudo-terminal, selected, and the
// library the window commands need.
inline void
setup_world (void)
{
  for (const char *file : { "subr", "backquote", "simple", "window" })
    call5 (sym ("load"),
           build_string ((std::string (TOLVA_SOURCE_DIR "/lisp/") + file + ".tl").c_str ()),
           Qnil, Qt, Qt, Qt);
  // The bare world keeps reordering off until the library is loaded.
  call2 (sym ("set"), sym ("redisplay--inhibit-bidi"), Qnil);
  int master, slave;
  struct winsize size = {};
  size.ws_row = 40;
  size.ws_col = 120;
  if (openpty (&master, &slave, nullptr, nullptr, &size) != 0)
    abort ();
  std::string name = ttyname (slave);
  // The slave stays open as long as the process lives: with no slave
  // open, a read of the master fails and the drain would stop.
  std::thread (drain, master).detach ();
  staticpro (&frame_object);
  staticpro (&buffer_object);
  frame_object = call1 (sym ("make-terminal-frame"),
                        list2 (Fcons (sym ("tty"), build_string (name.c_str ())),
                               Fcons (sym ("tty-type"), build_string ("xterm-256color"))));
  noninteractive_flag = false;
  selected_frame = frame_object;
  selected_window = XFRAME (frame_object)->root_window;
  buffer_object = call1 (sym ("get-buffer-create"), build_string ("lay"));
}

// A string of up to MAX characters of the alphabet.
inline lisp_value
random_text (layout_choices &in, unsigned max)
{
  std::string s;
  unsigned n = in.pick (max + 1);
  for (unsigned i = 0; i < n; i++)
    {
      unsigned char buf[MAX_MULTIBYTE_LENGTH];
      int len = CHAR_STRING (alphabet[in.pick (alphabet_size)], buf);
      s.append (reinterpret_cast<char *> (buf), size_t (len));
    }
  return make_string (s.data (), ptrdiff_t (s.size ()));
}

// A `display' property value.
inline lisp_value
random_display (layout_choices &in)
{
  switch (in.pick (7))
    {
    case 0:
      return random_text (in, 6);
    case 1:
      return list2 (sym ("raise"), make_float (0.3));
    case 2:
      return list3 (sym ("space"), sym (":width"), make_fixnum (in.pick (5)));
    case 3:
      return list2 (list2 (sym ("margin"), sym ("left-margin")), random_text (in, 4));
    case 4:
      return list2 (list2 (sym ("margin"), sym ("right-margin")), random_text (in, 4));
    case 5:
      return list2 (list2 (sym ("raise"), make_float (0.3)), random_text (in, 3));
    default:
      return make_string ("", 0);
    }
}

// A stretch [FROM, TO) of the buffer's text, positions from 1.
inline void
random_stretch (layout_choices &in, ptrdiff_t z, ptrdiff_t *from, ptrdiff_t *to)
{
  *from = 1 + ptrdiff_t (in.pick (unsigned (z)));
  *to = std::min<ptrdiff_t> (z, *from + 1 + ptrdiff_t (in.pick (6)));
}

// The buffer's text, its properties and overlays, its settings, and the
// window it is shown in.
inline void
build_case (layout_choices &in)
{
  call1 (sym ("set-buffer"), buffer_object);
  call0 (sym ("erase-buffer"));
  call0 (sym ("delete-all-overlays"));
  call1 (sym ("insert"), random_text (in, 400));
  ptrdiff_t z = XFIXNUM (call0 (sym ("point-max")));
  if (z > 1)
    for (unsigned n = in.pick (8); n > 0; n--)
      {
        ptrdiff_t from, to;
        random_stretch (in, z, &from, &to);
        lisp_value b = make_fixnum (from), e = make_fixnum (to);
        switch (in.pick (6))
          {
          case 0:
            call4 (sym ("put-text-property"), b, e, sym ("display"), random_display (in));
            break;
          case 1:
            call4 (sym ("put-text-property"), b, e, sym ("invisible"), Qt);
            break;
          case 2:
            call4 (sym ("put-text-property"), b, e, sym ("composition"),
                   list3 (make_fixnum (0), make_fixnum (to - from), random_text (in, 2)));
            break;
          default:
            {
              lisp_value ov = call2 (sym ("make-overlay"), b, e);
              static const char *const props[]
                = { "before-string", "after-string", "invisible", "display" };
              const char *prop = props[in.pick (4)];
              lisp_value value = strcmp (prop, "invisible") == 0 ? Qt
                                 : strcmp (prop, "display") == 0 ? random_display (in)
                                                                 : random_text (in, 5);
              call3 (sym ("overlay-put"), ov, sym (prop), value);
            }
          }
      }
  static const char *const directions[] = { "nil", "left-to-right", "right-to-left" };
  call2 (sym ("set"), sym ("bidi-paragraph-direction"),
        in.pick (3) == 0 ? Qnil : sym (directions[1 + in.pick (2)]));
  call2 (sym ("set"), sym ("bidi-display-reordering"), in.chance (90) ? Qt : Qnil);
  call2 (sym ("set"), sym ("truncate-lines"), in.chance (40) ? Qt : Qnil);
  call2 (sym ("set"), sym ("word-wrap"), in.chance (30) ? Qt : Qnil);
  call3 (sym ("set-frame-size"), frame_object, make_fixnum (10 + in.pick (70)),
         make_fixnum (4 + in.pick (16)));
  lisp_value window = XFRAME (frame_object)->root_window;
  call2 (sym ("set-window-buffer"), window, buffer_object);
  call3 (sym ("set-window-margins"), window, make_fixnum (in.pick (4)),
         make_fixnum (in.pick (3)));
  call2 (sym ("set-window-start"), window, make_fixnum (1 + in.pick (unsigned (z))));
  call1 (sym ("goto-char"), make_fixnum (1 + in.pick (unsigned (z))));
}

// One round: a redisplay or one of the motions, from a random place.
inline void
run_round (layout_choices &in)
{
  call1 (sym ("set-buffer"), buffer_object);
  lisp_value window = XFRAME (frame_object)->root_window;
  ptrdiff_t z = XFIXNUM (call0 (sym ("point-max")));
  lisp_value pos = make_fixnum (1 + in.pick (unsigned (z)));
  lisp_value count = make_fixnum (int (in.pick (9)) - 4);
  switch (in.pick (12))
    {
    case 0:
      call1 (sym ("redisplay"), Qt);
      break;
    case 1:
      call1 (sym ("goto-char"), pos);
      break;
    case 2:
      call1 (sym ("scroll-up"), in.chance (50) ? Qnil : count);
      break;
    case 3:
      call1 (sym ("scroll-down"), in.chance (50) ? Qnil : count);
      break;
    case 4:
      call0 (sym ("posn-at-point"));
      break;
    case 5:
      call3 (sym ("pos-visible-in-window-p"), pos, window, in.chance (50) ? Qt : Qnil);
      break;
    case 6:
      call1 (sym ("vertical-motion"),
             in.chance (70) ? count : Fcons (make_fixnum (in.pick (30)), count));
      break;
    case 7:
      call1 (sym ("recenter"), in.chance (50) ? Qnil : count);
      break;
    case 8:
      call1 (sym ("move-point-visually"), make_fixnum (in.chance (50) ? 1 : -1));
      break;
    case 9:
      call2 (sym ("set-window-start"), window, pos);
      break;
    case 10:
      call1 (sym ("goto-char"), pos);
      call1 (sym ("insert"), random_text (in, 3));
      break;
    default:
      call1 (sym ("goto-char"), pos);
      call1 (sym ("delete-char"), make_fixnum (in.chance (50) ? 1 : -1));
      break;
    }
}

// With TOLVA_LAYOUT_VERBOSE set, the Lisp errors caught are shown: a
// case that only signals tests little.
inline lisp_value
ignore_error (lisp_value err)
{
  static const bool verbose = getenv ("TOLVA_LAYOUT_VERBOSE");
  if (verbose)
    {
      lisp_value text = Fprin1_to_string (err, Qnil, Qnil);
      fprintf (stderr, "  %.*s\n", int (SBYTES (text)), SSDATA (text));
    }
  return Qnil;
}

inline layout_choices *current;

inline lisp_value
build_current (void)
{
  build_case (*current);
  return Qnil;
}

inline lisp_value
round_current (void)
{
  run_round (*current);
  return Qnil;
}

// Build a case from IN and run up to ROUNDS rounds on it (fewer when its
// bytes run out), each with its Lisp errors caught.
inline void
run_case (layout_choices &in, int rounds)
{
  static bool initialised;
  if (!initialised)
    {
      init_bare_world ();
      setup_world ();
      initialised = true;
    }
  maybe_gc ();
  current = &in;
  internal_condition_case (build_current, Qt, ignore_error);
  if (getenv ("TOLVA_LAYOUT_VERBOSE"))
    {
      lisp_value w = XFRAME (frame_object)->root_window;
      fprintf (stderr, "  window %ld x %ld, text %ld\n",
               long (XFIXNUM (call1 (sym ("window-body-width"), w))),
               long (XFIXNUM (call1 (sym ("window-body-height"), w))),
               long (XFIXNUM (call0 (sym ("buffer-size")))));
    }
  for (int i = 0; i < rounds && !in.exhausted (); i++)
    internal_condition_case (round_current, Qt, ignore_error);
  internal_condition_case (
    [] () {
      call1 (sym ("redisplay"), Qt);
      return Qnil;
    },
    Qt, ignore_error);
}

} // namespace layout_harness

#endif
