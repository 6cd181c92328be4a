# Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Both architectures' build trees
# (build/x64, build/x86) share one prefix and one wineserver, in VANTOR_BUILD_ROOT; ctest in that
# folder runs both trees' tests in one run. The shared fixtures live in the x64 tree: wine_up
# starts the wineserver and registers every built architecture's DLLs, wine_down stops it.
# Without them every test pays a cold Wine start and Wine's helper processes keep CTest's pipes
# open.
#
# A test is named after its architecture: vantor_add_test(store_test ...) adds store_test.x64 in
# the x64 tree and store_test.x86 in the x86 tree; vantor_test_property(store_test ...) and
# vantor_postgres_test(store_test) take the name as it was given.
set(VANTOR_COM_DLLS "" CACHE INTERNAL "DLLs that wine_up registers")

# vantor_register_dll(<target>): the prefix registers this DLL with regsvr32 before the tests.
function(vantor_register_dll target)
  set(VANTOR_COM_DLLS ${VANTOR_COM_DLLS} ${target} CACHE INTERNAL "")
endfunction()

# The environment of every test and fixture: the shared build folder, this tree's architecture, and
# programs' stderr through a file (scripts/wine says why).
set(VANTOR_TEST_ENVIRONMENT VANTOR_BUILD=${VANTOR_BUILD_ROOT} VANTOR_ARCH=${VANTOR_ARCH} VANTOR_WINE_STDERR=file)

# vantor_add_test(<name> COMMAND <target or program> [args...]): one test, in the Wine fixture.
function(vantor_add_test name)
  add_test(NAME ${name}.${VANTOR_ARCH} ${ARGN})
  set_tests_properties(${name}.${VANTOR_ARCH} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
                       LABELS ${VANTOR_ARCH} ENVIRONMENT "${VANTOR_TEST_ENVIRONMENT}")
endfunction()

# vantor_script_test(<name> <script> [arguments...]): a script client run by the prefix's own
# cscript (Wine's script hosts connect no events).
function(vantor_script_test name script)
  vantor_add_test(${name} COMMAND ${VANTOR_WINE} cscript //nologo Z:${script} ${ARGN})
endfunction()

# vantor_test_property(<name> <set_property arguments after TEST name>)
function(vantor_test_property name)
  set_property(TEST ${name}.${VANTOR_ARCH} ${ARGN})
endfunction()

function(vantor_wine_fixture)
  if(NOT VANTOR_ARCH STREQUAL x64)
    return()
  endif()
  add_test(NAME wine_up COMMAND ${VANTOR_WINE} --up)
  set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine_down COMMAND ${VANTOR_WINE} --down)
  set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
  set_tests_properties(wine_up wine_down PROPERTIES ENVIRONMENT "${VANTOR_TEST_ENVIRONMENT}")
endfunction()
