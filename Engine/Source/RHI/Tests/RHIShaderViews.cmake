fws_test(RHIShaderViewsTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIShaderViewsTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
