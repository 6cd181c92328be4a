# A throwaway MariaDB server for tests (scripts/mariadb), as a CTest fixture.
#
#   vantor_mariadb_fixture()           adds the tests mariadb_up / mariadb_down (fixture
#                                      "mariadb") in the x64 tree, whose server both
#                                      architectures' tests use; a second call does nothing
#   vantor_mariadb_test(<test>...)     makes each test require the server and hands it the
#                                      ODBC connection string in the environment as VANTOR_MARIADB,
#                                      the stations' accounts' as VANTOR_MARIADB_<KIND> (STATION,
#                                      PASSFILE, TLS, UNTRUSTED: scripts/mariadb url <kind>), and
#                                      MARIADB_HOME, where the client finds the option file that
#                                      holds the PASSFILE account's password
#
# VANTOR_MARIADB_PORT (cache) is the server's port: by default derived from the build folder.
# VANTOR_MARIADB_CONNECTION is the connection string of the test database (scripts/mariadb url).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/test-server.cmake)

vantor_server_port(VANTOR_MARIADB_PORT MARIADB "Port of the test MariaDB server")
vantor_server_output(_vantor_mariadb_url ${VANTOR_SERVER_SCRIPTS}/mariadb VANTOR_MARIADB_PORT url)
set(VANTOR_MARIADB_CONNECTION "${_vantor_mariadb_url}" CACHE INTERNAL "ODBC connection string of the test MariaDB database")
foreach(kind station passfile tls untrusted)
  vantor_server_output(_vantor_mariadb_url ${VANTOR_SERVER_SCRIPTS}/mariadb VANTOR_MARIADB_PORT url ${kind})
  string(TOUPPER ${kind} kind)
  set(VANTOR_MARIADB_${kind}_CONNECTION "${_vantor_mariadb_url}" CACHE INTERNAL "ODBC connection string of a stations' account")
endforeach()
vantor_server_output(_vantor_mariadb_home ${VANTOR_SERVER_SCRIPTS}/mariadb VANTOR_MARIADB_PORT client-home)
set(VANTOR_MARIADB_CLIENT_HOME "${_vantor_mariadb_home}" CACHE INTERNAL "Folder of the stations' option file")

function(vantor_mariadb_fixture)
  vantor_server_fixture(mariadb ${VANTOR_SERVER_SCRIPTS}/mariadb VANTOR_MARIADB_PORT)
endfunction()

function(vantor_mariadb_test)
  vantor_server_test(mariadb VANTOR_MARIADB "${VANTOR_MARIADB_CONNECTION}" ${ARGN})
  foreach(kind STATION PASSFILE TLS UNTRUSTED)
    vantor_server_environment(VANTOR_MARIADB_${kind} "${VANTOR_MARIADB_${kind}_CONNECTION}" ${ARGN})
  endforeach()
  vantor_server_environment(MARIADB_HOME "${VANTOR_MARIADB_CLIENT_HOME}" ${ARGN})
endfunction()
