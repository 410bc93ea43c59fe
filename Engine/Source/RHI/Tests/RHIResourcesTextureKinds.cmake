fws_test(RHIResourcesTextureKindsTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesTextureKindsTests.cpp
  DEPS EngineRHI EngineApplication)
