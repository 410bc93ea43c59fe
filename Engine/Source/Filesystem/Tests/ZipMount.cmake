# The independent writers are Debian's zip and python3 (scripts/setup.sh installs both).
find_program(FWS_ZIP_PROGRAM zip REQUIRED)
find_program(FWS_PYTHON3_PROGRAM python3 HINTS /usr/bin REQUIRED)

fws_test(FilesystemZipTests
  LABELS files
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ZipMountTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZipIndependentWriterTests.cpp
  DEPS EngineFilesystem ToolZipWriter
  SANITIZE address)
if(TARGET FilesystemZipTests)
  target_compile_definitions(FilesystemZipTests PRIVATE
    FWS_ZIP_PROGRAM="'${FWS_ZIP_PROGRAM}'" FWS_PYTHON3="'${FWS_PYTHON3_PROGRAM}'")
endif()
