fws_test(RHIResourcesTextureMountTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesTextureMountTests.cpp
  DEPS EngineRHI EngineApplication EngineFilesystem
  SANITIZE address)
