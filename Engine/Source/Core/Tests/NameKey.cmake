fws_test(CoreNameKeyTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NameKeyTests.cpp
  DEPS EngineCore
  SANITIZE address)
