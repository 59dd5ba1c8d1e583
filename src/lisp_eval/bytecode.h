// The byte-code machine: compiled functions run on a stack of their own.
//
// Each Lisp thread owns one fixed area (bc_thread_stack, in thread.h).  A
// frame is its value slots followed by a 32-byte record; the next frame's
// slots start right after that record.  Calls from byte code to byte code
// push a frame and stay in the same dispatch loop, so Lisp recursion in
// compiled code costs no machine stack.
#pragma once

#include "lisp_objects/lisp.h"
#include "lisp_eval/thread.h"

// The size of a thread's area; the frame size arithmetic of deep recursion
// depends on it (a three-slot frame takes 56 bytes, so 74,897 fit).
constexpr ptrdiff_t BC_STACK_BYTES = 4 * 1024 * 1024;

// The machine's own form of a checked compiled function: its code
// rewritten once into 16-bit units (bytecode.cpp), with what calls need.
struct bc_fn;

// The record at the top of each frame's value slots.
struct bc_frame
{
  bc_frame *caller;           // null only in the sentinel at the area's start
  lisp_value *result_slot;    // the caller's slot for the value; null when
                              // the frame was entered from native code
  const uint16_t *resume_pc;  // the caller's pc after the call
  bc_fn *fn;                  // the form of the function running in the
                              // frame, which holds the function
};
static_assert (sizeof (bc_frame) == 32);

// A mark in a closure's header, outside every field the header encodes:
// the function passed the code check and need not be checked again.
constexpr int64_t CLOSURE_CHECKED_FLAG = INT64_C (1) << 40;

// Give BC its area, with a zeroed sentinel record at the start.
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
