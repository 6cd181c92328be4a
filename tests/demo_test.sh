#!/bin/sh
# The demo with a small roster, run as a person runs it (scripts/demo, without its set-up), and
# its results checked from what it prints and writes: every enrolled finger identified under its
# own ID and finger with v_OK, every stranger v_NotFound, every sample picture a BMP file that the
# page shows. Then a database that cannot be opened: exit code 2, and no password in the message.
#   demo_test.sh <source dir> <build dir> [postgres|mariadb]
# With postgres the roster goes into the PostgreSQL test server (VANTOR_PG), in a schema of its
# own; with mariadb into the MariaDB test server (VANTOR_MARIADB), in a database of its own.
set -u
root=$1 build=$2 engine=${3:-sqlite}
out=$build/demo-test-$engine
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$out" && mkdir -p "$out"
db=""
if [ "$engine" = postgres ]; then
  [ -n "${VANTOR_PG:-}" ] || fail "no PostgreSQL test server (VANTOR_PG)"
  port=$(echo "$VANTOR_PG" | sed 's/.*Port=\([0-9]*\).*/\1/')
  psql -X -q -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$port dbname=vantor user=vantor password=vantor" \
    -c "CREATE SCHEMA IF NOT EXISTS demo_test; DROP TABLE IF EXISTS demo_test.Fingerprint_T" ||
    fail "the schema demo_test cannot be made"
  db="$VANTOR_PG;ConnSettings=SET search_path TO demo_test"
elif [ "$engine" = mariadb ]; then
  [ -n "${VANTOR_MARIADB:-}" ] || fail "no MariaDB test server (VANTOR_MARIADB)"
  port=$(echo "$VANTOR_MARIADB" | sed 's/.*Port=\([0-9]*\).*/\1/')
  mariadb --no-defaults -h 127.0.0.1 -P "$port" -u vantor -pvantor \
    -e "CREATE DATABASE IF NOT EXISTS vantor_demo_test; DROP TABLE IF EXISTS vantor_demo_test.Fingerprint_T" ||
    fail "the database vantor_demo_test cannot be made"
  db=$(echo "$VANTOR_MARIADB" | sed 's/Database=[^;]*/Database=vantor_demo_test/')
fi

"$root/scripts/demo" --no-setup --people 3 --out "$out" ${db:+--db "$db"} >"$out/stdout.txt" 2>"$out/stderr.txt"
code=$?
cat "$out/stdout.txt"
[ $code = 0 ] || { cat "$out/stderr.txt"; fail "scripts/demo exited with $code"; }

[ "$(grep -c '^\[ *[0-9]*/3\] P-000[1-3]  right index: enrolled' "$out/stdout.txt")" = 3 ] ||
  fail "not one progress line per person"
# The table: | ID | finger | status | matched IDs | time |
awk -F'|' '
  function trim(s) { gsub(/^ +| +$/, "", s); return s }
  NF == 7 && $2 !~ /ID|---/ {
    id = trim($2); finger = trim($3); status = trim($4); matched = trim($5)
    if (id ~ /^P-/) {
      enrolled++
      if (status != "v_OK" || matched != id " (" finger ")") { print "wrong: " $0; bad++ }
      seen[id "/" finger]++
    } else if (id ~ /^stranger-/) {
      strangers++
      if (status != "v_NotFound" || matched != "-") { print "wrong: " $0; bad++ }
    } else { print "unexpected row: " $0; bad++ }
    if (trim($6) !~ /^[0-9.]+ ms$/) { print "no time: " $0; bad++ }
  }
  END {
    if (enrolled != 6 || length(seen) != 6) { print "enrolled rows: " enrolled; bad++ }
    if (strangers < 2) { print "stranger rows: " strangers; bad++ }
    exit bad > 0
  }' "$out/stdout.txt" || fail "the table is not as expected"

# Every sample kept under its own name, a BMP; the page shows each of them.
enrolls=$(ls "$out/samples" | grep -c '^enroll-.*\.bmp$')
identifies=$(ls "$out/samples" | grep -c '^identify-.*\.bmp$')
[ "$enrolls" -ge 24 ] || fail "$enrolls enrollment samples kept, at least 24 expected"
[ "$identifies" -ge 8 ] || fail "$identifies identification samples kept, at least 8 expected"
[ ! -e "$out/samples/current.bmp" ] || fail "the last sample was not moved to its own name"
for picture in "$out"/samples/*.bmp; do
  [ "$(head -c 2 "$picture")" = BM ] || fail "$picture is not a BMP file"
  [ "$(stat -c %s "$picture")" -gt 10000 ] || fail "$picture is too small for a picture"
  grep -q "src=\"samples/$(basename "$picture")\"" "$out/index.html" || fail "index.html does not show $picture"
done
grep -q 'class=rejected' "$out/index.html" || fail "the rejected touch of P-0003 is not marked"

if [ "$engine" = sqlite ]; then
  "$root/scripts/wine" vantor_demo.exe --db "Driver=SQLite3;Database=/nonexistent-folder/x.db;Pwd=hunter2" \
    --out "$out/none" >"$out/bad.txt" 2>&1
  code=$?
  [ $code = 2 ] || fail "a database that cannot be opened gave exit code $code"
  grep -q 'cannot be opened' "$out/bad.txt" || fail "no message for the database: $(cat "$out/bad.txt")"
  ! grep -q hunter2 "$out/bad.txt" || fail "the password is in the message"
fi
echo "demo_test: ok"
