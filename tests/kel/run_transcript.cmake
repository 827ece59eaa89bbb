# Runs one transcript: feeds INPUT to `telvor --batch` and compares what it
# prints (standard output and standard error merged in order) with EXPECTED.
execute_process(COMMAND ${TELVOR} --batch
                INPUT_FILE ${INPUT}
                OUTPUT_VARIABLE printed
                ERROR_VARIABLE printed
                RESULT_VARIABLE code
                WORKING_DIRECTORY ${WORKDIR})
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  get_filename_component(name ${INPUT} NAME_WE)
  file(WRITE ${WORKDIR}/${name}.actual "${printed}")
  message(FATAL_ERROR "Transcript ${name} differs (exit code ${code}); what it printed is in ${WORKDIR}/${name}.actual\n"
                      "--- expected\n${expected}--- printed\n${printed}")
endif()
