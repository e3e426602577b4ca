# Test registration, with the test environment set once here rather than in each test.
#
#   zant_add_gtest(NAME SOURCES ... [LIBS ...] [PYTHON])
#     A GoogleTest binary registered as one CTest. PYTHON: the binary embeds the
#     interpreter (its main starts Python once, see tests/support/).
#   zant_add_pytest(NAME SCRIPT [ARGS ...] [ENV VAR=VALUE ...] [LABELS ...])
#     A unittest script run by the interpreter that the build found, with the
#     arguments given. In a ZANT_SANITIZE build the sanitizer runtime is preloaded into
#     that ordinary interpreter, so the extension modules it loads run sanitized and any
#     report fails the test.

set(ZANT_TEST_ENV
  "PYTHONPATH=${ZANT_PYTHON_DIR}"
  "PYTHONDONTWRITEBYTECODE=1"
  "ZANT_LOG_LEVEL=")
set(ZANT_PYTEST_ENV)

if(ZANT_SANITIZE)
  # Any report fails the test. The interpreter's own allocations that it keeps until the
  # process ends are not ours to free: tests/support/lsan.supp names them.
  list(APPEND ZANT_TEST_ENV
    "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:malloc_context_size=3"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")

  # The interpreter is not built with the sanitizers, so it does not load their runtime;
  # our extension modules need it loaded first, before anything else allocates.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(_zant_asan_runtime_name libasan.so)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_zant_asan_runtime_name "libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so")
  else()
    message(FATAL_ERROR "ZANT_SANITIZE: no known sanitizer runtime for ${CMAKE_CXX_COMPILER_ID}")
  endif()
  execute_process(
    COMMAND "${CMAKE_CXX_COMPILER}" "-print-file-name=${_zant_asan_runtime_name}"
    OUTPUT_VARIABLE ZANT_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ZANT_ASAN_RUNTIME}" OR NOT EXISTS "${ZANT_ASAN_RUNTIME}")
    message(FATAL_ERROR
      "ZANT_SANITIZE: the compiler does not know where ${_zant_asan_runtime_name} is, so the "
      "Python tests cannot preload it. Install the compiler's sanitizer runtime (Debian: "
      "libasan8 for g++, libclang-rt-14-dev for clang).")
  endif()
  # The runtime's interception of C++ throws finds the real __cxa_throw once, when it
  # starts; the interpreter, a C program, would load the C++ library only later with our
  # modules, and the first throw would then stop the process. So the C++ library is
  # preloaded right after the runtime.
  execute_process(
    COMMAND "${CMAKE_CXX_COMPILER}" "-print-file-name=libstdc++.so.6"
    OUTPUT_VARIABLE ZANT_CXX_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ZANT_CXX_RUNTIME}" OR NOT EXISTS "${ZANT_CXX_RUNTIME}")
    message(FATAL_ERROR "ZANT_SANITIZE: the compiler does not know where libstdc++.so.6 is.")
  endif()
  message(STATUS "Python tests preload ${ZANT_ASAN_RUNTIME} and ${ZANT_CXX_RUNTIME}")
  # Programs that a test starts inherit the preload, so a driver's worker processes run
  # sanitized too; so would a system program's own leaks be reported, which is why the
  # Slurm cluster test starts Slurm's daemons and clients without it and gives it back to
  # the jobs (tests/slurm/single_node_cluster.py), and the install tests drop it for CMake.
  # ZANT_SANITIZED tells a test that resident memory means nothing here (the allocator
  # holds freed blocks in quarantine).
  list(APPEND ZANT_PYTEST_ENV "LD_PRELOAD=${ZANT_ASAN_RUNTIME}:${ZANT_CXX_RUNTIME}"
                              "ZANT_SANITIZED=1")
endif()

# Tests include their own helpers and the code under test by their paths from the project
# root ("tests/support/PythonEval.hh", "core/records/Data.hh").
add_library(ZantTestRoot INTERFACE)
target_include_directories(ZantTestRoot INTERFACE "${PROJECT_SOURCE_DIR}")

function(zant_add_gtest name)
  cmake_parse_arguments(ARG "PYTHON" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ZantTestRoot ZantHeaders ${ARG_LIBS} GTest::gtest)
  if(ARG_PYTHON)
    target_link_libraries(${name} PRIVATE ZantPythonTestMain)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZANT_TEST_ENV}" LABELS native)
endfunction()

function(zant_add_pytest name script)
  cmake_parse_arguments(ARG "" "" "ARGS;ENV;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND "${Python_EXECUTABLE}" "${script}" ${ARG_ARGS})
  set(environment ${ZANT_TEST_ENV} ${ZANT_PYTEST_ENV} ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}"
                                          LABELS "python;${ARG_LABELS}")
endfunction()
