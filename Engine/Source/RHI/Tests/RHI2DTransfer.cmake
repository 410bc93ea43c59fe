# Not in the ASan tree: fontconfig keeps its configuration allocated for the life of the
# process, which LeakSanitizer reports.
fws_test(RHI2DTransferTests LABELS performance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHI2DTransferTests.cpp
  DEPS EngineRHI EngineApplication)
