# Test helpers. Every test runs with the sanitizer settings and the
# LeakSanitizer suppressions (leaks inside Qt, fontconfig, Mesa and D-Bus only).
# The sanitizer keeps its fast unwinder: unwinding fully on every malloc
# deadlocks inside llvmpipe's JIT (LLVM registers its frames with libgcc's
# unwinder, whose lock the malloc hook would take again).
# GCC 12's runtime intercepts __tls_get_addr to learn where each thread's
# dynamic TLS blocks lie, and guesses a block's extent from a glibc 2.19
# header: a block 16 bytes past a page boundary is taken to be preceded by
# {size, start}. glibc 2.36 allocates these blocks with malloc, so when one
# lands there (a one-in-256 chance per block, in the TLS of the libraries
# that Mesa and Qt load at run time) the leak checker reads the allocator's
# chunk header as that pair and scans from a bogus address at exit: "Tracer
# caught signal 11". The interception is off; nothing goes unscanned: the
# blocks are heap chunks that the dynamic linker allocated, which the leak
# checker counts as reachable and scans like any other reachable chunk.
set(TOLVANE_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TOLVANE_XFILES_DIR=${TOLVANE_XFILES_DIR}"
  "TOLVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "TOLVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
  "QT_QPA_PLATFORM=xcb"
  "LIBGL_ALWAYS_SOFTWARE=1")

# The exit status of a test script or wrapper that cannot run (a tool it
# needs is not installed): ctest shows such a test as skipped, not passed.
set(TOLVANE_SKIP_CODE 77)

# GoogleTest discovery cannot pass a list-valued ENVIRONMENT through to the
# tests it finds, so discovered tests run through a small script that sets
# the test environment and runs the test program.
set(TOLVANE_TEST_ENV_SCRIPT "${CMAKE_BINARY_DIR}/tolvane-test-env.sh")
set(_env_lines "")
foreach(_var ${TOLVANE_TEST_ENV})
  string(APPEND _env_lines "export '${_var}'\n")
endforeach()
file(WRITE "${TOLVANE_TEST_ENV_SCRIPT}" "#!/bin/sh\n${_env_lines}exec \"$@\"\n")
file(CHMOD "${TOLVANE_TEST_ENV_SCRIPT}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Registers every GoogleTest case of `target` as a ctest test, run in the
# test environment.
function(tolvane_discover_tests target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${TOLVANE_TEST_ENV_SCRIPT}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
endfunction()

# A plain unit test executable (no display): each GoogleTest case becomes a
# ctest test.
function(tolvane_unit_test target)
  add_executable(${target} ${ARGN})
  tolvane_warnings(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
  tolvane_discover_tests(${target})
endfunction()

# A test executable that needs an X display: run as one ctest test inside its
# own Xvfb, one at a time (the frame loop takes a whole core).
function(tolvane_window_test target)
  add_executable(${target} ${ARGN})
  tolvane_warnings(${target})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME ${target}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb.sh $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "${TOLVANE_TEST_ENV}" RESOURCE_LOCK display TIMEOUT 600
    SKIP_RETURN_CODE ${TOLVANE_SKIP_CODE})
endfunction()

# One GoogleTest case of `target` as the ctest test `name`, inside its own
# Xvfb (`case` is a --gtest_filter pattern naming that one case). A case
# that skips itself (GTEST_SKIP: sample files or a tool missing) shows as
# skipped, as discovered cases do: the pattern only sees the one case, so
# "[  SKIPPED ]" cannot hide another case's failure.
function(tolvane_window_case name target case timeout)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb.sh $<TARGET_FILE:${target}> --gtest_filter=${case})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${TOLVANE_TEST_ENV}" RESOURCE_LOCK display TIMEOUT ${timeout}
    SKIP_RETURN_CODE ${TOLVANE_SKIP_CODE} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# A shell-driven test under its own Xvfb (end-to-end: the real program driven
# with xdotool).
function(tolvane_script_test name script)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb.sh ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${TOLVANE_TEST_ENV}" RESOURCE_LOCK display TIMEOUT 600
    SKIP_RETURN_CODE ${TOLVANE_SKIP_CODE})
endfunction()
