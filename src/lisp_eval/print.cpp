// The Lisp printer: destinations and output routines, the object printer
// with its explicit stack, labels for shared and circular structure, and
// the printing primitives.

#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <locale.h>

#include <algorithm>

#include "lisp_objects/lisp.h"
#include "portability/dtoastr.h"
#include "lisp_eval/lread.h"
#include "lisp_library/hash_table.h"
#include "characters/character.h"
#include "lisp_eval/print.h"
#include "buffers/buffer.h"
#include "buffers/textprop.h"
#include "lisp_eval/textbuf.h"
#include "lisp_objects/held_bytes.h"
#include "portability/file_ops.h"
#include "lisp_eval/thread.h"
#include "lisp_eval/obarray.h"
#include "characters/charset.h"
#include "lisp_library/fns_string.h"
#include "lisp_library/sqlite.h"
#include "lisp_library/dynlib.h"
#include "lisp_eval/module.h"
#include "lisp_library/treesit.h"
#include "frames_windows/window.h"
#include "faces_fonts/font.h"
#include "terminals/terminal.h"
#include "redisplay_output/messages.h"


// ---- Output ----

// Text bound for a buffer (or a string), in the internal multibyte form.
static struct
{
  char *buffer;
  ptrdiff_t size;       // bytes allocated
  ptrdiff_t pos;        // characters written
  ptrdiff_t pos_byte;   // bytes written
} print_buffer;

constexpr ptrdiff_t PRINT_BUFFER_INITIAL_SIZE = 1000;

// The last character written to standard output.
static int printchar_stdout_last;

bool noninteractive_need_newline;

static inline char *
print_buffer_room (ptrdiff_t n)
{
  if (print_buffer.size - print_buffer.pos_byte < n)
    print_buffer.buffer = static_cast<char *> (
      xpalloc (print_buffer.buffer, &print_buffer.size,
               n - (print_buffer.size - print_buffer.pos_byte), -1, 1));
  return print_buffer.buffer + print_buffer.pos_byte;
}

// Output to t in an interactive run: the echo area, and its log.  PTR
// may be a string's data, which making the echo buffer ready can move:
// the text is copied first.
static void
print_to_echo_area (const char *ptr, ptrdiff_t size, ptrdiff_t size_byte)
{
  textbuf<256> copy;
  copy.append (ptr, size_byte);
  const char *text = reinterpret_cast<const char *> (copy.data ());
  bool multibyte = !NILP (BVAR (current_buffer, enable_multibyte_characters));
  setup_echo_area_for_printing (multibyte);
  insert_1_both (text, size, size_byte, false, false, false);
  message_dolog (text, size_byte, false, multibyte);
}

// Write character CH to PRINTCHARFUN.
void
printchar (unsigned ch, lisp_value printcharfun)
{
  if (NILP (printcharfun) && ch < 0x80)
    {
      *print_buffer_room (1) = ch;
      print_buffer.pos++;
      print_buffer.pos_byte++;
      return;
    }
  if (!NILP (printcharfun) && !EQ (printcharfun, Qt))
    {
      call1 (printcharfun, make_fixnum (ch));
      return;
    }
  unsigned char str[MAX_MULTIBYTE_LENGTH];
  int len = CHAR_STRING (ch, str);
  maybe_quit ();
  if (NILP (printcharfun))
    {
      memcpy (print_buffer_room (len), str, len);
      print_buffer.pos += 1;
      print_buffer.pos_byte += len;
    }
  else if (noninteractive_flag)
    {
      printchar_stdout_last = ch;
      write_stream (str, len, stdout);
      noninteractive_need_newline = true;
    }
  else
    print_to_echo_area (reinterpret_cast<const char *> (str), 1, len);
}

// Write SIZE_BYTE bytes of internal-form text holding SIZE characters.
void
strout (const char *ptr, ptrdiff_t size, ptrdiff_t size_byte, lisp_value printcharfun)
{
  if (NILP (printcharfun))
    {
      memcpy (print_buffer_room (size_byte), ptr, size_byte);
      print_buffer.pos += size;
      print_buffer.pos_byte += size_byte;
    }
  else if (EQ (printcharfun, Qt) && noninteractive_flag)
    {
      write_stream (ptr, size_byte, stdout);
      noninteractive_need_newline = true;
    }
  else if (EQ (printcharfun, Qt))
    print_to_echo_area (ptr, size, size_byte);
  else
    {
      // The text may be a string's data, which a collection triggered by
      // the function could move: walk a copy, on either path.
      textbuf<256> copy;
      copy.append (ptr, size_byte);
      const unsigned char *p = copy.data (), *end = p + size_byte;
      if (size == size_byte)
        for (; p < end; p++)
          printchar (*p, printcharfun);
      else
        while (p < end)
          {
            int len;
            int c = string_char_checked (p, end, &len);
            printchar (c, printcharfun);
            p += len;
          }
    }
}

static inline void
print_ascii (const char *s, ptrdiff_t n, lisp_value printcharfun)
{
  strout (s, n, n, printcharfun);
}

void
print_c_string (const char *string, lisp_value printcharfun)
{
  ptrdiff_t len = strlen (string);
  strout (string, len, len, printcharfun);
}

// STRING with every raw byte written as a backslash and three octal digits;
// STRING itself when it holds none.
static lisp_value
escape_raw_bytes (lisp_value string)
{
  bool multibyte = STRING_MULTIBYTE (string);
  const unsigned char *p = SDATA (string), *end = p + SBYTES (string);
  ptrdiff_t nraw = 0;
  for (const unsigned char *q = p; q < end;)
    {
      int len = 1;
      int c = multibyte ? string_char_checked (q, end, &len) : *q;
      nraw += multibyte ? CHAR_BYTE8_P (c) : c >= 0x80;
      q += len;
    }
  if (!nraw)
    return string;
  textbuf<256> out;
  ptrdiff_t nchars = 0;
  for (const unsigned char *q = p; q < end;)
    {
      int len = 1;
      int c = multibyte ? string_char_checked (q, end, &len) : *q;
      bool raw = multibyte ? CHAR_BYTE8_P (c) : c >= 0x80;
      if (raw)
        {
          int b = multibyte ? CHAR_TO_BYTE8 (c) : c;
          char buf[16];
          snprintf (buf, sizeof buf, "\\%03o", unsigned (b) & 0xFF);
          out.append (buf, 4);
          nchars += 4;
        }
      else
        {
          out.append (q, len);
          nchars++;
        }
      q += len;
    }
  return make_specified_string (out.cdata (), nchars, out.size (), multibyte);
}

// Write STRING's text without quoting.
void
print_string (lisp_value string, lisp_value printcharfun)
{
  if (NILP (printcharfun) || EQ (printcharfun, Qt))
    {
      if (print_escape_nonascii)
        string = escape_raw_bytes (string);
      ptrdiff_t chars;
      if (STRING_MULTIBYTE (string))
        chars = SCHARS (string);
      else if (!print_escape_nonascii)
        {
          // A multibyte target gets the bytes 128-255 as the characters
          // of the same codes.
          ptrdiff_t nbytes = SBYTES (string);
          const unsigned char *p = SDATA (string);
          ptrdiff_t high = 0;
          for (ptrdiff_t i = 0; i < nbytes; i++)
            high += p[i] >= 0x80;
          if (high)
            {
              textbuf<256> out;
              for (ptrdiff_t i = 0; i < nbytes; i++)
                if (p[i] < 0x80)
                  out.push (p[i]);
                else
                  out.commit (CHAR_STRING (p[i], out.tail (2)));
              strout (out.cdata (), nbytes, out.size (), printcharfun);
              return;
            }
          chars = nbytes;
        }
      else
        chars = SBYTES (string);
      strout (SSDATA (string), chars, SBYTES (string), printcharfun);
      return;
    }
  // A function gets one call per character on a copy strout makes.
  strout (SSDATA (string), SCHARS (string), SBYTES (string), printcharfun);
}

// ---- Set-up and tear-down ----

// One active printing primitive.
struct print_context
{
  lisp_value printcharfun;       // resolved: nil = the print buffer
  lisp_value old_printcharfun;   // as the caller passed it
  specpdl_ref count;
  bool collect_only;             // the caller takes the text from the print buffer
  lisp_value target;             // the buffer that text collected for it goes to
  // For a marker destination: point before the print and where the
  // insertion started; -1 otherwise.
  ptrdiff_t old_point, old_point_byte, start_point, start_point_byte;
};

static void
print_free_buffer (void)
{
  xfree (print_buffer.buffer);
  print_buffer.buffer = nullptr;
  print_buffer.size = 0;
}

// Put back the pending text of an outer print into the print buffer.
static void
print_restore_pending (lisp_value saved)
{
  ptrdiff_t nbytes = SBYTES (saved);
  print_buffer.pos_byte = 0;
  memcpy (print_buffer_room (nbytes), SDATA (saved), nbytes);
  print_buffer.pos = SCHARS (saved);
  print_buffer.pos_byte = nbytes;
}

// Prepare to print to PRINTCHARFUN; TO_BUFFER collects the text in the
// print buffer for the caller instead.
static void
print_prepare (print_context *pc, lisp_value printcharfun, bool to_buffer)
{
  pc->count = SPECPDL_INDEX ();
  pc->old_printcharfun = printcharfun;
  pc->collect_only = to_buffer;
  pc->old_point = pc->old_point_byte = pc->start_point = pc->start_point_byte = -1;
  if (current_buffer)
    {
      record_unwind_current_buffer ();
      specbind (Qprint__unreadable_callback_buffer, Fcurrent_buffer ());
    }
  if (NILP (printcharfun))
    printcharfun = Qt;
  if (to_buffer)
    printcharfun = Qnil;
  if (BUFFERP (printcharfun))
    {
      if (XBUFFER (printcharfun) != current_buffer)
        Fset_buffer (printcharfun);
      printcharfun = Qnil;
    }
  else if (MARKERP (printcharfun))
    {
      lisp_marker *m = XMARKER (printcharfun);
      if (!m->buffer)
        error ("Marker does not point anywhere");
      if (m->buffer != current_buffer)
        set_buffer_internal (m->buffer);
      ptrdiff_t pos = marker_position (printcharfun);
      if (pos < BEGV () || pos > ZV ())
        signal_error ("Marker is outside the accessible part of the buffer", printcharfun);
      pc->old_point = PT ();
      pc->old_point_byte = PT_BYTE ();
      temp_set_point_both (current_buffer, pos, marker_byte_position (printcharfun));
      pc->start_point = PT ();
      pc->start_point_byte = PT_BYTE ();
      printcharfun = Qnil;
    }
  if (NILP (printcharfun))
    {
      // Text bound for a unibyte buffer shows non-ASCII characters as
      // escapes; in multibyte text, raw bytes of unibyte strings are.
      bool multibyte = to_buffer || !current_buffer || BUF_MULTIBYTE_P (current_buffer);
      if (!multibyte && !print_escape_multibyte)
        specbind (Qprint_escape_multibyte, Qt);
      if (multibyte && !print_escape_nonascii)
        specbind (Qprint_escape_nonascii, Qt);
      if (print_buffer.buffer)
        record_unwind_protect (print_restore_pending,
                               make_specified_string (print_buffer.buffer, print_buffer.pos,
                                                      print_buffer.pos_byte, true));
      else
        {
          print_buffer.size = PRINT_BUFFER_INITIAL_SIZE;
          print_buffer.buffer = static_cast<char *> (xmalloc (print_buffer.size));
          record_unwind_protect_void (print_free_buffer);
        }
      print_buffer.pos = 0;
      print_buffer.pos_byte = 0;
    }
  pc->printcharfun = printcharfun;
  pc->target = NILP (printcharfun) && current_buffer ? Fcurrent_buffer () : Qnil;
}

// Insert the collected text at point of the current buffer.
static void
print_insert_collected (void)
{
  ptrdiff_t chars = print_buffer.pos, bytes = print_buffer.pos_byte;
  if (chars == 0)
    return;
  // The insertion runs change hooks, which may print and so move the
  // print buffer: insert from a copy.
  bool to_unibyte = chars != bytes && !BUF_MULTIBYTE_P (current_buffer);
  unsigned char *temp = static_cast<unsigned char *> (xmalloc (to_unibyte ? chars : bytes));
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect_ptr (xfree, temp);
  if (to_unibyte)
    {
      // Each character becomes one byte in a unibyte buffer.
      copy_text (reinterpret_cast<unsigned char *> (print_buffer.buffer), temp, bytes, true,
                 false);
      bytes = chars;
    }
  else
    memcpy (temp, print_buffer.buffer, bytes);
  insert_1_both (reinterpret_cast<char *> (temp), chars, bytes, false, true, false);
  unbind_to (count, Qnil);
  signal_after_change (PT () - chars, 0, chars);
}

static void
print_finish (print_context *pc)
{
  if (NILP (pc->printcharfun) && !pc->collect_only && BUFFERP (pc->target)
      && BUFFER_LIVE_P (XBUFFER (pc->target)))
    {
      // Code run by the printer may have left another buffer current (by
      // killing the target, for one): the text goes to the target only,
      // and is dropped when that buffer is gone.
      if (XBUFFER (pc->target) != current_buffer)
        set_buffer_internal (XBUFFER (pc->target));
      print_insert_collected ();
      if (MARKERP (pc->old_printcharfun))
        set_marker_both (pc->old_printcharfun, Qnil, PT (), PT_BYTE ());
      if (pc->old_point >= 0)
        {
          // Point moves with the text when it was at or after the marker.
          ptrdiff_t delta = pc->old_point >= pc->start_point ? PT () - pc->start_point : 0;
          ptrdiff_t delta_byte
            = pc->old_point >= pc->start_point ? PT_BYTE () - pc->start_point_byte : 0;
          ptrdiff_t pt = pc->old_point + delta, pt_byte = pc->old_point_byte + delta_byte;
          // Code run by the printer may have changed the text meanwhile:
          // point must stay a character position of the accessible part.
          if (pt < BEGV () || pt > ZV () || pt_byte != CHAR_TO_BYTE (pt))
            {
              pt = std::clamp (pt, BEGV (), ZV ());
              pt_byte = CHAR_TO_BYTE (pt);
            }
          temp_set_point_both (current_buffer, pt, pt_byte);
        }
    }
  unbind_to (pc->count, Qnil);
}

// The mapping from OVERRIDES keys to printer variables, built at first use:
// a list of (KEY VARIABLE DEFAULT).
static lisp_value Vprint_variable_mapping;

static void
print_create_variable_mapping (void)
{
  struct
  {
    const char *key;
    lisp_value var;
    lisp_value dflt;
  } const table[] = {
    { "length", Qprint_length, Qnil },
    { "level", Qprint_level, Qnil },
    { "circle", Qprint_circle, Qnil },
    { "quoted", Qprint_quoted, Qt },
    { "escape-newlines", Qprint_escape_newlines, Qnil },
    { "escape-control-characters", Qprint_escape_control_characters, Qnil },
    { "escape-nonascii", Qprint_escape_nonascii, Qnil },
    { "escape-multibyte", Qprint_escape_multibyte, Qnil },
    { "charset-text-property", Qprint_charset_text_property, Qnil },
    { "unreadeable-function", Qprint_unreadable_function, Qnil },
    { "gensym", Qprint_gensym, Qnil },
    { "continuous-numbering", Qprint_continuous_numbering, Qnil },
    { "number-table", Qprint_number_table, Qnil },
    { "float-format", Qfloat_output_format, Qnil },
    { "integers-as-characters", Qprint_integers_as_characters, Qnil },
  };
  lisp_value list = Qnil;
  for (ptrdiff_t i = std::size (table) - 1; i >= 0; i--)
    list = Fcons (list3 (intern (table[i].key), table[i].var, table[i].dflt), list);
  Vprint_variable_mapping = list;
}

static void
print_bind_all_defaults (void)
{
  for (lisp_value tail = Vprint_variable_mapping; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      specbind (XCAR (XCDR (entry)), XCAR (XCDR (XCDR (entry))));
    }
}

// Signal that OVERRIDES is malformed: the error's data is the bare symbol
// `consp', not a list holding it, which callers match on.
[[noreturn]] static void
overrides_malformed ()
{
  xsignal (Qwrong_type_argument, Qconsp);
}

// Bind the printer variables that OVERRIDES names.
static void
print_bind_overrides (lisp_value overrides)
{
  if (NILP (Vprint_variable_mapping))
    print_create_variable_mapping ();
  if (EQ (overrides, Qt))
    {
      print_bind_all_defaults ();
      return;
    }
  if (!CONSP (overrides))
    overrides_malformed ();
  lisp_value tortoise = overrides;
  ptrdiff_t steps = 0;
  lisp_value tail = overrides;
  for (; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value setting = XCAR (tail);
      if (EQ (setting, Qt))
        print_bind_all_defaults ();
      else if (!CONSP (setting))
        overrides_malformed ();
      else
        {
          lisp_value key = XCAR (setting), value = XCDR (setting);
          lisp_value entry = Qnil;
          for (lisp_value m = Vprint_variable_mapping; CONSP (m); m = XCDR (m))
            if (EQ (XCAR (XCAR (m)), key))
              {
                entry = XCAR (m);
                break;
              }
          if (NILP (entry))
            xsignal2 (Qwrong_type_argument, Qsymbolp, Qnil);
          specbind (XCAR (XCDR (entry)), value);
        }
      if (++steps % 2 == 0)
        {
          tortoise = XCDR (tortoise);
          if (BASE_EQ (tortoise, XCDR (tail)))
            overrides_malformed ();
        }
    }
  if (!NILP (tail))
    overrides_malformed ();
}

// ---- Numbers as text ----

// The "C" locale, so that number text never depends on the process locale.
static locale_t c_numeric_locale;

// Makes the "C" locale current for this thread while it lives.
struct c_locale_scope
{
  locale_t saved;
  c_locale_scope ()
  {
    if (!c_numeric_locale)
      c_numeric_locale = newlocale (LC_ALL_MASK, "C", locale_t (0));
    saved = uselocale (c_numeric_locale);
  }
  ~c_locale_scope () { uselocale (saved); }
};

// Whether float-output-format is "%." [precision] {e,f,g}; set *PRECISION
// (-1 when absent).
static bool
valid_float_format (lisp_value format, int *precision)
{
  if (!STRINGP (format))
    return false;
  const char *cp = SSDATA (format);
  ptrdiff_t len = SBYTES (format);
  if (len < 3 || cp[0] != '%' || cp[1] != '.')
    return false;
  cp += 2;
  int width = -1;
  if ('0' <= *cp && *cp <= '9')
    {
      width = 0;
      do
        {
          width = width * 10 + (*cp++ - '0');
          if (width > 15)
            return false;
        }
      while ('0' <= *cp && *cp <= '9');
    }
  if ((*cp != 'e' && *cp != 'f' && *cp != 'g') || cp[1])
    return false;
  if (width == 0 && *cp != 'f')
    return false;
  if (SSDATA (format) + len != cp + 1)
    return false;
  *precision = width;
  return true;
}

int
float_to_string (char *buf, double data)
{
  if (std::isinf (data))
    {
      const char *text = data < 0 ? "-1.0e+INF" : "1.0e+INF";
      strcpy (buf, text);
      return strlen (text);
    }
  if (std::isnan (data))
    {
      uint64_t bits;
      memcpy (&bits, &data, sizeof bits);
      uint64_t payload = bits & ((UINT64_C (1) << 51) - 1);
      return sprintf (buf, "%s%" PRIu64 ".0e+NaN", bits >> 63 ? "-" : "", payload);
    }

  int len;
  int precision;
  if (valid_float_format (Vfloat_output_format, &precision))
    {
      c_locale_scope c_locale;
      len = snprintf (buf, FLOAT_TO_STRING_BUFSIZE, SSDATA (Vfloat_output_format), data);
      if (precision == 0)
        return len;
    }
  else
    len = dtoastr (buf, FLOAT_TO_STRING_BUFSIZE - 2, 0, 0, data);

  // Make the text look like a float.
  int i = 0;
  while (i < len && (('0' <= buf[i] && buf[i] <= '9') || buf[i] == '-'))
    i++;
  if (i == len)
    {
      buf[len++] = '.';
      buf[len++] = '0';
      buf[len] = 0;
    }
  else if (buf[i] == '.' && i + 1 == len)
    {
      buf[len++] = '0';
      buf[len] = 0;
    }
  return len;
}

// Decimal text of N at the end of BUF[0..size); returns its start.
static char *
fixnum_text (intmax_t n, char *end)
{
  uintmax_t u = n < 0 ? -uintmax_t (n) : uintmax_t (n);
  char *p = end;
  do
    *--p = '0' + u % 10;
  while ((u /= 10));
  if (n < 0)
    *--p = '-';
  return p;
}

// ---- Label tables ----

// Objects that can be labelled when print-circle is on.
static bool
print_circle_candidate_p (lisp_value obj)
{
  if (CONSP (obj) || STRINGP (obj))
    return true;
  if (BARE_SYMBOL_P (obj) || SYMBOL_WITH_POS_P (obj))
    {
      if (NILP (Vprint_gensym))
        return false;
      if (SYMBOL_WITH_POS_P (obj) && !symbols_with_pos_enabled)
        return false;
      return XSYMBOL (obj)->interned == SYMBOL_UNINTERNED;
    }
  if (!VECTORLIKEP (obj))
    return false;
  switch (PSEUDOVECTOR_TYPE (XVECTORLIKE (obj)))
    {
    case PVEC_NORMAL_VECTOR:
    case PVEC_CLOSURE:
    case PVEC_CHAR_TABLE:
    case PVEC_SUB_CHAR_TABLE:
    case PVEC_HASH_TABLE:
    case PVEC_FONT:
    case PVEC_RECORD:
      return true;
    default:
      return false;
    }
}

// The label state of OBJ in print-number-table, or Qunbound.
static lisp_value
label_get (lisp_value obj)
{
  if (!HASH_TABLE_P (Vprint_number_table))
    return Qunbound;
  hash_table *h = XHASH_TABLE (Vprint_number_table);
  ptrdiff_t i = hash_lookup (h, obj);
  return i < 0 ? Qunbound : HASH_VALUE (h, i);
}

static void
label_put (lisp_value obj, lisp_value value)
{
  if (!HASH_TABLE_P (Vprint_number_table))
    return;
  hash_table *h = XHASH_TABLE (Vprint_number_table);
  uint32_t hash;
  ptrdiff_t i = hash_lookup_get_hash (h, obj, &hash);
  if (i >= 0)
    set_hash_value_slot (h, i, value);
  else
    hash_put (h, obj, value, hash);
}

// Whether print-circle is on and the list tail TAIL has an entry in the
// label table: printed after " . ", so that its label shows, never hidden
// inside a list's text or a quote form's shorthand.
static bool
labelled_tail_p (lisp_value tail)
{
  if (NILP (Vprint_circle))
    return false;
  lisp_value num = label_get (tail);
  return !BASE_EQ (num, Qunbound) && !EQ (num, Qt);
}

// Remove from print-number-table the objects met only once.
static void
label_remove_seen_once (void)
{
  hash_table *h = XHASH_TABLE (Vprint_number_table);
  for (ptrdiff_t i = 0; i < HASH_TABLE_SIZE (h); i++)
    {
      lisp_value key = HASH_KEY (h, i);
      if (!hash_unused_entry_key_p (key) && EQ (HASH_VALUE (h, i), Qt))
        hash_remove_from_table (h, key);
    }
}

// The last label handed out.
static intmax_t print_number_index;

// A heap stack of ENTRY kept from one print to the next, so that deep
// structures need no native recursion and no allocation per print.
template <typename Entry>
struct work_stack
{
  Entry *stack;
  ptrdiff_t size;
  ptrdiff_t sp;

  void push (const Entry &e)
  {
    if (sp >= size)
      stack = static_cast<Entry *> (xpalloc (stack, &size, 1, -1, sizeof *stack));
    stack[sp++] = e;
  }

  // Cuts the stack back to its depth at entry on every way out, a
  // non-local exit included.
  struct guard
  {
    work_stack &ws;
    ptrdiff_t base;
    explicit guard (work_stack &w) : ws (w), base (w.sp) {}
    ~guard () { ws.sp = base; }
  };
};

// The pre-pass's explicit stack: runs of values, or single values.
struct ppstack_entry
{
  lisp_value owner;          // keeps the run's storage alive
  const lisp_value *next;    // next value of a run
  ptrdiff_t n;               // values left in the run; 0 for a single value
  lisp_value value;          // the single value
};

static work_stack<ppstack_entry> ppstack;

static void
push_run_plist (interval *i, void *)
{
  if (!NILP (i->plist))
    ppstack.push ({ Qnil, nullptr, 0, i->plist });
}

// Enter OBJ and everything reachable from it in print-number-table.
static void
print_preprocess (lisp_value obj)
{
  if (!HASH_TABLE_P (Vprint_number_table))
    Vprint_number_table = make_hash_table (&hashtest_eq, 0, Weak_None, false);
  work_stack<ppstack_entry>::guard guard (ppstack);
  const ptrdiff_t base_sp = ppstack.sp;
  for (;;)
    {
      if (print_circle_candidate_p (obj))
        {
          lisp_value num = label_get (obj);
          if (!BASE_EQ (num, Qunbound))
            {
              if (SYMBOLP (num))
                {
                  print_number_index++;
                  label_put (obj, make_fixnum (-print_number_index));
                }
            }
          else if (!NILP (Vprint_continuous_numbering) && SYMBOLP (obj))
            {
              print_number_index++;
              label_put (obj, make_fixnum (-print_number_index));
            }
          else
            {
              label_put (obj, Qt);
              if (CONSP (obj))
                {
                  if (!NILP (XCDR (obj)))
                    ppstack.push ({ Qnil, nullptr, 0, XCDR (obj) });
                  obj = XCAR (obj);
                  continue;
                }
              if (VECTORLIKEP (obj))
                {
                  pvec_type type = PSEUDOVECTOR_TYPE (XVECTORLIKE (obj));
                  ptrdiff_t start = type == PVEC_SUB_CHAR_TABLE ? 1 : 0;
                  if (type == PVEC_HASH_TABLE)
                    {
                      // Vacant entries hold a key that is no candidate.
                      hash_table *h = XHASH_TABLE (obj);
                      if (h->count)
                        ppstack.push ({ obj, h->entry_pairs, 2 * HASH_TABLE_SIZE (h), Qnil });
                    }
                  else if (ASIZE (obj) > start)
                    ppstack.push ({ obj, aref_addr (obj, start), ASIZE (obj) - start, Qnil });
                }
              else if (STRINGP (obj) && string_intervals (obj))
                {
                  // The runs' property lists come next, in the tree's own
                  // order: push them, then turn the pushed stretch round.
                  ptrdiff_t first = ppstack.sp;
                  traverse_intervals_noorder (string_intervals (obj), push_run_plist, nullptr);
                  std::reverse (ppstack.stack + first, ppstack.stack + ppstack.sp);
                }
            }
        }

      // The next value to visit.
      if (ppstack.sp == base_sp)
        return;
      ppstack_entry *e = &ppstack.stack[ppstack.sp - 1];
      if (e->n == 0)
        {
          obj = e->value;
          ppstack.sp--;
        }
      else
        {
          obj = *e->next++;
          if (--e->n == 0)
            ppstack.sp--;
        }
    }
}

// ---- The object printer ----

constexpr int PRINT_CIRCLE = 200;   // nesting depth taken as a cycle without print-circle

static int print_depth;
static lisp_value being_printed[PRINT_CIRCLE];

// Quote and function forms in shorthand among the objects being printed.
static int print_quote_depth;

// Positive while printing inside a backquote form.
static intmax_t new_backquote_output;

enum prstack_type
{
  PE_list,          // a list whose elements are being printed
  PE_close_paren,   // ")" after a dotted tail
  PE_vector,        // slots of a vector-like object
  PE_backquote,     // restores new_backquote_output after a backquote form
  PE_quote,         // ends a quote or function form in shorthand
  PE_hash,          // keys and values of a hash table
};

struct prstack_entry
{
  prstack_type type;
  union
  {
    struct
    {
      lisp_value last;       // cons whose car was printed last
      intmax_t maxlen;       // elements still allowed
      lisp_value tortoise;   // for cycle detection
      intmax_t n;            // countdown to the tortoise's next move
      intmax_t m;            // its period
      intmax_t tortoise_idx;
    } list;
    struct
    {
      lisp_value obj;
      lisp_value owner;       // keeps a temporary slot vector alive
      ptrdiff_t idx;          // next slot
      ptrdiff_t start;        // first slot printed
      ptrdiff_t end;          // one past the last slot printed
      const char *close;      // closing text
      bool truncated;
      bool space_first;       // a space before the first slot too
    } vector;
    struct
    {
      lisp_value obj;
      ptrdiff_t nobjs;     // keys and values to print
      ptrdiff_t idx;       // next key or value slot
      ptrdiff_t printed;   // keys and values printed so far
      bool truncated;
    } hash;
    struct
    {
      intmax_t delta;
    } backquote;
  } u;
};

static work_stack<prstack_entry> prstack;

void
mark_print (void)
{
  for (ptrdiff_t i = 0; i < prstack.sp; i++)
    {
      prstack_entry *e = &prstack.stack[i];
      if (e->type == PE_list)
        {
          mark_object (e->u.list.last);
          mark_object (e->u.list.tortoise);
        }
      else if (e->type == PE_vector)
        {
          mark_object (e->u.vector.obj);
          mark_object (e->u.vector.owner);
        }
      else if (e->type == PE_hash)
        mark_object (e->u.hash.obj);
    }
  for (ptrdiff_t i = 0; i < ppstack.sp; i++)
    {
      mark_object (ppstack.stack[i].owner);
      mark_object (ppstack.stack[i].value);
    }
}

// Write OPEN and push an entry that prints slots START..START+COUNT of OBJ
// (of OWNER's storage when OBJ is not itself a vector) and then CLOSE.
static void
print_stack_push_vector (const char *open, const char *close, lisp_value obj, lisp_value owner,
                         ptrdiff_t start, ptrdiff_t count, bool space_first,
                         lisp_value printcharfun)
{
  print_c_string (open, printcharfun);
  ptrdiff_t n = count;
  bool truncated = false;
  if (FIXNATP (Vprint_length) && XFIXNAT (Vprint_length) < n)
    {
      n = XFIXNAT (Vprint_length);
      truncated = true;
    }
  prstack_entry e;
  e.type = PE_vector;
  e.u.vector = { obj, owner, start, start, start + n, close, truncated, space_first };
  prstack.push (e);
}

// Write C as an octal escape; NEXT is the byte after it (-1 for none).
static void
octal_escape (int c, int next, lisp_value printcharfun)
{
  char buf[5];
  int len;
  if (c >= 64 || ('0' <= next && next <= '7'))
    len = snprintf (buf, sizeof buf, "\\%03o", c);
  else
    len = snprintf (buf, sizeof buf, c < 8 ? "\\%o" : "\\%02o", c);
  print_ascii (buf, len, printcharfun);
}

static inline bool
digit_value_hex_p (int c)
{
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

static inline bool
c_iscntrl (int c)
{
  return (0 <= c && c < 32) || c == 127;
}

// Write STRING with the escapes that make it read back (the escape flag).
static void
print_string_escaped (lisp_value string, lisp_value printcharfun)
{
  // A function destination can run a collection that moves the data.
  held_bytes text (string);
  bool multibyte = text.multibyte ();
  ptrdiff_t nbytes = text.size ();
  const unsigned char *data = text.data (), *end = data + nbytes;

  printchar ('"', printcharfun);
  // A run of characters written as they are.
  ptrdiff_t run_start = 0, run_chars = 0;
  auto flush = [&] (ptrdiff_t upto) {
    if (upto > run_start)
      strout (reinterpret_cast<const char *> (data) + run_start, run_chars, upto - run_start,
              printcharfun);
    run_chars = 0;
  };
  bool need_nonhex = false;
  for (ptrdiff_t i = 0; i < nbytes;)
    {
      int len = 1;
      int c = multibyte ? string_char_checked (data + i, end, &len) : data[i];
      int next = i + len < nbytes ? data[i + len] : -1;
      bool plain = false;
      if (multibyte ? CHAR_BYTE8_P (c) : (c >= 0x80 && print_escape_nonascii))
        {
          flush (i);
          octal_escape (multibyte ? CHAR_TO_BYTE8 (c) : c, next, printcharfun);
          need_nonhex = false;
        }
      else if (multibyte && !ASCII_CHAR_P (c) && print_escape_multibyte)
        {
          flush (i);
          char buf[16];
          print_ascii (buf, snprintf (buf, sizeof buf, "\\x%04x", unsigned (c)), printcharfun);
          need_nonhex = true;
        }
      else
        {
          if (need_nonhex && digit_value_hex_p (c))
            {
              flush (i);
              print_ascii ("\\ ", 2, printcharfun);
            }
          need_nonhex = false;
          if ((c == '\n' || c == '\f') && print_escape_newlines)
            {
              flush (i);
              print_ascii (c == '\n' ? "\\n" : "\\f", 2, printcharfun);
            }
          else if (c == '"' || c == '\\')
            {
              flush (i);
              printchar ('\\', printcharfun);
              printchar (c, printcharfun);
            }
          else if (print_escape_control_characters && c_iscntrl (c))
            {
              flush (i);
              octal_escape (c, next, printcharfun);
            }
          else if (!multibyte && c >= 0x80)
            {
              flush (i);
              printchar (BYTE8_TO_CHAR (c), printcharfun);
            }
          else
            plain = true;
        }
      if (plain)
        {
          if (run_chars == 0)
            run_start = i;
          run_chars++;
        }
      i += len;
      if (!plain)
        run_start = i;
    }
  flush (nbytes);
  printchar ('"', printcharfun);
}

// Whether a symbol named NAME (NBYTES bytes) could read as a number.
static bool
confusing_symbol_name_p (const unsigned char *p, ptrdiff_t nbytes)
{
  if (nbytes == 0)
    return false;
  if (p[0] == '?' || p[0] == '.')
    return true;
  const unsigned char *q = p + (p[0] == '-' || p[0] == '+');
  if (!(q < p + nbytes && (('0' <= *q && *q <= '9') || *q == '.')))
    return false;
  textbuf<64> text;
  text.append (p, nbytes);
  ptrdiff_t len;
  return !NILP (string_to_number (text.c_str (), 10, &len)) && len == nbytes;
}

// Characters that a backslash must protect in a symbol's name.
static constexpr struct symbol_escape_table
{
  bool escape[161];
  constexpr symbol_escape_table () : escape ()
  {
    for (int c = 0; c < 33; c++)
      escape[c] = true;
    for (const char *p = "\"#'(),;[\\]`"; *p; p++)
      escape[static_cast<unsigned char> (*p)] = true;
    escape[160] = true;
  }
} symbol_escape;

static inline bool
symbol_char_needs_escape (int c)
{
  return c <= 160 && symbol_escape.escape[c];
}

static void
print_symbol (lisp_value obj, bool escapeflag, lisp_value printcharfun)
{
  lisp_symbol *sym = XSYMBOL (obj);
  lisp_value name = sym->name;
  ptrdiff_t nbytes = SBYTES (name);
  bool multibyte = STRING_MULTIBYTE (name);

  if (!NILP (Vprint_gensym) && sym->interned != SYMBOL_INTERNED_IN_INITIAL_OBARRAY)
    print_ascii ("#:", 2, printcharfun);
  else if (nbytes == 0)
    {
      print_ascii ("##", 2, printcharfun);
      return;
    }

  // A function destination can run a collection that moves the name.
  held_bytes held (name);
  const unsigned char *p = held.data (), *end = p + nbytes;
  const char *text = held.c_str ();
  if (!escapeflag)
    {
      strout (text, SCHARS (name), nbytes, printcharfun);
      return;
    }
  bool confusing = confusing_symbol_name_p (p, nbytes);
  ptrdiff_t run_start = 0, run_chars = 0;
  for (ptrdiff_t i = 0; i < nbytes;)
    {
      int len = 1;
      int c = multibyte ? string_char_checked (p + i, end, &len) : p[i];
      if (symbol_char_needs_escape (c) || (confusing && i == 0))
        {
          if (run_chars)
            strout (text + run_start, run_chars, i - run_start, printcharfun);
          printchar ('\\', printcharfun);
          run_start = i;
          run_chars = 0;
        }
      if (!multibyte && c >= 0x80)
        {
          // A unibyte name's high bytes are raw bytes.
          if (run_chars)
            strout (text + run_start, run_chars, i - run_start, printcharfun);
          printchar (BYTE8_TO_CHAR (c), printcharfun);
          run_chars = 0;
          run_start = i + 1;
          i++;
          continue;
        }
      run_chars++;
      i += len;
    }
  if (run_chars)
    strout (text + run_start, run_chars, nbytes - run_start, printcharfun);
}

static void print_object (lisp_value obj, lisp_value printcharfun, bool escapeflag);

// Print the "#<" form of OBJ, an object without read syntax.
static void
print_vectorlike_unreadable (lisp_value obj, bool escapeflag, lisp_value printcharfun)
{
  if (!NILP (Vprint_unreadable_function)
      && (!SYMBOLP (Vprint_unreadable_function)
          || !NILP (XSYMBOL (Vprint_unreadable_function)->function)))
    {
      specpdl_ref count = SPECPDL_INDEX ();
      lisp_value func = Vprint_unreadable_function;
      specbind (Qprint_unreadable_function, Qnil);
      // The function runs in the buffer that was current when the print
      // began, not in a destination buffer.
      lisp_value callback_buffer = Vprint__unreadable_callback_buffer;
      if (BUFFERP (callback_buffer) && BUFFER_LIVE_P (XBUFFER (callback_buffer))
          && XBUFFER (callback_buffer) != current_buffer)
        {
          record_unwind_current_buffer ();
          set_buffer_internal (XBUFFER (callback_buffer));
        }
      lisp_value result = call2 (func, obj, escapeflag ? Qt : Qnil);
      unbind_to (count, Qnil);
      if (!NILP (result))
        {
          if (STRINGP (result))
            print_string (result, printcharfun);
          return;
        }
    }

  char buf[128];
  auto hex = [&] (const void *p) {
    snprintf (buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t> (p));
    return buf;
  };
  pvec_type type = PSEUDOVECTOR_TYPE (XVECTORLIKE (obj));
  switch (type)
    {
    case PVEC_MARKER:
      {
        lisp_marker *m = XPSEUDO<lisp_marker, PVEC_MARKER> (obj);
        print_c_string ("#<marker ", printcharfun);
        if (m->insertion_type)
          print_c_string ("(moves after insertion) ", printcharfun);
        if (!m->buffer)
          print_c_string ("in no buffer", printcharfun);
        else
          {
            snprintf (buf, sizeof buf, "at %td in ", m->charpos);
            print_c_string (buf, printcharfun);
            print_string (call1 (Qbuffer_name, make_lisp_vectorlike (m->buffer)), printcharfun);
          }
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_OVERLAY:
      {
        lisp_overlay *o = XPSEUDO<lisp_overlay, PVEC_OVERLAY> (obj);
        print_c_string ("#<overlay ", printcharfun);
        if (!o->buffer)
          print_c_string ("in no buffer", printcharfun);
        else
          {
            print_c_string ("from ", printcharfun);
            print (call1 (Qoverlay_start, obj), printcharfun, false);
            print_c_string (" to ", printcharfun);
            print (call1 (Qoverlay_end, obj), printcharfun, false);
            print_c_string (" in ", printcharfun);
            print_string (call1 (Qbuffer_name, make_lisp_vectorlike (o->buffer)), printcharfun);
          }
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_SQLITE: print_c_string (sqlite_description (obj).c_str (), printcharfun); return;

    case PVEC_FINALIZER:
      print_c_string ("#<finalizer", printcharfun);
      if (NILP (XPSEUDO<lisp_finalizer, PVEC_FINALIZER> (obj)->function))
        print_c_string (" used", printcharfun);
      printchar ('>', printcharfun);
      return;

    case PVEC_SYMBOL_WITH_POS:
      {
        lisp_symbol_with_pos *sp = XSYMBOL_WITH_POS (obj);
        if (print_symbols_bare)
          {
            print_symbol (sp->sym, escapeflag, printcharfun);
            return;
          }
        print_c_string ("#<symbol ", printcharfun);
        if (BARE_SYMBOL_P (sp->sym))
          print_symbol (sp->sym, escapeflag, printcharfun);
        else
          print_c_string ("NOT A SYMBOL!!", printcharfun);
        if (FIXNUMP (sp->pos))
          {
            print_c_string (" at ", printcharfun);
            char num[32];
            num[31] = 0;
            print_c_string (fixnum_text (XFIXNUM (sp->pos), num + 31), printcharfun);
          }
        else
          print_c_string (" NOT A POSITION!!", printcharfun);
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_MISC_PTR:
      print_c_string ("#<ptr ", printcharfun);
      print_c_string (hex (XPSEUDO<lisp_misc_ptr, PVEC_MISC_PTR> (obj)->pointer),
                      printcharfun);
      printchar ('>', printcharfun);
      return;

    case PVEC_USER_PTR:
      {
        lisp_user_ptr *u = XPSEUDO<lisp_user_ptr, PVEC_USER_PTR> (obj);
        print_c_string ("#<user-ptr ptr=", printcharfun);
        print_c_string (hex (u->p), printcharfun);
        print_c_string (" finalizer=", printcharfun);
        print_c_string (hex (reinterpret_cast<const void *> (u->finalizer)), printcharfun);
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_BUFFER:
      {
        lisp_value name = call1 (Qbuffer_name, obj);
        if (NILP (name))
          print_c_string ("#<killed buffer>", printcharfun);
        else if (escapeflag)
          {
            print_c_string ("#<buffer ", printcharfun);
            print_string (name, printcharfun);
            printchar ('>', printcharfun);
          }
        else
          print_string (name, printcharfun);
        return;
      }

    case PVEC_PROCESS:
      {
        lisp_value name = call1 (Qprocess_name, obj);
        if (escapeflag)
          {
            print_c_string ("#<process ", printcharfun);
            print_string (name, printcharfun);
            printchar ('>', printcharfun);
          }
        else
          print_string (name, printcharfun);
        return;
      }

    case PVEC_OBARRAY:
      snprintf (buf, sizeof buf, "#<obarray n=%u>", XOBARRAY (obj)->count);
      print_c_string (buf, printcharfun);
      return;

    case PVEC_WINDOW_CONFIGURATION:
      print_c_string ("#<window-configuration>", printcharfun);
      return;

    case PVEC_WINDOW:
      {
        struct window *w = XWINDOW (obj);
        snprintf (buf, sizeof buf, "#<window %" PRId64, w->sequence_number);
        print_c_string (buf, printcharfun);
        if (BUFFERP (w->buffer))
          {
            lisp_value name = BVAR (XBUFFER (w->buffer), name);
            if (STRINGP (name))
              {
                print_c_string (" on ", printcharfun);
                print_string (name, printcharfun);
              }
          }
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_FRAME:
      {
        struct frame *f = XFRAME (obj);
        print_c_string (FRAME_LIVE_P (f) ? "#<frame " : "#<dead frame ", printcharfun);
        if (STRINGP (f->name))
          print_string (f->name, printcharfun);
        else
          print_c_string ("*INVALID*FRAME*NAME*", printcharfun);
        printchar (' ', printcharfun);
        print_c_string (hex (f), printcharfun);
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_TERMINAL:
      {
        terminal *t = XTERMINAL (obj);
        snprintf (buf, sizeof buf, "#<terminal %d", t->id);
        print_c_string (buf, printcharfun);
        if (t->name)
          {
            print_c_string (" on ", printcharfun);
            print_c_string (t->name, printcharfun);
          }
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_TS_PARSER:
      print_c_string (treesit_parser_description (obj).c_str (), printcharfun);
      return;

    case PVEC_TS_NODE:
      print_c_string (treesit_node_description (obj).c_str (), printcharfun);
      return;

    case PVEC_TS_COMPILED_QUERY:
      print_c_string ("#<treesit-compiled-query>", printcharfun);
      return;

    case PVEC_MODULE_FUNCTION:
      {
        // The symbol and library of the native function when the loader
        // knows them, else its address.
        auto address = module_function_address (obj);
        void *data = module_function_data (obj);
        const char *file, *symbol;
        dynlib_addr (address, &file, &symbol);
        print_c_string ("#<module function ", printcharfun);
        if (symbol)
          print_c_string (symbol, printcharfun);
        else
          {
            print_c_string ("at ", printcharfun);
            print_c_string (hex (reinterpret_cast<const void *> (address)), printcharfun);
          }
        if (data)
          {
            print_c_string (" with data ", printcharfun);
            print_c_string (hex (data), printcharfun);
          }
        if (file)
          {
            print_c_string (" from ", printcharfun);
            print_c_string (file, printcharfun);
          }
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_THREAD:
    case PVEC_MUTEX:
    case PVEC_CONDVAR:
      {
        lisp_value name = (type == PVEC_THREAD ? XTHREAD (obj)->name
                           : type == PVEC_MUTEX ? XMUTEX (obj)->name
                           : XCONDVAR (obj)->name);
        print_c_string (type == PVEC_THREAD ? "#<thread "
                        : type == PVEC_MUTEX ? "#<mutex " : "#<condvar ",
                        printcharfun);
        if (STRINGP (name))
          print_string (name, printcharfun);
        else
          print_c_string (hex (XVECTORLIKE (obj)), printcharfun);
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_FONT:
      {
        int64_t slots = ASIZE (obj);
        if (slots == FONT_OBJECT_MAX)
          {
            print_c_string ("#<font-object ", printcharfun);
            print_object (AREF (obj, FONT_NAME_INDEX), printcharfun, escapeflag);
          }
        else
          {
            print_c_string (slots == FONT_SPEC_MAX ? "#<font-spec" : "#<font-entity",
                            printcharfun);
            int end = slots == FONT_SPEC_MAX ? FONT_SPEC_MAX : FONT_EXTRA_INDEX;
            for (int i = 0; i < end; i++)
              {
                printchar (' ', printcharfun);
                lisp_value slot = (i >= FONT_WEIGHT_INDEX && i <= FONT_WIDTH_INDEX
                                   ? font_style_symbolic (obj, i, false) : AREF (obj, i));
                print_object (slot, printcharfun, escapeflag);
              }
          }
        printchar ('>', printcharfun);
        return;
      }

    case PVEC_SUBR:
      print_c_string ("#<subr ", printcharfun);
      print_c_string (XSUBR (obj)->symbol_name, printcharfun);
      printchar ('>', printcharfun);
      return;

    default:
      {
        // Objects of subsystems still to come: the type and the address.
        lisp_value type = Fcl_type_of (obj);
        print_c_string ("#<", printcharfun);
        print_symbol (type, false, printcharfun);
        printchar (' ', printcharfun);
        print_c_string (hex (XVECTORLIKE (obj)), printcharfun);
        printchar ('>', printcharfun);
        return;
      }
    }
}

static void
print_bool_vector (lisp_value obj, lisp_value printcharfun)
{
  int64_t nbits = bool_vector_size (obj);
  int64_t nbytes = (nbits + 7) / 8;
  char buf[32];
  print_ascii (buf, snprintf (buf, sizeof buf, "#&%" PRId64 "\"", nbits), printcharfun);
  int64_t n = nbytes;
  bool cut = false;
  if (FIXNATP (Vprint_length) && XFIXNAT (Vprint_length) < n)
    {
      n = XFIXNAT (Vprint_length);
      cut = true;
    }
  for (int64_t i = 0; i < n; i++)
    {
      maybe_quit ();
      const unsigned char *data = bool_vector_uchar_data (obj);
      int c = data[i];
      int next = i + 1 < nbytes ? data[i + 1] : -1;
      if ((c == '\n' || c == '\f') && print_escape_newlines)
        print_ascii (c == '\n' ? "\\n" : "\\f", 2, printcharfun);
      else if (c >= 0x80 || (print_escape_control_characters && c_iscntrl (c)))
        octal_escape (c, next, printcharfun);
      else
        {
          if (c == '\\' || c == '"')
            printchar ('\\', printcharfun);
          printchar (c, printcharfun);
        }
    }
  if (cut)
    print_ascii (" ...", 4, printcharfun);
  printchar ('"', printcharfun);
}

static void
print_fixnum (intmax_t n, bool escapeflag, lisp_value printcharfun)
{
  if (print_integers_as_characters && 0 <= n && n <= MAX_UNICODE_CHAR)
    {
      const char *named = nullptr;
      switch (n)
        {
        case 8: named = "?\\b"; break;
        case 9: named = "?\\t"; break;
        case 10: named = "?\\n"; break;
        case 12: named = "?\\f"; break;
        case 13: named = "?\\r"; break;
        case 32: named = "?\\s"; break;
        }
      if (named)
        {
          print_ascii (named, 3, printcharfun);
          return;
        }
      if (graphic_base_p (n))
        {
          printchar ('?', printcharfun);
          if (escapeflag && n < 128 && strchr ("\"'();[\\]{}", int (n)))
            printchar ('\\', printcharfun);
          printchar (n, printcharfun);
          return;
        }
    }
  char buf[32];
  char *p = fixnum_text (n, buf + sizeof buf);
  print_ascii (p, buf + sizeof buf - p, printcharfun);
}

// Print OBJ and everything inside it.
// ---- The charset property of strings ----

// STRING as the escaped printer writes it: `charset' properties that only
// restate the charsets of their characters are left out, on a copy.  Flag 1
// notes a property other than a lone `charset', flag 2 a character whose
// charset differs from its `charset' property.
static lisp_value
print_prune_string_charset (lisp_value string)
{
  int flags = 0;
  lisp_value runs = text_property_list (string, make_fixnum (0), make_fixnum (SCHARS (string)),
                                        Qnil);
  for (; CONSP (runs) && flags != 3; runs = XCDR (runs))
    {
      lisp_value run = XCAR (runs);
      ptrdiff_t start = XFIXNUM (XCAR (run)), end = XFIXNUM (XCAR (XCDR (run)));
      lisp_value plist = XCAR (XCDR (XCDR (run)));
      if (NILP (plist))
        continue;
      if (!EQ (XCAR (plist), Qcharset) || !NILP (XCDR (XCDR (plist))))
        flags |= 1;
      lisp_value tail = plist;
      while (CONSP (tail) && !EQ (XCAR (tail), Qcharset))
        tail = CONSP (XCDR (tail)) ? XCDR (XCDR (tail)) : Qnil;
      if (!CONSP (tail) || (flags & 2) || !STRING_MULTIBYTE (string))
        continue;
      lisp_value value = CONSP (XCDR (tail)) ? XCAR (XCDR (tail)) : Qnil;
      // Byte offsets, not pointers: finding a charset may load a map.
      ptrdiff_t byte = string_char_to_byte (string, start);
      for (ptrdiff_t i = start; i < end; i++)
        {
          int len;
          int c = string_char (SDATA (string) + byte, &len);
          byte += len;
          if (ASCII_CHAR_P (c))
            continue;
          if (!EQ (CHARSET_NAME (char_charset (c, Qnil, nullptr)), value))
            {
              flags |= 2;
              break;
            }
        }
    }
  if (!NILP (Vprint_charset_text_property) && (flags & 2))
    return string;
  lisp_value copy = Fcopy_sequence (string);
  lisp_value all = make_fixnum (SCHARS (copy));
  if (flags & 1)
    Fremove_text_properties (make_fixnum (0), all, list2 (Qcharset, Qnil), copy);
  else
    Fset_text_properties (make_fixnum (0), all, Qnil, copy);
  return copy;
}

static void
print_object (lisp_value obj, lisp_value printcharfun, bool escapeflag)
{
  char buf[FLOAT_TO_STRING_BUFSIZE + 32];
  current_thread->stack_top = buf;
  work_stack<prstack_entry>::guard guard (prstack);
  const ptrdiff_t base_sp = prstack.sp;

 print_obj:
  maybe_quit ();

  // Shared and circular structure.
  if (!NILP (Vprint_circle))
    {
      if (print_circle_candidate_p (obj))
        {
          lisp_value num = label_get (obj);
          if (FIXNUMP (num))
            {
              intmax_t n = XFIXNUM (num);
              if (n < 0)
                {
                  int len = snprintf (buf, sizeof buf, "#%jd=", -n);
                  print_ascii (buf, len, printcharfun);
                  label_put (obj, make_fixnum (-n));
                }
              else
                {
                  int len = snprintf (buf, sizeof buf, "#%jd#", n);
                  print_ascii (buf, len, printcharfun);
                  goto next_obj;
                }
            }
          else if (STRINGP (num))
            {
              strout (SSDATA (num), SCHARS (num), SBYTES (num), printcharfun);
              goto next_obj;
            }
        }
    }
  else
    {
      if (print_depth >= PRINT_CIRCLE)
        error ("Apparently circular structure being printed");
      for (int i = 0; i < print_depth; i++)
        if (BASE_EQ (obj, being_printed[i]))
          {
            int len = snprintf (buf, sizeof buf, "#%d", i);
            print_ascii (buf, len, printcharfun);
            goto next_obj;
          }
      being_printed[print_depth] = obj;
    }

  print_depth++;

  switch (XTYPE (obj))
    {
    case Lisp_Int0:
    case Lisp_Int1:
      print_fixnum (XFIXNUM (obj), escapeflag, printcharfun);
      break;

    case Lisp_Float:
      {
        int len = float_to_string (buf, XFLOAT_DATA (obj));
        print_ascii (buf, len, printcharfun);
        break;
      }

    case Lisp_String:
      if (escapeflag && XSTRING (obj)->props && !EQ (Vprint_charset_text_property, Qt))
        obj = print_prune_string_charset (obj);
      if (!escapeflag)
        print_string (obj, printcharfun);
      else if (!XSTRING (obj)->props)
        print_string_escaped (obj, printcharfun);
      else
        {
          // #("TEXT" START END PLIST ...) for each run with properties.
          lisp_value runs = string_property_runs (obj);
          print_c_string ("#(", printcharfun);
          print_string_escaped (obj, printcharfun);
          print_stack_push_vector ("", ")", runs, Qnil, 0, ASIZE (runs), true, printcharfun);
          goto next_obj;
        }
      break;

    case Lisp_Symbol:
      print_symbol (obj, escapeflag, printcharfun);
      break;

    case Lisp_Cons:
      if (FIXNUMP (Vprint_level) && print_depth - print_quote_depth > XFIXNUM (Vprint_level))
        {
          print_ascii ("...", 3, printcharfun);
          break;
        }
      // The shorthand 'X writes X but not the cons that holds it: a
      // labelled one keeps the long form, or its label (and with it a
      // cycle's only way back) would be lost and a cycle through it
      // printed without end.
      if (print_quoted && CONSP (XCDR (obj)) && NILP (XCDR (XCDR (obj)))
          && !labelled_tail_p (XCDR (obj)))
        {
          lisp_value head = XCAR (obj);
          if (EQ (head, Qquote) || EQ (head, Qfunction))
            {
              // The form stays recorded at its depth, so that a form that
              // quotes itself is caught as a cycle, but print-level does
              // not count it.
              print_ascii (EQ (head, Qquote) ? "'" : "#'", EQ (head, Qquote) ? 1 : 2,
                           printcharfun);
              prstack_entry e;
              e.type = PE_quote;
              prstack.push (e);
              print_quote_depth++;
              obj = XCAR (XCDR (obj));
              goto print_obj;
            }
          if (EQ (head, Qbackquote)
              || (new_backquote_output > 0 && (EQ (head, Qcomma) || EQ (head, Qcomma_at))))
            {
              intmax_t delta = EQ (head, Qbackquote) ? 1 : -1;
              if (delta > 0)
                printchar ('`', printcharfun);
              else
                print_symbol (head, false, printcharfun);
              new_backquote_output += delta;
              prstack_entry e;
              e.type = PE_backquote;
              e.u.backquote.delta = delta;
              prstack.push (e);
              obj = XCAR (XCDR (obj));
              goto print_obj;
            }
        }
      printchar ('(', printcharfun);
      if (EQ (Vprint_length, make_fixnum (0)))
        {
          print_ascii ("...)", 4, printcharfun);
          break;
        }
      {
        prstack_entry e;
        e.type = PE_list;
        e.u.list = { obj, FIXNATP (Vprint_length) ? XFIXNAT (Vprint_length) : INTMAX_MAX,
                     obj, 2, 2, 0 };
        prstack.push (e);
      }
      obj = XCAR (obj);
      goto print_obj;

    case Lisp_Vectorlike:
      {
        vectorlike_header *h = XVECTORLIKE (obj);
        switch (PSEUDOVECTOR_TYPE (h))
          {
          case PVEC_NORMAL_VECTOR:
            print_stack_push_vector ("[", "]", obj, Qnil, 0, ASIZE (obj), false, printcharfun);
            goto next_obj;
          case PVEC_RECORD:
            print_stack_push_vector ("#s(", ")", obj, Qnil, 0, ASIZE (obj), false, printcharfun);
            goto next_obj;
          case PVEC_CLOSURE:
            print_stack_push_vector ("#[", "]", obj, Qnil, 0, ASIZE (obj), false, printcharfun);
            goto next_obj;
          case PVEC_CHAR_TABLE:
            print_stack_push_vector ("#^[", "]", obj, Qnil, 0, ASIZE (obj), false,
                                     printcharfun);
            goto next_obj;
          case PVEC_SUB_CHAR_TABLE:
            {
              uint64_t word;
              memcpy (&word, aref_addr (obj, 0), sizeof word);
              int len = snprintf (buf, sizeof buf, "#^^[%d %d", int (uint32_t (word)),
                                  int (word >> 32));
              print_ascii (buf, len, printcharfun);
              print_stack_push_vector ("", "]", obj, Qnil, 1, ASIZE (obj) - 1, true,
                                       printcharfun);
              goto next_obj;
            }
          case PVEC_HASH_TABLE:
            {
              hash_table *h = XHASH_TABLE (obj);
              print_c_string ("#s(hash-table", printcharfun);
              if (!EQ (h->test->name, Qeql))
                {
                  print_c_string (" test ", printcharfun);
                  print_object (h->test->name, printcharfun, escapeflag);
                }
              if (h->weakness != Weak_None)
                {
                  print_c_string (" weakness ", printcharfun);
                  print_object (hash_table_weakness_symbol (hash_table_weakness (h->weakness)),
                                printcharfun, escapeflag);
                }
              if (h->purecopy)
                print_c_string (" purecopy t", printcharfun);
              ptrdiff_t entries = h->count;
              if (entries == 0)
                {
                  printchar (')', printcharfun);
                  break;
                }
              bool truncated = false;
              if (FIXNATP (Vprint_length) && XFIXNAT (Vprint_length) < entries)
                {
                  entries = XFIXNAT (Vprint_length);
                  truncated = true;
                }
              print_c_string (" data (", printcharfun);
              prstack_entry e;
              e.type = PE_hash;
              e.u.hash = { obj, 2 * entries, 0, 0, truncated };
              prstack.push (e);
              goto next_obj;
            }
          case PVEC_BOOL_VECTOR:
            print_bool_vector (obj, printcharfun);
            break;
          case PVEC_BIGNUM:
            {
              mpz_srcptr z = XBIGNUM (obj)->value;
              size_t size = mpz_sizeinbase (z, 10) + 2;
              textbuf<256> digits;
              char *p = reinterpret_cast<char *> (digits.tail (size));
              mpz_get_str (p, 10, z);
              print_ascii (p, strlen (p), printcharfun);
              break;
            }
          default:
            print_vectorlike_unreadable (obj, escapeflag, printcharfun);
            break;
          }
        break;
      }

    default:
      // Tag 1 is never used.
      tolva_abort ();
    }
  print_depth--;

 next_obj:
  if (prstack.sp > base_sp)
    {
      prstack_entry *e = &prstack.stack[prstack.sp - 1];
      switch (e->type)
        {
        case PE_list:
          {
            lisp_value next = XCDR (e->u.list.last);
            if (NILP (next))
              {
                printchar (')', printcharfun);
                prstack.sp--;
                print_depth--;
                goto next_obj;
              }
            if (CONSP (next))
              {
                if (labelled_tail_p (next))
                  {
                    print_ascii (" . ", 3, printcharfun);
                    e->type = PE_close_paren;
                    obj = next;
                    goto print_obj;
                  }
                printchar (' ', printcharfun);
                if (--e->u.list.maxlen <= 0)
                  {
                    print_ascii ("...)", 4, printcharfun);
                    prstack.sp--;
                    print_depth--;
                    goto next_obj;
                  }
                e->u.list.last = next;
                e->u.list.n--;
                if (e->u.list.n == 0)
                  {
                    e->u.list.tortoise_idx += e->u.list.m;
                    e->u.list.m <<= 1;
                    e->u.list.n = e->u.list.m;
                    e->u.list.tortoise = next;
                  }
                else if (BASE_EQ (next, e->u.list.tortoise))
                  {
                    int len = snprintf (buf, sizeof buf, ". #%jd)", e->u.list.tortoise_idx);
                    print_ascii (buf, len, printcharfun);
                    prstack.sp--;
                    print_depth--;
                    goto next_obj;
                  }
                obj = XCAR (next);
                goto print_obj;
              }
            print_ascii (" . ", 3, printcharfun);
            e->type = PE_close_paren;
            obj = next;
            goto print_obj;
          }

        case PE_close_paren:
          printchar (')', printcharfun);
          prstack.sp--;
          print_depth--;
          goto next_obj;

        case PE_vector:
          if (e->u.vector.idx < e->u.vector.end)
            {
              if (e->u.vector.idx > e->u.vector.start || e->u.vector.space_first)
                printchar (' ', printcharfun);
              obj = XVECTOR (e->u.vector.obj)->contents[e->u.vector.idx++];
              goto print_obj;
            }
          if (e->u.vector.truncated)
            {
              if (e->u.vector.idx > e->u.vector.start || e->u.vector.space_first)
                printchar (' ', printcharfun);
              print_ascii ("...", 3, printcharfun);
            }
          print_c_string (e->u.vector.close, printcharfun);
          prstack.sp--;
          print_depth--;
          goto next_obj;

        case PE_backquote:
          new_backquote_output -= e->u.backquote.delta;
          prstack.sp--;
          print_depth--;
          goto next_obj;

        case PE_hash:
          {
            // The table may change under a function destination: look at
            // it afresh for each slot.
            hash_table *h = XHASH_TABLE (e->u.hash.obj);
            while (e->u.hash.printed < e->u.hash.nobjs
                   && e->u.hash.idx < 2 * HASH_TABLE_SIZE (h))
              {
                ptrdiff_t i = e->u.hash.idx++;
                if (hash_unused_entry_key_p (HASH_KEY (h, i / 2)))
                  continue;
                if (e->u.hash.printed++ > 0)
                  printchar (' ', printcharfun);
                obj = h->entry_pairs[i];
                goto print_obj;
              }
            if (e->u.hash.truncated)
              {
                if (e->u.hash.printed > 0)
                  printchar (' ', printcharfun);
                print_ascii ("...", 3, printcharfun);
              }
            print_ascii ("))", 2, printcharfun);
            prstack.sp--;
            print_depth--;
            goto next_obj;
          }

        case PE_quote:
          print_quote_depth--;
          prstack.sp--;
          print_depth--;
          goto next_obj;
        }
    }
}

void
print (lisp_value obj, lisp_value printcharfun, bool escapeflag)
{
  new_backquote_output = 0;
  if (NILP (Vprint_continuous_numbering) || NILP (Vprint_number_table))
    {
      print_number_index = 0;
      Vprint_number_table = Qnil;
    }
  if (!NILP (Vprint_circle))
    {
      print_preprocess (obj);
      label_remove_seen_once ();
    }
  // A print can run inside another (a function destination that prints):
  // the outer one's depth and ancestors survive it, on every way out.
  struct outer_print_state
  {
    int depth = print_depth;
    int quote_depth = print_quote_depth;
    lisp_value ancestors[PRINT_CIRCLE];
    outer_print_state () { std::copy (being_printed, being_printed + depth, ancestors); }
    ~outer_print_state ()
    {
      std::copy (ancestors, ancestors + depth, being_printed);
      print_depth = depth;
      print_quote_depth = quote_depth;
    }
  } outer;
  print_depth = 0;
  print_quote_depth = 0;
  print_object (obj, printcharfun, escapeflag);
}

// ---- Printing primitives ----

DEFUN ("prin1", Fprin1, Sprin1, 1, 3, 0,
       doc: /* Output the printed representation of OBJECT, any Lisp object.
Quoting characters are printed when needed to make output that `read'
can handle.  PRINTCHARFUN is the output stream (nil means the value of
`standard-output').  OVERRIDES binds printer variables for this print.  */)
  (lisp_value object, lisp_value printcharfun, lisp_value overrides)
{
  if (NILP (printcharfun))
    printcharfun = Vstandard_output;
  specpdl_ref count = SPECPDL_INDEX ();
  if (!NILP (overrides))
    print_bind_overrides (overrides);
  print_context pc;
  print_prepare (&pc, printcharfun, false);
  print (object, pc.printcharfun, true);
  print_finish (&pc);
  return unbind_to (count, object);
}

DEFUN ("prin1-to-string", Fprin1_to_string, Sprin1_to_string, 1, 3, 0,
       doc: /* Return a string containing the printed representation of OBJECT.
NOESCAPE non-nil means print without the quoting that `read' needs, as
`princ' does.  OVERRIDES is as for `prin1'.  */)
  (lisp_value object, lisp_value noescape, lisp_value overrides)
{
  specpdl_ref count = SPECPDL_INDEX ();
  // The text is collected away from every buffer; code run by the
  // printer sees the same setting as if it went through one.
  specbind (Qinhibit_modification_hooks, Qt);
  if (!NILP (overrides))
    print_bind_overrides (overrides);
  print_context pc;
  print_prepare (&pc, Qnil, true);
  print (object, Qnil, NILP (noescape));
  lisp_value result;
  if (print_buffer.pos_byte == 0)
    result = empty_unibyte_string;
  else
    result = make_specified_string (print_buffer.buffer, print_buffer.pos,
                                    print_buffer.pos_byte,
                                    print_buffer.pos != print_buffer.pos_byte);
  print_finish (&pc);
  return unbind_to (count, result);
}

DEFUN ("princ", Fprinc, Sprinc, 1, 2, 0,
       doc: /* Output the printed representation of OBJECT, any Lisp object.
No quoting characters are used; no delimiters are printed around the
contents of strings.  */)
  (lisp_value object, lisp_value printcharfun)
{
  if (NILP (printcharfun))
    printcharfun = Vstandard_output;
  print_context pc;
  print_prepare (&pc, printcharfun, false);
  if (STRINGP (object) && !XSTRING (object)->props && NILP (Vprint_continuous_numbering))
    print_string (object, pc.printcharfun);
  else
    print (object, pc.printcharfun, false);
  print_finish (&pc);
  return object;
}

DEFUN ("print", Fprint, Sprint, 1, 2, 0,
       doc: /* Output the printed representation of OBJECT, with newlines around it.
Quoting characters are printed when needed to make output that `read'
can handle.  */)
  (lisp_value object, lisp_value printcharfun)
{
  if (NILP (printcharfun))
    printcharfun = Vstandard_output;
  print_context pc;
  print_prepare (&pc, printcharfun, false);
  printchar ('\n', pc.printcharfun);
  print (object, pc.printcharfun, true);
  printchar ('\n', pc.printcharfun);
  print_finish (&pc);
  return object;
}

DEFUN ("terpri", Fterpri, Sterpri, 0, 2, 0,
       doc: /* Output a newline to stream PRINTCHARFUN.
If ENSURE is non-nil only output a newline if not already at the
beginning of a line.  Value is non-nil if a newline is printed.  */)
  (lisp_value printcharfun, lisp_value ensure)
{
  if (NILP (printcharfun))
    printcharfun = Vstandard_output;
  print_context pc;
  print_prepare (&pc, printcharfun, false);
  lisp_value val;
  if (NILP (ensure))
    val = Qt;
  else if (!NILP (pc.printcharfun) && !EQ (pc.printcharfun, Qt))
    signal_error ("Unsupported function argument", pc.printcharfun);
  else if (NILP (pc.printcharfun))
    val = NILP (Fbolp ()) ? Qt : Qnil;
  else
    val = printchar_stdout_last == '\n' ? Qnil : Qt;
  if (!NILP (val))
    printchar ('\n', pc.printcharfun);
  print_finish (&pc);
  return val;
}

DEFUN ("write-char", Fwrite_char, Swrite_char, 1, 2, 0,
       doc: /* Output character CHARACTER to stream PRINTCHARFUN.  */)
  (lisp_value character, lisp_value printcharfun)
{
  CHECK_FIXNUM (character);
  if (NILP (printcharfun))
    printcharfun = Vstandard_output;
  print_context pc;
  print_prepare (&pc, printcharfun, false);
  if (!NILP (pc.printcharfun) && !EQ (pc.printcharfun, Qt))
    // A function gets the code as given.
    call1 (pc.printcharfun, character);
  else
    {
      // Text and streams hold characters only: anything else has no
      // encoding and would come out as some unrelated character.
      if (!CHARACTERP (character))
        wrong_type_argument (Qcharacterp, character);
      printchar (XFIXNUM (character), pc.printcharfun);
    }
  print_finish (&pc);
  return character;
}

DEFUN ("flush-standard-output", Fflush_standard_output, Sflush_standard_output, 0, 0, 0,
       doc: /* Flush standard-output.  */)
  (void)
{
  flush_stream (stdout);
  return Qnil;
}

DEFUN ("external-debugging-output", Fexternal_debugging_output,
       Sexternal_debugging_output, 1, 1, 0,
       doc: /* Write CHARACTER to stderr.  */)
  (lisp_value character)
{
  CHECK_FIXNUM (character);
  intmax_t c = XFIXNUM (character);
  if (0 <= c && c <= MAX_CHAR)
    {
      unsigned char str[MAX_MULTIBYTE_LENGTH];
      fwrite (str, 1, CHAR_STRING (c, str), stderr);
    }
  return character;
}

DEFUN ("print--preprocess", Fprint_preprocess, Sprint_preprocess, 1, 1, 0,
       doc: /* Extract sharing info from OBJECT needed to print it.
Fills `print-number-table' if `print-circle' is non-nil.  Does nothing
if `print-circle' is nil.  */)
  (lisp_value object)
{
  if (!NILP (Vprint_circle))
    {
      print_number_index = 0;
      print_preprocess (object);
    }
  return Qnil;
}

void
syms_of_print (void)
{
  DEFSYM (Qexternal_debugging_output, "external-debugging-output");
  DEFSYM (Qfunction, "function");
  DEFSYM (Qbackquote, "`");
  DEFSYM (Qcomma, ",");
  DEFSYM (Qcomma_at, ",@");
  DEFSYM (Qeql, "eql");
  DEFSYM (Qgethash, "gethash");
  DEFSYM (Qputhash, "puthash");
  DEFSYM (Qbuffer_name, "buffer-name");
  DEFSYM (Qprocess_name, "process-name");
  DEFSYM (Qoverlay_start, "overlay-start");
  DEFSYM (Qoverlay_end, "overlay-end");
  DEFSYM (Qstandard_output, "standard-output");
  DEFSYM (Qfloat_output_format, "float-output-format");
  DEFSYM (Qprint_integers_as_characters, "print-integers-as-characters");
  DEFSYM (Qprint_length, "print-length");
  DEFSYM (Qprint_level, "print-level");
  DEFSYM (Qprint_escape_newlines, "print-escape-newlines");
  DEFSYM (Qprint_escape_control_characters, "print-escape-control-characters");
  DEFSYM (Qprint_escape_nonascii, "print-escape-nonascii");
  DEFSYM (Qprint_escape_multibyte, "print-escape-multibyte");
  DEFSYM (Qprint_quoted, "print-quoted");
  DEFSYM (Qprint_gensym, "print-gensym");
  DEFSYM (Qprint_circle, "print-circle");
  DEFSYM (Qprint_continuous_numbering, "print-continuous-numbering");
  DEFSYM (Qprint_number_table, "print-number-table");
  DEFSYM (Qprint_charset_text_property, "print-charset-text-property");
  DEFSYM (Qcharset, "charset");
  DEFSYM (Qprint_symbols_bare, "print-symbols-bare");
  DEFSYM (Qprint_unreadable_function, "print-unreadable-function");
  DEFSYM (Qprint__unreadable_callback_buffer, "print--unreadable-callback-buffer");
  DEFSYM (Qdefault, "default");

  DEFVAR_LISP ("standard-output", Vstandard_output,
               doc: /* Output stream `print' uses by default for outputting a character.  */);
  Vstandard_output = Qt;

  DEFVAR_LISP ("float-output-format", Vfloat_output_format,
               doc: /* The format descriptor string used to print floats.
nil, or a string "%.PRECe", "%.PRECf" or "%.PRECg".  */);
  Vfloat_output_format = Qnil;

  DEFVAR_BOOL ("print-integers-as-characters", print_integers_as_characters,
               doc: /* Non-nil means integers are printed using characters syntax.  */);
  print_integers_as_characters = false;

  DEFVAR_LISP ("print-length", Vprint_length,
               doc: /* Maximum length of list to print before abbreviating.  */);
  Vprint_length = Qnil;

  DEFVAR_LISP ("print-level", Vprint_level,
               doc: /* Maximum depth of list nesting to print before abbreviating.  */);
  Vprint_level = Qnil;

  DEFVAR_BOOL ("print-escape-newlines", print_escape_newlines,
               doc: /* Non-nil means print newlines in strings as `\\n'.  */);
  print_escape_newlines = false;

  DEFVAR_BOOL ("print-escape-control-characters", print_escape_control_characters,
               doc: /* Non-nil means print control characters in strings as `\\OOO'.  */);
  print_escape_control_characters = false;

  DEFVAR_BOOL ("print-escape-nonascii", print_escape_nonascii,
               doc: /* Non-nil means print unibyte non-ASCII chars in strings as \\OOO.  */);
  print_escape_nonascii = false;

  DEFVAR_BOOL ("print-escape-multibyte", print_escape_multibyte,
               doc: /* Non-nil means print multibyte characters in strings as \\xXXXX.  */);
  print_escape_multibyte = false;

  DEFVAR_BOOL ("print-quoted", print_quoted,
               doc: /* Non-nil means print quoted forms with reader syntax.  */);
  print_quoted = true;

  DEFVAR_LISP ("print-gensym", Vprint_gensym,
               doc: /* Non-nil means print uninterned symbols so they will read as uninterned.  */);
  Vprint_gensym = Qnil;

  DEFVAR_LISP ("print-circle", Vprint_circle,
               doc: /* Non-nil means print recursive structures using #N= and #N# syntax.  */);
  Vprint_circle = Qnil;

  DEFVAR_LISP ("print-continuous-numbering", Vprint_continuous_numbering,
               doc: /* Non-nil means number continuously across print calls.  */);
  Vprint_continuous_numbering = Qnil;

  DEFVAR_LISP ("print-number-table", Vprint_number_table,
               doc: /* A table of the objects that `print' labels with print-circle.  */);
  Vprint_number_table = Qnil;

  DEFVAR_LISP ("print-charset-text-property", Vprint_charset_text_property,
               doc: /* A flag to control printing of `charset' text property on printing a string.  */);
  Vprint_charset_text_property = Qdefault;

  DEFVAR_BOOL ("print-symbols-bare", print_symbols_bare,
               doc: /* A flag to control printing of symbols with position.  */);
  print_symbols_bare = false;

  DEFVAR_LISP ("print-unreadable-function", Vprint_unreadable_function,
               doc: /* If non-nil, a function to call when printing unreadable objects.  */);
  Vprint_unreadable_function = Qnil;

  DEFVAR_LISP ("print--unreadable-callback-buffer", Vprint__unreadable_callback_buffer,
               doc: /* Dynamically bound to indicate current buffer.  */);
  Vprint__unreadable_callback_buffer = Qnil;
  // Lisp code must not name it.
  Funintern (Qprint__unreadable_callback_buffer, Qnil);

  staticpro (&Vprint_variable_mapping);
  Vprint_variable_mapping = Qnil;

  defsubr (&Sexternal_debugging_output);
  defsubr (&Sprin1);
  defsubr (&Sprin1_to_string);
  defsubr (&Sprinc);
  defsubr (&Sprint);
  defsubr (&Sterpri);
  defsubr (&Swrite_char);
  defsubr (&Sflush_standard_output);
  defsubr (&Sprint_preprocess);
}
