fws_test(RHIRayTracingDeviceTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIRayTracingDeviceTests.cpp
  DEPS RHIRayTracingFakes EngineRHI EngineApplication
  SANITIZE address)
