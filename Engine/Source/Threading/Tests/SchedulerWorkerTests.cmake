fws_test(EngineThreadingSchedulerWorkerTests LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchedulerWorkerTests.cpp
  DEPS EngineThreading
  SANITIZE thread
  TIMEOUT 120)
