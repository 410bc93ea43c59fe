# libFuzzer targets of the archive readers (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(ZipArchive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZipArchiveFuzz.cpp
  DEPS EngineFilesystem
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ZipArchiveFuzzSeeds.cpp
  SEED_DEPS EngineCore ToolZipWriter)
fws_fuzz(ArchiveRead
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArchiveReadFuzz.cpp
  DEPS EngineFilesystem
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ArchiveReadFuzzSeeds.cpp
  SEED_DEPS EngineFilesystem)
