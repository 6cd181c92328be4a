# shellcheck shell=bash
# The engine functions of a MariaDB test server (scripts/lib/test-server.sh describes them and the
# variables name, port and state they read), for scripts/mariadb and scripts/galera. It runs as
# the mysql account when started by root. The database "vantor" and every "vantor_*" database
# (one per test program) belong to the test user. The server's default collation is Debian's,
# utf8mb4_general_ci (case-insensitive, PAD SPACE), as a client's server often has it: the table
# set-up tool must ask for an exact one itself.
# shellcheck source-path=SCRIPTDIR source=test-server.sh
. "$(dirname "${BASH_SOURCE[0]}")/test-server.sh"
# shellcheck source-path=SCRIPTDIR source=tls.sh
. "$(dirname "${BASH_SOURCE[0]}")/tls.sh"
account=mysql

# Options of the server beyond the common ones: a script adds its own before start_server.
mariadb_options=()

mariadb_server() {
  command -v mariadbd 2>/dev/null || { [ -x /usr/sbin/mariadbd ] && echo /usr/sbin/mariadbd; } ||
    { echo "$name: no MariaDB server installed" >&2; exit 1; }
}

# The server refuses to run as root unless told which account to use.
mariadb_user_args() { if [ "$(id -u)" = 0 ]; then echo "--user=$account"; fi; }

mariadb_socket() { echo "$state/run/mariadb.sock"; }

# The server's administrator: the account of the system user who runs these scripts (root, or
# the user itself when not root), which the server knows by the socket's peer (unix_socket), so it
# has no password.
mariadb_administrator() { id -un; }

mariadb_admin() { mariadb-admin --no-defaults --socket="$(mariadb_socket)" -u "$(mariadb_administrator)" "$@"; }

mariadb_client() {
  mariadb --no-defaults --protocol=socket --socket="$(mariadb_socket)" -u "$(mariadb_administrator)" "$@"
}

# A data directory is made once it has the system tables, from the installer or, on a cluster's
# node, from a state transfer; one whose install was interrupted (the mark is left) is made again.
server_initialized() { [ -d "$state/data/mysql" ] && [ ! -e "$state/installing" ]; }

server_init() { mariadb_install; }

# The server resolves no names (server_launch), so the installer does not check that the host's
# own does (--force): it would refuse a machine whose host name does not resolve.
mariadb_install() {
  : >"$state/installing"
  # shellcheck disable=SC2046 # no word or one
  mariadb-install-db --no-defaults $(mariadb_user_args) --datadir="$state/data" --force \
    --auth-root-authentication-method=socket --auth-root-socket-user="$(mariadb_administrator)" \
    --skip-test-db >"$state/run/install.log" 2>&1 ||
    fail_with_log "$state/run/install.log" "the data directory could not be made in $state/data"
  rm -f "$state/installing"
}

# Ping answers whenever the server does, even when it refuses the account.
server_running() { [ -S "$(mariadb_socket)" ] && mariadb_admin ping >/dev/null 2>&1; }

server_administered() { mariadb_client -e 'SELECT 1' >/dev/null 2>&1; }

# Told by the server's command line, which needs no login.
server_on_port() {
  local pid
  pid=$(head -n 1 "$state/run/mariadb.pid" 2>/dev/null) || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qx -- "--port=$port"
}

server_launch() {
  local server
  server=$(mariadb_server)
  test_server_certificates
  # Every commit reaches the log before it is reported, so a killed server loses none; the log
  # is synced to disk once a second, which matters only when the machine itself fails.
  # shellcheck disable=SC2046 # no word or one
  "$server" --no-defaults $(mariadb_user_args) --datadir="$state/data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$(mariadb_socket)" --pid-file="$state/run/mariadb.pid" --log-error="$state/run/server.log" \
    --innodb-flush-log-at-trx-commit=2 --innodb-buffer-pool-size=64M --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci --max-connections=200 \
    --ssl-ca="$state/tls/ca.crt" --ssl-cert="$state/tls/server.crt" --ssl-key="$state/tls/server.key" \
    "${mariadb_options[@]}" </dev/null >/dev/null 2>&1 &
  mariadb_pid=$!
}

server_alive() { kill -0 "$mariadb_pid" 2>/dev/null; }

server_ready() { server_running; }

# The test user administers its databases: it grants the stations' accounts their privileges
# and may end their sessions (PROCESS to see them, CONNECTION ADMIN to kill them), as a test that
# simulates a server restart does. The stations' accounts connect from 127.0.0.1 only; the
# stations' option file holds their password for the client (mode 600).
server_provision() {
  mariadb_client <<SQL
CREATE DATABASE IF NOT EXISTS \`$test_database\`;
CREATE USER IF NOT EXISTS '$test_role'@'127.0.0.1' IDENTIFIED BY '$test_password';
CREATE USER IF NOT EXISTS '$test_role'@'localhost' IDENTIFIED BY '$test_password';
GRANT ALL PRIVILEGES ON \`${test_database}%\`.* TO '$test_role'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON \`${test_database}%\`.* TO '$test_role'@'localhost' WITH GRANT OPTION;
GRANT PROCESS, CONNECTION ADMIN ON *.* TO '$test_role'@'127.0.0.1', '$test_role'@'localhost';
CREATE USER IF NOT EXISTS '$station_role'@'127.0.0.1' IDENTIFIED BY '$station_password';
CREATE USER IF NOT EXISTS '$tls_role'@'127.0.0.1' IDENTIFIED BY '$tls_password';
ALTER USER '$tls_role'@'127.0.0.1' REQUIRE SSL;
SQL
  (umask 077 && printf '[odbc]\npassword=%s\n' "$station_password" >"$state/run/my.cnf")
}

# A server that refuses the administrator's shutdown is killed.
server_stop() {
  if mariadb_admin shutdown >/dev/null 2>&1; then
    wait_for 60 test ! -f "$state/run/mariadb.pid" || { echo "$name: the server did not stop" >&2; exit 1; }
  else
    server_kill
  fi
}

server_kill() { kill_server "$state/run/mariadb.pid" "--datadir=$state/data " && rm -f "$state/run/mariadb.pid"; }

# mariadb_url PORT [KIND]: the connection string of the test database as the test user, or as a
# stations' account: station (password in the string), passfile (the same account, its password
# from the option file $state/run/my.cnf, which the client reads when MARIADB_HOME names its
# folder), tls (the TLS-only account, the server's certificate verified), untrusted (the same,
# verified against an authority that did not sign it: refused).
mariadb_url() {
  local base="Driver={MariaDB Unicode};Server=127.0.0.1;Port=$1;Database=$test_database"
  case ${2:-admin} in
    admin) echo "$base;Uid=$test_role;Pwd=$test_password" ;;
    station) echo "$base;Uid=$station_role;Pwd=$station_password" ;;
    passfile) echo "$base;Uid=$station_role;USE_MYCNF=1" ;;
    tls) echo "$base;Uid=$tls_role;Pwd=$tls_password;SSLVERIFY=1;SSLCA=$state/tls/ca.crt" ;;
    untrusted) echo "$base;Uid=$tls_role;Pwd=$tls_password;SSLVERIFY=1;SSLCA=$state/tls/untrusted-ca.crt" ;;
    *) echo "$name: no connection string of kind $2" >&2; return 2 ;;
  esac
}
