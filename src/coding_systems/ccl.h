// The CCL machine: a small register machine whose programs are vectors of
// integers, run by Lisp (ccl-execute, ccl-execute-on-string) and by the
// coding systems of type `ccl'.
#pragma once

#include <cstdint>

#include "characters/character.h"
#include "lisp_objects/lisp.h"

struct coding_system;
struct coding_detect_masks;

enum ccl_status : int
{
  CCL_STAT_SUCCESS = 0,         // END at call depth 0
  CCL_STAT_SUSPEND_BY_SRC = 1,  // a read found no input; more may come
  CCL_STAT_SUSPEND_BY_DST = 2,  // a write found no room
  CCL_STAT_INVALID_CMD = 3,     // an invalid instruction or operand
  CCL_STAT_QUIT = 4,            // the user asked to quit
};

// Words of a program before its code: the output magnification and the
// start of the EOF block.
constexpr int CCL_HEADER_MAIN = 2;
// The deepest chain of calls between programs.
constexpr int CCL_MAX_CALL_DEPTH = 256;
// Input units a caller hands over at a time.
constexpr int CCL_CHUNK_UNITS = 1024;

// The state of one use of a program.  It belongs to its caller and lives
// on the caller's stack (so the collector sees PROG); a suspended state is
// resumed by running it again.
struct ccl_program
{
  intmax_t idx;                // index in the program table, -1 for a vector
  int size;                    // words of the current program
  lisp_value prog;             // the current program vector (nil: none)
  int ic;                      // the next word to execute
  int eof_ic;                  // where a read at the end of input goes
  int32_t reg[8];
  int status;
  int buf_magnification;       // output units room per input unit
  int stack_idx;               // call depth, 0 at top level
  int consumed;                // input units taken by the last run
  int produced;                // output units written by the last run
  bool last_block;             // this run's input ends the whole input
  bool quit_silently;          // a quit writes no message
};

// VECTOR with its symbolic references replaced by integers: nil when it is
// no program, t when some reference did not resolve, else a new vector.
lisp_value resolve_symbol_ccl_program (lisp_value vector);

// Set up STATE for PROGRAM (nil: only reset it; a program vector; or the
// name of a registered program); false when PROGRAM is no valid program,
// STATE then runs nothing but fails at once.
bool setup_ccl_program (ccl_program *state, lisp_value program);

// Run STATE from its instruction counter on SRC_SIZE units at SOURCE
// (null: no input) into room for DST_SIZE units at DESTINATION (null: no
// output), preferring the charsets of CHARSET_LIST (ids) for character
// conversions.  Leaves the status, consumed and produced in STATE.
void ccl_driver (ccl_program *ccl, const int *source, int *destination, int src_size,
                 int dst_size, lisp_value charset_list);

// The character an output unit U stands for: U itself when it is one,
// else the raw byte of its low eight bits.
inline int
ccl_unit_char (int u)
{
  return u >= 0 && u <= MAX_CHAR ? u : BYTE8_TO_CHAR (u & 0xFF);
}

// The codec of coding systems of type `ccl'.
bool detect_coding_ccl (coding_system *coding, coding_detect_masks *masks);
void decode_coding_ccl (coding_system *coding);
bool encode_coding_ccl (coding_system *coding);
