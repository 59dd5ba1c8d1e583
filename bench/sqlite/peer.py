# The same work through python3's sqlite3 module with bound parameters:
# N inserts in one transaction into a new file database (one executemany
# over rows made before the clock), then a select of every row.  Prints the
# number of rows selected, then the seconds of both steps.
import os
import sqlite3
import sys
import time

db, n = sys.argv[1], int(sys.argv[2])
if os.path.exists(db):
    os.unlink(db)
con = sqlite3.connect(db, isolation_level=None)
con.execute('create table t (id integer, name text, score real)')
rows = [(i, 'name-%d' % (i * 7919 % 100003), i * 0.5) for i in range(n)]
start = time.perf_counter()
con.execute('begin')
con.executemany('insert into t values (?, ?, ?)', rows)
con.execute('commit')
selected = con.execute('select * from t').fetchall()
elapsed = time.perf_counter() - start
con.close()
os.unlink(db)
print(len(selected))
print('%.6f' % elapsed)
