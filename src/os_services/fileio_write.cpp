// write-region: a buffer region, the whole buffer or a string, encoded and
// written to a file, with annotations from Lisp; and the visited file's
// recorded modification time.
//
// An existing file is never truncated before its new contents are safe:
// a file that can be replaced without anything but its contents changing
// gets a new file renamed over it; any other is written in place, its new
// size reserved first, so that neither a failed open nor a full file
// system costs its contents.  A file the write created is removed when
// the write fails.

#include "os_services/fileio_rw.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "coding_systems/coding.h"
#include "lisp_library/fns.h"
#include "lisp_library/fns_string.h"
#include "lisp_library/timefns.h"
#include "lisp_objects/arith.h"
#include "os_services/fileio.h"
#include "os_services/fileio_replace.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "redisplay_output/messages.h"


bool auto_saving;
int auto_save_mode_bits;

// The buffers whose text the annotation functions produced, most recent
// first; only non-trivial during one call.
static lisp_value Vwrite_region_annotation_buffers;

// Once the times of a file system have proved trustworthy (the first
// stat after writing agrees with a second one), its files skip the
// second stat.
static bool valid_timestamp_file_system;
static dev_t timestamp_file_system;

// Characters encoded in one pass.
constexpr ptrdiff_t E_WRITE_MAX = 8388608;

namespace {

// Whether the function value FN (a variable's value) can be called.
bool
function_set_p (lisp_value fn)
{
  if (NILP (fn))
    return false;
  if (SYMBOLP (fn))
    return !NILP (Ffboundp (fn));
  return true;
}

// ---- Writing ----

// Where encoded bytes go: a descriptor, or memory (SPOOL) when they must
// all be known before the file is touched.
struct byte_sink
{
  int fd = -1;
  std::string *spool = nullptr;
};

// Write the N bytes at P; false with errno on a failure.
bool
write_bytes (byte_sink out, const void *p, ptrdiff_t n)
{
  if (out.spool)
    {
      out.spool->append (static_cast<const char *> (p), size_t (n));
      return true;
    }
  return n == 0 || tolva_write_quit (out.fd, p, n) == n;
}

// Put BYTES over the contents of the regular file FD, OLD_SIZE bytes long.
// The new size is reserved first, so that a full file system is found
// while the old contents are still whole; then the bytes overwrite them
// from the start and the file is cut to their length.  False with errno.
bool
overwrite_in_place (int fd, const std::string &bytes, off_t old_size)
{
  const off_t new_size = off_t (bytes.size ());
  if (tolva_reserve (fd, new_size) != 0)
    return false;
  if (lseek (fd, 0, SEEK_SET) != 0 || !write_bytes ({ fd }, bytes.data (), new_size))
    return false;
  return new_size >= old_size || ftruncate (fd, new_size) == 0;
}

// Encode the characters START..END of STRING (nil: the current buffer)
// with CODING and write them to FD.  Text that needs no encoding goes out
// from the buffer's own memory.
bool
e_write (byte_sink fd, lisp_value string, ptrdiff_t start, ptrdiff_t end, coding_system *coding)
{
  if (STRINGP (string))
    {
      start = 0;
      end = SCHARS (string);
    }
  while (start < end)
    {
      ptrdiff_t start_byte, end_byte;
      if (STRINGP (string))
        {
          start_byte = string_char_to_byte (string, start);
          end_byte = string_char_to_byte (string, end);
        }
      else
        {
          start_byte = CHAR_TO_BYTE (start);
          end_byte = CHAR_TO_BYTE (end);
        }
      coding->src_multibyte = (end - start) < (end_byte - start_byte);
      if (coding->src_multibyte || (coding->common_flags & CODING_REQUIRE_ENCODING_MASK)
          || (coding->mode & CODING_MODE_SELECTIVE_DISPLAY))
        {
          ptrdiff_t pass_end = std::min (end, start + E_WRITE_MAX);
          ptrdiff_t pass_end_byte = (pass_end == end ? end_byte
                                     : STRINGP (string) ? string_char_to_byte (string, pass_end)
                                     : CHAR_TO_BYTE (pass_end));
          struct area
          {
            coding_system *c;
            ~area () { free (c->destination); c->destination = nullptr; }
          } owner { coding };
          coding->dst_bytes = std::max<ptrdiff_t> (pass_end_byte - start_byte + 16, 64);
          coding->destination = static_cast<unsigned char *> (xmalloc (coding->dst_bytes));
          coding->raw_destination = true;
          encode_coding_object (coding, NILP (string) ? Fcurrent_buffer () : string, start,
                                start_byte, pass_end, pass_end_byte, Qnil);
          if (!write_bytes (fd, coding->destination, coding->produced))
            return false;
          ptrdiff_t consumed = coding->consumed_char > 0 ? coding->consumed_char
                                                         : pass_end - start;
          start += consumed;
        }
      else
        {
          if (STRINGP (string))
            {
              if (!write_bytes (fd, SDATA (string) + start_byte, end_byte - start_byte))
                return false;
            }
          else
            {
              // At most two pieces: before the gap and after it.
              ptrdiff_t mid = std::clamp (GPT_BYTE (), start_byte, end_byte);
              if (!write_bytes (fd, BYTE_POS_ADDR (start_byte), mid - start_byte))
                return false;
              if (mid < end_byte
                  && !write_bytes (fd, BYTE_POS_ADDR (mid), end_byte - mid))
                return false;
            }
          start = end;
        }
    }
  return true;
}

// Write the characters POS..POS+NCHARS of STRING (nil: the current
// buffer) to FD, with the strings of the annotations *ANNOT in their
// places; written annotations leave the list.
bool
a_write (byte_sink fd, lisp_value string, ptrdiff_t pos, ptrdiff_t nchars, lisp_value *annot,
         coding_system *coding)
{
  ptrdiff_t lastpos = pos + nchars;
  while (NILP (*annot) || CONSP (*annot))
    {
      lisp_value tem = CONSP (*annot) && CONSP (XCAR (*annot)) ? XCAR (XCAR (*annot)) : Qnil;
      ptrdiff_t nextpos = FIXNUMP (tem) ? XFIXNUM (tem) : -1;
      if (!(FIXNUMP (tem) && pos <= nextpos && nextpos <= lastpos))
        return e_write (fd, string, pos, lastpos, coding);
      if (nextpos > pos)
        {
          if (!e_write (fd, string, pos, nextpos, coding))
            return false;
          pos = nextpos;
        }
      tem = XCDR (XCAR (*annot));
      if (STRINGP (tem) && !e_write (fd, tem, 0, SCHARS (tem), coding))
        return false;
      *annot = XCDR (*annot);
    }
  return true;
}

// ---- Annotations ----

// Steps a list walk with a quit check, signalling `circular-list' on a
// cycle (the tortoise moves at half speed).
struct list_walk
{
  lisp_value list, tortoise;
  ptrdiff_t n = 0;
  explicit list_walk (lisp_value l) : list (l), tortoise (l) {}
  void step (lisp_value tail)
  {
    maybe_quit ();
    if (++n & 1)
      return;
    tortoise = XCDR (tortoise);
    if (EQ (tortoise, tail))
      xsignal1 (Qcircular_list, list);
  }
};

// After a function made another buffer current: write that buffer's
// accessible text, and forget what was collected for the old one.
bool
note_buffer_change (struct buffer *given, lisp_value *start, lisp_value *end,
                    lisp_value *annotations)
{
  if (current_buffer == given)
    return false;
  Vwrite_region_annotation_buffers = Fcons (Fcurrent_buffer (),
                                            Vwrite_region_annotation_buffers);
  *start = make_fixnum (BEGV ());
  *end = make_fixnum (ZV ());
  *annotations = Qnil;
  return true;
}

// Collect the annotations of `write-region-annotate-functions' and of
// the buffer's file formats, sorted by position.
lisp_value
build_annotations (lisp_value *start, lisp_value *end)
{
  lisp_value annotations = Qnil;
  lisp_value original_buffer = Fcurrent_buffer ();
  lisp_value p = Vwrite_region_annotate_functions;
  bool used_global = false;
  list_walk walk (p);
  while (CONSP (p))
    {
      struct buffer *given = current_buffer;
      if (EQ (Qt, XCAR (p)) && !used_global)
        {
          used_global = true;
          lisp_value args[] = { Fdefault_value (Qwrite_region_annotate_functions), XCDR (p) };
          p = Fappend (2, args);
          walk = list_walk (p);
          continue;
        }
      Vwrite_region_annotations_so_far = annotations;
      lisp_value res = call2 (XCAR (p), *start, *end);
      note_buffer_change (given, start, end, &annotations);
      Flength (res);
      annotations = merge (annotations, res, Qcar_less_than_car);
      lisp_value next = XCDR (p);
      walk.step (next);
      p = next;
    }

  lisp_value formats = (auto_saving && !EQ (current_buffer->auto_save_file_format, Qt)
                        ? current_buffer->auto_save_file_format
                        : current_buffer->file_format);
  list_walk fwalk (formats);
  ptrdiff_t i = 0;
  for (p = formats; CONSP (p); i++)
    {
      struct buffer *given = current_buffer;
      Vwrite_region_annotations_so_far = annotations;
      lisp_value args[] = { Qformat_annotate_function, XCAR (p), *start, *end,
                            original_buffer, make_fixnum (i) };
      lisp_value res = Ffuncall (6, args);
      note_buffer_change (given, start, end, &annotations);
      if (CONSP (res))
        annotations = merge (annotations, res, Qcar_less_than_car);
      lisp_value next = XCDR (p);
      fwalk.step (next);
      p = next;
    }
  return annotations;
}

void
restore_annotation_buffers (lisp_value v)
{
  Vwrite_region_annotation_buffers = v;
}

// ---- Choosing the coding system ----

lisp_value
checked_coding (lisp_value val)
{
  if (NILP (Fcoding_system_p (val)))
    {
      Fcheck_coding_system (val);
      if (NILP (Fcoding_system_p (val)))
        wrong_type_argument (Qcoding_system_p, val);
    }
  return val;
}

// Set CODING up for writing with VAL (START says whether a buffer's
// text is written).
void
setup_write_coding (lisp_value val, lisp_value start, coding_system *coding)
{
  setup_coding_system (val, coding);
  coding->dst_multibyte = false;
  if (!STRINGP (start) && EQ (current_buffer->selective_display, Qt))
    coding->mode |= CODING_MODE_SELECTIVE_DISPLAY;
}

// Decide the coding system for writing START..END to FILENAME and set
// CODING up from it; the coding system.
lisp_value
choose_write_coding (lisp_value start, lisp_value end, lisp_value filename, lisp_value append,
                     lisp_value visit, lisp_value lockname, coding_system *coding)
{
  lisp_value val;
  lisp_value eol_parent = Qnil;
  bool auto_save_elsewhere
    = (auto_saving && STRINGP (current_buffer->filename)
       && STRINGP (current_buffer->auto_save_file_name)
       && NILP (Fstring_equal (current_buffer->filename, current_buffer->auto_save_file_name)));
  if (auto_save_elsewhere)
    {
      val = Qutf_8_tolva;
      eol_parent = Qunix;
    }
  else if (!NILP (Vcoding_system_for_write))
    {
      val = Vcoding_system_for_write;
      if (coding_system_require_warning && function_set_p (Vselect_safe_coding_system_function))
        {
          lisp_value args[] = { Vselect_safe_coding_system_function, start, end,
                                list2 (Qt, val), Qnil, filename };
          val = Ffuncall (6, args);
        }
    }
  else
    {
      bool force_raw_text = false, using_default = false;
      val = Qnil;
      lisp_value bfcs = current_buffer->buffer_file_coding_system;
      if (!NILP (bfcs) && !NILP (Flocal_variable_p (Qbuffer_file_coding_system, Qnil)))
        val = bfcs;
      else if (!BUF_MULTIBYTE_P (current_buffer))
        force_raw_text = true;
      if (NILP (val))
        {
          lisp_value args[] = { Qfind_operation_coding_system, Qwrite_region, start, end,
                                filename, append, visit, lockname };
          if (!NILP (Ffboundp (Qfind_operation_coding_system)))
            {
              lisp_value r = Ffuncall (8, args);
              if (CONSP (r) && !NILP (XCDR (r)))
                val = XCDR (r);
            }
        }
      if (NILP (val))
        {
          val = bfcs;
          using_default = true;
        }
      if (!NILP (val) && !force_raw_text)
        {
          checked_coding (val);
          if (EQ (AREF (coding_system_attrs (val), coding_attr_type), Qraw_text))
            force_raw_text = true;
        }
      if (!force_raw_text && function_set_p (Vselect_safe_coding_system_function))
        {
          lisp_value args[] = { Vselect_safe_coding_system_function, start, end, val, Qnil,
                                filename };
          val = Ffuncall (6, args);
          if (!NILP (val))
            checked_coding (val);
        }
      lisp_value dflt = Fdefault_value (Qbuffer_file_coding_system);
      if (!using_default && !NILP (val) && !NILP (dflt))
        val = coding_inherit_eol_type (val, dflt);
      if (force_raw_text)
        val = raw_text_coding_system (val);
    }
  if (!NILP (val))
    checked_coding (val);
  val = coding_inherit_eol_type (val, eol_parent);
  setup_write_coding (val, start, coding);
  Vlast_coding_system_used = val;
  return val;
}

// ---- The file being written ----

// Owns the descriptor opened for the write, the replacement file while
// it is not yet in place, and a file the write created until it has its
// contents: released on every way out of the write.
struct output_file
{
  unique_fd fd;
  unique_fd target;        // the target itself while a replacement is written
  std::string tmpname;     // the replacement file while it is ours
  std::string created;     // the name of a file this write created
  dev_t created_dev = 0;   // and that file's identity
  ino_t created_ino = 0;

  output_file () = default;
  output_file (const output_file &) = delete;
  output_file &operator= (const output_file &) = delete;
  ~output_file () { release (); }

  // Close both descriptors, and remove what is still ours.
  void
  release (void)
  {
    fd.reset ();
    target.reset ();
    if (!tmpname.empty ())
      unlink (tmpname.c_str ());
    tmpname.clear ();
    // Only the file made here: the name may have been taken over since.
    struct stat st;
    if (!created.empty () && lstat (created.c_str (), &st) == 0
        && st.st_dev == created_dev && st.st_ino == created_ino)
      unlink (created.c_str ());
    created.clear ();
  }
};

// Record that FD, just opened by the name ENC which did not exist before,
// is a file this write created: the name itself, not a link followed to
// it.
void
note_created (output_file *out, int fd, const std::string &enc)
{
  struct stat fst, nst;
  if (sys_fstat (fd, &fst) == 0 && lstat (enc.c_str (), &nst) == 0
      && fst.st_dev == nst.st_dev && fst.st_ino == nst.st_ino)
    {
      out->created = enc;
      out->created_dev = fst.st_dev;
      out->created_ino = fst.st_ino;
    }
}

void
lock_name (lisp_value name)
{
  call_if_fbound (Qlock_file, 1, &name);
}

void
unlock_name (lisp_value name)
{
  call_if_fbound (Qunlock_file, 1, &name);
}

}  // namespace

lisp_value
write_region (lisp_value start, lisp_value end, lisp_value filename, lisp_value append,
              lisp_value visit, lisp_value lockname, lisp_value mustbenew, int desc)
{
  bool visiting = EQ (visit, Qt) || STRINGP (visit);
  bool quietly = !NILP (visit) && !visiting;
  struct buffer *given_buffer = current_buffer;
  if (visiting && given_buffer->base_buffer)
    error ("Cannot do file visiting in an indirect buffer");
  if (!NILP (start) && !STRINGP (start))
    validate_region (&start, &end);
  CHECK_STRING (filename);
  filename = Fexpand_file_name (filename, Qnil);
  if (!NILP (mustbenew) && !EQ (mustbenew, Qexcl))
    barf_or_query_if_file_exists (filename, false, "overwrite", true, true);
  lisp_value visit_file = STRINGP (visit) ? Fexpand_file_name (visit, Qnil) : filename;
  if (NILP (lockname))
    lockname = visit_file;

  lisp_value handler = file_name_handler (filename, Qwrite_region);
  if (NILP (handler) && STRINGP (visit))
    handler = file_name_handler (visit_file, Qwrite_region);
  if (!NILP (handler))
    {
      lisp_value args[] = { handler, Qwrite_region, start, end, filename, append, visit,
                            lockname, mustbenew };
      lisp_value val = Ffuncall (9, args);
      if (visiting)
        {
          given_buffer->text->save_modiff = BUF_MODIFF (given_buffer);
          given_buffer->save_length = make_fixnum (BUF_Z (given_buffer) - BEG);
          given_buffer->filename = visit_file;
        }
      return val;
    }

  int64_t append_offset = -1;
  if (INTEGERP (append) || FLOATP (append))
    append_offset = file_offset (append);

  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  if (NILP (start))
    Fwiden ();
  record_unwind_protect (restore_annotation_buffers, Vwrite_region_annotation_buffers);
  Vwrite_region_annotation_buffers = list1 (Fcurrent_buffer ());

  if (NILP (start))
    {
      start = make_fixnum (BEGV ());
      end = make_fixnum (ZV ());
    }
  lisp_value annotations = Qnil;
  if (!STRINGP (start))
    {
      annotations = build_annotations (&start, &end);
      if (current_buffer != given_buffer)
        {
          start = make_fixnum (BEGV ());
          end = make_fixnum (ZV ());
        }
    }

  coding_system coding;
  lisp_value coding_sym = choose_write_coding (start, end, filename, append, visit, lockname,
                                               &coding);

  lisp_value encoded = encode_file_name (filename);
  if (memchr (SDATA (encoded), 0, SBYTES (encoded)))
    wrong_type_argument (Qfilenamep, filename);
  std::string enc (SSDATA (encoded), SBYTES (encoded));

  bool locked = false;
  output_file out;
  std::string realname;      // where the replacement goes
  bool truncated = false;    // opened with truncation, or truncated since
  // An existing regular file written over (OLD_SIZE bytes): its new
  // contents are made in memory first, to reserve their size.
  bool in_place = false;
  off_t old_size = 0;
  int fd = desc;
  if (desc < 0)
    {
      if (!auto_saving)
        {
          lock_name (lockname);
          locked = true;
        }
      int mode = auto_saving ? auto_save_mode_bits : 0666;
      bool auto_save_elsewhere
        = (auto_saving && !(STRINGP (given_buffer->filename)
                            && STRINGP (given_buffer->auto_save_file_name)
                            && !NILP (Fstring_equal (given_buffer->filename,
                                                     given_buffer->auto_save_file_name))));
      if (NILP (append) && !EQ (mustbenew, Qexcl))
        {
          // Open without truncating: the old contents stay until the new
          // ones are safe.
          out.fd.reset (tolva_open (enc.c_str (), O_WRONLY, 0));
          if (!out.fd && errno == ENOENT)
            {
              out.fd.reset (tolva_open (enc.c_str (), O_WRONLY | O_CREAT | O_TRUNC, mode));
              if (out.fd)
                note_created (&out, out.fd.get (), enc);
            }
          if (out.fd)
            {
              struct stat ost;
              if (sys_fstat (out.fd.get (), &ost) != 0)
                {
                  int e = errno;
                  if (locked)
                    unlock_name (lockname);
                  report_file_errno ("Opening output file", filename, e);
                }
              // An auto-save file elsewhere is the editor's own: it is
              // written in place.
              char *real = (!auto_save_elsewhere && replaceable_p (out.fd.get (), ost)
                            ? realpath (enc.c_str (), nullptr) : nullptr);
              if (real)
                {
                  realname = real;
                  free (real);
                  std::string tmp;
                  int tfd = make_replacement (realname, out.fd.get (), ost, tmp);
                  if (tfd >= 0)
                    {
                      out.target = std::move (out.fd);
                      out.fd.reset (tfd);
                      out.tmpname = tmp;
                    }
                }
              if (out.tmpname.empty () && S_ISREG (ost.st_mode) && ost.st_size > 0)
                {
                  in_place = true;
                  old_size = ost.st_size;
                }
              truncated = true;
            }
        }
      else
        {
          int flags = O_WRONLY;
          if (!NILP (append) && append_offset < 0)
            flags |= O_APPEND;
          truncated = EQ (mustbenew, Qexcl);
          bool made = truncated;
          if (EQ (mustbenew, Qexcl))
            out.fd.reset (tolva_open (enc.c_str (), flags | O_CREAT | O_EXCL, mode));
          else
            {
              out.fd.reset (tolva_open (enc.c_str (), flags, 0));
              if (!out.fd && errno == ENOENT)
                {
                  out.fd.reset (tolva_open (enc.c_str (), flags | O_CREAT, mode));
                  made = true;
                }
            }
          if (out.fd && made)
            note_created (&out, out.fd.get (), enc);
        }
      if (!out.fd)
        {
          int e = errno;
          if (locked)
            unlock_name (lockname);
          report_file_errno ("Opening output file", filename, e);
        }
      // The replacement files that killed runs left in the directory go
      // (making a replacement has done it already).
      if (out.tmpname.empty () && !auto_saving)
        remove_dead_replacements (enc.substr (0, enc.rfind ('/') + 1));
      fd = out.fd.get ();
    }
  if (append_offset >= 0 && lseek (fd, append_offset, SEEK_SET) < 0)
    {
      int e = errno;
      if (locked)
        unlock_name (lockname);
      report_file_errno ("Lseek error", filename, e);
    }

  // Write, sync, take the new status and close; the first failure's errno
  // is kept, and the sequence goes on.
  bool ok = true;
  int save_errno = 0;
  struct stat st;
  bool valid_time = false;
  bool replacing = !out.tmpname.empty ();
  auto fail = [&] (int e) { ok = false; save_errno = e; };
  auto write_out = [&] (int wfd, lisp_value annot)
    {
      ok = true;
      save_errno = 0;
      std::string spool;
      byte_sink sink { wfd, in_place ? &spool : nullptr };
      bool wrote;
      if (STRINGP (start))
        wrote = a_write (sink, start, 0, SCHARS (start), &annot, &coding);
      else if (XFIXNUM (start) == XFIXNUM (end))
        {
          coding.mode |= CODING_MODE_LAST_BLOCK;
          wrote = a_write (sink, Qnil, XFIXNUM (end), 0, &annot, &coding);
        }
      else
        wrote = a_write (sink, Qnil, XFIXNUM (start), XFIXNUM (end) - XFIXNUM (start), &annot,
                         &coding);
      if (!wrote)
        fail (errno);

      // A coding system with state to end (escape sequences back to
      // ASCII) gets a last pass over an empty source, whose bytes go out
      // too: the passes before may have left it in another state.
      if (ok && (coding.common_flags & CODING_REQUIRE_FLUSHING_MASK))
        {
          coding.mode |= CODING_MODE_LAST_BLOCK;
          coding.dst_bytes = 64;
          coding.destination = static_cast<unsigned char *> (xmalloc (coding.dst_bytes));
          encode_coding_object (&coding, empty_unibyte_string, 0, 0, 0, 0, Qnil);
          bool flushed = write_bytes (sink, coding.destination, coding.produced);
          free (coding.destination);
          coding.destination = nullptr;
          if (!flushed)
            fail (errno);
        }
      if (ok && in_place && !overwrite_in_place (wfd, spool, old_size))
        fail (errno);

      if (desc < 0 && (replacing || !auto_saving) && !write_region_inhibit_fsync)
        while (fsync (wfd) != 0)
          {
            if (errno == EINTR)
              continue;
            if (errno != EINVAL)
              fail (errno);
            break;
          }

      if (visiting)
        {
          if (sys_fstat (wfd, &st) == 0)
            valid_time = true;
          else
            fail (errno);
        }
      if (desc < 0)
        {
          eassert (wfd == out.fd.get ());
          if (out.fd.close () != 0)
            fail (errno);
        }
    };

  // The replacement may have to be written again in place.
  lisp_value annotations_kept = replacing ? Fcopy_sequence (annotations) : Qnil;
  write_out (fd, annotations);
  if (replacing)
    {
      if (!ok)
        {
          // Nothing of the failed write reaches the file: it keeps its old
          // contents, and the buffer its old record of them.
          out.release ();
          if (locked)
            unlock_name (lockname);
          report_file_errno ("Write error", filename, save_errno);
        }
      if (rename (out.tmpname.c_str (), realname.c_str ()) == 0)
        {
          out.tmpname.clear ();
          out.target.reset ();
        }
      else
        {
          // The name cannot be replaced (a file mounted there, say):
          // write the target in place after all, as any other file.
          unlink (out.tmpname.c_str ());
          out.tmpname.clear ();
          replacing = false;
          valid_time = false;
          out.fd = std::move (out.target);
          fd = out.fd.get ();
          struct stat tst;
          if (sys_fstat (fd, &tst) != 0)
            {
              int e = errno;
              if (locked)
                unlock_name (lockname);
              report_file_errno ("Opening output file", filename, e);
            }
          in_place = S_ISREG (tst.st_mode) && tst.st_size > 0;
          old_size = tst.st_size;
          setup_write_coding (coding_sym, start, &coding);
          write_out (fd, annotations_kept);
        }
    }
  // A file made here stays only with its contents (OUT removes it
  // otherwise, on the way out).
  if (ok)
    out.created.clear ();

  if (valid_time
      && !(valid_timestamp_file_system && st.st_dev == timestamp_file_system))
    {
      struct stat st1;
      if (stat (enc.c_str (), &st1) == 0 && st.st_dev == st1.st_dev && st.st_ino == st1.st_ino)
        {
          bool use_heuristic = truncated && st.st_size > 0 && st.st_mtim.tv_nsec % 100 != 0;
          if (use_heuristic && st.st_mtim.tv_sec == st1.st_mtim.tv_sec
              && st.st_mtim.tv_nsec == st1.st_mtim.tv_nsec && st.st_size == st1.st_size)
            {
              valid_timestamp_file_system = true;
              timestamp_file_system = st.st_dev;
            }
          else
            {
              st.st_size = st1.st_size;
              st.st_mtim = st1.st_mtim;
            }
        }
    }

  // The buffers the annotation functions made, then back to the caller's
  // state.
  for (lisp_value b = Vwrite_region_annotation_buffers; CONSP (b); b = XCDR (b))
    {
      lisp_value buf = XCAR (b);
      if (BUFFERP (buf) && BUFFER_LIVE_P (XBUFFER (buf)))
        {
          set_buffer_internal (XBUFFER (buf));
          if (function_set_p (Vwrite_region_post_annotation_function))
            call0 (Vwrite_region_post_annotation_function);
        }
    }
  unbind_to (count, Qnil);
  if (locked)
    unlock_name (lockname);

  if (valid_time && BUFFER_LIVE_P (given_buffer))
    {
      given_buffer->modtime = st.st_mtim;
      given_buffer->modtime_size = st.st_size;
    }
  if (!ok)
    report_file_errno ("Write error", filename, save_errno);

  bool auto_save_visited = (auto_saving && STRINGP (given_buffer->filename)
                            && STRINGP (given_buffer->auto_save_file_name)
                            && !NILP (Fstring_equal (given_buffer->filename,
                                                     given_buffer->auto_save_file_name)));
  if (visiting)
    {
      given_buffer->text->save_modiff = BUF_MODIFF (given_buffer);
      given_buffer->save_length = make_fixnum (BUF_Z (given_buffer) - BEG);
      given_buffer->filename = visit_file;
      if (auto_save_visited)
        unlock_name (lockname);
    }
  else if (quietly)
    {
      if (auto_save_visited)
        {
          given_buffer->text->save_modiff = BUF_MODIFF (given_buffer);
          unlock_name (lockname);
        }
      return Qnil;
    }

  if (!auto_saving && !noninteractive_flag)
    message_with_string (append_offset >= 0 ? "Updated %s"
                         : !NILP (append) ? "Added to %s" : "Wrote %s",
                         visit_file, true);
  return Qnil;
}

DEFUN ("write-region", Fwrite_region, Swrite_region, 3, 7,
       "r\nFWrite region to file: \ni\ni\ni\np",
       doc: /* Write current region into specified file.
When called from a program, requires three arguments:
START, END and FILENAME.  START and END are normally buffer positions
specifying the part of the buffer to write.
If START is nil, that means to use the entire buffer contents; END is
ignored.
If START is a string, then output that string to the file
instead of any buffer contents; END is ignored.

Optional fourth argument APPEND if non-nil means
  append to existing file contents (if any).  If it is a number,
  seek to that offset in the file before writing.
Optional fifth argument VISIT, if t or a string, means
  set the last-save-file-modtime of buffer to this file's modtime
  and mark buffer not modified.
If VISIT is t, the buffer is marked as visiting FILENAME.
If VISIT is a string, it is a second file name;
  the output goes to FILENAME, but the buffer is marked as visiting VISIT.
  VISIT is also the file name to lock and unlock for clash detection.
If VISIT is neither t nor nil nor a string, or if Tolva is in batch mode,
  do not display the \"Wrote file\" message.
The optional sixth arg LOCKNAME, if non-nil, specifies the name to
  use for locking and unlocking, overriding FILENAME and VISIT.
The optional seventh arg MUSTBENEW, if non-nil, insists on a check
  for an existing file with the same name.  If MUSTBENEW is `excl',
  that means to get an error if the file already exists; never overwrite.
  If MUSTBENEW is neither nil nor `excl', that means ask for
  confirmation before overwriting, but do go ahead and overwrite the file
  if the user confirms.

An existing file is not cut short before its new contents are written:
when it can be replaced without anything but its contents changing, a
new file is written beside it and renamed over it.  */)
  (lisp_value start, lisp_value end, lisp_value filename, lisp_value append, lisp_value visit,
   lisp_value lockname, lisp_value mustbenew)
{
  return write_region (start, end, filename, append, visit, lockname, mustbenew, -1);
}

DEFUN ("car-less-than-car", Fcar_less_than_car, Scar_less_than_car, 2, 2, 0,
       doc: /* Return t if (car A) is numerically less than (car B).  */)
  (lisp_value a, lisp_value b)
{
  lisp_value ca = Fcar (a), cb = Fcar (b);
  if (FIXNUMP (ca) && FIXNUMP (cb))
    return XFIXNUM (ca) < XFIXNUM (cb) ? Qt : Qnil;
  return (arithcompare (ca, cb) & CMP_LESS) ? Qt : Qnil;
}

// ---- The visited file's modification time ----

DEFUN ("verify-visited-file-modtime", Fverify_visited_file_modtime,
       Sverify_visited_file_modtime, 0, 1, 0,
       doc: /* Return t if last mod time of BUF's visited file matches what BUF records.
This means that the file has not been changed since it was visited or saved.
If BUF is omitted or nil, it defaults to the current buffer.  */)
  (lisp_value buf)
{
  struct buffer *b;
  if (NILP (buf))
    b = current_buffer;
  else
    {
      CHECK_BUFFER (buf);
      b = XBUFFER (buf);
    }
  if (!STRINGP (b->filename) || b->modtime.tv_nsec == -2)
    return Qt;
  lisp_value handler = file_name_handler (b->filename, Qverify_visited_file_modtime);
  if (!NILP (handler))
    return call2 (handler, Qverify_visited_file_modtime, buf);
  lisp_value encoded = encode_file_name (b->filename);
  struct stat st;
  bool found = stat (SSDATA (encoded), &st) == 0;
  struct timespec mtime = file_modtime_or_sentinel (found ? &st : nullptr, errno);
  if (mtime.tv_sec == b->modtime.tv_sec && mtime.tv_nsec == b->modtime.tv_nsec
      && (b->modtime_size < 0 || (found && b->modtime_size == st.st_size)))
    return Qt;
  return Qnil;
}

DEFUN ("visited-file-modtime", Fvisited_file_modtime, Svisited_file_modtime, 0, 0, 0,
       doc: /* Return the current buffer's recorded visited file modification time.
Return 0 if the buffer does not visit a file or the time is unknown, -1
if the visited file did not exist when last read or written; else a Lisp
timestamp.  */)
  (void)
{
  return buffer_visited_file_modtime (current_buffer);
}

DEFUN ("set-visited-file-modtime", Fset_visited_file_modtime, Sset_visited_file_modtime,
       0, 1, 0,
       doc: /* Update buffer's recorded modification time from the visited file's time.
Useful if the buffer was not read from the file normally
or if the file itself has been changed for some known benign reason.
An argument specifies the modification time value to use
\(instead of that of the visited file), in the form of a time value as
in `current-time' or an integer flag as returned by `visited-file-modtime'.  */)
  (lisp_value time_flag)
{
  struct buffer *b = current_buffer;
  if (FIXNUMP (time_flag))
    {
      intmax_t flag = XFIXNUM (time_flag);
      if (flag < -1 || flag > 0)
        args_out_of_range_3 (time_flag, make_fixnum (-1), make_fixnum (0));
      b->modtime = { 0, flag == -1 ? -1 : -2 };
      b->modtime_size = -1;
    }
  else if (!NILP (time_flag))
    {
      b->modtime = lisp_time_argument (time_flag);
      b->modtime_size = -1;
    }
  else
    {
      if (b->base_buffer)
        error ("An indirect buffer does not have a visited file");
      lisp_value filename = Fexpand_file_name (b->filename, Qnil);
      lisp_value handler = file_name_handler (filename, Qset_visited_file_modtime);
      if (!NILP (handler))
        return call2 (handler, Qset_visited_file_modtime, Qnil);
      lisp_value encoded = encode_file_name (filename);
      struct stat st;
      if (stat (SSDATA (encoded), &st) == 0)
        {
          b->modtime = st.st_mtim;
          b->modtime_size = st.st_size;
        }
      else
        file_attribute_errno (filename, errno);
    }
  return Qnil;
}

void
syms_of_fileio_write (void)
{
  DEFSYM (Qexcl, "excl");
  DEFSYM (Qcar_less_than_car, "car-less-than-car");
  DEFSYM (Qformat_annotate_function, "format-annotate-function");
  DEFSYM (Qwrite_region, "write-region");
  DEFSYM (Qwrite_region_annotate_functions, "write-region-annotate-functions");
  DEFSYM (Qverify_visited_file_modtime, "verify-visited-file-modtime");
  DEFSYM (Qset_visited_file_modtime, "set-visited-file-modtime");
  DEFSYM (Qbuffer_file_coding_system, "buffer-file-coding-system");
  DEFSYM (Qfind_operation_coding_system, "find-operation-coding-system");
  DEFSYM (Qutf_8_tolva, "utf-8-tolva");
  DEFSYM (Qlock_file, "lock-file");
  DEFSYM (Qunlock_file, "unlock-file");
  DEFSYM (Qcircular_list, "circular-list");

  staticpro (&Vwrite_region_annotation_buffers);
  Vwrite_region_annotation_buffers = Qnil;
  valid_timestamp_file_system = false;
  auto_saving = false;
  auto_save_mode_bits = 0666;

  defsubr (&Swrite_region);
  defsubr (&Scar_less_than_car);
  defsubr (&Sverify_visited_file_modtime);
  defsubr (&Svisited_file_modtime);
  defsubr (&Sset_visited_file_modtime);
}
