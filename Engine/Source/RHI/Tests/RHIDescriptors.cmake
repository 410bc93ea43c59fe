fws_test(RHIDescriptorsTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIDescriptorsTests.cpp
  DEPS EngineRHI EngineApplication
  SANITIZE thread)
