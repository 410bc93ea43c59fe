fws_test(RHIResourcesQueryTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesQueryTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
