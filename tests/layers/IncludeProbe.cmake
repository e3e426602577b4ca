# Compiles includes, one at a time, with a target's include folders and nothing else.
#   -DCOMPILER= -DSTANDARD=   the C++ compiler and standard of the build
#   -DINCLUDES=a|b|...        the target's include folders
#   -DHEADERS=a|b|...         the paths included, each in a translation unit of its own
#   -DEXPECT=seen|unseen      whether each include must build or be a missing file
#   -DPROBE=                  the translation unit to write
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" headers "${HEADERS}")
if(NOT headers)
  message(FATAL_ERROR "no header to probe")
endif()
set(flags)
foreach(folder IN LISTS includes)
  list(APPEND flags "-I${folder}")
endforeach()
foreach(header IN LISTS headers)
  file(WRITE "${PROBE}" "#include \"${header}\"\n")
  execute_process(
    COMMAND "${COMPILER}" "-std=c++${STANDARD}" -fsyntax-only ${flags} "${PROBE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

  string(FIND "${output}" "${header}: No such file or directory" gcc_missing)   # GCC
  string(FIND "${output}" "'${header}' file not found" clang_missing)           # Clang
  if(EXPECT STREQUAL "seen")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "\"${header}\" does not build with ${INCLUDES}:\n${output}")
    endif()
  elseif(status EQUAL 0)
    message(FATAL_ERROR "\"${header}\" builds with ${INCLUDES}, which must not reach it")
  elseif(gcc_missing EQUAL -1 AND clang_missing EQUAL -1)
    message(FATAL_ERROR "\"${header}\" fails for another reason than a missing file:\n${output}")
  endif()
endforeach()
