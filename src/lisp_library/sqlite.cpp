// SQLite databases: connections, statements with bound parameters, rows
// read back as lists, statement sets read a row at a time, and extension
// modules loaded only by name from an allowlist in trusted directories.

#include "lisp_library/sqlite.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include <sqlite3.h>

#include "coding_systems/coding.h"
#include "lisp_library/fns.h"
#include "lisp_objects/pdumper.h"
#include "lisp_objects/bignum.h"

// ---- The object ----

struct statement_cache;

// One record kind for a database and for a statement set.  A database
// owns its connection and NAME; a set owns its statement and its own copy
// of NAME, so that printing it after its database closed reads nothing
// freed.
struct lisp_sqlite
{
  vectorlike_header header;
  sqlite3 *db;            // null once closed (database) or finalized (set)
  sqlite3_stmt *stmt;     // sets only
  char *name;
  void (*finalizer) (void *);
  bool eof;
  bool is_statement;
  statement_cache *cache;  // databases only: statements kept for reuse, or null
};

static void clear_statement_cache (lisp_sqlite *ptr);

// Flags of sqlite3_open_v2: read-write, create, URI names, serialized.
constexpr int SQLITE_OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI
                                  | SQLITE_OPEN_FULLMUTEX;
static_assert (SQLITE_OPEN_FLAGS == 0x10046);

static bool
SQLITEP (lisp_value x)
{
  return PSEUDOVECTORP (x, PVEC_SQLITE);
}

static lisp_sqlite *
XSQLITE (lisp_value x)
{
  return XPSEUDO<lisp_sqlite, PVEC_SQLITE> (x);
}

// The release operation: finalize a set's statement; close a database's
// connection and free its name.  The collector never runs it.
static void
sqlite_free (void *arg)
{
  auto *ptr = static_cast<lisp_sqlite *> (arg);
  if (ptr->is_statement)
    {
      sqlite3_finalize (ptr->stmt);
      ptr->stmt = nullptr;
    }
  else if (ptr->db)
    {
      clear_statement_cache (ptr);
      sqlite3_close_v2 (ptr->db);
    }
  ptr->db = nullptr;
  free (ptr->name);
  ptr->name = nullptr;
}

static char *
copy_name (const char *name)
{
  char *copy = strdup (name ? name : "");
  if (!copy)
    memory_full (strlen (name));
  return copy;
}

static lisp_value
make_sqlite (bool is_statement, sqlite3 *db, sqlite3_stmt *stmt, const char *name)
{
  lisp_sqlite *ptr = ALLOCATE_PSEUDOVECTOR (lisp_sqlite, db, PVEC_SQLITE);
  ptr->is_statement = is_statement;
  ptr->db = db;
  ptr->stmt = stmt;
  ptr->name = copy_name (name);
  ptr->finalizer = sqlite_free;
  ptr->eof = false;
  ptr->cache = nullptr;
  return make_lisp_vectorlike (ptr);
}

std::string
sqlite_description (lisp_value obj)
{
  lisp_sqlite *ptr = XSQLITE (obj);
  char buf[128];
  std::string s = "#<sqlite ";
  snprintf (buf, sizeof buf, "db=0x%" PRIxPTR, reinterpret_cast<uintptr_t> (ptr->db));
  s += buf;
  if (ptr->is_statement)
    {
      snprintf (buf, sizeof buf, " stmt=0x%" PRIxPTR, reinterpret_cast<uintptr_t> (ptr->stmt));
      s += buf;
    }
  s += " name=";
  s += ptr->name ? ptr->name : "";
  return s + ">";
}

[[noreturn]] static void
sqlite_error (const char *message)
{
  xsignal1 (Qsqlite_error, build_string (message));
}

// OBJECT as a live database or, with IS_STATEMENT, a live statement set.
static lisp_sqlite *
check_sqlite (lisp_value object, bool is_statement)
{
  CHECK_TYPE (SQLITEP (object), Qsqlitep, object);
  lisp_sqlite *ptr = XSQLITE (object);
  if (is_statement && !ptr->is_statement)
    sqlite_error ("Invalid set object");
  if (!is_statement && ptr->is_statement)
    sqlite_error ("Invalid database object");
  if (!ptr->db)
    sqlite_error (is_statement ? "Statement closed" : "Database closed");
  return ptr;
}

// A statement finalized on every way out of the scope that prepared it.
struct stmt_deleter
{
  void operator() (sqlite3_stmt *s) const { sqlite3_finalize (s); }
};
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_deleter>;

// ---- Text to and from the library ----

// STRING's bytes as the library wants them: multibyte text as UTF-8.
static lisp_value
sqlite_text (lisp_value string)
{
  return STRING_MULTIBYTE (string) ? code_convert_string_norecord (string, Qutf_8, true) : string;
}

// (ERRSTR ERRMSG CODE EXTENDED-CODE) for a refused preparation.
static lisp_value
sqlite_prepare_errdata (int code, sqlite3 *db)
{
  const char *msg = sqlite3_errmsg (db);
  return list4 (build_string (sqlite3_errstr (code)), msg ? build_string (msg) : Qnil,
                make_fixnum (code), make_fixnum (sqlite3_extended_errcode (db)));
}

// Signal MESSAGE, the connection's message for the failure CODE, as
// `sqlite-locked-error' for a busy or locked database.
[[noreturn]] static void
signal_step_error (int code, lisp_value message)
{
  xsignal1 ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED
              ? Qsqlite_locked_error : Qsqlite_error,
            message);
}

[[noreturn]] static void
signal_step_error (int code, sqlite3 *db)
{
  signal_step_error (code, build_string (sqlite3_errmsg (db)));
}

// Bind VALUES (a list or vector) to the parameters of STMT from 1 on.
// Returns null, or the message of a failed binding.
static const char *
bind_values (sqlite3 *db, sqlite3_stmt *stmt, lisp_value values)
{
  sqlite3_reset (stmt);
  ptrdiff_t len = VECTORP (values) ? ASIZE (values) : list_length (values);
  for (ptrdiff_t i = 0; i < len; i++)
    {
      int j = int (i + 1);
      lisp_value value;
      if (VECTORP (values))
        value = AREF (values, i);
      else
        {
          value = XCAR (values);
          values = XCDR (values);
        }
      int ret;
      if (FIXNUMP (value))
        ret = sqlite3_bind_int64 (stmt, j, XFIXNUM (value));
      else if (BIGNUMP (value))
        {
          intmax_t v;
          if (!mpz_to_intmax (xbignum_val (value), &v) || v < INT64_MIN || v > INT64_MAX)
            return "invalid argument";
          ret = sqlite3_bind_int64 (stmt, j, v);
        }
      else if (FLOATP (value))
        ret = sqlite3_bind_double (stmt, j, XFLOAT_DATA (value));
      else if (NILP (value))
        ret = sqlite3_bind_null (stmt, j);
      else if (EQ (value, Qt))
        ret = sqlite3_bind_int64 (stmt, j, 1);
      else if (EQ (value, Qfalse))
        ret = sqlite3_bind_int64 (stmt, j, 0);
      else if (STRINGP (value))
        {
          lisp_value coding = SCHARS (value) == 0
            ? Qnil : Fget_text_property (make_fixnum (0), Qcoding_system, value);
          if (EQ (coding, Qbinary))
            {
              if (SCHARS (value) != SBYTES (value))
                sqlite_error ("BLOB values must be unibyte");
              ret = sqlite3_bind_blob (stmt, j, SDATA (value), SBYTES (value), SQLITE_TRANSIENT);
            }
          else
            {
              lisp_value text;
              if (!NILP (coding))
                {
                  if (NILP (Fcoding_system_p (coding)))
                    xsignal1 (Qcoding_system_error, coding);
                  text = code_convert_string_norecord (value, coding, true);
                }
              else
                text = sqlite_text (value);
              // The library copies the text before anything can move it.
              ret = sqlite3_bind_text (stmt, j, SSDATA (text), SBYTES (text), SQLITE_TRANSIENT);
            }
        }
      else
        return "invalid argument";
      if (ret != SQLITE_OK)
        return sqlite3_errmsg (db);
    }
  return nullptr;
}

// UTF-8 bytes from the library as a string: each well-formed sequence a
// character, any other byte a raw byte.
static lisp_value
decode_utf8 (const char *bytes, int n)
{
  return code_convert_string_norecord (make_unibyte_string (bytes, n), Qutf_8, false);
}

// The current row of STMT as a list.
static lisp_value
row_to_value (sqlite3_stmt *stmt)
{
  int len = sqlite3_column_count (stmt);
  lisp_value values = Qnil;
  for (int i = len - 1; i >= 0; i--)
    {
      lisp_value v = Qnil;
      switch (sqlite3_column_type (stmt, i))
        {
        case SQLITE_INTEGER:
          v = make_int (sqlite3_column_int64 (stmt, i));
          break;
        case SQLITE_FLOAT:
          v = make_float (sqlite3_column_double (stmt, i));
          break;
        case SQLITE_BLOB:
          {
            const void *blob = sqlite3_column_blob (stmt, i);
            int n = sqlite3_column_bytes (stmt, i);
            v = make_unibyte_string (static_cast<const char *> (blob), blob ? n : 0);
          }
          break;
        case SQLITE_TEXT:
          {
            const unsigned char *text = sqlite3_column_text (stmt, i);
            int n = sqlite3_column_bytes (stmt, i);
            v = decode_utf8 (reinterpret_cast<const char *> (text), text ? n : 0);
          }
          break;
        case SQLITE_NULL:
          break;
        }
      values = Fcons (v, values);
    }
  return values;
}

static lisp_value
column_names (sqlite3_stmt *stmt)
{
  lisp_value names = Qnil;
  for (int i = sqlite3_column_count (stmt) - 1; i >= 0; i--)
    names = Fcons (decode_utf8 (sqlite3_column_name (stmt, i),
                                strlen (sqlite3_column_name (stmt, i))),
                   names);
  return names;
}

// Every row of STMT, whose first step gave RET; a step that fails after
// some rows signals rather than returning a partial result.
static lisp_value
read_rows (sqlite3 *db, sqlite3_stmt *stmt, int ret)
{
  lisp_value rows = Qnil;
  while (ret == SQLITE_ROW)
    {
      rows = Fcons (row_to_value (stmt), rows);
      ret = sqlite3_step (stmt);
    }
  if (ret != SQLITE_DONE)
    signal_step_error (ret, db);
  return Fnreverse (rows);
}

static void
check_values (lisp_value values)
{
  if (!NILP (values) && !CONSP (values) && !VECTORP (values))
    sqlite_error ("VALUES must be a list or a vector");
}

// QUERY's text prepared (its first statement only); a null statement for
// a query that holds none.  A refused preparation signals with its data,
// as `sqlite-locked-error' for a busy or locked database when
// LOCKED_ERRORS.
static stmt_ptr
prepare_text (sqlite3 *db, std::string_view sql, bool locked_errors)
{
  sqlite3_stmt *raw = nullptr;
  int ret = sqlite3_prepare_v2 (db, sql.data (), int (sql.size ()), &raw, nullptr);
  stmt_ptr stmt (raw);
  if (ret != SQLITE_OK)
    xsignal1 (locked_errors && (ret == SQLITE_BUSY || ret == SQLITE_LOCKED)
                ? Qsqlite_locked_error : Qsqlite_error,
              sqlite_prepare_errdata (ret, db));
  return stmt;
}

// Bind VALUES to STMT, or signal the library's message.
static void
bind_or_signal (sqlite3 *db, sqlite3_stmt *stmt, lisp_value values)
{
  if (const char *err = bind_values (db, stmt, values))
    xsignal1 (Qsqlite_error, build_string (err));
}

// QUERY prepared (its first statement only) and VALUES bound.
static stmt_ptr
prepare (sqlite3 *db, lisp_value query, lisp_value values, bool locked_errors)
{
  CHECK_STRING (query);
  check_values (values);
  lisp_value sql = sqlite_text (query);
  stmt_ptr stmt = prepare_text (db, std::string_view (SSDATA (sql), SBYTES (sql)),
                                locked_errors);
  if (stmt && !NILP (values))
    bind_or_signal (db, stmt.get (), values);
  return stmt;
}

// ---- Statements kept for reuse ----

// A database keeps the statements that `sqlite-execute' prepared last, by
// their text, so that a loop running one statement with new values parses
// it once.  A statement is taken out of the cache while it runs (so that
// a nested call with the same text prepares its own) and goes back reset,
// its bindings cleared, so that it holds no lock between calls.
struct statement_cache
{
  // Enough for the handful of statements a loop alternates between.
  static constexpr size_t CAPACITY = 16;
  struct entry
  {
    std::string sql;
    sqlite3_stmt *stmt;
  };
  std::vector<entry> entries;  // least recently used first
};

static void
clear_statement_cache (lisp_sqlite *ptr)
{
  if (!ptr->cache)
    return;
  for (auto &e : ptr->cache->entries)
    sqlite3_finalize (e.stmt);
  delete ptr->cache;
  ptr->cache = nullptr;
}

// A statement of a database's cache while it runs: prepared afresh or
// taken from the cache, and handed back on every way out.
class cached_statement
{
  lisp_sqlite *owner;
  std::string sql;
  sqlite3_stmt *stmt = nullptr;
  bool reused = false;

public:
  cached_statement (lisp_sqlite *db, std::string_view text) : owner (db), sql (text)
  {
    if (statement_cache *c = owner->cache)
      for (auto e = c->entries.end (); e != c->entries.begin ();)
        if ((--e)->sql == sql)
          {
            stmt = e->stmt;
            reused = true;
            c->entries.erase (e);
            sqlite3_clear_bindings (stmt);
            return;
          }
    stmt = prepare_text (owner->db, sql, true).release ();
  }

  ~cached_statement ()
  {
    if (!stmt)
      return;
    sqlite3_reset (stmt);
    // A database closed meanwhile keeps nothing.
    if (!owner->db)
      {
        sqlite3_finalize (stmt);
        return;
      }
    // This may run while a signal unwinds: nothing may escape.
    try
      {
        if (!owner->cache)
          {
            owner->cache = new statement_cache;
            owner->cache->entries.reserve (statement_cache::CAPACITY);
          }
        auto &entries = owner->cache->entries;
        if (entries.size () >= statement_cache::CAPACITY)
          {
            sqlite3_finalize (entries.front ().stmt);
            entries.erase (entries.begin ());
          }
        entries.push_back ({ std::move (sql), stmt });
      }
    catch (...)
      {
        sqlite3_finalize (stmt);
      }
  }

  // Signal the failure CODE of a step.  A reused statement that fails may
  // have been prepared against a schema that has changed since: when its
  // text no longer prepares, that refusal is signalled, as a fresh
  // preparation would have signalled it before anything ran.
  [[noreturn]] void signal_failure (int code)
  {
    lisp_value message = build_string (sqlite3_errmsg (owner->db));
    if (reused)
      prepare_text (owner->db, sql, true);
    signal_step_error (code, message);
  }

  cached_statement (const cached_statement &) = delete;
  cached_statement &operator= (const cached_statement &) = delete;
  sqlite3_stmt *get () const { return stmt; }
};

// ---- Primitives ----

// The number of in-memory databases opened so far.
static intmax_t in_memory_count;

DEFUN ("sqlite-open", Fsqlite_open, Ssqlite_open, 0, 1, 0,
       doc: /* Open FILE as an SQLite database, or a new in-memory one.
Return the database object, or nil when it cannot be opened.  */)
  (lisp_value file)
{
  std::string name;
  int flags = SQLITE_OPEN_FLAGS;
  if (!NILP (file))
    {
      lisp_value expanded = Fexpand_file_name (file, Qnil);
      // An expanded name starts with "/", so it is never read as a URI.
      lisp_value encoded = sqlite_text (expanded);
      name.assign (SSDATA (encoded), SBYTES (encoded));
    }
  else
    {
      name = ":memory:" + std::to_string (++in_memory_count);
      flags |= SQLITE_OPEN_MEMORY;
    }
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2 (name.c_str (), &db, flags, nullptr) != SQLITE_OK)
    {
      sqlite3_close_v2 (db);
      return Qnil;
    }
  return make_sqlite (false, db, nullptr, name.c_str ());
}

DEFUN ("sqlite-close", Fsqlite_close, Ssqlite_close, 1, 1, 0,
       doc: /* Close the database DB.  Its statement sets stay usable.  */)
  (lisp_value db)
{
  lisp_sqlite *ptr = check_sqlite (db, false);
  // A connection with open sets lingers until the last is finalized.
  clear_statement_cache (ptr);
  sqlite3_close_v2 (ptr->db);
  ptr->db = nullptr;
  return Qt;
}

DEFUN ("sqlite-execute", Fsqlite_execute, Ssqlite_execute, 2, 3, 0,
       doc: /* Execute the first SQL statement of QUERY in DB.
VALUES, a list or vector, is bound to the statement's parameters.
Return the number of changed rows, or the rows for a statement that
returns rows.  */)
  (lisp_value db, lisp_value query, lisp_value values)
{
  lisp_sqlite *ptr = check_sqlite (db, false);
  sqlite3 *sdb = ptr->db;
  CHECK_STRING (query);
  check_values (values);
  lisp_value sql = sqlite_text (query);
  cached_statement stmt (ptr, std::string_view (SSDATA (sql), SBYTES (sql)));
  if (!stmt.get ())
    return make_fixnum (0);
  if (!NILP (values))
    bind_or_signal (sdb, stmt.get (), values);
  int ret = sqlite3_step (stmt.get ());
  if (ret == SQLITE_ROW)
    return read_rows (sdb, stmt.get (), ret);
  if (ret != SQLITE_OK && ret != SQLITE_DONE)
    stmt.signal_failure (ret);
  return make_int (sqlite3_changes (sdb));
}

DEFUN ("sqlite-select", Fsqlite_select, Ssqlite_select, 2, 4, 0,
       doc: /* Select data from DB with the SQL QUERY and the parameters VALUES.
Return the list of rows.  With RETURN-TYPE `full', return (COLUMN-NAMES
ROW...); with `set', a statement set to read with `sqlite-next'.  */)
  (lisp_value db, lisp_value query, lisp_value values, lisp_value return_type)
{
  lisp_sqlite *ptr = check_sqlite (db, false);
  sqlite3 *sdb = ptr->db;
  stmt_ptr stmt = prepare (sdb, query, values, false);
  if (!stmt)
    return Qnil;
  if (EQ (return_type, Qset))
    return make_sqlite (true, sdb, stmt.release (), ptr->name);
  lisp_value names = EQ (return_type, Qfull) ? column_names (stmt.get ()) : Qnil;
  lisp_value rows = read_rows (sdb, stmt.get (), sqlite3_step (stmt.get ()));
  return EQ (return_type, Qfull) ? Fcons (names, rows) : rows;
}

// Run SQL (NUL-terminated) with sqlite3_exec; t on success.
static lisp_value
exec (sqlite3 *db, const char *sql)
{
  return sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? Qt : Qnil;
}

DEFUN ("sqlite-execute-batch", Fsqlite_execute_batch, Ssqlite_execute_batch, 2, 2, 0,
       doc: /* Execute every SQL statement of STATEMENTS in DB.
Return t on success and nil on failure.  */)
  (lisp_value db, lisp_value statements)
{
  sqlite3 *sdb = check_sqlite (db, false)->db;
  CHECK_STRING (statements);
  lisp_value sql = sqlite_text (statements);
  return exec (sdb, SSDATA (sql));
}

DEFUN ("sqlite-transaction", Fsqlite_transaction, Ssqlite_transaction, 1, 1, 0,
       doc: /* Start a transaction in DB; t on success.  */)
  (lisp_value db)
{
  return exec (check_sqlite (db, false)->db, "begin");
}

DEFUN ("sqlite-commit", Fsqlite_commit, Ssqlite_commit, 1, 1, 0,
       doc: /* Commit the transaction in DB; t on success.  */)
  (lisp_value db)
{
  return exec (check_sqlite (db, false)->db, "commit");
}

DEFUN ("sqlite-rollback", Fsqlite_rollback, Ssqlite_rollback, 1, 1, 0,
       doc: /* Roll back the transaction in DB; t on success.  */)
  (lisp_value db)
{
  return exec (check_sqlite (db, false)->db, "rollback");
}

DEFUN ("sqlite-pragma", Fsqlite_pragma, Ssqlite_pragma, 2, 2, 0,
       doc: /* Run the PRAGMA statement "PRAGMA " followed by PRAGMA in DB.
Return t on success, and nil on failure or when PRAGMA holds more than one
statement (in which case nothing runs).  */)
  (lisp_value db, lisp_value pragma)
{
  sqlite3 *sdb = check_sqlite (db, false)->db;
  CHECK_STRING (pragma);
  std::string sql = "PRAGMA " + std::string (SSDATA (pragma), SBYTES (pragma));
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  int ret = sqlite3_prepare_v2 (sdb, sql.c_str (), int (sql.size ()), &raw, &tail);
  stmt_ptr stmt (raw);
  if (ret != SQLITE_OK || !stmt)
    return Qnil;
  // Only one statement: a second one would run with the pragma's rights.
  for (const char *p = tail; p && *p; p++)
    if (!strchr (" \t\n\r\f\v;", *p))
      return Qnil;
  do
    ret = sqlite3_step (stmt.get ());
  while (ret == SQLITE_ROW);
  return ret == SQLITE_DONE ? Qt : Qnil;
}

// Extension modules that may be loaded, by file name without the
// "libsqlite3_mod_" prefix and the suffix.
static const char *const extension_allowlist[] = {
  "base64", "cksumvfs", "compress", "csv", "csvtable", "fts3", "icu", "pcre", "percentile",
  "regexp", "rot13", "rtree", "sha1", "uuid", "vec0", "vector0", "vfslog", "vss0", "zipfile",
};

// Whether the file name NAME (no directory) names an allowed module.
static bool
extension_allowed_p (std::string name)
{
  static const char prefix[] = "libsqlite3_mod_";
  if (name.rfind (prefix, 0) == 0)
    name.erase (0, sizeof prefix - 1);
  for (const char *allowed : extension_allowlist)
    {
      size_t n = strlen (allowed);
      if (name.size () <= n || name.compare (0, n, allowed) != 0)
        continue;
      std::string suffix = name.substr (n);
      if (suffix == ".so" || suffix == ".dylib" || !strcasecmp (suffix.c_str (), ".dll"))
        return true;
    }
  return false;
}

// Whether the directory of the expanded MODULE is one of
// `sqlite-extension-directories' (subdirectories do not count).
static bool
extension_directory_trusted_p (lisp_value expanded)
{
  lisp_value dir = Ffile_name_directory (expanded);
  if (!STRINGP (dir))
    return false;
  for (lisp_value tail = Vsqlite_extension_directories; CONSP (tail); tail = XCDR (tail))
    {
      lisp_value entry = XCAR (tail);
      if (!STRINGP (entry))
        continue;
      lisp_value trusted = Ffile_name_as_directory (Fexpand_file_name (entry, Qnil));
      if (!NILP (Fstring_equal (trusted, dir)))
        return true;
    }
  return false;
}

DEFUN ("sqlite-load-extension", Fsqlite_load_extension, Ssqlite_load_extension, 2, 2, 0,
       doc: /* Load the SQLite extension module MODULE into DB.
The module's file name must be on the allowlist of known extensions and
its directory one of `sqlite-extension-directories'.  Return t when it
was loaded, nil otherwise.  SQL's own load_extension stays refused.  */)
  (lisp_value db, lisp_value module)
{
  sqlite3 *sdb = check_sqlite (db, false)->db;
  CHECK_STRING (module);
  lisp_value base = Ffile_name_nondirectory (module);
  if (!extension_allowed_p (std::string (SSDATA (base), SBYTES (base))))
    sqlite_error ("Module name not on allowlist");
  lisp_value expanded = Fexpand_file_name (module, Qnil);
  if (!extension_directory_trusted_p (expanded))
    sqlite_error ("Module not in a trusted directory");

  lisp_value file = sqlite_text (expanded);
  std::string path (SSDATA (file), SBYTES (file));
  // Only the C interface is switched on, and only for this call.
  if (sqlite3_db_config (sdb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr) != SQLITE_OK)
    return Qnil;
  char *errmsg = nullptr;
  int ret = sqlite3_load_extension (sdb, path.c_str (), nullptr, &errmsg);
  sqlite3_free (errmsg);
  sqlite3_db_config (sdb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return ret == SQLITE_OK ? Qt : Qnil;
}

DEFUN ("sqlite-next", Fsqlite_next, Ssqlite_next, 1, 1, 0,
       doc: /* Return the next row of the statement set SET, or nil at the end.  */)
  (lisp_value set)
{
  lisp_sqlite *ptr = check_sqlite (set, true);
  if (ptr->eof)
    return Qnil;
  int ret = sqlite3_step (ptr->stmt);
  if (ret == SQLITE_DONE)
    {
      ptr->eof = true;
      return Qnil;
    }
  if (ret != SQLITE_ROW && ret != SQLITE_OK)
    sqlite_error (sqlite3_errmsg (ptr->db));
  return row_to_value (ptr->stmt);
}

DEFUN ("sqlite-columns", Fsqlite_columns, Ssqlite_columns, 1, 1, 0,
       doc: /* Return the column names of the statement set SET.  */)
  (lisp_value set)
{
  return column_names (check_sqlite (set, true)->stmt);
}

DEFUN ("sqlite-more-p", Fsqlite_more_p, Ssqlite_more_p, 1, 1, 0,
       doc: /* Return nil once every row of the statement set SET was read.  */)
  (lisp_value set)
{
  return check_sqlite (set, true)->eof ? Qnil : Qt;
}

DEFUN ("sqlite-finalize", Fsqlite_finalize, Ssqlite_finalize, 1, 1, 0,
       doc: /* Release the statement set SET; it can no longer be used.  */)
  (lisp_value set)
{
  lisp_sqlite *ptr = check_sqlite (set, true);
  sqlite3_finalize (ptr->stmt);
  ptr->stmt = nullptr;
  ptr->db = nullptr;
  return Qt;
}

DEFUN ("sqlite-version", Fsqlite_version, Ssqlite_version, 0, 0, 0,
       doc: /* Return the version string of the SQLite library.  */)
  (void)
{
  return build_string (sqlite3_libversion ());
}

DEFUN ("sqlitep", Fsqlitep, Ssqlitep, 1, 1, 0,
       doc: /* Return t if OBJECT is an SQLite database or statement set.  */)
  (lisp_value object)
{
  return SQLITEP (object) ? Qt : Qnil;
}

DEFUN ("sqlite-available-p", Fsqlite_available_p, Ssqlite_available_p, 0, 0, 0,
       doc: /* Return t if SQLite support is available.  */)
  (void)
{
  return sqlite_library_available_p () ? Qt : Qnil;
}

void
syms_of_sqlite (void)
{
  DEFSYM (Qsqlite_error, "sqlite-error");
  DEFSYM (Qsqlite_locked_error, "sqlite-locked-error");
  DEFSYM (Qsqlitep, "sqlitep");
  DEFSYM (Qfalse, "false");
  DEFSYM (Qfull, "full");
  DEFSYM (Qset, "set");
  DEFSYM (Qcoding_system, "coding-system");
  DEFSYM (Qbinary, "binary");
  DEFSYM (Qutf_8, "utf-8");

  define_error (Qsqlite_error, "Database error", Qerror);
  define_error (Qsqlite_locked_error, "Database locked", Qsqlite_error);

  DEFVAR_LISP ("sqlite-extension-directories", Vsqlite_extension_directories,
               doc: /* Directories from which SQLite extension modules may be loaded.
A module loads only when its own directory is one of these (each taken
as an expanded directory name); subdirectories do not count.  */);
  Vsqlite_extension_directories
    = list2 (build_string ("/usr/lib/sqlite3/"), build_string ("/usr/lib/x86_64-linux-gnu/"));

  defsubr (&Ssqlite_open);
  defsubr (&Ssqlite_close);
  defsubr (&Ssqlite_execute);
  defsubr (&Ssqlite_select);
  defsubr (&Ssqlite_execute_batch);
  defsubr (&Ssqlite_transaction);
  defsubr (&Ssqlite_commit);
  defsubr (&Ssqlite_rollback);
  defsubr (&Ssqlite_pragma);
  defsubr (&Ssqlite_load_extension);
  defsubr (&Ssqlite_next);
  defsubr (&Ssqlite_columns);
  defsubr (&Ssqlite_more_p);
  defsubr (&Ssqlite_finalize);
  defsubr (&Ssqlite_version);
  defsubr (&Ssqlitep);
  defsubr (&Ssqlite_available_p);
}
