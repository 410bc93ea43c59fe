/*
 * Tests scene gizmos in four areas. World transforms come from an animation track, the parent
 * chain and a per-update hook, and are checked against a double-precision reference built with
 * Compose and Multiply. Records are checked for their exact saved bytes and for round trips
 * through a scene's archive reader. Depth-first traversal, removal and recursive visibility are
 * exercised. Malformed, cut or over-deep records are refused, as is a second object under an
 * already filed name. FTree builds the three-level hierarchy several tests share, and
 * FReturningFatal installs a fatal-log hook that returns, for the tests that feed bad input.
 */
#include "SceneManager/Scene.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include "Core/Log.h"
#include "Core/MathRoutines.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace
{
using FMatrixD = std::array<std::array<double, 4>, 4>;

// Plain 4x4 product r = a * b. With row vectors a point passes through a first and then b, so
// Multiply(local, parentWorld) gives a child's world matrix.
FMatrixD Multiply(const FMatrixD& a, const FMatrixD& b)
{
    // Value-initialised to zeros so the += accumulation below starts from nothing.
    FMatrixD r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Scale, then rotation by the unit quaternion (x, y, z, w), then translation; row vectors.
FMatrixD Compose(const double s[3], const double q[4], const double t[3])
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Rotation of the unit quaternion laid out for row vectors. Example: q = (0, 0, √0.5, √0.5)
    // gives row 0 = (0, 1, 0), so local x maps to y, a 90 degree turn about z.
    const double rotation[3][3] = {{1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w},
                                   {2 * x * y - 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * x * w},
                                   {2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y}};
    FMatrixD m{};
    // Scaling row i by s[i] is diag(s) * R, which with row vectors applies the scale before the
    // rotation.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = s[i] * rotation[i][j];
    // The translation sits in the bottom row with w = 1, as row-vector matrices need.
    m[3] = {t[0], t[1], t[2], 1.0};
    return m;
}

// Stores each SIMD row to floats and widens them to double, so comparisons run at the reference's
// precision.
FMatrixD ToDouble(const FGenericMatrixXMV4x4& matrix)
{
    FMatrixD m{};
    for (int i = 0; i < 4; ++i)
    {
        float row[4];
        _mm_storeu_ps(row, matrix.Rows[i]);
        for (int j = 0; j < 4; ++j)
            m[i][j] = row[j];
    }
    return m;
}

// Narrows to float row by row; the rounding this causes stays well inside ExpectNear's 1e-5
// tolerance.
FGenericMatrixXMV4x4 ToFloat(const FMatrixD& m)
{
    FGenericMatrixXMV4x4 matrix;
    for (int i = 0; i < 4; ++i)
        matrix.Rows[i] = _mm_setr_ps(float(m[i][0]), float(m[i][1]), float(m[i][2]), float(m[i][3]));
    return matrix;
}

// Element-wise comparison with an absolute tolerance of 1e-5; failures name the matrix and the
// [row][column].
void ExpectNear(const FGenericMatrixXMV4x4& actual, const FMatrixD& expected, const char* what)
{
    const FMatrixD a = ToDouble(actual);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a[i][j], expected[i][j], 1e-5) << what << " [" << i << "][" << j << "]";
}

// Fatal-log handler that just returns 0; FReturningFatal installs it while bad input is read.
int32_t ReturnFromFatal(const char*)
{
    return 0;
}

// Scoped hook: installs ReturnFromFatal on construction and clears the log hooks on destruction,
// so it lasts only for the test that declares it.
struct FReturningFatal
{
    FReturningFatal() { SetLogHooks(nullptr, &ReturnFromFatal); }
    ~FReturningFatal() { ClearLogHooks(); }
};

// Attach hands the freshly allocated gizmo to the returned pointer.
FComPointer<FSceneGizmo> MakeGizmo(FScene* scene, const std::string& name)
{
    FComPointer<FSceneGizmo> gizmo;
    gizmo.Attach(new FSceneGizmo(scene, name));
    return gizmo;
}

// A root animated by a track (scale and translation move from frame 0 to 10, a fixed
// rotation), a child at a rest transform and a grandchild whose local transform a hook sets.
struct FTree
{
    FTree()
    {
        // The three gizmos are created with this scene, so they are filed under their names in it.
        scene.Attach(new FScene);
        root = MakeGizmo(scene.Get(), "Root");
        child = MakeGizmo(scene.Get(), "Child");
        grandchild = MakeGizmo(scene.Get(), "Grandchild");
        root->TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>();
        // The w lane of scale and translation keys is 0. With keys at frames 0 and 10, frame 5
        // gives scale (2, 1.5, 1) and translation (5, -10, 2.5).
        root->TransformationTrack->ScaleTrack->AddKey(0, _mm_setr_ps(1, 1, 1, 0));
        root->TransformationTrack->ScaleTrack->AddKey(10, _mm_setr_ps(3, 2, 1, 0));
        root->TransformationTrack->TranslationTrack->AddKey(0, _mm_setr_ps(0, 0, 0, 0));
        root->TransformationTrack->TranslationTrack->AddKey(10, _mm_setr_ps(10, -20, 5, 0));
        const float half = float(std::sqrt(0.5));
        // A single rotation key, so the rotation is the same at every frame.
        root->TransformationTrack->RotationTrack->AddKey(0, _mm_setr_ps(0, 0, half, half)); // 90 degrees about z
        const double s[3] = {1, 1, 1};
        const double q[4] = {std::sin(0.25), 0, 0, std::cos(0.25)}; // 0.5 rad about x
        const double t[3] = {1, 2, 3};
        // The child's rest transform is kept in double so expected world matrices can be built
        // without float rounding.
        childBase = Compose(s, q, t);
        child->SetLocalTransform(ToFloat(childBase));
        // The grandchild never gets a local transform here, so it keeps its default; a later test
        // step expects identity.
        root->AddChild(nullptr, child);
        child->AddChild(nullptr, grandchild);
    }

    FComPointer<FScene> scene;
    FComPointer<FSceneGizmo> root, child, grandchild;
    FMatrixD childBase;
};
} // namespace

TEST(SceneGizmo, WorldTransformsFollowTheTrackTheParentsAndTheHook)
{
    FTree tree;
    const double r = std::sqrt(0.5);
    const double q[4] = {0, 0, r, r};
    // Halfway between the keys: scale 1→3 gives 2 and 1→2 gives 1.5; translation
    // (0,0,0)→(10,-20,5) gives (5,-10,2.5).
    const double s[3] = {2, 1.5, 1}; // frame 5: halfway
    const double t[3] = {5, -10, 2.5};
    const FMatrixD rootLocal = Compose(s, q, t);
    const double one[3] = {1, 1, 1};
    const double noRotation[4] = {0, 0, 0, 1};
    const double hookShift[3] = {0, 0, 7};
    const FMatrixD hooked = Compose(one, noRotation, hookShift);

    // Update passes each gizmo and its local matrix to the hook; only the grandchild's is
    // replaced, by a shift of 7 along z.
    FSceneGizmoTransformHook hook = [&](FSceneGizmo* gizmo, FGenericMatrixXMV4x4& local) {
        if (gizmo == tree.grandchild.Get())
            local = ToFloat(hooked);
    };
    // Updating the root reaches the whole tree: the child's world is childBase × rootWorld and the
    // grandchild's is hooked × childWorld.
    tree.root->Update(nullptr, 0.0f, 5.0f, hook);

    ExpectNear(tree.root->LocalTransform, rootLocal, "root local");
    // The root has no parent, so its world matrix equals its local one.
    ExpectNear(tree.root->WorldTransform, rootLocal, "root world");
    const FMatrixD childWorld = Multiply(tree.childBase, rootLocal);
    ExpectNear(tree.child->WorldTransform, childWorld, "child world");
    ExpectNear(tree.grandchild->WorldTransform, Multiply(hooked, childWorld), "grandchild world");
    // A point at the grandchild's origin lands where the three transforms, applied in turn, put it.
    const FMatrixD expected = Multiply(Multiply(hooked, tree.childBase), rootLocal);
    // Element [3][2] is the z of the translation row, where the grandchild's origin ends up.
    EXPECT_NEAR(ToDouble(tree.grandchild->WorldTransform)[3][2], expected[3][2], 1e-5);

    // The hook's change lasts one update: without it, the rest transform is back.
    tree.root->Update(nullptr, 0.0f, 5.0f, FSceneGizmoTransformHook());
    // The grandchild's local is back to identity, so the hook's write was not kept as its rest
    // transform.
    ExpectNear(tree.grandchild->LocalTransform, ToDouble(MatrixIdentity()), "grandchild local");
    ExpectNear(tree.grandchild->WorldTransform, childWorld, "grandchild world without hook");
}

TEST(SceneGizmo, SmallRecordHoldsTheseBytes)
{
    FComPointer<FSceneGizmo> gizmo = MakeGizmo(nullptr, "Ab");
    // Uniform scale 2 with translation (1, 2, 3) in the bottom row.
    gizmo->SetLocalTransform(ToFloat({{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}}}));
    gizmo->Visible = 0;
    FByteTable expected;
    // Raw writes its bytes verbatim. For the name that is the length 2 followed by three bytes,
    // the characters plus their terminating zero.
    expected.U32(1).Raw("\xAD\xBA\x0D\xF0", 4).U32(2).Raw("Ab", 3).U8(0);
    for (float v : {2.f, 0.f, 0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 0.f, 2.f, 0.f, 1.f, 2.f, 3.f, 1.f})
        expected.F32(v);
    // The world matrix is still identity because Update never ran.
    for (float v : {1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f})
        expected.F32(v);
    expected.U8(0);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { gizmo->Save(a, false); }), expected.Bytes);
    // Recursive: a child count follows (0 here).
    expected.U64(0);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { gizmo->Save(a, true); }), expected.Bytes);

    // An empty name is the length 0 and nothing after it.
    FComPointer<FSceneGizmo> unnamed = MakeGizmo(nullptr, "");
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { unnamed->Save(a, false); });
    // Bytes 8 to 12 are the 32-bit name length and the byte after it; the size assertion keeps the
    // slice in range.
    ASSERT_GE(bytes.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 13), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
}

TEST(SceneGizmo, SaveLoadSaveIsByteIdenticalAndRegistersParentsBeforeChildren)
{
    FTree tree;
    // Frame 3 gives the tree non-trivial world matrices, which are then saved.
    tree.root->Update(nullptr, 0.0f, 3.0f, FSceneGizmoTransformHook());
    // As a parent holds a child: the type word, then the record.
    const std::vector<uint8_t> first = WriteToBytes([&](FArchiveWrite& a) {
        a.WriteValue(tree.root->Type);
        tree.root->Save(a, true);
    });

    FComPointer<FScene> scene;
    scene.Attach(new FScene);
    FComPointer<FArchiveRead> reader = MakeReader(first);
    // The reader builds the whole tree and files all three gizmos; FindObject returns the loaded
    // tree's own leaf, not a copy.
    FComPointer<FSceneGizmo> loaded = scene->CreateObjectFromArchive(*reader);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->IsDamaged());
    // Nothing is left unread, so the loader consumed exactly one recursive record.
    EXPECT_EQ(reader->GetRemaining(), 0);
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    EXPECT_EQ(scene->FindObject(ComputeNameKey("Grandchild")), loaded->Children[0]->Children[0].Get());
    ASSERT_TRUE(loaded->TransformationTrack);
    // Saving the loaded tree reproduces the first bytes, track and stored matrices included.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) {
        a.WriteValue(loaded->Type);
        loaded->Save(a, true);
    }), first);

    // The stored world transform is replaced at the first update.
    loaded->Children[0]->WorldTransform = MatrixIdentity();
    loaded->Update(nullptr, 0.0f, 3.0f, FSceneGizmoTransformHook());
    ExpectNear(loaded->Children[0]->WorldTransform, ToDouble(tree.child->WorldTransform), "reloaded child world");

    // Unregistering from the root removes every filed descendant, bringing the count back to zero.
    loaded->UnregisterFromScene(scene);
    EXPECT_EQ(scene->GetObjectCount(), 0u);
}

TEST(SceneGizmo, ReaderKeepsTheCallersTypeAcceptsAnyMarkerAndTakesTheNameOverride)
{
    FComPointer<FSceneGizmo> gizmo = MakeGizmo(nullptr, "Stored");
    std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { gizmo->Save(a, false); });
    // Patches the type word and the marker of a non-recursive record; the constructor below is
    // still given FSRT_Gizmo.
    bytes[0] = 7;    // type word
    bytes[4] = 0x11; // marker
    FComPointer<FScene> scene;
    scene.Attach(new FScene);
    FComPointer<FSceneGizmo> loaded;
    // Arguments: scene, reader, type, name override (empty keeps the stored name), and false so no
    // child count is read.
    loaded.Attach(new FSceneGizmo(scene.Get(), *MakeReader(bytes), FSRT_Gizmo, "", false));
    EXPECT_EQ(loaded->Type, uint32_t(FSRT_Gizmo));
    EXPECT_EQ(loaded->Name, "Stored");
    FComPointer<FSceneGizmo> renamed;
    // A non-empty override replaces the stored name and key, and the gizmo is filed under it.
    renamed.Attach(new FSceneGizmo(scene.Get(), *MakeReader(bytes), FSRT_Gizmo, "Other", false));
    EXPECT_EQ(renamed->Name, "Other");
    EXPECT_EQ(renamed->NameKey, ComputeNameKey("Other"));
    EXPECT_EQ(scene->FindObject(ComputeNameKey("Other")), renamed.Get());
    EXPECT_EQ(scene->GetObjectCount(), 2u);

    // An unnamed record reads with the empty name's key and stays out of the database.
    FComPointer<FSceneGizmo> unnamed = MakeGizmo(nullptr, "");
    const std::vector<uint8_t> unnamedBytes = WriteToBytes([&](FArchiveWrite& a) { unnamed->Save(a, false); });
    FComPointer<FSceneGizmo> loadedUnnamed;
    loadedUnnamed.Attach(new FSceneGizmo(scene.Get(), *MakeReader(unnamedBytes), FSRT_Gizmo, "", false));
    EXPECT_FALSE(loadedUnnamed->IsDamaged());
    EXPECT_EQ(loadedUnnamed->NameKey, ComputeNameKey(""));
    // The unnamed gizmo is not filed, so only "Stored" and "Other" are counted.
    EXPECT_EQ(scene->GetObjectCount(), 2u);
}

TEST(SceneGizmo, RemoveObjectErasesEveryOccurrenceAndTraverseVisitsDepthFirst)
{
    FTree tree;
    FComPointer<FSceneGizmo> twice = MakeGizmo(nullptr, "Twice");
    tree.child->AddChild(nullptr, twice);
    // The same gizmo is added twice, so it appears twice in the child list and twice in the
    // traversal.
    tree.child->AddChild(nullptr, twice);
    std::string order;
    // The pre-visit returns false only for Grandchild, which has no children; the expected order
    // shows its post-visit still runs.
    FSceneGizmo::Traverse(tree.root, nullptr,
        [&](const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>& node) {
            order += node->Name + ",";
            return node->Name != "Grandchild";
        },
        [&](const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>& node, bool) { order += "/" + node->Name + ","; });
    EXPECT_EQ(order, "Root,Child,Grandchild,/Grandchild,Twice,/Twice,Twice,/Twice,/Child,/Root,");
    // One RemoveObject call removes both entries of "Twice", leaving only the grandchild.
    tree.root->RemoveObject(twice);
    ASSERT_EQ(tree.child->Children.size(), 1u);
    EXPECT_EQ(tree.child->Children[0], tree.grandchild);
    // Traverse calls its callbacks without checking them, so empty std::function objects throw
    // bad_function_call.
    EXPECT_THROW(FSceneGizmo::Traverse(tree.root, nullptr, nullptr, nullptr), std::bad_function_call);

    // The second argument makes the change reach every descendant, down to the grandchild.
    tree.root->SetVisible(false, true);
    EXPECT_EQ(tree.grandchild->Visible, 0);
}

TEST(SceneGizmo, MalformedRecordsAreRefused)
{
    FReturningFatal fatal;
    FTree tree;
    const std::vector<uint8_t> good = WriteToBytes([&](FArchiveWrite& a) {
        a.WriteValue(uint32_t(FSRT_Gizmo));
        tree.root->Save(a, true);
    });
    // Overwrites part of the good bytes at offset at; the caller keeps at + bytes.size() within
    // the copy.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + ptrdiff_t(at));
        return copy;
    };
    // Read as a 32-bit length, this is far beyond the bytes that follow.
    const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F};
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // Offset 12 is the root's name length: 4 bytes of type word, then 8 bytes before the name in
    // the record.
    const FCase cases[] = {
        {"empty", {}},
        {"type word only", {1, 0, 0, 0}},
        {"name longer than the rest", patched(12, huge)},
        {"cut inside the track", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"cut inside the matrices", std::vector<uint8_t>(good.begin(), good.end() - 200)},
        {"camera type over a gizmo record", patched(good.size() - (4 + 23 + 130 + 8), {4, 0, 0, 0})},
        {"cut at the end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    // Each case must damage the reader and yield either nothing or a damaged object; partial
    // results are unregistered so scenes do not keep them.
    for (const FCase& c : cases)
    {
        FComPointer<FScene> scene;
        scene.Attach(new FScene);
        FComPointer<FArchiveRead> reader = MakeReader(c.Bytes);
        FComPointer<FSceneGizmo> loaded = scene->CreateObjectFromArchive(*reader);
        EXPECT_TRUE(reader->IsDamaged()) << c.Name;
        EXPECT_TRUE(!loaded || loaded->IsDamaged()) << c.Name;
        if (loaded)
            loaded->UnregisterFromScene(scene);
    }

    // A child count that the rest cannot hold reads no child.
    FComPointer<FSceneGizmo> lone = MakeGizmo(nullptr, "Lone");
    std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { lone->Save(a, true); });
    // Fills the 8-byte child count at the end with all ones, a count the empty remainder cannot
    // hold.
    for (size_t i = 0; i < 8; ++i)
        bytes[bytes.size() - 8 + i] = 0xFF;
    FComPointer<FScene> scene;
    scene.Attach(new FScene);
    FComPointer<FSceneGizmo> loaded;
    // true makes the constructor read the child count.
    loaded.Attach(new FSceneGizmo(scene.Get(), *MakeReader(bytes), FSRT_Gizmo, "", true));
    EXPECT_TRUE(loaded->IsDamaged());
    EXPECT_TRUE(loaded->Children.empty());

    // Nesting deeper than the scene accepts is refused instead of exhausting the stack.
    FByteTable deep;
    // MaximumLoadDepth + 2 levels. Each writes a record header, 32 floats for the two matrices, a
    // flag byte and a child count of 1, so every record announces one more nested one.
    for (uint32_t i = 0; i <= FScene::MaximumLoadDepth + 1; ++i)
    {
        deep.U32(1).U32(1).U32(FSAM_Resource).U32(0).U8(0);
        for (int m = 0; m < 32; ++m)
            deep.F32(m % 5 == 0 ? 1.0f : 0.0f);
        deep.U8(1).U64(1);
    }
    FComPointer<FArchiveRead> deepReader = MakeReader(deep.Bytes);
    FComPointer<FSceneGizmo> deepRoot = scene->CreateObjectFromArchive(*deepReader);
    // The outer record still yields an object, but it and the reader are marked damaged.
    ASSERT_TRUE(deepRoot);
    EXPECT_TRUE(deepRoot->IsDamaged());
    EXPECT_TRUE(deepReader->IsDamaged());
}

TEST(SceneGizmo, SecondObjectOfOneNameIsReportedAndNotFiled)
{
    FReturningFatal fatal;
    FComPointer<FScene> scene;
    scene.Attach(new FScene);
    FComPointer<FSceneGizmo> first = MakeGizmo(scene.Get(), "Same");
    // The second gizmo of the same name is not filed; the first stays the one found, and the count
    // stays 1.
    FComPointer<FSceneGizmo> second = MakeGizmo(scene.Get(), "Same");
    EXPECT_EQ(scene->FindObject(ComputeNameKey("Same")), first.Get());
    EXPECT_EQ(scene->GetObjectCount(), 1u);
}
