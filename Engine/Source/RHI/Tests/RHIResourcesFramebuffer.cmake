fws_test(RHIResourcesFramebufferTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesFramebufferTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
