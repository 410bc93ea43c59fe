fws_test(RHIDrawTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIDrawTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
