fws_test(RHIRayShadersTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIRayShadersTests.cpp
  DEPS RHIRayTracingFakes EngineRHI EngineApplication PlatformShaderCompiler
  SANITIZE address)
