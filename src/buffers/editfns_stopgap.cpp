// Stand-ins for the newline searches of the search code.  Newlines are the
// byte 10, which never occurs inside a multibyte form, so bytes are scanned.

#include "buffers/editfns_stopgap.h"

#include "buffers/buffer.h"

// Scans bytes outward from point without moving it; the byte position is converted to a character
// position only once the wanted newline is found.
ptrdiff_t
stopgap_scan_newline_from_point (ptrdiff_t k)
{
  ptrdiff_t b = PT_BYTE ();
  if (k > 0)
    {
      for (ptrdiff_t zv = ZV_BYTE (); b < zv; b++)
        if (FETCH_BYTE (b) == '\n' && --k == 0)
          return BYTE_TO_CHAR (b + 1);
      return ZV ();
    }
  // The newline that ends the previous line must be counted too: k = 0 wants one newline and gives
  // the current line's start, k = -1 wants two.
  ptrdiff_t want = 1 - k;
  for (ptrdiff_t begv = BEGV_BYTE (); b > begv; b--)
    if (FETCH_BYTE (b - 1) == '\n' && --want == 0)
      return BYTE_TO_CHAR (b);
  return BEGV ();
}

ptrdiff_t
stopgap_find_before_next_newline (ptrdiff_t cnt)
{
  ptrdiff_t b = PT_BYTE ();
  if (cnt > 0)
    {
      // Returns b itself, not b + 1, so the result stays in front of the newline.
      for (ptrdiff_t zv = ZV_BYTE (); b < zv; b++)
        if (FETCH_BYTE (b) == '\n' && --cnt == 0)
          return BYTE_TO_CHAR (b);
      return ZV ();
    }
  ptrdiff_t want = -cnt;
  for (ptrdiff_t begv = BEGV_BYTE (); b > begv; b--)
    if (FETCH_BYTE (b - 1) == '\n' && --want == 0)
      return BYTE_TO_CHAR (b - 1);
  return BEGV ();
}

ptrdiff_t
stopgap_scan_newline_counted (ptrdiff_t count, ptrdiff_t *pos, ptrdiff_t *pos_byte)
{
  ptrdiff_t b = PT_BYTE ();
  ptrdiff_t found = 0;
  if (count > 0)
    {
      ptrdiff_t zv = ZV_BYTE ();
      for (; b < zv; b++)
        if (FETCH_BYTE (b) == '\n' && ++found == count)
          {
            // Step past the newline; a scan that runs out leaves b at zv instead.
            b++;
            break;
          }
      *pos_byte = b;
      *pos = BYTE_TO_CHAR (b);
      return found;
    }
  ptrdiff_t want = 1 - count;
  for (ptrdiff_t begv = BEGV_BYTE (); b > begv; b--)
    if (FETCH_BYTE (b - 1) == '\n' && ++found == want)
      break;
  if (found < want)
    b = BEGV_BYTE ();
  *pos_byte = b;
  *pos = BYTE_TO_CHAR (b);
  // With count = -1 and one newline before point, want is 2, found is 1, and the result is -1 with
  // the position at BEGV.
  return -found;
}
