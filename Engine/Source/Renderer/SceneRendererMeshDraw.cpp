/*
 * Draws sorted lists of mesh instances with their effects and binds the per-view shader
 * parameters. DrawMeshInstances splits the list into runs that share one effect and picks a
 * technique for each run, using the main view's twins when at most one light casts a shadow. It
 * then splits each run into skinned and rigid parts and, for each pass of the chosen technique,
 * calls SetViewParameters and then DrawSingles or DrawBatches. Those two share an FRunState, which
 * skips writing the two-sided factor or a record's parameter set again when neither has changed.
 * Every parameter key is hashed once, into a function-local static.
 */
#include "Renderer/SceneRendererInterface.h"

#include "EffectSystem/Effect.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererFXParametersInterface.h"
#include "Renderer/RendererLightTableRow.h"
#include "Renderer/RendererSSRHistory.h"
#include "Renderer/SSRSettings.h"
#include "RHI/RHIContext.h"
#include "RHI/RHILinkedProgram.h"
#include "Renderer/ProgramValues.h"
#include "RHI/RHITexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Below this a change of the two-sided factor is not written again.
constexpr float FactorTolerance = 1.0f / 16384.0f;

// Every name that the per-view and per-draw code binds, hashed once.
struct FViewParameterKeys
{
    FNameKey TotalNumberOfLights = ComputeNameKey("IN_TotalNumberOfLights");
    FNameKey ShadowedLights = ComputeNameKey("IN_ShadowedLights");
    FNameKey ReflectionEnv = ComputeNameKey("IN_ReflectionEnv");
    FNameKey LightsInformationsData = ComputeNameKey("IN_LightsInformationsData");
    FNameKey LightsTilesMask = ComputeNameKey("IN_LightsTilesMask");
    FNameKey ShadowmapsAtlas = ComputeNameKey("IN_ShadowmapsAtlas");
    FNameKey LightRows = ComputeNameKey("IN_LightRows");
    FNameKey LightShadows = ComputeNameKey("IN_LightShadows");
    FNameKey Time = ComputeNameKey("IN_Time");
    FNameKey ViewportSize = ComputeNameKey("IN_ViewportSize");
    FNameKey CameraPosition = ComputeNameKey("IN_CameraPosition");
    FNameKey CameraDirection = ComputeNameKey("IN_CameraDirection");
    FNameKey CameraInfo = ComputeNameKey("IN_CameraInfo");
    FNameKey CameraPlanes = ComputeNameKey("IN_CameraPlanes");
    FNameKey Matrices[7] = {ComputeNameKey("IN_CameraMatrix"), ComputeNameKey("IN_CameraMatrixInverse"),
        ComputeNameKey("IN_ProjectionMatrix"), ComputeNameKey("IN_ProjectionMatrixInverse"), ComputeNameKey("IN_CameraProjectionMatrix"),
        ComputeNameKey("IN_CameraProjectionMatrixInverse"), ComputeNameKey("IN_DualParaboloidData")};
    FNameKey WorldUpAxis = ComputeNameKey("IN_DWorldUpAxis");
    FNameKey Fog[5] = {ComputeNameKey("IN_ExponentialFogParameters"), ComputeNameKey("IN_ExponentialFogColorParameter"),
        ComputeNameKey("IN_ExponentialFogParametersEx"), ComputeNameKey("IN_InscatteringLightDirection"),
        ComputeNameKey("IN_DirectionalInscatteringColor")};
    FNameKey DirectionalInscatteringStartDistance = ComputeNameKey("IN_DirectionalInscatteringStartDistance");
    FNameKey SkylightForce = ComputeNameKey("IN_SkylightForce");
    FNameKey SSAOIntensity = ComputeNameKey("IN_SSAOIntensity");
    FNameKey TwoSidedFactor = ComputeNameKey("IN_TwoSidedFactor");
    FNameKey SSR = ComputeNameKey("IN_SSR");
    FNameKey SSRParams = ComputeNameKey("IN_SSRParams");
    FNameKey SSRBlends = ComputeNameKey("IN_SSRBlends");
    FNameKey SSRPrevCameraMatrix = ComputeNameKey("IN_SSRPrevCameraMatrix");
    FNameKey SSRPrevProjectionMatrix = ComputeNameKey("IN_SSRPrevProjectionMatrix");
    FNameKey SSAO = ComputeNameKey("IN_SSAO");
    // Filled by the constructor with "IN_TextureSlot0" to "IN_TextureSlot7" and the same names
    // followed by "Request".
    FNameKey TextureSlots[8] = {};
    FNameKey TextureSlotRequests[8] = {};
    FNameKey ToWorldspace = ComputeNameKey("IN_ToWorldspace");
    FNameKey ToWorldspaceInverse = ComputeNameKey("IN_ToWorldspaceInverse");
    FNameKey SkinMatrixData = ComputeNameKey("IN_SkinMatrixData");

    FViewParameterKeys()
    {
        for (int slot = 0; slot < 8; ++slot)
        {
            const std::string name = "IN_TextureSlot" + std::to_string(slot);
            TextureSlots[slot] = ComputeNameKey(name.c_str());
            TextureSlotRequests[slot] = ComputeNameKey((name + "Request").c_str());
        }
    }
};

const FViewParameterKeys& ViewParameterKeys()
{
    // A function-local static, built on first use and shared by every later call.
    static const FViewParameterKeys keys;
    return keys;
}


// The value 3 in a request parameter's default (as an integer or a float) asks for the scene
// colour.
bool RequestsSceneColor(FEffect* effect, FNameKey key)
{
    FEffectParameter* parameter = effect ? effect->FindParameter(key) : nullptr;
    // A default that is missing or shorter than 4 bytes asks for nothing.
    if (!parameter || !parameter->DefaultValue || parameter->ByteSize < 4)
        return false;
    int32_t word = 0;
    float value = 0.0f;
    // The same four bytes are read both as an integer and as a float, so 3 matches in either
    // encoding.
    memcpy(&word, parameter->DefaultValue, 4);
    memcpy(&value, parameter->DefaultValue, 4);
    return word == 3 || value == 3.0f;
}

// The state of one pass while it draws a run: the last written two-sided factor and the
// parameter set last applied.
struct FRunState
{
    FRHIContext* Context;
    FRHILinkedProgram* Program;
    FRHIRenderstate* ViewState;
    FRHIRenderstate* TwoSidedState;
    // Instances of the mesh each draw of the pass makes.
    uint32_t InstanceCount;
    // When set, UpdateFactor writes nothing and whatever factor the program already holds stays.
    bool KeepFactor;
    // Starts at 0, which matches the 0 that SetViewParameters writes before a pass draws.
    float Factor = 0.0f;
    bool Applied = false;
    // The ContentHash of the set applied last; changes are detected by comparing hashes, not the
    // sets.
    uint64_t AppliedHash = 0;

    void UpdateFactor(bool twoSided)
    {
        const float factor = twoSided ? 1.0f : 0.0f;
        // The factor is only ever 0 or 1, so a write happens only when it actually switches.
        if (KeepFactor || !(std::fabs(factor - Factor) > FactorTolerance))
            return;
        Program->SetFloat(ViewParameterKeys().TwoSidedFactor, factor);
        Factor = factor;
    }
    // True when the record's parameter set differs from the one applied last.
    bool ParametersDiffer(const FRendererMeshInstance& record) const
    {
        // A record without a parameter set never differs, so it draws with whichever set was
        // applied last.
        return record.Tweakables && (!Applied || record.Tweakables->ContentHash != AppliedHash);
    }
    void ApplyParameters(const FRendererMeshInstance& record)
    {
        if (!ParametersDiffer(record))
            return;
        record.Tweakables->ApplyToProgram(Program);
        Applied = true;
        AppliedHash = record.Tweakables->ContentHash;
    }
    void BindSkin(const FRendererMeshInstance& record)
    {
        // A rigid record binds nothing, leaving the previous record's skin texture bound.
        if (!record.SkinMatrices.empty())
            Program->SetResource(ViewParameterKeys().SkinMatrixData, record.SkinMatrixTexture.Get());
    }
};

// Whether the record draws with the "...Skinned" twin of the technique.
bool DrawsSkinned(const FRendererMeshInstance& record)
{
    // A record that has matrices but no uploaded texture, or whose mesh has no weights, draws
    // rigid.
    return !record.SkinMatrices.empty() && record.SkinMatrixTexture && record.Mesh && record.Mesh->HasSkinWeights();
}

void DrawSingles(FRunState& state, FRendererMeshInstance* const* records, size_t count, uint32_t viewKind)
{
    for (size_t i = 0; i < count; ++i)
    {
        const FRendererMeshInstance& record = *records[i];
        state.BindSkin(record);
        state.ApplyParameters(record);
        SetProgramMatrix(state.Program, ViewParameterKeys().ToWorldspace, record.ToWorld);
        SetProgramMatrix(state.Program, ViewParameterKeys().ToWorldspaceInverse, record.ToWorldInverse);
        // With view kind 2 the view state is already the two-sided variant, so the factor stays 0.
        const bool twoSided = viewKind != 2 && record.TwoSided;
        state.UpdateFactor(twoSided);
        // A record without a mesh still writes its matrices and parameters; only its draw is
        // skipped.
        if (!record.Mesh)
            continue;
        FRHIRenderstate* renderstate = twoSided ? state.TwoSidedState : state.ViewState;
        // A pass with an instance count below 2 draws once; otherwise each record draws that many
        // instances of its mesh.
        if (state.InstanceCount < 2)
            record.Mesh->Draw(state.Context, renderstate, state.Program, record.GetBlendWeights());
        else
            record.Mesh->DrawInstanced(state.InstanceCount, state.Context, renderstate, state.Program, record.GetBlendWeights());
    }
}

void DrawBatches(FRunState& state, FRendererMeshInstance* const* records, size_t count, uint32_t viewKind)
{
    constexpr uint32_t BatchSize = FSceneRendererInterface::InstanceBatchSize;
    // Entries past the batch's size keep what an earlier batch left there.
    FGenericMatrixXMV4x4 toWorld[BatchSize], toWorldInverse[BatchSize];
    // The number of records gathered in the open batch, at most BatchSize.
    uint32_t batched = 0;
    FRendererMeshInterface* batchMesh = nullptr;
    // The draw data of the batch's last record.
    FRendererBlendWeights batchData;
    bool batchTwoSided = false;
    // Sends the batch: the factor, then both full arrays of 16 matrices, then one instanced draw
    // of batched x the pass's instance count. Example: 5 records and a pass count of 2 draw 10
    // instances.
    auto flush = [&]() {
        if (batched == 0)
            return;
        state.UpdateFactor(batchTwoSided);
        FSceneRendererInterface::SetMatrixArray(state.Program, ViewParameterKeys().ToWorldspace, toWorld, BatchSize);
        FSceneRendererInterface::SetMatrixArray(state.Program, ViewParameterKeys().ToWorldspaceInverse, toWorldInverse, BatchSize);
        // A batch whose records have no mesh only writes its matrices.
        if (batchMesh)
            batchMesh->DrawInstanced(batched * std::max(state.InstanceCount, 1u), state.Context,
                batchTwoSided ? state.TwoSidedState : state.ViewState, state.Program, batchData);
        batched = 0;
    };
    for (size_t i = 0; i < count; ++i)
    {
        const FRendererMeshInstance& record = *records[i];
        const bool twoSided = viewKind != 2 && record.TwoSided;
        // A skinned record, or one with its own draw data, always draws as a batch of one.
        const bool alone = !record.SkinMatrices.empty() || record.DrawDataSize != 0;
        // A new record closes the open batch when it must stand alone or differs in parameter set,
        // mesh or two-sidedness, so the records of a batch share all three.
        if (batched && (alone || state.ParametersDiffer(record) || record.Mesh.Get() != batchMesh || twoSided != batchTwoSided))
            flush();
        state.BindSkin(record);
        // Applied after the flush, so the batch just flushed drew with its own set.
        state.ApplyParameters(record);
        toWorld[batched] = record.ToWorld;
        toWorldInverse[batched] = record.ToWorldInverse;
        ++batched;
        batchMesh = record.Mesh.Get();
        batchData = record.GetBlendWeights();
        batchTwoSided = twoSided;
        // Example: 20 matching records draw as a batch of 16 and then, at the final flush, a batch
        // of 4.
        if (alone || batched == BatchSize)
            flush();
    }
    flush();
}
} // namespace

FNameKey FSceneRendererInterface::GetSkinnedTechniqueKey(FNameKey technique)
{
    // A linear search: each unskinned key maps to its twin, and any other key, a skinned one
    // included, maps to 0.
    static const FNameKey pairs[7][2] = {{ComputeNameKey("MainViewRendering"), ComputeNameKey("MainViewRenderingSkinned")},
        {ComputeNameKey("MainViewRenderingUnshadowed"), ComputeNameKey("MainViewRenderingUnshadowedSkinned")},
        {ComputeNameKey("MainViewRenderingOneShadow"), ComputeNameKey("MainViewRenderingOneShadowSkinned")},
        {ComputeNameKey("MainViewRenderingUnshadowedClear"), ComputeNameKey("MainViewRenderingUnshadowedClearSkinned")},
        {ComputeNameKey("MainViewRenderingOneShadowClear"), ComputeNameKey("MainViewRenderingOneShadowClearSkinned")},
        {ComputeNameKey("DepthOnlyRendering"), ComputeNameKey("DepthOnlyRenderingSkinned")},
        {ComputeNameKey("DepthOnlyRenderingDualParaboloid"), ComputeNameKey("DepthOnlyRenderingDualParaboloidSkinned")}};
    for (const auto& pair : pairs)
        if (pair[0] == technique)
            return pair[1];
    return 0;
}

void FSceneRendererInterface::SetMatrixArray(FRHILinkedProgram* program, FNameKey key, const FGenericMatrixXMV4x4* matrices,
    uint32_t count)
{
    // Nothing is written for a null program, null matrices or a count of zero.
    if (!program || !matrices || count == 0)
        return;
    FRHILinkedProgramParameter parameter;
    program->FindParameter(parameter, key);
    // Example: 16 matrices write 1024 bytes.
    program->SetParameterValue(parameter, FRHIVT_Matrix4x4, count, 16, count * 64, matrices);
}

void FSceneRendererInterface::DrawMeshInstances(FRHIContext* context, const FComPointer<FRendererSSRHistory>& ssrHistory,
    const FSSRSettings& ssrSettings, const std::vector<FRendererMeshInstance*>& instances, const FSceneRenderView& view,
    FNameKey technique, bool drawOpaque, bool drawNonOpaque, bool multisampled, bool keepTwoSidedFactor)
{
    if (!context || instances.empty())
        return;
    // In a frame whose lights carry no shadow, or exactly one, the lit materials draw with their
    // main view's twin without the shadowed lights' loop: the software rasteriser would run its
    // body once for no row at all, and reads a loop's registers for every pixel on its own.
    // In such a frame without fog and without the screen's occlusion, an effect that has them
    // draws with the twin's own twin without those terms (tested as the materials test them).
    static const FNameKey mainView = ComputeNameKey("MainViewRendering");
    static const FNameKey unshadowed = ComputeNameKey("MainViewRenderingUnshadowed");
    static const FNameKey oneShadow = ComputeNameKey("MainViewRenderingOneShadow");
    static const FNameKey unshadowedClear = ComputeNameKey("MainViewRenderingUnshadowedClear");
    static const FNameKey oneShadowClear = ComputeNameKey("MainViewRenderingOneShadowClear");
    FNameKey twin = 0, clearTwin = 0;
    // Only the main-view technique is swapped, and only when zero or one table rows carry a
    // shadow.
    if (technique == mainView && ViewInputs.ShadowedLights <= 1)
    {
        twin = ViewInputs.ShadowedLights == 1 ? oneShadow : unshadowed;
        // Fog counts as on when the first fog vector's x is positive and the second fog vector's w
        // is below 1.
        const bool fog = VectorGetX(ViewInputs.FogParameters[0]) > 0.0f && 1.0f - VectorGetW(ViewInputs.FogParameters[1]) > 0.0f;
        if (!fog && !(ViewInputs.SSAOIntensity > 0.0f))
            clearTwin = ViewInputs.ShadowedLights == 1 ? oneShadowClear : unshadowedClear;
    }
    // Multisampled drawing moves every variant index up by 3.
    const uint32_t variantBase = multisampled ? 3 : 0;
    FRendererMeshInstance* const* records = instances.data();
    const size_t total = instances.size();
    for (size_t runStart = 0; runStart < total;)
    {
        FEffect* effect = records[runStart]->Effect.Get();
        FNameKey runTechnique = technique;
        // The order is the clear twin, then the twin, then the technique asked for, checked per
        // effect, so an effect without a twin keeps the original technique.
        if (clearTwin && effect && effect->FindTechnique(clearTwin))
            runTechnique = clearTwin;
        else if (twin && effect && effect->FindTechnique(twin))
            runTechnique = twin;
        // Looked up per run, because the run's technique can differ from the one asked for.
        const FNameKey skinnedTechnique = GetSkinnedTechniqueKey(runTechnique);
        size_t runEnd = runStart + 1;
        // A run ends at every change of effect, so the same effect later in the list starts a new
        // run.
        while (runEnd < total && records[runEnd]->Effect.Get() == effect)
            ++runEnd;
        // Opacity is judged from the run's first record alone, and the whole run follows it.
        const bool allowed = records[runStart]->Opaque ? drawOpaque : drawNonOpaque;
        // Within the run, skinned and rigid records take different techniques.
        for (size_t partStart = runStart; allowed && effect && partStart < runEnd;)
        {
            const bool skinned = DrawsSkinned(*records[partStart]);
            size_t partEnd = partStart + 1;
            while (partEnd < runEnd && DrawsSkinned(*records[partEnd]) == skinned)
                ++partEnd;
            FEffectTechnique* found = effect->FindTechnique(skinned ? skinnedTechnique : runTechnique);
            // A skinned part is skipped when the run's technique has no skinned key or the effect
            // lacks that technique.
            if (found && (!skinned || skinnedTechnique))
                for (FEffectPass* pass : found->GetPasses())
                {
                    // BeginUse and EndUse bracket each pass even when the pass has no program.
                    pass->BeginUse(true);
                    FRHILinkedProgram* program = pass->GetProgram();
                    if (program)
                    {
                        // Every pass binds the view parameters again, which also writes the factor
                        // 0 that a fresh run state assumes.
                        SetViewParameters(context, program, view, effect, ssrHistory, ssrSettings);
                        // A fresh state per pass, so the pass's first record always applies its
                        // parameter set.
                        FRunState state{context, program, pass->GetVariant(view.ViewKind + variantBase),
                            pass->GetVariant(2 + variantBase), pass->GetInstanceCount(), keepTwoSidedFactor};
                        // Instanced is read from the run's first record and holds for every part
                        // of the run.
                        if (records[runStart]->Instanced)
                            DrawBatches(state, records + partStart, partEnd - partStart, view.ViewKind);
                        else
                            DrawSingles(state, records + partStart, partEnd - partStart, view.ViewKind);
                    }
                    pass->EndUse();
                }
            partStart = partEnd;
        }
        runStart = runEnd;
    }
}

void FSceneRendererInterface::SetViewParameters(FRHIContext* context, FRHILinkedProgram* program, const FSceneRenderView& view,
    FEffect* effect, const FComPointer<FRendererSSRHistory>& ssrHistory, const FSSRSettings& ssrSettings)
{
    if (!program)
        return;
    const FViewParameterKeys& keys = ViewParameterKeys();
    program->SetInt(keys.TotalNumberOfLights, view.TotalNumberOfLights);
    program->SetInt(keys.ShadowedLights, ViewInputs.ShadowedLights);
    FRHIResource* environment = SkyBoxTexture.Get();
    // Without a sky-box texture the front end's default environment is bound; with neither, null
    // is bound.
    if (!environment && FrontEnd)
        environment = FrontEnd->GetDefaultEnvironment().Get();
    program->SetResource(keys.ReflectionEnv, environment);
    program->SetResource(keys.LightsInformationsData, ViewInputs.LightsInformation);
    program->SetResource(keys.LightsTilesMask, ViewInputs.LightsTiles);
    // Only the rows in use go in; the shaders read no further.
    if (const FMaterialLightTable* lights = ViewInputs.MaterialLights)
    {
        FRHILinkedProgramParameter parameter;
        program->FindParameter(parameter, keys.LightRows);
        // Example: 3 lights write 3 x RowRegisters float4 registers, 16 bytes each, starting at
        // Rows.
        program->SetParameterValue(parameter, FRHIVT_Float, lights->LightCount * FMaterialLightTable::RowRegisters, 4,
            lights->LightCount * FMaterialLightTable::RowRegisters * 16, lights->Rows);
        program->FindParameter(parameter, keys.LightShadows);
        // With ShadowedCount 0 the shadow block gets a zero count.
        program->SetParameterValue(parameter, FRHIVT_Float, lights->ShadowedCount * FMaterialLightTable::ShadowRegisters, 4,
            lights->ShadowedCount * FMaterialLightTable::ShadowRegisters * 16, lights->Shadows);
    }
    // Without shadow maps this frame no row asks for the atlas; something is bound all the same.
    FRHIResource* atlas = ViewInputs.ShadowAtlas;
    if (!atlas && FrontEnd)
        atlas = FrontEnd->GetFullWhite().Get();
    program->SetResource(keys.ShadowmapsAtlas, atlas);
    SetProgramVector(program, keys.Time, TimeParameters);
    const float width = view.ViewportWidth, height = view.ViewportHeight;
    // The size followed by its reciprocals.
    const float viewport[4] = {width, height, 1.0f / width, 1.0f / height};
    program->SetVector(keys.ViewportSize, viewport);
    SetProgramVector(program, keys.CameraPosition, view.Position);
    SetProgramVector(program, keys.CameraDirection, view.Direction);
    // The angle's sine and cosine are computed here and passed alongside it.
    const float halfAngle = view.FOV * 0.008726647f;
    const float cameraInfo[4] = {halfAngle, view.Aspect, std::sin(halfAngle), std::cos(halfAngle)};
    program->SetVector(keys.CameraInfo, cameraInfo);
    // z is 0 when the handedness is flipped and 1 otherwise.
    const float planes[4] = {view.Near, view.Far, view.FlipHandedness ? 0.0f : 1.0f, 0.0f};
    program->SetVector(keys.CameraPlanes, planes);
    const FGenericMatrixXMV4x4* matrices[7] = {&view.CameraMatrix, &view.CameraMatrixInverse, &view.ProjectionMatrix,
        &view.ProjectionMatrixInverse, &view.CameraProjectionMatrix, &view.CameraProjectionMatrixInverse, &view.DualParaboloidData};
    for (int i = 0; i < 7; ++i)
        SetProgramMatrix(program, keys.Matrices[i], *matrices[i]);
    SetProgramVector(program, keys.WorldUpAxis, ViewInputs.WorldUpAxis);
    for (int i = 0; i < 5; ++i)
        SetProgramVector(program, keys.Fog[i], ViewInputs.FogParameters[i]);
    program->SetFloat(keys.DirectionalInscatteringStartDistance, ViewInputs.DirectionalInscatteringStartDistance);
    // With the sky box off, the skylight term is 0 whatever the inputs hold.
    program->SetFloat(keys.SkylightForce, UseSkyBox ? ViewInputs.SkylightForce : 0.0f);
    program->SetFloat(keys.SSAOIntensity, ViewInputs.SSAOIntensity);
    // Each pass starts at factor 0, which FRunState's initial Factor matches.
    program->SetFloat(keys.TwoSidedFactor, 0.0f);

    FComPointer<FRHITexture2D> history = ssrHistory ? ssrHistory->GetHistoryTexture() : nullptr;
    if (history)
    {
        float parameters[4] = {ssrSettings.Params[0], ssrSettings.Params[1], ssrSettings.Params[2], 0.0f};
        memcpy(&parameters[3], &ssrSettings.IntegerParam, 4); // the integer goes in bit for bit
        const float blends[4] = {ssrSettings.Blend, 0.0f, 0.0f, 0.0f};
        program->SetResource(keys.SSR, history.Get());
        program->SetVector(keys.SSRParams, parameters);
        program->SetVector(keys.SSRBlends, blends);
        SetProgramMatrix(program, keys.SSRPrevCameraMatrix, ssrHistory->GetPreviousView().CameraMatrix);
        SetProgramMatrix(program, keys.SSRPrevProjectionMatrix, ssrHistory->GetPreviousView().ProjectionMatrix);
    }
    else
    {
        // Without a history, SSR reads the front end's black texture with these fixed parameters,
        // a zero blend and identity matrices for the previous view.
        const float parameters[4] = {0.0f, 2.0f, 8.0f, 8.0f};
        const float blends[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        program->SetResource(keys.SSR, FrontEnd ? FrontEnd->GetFullBlack().Get() : nullptr);
        program->SetVector(keys.SSRParams, parameters);
        program->SetVector(keys.SSRBlends, blends);
        const FGenericMatrixXMV4x4 identity = MatrixIdentity();
        SetProgramMatrix(program, keys.SSRPrevCameraMatrix, identity);
        SetProgramMatrix(program, keys.SSRPrevProjectionMatrix, identity);
    }
    FRHIResource* ssao = ViewInputs.SSAO;
    // Without this frame's occlusion result, the front end's white texture is bound.
    if (!ssao && FrontEnd)
        ssao = FrontEnd->GetFullWhite().Get();
    program->SetResource(keys.SSAO, ssao);

    // Only slots whose request parameter asks for the scene colour bind it, and GetSceneColorCopy
    // is called once for each such slot.
    if (view.TextureSlotRequests)
        for (int slot = 0; slot < 8; ++slot)
            if (RequestsSceneColor(effect, keys.TextureSlotRequests[slot]))
                program->SetResource(keys.TextureSlots[slot], GetSceneColorCopy(context));
}
