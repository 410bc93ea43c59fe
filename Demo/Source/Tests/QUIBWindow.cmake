# Real windows, which take the keyboard focus as they open: they never run beside the tests
# that type into windows (the setup dialog and end-to-end tests).
if(NOT FWS_SANITIZE)
  pkg_check_modules(FWS_WINDOW_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(QUIBWindowTests ${CMAKE_CURRENT_SOURCE_DIR}/Tests/QUIBWindowTests.cpp)
  target_include_directories(QUIBWindowTests PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(QUIBWindowTests PRIVATE DemoLauncher PkgConfig::FWS_WINDOW_TEST_X11 GTest::gtest GTest::gtest_main)
  set_target_properties(QUIBWindowTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  fws_link_needs_display(QUIBWindowTests)
  fws_add_test_shards(QUIBWindowTests LABEL app TIMEOUT 120 DISPLAY)
endif()
