fws_test(EngineThreadingThreadFailureTests LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadFailureTests.cpp
  DEPS EngineThreading
  TIMEOUT 60)
