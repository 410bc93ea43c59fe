# A fatal error's message box at start-up on an X server of its own with core fonts (see
# FatalBox.sh): SIGTERM and SIGINT end the demo while the box is up, and a run without a user
# never shows it.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME DemoFatalBox
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/FatalBox.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoFatalBox)
  set_tests_properties(DemoFatalBox PROPERTIES LABELS app TIMEOUT 300)
  fws_test_tmpdir(DemoFatalBox)
endif()
