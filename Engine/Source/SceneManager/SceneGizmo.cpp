/*
 * Reads, writes and walks the scene graph's nodes. A node record is the resource record, a track
 * flag with the optional track, the base and world matrices as 16 floats each, and a visibility
 * byte. In recursive form, a child count and each child's type word and record follow. A named
 * node registers in the scene it is given. Update runs from a node to its children, so each
 * child's world transform is built from its parent's new one. The other virtual calls also recurse
 * into the children, and subclasses add their own work.
 */
#include "SceneManager/SceneGizmo.h"

#include "Core/MathRoutines.h"
#include "SceneManager/Scene.h"

namespace
{
// The matrix is stored row after row. Unaligned loads are used because the local float array has
// no 16-byte alignment.
void ReadMatrix(FArchiveRead& archive, FGenericMatrixXMV4x4& matrix)
{
    float values[16] = {};
    archive.ReadBytes(values, sizeof(values));
    for (int row = 0; row < 4; ++row)
        matrix.Rows[row] = _mm_loadu_ps(values + row * 4);
}

void WriteMatrix(FArchiveWrite& archive, const FGenericMatrixXMV4x4& matrix)
{
    float values[16];
    for (int row = 0; row < 4; ++row)
        _mm_storeu_ps(values + row * 4, matrix.Rows[row]);
    archive.WriteBytes(values, sizeof(values));
}

// Smallest child as the stream holds it: its type word, the resource record with an empty
// name and the gizmo record without a track or children.
constexpr uint64_t MinimumChildBytes = 4 + 12 + 1 + 64 + 64 + 1 + 8;
}

FSceneGizmo::FSceneGizmo(FScene* scene, const std::string& name, uint32_t type)
    : FSceneResource(name, type), LocalTransform(MatrixIdentity()), BaseTransform(MatrixIdentity()),
      WorldTransform(MatrixIdentity())
{
    if (scene && !Name.empty())
    {
        // The reference taken around the call keeps the object's count above zero while the scene
        // handles it during construction.
        AddRef();
        scene->RegisterObject(this);
        Release();
    }
}

FSceneGizmo::FSceneGizmo(FScene* scene, FArchiveRead& archive, uint32_t type, const std::string& nameOverride, bool recursive)
    : FSceneResource(archive, type, nameOverride), LocalTransform(MatrixIdentity()), BaseTransform(MatrixIdentity()),
      WorldTransform(MatrixIdentity())
{
    // Fields are read in the order Save writes them: track flag and track, base matrix, world
    // matrix, visibility.
    uint8_t hasTrack = 0;
    archive.ReadValue(hasTrack);
    if (hasTrack)
        TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>(archive);
    ReadMatrix(archive, BaseTransform);
    ReadMatrix(archive, WorldTransform);
    archive.ReadValue(Visible);
    // The local transform starts as the rest transform until Update evaluates the track.
    LocalTransform = BaseTransform;
    // A record cut short stops here, before the node registers or any child is read.
    if (archive.IsDamaged())
    {
        Damaged = true;
        return;
    }
    // The node registers before its children, so a parent's name enters the scene ahead of its
    // descendants'.
    if (scene && !Name.empty())
    {
        AddRef();
        scene->RegisterObject(this);
        Release();
    }
    if (!recursive)
        return;
    uint64_t count = 0;
    // ReadCount is given the 154-byte smallest child as each entry's size before Children reserves
    // room for the count.
    if (!archive.ReadCount(count, MinimumChildBytes))
    {
        Damaged = true;
        return;
    }
    Children.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i)
    {
        // Children are only made through a scene. Without one, the first child fails and the
        // archive is marked damaged.
        FComPointer<FSceneGizmo> child = scene ? scene->CreateObjectFromArchive(archive) : FComPointer<FSceneGizmo>();
        if (!child)
        {
            archive.MarkDamaged();
            Damaged = true;
            return;
        }
        // A damaged child keeps its place, so the tree holds what the scene registered.
        Children.push_back(child);
        if (child->IsDamaged())
        {
            Damaged = true;
            return;
        }
    }
}

FSceneGizmo::~FSceneGizmo() = default;

void FSceneGizmo::Save(FArchiveWrite& archive, bool recursive) const
{
    // The order here must match the archive constructor's reads. Each child is written with its
    // type word first, so the reader can choose the class to construct.
    FSceneResource::Save(archive, recursive);
    archive.WriteValue(uint8_t(TransformationTrack ? 1 : 0));
    if (TransformationTrack)
        TransformationTrack->Save(archive);
    WriteMatrix(archive, BaseTransform);
    WriteMatrix(archive, WorldTransform);
    archive.WriteValue(Visible);
    if (!recursive)
        return;
    archive.WriteValue(uint64_t(Children.size()));
    for (const FComPointer<FSceneGizmo>& child : Children)
    {
        archive.WriteValue(child->Type);
        child->Save(archive, true);
    }
}

void FSceneGizmo::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    // The hook sees the matrix after the track or rest transform is chosen and before the world
    // transform is built. Children are then updated from the hooked result.
    LocalTransform = TransformationTrack ? TransformationTrack->Evaluate(frame) : BaseTransform;
    if (hook)
        hook(this, LocalTransform);
    // Row vectors: the world matrix is local times the parent's world. For example, a child
    // translated by (1,0,0) under a parent at (5,0,0) ends at (6,0,0). A node with no parent uses
    // its local matrix as its world matrix.
    WorldTransform = parent ? MatrixMultiply(LocalTransform, parent->WorldTransform) : LocalTransform;
    for (size_t i = 0; i < Children.size(); ++i)
        Children[i]->Update(this, time, frame, hook);
}

void FSceneGizmo::PostUpdate(const FComPointer<FScene>& scene, float time, float frame)
{
    for (size_t i = 0; i < Children.size(); ++i)
        Children[i]->PostUpdate(scene, time, frame);
}

void FSceneGizmo::ResolveReferences(const FComPointer<FScene>& scene)
{
    for (size_t i = 0; i < Children.size(); ++i)
        Children[i]->ResolveReferences(scene);
}

void FSceneGizmo::UnregisterFromScene(const FComPointer<FScene>& scene)
{
    // Children leave the scene before their parent. The self pointer holds the object while the
    // scene drops the entry under its NameKey.
    for (size_t i = 0; i < Children.size(); ++i)
        Children[i]->UnregisterFromScene(scene);
    FComPointer<FSceneGizmo> self(this);
    if (scene)
        scene->UnregisterObject(NameKey);
}

void FSceneGizmo::RemoveObject(const FComPointer<FSceneGizmo>& target)
{
    // After an erase the index is not advanced, because the next child has moved into slot i. A
    // removed child's own subtree is not searched. Nothing is unregistered from the scene here.
    size_t i = 0;
    while (i < Children.size())
    {
        if (Children[i] == target)
        {
            Children.erase(Children.begin() + ptrdiff_t(i));
            continue;
        }
        Children[i]->RemoveObject(target);
        ++i;
    }
}

void FSceneGizmo::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    for (size_t i = 0; i < Children.size(); ++i)
        Children[i]->CollectRenderables(renderer, rootTransform);
}

void FSceneGizmo::AddChild(FScene* scene, const FComPointer<FSceneGizmo>& child)
{
    Children.push_back(child);
    // Only the child itself registers; its descendants are left as they are. An unnamed child is
    // added to the tree but not to the scene.
    if (scene && !child->Name.empty())
        scene->RegisterObject(child.Get());
}

void FSceneGizmo::SetVisible(bool visible, bool recursive)
{
    Visible = visible ? 1 : 0;
    if (recursive)
        for (size_t i = 0; i < Children.size(); ++i)
            Children[i]->SetVisible(visible, recursive);
}

void FSceneGizmo::SetLocalTransform(const FGenericMatrixXMV4x4& transform)
{
    TransformationTrack.reset();
    BaseTransform = transform;
    // WorldTransform keeps its old value until the next Update.
    LocalTransform = transform;
}

void FSceneGizmo::Traverse(const FComPointer<FSceneGizmo>& node, const FComPointer<FSceneGizmo>& parent,
                           const std::function<bool(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&)>& visit,
                           const std::function<void(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&, bool)>& leave)
{
    // The held copy keeps the node alive even if visit or leave takes it out of the tree. The
    // child count is read again on each pass, so changes made by a callback are seen.
    const FComPointer<FSceneGizmo> held = node;
    const bool descend = visit(parent, held);
    if (descend)
        for (size_t i = 0; i < held->Children.size(); ++i)
            Traverse(FComPointer<FSceneGizmo>(held->Children[i]), held, visit, leave);
    if (leave)
        leave(parent, held, descend);
}
