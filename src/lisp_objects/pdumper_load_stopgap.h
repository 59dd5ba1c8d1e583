// STOPGAP until the dump loader lands: its entry point and result codes.
// Delete with pdumper_load_stopgap.cpp.
#pragma once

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
};

// Load the dump file DUMP_FILENAME made for the executable ARGV0.
int pdumper_load (const char *dump_filename, const char *argv0);
