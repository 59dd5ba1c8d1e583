// SQLite file databases judged by the sqlite3 shell, both ways.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lisp_library/fns.h"
#include "lisp_strings.h"
#include "lisp_test.h"
#include "shell_filter.h"

namespace {

// A fresh database file name under /tmp, removed at the end of the scope.
struct temp_db
{
  std::string path;
  temp_db ()
  {
    // mkstemp replaces the Xs in place, so this must be a writable array. Its file is closed and
    // deleted at once, because just the unique name is wanted; opening the database creates the
    // real file.
    char tmpl[] = "/tmp/tolva-sqlite-XXXXXX";
    int fd = mkstemp (tmpl);
    close (fd);
    unlink (tmpl);
    path = std::string (tmpl) + ".db";
  }
  ~temp_db () { unlink (path.c_str ()); }
};

lisp_value
execute (lisp_value db, const char *sql, lisp_value values = Qnil)
{
  return Fsqlite_execute (db, build_string (sql), values);
}

} // namespace

TEST (Sqlite, FileWrittenHereReadsBackInTheShell)
{
  temp_db file;
  lisp_value db = Fsqlite_open (build_string (file.path.c_str ()));
  ASSERT_FALSE (NILP (db));
  execute (db, "create table t (v)");
  // The length is passed explicitly because the data starts with a NUL. The coding-system property
  // set next is what marks the string as binary, to be stored as a blob and not as text.
  lisp_value blob = make_unibyte_string ("\x00\xff", 2);
  Fput_text_property (make_fixnum (0), make_fixnum (2), intern ("coding-system"),
                      intern ("binary"), blob);
  lisp_value eacute = make_multibyte_string ("h\xc3\xa9", 2, 3);
  lisp_value big = make_int (INT64_MAX);
  lisp_value rows[] = { make_fixnum (-7), make_float (2.5), eacute, blob, Qnil, Qt, big };
  // Column v has no declared type, so SQLite converts nothing on the way in, and one insert per
  // value makes rowid follow the order of the array.
  for (lisp_value v : rows)
    execute (db, "insert into t values (?)", list1 (v));
  Fsqlite_close (db);

  std::string shell = shell_filter ("sqlite3 " + file.path
                                      + " \"select typeof(v), quote(v) from t order by rowid\"",
                                    "");
  // nil arrives as NULL, and t, which has no SQL counterpart, as the integer 1.
  EXPECT_EQ (shell, "integer|-7\nreal|2.5\ntext|'h\xc3\xa9'\nblob|X'00FF'\nnull|NULL\n"
                    "integer|1\ninteger|9223372036854775807\n");
}

TEST (Sqlite, ShellRowsReadBackAsLispValues)
{
  temp_db file;
  shell_filter ("sqlite3 " + file.path,
                "create table s (v);\n"
                "insert into s values (42), (2.5), ('h\xc3\xa9llo'), (x'00ff'), (NULL),"
                " (-9223372036854775808), (x'');\n");
  lisp_value db = Fsqlite_open (build_string (file.path.c_str ()));
  ASSERT_FALSE (NILP (db));
  lisp_value rows = Fsqlite_select (db, build_string ("select v from s order by rowid"), Qnil,
                                    Qnil);
  ASSERT_EQ (list_length (rows), 7);
  // Each row is a list of its columns, here a single one, so the car is the value.
  auto cell = [&] (int i) { return XCAR (Fnth (make_fixnum (i), rows)); };
  EXPECT_TRUE (EQ (cell (0), make_fixnum (42)));
  EXPECT_TRUE (FLOATP (cell (1)) && XFLOAT_DATA (cell (1)) == 2.5);
  ASSERT_TRUE (STRINGP (cell (2)));
  EXPECT_TRUE (STRING_MULTIBYTE (cell (2)));
  // Five characters in six bytes, since é takes two.
  EXPECT_EQ (SCHARS (cell (2)), 5);
  EXPECT_EQ (bytes_of (cell (2)), "h\xc3\xa9llo");
  ASSERT_TRUE (STRINGP (cell (3)));
  EXPECT_FALSE (STRING_MULTIBYTE (cell (3)));
  EXPECT_EQ (bytes_of (cell (3)), std::string ("\x00\xff", 2));
  EXPECT_TRUE (NILP (cell (4)));
  // Compared by value, because an integer this large need not be a fixnum with a unique
  // representation.
  EXPECT_FALSE (NILP (Fequal (cell (5), make_int (INT64_MIN))));
  // An empty blob is a string of no bytes and stays distinct from NULL, which is read as nil.
  ASSERT_TRUE (STRINGP (cell (6)));
  EXPECT_EQ (SBYTES (cell (6)), 0);
  Fsqlite_close (db);
}
