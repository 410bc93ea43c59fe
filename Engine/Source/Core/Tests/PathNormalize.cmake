fws_test(CorePathNormalizeTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PathNormalizeTests.cpp
  DEPS EngineCore
  SANITIZE address)
