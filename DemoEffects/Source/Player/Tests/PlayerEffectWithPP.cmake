# Effects with post-processing: animated settings, records and preset files; no device needed
# (also under ASan/UBSan).
fws_test(DemoPlayerEffectWithPPTests
  LABELS postprocess
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectWithPPTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
