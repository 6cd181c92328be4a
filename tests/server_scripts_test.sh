#!/bin/sh
# The test servers' scripts (scripts/postgres, scripts/mariadb) on a build folder of their own:
# - with no port given, a server started by hand listens where the folder's configuration says
#   (its CMake cache, or before it is configured the port scripts/test-server-port derives),
#   so that the build's tests and benchmarks reach it;
# - asked to start on another port while it runs, the script fails and says so, instead of
#   reporting success for a server that the caller's connection string does not reach;
# - a server killed (kill) is stopped, and starts again on its port;
# - MariaDB data that an interrupted install left, or whose administrator cannot log in, are
#   made again by the next start (a build folder's state outlives its servers), and a server
#   that refuses the administrator's shutdown is stopped all the same.
#   server_scripts_test.sh <source dir>
set -u
root=$1
build=$(mktemp -d)
fail() { echo "FAIL: $*"; cleanup; exit 1; }
cleanup() {
  VANTOR_BUILD=$build "$root/scripts/postgres" stop >/dev/null 2>&1
  VANTOR_BUILD=$build "$root/scripts/mariadb" stop >/dev/null 2>&1
  rm -rf "$build" "$pg_dir" "$maria_dir"
}
pg_dir=$(mktemp -u /tmp/vantor-pg-scripts-test-XXXXXX)
maria_dir=$(mktemp -u /tmp/vantor-mariadb-scripts-test-XXXXXX)
export VANTOR_PG_DIR=$pg_dir VANTOR_MARIADB_DIR=$maria_dir
unset VANTOR_PG_PORT VANTOR_MARIADB_PORT

# The derived port (which CMake asks for too): its base plus the folder's MD5, modulo 1000.
derived=$(VANTOR_BUILD=$build "$root/scripts/test-server-port" PG)
hex=$(printf '%s' "$build" | md5sum | cut -c1-3)
[ "$derived" = $((25432 + 0x$hex % 1000)) ] || fail "derived port $derived"
# A configured folder's own choice wins: one port above the derived one, for each server. The
# folder's name is random, and so are its ports; they must not be ones that another server of
# the machine (another build folder's) listens on, nor the suite's own servers' (VANTOR_SUITE_PORTS,
# which may not listen yet).
in_use() {
  case " ${VANTOR_SUITE_PORTS:-} " in *" $1 "*) return 0 ;; esac
  [ -n "$(ss -Hltn "( sport = :$1 )" 2>/dev/null)" ]
}
mkdir -p "$build/x64"
pg_port=$((derived + 1))
maria_port=$(($(VANTOR_BUILD=$build "$root/scripts/test-server-port" MARIADB) + 1))
while in_use $pg_port || in_use $maria_port; do
  pg_port=$((25432 + (pg_port - 25432 + 1) % 1000)) maria_port=$((23306 + (maria_port - 23306 + 1) % 1000))
done
printf 'VANTOR_PG_PORT:STRING=%s\nVANTOR_MARIADB_PORT:STRING=%s\n' $pg_port $maria_port >"$build/x64/CMakeCache.txt"

for server in postgres mariadb; do
  if [ $server = postgres ]; then port=$pg_port variable=VANTOR_PG_PORT; else port=$maria_port variable=VANTOR_MARIADB_PORT; fi
  VANTOR_BUILD=$build "$root/scripts/$server" start || fail "$server did not start"
  status=$(VANTOR_BUILD=$build "$root/scripts/$server" status)
  [ "$status" = "running on 127.0.0.1:$port" ] || fail "$server: $status"
  case "$(VANTOR_BUILD=$build "$root/scripts/$server" url)" in
    *"Port=$port;"*) ;;
    *) fail "$server url names another port" ;;
  esac
  out=$(env VANTOR_BUILD="$build" $variable=$((port + 7)) "$root/scripts/$server" start 2>&1) &&
    fail "$server started on another port reported success"
  case "$out" in
    *"runs on another port"*) ;;
    *) fail "$server: $out" ;;
  esac
  VANTOR_BUILD=$build "$root/scripts/$server" start || fail "$server: a second start on its own port failed"
  # Killed, as a crash leaves it: stopped, and the next start recovers it on its port.
  VANTOR_BUILD=$build "$root/scripts/$server" kill || fail "$server kill"
  VANTOR_BUILD=$build "$root/scripts/$server" status >/dev/null && fail "$server runs after kill"
  VANTOR_BUILD=$build "$root/scripts/$server" start || fail "$server did not start after kill"
  status=$(VANTOR_BUILD=$build "$root/scripts/$server" status)
  [ "$status" = "running on 127.0.0.1:$port" ] || fail "$server after kill: $status"
done
maria() { VANTOR_BUILD=$build "$root/scripts/mariadb" "$@"; }
admin() { mariadb --no-defaults --socket="$maria_dir/run/mariadb.sock" -u "$(id -un)" -N -e "$1"; }
marked() { [ "$(admin "SHOW DATABASES LIKE 'vantor_marker'")" = vantor_marker ]; }
admin "CREATE DATABASE vantor_marker" && marked || fail "mariadb: no marker"
admin "RENAME USER '$(id -un)'@'localhost' TO 'vantor_gone'@'localhost'" || fail "mariadb: rename"
maria stop || fail "mariadb: a server that refuses the administrator did not stop"
maria status >/dev/null && fail "mariadb runs after stop"
maria start 2>/dev/null || fail "mariadb: data the administrator cannot log in to were not made again"
admin "SELECT 1" >/dev/null || fail "mariadb: the administrator cannot log in after the start"
marked && fail "mariadb: the old data were kept"
admin "CREATE DATABASE vantor_marker" || fail "mariadb: no marker"
maria stop || fail "mariadb stop"
: >"$maria_dir/installing"  # the mark of an install that did not finish
maria start || fail "mariadb: no start after an interrupted install"
marked && fail "mariadb: the data of an interrupted install were kept"
cleanup
echo "PASS"
