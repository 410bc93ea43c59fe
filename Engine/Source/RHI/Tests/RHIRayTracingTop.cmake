fws_test(RHIRayTracingTopTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIRayTracingTopTests.cpp
  DEPS RHIRayTracingFakes EngineRHI EngineApplication PlatformShaderCompiler
  SANITIZE address)
