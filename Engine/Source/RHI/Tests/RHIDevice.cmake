fws_test(RHIDeviceTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIDeviceTests.cpp
  DEPS EngineRHI EngineApplication
  SANITIZE address thread)
