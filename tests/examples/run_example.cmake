# Runs one example: `telvor --batch FILES...` in the examples folder with
# nothing on standard input, and compares what it prints (standard output
# and standard error merged in order) with EXPECTED. The exit code must be 0.
# With SCRATCH, the example runs in that folder, made empty first, with the
# files named in COPY copied from the examples folder: examples that write
# files leave the source tree as it was.
string(REPLACE "," ";" files "${FILES}")
if(SCRATCH)
  file(REMOVE_RECURSE ${SCRATCH})
  file(MAKE_DIRECTORY ${SCRATCH})
  string(REPLACE "," ";" copies "${COPY}")
  foreach(f ${copies})
    file(COPY ${WORKDIR}/${f} DESTINATION ${SCRATCH})
  endforeach()
  set(WORKDIR ${SCRATCH})
endif()
execute_process(COMMAND ${TELVOR} --batch ${files}
                INPUT_FILE /dev/null
                OUTPUT_VARIABLE printed
                ERROR_VARIABLE printed
                RESULT_VARIABLE code
                WORKING_DIRECTORY ${WORKDIR})
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected OR NOT code EQUAL 0)
  file(WRITE ${ACTUAL} "${printed}")
  message(FATAL_ERROR "The example differs or failed (exit code ${code}); what it printed is in ${ACTUAL}\n"
                      "--- expected\n${expected}--- printed\n${printed}")
endif()
