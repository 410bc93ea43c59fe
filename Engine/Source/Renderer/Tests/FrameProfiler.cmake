# The frame profiler's GPU timestamps around event scopes, read back from the device.
fws_test(FrameProfilerTests LABELS performance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameProfilerTests.cpp
  DEPS EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter)
fws_test_decimal_comma(FrameProfilerTests)
