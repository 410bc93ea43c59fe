fws_test(RHIFormatsTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIFormatsTests.cpp
  DEPS EngineRHI EngineApplication)
