fws_test(RHIRayTracingStateObjectTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIRayTracingStateObjectTests.cpp
  DEPS RHIRayTracingFakes EngineRHI EngineApplication
  SANITIZE address)
