# Runs the generator on a definition it must refuse: a non-zero exit, no header, and the expected reason.
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${PYTHON}" "${GENERATOR}" "${OUTPUT}" "${YAML}"
  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the generator accepted ${YAML}")
endif()
if(EXISTS "${OUTPUT}")
  message(FATAL_ERROR "the generator wrote a header for ${YAML}")
endif()
if(NOT error MATCHES "${EXPECTED}")
  message(FATAL_ERROR "reason '${error}' does not match '${EXPECTED}'")
endif()
