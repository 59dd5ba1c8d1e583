/* The peer of bench_events.cpp: the same records in a ring of the same
   64-byte records that an editor's input needs (kind, code, modifiers,
   position, time, frame, argument, device), with the same work per record
   as the editor's event ring: on storing, the quit check, the full-ring
   check, the hold past half a ring and the throw-on-input check; on
   reading, the hold release, the unread events first, the frame-switch
   check, the device and frame of the last event, and the keystroke rule
   with the case of a chord from case tables.  Function-key names with
   their modifiers are made once per key and set of modifiers and looked up
   after.  Prints the same sum and count, then the seconds that took.  */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c_peer.h"

enum { BATCH = 1000, RING = 4096, HOLD = RING / 2, RELEASE = RING / 4 };
enum
{
  ALT = 0x0400000, SUPER = 0x0800000, HYPER = 0x1000000,
  SHIFT = 0x2000000, CTRL = 0x4000000, META = 0x8000000,
};
enum { KEYSTROKE = 1, FUNCTION_KEY = 3 };

struct record
{
  unsigned short kind, part;
  unsigned code, mods;
  const void *x, *y;
  unsigned long long timestamp;
  const void *frame, *arg, *device;
};
_Static_assert (sizeof (struct record) == 64, "the editor's record size");

static struct record ring[RING];
static struct record *fetch = ring, *store_at = ring;

/* The reader's and the store path's state.  */
struct unread
{
  const struct unread *next;
  unsigned c;
};

static int quit_char = 7, quit_flag, throw_on_input, on_hold, input_pending;
static const struct unread *unread_events;
static const void *last_frame, *last_event_frame, *last_device;
static const char keyboard_device[] = "Virtual core keyboard";
static unsigned long long button_down_time;
static unsigned char downcase_table[256], upcase_table[256];

static struct record *
next_slot (struct record *p)
{
  return p == ring + RING - 1 ? ring : p + 1;
}

static int
queued (void)
{
  long n = store_at - fetch;
  return (int) (n < 0 ? n + RING : n);
}

static unsigned
ctrl_char (unsigned c)
{
  if (c >= 0x80)
    return c | CTRL;
  if (c >= 0x40 && c <= 0x5f)
    return (c & 0x1f) | (c >= 'A' && c <= 'Z' ? SHIFT : 0);
  if (c >= 'a' && c <= 'z')
    return c & 0x1f;
  if (c >= 32)
    return c | CTRL;
  return c;
}

static int
quit_keystroke (const struct record *r)
{
  unsigned c = r->code & 0xff;
  if (r->mods & CTRL)
    c = ctrl_char (c);
  c |= r->mods & (ALT | SUPER | HYPER | META);
  return c == (unsigned) quit_char;
}

static void
store (const struct record *r)
{
  if (r->kind == KEYSTROKE && quit_keystroke (r))
    {
      /* The quit keystroke is not queued: it asks for a quit.  */
      last_frame = last_event_frame = r->frame;
      quit_flag = 1;
      return;
    }
  struct record *next = next_slot (store_at);
  if (next != fetch)
    {
      *store_at = *r;
      store_at = next;
      if (queued () > HOLD && !on_hold)
        on_hold = 1;
    }
  if (throw_on_input)
    quit_flag = throw_on_input;
}

/* The character of the keystroke R.  */
static unsigned
keystroke (struct record *r)
{
  button_down_time = 0;
  unsigned c = r->code & 0xff;
  if (r->mods == 0)
    return c;
  if (r->mods & ~SHIFT)
    {
      /* A chord's letter takes the case of its shift bit.  */
      unsigned down = downcase_table[c];
      if (down != c)
        {
          if (!(r->mods & SHIFT))
            c = down;
        }
      else if (r->mods & SHIFT)
        c = upcase_table[c];
    }
  if (r->mods & CTRL)
    {
      c = ctrl_char (c);
      r->mods &= ~CTRL;
    }
  c |= r->mods & (META | ALT | HYPER | SUPER | CTRL);
  if (r->code == ' ' && (r->mods & SHIFT))
    c |= SHIFT;
  return c;
}

static const char *const names[256] = {
  [0x50] = "home", "left", "up", "right", "down", "prior", "next", "end", "begin",
};

/* The name of key I of the table with the modifier bits BITS (the key
   modifiers shifted down to bits 0 to 5), in fresh storage.  */
static __attribute__ ((noinline)) char *
make_name (unsigned i, unsigned bits)
{
  static const char prefixes[][3] = { "A-", "s-", "H-", "S-", "C-", "M-" };
  static const int order[] = { 0, 4, 2, 5, 3, 1 };  /* A- C- H- M- S- s- */
  char *name = malloc (strlen (names[i]) + 13);
  char *p = name;
  for (int k = 0; k < 6; k++)
    if (bits & 1 << order[k])
      p += sprintf (p, "%s", prefixes[order[k]]);
  strcpy (p, names[i]);
  return name;
}

/* The name of function key R with its modifiers, made on first use.  */
static const char *
function_key (const struct record *r)
{
  static char *made[256][64];
  button_down_time = 0;
  if (r->code < 0xff00 || r->code > 0xffff || !names[r->code - 0xff00])
    return NULL;
  unsigned i = r->code - 0xff00, bits = r->mods >> 22 & 63;
  char **slot = &made[i][bits];
  if (!*slot)
    *slot = make_name (i, bits);
  return *slot;
}

/* The next event: the character of a keystroke in *C, or the name of a
   function key returned.  */
static const char *
get_event (unsigned *c)
{
  if (on_hold && queued () < RELEASE)
    on_hold = 0;
  if (unread_events)
    {
      *c = unread_events->c;
      unread_events = unread_events->next;
      return NULL;
    }
  struct record *r = fetch;
  /* An event on another frame is preceded by a switch-frame; the record
     stays to be read next.  */
  if (r->frame != last_frame)
    {
      last_event_frame = last_frame = r->frame;
      return "switch-frame";
    }
  last_device = r->device ? r->device : keyboard_device;
  const char *name = NULL;
  if (r->kind == KEYSTROKE)
    *c = keystroke (r);
  else
    name = function_key (r);
  fetch = next_slot (fetch);
  input_pending = fetch != store_at;
  last_event_frame = last_frame;
  return name;
}

int
main (int argc, char **argv)
{
  long keys = argc > 1 ? atol (argv[1]) : 10000000;
  long fkeys = argc > 2 ? atol (argv[2]) : 1000000;
  for (int c = 0; c < 256; c++)
    downcase_table[c] = upcase_table[c] = (unsigned char) c;
  for (int c = 'A'; c <= 'Z'; c++)
    {
      downcase_table[c] = (unsigned char) (c + 32);
      upcase_table[c + 32] = (unsigned char) c;
    }
  long long sum = 0;
  long symbols = 0;
  struct record event = { 0 };
  double start = peer_now ();
  for (long done = 0; done < keys; done += BATCH)
    {
      long end = keys - done < BATCH ? keys : done + BATCH;
      for (long i = done; i < end; i++)
        {
          event.kind = KEYSTROKE;
          event.code = 32 + i % 95;
          event.mods = i % 8 == 0 ? CTRL : 0;
          store (&event);
        }
      for (int left = queued (); left > 0; left--)
        {
          unsigned c;
          get_event (&c);
          sum += c;
        }
      quit_flag = 0;
    }
  for (long done = 0; done < fkeys; done += BATCH)
    {
      long end = fkeys - done < BATCH ? fkeys : done + BATCH;
      for (long i = done; i < end; i++)
        {
          event.kind = FUNCTION_KEY;
          event.code = 0xff50 + i % 9;
          event.mods = META;
          store (&event);
        }
      for (int left = queued (); left > 0; left--)
        {
          unsigned c;
          if (get_event (&c))
            symbols++;
        }
    }
  printf ("sum %lld\nsymbols %ld\n%.6f\n", sum, symbols, peer_now () - start);
  return 0;
}
