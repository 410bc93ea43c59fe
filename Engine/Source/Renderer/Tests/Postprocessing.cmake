# The post-processing settings record: defaults, the tonemapper curve against a double-precision
# formula, and every archive version byte by byte, including refused short records.
fws_test(PostprocessingSettingsTests LABELS postprocess
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PostprocessingSettingsTests.cpp
  DEPS EngineRenderer
  SANITIZE address)
