/*
 * Draws an effect named by an .efs file on the renderer's shared quad, as a scene gizmo. The
 * record carries the effect name, the shadow flag and an optional tweakable parameter set.
 * ResolveReferences or SetEffectName calls LoadEffect, which loads the .efo file with the same
 * base name and reads its CFG_IsSolid and CFG_Priority defaults. When no tweakables are held,
 * LoadEffect also parses the .efs file as an XML description of them. CollectRenderables then
 * submits one mesh record whose mesh, FShaderEfxMesh, draws the quad.
 */
#include "SceneEffects/ShaderBasedEffect.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "Renderer/Renderer.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIFormats.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/TweakableParameterDeclaration.h"

#include <tinyxml2.h>

#include <cstring>
#include <vector>

namespace
{
// The first 32-bit word of an effect parameter's default value; 0 without value data.
int32_t FirstWord(FEffect& effect, const char* name)
{
    // Only the first four bytes are copied, via memcpy, whatever the data's alignment. A missing
    // parameter, or one shorter than four bytes, gives 0.
    const FEffectParameter* parameter = effect.FindParameter(ComputeNameKey(name));
    int32_t word = 0;
    if (parameter && parameter->DefaultValue && parameter->ByteSize >= 4)
        memcpy(&word, parameter->DefaultValue, 4);
    return word;
}

bool HasParameter(FEffect& effect, const char* name)
{
    return effect.FindParameter(ComputeNameKey(name)) != nullptr;
}
} // namespace

void FShaderBasedEffect::FShaderEfxMesh::Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
    const FRendererBlendWeights&)
{
    // Draws nothing unless there is a current renderer with its shared quad buffer and
    // declaration. The blend weights are unused.
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!context || !renderer || !renderer->GetQuadVertexBuffer() || !renderer->GetQuadVertexDeclaration())
        return;
    FRHIVertexBuffer* buffer = renderer->GetQuadVertexBuffer();
    context->Draw(FRHIPT_TriangleList, renderstate, program, renderer->GetQuadVertexDeclaration(), &buffer, 1,
        renderer->GetQuadVertexCount(), 0);
}

FShaderBasedEffect::FShaderBasedEffect(FScene* scene, const std::string& name)
    : FSceneGizmo(scene, name, FSRT_ShaderEffect), EfxMesh(MakeComPointer<FShaderEfxMesh>())
{
}

FShaderBasedEffect::FShaderBasedEffect(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_ShaderEffect, nameOverride, recursive), EfxMesh(MakeComPointer<FShaderEfxMesh>())
{
    if (Damaged)
        return;
    // Read order: effect name, CastsShadows, a 0/1 tweakables flag, then the tweakables record
    // only when the flag is 1.
    archive.ReadString(EffectName);
    uint8_t hasTweakables = 0;
    archive.ReadValue(CastsShadows).ReadValue(hasTweakables);
    // A flag other than 0 or 1, or a name longer than a path, refuses the record before any
    // tweakables are read.
    if (!archive.IsDamaged() && (EffectName.size() > MaxSceneEffectPathLength || hasTweakables > 1))
        archive.MarkDamaged();
    if (!archive.IsDamaged() && hasTweakables)
    {
        // Tweakables read from the record are kept, and LoadEffect parses the .efs description
        // only when none are held.
        EffectTweakables.Attach(new FMaterialTweakables(archive, nullptr, true, FApplication::CurrentDevice()));
        if (EffectTweakables->IsDamaged())
            archive.MarkDamaged();
    }
    // The effect itself is not loaded here; that waits for ResolveReferences.
    Damaged |= archive.IsDamaged();
}

FShaderBasedEffect::~FShaderBasedEffect()
{
    EffectTweakables.Reset();
    Effect.Reset();
    EfxMesh.Reset();
    EffectName.clear();
}

void FShaderBasedEffect::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    archive.WriteString(EffectName);
    // The flag mirrors whether tweakables exist, matching what the constructor reads.
    archive.WriteValue(CastsShadows).WriteValue(uint8_t(EffectTweakables ? 1 : 0));
    if (EffectTweakables)
        EffectTweakables->Save(archive);
}

void FShaderBasedEffect::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    FSceneGizmo::Update(parent, time, frame, hook);
}

void FShaderBasedEffect::ResolveReferences(const FComPointer<FScene>& scene)
{
    FSceneGizmo::ResolveReferences(scene);
    LoadEffect();
}

void FShaderBasedEffect::LoadEffect()
{
    // Solid with priority 0 is restored on every load, so values from a previous effect do not
    // carry over.
    Priority = 0;
    IsSolid = 1;
    if (EffectName.empty())
        Effect.Reset();
    else
    {
        // Replaces the four-character extension with .efo, so "Fx/Glow.efs" gives "Fx/Glow.efo". A
        // name shorter than four characters is used whole.
        const std::string base = EffectName.size() < 4 ? EffectName : EffectName.substr(0, EffectName.size() - 4);
        Effect.Reset();
        if (FEffectManager* effects = FApplication::CurrentEffectManager())
            effects->GetEffect(Effect, (base + ".efo").c_str(), false);
        // An effect without techniques keeps the defaults and is not drawn by CollectRenderables.
        if (Effect && !Effect->GetTechniques().empty())
        {
            if (HasParameter(*Effect, "CFG_IsSolid"))
                IsSolid = FirstWord(*Effect, "CFG_IsSolid") != 0 ? 1 : 0;
            if (HasParameter(*Effect, "CFG_Priority"))
                Priority = FirstWord(*Effect, "CFG_Priority");
        }
    }
    if (Effect && !EffectTweakables)
        ReadTweakablesDescription(EffectName.c_str());
    // Without an effect the tweakables are dropped, so the next successful load reads them again
    // from the description.
    if (!Effect)
        EffectTweakables.Reset();
}

void FShaderBasedEffect::SetEffectName(const char* name)
{
    // A non-empty name without the efs extension is ignored entirely and leaves the current effect
    // in place. An empty or null name clears the effect.
    if (name && *name)
    {
        if (!FFileSystemManager::HasExtension(name, "efs"))
            return;
        if (EffectName != name)
        {
            EffectName = name;
            // A changed name drops the tweakables so LoadEffect reads the new effect's
            // description. The same name keeps the edited values.
            EffectTweakables.Reset();
        }
    }
    else
        EffectName.clear();
    LoadEffect();
}

void FShaderBasedEffect::ReadTweakablesDescription(const char* fileName)
{
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    std::vector<uint8_t> text;
    if (!files || !fileName || !files->ReadWholeFile(fileName, text))
        return;
    // Tweakable resources are made on the effect's device when it has one, otherwise on the
    // current device.
    FRHIDevice* device = Effect && Effect->GetDevice() ? Effect->GetDevice() : FApplication::CurrentDevice();
    FComPointer<FMaterialTweakables> tweakables = ParseTweakablesDescription(reinterpret_cast<const char*>(text.data()), text.size(), device);
    // A file that fails to parse, or declares no parameters, leaves the current tweakables as they
    // are.
    if (tweakables)
        EffectTweakables = tweakables;
}

FComPointer<FMaterialTweakables> FShaderBasedEffect::ParseTweakablesDescription(const char* text, size_t length, FRHIDevice* device)
{
    if (!text)
        return nullptr;
    // Parse is given the length, so the file buffer needs no terminating zero, and whitespace is
    // preserved.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return nullptr;
    const tinyxml2::XMLElement* root = document.FirstChildElement("Effect");
    if (!root)
        return nullptr;
    FComPointer<FMaterialTweakables> tweakables;
    // Only Parameter elements under the root Effect element count; other elements, and
    // declarations that fail to read, are skipped. The set is created at the first accepted
    // declaration, so a description with none yields null.
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        if (strcmp(element->Name(), "Parameter") != 0)
            continue;
        FTweakableParameterDeclaration declaration;
        if (!declaration.Read(*element, false))
            continue;
        if (!tweakables)
            tweakables = MakeComPointer<FMaterialTweakables>(true);
        declaration.AddTo(*tweakables, device);
    }
    return tweakables;
}

void FShaderBasedEffect::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    const bool drawable = Effect && !Effect->GetTechniques().empty();
    if (!drawable && !EffectName.empty() && ReportedMissing != EffectName)
    {
        // Once per name: the object stays undrawn until a loadable effect is named.
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Shader-based effect \"%s\" has no effect to draw with (%s) and is not drawn !",
            Name.c_str(), EffectName.c_str());
        // Records the name just warned about; the warning comes again only after EffectName
        // changes to another name that also cannot be drawn.
        ReportedMissing = EffectName;
    }
    if (Visible && drawable)
    {
        FRendererMeshInstance& record = renderer.AddMeshInstance();
        record.ToWorld = MatrixMultiply(WorldTransform, rootTransform);
        record.ToWorldInverse = MatrixInverse(record.ToWorld);
        // Bounds of a million units in each direction, so the record spans everything within that
        // range. The world bounds start from them and are transformed by ToWorld.
        record.LocalBoundsMin = VectorSet(-1000000.0f, -1000000.0f, -1000000.0f, 0.0f);
        record.LocalBoundsMax = VectorSet(1000000.0f, 1000000.0f, 1000000.0f, 0.0f);
        record.WorldBoundsMin = record.LocalBoundsMin;
        record.WorldBoundsMax = record.LocalBoundsMax;
        record.ToWorld.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
        record.CastsShadows = CastsShadows;
        // IsSolid and Priority come from the effect's CFG_ defaults, read in LoadEffect.
        record.Opaque = IsSolid;
        record.SortPriority = Priority;
        record.Effect = Effect;
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(EffectTweakables.Get());
        record.Mesh = FComPointer<FRendererMeshInterface>(EfxMesh.Get());
        record.WritesDepth = 0;
        record.TwoSided = 0;
        record.Instanced = 0;
        record.HalfResolution = 0;
        record.RayTraced = 0;
    }
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}
