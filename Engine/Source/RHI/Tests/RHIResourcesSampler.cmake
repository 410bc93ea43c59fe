fws_test(RHIResourcesSamplerTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesSamplerTests.cpp
  DEPS EngineRHI EngineApplication
  SANITIZE address)
