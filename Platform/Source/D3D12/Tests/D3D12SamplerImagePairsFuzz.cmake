# libFuzzer target of the SPIR-V readers that pair samplers with images and turn min/max
# samples into gathers (FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(SamplerImagePairs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SamplerImagePairsFuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/D3D12SamplerImagePairs.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/D3D12MinMaxGather.cpp ${CMAKE_CURRENT_SOURCE_DIR}/D3D12SpirvRewrite.cpp
  DEPS EngineCore
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SpirvRewriteFuzzSeeds.cpp
  SEED_DEPS PlatformShaderCompiler EngineCore)
