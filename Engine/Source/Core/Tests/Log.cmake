fws_test(CoreLogTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTests.cpp
  DEPS EngineCore
  SANITIZE address)
fws_test_decimal_comma(CoreLogTests)
