# The demo as a user without a display starts it, stopped once it plays: the README's lines
# (ReadmeHeadless.sh), ended by SIGTERM, and scripts/demo.sh (DemoScriptCtrlC.sh), ended by
# Ctrl+C. Each starts its own Xvfb, as the user's would, and takes the start-up and a few
# seconds of the composition.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME DemoReadmeHeadless
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/ReadmeHeadless.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoReadmeHeadless)
  add_test(NAME DemoScriptCtrlC
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoScriptCtrlC.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoScriptCtrlC)
  set_tests_properties(DemoReadmeHeadless DemoScriptCtrlC PROPERTIES LABELS demo TIMEOUT 300
    COST ${FWS_LONG_TEST_COST})
  fws_test_tmpdir(DemoReadmeHeadless DemoScriptCtrlC)

  # scripts/demo.sh without a display it can use plays on an X server of its own, whatever
  # answers on DISPLAY once it has looked (stand-ins for the demo and its build).
  add_test(NAME DemoScriptOwnDisplay
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoScriptOwnDisplay.sh ${CMAKE_BINARY_DIR}/Testing/DemoScriptOwnDisplay)
  set_tests_properties(DemoScriptOwnDisplay PROPERTIES LABELS app TIMEOUT 120)
  fws_test_tmpdir(DemoScriptOwnDisplay)

  # xvfb.sh's server start, slow and failed (a stand-in server in front of the real one).
  add_test(NAME XvfbStart
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/XvfbStart.sh ${CMAKE_BINARY_DIR}/Testing/XvfbStart)
  set_tests_properties(XvfbStart PROPERTIES LABELS demo TIMEOUT 120)
  fws_test_tmpdir(XvfbStart)

  # xvfb.sh's stand-in for a sound card: drained, and nothing of it left behind.
  add_test(NAME DiscardSound
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DiscardSound.sh ${CMAKE_BINARY_DIR}/Testing/DiscardSound)
  set_tests_properties(DiscardSound PROPERTIES LABELS demo TIMEOUT 60)
  fws_test_tmpdir(DiscardSound)
endif()
