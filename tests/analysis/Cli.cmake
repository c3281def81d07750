# quorvane-cli end to end: each case runs the built tool (under Wine in the Windows build) and
# compares exit code, standard output and standard error with tests/analysis/golden/cli/.
# QV_UPDATE_GOLDEN=1 ctest -R analysis_cli rewrites the golden files.
set(QV_CLI_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/cli/RunCli.cmake)
set(QV_CLI_GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden/cli)
if(WIN32)
    set(QV_CLI_RUNNER ${CMAKE_SOURCE_DIR}/scripts/wine-run)
    set(QV_CLI_PREFIX "Z:")
else()
    set(QV_CLI_RUNNER "")
    set(QV_CLI_PREFIX "")
endif()

# QvAddCliTest(name exit-code stdout-golden stderr-golden arg...); "-" for no golden file
# (empty output expected).
function(QvAddCliTest name exit stdout stderr)
    string(JOIN "|" arguments ${ARGN})
    set(definitions -DRUNNER=${QV_CLI_RUNNER} -DCLI=$<TARGET_FILE:quorvane-cli>
        "-DARGS=${arguments}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSRC_PREFIX=${QV_CLI_PREFIX}
        -DEXIT=${exit})
    if(NOT stdout STREQUAL "-")
        list(APPEND definitions -DSTDOUT_GOLDEN=${QV_CLI_GOLDEN}/${stdout})
    endif()
    if(NOT stderr STREQUAL "-")
        list(APPEND definitions -DSTDERR_GOLDEN=${QV_CLI_GOLDEN}/${stderr})
    endif()
    add_test(NAME analysis_cli_${name} COMMAND ${CMAKE_COMMAND} ${definitions} -P ${QV_CLI_SCRIPT})
    set_tests_properties(analysis_cli_${name} PROPERTIES TIMEOUT 60)
endfunction()

set(data @SRC@/tests/analysis/data)
QvAddCliTest(eight_random_effects 0 eight-random.out - analyze @SRC@/examples/eight-studies.txt --random-effects)
QvAddCliTest(eight_comma 0 eight-comma.out - analyze --decimal-separator , @SRC@/examples/eight-studies.txt)
QvAddCliTest(eight_separator_joined 0 eight-comma.out - analyze @SRC@/examples/eight-studies.txt --decimal-separator=,)
QvAddCliTest(not_settling 0 not-settling.out - analyze ${data}/not-settling.txt --random-effects)
QvAddCliTest(comma_token 1 - comma-token.err analyze ${data}/comma-token.txt)
QvAddCliTest(trailing_empty_line 1 - zero-variance.err analyze ${data}/trailing-empty-line.txt)
QvAddCliTest(negative_variance 1 - negative-variance.err analyze ${data}/negative-variance.txt)
QvAddCliTest(header_only 1 - no-studies.err analyze ${data}/header-only.txt --random-effects)
QvAddCliTest(missing_file 1 - missing-file.err analyze ${data}/no-such-file.txt)
QvAddCliTest(overflow_keeps_lines 1 overflow.out overflow.err analyze ${data}/overflow.txt)
QvAddCliTest(no_arguments 2 - no-arguments.err)
QvAddCliTest(unknown_option 2 - unknown-option.err analyze @SRC@/examples/eight-studies.txt --fast)
QvAddCliTest(bad_separator 2 - bad-separator.err analyze @SRC@/examples/eight-studies.txt --decimal-separator 12)
QvAddCliTest(two_files 2 - two-files.err analyze a.txt b.txt)
QvAddCliTest(help 0 help.out - --help)
# A number of more than 64 characters is refused whole, never read as two numbers.
QvAddCliTest(long_number 1 - long-number.err analyze ${data}/long-number.txt)
# A separator that a number could contain would make the report read back wrong.
QvAddCliTest(separator_e 2 - bad-separator.err analyze @SRC@/examples/eight-studies.txt --decimal-separator e)
QvAddCliTest(separator_capital_e 2 - bad-separator.err analyze @SRC@/examples/eight-studies.txt --decimal-separator=E)
QvAddCliTest(separator_non_ascii 2 - bad-separator.err analyze @SRC@/examples/eight-studies.txt --decimal-separator é)
QvAddCliTest(folder 1 - folder.err analyze ${data})
# A name outside every 8-bit code page is opened and printed as it is (UTF-8).
QvAddCliTest(unicode_name 0 unicode-name.out - analyze "${data}/研究 Ωmega.txt")
QvAddCliTest(missing_variance 1 - missing-variance.err analyze ${data}/missing-variance.txt)
QvAddCliTest(diagnostics_counted 0 betacf.out betacf.err analyze ${data}/betacf-pauses.txt --random-effects)

# The version printed is the project's version.
add_test(NAME analysis_cli_version COMMAND ${CMAKE_COMMAND} -DRUNNER=${QV_CLI_RUNNER}
    -DCLI=$<TARGET_FILE:quorvane-cli> -DARGS=--version -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DSRC_PREFIX=${QV_CLI_PREFIX} -DEXIT=0 "-DSTDOUT_TEXT=quorvane-cli ${PROJECT_VERSION}\n"
    -P ${QV_CLI_SCRIPT})
