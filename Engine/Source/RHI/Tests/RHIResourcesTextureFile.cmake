fws_test(RHIResourcesTextureFileTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesTextureFileTests.cpp
  DEPS EngineRHI EngineApplication
  SANITIZE address)
