# The post-processing settings record: defaults, the tonemapper curve against a double-precision
# formula, and every archive version byte by byte, including refused short records.
fws_test(PostprocessingSettingsTests LABELS postprocessing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PostprocessingSettingsTests.cpp
  DEPS EngineRenderer
  SANITIZE address)
# The post-processing engine and chain on our Direct3D 12 layer, checked by the pixels of the
# targets they draw into and by the passes they ran.
fws_test(PostprocessingChainTests LABELS postprocessing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PostprocessingChainTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostprocessingPassOrderTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostprocessingImageTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostprocessingBloomCoverageTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PostprocessingNameKeyTests.cpp
  DEPS EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter DataArchive)
if(TARGET PostprocessingChainTests)
  # The name-key test counts the calls of ComputeNameKey(const char*, size_t).
  target_link_options(PostprocessingChainTests PRIVATE -Wl,--wrap=_Z14ComputeNameKeyPKcm)
endif()
# The default chain and the demo's global post-process at 1600 x 900 beside a full-screen copy
# and one full-screen pass into the same target, with the GPU time of each pass.
fws_bench(postprocessing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PostprocessingBench.cpp
  DEPS EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter GTest::gtest)
if(TARGET postprocessing_bench)
  add_dependencies(postprocessing_bench ShaderData)
  target_compile_definitions(postprocessing_bench PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
