# libFuzzer targets of the layer's readers of shader-side data (built in FWS_FUZZ trees only,
# see scripts/fuzz.sh): root-signature blobs and the SPIR-V edits made to effect bytecode.
fws_fuzz(RootSignature
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RootSignatureFuzz.cpp
  DEPS PlatformD3D12 EngineCore
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/RootSignatureFuzzSeeds.cpp
  SEED_DEPS PlatformD3D12 EngineCore)
fws_fuzz(SpirvRewrite
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpirvRewriteFuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/D3D12SpirvRewrite.cpp
  DEPS EngineCore
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SpirvRewriteFuzzSeeds.cpp
  SEED_DEPS PlatformShaderCompiler EngineCore)
