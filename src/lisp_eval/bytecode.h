// The byte-code machine: compiled functions run on a stack of their own.
//
// Each Lisp thread owns one fixed area (bc_thread_stack, in thread.h).
// Value slots grow up from its start and frame records, 32 bytes each,
// down from its end, so that a frame's caller is the record right above
// it.  A call from byte code leaves the function and its arguments where
// the caller pushed them, and the arguments are the callee's first slots
// when its code never writes them (which keeps them as passed for
// backtraces); other callees get copies.  Such calls push a frame and stay
// in the same dispatch loop, so Lisp recursion in compiled code costs no
// machine stack, and finding the next record or the caller's takes no
// load.
#pragma once

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"

// The size of a thread's area; how deep recursion goes depends on it: a
// level that keeps two slots under its call's argument takes 48 bytes, so
// over 87,000 levels fit.
constexpr ptrdiff_t BC_STACK_BYTES = 4 * 1024 * 1024;

// The machine's own form of a checked compiled function: its code
// rewritten once into 16-bit units (bytecode.cpp), with what calls need.
struct bc_fn;

// A frame's record; its caller's is the next one up.
struct bc_frame
{
  // The caller's slot for the frame's value, the called function's, with
  // the arguments as passed right above it; for a frame entered from
  // native code, which has none, the slot below the frame's first.
  lisp_value *result;
  // The low 32 bits of the address of the binding-stack entry that the
  // frame's entry found free, over BC_DEBUG_ON_EXIT, BC_REAL_ENTRY and
  // BC_COPIED_ARGS in bits the alignment leaves clear: entries below it
  // are older than the frame.  Kept as an address, which an inline call
  // stores as it finds it, and moved with the stack when it grows
  // (bc_specpdl_moved); the stack never spans 4 GiB, so the distance
  // from its base comes out modulo 2^32.  A frame entered by an
  // inline call has no backtrace entry: its record stands for one at that
  // place.  Other frames have BC_REAL_ENTRY: the real entry of the general
  // call, or the native caller's, stands for them.  0 in the sentinel.
  uint32_t entry;
  // With BC_COPIED_ARGS, how many slots lie between RESULT and the
  // frame's first: the arguments, of which the frame took copies.
  // Without, none, and the field is not read.
  uint32_t gap;
  // The caller's pc after the call, with BC_SLOW_RETURN when the return
  // needs more than restoring the caller: a native or real-entry frame,
  // or one to be debugged on exit.  Null, with that bit, in a frame
  // entered from native code, and null in the sentinel.
  const uint16_t *resume_pc;
  bc_fn *fn;                  // the form of the function running in the
                              // frame, which holds the function; null
                              // only in the sentinel at the area's end
};
static_assert (sizeof (bc_frame) == 32);

constexpr uint32_t BC_DEBUG_ON_EXIT = 1;
constexpr uint32_t BC_REAL_ENTRY = 2;
constexpr uint32_t BC_COPIED_ARGS = 4;
constexpr uint32_t BC_ENTRY_FLAGS = 7;
static_assert (alignof (specpdl_entry) > BC_ENTRY_FLAGS);
// The largest binding stack, in bytes, whose offsets the field holds.
constexpr size_t BC_SPECPDL_MAX_BYTES = UINT32_MAX;
// Below the two-byte units of bc_frame::resume_pc.
constexpr uintptr_t BC_SLOW_RETURN = 1;

// Whether frame F was entered from native code (or is the sentinel).
inline bool
bc_native_entry_p (const bc_frame *f)
{
  return (reinterpret_cast<uintptr_t> (f->resume_pc) & ~BC_SLOW_RETURN) == 0;
}

// The caller's slot for the value of frame F, or null for a native entry.
inline lisp_value *
bc_result_slot (const bc_frame *f)
{
  return bc_native_entry_p (f) ? nullptr : f->result;
}

// The first value slot of frame F.
inline lisp_value *
bc_frame_base (const bc_frame *f)
{
  return f->result + 1 + (f->entry & BC_COPIED_ARGS ? f->gap : 0);
}

// ---- Frames in backtraces ----

// The current thread's innermost frame, or null when it runs none.
bc_frame *bc_innermost_frame (void);
// The same of THREAD, which may be waiting.
bc_frame *bc_innermost_frame_of (struct thread_state *thread);
// The frame that called F, or null when F is the outermost.
bc_frame *bc_frame_below (bc_frame *f);
// Whether F was entered by an inline call, with no real backtrace entry.
inline bool
bc_frame_lazy_p (const bc_frame *f)
{
  return !(f->entry & BC_REAL_ENTRY);
}
// Where F's entry is or would be, as a byte offset into the binding
// stack at BASE of the thread that runs F.
inline ptrdiff_t
bc_frame_offset_from (const bc_frame *f, const specpdl_entry *base)
{
  return ptrdiff_t (uint32_t ((f->entry & ~BC_ENTRY_FLAGS)
                              - uint32_t (reinterpret_cast<uintptr_t> (base))));
}
// The same for a frame of the current thread.
inline ptrdiff_t
bc_frame_offset (const bc_frame *f)
{
  return bc_frame_offset_from (f, specpdl);
}
// The field for a frame entered with the current thread's binding stack
// at P.
inline uint32_t
bc_entry_field (const specpdl_entry *p)
{
  return uint32_t (reinterpret_cast<uintptr_t> (p));
}
// Note that the current thread's binding stack moved by DELTA bytes as it
// grew.
void bc_specpdl_moved (ptrdiff_t delta);
// The function as the inline call F named it, its arguments and their
// number.
lisp_value bc_lazy_frame_function (const bc_frame *f);
lisp_value *bc_lazy_frame_args (const bc_frame *f);
ptrdiff_t bc_lazy_frame_nargs (const bc_frame *f);
// Pop the current thread's frames entered when the binding stack was
// higher than LIMIT bytes, which only a non-local exit leaves behind: an
// unwind action about to run must neither see them nor build above them.
void bc_drop_dead_frames (ptrdiff_t limit);
// Ask for, or cancel, the debugger when lazy frame F returns.
void bc_set_lazy_debug_on_exit (bc_frame *f, bool flag);

// A mark in a closure's header, outside every field the header encodes:
// the function passed the code check and need not be checked again.
constexpr int64_t CLOSURE_CHECKED_FLAG = INT64_C (1) << 40;

// Note that SYMBOL's function cell is about to change (fset and
// fmakunbound): inline calls through SYMBOL stop taking its old function.
void bc_function_cell_changing (lisp_value symbol);

// Give BC its area, with a zeroed sentinel record at the end.
void init_bc_thread (bc_thread_stack *bc);
// Release BC's area (thread finalisation).
void free_bc_thread (bc_thread_stack *bc);
// Mark the live part of BC's frames for the collector.
void mark_bytecode (bc_thread_stack *bc);

// The (MIN . MAX) cons of a byte-code arity descriptor; MAX is `many'
// for a function with a &rest argument.
lisp_value get_byte_code_arity (lisp_value args_template);

// Call FUNCTION with no arguments: the unwind action of the byte-code
// unwind-protect for a function handler.
void bcall0 (lisp_value function);

// Prepare the buffer named BUFNAME for temporary output and bind
// standard-output to it; the binding stays for the caller to unwind.
void temp_output_buffer_setup (const char *bufname);

// Run byte-code function FUN with NARGS arguments at ARGS, checked against
// the arity descriptor ARGS_TEMPLATE.
lisp_value exec_byte_code (lisp_value fun, ptrdiff_t args_template, ptrdiff_t nargs,
                           lisp_value *args);
