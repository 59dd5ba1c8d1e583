// Recorded keys: every event the reader hands out goes to the lossage
// ring (which help commands show with `recent-keys') and to the dribble
// file; the events of the current command's key sequence are collected
// in the command keys.

#include "command_loop/keyboard_record.h"
#include "command_loop/macros.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

#include "characters/character.h"
#include "command_loop/keyboard.h"
#include "command_loop/keyboard_modifiers.h"
#include "lisp_library/fns.h"
#include "lisp_objects/lisp.h"
#include "os_services/fileio.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"

lisp_value this_command_keys;
ptrdiff_t this_command_key_count;
ptrdiff_t this_single_command_key_start;
lisp_value raw_keybuf;
ptrdiff_t raw_keybuf_count;

// The lossage ring: lossage_limit slots, the next one to write at
// recent_keys_index, total_keys of them valid.
constexpr int DEFAULT_LOSSAGE_LIMIT = 300;
// Bounds of `lossage-size': below 100 the help commands show too little;
// the top keeps the ring's size a fixnum-sized vector on every build.
constexpr intmax_t MIN_LOSSAGE = 100;
constexpr intmax_t MAX_LOSSAGE = 33554431;
static lisp_value recent_keys;
static int lossage_limit = DEFAULT_LOSSAGE_LIMIT;
static int recent_keys_index;
static int total_keys;

// The open dribble file, or null.
static FILE *dribble;

// Initial size of the command-keys vector; it grows when full.
constexpr ptrdiff_t INITIAL_COMMAND_KEYS = 40;
constexpr ptrdiff_t RAW_KEYBUF_SIZE = 30;

// ---- The lossage ring ----

// The entry N places before the newest (0: the newest), or nil when the
// ring holds fewer.
static lisp_value
recent_entry (int n)
{
  if (n >= total_keys)
    return Qnil;
  int i = recent_keys_index - 1 - n;
  if (i < 0)
    i += lossage_limit;
  return AREF (recent_keys, i);
}

// Whether EV is a list event headed by HEAD.
static bool
event_headed_p (lisp_value ev, lisp_value head)
{
  return CONSP (ev) && EQ (XCAR (ev), head);
}

// The window of a `mouse-movement' event: the first element of its
// position.
static lisp_value
movement_window (lisp_value ev)
{
  return Fcar_safe (Fcar_safe (Fcdr_safe (ev)));
}

// The help value of a `help-echo' event, its third element.
static lisp_value
help_echo_help (lisp_value ev)
{
  return Fcar_safe (Fcdr_safe (Fcdr_safe (ev)));
}

// How to store EV: 0 normally, 1 not at all, -1 or -2 by removing that
// many newest entries instead.  Runs of mouse motion and repeated help
// texts would otherwise push the typed keys out of the ring.
static int
coalesce_event (lisp_value ev)
{
  lisp_value e1 = recent_entry (0), e2 = recent_entry (1), e3 = recent_entry (2);
  if (event_headed_p (ev, Qhelp_echo))
    {
      lisp_value help = help_echo_help (ev);
      if (!STRINGP (help))
        return 1;
      if (event_headed_p (e1, Qhelp_echo) && EQ (help_echo_help (e1), help))
        return 1;
      if (event_headed_p (e1, Qmouse_movement) && event_headed_p (e2, Qhelp_echo)
          && EQ (help_echo_help (e2), help))
        return -1;
      if (event_headed_p (e1, Qmouse_movement) && event_headed_p (e2, Qmouse_movement)
          && event_headed_p (e3, Qhelp_echo) && EQ (help_echo_help (e3), help))
        return -2;
      return 0;
    }
  if (event_headed_p (ev, Qmouse_movement))
    {
      // Only the first and the latest movement of a run in one window
      // stay: the latest overwrites the one before it.
      lisp_value window = movement_window (ev);
      if (event_headed_p (e1, Qmouse_movement) && event_headed_p (e2, Qmouse_movement)
          && EQ (movement_window (e1), window) && EQ (movement_window (e2), window))
        {
          int i = recent_keys_index - 1;
          if (i < 0)
            i += lossage_limit;
          ASET (recent_keys, i, Fcopy_sequence (ev));
          return 1;
        }
    }
  return 0;
}

// Put ENTRY in the ring as its newest entry.
static void
store_recent_entry (lisp_value entry)
{
  if (total_keys < lossage_limit)
    total_keys++;
  ASET (recent_keys, recent_keys_index, entry);
  if (++recent_keys_index >= lossage_limit)
    recent_keys_index = 0;
}

void
record_command_in_lossage (lisp_value command)
{
  store_recent_entry (Fcons (Qnil, command));
}

// Drop the newest entry, when there is one.
static void
drop_recent_entry (void)
{
  if (total_keys <= 0)
    return;
  if (total_keys < lossage_limit)
    total_keys--;
  if (--recent_keys_index < 0)
    recent_keys_index = lossage_limit - 1;
  ASET (recent_keys, recent_keys_index, Qnil);
}

// ---- The dribble file ----

// Append EV to the dribble file, one item, flushed.
static void
dribble_event (lisp_value ev)
{
  if (FIXNUMP (ev))
    {
      intmax_t c = XFIXNUM (ev);
      if (0 <= c && c <= 255)
        putc (int (c), dribble);
      else
        // A negative code is written as its 62-bit two's complement.
        fprintf (dribble, " 0x%jx", uintmax_t (c) & ((uintmax_t (1) << 62) - 1));
    }
  else
    {
      lisp_value head = CONSP (ev) ? XCAR (ev) : ev;
      if (SYMBOLP (head))
        {
          lisp_value name = SYMBOL_NAME (head);
          putc ('<', dribble);
          fwrite (SDATA (name), 1, size_t (SBYTES (name)), dribble);
          putc ('>', dribble);
        }
    }
  fflush (dribble);
}

// ---- Recording ----

void
record_char (lisp_value ev)
{
  if (inhibit__record_char && !record_all_keys)
    return;
  int how = coalesce_event (ev);
  // The events of a keyboard macro being run were typed before.
  if (!NILP (Vexecuting_kbd_macro))
    return;
  store_kbd_macro_char (ev);
  if (how == 0)
    store_recent_entry (CONSP (ev) ? Fcopy_sequence (ev) : ev);
  for (int n = how; n < 0; n++)
    drop_recent_entry ();
  num_nonmacro_input_events++;
  if (dribble)
    dribble_event (ev);
}

void
add_command_key (lisp_value ev)
{
  if (this_command_key_count >= ASIZE (this_command_keys))
    {
      ptrdiff_t size = ASIZE (this_command_keys);
      lisp_value bigger = make_vector (size * 2 + 1, Qnil);
      for (ptrdiff_t i = 0; i < this_command_key_count; i++)
        ASET (bigger, i, AREF (this_command_keys, i));
      this_command_keys = bigger;
    }
  ASET (this_command_keys, this_command_key_count, ev);
  this_command_key_count++;
}

void
init_recorded_keys (void)
{
  recent_keys = make_vector (lossage_limit, Qnil);
  recent_keys_index = 0;
  total_keys = 0;
  this_command_key_count = 0;
  this_single_command_key_start = 0;
  raw_keybuf_count = 0;
  if (dribble)
    fclose (dribble);
  dribble = nullptr;
}

// ---- Primitives ----

DEFUN ("lossage-size", Flossage_size, Slossage_size, 0, 1,
       "(list (read-number \"Set maximum keystrokes to: \" (lossage-size)))",
       doc: /* Return or set the maximum number of keystrokes to save.
If called with a non-nil ARG, set the limit to ARG and return it.
Otherwise, return the current limit.

The saved keystrokes are shown by `view-lossage'.  */)
  (lisp_value arg)
{
  if (NILP (arg))
    return make_fixnum (lossage_limit);
  if (NILP (Fnatnump (arg)))
    user_error ("Value must be a positive integer");
  if (FIXNUMP (arg) && XFIXNUM (arg) == ASIZE (recent_keys))
    return make_fixnum (lossage_limit);
  if (!FIXNUMP (arg) || XFIXNUM (arg) > MAX_LOSSAGE)
    {
      lisp_value args[] = { build_string ("Value must be <= %d"), make_fixnum (MAX_LOSSAGE) };
      xsignal1 (Quser_error, Fformat (2, args));
    }
  if (XFIXNUM (arg) < MIN_LOSSAGE)
    {
      lisp_value args[] = { build_string ("Value must be >= %d"), make_fixnum (MIN_LOSSAGE) };
      xsignal1 (Quser_error, Fformat (2, args));
    }
  int size = int (XFIXNUM (arg));
  // The newest KEPT entries, oldest first, from slot 0 of the new ring;
  // everything is allocated before the old ring changes.
  int kept = std::min (size, total_keys);
  lisp_value ring = make_vector (size, Qnil);
  int from = recent_keys_index - kept;
  if (from < 0)
    from += int (ASIZE (recent_keys));
  for (int i = 0; i < kept; i++)
    ASET (ring, i, AREF (recent_keys, (from + i) % ASIZE (recent_keys)));
  recent_keys = ring;
  total_keys = kept;
  recent_keys_index = kept % size;
  lossage_limit = size;
  return arg;
}

DEFUN ("recent-keys", Frecent_keys, Srecent_keys, 0, 1, 0,
       doc: /* Return vector of last few events, not counting those from keyboard macros.
If INCLUDE-CMDS is non-nil, include the commands that were run,
represented as pseudo-events of the form (nil . COMMAND).  */)
  (lisp_value include_cmds)
{
  bool cmds = !NILP (include_cmds);
  if (total_keys == 0 || (cmds && total_keys < lossage_limit))
    {
      lisp_value v = make_vector (total_keys, Qnil);
      for (int i = 0; i < total_keys; i++)
        ASET (v, i, AREF (recent_keys, i));
      return v;
    }
  lisp_value entries = Qnil;
  int i = total_keys < lossage_limit ? 0 : recent_keys_index;
  do
    {
      lisp_value e = AREF (recent_keys, i);
      if (cmds || !(CONSP (e) && NILP (XCAR (e))))
        entries = Fcons (e, entries);
      if (++i >= lossage_limit)
        i = 0;
    }
  while (i != recent_keys_index);
  entries = Fnreverse (entries);
  return Fvconcat (1, &entries);
}

DEFUN ("this-command-keys", Fthis_command_keys, Sthis_command_keys, 0, 0, 0,
       doc: /* Return the key sequence that invoked this command.
However, if the command has called `read-key-sequence', it returns
the last key sequence that has been read.
The value is a string or a vector.

See also `this-command-keys-vector'.  */)
  (void)
{
  return make_event_array (this_command_key_count, XVECTOR (this_command_keys)->contents);
}

DEFUN ("this-command-keys-vector", Fthis_command_keys_vector, Sthis_command_keys_vector, 0, 0,
       0,
       doc: /* Return the key sequence that invoked this command, as a vector.
However, if the command has called `read-key-sequence', it returns
the last key sequence that has been read.

See also `this-command-keys'.  */)
  (void)
{
  return Fvector (this_command_key_count, XVECTOR (this_command_keys)->contents);
}

DEFUN ("this-single-command-keys", Fthis_single_command_keys, Sthis_single_command_keys, 0, 0,
       0,
       doc: /* Return the key sequence that invoked this command.
More generally, it returns the last key sequence read, either by
the command loop or by `read-key-sequence'.
The value is always a vector.  */)
  (void)
{
  ptrdiff_t start = this_single_command_key_start;
  if (start >= this_command_key_count)
    return make_vector (0, Qnil);
  return Fvector (this_command_key_count - start, XVECTOR (this_command_keys)->contents + start);
}

DEFUN ("this-single-command-raw-keys", Fthis_single_command_raw_keys,
       Sthis_single_command_raw_keys, 0, 0, 0,
       doc: /* Return the raw events that were read for this command.
More generally, it returns the last key sequence read, either by
the command loop or by `read-key-sequence'.
Unlike `this-single-command-keys', this function's value
shows the events before all translations (except for input methods).
The value is always a vector.  */)
  (void)
{
  return Fvector (raw_keybuf_count, XVECTOR (raw_keybuf)->contents);
}

DEFUN ("set--this-command-keys", Fset__this_command_keys, Sset__this_command_keys, 1, 1, 0,
       doc: /* Set the vector to be returned by `this-command-keys'.
The argument KEYS must be a string.
Internal use only.  */)
  (lisp_value keys)
{
  CHECK_STRING (keys);
  this_command_key_count = 0;
  this_single_command_key_start = 0;
  ptrdiff_t n = SCHARS (keys);
  for (ptrdiff_t i = 0; i < n; i++)
    {
      intmax_t c = XFIXNUM (Faref (keys, make_fixnum (i)));
      if (CHAR_BYTE8_P (c))
        c = CHAR_TO_BYTE8 (int (c));
      // A first 248 is how callers pass M-x.
      if (i == 0 && c == 248)
        c = 'x' | meta_modifier;
      add_command_key (make_fixnum (c));
    }
  return Qnil;
}

DEFUN ("clear-this-command-keys", Fclear_this_command_keys, Sclear_this_command_keys, 0, 1, 0,
       doc: /* Clear out the vector that `this-command-keys' returns.
Also clear the record of the last 300 input events, unless optional arg
KEEP-RECORD is non-nil.  */)
  (lisp_value keep_record)
{
  this_command_key_count = 0;
  if (NILP (keep_record))
    {
      for (ptrdiff_t i = 0; i < ASIZE (recent_keys); i++)
        ASET (recent_keys, i, Qnil);
      total_keys = 0;
      recent_keys_index = 0;
    }
  return Qnil;
}

DEFUN ("open-dribble-file", Fopen_dribble_file, Sopen_dribble_file, 1, 1,
       "FOpen dribble file: ",
       doc: /* Start writing input events to a dribble file called FILE.
Any previously open dribble file will be closed first.  If FILE is
nil, just close the dribble file, if any.

If the file is still open when Tolva exits, it will be closed then.

The events written to the file include keyboard and mouse input
events, but not events from executing keyboard macros.  The events are
written to the dribble file immediately without line buffering.

Be aware that this records ALL characters you type!
This may include sensitive information such as passwords.  */)
  (lisp_value file)
{
  if (dribble)
    {
      fclose (dribble);
      dribble = nullptr;
    }
  if (NILP (file))
    return Qnil;
  file = Fexpand_file_name (file, Qnil);
  lisp_value encoded = encode_file_name (file);
  std::string name (SSDATA (encoded), size_t (SBYTES (encoded)));
  // Keystrokes may include passwords: the file is made anew, readable by
  // its owner only, and never through a link planted at the name.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL;
  unique_fd fd (tolva_open_noquit (name.c_str (), flags, 0600));
  if (!fd && errno == EEXIST && (unlink (name.c_str ()) == 0 || errno == ENOENT))
    fd.reset (tolva_open_noquit (name.c_str (), flags, 0600));
  if (fd)
    dribble = tolva_fdopen (std::move (fd), "w");
  if (!dribble)
    report_file_error ("Opening dribble", file);
  return Qnil;
}

void
syms_of_keyboard_record (void)
{
  DEFSYM (Qhelp_echo, "help-echo");
  DEFSYM (Qmouse_movement, "mouse-movement");
  DEFSYM (Quser_error, "user-error");

  recent_keys = make_vector (lossage_limit, Qnil);
  staticpro (&recent_keys);
  this_command_keys = make_vector (INITIAL_COMMAND_KEYS, Qnil);
  staticpro (&this_command_keys);
  raw_keybuf = make_vector (RAW_KEYBUF_SIZE, Qnil);
  staticpro (&raw_keybuf);

  DEFVAR_BOOL ("inhibit--record-char", inhibit__record_char,
               doc: /* If non-nil, don't record input events.
This inhibits recording input events for the purposes of keyboard
macros, dribble file, and `recent-keys'.
Internal use only.  */);
  inhibit__record_char = false;

  DEFVAR_BOOL ("record-all-keys", record_all_keys,
               doc: /* Non-nil means record all keys you type.
When nil, the default, characters typed as part of passwords are
not recorded.  The non-nil value countermands `inhibit--record-char',
which see.  */);
  record_all_keys = false;

  defsubr (&Slossage_size);
  defsubr (&Srecent_keys);
  defsubr (&Sthis_command_keys);
  defsubr (&Sthis_command_keys_vector);
  defsubr (&Sthis_single_command_keys);
  defsubr (&Sthis_single_command_raw_keys);
  defsubr (&Sset__this_command_keys);
  defsubr (&Sclear_this_command_keys);
  defsubr (&Sopen_dribble_file);
}
