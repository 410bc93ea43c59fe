fws_test(CoreMathTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MathRoutinesTests.cpp ${CMAKE_CURRENT_LIST_DIR}/MathEngineTests.cpp
  DEPS EngineCore)
