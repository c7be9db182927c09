# Helpers shared by every module's CMakeLists.txt.

# pavro_add_library(NAME SOURCES ... [DEPS ...])
# A static library whose headers are included as "<folder>/<header>.h" from src/. It is built
# when a program, module, test or benchmark of the tree links it, not on its own: a tree
# without tests (scripts/build app) compiles no library that only the tests use.
function(pavro_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# pavro_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable; its cases are registered with CTest under the labels
# (default: unit). x11 tests run inside one Xvfb session started by scripts/test.
function(pavro_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${A_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# pavro_add_bench(NAME SOURCES ... [DEPS ...])
# A Google Benchmark executable (bench/<area>/). Benchmarks report figures; they assert nothing.
function(pavro_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
