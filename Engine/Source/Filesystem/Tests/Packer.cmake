fws_test(FilesystemPackerTests
  LABELS files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PackerTests.cpp
  DEPS EngineFilesystem)
if(TARGET FilesystemPackerTests)
  add_dependencies(FilesystemPackerTests ToolZipPacker)
  target_compile_definitions(FilesystemPackerTests PRIVATE FWS_ZIP_PACKER="$<TARGET_FILE:ToolZipPacker>")
endif()
