# Runs one transcript: feeds INPUT to `telvor --batch` and compares what it
# prints (standard output and standard error merged in order) with EXPECTED.
# Each transcript has a scratch folder of its own, NAME.d, empty at the start
# of every run, for the files it writes.
get_filename_component(name ${INPUT} NAME_WE)
file(REMOVE_RECURSE ${WORKDIR}/${name}.d)
file(MAKE_DIRECTORY ${WORKDIR}/${name}.d)
execute_process(COMMAND ${TELVOR} --batch
                INPUT_FILE ${INPUT}
                OUTPUT_VARIABLE printed
                ERROR_VARIABLE printed
                RESULT_VARIABLE code
                WORKING_DIRECTORY ${WORKDIR})
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  file(WRITE ${WORKDIR}/${name}.actual "${printed}")
  message(FATAL_ERROR "Transcript ${name} differs (exit code ${code}); what it printed is in ${WORKDIR}/${name}.actual\n"
                      "--- expected\n${expected}--- printed\n${printed}")
endif()
