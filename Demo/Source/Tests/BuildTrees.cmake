# What a user meets in the build trees, checked in the plain tree (none needs a display):
#   ScriptTestTrees           scripts/test.sh keeps the settings of a tree it finds and makes its
#                             own in unity batches (TestScriptTrees.sh)
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME ScriptTestTrees
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/TestScriptTrees.sh ${CMAKE_BINARY_DIR}/Testing/ScriptTestTrees)
  set_tests_properties(ScriptTestTrees PROPERTIES LABELS app TIMEOUT 300)
endif()
