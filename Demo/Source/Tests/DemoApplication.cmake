fws_test(DemoApplicationTests LABELS app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoApplicationTests.cpp
  DEPS DemoLauncher)
