#pragma once

#include "SceneManager/Scene.h"
#include "SceneManager/SceneGizmo.h"

#include <atomic>
#include <stdexcept>
#include <thread>

// A custom scene object (type 1001): a gizmo followed by one int32. It counts live instances
// so tests see when a scene released its objects.
class FTestNode : public FSceneGizmo
{
public:
    static constexpr uint32_t TypeId = 1001;
    static inline std::atomic<int32_t> Alive{0};

    FTestNode(FScene* scene, const std::string& name, int32_t payload) : FSceneGizmo(scene, name, TypeId), Payload(payload)
    {
        ++Alive;
    }
    FTestNode(FScene* scene, FArchiveRead& archive, const std::string& name, bool recursive)
        : FSceneGizmo(scene, archive, TypeId, name, recursive)
    {
        archive.ReadValue(Payload);
        Damaged |= archive.IsDamaged();
        ++Alive;
    }
    ~FTestNode() override { --Alive; }

    void Save(FArchiveWrite& archive, bool recursive) const override
    {
        FSceneGizmo::Save(archive, recursive);
        archive.WriteValue(Payload);
    }
    const char* GetTypeName() const override { return "TestNode"; }

    int32_t Payload = 0;
};

// The loader of FTestNode records: counts its calls and can hold the load at a gate or fail.
struct FTestNodeLoader
{
    std::atomic<int32_t> Calls{0};
    std::atomic<int32_t> Entered{0};
    std::atomic<int32_t> GateOpen{1};
    bool Throw = false;
    bool ReturnNull = false;
    FSceneCustomResourceLoader Function;

    FTestNodeLoader()
    {
        Function = [this](const FComPointer<FScene>& scene, FArchiveRead& archive, uint32_t type, const std::string& name,
                          bool recursive) -> FComPointer<FSceneGizmo> {
            ++Calls;
            ++Entered;
            while (GateOpen.load(std::memory_order_acquire) == 0)
                std::this_thread::yield();
            if (Throw)
                throw std::runtime_error("test loader failure");
            if (ReturnNull || type != FTestNode::TypeId)
                return nullptr;
            FComPointer<FSceneGizmo> node;
            node.Attach(new FTestNode(scene.Get(), archive, name, recursive));
            return node;
        };
    }
};
