fws_test(CoreLogTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTests.cpp
  DEPS EngineCore
  SANITIZE address)
