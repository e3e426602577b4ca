# Runs ZANT_MAP on INPUT with the build in BUILD_DIR, writing OUTPUT, and fails unless the
# run succeeds and OUTPUT holds exactly the bytes of EXPECTED.
file(REMOVE "${OUTPUT}")
set(ENV{ZANT_BUILD_DIR} "${BUILD_DIR}")
unset(ENV{ZANT_PYTHON})  # the launcher takes the build's own interpreter
execute_process(COMMAND "${ZANT_MAP}" "${INPUT}" --output "${OUTPUT}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zant-map failed (${status}):\n${errors}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${EXPECTED}"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}")
endif()
