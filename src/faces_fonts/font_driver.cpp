// Font drivers: the global and per-frame lists, turning drivers on and off
// for a frame, and the display font caches their answers are kept in.

#include "faces_fonts/font_driver.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "frames_windows/window.h"
#include "lisp_library/fns.h"
#include "terminals/terminal.h"

// Keeps an ordered list of font drivers for each frame, plus a global one, and decides which
// entries are on. register_font_driver appends to a list; font_update_drivers turns entries on or
// off and relinks the list so that the active ones lead in the order asked. Turning a driver on
// adds one to the count in its display cache entry, and turning it off takes one away; when the
// last user goes, the cached fonts are closed and the entry is removed. Lookups and pushes go
// through that entry, so without it nothing is cached.
font_driver_list *global_font_drivers;
int num_font_drivers;

// Each frame's list, kept beside the frame record.
static std::unordered_map<const struct frame *, font_driver_list *> frame_driver_lists;

font_driver_list *
frame_font_drivers (struct frame *f)
{
  auto it = frame_driver_lists.find (f);
  return it == frame_driver_lists.end () ? nullptr : it->second;
}

font_display_info *
frame_font_display (struct frame *f)
{
  if (!FRAME_WINDOW_P (f) || !FRAME_LIVE_P (f))
    return nullptr;
  return static_cast<font_display_info *> (frame_terminal (f)->display);
}

double
frame_font_resolution_of (struct frame *f)
{
  font_display_info *display = frame_font_display (f);
  return display ? display->resy : 72.27;
}

static const char *
type_name (const font_driver *driver)
{
  return SSDATA (SYMBOL_NAME (driver->type));
}

void
register_font_driver (const font_driver *driver, struct frame *f)
{
  // Checked before the map is touched: the [] below inserts a slot for a frame it has not seen,
  // and a refused driver must not leave an empty one behind.
  if (f && !driver->draw)
    error ("Unusable font driver for a frame: %s", type_name (driver));
  // TAIL points at the link to fill, either the list head or some entry's next, so an empty list
  // needs no special case. Appending makes registration order the initial order of preference.
  font_driver_list **tail = f ? &frame_driver_lists[f] : &global_font_drivers;
  for (; *tail; tail = &(*tail)->next)
    if (EQ ((*tail)->driver->type, driver->type))
      error ("Duplicated font driver: %s", type_name (driver));
  *tail = new font_driver_list{ false, driver, nullptr };
  if (!f)
    num_font_drivers++;
}

// Frees the list entries but not the drivers, which are static. It turns nothing off: cache counts
// drop only in driver_turn_off, so call font_update_drivers with nil first if drivers are still
// on.
void
free_font_driver_list (struct frame *f)
{
  auto it = frame_driver_lists.find (f);
  if (it == frame_driver_lists.end ())
    return;
  for (font_driver_list *l = it->second; l;)
    {
      font_driver_list *next = l->next;
      delete l;
      l = next;
    }
  // The map is keyed by address, so a later frame allocated at the same place must not find a list
  // of freed entries.
  frame_driver_lists.erase (it);
}

// ---- Caches ----

// The cell of F's display cache list holding DRIVER's entry (TYPE REFCOUNT
// . ALIST), or nil; *PREV gets the cell before it (nil for the first).
static lisp_value
cache_entry_cell (struct frame *f, const font_driver *driver, lisp_value *prev = nullptr)
{
  // The walk starts at the cache's head cell, whose car is not an entry. For the first entry *PREV
  // is therefore that head cell, and callers can unlink any entry by setting the cdr of *PREV.
  lisp_value before = driver->get_cache (f);
  for (lisp_value tail = XCDR (before); CONSP (tail); before = tail, tail = XCDR (tail))
    if (EQ (XCAR (XCAR (tail)), driver->type))
      {
        if (prev)
          *prev = before;
        return tail;
      }
  return Qnil;
}

// DRIVER's cache entry on F's display, or nil.
static lisp_value
font_cache_entry (struct frame *f, const font_driver *driver)
{
  lisp_value cell = cache_entry_cell (f, driver);
  return NILP (cell) ? Qnil : XCAR (cell);
}

lisp_value
font_driver_cache_lookup (struct frame *f, const font_driver *driver, lisp_value key)
{
  lisp_value entry = font_cache_entry (f, driver);
  // A cleared entry is just (TYPE), with no count cell to step over.
  if (NILP (entry) || !CONSP (XCDR (entry)))
    return Qnil;
  // The alist starts after the type and the count. A nil answer means either that KEY is absent or
  // that nil was stored for it.
  lisp_value cached = assoc_no_quit (key, XCDR (XCDR (entry)));
  return CONSP (cached) ? XCDR (cached) : Qnil;
}

void
font_driver_cache_push (struct frame *f, const font_driver *driver, lisp_value key, lisp_value value)
{
  lisp_value entry = font_cache_entry (f, driver);
  if (NILP (entry) || !CONSP (XCDR (entry)))
    return;
  // A copy of a spec leaves out its type, which the lookups compare.
  lisp_value stored = copy_font_spec (key);
  ASET (stored, FONT_TYPE_INDEX, AREF (key, FONT_TYPE_INDEX));
  // Pushes behind the count cell: (TYPE 1) becomes (TYPE 1 (KEY . VALUE)). With equal keys the
  // newest pair is found first.
  XSETCDR (XCDR (entry), Fcons (Fcons (stored, value), XCDR (XCDR (entry))));
}

static void
font_prepare_cache (struct frame *f, const font_driver *driver)
{
  lisp_value entry = font_cache_entry (f, driver);
  if (NILP (entry))
    {
      lisp_value cache = driver->get_cache (f);
      // The new entry (TYPE 1) is a count of one with an empty alist, linked in right after the
      // head cell.
      XSETCDR (cache, Fcons (list2 (driver->type, make_fixnum (1)), XCDR (cache)));
    }
  else
    XSETCAR (XCDR (entry), make_fixnum (XFIXNUM (XCAR (XCDR (entry))) + 1));
}

// Close every font opened through ENTRY's entities and free them; the
// entry keeps only its type.
static void
font_clear_cache_entry (struct frame *f, lisp_value entry, const font_driver *driver)
{
  for (lisp_value alist = CONSP (XCDR (entry)) ? XCDR (XCDR (entry)) : Qnil; CONSP (alist);
       alist = XCDR (alist))
    {
      lisp_value pair = XCAR (alist);
      // Values that are not vectors, such as a stored nil, hold no entities to free.
      if (!CONSP (pair) || !FONT_SPEC_P (XCAR (pair)) || !VECTORP (XCDR (pair)))
        continue;
      lisp_value vec = XCDR (pair);
      for (ptrdiff_t i = 0; i < ASIZE (vec); i++)
        {
          lisp_value entity = AREF (vec, i);
          if (!FONT_ENTITY_P (entity) || !EQ (AREF (entity, FONT_TYPE_INDEX), driver->type))
            continue;
          for (lisp_value objs = AREF (entity, FONT_OBJLIST_INDEX); CONSP (objs); objs = XCDR (objs))
            if (FONT_OBJECT_P (XCAR (objs)) && !NILP (AREF (XCAR (objs), FONT_TYPE_INDEX)))
              {
                // Cached compositions made with this font are dropped before the font is closed,
                // so that none outlives it.
                composition_gstring_cache_clear_font (XCAR (objs));
                font_close_object (f, XCAR (objs));
              }
          if (driver->free_entity)
            driver->free_entity (entity);
        }
    }
  XSETCDR (entry, Qnil);
}

static void
font_finish_cache (struct frame *f, const font_driver *driver)
{
  lisp_value prev = Qnil;
  lisp_value cell = cache_entry_cell (f, driver, &prev);
  if (NILP (cell))
    return;
  lisp_value entry = XCAR (cell);
  lisp_value count = CONSP (XCDR (entry)) ? XCAR (XCDR (entry)) : make_fixnum (0);
  // With a count of 3, 2 is stored and the entry stays; with 1, nothing is left and it is cleared
  // and unlinked. A missing count reads as 0 and also ends in removal.
  int left = int (XFIXNUM (count)) - 1;
  if (left > 0)
    {
      XSETCAR (XCDR (entry), make_fixnum (left));
      return;
    }
  font_clear_cache_entry (f, entry, driver);
  XSETCDR (prev, XCDR (cell));
}

void
clear_font_cache (struct frame *f)
{
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    {
      if (!l->on)
        continue;
      lisp_value prev = Qnil;
      lisp_value cell = cache_entry_cell (f, l->driver, &prev);
      if (NILP (cell))
        continue;
      lisp_value entry = XCAR (cell);
      if (CONSP (XCDR (entry)) && EQ (XCAR (XCDR (entry)), make_fixnum (0)))
        {
          font_clear_cache_entry (f, entry, l->driver);
          XSETCDR (prev, XCDR (cell));
        }
    }
}

// ---- Turning drivers on and off ----

static bool
driver_turn_on (struct frame *f, font_driver_list *l)
{
  // A nonzero answer means failure. It returns before the cache is touched, so an entry that is on
  // holds exactly one count and one that is off holds none.
  if (l->driver->start_for_frame && l->driver->start_for_frame (f) != 0)
    return false;
  font_prepare_cache (f, l->driver);
  l->on = true;
  return true;
}

static void
driver_turn_off (struct frame *f, font_driver_list *l)
{
  if (l->driver->end_for_frame)
    l->driver->end_for_frame (f);
  // This calls get_cache after end_for_frame has run, so a driver's end_for_frame must leave the
  // cache reachable.
  font_finish_cache (f, l->driver);
  l->on = false;
}

// Turn each of F's drivers on or off as its type is in WANTED or not.
static void
apply_driver_set (struct frame *f, lisp_value wanted)
{
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    {
      bool want = !NILP (Fmemq (l->driver->type, wanted));
      // Entries already in the wanted state are skipped; starting one twice would count the frame
      // twice and keep its cache entry alive.
      if (want == l->on)
        continue;
      if (l->on)
        driver_turn_off (f, l);
      else
        driver_turn_on (f, l);
    }
}

lisp_value
font_update_drivers (struct frame *f, lisp_value new_drivers)
{
  lisp_value superseded_by = intern ("font-driver-superseded-by");
  lisp_value all = Qnil;
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    all = Fcons (l->driver->type, all);
  lisp_value defaults = Qnil;
  // ALL was built back to front, and consing again restores list order: drivers A, B give ALL (B
  // A) and DEFAULTS (A B). A type is left out only if the one superseding it is on this frame's
  // list too.
  for (lisp_value tail = all; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value by = Fget (XCAR (tail), superseded_by);
      if (NILP (by) || NILP (Fmemq (by, all)))
        defaults = Fcons (XCAR (tail), defaults);
    }
  if (EQ (new_drivers, Qt))
    new_drivers = defaults;

  apply_driver_set (f, new_drivers);
  if (NILP (new_drivers))
    return Qnil;

  // Requested entries that are on, in the order asked, each placed once
  // however often its type is named; then those that are off.
  std::vector<font_driver_list *> order;
  for (lisp_value tail = new_drivers; CONSP (tail); tail = XCDR (tail))
    for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
      if (l->on && EQ (l->driver->type, XCAR (tail)))
        {
          if (std::find (order.begin (), order.end (), l) == order.end ())
            order.push_back (l);
          // Types are unique within a list, as register_font_driver ensures, so the first match is
          // the only one.
          break;
        }
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    if (std::find (order.begin (), order.end (), l) == order.end ())
      order.push_back (l);
  if (!order.empty ())
    {
      // Relinks the existing entries without allocating or freeing. ORDER holds every entry of the
      // list exactly once, so none is lost.
      for (size_t i = 0; i + 1 < order.size (); i++)
        order[i]->next = order[i + 1];
      order.back ()->next = nullptr;
      frame_driver_lists[f] = order.front ();
      // Active entries come first in ORDER, so a front entry that is off means none is on, for
      // instance when only unknown types were asked for. The defaults are then tried instead.
      if (!order.front ()->on)
        for (font_driver_list *l = order.front (); l; l = l->next)
          if (!l->on && !NILP (Fmemq (l->driver->type, defaults)))
            driver_turn_on (f, l);
    }

  // Read back from the list rather than from NEW_DRIVERS, so a driver that failed to start is not
  // reported.
  lisp_value active = Qnil;
  for (font_driver_list *l = frame_font_drivers (f); l; l = l->next)
    if (l->on)
      active = Fcons (l->driver->type, active);
  return Fnreverse (active);
}

// ---- Back-end properties ----

static bool
names_property (lisp_value key, const char *name)
{
  return SYMBOLP (key) && strcmp (SSDATA (SYMBOL_NAME (key)), name) == 0;
}

void
font_filter_properties (lisp_value spec, lisp_value alist, const char *const boolean_names[],
                        const char *const other_names[])
{
  static const char *const false_words[] = { "false", "False", "FALSE", "FcFalse", "off", "OFF", "Off" };
  for (int i = 0; boolean_names[i]; i++)
    for (lisp_value tail = alist; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value pair = XCAR (tail);
        if (!CONSP (pair) || !names_property (XCAR (pair), boolean_names[i]))
          continue;
        lisp_value value = XCDR (pair);
        // Every value is reduced to a word: 0 gives "false" and so nil, 5 gives "true" and so t,
        // the symbol off gives nil, and a string gives t whatever it says.
        const char *text = FIXNUMP (value) ? (XFIXNUM (value) == 0 ? "false" : "true")
                           : SYMBOLP (value) ? SSDATA (SYMBOL_NAME (value))
                                             : "true";
        bool off = false;
        for (const char *word : false_words)
          off = off || strcmp (text, word) == 0;
        Ffont_put (spec, XCAR (pair), off ? Qnil : Qt);
      }
  for (int i = 0; other_names[i]; i++)
    for (lisp_value tail = alist; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value pair = XCAR (tail);
        if (CONSP (pair) && names_property (XCAR (pair), other_names[i]))
          Ffont_put (spec, XCAR (pair), XCDR (pair));
      }
}
