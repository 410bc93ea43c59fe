fws_test(ShaderArchiveTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShaderArchiveTests.cpp
  DEPS EngineFilesystem DataArchive
  SANITIZE address)
if(TARGET ShaderArchiveTests)
  target_compile_definitions(ShaderArchiveTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
