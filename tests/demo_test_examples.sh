#!/bin/sh
# The example clients run as a user runs them, in order on one fresh SQLite file:
#   demo_test_examples.sh <build dir> enroll-identify | connection | both-architectures
# enroll-identify: the table is made, example_enroll stores two fingers (and refuses them the
# second time), example_identify finds the stored finger, does not find a stranger's, and finds
# nothing through a filter that excludes the person.
# both-architectures: a 32-bit and a 64-bit client on the same file, in the same prefix: what one
# stores, the other refuses to store again and identifies, with the same answers.
set -u
build=$1 case=$2
dir=$build/examples/$case
wine_run() { "$(dirname "$0")/../scripts/wine" "$@"; }
fail() { echo "FAIL: $*"; exit 1; }
# run <expected exit code> <pattern that the output must hold> program args...
run() {
  expected=$1 pattern=$2
  shift 2
  output=$(wine_run "$@" 2>&1)
  code=$?
  echo "\$ $*"
  echo "$output"
  [ "$code" = "$expected" ] || fail "$1 exited with $code, $expected expected"
  printf '%s\n' "$output" | grep -q -- "$pattern" || fail "$1 did not print: $pattern"
}
rm -rf "$dir" && mkdir -p "$dir"
db="Driver=SQLite3;Database=$dir/fingers.db"
run 0 "is ready" example_create_table.exe "$db"
case $case in
  enroll-identify)
    run 0 "r_OK" example_enroll.exe "$dir/fingers.db"
    [ "$(printf '%s\n' "$output" | grep -c 'r_OK: stored')" = 2 ] || fail "not two fingers stored"
    [ "$(sqlite3 "$dir/fingers.db" "SELECT count(*) FROM Fingerprint_T WHERE ID = 'example person' AND Finger IN (3, 6)")" = 2 ] ||
      fail "the table does not hold the two rows"
    run 0 "r_FpIdAlreadyExist" example_enroll.exe "$dir/fingers.db"
    run 0 "match: example person, right index finger" example_identify.exe "$dir/fingers.db"
    printf '%s\n' "$output" | grep -q "^v_OK" || fail "no v_OK"
    run 0 "match: example person, left index finger" example_identify.exe "$dir/fingers.db" "example person" 3
    run 1 "^v_NotFound" example_identify.exe "$dir/fingers.db" stranger 6
    run 1 "^v_NotFound" example_identify.exe "$dir/fingers.db" "example person" 6 "ID = 'someone else'"
    ;;
  both-architectures)
    run 0 "r_OK" --x86 example_enroll.exe "$dir/fingers.db"
    [ "$(printf '%s\n' "$output" | grep -c 'r_OK: stored')" = 2 ] || fail "not two fingers stored by the 32-bit client"
    run 0 "r_FpIdAlreadyExist" --x64 example_enroll.exe "$dir/fingers.db"
    for arch in x64 x86; do
      run 0 "match: example person, right index finger" --$arch example_identify.exe "$dir/fingers.db"
      printf '%s\n' "$output" | grep -q "^v_OK" || fail "no v_OK for the $arch client"
      run 1 "^v_NotFound" --$arch example_identify.exe "$dir/fingers.db" stranger 6
    done
    ;;
  connection)
    run 0 "sc_Success" example_connection.exe "$db"
    ! printf '%s\n' "$output" | grep -q '^!!' || fail "a connection behaviour is not as described"
    ;;
  *) fail "unknown case $case" ;;
esac
echo "$case: ok"
