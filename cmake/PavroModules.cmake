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

# How long one test case may run, in seconds, by label: a test that hangs fails when its time
# is up instead of holding up the whole run. Generous, for the sanitizer tree on a loaded
# machine; a case that needs longer says so with TIMEOUT.
set(PAVRO_TEST_TIMEOUT_unit 120)
set(PAVRO_TEST_TIMEOUT_x11 300)

# The time limit of a test with these labels: the longest of theirs.
function(pavro_test_timeout out labels)
  set(limit 0)
  foreach(label ${labels})
    if(DEFINED PAVRO_TEST_TIMEOUT_${label} AND PAVRO_TEST_TIMEOUT_${label} GREATER limit)
      set(limit ${PAVRO_TEST_TIMEOUT_${label}})
    endif()
  endforeach()
  if(limit EQUAL 0)
    set(limit ${PAVRO_TEST_TIMEOUT_unit})
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# pavro_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# One GoogleTest executable; its cases are registered with CTest under the labels
# (default: unit), each with the time limit of its labels unless TIMEOUT gives one. x11 tests
# run inside one Xvfb session started by scripts/test.
function(pavro_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    pavro_test_timeout(A_TIMEOUT "${A_LABELS}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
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
