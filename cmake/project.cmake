# Shared build rules for the project's own targets.

# Warnings are errors in our code (not in third-party headers).
function(prl_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual -Wnon-virtual-dtor>)
endfunction()

# Test programs compile at -Og with line tables only (-O0 with full debug
# information in the Debug/sanitizer build): they run for seconds, and
# optimising GoogleTest's templates and describing them for a debugger cost
# far more. Backtraces still name functions, files and lines.
set(PRL_TEST_OPT "$<$<NOT:$<CONFIG:Debug>>:-Og;-g1>")

# One precompiled header for every test program: GoogleTest, GoogleMock and
# the standard headers the tests share dominate their compile time. Carried
# by a small program of the same kind (position-independent executable, same
# options), so every test can reuse it.
add_executable(prl_test_pch ${PROJECT_SOURCE_DIR}/tests/support/pch_main.cpp)
target_compile_options(prl_test_pch PRIVATE ${PRL_TEST_OPT})
target_link_libraries(prl_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
target_precompile_headers(prl_test_pch PRIVATE
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <filesystem> <fstream> <functional> <map> <memory> <set> <sstream> <string> <string_view>
  <thread> <vector>)
set_target_properties(prl_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
prl_warnings(prl_test_pch)

# prl_add_gtest(NAME SOURCES src... LIBS lib... [ENV VAR=value...])
# One GoogleTest executable; every test case becomes its own CTest test.
function(prl_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  prl_warnings(${name})
  target_compile_options(${name} PRIVATE ${PRL_TEST_OPT})
  target_precompile_headers(${name} REUSE_FROM prl_test_pch)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 120)
endfunction()
