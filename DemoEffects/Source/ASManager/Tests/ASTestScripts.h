#pragma once

// Scripts that the tests run and that seed the script fuzz target.

namespace ASTestScripts
{
// A scene script of the kind the scene player runs: from Time 1 on it slides the camera "Eye"
// by Time along its right axis (+z), lifts the light "Lamp" by Time and makes it red and
// twice as bright, drains the colour from the post-processing; ambient occlusion and fog are
// off in every frame.
inline const char* const SceneFrame =
    "void PerFrameUpdate(FScene @Scene, float Time)\n"
    "{\n"
    "    if (Time < 1)\n"
    "        return;\n"
    "    FSceneGizmo@ eye = Scene.GetObjectByName('Eye');\n"
    "    FMatrix4X4Float m = eye.GetLocalTransform();\n"
    "    m.wz += Time;\n"
    "    eye.SetLocalTransform(m);\n"
    "    FSceneLight@ lamp = Scene.GetObjectByName('Lamp');\n"
    "    FSceneGizmo@ lampNode = lamp;\n"
    "    m = lampNode.GetLocalTransform();\n"
    "    m.wy += Time;\n"
    "    lampNode.SetLocalTransform(m);\n"
    "    lamp.SetColor(FVector4DFloat(1, 0, 0, 0));\n"
    "    lamp.SetIntensity(lamp.GetIntensity() * 2);\n"
    "}\n"
    "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time)\n"
    "{\n"
    "    if (Time >= 1)\n"
    "        PP.SetGlobalSaturation(0);\n"
    "}\n"
    "void PerFrameUpdateAO(FAOSettings @AO, float Time)\n"
    "{\n"
    "    AO.SetIntensity(0);\n"
    "}\n"
    "void PerFrameUpdateFog(FFogSettings @Fog, float Time)\n"
    "{\n"
    "    Fog.SetMaxOpacity(0);\n"
    "}\n";

// Runs until its context's time-out stops it, throws, or recurses without end; "throws" counts
// the calls of the three that throw.
inline const char* const Runaway =
    "int turns; int throws;\n"
    "void PerFrameUpdate(FScene @Scene, float Time) { while (true) { ++turns; } }\n"
    "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time) { ++throws; Recurse(0); }\n"
    "void Recurse(int n) { for (;;) { Recurse(n + 1); } }\n"
    "void PerFrameUpdateAO(FAOSettings @AO, float Time) { ++throws; int zero = 0; AO.SetIntensity(1 / zero); }\n"
    "void PerFrameUpdateFog(FFogSettings @Fog, float Time) { ++throws; FFogSettings@ none; none.SetDensity(Time); }\n";

// Keeps what its functions are handed (the records, a light, a mesh's overrides, script objects
// that hold each other) and uses it in every later frame.
inline const char* const Keeper =
    "FFogSettings@ fog; FAOSettings@ ao; FPostprocessingSettings@ pp; FSceneMaterialTweakables@ overrides; FSceneLight@ lamp;\n"
    "class FRing { FRing@ Next; FSceneGizmo@ Held; }\n"
    "FRing@ ring;\n"
    "void PerFrameUpdate(FScene @Scene, float Time)\n"
    "{\n"
    "    if (lamp !is null) { lamp.SetIntensity(Time); overrides.SetVector4Property('Tint', FVector4DFloat(Time, 0, 0, 1)); }\n"
    "    if (fog !is null) { fog.SetDensity(Time); ao.SetIntensity(Time); pp.SetGlobalGain(Time); }\n"
    "    @lamp = Scene.GetObjectByName('Lamp');\n"
    "    FSceneMesh@ wall = Scene.GetObjectByName('Wall'); @overrides = wall.GetTweakablesList();\n"
    "    @ring = FRing(); @ring.Next = FRing(); @ring.Next.Next = ring; @ring.Held = wall;\n"
    "}\n"
    "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time) { @pp = PP; }\n"
    "void PerFrameUpdateAO(FAOSettings @AO, float Time) { @ao = AO; }\n"
    "void PerFrameUpdateFog(FFogSettings @Fog, float Time) { @fog = Fog; }\n";
} // namespace ASTestScripts
