# shellcheck shell=bash
# The engine functions of a PostgreSQL test server (scripts/lib/test-server.sh describes them and
# the variables name, port and state they read), for scripts/postgres and
# scripts/postgres-cluster. Debian's newest installed server; it runs as the postgres account.
# shellcheck source-path=SCRIPTDIR source=test-server.sh
. "$(dirname "${BASH_SOURCE[0]}")/test-server.sh"
# shellcheck source-path=SCRIPTDIR source=tls.sh
. "$(dirname "${BASH_SOURCE[0]}")/tls.sh"
account=postgres

# Settings of the server beyond the common ones (-c name=value each), and lines put at the top of
# pg_hba.conf, written at each start: a script adds its own before start_server.
pg_settings=()
pg_hba_extra=""

pg_bin() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$bin" ] || { echo "$name: no PostgreSQL server installed" >&2; exit 1; }
  echo "$bin"
}

pg_control() { as_owner "$(pg_bin)/pg_ctl" -D "$state/data" "$@"; }

psql_admin() {
  as_owner "$(pg_bin)/psql" -X -q -v ON_ERROR_STOP=1 -h "$state/run" -p "$port" -U postgres -d postgres "$@"
}

# The common access rules: the test roles trusted from 127.0.0.1, but the passwords of $auth_role
# and the stations' roles always checked, and $tls_role let in over TLS only. Written at each
# start, so a data directory made before a rule was added gets it too.
pg_write_hba() {
  {
    echo "# TYPE  DATABASE  USER         ADDRESS       METHOD"
    [ -z "$pg_hba_extra" ] || printf '%s\n' "$pg_hba_extra"
    echo "local   all       all                        trust"
    echo "host    all       $auth_role  127.0.0.1/32  scram-sha-256"
    echo "host    all       $station_role  127.0.0.1/32  scram-sha-256"
    echo "hostssl all       $tls_role  127.0.0.1/32  scram-sha-256"
    echo "host    all       $tls_role  127.0.0.1/32  reject"
    echo "host    all       all          127.0.0.1/32  trust"
  } >"$state/data/pg_hba.conf"
}

server_initialized() { [ -f "$state/data/PG_VERSION" ]; }

server_init() {
  chmod 700 "$state/data"
  as_owner "$(pg_bin)/initdb" -D "$state/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$state/run/initdb.log"
}

server_running() { pg_control status >/dev/null 2>&1; }

server_on_port() { [ -S "$state/run/.s.PGSQL.$port" ]; }

server_launch() {
  local said
  pg_write_hba
  test_server_certificates
  # TLS on, plain connections still taken (pg_hba.conf decides per role).
  local tls="-c ssl=on -c ssl_cert_file=$state/tls/server.crt -c ssl_key_file=$state/tls/server.key"
  # synchronous_commit=on: a commit is in the write-ahead log before the server confirms it, so a
  # server killed at any moment keeps every row it confirmed. fsync=off (for speed) matters only
  # when the machine itself goes down. pg_ctl's own words (a stale pid file of a killed server)
  # are shown only when the start fails.
  said=$(pg_control -w -t 60 -l "$state/run/server.log" \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $state/run -c fsync=off -c synchronous_commit=on $tls ${pg_settings[*]}" \
    start 2>&1 >/dev/null) || { printf '%s\n' "$said" >&2; return 1; }
}

server_ready() { server_running; }

server_administered() { psql_admin -c 'SELECT 1' >/dev/null 2>&1; }

# pg_ctl -w has waited for it.
server_alive() { server_running; }

# The administrator may end the stations' sessions (pg_signal_backend), as a test that simulates
# a server restart does. The stations' password file is written for the client (mode 600, else
# the client ignores it).
server_provision() {
  # A primary whose synchronous standbys are not there yet still takes these (and a primary never
  # waits for a transaction that wrote nothing: the roles and the database already there).
  psql_admin -v role="$test_role" -v password="$test_password" -v auth_role="$auth_role" \
    -v auth_password="$auth_password" -v station_role="$station_role" -v station_password="$station_password" \
    -v tls_role="$tls_role" -v tls_password="$tls_password" -v database="$test_database" <<'SQL'
SET synchronous_commit = local;
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'role', :'password')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'role') \gexec
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'auth_role', :'auth_password')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'auth_role') \gexec
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'station_role', :'station_password')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'station_role') \gexec
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'tls_role', :'tls_password')
  WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'tls_role') \gexec
SELECT format('GRANT pg_signal_backend TO %I', :'role')
  WHERE NOT pg_has_role(:'role', 'pg_signal_backend', 'MEMBER') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', :'database', :'role')
  WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = :'database') \gexec
SQL
  (umask 077 && echo "127.0.0.1:$port:*:$station_role:$station_password" >"$state/run/stations.pgpass")
}

server_stop() { pg_control -w -m fast stop >/dev/null; }

# Only this server's processes: the postmaster named in its pid file and its children.
server_kill() { kill_server "$state/data/postmaster.pid" "-D $state/data "; }

# pg_url PORT [KIND]: the connection string of the test database as the administrator, or as a
# stations' role: station (password in the string), passfile (the same role, its password from
# the password file), tls (the TLS-only role, the server's certificate verified), untrusted (the
# same, verified against an authority that did not sign it: refused).
pg_url() {
  local base="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$1;Database=$test_database" binary="ByteaAsLongVarBinary=1"
  local verified="SSLmode=verify-full;pqopt={sslrootcert=$state/tls"
  case ${2:-admin} in
    admin) echo "$base;Uid=$test_role;Pwd=$test_password;$binary" ;;
    station) echo "$base;Uid=$station_role;Pwd=$station_password;$binary" ;;
    passfile) echo "$base;Uid=$station_role;$binary;pqopt={passfile=$state/run/stations.pgpass}" ;;
    tls) echo "$base;Uid=$tls_role;Pwd=$tls_password;$binary;$verified/ca.crt}" ;;
    untrusted) echo "$base;Uid=$tls_role;Pwd=$tls_password;$binary;$verified/untrusted-ca.crt}" ;;
    *) echo "$name: no connection string of kind $2" >&2; return 2 ;;
  esac
}
