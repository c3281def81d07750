# Runs quorvane-cli once and compares its exit code, standard output and standard error with
# what is expected. Called by ctest as cmake -P with:
#   RUNNER      program that runs CLI (scripts/wine-run in the Windows build) or empty
#   CLI         the quorvane-cli executable
#   ARGS        arguments separated by "|"; @SRC@ stands for the source tree as the program
#               sees it (SRC_PREFIX + SOURCE_DIR)
#   SOURCE_DIR, SRC_PREFIX ("Z:" under Wine)
#   EXIT        expected exit code
#   STDOUT_GOLDEN / STDERR_GOLDEN   golden files (optional; empty output expected otherwise)
#   STDOUT_TEXT  expected standard output given literally instead of a golden file
# In the outputs, CR LF becomes LF, "\" becomes "/" and the source tree becomes @SRC@, so one
# golden file serves both builds. QV_UPDATE_GOLDEN=1 rewrites the golden files.
string(REPLACE "|" ";" arguments "${ARGS}")
string(REPLACE "@SRC@" "${SRC_PREFIX}${SOURCE_DIR}" arguments "${arguments}")
execute_process(COMMAND ${RUNNER} ${CLI} ${arguments}
    RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)

function(Normalise text result)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\\" "/" text "${text}")
    string(REPLACE "${SRC_PREFIX}${SOURCE_DIR}" "@SRC@" text "${text}")
    set(${result} "${text}" PARENT_SCOPE)
endfunction()
Normalise("${out}" out)
Normalise("${err}" err)

set(problems "")
if(NOT exit_code STREQUAL EXIT)
    string(APPEND problems "exit code ${exit_code}, expected ${EXIT}\n")
endif()

function(Check name actual golden literal)
    if(golden AND "$ENV{QV_UPDATE_GOLDEN}" STREQUAL "1")
        file(WRITE "${golden}" "${actual}")
        return()
    endif()
    if(golden)
        file(READ "${golden}" expected)
    else()
        set(expected "${literal}")
    endif()
    if(NOT actual STREQUAL expected)
        set(problems "${problems}${name} differs from ${golden}\n--- expected\n${expected}--- actual\n${actual}---\n"
            PARENT_SCOPE)
    endif()
endfunction()
if(DEFINED STDOUT_TEXT)
    Check("standard output" "${out}" "" "${STDOUT_TEXT}")
else()
    Check("standard output" "${out}" "${STDOUT_GOLDEN}" "")
endif()
Check("standard error" "${err}" "${STDERR_GOLDEN}" "")
if(problems)
    message(FATAL_ERROR "quorvane-cli ${ARGS}\n${problems}")
endif()
