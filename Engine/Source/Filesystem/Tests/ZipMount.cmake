fws_test(FilesystemZipTests
  LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZipMountTests.cpp
  DEPS EngineFilesystem ToolZipWriter
  SANITIZE address)
