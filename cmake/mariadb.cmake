# A throwaway MariaDB server for tests (scripts/mariadb), as a CTest fixture.
#
#   vantor_mariadb_fixture()           adds the tests mariadb_up / mariadb_down (fixture
#                                      "mariadb") in the x64 tree, whose server both
#                                      architectures' tests use; a second call does nothing
#   vantor_mariadb_test(<test>...)     makes each test require the server and hands it the
#                                      ODBC connection string in the environment as VANTOR_MARIADB
#
# VANTOR_MARIADB_PORT (cache) is the server's port: by default derived from the build folder.
# VANTOR_MARIADB_CONNECTION is the connection string of the database "vantor" as user "vantor".
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/test-server.cmake)

vantor_server_port(_vantor_mariadb_default_port 23306)
set(VANTOR_MARIADB_PORT ${_vantor_mariadb_default_port} CACHE STRING "Port of the test MariaDB server")
set(VANTOR_MARIADB_CONNECTION
    "Driver={MariaDB Unicode};Server=127.0.0.1;Port=${VANTOR_MARIADB_PORT};Database=vantor;Uid=vantor;Pwd=vantor"
    CACHE INTERNAL "ODBC connection string of the test MariaDB database")

function(vantor_mariadb_fixture)
  vantor_server_fixture(mariadb ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/mariadb VANTOR_MARIADB_PORT)
endfunction()

function(vantor_mariadb_test)
  vantor_server_test(mariadb VANTOR_MARIADB "${VANTOR_MARIADB_CONNECTION}" ${ARGN})
endfunction()
