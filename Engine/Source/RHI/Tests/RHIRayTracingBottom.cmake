fws_test(RHIRayTracingBottomTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIRayTracingBottomTests.cpp
  DEPS RHIRayTracingFakes EngineRHI EngineApplication
  SANITIZE address)
