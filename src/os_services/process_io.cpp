// Moving bytes between Tolva and its processes: a chunk of output read,
// decoded and handed to the filter or inserted into the process buffer;
// sentinels run the same guarded way; input encoded, queued and written
// as the descriptor takes it; end of input; closing a process's
// descriptors.

#include "os_services/process_record.h"
#include "os_services/process_net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "redisplay_output/messages.h"
#include "redisplay_output/redisplay.h"
#include "buffers/textprop.h"
#include "characters/character.h"
#include "command_loop/keyboard.h"
#include "lisp_eval/thread.h"
#include "lisp_library/fns.h"
#include "lisp_objects/pdumper.h"
#include "lisp_objects/startup_state.h"
#include "os_services/fileio.h"
#include "os_services/gnutls.h"
#include "os_services/sysdep.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "searching/search.h"

// ---- Coding records ----

// Per descriptor, allocated on first use and reused by whatever process
// later gets the number; never freed.
static coding_system *decode_records[MAXDESC];
static coding_system *encode_records[MAXDESC];

coding_system *
proc_decode_coding (int fd)
{
  if (!decode_records[fd])
    decode_records[fd] = new coding_system {};
  return decode_records[fd];
}

coding_system *
proc_encode_coding (int fd)
{
  if (!encode_records[fd])
    encode_records[fd] = new coding_system {};
  return encode_records[fd];
}

void
setup_process_coding_systems (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  if (p->infd < 0 || p->outfd < 0)
    return;
  lisp_value decoding = p->decode_coding_system;
  if (EQ (p->filter, Qinternal_default_process_filter) && BUFFERP (p->buffer)
      && NILP (BVAR (XBUFFER (p->buffer), enable_multibyte_characters)))
    decoding = raw_text_coding_system (decoding);
  setup_coding_system (decoding, proc_decode_coding (p->infd));
  setup_coding_system (p->encode_coding_system, proc_encode_coding (p->outfd));
}

// ---- Running filters and sentinels ----

static lisp_value
read_process_output_call (lisp_value fun_and_args)
{
  lisp_value call[] = { XCAR (fun_and_args), XCDR (fun_and_args) };
  return Fapply (2, call);
}

// Report ERROR, caught in a filter or sentinel, after CONTEXT, then
// pause as `process-error-pause-time' says so that the user sees it.
static void
report_async_error (lisp_value error, const char *context)
{
  cmd_error_internal (error, context);
  Vinhibit_quit = Qt;
  redisplay_preserve_echo_area (9);
  if (FIXNUMP (Vprocess_error_pause_time) ? XFIXNUM (Vprocess_error_pause_time) > 0
      : FLOATP (Vprocess_error_pause_time) && XFLOAT_DATA (Vprocess_error_pause_time) > 0)
    Fsleep_for (Vprocess_error_pause_time, Qnil);
}

static lisp_value
read_process_output_error_handler (lisp_value error)
{
  report_async_error (error, "error in process filter: ");
  return Qt;
}

static lisp_value
exec_sentinel_error_handler (lisp_value error)
{
  if (!CONSP (error))
    error = Fcons (Qerror, error);
  report_async_error (error, "error in process sentinel: ");
  return Qt;
}

static void
set_deactivate_mark_back (lisp_value value)
{
  Vdeactivate_mark = value;
}

static void
restore_running_asynch_code (int value)
{
  running_asynch_code = value;
}

static void
restore_waiting_for_input (int value)
{
  current_thread->m_waiting_for_input = value;
}

// Set up the bindings in which a filter or sentinel runs: the current
// buffer, `deactivate-mark' and the waiting flag come back afterwards,
// quits are inhibited, and the match data of the code interrupted stays
// as it was.
static void
enter_async_code (void)
{
  record_unwind_protect (set_deactivate_mark_back, Vdeactivate_mark);
  record_unwind_current_buffer ();
  record_unwind_protect_int (restore_waiting_for_input, current_thread->m_waiting_for_input);
  specbind (Qinhibit_quit, Qt);
  specbind (Qlast_nonmenu_event, Qt);
  record_unwind_protect_int (restore_running_asynch_code, running_asynch_code);
  if (running_asynch_code)
    record_unwind_save_match_data ();
  running_asynch_code = true;
}

// Call FUN with ARGS under the handler of errors HANDLER (none when
// `debug-on-error' is set, so that the debugger sees them).
static void
call_guarded (lisp_value fun, lisp_value args, lisp_value (*handler) (lisp_value))
{
  internal_condition_case_1 (read_process_output_call, Fcons (fun, args),
                             !NILP (Vdebug_on_error) ? Qnil : Qerror, handler);
  restore_search_regs ();
}

void
exec_sentinel (lisp_value proc, lisp_value message)
{
  if (inhibit_sentinels)
    return;
  lisp_value sentinel = XPROCESS (proc)->sentinel;
  specpdl_ref count = SPECPDL_INDEX ();
  enter_async_code ();
  call_guarded (sentinel, list2 (proc, message), exec_sentinel_error_handler);
  unbind_to (count, Qnil);
}

// ---- Reading ----

// Bytes of an incomplete UTF-8 sequence at the end of the N bytes at BUF.
static int
incomplete_utf8_tail (const unsigned char *buf, ptrdiff_t n)
{
  for (int back = 1; back <= 3 && back <= n; back++)
    {
      unsigned char c = buf[n - back];
      if ((c & 0xC0) == 0x80)
        continue;
      int need = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
      return need > back ? back : 0;
    }
  return 0;
}

// Whether CODING decodes UTF-8, whose cut sequence the read keeps back
// itself so that the text left takes the quick insertion path.  Other
// codings, and detection, leave a cut character to the decoder.
static bool
utf8_coding_p (coding_system *coding)
{
  return EQ (AREF (coding_id_attrs (coding->id), coding_attr_type), Qutf_8);
}

// Record the coding system that decoded P's output, which detection may
// have chosen: it decodes from now on.
static void
set_last_coding_system (lisp_value proc, coding_system *coding)
{
  lisp_process *p = XPROCESS (proc);
  lisp_value used = coding_id_name (coding->id);
  Vlast_coding_system_used = used;
  if (!EQ (used, p->decode_coding_system) && !NILP (used))
    {
      p->decode_coding_system = used;
      if (NILP (p->encode_coding_system) && p->outfd >= 0 && encode_records[p->outfd])
        {
          p->encode_coding_system = coding_inherit_eol_type (used, Qnil);
          setup_coding_system (p->encode_coding_system, encode_records[p->outfd]);
        }
    }
}

static void
set_buffer_read_only_back (lisp_value value)
{
  current_buffer->read_only = value;
}

// LEN characters went in at AT while the buffer was widened: narrow back
// to the restriction [OLD_BEGV, OLD_ZV] as saved before, its ends moved
// by the text that went in before them.
static void
restore_restriction (ptrdiff_t at, ptrdiff_t len, ptrdiff_t old_begv, ptrdiff_t old_zv)
{
  if (old_begv > at)
    old_begv += len;
  if (old_zv >= at)
    old_zv += len;
  if (old_begv != BEGV () || old_zv != ZV ())
    Fnarrow_to_region (make_fixnum (old_begv), make_fixnum (old_zv));
}

// Insert the NBYTES at BYTES, output of P, at its mark in its buffer
// (current), decoding them with CODING, as the default filter does.
static void
insert_output_directly (lisp_value proc, coding_system *coding, const unsigned char *bytes,
                        ptrdiff_t nbytes)
{
  lisp_process *p = XPROCESS (proc);
  ptrdiff_t opoint = PT (), opoint_byte = PT_BYTE ();
  ptrdiff_t old_begv = BEGV (), old_zv = ZV ();
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (set_buffer_read_only_back, BVAR (current_buffer, read_only));
  current_buffer->read_only = Qnil;

  if (XMARKER (p->mark)->buffer == current_buffer)
    set_point_both (marker_position (p->mark), marker_byte_position (p->mark));
  else
    set_point_both (ZV (), ZV_BYTE ());
  if (PT () < BEGV () || PT () > ZV ())
    Fwiden ();
  ptrdiff_t at = PT (), at_byte = PT_BYTE ();
  prepare_to_modify_buffer (at, at, nullptr);
  // The hooks may have moved point.
  if (PT () != at)
    set_point_both (at, at_byte);

  if (GPT () != PT ())
    move_gap_both (PT (), PT_BYTE ());
  if (GAP_SIZE () < nbytes + 1)
    make_gap (nbytes + 1 - GAP_SIZE ());
  unsigned char *gap_end = BUF_GPT_ADDR (current_buffer) + GAP_SIZE ();
  memcpy (gap_end - nbytes, bytes, nbytes);
  ptrdiff_t inserted;
  bool multibyte = BUF_MULTIBYTE_P (current_buffer);
  {
    specpdl_ref count1 = SPECPDL_INDEX ();
    specbind (Qinhibit_modification_hooks, Qt);
    if (multibyte || (coding->common_flags & (CODING_REQUIRE_DECODING_MASK
                                              | CODING_REQUIRE_DETECTION_MASK)))
      {
        coding->dst_multibyte = multibyte;
        coding->insert_before_markers = true;
        decode_coding_gap (coding, nbytes);
        coding->insert_before_markers = false;
        inserted = coding->produced_char;
      }
    else
      {
        insert_from_gap (nbytes, nbytes, true, true);
        inserted = nbytes;
      }
    unbind_to (count1, Qnil);
  }
  set_last_coding_system (proc, coding);
  ptrdiff_t end = std::min (at + inserted, ZV ());
  set_point (end);
  signal_after_change (at, 0, end - at);

  // After the insertion: the mark follows the text, the old point and
  // restriction shift by what went in before them.
  set_marker_both (p->mark, p->buffer, PT (), PT_BYTE ());
  ptrdiff_t len = end - at;
  if (opoint >= at)
    opoint += len, opoint_byte = -1;
  restore_restriction (at, len, old_begv, old_zv);
  unbind_to (count, Qnil);
  if (opoint_byte < 0)
    set_point (std::clamp (opoint, BEGV (), ZV ()));
  else
    set_point_both (opoint, opoint_byte);
  bset_update_mode_line (current_buffer);
}

// Keep the N bytes at BYTES, the start of a character the read cut, for
// the front of P's next read.
static void
save_carryover (lisp_process *p, const unsigned char *bytes, int n)
{
  eassert (n <= CODING_CARRYOVER_MAX);
  if (SBYTES (p->decoding_buf) < n)
    p->decoding_buf = make_uninit_string (CODING_CARRYOVER_MAX);
  memcpy (SDATA (p->decoding_buf), bytes, n);
  p->decoding_carryover = n;
}

// What the decoder CODING left undecoded at the end of P's output so far.
static void
keep_carryover (lisp_process *p, coding_system *coding)
{
  if (coding->carryover_bytes > 0)
    {
      // The decoder took what the UTF-8 check left; nothing is carried
      // twice.
      eassert (p->decoding_carryover == 0);
      save_carryover (p, coding->carryover, coding->carryover_bytes);
      coding->carryover_bytes = 0;
    }
}

// ---- Adaptive read buffering ----

// A read of fewer bytes is small: the process is writing in dribbles.
constexpr ptrdiff_t READ_OUTPUT_SMALL = 256;
// Each small read lengthens the delay by 20 ms, up to 80 ms; each read that
// fills the buffer shortens it by 10 ms.
constexpr int READ_OUTPUT_DELAY_STEP = 20000000;
constexpr int READ_OUTPUT_DELAY_LIMIT = 69999999;
constexpr int READ_OUTPUT_DELAY_SHRINK = 10000000;

// After a read of N bytes from P: lengthen or shorten the delay before P
// is read again.
static void
adapt_read_delay (lisp_process *p, ptrdiff_t n)
{
  int d = p->read_output_delay;
  if (n < READ_OUTPUT_SMALL && d <= READ_OUTPUT_DELAY_LIMIT)
    {
      if (d == 0)
        process_output_delay_count++;
      d += READ_OUTPUT_DELAY_STEP;
    }
  else if (n >= READ_OUTPUT_SMALL && d > 0 && n == p->read_max)
    {
      d = std::max (d - READ_OUTPUT_DELAY_SHRINK, 0);
      if (d == 0)
        process_output_delay_count--;
    }
  p->read_output_delay = d;
  if (d != 0)
    {
      p->read_output_skip = true;
      process_output_skip = true;
    }
}

// After a write to P, which will answer: read it at once again.
static void
drop_read_delay (lisp_process *p)
{
  if (p->read_output_delay > 0 && p->adaptive_read_buffering == 1)
    {
      p->read_output_delay = 0;
      p->read_output_skip = false;
      process_output_delay_count = std::max (process_output_delay_count - 1, 0);
    }
}

ptrdiff_t
read_process_output (lisp_value proc, int fd)
{
  lisp_process *p = XPROCESS (proc);
  coding_system *coding = proc_decode_coding (fd);
  int carry = p->decoding_carryover;
  ptrdiff_t readmax = p->read_max;
  // On the stack up to 16 KiB, else on the heap.
  constexpr ptrdiff_t stack_room = 16384;
  unsigned char stack_buf[stack_room + CODING_CARRYOVER_MAX];
  std::unique_ptr<unsigned char[]> heap_buf;
  unsigned char *buf = stack_buf;
  if (readmax > stack_room)
    {
      heap_buf.reset (new unsigned char[readmax + CODING_CARRYOVER_MAX]);
      buf = heap_buf.get ();
    }
  if (carry > 0)
    memcpy (buf, SDATA (p->decoding_buf), carry);

  // A datagram is a whole message: its reads are neither delayed nor
  // joined to the next one.
  const bool datagram = datagram_fd_p (fd);
  ptrdiff_t n = (datagram ? receive_datagram (fd, reinterpret_cast<char *> (buf) + carry, readmax)
                 : p->tls_session ? tolva_gnutls_read (p, reinterpret_cast<char *> (buf) + carry,
                                                       readmax)
                 : tolva_read (fd, buf + carry, readmax));
  if (n < 0)
    return -1;
  p->decoding_carryover = 0;
  if (n == 0)
    {
      // End of file: flush the carried bytes once.
      if (p->eof_seen || carry == 0)
        {
          p->eof_seen = true;
          return 0;
        }
      p->eof_seen = true;
    }
  p->bytes_read += n;
  ptrdiff_t nbytes = n + carry;
  if (n > 0 && p->adaptive_read_buffering != 0 && !datagram)
    adapt_read_delay (p, n);

  // A UTF-8 sequence the read cut waits for its rest.
  if (!p->eof_seen && !datagram && utf8_coding_p (coding))
    {
      int tail = incomplete_utf8_tail (buf, nbytes);
      if (tail > 0)
        {
          save_carryover (p, buf + nbytes - tail, tail);
          nbytes -= tail;
        }
    }
  if (nbytes == 0)
    return n + carry;

  // Until the end of the output, a character of any coding that this read
  // cut waits in the decoder's carryover for the rest.
  struct more_input_mode
  {
    coding_system *coding;
    more_input_mode (coding_system *c, bool more) : coding (c)
    {
      coding->carryover_bytes = 0;
      if (more)
        coding->mode |= CODING_MODE_MORE_INPUT;
    }
    ~more_input_mode () { coding->mode &= ~CODING_MODE_MORE_INPUT; }
  } more { coding, !p->eof_seen && !datagram };
  specpdl_ref count = SPECPDL_INDEX ();
  enter_async_code ();
  if (!fast_read_process_output || !EQ (p->filter, Qinternal_default_process_filter))
    {
      lisp_value raw = make_unibyte_string (reinterpret_cast<char *> (buf), nbytes);
      lisp_value text = raw;
      if (!NILP (coding_id_name (coding->id)) || coding->common_flags)
        {
          // Binary output goes to the filter as read, not through a copy.
          if (!decoding_keeps_bytes_p (coding))
            {
              decode_coding_object (coding, raw, 0, 0, nbytes, nbytes, Qt);
              text = coding->dst_object;
            }
          set_last_coding_system (proc, coding);
        }
      if (SBYTES (text) > 0)
        call_guarded (p->filter, list2 (proc, text), read_process_output_error_handler);
    }
  else if (BUFFERP (p->buffer) && BUFFER_LIVE_P (XBUFFER (p->buffer)))
    {
      set_buffer_internal (XBUFFER (p->buffer));
      insert_output_directly (proc, coding, buf, nbytes);
    }
  unbind_to (count, Qnil);
  keep_carryover (p, coding);
  return n + carry;
}

DEFUN ("internal-default-process-filter", Finternal_default_process_filter,
       Sinternal_default_process_filter, 2, 2, 0,
       doc: /* Function used as default process filter.
This inserts the process's output into its buffer, if there is one.
Otherwise it discards the output.  */)
  (lisp_value proc, lisp_value text)
{
  CHECK_PROCESS (proc);
  CHECK_STRING (text);
  lisp_process *p = XPROCESS (proc);
  if (!BUFFERP (p->buffer) || !BUFFER_LIVE_P (XBUFFER (p->buffer)))
    return Qnil;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  Fset_buffer (p->buffer);
  ptrdiff_t opoint = PT ();
  ptrdiff_t old_begv = BEGV (), old_zv = ZV ();
  specbind (Qbuffer_read_only, Qnil);
  if (XMARKER (p->mark)->buffer == current_buffer)
    Fgoto_char (p->mark);
  else
    set_point_both (ZV (), ZV_BYTE ());
  if (PT () < BEGV () || PT () > ZV ())
    Fwiden ();
  ptrdiff_t at = PT ();
  text = BUF_MULTIBYTE_P (current_buffer) ? Fstring_to_multibyte (text)
                                           : Fstring_as_unibyte (text);
  insert_from_string_before_markers (text, 0, 0, SCHARS (text), SBYTES (text), false);
  ptrdiff_t len = PT () - at;
  set_marker_both (p->mark, p->buffer, PT (), PT_BYTE ());
  if (opoint >= at)
    opoint += len;
  restore_restriction (at, len, old_begv, old_zv);
  set_point (std::clamp (opoint, BEGV (), ZV ()));
  bset_update_mode_line (current_buffer);
  return unbind_to (count, Qnil);
}

// ---- Writing ----

// The bytes to send for OBJECT (a string, a buffer, or nil/t for raw
// bytes BUF), encoded for P.
static lisp_value
encoded_input (lisp_process *p, const char *buf, ptrdiff_t len, lisp_value object)
{
  bool multibyte = ((STRINGP (object) && STRING_MULTIBYTE (object))
                    || (BUFFERP (object) && BUF_MULTIBYTE_P (XBUFFER (object)))
                    || EQ (object, Qt));
  lisp_value coding = p->encode_coding_system;
  if (multibyte)
    {
      coding = complement_process_encoding_system (coding);
      p->encode_coding_system = coding;
    }
  else if (!NILP (coding))
    coding = raw_text_coding_system (coding);
  Vlast_coding_system_used = coding;
  lisp_value text;
  if (STRINGP (object))
    text = object;
  else
    text = multibyte ? make_multibyte_string (buf, multibyte_chars_in_text (reinterpret_cast<const unsigned char *> (buf), len), len)
                     : make_unibyte_string (buf, len);
  if (NILP (coding) || EQ (coding, Qno_conversion) || EQ (coding, Qbinary))
    return STRING_MULTIBYTE (text) ? Fstring_as_unibyte (text) : text;
  lisp_value encoded = code_convert_string_norecord (text, coding, true);
  return STRING_MULTIBYTE (encoded) ? Fstring_as_unibyte (encoded) : encoded;
}

// P's pipe has no reader: the process is finished for us.
[[noreturn]] static void
pipe_closed (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  p->raw_status_new = false;
  p->status = list2 (Qexit, make_fixnum (256));
  note_status_change (p);
  deactivate_process (proc);
  error ("Process %s no longer connected to pipe; closed it", SDATA (p->name));
}

void
send_process (lisp_value proc, const char *buf, ptrdiff_t len, lisp_value object)
{
  lisp_process *p = XPROCESS (proc);
  if (EQ (p->type, Qnetwork))
    wait_while_connecting (proc);
  sync_child_statuses ();
  if (p->raw_status_new)
    update_status (p);
  if (!EQ (p->status, Qrun))
    error ("Process %s not running: %s", SDATA (p->name), SDATA (status_message (p)));
  if (p->outfd < 0)
    error ("Output file descriptor of %s is closed", SDATA (p->name));

  lisp_value data = encoded_input (p, buf, len, object);
  lisp_value entry = Fcons (data, Fcons (make_fixnum (0), make_fixnum (SBYTES (data))));
  p->write_queue = nconc2 (p->write_queue, list1 (entry));

  while (CONSP (p->write_queue))
    {
      entry = XCAR (p->write_queue);
      lisp_value str = XCAR (entry);
      ptrdiff_t offset = XFIXNUM (XCAR (XCDR (entry)));
      ptrdiff_t left = XFIXNUM (XCDR (XCDR (entry)));
      while (left > 0)
        {
          if (p->outfd < 0)
            error ("Output file descriptor of %s is closed", SDATA (p->name));
          ssize_t n;
          // A TLS write that fails has set errno itself.
          bool tls = p->uses_tls && p->tls_session;
          if (datagram_fd_p (p->outfd))
            {
              n = send_datagram (p->outfd, SSDATA (str) + offset, left);
              if (n < 0 && errno == EMSGSIZE)
                report_file_errno ("Sending datagram", proc, EMSGSIZE);
            }
          else if (tls)
            n = tolva_gnutls_write (p, SSDATA (str) + offset, left);
          else
            do
              n = write (p->outfd, SDATA (str) + offset, std::min<ptrdiff_t> (left, MAX_RW_COUNT));
            while (n < 0 && errno == EINTR);
          if (n == 0)
            {
              n = -1;
              if (!tls)
                errno = EIO;
            }
          if (n > 0)
            {
              offset += n;
              left -= n;
              drop_read_delay (p);
              continue;
            }
          int err = errno;
          if (err == EAGAIN || err == EWOULDBLOCK)
            {
              // The rest waits at the front; meanwhile read what the other
              // side may be waiting to deliver.
              XSETCAR (XCDR (entry), make_fixnum (offset));
              XSETCDR (XCDR (entry), make_fixnum (left));
              if (pending_sigpipe)
                pending_sigpipe = 0;
              wait_reading_process_output (0, 20000000, 0, false, Qnil, Qnil, 0);
              break;
            }
          if (err == EPIPE)
            {
              pending_sigpipe = 0;
              pipe_closed (proc);
            }
          report_file_errno ("Writing to process", proc, err);
        }
      if (left == 0 && CONSP (p->write_queue) && EQ (XCAR (p->write_queue), entry))
        p->write_queue = XCDR (p->write_queue);
    }
}

DEFUN ("process-send-string", Fprocess_send_string, Sprocess_send_string, 2, 2, 0,
       doc: /* Send PROCESS the contents of STRING as input.
PROCESS may be a process, a buffer, the name of a process or buffer, or
nil, indicating the current buffer's process.  */)
  (lisp_value process, lisp_value string)
{
  CHECK_STRING (string);
  lisp_value proc = get_process (process);
  send_process (proc, nullptr, SBYTES (string), string);
  return Qnil;
}

DEFUN ("process-send-region", Fprocess_send_region, Sprocess_send_region, 3, 3, 0,
       doc: /* Send current contents of region as input to PROCESS.
PROCESS may be a process, a buffer, the name of a process or buffer, or
nil, indicating the current buffer's process.  */)
  (lisp_value process, lisp_value start, lisp_value end)
{
  lisp_value proc = get_process (process);
  validate_region (&start, &end);
  lisp_value text = Fbuffer_substring_no_properties (start, end);
  send_process (proc, nullptr, SBYTES (text), text);
  return Qnil;
}

DEFUN ("process-send-eof", Fprocess_send_eof, Sprocess_send_eof, 0, 1, 0,
       doc: /* Make PROCESS see end-of-file in its input.
EOF comes after any text already sent to it.  PROCESS may be a process,
a buffer, the name of a process or buffer, or nil, indicating the
current buffer's process.  */)
  (lisp_value process)
{
  lisp_value proc = get_process (process);
  lisp_process *p = XPROCESS (proc);
  if (EQ (p->type, Qnetwork))
    {
      wait_while_connecting (proc);
      if (datagram_fd_p (p->outfd))
        return process;
    }
  sync_child_statuses ();
  if (p->raw_status_new)
    update_status (p);
  if (!EQ (p->status, Qrun))
    error ("Process %s not running: %s", SDATA (p->name), SDATA (status_message (p)));
  if (p->pty_in)
    {
      send_process (proc, "\004", 1, Qnil);
      return process;
    }
  if (EQ (p->type, Qserial))
    {
      // A line stays open both ways: end of file means the output is out.
      if (tcdrain (p->outfd) != 0)
        report_file_error ("Failed tcdrain", Qnil);
      return process;
    }
  int old = p->outfd;
  if (old >= 0 && EQ (p->type, Qnetwork))
    shutdown (old, SHUT_WR);
  close_process_fd (p, 1);
  unique_fd null (tolva_open ("/dev/null", O_WRONLY, 0));
  if (!null)
    report_file_error ("Opening null device", Qnil);
  if (null.get () >= MAXDESC)
    report_file_errno ("Opening null device", Qnil, EMFILE);
  p->open_fds[1] = null.release ();
  p->outfd = p->open_fds[1];
  setup_coding_system (p->encode_coding_system, proc_encode_coding (p->outfd));
  return process;
}

// ---- Closing ----

void
close_process_fd (lisp_process *p, int slot)
{
  int &fd = p->open_fds[slot];
  if (fd < 0)
    return;
  if (p->outfd == fd)
    p->outfd = -1;
  tolva_close (fd);
  fd = -1;
}

void
deactivate_process (lisp_value proc)
{
  lisp_process *p = XPROCESS (proc);
  tolva_gnutls_deinit (proc);
  if (p->read_output_delay > 0)
    {
      process_output_delay_count = std::max (process_output_delay_count - 1, 0);
      p->read_output_delay = 0;
      p->read_output_skip = false;
    }
  int infd = p->infd;
  for (int slot = 0; slot < int (std::size (p->open_fds)); slot++)
    close_process_fd (p, slot);
  if (infd >= 0)
    {
      p->infd = p->outfd = -1;
      forget_datagram_address (infd);
      set_chan_process (infd, Qnil);
      delete_read_fd (infd);
      delete_write_fd (infd);
    }
}

void
syms_of_process_io (void)
{
  DEFSYM (Qinhibit_quit, "inhibit-quit");
  DEFSYM (Qlast_nonmenu_event, "last-nonmenu-event");
  DEFSYM (Qinhibit_modification_hooks, "inhibit-modification-hooks");
  DEFSYM (Qbuffer_read_only, "buffer-read-only");
  DEFSYM (Qno_conversion, "no-conversion");
  DEFSYM (Qbinary, "binary");
  DEFSYM (Qutf_8, "utf-8");
  DEFSYM (Qundecided, "undecided");
  DEFSYM (Qerror, "error");

  DEFVAR_BOOL ("fast-read-process-output", fast_read_process_output,
               doc: /* Non-nil means to use a fast path for the default process filter.
The output is then inserted without building strings.  */);
  fast_read_process_output = true;

  DEFVAR_LISP ("process-error-pause-time", Vprocess_error_pause_time,
               doc: /* The number of seconds to pause after handling process errors.
This is used after reporting an error in a process filter or sentinel.  */);
  Vprocess_error_pause_time = make_fixnum (1);

  defsubr (&Sinternal_default_process_filter);
  defsubr (&Sprocess_send_string);
  defsubr (&Sprocess_send_region);
  defsubr (&Sprocess_send_eof);
}
