# What a user meets in the scripts on an unusual machine or tree (none needs a display):
#   ScriptSetupWithoutRoot   setup.sh for a user who is not root, with and without sudo
#                            (SetupWithoutRoot.sh)
if(NOT FWS_SANITIZE AND NOT FWS_FUZZ)
  add_test(NAME ScriptSetupWithoutRoot
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SetupWithoutRoot.sh ${CMAKE_BINARY_DIR}/Testing/ScriptSetupWithoutRoot)
  set_tests_properties(ScriptSetupWithoutRoot PROPERTIES LABELS app TIMEOUT 120)
  fws_test_tmpdir(ScriptSetupWithoutRoot)
endif()
