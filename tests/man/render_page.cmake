# cmake -DGROFF=... -DPAGE=... -P render_page.cmake: fails when groff warns
# about anything in PAGE, or cannot render it.
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "${PAGE} is missing: build the project first")
endif()
execute_process(COMMAND ${GROFF} -k -ww -man -Tutf8 -z ${PAGE}
  RESULT_VARIABLE result ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (exit ${result}):\n${warnings}")
endif()
