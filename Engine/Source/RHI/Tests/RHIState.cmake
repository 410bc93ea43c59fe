fws_test(RHIStateTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIStateTests.cpp
  DEPS EngineRHI EngineApplication)
