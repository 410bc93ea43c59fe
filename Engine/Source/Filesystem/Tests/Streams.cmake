fws_test(FilesystemStreamTests
  LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamTests.cpp
  DEPS EngineFilesystem
  SANITIZE address)
