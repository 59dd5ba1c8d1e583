// insert-file-contents: file bytes go straight into the current buffer's
// gap and are decoded there; with REPLACE, text at the head and the tail
// that already agrees with the file stays in place (with its markers and
// properties) and only the differing middle is replaced.

#include "os_services/fileio_rw.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "coding_systems/coding.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/bignum.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"

// ---- Shared helpers ----

int64_t
file_offset (lisp_value val)
{
  if (FIXNUMP (val) && XFIXNUM (val) >= 0)
    return XFIXNUM (val);
  if (BIGNUMP (val))
    {
      intmax_t i;
      if (mpz_to_intmax (xbignum_val (val), &i) && i >= 0)
        return i;
    }
  else if (FLOATP (val))
    {
      double d = XFLOAT_DATA (val);
      // 2^63 itself does not fit.
      if (d >= 0 && d < 9223372036854775808.0 && d == std::floor (d))
        return int64_t (d);
    }
  wrong_type_argument (Qfile_offset, val);
}

lisp_value
call_if_fbound (lisp_value fn, ptrdiff_t nargs, lisp_value *args)
{
  if (NILP (Ffboundp (fn)))
    return Qnil;
  lisp_value v[8];
  eassert (nargs < 8);
  v[0] = fn;
  for (ptrdiff_t i = 0; i < nargs; i++)
    v[i + 1] = args[i];
  return Ffuncall (nargs + 1, v);
}

struct timespec
file_modtime_or_sentinel (const struct stat *st, int errorno)
{
  if (st)
    return st->st_mtim;
  struct timespec t = { 0, (errorno == ENOENT || errorno == ENOTDIR) ? -1 : -2 };
  return t;
}

// Unlock NAME through the lock layer, when it is there.
static void
unlock_file_name (lisp_value name)
{
  if (STRINGP (name))
    call_if_fbound (Qunlock_file, 1, &name);
}

namespace {

// ---- Comparing file bytes with buffer text ----

// The length of the common prefix of A and B (N bytes each).
ptrdiff_t
common_prefix (const unsigned char *a, const unsigned char *b, ptrdiff_t n)
{
  constexpr ptrdiff_t BLOCK = 4096;
  ptrdiff_t i = 0;
  while (n - i >= BLOCK && memcmp (a + i, b + i, BLOCK) == 0)
    i += BLOCK;
  while (i < n && a[i] == b[i])
    i++;
  return i;
}

// The length of the common suffix of the N bytes before A_END and B_END.
ptrdiff_t
common_suffix (const unsigned char *a_end, const unsigned char *b_end, ptrdiff_t n)
{
  constexpr ptrdiff_t BLOCK = 4096;
  ptrdiff_t i = 0;
  while (n - i >= BLOCK && memcmp (a_end - i - BLOCK, b_end - i - BLOCK, BLOCK) == 0)
    i += BLOCK;
  while (i < n && a_end[-i - 1] == b_end[-i - 1])
    i++;
  return i;
}

// How many of the N bytes at P agree with the current buffer's text from
// byte POS on, not reaching LIMIT.
ptrdiff_t
match_forward (ptrdiff_t pos, ptrdiff_t limit, const unsigned char *p, ptrdiff_t n)
{
  ptrdiff_t matched = 0;
  while (matched < n && pos < limit)
    {
      ptrdiff_t seg_end = pos < GPT_BYTE () ? std::min (limit, GPT_BYTE ()) : limit;
      ptrdiff_t len = std::min (n - matched, seg_end - pos);
      ptrdiff_t k = common_prefix (BYTE_POS_ADDR (pos), p + matched, len);
      matched += k;
      pos += k;
      if (k < len)
        break;
    }
  return matched;
}

// How many of the N bytes that end at P_END agree with the current
// buffer's text that ends at byte POS, not going below LOW.
ptrdiff_t
match_backward (ptrdiff_t pos, ptrdiff_t low, const unsigned char *p_end, ptrdiff_t n)
{
  ptrdiff_t matched = 0;
  while (matched < n && pos > low)
    {
      ptrdiff_t seg_start = pos > GPT_BYTE () ? std::max (low, GPT_BYTE ()) : low;
      ptrdiff_t len = std::min (n - matched, pos - seg_start);
      ptrdiff_t k = common_suffix (BYTE_POS_ADDR (pos - 1) + 1, p_end - matched, len);
      matched += k;
      pos -= k;
      if (k < len)
        break;
    }
  return matched;
}

// Read exactly N bytes at file offset OFFSET into BUF, fewer only at the
// end of the file; -1 with errno on a failure.
ptrdiff_t
read_block_at (int fd, int64_t offset, unsigned char *buf, ptrdiff_t n)
{
  if (lseek (fd, offset, SEEK_SET) < 0)
    return -2;
  ptrdiff_t got = 0;
  while (got < n)
    {
      ptrdiff_t r = tolva_read_quit (fd, buf + got, n - got);
      if (r < 0)
        return -1;
      if (r == 0)
        break;
      got += r;
    }
  return got;
}

// ---- Reading into the gap ----

// Read FD into the current buffer's gap (which is at point).  With
// EXACT, the gap was sized for TOTAL bytes, which are read straight to
// its end; else the gap grows as the file goes on, to its end or to LIMIT
// bytes when LIMIT >= 0.  The bytes end up at the gap's end, where the
// decoder takes them, and are no text yet, so a quit here leaves the
// buffer as it was.  Returns the count; *READ_ERRNO is the errno of a
// failed read.
ptrdiff_t
read_into_gap (int fd, ptrdiff_t total, bool exact, int64_t limit, int *read_errno)
{
  ptrdiff_t inserted = 0;
  *read_errno = 0;
  if (exact)
    {
      eassert (GAP_SIZE () > total);
      unsigned char *base = BUF_GPT_ADDR (current_buffer) + GAP_SIZE () - total;
      while (inserted < total)
        {
          ptrdiff_t want = std::min (total - inserted, READ_BUF_SIZE);
          ptrdiff_t n = tolva_read_quit (fd, base + inserted, want);
          if (n < 0)
            {
              *read_errno = errno;
              break;
            }
          if (n == 0)
            break;
          inserted += n;
        }
      if (inserted < total)
        memmove (base + total - inserted, base, inserted);
      return inserted;
    }
  while (limit < 0 || inserted < limit)
    {
      if (GAP_SIZE () - inserted <= 0)
        {
          // make_gap anchors a 0 at the gap's start, which holds our first
          // byte.
          unsigned char first = *BUF_GPT_ADDR (current_buffer);
          make_gap (GAP_SIZE () / 2);
          *BUF_GPT_ADDR (current_buffer) = first;
        }
      ptrdiff_t want = std::min (GAP_SIZE () - inserted, READ_BUF_SIZE);
      if (limit >= 0)
        want = ptrdiff_t (std::min<int64_t> (want, limit - inserted));
      ptrdiff_t n = tolva_read_quit (fd, BUF_GPT_ADDR (current_buffer) + inserted, want);
      if (n < 0)
        {
          *read_errno = errno;
          break;
        }
      if (n == 0)
        break;
      inserted += n;
    }
  unsigned char *gap = BUF_GPT_ADDR (current_buffer);
  memmove (gap + GAP_SIZE () - inserted, gap, inserted);
  return inserted;
}

// Make room for TOTAL + 1 bytes in the gap, moved to point.
void
prepare_gap (ptrdiff_t total)
{
  if (GPT () != PT ())
    move_gap_both (PT (), PT_BYTE ());
  if (GAP_SIZE () <= total)
    make_gap (total - GAP_SIZE () + 1);
}

// ---- Coding decisions ----

// Check CODING_SYS, map it to raw text in a unibyte buffer and set CODING
// up from it; the coding system used.
lisp_value
settle_coding (lisp_value val, coding_system *coding)
{
  if (NILP (val))
    val = Qundecided;
  if (NILP (Fcoding_system_p (val)))
    {
      Fcheck_coding_system (val);
      if (NILP (Fcoding_system_p (val)))
        wrong_type_argument (Qcoding_system_p, val);
    }
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  if (!multibyte)
    val = raw_text_coding_system (val);
  setup_coding_system (val, coding);
  coding->dst_multibyte = multibyte;
  return val;
}

bool
requires_decoding (const coding_system *c)
{
  return c->dst_multibyte || (c->common_flags & CODING_REQUIRE_DECODING_MASK);
}

bool
may_require_decoding (const coding_system *c)
{
  return requires_decoding (c) || (c->common_flags & CODING_REQUIRE_DETECTION_MASK);
}

bool
coding_undecided_p (lisp_value coding)
{
  lisp_value attrs = coding_system_attrs (coding);
  return EQ (AREF (attrs, coding_attr_type), Qundecided);
}

// The coding system that `find-operation-coding-system' names for
// ARGS (the car of a cons result), when it is defined.
lisp_value
operation_coding (lisp_value *args, ptrdiff_t nargs)
{
  lisp_value v[7];
  v[0] = Qinsert_file_contents;
  for (ptrdiff_t i = 0; i < nargs; i++)
    v[i + 1] = args[i];
  lisp_value val = call_if_fbound (Qfind_operation_coding_system, nargs + 1, v);
  return CONSP (val) ? XCAR (val) : Qnil;
}

// Run `set-auto-coding-function' on SAMPLE (bytes of the file), in the
// work buffer so that it can look at them.
lisp_value
auto_coding_from_sample (lisp_value encoded_name, const std::string &sample)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  lisp_value dir = current_buffer->directory;
  lisp_value work = Fget_buffer_create (build_string (" *code-converting-work*"), Qt);
  set_buffer_internal (XBUFFER (work));
  struct buffer *b = current_buffer;
  call_if_fbound (Qdelete_all_overlays, 0, nullptr);
  b->directory = dir;
  b->read_only = Qnil;
  b->filename = Qnil;
  b->undo_list = Qt;
  Ferase_buffer ();
  Fset_buffer_multibyte (Qnil);
  insert (sample.data (), ptrdiff_t (sample.size ()));
  set_point (BEG);
  lisp_value val = call2 (Vset_auto_coding_function, encoded_name,
                          make_fixnum (ptrdiff_t (sample.size ())));
  return unbind_to (count, val);
}

// The state decide_coding_unwind puts back.
struct decide_state
{
  struct buffer *buf;
  bool multibyte;
  lisp_value undo_list;
  ptrdiff_t nbytes;
};

// Give the text that was shown to Lisp back to the gap: it is the bytes
// read, again at the end of an empty buffer's gap.
void
decide_coding_unwind (void *p)
{
  decide_state *s = static_cast<decide_state *> (p);
  struct buffer *b = s->buf;
  if (!BUFFER_LIVE_P (b))
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  set_buffer_internal (b);
  adjust_markers_for_delete (BEG, BEG_BYTE, Z (), Z_BYTE ());
  b->text->intervals = nullptr;
  set_point_both (BEG, BEG_BYTE);
  move_gap_both (BEG, BEG_BYTE);
  buffer_text *t = b->text;
  s->nbytes = t->z_byte - BEG_BYTE;
  t->gap_size += t->z_byte - BEG_BYTE;
  t->gpt = t->z = BEG;
  t->gpt_byte = t->z_byte = BEG_BYTE;
  b->zv = b->pt = b->begv = BEG;
  b->zv_byte = b->pt_byte = b->begv_byte = BEG_BYTE;
  b->enable_multibyte_characters = s->multibyte ? Qt : Qnil;
  b->undo_list = s->undo_list;
  unbind_to (count, Qnil);
}

// ---- Window points ----

// Point follows its marker, which moved with the replaced middle.
void
restore_point_unwind (lisp_value marker)
{
  if (!NILP (Fmarker_buffer (marker)))
    Fgoto_char (marker);
  detach_marker (marker);
}

// Each window of WINDOWS, a list of (WINDOW . MARKER), gets its point
// back from its marker.
void
restore_window_points_unwind (lisp_value windows)
{
  for (lisp_value l = windows; CONSP (l); l = XCDR (l))
    {
      lisp_value w = XCAR (XCAR (l)), m = XCDR (XCAR (l));
      if (!NILP (Fmarker_buffer (m)))
        call2 (Qset_window_point, w, m);
      detach_marker (m);
    }
}

// The points of the windows that show the current buffer, as markers, when
// the window layer is there: (WINDOW . MARKER) in *WINDOWS and
// (MARKER . POSITION) appended to *POINTS.
void
collect_window_points (lisp_value *windows, lisp_value *points)
{
  if (NILP (Ffboundp (Qget_buffer_window_list)) || NILP (Ffboundp (Qwindow_point))
      || NILP (Ffboundp (Qset_window_point)))
    return;
  lisp_value ws = call3 (Qget_buffer_window_list, Fcurrent_buffer (), Qnil, Qt);
  lisp_value tail = *points;
  while (CONSP (XCDR (tail)))
    tail = XCDR (tail);
  for (; CONSP (ws); ws = XCDR (ws))
    {
      lisp_value pos = call1 (Qwindow_point, XCAR (ws));
      if (MARKERP (pos))
        pos = Fmarker_position (pos);
      if (!FIXNUMP (pos))
        continue;
      ptrdiff_t p = std::clamp<ptrdiff_t> (XFIXNUM (pos), BEG, Z ());
      lisp_value m = build_marker (current_buffer, p, CHAR_TO_BYTE (p));
      *windows = Fcons (Fcons (XCAR (ws), m), *windows);
      lisp_value cell = list1 (Fcons (m, make_fixnum (p)));
      XSETCDR (tail, cell);
      tail = cell;
    }
}

}  // namespace

lisp_value
buffer_visited_file_modtime (struct buffer *b)
{
  if (b->base_buffer)
    b = b->base_buffer;
  if (b->modtime.tv_nsec < 0)
    return make_fixnum (b->modtime.tv_nsec == -1 ? -1 : 0);
  return make_lisp_time (b->modtime);
}

// ---- The primitive ----

namespace {

// A hook's value for the inserted length: nil keeps LEN.
ptrdiff_t
checked_inserted (lisp_value val, ptrdiff_t len)
{
  if (NILP (val))
    return len;
  if (!FIXNUMP (val) || XFIXNUM (val) < 0 || XFIXNUM (val) > ZV () - PT ())
    wrong_type_argument (Qinserted_chars, val);
  return XFIXNUM (val);
}

// What the replacement methods leave for the rest of the call.
struct replace_state
{
  ptrdiff_t head, tail;           // byte positions
  ptrdiff_t head_char, tail_char; // their character positions
};

// Delete the bytes [FROM, TO) of the current buffer with the file name
// hidden, so that the deletion neither locks the file nor checks it.
void
delete_middle (ptrdiff_t from_byte, ptrdiff_t to_byte, bool prepare)
{
  if (from_byte >= to_byte)
    return;
  specpdl_ref count = SPECPDL_INDEX ();
  specbind (Qbuffer_file_name, Qnil);
  del_range_both (BYTE_TO_CHAR (from_byte), from_byte, BYTE_TO_CHAR (to_byte), to_byte,
                  prepare);
  unbind_to (count, Qnil);
}

// Move HEAD back and TAIL forward to character boundaries.
void
to_char_boundaries (ptrdiff_t &head, ptrdiff_t &tail)
{
  if (!BUF_MULTIBYTE_P (current_buffer))
    return;
  while (head > BEGV_BYTE () && !CHAR_HEAD_P (FETCH_BYTE (head)))
    head--;
  while (tail < ZV_BYTE () && !CHAR_HEAD_P (FETCH_BYTE (tail)))
    tail++;
}

// Keep the matched head and tail from claiming the same bytes of a text
// of LENGTH bytes: their lengths together never exceed it.
void
overlap_guard (ptrdiff_t head, ptrdiff_t &tail, ptrdiff_t length)
{
  ptrdiff_t overlap = (head - BEGV_BYTE ()) - (tail + length - ZV_BYTE ());
  if (overlap > 0)
    tail += overlap;
  eassert (tail <= ZV_BYTE ());
  ptrdiff_t h = head;
  to_char_boundaries (h, tail);
}

enum class first_method { done_identical, narrowed, gave_up };

// Replace without decoding: compare raw file bytes of [*BEG, *END) with
// the accessible portion from both ends; narrow the range to the
// differing middle, or find it all equal.
first_method
replace_without_decoding (int fd, int64_t *beg_offset, int64_t *end_offset,
                          coding_system *coding, lisp_value filename, replace_state *rs)
{
  unsigned char buf[READ_BUF_SIZE];
  ptrdiff_t head = BEGV_BYTE ();
  int64_t range = *end_offset - *beg_offset;
  bool giveup_tail = false;
  if (lseek (fd, *beg_offset, SEEK_SET) < 0)
    report_file_error ("Setting file position", filename);
  int64_t scanned = 0;
  while (scanned < range)
    {
      ptrdiff_t want = ptrdiff_t (std::min<int64_t> (READ_BUF_SIZE, range - scanned));
      ptrdiff_t n = tolva_read_quit (fd, buf, want);
      if (n < 0)
        report_file_error ("Read error", filename);
      if (n == 0)
        break;
      scanned += n;
      if (coding->common_flags & CODING_REQUIRE_DETECTION_MASK)
        {
          // Only the line ends are left to find out for raw text; any
          // other decision makes the text need decoding.
          if (coding->dst_multibyte || memchr (buf, '\r', n))
            {
              giveup_tail = true;
              break;
            }
        }
      if (requires_decoding (coding))
        {
          giveup_tail = true;
          break;
        }
      ptrdiff_t k = match_forward (head, ZV_BYTE (), buf, n);
      head += k;
      if (k < n)
        break;
    }
  if (head - BEGV_BYTE () == range)
    {
      // The file is the start of the accessible portion.
      rs->head = head;
      rs->tail = ZV_BYTE ();
      return first_method::done_identical;
    }
  if (giveup_tail)
    return first_method::gave_up;

  ptrdiff_t tail = ZV_BYTE ();
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  for (;;)
    {
      int64_t filepos = *end_offset - (ZV_BYTE () - tail);
      if (filepos <= *beg_offset || tail <= head)
        break;
      ptrdiff_t want = ptrdiff_t (std::min<int64_t> (READ_BUF_SIZE, filepos - *beg_offset));
      ptrdiff_t got = read_block_at (fd, filepos - want, buf, want);
      if (got == -2)
        report_file_error ("Setting file position", filename);
      if (got < 0)
        report_file_error ("Read error", filename);
      if (got < want)
        break;   // the file ended early: shorter than it said
      ptrdiff_t k = match_backward (tail, head, buf + got, got);
      tail -= k;
      if (k < got)
        {
          if (tail > head && multibyte && may_require_decoding (coding)
              && (buf[got - k - 1] >= 0x80 || FETCH_BYTE (tail - 1) >= 0x80))
            return first_method::gave_up;
          break;
        }
    }
  to_char_boundaries (head, tail);
  overlap_guard (head, tail, ptrdiff_t (range));
  rs->head = head;
  rs->tail = tail;
  rs->head_char = BYTE_TO_CHAR (head);
  rs->tail_char = BYTE_TO_CHAR (tail);
  *beg_offset += head - BEGV_BYTE ();
  *end_offset -= ZV_BYTE () - tail;
  return first_method::narrowed;
}

// Kills the decoding work buffer however the call ends.
void
kill_work_buffer (lisp_value buf)
{
  if (BUFFERP (buf) && BUFFER_LIVE_P (XBUFFER (buf)))
    Fkill_buffer (buf);
}

// Replace with decoding: decode the file range into a work buffer,
// compare it with the accessible portion from both ends and replace only
// the differing middle.  Returns the characters inserted.
ptrdiff_t
replace_with_decoding (int fd, int64_t beg_offset, int64_t end_offset, bool exact,
                       int64_t limit,
                       coding_system *coding, lisp_value *coding_used, lisp_value filename,
                       unique_fd *in, replace_state *rs)
{
  specpdl_ref count = SPECPDL_INDEX ();
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  lisp_value work = Fget_buffer_create (Fgenerate_new_buffer_name (build_string (" *file-decoding*"), Qnil), Qt);
  record_unwind_protect (kill_work_buffer, work);
  struct buffer *wb = XBUFFER (work);
  wb->undo_list = Qt;
  if (lseek (fd, beg_offset, SEEK_SET) < 0)
    report_file_error ("Setting file position", filename);

  // Read and decode the range in the work buffer.
  {
    specpdl_ref c2 = SPECPDL_INDEX ();
    record_unwind_current_buffer ();
    set_buffer_internal (wb);
    if (!multibyte)
      Fset_buffer_multibyte (Qnil);
    ptrdiff_t total = exact ? ptrdiff_t (end_offset - beg_offset) : READ_BUF_SIZE;
    prepare_gap (total);
    int read_errno;
    ptrdiff_t nbytes = read_into_gap (fd, total, exact, limit, &read_errno);
    in->reset ();
    if (read_errno)
      report_file_errno ("Read error", filename, read_errno);
    coding->dst_multibyte = multibyte;
    if (nbytes > 0 || (coding->common_flags & CODING_REQUIRE_FLUSHING_MASK))
      {
        decode_coding_gap (coding, nbytes);
        *coding_used = coding_id_name (coding->id);
      }
    move_gap_both (Z (), Z_BYTE ());
    unbind_to (c2, Qnil);
  }

  ptrdiff_t len = BUF_Z_BYTE (wb) - BEG_BYTE;
  ptrdiff_t head = BEGV_BYTE (), tail = ZV_BYTE ();
  const unsigned char *decoded = BUF_BEG_ADDR (wb);
  head += match_forward (head, tail, decoded, len);
  if (head - BEGV_BYTE () == len)
    {
      delete_middle (head, tail, true);
      rs->head = rs->tail = head;
      rs->head_char = rs->tail_char = BYTE_TO_CHAR (head);
      unbind_to (count, Qnil);
      return 0;
    }
  ptrdiff_t h = head, t = tail;
  to_char_boundaries (h, t);
  head = h;
  decoded = BUF_BEG_ADDR (wb);
  ptrdiff_t room = len - (head - BEGV_BYTE ());
  tail -= match_backward (tail, head, decoded + len, room);
  h = head;
  to_char_boundaries (h, tail);
  overlap_guard (head, tail, len);
  rs->head = head;
  rs->tail = tail;
  rs->head_char = BYTE_TO_CHAR (head);
  rs->tail_char = BYTE_TO_CHAR (tail);

  ptrdiff_t inslen = len - (ZV_BYTE () - tail) - (head - BEGV_BYTE ());
  ptrdiff_t from_off = head - BEGV_BYTE ();
  if (head != tail)
    delete_middle (head, tail, true);
  set_point_both (rs->head_char, head);
  ptrdiff_t ins_from = buf_bytepos_to_charpos (wb, BEG_BYTE + from_off);
  ptrdiff_t ins_to = buf_bytepos_to_charpos (wb, BEG_BYTE + from_off + inslen);
  ptrdiff_t opoint = PT ();
  {
    specpdl_ref c3 = SPECPDL_INDEX ();
    specbind (Qbuffer_file_name, Qnil);
    insert_from_buffer (wb, ins_from, ins_to - ins_from, false);
    unbind_to (c3, Qnil);
  }
  ptrdiff_t inserted = PT () - opoint;
  set_point (opoint);
  unbind_to (count, Qnil);
  return inserted;
}

}  // namespace

DEFUN ("insert-file-contents", Finsert_file_contents, Sinsert_file_contents, 1, 5, 0,
       doc: /* Insert contents of file FILENAME after point.
Returns list of absolute file name and number of characters inserted.
If second argument VISIT is non-nil, the buffer's visited filename and
last save file modtime are set, and it is marked unmodified.  If visiting
and the file does not exist, visiting is completed before the error is
signaled.

The optional third and fourth arguments BEG and END specify what portion
of the file to insert.  These arguments count bytes in the file, not
characters in the buffer.  If VISIT is non-nil, BEG and END must be nil.

When inserting data from a special file (e.g., /dev/urandom), you can't
specify VISIT or BEG, and END should be specified to avoid inserting
unlimited data into the buffer from some special files which otherwise
could supply infinite amounts of data.

If optional fifth argument REPLACE is non-nil, replace the current
buffer contents (in the accessible portion) with the file's contents.
This does code conversion in the usual way, but text that agrees at the
start and the end is kept in place, with its markers and properties.
REPLACE `if-regular' allows a special file, whose output then replaces
the accessible portion wholesale.  */)
  (lisp_value filename, lisp_value visit, lisp_value beg, lisp_value end, lisp_value replace)
{
  specpdl_ref count = SPECPDL_INDEX ();
  struct buffer *buf = current_buffer;

  // Preliminaries.
  bool empty_undo_list_p = (!NILP (visit) && NILP (buf->undo_list) && Z () == BEG);
  lisp_value old_deactivate_mark = Vdeactivate_mark;
  if (!NILP (visit) && buf->base_buffer)
    error ("Cannot do file visiting in an indirect buffer");
  if (!NILP (buf->read_only))
    Fbarf_if_buffer_read_only (Qnil);
  CHECK_STRING (filename);
  filename = Fexpand_file_name (filename, Qnil);

  ptrdiff_t inserted = 0;
  lisp_value handler = file_name_handler (filename, Qinsert_file_contents);
  lisp_value val = Qnil;
  lisp_value coding_used = Qnil;
  bool set_coding_system = false;
  bool regular = true, not_regular_visit = false;
  int save_errno = 0;
  struct stat st;
  bool have_stat = false;
  ptrdiff_t total = 0;
  // The file being read; closed on every way out.
  unique_fd in;

  if (!NILP (handler))
    {
      lisp_value args[] = { handler, Qinsert_file_contents, filename, visit, beg, end, replace };
      val = Ffuncall (7, args);
      if (CONSP (val) && CONSP (XCDR (val)) && FIXNUMP (XCAR (XCDR (val)))
          && XFIXNUM (XCAR (XCDR (val))) >= 0 && XFIXNUM (XCAR (XCDR (val))) <= ZV () - PT ())
        inserted = XFIXNUM (XCAR (XCDR (val)));
      goto visit_bookkeeping;
    }

  {
    if (!NILP (visit))
      {
        if (!NILP (beg) || !NILP (end))
          error ("Attempt to visit less than an entire file");
        if (BEG < Z () && NILP (replace))
          error ("Cannot do file visiting in a non-empty buffer");
      }
    int64_t beg_offset = NILP (beg) ? 0 : file_offset (beg);
    int64_t end_offset = NILP (end) ? -1 : file_offset (end);
    bool end_given = !NILP (end);

    lisp_value encoded_name = encode_file_name (filename);
    if (memchr (SDATA (encoded_name), 0, SBYTES (encoded_name)))
      wrong_type_argument (Qfilenamep, filename);
    in.reset (tolva_open (SSDATA (encoded_name), O_RDONLY, 0));
    coding_system coding;
    bool coding_decided = false;
    int read_errno = 0;
    bool replace_done = false;
    bool exact = false;      // a regular file with a size: the gap is sized for it
    int64_t limit = -1;      // else the most to read, -1 for no limit
    bool if_regular_fallback = false;
    replace_state rs = { 0, 0, 0, 0 };
    lisp_value window_points = Qnil;
    bool replacing = false;

    if (!in)
      {
        save_errno = errno;
        if (NILP (visit))
          report_file_errno ("Opening input file", filename, save_errno);
        buf->modtime = file_modtime_or_sentinel (nullptr, save_errno);
        buf->modtime_size = -1;
        if (!NILP (Vcoding_system_for_read))
          {
            Fcheck_coding_system (Vcoding_system_for_read);
            Fset (Qbuffer_file_coding_system, Vcoding_system_for_read);
          }
        goto late_coding;
      }

    if (sys_fstat (in.get (), &st) != 0)
      report_file_error ("Input file status", filename);
    have_stat = true;
    regular = S_ISREG (st.st_mode) || S_ISDIR (st.st_mode);
    if (!regular)
      {
        not_regular_visit = !NILP (visit);
        if (!NILP (replace) && !EQ (replace, Qif_regular))
          xsignal2 (Qfile_error, build_string ("not a regular file"), filename);
        if (!NILP (replace))
          if_regular_fallback = true;
        if (!NILP (beg))
          xsignal2 (Qfile_error,
                    build_string ("cannot use a start position in a non-seekable file/device"),
                    filename);
      }
    replacing = !NILP (replace) && !if_regular_fallback;
    if (replacing)
      {
        // Point and the window points move with the replaced middle.
        lisp_value pm = build_marker (current_buffer, PT (), PT_BYTE ());
        window_points = list1 (Fcons (pm, make_fixnum (PT ())));
        record_unwind_protect (restore_point_unwind, pm);
        lisp_value windows = Qnil;
        collect_window_points (&windows, &window_points);
        record_unwind_protect (restore_window_points_unwind, windows);
      }

    // The end offset.  A regular file that reports no size (as the files
    // of /proc do) is read to its end: its size says nothing.  Only a
    // regular file with a size is read into a gap sized for it up front
    // (EXACT); anything else grows the gap as it comes, up to LIMIT bytes
    // when END is given.
    exact = S_ISREG (st.st_mode) && st.st_size > 0;
    if (!end_given)
      end_offset = exact ? int64_t (st.st_size) : INT64_MAX;
    else if (exact)
      end_offset = std::min<int64_t> (end_offset, st.st_size);
    if (end_offset < beg_offset)
      end_offset = beg_offset;
    limit = exact ? -1 : end_given ? end_offset - beg_offset : -1;
    if (exact)
      {
        int64_t growth = end_offset - beg_offset;
        int64_t room = BUF_BYTES_MAX - Z_BYTE ();
        if (!NILP (replace))
          room += ZV_BYTE () - BEGV_BYTE ();
        if (growth > room)
          buffer_overflow ();
      }
    buf->clip_changed = 1;

    // Early coding decision: the bytes must be compared with text already
    // in the buffer.
    if (EQ (Vcoding_system_for_read, Qauto_save_coding))
      {
        coding_used = settle_coding (coding_inherit_eol_type (Qutf_8_tolva, Qunix), &coding);
        coding_decided = true;
      }
    else if (BEG < Z ())
      {
        lisp_value v = Vcoding_system_for_read;
        if (NILP (v) && S_ISREG (st.st_mode) && !NILP (Vset_auto_coding_function))
          {
            std::string sample;
            unsigned char sbuf[4096];
            ptrdiff_t n;
            if (st.st_size <= 4096)
              n = tolva_read_quit (in.get (), sbuf, 4096);
            else
              {
                n = tolva_read_quit (in.get (), sbuf, 1024);
                if (n == 1024)
                  {
                    if (lseek (in.get (), st.st_size - 3072, SEEK_SET) < 0)
                      report_file_error ("Setting file position", filename);
                    ptrdiff_t m = tolva_read_quit (in.get (), sbuf + 1024, 3072);
                    n = m < 0 ? m : n + m;
                  }
              }
            if (n < 0)
              report_file_error ("Read error", filename);
            if (n > 0)
              {
                sample.assign (reinterpret_cast<char *> (sbuf), n);
                v = auto_coding_from_sample (encoded_name, sample);
                if (lseek (in.get (), 0, SEEK_SET) < 0)
                  report_file_error ("Setting file position", filename);
              }
          }
        if (NILP (v))
          {
            lisp_value args[] = { filename, visit, beg, end, replace };
            v = operation_coding (args, 5);
          }
        coding_used = settle_coding (v, &coding);
        coding_decided = true;
      }
    if (coding_decided)
      set_coding_system = true;

    // Replacing: keep what agrees at both ends.
    if (replacing && BEGV () < ZV ())
      {
        bool second = !exact;
        if (!second && (coding_undecided_p (coding_used) || !requires_decoding (&coding)))
          {
            first_method r = replace_without_decoding (in.get (), &beg_offset, &end_offset, &coding,
                                                       filename, &rs);
            if (r == first_method::done_identical)
              {
                in.reset ();
                delete_middle (rs.head, rs.tail, false);
                inserted = 0;
                replace_done = true;
              }
            else if (r == first_method::narrowed)
              {
                delete_middle (rs.head, rs.tail, true);
                set_point_both (rs.head_char, rs.head);
              }
            else
              second = true;
          }
        else
          second = true;
        if (second && !replace_done)
          {
            inserted = replace_with_decoding (in.get (), beg_offset, end_offset, exact, limit, &coding,
                                              &coding_used, filename, &in, &rs);
            replace_done = true;
          }
      }

    if (!replace_done)
      {
        // Plain reading, at point.
        total = exact ? ptrdiff_t (end_offset - beg_offset)
                : limit >= 0 ? ptrdiff_t (std::min<int64_t> (limit, READ_BUF_SIZE)) : READ_BUF_SIZE;
        bool lock_taken = false;
        if (NILP (visit) && total > 0)
          {
            lock_taken = (!NILP (buf->filename) && !NILP (buf->file_truename)
                          && BUF_SAVE_MODIFF (buf) >= BUF_MODIFF (buf));
            prepare_to_modify_buffer (PT (), PT (), nullptr);
          }
        if (if_regular_fallback && BEGV () < ZV ())
          del_range (BEGV (), ZV ());
        prepare_gap (total);
        if (beg_offset != 0 || replacing)
          if (lseek (in.get (), beg_offset, SEEK_SET) < 0)
            report_file_error ("Setting file position", filename);
        inserted = read_into_gap (in.get (), total, exact, limit, &read_errno);
        if (inserted > 0)
          Vdeactivate_mark = Qt;
        else
          {
            if (lock_taken)
              unlock_file_name (buf->file_truename);
            Vdeactivate_mark = old_deactivate_mark;
          }
        in.reset ();
        if (read_errno)
          report_file_errno ("Read error", filename, read_errno);
      }

  late_coding:
    if (!replace_done)
      {
        if (!coding_decided)
          {
            lisp_value v = Vcoding_system_for_read;
            if (NILP (v)
                && ((!NILP (Vset_auto_coding_function) && inserted > 0)
                    || !NILP (Ffboundp (Qfind_operation_coding_system))))
              {
                // Let Lisp look at the bytes as unibyte text of the
                // buffer; the unwind gives them back to the gap.
                decide_state ds = { current_buffer, BUF_MULTIBYTE_P (current_buffer),
                                    current_buffer->undo_list, inserted };
                specpdl_ref c2 = SPECPDL_INDEX ();
                record_unwind_protect_ptr (decide_coding_unwind, &ds);
                current_buffer->enable_multibyte_characters = Qnil;
                current_buffer->undo_list = Qt;
                insert_from_gap_1 (inserted, inserted, true);
                if (!NILP (Vset_auto_coding_function) && inserted > 0)
                  v = call2 (Vset_auto_coding_function, encoded_name, make_fixnum (inserted));
                if (NILP (v))
                  {
                    lisp_value args[] = { filename, visit, beg, end, Qnil };
                    v = operation_coding (args, 5);
                  }
                unbind_to (c2, Qnil);
                inserted = ds.nbytes;
              }
            coding_used = settle_coding (v, &coding);
            set_coding_system = true;
          }

        // Decoding in place.
        if (!NILP (visit) && NILP (replace) && (coding.common_flags & CODING_FOR_UNIBYTE_MASK)
            && BUF_MULTIBYTE_P (current_buffer))
          {
            if (inserted > 0)
              current_buffer->enable_multibyte_characters = Qnil;
            else
              Fset_buffer_multibyte (Qnil);
          }
        coding.dst_multibyte = BUF_MULTIBYTE_P (current_buffer);
        if ((may_require_decoding (&coding) && inserted > 0)
            || (coding.common_flags & CODING_REQUIRE_FLUSHING_MASK))
          {
            eassert (GPT () == PT ());
            ptrdiff_t opt = PT (), opt_byte = PT_BYTE ();
            decode_coding_gap (&coding, inserted);
            set_point_both (opt, opt_byte);
            inserted = coding.produced_char;
            coding_used = coding_id_name (coding.id);
          }
        else if (inserted > 0)
          {
            ptrdiff_t pt = PT ();
            invalidate_buffer_caches (current_buffer, pt, pt);
            insert_from_gap (inserted, inserted, true, false);
          }
        if (inserted > 0 && total > 0 && (NILP (visit) || !NILP (replace)))
          signal_after_change (PT (), 0, inserted);
      }

    // Window points move proportionally over a replaced middle.
    if (replacing && inserted > 0 && rs.tail_char > rs.head_char)
      {
        for (lisp_value l = window_points; CONSP (l); l = XCDR (l))
          {
            lisp_value m = XCAR (XCAR (l)), old = XCDR (XCAR (l));
            if (!FIXNUMP (old))
              continue;
            ptrdiff_t oldpos = XFIXNUM (old);
            if (rs.head_char < oldpos && oldpos <= rs.tail_char)
              {
                double f = double (oldpos - rs.head_char) * double (inserted)
                           / double (rs.tail_char - rs.head_char);
                Fset_marker (m, make_fixnum (rs.head_char + ptrdiff_t (f)), Qnil);
              }
          }
      }
  }

 visit_bookkeeping:
  if (!NILP (visit))
    {
      if (empty_undo_list_p)
        current_buffer->undo_list = Qnil;
      if (NILP (handler))
        {
          current_buffer->modtime = have_stat ? st.st_mtim : current_buffer->modtime;
          if (have_stat)
            current_buffer->modtime_size = st.st_size;
          current_buffer->filename = filename;
        }
      current_buffer->text->save_modiff = MODIFF ();
      current_buffer->auto_save_modified = MODIFF ();
      current_buffer->save_length = make_fixnum (Z () - BEG);
      if (NILP (handler))
        {
          unlock_file_name (current_buffer->file_truename);
          unlock_file_name (filename);
        }
      if (not_regular_visit)
        xsignal2 (Qfile_error, build_string ("not a regular file"), filename);
    }

  // Post-processing by Lisp.
  if (set_coding_system)
    Vlast_coding_system_used = coding_used;
  if (!NILP (Ffboundp (Qafter_insert_file_set_coding)))
    {
      lisp_value v = call2 (Qafter_insert_file_set_coding, make_fixnum (inserted), visit);
      inserted = checked_inserted (v, inserted);
    }
  if (inserted > 0 && !NILP (Ffboundp (Qformat_decode)))
    {
      specpdl_ref c2 = SPECPDL_INDEX ();
      specbind (Qinhibit_point_motion_hooks, Qt);
      specbind (Qinhibit_modification_hooks, Qt);
      lisp_value old_undo = current_buffer->undo_list;
      current_buffer->undo_list = Qt;
      ptrdiff_t before_format = inserted;
      if (NILP (replace))
        inserted = checked_inserted (call3 (Qformat_decode, Qnil, make_fixnum (inserted), visit),
                                     inserted);
      else
        {
          ptrdiff_t opoint = PT ();
          modiff_count chars = BUF_CHARS_MODIFF (current_buffer);
          set_point (BEGV ());
          lisp_value v = call3 (Qformat_decode, Qnil, make_fixnum (ZV () - BEGV ()), visit);
          if (BUF_CHARS_MODIFF (current_buffer) == chars)
            set_point (opoint);
          else
            inserted = checked_inserted (v, inserted);
        }
      lisp_value p = Vafter_insert_file_functions;
      lisp_value tortoise = p;
      for (ptrdiff_t i = 0; CONSP (p); p = XCDR (p), i++)
        {
          if (i & 1)
            {
              tortoise = XCDR (tortoise);
              if (EQ (tortoise, XCDR (p)))
                xsignal1 (Qcircular_list, Vafter_insert_file_functions);
            }
          maybe_quit ();
          lisp_value arg = make_fixnum (NILP (replace) ? inserted : ZV () - BEGV ());
          lisp_value v = call1 (XCAR (p), arg);
          if (!NILP (v))
            inserted = checked_inserted (v, inserted);
        }
      if (empty_undo_list_p)
        current_buffer->undo_list = EQ (old_undo, Qt) ? Qt : Qnil;
      else
        {
          current_buffer->undo_list = old_undo;
          if (CONSP (old_undo) && CONSP (XCAR (old_undo)))
            {
              lisp_value e = XCAR (old_undo);
              if (FIXNUMP (XCAR (e)) && FIXNUMP (XCDR (e))
                  && XFIXNUM (XCDR (e)) == PT () + before_format && inserted != before_format)
                XSETCDR (e, make_fixnum (PT () + inserted));
            }
        }
      unbind_to (c2, Qnil);
    }

  if (save_errno)
    report_file_errno ("Opening input file", filename, save_errno);
  invalidate_buffer_caches (current_buffer, PT (), PT () + inserted);
  if (NILP (handler))
    val = list2 (filename, make_fixnum (inserted));
  return unbind_to (count, val);
}

void
syms_of_fileio_read (void)
{
  DEFSYM (Qfile_offset, "file-offset");
  DEFSYM (Qinserted_chars, "inserted-chars");
  DEFSYM (Qif_regular, "if-regular");
  DEFSYM (Qauto_save_coding, "auto-save-coding");
  DEFSYM (Qutf_8_tolva, "utf-8-tolva");
  DEFSYM (Qunlock_file, "unlock-file");
  DEFSYM (Qlock_file, "lock-file");
  DEFSYM (Qfind_operation_coding_system, "find-operation-coding-system");
  DEFSYM (Qafter_insert_file_set_coding, "after-insert-file-set-coding");
  DEFSYM (Qformat_decode, "format-decode");
  DEFSYM (Qdelete_all_overlays, "delete-all-overlays");
  DEFSYM (Qbuffer_file_name, "buffer-file-name");
  DEFSYM (Qbuffer_file_coding_system, "buffer-file-coding-system");
  DEFSYM (Qinhibit_point_motion_hooks, "inhibit-point-motion-hooks");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");
  DEFSYM (Qinsert_file_contents, "insert-file-contents");
  DEFSYM (Qcircular_list, "circular-list");
  DEFSYM (Qget_buffer_window_list, "get-buffer-window-list");
  DEFSYM (Qwindow_point, "window-point");
  DEFSYM (Qset_window_point, "set-window-point");

  defsubr (&Sinsert_file_contents);
}
