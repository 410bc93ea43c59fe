fws_test(MaterialEffectsTests
  LABELS mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaterialEffectsTests.cpp
  DEPS EngineSceneManager EngineEffectSystem EngineRHI EngineFilesystem EngineApplication DataArchive)
