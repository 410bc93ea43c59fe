fws_test(FilesystemEmbeddedArchiveTests
  LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EmbeddedArchiveTests.cpp
  DEPS EngineFilesystem DataArchive
  SANITIZE address)
if(TARGET FilesystemEmbeddedArchiveTests)
  target_compile_definitions(FilesystemEmbeddedArchiveTests PRIVATE FWS_DATA_SOURCE_DIR="${CMAKE_SOURCE_DIR}/Data")
endif()
