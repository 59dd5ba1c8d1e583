// The codec of coding systems of type `ccl': the decoder and the encoder
// run the coding system's programs over the text in chunks; the detector
// judges bytes by the coding system's table of valid codes.

#include <algorithm>
#include <vector>

#include "coding_systems/ccl.h"
#include "coding_systems/coding_codec.h"
#include "coding_systems/coding_internal.h"

// ---- Detection ----

bool
detect_coding_ccl (coding_system *coding, coding_detect_masks *masks)
{
  constexpr int bit = 1 << coding_category_ccl;
  coding_system *rec = detect_category_record (masks, coding_category_ccl);
  if (!rec)
    return false;
  lisp_value attrs = coding_id_attrs (rec->id);
  lisp_value valids = AREF (attrs, coding_attr_ccl_valids);
  if (!STRINGP (valids) || SBYTES (valids) < 256)
    {
      masks->excluded |= bit;
      return false;
    }
  byte_fetcher f = detect_source (coding, attrs);
  const unsigned char *table = SDATA (valids);
  bool found = false;
  int b;
  while (f.fetch (&b))
    {
      if (b < 0 || table[b] == 0)
        {
          masks->excluded |= bit;
          return false;
        }
      if (table[b] >= 2)
        found = true;
    }
  if (found)
    masks->found |= bit;
  return true;
}

// ---- Conversion ----

// What the machine's last status means for the conversion.
static void
record_ccl_result (coding_system *coding, int status)
{
  switch (status)
    {
    case CCL_STAT_SUSPEND_BY_SRC:
      record_conversion_result (coding, coding_result_code::insufficient_source);
      break;
    case CCL_STAT_SUSPEND_BY_DST:
      record_conversion_result (coding, coding_result_code::insufficient_dst);
      break;
    case CCL_STAT_QUIT:
    case CCL_STAT_INVALID_CMD:
      record_conversion_result (coding, coding_result_code::interrupted);
      break;
    default:
      record_conversion_result (coding, coding_result_code::success);
      break;
    }
}

void
decode_coding_ccl (coding_system *coding)
{
  ccl_program *ccl = static_cast<ccl_program *> (coding->spec.ccl);
  eassert (ccl);
  const unsigned char *const source = coding->source;
  const ptrdiff_t end = coding->src_bytes;
  const bool multibyte = coding->src_multibyte;
  lisp_value charset_list = AREF (coding_id_attrs (coding->id), coding_attr_charset_list);
  int *charbuf = coding->charbuf + coding->charbuf_used;
  int *const charbuf_end = coding->charbuf + coding->charbuf_size;
  ptrdiff_t pos = coding->consumed, consumed_chars = 0;
  // The units of a chunk, and for a multibyte source each unit's offset.
  int units[CCL_CHUNK_UNITS];
  ptrdiff_t offsets[CCL_CHUNK_UNITS + 1];

  for (;;)
    {
      int n = 0;
      ptrdiff_t p = pos;
      if (!multibyte)
        {
          n = int (std::min<ptrdiff_t> (CCL_CHUNK_UNITS, end - pos));
          for (int i = 0; i < n; i++)
            units[i] = source[pos + i];
          p = pos + n;
        }
      else
        while (n < CCL_CHUNK_UNITS && p < end)
          {
            offsets[n] = p;
            int len = BYTES_BY_CHAR_HEAD (source[p]), c;
            if (p + len > end)
              c = BYTE8_TO_CHAR (source[p]), len = 1;
            else
              c = string_char (source + p, &len);
            units[n++] = c;
            p += len;
          }
      offsets[n] = p;
      if (p == end && (coding->mode & CODING_MODE_LAST_BLOCK))
        ccl->last_block = true;

      ccl_driver (ccl, units, charbuf, n, int (charbuf_end - charbuf), charset_list);
      // What the program wrote are characters for the driver: a value
      // that is none (a negative one would read as an annotation) becomes
      // a raw byte.
      const int produced = ccl->produced;
      for (int i = 0; i < produced; i++)
        charbuf[i] = ccl_unit_char (charbuf[i]);
      charbuf += produced;
      consumed_chars += ccl->consumed;
      pos = multibyte ? offsets[ccl->consumed] : pos + ccl->consumed;
      if (ccl->status != CCL_STAT_SUSPEND_BY_SRC || p == end)
        break;
    }
  coding->charbuf_used = int (charbuf - coding->charbuf);
  coding->consumed_char += consumed_chars;
  coding->consumed = pos;
  record_ccl_result (coding, ccl->status);
}

bool
encode_coding_ccl (coding_system *coding)
{
  ccl_program *ccl = static_cast<ccl_program *> (coding->spec.ccl);
  eassert (ccl);
  if (coding->consumed_char == coding->src_chars && (coding->mode & CODING_MODE_LAST_BLOCK))
    ccl->last_block = true;
  lisp_value charset_list = AREF (coding_id_attrs (coding->id), coding_attr_charset_list);
  const int *in = coding->charbuf, *const in_end = in + coding->charbuf_used;
  const int per_unit = coding->dst_multibyte ? 2 : 1;
  int chunk[CCL_CHUNK_UNITS];
  // Room for a single write longer than a chunk, made when one asks.
  std::vector<int> wide;
  do
    {
      int *out = wide.empty () ? chunk : wide.data ();
      int out_size = wide.empty () ? CCL_CHUNK_UNITS : int (wide.size ());
      ccl_driver (ccl, in, out, int (in_end - in), out_size, charset_list);
      const int produced = ccl->produced;
      unsigned char *dst = ensure_room (coding, ptrdiff_t (produced) * per_unit);
      if (per_unit == 1)
        for (int i = 0; i < produced; i++)
          dst[i] = static_cast<unsigned char> (out[i]);
      else
        for (int i = 0; i < produced; i++)
          dst = emit_byte (coding, dst, out[i] & 0xFF);
      coding->produced = (per_unit == 1 ? dst + produced : dst) - coding->destination;
      coding->produced_char += produced;
      in += ccl->consumed;
      if (ccl->status == CCL_STAT_SUSPEND_BY_DST && ccl->produced == 0 && ccl->consumed == 0)
        wide.resize (std::max<size_t> (2 * CCL_CHUNK_UNITS, 2 * wide.size ()));
    }
  while (ccl->status == CCL_STAT_SUSPEND_BY_DST);
  record_ccl_result (coding, ccl->status);
  return true;
}
