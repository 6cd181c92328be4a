# A throwaway database server for tests, run by one of scripts/<server> start|stop, as a CTest
# fixture. cmake/postgres.cmake and cmake/mariadb.cmake describe their servers with these.
#
#   vantor_server_port(<variable> <base>)   a port derived from the build folder, so that build
#                                           folders side by side run their own servers; the
#                                           bases (also in scripts/test-server-port) keep it
#                                           below 32768, outside Linux's range of outgoing
#                                           connections' own ports (32768-60999), where any
#                                           client socket of the suite's may hold it when a
#                                           server starts
#   vantor_server_fixture(<server> <script> <port variable>)
#                                           adds the tests <server>_up / <server>_down (fixture
#                                           "<server>") in the x64 tree, whose server both
#                                           architectures' tests use; a second call does nothing
#   vantor_server_test(<server> <environment variable> <connection> <test>...)
#                                           makes each test (named as vantor_add_test was given
#                                           it) require the server, one at a time, and hands it
#                                           the connection string in the environment
include_guard(GLOBAL)

function(vantor_server_port variable base)
  string(MD5 hash "${VANTOR_BUILD_ROOT}")
  string(SUBSTRING "${hash}" 0 3 hex)
  math(EXPR port "${base} + (0x${hex} % 1000)" OUTPUT_FORMAT DECIMAL)
  set(${variable} ${port} PARENT_SCOPE)
endfunction()

function(vantor_server_fixture server script port_variable)
  get_property(done GLOBAL PROPERTY VANTOR_SERVER_FIXTURE_${server})
  if(done OR NOT VANTOR_ARCH STREQUAL x64)
    return()
  endif()
  set_property(GLOBAL PROPERTY VANTOR_SERVER_FIXTURE_${server} TRUE)
  set(env VANTOR_BUILD=${VANTOR_BUILD_ROOT} ${port_variable}=${${port_variable}})
  add_test(NAME ${server}_up COMMAND ${CMAKE_COMMAND} -E env ${env} ${script} start)
  set_tests_properties(${server}_up PROPERTIES FIXTURES_SETUP ${server} TIMEOUT 120)
  add_test(NAME ${server}_down COMMAND ${CMAKE_COMMAND} -E env ${env} ${script} stop)
  set_tests_properties(${server}_down PROPERTIES FIXTURES_CLEANUP ${server} TIMEOUT 60)
endfunction()

function(vantor_server_test server variable connection)
  # The connection string's semicolons must not split the ENVIRONMENT list.
  string(REPLACE ";" "\\;" connection "${connection}")
  foreach(name ${ARGN})
    set(test ${name}.${VANTOR_ARCH})
    get_test_property(${test} FIXTURES_REQUIRED required)
    if(NOT required)
      set(required "")
    endif()
    list(APPEND required ${server})
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${required}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${variable}=${connection}")
    # Tests that stop and start the server, or load it, must meet no other test there.
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK vantor_${server})
  endforeach()
endfunction()
