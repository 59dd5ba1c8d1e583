#!/bin/bash
# The same work in the sqlite3 shell with literal values: N inserts in one
# transaction into a new file database, then a select of every row.  Prints
# the number of rows selected, then the seconds that the shell took.
db=$1 n=$2
script=$(mktemp /tmp/tolva-sqlite-peer-XXXXXX.sql)
{
  echo "create table t (id integer, name text, score real);"
  echo "begin;"
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++)
    printf "insert into t values (%d, '"'"'name-%d'"'"', %.1f);\n", i, (i * 7919) % 100003, i * 0.5 }'
  echo "commit;"
  echo "select * from t;"
} > "$script"
rm -f "$db"
start=$(date +%s%N)
rows=$(sqlite3 "$db" < "$script" | wc -l)
end=$(date +%s%N)
rm -f "$db" "$script"
echo "$rows"
awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
