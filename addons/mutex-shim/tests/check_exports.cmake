# Fails unless OBJECT defines exactly mutex_cleanup, mutex_init, mutex_lock and mutex_unlock.
execute_process(COMMAND ${NM} --defined-only --extern-only --format=just-symbols ${OBJECT}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
set(expected mutex_cleanup mutex_init mutex_lock mutex_unlock)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "${OBJECT} defines [${symbols}], expected [${expected}]")
endif()
