fws_test(ProceduralMeshTests LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProceduralMeshTests.cpp
  DEPS ToolSceneBuilderLib
  SANITIZE address)
fws_test(SceneDescriptionTests LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneDescriptionTests.cpp
  DEPS ToolSceneBuilderLib
  SANITIZE address)
if(TARGET SceneDescriptionTests)
  target_compile_definitions(SceneDescriptionTests PRIVATE FWS_SCENE_SOURCES="${CMAKE_SOURCE_DIR}/Data/Sources/Scenes")
endif()
# The demo's scenes as the built archive holds them, loaded by the scene manager.
fws_test(SceneBuilderArchiveTests LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneBuilderArchiveTests.cpp
  DEPS ToolSceneBuilderLib DataArchive)
# Scenes assembled from descriptions over the built data.
fws_test(SceneAssemblerTests LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneAssemblerTests.cpp
  DEPS ToolSceneBuilderLib DataArchive)
# The tool itself: its exit status and output.
fws_test(SceneBuilderToolTests LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneBuilderToolTests.cpp)
if(TARGET SceneBuilderToolTests)
  target_compile_definitions(SceneBuilderToolTests PRIVATE FWS_SCENE_BUILDER_EXE="$<TARGET_FILE:ToolSceneBuilder>")
  add_dependencies(SceneBuilderToolTests ToolSceneBuilder)
endif()
# Generated meshes drawn by the scene renderer (the renderer tests' fixture), read back.
fws_test(ProceduralMeshRenderTests LABELS scenefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProceduralMeshRenderTests.cpp
  DEPS ToolSceneBuilderLib EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
