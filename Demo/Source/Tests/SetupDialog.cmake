fws_test(DemoSetupDialogTests LABELS app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/SetupDialogTests.cpp
  DEPS DemoLauncher)
