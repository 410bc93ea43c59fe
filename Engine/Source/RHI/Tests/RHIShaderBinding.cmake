fws_test(RHIShaderBindingTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIShaderBindingTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
