fws_test(EngineThreadingSchedulerQueueTests LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchedulerQueueTests.cpp
  DEPS EngineThreading
  TIMEOUT 60)
