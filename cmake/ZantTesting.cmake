# Test registration, with the test environment set once here rather than in each test.
#
#   zant_add_gtest(NAME SOURCES ... [LIBS ...] [PYTHON])
#     A GoogleTest binary registered as one CTest. PYTHON: the binary embeds the
#     interpreter (its main starts Python 2.7 once, see tests/support/).
#   zant_add_pytest(NAME SCRIPT)
#     A Python 2.7 unittest script run by the interpreter that the build found.

set(ZANT_TEST_ENV
  "PYTHONPATH=${ZANT_PYTHON_DIR}"
  "PYTHONDONTWRITEBYTECODE=1"
  "ZANT_LOG_LEVEL=")
if(ZANT_SANITIZE)
  # Any report fails the test. The interpreter's own allocations that it keeps until the
  # process ends are not ours to free: tests/support/lsan.supp names them.
  list(APPEND ZANT_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:malloc_context_size=3"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
endif()

function(zant_add_gtest name)
  cmake_parse_arguments(ARG "PYTHON" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ZantHeaders ${ARG_LIBS} GTest::gtest)
  if(ARG_PYTHON)
    target_link_libraries(${name} PRIVATE ZantPythonTestMain)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZANT_TEST_ENV}" LABELS native)
endfunction()

function(zant_add_pytest name script)
  add_test(NAME ${name} COMMAND "${Python27_EXECUTABLE}" "${script}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZANT_TEST_ENV}" LABELS python)
endfunction()
