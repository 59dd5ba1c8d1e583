// A font's cmap format-14 subtable: variation selector records, each with
// a table of ranges that keep the default glyph and a table of characters
// mapped to glyphs of their own.  Fonts come from anywhere, so every
// offset and count is checked once, when the subtable is found, and the
// lookups then stay within what was checked.

#include "faces_fonts/uvs_table.h"

namespace {

uint32_t
be16 (std::string_view b, size_t at)
{
  return uint32_t (uint8_t (b[at])) << 8 | uint8_t (b[at + 1]);
}

uint32_t
be24 (std::string_view b, size_t at)
{
  return uint32_t (uint8_t (b[at])) << 16 | be16 (b, at + 1);
}

uint32_t
be32 (std::string_view b, size_t at)
{
  return be16 (b, at) << 16 | be16 (b, at + 2);
}

constexpr size_t SUBTABLE_HEADER = 10;  // format, length, record count
constexpr size_t SELECTOR_RECORD = 11;  // selector, default and non-default offsets
constexpr size_t DEFAULT_RANGE = 4;     // start, additional count
constexpr size_t MAPPING = 5;           // character, glyph

// Whether the table at OFFSET of subtable T, of entries of SIZE bytes
// after a 32-bit count, lies within T.
bool
entry_table_fits (std::string_view t, uint32_t offset, size_t size)
{
  if (offset == 0)
    return true;
  if (size_t (offset) + 4 > t.size ())
    return false;
  return be32 (t, offset) <= (t.size () - offset - 4) / size;
}

// The index of the last of the N entries of SIZE bytes from AT whose
// 24-bit key is at or below C, or -1.
ptrdiff_t
last_at_or_below (std::string_view t, size_t at, uint32_t n, size_t size, uint32_t c)
{
  ptrdiff_t lo = 0, hi = ptrdiff_t (n);  // the answer is below hi
  while (lo < hi)
    {
      ptrdiff_t mid = lo + (hi - lo) / 2;
      if (be24 (t, at + size_t (mid) * size) <= c)
        lo = mid + 1;
      else
        hi = mid;
    }
  return lo - 1;
}

// What the selector record at RECORD of T does to C.
unsigned
lookup (std::string_view t, size_t record, uint32_t c)
{
  uint32_t defaults = be32 (t, record + 3);
  if (defaults)
    {
      uint32_t n = be32 (t, defaults);
      ptrdiff_t i = last_at_or_below (t, defaults + 4, n, DEFAULT_RANGE, c);
      if (i >= 0)
        {
          size_t range = defaults + 4 + size_t (i) * DEFAULT_RANGE;
          if (c <= be24 (t, range) + uint8_t (t[range + 3]))
            return UVS_DEFAULT_GLYPH;
        }
    }
  uint32_t mappings = be32 (t, record + 7);
  if (mappings)
    {
      uint32_t n = be32 (t, mappings);
      ptrdiff_t i = last_at_or_below (t, mappings + 4, n, MAPPING, c);
      if (i >= 0)
        {
          size_t entry = mappings + 4 + size_t (i) * MAPPING;
          if (be24 (t, entry) == c)
            return be16 (t, entry + 3);
        }
    }
  return UVS_NO_VARIATION;
}

uint32_t
selector_of_index (int i)
{
  return i < 16 ? 0xFE00u + uint32_t (i) : 0xE0100u + uint32_t (i - 16);
}

} // namespace

std::string_view
uvs_subtable_of_cmap (std::string_view cmap)
{
  if (cmap.size () < 4)
    return {};
  uint32_t records = be16 (cmap, 2);
  if (cmap.size () < 4 + size_t (records) * 8)
    return {};
  for (uint32_t i = 0; i < records; i++)
    {
      size_t record = 4 + size_t (i) * 8;
      if (be16 (cmap, record) != 0 || be16 (cmap, record + 2) != 5)
        continue;
      uint32_t offset = be32 (cmap, record + 4);
      if (size_t (offset) + SUBTABLE_HEADER > cmap.size ())
        return {};
      std::string_view t = cmap.substr (offset);
      uint32_t length = be32 (t, 2);
      if (be16 (t, 0) != 14 || length < SUBTABLE_HEADER || length > t.size ())
        return {};
      t = t.substr (0, length);
      uint32_t selectors = be32 (t, 6);
      if (selectors > (length - SUBTABLE_HEADER) / SELECTOR_RECORD)
        return {};
      for (uint32_t s = 0; s < selectors; s++)
        {
          size_t at = SUBTABLE_HEADER + size_t (s) * SELECTOR_RECORD;
          if (!entry_table_fits (t, be32 (t, at + 3), DEFAULT_RANGE)
              || !entry_table_fits (t, be32 (t, at + 7), MAPPING))
            return {};
        }
      return t;
    }
  return {};
}

void
uvs_lookup_all (std::string_view table, int c, unsigned results[256])
{
  uint32_t records = table.empty () ? 0 : be32 (table, 6);
  uint32_t r = 0;
  int i = 0;
  // Both the selectors and the records ascend: walk them side by side.
  while (i < 256 && r < records)
    {
      size_t record = SUBTABLE_HEADER + size_t (r) * SELECTOR_RECORD;
      uint32_t selector = be24 (table, record);
      uint32_t wanted = selector_of_index (i);
      if (wanted < selector)
        results[i++] = UVS_NO_VARIATION;
      else if (wanted == selector)
        results[i++] = lookup (table, record, uint32_t (c)), r++;
      else
        r++;
    }
  while (i < 256)
    results[i++] = UVS_NO_VARIATION;
}
