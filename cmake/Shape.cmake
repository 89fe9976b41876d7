# Helpers shared by every folder of the toolbox.

# shape_add_gtest(NAME SOURCES a.cxx b.cxx LIBS lib1 lib2 [LABELS l] [ENVIRONMENT VAR=value ...])
# Builds a GoogleTest executable and registers each of its tests with CTest.
# Tests run with the build's bin/ folder first on PATH and SHAPE_BIN_DIR / SHAPE_SOURCE_DIR set,
# so black-box tests start the programs just built.
function(shape_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/Testing/TestUtil.cxx)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Testing)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    SHAPE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    SHAPE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SHAPE_TEST_TMP="${CMAKE_BINARY_DIR}/Testing/tmp/${name}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PATH=${CMAKE_BINARY_DIR}/bin:$ENV{PATH};${T_ENVIRONMENT}"
               TIMEOUT 600)
endfunction()
