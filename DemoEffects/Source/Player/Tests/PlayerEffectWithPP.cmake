# Effects with post-processing: animated settings, records and preset files; no device needed
# (also under ASan/UBSan).
fws_test(DemoPlayerEffectWithPPTests
  LABELS postprocessing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectWithPPTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
# The global post-process effect in player frames on our Direct3D 12 layer, read back from the
# output.
fws_test(DemoPlayerGlobalPPRenderTests
  LABELS postprocessing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerGlobalPPRenderTests.cpp
  DEPS DemoPlayer EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive)
# libFuzzer target of the preset and record readers (built in FWS_FUZZ trees only, see
# scripts/fuzz.sh).
fws_fuzz(DemoPlayerEffectWithPP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectWithPPFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectWithPPFuzzSeeds.cpp
  SEED_DEPS DemoPlayer)
