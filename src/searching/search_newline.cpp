// Newline scanning: a byte scan (memchr forward, memrchr backward) over the
// stretches that lie contiguously on either side of the gap, skipping the
// stretches that the buffer's newline cache knows to hold no newline and
// recording every long newline-free stretch the scan passes.

#include "searching/search_newline.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "buffers/buffer.h"
#include "buffers/region_cache.h"
#include "buffers/textprop.h"

// ---- Choosing the cache ----

// The newline cache that a scan of the current buffer uses, made or
// dropped as `cache-long-scans' says; null for none.  An indirect buffer
// shares its base buffer's cache, which only the base's own setting may
// create or free while the two disagree.
static region_cache *
newline_cache_on_off (void)
{
  buffer *cur = current_buffer;
  buffer *base = cur->base_buffer ? cur->base_buffer : cur;
  if (NILP (BVAR (cur, cache_long_scans)))
    {
      if (!(cur->base_buffer && !NILP (BVAR (base, cache_long_scans))) && base->newline_cache)
        {
          free_region_cache (base->newline_cache);
          base->newline_cache = nullptr;
        }
      return nullptr;
    }
  if (!(cur->base_buffer && NILP (BVAR (base, cache_long_scans))) && !base->newline_cache)
    base->newline_cache = new_region_cache ();
  return base->newline_cache;
}

// The last byte of the contiguous stretch holding BYTE, no further than
// ZV; the first byte of that stretch, no lower than BEGV.
static ptrdiff_t
ceiling_of (ptrdiff_t byte)
{
  ptrdiff_t gpt = GPT_BYTE ();
  return (byte < gpt && gpt < ZV_BYTE () ? gpt : ZV_BYTE ()) - 1;
}

static ptrdiff_t
floor_of (ptrdiff_t byte)
{
  ptrdiff_t gpt = GPT_BYTE ();
  return BEGV_BYTE () <= gpt && gpt <= byte ? gpt : BEGV_BYTE ();
}

// ---- The scanner ----

// The shortest newline-free stretch, in bytes, that a scan records in the
// cache: about what memchr passes in the time of one cache query.
constexpr ptrdiff_t NEWLINE_CACHE_MIN_STRETCH = 1024;

// Forward, or backward for COUNT < 0; see the header.  CACHE null scans
// the text alone.
static ptrdiff_t
scan_newlines (region_cache *cache, ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t end,
               ptrdiff_t end_byte, ptrdiff_t count, ptrdiff_t *counted, ptrdiff_t *bytepos,
               bool allow_quit)
{
  buffer *cache_buffer = current_buffer->base_buffer ? current_buffer->base_buffer
                                                     : current_buffer;
  ptrdiff_t orig_count = count;
  if (count == 0)
    {
      // Nothing to look for: the scan stays where it is.
      if (counted)
        *counted = 0;
      if (bytepos)
        *bytepos = start_byte == -1 ? CHAR_TO_BYTE (start) : start_byte;
      return start;
    }
  if (end == 0)
    {
      end = count > 0 ? ZV () : BEGV ();
      end_byte = count > 0 ? ZV_BYTE () : BEGV_BYTE ();
    }
  else if (end_byte == -1)
    end_byte = CHAR_TO_BYTE (end);

  // Record [FROM_BYTE, TO_BYTE) as newline-free when it is long.  The
  // cache pays only for long lines: recording each short one would cost
  // more than scanning it again, and would grow the cache with the text.
  auto know = [&] (ptrdiff_t from_byte, ptrdiff_t to_byte) {
    if (cache && to_byte - from_byte >= NEWLINE_CACHE_MIN_STRETCH)
      know_region_cache (cache_buffer, cache, BYTE_TO_CHAR (from_byte), BYTE_TO_CHAR (to_byte));
  };

  // The next newline close ahead: a short scan finds it sooner than the
  // cache is asked, and so short a stretch is not worth recording.
  if (count == 1 && cache && start < end)
    {
      if (start_byte == -1)
        start_byte = CHAR_TO_BYTE (start);
      ptrdiff_t limit_byte = std::min ({ ceiling_of (start_byte) + 1, end_byte,
                                         start_byte + NEWLINE_CACHE_MIN_STRETCH });
      const unsigned char *cursor = BYTE_POS_ADDR (start_byte);
      const auto *nl = static_cast<const unsigned char *> (
        memchr (cursor, '\n', size_t (limit_byte - start_byte)));
      if (nl)
        {
          start_byte += nl - cursor + 1;
          start = BYTE_TO_CHAR (start_byte);
          count = 0;
          goto done;
        }
    }
  // The same for the newline close behind.
  if (count == -1 && cache && start > end)
    {
      if (start_byte == -1)
        start_byte = CHAR_TO_BYTE (start);
      ptrdiff_t floor_byte = std::max ({ floor_of (start_byte - 1), end_byte,
                                         start_byte - NEWLINE_CACHE_MIN_STRETCH });
      const unsigned char *base = BYTE_POS_ADDR (floor_byte);
      const auto *nl = static_cast<const unsigned char *> (
        memrchr (base, '\n', size_t (start_byte - floor_byte)));
      if (nl)
        {
          start_byte = floor_byte + (nl - base) + 1;
          start = BYTE_TO_CHAR (start_byte);
          count = 0;
          goto done;
        }
    }

  if (count > 0)
    while (start != end)
      {
        ptrdiff_t ceiling_byte = end_byte - 1;
        if (cache)
          {
            // Skip what the cache knows, then any newlines that begin the
            // unrecorded stretch.
            ptrdiff_t next_change = end;
            int known = 1;
            while (start < end && known)
              {
                ptrdiff_t lim;
                known = region_cache_forward (cache_buffer, cache, start, &next_change);
                if (known)
                  {
                    start = std::min (next_change, ZV ());
                    lim = next_change = end;
                  }
                else
                  lim = std::min (next_change, end);
                start_byte = CHAR_TO_BYTE (std::min (start, end));
                while (start < lim && FETCH_BYTE (start_byte) == '\n')
                  {
                    start_byte++;
                    start++;
                    if (--count == 0)
                      goto done;
                  }
              }
            if (start >= end)
              {
                start = end;
                start_byte = end_byte;
                break;
              }
            ceiling_byte = std::min (CHAR_TO_BYTE (next_change) - 1, ceiling_byte);
            start_byte = std::min (start_byte, ceiling_byte + 1);
          }
        else if (start_byte == -1)
          start_byte = CHAR_TO_BYTE (start);

        ceiling_byte = std::min (ceiling_of (start_byte), ceiling_byte);
        ptrdiff_t cursor_byte = start_byte;
        while (cursor_byte <= ceiling_byte)
          {
            // The text may move when the cache records or a quit is
            // checked: take its address afresh each round.
            const unsigned char *cursor = BYTE_POS_ADDR (cursor_byte);
            const void *nl = memchr (cursor, '\n', size_t (ceiling_byte - cursor_byte + 1));
            if (!nl)
              break;
            ptrdiff_t nl_byte = cursor_byte + (static_cast<const unsigned char *> (nl) - cursor);
            know (cursor_byte, nl_byte);
            cursor_byte = nl_byte + 1;
            if (--count == 0)
              {
                start_byte = cursor_byte;
                start = BYTE_TO_CHAR (start_byte);
                goto done;
              }
            if (allow_quit)
              maybe_quit ();
          }
        know (cursor_byte, ceiling_byte + 1);
        start_byte = ceiling_byte + 1;
        start = BYTE_TO_CHAR (start_byte);
      }
  else
    while (start > end)
      {
        ptrdiff_t floor_byte = end_byte;
        if (cache)
          {
            ptrdiff_t next_change = end;
            int known = 1;
            while (start > end && known)
              {
                ptrdiff_t lim;
                known = region_cache_backward (cache_buffer, cache, start, &next_change);
                if (known)
                  {
                    start = next_change;
                    lim = next_change = end;
                  }
                else
                  lim = std::max (next_change, end);
                start_byte = CHAR_TO_BYTE (std::max (start, end));
                while (start > lim && FETCH_BYTE (start_byte - 1) == '\n')
                  {
                    if (++count == 0)
                      goto done;
                    start_byte--;
                    start--;
                  }
              }
            if (start <= end)
              {
                start = end;
                start_byte = end_byte;
                break;
              }
            floor_byte = std::max (CHAR_TO_BYTE (next_change), floor_byte);
            start_byte = std::max (start_byte, floor_byte);
          }
        else if (start_byte == -1)
          start_byte = CHAR_TO_BYTE (start);

        floor_byte = std::max (floor_of (start_byte - 1), floor_byte);
        ptrdiff_t cursor_byte = start_byte;
        while (cursor_byte > floor_byte)
          {
            const unsigned char *base = BYTE_POS_ADDR (floor_byte);
            const void *nl = memrchr (base, '\n', size_t (cursor_byte - floor_byte));
            if (!nl)
              break;
            ptrdiff_t nl_byte = floor_byte + (static_cast<const unsigned char *> (nl) - base);
            know (nl_byte + 1, cursor_byte);
            cursor_byte = nl_byte;
            if (++count == 0)
              {
                start_byte = nl_byte + 1;
                start = BYTE_TO_CHAR (start_byte);
                goto done;
              }
            if (allow_quit)
              maybe_quit ();
          }
        know (floor_byte, cursor_byte);
        start_byte = floor_byte;
        start = BYTE_TO_CHAR (start_byte);
      }

done:
  if (counted)
    *counted = orig_count - count;
  if (bytepos)
    *bytepos = start_byte == -1 ? CHAR_TO_BYTE (start) : start_byte;
  return start;
}

ptrdiff_t
find_newline (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t end, ptrdiff_t end_byte,
              ptrdiff_t count, ptrdiff_t *counted, ptrdiff_t *bytepos, bool allow_quit)
{
  region_cache *cache = newline_cache_on_off ();
  return scan_newlines (cache, start, start_byte, end, end_byte, count, counted, bytepos,
                        allow_quit);
}

ptrdiff_t
find_newline1 (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t end, ptrdiff_t end_byte,
               ptrdiff_t count, ptrdiff_t *counted, ptrdiff_t *bytepos, bool allow_quit)
{
  if (count <= 0)
    {
      if (counted)
        *counted = 0;
      if (bytepos)
        *bytepos = start_byte == -1 ? CHAR_TO_BYTE (start) : start_byte;
      return start;
    }
  return scan_newlines (nullptr, start, start_byte, end, end_byte, count, counted, bytepos,
                        allow_quit);
}

// ---- Wrappers ----

ptrdiff_t
find_newline_no_quit (ptrdiff_t from, ptrdiff_t frombyte, ptrdiff_t count, ptrdiff_t *bytepos)
{
  return find_newline (from, frombyte, 0, -1, count, nullptr, bytepos, false);
}

void
scan_newline (ptrdiff_t start, ptrdiff_t start_byte, ptrdiff_t limit, ptrdiff_t limit_byte,
              ptrdiff_t count, bool allow_quit)
{
  ptrdiff_t counted, bytepos;
  ptrdiff_t pos = find_newline (start, start_byte, limit, limit_byte, count, &counted, &bytepos,
                                allow_quit);
  if (counted == count)
    temp_set_point_both (current_buffer, pos, bytepos);
  else
    temp_set_point_both (current_buffer, limit,
                         limit_byte == -1 ? CHAR_TO_BYTE (limit) : limit_byte);
}

ptrdiff_t
scan_newline_from_point (ptrdiff_t count, ptrdiff_t *charpos, ptrdiff_t *bytepos)
{
  ptrdiff_t counted;
  if (count <= 0)
    *charpos = find_newline (PT (), PT_BYTE (), BEGV (), BEGV_BYTE (), count - 1, &counted,
                             bytepos, true);
  else
    *charpos = find_newline (PT (), PT_BYTE (), ZV (), ZV_BYTE (), count, &counted, bytepos,
                             true);
  return counted;
}

ptrdiff_t
scan_newline_from_point (ptrdiff_t count)
{
  ptrdiff_t pos, pos_byte;
  scan_newline_from_point (count, &pos, &pos_byte);
  return pos;
}

// find_before_next_newline from FROM, whose byte position is FROM_BYTE
// (-1 when unknown).
static ptrdiff_t
before_next_newline (ptrdiff_t from, ptrdiff_t from_byte, ptrdiff_t to, ptrdiff_t count,
                     ptrdiff_t *bytepos)
{
  ptrdiff_t counted, pos_byte;
  ptrdiff_t pos = find_newline (from, from_byte, to, -1, count, &counted, &pos_byte, true);
  if (count != 0 && counted == count)
    {
      // Back over the newline: one byte, one character.
      pos--;
      pos_byte--;
    }
  if (bytepos)
    *bytepos = pos_byte;
  return pos;
}

ptrdiff_t
find_before_next_newline (ptrdiff_t from, ptrdiff_t to, ptrdiff_t count, ptrdiff_t *bytepos)
{
  return before_next_newline (from, -1, to, count, bytepos);
}

ptrdiff_t
find_before_next_newline (ptrdiff_t count)
{
  // From point, whose byte position is known: no conversion to find it.
  return before_next_newline (PT (), PT_BYTE (), 0, count, nullptr);
}

ptrdiff_t
line_start_byte_before (ptrdiff_t bytepos)
{
  eassert (BEGV_BYTE () <= bytepos && bytepos <= ZV_BYTE ());
  while (bytepos > BEGV_BYTE ())
    {
      ptrdiff_t floor_byte = floor_of (bytepos - 1);
      const unsigned char *base = BYTE_POS_ADDR (floor_byte);
      const void *nl = memrchr (base, '\n', size_t (bytepos - floor_byte));
      if (nl)
        return floor_byte + (static_cast<const unsigned char *> (nl) - base) + 1;
      bytepos = floor_byte;
    }
  return BEGV_BYTE ();
}

// ---- Checking the cache ----

// Every newline position from BEGV, as FIND (COUNT 1) reports them.
template <typename Find>
static lisp_value
newline_positions (Find find)
{
  ptrdiff_t counted;
  find (BEGV (), BEGV_BYTE (), ZV (), ZV_BYTE (), PTRDIFF_MAX, &counted, nullptr, true);
  lisp_value v = make_vector (counted, make_fixnum (-1));
  ptrdiff_t pos = BEGV (), pos_byte = BEGV_BYTE ();
  for (ptrdiff_t i = 0; i < counted && pos < ZV (); i++)
    {
      ptrdiff_t found;
      pos = find (pos, pos_byte, ZV (), ZV_BYTE (), 1, &found, &pos_byte, true);
      if (found == 0)
        break;
      ASET (v, i, make_fixnum (pos - 1));
    }
  return v;
}

DEFUN ("newline-cache-check", Fnewline_cache_check, Snewline_cache_check, 0, 1, 0,
       doc: /* Check the newline cache of BUFFER against buffer contents.

BUFFER defaults to the current buffer.

Value is an array of 2 sub-arrays of buffer positions for newlines,
the first based on the cache, the second based on actually scanning
the buffer.  If the buffer doesn't have a cache, the value is nil.  */)
  (lisp_value buffer)
{
  struct buffer *buf;
  if (NILP (buffer))
    buf = current_buffer;
  else
    {
      CHECK_BUFFER (buffer);
      buf = XBUFFER (buffer);
    }
  if (buf->base_buffer)
    buf = buf->base_buffer;
  if (NILP (BVAR (buf, cache_long_scans)) || !buf->newline_cache)
    return Qnil;

  specpdl_ref count = SPECPDL_INDEX ();
  if (!NILP (buffer))
    {
      record_unwind_current_buffer ();
      set_buffer_internal_1 (buf);
    }
  lisp_value cache_based = newline_positions (find_newline);
  lisp_value text_based = newline_positions (find_newline1);
  lisp_value result = make_vector (2, Qnil);
  ASET (result, 0, cache_based);
  ASET (result, 1, text_based);
  return unbind_to (count, result);
}
