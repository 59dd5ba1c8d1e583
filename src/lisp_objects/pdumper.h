// The dump image: the registry of native state (pdumper.cpp) and the
// writer (pdumper_write.cpp) that saves it with the Lisp heap.
#pragma once

#include <cstdio>

#include "lisp_objects/lisp.h"

// Fixed table sizes: the dump restores the tables by relocation, so they
// cannot grow.
constexpr int DUMP_HOOKS = 32;
constexpr int DUMP_LATE_HOOKS = 24;
constexpr int REMEMBERED_DATA = 32;

struct remembered_data_entry
{
  void *mem;
  int32_t sz;   // > 0: bytes of a scalar; <= 0: a Lisp pointer with tag -sz
};

extern void (*dump_hooks[DUMP_HOOKS]) (void);
extern int32_t nr_dump_hooks;
extern void (*dump_late_hooks[DUMP_LATE_HOOKS]) (void);
extern int32_t nr_dump_late_hooks;
extern remembered_data_entry remembered_data[REMEMBERED_DATA];
extern int32_t nr_remembered_data;

// Whether this run was started to write a dump, or to bootstrap; the
// first stops being true once the dump is under way.
bool will_dump_p (void);
bool will_bootstrap_p (void);
void clear_will_dump (void);

// Print LABEL, ": " unless LABEL is empty, the 64 hex digits of the 32
// bytes FP and a newline on OUT.
void dump_fingerprint (FILE *out, const char *label, const unsigned char *fp);

// The layout of the file's first 100 bytes.
constexpr char dump_magic[16] = "DUMPEDWYXTOLVA";
constexpr int DUMP_HEADER_SIZE = 100;
constexpr int DUMP_SECTION_ALIGN = 65536;

enum dump_reloc_kind : int
{
  DRELOC_EXEC_PTR = 0,
  DRELOC_DUMP_PTR = 1,
  DRELOC_BIGNUM = 4,
  DRELOC_DUMP_LV = 5,    // + tag
  DRELOC_EXEC_LV = 13,   // + tag
};

enum tolva_reloc_type : int
{
  TRELOC_COPY_FROM_DUMP = 0,
  TRELOC_IMMEDIATE = 1,
  TRELOC_DUMP_PTR = 2,
  TRELOC_EXEC_PTR = 3,
  TRELOC_DUMP_LV = 4,
  TRELOC_EXEC_LV = 5,
};

// The address that executable offsets count from.
uintptr_t dump_exec_base (void);

// ---- Loading (pdumper_load.cpp) ----

enum pdumper_load_result : int
{
  PDUMPER_LOAD_SUCCESS = 0,
  PDUMPER_NOT_LOADED = 1,
  PDUMPER_LOAD_FILE_NOT_FOUND = 2,
  PDUMPER_LOAD_BAD_FILE_TYPE = 3,
  PDUMPER_LOAD_FAILED_DUMP = 4,
  PDUMPER_LOAD_OOM = 5,
  PDUMPER_LOAD_VERSION_MISMATCH = 6,
  PDUMPER_LOAD_ERROR = 7,
  // PDUMPER_LOAD_ERRNO + errno: a system error.
  PDUMPER_LOAD_ERRNO = 7,
  // The contents disagree with the file's checksum (below every other
  // code, so clear of PDUMPER_LOAD_ERRNO + errno).
  PDUMPER_LOAD_DAMAGED = -1,
};

// Map the dump file DUMP_FILENAME, written by this build, and make its
// Lisp world this process's: a result code above.  Called before any Lisp
// object exists; on failure nothing stays mapped.  ARGV0 names the
// executable.
int pdumper_load (const char *dump_filename, const char *argv0);
// Run the late hooks of a loaded dump, once the run's own Lisp state
// (thread, allocator, evaluator) is initialised; nothing on a bare run.
void pdumper_run_late_hooks (void);
// Make the remembered dump file name absolute against WD.
void pdumper_record_wd (const char *wd);
// Whether this process runs on a loaded dump.
bool pdumper_loaded_p (void);
// Bare run: register the load hook that thaws the dumped hash tables.
void init_pdumper_once (void);
// That hook: rebuild the index of every dumped hash table.
void thaw_hash_tables (void);
