# Finds a Python 2.7 interpreter with its headers and libpython2.7.
#
# The interpreter is, in order of preference:
#   - the CMake variable ZANT_PYTHON, or the environment variable ZANT_PYTHON;
#   - python2.7 on PATH, if it actually runs (a pyenv shim may not);
#   - the newest 2.7.* under `pyenv root`/versions (or ~/.pyenv/versions).
#
# Sets Python27_EXECUTABLE, Python27_INCLUDE_DIR, Python27_LIBRARY, Python27_PREFIX and the
# imported targets Python27::Headers (for extension modules, which must not link libpython)
# and Python27::Python (for programs that embed the interpreter).

function(_python27_runs candidate result)
  set(${result} FALSE PARENT_SCOPE)
  if(candidate)
    execute_process(
      COMMAND "${candidate}" -c "import sys; sys.stdout.write('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE _version RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND _version STREQUAL "2.7")
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(_py_candidates)
if(ZANT_PYTHON)
  list(APPEND _py_candidates "${ZANT_PYTHON}")
elseif(DEFINED ENV{ZANT_PYTHON} AND NOT "$ENV{ZANT_PYTHON}" STREQUAL "")
  list(APPEND _py_candidates "$ENV{ZANT_PYTHON}")
else()
  find_program(_py_on_path python2.7 NO_CACHE)
  if(_py_on_path)
    list(APPEND _py_candidates "${_py_on_path}")
  endif()
  execute_process(COMMAND pyenv root OUTPUT_VARIABLE _pyenv_root
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0 OR _pyenv_root STREQUAL "")
    set(_pyenv_root "$ENV{HOME}/.pyenv")
  endif()
  file(GLOB _pyenv_versions "${_pyenv_root}/versions/2.7.*")
  # Newest first: natural order compares 2.7.9 below 2.7.18.
  list(SORT _pyenv_versions COMPARE NATURAL ORDER DESCENDING)
  foreach(_dir IN LISTS _pyenv_versions)
    list(APPEND _py_candidates "${_dir}/bin/python2.7")
  endforeach()
endif()

unset(Python27_EXECUTABLE)
foreach(_candidate IN LISTS _py_candidates)
  _python27_runs("${_candidate}" _ok)
  if(_ok)
    set(Python27_EXECUTABLE "${_candidate}")
    break()
  endif()
endforeach()

if(NOT Python27_EXECUTABLE)
  message(FATAL_ERROR
    "No working Python 2.7 interpreter found (tried: ${_py_candidates}).\n"
    "Install Python 2.7 with its headers and shared library (for example "
    "`pyenv install 2.7.18` with PYTHON_CONFIGURE_OPTS=--enable-shared), or name one with "
    "-DZANT_PYTHON=/path/to/python2.7 or the environment variable ZANT_PYTHON.")
endif()

execute_process(
  COMMAND "${Python27_EXECUTABLE}" -c
    "import sys, sysconfig; sys.stdout.write(';'.join([sysconfig.get_paths()['include'], sysconfig.get_config_var('LIBDIR') or '', sysconfig.get_config_var('LDLIBRARY') or '', sys.prefix]))"
  OUTPUT_VARIABLE _py_info RESULT_VARIABLE _rc)
list(GET _py_info 0 Python27_INCLUDE_DIR)
list(GET _py_info 1 _py_libdir)
list(GET _py_info 2 _py_ldlibrary)
list(GET _py_info 3 Python27_PREFIX)

if(NOT EXISTS "${Python27_INCLUDE_DIR}/Python.h")
  message(FATAL_ERROR
    "Python 2.7 at ${Python27_EXECUTABLE} has no headers (no Python.h in "
    "${Python27_INCLUDE_DIR}). Install its development files (Debian: python2.7-dev) or "
    "name another interpreter with -DZANT_PYTHON=...")
endif()
find_library(Python27_LIBRARY NAMES python2.7 HINTS "${_py_libdir}" NO_DEFAULT_PATH)
if(NOT Python27_LIBRARY)
  find_library(Python27_LIBRARY NAMES python2.7)
endif()
if(NOT Python27_LIBRARY OR NOT _py_ldlibrary MATCHES "\\.so")
  message(FATAL_ERROR
    "Python 2.7 at ${Python27_EXECUTABLE} has no shared libpython2.7 (LIBDIR ${_py_libdir}). "
    "Build it with --enable-shared, or name another interpreter with -DZANT_PYTHON=...")
endif()

message(STATUS "Python 2.7: ${Python27_EXECUTABLE} (${Python27_LIBRARY})")

add_library(Python27::Headers INTERFACE IMPORTED)
set_target_properties(Python27::Headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${Python27_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${Python27_INCLUDE_DIR}")
add_library(Python27::Python INTERFACE IMPORTED)
set_target_properties(Python27::Python PROPERTIES
  INTERFACE_LINK_LIBRARIES "Python27::Headers;${Python27_LIBRARY}")
