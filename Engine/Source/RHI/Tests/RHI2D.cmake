# Not in the ASan tree: fontconfig keeps its configuration allocated for the life of the
# process, which LeakSanitizer reports.
fws_test(RHI2DTests LABELS text2d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHI2DTests.cpp
  DEPS EngineRHI EngineApplication)
