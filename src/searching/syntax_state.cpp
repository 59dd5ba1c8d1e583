// The syntax scanning state, refreshed lazily from `syntax-table' text
// properties as a scan leaves the range the last lookup covered.

#include "searching/syntax_state.h"

#include "buffers/buffer.h"
#include "characters/chartab.h"
#include "lisp_library/fns_string.h"

syntax_scan_state gl_state;

// ---- Set-up ----

static void
reset_state (lisp_value object)
{
  gl_state.scanned_object = object;
  gl_state.use_global_code = false;
  gl_state.global_descriptor = Qnil;
  gl_state.current_table = current_buffer->syntax_table;
  // Empty range: the first lookup refreshes.
  gl_state.valid_begin = 0;
  gl_state.valid_end = 0;
}

void
setup_syntax_table (ptrdiff_t from, ptrdiff_t count)
{
  reset_state (Qnil);
  gl_state.text_begin = BEGV ();
  gl_state.text_end = ZV ();
  gl_state.valid_begin = BEGV ();
  gl_state.valid_end = ZV () + 1;
  if (parse_sexp_lookup_properties)
    {
      gl_state.valid_end = gl_state.valid_begin;
      update_syntax_table_at (count > 0 ? from : std::max (from - 1, BEGV ()));
    }
}

void
re_setup_syntax_table_for_object (lisp_value object, ptrdiff_t frombyte)
{
  reset_state (object);
  if (STRINGP (object))
    {
      gl_state.text_begin = 0;
      gl_state.text_end = SCHARS (object);
    }
  else if (NILP (object))
    {
      gl_state.text_begin = BEGV ();
      gl_state.text_end = ZV ();
    }
  else
    {
      gl_state.text_begin = 0;
      gl_state.text_end = PTRDIFF_MAX - 1;
    }
  // Without property lookups the buffer's table holds everywhere.
  gl_state.valid_begin = gl_state.text_begin;
  gl_state.valid_end = gl_state.text_end + 1;
  if (!parse_sexp_lookup_properties || EQ (object, Qt))
    return;
  gl_state.valid_end = gl_state.valid_begin;
  ptrdiff_t charpos = STRINGP (object) ? string_byte_to_char (object, frombyte)
                                       : BYTE_TO_CHAR (BEGV_BYTE () + frombyte);
  update_syntax_table_at (charpos);
}

// ---- Lazy propertizing ----

static lisp_value
propertize_error (lisp_value)
{
  // Errors inside the hook are not the scan's: the check below reports
  // a hook that failed to move `syntax-propertize--done'.
  return Qnil;
}

static lisp_value
call_propertize (lisp_value pos)
{
  return call1 (Qinternal__syntax_propertize, pos);
}

// Run `internal--syntax-propertize' when CHARPOS lies beyond the part of
// the buffer already propertized.
static void
parse_sexp_propertize (ptrdiff_t charpos)
{
  if (!(syntax_propertize__done <= charpos && syntax_propertize__done < ZV ()))
    return;
  modiff_count modiffs = BUF_CHARS_MODIFF (current_buffer);
  internal_condition_case_1 (call_propertize, make_fixnum (std::min (ZV (), charpos + 1)), Qt,
                             propertize_error);
  if (modiffs != BUF_CHARS_MODIFF (current_buffer))
    error ("internal--syntax-propertize modified the buffer!");
  if (syntax_propertize__done <= charpos && syntax_propertize__done < ZV ())
    error ("internal--syntax-propertize did not move syntax-propertize--done");
}

// ---- Refresh ----

void
update_syntax_table_at (ptrdiff_t charpos)
{
  if (!parse_sexp_lookup_properties || EQ (gl_state.scanned_object, Qt))
    return;
  if (gl_state.valid_begin <= charpos && charpos < gl_state.valid_end)
    return;
  lisp_value object = gl_state.scanned_object;
  bool buffer_p = NILP (object);
  if (buffer_p)
    {
      parse_sexp_propertize (charpos);
      // The hook's own scans and matches set the state up for their text:
      // take this scan's text back.
      gl_state.scanned_object = Qnil;
      gl_state.text_begin = BEGV ();
      gl_state.text_end = ZV ();
    }
  ptrdiff_t lo = gl_state.text_begin, hi = gl_state.text_end;
  lisp_value value = Qnil;
  ptrdiff_t b = lo, e = hi + 1;
  if (charpos >= lo && charpos < hi)
    {
      lisp_value pos = make_fixnum (charpos);
      value = Fget_text_property (pos, Qsyntax_table, object);
      lisp_value next = Fnext_single_property_change (pos, Qsyntax_table, object, Qnil);
      lisp_value prev = Fprevious_single_property_change (make_fixnum (charpos + 1),
                                                          Qsyntax_table, object, Qnil);
      e = FIXNUMP (next) ? XFIXNUM (next) : hi + 1;
      b = FIXNUMP (prev) ? XFIXNUM (prev) : lo;
    }
  else if (charpos < lo)
    b = PTRDIFF_MIN, e = lo;
  else
    b = hi;
  if (buffer_p && e > syntax_propertize__done && syntax_propertize__done > charpos)
    // Properties beyond here are not there yet: come back to propertize.
    e = syntax_propertize__done;
  gl_state.valid_begin = b;
  gl_state.valid_end = std::max (e, charpos + 1);
  if (CHAR_TABLE_P (value) && EQ (XCHAR_TABLE (value)->purpose, Qsyntax_table))
    {
      gl_state.use_global_code = false;
      gl_state.current_table = value;
    }
  else if (CONSP (value))
    {
      gl_state.use_global_code = true;
      gl_state.global_descriptor = value;
    }
  else
    {
      gl_state.use_global_code = false;
      gl_state.current_table = current_buffer->syntax_table;
    }
}

syntax_class
syntax_class_via_state (int c)
{
  if (!parse_sexp_lookup_properties)
    return SYNTAX (c);
  lisp_value entry = gl_state.use_global_code ? gl_state.global_descriptor
                     : CHAR_TABLE_P (gl_state.current_table)
                       ? CHAR_TABLE_REF (gl_state.current_table, c) : syntax_entry (c);
  return syntax_class (syntax_entry_code (entry) & 0xFF);
}
