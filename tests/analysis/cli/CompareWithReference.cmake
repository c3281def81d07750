# cmake -P script: with DATA, the report of CLI (random effects on) must equal the reference
# script's report line for line; with TABLE, the committed probability table must equal the
# reference script's fresh output.
if(DEFINED TABLE)
    execute_process(COMMAND ${PYTHON} ${REFERENCE} --probability-table
        RESULT_VARIABLE status OUTPUT_VARIABLE expected)
    file(READ ${TABLE} actual)
    if(NOT status EQUAL 0 OR NOT actual STREQUAL expected)
        message(FATAL_ERROR "${TABLE} is not the reference's output (status ${status}):\n${expected}")
    endif()
    return()
endif()
execute_process(COMMAND ${CLI} analyze ${DATA} --random-effects
    RESULT_VARIABLE cli_status OUTPUT_VARIABLE actual)
execute_process(COMMAND ${PYTHON} ${REFERENCE} ${DATA} --random-effects
    RESULT_VARIABLE reference_status OUTPUT_VARIABLE expected)
if(NOT cli_status EQUAL 0 OR NOT reference_status EQUAL 0)
    message(FATAL_ERROR "exit codes: cli ${cli_status}, reference ${reference_status}")
endif()
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "report differs from the reference\n--- reference\n${expected}--- cli\n${actual}")
endif()
