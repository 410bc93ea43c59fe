fws_test(RHIShaderDeclarationTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIShaderDeclarationTests.cpp
  DEPS EngineRHI EngineFilesystem EngineApplication
  SANITIZE address)
