# The demo as a user without a display starts it, stopped once it plays: scripts/demo.sh
# (DemoScriptCtrlC.sh), ended by Ctrl+C. It starts its own Xvfb, as the user's would, and takes
# the start-up and a few seconds of the composition.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME DemoScriptCtrlC
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoScriptCtrlC.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoScriptCtrlC)
  set_tests_properties(DemoScriptCtrlC PROPERTIES LABELS demo TIMEOUT 300 COST ${FWS_LONG_TEST_COST})
endif()
