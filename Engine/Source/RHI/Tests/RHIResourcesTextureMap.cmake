fws_test(RHIResourcesTextureMapTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesTextureMapTests.cpp
  DEPS EngineRHI EngineApplication)
