# Native build only: the reports of quorvane-cli against tests/analysis/reference_report.py, an
# independent implementation in exact rational arithmetic (every extended-precision step
# rounded to 64 bits, every stored value to a double, the added-study loops done one by one),
# and the probability golden table against a fresh run of the same script.
if(NOT WIN32)
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_Interpreter_FOUND)
        set(reference ${CMAKE_CURRENT_LIST_DIR}/reference_report.py)
        # A few seconds each (twenty-heterogeneous, whose added studies are added one by one
        # in every iteration, about fifteen); the other golden sets agree as well but are
        # left out to keep the test run short.
        foreach(file examples/eight-studies.txt examples/three-identical.txt
                tests/analysis/data/plus-minus.txt tests/analysis/data/one-study.txt
                tests/analysis/data/homogeneous.txt tests/analysis/data/q-equals-df.txt
                tests/analysis/data/collapse.txt tests/analysis/data/not-significant.txt
                tests/analysis/data/twenty-heterogeneous.txt)
            get_filename_component(stem ${file} NAME_WE)
            add_test(NAME analysis_reference_${stem}
                COMMAND ${CMAKE_COMMAND} -DPYTHON=${Python3_EXECUTABLE} -DREFERENCE=${reference}
                    -DCLI=$<TARGET_FILE:quorvane-cli> -DDATA=${CMAKE_SOURCE_DIR}/${file}
                    -P ${CMAKE_CURRENT_LIST_DIR}/cli/CompareWithReference.cmake)
            set_tests_properties(analysis_reference_${stem} PROPERTIES TIMEOUT 300)
        endforeach()
        add_test(NAME analysis_reference_probability_table
            COMMAND ${CMAKE_COMMAND} -DPYTHON=${Python3_EXECUTABLE} -DREFERENCE=${reference}
                -DTABLE=${CMAKE_CURRENT_LIST_DIR}/golden/probability-values.txt
                -P ${CMAKE_CURRENT_LIST_DIR}/cli/CompareWithReference.cmake)
    endif()
endif()
