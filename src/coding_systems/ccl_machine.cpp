// The CCL machine: one run of a program state over a piece of input.
//
// Programs come from Lisp and may be anything that resolves, so every word
// the machine fetches, every jump target, array index, string, table
// number and charset id is checked before use; a violation is an invalid
// instruction, never a read outside an array.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coding_systems/ccl.h"
#include "coding_systems/ccl_internal.h"
#include "characters/character.h"
#include "characters/charset.h"
#include "characters/chartab.h"
#include "lisp_library/hash_table.h"

// ---- Opcodes and operations ----

namespace {

enum ccl_opcode : int
{
  CCL_SetRegister = 0,
  CCL_SetShortConst = 1,
  CCL_SetConst = 2,
  CCL_SetArray = 3,
  CCL_Jump = 4,
  CCL_JumpCond = 5,
  CCL_WriteRegisterJump = 6,
  CCL_WriteRegisterReadJump = 7,
  CCL_WriteConstJump = 8,
  CCL_WriteConstReadJump = 9,
  CCL_WriteStringJump = 10,
  CCL_WriteArrayReadJump = 11,
  CCL_ReadJump = 12,
  CCL_Branch = 13,
  CCL_ReadRegister = 14,
  CCL_WriteExprConst = 15,
  CCL_ReadBranch = 16,
  CCL_WriteRegister = 17,
  CCL_WriteExprRegister = 18,
  CCL_Call = 19,
  CCL_WriteConstString = 20,
  CCL_WriteArray = 21,
  CCL_End = 22,
  CCL_ExprSelfConst = 23,
  CCL_ExprSelfReg = 24,
  CCL_SetExprConst = 25,
  CCL_SetExprReg = 26,
  CCL_JumpCondExprConst = 27,
  CCL_JumpCondExprReg = 28,
  CCL_ReadJumpCondExprConst = 29,
  CCL_ReadJumpCondExprReg = 30,
  CCL_Extension = 31,
};

enum ccl_operation : int
{
  CCL_PLUS = 0,
  CCL_MINUS = 1,
  CCL_MUL = 2,
  CCL_DIV = 3,
  CCL_MOD = 4,
  CCL_AND = 5,
  CCL_OR = 6,
  CCL_XOR = 7,
  CCL_LSH = 8,
  CCL_RSH = 9,
  CCL_LSH8 = 10,
  CCL_RSH8 = 11,
  CCL_DIVMOD = 12,
  CCL_LS = 16,
  CCL_GT = 17,
  CCL_EQ = 18,
  CCL_LE = 19,
  CCL_GE = 20,
  CCL_NE = 21,
  CCL_DECODE_SJIS = 22,
  CCL_ENCODE_SJIS = 23,
};

enum ccl_extended : int
{
  CCL_ReadMultibyteChar = 0,
  CCL_WriteMultibyteChar = 1,
  CCL_TranslateCharacter = 2,
  CCL_TranslateCharacterConstTbl = 3,
  CCL_IterateMultipleMap = 16,
  CCL_MapMultiple = 17,
  CCL_MapSingle = 18,
  CCL_LookupIntConstTbl = 19,
  CCL_LookupCharConstTbl = 20,
};

// Instruction words are 28-bit signed values.
constexpr intmax_t CCL_WORD_MIN = -(intmax_t (1) << 27);
constexpr intmax_t CCL_WORD_MAX = (intmax_t (1) << 27) - 1;

// Instructions between two looks at the signals that have arrived.
constexpr int SIGNAL_POLL_INTERVAL = 1 << 16;

// Entries of the stack that MAP_SETS keeps for nested sets.
constexpr int MAPPING_STACK_SIZE = 30;

// What an instruction's step leaves for the main loop: carry on, continue
// at the instruction counter already set (a read met the end of input),
// or end the run (suspension or failure, the status already set).
enum class flow
{
  go,
  jumped,
  stop,
};

// A call frame: what to go back to in the caller.  The caller's program
// vector is kept in ccl_frame_programs, where the collector sees it.
struct ccl_frame
{
  ptrdiff_t ic;
  ptrdiff_t eof_ic;
};

ccl_frame call_stack[CCL_MAX_CALL_DEPTH];

struct mapping_entry
{
  ptrdiff_t rest;
  int32_t value;
};

mapping_entry mapping_stack[MAPPING_STACK_SIZE];
int mapping_sp;
// 0, or one more than the call depth at which MAP_SETS called a program.
int stack_idx_of_map_multiple;

// Two's complement arithmetic on 32-bit values, wrapping on overflow.
inline int32_t wrap (int64_t v) { return int32_t (uint32_t (uint64_t (v))); }

// OP applied to L and R: the result in *RES, and in *R7 the secondary value
// of the operations that have one (*SETS_R7 then true).  False for an
// invalid operation or operand.
bool
ccl_alu (int op, int32_t l, int32_t r, int32_t *res, int32_t *r7, bool *sets_r7)
{
  *sets_r7 = false;
  switch (op)
    {
    case CCL_PLUS: *res = wrap (int64_t (l) + r); return true;
    case CCL_MINUS: *res = wrap (int64_t (l) - r); return true;
    case CCL_MUL: *res = wrap (int64_t (l) * r); return true;
    case CCL_DIV:
      if (r == 0)
        return false;
      *res = r == -1 ? wrap (-int64_t (l)) : l / r;
      return true;
    case CCL_MOD:
      if (r == 0)
        return false;
      *res = r == -1 ? 0 : l % r;
      return true;
    case CCL_AND: *res = l & r; return true;
    case CCL_OR: *res = l | r; return true;
    case CCL_XOR: *res = l ^ r; return true;
    case CCL_LSH:
      if (r < 0)
        return false;
      *res = r >= 32 ? 0 : int32_t (uint32_t (l) << r);
      return true;
    case CCL_RSH:
      if (r < 0)
        return false;
      *res = l >> (r > 31 ? 31 : r);
      return true;
    case CCL_LSH8: *res = int32_t ((uint32_t (l) << 8) | uint32_t (r)); return true;
    case CCL_RSH8:
      *res = l >> 8;
      *r7 = l & 0xFF;
      *sets_r7 = true;
      return true;
    case CCL_DIVMOD:
      if (r == 0)
        return false;
      if (r == -1)
        *res = wrap (-int64_t (l)), *r7 = 0;
      else
        *res = l / r, *r7 = l % r;
      *sets_r7 = true;
      return true;
    case CCL_LS: *res = l < r; return true;
    case CCL_GT: *res = l > r; return true;
    case CCL_EQ: *res = l == r; return true;
    case CCL_LE: *res = l <= r; return true;
    case CCL_GE: *res = l >= r; return true;
    case CCL_NE: *res = l != r; return true;
    case CCL_DECODE_SJIS:
    case CCL_ENCODE_SJIS:
      {
        int32_t v = int32_t ((uint32_t (l) << 8) | uint32_t (r));
        int64_t hi = v >> 8, lo = v & 0xFF, out_hi, out_lo;
        if (op == CCL_DECODE_SJIS)
          {
            // A Shift-JIS byte pair to the row and cell of JIS X 0208.
            if (lo >= 0x9F)
              out_hi = 2 * hi - (hi >= 0xE0 ? 0x160 : 0xE0), out_lo = lo - 0x7E;
            else
              out_hi = 2 * hi - (hi >= 0xE0 ? 0x161 : 0xE1),
              out_lo = lo - (lo >= 0x7F ? 0x20 : 0x1F);
          }
        else if (hi & 1)
          out_hi = hi / 2 + (hi < 0x5F ? 0x71 : 0xB1), out_lo = lo + (lo >= 0x60 ? 0x20 : 0x1F);
        else
          out_hi = hi / 2 + (hi < 0x5F ? 0x70 : 0xB0), out_lo = lo + 0x7E;
        int32_t w = int32_t ((uint32_t (uint64_t (out_hi)) << 8) | uint32_t (uint64_t (out_lo)));
        *res = w >> 8;
        *r7 = w & 0xFF;
        *sets_r7 = true;
        return true;
      }
    default:
      return false;
    }
}

// The charset of id ID, or null when no charset has it.
charset *
charset_by_id (int32_t id)
{
  if (id < 0 || id >= charset_table_used)
    return nullptr;
  charset *cs = CHARSET_FROM_ID (id);
  return VECTORP (cs->attributes) ? cs : nullptr;
}

// The character of CODE in charset ID: CODE itself for id 0, -1 when CODE
// is outside the charset.  False when ID names no charset.
bool
char_of_pair (int32_t id, int32_t code, int *c)
{
  if (id == 0)
    {
      *c = code;
      return true;
    }
  charset *cs = charset_by_id (id);
  if (!cs)
    return false;
  *c = decode_char (cs, uint32_t (code));
  return true;
}

// The charset of character C, preferring those of LIST, and C's code point
// in it; false when no charset holds C.
bool
pair_of_char (int c, lisp_value list, int32_t *id, int32_t *code)
{
  if (c < 0 || c > MAX_CHAR)
    return false;
  constexpr unsigned unset = 0xFFFFFFFF;
  unsigned point = unset;
  charset *cs = NILP (list) ? nullptr : char_charset (c, list, &point);
  if (!cs)
    cs = char_charset (c, Qnil, &point);
  if (!cs)
    return false;
  if (point == unset)
    point = charset_fast_encode (cs, c);
  *id = cs->id;
  *code = int32_t (point);
  return true;
}

// Element NUMBER of the registry vector VEC as a (NAME . VALUE) cons, or
// nil when VEC is no vector, NUMBER is not an index of it, or the element
// is not a cons.
lisp_value
registry_element (lisp_value vec, intmax_t number)
{
  if (!VECTORP (vec) || number < 0 || number >= ASIZE (vec))
    return Qnil;
  lisp_value elt = AREF (vec, number);
  return CONSP (elt) ? elt : Qnil;
}

// The translation char-table of number N, or nil.
lisp_value
translation_table_of (intmax_t n)
{
  lisp_value elt = registry_element (Vtranslation_table_vector, n);
  return CONSP (elt) && CHAR_TABLE_P (XCDR (elt)) ? XCDR (elt) : Qnil;
}

// The hash table of number N of translation-hash-table-vector, or null.
hash_table *
translation_hash_of (intmax_t n)
{
  lisp_value elt = registry_element (Vtranslation_hash_table_vector, n);
  return CONSP (elt) && HASH_TABLE_P (XCDR (elt)) ? XHASH_TABLE (XCDR (elt)) : nullptr;
}

// The answer of code-conversion map M for V into *ANSWER; false when the
// map gives none (skipped).  START_ONLY: only the [START V0 V1 ...] form.
bool
map_lookup (intmax_t m, int32_t v, bool start_only, lisp_value *answer)
{
  lisp_value elt = registry_element (Vcode_conversion_map_vector, m);
  if (NILP (elt))
    return false;
  lisp_value map = XCDR (elt);
  if (!VECTORP (map) || ASIZE (map) < 2)
    return false;
  lisp_value head = AREF (map, 0);
  if (FIXNUMP (head))
    {
      intmax_t index = intmax_t (v) - XFIXNUM (head) + 1;
      if (intmax_t (v) < XFIXNUM (head) || index >= ASIZE (map))
        return false;
      *answer = AREF (map, index);
      return true;
    }
  if (EQ (head, Qt) && !start_only && ASIZE (map) == 4 && FIXNUMP (AREF (map, 2))
      && FIXNUMP (AREF (map, 3)) && XFIXNUM (AREF (map, 2)) <= v && v < XFIXNUM (AREF (map, 3)))
    {
      *answer = AREF (map, 1);
      return true;
    }
  return false;
}

inline bool
int32_value_p (lisp_value x)
{
  return FIXNUMP (x) && XFIXNUM (x) >= INT32_MIN && XFIXNUM (x) <= INT32_MAX;
}

// A map value (ATTRIBUTE . VALUE) with an integer attribute and a 32-bit
// value.
inline bool
attributed_value_p (lisp_value x)
{
  return CONSP (x) && INTEGERP (XCAR (x)) && int32_value_p (XCDR (x));
}

}  // namespace

// ---- The stacks ----

lisp_value ccl_frame_programs;

void
ccl_machine_init_statics (void)
{
  ccl_frame_programs = make_vector (CCL_MAX_CALL_DEPTH, Qnil);
  staticpro (&ccl_frame_programs);
}

// ---- The run ----

// One step that may end the instruction: go on when it says so, else
// continue the main loop (a jump to the EOF block) or end the run.
#define CCL_STEP(expr)                                                        \
  do                                                                          \
    {                                                                         \
      flow step_flow_ = (expr);                                               \
      if (step_flow_ == flow::stop)                                           \
        goto finish;                                                          \
      if (step_flow_ == flow::jumped)                                         \
        goto next_instruction;                                                \
    }                                                                         \
  while (0)

// Fail the instruction as invalid.
#define CCL_INVALID() CCL_STEP (invalid ())

void
ccl_driver (ccl_program *ccl, const int *source, int *destination, int src_size,
            int dst_size, lisp_value charset_list)
{
  int32_t reg[8];
  memcpy (reg, ccl->reg, sizeof reg);
  const int *src = source, *const src_end = source ? source + src_size : nullptr;
  int *dst = destination, *const dst_end = destination ? destination + dst_size : nullptr;
  const bool can_output = destination && ccl->buf_magnification != 0;
  const bool last_block = ccl->last_block;

  // The current program: its words are read in place (vectors do not move;
  // PROG, a local, keeps it alive).
  lisp_value prog = ccl->prog;
  const lisp_value *words = VECTORP (prog) ? XVECTOR (prog)->contents : nullptr;
  ptrdiff_t size = words ? ASIZE (prog) : 0;
  ptrdiff_t ic = ccl->ic;
  ptrdiff_t eof_ic = ccl->eof_ic;
  int depth = ccl->stack_idx;
  if (depth < 0 || depth > CCL_MAX_CALL_DEPTH)
    depth = CCL_MAX_CALL_DEPTH;
  ptrdiff_t this_ic = ic;
  int32_t code = 0;
  int status = CCL_STAT_SUCCESS;
  mapping_sp = 0;

  // ---- Steps shared by the instructions ----

  auto invalid = [&] () {
    status = CCL_STAT_INVALID_CMD;
    return flow::stop;
  };
  // Word I of the current program as a 32-bit operand.
  auto operand = [&] (ptrdiff_t i, int32_t *out) {
    if (i < 0 || i >= size || !FIXNUMP (words[i]))
      return false;
    *out = wrap (XFIXNUM (words[i]));
    return true;
  };
  // Word I as an instruction word (a 28-bit value).
  auto instruction = [&] (ptrdiff_t i, int32_t *out) {
    if (i < 0 || i >= size || !FIXNUMP (words[i]))
      return false;
    intmax_t w = XFIXNUM (words[i]);
    if (w < CCL_WORD_MIN || w > CCL_WORD_MAX)
      return false;
    *out = int32_t (w);
    return true;
  };
  // Read a unit into R; a suspension resumes at RESUME.
  auto read = [&] (int32_t &r, ptrdiff_t resume) {
    if (!source)
      return invalid ();
    if (src < src_end)
      {
        r = *src++;
        return flow::go;
      }
    if (last_block)
      {
        r = -1;
        ic = eof_ic;
        return flow::jumped;
      }
    status = CCL_STAT_SUSPEND_BY_SRC;
    ic = resume;
    return flow::stop;
  };
  // Whether a write of N units can go now: invalid without output, a
  // suspension resuming at RESUME without room.
  auto room = [&] (ptrdiff_t n, ptrdiff_t resume) {
    if (!can_output)
      return invalid ();
    if (dst_end - dst < n)
      {
        status = CCL_STAT_SUSPEND_BY_DST;
        ic = resume;
        return flow::stop;
      }
    return flow::go;
  };
  auto write = [&] (int32_t v, ptrdiff_t resume) {
    flow f = room (1, resume);
    if (f == flow::go)
      *dst++ = v;
    return f;
  };
  // The words a string of LEN units at word START takes, or -1 when they
  // are not all inside the program.
  auto string_words = [&] (int32_t len, ptrdiff_t start) -> ptrdiff_t {
    if (len < 0)
      return -1;
    if (len == 0)
      return 0;
    int32_t first;
    if (!operand (start, &first))
      return -1;
    ptrdiff_t n = (first & (1 << 24)) ? ptrdiff_t (len) : (ptrdiff_t (len) + 2) / 3;
    if (start + n > size)
      return -1;
    for (ptrdiff_t i = start; i < start + n; i++)
      if (!FIXNUMP (words[i]))
        return -1;
    return n;
  };
  // Write the string of LEN units at word START (all or nothing).
  auto write_string = [&] (int32_t len, ptrdiff_t start, ptrdiff_t resume) {
    if (string_words (len, start) < 0)
      return invalid ();
    flow f = room (len, resume);
    if (f != flow::go || len == 0)
      return f;
    bool wide = XFIXNUM (words[start]) & (1 << 24);
    for (int32_t i = 0; i < len; i++)
      {
        if (wide)
          *dst++ = int32_t (XFIXNUM (words[start + i]) & 0xFFFFFF);
        else
          *dst++ = int32_t ((XFIXNUM (words[start + i / 3]) >> (16 - 8 * (i % 3))) & 0xFF);
      }
    return flow::go;
  };
  // A failed call at depth > 0 reports the outermost call site.
  auto fail_call = [&] () {
    if (depth > 0)
      {
        prog = AREF (ccl_frame_programs, 0);
        words = VECTORP (prog) ? XVECTOR (prog)->contents : nullptr;
        size = words ? ASIZE (prog) : 0;
        ic = call_stack[0].ic;
        eof_ic = call_stack[0].eof_ic;
        depth = 0;
      }
    return invalid ();
  };
  // Enter program vector CALLEE, coming back to RETURN_IC.
  auto enter = [&] (lisp_value callee, ptrdiff_t return_ic) {
    if (depth >= CCL_MAX_CALL_DEPTH || !VECTORP (callee) || ASIZE (callee) < CCL_HEADER_MAIN
        || !FIXNUMP (AREF (callee, 1)))
      return fail_call ();
    ASET (ccl_frame_programs, depth, prog);
    call_stack[depth] = { return_ic, eof_ic };
    depth++;
    prog = callee;
    words = XVECTOR (prog)->contents;
    size = ASIZE (prog);
    eof_ic = XFIXNUM (AREF (prog, 1));
    ic = CCL_HEADER_MAIN;
    return flow::jumped;
  };
  // Call the registered program with id ID.
  auto call_id = [&] (intmax_t id, ptrdiff_t return_ic) {
    if (depth >= CCL_MAX_CALL_DEPTH || id < 0 || !VECTORP (Vccl_program_table)
        || id >= ASIZE (Vccl_program_table))
      return fail_call ();
    lisp_value slot = AREF (Vccl_program_table, id);
    if (!VECTORP (slot) || ASIZE (slot) < 2)
      return fail_call ();
    return enter (AREF (slot, 1), return_ic);
  };
  // Call the program named by map value SYM.  Setting it up may resolve
  // it, which allocates: PROG and the frames stay visible to the
  // collector, and vectors do not move.
  auto call_symbol = [&] (lisp_value sym, ptrdiff_t return_ic) {
    if (depth >= CCL_MAX_CALL_DEPTH)
      return fail_call ();
    ccl_program scratch;
    if (!setup_ccl_program (&scratch, sym))
      return fail_call ();
    return enter (scratch.prog, return_ic);
  };
  // Store character C's charset id and code point in RB and RA (unchanged
  // when no charset holds it).
  auto store_pair = [&] (int c, int rb, int ra) {
    int32_t id, point;
    if (pair_of_char (c, charset_list, &id, &point))
      reg[rb] = id, reg[ra] = point;
  };
  // Apply X to L and R into *DEST (r7 last when the operation sets it).
  auto compute = [&] (int x, int32_t l, int32_t r, int32_t *dest) {
    int32_t res, r7 = 0;
    bool sets_r7;
    if (!ccl_alu (x, l, r, &res, &r7, &sets_r7))
      return invalid ();
    *dest = res;
    if (sets_r7)
      reg[7] = r7;
    return flow::go;
  };

  // ---- The instruction loop ----

  // Instructions until the next look at a quit and at pending signals: a
  // program may loop for ever, and a fatal signal must still end the
  // process.  A quit asked for before the run stops it before its first
  // instruction.
  auto quit_asked = [] () { return !NILP (Vquit_flag) && NILP (Vinhibit_quit); };
  int signal_poll = SIGNAL_POLL_INTERVAL;
  if (quit_asked ())
    {
      status = CCL_STAT_QUIT;
      goto finish;
    }
  for (;;)
    {
    next_instruction:
      if (__builtin_expect (--signal_poll <= 0, false))
        {
          signal_poll = SIGNAL_POLL_INTERVAL;
          if (quit_asked ())
            {
              status = CCL_STAT_QUIT;
              goto finish;
            }
          maybe_quit ();
        }
      // The pointers inside their areas, the call and map stacks inside
      // theirs; the program counter is checked by the fetch.
      eassert (!source || (source <= src && src <= src_end));
      eassert (!destination || (destination <= dst && dst <= dst_end));
      eassert (0 <= depth && depth <= CCL_MAX_CALL_DEPTH);
      eassert (0 <= mapping_sp && mapping_sp <= MAPPING_STACK_SIZE);
      this_ic = ic;
      {
        int32_t w;
        if (!instruction (ic, &w))
          CCL_INVALID ();
        code = w;
      }
      ic++;
      {
        const int ra = (code >> 5) & 7, rb = (code >> 8) & 7, rc = (code >> 11) & 7;
        const int32_t K = code >> 8, K3 = code >> 11, X = code >> 14;
        const ptrdiff_t jump = this_ic + 1 + K;
        int32_t v;
        switch (code & 0x1F)
          {
          case CCL_SetRegister:
            reg[ra] = reg[rb];
            break;

          case CCL_SetShortConst:
            reg[ra] = K;
            break;

          case CCL_SetConst:
            if (!operand (this_ic + 1, &reg[ra]))
              CCL_INVALID ();
            ic = this_ic + 2;
            break;

          case CCL_SetArray:
            {
              int32_t i = reg[rb];
              if (i >= 0 && i < K3 && !operand (this_ic + 1 + i, &reg[ra]))
                CCL_INVALID ();
              ic = this_ic + 1 + K3;
            }
            break;

          case CCL_Jump:
            ic = jump;
            break;

          case CCL_JumpCond:
            if (reg[ra] == 0)
              ic = jump;
            break;

          case CCL_WriteRegisterJump:
            CCL_STEP (write (reg[ra], this_ic));
            ic = jump;
            break;

          case CCL_WriteRegisterReadJump:
            CCL_STEP (write (reg[ra], this_ic));
            CCL_STEP (read (reg[ra], this_ic + 1));
            ic = jump;
            break;

          case CCL_WriteConstJump:
            if (!operand (this_ic + 1, &v))
              CCL_INVALID ();
            CCL_STEP (write (v, this_ic));
            ic = jump;
            break;

          case CCL_WriteConstReadJump:
            // The write happens only with the read: when no input has come
            // yet the instruction suspends before writing, so that resuming
            // it does not write its constant twice.
            if (!operand (this_ic + 1, &v))
              CCL_INVALID ();
            CCL_STEP (room (1, this_ic));
            if (!source)
              CCL_INVALID ();
            if (src == src_end && !last_block)
              {
                status = CCL_STAT_SUSPEND_BY_SRC;
                ic = this_ic;
                goto finish;
              }
            *dst++ = v;
            CCL_STEP (read (reg[ra], this_ic));
            ic = jump;
            break;

          case CCL_WriteStringJump:
            if (!operand (this_ic + 1, &v))
              CCL_INVALID ();
            CCL_STEP (write_string (v, this_ic + 2, this_ic));
            ic = jump;
            break;

          case CCL_WriteArrayReadJump:
            {
              int32_t len, i = reg[ra];
              if (!operand (this_ic + 1, &len) || len < 0)
                CCL_INVALID ();
              if (i >= 0 && i < len)
                {
                  if (!operand (this_ic + 2 + i, &v))
                    CCL_INVALID ();
                  CCL_STEP (write (v, this_ic));
                }
              CCL_STEP (read (reg[ra], this_ic + 2 + len));
              ic = jump;
            }
            break;

          case CCL_ReadJump:
            {
              // A read that jumps to a write of the same register jumping
              // back here copies units: as many turns of the pair as
              // input and room allow go at once, then this read runs as
              // usual (and suspends when it must).
              int32_t next;
              if (source && can_output && instruction (jump, &next)
                  && (next & 0x1F) == CCL_WriteRegisterJump && ((next >> 5) & 7) == ra
                  && jump + 1 + (next >> 8) == this_ic)
                {
                  ptrdiff_t turns = std::min ({ src_end - src, dst_end - dst,
                                                ptrdiff_t (signal_poll / 2) });
                  if (turns > 0)
                    {
                      memcpy (dst, src, size_t (turns) * sizeof *dst);
                      reg[ra] = src[turns - 1];
                      src += turns, dst += turns;
                      signal_poll -= int (2 * turns);
                    }
                }
              CCL_STEP (read (reg[ra], this_ic));
              ic = jump;
            }
            break;

          case CCL_ReadBranch:
            CCL_STEP (read (reg[ra], this_ic));
            [[fallthrough]];
          case CCL_Branch:
            {
              int32_t i = reg[ra] >= 0 && reg[ra] < K ? reg[ra] : K;
              if (!operand (this_ic + 1 + ptrdiff_t (i), &v))
                CCL_INVALID ();
              ic = this_ic + 1 + ptrdiff_t (v);
            }
            break;

          case CCL_ReadRegister:
          case CCL_WriteRegister:
            {
              // A chain of words, each naming a register, while K is not 0.
              bool reading = (code & 0x1F) == CCL_ReadRegister;
              int32_t w = code;
              ptrdiff_t at = this_ic;
              for (;;)
                {
                  int r = (w >> 5) & 7;
                  if (reading)
                    CCL_STEP (read (reg[r], at));
                  else
                    CCL_STEP (write (reg[r], at));
                  if ((w >> 8) == 0)
                    break;
                  at = ic;
                  if (!instruction (ic, &w))
                    CCL_INVALID ();
                  ic++;
                }
            }
            break;

          case CCL_WriteExprConst:
          case CCL_WriteExprRegister:
            {
              // Room first, so that a suspension leaves r7 as it was.
              CCL_STEP (room (1, this_ic));
              int32_t r;
              if ((code & 0x1F) == CCL_WriteExprConst)
                {
                  if (!operand (this_ic + 1, &r))
                    CCL_INVALID ();
                  ic = this_ic + 2;
                }
              else
                r = reg[rc];
              CCL_STEP (compute (X, reg[rb], r, &reg[7]));
              *dst++ = reg[7];
            }
            break;

          case CCL_Call:
            {
              intmax_t id = K;
              if (ra != 0)
                {
                  int32_t w;
                  if (!operand (this_ic + 1, &w))
                    CCL_INVALID ();
                  id = w;
                  ic = this_ic + 2;
                }
              CCL_STEP (call_id (id, ic));
            }
            break;

          case CCL_WriteConstString:
            if (ra == 0)
              CCL_STEP (write (K, this_ic));
            else
              {
                ptrdiff_t n = string_words (K, this_ic + 1);
                CCL_STEP (write_string (K, this_ic + 1, this_ic));
                ic = this_ic + 1 + n;
              }
            break;

          case CCL_WriteArray:
            {
              int32_t i = reg[ra];
              if (i >= 0 && i < K)
                {
                  if (!operand (this_ic + 1 + i, &v))
                    CCL_INVALID ();
                  CCL_STEP (write (v, this_ic));
                }
              ic = this_ic + 1 + K;
            }
            break;

          case CCL_End:
            if (depth > 0)
              {
                depth--;
                prog = AREF (ccl_frame_programs, depth);
                if (!VECTORP (prog))
                  {
                    words = nullptr, size = 0;
                    CCL_INVALID ();
                  }
                words = XVECTOR (prog)->contents;
                size = ASIZE (prog);
                ic = call_stack[depth].ic;
                eof_ic = call_stack[depth].eof_ic;
                break;
              }
            src = src_end;
            ic = this_ic;
            status = CCL_STAT_SUCCESS;
            goto finish;

          case CCL_ExprSelfConst:
          case CCL_ExprSelfReg:
            {
              int32_t r;
              if (code < 0 || X > CCL_NE || (X > CCL_DIVMOD && X < CCL_LS))
                CCL_INVALID ();
              if ((code & 0x1F) == CCL_ExprSelfConst)
                {
                  if (!operand (this_ic + 1, &r))
                    CCL_INVALID ();
                  ic = this_ic + 2;
                }
              else
                r = reg[rb];
              int32_t l = reg[ra];
              if (X == CCL_DIVMOD)
                {
                  if (r == 0)
                    CCL_INVALID ();
                  if (r == -1)
                    reg[7] = 0, reg[ra] = wrap (-int64_t (l));
                  else
                    reg[7] = l % r, reg[ra] = l / r;
                }
              else if (X == CCL_RSH8)
                reg[7] = l & 0xFF, reg[ra] = l >> 8;
              else
                CCL_STEP (compute (X, l, r, &reg[ra]));
            }
            break;

          case CCL_SetExprConst:
            if (!operand (this_ic + 1, &v))
              CCL_INVALID ();
            ic = this_ic + 2;
            CCL_STEP (compute (X, reg[rb], v, &reg[ra]));
            break;

          case CCL_SetExprReg:
            CCL_STEP (compute (X, reg[rb], reg[rc], &reg[ra]));
            break;

          case CCL_ReadJumpCondExprConst:
          case CCL_ReadJumpCondExprReg:
            CCL_STEP (read (reg[ra], this_ic));
            [[fallthrough]];
          case CCL_JumpCondExprConst:
          case CCL_JumpCondExprReg:
            {
              int32_t op, r;
              if (!operand (this_ic + 1, &op) || !operand (this_ic + 2, &r))
                CCL_INVALID ();
              int kind = code & 0x1F;
              if (kind == CCL_JumpCondExprReg || kind == CCL_ReadJumpCondExprReg)
                {
                  if (r < 0 || r > 7)
                    CCL_INVALID ();
                  r = reg[r];
                }
              CCL_STEP (compute (op, reg[ra], r, &reg[7]));
              ic = reg[7] == 0 ? jump : this_ic + 3;
            }
            break;

          case CCL_Extension:
            switch (X)
              {
              case CCL_ReadMultibyteChar:
                {
                  int32_t u;
                  if (!source)
                    CCL_INVALID ();
                  CCL_STEP (read (u, this_ic));
                  store_pair (u, rb, ra);
                }
                break;

              case CCL_WriteMultibyteChar:
                {
                  if (!can_output)
                    CCL_INVALID ();
                  int c;
                  if (!char_of_pair (reg[rb], reg[ra], &c))
                    CCL_INVALID ();
                  CCL_STEP (write (c, this_ic));
                }
                break;

              case CCL_TranslateCharacter:
              case CCL_TranslateCharacterConstTbl:
                {
                  intmax_t table_number;
                  if (X == CCL_TranslateCharacter)
                    table_number = reg[rc];
                  else
                    {
                      int32_t w;
                      if (!operand (this_ic + 1, &w))
                        CCL_INVALID ();
                      table_number = w;
                      ic = this_ic + 2;
                    }
                  lisp_value table = translation_table_of (table_number);
                  int c;
                  if (NILP (table) || !char_of_pair (reg[rb], reg[ra], &c))
                    CCL_INVALID ();
                  if (c >= 0 && c <= MAX_CHAR)
                    store_pair (translate_char (table, c), rb, ra);
                }
                break;

              case CCL_LookupIntConstTbl:
              case CCL_LookupCharConstTbl:
                {
                  int32_t number;
                  if (!operand (this_ic + 1, &number))
                    CCL_INVALID ();
                  ic = this_ic + 2;
                  hash_table *h = translation_hash_of (number);
                  if (!h)
                    CCL_INVALID ();
                  lisp_value key;
                  if (X == CCL_LookupIntConstTbl)
                    key = make_fixnum (reg[rb]);
                  else
                    {
                      int c;
                      if (!char_of_pair (reg[rb], reg[ra], &c))
                        CCL_INVALID ();
                      key = make_fixnum (c);
                    }
                  ptrdiff_t found = hash_lookup (h, key);
                  if (found < 0)
                    {
                      reg[7] = 0;
                      break;
                    }
                  lisp_value value = HASH_VALUE (h, found);
                  if (X == CCL_LookupIntConstTbl)
                    {
                      if (!CHARACTERP (value))
                        CCL_INVALID ();
                      reg[rb] = charset_unicode;
                      reg[ra] = int32_t (XFIXNUM (value));
                    }
                  else
                    {
                      if (!int32_value_p (value))
                        CCL_INVALID ();
                      reg[rb] = int32_t (XFIXNUM (value));
                    }
                  reg[7] = 1;
                }
                break;

              case CCL_MapSingle:
                {
                  int32_t m;
                  if (!operand (this_ic + 1, &m))
                    CCL_INVALID ();
                  ic = this_ic + 2;
                  lisp_value answer;
                  if (!map_lookup (m, reg[ra], true, &answer))
                    {
                      reg[rb] = -1;
                      break;
                    }
                  reg[rb] = 0;
                  if (NILP (answer))
                    reg[rb] = -1;
                  else if (int32_value_p (answer))
                    reg[ra] = int32_t (XFIXNUM (answer));
                  else if (EQ (answer, Qt))
                    ;
                  else if (CONSP (answer))
                    {
                      if (attributed_value_p (answer))
                        reg[ra] = int32_t (XFIXNUM (XCDR (answer)));
                    }
                  else if (SYMBOLP (answer))
                    CCL_STEP (call_symbol (answer, this_ic + 2));
                  else
                    reg[rb] = -1;
                }
                break;

              case CCL_IterateMultipleMap:
                {
                  int32_t n;
                  if (!operand (this_ic + 1, &n))
                    CCL_INVALID ();
                  const ptrdiff_t after = this_ic + 2 + ptrdiff_t (n);
                  ic = after;
                  if (n < 0 || reg[rb] < 0 || reg[rb] >= n)
                    {
                      reg[rb] = -1;
                      break;
                    }
                  bool answered = false;
                  for (int32_t i = reg[rb]; i < n && !answered; i++)
                    {
                      int32_t m;
                      if (!operand (this_ic + 2 + i, &m))
                        CCL_INVALID ();
                      lisp_value answer;
                      if (!map_lookup (m, reg[ra], false, &answer) || NILP (answer))
                        continue;
                      if (int32_value_p (answer))
                        reg[rb] = i, reg[ra] = int32_t (XFIXNUM (answer)), answered = true;
                      else if (EQ (answer, Qt) || EQ (answer, Qlambda))
                        reg[rb] = i, answered = true;
                      else if (CONSP (answer))
                        {
                          if (attributed_value_p (answer))
                            reg[rb] = i, reg[ra] = int32_t (XFIXNUM (XCDR (answer))),
                            answered = true;
                        }
                      else if (SYMBOLP (answer))
                        CCL_STEP (call_symbol (answer, after));
                      else
                        CCL_INVALID ();
                    }
                  if (!answered)
                    reg[rb] = -1;
                }
                break;

              case CCL_MapMultiple:
                {
                  int32_t n;
                  if (!operand (this_ic + 1, &n))
                    CCL_INVALID ();
                  const ptrdiff_t after = this_ic + 2 + ptrdiff_t (n);

                  // A program that MAP_SETS called must not run MAP_SETS.
                  if (stack_idx_of_map_multiple > 0 && stack_idx_of_map_multiple <= depth)
                    {
                      stack_idx_of_map_multiple = 0;
                      mapping_sp = 0;
                      CCL_INVALID ();
                    }
                  if (stack_idx_of_map_multiple == 0)
                    mapping_sp = 0;
                  stack_idx_of_map_multiple = 0;

                  int32_t op = reg[ra];
                  if (n < 0 || reg[rb] < 0 || reg[rb] >= n)
                    {
                      reg[rb] = -1;
                      mapping_sp = 0;
                      ic = after;
                      break;
                    }
                  ptrdiff_t i = reg[rb], rest = n - reg[rb];
                  auto push = [&] (ptrdiff_t r, int32_t val) {
                    if (mapping_sp >= MAPPING_STACK_SIZE)
                      return false;
                    mapping_stack[mapping_sp++] = { r, val };
                    return true;
                  };
                  auto pop = [&] (ptrdiff_t *r, int32_t *val) {
                    if (mapping_sp <= 0)
                      return false;
                    mapping_sp--;
                    *r = mapping_stack[mapping_sp].rest;
                    *val = mapping_stack[mapping_sp].value;
                    return true;
                  };
                  // Skip what remains of the current set and go back to
                  // the enclosing level.
                  auto leave_set = [&] () {
                    i += rest;
                    return pop (&rest, &reg[ra]);
                  };

                  if (mapping_sp <= 1)
                    {
                      mapping_sp = 0;
                      push (0, op);
                      reg[rb] = -1;
                    }
                  else
                    {
                      // Back from a program that a map called: its result
                      // is in OP.
                      ptrdiff_t r2;
                      int32_t orig;
                      if (!pop (&rest, &orig) || !pop (&r2, &reg[ra]))
                        CCL_INVALID ();
                      if (op == -1)
                        op = orig, i++, rest--;
                      else if (op == -2)
                        op = reg[ra], i++, rest--;
                      else if (op == -3)
                        op = orig, i += rest, rest = 0;
                      else if (!leave_set ())
                        CCL_INVALID ();
                    }
                  if (!VECTORP (Vcode_conversion_map_vector))
                    CCL_INVALID ();

                  for (;;)
                    {
                      while (rest > 0 && i < n)
                        {
                          int32_t word;
                          if (!operand (this_ic + 2 + i, &word))
                            CCL_INVALID ();
                          if (word < 0)
                            {
                              // A nested set of -WORD words.
                              ptrdiff_t s = -ptrdiff_t (word);
                              if (!push (rest - (s + 1), reg[ra]))
                                CCL_INVALID ();
                              rest = s + 1;
                              reg[ra] = op;
                              i++, rest--;
                              continue;
                            }
                          lisp_value answer;
                          if (word >= ASIZE (Vcode_conversion_map_vector)
                              || !map_lookup (word, op, false, &answer) || NILP (answer))
                            {
                              i++, rest--;
                              continue;
                            }
                          reg[rb] = int32_t (i);
                          if (int32_value_p (answer) || attributed_value_p (answer))
                            {
                              op = int32_value_p (answer) ? int32_t (XFIXNUM (answer))
                                                          : int32_t (XFIXNUM (XCDR (answer)));
                              if (!leave_set ())
                                CCL_INVALID ();
                            }
                          else if (CONSP (answer))
                            i++, rest--;
                          else if (EQ (answer, Qt))
                            {
                              op = reg[ra];
                              i++, rest--;
                            }
                          else if (EQ (answer, Qlambda))
                            {
                              i += rest;
                              rest = 0;
                            }
                          else if (SYMBOLP (answer))
                            {
                              if (mapping_sp + 2 > MAPPING_STACK_SIZE)
                                CCL_INVALID ();
                              push (rest, reg[ra]);
                              push (rest, op);
                              stack_idx_of_map_multiple = depth + 1;
                              CCL_STEP (call_symbol (answer, this_ic));
                            }
                          else
                            CCL_INVALID ();
                        }
                      // The current level is used up: a set without an
                      // answer ends the chain.
                      if (mapping_sp <= 1)
                        break;
                      ptrdiff_t skip;
                      int32_t ignored;
                      pop (&skip, &ignored);
                      i += skip;
                      if (!pop (&rest, &reg[ra]))
                        break;
                    }
                  reg[ra] = op;
                  ic = after;
                }
                break;

              default:
                CCL_INVALID ();
              }
            break;
          }
      }
    }

finish:
  if (status == CCL_STAT_INVALID_CMD || status == CCL_STAT_QUIT)
    {
      if (destination)
        {
          char msg[256];
          int len = 0;
          if (status == CCL_STAT_INVALID_CMD)
            len = snprintf (msg, sizeof msg, "\nCCL: Invalid command %x (ccl_code = %x) at %td.",
                            unsigned (code & 0x1F), unsigned (code), this_ic);
          else if (!ccl->quit_silently)
            len = snprintf (msg, sizeof msg, "\nCCL: Quitted.");
          if (len > 0 && dst_end - dst >= len)
            for (int i = 0; i < len; i++)
              *dst++ = static_cast<unsigned char> (msg[i]);
        }
      src = src_end;
    }
  ccl->status = status;
  memcpy (ccl->reg, reg, sizeof reg);
  ccl->ic = int (ic < 0 ? -1 : ic > INT_MAX ? INT_MAX : ic);
  ccl->eof_ic = int (eof_ic < INT_MIN ? INT_MIN : eof_ic > INT_MAX ? INT_MAX : eof_ic);
  ccl->stack_idx = depth;
  ccl->prog = prog;
  ccl->size = int (size);
  ccl->consumed = source ? int (src - source) : 0;
  ccl->produced = destination ? int (dst - destination) : 0;
}
