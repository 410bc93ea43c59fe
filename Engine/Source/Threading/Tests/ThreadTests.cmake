fws_test(EngineThreadingThreadTests LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadTests.cpp
  DEPS EngineThreading
  SANITIZE thread
  TIMEOUT 60)
