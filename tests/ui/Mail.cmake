# The send operation against real peers on 127.0.0.1 (aiosmtpd as the mail server, with AUTH
# LOGIN; dnsmasq and scripted DNS servers for the MX lookup; scripted hostile servers), a test
# mapi32.dll that records MAPISendMail, and the probe itself as the registered mail-link program:
# tests/ui/mail_peer.py starts and stops every server and runs mail_probe.exe under Wine.
if(WIN32)
    add_executable(mail_probe ${CMAKE_CURRENT_LIST_DIR}/probe/MailProbe.cpp)
    QvLinkProduct(mail_probe)
    QvAddSettingsResource(mail_probe ${CMAKE_CURRENT_LIST_DIR}/probe/MailProbeSettings.txt ANY_NAMES)
    add_library(test_mapi32 SHARED ${CMAKE_CURRENT_LIST_DIR}/mapi/TestMapi32.cpp
        ${CMAKE_CURRENT_LIST_DIR}/mapi/TestMapi32.def)
    set_target_properties(test_mapi32 PROPERTIES OUTPUT_NAME mapi32 PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mapi
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/mapi)
    target_link_options(test_mapi32 PRIVATE -static -static-libgcc -static-libstdc++)
    QvWarnings(test_mapi32)
    add_dependencies(mail_probe test_mapi32)
    set(qv_mail_peer /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/mail_peer.py
        --probe $<TARGET_FILE:mail_probe> --mapi $<TARGET_FILE:test_mapi32>
        --wine-run ${CMAKE_SOURCE_DIR}/scripts/wine-run --work ${CMAKE_BINARY_DIR}/mail-peer)
    add_test(NAME ui_mail_peer COMMAND ${qv_mail_peer} --group servers)
    # The mail-link cases change the prefix's mailto handler for single runs, so they run alone.
    add_test(NAME ui_mail_peer_system COMMAND ${qv_mail_peer} --group system)
    set_tests_properties(ui_mail_peer ui_mail_peer_system PROPERTIES TIMEOUT 600)
    set_tests_properties(ui_mail_peer_system PROPERTIES RUN_SERIAL TRUE)
endif()
