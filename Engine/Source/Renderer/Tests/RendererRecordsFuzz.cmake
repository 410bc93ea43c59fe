# libFuzzer target of the renderer's readers of outside data: the settings records' archive
# forms and the debug font's widths (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(RendererRecords
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RendererRecordsFuzz.cpp
  DEPS EngineRenderer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/RendererRecordsFuzzSeeds.cpp
  SEED_DEPS EngineRenderer)
