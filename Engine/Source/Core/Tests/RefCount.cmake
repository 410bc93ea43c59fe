fws_test(CoreRefCountTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefCountTests.cpp
  DEPS EngineCore
  SANITIZE address thread)
