# Compiles one include with a target's include folders and nothing else.
#   -DCOMPILER= -DSTANDARD=   the C++ compiler and standard of the build
#   -DINCLUDES=a|b|...        the target's include folders
#   -DHEADER=                 the path included
#   -DEXPECT=seen|unseen      whether the include must build or be a missing file
#   -DPROBE=                  the translation unit to write
file(WRITE "${PROBE}" "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags)
foreach(folder IN LISTS includes)
  list(APPEND flags "-I${folder}")
endforeach()
execute_process(
  COMMAND "${COMPILER}" "-std=c++${STANDARD}" -fsyntax-only ${flags} "${PROBE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

string(FIND "${output}" "${HEADER}: No such file or directory" gcc_missing)   # GCC
string(FIND "${output}" "'${HEADER}' file not found" clang_missing)           # Clang
if(EXPECT STREQUAL "seen")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" does not build with ${INCLUDES}:\n${output}")
  endif()
elseif(status EQUAL 0)
  message(FATAL_ERROR "\"${HEADER}\" builds with ${INCLUDES}, which must not reach it")
elseif(gcc_missing EQUAL -1 AND clang_missing EQUAL -1)
  message(FATAL_ERROR "\"${HEADER}\" fails for another reason than a missing file:\n${output}")
endif()
