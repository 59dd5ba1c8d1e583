// Insert N rows with bound parameters into a new file database in one
// transaction (sqlite-execute per row), then select them all back.
// Prints the number of rows read and the seconds of both steps.  The rows'
// values are made before the clock, as the peer makes its list of rows.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lisp_objects/lisp.h"
#include "command_loop/tolva.h"
#include "../bench_lisp.h"
#include "../bench_util.h"

int
main (int argc, char **argv)
{
  if (argc < 3)
    {
      fprintf (stderr, "usage: bench_sqlite FILE N\n");
      return 2;
    }
  long n = atol (argv[2]);
  init_bare_world ();
  // Text crosses into the database as utf-8.
  bench_load_coding_systems ();
  unlink (argv[1]);
  lisp_value db = Fsqlite_open (build_string (argv[1]));
  Fsqlite_execute (db, build_string ("create table t (id integer, name text, score real)"), Qnil);
  lisp_value insert = build_string ("insert into t values (?, ?, ?)");

  lisp_value rows_in = make_vector (n, Qnil);
  for (long i = 0; i < n; i++)
    {
      std::string name = "name-" + std::to_string (i * 7919 % 100003);
      ASET (rows_in, i, list3 (make_fixnum (i), build_string (name.c_str ()),
                               make_float (i * 0.5)));
    }

  double t0 = now ();
  Fsqlite_transaction (db);
  for (long i = 0; i < n; i++)
    Fsqlite_execute (db, insert, AREF (rows_in, i));
  Fsqlite_commit (db);
  lisp_value rows = Fsqlite_select (db, build_string ("select * from t"), Qnil, Qnil);
  double t1 = now ();

  ptrdiff_t count = 0;
  for (lisp_value tail = rows; CONSP (tail); tail = XCDR (tail))
    count++;
  Fsqlite_close (db);
  unlink (argv[1]);
  printf ("%td\n%.6f\n", count, t1 - t0);
  return 0;
}
