// CCL programs and maps: their registries, the resolution of symbolic
// references in program vectors, the set-up of a program state, and the
// Lisp primitives that test, register and run programs.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "coding_systems/ccl.h"
#include "coding_systems/ccl_internal.h"
#include "characters/character.h"
#include "lisp_library/fns.h"
#include "lisp_library/hash_table.h"

lisp_value Vccl_program_table;

// Slots of a program table entry.
enum : int
{
  ccl_slot_name = 0,
  ccl_slot_program = 1,
  ccl_slot_resolved = 2,
  ccl_slot_updated = 3,
  ccl_slot_size = 4,
};

// ---- Resolving symbolic references ----

// The id that symbolic reference ELT stands for, or -1: a symbol stands for
// the first of its id properties that holds one, a cons (SYMBOL . PROPERTY)
// for that property.
static intmax_t
reference_id (lisp_value elt)
{
  auto id_of = [] (lisp_value v) -> intmax_t {
    return FIXNUMP (v) && XFIXNUM (v) >= 0 && XFIXNUM (v) <= INT32_MAX ? XFIXNUM (v) : -1;
  };
  if (SYMBOLP (elt))
    {
      for (lisp_value prop : { Qtranslation_table_id, Qcode_conversion_map_id, Qccl_program_idx })
        {
          intmax_t id = id_of (Fget (elt, prop));
          if (id >= 0)
            return id;
        }
      return -1;
    }
  return id_of (Fget (XCAR (elt), XCDR (elt)));
}

lisp_value
resolve_symbol_ccl_program (lisp_value vector)
{
  if (!VECTORP (vector))
    return Qnil;
  ptrdiff_t n = ASIZE (vector);
  if (n <= 2 || n > INT32_MAX)
    return Qnil;
  lisp_value copy = Fcopy_sequence (vector);
  bool unresolved = false;
  for (ptrdiff_t i = 0; i < n; i++)
    {
      lisp_value elt = AREF (copy, i);
      if (FIXNUMP (elt))
        {
          if (XFIXNUM (elt) < INT32_MIN || XFIXNUM (elt) > INT32_MAX)
            return Qnil;
          continue;
        }
      if (!SYMBOLP (elt) && !(CONSP (elt) && SYMBOLP (XCAR (elt)) && SYMBOLP (XCDR (elt))))
        return Qnil;
      intmax_t id = reference_id (elt);
      if (id >= 0)
        ASET (copy, i, make_fixnum (id));
      else
        unresolved = true;
    }
  lisp_value magnification = AREF (copy, 0), eof = AREF (copy, 1);
  if (!FIXNUMP (magnification) || XFIXNUM (magnification) < 0 || !FIXNUMP (eof)
      || XFIXNUM (eof) < 0 || XFIXNUM (eof) > n)
    return Qnil;
  return unresolved ? Qt : copy;
}

// ---- Program states ----

// The program table slot of program name SYM, or nil.
static lisp_value
registered_slot (lisp_value sym, intmax_t *idx)
{
  lisp_value val = Fget (sym, Qccl_program_idx);
  if (!FIXNUMP (val) || XFIXNUM (val) < 0 || XFIXNUM (val) >= ASIZE (Vccl_program_table))
    return Qnil;
  *idx = XFIXNUM (val);
  return AREF (Vccl_program_table, *idx);
}

bool
setup_ccl_program (ccl_program *state, lisp_value program)
{
  // A state that fails runs nothing: its first fetch is out of range.
  state->idx = -1;
  state->prog = Qnil;
  state->size = 0;
  state->eof_ic = 0;
  state->buf_magnification = 0;
  bool ok = true;
  if (VECTORP (program))
    {
      lisp_value resolved = resolve_symbol_ccl_program (program);
      if (VECTORP (resolved))
        state->prog = resolved;
      else
        ok = false;
    }
  else if (SYMBOLP (program) && !NILP (program))
    {
      intmax_t idx;
      lisp_value slot = registered_slot (program, &idx);
      if (VECTORP (slot) && ASIZE (slot) == ccl_slot_size
          && VECTORP (AREF (slot, ccl_slot_program)))
        {
          if (NILP (AREF (slot, ccl_slot_resolved)))
            {
              lisp_value resolved = resolve_symbol_ccl_program (AREF (slot, ccl_slot_program));
              if (VECTORP (resolved))
                {
                  ASET (slot, ccl_slot_program, resolved);
                  ASET (slot, ccl_slot_resolved, Qt);
                }
              else
                ok = false;
            }
          if (ok)
            {
              state->idx = idx;
              state->prog = AREF (slot, ccl_slot_program);
              ASET (slot, ccl_slot_updated, Qnil);
            }
        }
      else
        ok = false;
    }
  else if (!NILP (program))
    ok = false;

  if (VECTORP (state->prog))
    {
      state->size = int (ASIZE (state->prog));
      state->eof_ic = int (XFIXNUM (AREF (state->prog, 1)));
      state->buf_magnification = int (XFIXNUM (AREF (state->prog, 0)));
    }
  state->ic = CCL_HEADER_MAIN;
  memset (state->reg, 0, sizeof state->reg);
  state->status = CCL_STAT_SUCCESS;
  state->stack_idx = 0;
  state->consumed = state->produced = 0;
  state->last_block = false;
  state->quit_silently = false;
  return ok;
}

// ---- Lisp primitives ----

// The 32-bit value of register element X, or 0.
static int32_t
register_value (lisp_value x)
{
  return FIXNUMP (x) && XFIXNUM (x) >= INT32_MIN && XFIXNUM (x) <= INT32_MAX
         ? int32_t (XFIXNUM (x)) : 0;
}

DEFUN ("ccl-program-p", Fccl_program_p, Sccl_program_p, 1, 1, 0,
       doc: /* Return t if OBJECT is a CCL program: a program vector whose symbolic
references all resolve, or the name of a registered program. */)
  (lisp_value object)
{
  if (VECTORP (object))
    return VECTORP (resolve_symbol_ccl_program (object)) ? Qt : Qnil;
  if (!SYMBOLP (object))
    return Qnil;
  lisp_value val = Fget (object, Qccl_program_idx);
  return (FIXNUMP (val) && XFIXNUM (val) >= 0 && XFIXNUM (val) < ASIZE (Vccl_program_table)
          ? Qt : Qnil);
}

DEFUN ("ccl-execute", Fccl_execute, Sccl_execute, 2, 2, 0,
       doc: /* Run CCL-PROGRAM on the registers in REGISTERS, a vector of 8 integers.
CCL-PROGRAM is a program vector or the name of a registered program.  The
program gets no input and may write nothing; it only computes.  The
registers' final values are stored back into REGISTERS.  Return nil. */)
  (lisp_value ccl_prog, lisp_value reg)
{
  ccl_program ccl;
  if (!setup_ccl_program (&ccl, ccl_prog))
    error ("Invalid CCL program");
  CHECK_VECTOR (reg);
  if (ASIZE (reg) != 8)
    error ("Length of vector REGISTERS is not 8");
  for (int i = 0; i < 8; i++)
    ccl.reg[i] = register_value (AREF (reg, i));
  ccl_driver (&ccl, nullptr, nullptr, 0, 0, Qnil);
  maybe_quit ();
  if (ccl.status != CCL_STAT_SUCCESS)
    error ("Error in CCL program at %dth code", ccl.ic);
  for (int i = 0; i < 8; i++)
    ASET (reg, i, make_int (ccl.reg[i]));
  return Qnil;
}

// A malloc'ed byte area that grows, freed however its scope is left.
struct output_area
{
  std::unique_ptr<unsigned char, decltype (&xfree)> bytes { nullptr, xfree };
  ptrdiff_t size = 0, used = 0;

  // Make room for N more bytes.
  void reserve (ptrdiff_t n)
  {
    if (size - used >= n)
      return;
    ptrdiff_t new_size = size;
    void *p = xpalloc (bytes.get (), &new_size, n - (size - used), -1, 1);
    bytes.release ();
    bytes.reset (static_cast<unsigned char *> (p));
    size = new_size;
  }
};

DEFUN ("ccl-execute-on-string", Fccl_execute_on_string, Sccl_execute_on_string, 3, 5, 0,
       doc: /* Run CCL-PROGRAM on the characters of STRING and return what it writes.
STATUS is a vector [R0 ... R7 IC]: the initial registers (nil counts as 0)
and, when it lies inside the program, the word to start at (as left by
an earlier call); both are updated when the program stops.  With CONTINUE
non-nil the program may stop at a read that finds no input, and a later
call with more text resumes it.  With UNIBYTE-P non-nil the result is a
unibyte string of the low bytes of the units written, else a multibyte
string of their characters.
usage: (ccl-execute-on-string CCL-PROGRAM STATUS STRING &optional CONTINUE UNIBYTE-P) */)
  (lisp_value ccl_prog, lisp_value status, lisp_value str, lisp_value contin,
   lisp_value unibyte_p)
{
  ccl_program ccl;
  if (!setup_ccl_program (&ccl, ccl_prog))
    error ("Invalid CCL program");
  CHECK_VECTOR (status);
  if (ASIZE (status) != 9)
    error ("Length of vector STATUS is not 9");
  CHECK_STRING (str);

  for (int i = 0; i < 8; i++)
    {
      if (NILP (AREF (status, i)))
        ASET (status, i, make_fixnum (0));
      ccl.reg[i] = register_value (AREF (status, i));
    }
  lisp_value start = AREF (status, 8);
  if (FIXNUMP (start) && XFIXNUM (start) > CCL_HEADER_MAIN && XFIXNUM (start) < ccl.size)
    ccl.ic = int (XFIXNUM (start));

  const bool unibyte = !NILP (unibyte_p);
  const ptrdiff_t str_chars = SCHARS (str), str_bytes = SBYTES (str);
  ptrdiff_t out_size;
  if (__builtin_mul_overflow (str_bytes, ptrdiff_t (std::max (ccl.buf_magnification, 1)),
                              &out_size)
      || __builtin_add_overflow (out_size, ptrdiff_t (256), &out_size))
    memory_full (SIZE_MAX);
  output_area area;
  area.reserve (out_size);
  ptrdiff_t produced_chars = 0;

  // Input units, copied from the string (its data moves when the
  // collector compacts, and a run can collect); output units, one run's
  // worth (grown when a single write needs more).
  int source[CCL_CHUNK_UNITS];
  std::vector<int> destination (CCL_CHUNK_UNITS);
  ptrdiff_t chars_done = 0, bytes_done = 0;

  do
    {
      // The next chunk.
      int n = 0;
      {
        const unsigned char *p = SDATA (str) + bytes_done;
        bool by_bytes = str_bytes - bytes_done == str_chars - chars_done;
        while (n < CCL_CHUNK_UNITS && chars_done < str_chars)
          {
            if (by_bytes)
              {
                source[n++] = *p++;
                bytes_done++;
              }
            else
              {
                int len;
                source[n++] = string_char (p, &len);
                p += len;
                bytes_done += len;
              }
            chars_done++;
          }
      }
      if (chars_done == str_chars)
        ccl.last_block = NILP (contin);

      int taken = 0;
      for (;;)
        {
          ccl_driver (&ccl, source + taken, destination.data (), n - taken,
                      int (destination.size ()), Qnil);
          taken += ccl.consumed;
          area.reserve (ptrdiff_t (ccl.produced) * (unibyte ? 1 : MAX_MULTIBYTE_LENGTH));
          unsigned char *out = area.bytes.get () + area.used;
          for (int i = 0; i < ccl.produced; i++)
            {
              int u = destination[i];
              if (unibyte)
                *out++ = static_cast<unsigned char> (u & 0xFF);
              else
                out += CHAR_STRING (ccl_unit_char (u), out);
            }
          area.used = out - area.bytes.get ();
          produced_chars += ccl.produced;
          if (ccl.status != CCL_STAT_SUSPEND_BY_DST)
            break;
          // A write longer than the whole output array: give it room.
          if (ccl.produced == 0 && ccl.consumed == 0)
            destination.resize (destination.size () * 2);
        }
    }
  while (ccl.status == CCL_STAT_SUSPEND_BY_SRC && chars_done < str_chars);

  if (ccl.status == CCL_STAT_INVALID_CMD)
    error ("Error in CCL program at %dth code", ccl.ic);
  if (ccl.status == CCL_STAT_QUIT)
    error ("CCL program interrupted at %dth code", ccl.ic);

  for (int i = 0; i < 8; i++)
    ASET (status, i, make_int (ccl.reg[i]));
  ASET (status, 8, make_int (ccl.ic));
  const char *bytes = reinterpret_cast<const char *> (area.bytes.get ());
  return (unibyte ? make_unibyte_string (bytes, area.used)
          : make_multibyte_string (bytes, produced_chars, area.used));
}

DEFUN ("register-ccl-program", Fregister_ccl_program, Sregister_ccl_program, 2, 2, 0,
       doc: /* Register CCL-PROG, a program vector or nil, under the symbol NAME.
A name already registered keeps its id.  Return the program's id. */)
  (lisp_value name, lisp_value ccl_prog)
{
  CHECK_SYMBOL (name);
  lisp_value resolved = Qnil;
  if (!NILP (ccl_prog))
    {
      CHECK_VECTOR (ccl_prog);
      resolved = resolve_symbol_ccl_program (ccl_prog);
      if (NILP (resolved))
        error ("Error in CCL program");
      if (VECTORP (resolved))
        {
          ccl_prog = resolved;
          resolved = Qt;
        }
      else
        resolved = Qnil;
    }

  ptrdiff_t size = ASIZE (Vccl_program_table), idx;
  for (idx = 0; idx < size; idx++)
    {
      lisp_value slot = AREF (Vccl_program_table, idx);
      if (!VECTORP (slot))
        break;
      if (EQ (name, AREF (slot, ccl_slot_name)))
        {
          ASET (slot, ccl_slot_program, ccl_prog);
          ASET (slot, ccl_slot_resolved, resolved);
          ASET (slot, ccl_slot_updated, Qt);
          return make_fixnum (idx);
        }
    }
  if (idx == size)
    Vccl_program_table = larger_vector (Vccl_program_table, 1, -1);
  lisp_value slot = make_vector (ccl_slot_size, Qnil);
  ASET (slot, ccl_slot_name, name);
  ASET (slot, ccl_slot_program, ccl_prog);
  ASET (slot, ccl_slot_resolved, resolved);
  ASET (slot, ccl_slot_updated, Qt);
  ASET (Vccl_program_table, idx, slot);
  Fput (name, Qccl_program_idx, make_fixnum (idx));
  return make_fixnum (idx);
}

DEFUN ("register-code-conversion-map", Fregister_code_conversion_map,
       Sregister_code_conversion_map, 2, 2, 0,
       doc: /* Register the code-conversion map MAP, a vector, under SYMBOL.
A symbol already registered keeps its id.  Return the map's id. */)
  (lisp_value symbol, lisp_value map)
{
  CHECK_SYMBOL (symbol);
  CHECK_VECTOR (map);
  if (!VECTORP (Vcode_conversion_map_vector))
    error ("Invalid code-conversion-map-vector");
  ptrdiff_t size = ASIZE (Vcode_conversion_map_vector), i;
  for (i = 0; i < size; i++)
    {
      lisp_value slot = AREF (Vcode_conversion_map_vector, i);
      if (!CONSP (slot))
        break;
      if (EQ (symbol, XCAR (slot)))
        {
          lisp_value idx = make_fixnum (i);
          XSETCDR (slot, map);
          Fput (symbol, Qcode_conversion_map, map);
          Fput (symbol, Qcode_conversion_map_id, idx);
          return idx;
        }
    }
  if (i == size)
    Vcode_conversion_map_vector = larger_vector (Vcode_conversion_map_vector, 1, -1);
  lisp_value idx = make_fixnum (i);
  Fput (symbol, Qcode_conversion_map, map);
  Fput (symbol, Qcode_conversion_map_id, idx);
  ASET (Vcode_conversion_map_vector, i, Fcons (symbol, map));
  return idx;
}

void
syms_of_ccl (void)
{
  Vccl_program_table = make_vector (32, Qnil);
  staticpro (&Vccl_program_table);
  ccl_machine_init_statics ();

  DEFSYM (Qcclp, "cclp");
  DEFSYM (Qccl_program_idx, "ccl-program-idx");
  DEFSYM (Qcode_conversion_map, "code-conversion-map");
  DEFSYM (Qcode_conversion_map_id, "code-conversion-map-id");
  DEFSYM (Qtranslation_table_id, "translation-table-id");

  DEFVAR_LISP ("code-conversion-map-vector", Vcode_conversion_map_vector,
               doc: /* The registered code-conversion maps: element N is (SYMBOL . MAP) for map id N. */);
  Vcode_conversion_map_vector = make_vector (16, Qnil);

  DEFVAR_LISP ("font-ccl-encoder-alist", Vfont_ccl_encoder_alist,
               doc: /* Alist of (FONT-NAME-REGEXP . CCL-PROGRAM) for Lisp code that maps
characters to the code points of fonts. */);
  Vfont_ccl_encoder_alist = Qnil;

  DEFVAR_LISP ("translation-hash-table-vector", Vtranslation_hash_table_vector,
               doc: /* The translation hash tables that CCL programs look characters up in:
element N is (NAME . HASH-TABLE) for table id N. */);
  Vtranslation_hash_table_vector = Qnil;

  defsubr (&Sccl_program_p);
  defsubr (&Sccl_execute);
  defsubr (&Sccl_execute_on_string);
  defsubr (&Sregister_ccl_program);
  defsubr (&Sregister_code_conversion_map);
}
