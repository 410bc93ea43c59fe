# libFuzzer targets of the shader containers (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
# Both readers are self-contained and compiled in directly.
fws_fuzz(ShaderContainer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShaderContainerFuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ShaderContainer.cpp
  DEPS EngineCore PkgConfig::DIRECTX_HEADERS
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ShaderContainerFuzzSeeds.cpp
  SEED_DEPS PlatformShaderCompiler)
fws_fuzz(DxcContainer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DxcContainerFuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/DxcContainer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ShaderContainer.cpp
  DEPS EngineCore PkgConfig::DIRECTX_HEADERS
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ShaderContainerFuzzSeeds.cpp
  SEED_DEPS PlatformShaderCompiler
  SEED_ARGS library)
