fws_test(RHIShaderTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIShaderTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
