# shellcheck shell=bash
# What every test database server of a build folder shares, sourced by scripts/postgres,
# scripts/mariadb, the cluster scripts and scripts/test-server-port. CMake asks those scripts
# (cmake/test-server.cmake): so the names, the ports and the connection strings are defined here
# and in each server's url command only.
#
# Names: the database "vantor" belongs to the role "vantor" (password "vantor"), the tests'
# administrator; the role "vantor_auth" (password "vantor_auth_pw") is always checked by password,
# for refused logins. The stations' roles, checked by password, get only what a station needs on
# each test's table (tests/support/database.cpp grants it): "vantor_station" from any connection,
# "vantor_tls" only over TLS. They are test servers' fixed names, reachable only from 127.0.0.1.
test_database=vantor
test_role=vantor
test_password=vantor
auth_role=vantor_auth
auth_password=vantor_auth_pw
station_role=vantor_station
station_password=vantor_station_pw
tls_role=vantor_tls
tls_password=vantor_tls_pw

# Ports: a server's port is its base plus an offset of the build folder (the first three hex
# digits of the MD5 of its path, modulo 1000), so build folders side by side run their own
# servers. A cluster has one block of 1000 ports per node and port kind (the first port plus
# 1000 for each): its bases keep every block clear of the others. All stay below 32768, outside
# Linux's range of outgoing connections' own ports (32768-60999), where any client socket of the
# suite's may hold a port when a server starts.
#   PG       25432-26431   scripts/postgres
#   MARIADB  23306-24305   scripts/mariadb
#   GALERA   10000-21999   scripts/galera: 3 nodes x (client, group, IST, SST)
#   PGC      27000-29999   scripts/postgres-cluster: primary, s1, s2
declare -A test_server_base=([PG]=25432 [MARIADB]=23306 [GALERA]=10000 [PGC]=27000)

test_server_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VANTOR_BUILD:-$test_server_root/build}

# test_server_port NAME: the port of a server of the build folder: the one its configuration
# chose (the cache entry VANTOR_<NAME>_PORT of build/x64), or, before it is configured, the one it
# derives. So a server started by hand is the one the build's tests and benchmarks reach.
test_server_port() {
  local name=$1 cache=$build/x64/CMakeCache.txt port folder hex
  [ -n "${test_server_base[$name]:-}" ] || { echo "no test server named $name" >&2; return 2; }
  if [ -f "$cache" ]; then
    port=$(sed -n "s/^VANTOR_${name}_PORT:STRING=//p" "$cache")
    if [ -n "$port" ]; then echo "$port"; return 0; fi
  fi
  if [ -d "$build" ]; then folder=$(cd "$build" && pwd); else case "$build" in /*) folder=$build ;; *) folder=$PWD/$build ;; esac; fi
  hex=$(printf '%s' "$folder" | md5sum | cut -c1-3)
  echo $((test_server_base[$name] + 0x$hex % 1000))
}

# test_server_state KIND: the state folder of a server of the build folder, under /tmp and named
# after it, not in the build tree: the servers run as their own accounts (postgres, mysql), which
# cannot enter a checkout in a private folder (a home directory, a mktemp -d).
test_server_state() { echo "/tmp/vantor-$1-$(id -u)-$(build_folder_id)"; }

# Twelve hex digits of the build folder's own (a cluster's name has them too).
build_folder_id() { printf '%s' "$build" | md5sum | cut -c1-12; }

# One server is described by these variables, which a script sets before calling the functions
# below (a cluster's script sets them anew for each node):
#   name      the script, for messages ("scripts/postgres")
#   account   the account the server runs as when started by root
#   port      its client port on 127.0.0.1
#   state     its state folder, with data/ (the data directory) and run/ (socket, logs)
# and by these functions of its engine (scripts/lib/postgres.sh, scripts/lib/mariadb.sh):
#   server_initialized   the data directory is made
#   server_init          make it (the data folder is there, empty)
#   server_running       the server answers
#   server_on_port       the running server listens on $port
#   server_launch        start it, in the background or until it answers
#   server_ready         it takes clients (a cluster node: it is in step with the others)
#   server_alive         the server started by server_launch has not ended
#   server_administered  the administrator logs in to the running server
#   server_provision     the database and roles, after each start (idempotent)
#   server_stop          stop it, and return once it has stopped
#   server_kill          SIGKILL to it, as a crash leaves it
# A new kind of start (other settings, other roles) belongs in the engine's server_launch and
# server_provision, or in the arrays of settings they read.

# Runs a command as the server's account when this is root (initdb and the servers refuse root).
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u "$account" -- "$@"; else "$@"; fi
}

# The state folder is made here, or was made by an earlier start: never one that someone else
# left in /tmp.
make_state() {
  local owner
  owner=$(if [ "$(id -u)" = 0 ]; then id -u "$account"; else id -u; fi)
  mkdir -p -m 755 "$state"
  [ "$(stat -c %u "$state")" = "$(id -u)" ] || [ "$(stat -c %u "$state")" = "$owner" ] ||
    { echo "$name: $state belongs to someone else" >&2; exit 1; }
  mkdir -p "$state/data" "$state/run"
  if [ "$(id -u)" = 0 ]; then chown "$account": "$state" "$state/data" "$state/run"; fi
}

# A server that did not come up leaves the end of its log on stderr: a test that fails removes
# the folder with the log.
fail_with_log() {
  local log=$1
  shift
  echo "$name: $*; the end of $log:" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
}

# wait_for SECONDS COMMAND...: polls the command every 0.1 s until it succeeds.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# Polls server_ready for up to 60 s, and gives up as soon as the server has ended (server_alive):
# a server that refused its settings says so in its log at once.
wait_ready() {
  for _ in $(seq 1 600); do
    server_ready && return 0
    server_alive || return 1
    sleep 0.1
  done
  server_ready
}

launch_server() {
  { server_launch && wait_ready; } || fail_with_log "$state/run/server.log" "the server did not start on 127.0.0.1:$port"
}

# The data folder made from nothing: what an interrupted start left in it goes first.
init_data() {
  find "$state/data" -mindepth 1 -delete
  server_init
}

# A test server's data are throwaway: data whose administrator cannot log in (left by an older
# install, or made for another system user) are made again, not left to fail every test.
remake_data() {
  echo "$name: the administrator cannot log in to the server of $state/data: its data are made again" >&2
  server_kill
  init_data
}

start_server() {
  make_state
  server_initialized || init_data
  if server_running; then
    # The server of this folder, started on another port, is not the one the caller will reach.
    server_on_port ||
      { echo "$name: the server of $build runs on another port than $port ($name stop first)" >&2; exit 1; }
    server_administered && return 0
    remake_data
  fi
  launch_server
  if ! server_administered; then
    remake_data
    launch_server
  fi
  server_provision
}

stop_server() {
  if server_running; then server_stop; fi
}

print_status() {
  if server_running; then echo "running on 127.0.0.1:$port"; else echo "stopped"; return 3; fi
}

# kill_server PIDFILE MARKER: SIGKILL to the server named in its pid file and its children, as a
# crash leaves them; only when the process's command line has MARKER (its data directory): a
# stale pid file, of a server killed before, may name a process that is not this server now.
kill_server() {
  local pidfile=$1 marker=$2 pid children
  [ -f "$pidfile" ] || return 0
  pid=$(head -n 1 "$pidfile")
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$marker" || return 0
  children=$(ps -o pid= --ppid "$pid" || true)
  # shellcheck disable=SC2086 # one process id per word
  kill -KILL "$pid" $children 2>/dev/null || true
  # Ended once it is gone: until init reaps it (here about once a second), a zombie still counts
  # as running for pg_ctl and for a pid file's next reader.
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  echo "$name: the server $pid did not end" >&2
  return 1
}
