#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How the player hands targets to an effect and composites it (the effect's RouteMode byte).
enum FDemoPlayerRouteMode : uint8_t
{
    FDPRM_Replace = 0,
    FDPRM_Blend = 1,
    FDPRM_Add = 2,
    FDPRM_RenderToAux0 = 3,
    FDPRM_RenderToAux1 = 4,
    FDPRM_ReplaceWithAux = 5,
    FDPRM_ReplaceWithAccumulation = 6,
    FDPRM_BlendWithAux = 7,
};

// The player's window-size targets by their part in the frame; FDFT_None is an empty target.
enum FDemoFrameTarget : uint8_t
{
    FDFT_Aux0,
    FDFT_Aux1,
    FDFT_Effect,
    FDFT_Accumulation,
    FDFT_Scratch0,
    FDFT_Scratch1,
    FDFT_None,
};

// A route mode's targets (A: the one the effect renders into; B and C: what it may read or use
// as scratch) and the composite of the effect target onto the accumulation.
struct FDemoFrameRoute
{
    FDemoFrameTarget Targets[3];
    bool Composites;
    // The effect target's alpha is replaced by 1.
    bool Opaque;
    // 0 alpha blending, 1 adding.
    uint8_t Blend;
    // The tint's colour is the opacity (adding), not white.
    bool ColorFromOpacity;
};

// Modes above 7 get the targets of mode 0 and no compositing.
const FDemoFrameRoute& GetDemoFrameRoute(uint8_t routeMode);

// Whether the player's targets (half floats) hold the value as it is, whatever way a device
// rounds into them. A colour drawn straight into the accumulation in place of its effect
// target's texel is the same composite only when the target would not have rounded it.
bool IsHeldByDemoFrameTarget(float value);

// What the frame knows of one effect of the player's list before anything is drawn.
struct FDemoFrameEffect
{
    // Rendered this frame: enabled, prepared, not a global post-process, and in its range or
    // always rendered.
    bool Drawn = false;
    uint8_t RouteMode = FDPRM_Replace;
    // The fade opacity at the frame; 0 outside the effect's range.
    float Opacity = 0.0f;
    // Render replaces every pixel of its target, colour and alpha, without reading it.
    bool ReplacesTarget = false;
    // ... and with alpha 1 at every pixel.
    bool ReplacesTargetOpaque = false;
    // After Render the effect can say outside which rectangle it left its target as it was.
    // The rectangle speaks for that target only.
    bool KnowsChangedRect = false;
    // Render may write B and C (its route's second and third targets), not only its target.
    bool WritesAuxiliaries = true;
};

struct FDemoFrameInputs
{
    // In the player's order, one for each effect of its list.
    const FDemoFrameEffect* Effects = nullptr;
    size_t EffectCount = 0;
    // The last global post-process effect in range, or NoEffect.
    uint32_t GlobalPostprocess = UINT32_MAX;
    // Whether the player holds an effect target and an accumulation (not before Init).
    bool HasEffectTarget = false;
    bool HasAccumulation = false;
};

enum FDemoFrameStepKind : uint8_t
{
    // The accumulation to transparent black.
    FDFS_Clear,
    // Render into Targets (A, B, C).
    FDFS_Render,
    // RenderOpaque into Targets[0]: the colours Render would leave, alpha 1.
    FDFS_RenderOpaque,
    // RenderComposited into the accumulation with Tint and Blend. The FallbackSteps steps
    // after it (marked Fallback) are carried out only when the effect declines.
    FDFS_RenderComposited,
    // The effect target onto the accumulation by a full-canvas quad (Tint, Opaque, Blend).
    FDFS_CompositeWhole,
    // The same quad over the rectangle the effect reports it changed, only.
    FDFS_CompositeRect,
    // The same as a texture copy (the quad copies a target of alpha 1 unchanged).
    FDFS_CompositeCopy,
    // The effect target and the accumulation trade places.
    FDFS_Swap,
    // The global post-process renders the accumulation into the device output.
    FDFS_RenderGlobalPostprocess,
    // The accumulation is queued as a full-canvas quad for the end of the frame.
    FDFS_QueueOutput,
};

struct FDemoFrameStep
{
    FDemoFrameStepKind Kind = FDFS_Clear;
    // The effect the step belongs to (its profiler scope), or NoEffect.
    uint32_t Effect = UINT32_MAX;
    // Only when the RenderComposited step before declined.
    bool Fallback = false;
    // RenderComposited: how many of the steps right after it are its fallback.
    uint8_t FallbackSteps = 0;
    FDemoFrameTarget Targets[3] = {FDFT_None, FDFT_None, FDFT_None};
    // Composites and RenderComposited: the quad's colour, whether it replaces the sampled
    // alpha by 1, and its blend (0 alpha blending, 1 adding, 2 replacing without blending).
    float Tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool Opaque = false;
    uint8_t Blend = 0;

    bool operator==(const FDemoFrameStep& other) const;
};

// One frame of the player as the steps that draw it: the order that renders every effect and
// composites it onto a cleared accumulation, with the shortcuts that leave the same bits in
// every target, for every value the targets hold (rounded as any device rounds into half
// floats, infinities included). A composite whose alpha is 1 at every pixel (an opaque route
// at full opacity) replaces what it covers without reading it, in the plain order as in the
// shortcuts: an infinity below it leaves no NaN. A shortcut holds only where nothing it does
// not see is written: an effect's changed rectangle speaks for its target, not for B and C.
// Built from what the frame knows, touching no device; the player carries it out. Its storage
// is kept from frame to frame.
class FDemoFramePlan
{
public:
    static constexpr uint32_t NoEffect = UINT32_MAX;

    void Build(const FDemoFrameInputs& inputs);
    const std::vector<FDemoFrameStep>& GetSteps() const { return Steps; }

private:
    // Whether a later effect replaces the whole accumulation before anything reads it.
    bool AccumulationReplacedAfter(const FDemoFrameInputs& inputs, size_t index) const;
    // Whether a later effect replaces the whole effect target before anything reads it.
    bool EffectTargetDeadAfter(const FDemoFrameInputs& inputs, size_t index) const;
    FDemoFrameStep& Add(FDemoFrameStepKind kind, size_t effect);

    std::vector<FDemoFrameStep> Steps;
};
