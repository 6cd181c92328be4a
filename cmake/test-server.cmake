# A throwaway database server for tests, run by one of scripts/<server> start|stop, as a CTest
# fixture. cmake/postgres.cmake, cmake/mariadb.cmake and the clusters' files describe their
# servers with these. The ports, names and connection strings are the scripts' own
# (scripts/lib/test-server.sh): CMake asks the scripts for them when it configures.
#
#   vantor_server_port(<variable> <NAME> <doc>)
#                                           the cache entry <variable>: by default the port that
#                                           scripts/test-server-port <NAME> derives from the build
#                                           folder (build folders side by side run their own
#                                           servers; the ports stay below 32768)
#   vantor_server_output(<variable> <script> <port variable> <argument>...)
#                                           what `<script> <argument>...` prints (a connection
#                                           string: url) for the server on that port
#   vantor_server_fixture(<server> <script> <port variable>)
#                                           adds the tests <server>_up / <server>_down (fixture
#                                           "<server>") in the x64 tree, whose server both
#                                           architectures' tests use; a second call does nothing
#   vantor_server_test(<server> <environment variable> <connection> <test>...)
#                                           makes each test (named as vantor_add_test was given
#                                           it) require the server, one at a time, and hands it
#                                           the connection string in the environment
#   vantor_server_environment(<variable> <value> <test>...)
#                                           hands each test one more variable (another role's
#                                           connection string)
#   vantor_server_tests(<server> TESTS <test>... VARIABLES <variable>...)
#                                           the same with any number of CMake variables, each
#                                           handed to the test under its own name
include_guard(GLOBAL)

get_filename_component(VANTOR_SERVER_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/../scripts ABSOLUTE)

function(vantor_server_port variable name doc)
  if(NOT DEFINED CACHE{${variable}})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env VANTOR_BUILD=${VANTOR_BUILD_ROOT}
                            ${VANTOR_SERVER_SCRIPTS}/test-server-port ${name}
                    OUTPUT_VARIABLE port OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} ${port} CACHE STRING "${doc}")
  endif()
endfunction()

function(vantor_server_output variable script port_variable)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env VANTOR_BUILD=${VANTOR_BUILD_ROOT}
                          ${port_variable}=${${port_variable}} ${script} ${ARGN}
                  OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${variable} "${output}" PARENT_SCOPE)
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
  set(${variable} "${connection}")
  vantor_server_tests(${server} TESTS ${ARGN} VARIABLES ${variable})
endfunction()

function(vantor_server_tests server)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TESTS;VARIABLES")
  foreach(name ${arg_TESTS})
    set(test ${name}.${VANTOR_ARCH})
    get_test_property(${test} FIXTURES_REQUIRED required)
    if(NOT required)
      set(required "")
    endif()
    list(APPEND required ${server})
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${required}")
    foreach(variable ${arg_VARIABLES})
      # A connection string's semicolons must not split the ENVIRONMENT list.
      string(REPLACE ";" "\\;" value "${${variable}}")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${variable}=${value}")
    endforeach()
    # Tests that stop and start the server, or load it, must meet no other test there.
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK vantor_${server})
  endforeach()
endfunction()

function(vantor_server_environment variable value)
  string(REPLACE ";" "\\;" value "${value}")
  foreach(name ${ARGN})
    set_property(TEST ${name}.${VANTOR_ARCH} APPEND PROPERTY ENVIRONMENT "${variable}=${value}")
  endforeach()
endfunction()
