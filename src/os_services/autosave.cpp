// Auto-saving: writing every changed buffer to its auto-save file, the
// list file that tells a later run which auto-save file belongs to which
// visited file, and the primitives that read and set a buffer's
// auto-save state.

#include "os_services/fileio_rw.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/buffer.h"
#include "redisplay_output/messages.h"
#include "coding_systems/coding.h"
#include "command_loop/keyboard.h"
#include "command_loop/minibuf.h"
#include "os_services/fileio.h"
#include "os_services/sysdep_io.h"
#include "portability/unique_fd.h"
#include "portability/tempname.h"

// Set by auto_save_error during one run of `do-auto-save'.
static bool auto_save_error_occurred;

// A buffer whose last auto-save failed (or took too long) waits this long
// before the next try.
constexpr time_t AUTO_SAVE_RETRY_SECONDS = 1200;
// An auto-save slower than this counts as a failure.
constexpr time_t AUTO_SAVE_SLOW_SECONDS = 60;
// Below this saved size a buffer is auto-saved however much it shrank.
constexpr intmax_t SHRINK_CHECK_MIN_SIZE = 5000;

// ---- Writing one buffer ----

struct fresh_file_args
{
  int mode;
  int fd;
};

static int
open_fresh (char *name, void *p)
{
  fresh_file_args *a = static_cast<fresh_file_args *> (p);
  a->fd = tolva_open_noquit (name, O_WRONLY | O_CREAT | O_EXCL, a->mode);
  return a->fd;
}

// Write BYTES to a fresh file beside NAME (created with MODE less the
// umask) and rename it over NAME.  Whatever was at NAME, a link
// included, is replaced and never written through.  0 or an errno.
static int
write_fresh_and_rename (const std::string &name, const char *bytes, ptrdiff_t nbytes, int mode)
{
  size_t slash = name.rfind ('/');
  std::string tmpl = (slash == std::string::npos ? std::string () : name.substr (0, slash + 1))
                     + ".#tolva-autosave-XXXXXX";
  fresh_file_args args { mode, -1 };
  if (try_tempname (tmpl.data (), 0, &args, open_fresh) < 0)
    return errno;
  unique_fd fd (args.fd);
  int err = 0;
  if (tolva_write (fd.get (), bytes, nbytes) != nbytes)
    err = errno ? errno : EIO;
  if (fd.close () != 0 && !err)
    err = errno;
  if (!err && rename (tmpl.c_str (), name.c_str ()) != 0)
    err = errno;
  if (err)
    unlink (tmpl.c_str ());
  return err;
}

// The whole of the current buffer, widened, as the bytes of an auto-save
// file: the editor's own UTF-8 form with Unix line ends.
static lisp_value
auto_save_text (void)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  Fwiden ();
  lisp_value text = Fbuffer_substring_no_properties (make_fixnum (BEG), make_fixnum (Z ()));
  unbind_to (count, Qnil);
  if (!STRING_MULTIBYTE (text))
    return text;
  return code_convert_string_norecord (text, Qutf_8_tolva_unix, true);
}

// Write the current buffer to its auto-save file.
static lisp_value
auto_save_1 (void)
{
  lisp_value name = BVAR (current_buffer, auto_save_file_name);
  lisp_value visited = BVAR (current_buffer, filename);

  // A new auto-save file is as private as the file it stands for.
  int mode = 0666;
  if (STRINGP (visited))
    {
      lisp_value encoded = encode_file_name (visited);
      std::string enc (SSDATA (encoded), SBYTES (encoded));
      struct stat st;
      if (enc.find ('\0') == std::string::npos
          && tolva_fstatat (AT_FDCWD, enc.c_str (), &st, 0) == 0)
        mode = (st.st_mode | 0600) & 0777;
      else
        {
          lisp_value modes = Ffile_modes (visited, Qnil);
          if (FIXNUMP (modes))
            mode = int ((XFIXNUM (modes) | 0600) & 0777);
        }
    }
  auto_save_mode_bits = mode;

  lisp_value visit = NILP (Vauto_save_visited_file_name) ? Qlambda : Qt;
  lisp_value handler = file_name_handler (name, Qwrite_region);
  bool to_visited = STRINGP (visited) && !NILP (Fstring_equal (name, visited));
  if (!NILP (handler))
    {
      lisp_value args[] = { handler, Qwrite_region, Qnil, Qnil, name, Qnil, visit };
      return Ffuncall (7, args);
    }
  if (to_visited && !NILP (Ffboundp (Qwrite_region)))
    return call5 (Qwrite_region, Qnil, Qnil, name, Qnil, visit);

  // Any other name gets a fresh file renamed into place: a link planted
  // at the name must not lead the write to some other file.
  lisp_value expanded = Fexpand_file_name (name, Qnil);
  lisp_value encoded = encode_file_name (expanded);
  std::string target (SSDATA (encoded), SBYTES (encoded));
  if (target.find ('\0') != std::string::npos)
    wrong_type_argument (Qfilenamep, name);
  lisp_value text = auto_save_text ();
  // The text is unibyte and no Lisp runs below, so its data stays put.
  int err = write_fresh_and_rename (target, SSDATA (text), SBYTES (text), mode);
  if (err)
    report_file_errno ("Opening output file", expanded, err);
  return Qnil;
}

// Report a failed auto-save of the current buffer as a warning; the
// buffer is left alone for a while.
static lisp_value
auto_save_error (lisp_value error)
{
  auto_save_error_occurred = true;
  current_buffer->auto_save_failure_time = time (nullptr);
  lisp_value args[] = { build_string ("Auto-saving %s: %s"), BVAR (current_buffer, name),
                        Ferror_message_string (error) };
  lisp_value msg = Fformat (3, args);
  if (!NILP (Ffboundp (Qdisplay_warning)))
    call3 (Qdisplay_warning, Qauto_save, msg, QCerror);
  else
    message3 (msg);
  return Qnil;
}

// ---- The list file ----

static lisp_value
do_auto_save_make_dir (lisp_value dir)
{
  auto_saving_dir_umask = true;
  call2 (Qmake_directory, dir, Qt);
  auto_saving_dir_umask = false;
  return Qnil;
}

static lisp_value
do_auto_save_eh (lisp_value)
{
  auto_saving_dir_umask = false;
  return Qnil;
}

// The list file being written, and the value of `minibuffer-auto-raise'
// to give back when the run ends.
struct auto_save_run
{
  FILE *stream = nullptr;
  bool saved_auto_raise = false;
};

static void
do_auto_save_unwind (void *p)
{
  auto_save_run *run = static_cast<auto_save_run *> (p);
  minibuffer_auto_raise = run->saved_auto_raise;
  auto_saving = false;
  if (run->stream)
    {
      fclose (run->stream);
      run->stream = nullptr;
    }
}

// Whether NAME holds a newline, which would break the list file's pairs
// of lines.
static bool
has_newline (lisp_value name)
{
  return STRINGP (name) && memchr (SDATA (name), '\n', SBYTES (name));
}

// Write BUFFER's two lines to the list file: its visited file (or an
// empty line) and its auto-save file.
static void
write_list_entry (FILE *stream, struct buffer *b)
{
  lisp_value visited = BVAR (b, filename);
  lisp_value autoname = BVAR (b, auto_save_file_name);
  if (has_newline (visited) || has_newline (autoname))
    return;
  if (STRINGP (visited))
    fwrite (SDATA (visited), 1, SBYTES (visited), stream);
  putc ('\n', stream);
  fwrite (SDATA (autoname), 1, SBYTES (autoname), stream);
  putc ('\n', stream);
}

// ---- do-auto-save ----

DEFUN ("do-auto-save", Fdo_auto_save, Sdo_auto_save, 0, 2, "",
       doc: /* Auto-save all buffers that need it.
This auto-saves all buffers that have auto-saving enabled and
were changed since last auto-saved.

Auto-saving writes the buffer into a file
so that your edits are not lost if the computer crashes.
This file is not the file you visited; that changes only when you save.
Normally, run the normal hook `auto-save-hook' before saving.

A non-nil NO-MESSAGE argument means do not print any message if successful.
A non-nil CURRENT-ONLY argument means save only current buffer.  */)
  (lisp_value no_message, lisp_value current_only)
{
  struct buffer *old = current_buffer;
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_current_buffer ();

  if (minibuf_level)
    no_message = Qt;
  lisp_value old_message = NILP (no_message) ? current_message () : Qnil;

  // A pending quit must not stop the saving.
  lisp_value oquit = Vquit_flag;
  Vquit_flag = Qnil;
  safe_run_hooks (Qauto_save_hook);

  auto_save_run run;
  if (STRINGP (Vauto_save_list_file_name))
    {
      lisp_value listfile = Fexpand_file_name (Vauto_save_list_file_name, Qnil);
      if (!NILP (Vrun_hooks))
        {
          lisp_value dir = Ffile_name_directory (listfile);
          if (!NILP (dir) && NILP (Ffile_directory_p (dir)))
            internal_condition_case_1 (do_auto_save_make_dir, dir, Qt, do_auto_save_eh);
        }
      lisp_value encoded = encode_file_name (listfile);
      std::string name (SSDATA (encoded), SBYTES (encoded));
      if (name.find ('\0') == std::string::npos)
        run.stream = fopen (name.c_str (), "we");
    }
  run.saved_auto_raise = minibuffer_auto_raise;
  record_unwind_protect_ptr (do_auto_save_unwind, &run);
  minibuffer_auto_raise = false;
  auto_saving = true;
  auto_save_error_occurred = false;

  bool auto_saved = false;
  // First the buffers whose auto-save files no handler writes, then the
  // rest.
  for (int pass = 0; pass < 2; pass++)
    for (lisp_value tail = Vbuffer_alist; CONSP (tail); tail = XCDR (tail))
      {
        lisp_value buf = XCDR (XCAR (tail));
        if (!BUFFERP (buf))
          continue;
        struct buffer *b = XBUFFER (buf);
        if (!BUFFER_LIVE_P (b))
          continue;
        if (pass == 0 && STRINGP (BVAR (b, auto_save_file_name)) && run.stream)
          write_list_entry (run.stream, b);

        if (!NILP (current_only) && b != old)
          continue;
        // The base buffer saves the text an indirect buffer shares.
        if (b->base_buffer)
          continue;
        lisp_value autoname = BVAR (b, auto_save_file_name);
        if (!STRINGP (autoname) || BUF_SAVE_MODIFF (b) >= BUF_MODIFF (b)
            || b->auto_save_modified >= BUF_MODIFF (b)
            || !FIXNUMP (BVAR (b, save_length)) || XFIXNUM (BVAR (b, save_length)) < 0)
          continue;
        if (pass == 0 && !NILP (file_name_handler (autoname, Qwrite_region)))
          continue;

        time_t before = time (nullptr);
        if (b->auto_save_failure_time > 0
            && before - b->auto_save_failure_time < AUTO_SAVE_RETRY_SECONDS)
          continue;

        set_buffer_internal (b);
        intmax_t saved = XFIXNUM (BVAR (b, save_length));
        if (!auto_save_include_big_deletions && saved > SHRINK_CHECK_MIN_SIZE
            && 4 * (Z () - BEG) < 3 * saved && !NILP (BVAR (b, filename))
            && NILP (no_message))
          {
            // Most of the text went at once: more likely a mistake than
            // an edit worth keeping in place of the last auto-save.
            minibuffer_auto_raise = run.saved_auto_raise;
            message_with_string ("Buffer %s has shrunk a lot; auto save disabled in that "
                                 "buffer until next real save", BVAR (b, name), true);
            minibuffer_auto_raise = false;
            b->save_length = make_fixnum (-1);
            Fsleep_for (make_fixnum (1), Qnil);
            continue;
          }
        if (!auto_saved && NILP (no_message))
          message1 ("Auto-saving...");
        internal_condition_case (auto_save_1, Qt, auto_save_error);
        auto_saved = true;
        b->auto_save_modified = BUF_MODIFF (b);
        b->save_length = make_fixnum (BUF_Z (b) - BEG);
        set_buffer_internal (old);
        time_t after = time (nullptr);
        if (after - before > AUTO_SAVE_SLOW_SECONDS)
          b->auto_save_failure_time = after;
      }

  record_auto_save ();
  if (auto_saved && NILP (no_message))
    {
      if (STRINGP (old_message))
        {
          Fsleep_for (make_fixnum (1), Qnil);
          message3 (old_message);
        }
      else if (!auto_save_error_occurred)
        message1 ("Auto-saving...done");
    }
  Vquit_flag = oquit;
  return unbind_to (count, Qnil);
}

// ---- A buffer's auto-save state ----

DEFUN ("set-buffer-auto-saved", Fset_buffer_auto_saved, Sset_buffer_auto_saved, 0, 0, 0,
       doc: /* Mark current buffer as auto-saved with its current text.
No auto-save file will be written until the buffer changes again.  */)
  (void)
{
  current_buffer->auto_save_modified = MODIFF ();
  current_buffer->save_length = make_fixnum (Z () - BEG);
  current_buffer->auto_save_failure_time = 0;
  return Qnil;
}

DEFUN ("clear-buffer-auto-save-failure", Fclear_buffer_auto_save_failure,
       Sclear_buffer_auto_save_failure, 0, 0, 0,
       doc: /* Clear any record of a recent auto-save failure in the current buffer.  */)
  (void)
{
  current_buffer->auto_save_failure_time = 0;
  return Qnil;
}

DEFUN ("recent-auto-save-p", Frecent_auto_save_p, Srecent_auto_save_p, 0, 0, 0,
       doc: /* Return t if current buffer has been auto-saved recently.
More precisely, if it has been auto-saved since last read from or saved
in the visited file.  If the buffer has no visited file,
then any auto-save counts as "recent".  */)
  (void)
{
  return BUF_SAVE_MODIFF (current_buffer) < current_buffer->auto_save_modified ? Qt : Qnil;
}

DEFUN ("next-read-file-uses-dialog-p", Fnext_read_file_uses_dialog_p,
       Snext_read_file_uses_dialog_p, 0, 0, 0,
       doc: /* Return t if a call to `read-file-name' will use a dialog.
The return value is only relevant for a call to `read-file-name' that happens
before any other event (mouse or keypress) is handled.  */)
  (void)
{
  // Dialogs need a graphical frame, and this build has none.
  return Qnil;
}

// ---- Registration ----

void
syms_of_autosave (void)
{
  DEFSYM (Qauto_save, "auto-save");
  DEFSYM (Qauto_save_hook, "auto-save-hook");
  DEFSYM (QCerror, ":error");
  DEFSYM (Qlambda, "lambda");
  DEFSYM (Qwrite_region, "write-region");
  DEFSYM (Qmake_directory, "make-directory");
  DEFSYM (Qdisplay_warning, "display-warning");
  DEFSYM (Qutf_8_tolva_unix, "utf-8-tolva-unix");
  DEFSYM (Qfilenamep, "filenamep");

  defsubr (&Sdo_auto_save);
  defsubr (&Sset_buffer_auto_saved);
  defsubr (&Sclear_buffer_auto_save_failure);
  defsubr (&Srecent_auto_save_p);
  defsubr (&Snext_read_file_uses_dialog_p);
}
