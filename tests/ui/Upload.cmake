# The upload against real servers on 127.0.0.1 (Python's http.server with Werkzeug's multipart
# parser, scripted and hostile servers, tinyproxy as the system proxy): tests/ui/upload_peer.py
# starts and stops them and runs upload_probe.exe under Wine for each case. The "system" cases
# change the Wine prefix's proxy setting and web-address handler for a moment, so they run alone.
if(WIN32)
    add_executable(upload_probe ${CMAKE_CURRENT_LIST_DIR}/probe/UploadProbe.cpp)
    QvLinkProduct(upload_probe)
    set(qv_peer /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/upload_peer.py
        --probe $<TARGET_FILE:upload_probe> --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run
        --work ${CMAKE_BINARY_DIR}/upload-peer)
    add_test(NAME ui_upload_peer COMMAND ${qv_peer} --group servers)
    add_test(NAME ui_upload_peer_system COMMAND ${qv_peer} --group system)
    set_tests_properties(ui_upload_peer ui_upload_peer_system PROPERTIES TIMEOUT 300)
    set_tests_properties(ui_upload_peer_system PROPERTIES RUN_SERIAL TRUE)
endif()
