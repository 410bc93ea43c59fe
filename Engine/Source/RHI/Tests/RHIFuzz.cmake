# libFuzzer targets of the texture and state readers (built in FWS_FUZZ trees only, see
# scripts/fuzz.sh). The image and CRN decoders are self-contained and compiled in directly.
file(GLOB FWS_FUZZ_CRN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CRN*.cpp)
file(GLOB FWS_FUZZ_IMAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/RHIImage*.cpp)
fws_fuzz(ImageDecoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageDecoderFuzz.cpp ${FWS_FUZZ_IMAGE_SOURCES}
  DEPS EngineCore PNG::PNG JPEG::JPEG
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/ImageDecoderFuzzSeeds.cpp)
fws_fuzz(CRNTexture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CRNTextureFuzz.cpp ${FWS_FUZZ_CRN_SOURCES}
  DEPS EngineCore
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/CRNTextureFuzzSeeds.cpp ${CMAKE_CURRENT_LIST_DIR}/CRNTestWriter.cpp)
fws_fuzz(DDSLayout
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DDSLayoutFuzz.cpp
  DEPS EngineRHI
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/DDSLayoutFuzzSeeds.cpp
  SEED_DEPS EngineRHI)
fws_fuzz(VertexDeclaration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VertexDeclarationFuzz.cpp
  DEPS EngineRHI EngineFilesystem
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/VertexDeclarationFuzzSeeds.cpp
  SEED_DEPS EngineRHI EngineFilesystem)
fws_fuzz(TextureSampler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextureSamplerFuzz.cpp
  DEPS EngineRHI EngineFilesystem
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/TextureSamplerFuzzSeeds.cpp
  SEED_DEPS EngineRHI EngineFilesystem)
