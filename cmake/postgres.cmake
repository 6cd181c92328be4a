# A throwaway PostgreSQL server for tests (scripts/postgres), as a CTest fixture.
#
#   vantor_postgres_fixture()          adds the tests postgres_up / postgres_down (fixture
#                                      "postgres") in the x64 tree, whose server both
#                                      architectures' tests use; a second call does nothing
#   vantor_postgres_test(<test>...)    makes each test require the server and hands it the
#                                      ODBC connection string in the environment as VANTOR_PG
#
# VANTOR_PG_PORT (cache) is the server's port: by default derived from the build folder, so
# that build folders side by side run their own servers. VANTOR_PG_CONNECTION is the connection
# string of the database "vantor" as role "vantor".
include_guard(GLOBAL)

string(MD5 _vantor_pg_hash "${VANTOR_BUILD_ROOT}")
string(SUBSTRING "${_vantor_pg_hash}" 0 3 _vantor_pg_hex)
math(EXPR _vantor_pg_default_port "55432 + (0x${_vantor_pg_hex} % 1000)" OUTPUT_FORMAT DECIMAL)
set(VANTOR_PG_PORT ${_vantor_pg_default_port} CACHE STRING "Port of the test PostgreSQL server")
set(VANTOR_PG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/postgres)
set(VANTOR_PG_CONNECTION
    "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=${VANTOR_PG_PORT};Database=vantor;Uid=vantor;Pwd=vantor;ByteaAsLongVarBinary=1"
    CACHE INTERNAL "ODBC connection string of the test PostgreSQL database")

function(vantor_postgres_fixture)
  get_property(done GLOBAL PROPERTY VANTOR_POSTGRES_FIXTURE)
  if(done OR NOT VANTOR_ARCH STREQUAL x64)
    return()
  endif()
  set_property(GLOBAL PROPERTY VANTOR_POSTGRES_FIXTURE TRUE)
  set(env VANTOR_BUILD=${VANTOR_BUILD_ROOT} VANTOR_PG_PORT=${VANTOR_PG_PORT})
  add_test(NAME postgres_up COMMAND ${CMAKE_COMMAND} -E env ${env} ${VANTOR_PG_SCRIPT} start)
  set_tests_properties(postgres_up PROPERTIES FIXTURES_SETUP postgres TIMEOUT 120)
  add_test(NAME postgres_down COMMAND ${CMAKE_COMMAND} -E env ${env} ${VANTOR_PG_SCRIPT} stop)
  set_tests_properties(postgres_down PROPERTIES FIXTURES_CLEANUP postgres TIMEOUT 60)
endfunction()

function(vantor_postgres_test)
  # The connection string's semicolons must not split the ENVIRONMENT list.
  string(REPLACE ";" "\\;" connection "${VANTOR_PG_CONNECTION}")
  foreach(name ${ARGN})
    set(test ${name}.${VANTOR_ARCH})
    get_test_property(${test} FIXTURES_REQUIRED required)
    if(NOT required)
      set(required "")
    endif()
    list(APPEND required postgres)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${required}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "VANTOR_PG=${connection}")
    # The tests share one database and its tables: one at a time.
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK vantor_postgres)
  endforeach()
endfunction()
