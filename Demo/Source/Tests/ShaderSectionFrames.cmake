# What a frame of the demo's shader sections draws (effects and composites), played from the
# built data archive.
fws_test(ShaderSectionFramesTests LABELS performance
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/ShaderSectionFramesTests.cpp
  DEPS DemoPlayer EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
