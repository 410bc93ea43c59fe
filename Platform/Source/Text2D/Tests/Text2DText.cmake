# Not in the ASan tree: fontconfig keeps its configuration allocated for the life of the
# process, which LeakSanitizer reports.
fws_test(PlatformText2DTextTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Text2DTextTests.cpp
  DEPS PlatformText2D)
