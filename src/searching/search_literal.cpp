// The literal search: Boyer-Moore over contiguous stretches of the buffer
// whenever the pattern's case equivalents differ only in the last byte of
// their multibyte forms, and a character-by-character comparison otherwise.

#include "searching/search_internal.h"

#include <algorithm>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "buffers/buffer.h"
#include "characters/character.h"
#include "characters/chartab.h"

namespace {

// ---- Translation ----

// C through translation TABLE: a fixnum value replaces C, anything else
// (or no table) leaves it.
int
translate (lisp_value table, int c)
{
  if (NILP (table))
    return c;
  lisp_value v = CHAR_TABLE_REF (table, c);
  return FIXNUMP (v) ? int (XFIXNUM (v)) : c;
}

// The longest stretch the Boyer-Moore skip loop covers between quit checks.
constexpr ptrdiff_t CLUMP_BYTES = 20000;

// More case equivalents than any script has; a longer walk means a table
// that is not made of cycles.
constexpr int MAX_EQUIVALENTS = 64;

// A prepared pattern: its characters translated, in the buffer's form.
struct literal_pattern
{
  std::vector<int> chars;       // translated characters (bytes when unibyte)
  std::string bytes;            // their forms in the buffer's representation
  bool boyer_moore_ok = true;
  int char_base = -1;           // the group of its non-ASCII equivalents
};

// STRING's characters as the buffer represents them.
std::vector<int>
pattern_characters (lisp_value string, bool multibyte)
{
  std::vector<int> out;
  const unsigned char *p = SDATA (string);
  ptrdiff_t nbytes = SBYTES (string);
  if (STRING_MULTIBYTE (string))
    for (ptrdiff_t i = 0; i < nbytes;)
      {
        int len;
        int c = string_char (p + i, &len);
        i += len;
        out.push_back (multibyte ? c : CHAR_BYTE8_P (c) ? CHAR_TO_BYTE8 (c) : c & 0xFF);
      }
  else
    for (ptrdiff_t i = 0; i < nbytes; i++)
      out.push_back (multibyte ? UNIBYTE_TO_CHAR (p[i]) : p[i]);
  return out;
}

// Translate the pattern and decide whether Boyer-Moore can fold it.
literal_pattern
prepare_pattern (lisp_value string, bool re, lisp_value trt, lisp_value inverse_trt,
                 bool multibyte)
{
  literal_pattern pat;
  std::vector<int> raw = pattern_characters (string, multibyte);
  for (size_t i = 0; i < raw.size (); i++)
    {
      int c = raw[i];
      // A quoting backslash of a trivial regexp: the next character is
      // taken as it is.
      if (re && c == '\\' && i + 1 < raw.size ())
        c = raw[++i];
      int tc = translate (trt, c);
      if (!multibyte && tc > 0xFF)
        pat.boyer_moore_ok = false;
      int inverse = translate (inverse_trt, c);
      if (!NILP (trt) && inverse != c && pat.boyer_moore_ok)
        {
          // Walk C's equivalents from its inverse round to C itself.
          int this_char_base = -1;
          int steps = 0;
          for (int e = inverse; pat.boyer_moore_ok; e = translate (inverse_trt, e))
            {
              if (!multibyte)
                {
                  if (e >= 0x80)
                    pat.boyer_moore_ok = false;
                }
              else if (ASCII_CHAR_P (e))
                {
                  if (this_char_base > 0)
                    pat.boyer_moore_ok = false;
                  else
                    this_char_base = 0;
                }
              else if (CHAR_BYTE8_P (e))
                pat.boyer_moore_ok = false;
              else if (this_char_base < 0)
                {
                  this_char_base = e & ~0x3F;
                  if (pat.char_base < 0)
                    pat.char_base = this_char_base;
                  else if (this_char_base != pat.char_base)
                    pat.boyer_moore_ok = false;
                }
              else if ((e & ~0x3F) != this_char_base)
                pat.boyer_moore_ok = false;
              if (e == c)
                break;
              // A table whose equivalences do not come back to C is not
              // one Boyer-Moore can fold with.
              if (++steps > MAX_EQUIVALENTS)
                pat.boyer_moore_ok = false;
            }
        }
      pat.chars.push_back (tc);
      if (multibyte)
        {
          unsigned char buf[MAX_MULTIBYTE_LENGTH];
          pat.bytes.append (reinterpret_cast<char *> (buf), size_t (CHAR_STRING (tc, buf)));
        }
      else
        pat.bytes.push_back (char (tc & 0xFF));
    }
  if (pat.char_base < 0)
    pat.char_base = 0;
  return pat;
}

// ---- Simple search ----

// The character at BYTE of the current buffer and its length.
inline int
char_at (ptrdiff_t byte, bool multibyte, int *len)
{
  if (!multibyte)
    {
      *len = 1;
      return FETCH_BYTE (byte);
    }
  return string_char (BYTE_POS_ADDR (byte), len);
}

// The byte position of the character before BYTE.
inline ptrdiff_t
prev_char_byte (ptrdiff_t byte, bool multibyte)
{
  if (!multibyte)
    return byte - 1;
  do
    byte--;
  while (byte > BEG_BYTE && !CHAR_HEAD_P (FETCH_BYTE (byte)));
  return byte;
}

// Compare the buffer's translated characters with the pattern, one by
// one; see search_buffer_non_re.
ptrdiff_t
simple_search (intmax_t n, const std::vector<int> &pat, ptrdiff_t pos, ptrdiff_t pos_byte,
               ptrdiff_t lim, lisp_value trt)
{
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  ptrdiff_t len = ptrdiff_t (pat.size ());
  unsigned quit_counter = 0;
  if (n > 0 && lim > pos)
    {
      ptrdiff_t match_byte = pos_byte;
      while (n > 0)
        {
          if (pos + len > lim)
            return -n;
          if ((++quit_counter & 0xFFFF) == 0)
            maybe_quit ();
          ptrdiff_t b = pos_byte, i = 0;
          int first_len = 1;
          for (; i < len; i++)
            {
              int clen;
              int c = char_at (b, multibyte, &clen);
              if (i == 0)
                first_len = clen;
              b += clen;
              if (translate (trt, c) != pat[size_t (i)])
                break;
            }
          if (i == len)
            {
              // A match: its bytes may differ in number from the pattern's.
              match_byte = pos_byte;
              pos += len;
              pos_byte = b;
              n--;
            }
          else
            {
              pos++;
              pos_byte += first_len;
            }
        }
      set_search_regs (match_byte, pos_byte - match_byte);
      return pos;
    }
  if (n < 0 && lim < pos)
    {
      ptrdiff_t match_end_byte = pos_byte;
      while (n < 0)
        {
          if (pos - len < lim)
            return n;
          if ((++quit_counter & 0xFFFF) == 0)
            maybe_quit ();
          ptrdiff_t b = pos_byte, i = len;
          for (; i > 0; i--)
            {
              b = prev_char_byte (b, multibyte);
              int clen;
              if (translate (trt, char_at (b, multibyte, &clen)) != pat[size_t (i - 1)])
                break;
            }
          if (i == 0)
            {
              match_end_byte = pos_byte;
              pos -= len;
              pos_byte = b;
              n++;
            }
          else
            {
              pos--;
              pos_byte = prev_char_byte (pos_byte, multibyte);
            }
        }
      set_search_regs (pos_byte, match_end_byte - pos_byte);
      return pos;
    }
  // Nothing to search: the bound is at the start.
  return n > 0 ? -n : n;
}

// ---- Boyer-Moore ----

struct bm_tables
{
  int stride[256];          // shift of the aligned far-end byte
  int tease[256];           // shift after a failed comparison at stride 0
  unsigned char last_byte[256];   // folding of character-ending bytes
  unsigned char prev[3];    // bytes before the last one of the group's forms
  int nprev = 0;            // how many of them matter
};

// Whether the buffer byte B at BYTE is compared through the last-byte
// table: every byte of unibyte text; in multibyte text a byte that ends a
// character and is either a character of its own or the end of a
// character of the pattern's group.
inline bool
folds_at (const bm_tables &t, ptrdiff_t byte, unsigned char b, bool multibyte)
{
  if (!multibyte)
    return true;
  if (byte + 1 < ZV_BYTE () && !CHAR_HEAD_P (FETCH_BYTE (byte + 1)))
    return false;
  if (CHAR_HEAD_P (b))
    return true;
  for (int k = 0; k < t.nprev; k++)
    {
      if (byte - 1 - k < BEG_BYTE || FETCH_BYTE (byte - 1 - k) != t.prev[k])
        return false;
      if (CHAR_HEAD_P (t.prev[k]))
        return true;
    }
  return t.nprev > 0;
}

// Whether the pattern matches the LEN bytes at START.
inline bool
bm_compare (const bm_tables &t, const std::string &pat, ptrdiff_t start, bool fold,
            bool multibyte)
{
  ptrdiff_t len = ptrdiff_t (pat.size ());
  for (ptrdiff_t k = len - 1; k >= 0; k--)
    {
      unsigned char b = FETCH_BYTE (start + k);
      if (fold && folds_at (t, start + k, b, multibyte))
        b = t.last_byte[b];
      if (b != static_cast<unsigned char> (pat[size_t (k)]))
        return false;
    }
  return true;
}

// Fill the stride, tease and last-byte tables for a scan in DIRECTION.
void
build_bm_tables (bm_tables &t, const literal_pattern &pat, int direction, lisp_value trt,
                 lisp_value inverse_trt, bool multibyte)
{
  const std::string &p = pat.bytes;
  ptrdiff_t len = ptrdiff_t (p.size ());
  int dirlen = int (len) * direction;
  for (int i = 0; i < 256; i++)
    {
      t.stride[i] = dirlen;
      t.last_byte[i] = static_cast<unsigned char> (i);
    }
  t.nprev = 0;
  if (pat.char_base > 0)
    {
      unsigned char form[MAX_MULTIBYTE_LENGTH];
      int flen = CHAR_STRING (pat.char_base, form);
      for (int k = 0; k < flen - 1 && k < 3; k++)
        t.prev[k] = form[flen - 2 - k];
      t.nprev = std::min (flen - 1, 3);
    }
  for (ptrdiff_t step = 1; step <= len; step++)
    {
      ptrdiff_t idx = direction > 0 ? step - 1 : len - step;
      unsigned char byte = static_cast<unsigned char> (p[size_t (idx)]);
      int ch = -1;
      if (!NILP (trt))
        {
          if (ASCII_CHAR_P (byte) || !multibyte)
            ch = byte;
          else if (pat.char_base > 0
                   && (idx + 1 == len || CHAR_HEAD_P (static_cast<unsigned char> (p[size_t (idx + 1)]))))
            {
              ptrdiff_t h = idx;
              while (h > 0 && !CHAR_HEAD_P (static_cast<unsigned char> (p[size_t (h)])))
                h--;
              int c = STRING_CHAR (reinterpret_cast<const unsigned char *> (p.data ()) + h);
              if ((c & ~0x3F) == pat.char_base)
                ch = c;
            }
        }
      auto index_of = [multibyte] (int c) {
        return c >= 0x80 && multibyte ? (c & 0x3F) | 0x80 : c;
      };
      int j = ch >= 0 ? index_of (ch) : byte;
      if (step == len)
        std::copy (std::begin (t.stride), std::end (t.stride), std::begin (t.tease));
      int s = int (len - step) * direction;
      t.stride[j] = s;
      if (ch >= 0)
        {
          int steps = 0;
          for (int e = translate (inverse_trt, ch); steps <= MAX_EQUIVALENTS;
               e = translate (inverse_trt, e), steps++)
            {
              int ej = index_of (e);
              eassert (0 <= ej && ej <= 0xFF);
              t.last_byte[ej] = static_cast<unsigned char> (j);
              if (e == ch)
                break;
              t.stride[ej] = s;
            }
        }
    }
}

// The first offset from OFF to LAST at which a window of LEN bytes ending
// there starts with FIRST[0] or FIRST[1] and ends with FINAL[0] or
// FINAL[1], or LAST + 1.  The windows must lie in memory contiguous with
// BASE.  Sixteen window ends at a time beat the skip loop on text where
// the pattern's bytes are common.
ptrdiff_t
next_candidate (const unsigned char *base, ptrdiff_t off, ptrdiff_t last, ptrdiff_t len,
                const unsigned char first[2], const unsigned char final[2])
{
#ifdef __SSE2__
  __m128i first0 = _mm_set1_epi8 (static_cast<char> (first[0]));
  __m128i first1 = _mm_set1_epi8 (static_cast<char> (first[1]));
  __m128i final0 = _mm_set1_epi8 (static_cast<char> (final[0]));
  __m128i final1 = _mm_set1_epi8 (static_cast<char> (final[1]));
  for (; off + 15 <= last; off += 16)
    {
      __m128i ends = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (base + off));
      __m128i starts = _mm_loadu_si128 (reinterpret_cast<const __m128i *> (base + off - len + 1));
      __m128i end_ok = _mm_or_si128 (_mm_cmpeq_epi8 (ends, final0), _mm_cmpeq_epi8 (ends, final1));
      __m128i start_ok = _mm_or_si128 (_mm_cmpeq_epi8 (starts, first0),
                                       _mm_cmpeq_epi8 (starts, first1));
      unsigned mask = unsigned (_mm_movemask_epi8 (_mm_and_si128 (end_ok, start_ok)));
      if (mask != 0)
        return off + __builtin_ctz (mask);
    }
#endif
  for (; off <= last; off++)
    {
      unsigned char e = base[off], b = base[off - len + 1];
      if ((e == final[0] || e == final[1]) && (b == first[0] || b == first[1]))
        return off;
    }
  return last + 1;
}

// The at most two bytes that fold to the pattern byte WANT, in FOUND; false
// when there are more.  A fold is read from the last-byte table, which is
// only right for ASCII patterns whose equivalents are all ASCII.
bool
folded_pair (const bm_tables &t, unsigned char want, unsigned char found[2])
{
  int n = 0;
  for (int b = 0; b < 256; b++)
    if (t.last_byte[b] == want)
      {
        if (n == 2)
          return false;
        found[n++] = static_cast<unsigned char> (b);
      }
  if (n == 0)
    return false;
  if (n == 1)
    found[1] = found[0];
  return true;
}

ptrdiff_t
boyer_moore (intmax_t n, const literal_pattern &pat, ptrdiff_t pos_byte, ptrdiff_t lim_byte,
             lisp_value trt, lisp_value inverse_trt)
{
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  int direction = n > 0 ? 1 : -1;
  bm_tables t;
  build_bm_tables (t, pat, direction, trt, inverse_trt, multibyte);
  bool fold = !NILP (trt);
  ptrdiff_t len = ptrdiff_t (pat.bytes.size ());
  ptrdiff_t gpt = GPT_BYTE ();
  // The bytes the vector scan accepts at the two ends of a window: the
  // pattern's own, or with folding both cases of an ASCII letter when
  // every equivalent of the pattern's characters is ASCII (so any byte
  // compared folds, and a match starts on a character boundary).
  unsigned char first[2], final[2];
  bool wide = !fold;
  first[0] = first[1] = static_cast<unsigned char> (pat.bytes.front ());
  final[0] = final[1] = static_cast<unsigned char> (pat.bytes.back ());
  if (fold && pat.char_base == 0 && ASCII_CHAR_P (first[0]) && ASCII_CHAR_P (final[0]))
    wide = folded_pair (t, first[0], first) && folded_pair (t, final[0], final);

  if (direction > 0)
    {
      // P is where the pattern's last byte lies.
      ptrdiff_t p = pos_byte + len - 1;
      while (n > 0)
        {
          if (p > lim_byte - 1)
            return -n;
          maybe_quit ();
          ptrdiff_t seg_end = (p < gpt && gpt < ZV_BYTE () ? gpt : ZV_BYTE ()) - 1;
          ptrdiff_t clump_end = std::min ({ seg_end, lim_byte - 1, p + CLUMP_BYTES });
          // Offsets from P: the skip loop reads only bytes of this clump,
          // which lie contiguously in memory.
          const unsigned char *base = BYTE_POS_ADDR (p);
          ptrdiff_t off = 0, last = clump_end - p;
          // Without folding every window of this clump lies in one stretch
          // of memory, except those that cross the gap at its start.
          if (wide && (p < gpt || p - len + 1 >= gpt))
            {
              while ((off = next_candidate (base, off, last, len, first, final)) <= last)
                {
                  ptrdiff_t here = p + off;
                  if (bm_compare (t, pat.bytes, here - len + 1, fold, multibyte))
                    {
                      if (--n == 0)
                        {
                          set_search_regs (here - len + 1, len);
                          return BYTE_TO_CHAR (here + 1);
                        }
                      off += len;
                    }
                  else
                    off++;
                }
              p += off;
              continue;
            }
          while (off <= last)
            {
              int s = t.stride[base[off]];
              if (s != 0)
                {
                  off += s;
                  continue;
                }
              ptrdiff_t here = p + off;
              if (bm_compare (t, pat.bytes, here - len + 1, fold, multibyte))
                {
                  if (--n == 0)
                    {
                      set_search_regs (here - len + 1, len);
                      return BYTE_TO_CHAR (here + 1);
                    }
                  off += len;
                }
              else
                off += t.tease[base[off]];
            }
          p += off;
        }
    }
  else
    {
      // P is where the pattern's first byte lies.
      ptrdiff_t p = pos_byte - len;
      while (n < 0)
        {
          if (p < lim_byte)
            return n;
          maybe_quit ();
          ptrdiff_t seg_start = BEGV_BYTE () <= gpt && gpt <= p ? gpt : BEGV_BYTE ();
          ptrdiff_t clump_start = std::max ({ seg_start, lim_byte, p - CLUMP_BYTES });
          const unsigned char *base = BYTE_POS_ADDR (p);
          ptrdiff_t off = 0, first = clump_start - p;
          while (off >= first)
            {
              int s = t.stride[base[off]];
              if (s != 0)
                {
                  off += s;
                  continue;
                }
              ptrdiff_t here = p + off;
              if (bm_compare (t, pat.bytes, here, fold, multibyte))
                {
                  if (++n == 0)
                    {
                      set_search_regs (here, len);
                      return BYTE_TO_CHAR (here);
                    }
                  off -= len;
                }
              else
                off += t.tease[base[off]];
            }
          p += off;
        }
    }
  eassert (false);
  return 0;
}

}  // namespace

ptrdiff_t
search_buffer_non_re (lisp_value string, ptrdiff_t pos, ptrdiff_t pos_byte, ptrdiff_t lim,
                      ptrdiff_t lim_byte, intmax_t count, bool re, lisp_value trt,
                      lisp_value inverse_trt)
{
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  literal_pattern pat = prepare_pattern (string, re, trt, inverse_trt, multibyte);
  if (pat.boyer_moore_ok)
    return boyer_moore (count, pat, pos_byte, lim_byte, trt, inverse_trt);
  return simple_search (count, pat.chars, pos, pos_byte, lim, trt);
}
