#pragma once

#include "Core/ComPointer.h"
#include "Player/DemoPlayerEffectParam.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class FPooledRendertarget;
class FSceneRendererInterface;
struct FRendererRect;

// Keys handed to the parameter creators, times in timeline frames.
struct FDemoPlayerScalarKey
{
    float Time;
    float Value;
};

struct FDemoPlayerIntKey
{
    float Time;
    int32_t Value;
};

struct FDemoPlayerVectorKey
{
    float Time;
    uint8_t Reserved[12];
    float Values[4];
};
static_assert(sizeof(FDemoPlayerVectorKey) == 32);

// Base of every player effect: what the player needs to schedule and composite it (type,
// enabled flag, frame range, fades, route mode), its animatable parameters keyed in timeline
// frames (30 per second), and the base part of its record in a composition. Owned by the
// player; not reference-counted.
class FDemoPlayerEffect
{
public:
    // Every registry factory makes its effects with the range 0 to 100.
    FDemoPlayerEffect(int32_t startFrame, int32_t endFrame, uint32_t typeId);
    virtual ~FDemoPlayerEffect();
    FDemoPlayerEffect(const FDemoPlayerEffect&) = delete;
    FDemoPlayerEffect& operator=(const FDemoPlayerEffect&) = delete;

    // The base record; a subclass writes its own part after it.
    virtual void Save(FArchiveWrite& archive) const;
    // Reads the base record. False when the record is refused: cut short where a count or a
    // parameter record needs more bytes than remain, or a curve of an unsupported type
    // (reported fatally). The stream is not in step with a subclass part then.
    virtual bool Load(FArchiveRead& archive);
    virtual bool IsAlwaysRendered();
    virtual void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer);
    virtual bool IsPrepared();
    virtual void ContinuePrepare();
    virtual bool IsReady();
    virtual void OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer);
    virtual void ReleaseResources();
    // Evaluates the parameters at time 0.
    virtual void Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
                        FComPointer<FPooledRendertarget>& auxiliary1);
    // Evaluates the parameters at the time (seconds); subclasses draw after calling it.
    virtual void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                        FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                        bool preroll);
    // Whether Render at the time (seconds) replaces every pixel of its target, colour and
    // alpha, without reading what the target held before: that content is then of no
    // consequence to the frame. Evaluates the parameters at the time. False unless an effect
    // knows it.
    virtual bool ReplacesTarget(float time);
    // For an effect that ReplacesTarget: renders the colours Render would leave in its target
    // into `target` instead, with alpha 1 at every pixel whatever `target` held, which is what
    // an opaque composite of that target at full opacity leaves in the player's accumulation.
    // The base renders.
    virtual void RenderOpaque(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                              FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                              bool preroll);
    // For an effect that ReplacesTarget: draws straight into `target` what Render into its own
    // target followed by the player's composite of it (full-canvas quad tinted by `tint`,
    // alpha replaced by 1, blend selector `blend`) would leave there, in one pass. False,
    // drawing nothing, when the effect cannot; the base cannot.
    virtual bool RenderComposited(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                  FComPointer<FPooledRendertarget>& auxiliary0,
                                  FComPointer<FPooledRendertarget>& auxiliary1, bool preroll, const float (&tint)[4],
                                  uint8_t blend);
    // After Render: whether the canvas rectangle outside of which that Render left its target
    // as it was is known; `rect` is empty (right <= left) when it changed nothing. False
    // unless an effect knows it. Whether it is known is the same at every render: the player
    // asks that before rendering, to plan the frame, and takes the rectangle after.
    virtual bool GetChangedRect(FRendererRect& rect) const;
    // Whether Render at the time (seconds) replaces every pixel of its target with alpha 1.
    // Evaluates the parameters at the time. False unless an effect knows it.
    virtual bool ReplacesTargetOpaque(float time);
    // Whether Render, RenderOpaque and RenderComposited may write auxiliary0 and auxiliary1 (B
    // and C) as well as their target. True unless an effect knows it writes its target only.
    virtual bool WritesAuxiliaries() const;
    // Slots kept for later effect kinds; empty, never called.
    virtual void ReservedOperation1();
    virtual void ReservedOperation2();
    virtual void ReservedOperation3();
    virtual void ReservedOperation4();
    virtual void ReservedOperation5();
    virtual void ReservedOperation6();
    virtual void ReservedOperation7();
    // Remembers the range, so that EndRangeEdit can move the keys along with a new one.
    virtual void BeginRangeEdit();
    virtual void EndRangeEdit();
    virtual void Reload();

    // Parameter creators: a new record under the id, replacing (and destroying) one stored
    // there. minMax points to the minimum and the maximum; keys, when given, are set with
    // automatic tangents on a linear curve.
    FDemoPlayerEffectParam* CreateScalarParameter(uint32_t id, const char* name, const float* minMax, float defaultValue,
                                                  uint32_t flags, bool saved,
                                                  const std::vector<FDemoPlayerScalarKey>* keys = nullptr);
    FDemoPlayerEffectParam* CreateColorParameter(uint32_t id, const char* name, const float* minMax,
                                                 const float* defaultValue, uint32_t flags, bool saved,
                                                 const std::vector<FDemoPlayerVectorKey>* keys = nullptr);
    FDemoPlayerEffectParam* CreateVectorParameter(uint32_t id, const char* name, const float* minMax,
                                                  const float* defaultValue, uint32_t flags, bool saved,
                                                  const std::vector<FDemoPlayerVectorKey>* keys = nullptr);
    FDemoPlayerEffectParam* CreateIntParameter(uint32_t id, const char* name, const int32_t* minMax,
                                               int32_t defaultValue, uint32_t flags, bool saved,
                                               const std::vector<FDemoPlayerIntKey>* keys = nullptr);

    // The archive's string as a yes or no: false, with the string empty, when it does not fit
    // in what remains (the archive is then damaged).
    static bool ReadRecordString(FArchiveRead& archive, std::string& value);

    FDemoPlayerEffectParam* FindParameter(uint32_t id) const;
    // The first id from next on (at least first) that no parameter holds and isBound(id) does
    // not claim; next moves past it. A loaded record may hold a parameter or a binding at its
    // next id: a new parameter must replace neither, or the record would change from one load
    // to the next. New ids stay run-time ones (from first on), wrapping past the top.
    template <typename FIsBound>
    uint32_t TakeFreeParameterId(uint32_t& next, uint32_t first, FIsBound&& isBound) const
    {
        uint32_t id = next < first ? first : next;
        while (FindParameter(id) || isBound(id))
            id = id == UINT32_MAX ? first : id + 1;
        next = id + 1;
        return id;
    }
    void RemoveParameter(uint32_t id);
    // Removes the records made from the effect's data (those that are saved as records).
    void RemoveSavedParameters();

    // Sets every keyed parameter's value from its curve at time x 30 frames; parameters
    // without keys keep their value.
    void EvaluateParameters(float time);
    // The product of the fade-in and fade-out factors at the frame; 0 outside the range.
    float ComputeOpacity(float frame) const;

    uint32_t TypeId;
    uint8_t Enabled = 1;
    int32_t StartFrame;
    uint8_t StartFlag = 0;
    int32_t EndFrame;
    uint8_t EndFlag = 0;
    uint8_t FadeInEasing = 0;
    float FadeInSeconds = 1.0f;
    uint8_t FadeOutEasing = 0;
    float FadeOutSeconds = 1.0f;
    uint8_t RouteMode = 0;
    std::map<uint32_t, std::unique_ptr<FDemoPlayerEffectParam>> Parameters;
    uint8_t Prepared = 0;
    uint8_t CreatedByPlayer = 0;
    uint32_t Version = 2;
    uint8_t UserFlag = 0;
    uint8_t RangeEditing = 0;
    int32_t RangeEditStartFrame = 0;
    int32_t RangeEditEndFrame = 0;

private:
    FDemoPlayerEffectParam* StoreParameter(uint32_t id, const char* name, uint32_t flags, bool saved,
                                           std::unique_ptr<FSceneAnimationCurve> curve);
    FDemoPlayerEffectParam* CreateFourComponentParameter(uint32_t id, const char* name, const float* minMax,
                                                         const float* defaultValue, uint32_t flags, bool saved,
                                                         const std::vector<FDemoPlayerVectorKey>* keys, bool isColor);
};
