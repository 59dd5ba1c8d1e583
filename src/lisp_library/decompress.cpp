// zlib-decompress-region: gzip or zlib data in a unibyte buffer replaced
// by its decompressed form.  Input is read in place before the gap and
// output inflated straight into the gap; until the result is committed,
// an unwind record can remove the output and put point back.

#include "lisp_library/decompress.h"

#include <algorithm>
#include <climits>

#include <zlib.h>

#include "buffers/buffer.h"
#include "faces_fonts/composite.h"
#include "lisp_objects/lisp.h"

void (*decompress_make_gap) (ptrdiff_t nbytes_added) = make_gap;

// The gap is kept at least this large for the output.
constexpr ptrdiff_t DECOMPRESS_CHUNK = 16384;
// One call of inflate fills at most this much of the gap before the loop
// checks for a quit.  Large, because inflate copies each call's output
// tail into its window: small calls would copy all the output twice.
constexpr ptrdiff_t DECOMPRESS_STEP = ptrdiff_t (4) << 20;
// Room made up front for a gzip stream's stated output, at most this many
// times its compressed size (text rarely compresses better).
constexpr ptrdiff_t GZIP_PRESIZE_RATIO = 16;
// Window bits: a 32 KiB window (15), plus 32 to detect a gzip or zlib
// header by itself.
constexpr int ZLIB_AUTO_HEADER_WINDOW_BITS = 15 + 32;

// One decompression in progress, undone by unwind_decompress unless END
// was cleared when the result was committed.
struct decompress_unwind_data
{
  ptrdiff_t old_point;
  ptrdiff_t start;
  ptrdiff_t end;        // 0 once committed
  ptrdiff_t nbytes;     // output bytes inserted so far (after END)
  z_stream *stream;
};

static void
unwind_decompress (void *ddata)
{
  auto *data = static_cast<decompress_unwind_data *> (ddata);
  inflateEnd (data->stream);
  if (data->end != 0)
    {
      // Not committed: the output goes, and the region counts as unchanged.
      del_range_2 (data->end, data->end, data->end + data->nbytes, data->end + data->nbytes,
                   false);
      update_compositions (data->end, data->end, CHECK_BOTH_BORDERS);
      signal_after_change (data->start, data->end - data->start, data->end - data->start);
    }
  ptrdiff_t pt = std::min (data->old_point, ZV ());
  temp_set_point_both (current_buffer, pt, pt);
}

DEFUN ("zlib-decompress-region", Fzlib_decompress_region, Szlib_decompress_region, 2, 3, 0,
       doc: /* Decompress the gzip or zlib data between START and END in place.
The buffer must be unibyte.  Return t when the whole stream was
decompressed; on failure return nil and leave the text as it was.

With ALLOW-PARTIAL, a decompression error keeps what was decompressed
and returns the number of compressed bytes that were left unprocessed.  */)
  (lisp_value start, lisp_value end, lisp_value allow_partial)
{
  validate_region (&start, &end);
  if (BUF_MULTIBYTE_P (current_buffer))
    error ("This function can be called only in unibyte buffers");
  // In unibyte text character and byte positions coincide.
  ptrdiff_t istart = XFIXNUM (start), iend = XFIXNUM (end);

  modify_text (istart, iend);
  move_gap_both (iend, iend);

  z_stream stream {};
  if (inflateInit2 (&stream, ZLIB_AUTO_HEADER_WINDOW_BITS) != Z_OK)
    return Qnil;

  specpdl_ref count = SPECPDL_INDEX ();
  decompress_unwind_data unwind_data = { PT (), istart, iend, 0, &stream };
  record_unwind_protect_ptr (unwind_decompress, &unwind_data);
  temp_set_point_both (current_buffer, iend, iend);

  // A gzip stream ends with its output size modulo 2^32: make room for it
  // at once, within a bound that garbage in the trailer cannot push far.
  if (iend - istart >= 18 && FETCH_BYTE (istart) == 0x1f && FETCH_BYTE (istart + 1) == 0x8b)
    {
      ptrdiff_t isize = 0;
      for (int i = 1; i <= 4; i++)
        isize = (isize << 8) | FETCH_BYTE (iend - i);
      isize = std::min (isize, GZIP_PRESIZE_RATIO * (iend - istart));
      if (GAP_SIZE () < isize + DECOMPRESS_CHUNK)
        decompress_make_gap (isize + DECOMPRESS_CHUNK - GAP_SIZE ());
    }

  ptrdiff_t pos_byte = istart;
  int inflate_status;
  do
    {
      ptrdiff_t avail_in = std::min<ptrdiff_t> (iend - pos_byte, UINT_MAX);
      // A short gap grows by at least the output so far, so that large
      // streams take a logarithmic number of reallocations.
      if (GAP_SIZE () < DECOMPRESS_CHUNK)
        decompress_make_gap (std::max (DECOMPRESS_CHUNK - GAP_SIZE (), unwind_data.nbytes));
      // The text may have moved with the gap's growth: addresses now.
      stream.next_in = BYTE_POS_ADDR (pos_byte);
      stream.avail_in = uInt (avail_in);
      ptrdiff_t avail_out = std::min (GAP_SIZE (), DECOMPRESS_STEP);
      stream.next_out = BUF_GPT_ADDR (current_buffer);
      stream.avail_out = uInt (avail_out);
      inflate_status = inflate (&stream, Z_NO_FLUSH);
      pos_byte += avail_in - stream.avail_in;
      ptrdiff_t produced = avail_out - stream.avail_out;
      if (produced > 0)
        {
          insert_from_gap (produced, produced, false, false);
          unwind_data.nbytes += produced;
        }
      maybe_quit ();
    }
  while (inflate_status == Z_OK);

  lisp_value result = Qt;
  if (inflate_status != Z_STREAM_END)
    {
      if (NILP (allow_partial))
        return unbind_to (count, Qnil);
      result = make_int (iend - pos_byte);
    }

  // Commit: the compressed bytes (any left unprocessed too) go.
  unwind_data.end = 0;
  del_range_2 (istart, istart, iend, iend, false);
  signal_after_change (istart, iend - istart, unwind_data.nbytes);
  update_compositions (istart, istart, CHECK_HEAD_BORDER);
  return unbind_to (count, result);
}

DEFUN ("zlib-available-p", Fzlib_available_p, Szlib_available_p, 0, 0, 0,
       doc: /* Return t if zlib decompression is available.  */)
  (void)
{
  return zlib_library_available_p () ? Qt : Qnil;
}

void
syms_of_decompress (void)
{
  defsubr (&Szlib_decompress_region);
  defsubr (&Szlib_available_p);
}
