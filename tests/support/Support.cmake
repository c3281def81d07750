# Independent checks of the archives, deflate streams and PNG files that the support tests
# write: unzip -t, Python's zipfile and zlib, pngcheck and PIL (tests/support/check_artefacts.py)
# run once the test programs that write them have finished.
set(qv_support_groups portable)
set_tests_properties(support_tests PROPERTIES FIXTURES_SETUP support_artefacts)
if(TARGET support_win32_tests)
    list(APPEND qv_support_groups win32)
    set_tests_properties(support_win32_tests PROPERTIES FIXTURES_SETUP support_artefacts)
endif()
add_test(NAME support_artefacts_independent_check
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/check_artefacts.py
            ${CMAKE_BINARY_DIR}/support-artefacts ${qv_support_groups})
set_tests_properties(support_artefacts_independent_check PROPERTIES
    FIXTURES_REQUIRED support_artefacts TIMEOUT 120)

# The screenshot tests compare what is on the shared display: no other test program may put a
# window on it meanwhile.
if(TARGET support_win32_tests)
    set_tests_properties(support_win32_tests PROPERTIES RUN_SERIAL TRUE)
endif()
