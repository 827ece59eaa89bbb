# Runs the C host of the engine library and compares its standard output
# with EXPECTED; the box of its failing text must be on standard error.
execute_process(COMMAND ${HOST} INPUT_FILE /dev/null OUTPUT_VARIABLE printed ERROR_VARIABLE boxes
                RESULT_VARIABLE code)
file(READ ${EXPECTED} expected)
if(NOT printed STREQUAL expected OR NOT code EQUAL 0)
  message(FATAL_ERROR "The host differs or failed (exit code ${code})\n--- expected\n${expected}--- printed\n${printed}")
endif()
if(NOT boxes MATCHES "kelcalls.dll: Error in TELVOR.\n")
  message(FATAL_ERROR "No error box on standard error:\n${boxes}")
endif()
