// The byte-code machine: a threaded interpreter for compiled functions.
//
// A compiled function is a closure whose code slot is a unibyte string of
// instructions for a stack machine, whose constants slot is a vector and
// whose arglist slot is an arity descriptor (a fixnum).  Every thread runs
// them on its own fixed area (bytecode.h).  Byte code calling byte code
// pushes a frame there and stays in the same dispatch loop; only calls of
// other kinds of functions, and primitives, use the machine stack.  What
// such an inline call needs of its callee comes from a small table that
// the general call path fills and every collection empties.
//
// Code comes from outside (compiled files, the #[...] syntax), so each
// function is checked once before its first run: constant indices, the
// symbols of variable instructions, the stack height on every path, branch
// targets, switch tables, and balanced bindings and handlers.  The check
// also makes the function's form: a private copy of the code in 16-bit
// units with common sequences fused into one instruction each, from which
// the function then runs.  The dispatch loop trusts what was checked and
// tests nothing per instruction.
//
// Non-local exits are C++ exceptions.  The native invocation that pushed a
// handler catches the exit aimed at it and resumes its loop there; frames
// above the handler's frame are discarded by resetting the current frame.

#include "lisp_eval/bytecode.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "buffers/buffer.h"
#include "buffers/overlay.h"
#include "frames_windows/window.h"
#include "lisp_eval/eval_internal.h"
#include "lisp_library/hash_table.h"
#include "lisp_objects/arith.h"
#include "lisp_objects/alloc_gc.h"

// ---- Opcodes ----

// The instruction numbers are a file format: compiled files store them.
enum bc_op : int
{
  Bstack_ref = 0,       // 1-5 inline count, 6 one byte, 7 two bytes
  Bvarref = 8,          // 8-13, 14 one byte, 15 two bytes
  Bvarset = 16,         // 16-21, 22, 23
  Bvarbind = 24,        // 24-29, 30, 31
  Bcall = 32,           // 32-37, 38, 39
  Bunbind = 40,         // 40-45, 46, 47
  Bpophandler = 48,
  Bpushconditioncase = 49,
  Bpushcatch = 50,
  Bnth = 56,
  Bsymbolp = 57,
  Bconsp = 58,
  Bstringp = 59,
  Blistp = 60,
  Beq = 61,
  Bmemq = 62,
  Bnot = 63,
  Bcar = 64,
  Bcdr = 65,
  Bcons = 66,
  Blist1 = 67,
  Blist2 = 68,
  Blist3 = 69,
  Blist4 = 70,
  Blength = 71,
  Baref = 72,
  Baset = 73,
  Bsymbol_value = 74,
  Bsymbol_function = 75,
  Bset = 76,
  Bfset = 77,
  Bget = 78,
  Bsubstring = 79,
  Bconcat2 = 80,
  Bconcat3 = 81,
  Bconcat4 = 82,
  Bsub1 = 83,
  Badd1 = 84,
  Beqlsign = 85,
  Bgtr = 86,
  Blss = 87,
  Bleq = 88,
  Bgeq = 89,
  Bdiff = 90,
  Bnegate = 91,
  Bplus = 92,
  Bmax = 93,
  Bmin = 94,
  Bmult = 95,
  Bpoint = 96,
  Bsave_current_buffer_old = 97,
  Bgoto_char = 98,
  Binsert = 99,
  Bpoint_max = 100,
  Bpoint_min = 101,
  Bchar_after = 102,
  Bfollowing_char = 103,
  Bpreceding_char = 104,
  Bcurrent_column = 105,
  Bindent_to = 106,
  Beolp = 108,
  Beobp = 109,
  Bbolp = 110,
  Bbobp = 111,
  Bcurrent_buffer = 112,
  Bset_buffer = 113,
  Bsave_current_buffer = 114,
  Binteractive_p = 116,
  Bforward_char = 117,
  Bforward_word = 118,
  Bskip_chars_forward = 119,
  Bskip_chars_backward = 120,
  Bforward_line = 121,
  Bchar_syntax = 122,
  Bbuffer_substring = 123,
  Bdelete_region = 124,
  Bnarrow_to_region = 125,
  Bwiden = 126,
  Bend_of_line = 127,
  Bconstant2 = 129,
  Bgoto = 130,
  Bgotoifnil = 131,
  Bgotoifnonnil = 132,
  Bgotoifnilelsepop = 133,
  Bgotoifnonnilelsepop = 134,
  Breturn = 135,
  Bdiscard = 136,
  Bdup = 137,
  Bsave_excursion = 138,
  Bsave_window_excursion = 139,
  Bsave_restriction = 140,
  Bcatch = 141,
  Bunwind_protect = 142,
  Bcondition_case = 143,
  Btemp_output_buffer_setup = 144,
  Btemp_output_buffer_show = 145,
  Bset_marker = 147,
  Bmatch_beginning = 148,
  Bmatch_end = 149,
  Bupcase = 150,
  Bdowncase = 151,
  Bstringeqlsign = 152,
  Bstringlss = 153,
  Bequal = 154,
  Bnthcdr = 155,
  Belt = 156,
  Bmember = 157,
  Bassq = 158,
  Bnreverse = 159,
  Bsetcar = 160,
  Bsetcdr = 161,
  Bcar_safe = 162,
  Bcdr_safe = 163,
  Bnconc = 164,
  Bquo = 165,
  Brem = 166,
  Bnumberp = 167,
  Bintegerp = 168,
  BlistN = 175,
  BconcatN = 176,
  BinsertN = 177,
  Bstack_set = 178,
  Bstack_set2 = 179,
  BdiscardN = 182,
  Bswitch = 183,
  Bconstant = 192,
};

// Instructions of the machine's own form of the code (16-bit units, see
// "Forms"), each standing in the first unit of a common sequence whose
// other units stay as they were: a fused instruction that cannot take its
// quick path does what the sequence's first instruction does.
enum fused_op : int
{
  // dup, constant, comparison (Beqlsign .. Bgeq), goto-if-nil or
  // goto-if-not-nil forward: + 2 * (comparison - Beqlsign)
  // + (goto-if-not-nil).
  Fdup_compare = 256,
  // stack-ref N (1 to 5) and 1-, 1+, or a constant and - or +: + N - 1.
  Fref_sub1 = Fdup_compare + 10,
  Fref_add1 = Fref_sub1 + 5,
  Fref_minus = Fref_add1 + 5,
  Fref_plus = Fref_minus + 5,
  // constant K (0 to 3) and one of the stack-ref sequences above, as the
  // arguments of a call often start: + 20 * K + (that one - Fref_sub1).
  Fconst_ref = Fref_plus + 5,
  // Fdup_compare's sequence followed by return, taken when the branch is
  // not: + (that one - Fdup_compare).
  Fdup_compare_return = Fconst_ref + 4 * 20,
  // + and return.
  Fplus_return = Fdup_compare_return + 10,
  // A call of N arguments where the function's own form takes exactly N
  // as passed (a recursive call's one check is then the name): + N.
  Fcall_self = Fplus_return + 1,
  FUSED_END = Fcall_self + 6,
};

// A switch table of at most this many `eq' entries is scanned, not hashed.
constexpr ptrdiff_t SWITCH_SCAN_MAX = 5;

// ---- The thread's area ----

void
init_bc_thread (bc_thread_stack *bc)
{
  // A mapping of its own: zeroed, so that the conservative scan of a fresh
  // frame finds nothing, and its pages come into being only as deep as
  // the stack goes.  From the heap it would be cleared, every page touched.
  void *area = mmap (nullptr, BC_STACK_BYTES, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED)
    memory_full (BC_STACK_BYTES);
  bc->area_start = static_cast<char *> (area);
  bc->area_end = bc->area_start + BC_STACK_BYTES;
  bc_frame *sentinel = reinterpret_cast<bc_frame *> (bc->area_end) - 1;
  sentinel->result = reinterpret_cast<lisp_value *> (bc->area_start) - 1;
  bc->current_frame = sentinel;
}

void
free_bc_thread (bc_thread_stack *bc)
{
  if (bc->area_start)
    munmap (bc->area_start, BC_STACK_BYTES);
  bc->area_start = bc->area_end = nullptr;
  bc->current_frame = nullptr;
}

static inline bc_thread_stack *
current_bc (void)
{
  bc_thread_stack *bc = &current_thread->m_bc;
  if (__builtin_expect (!bc->area_start, false))
    init_bc_thread (bc);
  return bc;
}

// ---- Small services ----

lisp_value
get_byte_code_arity (lisp_value args_template)
{
  eassert (FIXNATP (args_template));
  intmax_t at = XFIXNUM (args_template);
  bool rest = (at & 128) != 0;
  int mandatory = at & 127;
  intmax_t nonrest = at >> 8;
  return Fcons (make_fixnum (mandatory), rest ? Qmany : make_fixnum (nonrest));
}

void
bcall0 (lisp_value function)
{
  Ffuncall (1, &function);
}

// Push a backtrace entry for a call of FUNCTION with NARGS values at ARGS,
// as a call from the evaluator does.  The machine uses it for calls by the
// general path and before an inlined primitive signals, so that the
// debugger shows the primitive as called; an inline call's frame record
// stands for its entry instead.
static inline specpdl_ref
record_in_backtrace (thread_state *self, lisp_value function, lisp_value *args,
                     ptrdiff_t nargs)
{
  specpdl_entry *p = self->m_specpdl_ptr;
  specpdl_ref count = { reinterpret_cast<char *> (p) - reinterpret_cast<char *> (self->m_specpdl) };
  p->bt.kind = SPECPDL_BACKTRACE;
  p->hdr.debug_on_exit = false;
  p->bt.function = function;
  p->bt.args = args;
  p->bt.nargs = nargs;
  // A profiler sample (a signal handler) reads the entry once the top
  // covers it: the entry is written first.
  std::atomic_signal_fence (std::memory_order_release);
  self->m_specpdl_ptr = p + 1;
  if (__builtin_expect (p + 1 == self->m_specpdl_end, false))
    grow_specpdl_or_undo ();
  return count;
}

static inline specpdl_ref
record_in_backtrace (lisp_value function, lisp_value *args, ptrdiff_t nargs)
{
  return record_in_backtrace (current_thread, function, args, nargs);
}

// Call the function of symbol NAME with NARGS arguments at ARGS.  For the
// instructions whose primitives may not be built: an empty function cell
// then signals void-function.
static lisp_value
call_by_name (lisp_value name, ptrdiff_t nargs, lisp_value *args)
{
  lisp_value v[4] = { name, Qnil, Qnil, Qnil };
  eassert (nargs < 4);
  for (ptrdiff_t i = 0; i < nargs; i++)
    v[i + 1] = args[i];
  return Ffuncall (nargs + 1, v);
}


void
temp_output_buffer_setup (const char *bufname)
{
  specpdl_ref count = SPECPDL_INDEX ();
  lisp_value previous_directory = BVAR (current_buffer, directory);
  record_unwind_protect (set_buffer_if_live, Fcurrent_buffer ());
  Fset_buffer (Fget_buffer_create (build_string (bufname), Qnil));
  Fkill_all_local_variables (Qnil);
  delete_all_overlays (current_buffer);
  buffer *b = current_buffer;
  b->directory = previous_directory;
  b->read_only = Qnil;
  b->filename = Qnil;
  b->undo_list = Qt;
  b->enable_multibyte_characters = buffer_defaults.enable_multibyte_characters;
  specbind (Qinhibit_read_only, Qt);
  specbind (Qinhibit_modification_hooks, Qt);
  Ferase_buffer ();
  run_hook (Qtemp_buffer_setup_hook);
  lisp_value buf = Fcurrent_buffer ();
  unbind_to (count, Qnil);
  specbind (Qstandard_output, buf);
}

// ---- The code check ----

namespace {

// What the check knows at the start of one instruction.
struct check_state
{
  int32_t height = -1;      // occupied slots; -1 while unreached
  int32_t binds = 0;        // binding-stack entries the function made
  int32_t handlers = 0;     // handlers the function pushed
  int32_t top_const = -1;   // constant index pushed by the previous
                            // instruction, else -1
  // Of the byte rather than the state: an operand of an instruction
  // reached.  That an instruction starts at the byte is a height >= 0.
  bool operand = false;
};

class code_check
{
public:
  code_check (const unsigned char *code, ptrdiff_t len, lisp_value constants, intmax_t depth)
    : code_ (code), len_ (len), constants_ (constants), nconst_ (ASIZE (constants)),
      depth_ (depth), at_ (len)
  {
  }

  // Check the code, entered with ENTRY_HEIGHT slots of which the first
  // ARGS are arguments as passed.
  bool run (int32_t entry_height, int32_t args);
  // Whether some instruction reached may write one of those ARGS slots.
  bool writes_args () const { return writes_args_; }

private:
  bool reach (ptrdiff_t pc, check_state s);
  bool step (ptrdiff_t pc, check_state s);
  bool symbol_const (ptrdiff_t n) const
  {
    if (n >= nconst_)
      return false;
    lisp_value v = AREF (constants_, n);
    return BARE_SYMBOL_P (v) || SYMBOL_WITH_POS_P (v);
  }

  const unsigned char *code_;
  ptrdiff_t len_;
  lisp_value constants_;
  ptrdiff_t nconst_;
  intmax_t depth_;
  std::vector<check_state> at_;
  std::vector<ptrdiff_t> work_;
  int32_t args_ = 0;
  bool writes_args_ = false;

public:
  // SELF_CALL: the call instruction whose arguments the function itself
  // takes as passed, or -1.
  void quicken (uint16_t *out, int self_call) const;
};

bool
code_check::run (int32_t entry_height, int32_t args)
{
  args_ = args;
  check_state s;
  s.height = entry_height;
  if (!reach (0, s))
    return false;
  while (!work_.empty ())
    {
      ptrdiff_t pc = work_.back ();
      work_.pop_back ();
      if (!step (pc, at_[pc]))
        return false;
    }
  return true;
}

// Note that PC is reached in state S: it must be an instruction inside the
// code, no operand of another, reached with the same height, bindings and
// handlers every time.
bool
code_check::reach (ptrdiff_t pc, check_state s)
{
  if (pc < 0 || pc >= len_ || at_[pc].operand)
    return false;
  check_state &t = at_[pc];
  if (t.height < 0)
    {
      bool operand = t.operand;
      t = s;
      t.operand = operand;
      work_.push_back (pc);
      return true;
    }
  if (t.height != s.height || t.binds != s.binds || t.handlers != s.handlers)
    return false;
  if (t.top_const != s.top_const)
    {
      // Only a switch reads which constant lies on top.
      if (code_[pc] == Bswitch)
        return false;
      t.top_const = -1;
    }
  return true;
}

// Check the instruction at PC, entered in state S, and reach its successors.
bool
code_check::step (ptrdiff_t pc, check_state s)
{
  int op = code_[pc];
  // Operand size.
  int opsize = 0;
  switch (op)
    {
    case 6: case 14: case 22: case 30: case 38: case 46:
    case BlistN: case BconcatN: case BinsertN: case Bstack_set: case BdiscardN:
      opsize = 1;
      break;
    case 7: case 15: case 23: case 31: case 39: case 47:
    case Bpushconditioncase: case Bpushcatch: case Bconstant2:
    case Bgoto: case Bgotoifnil: case Bgotoifnonnil:
    case Bgotoifnilelsepop: case Bgotoifnonnilelsepop: case Bstack_set2:
      opsize = 2;
      break;
    default:
      break;
    }
  if (pc + 1 + opsize > len_)
    return false;
  // An operand is no instruction of its own: the machine's form of the
  // code rewrites some operands.
  for (int i = 1; i <= opsize; i++)
    {
      if (at_[pc + i].height >= 0)
        return false;
      at_[pc + i].operand = true;
    }
  ptrdiff_t operand = (opsize == 1 ? code_[pc + 1]
                       : opsize == 2 ? code_[pc + 1] | (code_[pc + 2] << 8) : 0);
  ptrdiff_t next = pc + 1 + opsize;
  int32_t h = s.height;
  check_state n = s;
  n.top_const = -1;

  // Note a write to slot K (from the frame's first).
  auto writes = [&] (ptrdiff_t k) {
    if (k < args_)
      writes_args_ = true;
  };
  // Pop POP slots and push PUSH; false when the frame cannot hold it.
  auto effect = [&] (ptrdiff_t pop, ptrdiff_t push) {
    if (h < pop || h - pop + push > depth_)
      return false;
    if (push > 0)
      writes (h - pop);
    n.height = int32_t (h - pop + push);
    return true;
  };
  auto folded = [&] (int base) { return op - base < 6 ? ptrdiff_t (op - base) : operand; };

  switch (op)
    {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      {
        ptrdiff_t k = op < 6 ? op : operand;
        if (k >= h || !effect (0, 1))
          return false;
        break;
      }
    case 8 ... 15:
      if (!symbol_const (folded (Bvarref)) || !effect (0, 1))
        return false;
      break;
    case 16 ... 23:
      if (!symbol_const (folded (Bvarset)) || !effect (1, 0))
        return false;
      break;
    case 24 ... 31:
      if (!symbol_const (folded (Bvarbind)) || !effect (1, 0))
        return false;
      n.binds++;
      break;
    case 32 ... 39:
      if (!effect (folded (Bcall) + 1, 1))
        return false;
      break;
    case 40 ... 47:
      {
        ptrdiff_t k = folded (Bunbind);
        if (k > s.binds)
          return false;
        n.binds = int32_t (s.binds - k);
        break;
      }
    case Bpophandler:
      if (s.handlers < 1)
        return false;
      n.handlers--;
      break;
    case Bpushconditioncase:
    case Bpushcatch:
      {
        if (!effect (1, 0))
          return false;
        // The resumption pushes the exit's value, with the handler gone
        // and the bindings back at their height here.
        check_state target = n;
        target.height++;
        writes (n.height);
        if (target.height > depth_ || !reach (operand, target))
          return false;
        n.handlers++;
        break;
      }
    case Bconstant2:
    case Bconstant ... 255:
      {
        ptrdiff_t k = op == Bconstant2 ? operand : op - Bconstant;
        if (k >= nconst_ || !effect (0, 1))
          return false;
        n.top_const = int32_t (k);
        break;
      }
    case Bgoto:
      return reach (operand, n);
    case Bgotoifnil:
    case Bgotoifnonnil:
      if (!effect (1, 0))
        return false;
      if (!reach (operand, n))
        return false;
      break;
    case Bgotoifnilelsepop:
    case Bgotoifnonnilelsepop:
      {
        if (h < 1)
          return false;
        check_state taken = n;
        taken.height = h;
        if (!reach (operand, taken))
          return false;
        n.height = h - 1;
        break;
      }
    case Breturn:
      // Bindings and handlers must be gone: the caller's frame resumes
      // with the binding stack as it left it.
      return h >= 1 && s.binds == 0 && s.handlers == 0;
    case Bdiscard:
      if (!effect (1, 0))
        return false;
      break;
    case Bdup:
      if (h < 1 || !effect (0, 1))
        return false;
      break;
    case Bsave_excursion:
    case Bsave_current_buffer_old:
    case Bsave_current_buffer:
    case Bsave_restriction:
      n.binds++;
      break;
    case Bunwind_protect:
      if (!effect (1, 0))
        return false;
      n.binds++;
      break;
    case Btemp_output_buffer_setup:
      if (!effect (1, 1))
        return false;
      n.binds++;
      break;
    case Btemp_output_buffer_show:
      if (s.binds < 1 || !effect (2, 1))
        return false;
      n.binds--;
      break;
    case Bstack_set:
    case Bstack_set2:
      if (operand >= h || !effect (1, 0))
        return false;
      writes (h - 1 - operand);
      break;
    case BdiscardN:
      {
        ptrdiff_t k = operand & 0x7f;
        if ((operand & 0x80) && k >= h)
          return false;
        if (!effect (k, 0))
          return false;
        if (operand & 0x80)
          writes (h - 1 - k);
        break;
      }
    case BlistN:
    case BconcatN:
    case BinsertN:
      if (!effect (operand, 1))
        return false;
      break;
    case Bswitch:
      {
        if (s.top_const < 0 || !effect (2, 0))
          return false;
        lisp_value table = AREF (constants_, s.top_const);
        if (!HASH_TABLE_P (table))
          return false;
        hash_table *ht = XHASH_TABLE (table);
        bool ok = true;
        DOHASH (ht, key, target)
          {
            (void) key;
            if (!FIXNUMP (target) || !reach (XFIXNUM (target), n))
              ok = false;
          }
        if (!ok)
          return false;
        break;
      }

    // Primitives with fixed stack effects.
    case Bpoint: case Bpoint_max: case Bpoint_min: case Bfollowing_char:
    case Bpreceding_char: case Bcurrent_column: case Beolp: case Beobp: case Bbolp:
    case Bbobp: case Bcurrent_buffer: case Binteractive_p: case Bwiden:
      if (!effect (0, 1))
        return false;
      break;
    case Bsymbolp: case Bconsp: case Bstringp: case Blistp: case Bnot: case Bcar:
    case Bcdr: case Blist1: case Blength: case Bsymbol_value: case Bsymbol_function:
    case Bsub1: case Badd1: case Bnegate: case Bgoto_char: case Binsert:
    case Bchar_after: case Bindent_to: case Bset_buffer: case Bforward_char:
    case Bforward_word: case Bforward_line: case Bchar_syntax: case Bend_of_line:
    case Bsave_window_excursion: case Bmatch_beginning: case Bmatch_end: case Bupcase:
    case Bdowncase: case Bnreverse: case Bcar_safe: case Bcdr_safe: case Bnumberp:
    case Bintegerp:
      if (!effect (1, 1))
        return false;
      break;
    case Bnth: case Beq: case Bmemq: case Bcons: case Blist2: case Baref: case Bset:
    case Bfset: case Bget: case Bconcat2: case Beqlsign: case Bgtr: case Blss:
    case Bleq: case Bgeq: case Bdiff: case Bplus: case Bmax: case Bmin: case Bmult:
    case Bskip_chars_forward: case Bskip_chars_backward: case Bbuffer_substring:
    case Bdelete_region: case Bnarrow_to_region: case Bcatch: case Bstringeqlsign:
    case Bstringlss: case Bequal: case Bnthcdr: case Belt: case Bmember: case Bassq:
    case Bsetcar: case Bsetcdr: case Bnconc: case Bquo: case Brem:
      if (!effect (2, 1))
        return false;
      break;
    case Blist3: case Baset: case Bsubstring: case Bconcat3: case Bcondition_case:
    case Bset_marker:
      if (!effect (3, 1))
        return false;
      break;
    case Blist4: case Bconcat4:
      if (!effect (4, 1))
        return false;
      break;

    default:
      // An undefined instruction ends its path; it signals when run.
      return true;
    }
  return reach (next, n);
}

// Write the machine's form of the checked code to OUT: every byte as a
// unit, save that the two operand units of each branch hold its target as
// a displacement in units from the end of the operand, a 32-bit number,
// low half first (branch_displacement).  Then the first unit of each
// common sequence is replaced by its fused instruction.  Only a unit that
// starts an instruction is replaced, never one inside a sequence already
// fused, so that every instruction still reads its operands and the units
// it peeks at as they were, whichever way a branch enters the code.
void
code_check::quicken (uint16_t *out, int self_call) const
{
  // The target of the branch at I.
  auto target = [&] (ptrdiff_t i) { return ptrdiff_t (code_[i + 1] | (code_[i + 2] << 8)); };
  for (ptrdiff_t i = 0; i < len_; i++)
    out[i] = code_[i];
  for (ptrdiff_t i = 0; i < len_; i++)
    if (at_[i].height >= 0 && Bgoto <= code_[i] && code_[i] <= Bgotoifnonnilelsepop)
      {
        uint32_t disp = uint32_t (target (i) - (i + 3));
        out[i + 1] = uint16_t (disp);
        out[i + 2] = uint16_t (disp >> 16);
      }
  auto at = [&] (ptrdiff_t i) { return i < len_ ? int (code_[i]) : -1; };
  auto is_compare = [] (int op) { return Beqlsign <= op && op <= Bgeq; };
  auto is_constant = [] (int op) { return op >= Bconstant; };
  // The fused instruction for a stack-ref sequence at J and its units in
  // SPAN, or 0.
  auto ref_arith = [&] (ptrdiff_t j, int &span) {
    int op = at (j);
    if (!(op >= 1 && op <= 5))
      return 0;
    if (at (j + 1) == Bsub1)
      return span = 2, Fref_sub1 + op - 1;
    if (at (j + 1) == Badd1)
      return span = 2, Fref_add1 + op - 1;
    if (is_constant (at (j + 1)) && at (j + 2) == Bdiff)
      return span = 3, Fref_minus + op - 1;
    if (is_constant (at (j + 1)) && at (j + 2) == Bplus)
      return span = 3, Fref_plus + op - 1;
    return 0;
  };
  ptrdiff_t fused_until = 0;
  for (ptrdiff_t i = 0; i < len_; i++)
    {
      if (at_[i].height < 0 || at_[i].operand || i < fused_until)
        continue;
      int op = code_[i];
      int fused = 0, span = 0;
      // Only a forward branch: the fused instruction leaves out the check
      // that backward branches make.
      if (op == Bdup && is_constant (at (i + 1)) && is_compare (at (i + 2))
          && (at (i + 3) == Bgotoifnil || at (i + 3) == Bgotoifnonnil)
          && target (i + 3) >= i + 6)
        {
          fused = (at (i + 6) == Breturn ? Fdup_compare_return : Fdup_compare)
                  + 2 * (at (i + 2) - Beqlsign) + (at (i + 3) == Bgotoifnonnil);
          span = 6;
        }
      else if ((fused = ref_arith (i, span)))
        ;
      else if (op == Bplus && at (i + 1) == Breturn)
        fused = Fplus_return, span = 1;
      else if (op == self_call)
        fused = Fcall_self + (op - Bcall), span = 1;
      else if (is_constant (op) && op - Bconstant < 4 && (fused = ref_arith (i + 1, span)))
        {
          fused = Fconst_ref + 20 * (op - Bconstant) + (fused - Fref_sub1);
          span++;
        }
      if (fused)
        {
          out[i] = uint16_t (fused);
          fused_until = i + span;
        }
    }
}

} // namespace

// ---- Forms ----

// The arity descriptor's word with its mandatory count masked off: a call
// of NARGS arguments fills every slot, with no rest list, exactly when the
// rest equals the fixnum NARGS << 8.
constexpr intptr_t ARITY_NO_MANDATORY = ~(intptr_t (127) << 2);
// Set in bc_fn::arity_word, where a fixnum's word has a clear bit, when
// the code may write the slots its arguments arrive in: a call from byte
// code then gives it copies, so that the arguments as passed stay in the
// caller's slots, which backtraces show.
constexpr intptr_t ARITY_COPIES_ARGS = 1;
static_assert ((Lisp_Int0 & ARITY_COPIES_ARGS) == 0);

// The machine's own form of a checked compiled function, made once when
// the check passes: the code copied into 16-bit units with common
// sequences fused (code_check::quicken), and what an inline call needs,
// so that a call loads nothing through the function itself.  The code
// runs from the copy, which the program cannot change after the check.
// A form lives as long as its function: the collector's clean-up of a
// dead closure frees it, and frames mark the function through it.
struct bc_fn
{
  lisp_value fun;               // the function; nil in the empty form
  lisp_value name;              // the symbol whose function FUN was at the
                                // call that last put the form in the callee
                                // table, else NO_NAME; emptied by
                                // collections and by a change of that
                                // symbol's function cell
  intptr_t arity_word;          // the arity descriptor's word, mandatory
                                // count masked off (ARITY_NO_MANDATORY),
                                // with ARITY_COPIES_ARGS;
                                // 0, no fixnum's word, when not a fixnum
  intptr_t frame_bytes;         // the frame's value slots and its record
  lisp_value *constants;        // the constants vector's contents
  ptrdiff_t len;                // units of code, right after the record
};

// The form of each checked function that has one, found by the function:
// open addressing with linear probing, at most half full, so that making
// and freeing a form costs no allocation of its own.
class form_table
{
public:
  bc_fn *
  find (lisp_value fun) const
  {
    if (!slots_)
      return nullptr;
    for (size_t i = home (fun);; i = (i + 1) & mask_)
      if (!slots_[i] || BASE_EQ (slots_[i]->fun, fun))
        return slots_[i];
  }

  // Make room for one more form; may signal memory-full, and changes
  // nothing then.
  void
  reserve_one (void)
  {
    if (slots_ && 2 * (count_ + 1) <= mask_ + 1)
      return;
    size_t capacity = slots_ ? 2 * (mask_ + 1) : 64;
    auto *fresh = static_cast<bc_fn **> (xzalloc (capacity * sizeof (bc_fn *)));
    bc_fn **old = slots_;
    size_t old_capacity = slots_ ? mask_ + 1 : 0;
    slots_ = fresh;
    mask_ = capacity - 1;
    shift_ = 64 - __builtin_ctzll (capacity);
    for (size_t i = 0; i < old_capacity; i++)
      if (old[i])
        slots_[free_slot (old[i]->fun)] = old[i];
    xfree (old);
  }

  // Enter FORM, after reserve_one; answer the form it replaces, if any.
  bc_fn *
  insert (bc_fn *form)
  {
    eassert (slots_ && 2 * (count_ + 1) <= mask_ + 1);
    size_t i = free_slot (form->fun);
    bc_fn *old = slots_[i];
    slots_[i] = form;
    if (!old)
      count_++;
    return old;
  }

  // Take out the form of FUN and answer it, or null.
  bc_fn *
  remove (lisp_value fun)
  {
    if (!slots_)
      return nullptr;
    size_t i = free_slot (fun);
    bc_fn *form = slots_[i];
    if (!form)
      return nullptr;
    // Move each later entry of the run back into the hole when its home
    // is not between the hole and itself, so that no search stops early.
    for (size_t j = i;;)
      {
        j = (j + 1) & mask_;
        if (!slots_[j])
          break;
        size_t k = home (slots_[j]->fun);
        bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays)
          {
            slots_[i] = slots_[j];
            i = j;
          }
      }
    slots_[i] = nullptr;
    count_--;
    return form;
  }

  template <typename F>
  void
  for_each (F f) const
  {
    if (slots_)
      for (size_t i = 0; i <= mask_; i++)
        if (slots_[i])
          f (slots_[i]);
  }

private:
  size_t
  home (lisp_value fun) const
  {
    // Fibonacci hashing of the address, whose low 4 bits are always 0.
    return size_t ((uint64_t (XLI (fun)) >> 4) * UINT64_C (0x9E3779B97F4A7C15) >> shift_);
  }
  // The slot that holds FUN's form, or the empty slot where it would go.
  size_t
  free_slot (lisp_value fun) const
  {
    size_t i = home (fun);
    while (slots_[i] && !BASE_EQ (slots_[i]->fun, fun))
      i = (i + 1) & mask_;
    return i;
  }

  bc_fn **slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
  int shift_ = 64;
};

static form_table forms;

// The record of the frame that called F.  Not for the sentinel.
static inline bc_frame *
bc_caller (const bc_frame *f)
{
  eassert (f->fn);
  return const_cast<bc_frame *> (f + 1);
}

// Just past the value slots that frame F (or the sentinel) may use.
static inline lisp_value *
frame_end (const bc_frame *f)
{
  lisp_value *base = bc_frame_base (f);
  return f->fn ? reinterpret_cast<lisp_value *> (reinterpret_cast<char *> (base)
                                                 + f->fn->frame_bytes - sizeof (bc_frame))
               : base;
}

// The name of a form called through no symbol since it was put in the
// callee table: a word of no Lisp object's tag, which no call names.
static const lisp_value NO_NAME = XIL (1);
static_assert (Lisp_Symbol != 1 && Lisp_Int0 != 1 && Lisp_Cons != 1 && Lisp_String != 1
               && Lisp_Vectorlike != 1 && Lisp_Int1 != 1 && Lisp_Float != 1);

// The code of FORM, which lies right after it: found without a load, so
// that an inline call's first instruction waits on nothing but FORM.
static inline const uint16_t *
form_code (const bc_fn *form)
{
  return reinterpret_cast<const uint16_t *> (form + 1);
}

// Stands in every empty slot of the callee table: its function is nil,
// the function of nil and of every symbol without one, and its arity word
// matches no call.
static bc_fn no_form;

// What the quick path of an inline call finds its callee in: forms by
// their functions' addresses, direct-mapped.  Every collection empties it,
// so that an entry never outlives its function and a new function at a
// freed address never meets a stale one.
constexpr int CALLEE_CACHE_SIZE = 64;   // enough for an inner loop; a power of two
static bc_fn *callee_cache[CALLEE_CACHE_SIZE];

static inline bc_fn *&
callee_slot (lisp_value fun)
{
  // Vectorlike objects are at least 16-byte aligned.
  return callee_cache[(XLI (fun) >> 4) & (CALLEE_CACHE_SIZE - 1)];
}

// Empty the callee table and forget the names the forms were called by,
// since a collection may free those symbols and closures: once per
// collection, from its sweep, rather than once per thread marked.
static void
clear_callee_cache (void)
{
  for (bc_fn *&e : callee_cache)
    e = &no_form;
  no_form.name = NO_NAME;
  forms.for_each ([] (bc_fn *form) { form->name = NO_NAME; });
}

void
bc_function_cell_changing (lisp_value symbol)
{
  lisp_value old = XSYMBOL (symbol)->function;
  if (!CLOSUREP (old) || !(XVECTORLIKE (old)->size & CLOSURE_CHECKED_FLAG))
    return;
  bc_fn *form = forms.find (old);
  // Names are bare symbols; SYMBOL may carry a position.
  if (form && BASE_EQ (form->name, make_lisp_symbol (XSYMBOL (symbol))))
    form->name = NO_NAME;
}

// The collector's clean-up of a dead closure: free its form.
static void
forget_closure (vectorlike_header *h)
{
  if (!(h->size & CLOSURE_CHECKED_FLAG))
    return;
  xfree (forms.remove (make_lisp_ptr (h, Lisp_Vectorlike)));
}

// Function pointers do not survive in a dump: installed on every start.
static void
install_bytecode_hooks (void)
{
  clear_callee_cache ();
  gc_set_pvec_hooks (PVEC_CLOSURE, nullptr, forget_closure);
  register_gc_sweep_function (clear_callee_cache);
}

// Frames above a native entry store nothing of their live height, so the
// innermost frame and every frame that called out to native code are
// scanned conservatively; below a byte-code call, the slots up to the
// callee's result slot are exact values.
void
mark_bytecode (bc_thread_stack *bc)
{
  if (!bc->area_start)
    return;
  lisp_value *exact_top = nullptr;
  for (bc_frame *f = bc->current_frame; f->fn; f = bc_caller (f))
    {
      mark_object (f->fn->fun);
      lisp_value *base = bc_frame_base (f);
      lisp_value *end = frame_end (f);
      if (!exact_top)
        mark_memory (base, end);
      else
        {
          mark_objects (base, exact_top + 1 - base);
          mark_memory (exact_top + 1, end);
        }
      exact_top = bc_result_slot (f);
    }
}

// ---- Frames in backtraces ----

bc_frame *
bc_innermost_frame_of (thread_state *thread)
{
  bc_thread_stack *bc = &thread->m_bc;
  return bc->area_start && bc->current_frame->fn ? bc->current_frame : nullptr;
}

bc_frame *
bc_innermost_frame (void)
{
  return bc_innermost_frame_of (current_thread);
}

bc_frame *
bc_frame_below (bc_frame *f)
{
  bc_frame *caller = bc_caller (f);
  return caller->fn ? caller : nullptr;
}

void
bc_drop_dead_frames (ptrdiff_t limit)
{
  bc_thread_stack *bc = &current_thread->m_bc;
  if (!bc->area_start)
    return;
  bc_frame *f = bc->current_frame;
  while (f->fn && bc_frame_offset (f) > limit)
    f = bc_caller (f);
  bc->current_frame = f;
}

void
bc_specpdl_moved (ptrdiff_t delta)
{
  bc_thread_stack *bc = &current_thread->m_bc;
  if (!bc->area_start)
    return;
  // The flag bits stay as they are: the stack's blocks keep its entries'
  // alignment.
  eassert ((delta & BC_ENTRY_FLAGS) == 0);
  for (bc_frame *f = bc->current_frame; f->fn; f = bc_caller (f))
    f->entry += uint32_t (delta);
}

lisp_value
bc_lazy_frame_function (const bc_frame *f)
{
  return *f->result;
}

lisp_value *
bc_lazy_frame_args (const bc_frame *f)
{
  return f->result + 1;
}

ptrdiff_t
bc_lazy_frame_nargs (const bc_frame *f)
{
  // An inline call passes exactly the function's non-rest arguments.
  return XFIXNUM (AREF (f->fn->fun, CLOSURE_ARGLIST)) >> 8;
}

void
bc_set_lazy_debug_on_exit (bc_frame *f, bool flag)
{
  eassert (!bc_native_entry_p (f) && !(f->entry & BC_REAL_ENTRY));
  uintptr_t pc = reinterpret_cast<uintptr_t> (f->resume_pc);
  if (flag)
    {
      f->entry |= BC_DEBUG_ON_EXIT;
      pc |= BC_SLOW_RETURN;
    }
  else
    {
      f->entry &= ~BC_DEBUG_ON_EXIT;
      pc &= ~BC_SLOW_RETURN;
    }
  f->resume_pc = reinterpret_cast<const uint16_t *> (pc);
}

// Check FUN before it runs and make its form; signal when it is not sound
// code.  A function marked checked but without a form (one of a dump) is
// checked again.
[[gnu::noinline]] static bc_fn *
check_byte_code (lisp_value fun)
{
  vectorlike_header *h = XVECTORLIKE (fun);
  lisp_value arglist, code, constants, depth;
  if (ASIZE (fun) <= CLOSURE_STACK_DEPTH
      || !STRINGP (code = AREF (fun, CLOSURE_CODE)) || STRING_MULTIBYTE (code)
      || !VECTORP (constants = AREF (fun, CLOSURE_CONSTANTS))
      || !FIXNATP (depth = AREF (fun, CLOSURE_STACK_DEPTH))
      // A frame deeper than the whole area can never be entered.
      || XFIXNUM (depth) > BC_STACK_BYTES / intmax_t (sizeof (lisp_value)))
    error ("Invalid byte-code object");
  arglist = AREF (fun, CLOSURE_ARGLIST);
  int32_t entry_height = 0;
  intmax_t nonrest = 0;
  if (FIXNUMP (arglist))
    {
      intmax_t at = XFIXNUM (arglist);
      nonrest = at >> 8;
      if (at < 0 || nonrest > XFIXNUM (depth) || nonrest < (at & 127))
        error ("Invalid byte-code object");
      entry_height = int32_t (nonrest + ((at & 128) ? 1 : 0));
      if (entry_height > XFIXNUM (depth))
        error ("Invalid byte-code object");
    }
  ptrdiff_t len = SBYTES (code);
  bc_fn *form = nullptr;
  bool writes_args = false;
  try
    {
      code_check check (SDATA (code), len, constants, XFIXNUM (depth));
      if (check.run (entry_height, int32_t (nonrest)))
        {
          writes_args = check.writes_args ();
          // No Lisp runs and nothing is allocated in the heap from the
          // check to the end of the copy: the code bytes stay put.
          forms.reserve_one ();
          form = static_cast<bc_fn *> (xmalloc (sizeof (bc_fn) + size_t (len) * sizeof (uint16_t)));
          intmax_t at = FIXNUMP (arglist) ? XFIXNUM (arglist) : 128;
          bool exact = !(at & 128) && nonrest <= 5 && !writes_args;
          check.quicken (reinterpret_cast<uint16_t *> (form + 1),
                         exact ? int (Bcall + nonrest) : -1);
          form->fun = fun;
          xfree (forms.insert (form));
        }
    }
  catch (const std::bad_alloc &)
    {
      // The check's tables grow with the code.
      xfree (form);
      memory_full (size_t (len) * sizeof (check_state));
    }
  if (!form)
    error ("Invalid byte-code object");
  form->name = NO_NAME;
  form->arity_word = FIXNUMP (arglist) ? XLI (arglist) & ARITY_NO_MANDATORY : 0;
  form->frame_bytes = XFIXNUM (depth) * intptr_t (sizeof (lisp_value)) + intptr_t (sizeof (bc_frame));
  if (writes_args)
    form->arity_word |= ARITY_COPIES_ARGS;
  form->constants = XVECTOR (constants)->contents;
  form->len = len;
  // The code string refuses writes from now on, as it did while the
  // machine ran from it: what the program sees stays what runs.
  if (XSTRING (code)->nbytes == -1)
    pin_string (code);
  // Functions in pure space or a dump are marked too, so that the mark
  // says the same in every process; their forms are made again on their
  // first call in each.
  h->size |= CLOSURE_CHECKED_FLAG;
  return form;
}

// The form of FUN, a closure with an arity descriptor, checked if need be.
static inline bc_fn *
form_of (lisp_value fun)
{
  bc_fn *e = callee_slot (fun);
  if (__builtin_expect (BASE_EQ (e->fun, fun), true))
    return e;
  if (XVECTORLIKE (fun)->size & CLOSURE_CHECKED_FLAG)
    {
      if (bc_fn *form = forms.find (fun))
        return form;
    }
  return check_byte_code (fun);
}

// ---- Frames ----

namespace {

// The machine registers of one frame.
struct bc_regs
{
  bc_frame *fp;
  lisp_value *top;
  const uint16_t *pc;
};

// Puts back the thread's current frame when a native invocation ends,
// also by a non-local exit that passes through it.
struct frame_restorer
{
  bc_thread_stack *bc;
  bc_frame *saved;
  ~frame_restorer () { bc->current_frame = saved; }
};

} // namespace

[[noreturn, gnu::noinline, gnu::cold]] static void
stack_overflow (void)
{
  error ("Bytecode stack overflow");
}

[[noreturn, gnu::noinline, gnu::cold]] static void
wrong_arg_count (ptrdiff_t mandatory, ptrdiff_t nonrest, ptrdiff_t nargs)
{
  xsignal2 (Qwrong_number_of_arguments,
            Fcons (make_fixnum (mandatory), make_fixnum (nonrest)), make_fixnum (nargs));
}

// Push a frame for FUN below the current record, with NARGS arguments at
// ARGS checked against ARGS_TEMPLATE.  RESULT_SLOT and RESUME_PC say where
// a call from byte code returns, and then the arguments are the slots
// right above RESULT_SLOT, which the callee takes as its first when they
// are all it gets and it keeps them as passed, else its frame starts past
// them.  Both are null for an entry from native code, whose frame starts
// past all the current frame may use.
[[gnu::always_inline]] static inline void
enter_frame (bc_thread_stack *bc, lisp_value fun, ptrdiff_t args_template, ptrdiff_t nargs,
             lisp_value *args, lisp_value *result_slot, const uint16_t *resume_pc,
             bc_regs &r)
{
  bc_fn *form = form_of (fun);
  bc_frame *f = bc->current_frame - 1;
  ptrdiff_t gap = 0;
  if (!result_slot)
    result_slot = frame_end (bc->current_frame) - 1;
  else if ((form->arity_word & ARITY_COPIES_ARGS) || nargs != (args_template >> 8)
           || (args_template & 128))
    gap = nargs;
  eassert (args == result_slot + 1 || !resume_pc);
  lisp_value *base = result_slot + 1 + gap;
  // Both sides are within the area: no overflow.
  if (__builtin_expect (reinterpret_cast<char *> (f + 1) - reinterpret_cast<char *> (base)
                        < form->frame_bytes,
                        false))
    stack_overflow ();
  // The call's real entry, or the native caller's, stands for the frame.
  f->entry = (bc_entry_field (specpdl_ptr) | BC_REAL_ENTRY
              | (gap ? BC_COPIED_ARGS : 0));
  f->gap = uint32_t (gap);
  f->fn = form;
  f->result = result_slot;
  f->resume_pc = reinterpret_cast<const uint16_t *> (reinterpret_cast<uintptr_t> (resume_pc)
                                                     | BC_SLOW_RETURN);
  // A profiler sample (a signal handler) reads the frame once it is
  // current: the frame is written first.
  std::atomic_signal_fence (std::memory_order_release);
  bc->current_frame = f;

  lisp_value *top = base - 1;
  ptrdiff_t nonrest = args_template >> 8;
  // The usual call: every argument given, no &rest (the check made sure
  // that the mandatory ones are no more than NONREST).
  if (__builtin_expect (nargs == nonrest && !(args_template & 128), true))
    {
      if (args != base)
        for (ptrdiff_t i = 0; i < nargs; i++)
          base[i] = args[i];
      r.fp = f;
      r.top = top + nargs;
      r.pc = form_code (form);
      return;
    }

  ptrdiff_t mandatory = args_template & 127;
  bool rest = (args_template & 128) != 0;
  if (__builtin_expect (!(mandatory <= nargs && (rest || nargs <= nonrest)), false))
    wrong_arg_count (mandatory, nonrest, nargs);

  ptrdiff_t pushed = nargs < nonrest ? nargs : nonrest;
  for (ptrdiff_t i = 0; i < pushed; i++)
    *++top = args[i];
  if (nargs > nonrest)
    {
      // The rest list is built before it is pushed; the arguments it takes
      // stay in the caller's slots or on the machine stack meanwhile.
      lisp_value restlist = Flist (nargs - nonrest, args + nonrest);
      *++top = restlist;
    }
  else
    {
      for (ptrdiff_t i = nargs; i < nonrest; i++)
        *++top = Qnil;
      if (rest)
        *++top = Qnil;
    }
  r.fp = f;
  r.top = top;
  r.pc = form_code (form);
}

// ---- The dispatch loop ----

// Fast paths that signal record the primitive in the backtrace first.
[[noreturn, gnu::noinline]] static void
fast_path_type_error (lisp_value primitive, lisp_value *args, ptrdiff_t nargs,
                      lisp_value predicate, lisp_value value)
{
  record_in_backtrace (primitive, args, nargs);
  wrong_type_argument (predicate, value);
}

[[noreturn, gnu::noinline]] static void
fast_path_range_error (lisp_value primitive, lisp_value *args, ptrdiff_t nargs,
                       lisp_value array, lisp_value idx)
{
  record_in_backtrace (primitive, args, nargs);
  args_out_of_range (array, idx);
}

[[noreturn, gnu::noinline]] static void
invalid_opcode (int op, ptrdiff_t offset)
{
  error ("Invalid byte opcode: op=%d, ptr=%td", op, offset);
}

// The list element that `nth' (or `elt') with index N in 0..127 finds in
// LIST, or the signal that the primitive gives: a list that ends early in
// a non-nil atom is reported whole, as nthcdr reports it; a tail that is
// reached but is no list is reported itself, as car reports it.
static inline lisp_value
small_nth (lisp_value primitive, lisp_value *args, intmax_t n, lisp_value list)
{
  lisp_value tail = list;
  for (; n > 0; n--)
    {
      if (!CONSP (tail))
        {
          if (!NILP (tail))
            fast_path_type_error (primitive, args, 2, Qlistp, list);
          return Qnil;
        }
      tail = XCDR (tail);
    }
  if (CONSP (tail))
    return XCAR (tail);
  if (!NILP (tail))
    fast_path_type_error (primitive, args, 2, Qlistp, tail);
  return Qnil;
}

// The displacement that code_check::quicken stored in the two units
// before PC, the end of a branch's operand.
static inline ptrdiff_t
branch_displacement (const uint16_t *pc)
{
  static_assert (std::endian::native == std::endian::little);
  int32_t disp;
  memcpy (&disp, pc - 2, sizeof disp);
  return disp;
}

// Whether A and B are both fixnums, in one test.
static inline bool
both_fixnums (lisp_value a, lisp_value b)
{
  // Subtracting the tag leaves the low bits clear in each exactly when it
  // is a fixnum; a subtraction can take the form of an address computation
  // into a fresh register, where an exclusive or needs a copy first.
  return (((XLI (a) - Lisp_Int0) | (XLI (b) - Lisp_Int0)) & 3) == 0;
}

static lisp_value
save_window_excursion_forms (lisp_value forms)
{
  specpdl_ref count = SPECPDL_INDEX ();
  record_unwind_protect (restore_window_configuration, Fcurrent_window_configuration (Qnil));
  return unbind_to (count, Fprogn (forms));
}

// ---- Inline calls ----

// The header bits of a closure whose code passed the check: a closure's
// arity descriptor is a fixnum whenever the check ran on it, since only
// such closures are entered.
constexpr int64_t CHECKED_CLOSURE_MASK = PSEUDOVECTOR_FLAG | PVEC_TYPE_MASK | CLOSURE_CHECKED_FLAG;
constexpr int64_t CHECKED_CLOSURE_BITS
  = PSEUDOVECTOR_FLAG | (int64_t (PVEC_CLOSURE) << PSEUDOVECTOR_AREA_BITS) | CLOSURE_CHECKED_FLAG;

// Put FORM in the callee table for inline calls; FN is what the call
// named, the function itself or a symbol.
static inline void
remember_callee (lisp_value fn, bc_fn *form)
{
  eassert ((XVECTORLIKE (form->fun)->size & CHECKED_CLOSURE_MASK) == CHECKED_CLOSURE_BITS);
  form->name = BARE_SYMBOL_P (fn) ? fn : NO_NAME;
  callee_slot (form->fun) = form;
}

// Whether a call of E's function, known to take NARGS arguments at ARGS
// on the quick path, may go in now on thread SELF: the terms of
// quick_callee that do not depend on finding the function.
template <bool copies>
[[gnu::always_inline]] static inline bool
quick_entry (const thread_state *self, const bc_fn &e, ptrdiff_t nargs, const bc_frame *fp,
             const lisp_value *args)
{
  // The debugger's request to stop at the next call is left to the
  // general path; collections, quits and signals wait for the caller's
  // count of calls and backward branches.
  if (__builtin_expect (debug_on_next_call, false))
    return false;
  if (self->m_lisp_eval_depth >= max_lisp_eval_depth)
    return false;
  // The slots and the new record must fit below FP.  The check bounds
  // the depth by the area's size, so the sum is at most one area past the
  // end: it cannot wrap around.
  return (reinterpret_cast<uintptr_t> (args + (copies ? nargs : 0)) + e.frame_bytes
          <= reinterpret_cast<uintptr_t> (fp));
}

// The form for a call of FN with NARGS arguments from frame FP on
// the quick path, or null when the call must take the general one.  The
// quick path needs FN, or the function of the symbol FN, to be the
// caller's own function or a compiled function that a general call entered
// since the last collection, taking exactly NARGS arguments and keeping
// them as passed or not as COPIES says, no request of the debugger to stop
// at the next call, room under the nesting limit, and its value slots
// clear of its record, the one below FP: they start at the arguments at
// ARGS, or right after them for a callee that copies them.
// Nothing is changed but the symbol GUESS is known by, so that the
// general path starts afresh after a null.
template <bool copies>
[[gnu::always_inline]] static inline bc_fn *
quick_callee (const thread_state *self, lisp_value fn, ptrdiff_t nargs, bc_frame *fp,
              bc_fn *guess, const lisp_value *args)
{
  // GUESS first, the caller's own form: a recursive call then takes
  // everything from a form known long before the callee, and confirms it
  // by comparing FN with the symbol the form was called through, which
  // still holds it (bc_function_cell_changing).  An empty slot of the
  // callee table holds no_form.
  bc_fn *ep = guess;
  if (!BASE_EQ (fn, ep->name))
    {
      // A function value (as `funcall' of a variable compiles) is its
      // own function.
      lisp_value fun = fn;
      bool symbol = BARE_SYMBOL_P (fn);
      if (__builtin_expect (symbol, true))
        fun = XBARE_SYMBOL (fn)->function;
      if (BASE_EQ (ep->fun, fun))
        {
          // The next recursive call through FN compares it alone.
          if (symbol)
            ep->name = fn;
        }
      else
        {
          ep = callee_slot (fun);
          if (!BASE_EQ (ep->fun, fun))
            return nullptr;
        }
    }
  if (ep->arity_word
      != (XLI (make_fixnum (intmax_t (nargs) << 8)) | (copies ? ARITY_COPIES_ARGS : 0)))
    return nullptr;
  return quick_entry<copies> (self, *ep, nargs, fp, args) ? ep : nullptr;
}

// quick_callee for a callee that copies its arguments: apart, so that the
// loop's quick path, which failed before this is tried, keeps nothing
// live for it.
[[gnu::noinline]] static bc_fn *
quick_copying_callee (const thread_state *self, lisp_value fn, ptrdiff_t nargs, bc_frame *fp,
                      bc_fn *guess, const lisp_value *args)
{
  return quick_callee<true> (self, fn, nargs, fp, guess, args);
}

// Run the loop from R until the frame that the native invocation entered
// returns; that frame's value is the result.  QUITCOUNT counts backward
// branches since the last quit check and outlives a resumption.
static lisp_value
run_byte_code (bc_thread_stack *bc, bc_regs r, uint8_t &quitcount)
{
  static const void *targets[FUSED_END];
  static bool targets_ready;
  if (__builtin_expect (!targets_ready, false))
    {
      for (int i = 0; i < FUSED_END; i++)
        targets[i] = &&op_invalid;
      targets[1] = &&op_stack_ref1;
      targets[2] = &&op_stack_ref2;
      targets[3] = &&op_stack_ref3;
      targets[4] = &&op_stack_ref4;
      targets[5] = &&op_stack_ref5;
      targets[6] = &&op_stack_ref;
      targets[7] = &&op_stack_ref;
      for (int i = 8; i <= 15; i++) targets[i] = &&op_varref;
      for (int i = 16; i <= 23; i++) targets[i] = &&op_varset;
      for (int i = 24; i <= 31; i++) targets[i] = &&op_varbind;
      targets[32] = &&op_call0;
      targets[33] = &&op_call1;
      targets[34] = &&op_call2;
      targets[35] = &&op_call3;
      targets[36] = &&op_call4;
      targets[37] = &&op_call5;
      targets[38] = &&op_call;
      targets[39] = &&op_call;
      for (int i = 40; i <= 47; i++) targets[i] = &&op_unbind;
      for (int i = 192; i <= 255; i++) targets[i] = &&op_constant;
      targets[Bconstant] = &&op_constant0;
      targets[Bconstant + 1] = &&op_constant1;
      targets[Bconstant + 2] = &&op_constant2_;
      targets[Bconstant + 3] = &&op_constant3;
      targets[Bpophandler] = &&op_pophandler;
      targets[Bpushconditioncase] = &&op_pushhandler;
      targets[Bpushcatch] = &&op_pushhandler;
      targets[Bnth] = &&op_nth;
      targets[Bsymbolp] = &&op_symbolp;
      targets[Bconsp] = &&op_consp;
      targets[Bstringp] = &&op_stringp;
      targets[Blistp] = &&op_listp;
      targets[Beq] = &&op_eq;
      targets[Bmemq] = &&op_memq;
      targets[Bnot] = &&op_not;
      targets[Bcar] = &&op_car;
      targets[Bcdr] = &&op_cdr;
      targets[Bcons] = &&op_cons;
      targets[Blist1] = &&op_list1;
      targets[Blist2] = &&op_list2;
      targets[Blist3] = &&op_list3;
      targets[Blist4] = &&op_list4;
      targets[Blength] = &&op_length;
      targets[Baref] = &&op_aref;
      targets[Baset] = &&op_aset;
      targets[Bsymbol_value] = &&op_symbol_value;
      targets[Bsymbol_function] = &&op_symbol_function;
      targets[Bset] = &&op_set;
      targets[Bfset] = &&op_fset;
      targets[Bget] = &&op_get;
      targets[Bsubstring] = &&op_substring;
      targets[Bconcat2] = &&op_concat2;
      targets[Bconcat3] = &&op_concat3;
      targets[Bconcat4] = &&op_concat4;
      targets[Bsub1] = &&op_sub1;
      targets[Badd1] = &&op_add1;
      targets[Beqlsign] = &&op_eqlsign;
      targets[Bgtr] = &&op_gtr;
      targets[Blss] = &&op_lss;
      targets[Bleq] = &&op_leq;
      targets[Bgeq] = &&op_geq;
      targets[Bdiff] = &&op_diff;
      targets[Bnegate] = &&op_negate;
      targets[Bplus] = &&op_plus;
      targets[Bmax] = &&op_max;
      targets[Bmin] = &&op_min;
      targets[Bmult] = &&op_mult;
      targets[Bpoint] = &&op_point;
      targets[Bsave_current_buffer_old] = &&op_save_current_buffer;
      targets[Bgoto_char] = &&op_goto_char;
      targets[Binsert] = &&op_insert;
      targets[Bpoint_max] = &&op_point_max;
      targets[Bpoint_min] = &&op_point_min;
      targets[Bchar_after] = &&op_char_after;
      targets[Bfollowing_char] = &&op_following_char;
      targets[Bpreceding_char] = &&op_preceding_char;
      targets[Bcurrent_column] = &&op_current_column;
      targets[Bindent_to] = &&op_indent_to;
      targets[Beolp] = &&op_eolp;
      targets[Beobp] = &&op_eobp;
      targets[Bbolp] = &&op_bolp;
      targets[Bbobp] = &&op_bobp;
      targets[Bcurrent_buffer] = &&op_current_buffer;
      targets[Bset_buffer] = &&op_set_buffer;
      targets[Bsave_current_buffer] = &&op_save_current_buffer;
      targets[Binteractive_p] = &&op_interactive_p;
      targets[Bforward_char] = &&op_forward_char;
      targets[Bforward_word] = &&op_forward_word;
      targets[Bskip_chars_forward] = &&op_skip_chars_forward;
      targets[Bskip_chars_backward] = &&op_skip_chars_backward;
      targets[Bforward_line] = &&op_forward_line;
      targets[Bchar_syntax] = &&op_char_syntax;
      targets[Bbuffer_substring] = &&op_buffer_substring;
      targets[Bdelete_region] = &&op_delete_region;
      targets[Bnarrow_to_region] = &&op_narrow_to_region;
      targets[Bwiden] = &&op_widen;
      targets[Bend_of_line] = &&op_end_of_line;
      targets[Bconstant2] = &&op_constant2;
      targets[Bgoto] = &&op_goto;
      targets[Bgotoifnil] = &&op_gotoifnil;
      targets[Bgotoifnonnil] = &&op_gotoifnonnil;
      targets[Bgotoifnilelsepop] = &&op_gotoifnilelsepop;
      targets[Bgotoifnonnilelsepop] = &&op_gotoifnonnilelsepop;
      targets[Breturn] = &&op_return;
      targets[Bdiscard] = &&op_discard;
      targets[Bdup] = &&op_dup;
      targets[Bsave_excursion] = &&op_save_excursion;
      targets[Bsave_window_excursion] = &&op_save_window_excursion;
      targets[Bsave_restriction] = &&op_save_restriction;
      targets[Bcatch] = &&op_catch;
      targets[Bunwind_protect] = &&op_unwind_protect;
      targets[Bcondition_case] = &&op_condition_case;
      targets[Btemp_output_buffer_setup] = &&op_temp_output_buffer_setup;
      targets[Btemp_output_buffer_show] = &&op_temp_output_buffer_show;
      targets[Bset_marker] = &&op_set_marker;
      targets[Bmatch_beginning] = &&op_match_beginning;
      targets[Bmatch_end] = &&op_match_end;
      targets[Bupcase] = &&op_upcase;
      targets[Bdowncase] = &&op_downcase;
      targets[Bstringeqlsign] = &&op_stringeqlsign;
      targets[Bstringlss] = &&op_stringlss;
      targets[Bequal] = &&op_equal;
      targets[Bnthcdr] = &&op_nthcdr;
      targets[Belt] = &&op_elt;
      targets[Bmember] = &&op_member;
      targets[Bassq] = &&op_assq;
      targets[Bnreverse] = &&op_nreverse;
      targets[Bsetcar] = &&op_setcar;
      targets[Bsetcdr] = &&op_setcdr;
      targets[Bcar_safe] = &&op_car_safe;
      targets[Bcdr_safe] = &&op_cdr_safe;
      targets[Bnconc] = &&op_nconc;
      targets[Bquo] = &&op_quo;
      targets[Brem] = &&op_rem;
      targets[Bnumberp] = &&op_numberp;
      targets[Bintegerp] = &&op_integerp;
      targets[BlistN] = &&op_listN;
      targets[BconcatN] = &&op_concatN;
      targets[BinsertN] = &&op_insertN;
      targets[Bstack_set] = &&op_stack_set;
      targets[Bstack_set2] = &&op_stack_set2;
      targets[BdiscardN] = &&op_discardN;
      targets[Bswitch] = &&op_switch;
      targets[Fplus_return] = &&op_plus_return;
      targets[Fcall_self] = &&op_call_self0;
      targets[Fcall_self + 1] = &&op_call_self1;
      targets[Fcall_self + 2] = &&op_call_self2;
      targets[Fcall_self + 3] = &&op_call_self3;
      targets[Fcall_self + 4] = &&op_call_self4;
      targets[Fcall_self + 5] = &&op_call_self5;
#define DUP_COMPARE_TARGETS(op, name)                                          \
      targets[Fdup_compare + 2 * (op - Beqlsign)] = &&op_dup_##name##_nil;     \
      targets[Fdup_compare + 2 * (op - Beqlsign) + 1] = &&op_dup_##name##_nonnil; \
      targets[Fdup_compare_return + 2 * (op - Beqlsign)] = &&op_dup_##name##_nil_return; \
      targets[Fdup_compare_return + 2 * (op - Beqlsign) + 1]                   \
        = &&op_dup_##name##_nonnil_return
      DUP_COMPARE_TARGETS (Beqlsign, eqlsign);
      DUP_COMPARE_TARGETS (Bgtr, gtr);
      DUP_COMPARE_TARGETS (Blss, lss);
      DUP_COMPARE_TARGETS (Bleq, leq);
      DUP_COMPARE_TARGETS (Bgeq, geq);
#undef DUP_COMPARE_TARGETS
#define REF_TARGETS(n)                                                         \
      targets[Fref_sub1 + n - 1] = &&op_ref##n##_sub1;                         \
      targets[Fref_add1 + n - 1] = &&op_ref##n##_add1;                         \
      targets[Fref_minus + n - 1] = &&op_ref##n##_minus;                       \
      targets[Fref_plus + n - 1] = &&op_ref##n##_plus
      REF_TARGETS (1);
      REF_TARGETS (2);
      REF_TARGETS (3);
      REF_TARGETS (4);
      REF_TARGETS (5);
#undef REF_TARGETS
#define CONST_REF_TARGETS(k, n)                                                \
      targets[Fconst_ref + 20 * k + n - 1] = &&op_c##k##_ref##n##_sub1;        \
      targets[Fconst_ref + 20 * k + 5 + n - 1] = &&op_c##k##_ref##n##_add1;    \
      targets[Fconst_ref + 20 * k + 10 + n - 1] = &&op_c##k##_ref##n##_minus;  \
      targets[Fconst_ref + 20 * k + 15 + n - 1] = &&op_c##k##_ref##n##_plus
#define CONST_REF_ROW(k)                                                       \
      CONST_REF_TARGETS (k, 1);                                                \
      CONST_REF_TARGETS (k, 2);                                                \
      CONST_REF_TARGETS (k, 3);                                                \
      CONST_REF_TARGETS (k, 4);                                                \
      CONST_REF_TARGETS (k, 5)
      CONST_REF_ROW (0);
      CONST_REF_ROW (1);
      CONST_REF_ROW (2);
      CONST_REF_ROW (3);
#undef CONST_REF_ROW
#undef CONST_REF_TARGETS
      targets_ready = true;
    }

  // Inline calls and returns reach the area through the running thread,
  // which is always the one that owns BC while this loop runs.
  thread_state *const self = current_thread;
  eassert (bc == &self->m_bc);
  bc_frame *fp = r.fp;
  lisp_value *top = r.top;
  const uint16_t *pc = r.pc;
  // The form of the running function and its constants are read through
  // the frame: registers of their own would be spilled, and stored again
  // at every call and return, while the frame pointer then stays in one.
#define own (fp->fn)
#define vectorp (own->constants)
  ptrdiff_t nargs;
  // Every 256th call from here takes the general path, which checks for
  // a collection, a quit and signals before it enters the function.
  uint8_t callcount = 1;
#define NEXT goto *targets[*pc++]
#define FETCH (*pc++)
#define FETCH2 (pc += 2, ptrdiff_t (pc[-2] | (pc[-1] << 8)))
#define PUSH(x) (*++top = (x))
#define POP (*top--)
#define TOP (*top)
// The operand folded into opcodes BASE..BASE+5, or the one or two bytes
// that follow BASE+6 and BASE+7.
#define FOLDED_OPERAND(base)                                                   \
  (op - (base) < 6 ? ptrdiff_t (op - (base)) : op - (base) == 6 ? ptrdiff_t (FETCH) : FETCH2)
// Branch to unit TARGET; every 255th backward branch checks for garbage
// collection and quitting.
#define BRANCH_TO(target)                                                      \
  do {                                                                         \
    const uint16_t *target_ = (target);                                        \
    if (target_ < pc && __builtin_expect (++quitcount == 0, false))            \
      {                                                                        \
        eval_maybe_gc ();                                                      \
        eval_maybe_quit ();                                                    \
        quitcount = 1;                                                         \
      }                                                                        \
    pc = target_;                                                              \
  } while (false)
// Branch to byte OFFSET of the code.
#define BRANCH(offset) BRANCH_TO (form_code (own) + (offset))
// Take the branch whose operand ends at PC (code_check::quicken).
#define JUMP BRANCH_TO (pc + branch_displacement (pc))
// A primitive of one, two or three stack slots, the deepest first.
#define CALL1(expr) do { lisp_value a1 = TOP; (void) a1; TOP = (expr); NEXT; } while (false)
#define CALL2(expr)                                                            \
  do { lisp_value a2 = POP, a1 = TOP; TOP = (expr); NEXT; } while (false)
#define CALL3(expr)                                                            \
  do {                                                                         \
    lisp_value a3 = POP, a2 = POP, a1 = TOP;                                   \
    TOP = (expr);                                                              \
    NEXT;                                                                      \
  } while (false)

  NEXT;

  // ---- Stack, constants and variables ----

 // The usual depths have an entry each, with the depth a constant.
#define STACK_REF(n) do { lisp_value v = top[-(n)]; PUSH (v); NEXT; } while (false)
 op_stack_ref1: STACK_REF (1);
 op_stack_ref2: STACK_REF (2);
 op_stack_ref3: STACK_REF (3);
 op_stack_ref4: STACK_REF (4);
 op_stack_ref5: STACK_REF (5);
#undef STACK_REF
 op_stack_ref:
  {
    int op = pc[-1];
    ptrdiff_t n = op == 6 ? FETCH : FETCH2;
    lisp_value v = top[-n];
    PUSH (v);
    NEXT;
  }

 op_varref:
  {
    int op = pc[-1];
    lisp_value sym = vectorp[FOLDED_OPERAND (Bvarref)];
    lisp_value v;
    if (BARE_SYMBOL_P (sym) && XBARE_SYMBOL (sym)->redirect == SYMBOL_PLAINVAL
        && !BASE_EQ (v = XBARE_SYMBOL (sym)->val.value, Qunbound))
      ;
    else
      v = Fsymbol_value (sym);
    PUSH (v);
    NEXT;
  }

 op_varset:
  {
    int op = pc[-1];
    lisp_value sym = vectorp[FOLDED_OPERAND (Bvarset)];
    lisp_value v = POP;
    lisp_symbol *s;
    if (BARE_SYMBOL_P (sym) && (s = XBARE_SYMBOL (sym))->redirect == SYMBOL_PLAINVAL
        && s->trapped_write == SYMBOL_UNTRAPPED_WRITE && !BASE_EQ (v, Qunbound))
      s->val.value = v;
    else
      Fset (sym, v);
    NEXT;
  }

 op_varbind:
  {
    int op = pc[-1];
    lisp_value sym = vectorp[FOLDED_OPERAND (Bvarbind)];
    specbind (sym, POP);
    NEXT;
  }

 // The first constants, which most code pushes most, have an entry each:
 // each entry's own dispatch jump then follows fewer kinds of instruction,
 // and is foreseen better.
 op_constant0:
  PUSH (vectorp[0]);
  NEXT;
 op_constant1:
  PUSH (vectorp[1]);
  NEXT;
 op_constant2_:
  PUSH (vectorp[2]);
  NEXT;
 op_constant3:
  PUSH (vectorp[3]);
  NEXT;
 op_constant:
  PUSH (vectorp[pc[-1] - Bconstant]);
  NEXT;

 op_constant2:
  PUSH (vectorp[FETCH2]);
  NEXT;

 op_discard:
  top--;
  NEXT;

 op_dup:
  {
    lisp_value v = TOP;
    PUSH (v);
    NEXT;
  }

 op_stack_set:
  {
    ptrdiff_t n = FETCH;
    lisp_value *slot = top - n;
    *slot = POP;
    NEXT;
  }

 op_stack_set2:
  {
    ptrdiff_t n = FETCH2;
    lisp_value *slot = top - n;
    *slot = POP;
    NEXT;
  }

 op_discardN:
  {
    int n = FETCH;
    if (n & 0x80)
      {
        n &= 0x7f;
        top[-n] = TOP;
      }
    top -= n;
    NEXT;
  }

  // ---- Calls and returns ----

 // Calls with the argument count in the opcode: byte code taking exactly
 // that many arguments is entered with a frame set up in a few stores,
 // with the same nesting count as the general path.  The arguments stay
 // where they are, as the callee's first slots, or the callee gets copies
 // right above them.  The frame's record stands for its backtrace entry:
 // it notes where on the binding stack the entry would be, and the
 // backtrace walkers (eval_debug.cpp) place the frame there among the real
 // entries.
#define ENTER_INLINE(fnslot_, ce_, gap_)                                       \
  do {                                                                         \
    self->m_lisp_eval_depth++;                                                 \
    bc_frame *nf = fp - 1;                                                     \
    nf->result = (fnslot_);                                                    \
    nf->entry = (bc_entry_field (self->m_specpdl_ptr)                          \
                 | ((gap_) ? BC_COPIED_ARGS : 0));                             \
    if (gap_)                                                                  \
      nf->gap = uint32_t (gap_);                                               \
    nf->fn = (ce_);                                                            \
    nf->resume_pc = pc;                                                        \
    std::atomic_signal_fence (std::memory_order_release);                      \
    self->m_bc.current_frame = nf;                                             \
    fp = nf;                                                                   \
    pc = form_code (ce_);                                                      \
    NEXT;                                                                      \
  } while (false)
// SELF_CALL: the running function takes N arguments as passed, so when
// the call names it, it is entered with no look at its arity.
#define INLINE_CALL(N, self_call)                                              \
  do {                                                                         \
    lisp_value *fnslot = top - (N);                                            \
    if (__builtin_expect (++callcount == 0, false))                            \
      {                                                                        \
        nargs = (N);                                                           \
        goto call_general;                                                     \
      }                                                                        \
    bc_fn *ce;                                                                 \
    if ((self_call) && __builtin_expect (BASE_EQ (*fnslot, own->name), true)) \
      ce = quick_entry<false> (self, *own, (N), fp, fnslot + 1) ? own : nullptr; \
    else                                                                       \
      ce = quick_callee<false> (self, *fnslot, (N), fp, own, fnslot + 1);      \
    if (__builtin_expect (!ce, false))                                         \
      {                                                                        \
        nargs = (N);                                                           \
        goto call_copying;                                                     \
      }                                                                        \
    ENTER_INLINE (fnslot, ce, 0);                                              \
  } while (false)
 op_call0: INLINE_CALL (0, false);
 op_call1: INLINE_CALL (1, false);
 op_call2: INLINE_CALL (2, false);
 op_call3: INLINE_CALL (3, false);
 op_call4: INLINE_CALL (4, false);
 op_call5: INLINE_CALL (5, false);
 op_call_self0: INLINE_CALL (0, true);
 op_call_self1: INLINE_CALL (1, true);
 op_call_self2: INLINE_CALL (2, true);
 op_call_self3: INLINE_CALL (3, true);
 op_call_self4: INLINE_CALL (4, true);
 op_call_self5: INLINE_CALL (5, true);
#undef INLINE_CALL

 call_copying:
  {
    lisp_value *fnslot = top - nargs;
    // Only checked compiled code can copy: other calls, to primitives
    // above all, go straight on.
    lisp_value fun = *fnslot;
    if (BARE_SYMBOL_P (fun))
      fun = XBARE_SYMBOL (fun)->function;
    if (!(CLOSUREP (fun) && (XVECTORLIKE (fun)->size & CLOSURE_CHECKED_FLAG)))
      goto call_general;
    bc_fn *ce = quick_copying_callee (self, *fnslot, nargs, fp, own, fnslot + 1);
    if (!ce)
      goto call_general;
    for (ptrdiff_t i = 0; i < nargs; i++)
      top[i + 1] = fnslot[i + 1];
    top += nargs;
    ENTER_INLINE (fnslot, ce, nargs);
  }
#undef ENTER_INLINE

 op_call:
  nargs = pc[-1] == Bcall + 6 ? ptrdiff_t (FETCH) : FETCH2;
 call_general:
  {
    // The checks at entry, tested in one branch: they are all clear on
    // the hot path, and taken in their order otherwise.
    bool due = call_checks_due ();
    if (__builtin_expect (due, false))
      eval_maybe_quit ();
    if (__builtin_expect (++self->m_lisp_eval_depth > max_lisp_eval_depth, false))
      eval_depth_exceeded ();
    lisp_value *fnslot = top - nargs;
    lisp_value fun = *fnslot;
    specpdl_ref count = record_in_backtrace (self, fun, fnslot + 1, nargs);
    if (__builtin_expect (due, false))
      {
        eval_maybe_gc ();
        if (debug_on_next_call)
          do_debug_on_call (Qlambda, count);
      }

    if (BARE_SYMBOL_P (fun))
      {
        if (!NILP (fun))
          fun = XBARE_SYMBOL (fun)->function;
      }
    else if (SYMBOLP (fun))
      fun = XSYMBOL (fun)->function;
    lisp_value val;
    if (CLOSUREP (fun))
      {
        lisp_value at = AREF (fun, CLOSURE_ARGLIST);
        if (FIXNUMP (at))
          {
            bc_regs callee;
            enter_frame (bc, fun, XFIXNUM (at), nargs, fnslot + 1, fnslot, pc, callee);
            remember_callee (*fnslot, callee.fp->fn);
            fp = callee.fp;
            top = callee.top;
            pc = callee.pc;
            NEXT;
          }
        val = funcall_general (*fnslot, nargs, fnslot + 1);
      }
    else if (SUBRP (fun))
      val = funcall_subr (XSUBR (fun), nargs, fnslot + 1);
    else
      val = funcall_general (*fnslot, nargs, fnslot + 1);

    self->m_lisp_eval_depth--;
    specpdl_entry *bt = specpdl_ref_to_ptr (count);
    if (__builtin_expect (bt->hdr.debug_on_exit, false))
      {
        val = call_debugger (list2 (Qexit, val));
        bt = specpdl_ref_to_ptr (count);
      }
    self->m_specpdl_ptr = bt;
    top = fnslot;
    TOP = val;
    NEXT;
  }

 op_return:
  {
    lisp_value val = TOP;
    bc_frame *f = fp;
    const uint16_t *resume = f->resume_pc;
    if (__builtin_expect (reinterpret_cast<uintptr_t> (resume) & BC_SLOW_RETURN, false))
      goto return_slow;
    // The end of an inline call, which left nothing on the binding stack.
    self->m_lisp_eval_depth--;
    fp = bc_caller (f);
    self->m_bc.current_frame = fp;
    top = f->result;
    TOP = val;
    pc = resume;
    NEXT;
  }
 return_slow:
  {
    lisp_value val = TOP;
    bc_frame *f = fp;
    if (bc_native_entry_p (f))
      {
        bc->current_frame = bc_caller (f);
        return val;
      }
    self->m_lisp_eval_depth--;
    if (f->entry & BC_REAL_ENTRY)
      {
        // A call by the general path: its backtrace entry is the last
        // binding-stack entry, since the function's bindings are balanced.
        specpdl_entry *bt = self->m_specpdl_ptr - 1;
        eassert (bt->hdr.kind == SPECPDL_BACKTRACE);
        if (__builtin_expect (bt->hdr.debug_on_exit, false))
          {
            val = call_debugger (list2 (Qexit, val));
            bt = self->m_specpdl_ptr - 1;
          }
        self->m_specpdl_ptr = bt;
      }
    else
      {
        // An inline call to be debugged on exit: the debugger sees the
        // frame still there, as it would see a real entry.
        eassert (f->entry & BC_DEBUG_ON_EXIT);
        val = call_debugger (list2 (Qexit, val));
      }
    fp = bc_caller (f);
    self->m_bc.current_frame = fp;
    top = bc_result_slot (f);
    TOP = val;
    pc = reinterpret_cast<const uint16_t *> (reinterpret_cast<uintptr_t> (f->resume_pc)
                                             & ~BC_SLOW_RETURN);
    NEXT;
  }

  // ---- Bindings and handlers ----

 op_unbind:
  {
    int op = pc[-1];
    ptrdiff_t n = FOLDED_OPERAND (Bunbind);
    unbind_to (specpdl_ptr_to_ref (specpdl_ptr - n), Qnil);
    NEXT;
  }

 op_pophandler:
  pop_handler ();
  NEXT;

 op_pushhandler:
  {
    int op = pc[-1];
    ptrdiff_t dest = FETCH2;
    lisp_value tag = POP;
    handler_record *c = push_handler (tag, op == Bpushcatch ? CATCHER : CONDITION_CASE);
    c->bytecode_top = top;
    c->bytecode_dest = int (dest);
    c->act_rec = fp;
    NEXT;
  }

 op_save_excursion:
  record_unwind_protect (save_excursion_restore, save_excursion_save ());
  NEXT;

 op_save_current_buffer:
  record_unwind_protect (set_buffer_if_live, Fcurrent_buffer ());
  NEXT;

 op_save_restriction:
  record_unwind_protect (save_restriction_restore, save_restriction_save ());
  NEXT;

 op_unwind_protect:
  {
    lisp_value handler = POP;
    record_unwind_protect (FUNCTIONP (handler) ? bcall0 : prog_ignore, handler);
    NEXT;
  }

 op_save_window_excursion:
  CALL1 (save_window_excursion_forms (a1));

 op_catch:
  CALL2 (internal_catch (a1, eval_sub, a2));

 op_condition_case:
  CALL3 (internal_lisp_condition_case (a1, a2, a3));

 op_temp_output_buffer_setup:
  {
    lisp_value name = TOP;
    CHECK_STRING (name);
    // The setup makes its buffer name from these bytes before it runs
    // any Lisp, so they are read in place.
    temp_output_buffer_setup (SSDATA (name));
    TOP = Vstandard_output;
    NEXT;
  }

 op_temp_output_buffer_show:
  {
    lisp_value v = POP;
    temp_output_buffer_show (TOP);
    TOP = v;
    unbind_to (specpdl_ptr_to_ref (specpdl_ptr - 1), Qnil);
    NEXT;
  }

 op_interactive_p:
  PUSH (call_by_name (Qinteractive_p, 0, nullptr));
  NEXT;

  // ---- Branches ----

 op_goto:
  pc += 2;
  JUMP;
  NEXT;

 op_gotoifnil:
  pc += 2;
  if (NILP (POP))
    JUMP;
  NEXT;

 op_gotoifnonnil:
  pc += 2;
  if (!NILP (POP))
    JUMP;
  NEXT;

 op_gotoifnilelsepop:
  pc += 2;
  if (NILP (TOP))
    JUMP;
  else
    top--;
  NEXT;

 op_gotoifnonnilelsepop:
  pc += 2;
  if (!NILP (TOP))
    JUMP;
  else
    top--;
  NEXT;

 op_switch:
  {
    lisp_value table = POP;
    lisp_value v = POP;
    // The table was checked, but the constants vector can be changed.
    if (!HASH_TABLE_P (table))
      error ("Invalid byte-code object");
    hash_table *h = XHASH_TABLE (table);
    ptrdiff_t i = -1;
    if (h->count <= SWITCH_SCAN_MAX && !h->test->cmpfn && !symbols_with_pos_enabled)
      {
        for (ptrdiff_t j = h->capacity - 1; j >= 0; j--)
          if (BASE_EQ (v, HASH_KEY (h, j)))
            {
              i = j;
              break;
            }
      }
    else
      i = hash_lookup (h, v);
    if (i >= 0)
      {
        lisp_value dest = HASH_VALUE (h, i);
        if (!FIXNUMP (dest) || XFIXNUM (dest) < 0
            || XFIXNUM (dest) >= own->len)
          error ("Invalid byte-code object");
        BRANCH (XFIXNUM (dest));
      }
    NEXT;
  }

  // ---- Lists, sequences, symbols and types ----

 op_nth:
  {
    lisp_value list = POP, idx = TOP;
    if (FIXNUMP (idx) && uintmax_t (XFIXNUM (idx)) <= 127)
      TOP = small_nth (Qnth, top, XFIXNUM (idx), list);
    else
      TOP = Fnth (idx, list);
    NEXT;
  }

 op_elt:
  {
    lisp_value idx = POP, seq = TOP;
    if (CONSP (seq) && FIXNUMP (idx) && uintmax_t (XFIXNUM (idx)) <= 127)
      TOP = small_nth (Qelt, top, XFIXNUM (idx), seq);
    else
      TOP = Felt (seq, idx);
    NEXT;
  }

 op_symbolp:
  CALL1 (SYMBOLP (a1) ? Qt : Qnil);
 op_consp:
  CALL1 (CONSP (a1) ? Qt : Qnil);
 op_stringp:
  CALL1 (STRINGP (a1) ? Qt : Qnil);
 op_listp:
  CALL1 (LISTP (a1) ? Qt : Qnil);
 op_not:
  CALL1 (NILP (a1) ? Qt : Qnil);
 op_numberp:
  CALL1 (NUMBERP (a1) ? Qt : Qnil);
 op_integerp:
  CALL1 (INTEGERP (a1) ? Qt : Qnil);
 op_eq:
  CALL2 (EQ (a1, a2) ? Qt : Qnil);
 op_memq:
  CALL2 (Fmemq (a1, a2));

 op_car:
  {
    lisp_value v = TOP;
    if (CONSP (v))
      TOP = XCAR (v);
    else if (!NILP (v))
      fast_path_type_error (Qcar, top, 1, Qlistp, v);
    NEXT;
  }

 op_cdr:
  {
    lisp_value v = TOP;
    if (CONSP (v))
      TOP = XCDR (v);
    else if (!NILP (v))
      fast_path_type_error (Qcdr, top, 1, Qlistp, v);
    NEXT;
  }

 op_car_safe:
  CALL1 (CONSP (a1) ? XCAR (a1) : Qnil);
 op_cdr_safe:
  CALL1 (CONSP (a1) ? XCDR (a1) : Qnil);
 op_cons:
  CALL2 (Fcons (a1, a2));
 op_list1:
  CALL1 (list1 (a1));
 op_list2:
  CALL2 (list2 (a1, a2));
 op_list3:
  CALL3 (list3 (a1, a2, a3));
 op_list4:
  {
    top -= 3;
    TOP = Flist (4, top);
    NEXT;
  }
 op_listN:
  {
    ptrdiff_t n = FETCH;
    top -= n;
    lisp_value v = Flist (n, top + 1);
    PUSH (v);
    NEXT;
  }
 op_length:
  CALL1 (Flength (a1));

 op_aref:
  {
    lisp_value array = top[-1], idx = TOP;
    if (!FIXNUMP (idx))
      fast_path_type_error (Qaref, top - 1, 2, Qfixnump, idx);
    if (VECTORP (array) || RECORDP (array))
      {
        intmax_t i = XFIXNUM (idx);
        if (uintmax_t (i) >= uintmax_t (ASIZE (array)))
          fast_path_range_error (Qaref, top - 1, 2, array, idx);
        top--;
        TOP = AREF (array, i);
      }
    else
      {
        top--;
        TOP = Faref (array, idx);
      }
    NEXT;
  }

 op_aset:
  {
    lisp_value array = top[-2], idx = top[-1], v = TOP;
    if (!FIXNUMP (idx))
      fast_path_type_error (Qaset, top - 2, 3, Qfixnump, idx);
    if ((VECTORP (array) || RECORDP (array)) && !PURE_P (XVECTOR (array)))
      {
        intmax_t i = XFIXNUM (idx);
        if (uintmax_t (i) >= uintmax_t (ASIZE (array)))
          fast_path_range_error (Qaset, top - 2, 3, array, idx);
        ASET (array, i, v);
      }
    else
      v = Faset (array, idx, v);
    top -= 2;
    TOP = v;
    NEXT;
  }

 op_setcar:
  {
    lisp_value cell = top[-1], v = TOP;
    if (!CONSP (cell))
      fast_path_type_error (Qsetcar, top - 1, 2, Qconsp, cell);
    if (PURE_P (XCONS (cell)))
      pure_write_error (cell);
    XSETCAR (cell, v);
    top--;
    TOP = v;
    NEXT;
  }

 op_setcdr:
  {
    lisp_value cell = top[-1], v = TOP;
    if (!CONSP (cell))
      fast_path_type_error (Qsetcdr, top - 1, 2, Qconsp, cell);
    if (PURE_P (XCONS (cell)))
      pure_write_error (cell);
    XSETCDR (cell, v);
    top--;
    TOP = v;
    NEXT;
  }

 op_symbol_value:
  CALL1 (Fsymbol_value (a1));
 op_symbol_function:
  CALL1 (Fsymbol_function (a1));
 op_set:
  CALL2 (Fset (a1, a2));
 op_fset:
  CALL2 (Ffset (a1, a2));
 op_get:
  CALL2 (Fget (a1, a2));
 op_substring:
  CALL3 (Fsubstring (a1, a2, a3));
 op_concat2:
  {
    top -= 1;
    TOP = Fconcat (2, top);
    NEXT;
  }
 op_concat3:
  {
    top -= 2;
    TOP = Fconcat (3, top);
    NEXT;
  }
 op_concat4:
  {
    top -= 3;
    TOP = Fconcat (4, top);
    NEXT;
  }
 op_concatN:
  {
    ptrdiff_t n = FETCH;
    top -= n;
    lisp_value v = Fconcat (n, top + 1);
    PUSH (v);
    NEXT;
  }
 op_stringeqlsign:
  CALL2 (Fstring_equal (a1, a2));
 op_stringlss:
  CALL2 (Fstring_lessp (a1, a2));
 op_equal:
  CALL2 (Fequal (a1, a2));
 op_nthcdr:
  CALL2 (Fnthcdr (a1, a2));
 op_member:
  CALL2 (Fmember (a1, a2));
 op_assq:
  CALL2 (Fassq (a1, a2));
 op_nreverse:
  CALL1 (Fnreverse (a1));
 op_nconc:
  {
    top -= 1;
    TOP = Fnconc (2, top);
    NEXT;
  }

  // ---- Arithmetic ----

 // Fixnum arithmetic on the words: with both tags 2, adding one word to
 // the other less its tag gives the sum's word, and the word overflows
 // exactly when the sum leaves the fixnum range.
 op_sub1:
  {
    lisp_value v = TOP;
    intptr_t r;
    if (FIXNUMP (v) && !__builtin_sub_overflow (XLI (v), intptr_t (4), &r))
      TOP = XIL (r);
    else
      TOP = Fsub1 (v);
    NEXT;
  }

 op_add1:
  {
    lisp_value v = TOP;
    intptr_t r;
    if (FIXNUMP (v) && !__builtin_add_overflow (XLI (v), intptr_t (4), &r))
      TOP = XIL (r);
    else
      TOP = Fadd1 (v);
    NEXT;
  }

 // Two fixnums compare as their words (the tags are equal).  A comparison
 // that a conditional branch consumes at once takes the branch itself.
#define COMPARE(rel, want)                                                     \
  do {                                                                         \
    lisp_value a = top[-1], b = TOP;                                           \
    if (__builtin_expect (both_fixnums (a, b), true))                          \
      {                                                                        \
        bool holds = XLI (a) rel XLI (b);                                      \
        if (*pc == Bgotoifnil)                                                 \
          {                                                                    \
            top -= 2;                                                          \
            pc += 3;                                                           \
            if (!holds)                                                        \
              JUMP;                                                            \
            NEXT;                                                              \
          }                                                                    \
        if (*pc == Bgotoifnonnil)                                              \
          {                                                                    \
            top -= 2;                                                          \
            pc += 3;                                                           \
            if (holds)                                                         \
              JUMP;                                                            \
            NEXT;                                                              \
          }                                                                    \
        top--;                                                                 \
        TOP = holds ? Qt : Qnil;                                               \
        NEXT;                                                                  \
      }                                                                        \
    top--;                                                                     \
    TOP = (arithcompare (a, b) & (want)) ? Qt : Qnil;                          \
    NEXT;                                                                      \
  } while (false)
 op_eqlsign:
  COMPARE (==, CMP_EQUAL);
 op_gtr:
  COMPARE (>, CMP_GREATER);
 op_lss:
  COMPARE (<, CMP_LESS);
 op_leq:
  COMPARE (<=, CMP_LESS | CMP_EQUAL);
 op_geq:
  COMPARE (>=, CMP_GREATER | CMP_EQUAL);
#undef COMPARE

 op_diff:
  {
    lisp_value a = top[-1], b = TOP;
    intptr_t r;
    top--;
    if (both_fixnums (a, b) && !__builtin_sub_overflow (XLI (a), XLI (b) - 2, &r))
      TOP = XIL (r);
    else
      TOP = Fminus (2, top);
    NEXT;
  }

 op_negate:
  {
    lisp_value v = TOP;
    TOP = (FIXNUMP (v) && XFIXNUM (v) != MOST_NEGATIVE_FIXNUM
           ? make_fixnum (-XFIXNUM (v)) : Fminus (1, top));
    NEXT;
  }

  // + of the top two slots; THEN follows a fixnum sum.
#define PLUS(then)                                                             \
  do {                                                                         \
    lisp_value a = top[-1], b = TOP;                                           \
    intptr_t r;                                                                \
    top--;                                                                     \
    if (both_fixnums (a, b) && !__builtin_add_overflow (XLI (a), XLI (b) - 2, &r)) \
      {                                                                        \
        TOP = XIL (r);                                                         \
        then;                                                                  \
      }                                                                        \
    TOP = Fplus (2, top);                                                      \
    NEXT;                                                                      \
  } while (false)
 op_plus:
  PLUS (NEXT);
 op_plus_return:
  PLUS (goto op_return);
#undef PLUS

 op_max:
  {
    lisp_value a = top[-1], b = TOP;
    top--;
    if (FIXNUMP (a) && FIXNUMP (b))
      TOP = XFIXNUM (a) >= XFIXNUM (b) ? a : b;
    else
      TOP = Fmax (2, top);
    NEXT;
  }

 op_min:
  {
    lisp_value a = top[-1], b = TOP;
    top--;
    if (FIXNUMP (a) && FIXNUMP (b))
      TOP = XFIXNUM (a) <= XFIXNUM (b) ? a : b;
    else
      TOP = Fmin (2, top);
    NEXT;
  }

 op_mult:
  {
    lisp_value a = top[-1], b = TOP;
    intmax_t p;
    top--;
    if (FIXNUMP (a) && FIXNUMP (b)
        && !__builtin_mul_overflow (XFIXNUM (a), XFIXNUM (b), &p)
        && !FIXNUM_OVERFLOW_P (p))
      TOP = make_fixnum (p);
    else
      TOP = Ftimes (2, top);
    NEXT;
  }

 op_quo:
  {
    lisp_value a = top[-1], b = TOP;
    top--;
    intmax_t q;
    if (FIXNUMP (a) && FIXNUMP (b) && XFIXNUM (b) != 0
        && !FIXNUM_OVERFLOW_P (q = XFIXNUM (a) / XFIXNUM (b)))
      TOP = make_fixnum (q);
    else
      TOP = Fquo (2, top);
    NEXT;
  }

 op_rem:
  {
    lisp_value a = top[-1], b = TOP;
    top--;
    if (FIXNUMP (a) && FIXNUMP (b) && XFIXNUM (b) != 0)
      TOP = make_fixnum (XFIXNUM (a) % XFIXNUM (b));
    else
      TOP = Frem (a, b);
    NEXT;
  }

  // ---- Buffers, text and searching ----

 op_point:
  PUSH (make_fixnum (PT ()));
  NEXT;
 op_point_max:
  PUSH (make_fixnum (ZV ()));
  NEXT;
 op_point_min:
  PUSH (make_fixnum (BEGV ()));
  NEXT;
 op_goto_char:
  CALL1 (Fgoto_char (a1));
 op_insert:
  TOP = Finsert (1, top);
  NEXT;
 op_insertN:
  {
    ptrdiff_t n = FETCH;
    top -= n;
    lisp_value v = Finsert (n, top + 1);
    PUSH (v);
    NEXT;
  }
 op_char_after:
  CALL1 (Fchar_after (a1));
 op_following_char:
  PUSH (Ffollowing_char ());
  NEXT;
 op_preceding_char:
  PUSH (Fprevious_char ());
  NEXT;
 op_current_column:
  PUSH (call_by_name (Qcurrent_column, 0, nullptr));
  NEXT;
 op_indent_to:
  {
    lisp_value args[2] = { TOP, Qnil };
    TOP = call_by_name (Qindent_to, 2, args);
    NEXT;
  }
 op_eolp:
  PUSH (Feolp ());
  NEXT;
 op_eobp:
  PUSH (Feobp ());
  NEXT;
 op_bolp:
  PUSH (Fbolp ());
  NEXT;
 op_bobp:
  PUSH (Fbobp ());
  NEXT;
 op_current_buffer:
  PUSH (Fcurrent_buffer ());
  NEXT;
 op_set_buffer:
  CALL1 (Fset_buffer (a1));
 op_forward_char:
  TOP = call_by_name (Qforward_char, 1, top);
  NEXT;
 op_forward_word:
  TOP = call_by_name (Qforward_word, 1, top);
  NEXT;
 op_forward_line:
  TOP = call_by_name (Qforward_line, 1, top);
  NEXT;
 op_char_syntax:
  TOP = call_by_name (Qchar_syntax, 1, top);
  NEXT;
 op_end_of_line:
  TOP = call_by_name (Qend_of_line, 1, top);
  NEXT;
 op_skip_chars_forward:
  top--;
  TOP = call_by_name (Qskip_chars_forward, 2, top);
  NEXT;
 op_skip_chars_backward:
  top--;
  TOP = call_by_name (Qskip_chars_backward, 2, top);
  NEXT;
 op_match_beginning:
  TOP = call_by_name (Qmatch_beginning, 1, top);
  NEXT;
 op_match_end:
  TOP = call_by_name (Qmatch_end, 1, top);
  NEXT;
 op_upcase:
  TOP = call_by_name (Qupcase, 1, top);
  NEXT;
 op_downcase:
  TOP = call_by_name (Qdowncase, 1, top);
  NEXT;
 op_buffer_substring:
  CALL2 (Fbuffer_substring (a1, a2));
 op_delete_region:
  CALL2 (Fdelete_region (a1, a2));
 op_narrow_to_region:
  CALL2 (Fnarrow_to_region (a1, a2));
 op_widen:
  PUSH (Fwiden ());
  NEXT;
 op_set_marker:
  CALL3 (Fset_marker (a1, a2, a3));

 // ---- Fused sequences ----

 // dup, a constant, a comparison and a conditional branch: a variable
 // tested against a constant.  Units 0, 1 and 3-4 after the fused one are
 // the constant, the comparison and the branch's offset.
#define DUP_COMPARE(rel, branch_if, then_return)                                \
  do {                                                                         \
    lisp_value v = TOP;                                                        \
    lisp_value c = vectorp[pc[0] - Bconstant];                                 \
    if (__builtin_expect (both_fixnums (v, c), true))                          \
      {                                                                        \
        pc += 5;                                                               \
        if ((XLI (v) rel XLI (c)) == (branch_if))                              \
          pc += branch_displacement (pc);                                      \
        else if (then_return)                                                  \
          goto op_return;                                                      \
        NEXT;                                                                  \
      }                                                                        \
    PUSH (v);                                                                  \
    NEXT;                                                                      \
  } while (false)
#define DUP_COMPARE_OPS(name, rel)                                             \
 op_dup_##name##_nil: DUP_COMPARE (rel, false, false);                         \
 op_dup_##name##_nonnil: DUP_COMPARE (rel, true, false);                       \
 op_dup_##name##_nil_return: DUP_COMPARE (rel, false, true);                   \
 op_dup_##name##_nonnil_return: DUP_COMPARE (rel, true, true)
  DUP_COMPARE_OPS (eqlsign, ==);
  DUP_COMPARE_OPS (gtr, >);
  DUP_COMPARE_OPS (lss, <);
  DUP_COMPARE_OPS (leq, <=);
  DUP_COMPARE_OPS (geq, >=);
#undef DUP_COMPARE_OPS
#undef DUP_COMPARE

 // stack-ref N and 1- or 1+, or a constant (the next unit) and - or +:
 // fixnum arithmetic on a variable, as in op_sub1 and op_diff.
#define REF_ARITH(n, fused_units, c, overflows)                                \
  do {                                                                         \
    lisp_value v = top[-(n)];                                                  \
    intptr_t r;                                                                \
    if (__builtin_expect (both_fixnums (v, c), true) && !(overflows))          \
      {                                                                        \
        pc += (fused_units);                                                   \
        PUSH (XIL (r));                                                        \
        NEXT;                                                                  \
      }                                                                        \
    PUSH (v);                                                                  \
    NEXT;                                                                      \
  } while (false)
// The four steps of a stack-ref sequence, 1-, 1+, - and +, at the labels
// PREFIX_sub1 and so on, each as ARITH (ARGS..., the units it spans past
// the fused one, its constant operand, its overflow test on V into R);
// the constant of - and + is the unit AT after the fused one.
#define ARITH_STEPS(prefix, at, ARITH, ...)                                    \
 prefix##_sub1:                                                                \
  ARITH (__VA_ARGS__, (at) + 1, make_fixnum (1),                               \
         __builtin_sub_overflow (XLI (v), intptr_t (4), &r));                  \
 prefix##_add1:                                                                \
  ARITH (__VA_ARGS__, (at) + 1, make_fixnum (1),                               \
         __builtin_add_overflow (XLI (v), intptr_t (4), &r));                  \
 prefix##_minus:                                                               \
  {                                                                            \
    lisp_value c = vectorp[pc[at] - Bconstant];                                \
    ARITH (__VA_ARGS__, (at) + 2, c, __builtin_sub_overflow (XLI (v), XLI (c) - 2, &r)); \
  }                                                                            \
 prefix##_plus:                                                                \
  {                                                                            \
    lisp_value c = vectorp[pc[at] - Bconstant];                                \
    ARITH (__VA_ARGS__, (at) + 2, c, __builtin_add_overflow (XLI (v), XLI (c) - 2, &r)); \
  }
#define REF_OPS(n) ARITH_STEPS (op_ref##n, 0, REF_ARITH, n)
  REF_OPS (1)
  REF_OPS (2)
  REF_OPS (3)
  REF_OPS (4)
  REF_OPS (5)
#undef REF_OPS
#undef REF_ARITH

 // Constant K and a stack-ref sequence: the function and the first
 // argument of a call.  Units 0 to 2 (or 3) after the fused one are the
 // stack-ref sequence, whose stack-ref N reads past the constant.
#define CONST_REF_ARITH(k, n, fused_units, c, overflows)                       \
  do {                                                                         \
    lisp_value v = top[1 - (n)];                                               \
    intptr_t r;                                                                \
    if (__builtin_expect (both_fixnums (v, c), true) && !(overflows))          \
      {                                                                        \
        pc += (fused_units);                                                   \
        top[1] = vectorp[k];                                                   \
        top[2] = XIL (r);                                                      \
        top += 2;                                                              \
        NEXT;                                                                  \
      }                                                                        \
    PUSH (vectorp[k]);                                                         \
    NEXT;                                                                      \
  } while (false)
#define CONST_REF_OPS(k, n) ARITH_STEPS (op_c##k##_ref##n, 1, CONST_REF_ARITH, k, n)
#define CONST_REF_ROW(k)                                                       \
  CONST_REF_OPS (k, 1)                                                         \
  CONST_REF_OPS (k, 2)                                                         \
  CONST_REF_OPS (k, 3)                                                         \
  CONST_REF_OPS (k, 4)                                                         \
  CONST_REF_OPS (k, 5)
  CONST_REF_ROW (0)
  CONST_REF_ROW (1)
  CONST_REF_ROW (2)
  CONST_REF_ROW (3)
#undef CONST_REF_ROW
#undef CONST_REF_OPS
#undef CONST_REF_ARITH
#undef ARITH_STEPS

 op_invalid:
  invalid_opcode (pc[-1], pc - 1 - form_code (own));

#undef vectorp
#undef own
#undef NEXT
#undef FETCH
#undef FETCH2
#undef PUSH
#undef POP
#undef TOP
#undef FOLDED_OPERAND
#undef BRANCH
#undef CALL1
#undef CALL2
#undef CALL3
}

lisp_value
exec_byte_code (lisp_value fun, ptrdiff_t args_template, ptrdiff_t nargs, lisp_value *args)
{
  bc_thread_stack *bc = current_bc ();
  bc_frame *entry = bc->current_frame;
  frame_restorer restore { bc, entry };
  uint8_t quitcount = 1;
  bc_regs r;
  enter_frame (bc, fun, args_template, nargs, args, nullptr, nullptr, r);
  for (;;)
    {
      try
        {
          return run_byte_code (bc, r, quitcount);
        }
      catch (const lisp_nonlocal_exit &e)
        {
          handler_record *h = e.target;
          // Only a handler that a frame of this invocation pushed resumes
          // here; the records of this invocation lie below ENTRY.
          if (!(h->bytecode_top && (h->type == CATCHER || h->type == CONDITION_CASE)
                && h->act_rec < entry))
            throw;
          handlerlist = h->next;
          bc_frame *f = h->act_rec;
          bc->current_frame = f;
          r.fp = f;
          r.top = h->bytecode_top;
          *++r.top = h->val;
          r.pc = form_code (f->fn) + h->bytecode_dest;
        }
    }
}

// ---- Primitives ----

DEFUN ("byte-code", Fbyte_code, Sbyte_code, 3, 3, 0,
       doc: /* Run byte code BYTESTR with constants VECTOR and stack depth MAXDEPTH.
This is the top-level form of compiled code in files that were compiled
before functions were closures of their own.  */)
  (lisp_value bytestr, lisp_value vector, lisp_value maxdepth)
{
  if (!(STRINGP (bytestr) && VECTORP (vector) && FIXNATP (maxdepth)))
    error ("Invalid byte-code");
  if (STRING_MULTIBYTE (bytestr))
    bytestr = Fstring_as_unibyte (bytestr);
  lisp_value parts[] = { Qnil, bytestr, vector, maxdepth };
  lisp_value fun = Fmake_byte_code (4, parts);
  return exec_byte_code (fun, 0, 0, nullptr);
}

DEFUN ("internal-stack-stats", Finternal_stack_stats, Sinternal_stack_stats, 0, 0, 0,
       doc: /* Print the byte-code stack's frame and native-entry counts to stderr.  */)
  (void)
{
  bc_thread_stack *bc = current_bc ();
  int frames = 0, runs = 0;
  // The sentinel counts as a frame and a run, as the idle state.
  for (bc_frame *f = bc->current_frame;; f++)
    {
      frames++;
      if (bc_native_entry_p (f))
        runs++;
      if (!f->fn)
        break;
    }
  fprintf (stderr, "%d stack frames, %d runs\n", frames, runs);
  return Qnil;
}

void
syms_of_bytecode (void)
{
  DEFSYM (Qcar, "car");
  DEFSYM (Qcdr, "cdr");
  DEFSYM (Qnth, "nth");
  DEFSYM (Qelt, "elt");
  DEFSYM (Qaref, "aref");
  DEFSYM (Qaset, "aset");
  DEFSYM (Qsetcar, "setcar");
  DEFSYM (Qsetcdr, "setcdr");
  DEFSYM (Qcurrent_column, "current-column");
  DEFSYM (Qindent_to, "indent-to");
  DEFSYM (Qforward_char, "forward-char");
  DEFSYM (Qforward_word, "forward-word");
  DEFSYM (Qskip_chars_forward, "skip-chars-forward");
  DEFSYM (Qskip_chars_backward, "skip-chars-backward");
  DEFSYM (Qforward_line, "forward-line");
  DEFSYM (Qchar_syntax, "char-syntax");
  DEFSYM (Qend_of_line, "end-of-line");
  DEFSYM (Qmatch_beginning, "match-beginning");
  DEFSYM (Qmatch_end, "match-end");
  DEFSYM (Qupcase, "upcase");
  DEFSYM (Qdowncase, "downcase");
  DEFSYM (Qinteractive_p, "interactive-p");
  DEFSYM (Qtemp_buffer_setup_hook, "temp-buffer-setup-hook");
  DEFSYM (Qmany, "many");

  defsubr (&Sbyte_code);
  defsubr (&Sinternal_stack_stats);

  // The main thread's stack exists before any code runs.
  current_bc ();
  pdumper_do_now_and_after_load_impl (install_bytecode_hooks);
}
