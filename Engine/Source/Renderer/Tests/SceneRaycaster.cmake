# The ray-traced scene renderer's parts. The description text and its reading on their own;
# the render-target ring and the temporal reprojection pass on our Direct3D 12 layer over the
# built data archive, read back as pixels.
fws_test(RTDescriptionTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTDescriptionTests.cpp
  DEPS EngineRenderer
  SANITIZE address)
fws_test_decimal_comma(RTDescriptionTests)
fws_fuzz(RTDescription
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTDescriptionFuzz.cpp
  DEPS EngineRenderer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/RTDescriptionFuzzSeeds.cpp
  SEED_DEPS EngineCore)
fws_test(TemporalReprojectorTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TemporalReprojectorTests.cpp
  DEPS EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
# The ray-tracing core and the ray-traced renderer against the recording stand-ins of the
# ray-tracing interfaces, on our Direct3D 12 layer over archives the tests write.
fws_test(RTCoreTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTCoreTests.cpp
  DEPS RHIRayTracingFakes EngineRenderer EngineSceneManager EngineApplication EngineThreading PlatformShaderCompiler
    ToolSystemContentLib ToolZipWriter DataArchive)
fws_test(SceneRaycasterTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneRaycasterTests.cpp
  DEPS RHIRayTracingFakes EngineRenderer EngineSceneManager EngineApplication EngineThreading PlatformShaderCompiler
    ToolSystemContentLib ToolZipWriter DataArchive)
# Its construction with one background compile refused (D3DCompile wrapped).
fws_test(SceneRaycasterSetupTests LABELS raytracer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneRaycasterSetupTests.cpp
  DEPS RHIRayTracingFakes EngineRenderer EngineSceneManager EngineApplication EngineThreading PlatformShaderCompiler
    ToolSystemContentLib ToolZipWriter DataArchive)
if(TARGET SceneRaycasterSetupTests)
  target_link_options(SceneRaycasterSetupTests PRIVATE
    -Wl,--wrap=_Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_)
endif()
