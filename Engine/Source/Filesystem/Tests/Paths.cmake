fws_test(FilesystemPathTests
  LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PathTests.cpp
  DEPS EngineFilesystem
  SANITIZE address)
