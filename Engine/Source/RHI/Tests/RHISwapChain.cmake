fws_test(RHISwapChainTests LABELS rhi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHISwapChainTests.cpp
  DEPS EngineRHI EngineApplication
  SANITIZE address)
