# What a user meets in the scripts on an unusual machine or tree (none needs a display of the
# machine's):
#   ScriptSetupWithoutRoot   setup.sh for a user who is not root, with and without sudo
#                            (SetupWithoutRoot.sh)
#   ScriptDemoReadOnlyTree   demo.sh in a tree its user cannot write (DemoReadOnlyTree.sh;
#                            skipped where the user nobody cannot reach the test's folder)
#   DemoScriptScreenshots    two demo.sh runs at once in one tree keep their screenshots apart
#                            (DemoScriptScreenshots.sh: the demo's start-up and a few seconds)
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME ScriptSetupWithoutRoot
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SetupWithoutRoot.sh ${CMAKE_BINARY_DIR}/Testing/ScriptSetupWithoutRoot)
  add_test(NAME ScriptDemoReadOnlyTree
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoReadOnlyTree.sh ${CMAKE_BINARY_DIR}/Testing/ScriptDemoReadOnlyTree)
  set_tests_properties(ScriptSetupWithoutRoot ScriptDemoReadOnlyTree PROPERTIES LABELS app TIMEOUT 120)
  set_tests_properties(ScriptDemoReadOnlyTree PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME DemoScriptScreenshots
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoScriptScreenshots.sh $<TARGET_FILE:fernwaystone>
      ${CMAKE_BINARY_DIR}/Testing/DemoScriptScreenshots)
  set_tests_properties(DemoScriptScreenshots PROPERTIES LABELS demo TIMEOUT 400 COST ${FWS_LONG_TEST_COST})
  fws_test_tmpdir(ScriptSetupWithoutRoot ScriptDemoReadOnlyTree DemoScriptScreenshots)
endif()
