// The SQLite library, opened the first time a database is opened (or its
// version asked) rather than at start-up (see portability/lazy_library.h):
// a run that uses no database should not map and relocate it.  One
// forwarder per library function that sqlite.cpp calls; each defines the
// library's own name, hidden inside the executable, and fetches the real
// function once.  The collector's finalisers call the release functions
// only for objects the library made, so only after it is loaded.

#include <cstdarg>

#include <sqlite3.h>

#include "lisp_library/sqlite.h"
#include "lisp_library/library_forwarders.h"

// The name that linking against the library used to record.
static lazy_library libsqlite3 { "libsqlite3.so.0" };

// The library's function NAME, of type F; `error' when the library
// cannot be loaded.
template <typename F>
static F
sqlite_function (const char *name)
{
  // F comes from the declaration in sqlite3.h, but NAME is a plain string that the compiler cannot
  // check against it. Both must spell the same function in each forwarder, or a call would go
  // through a pointer of the wrong type.
  return forwarded_function<F> (libsqlite3, "SQLite support", name);
}

bool
sqlite_library_available_p (void)
{
  return lazy_library_available_p (libsqlite3);
}

// ---- Forwarders ----

TOLVA_FORWARDER int
sqlite3_bind_blob (sqlite3_stmt *stmt, int i, const void *data, int n, void (*destroy) (void *))
{
  // Naming the function inside its own body is not recursion: decltype takes only its type. The
  // static is initialised on the first call, which fetches the address; later calls go straight
  // through the pointer.
  static const auto fn = sqlite_function<decltype (&sqlite3_bind_blob)> ("sqlite3_bind_blob");
  // DESTROY is handed on untouched because it may be a marker rather than a function:
  // SQLITE_STATIC is null and SQLITE_TRANSIENT is -1 cast to a pointer. Never call it here.
  return fn (stmt, i, data, n, destroy);
}

TOLVA_FORWARDER int
sqlite3_bind_double (sqlite3_stmt *stmt, int i, double value)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_bind_double)> ("sqlite3_bind_double");
  return fn (stmt, i, value);
}

TOLVA_FORWARDER int
sqlite3_bind_int64 (sqlite3_stmt *stmt, int i, sqlite3_int64 value)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_bind_int64)> ("sqlite3_bind_int64");
  return fn (stmt, i, value);
}

TOLVA_FORWARDER int
sqlite3_bind_null (sqlite3_stmt *stmt, int i)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_bind_null)> ("sqlite3_bind_null");
  return fn (stmt, i);
}

TOLVA_FORWARDER int
sqlite3_bind_text (sqlite3_stmt *stmt, int i, const char *text, int n, void (*destroy) (void *))
{
  static const auto fn = sqlite_function<decltype (&sqlite3_bind_text)> ("sqlite3_bind_text");
  // N counts bytes, not characters; a negative N makes the library read up to the terminating NUL.
  return fn (stmt, i, text, n, destroy);
}

TOLVA_FORWARDER int
sqlite3_changes (sqlite3 *db)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_changes)> ("sqlite3_changes");
  return fn (db);
}

TOLVA_FORWARDER int
sqlite3_close_v2 (sqlite3 *db)
{
  // Tested before the static below, so closing a null handle does not load the library. The result
  // is the one the library itself gives for null.
  if (!db)
    return SQLITE_OK;
  static const auto fn = sqlite_function<decltype (&sqlite3_close_v2)> ("sqlite3_close_v2");
  // The v2 close accepts a connection that still has unfinalised statements and puts off the
  // release until the last is finalised, so the two kinds of handle may be released in either
  // order.
  return fn (db);
}

TOLVA_FORWARDER const void *
sqlite3_column_blob (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_blob)> ("sqlite3_column_blob");
  // The bytes belong to the statement and last only until it is stepped, reset or finalised, or
  // the column is converted. A blob of length zero comes back as null.
  return fn (stmt, col);
}

TOLVA_FORWARDER int
sqlite3_column_bytes (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_bytes)> ("sqlite3_column_bytes");
  return fn (stmt, col);
}

TOLVA_FORWARDER int
sqlite3_column_count (sqlite3_stmt *stmt)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_count)> ("sqlite3_column_count");
  return fn (stmt);
}

TOLVA_FORWARDER double
sqlite3_column_double (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_double)> ("sqlite3_column_double");
  return fn (stmt, col);
}

TOLVA_FORWARDER sqlite3_int64
sqlite3_column_int64 (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_int64)> ("sqlite3_column_int64");
  return fn (stmt, col);
}

TOLVA_FORWARDER const char *
sqlite3_column_name (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_name)> ("sqlite3_column_name");
  return fn (stmt, col);
}

TOLVA_FORWARDER const unsigned char *
sqlite3_column_text (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_text)> ("sqlite3_column_text");
  return fn (stmt, col);
}

TOLVA_FORWARDER int
sqlite3_column_type (sqlite3_stmt *stmt, int col)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_column_type)> ("sqlite3_column_type");
  // Ask for the type before fetching the value: a fetch that converts the column leaves this
  // answer undefined.
  return fn (stmt, col);
}

// Variadic in the library; only the switches that take an int and an
// int pointer (SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION and its kind) are
// used, so exactly those two arguments are passed on.
TOLVA_FORWARDER int
sqlite3_db_config (sqlite3 *db, int op, ...)
{
  // The va_arg reads below are right only for a switch that takes an int and then an int pointer.
  // Admitting another op here requires checking its argument types first.
  eassert (op == SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION);
  va_list ap;
  va_start (ap, op);
  int value = va_arg (ap, int);
  int *result = va_arg (ap, int *);
  va_end (ap);
  static const auto fn = sqlite_function<decltype (&sqlite3_db_config)> ("sqlite3_db_config");
  // C varargs cannot be passed on as they came, so the two values are read out and given again.
  // The pointer type of fn is itself variadic, which keeps the calling convention right.
  return fn (db, op, value, result);
}

TOLVA_FORWARDER const char *
sqlite3_errmsg (sqlite3 *db)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_errmsg)> ("sqlite3_errmsg");
  // The text belongs to the connection and a later call on it may overwrite it, so copy it before
  // doing more with DB.
  return fn (db);
}

TOLVA_FORWARDER const char *
sqlite3_errstr (int code)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_errstr)> ("sqlite3_errstr");
  return fn (code);
}

TOLVA_FORWARDER int
sqlite3_exec (sqlite3 *db, const char *sql, int (*callback) (void *, int, char **, char **),
              void *arg, char **errmsg)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_exec)> ("sqlite3_exec");
  return fn (db, sql, callback, arg, errmsg);
}

TOLVA_FORWARDER int
sqlite3_extended_errcode (sqlite3 *db)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_extended_errcode)> ("sqlite3_extended_errcode");
  // The low byte is the primary code: 2067, a unique constraint failure, is 8 * 256 + 19, and 19
  // is SQLITE_CONSTRAINT.
  return fn (db);
}

TOLVA_FORWARDER int
sqlite3_finalize (sqlite3_stmt *stmt)
{
  // Preparing empty SQL or a lone comment yields a null statement, which can be released here
  // without a library call.
  if (!stmt)
    return SQLITE_OK;
  static const auto fn = sqlite_function<decltype (&sqlite3_finalize)> ("sqlite3_finalize");
  return fn (stmt);
}

TOLVA_FORWARDER void
sqlite3_free (void *p)
{
  // An error message pointer that was never filled in stays null and needs no library to free it.
  if (!p)
    return;
  static const auto fn = sqlite_function<decltype (&sqlite3_free)> ("sqlite3_free");
  fn (p);
}

TOLVA_FORWARDER const char *
sqlite3_libversion (void)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_libversion)> ("sqlite3_libversion");
  // Reports the library loaded at run time, which can differ from the SQLITE_VERSION of the header
  // compiled against.
  return fn ();
}

TOLVA_FORWARDER int
sqlite3_load_extension (sqlite3 *db, const char *file, const char *proc, char **errmsg)
{
  static const auto fn
    = sqlite_function<decltype (&sqlite3_load_extension)> ("sqlite3_load_extension");
  return fn (db, file, proc, errmsg);
}

TOLVA_FORWARDER int
sqlite3_open_v2 (const char *filename, sqlite3 **db, int flags, const char *vfs)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_open_v2)> ("sqlite3_open_v2");
  // Even a failed open usually stores a handle in *DB, which must still go to sqlite3_close_v2.
  return fn (filename, db, flags, vfs);
}

TOLVA_FORWARDER int
sqlite3_prepare_v2 (sqlite3 *db, const char *sql, int nbyte, sqlite3_stmt **stmt, const char **tail)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_prepare_v2)> ("sqlite3_prepare_v2");
  return fn (db, sql, nbyte, stmt, tail);
}

TOLVA_FORWARDER int
sqlite3_clear_bindings (sqlite3_stmt *stmt)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_clear_bindings)> ("sqlite3_clear_bindings");
  // Resetting a statement keeps its bound values, so dropping them takes this separate call.
  return fn (stmt);
}

TOLVA_FORWARDER int
sqlite3_reset (sqlite3_stmt *stmt)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_reset)> ("sqlite3_reset");
  // Returns the error of the last step if that failed, so a nonzero result does not mean the reset
  // itself went wrong.
  return fn (stmt);
}

TOLVA_FORWARDER int
sqlite3_step (sqlite3_stmt *stmt)
{
  static const auto fn = sqlite_function<decltype (&sqlite3_step)> ("sqlite3_step");
  return fn (stmt);
}
