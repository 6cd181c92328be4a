# The throwaway database clusters for tests, as CTest fixtures: a 3-node MariaDB Galera cluster
# (scripts/galera) and a PostgreSQL primary with two streaming standbys
# (scripts/postgres-cluster). Include it where tests use them.
#
#   vantor_galera_test(<test>...)            makes each test (named as vantor_add_test was given
#                                            it) require the fixture "galera" (galera_up /
#                                            galera_down in the x64 tree), one test at a time, and
#                                            hands it in the environment VANTOR_GALERA_1 ..
#                                            VANTOR_GALERA_3 (each node's ODBC connection string)
#                                            and VANTOR_GALERA_SCRIPT (the script, for kill N,
#                                            rejoin N, sql N ...)
#   vantor_postgres_cluster_test(<test>...)  the same with the fixture "postgres_cluster":
#                                            VANTOR_PGC_PRIMARY, VANTOR_PGC_S1, VANTOR_PGC_S2 and
#                                            VANTOR_PGC_SCRIPT (kill NODE, promote NODE, ...)
# The cluster's port variable (VANTOR_GALERA_PORT, VANTOR_PGC_PORT) is in the test's environment
# too, beside VANTOR_BUILD: so the script, run by the test with nothing else, reaches the
# fixture's cluster. The fixtures are made by the first test that needs them.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/test-server.cmake)

vantor_server_port(VANTOR_GALERA_PORT GALERA "First port of the test Galera cluster (node 1's client port)")
vantor_server_port(VANTOR_PGC_PORT PGC "Port of the test PostgreSQL cluster's primary")
set(VANTOR_GALERA_SCRIPT ${VANTOR_SERVER_SCRIPTS}/galera CACHE INTERNAL "The test Galera cluster's script")
set(VANTOR_PGC_SCRIPT ${VANTOR_SERVER_SCRIPTS}/postgres-cluster CACHE INTERNAL "The test PostgreSQL cluster's script")
foreach(node 1 2 3)
  vantor_server_output(url ${VANTOR_GALERA_SCRIPT} VANTOR_GALERA_PORT url ${node})
  set(VANTOR_GALERA_${node} "${url}" CACHE INTERNAL "ODBC connection string of the test Galera cluster's node ${node}")
endforeach()
foreach(node primary s1 s2)
  vantor_server_output(url ${VANTOR_PGC_SCRIPT} VANTOR_PGC_PORT url ${node})
  string(TOUPPER ${node} variable)
  set(VANTOR_PGC_${variable} "${url}" CACHE INTERNAL "ODBC connection string of the test PostgreSQL cluster's ${node}")
endforeach()

function(vantor_galera_test)
  vantor_server_fixture(galera ${VANTOR_GALERA_SCRIPT} VANTOR_GALERA_PORT)
  vantor_server_tests(galera TESTS ${ARGN} VARIABLES VANTOR_GALERA_1 VANTOR_GALERA_2 VANTOR_GALERA_3
                      VANTOR_GALERA_SCRIPT VANTOR_GALERA_PORT)
endfunction()

function(vantor_postgres_cluster_test)
  vantor_server_fixture(postgres_cluster ${VANTOR_PGC_SCRIPT} VANTOR_PGC_PORT)
  vantor_server_tests(postgres_cluster TESTS ${ARGN} VARIABLES VANTOR_PGC_PRIMARY VANTOR_PGC_S1 VANTOR_PGC_S2
                      VANTOR_PGC_SCRIPT VANTOR_PGC_PORT)
endfunction()
