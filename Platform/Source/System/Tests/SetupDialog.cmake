# Drives real dialogs with xdotool: one ctest test for the whole suite, which never runs
# beside the other tests that show the setup dialog in the middle of the same screen or
# take the keyboard focus.
if(NOT FWS_SANITIZE)
  add_executable(PlatformSetupDialogTests ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SetupDialogTests.cpp)
  target_include_directories(PlatformSetupDialogTests PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(PlatformSetupDialogTests PRIVATE PlatformSystem GTest::gtest GTest::gtest_main)
  set_target_properties(PlatformSetupDialogTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  fws_link_needs_display(PlatformSetupDialogTests)
  fws_test_decimal_comma(PlatformSetupDialogTests)
  add_test(NAME PlatformSetupDialogTests COMMAND PlatformSetupDialogTests)
  set_tests_properties(PlatformSetupDialogTests PROPERTIES
    LABELS "app;display" TIMEOUT 120 RESOURCE_LOCK fws_keyboard_focus SKIP_REGULAR_EXPRESSION "needs an X display: ")
  fws_test_tmpdir(PlatformSetupDialogTests)
endif()
