# Checks how the bridge's binaries are linked (run with cmake -P):
#   NO_LIBPYTHON         binaries that must not depend on libpython (the interpreter or the
#                        embedding program provides the Python symbols)
#   WITH_PYTHON_SYMBOLS  binaries that must leave Python symbols to be resolved at run time
#   NO_PYTHON_SYMBOLS    binaries that must not use Python at all
#   NEEDS                pairs "binary=library" of dependencies that must be recorded
# OBJDUMP and NM name the tools. Lists are separated by "|".

foreach(list NO_LIBPYTHON WITH_PYTHON_SYMBOLS NO_PYTHON_SYMBOLS NEEDS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

function(read_dynamic binary out_needed out_undefined)
  execute_process(COMMAND "${OBJDUMP}" -p "${binary}"
                  OUTPUT_VARIABLE headers RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed: ${err}")
  endif()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
  execute_process(COMMAND "${NM}" -D --undefined-only "${binary}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${binary} failed: ${err}")
  endif()
  string(REGEX MATCHALL "U (_?Py[A-Za-z_0-9]+)" python_symbols "${symbols}")
  set(${out_needed} "${needed}" PARENT_SCOPE)
  set(${out_undefined} "${python_symbols}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(binary IN LISTS NO_LIBPYTHON)
  read_dynamic("${binary}" needed undefined)
  if(needed MATCHES "libpython")
    string(APPEND failures "${binary} depends on libpython: ${needed}\n")
  endif()
endforeach()
foreach(binary IN LISTS WITH_PYTHON_SYMBOLS)
  read_dynamic("${binary}" needed undefined)
  if(undefined STREQUAL "")
    string(APPEND failures "${binary} uses no Python symbol\n")
  endif()
endforeach()
foreach(binary IN LISTS NO_PYTHON_SYMBOLS)
  read_dynamic("${binary}" needed undefined)
  if(NOT undefined STREQUAL "")
    string(APPEND failures "${binary} uses Python: ${undefined}\n")
  endif()
endforeach()
foreach(pair IN LISTS NEEDS)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${pair}")
  set(binary "${CMAKE_MATCH_1}")
  set(library "${CMAKE_MATCH_2}")
  read_dynamic("${binary}" needed undefined)
  if(NOT needed MATCHES "NEEDED +${library}")
    string(APPEND failures "${binary} does not depend on ${library}: ${needed}\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
