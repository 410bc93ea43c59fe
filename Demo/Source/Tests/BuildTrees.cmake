# What a user meets in the build trees, checked in the plain tree (none needs a display):
#   ScriptTestTrees           scripts/test.sh keeps the settings of a tree it finds and makes its
#                             own in unity batches (TestScriptTrees.sh)
#   ScriptDebian13Tree        scripts/test-debian13.sh makes its tree in a fresh checkout
#                             (Debian13TreeScript.sh; skipped without root and on Debian 13)
#   BuildTreeCompileCommands  compile_commands.json has an entry for every source, in a unity
#                             tree too (CompileCommands.py)
#   BuildTreeWithoutTests     a tree without tests configures without GoogleTest
#                             (BuildWithoutTests.sh)
#   TestLabelDisplay          the tests labelled "display" are those skipped without one
#                             (DisplayLabels.sh)
# The two that run scripts or cmake for tens of seconds carry a COST (about their seconds), so
# that a fresh tree starts them among the first rather than last.
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME ScriptTestTrees
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TestScriptTrees.sh ${CMAKE_BINARY_DIR}/Testing/ScriptTestTrees)
  set_tests_properties(ScriptTestTrees PROPERTIES LABELS app TIMEOUT 300 COST 20)
  add_test(NAME ScriptDebian13Tree
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Debian13TreeScript.sh ${CMAKE_BINARY_DIR}/Testing/ScriptDebian13Tree)
  set_tests_properties(ScriptDebian13Tree PROPERTIES LABELS app TIMEOUT 300 SKIP_RETURN_CODE 77)
  find_program(FWS_TEST_PYTHON3 python3 REQUIRED)
  add_test(NAME BuildTreeCompileCommands
    COMMAND ${FWS_TEST_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/Tests/CompileCommands.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(BuildTreeCompileCommands PROPERTIES LABELS files TIMEOUT 300)
  add_test(NAME BuildTreeWithoutTests
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/BuildWithoutTests.sh ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/Testing/BuildTreeWithoutTests ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
  set_tests_properties(BuildTreeWithoutTests PROPERTIES LABELS files TIMEOUT 300 COST 30)
  add_test(NAME TestLabelDisplay
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DisplayLabels.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_BINARY_DIR}/Testing/TestLabelDisplay)
  set_tests_properties(TestLabelDisplay PROPERTIES LABELS app TIMEOUT 600)
  fws_test_tmpdir(ScriptTestTrees ScriptDebian13Tree BuildTreeCompileCommands BuildTreeWithoutTests TestLabelDisplay)
endif()
