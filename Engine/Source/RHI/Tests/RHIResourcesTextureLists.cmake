fws_test(RHIResourcesTextureListsTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesTextureListsTests.cpp
  DEPS EngineRHI EngineApplication EngineFilesystem
  SANITIZE address)
