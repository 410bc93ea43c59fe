#pragma once

#include "Core/MathTypes.h"
#include "SceneBuilder/ProceduralMesh.h"
#include "SceneBuilder/SceneDescription.h"

#include <string>

class FScene;

// The geometry a described mesh asks for.
FProceduralMesh MakeDescribedMesh(const FSceneDescriptionMesh& mesh);
// The rest transform of a described object: scale, then the rotation (or the turn towards its
// target), then the position, row vectors.
FGenericMatrixXMV4x4 MakeDescribedTransform(const FSceneDescriptionObject& object, float time);

// Builds a described scene into an empty scene through the engine's own classes: a root gizmo
// "Root", the materials with their parameters, the objects under it with their tracks (30
// frames a second), and mesh data built on the application's device. False, with the reason in
// error, for what the engine refuses (an effect without a main-view technique, a parameter the
// effect does not have, geometry that does not build).
bool AssembleScene(const FSceneDescription& description, FScene& scene, std::string& error);
