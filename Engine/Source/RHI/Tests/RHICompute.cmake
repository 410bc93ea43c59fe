fws_test(RHIComputeTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIComputeTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler)
