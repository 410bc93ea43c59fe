fws_test(CoreMemoryTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MemoryTests.cpp
  DEPS EngineCore
  SANITIZE address)
