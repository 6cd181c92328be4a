# Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR). One wineserver serves the whole
# run: started by the wine_up fixture, which also registers the project's DLLs in the prefix, and
# stopped by wine_down. Without it every test pays a cold Wine start and Wine's helper processes
# keep CTest's pipes open.
set(VANTOR_COM_DLLS "" CACHE INTERNAL "DLLs that wine_up registers")

# vantor_register_dll(<target>): the prefix registers this DLL with regsvr32 before the tests.
function(vantor_register_dll target)
  set(VANTOR_COM_DLLS ${VANTOR_COM_DLLS} ${target} CACHE INTERNAL "")
endfunction()

# vantor_add_test(<name> COMMAND <target or program> [args...]): one test, in the Wine fixture.
function(vantor_add_test name)
  add_test(NAME ${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  # The prefix of this build tree, whichever tree the test was configured in.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "VANTOR_BUILD=${CMAKE_BINARY_DIR}")
endfunction()

function(vantor_wine_fixture)
  add_test(NAME wine_up COMMAND ${VANTOR_WINE} --up)
  set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine_down COMMAND ${VANTOR_WINE} --down)
  set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
  set_tests_properties(wine_up wine_down PROPERTIES ENVIRONMENT "VANTOR_BUILD=${CMAKE_BINARY_DIR}")
endfunction()
