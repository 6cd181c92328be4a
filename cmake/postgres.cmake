# A throwaway PostgreSQL server for tests (scripts/postgres), as a CTest fixture.
#
#   vantor_postgres_fixture()          adds the tests postgres_up / postgres_down (fixture
#                                      "postgres") in the x64 tree, whose server both
#                                      architectures' tests use; a second call does nothing
#   vantor_postgres_test(<test>...)    makes each test require the server and hands it the
#                                      ODBC connection string in the environment as VANTOR_PG,
#                                      and the stations' roles' as VANTOR_PG_<KIND> (STATION,
#                                      PASSFILE, TLS, UNTRUSTED: scripts/postgres url <kind>)
#
# VANTOR_PG_PORT (cache) is the server's port: by default derived from the build folder.
# VANTOR_PG_CONNECTION is the connection string of the test database (scripts/postgres url).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/test-server.cmake)

vantor_server_port(VANTOR_PG_PORT PG "Port of the test PostgreSQL server")
vantor_server_output(_vantor_postgres_url ${VANTOR_SERVER_SCRIPTS}/postgres VANTOR_PG_PORT url)
set(VANTOR_PG_CONNECTION "${_vantor_postgres_url}" CACHE INTERNAL "ODBC connection string of the test PostgreSQL database")
foreach(kind station passfile tls untrusted)
  vantor_server_output(_vantor_postgres_url ${VANTOR_SERVER_SCRIPTS}/postgres VANTOR_PG_PORT url ${kind})
  string(TOUPPER ${kind} kind)
  set(VANTOR_PG_${kind}_CONNECTION "${_vantor_postgres_url}" CACHE INTERNAL "ODBC connection string of a stations' role")
endforeach()

function(vantor_postgres_fixture)
  vantor_server_fixture(postgres ${VANTOR_SERVER_SCRIPTS}/postgres VANTOR_PG_PORT)
endfunction()

function(vantor_postgres_test)
  vantor_server_test(postgres VANTOR_PG "${VANTOR_PG_CONNECTION}" ${ARGN})
  foreach(kind STATION PASSFILE TLS UNTRUSTED)
    vantor_server_environment(VANTOR_PG_${kind} "${VANTOR_PG_${kind}_CONNECTION}" ${ARGN})
  endforeach()
endfunction()
