# Helpers shared by every folder of the toolbox.

# A test executable with the shared test helpers (Testing/TestUtil.h) and the folders they use.
function(_shape_test_executable name)
  add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/Testing/TestUtil.cxx)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Testing)
  target_compile_definitions(${name} PRIVATE
    SHAPE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    SHAPE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SHAPE_TEST_TMP="${CMAKE_BINARY_DIR}/Testing/tmp/${name}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# shape_add_gtest(NAME SOURCES a.cxx b.cxx LIBS lib1 lib2 [ENVIRONMENT VAR=value ...] [PROCESSORS n]
#                 [TIMEOUT seconds])
# Builds a GoogleTest executable and registers each of its tests with CTest.
# Tests run with the build's bin/ folder first on PATH and SHAPE_BIN_DIR / SHAPE_SOURCE_DIR set,
# so black-box tests start the programs just built. PROCESSORS: the threads each test keeps busy,
# so that "ctest -j N" counts them and never runs more threads at once than N. TIMEOUT (default
# 600 s) guards against a test that hangs; it is no speed check and must hold on a busy machine.
function(shape_add_gtest name)
  cmake_parse_arguments(T "" "PROCESSORS;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  _shape_test_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PATH=${CMAKE_BINARY_DIR}/bin:$ENV{PATH};${T_ENVIRONMENT}"
               TIMEOUT ${T_TIMEOUT}
               PROCESSORS ${T_PROCESSORS})
endfunction()

# shape_add_qttest(NAME SOURCES a.cxx b.cxx LIBS lib1 lib2 [ENVIRONMENT VAR=value ...])
# Builds a QtTest executable (sources with Q_OBJECT classes end by including their .moc) and
# registers it with CTest as one test, with the same PATH and helpers as shape_add_gtest.
function(shape_add_qttest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  _shape_test_executable(${name} ${T_SOURCES})
  # TestUtil asks GoogleTest for the running test; outside a GoogleTest test it is never set.
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "PATH=${CMAKE_BINARY_DIR}/bin:$ENV{PATH};${T_ENVIRONMENT}"
    TIMEOUT 600)
endfunction()
