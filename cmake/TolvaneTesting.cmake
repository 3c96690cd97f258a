# Test helpers. Every test runs with the sanitizer settings and the
# LeakSanitizer suppressions (leaks inside Qt, fontconfig and Mesa only).
set(TOLVANE_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TOLVANE_XFILES_DIR=${TOLVANE_XFILES_DIR}"
  "TOLVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "TOLVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
  "QT_QPA_PLATFORM=xcb"
  "LIBGL_ALWAYS_SOFTWARE=1")

# A plain unit test executable (no display): each GoogleTest case becomes a
# ctest test.
function(tolvane_unit_test target)
  add_executable(${target} ${ARGN})
  tolvane_warnings(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${TOLVANE_TEST_ENV}" TIMEOUT 300)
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
    ENVIRONMENT "${TOLVANE_TEST_ENV}" RESOURCE_LOCK display TIMEOUT 600)
endfunction()

# A shell-driven test under its own Xvfb (end-to-end: the real program driven
# with xdotool).
function(tolvane_script_test name script)
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb.sh ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${TOLVANE_TEST_ENV}" RESOURCE_LOCK display TIMEOUT 600)
endfunction()
