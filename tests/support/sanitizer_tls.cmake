# The sanitizer build's leak check at exit in a process whose threads hold
# dynamic TLS blocks of a library loaded at run time, as Mesa's and Qt's do
# in every window test: it must finish (see TolvaneTesting.cmake on
# __tls_get_addr). Only the sanitizer build has something to check.
if(TOLVANE_SANITIZE)
  find_package(Threads REQUIRED)
  add_library(tolvane_tls_module MODULE ${CMAKE_CURRENT_LIST_DIR}/tls_module.cpp)
  set_target_properties(tolvane_tls_module PROPERTIES PREFIX "" OUTPUT_NAME tls_module
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/support)
  add_executable(sanitizer_tls_test ${CMAKE_CURRENT_LIST_DIR}/sanitizer_tls_test.cpp)
  tolvane_warnings(sanitizer_tls_test)
  target_link_libraries(sanitizer_tls_test PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  add_dependencies(sanitizer_tls_test tolvane_tls_module)
  add_test(NAME sanitizer_tls_test COMMAND sanitizer_tls_test $<TARGET_FILE:tolvane_tls_module>)
  set_tests_properties(sanitizer_tls_test PROPERTIES ENVIRONMENT "${TOLVANE_TEST_ENV}" TIMEOUT 120)
endif()
