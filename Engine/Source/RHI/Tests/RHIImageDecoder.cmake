fws_test(RHIImageDecoderTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIImageDecoderTests.cpp
  DEPS EngineRHI
  SANITIZE address)
