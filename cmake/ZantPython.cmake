# The Python the build is made for, found by CMake's FindPython.
#
# The interpreter is, in order of preference:
#   - the one named by ZANT_PYTHON (CMake variable or environment) or Python_EXECUTABLE;
#   - a Python 2.7 that runs: python2.7 on PATH (a pyenv shim may not run), else the newest
#     2.7.* under `pyenv root`/versions (or $PYENV_ROOT/versions, or ~/.pyenv/versions);
#   - else the system's Python 3 (Debian: python3-dev), else any Python 3 that FindPython
#     finds.
#
# Python::Module is for the extension modules (which must not link libpython), Python::Python
# for the programs that embed the interpreter (the tests, the fuzz targets and benchmarks).
# Python_EXECUTABLE names the interpreter, Python_VERSION its version.

function(_zant_python_version candidate out)
  set(${out} "" PARENT_SCOPE)
  if(candidate)
    execute_process(
      COMMAND "${candidate}" -c "import sys; sys.stdout.write('%d.%d' % sys.version_info[:2])"
      OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
      set(${out} "${version}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

if(NOT ZANT_PYTHON AND DEFINED ENV{ZANT_PYTHON} AND NOT "$ENV{ZANT_PYTHON}" STREQUAL "")
  set(ZANT_PYTHON "$ENV{ZANT_PYTHON}")
endif()
set(ZANT_PYTHON "${ZANT_PYTHON}" CACHE FILEPATH
    "The Python interpreter to build for (empty: Python 2.7 where found, else the system's Python 3)")

if(ZANT_PYTHON)
  set(Python_EXECUTABLE "${ZANT_PYTHON}")
elseif(NOT Python_EXECUTABLE)
  set(_zant_py_candidates)
  find_program(_zant_py27_on_path python2.7 NO_CACHE)
  if(_zant_py27_on_path)
    list(APPEND _zant_py_candidates "${_zant_py27_on_path}")
  endif()
  execute_process(COMMAND pyenv root OUTPUT_VARIABLE _zant_pyenv_root
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _zant_rc ERROR_QUIET)
  if(NOT _zant_rc EQUAL 0 OR _zant_pyenv_root STREQUAL "")
    # pyenv's own default: PYENV_ROOT, else ~/.pyenv.
    if(DEFINED ENV{PYENV_ROOT} AND NOT "$ENV{PYENV_ROOT}" STREQUAL "")
      set(_zant_pyenv_root "$ENV{PYENV_ROOT}")
    else()
      set(_zant_pyenv_root "$ENV{HOME}/.pyenv")
    endif()
  endif()
  file(GLOB _zant_pyenv_versions "${_zant_pyenv_root}/versions/2.7.*")
  # Newest first: natural order compares 2.7.9 below 2.7.18.
  list(SORT _zant_pyenv_versions COMPARE NATURAL ORDER DESCENDING)
  foreach(dir IN LISTS _zant_pyenv_versions)
    list(APPEND _zant_py_candidates "${dir}/bin/python2.7")
  endforeach()
  foreach(candidate IN LISTS _zant_py_candidates)
    _zant_python_version("${candidate}" version)
    if(version STREQUAL "2.7")
      set(Python_EXECUTABLE "${candidate}")
      break()
    endif()
  endforeach()
  if(NOT Python_EXECUTABLE)
    _zant_python_version(/usr/bin/python3 version)
    if(version)
      set(Python_EXECUTABLE /usr/bin/python3)
    endif()
  endif()
endif()

set(_zant_python_components Interpreter Development.Module)
if(ZANT_BUILD_TESTS OR ZANT_BUILD_BENCHMARKS OR ZANT_FUZZ)
  list(APPEND _zant_python_components Development.Embed)
endif()
find_package(Python COMPONENTS ${_zant_python_components})
if(NOT Python_FOUND OR NOT (Python_VERSION_MAJOR EQUAL 2 AND Python_VERSION_MINOR EQUAL 7 OR
                           Python_VERSION VERSION_GREATER_EQUAL 3.8))
  message(FATAL_ERROR
    "No usable Python found (${Python_EXECUTABLE}, version ${Python_VERSION}): the build needs "
    "Python 2.7 or 3.8 and later, with its headers and its shared library libpython. Install "
    "the system's Python 3 with them (Debian: apt-get install python3-dev), or name another "
    "interpreter with -DZANT_PYTHON=/path/to/python or the environment variable ZANT_PYTHON.")
endif()
message(STATUS "Python ${Python_VERSION}: ${Python_EXECUTABLE}")
