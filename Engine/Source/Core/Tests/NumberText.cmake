fws_test(CoreNumberTextTests
  LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NumberTextTests.cpp
  DEPS EngineCore
  SANITIZE address)
fws_test_decimal_comma(CoreNumberTextTests)
