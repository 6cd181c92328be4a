#!/usr/bin/env bash
# The test clusters' scripts on a build folder and state folders of their own:
#   cluster_scripts_test.sh <source dir> galera     scripts/galera: a row written on one node is
#       read on the others; a killed node's writes go on on the others, and the node rejoins with
#       them; a cluster killed whole starts again with every row
#   cluster_scripts_test.sh <source dir> postgres   scripts/postgres-cluster: a row committed on
#       the primary reaches both standbys; a standby is read-only; one standby killed does not
#       stop commits; the primary killed and a standby promoted: the row is there and the other
#       standby follows; the next start makes the cluster as it was
# Each node's ports lie below 32768 and apart from every other test server's, this suite's own
# cluster's included (VANTOR_SUITE_PORT: its first port).
set -u
root=$1
cluster=$2
build=$(mktemp -d)
stem=$(mktemp -u /tmp/vantor-cluster-scripts-test-XXXXXX)
export VANTOR_BUILD=$build VANTOR_GALERA_DIR=$stem VANTOR_PGC_DIR=$stem
unset VANTOR_GALERA_PORT VANTOR_PGC_PORT VANTOR_GALERA_PROVIDER_OPTIONS
cleanup() {
  "$script" stop >/dev/null 2>&1
  rm -rf "$build" "$stem"-*
}
fail() { echo "FAIL: $*"; "$script" status; cleanup; exit 1; }
# eventually SECONDS COMMAND...: a standby applies a commit a moment after the primary confirms it.
eventually() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
timed() {
  local start
  start=$(date +%s%N)
  "$@" || fail "$* failed"
  echo "${*#"$root/"} took $((($(date +%s%N) - start) / 1000000)) ms"
}

case $cluster in
  galera) script=$root/scripts/galera nodes="1 2 3" kind=GALERA base=10000 ;;
  postgres) script=$root/scripts/postgres-cluster nodes="primary s1 s2" kind=PGC base=27000 ;;
  *) echo "usage: cluster_scripts_test.sh <source dir> galera|postgres" >&2; exit 2 ;;
esac

# The folder's name is random, and so is its cluster's first port: it is moved on past the first
# port of the suite's own cluster (VANTOR_SUITE_PORT, which may not listen yet; the other ports
# of both clusters lie at the same distances from it) and past any set of ports of which a
# server of the machine listens on one.
in_use() {
  local p
  for p in $("$script" ports | grep -o '[0-9]\{4,\}'); do [ -n "$(ss -Hltn "( sport = :$p )" 2>/dev/null)" ] && return 0; done
  return 1
}
first=$(VANTOR_BUILD=$build "$root/scripts/test-server-port" $kind)
export "VANTOR_${kind}_PORT=$first"
while [ "$first" = "${VANTOR_SUITE_PORT:-}" ] || in_use; do
  first=$((base + (first - base + 1) % 1000))
  export "VANTOR_${kind}_PORT=$first"
done

# The ports: none twice, none in the single servers' blocks (scripts/lib/test-server.sh) or in
# Linux's range of outgoing connections' own ports; each node's connection string names its own.
ports=$("$script" ports | grep -o '[0-9]\{4,\}')
[ "$(echo "$ports" | sort -u | wc -l)" = "$(echo "$ports" | wc -l)" ] || fail "a port twice: $ports"
for p in $ports; do
  if [ "$p" -le 1024 ] || [ "$p" -ge 32768 ] || { [ "$p" -ge 23306 ] && [ "$p" -le 24305 ]; } ||
    { [ "$p" -ge 25432 ] && [ "$p" -le 26431 ]; }; then fail "port $p"; fi
done
urls=""
for n in $nodes; do
  url=$("$script" url "$n")
  port=$(echo "$url" | sed -n 's/.*;Port=\([0-9]*\);Database=vantor;Uid=vantor;Pwd=vantor.*/\1/p')
  echo "$ports" | grep -qx "$port" || fail "url $n: $url"
  urls="$urls $port"
done
[ "$(echo "$urls" | tr ' ' '\n' | sort -u | grep -c .)" = 3 ] || fail "the nodes' connection strings: $urls"

sql() { "$script" sql "$@"; }

if [ "$cluster" = galera ]; then
  # Reads wait until the node has applied what the cluster certified before them.
  count() { sql "$1" "SET SESSION wsrep_sync_wait = 1; SELECT COUNT(*) FROM t"; }
  timed "$script" start
  "$script" status >/dev/null || fail "not every node Synced after start"
  sql 1 "CREATE TABLE t (id INT PRIMARY KEY)" || fail "create on node 1"
  sql 1 "INSERT INTO t VALUES (1)" || fail "insert on node 1"
  for n in 2 3; do [ "$(count $n)" = 1 ] || fail "node $n: $(count $n) rows"; done
  # A node killed: the others take writes; the node rejoins with them.
  timed "$script" kill 2
  "$script" status 2 >/dev/null && fail "node 2 runs after kill"
  timed sql 3 "INSERT INTO t VALUES (2)"
  timed "$script" rejoin 2
  [ "$(count 2)" = 2 ] || fail "node 2 after rejoin: $(count 2) rows"
  sql 2 "INSERT INTO t VALUES (3)" || fail "insert on node 2 after rejoin"
  [ "$(count 1)" = 3 ] || fail "node 1: $(count 1) rows"
  # All three killed: the next start founds the cluster on the newest node; nothing is lost.
  for n in 1 2 3; do "$script" kill $n; done
  timed "$script" start
  for n in 1 2 3; do [ "$(count $n)" = 3 ] || fail "node $n after a restart of all: $(count $n) rows"; done
  timed "$script" stop
  "$script" status >/dev/null && fail "a node runs after stop"
else
  count() { sql "$1" "SELECT count(*) FROM t"; }
  has() { [ "$(count "$1")" = "$2" ]; }
  timed "$script" start
  [ "$(sql primary "SELECT string_agg(application_name || ' ' || sync_state, ',' ORDER BY application_name) FROM pg_stat_replication")" = "s1 quorum,s2 quorum" ] ||
    fail "standbys: $(sql primary "SELECT application_name, state, sync_state FROM pg_stat_replication")"
  [ "$(sql primary "SHOW synchronous_standby_names")" = "ANY 1 (s1, s2)" ] || fail "synchronous_standby_names"
  sql primary "CREATE TABLE t (id int PRIMARY KEY)" || fail "create"
  sql primary "INSERT INTO t VALUES (1)" || fail "insert on the primary"
  for n in s1 s2; do eventually 5 has $n 1 || fail "$n: $(count $n) rows"; done
  sql s1 "INSERT INTO t VALUES (9)" 2>/dev/null && fail "a standby took a write"
  # One standby lost: commits go on (ANY 1 of the two).
  "$script" kill s2
  timeout 10 "$script" sql primary "INSERT INTO t VALUES (2)" || fail "a commit with one standby killed"
  timed "$script" restart s2
  eventually 5 has s2 2 || fail "s2 after restart: $(count s2) rows"
  # The primary lost: a standby promoted has every row, takes writes, and the other follows it.
  "$script" kill primary
  case "$("$script" newest)" in s1 | s2) ;; *) fail "newest: $("$script" newest)" ;; esac
  timed "$script" promote s1
  [ "$("$script" role s1)" = primary ] || fail "s1 is $("$script" role s1) after promote"
  has s1 2 || fail "s1 after promote: $(count s1) rows"
  sql s1 "INSERT INTO t VALUES (3)" || fail "insert on the promoted s1"
  eventually 5 has s2 3 || fail "s2 does not follow s1: $(count s2) rows"
  # The next start: the primary as it was, both standbys made anew from it.
  timed "$script" start
  [ "$("$script" role primary) $("$script" role s1) $("$script" role s2)" = "primary standby standby" ] || fail "roles after start"
  for n in s1 s2; do eventually 5 has $n 2 || fail "$n after start: $(count $n) rows"; done
  timed "$script" stop
  "$script" status >/dev/null && fail "a node runs after stop"
fi
cleanup
echo "PASS"
