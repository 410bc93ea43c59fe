/*
 * Tests of the scene manager's path-keyed scene cache, driven through an FSceneTestApplication
 * that gives each test its own directory and a Scenes() manager. Scenes are written by
 * WriteTestScene and read back through an FTestNodeLoader, which counts its Calls, reports Entered
 * and, while GateOpen is 0, holds a load inside itself so a test can act mid-load.
 * FTestNode::Alive counts live custom nodes, showing when a scene's objects are really gone.
 * Threads meet at an atomic ready counter and then spin in WaitUntil, so each pair of calls starts
 * as close together as the scheduler allows.
 */
#include "SceneManager/SceneManager.h"
#include "SceneManager/Tests/SceneTestApplication.h"
#include "SceneManager/Tests/SceneTestNode.h"

#include "Core/MathRoutines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Path of the scene WriteTestScene writes when no other path is given, and the one most tests
// load.
constexpr const char* ScenePath = "Scenes/Test.zv";

// Spins with yield until the condition holds; there is no timeout, so a condition that never comes
// true hangs the test rather than failing it.
void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::yield();
}

// Starts from identity and puts the offset in the fourth row with w = 1; TranslationX reads lane 0
// of that same row, so Translation(1, 2, 3) reads back as 1.
FGenericMatrixXMV4x4 Translation(float x, float y, float z)
{
    FGenericMatrixXMV4x4 matrix = MatrixIdentity();
    matrix.Rows[3] = _mm_setr_ps(x, y, z, 1.0f);
    return matrix;
}

// A root gizmo at (1, 2, 3) holding one custom node with payload 77.
void WriteTestScene(const FSceneTestApplication& app, const char* path = ScenePath)
{
    // Builds Root at (1, 2, 3) with Node as its only child; the node's payload 77 is what the
    // async test later finds in the loaded scene.
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    root->SetLocalTransform(Translation(1.0f, 2.0f, 3.0f));
    scene->SetRoot(root);
    FComPointer<FSceneGizmo> node;
    node.Attach(new FTestNode(scene.Get(), "Node", 77));
    root->AddChild(scene.Get(), node);
    scene->StartTime = 2.0f;
    scene->FramesPerSecond = 30.0f;
    // World transforms as the loaded scene's first update makes them, so a scene read from
    // the file saves back to the same bytes.
    scene->Update(scene->StartTime, true, FSceneGizmoTransformHook());
    app.WriteScene(path, *scene);
}

// Unaligned store of the fourth row, returning its first lane, the x offset.
float TranslationX(const FGenericMatrixXMV4x4& matrix)
{
    float row[4];
    _mm_storeu_ps(row, matrix.Rows[3]);
    return row[0];
}
} // namespace

// Twenty rounds raise the chance that both threads really are inside LoadScene for the same path
// at once.
TEST(SceneManager, TwoThreadsLoadingOnePathAtOnceGetOneSceneLoadedOnce)
{
    FSceneTestApplication app("scene-two-threads");
    WriteTestScene(app);
    FTestNodeLoader loader;
    for (int round = 0; round < 20; ++round)
    {
        // Declared inside the loop, so both references drop at the end of each round and the next
        // round must read the file again.
        FComPointer<FScene> first, second;
        std::atomic<int32_t> ready{0};
        // Each thread bumps ready and spins until the other has too, so neither starts loading
        // before both exist.
        auto load = [&](FComPointer<FScene>& out) {
            ++ready;
            WaitUntil([&] { return ready.load() == 2; });
            app.Scenes().LoadScene(out, ScenePath, false, &loader.Function, nullptr);
        };
        std::thread a(load, std::ref(first));
        std::thread b(load, std::ref(second));
        a.join();
        b.join();
        ASSERT_TRUE(first);
        EXPECT_EQ(first.Get(), second.Get()) << "round " << round;
        EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 1u);
    }
    // Each round's scene went with its last reference; each was read once.
    EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 0u);
    // Twenty reads for twenty rounds: in every round one thread created the entry and the other
    // was handed the same scene.
    EXPECT_EQ(loader.Calls.load(), 20);
    EXPECT_EQ(FTestNode::Alive.load(), 0);
}

// The second call differs in case, slashes, async flag and loader, yet gets the first call's scene
// with its loader and without a second read.
TEST(SceneManager, SpellingsOfOnePathShareTheEntryAndAReleasedSceneLoadsAnew)
{
    FSceneTestApplication app("scene-spellings");
    WriteTestScene(app);
    FTestNodeLoader loader;
    FComPointer<FScene> a, b;
    app.Scenes().LoadScene(a, "Scenes/Test.zv", false, &loader.Function, nullptr);
    app.Scenes().LoadScene(b, "SCENES\\TEST.zv", true, nullptr, nullptr);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(b->GetLoader(), &loader.Function) << "the creating call's loader stays";
    EXPECT_EQ(loader.Calls.load(), 1);
    // With both references gone the entry leaves the cache, so the next load reads the file again
    // (Calls becomes 2) and builds Node anew.
    a.Reset();
    b.Reset();
    EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 0u);
    app.Scenes().LoadScene(a, "Scenes/Test.zv", false, &loader.Function, nullptr);
    EXPECT_EQ(loader.Calls.load(), 2);
    ASSERT_TRUE(a->FindObject(ComputeNameKey("Node")));
}

TEST(SceneManager, LoadingAlwaysEndsCountedAsLoaded)
{
    FSceneTestApplication app("scene-always-loaded");
    WriteTestScene(app);
    std::vector<uint8_t> whole;
    ASSERT_TRUE(app.GetFileSystemManager()->ReadWholeFile(ScenePath, whole));
    // Cut.zv holds the first half of a valid scene file; for a 100-byte file that is bytes 0 to
    // 49.
    app.Write("Scenes/Cut.zv", std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(whole.size() / 2)));
    struct FCase
    {
        const char* Path;
        bool Throw;
        bool ExpectRoot;
    };
    // Four ways to fail: no file, a truncated file, a loader that throws, and valid bytes under
    // the .txt name written just below.
    const FCase cases[] = {
        {"Scenes/Missing.zv", false, false},
        // A damaged file leaves the scene empty.
        {"Scenes/Cut.zv", false, false},
        {"Scenes/Test.zv", true, false},
        {"Scenes/Test.txt", false, false},
    };
    app.Write("Scenes/Test.txt", whole);
    // Each case runs once synchronously and once as a task; in both, LoadScene still hands back a
    // scene whose loaded counter becomes nonzero.
    for (bool async : {false, true})
    {
        for (const FCase& c : cases)
        {
            // A fresh loader per case, so Throw affects only its own case.
            FTestNodeLoader loader;
            loader.Throw = c.Throw;
            FComPointer<FScene> scene;
            app.Scenes().LoadScene(scene, c.Path, async, &loader.Function, nullptr);
            ASSERT_TRUE(scene) << c.Path;
            WaitUntil([&] { return scene->GetLoadedCounter() != 0; });
            EXPECT_EQ(bool(scene->GetRoot()), c.ExpectRoot) << c.Path << (async ? " async" : "");
            EXPECT_FALSE(scene->FindObject(ComputeNameKey("Node"))) << c.Path;
        }
    }
}

TEST(SceneManager, SceneLoadedAsATaskReportsLoadedOnlyAfterItsObjectsExist)
{
    FSceneTestApplication app("scene-async");
    WriteTestScene(app);
    FTestNodeLoader loader;
    // Holds the loader inside itself until it is set to 1.
    loader.GateOpen = 0;
    FComPointer<FScene> scene;
    app.Scenes().LoadScene(scene, ScenePath, true, &loader.Function, nullptr);
    // Entered reaching 1 shows the load is under way, and the loaded counter must still read 0
    // while the loader is held.
    WaitUntil([&] { return loader.Entered.load() == 1; });
    EXPECT_EQ(scene->GetLoadedCounter(), 0);
    loader.GateOpen = 1;
    WaitUntil([&] { return scene->GetLoadedCounter() != 0; });
    const FComPointer<FSceneResource>& node = scene->FindObject(ComputeNameKey("Node"));
    ASSERT_TRUE(node);
    EXPECT_EQ(static_cast<FTestNode*>(node.Get())->Payload, 77);
    ASSERT_TRUE(scene->GetRoot());
    // The load's forced update at the start time placed the tree.
    EXPECT_EQ(TranslationX(static_cast<FTestNode*>(node.Get())->WorldTransform), 1.0f);
    EXPECT_EQ(scene->StartTime, 2.0f);
    EXPECT_EQ(scene->FramesPerSecond, 30.0f);
    EXPECT_FALSE(scene->IsModified());
}

TEST(SceneManager, SceneReleasedWhileItsLoadRunsIsDestroyedWhenTheLoadEnds)
{
    // The only reference is dropped while the loader is held, and the scene must survive until the
    // task finishes.
    FSceneTestApplication app("scene-release-loading");
    WriteTestScene(app);
    FTestNodeLoader loader;
    loader.GateOpen = 0;
    {
        FComPointer<FScene> scene;
        app.Scenes().LoadScene(scene, ScenePath, true, &loader.Function, nullptr);
        WaitUntil([&] { return loader.Entered.load() == 1; });
    }
    loader.GateOpen = 1;
    // Finishes: the scene goes once its load is done, and with it the cache entry and objects.
    WaitUntil([&] { return app.Scenes().GetCachedSceneCount() == 0 && FTestNode::Alive.load() == 0; });
    EXPECT_EQ(loader.Calls.load(), 1);
}

TEST(SceneManager, CacheNeverHandsOutASceneThatIsBeingDestroyed)
{
    FSceneTestApplication app("scene-dying");
    WriteTestScene(app);
    FTestNodeLoader loader;
    // Two hundred rounds race a release of the last reference against a new load of the same path.
    for (int round = 0; round < 200; ++round)
    {
        FComPointer<FScene> held;
        app.Scenes().LoadScene(held, ScenePath, false, &loader.Function, nullptr);
        std::atomic<int32_t> ready{0};
        FComPointer<FScene> other;
        std::thread releaser([&] {
            ++ready;
            WaitUntil([&] { return ready.load() == 2; });
            held.Reset();
        });
        std::thread loaderThread([&] {
            ++ready;
            WaitUntil([&] { return ready.load() == 2; });
            app.Scenes().LoadScene(other, ScenePath, false, &loader.Function, nullptr);
        });
        releaser.join();
        loaderThread.join();
        // Whichever thread wins, the other reference is a live scene with its Node and the path
        // has exactly one cache entry.
        ASSERT_TRUE(other);
        EXPECT_GE(other->GetRefCount(), 1);
        EXPECT_TRUE(other->FindObject(ComputeNameKey("Node"))) << "round " << round;
        EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 1u);
    }
}

TEST(SceneManager, SceneListHoldsEveryCachedScene)
{
    FSceneTestApplication app("scene-list");
    WriteTestScene(app, "Scenes/A.zv");
    WriteTestScene(app, "Scenes/B.zv");
    FTestNodeLoader loader;
    FComPointer<FScene> a, b;
    app.Scenes().LoadScene(a, "Scenes/A.zv", false, &loader.Function, nullptr);
    app.Scenes().LoadScene(b, "Scenes/B.zv", false, &loader.Function, nullptr);
    // The list holds its own references, so the cached count stays 2 after a and b are reset
    // below.
    app.Scenes().AcquireSceneList();
    ASSERT_EQ(app.Scenes().GetSceneList().size(), 2u);
    a.Reset();
    b.Reset();
    EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 2u);
    EXPECT_FALSE(app.Scenes().HasUnsavedScenes()) << "both scenes are as their files hold them";
    // Renaming Root in a listed scene makes its saved bytes differ from its file, which is what
    // HasUnsavedScenes reports on.
    app.Scenes().GetSceneList()[1]->FindObject(ComputeNameKey("Root"))->Name = "Renamed";
    EXPECT_TRUE(app.Scenes().HasUnsavedScenes()) << "a scene that saves other bytes than its file";
    // Releasing the list drops the last references, emptying both list and cache.
    app.Scenes().ReleaseSceneList();
    EXPECT_TRUE(app.Scenes().GetSceneList().empty());
    EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 0u);
    EXPECT_FALSE(app.Scenes().HasUnsavedScenes());
}

TEST(SceneManager, UnsavedScenesAreAskedWhileOtherThreadsLoadAndReleaseScenes)
{
    FSceneTestApplication app("scene-unsaved-threads");
    const char* paths[] = {"Scenes/A.zv", "Scenes/B.zv", "Scenes/C.zv"};
    for (const char* path : paths)
        WriteTestScene(app, path);
    FTestNodeLoader loader;
    // One scene stays cached throughout; the others come and go under the question.
    FComPointer<FScene> held;
    // The churn thread alternates between B and C (round 0 B, round 1 C), loading and dropping
    // each at once.
    app.Scenes().LoadScene(held, paths[0], false, &loader.Function, nullptr);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int round = 0; round < 150; ++round)
        {
            FComPointer<FScene> scene;
            app.Scenes().LoadScene(scene, paths[1 + round % 2], false, &loader.Function, nullptr);
        }
        done = true;
    });
    int32_t asked = 0, unsaved = 0;
    // Asked at least once even if the churn finishes first, and every answer must be no until held
    // is marked modified.
    while (!done.load() || asked == 0)
    {
        ++asked;
        // Every scene is as its file holds it, loaded or not yet.
        unsaved += app.Scenes().HasUnsavedScenes() ? 1 : 0;
    }
    churn.join();
    EXPECT_EQ(unsaved, 0) << "of " << asked;
    held->SetModified();
    EXPECT_TRUE(app.Scenes().HasUnsavedScenes());
}

TEST(SceneManager, ASceneStillLoadingHasNothingUnsaved)
{
    FSceneTestApplication app("scene-unsaved-loading");
    WriteTestScene(app);
    FTestNodeLoader loader;
    // Keeps the task inside the loader so HasUnsavedScenes is asked while the objects are still
    // being made.
    loader.GateOpen = 0;
    FComPointer<FScene> scene;
    app.Scenes().LoadScene(scene, ScenePath, true, &loader.Function, nullptr);
    WaitUntil([&] { return loader.Entered.load() == 1; });
    // Its objects are being made on the worker: the question must leave it alone.
    EXPECT_FALSE(app.Scenes().HasUnsavedScenes());
    loader.GateOpen = 1;
    WaitUntil([&] { return scene->GetLoadedCounter() != 0; });
    EXPECT_FALSE(app.Scenes().HasUnsavedScenes());
    scene->SetModified();
    EXPECT_TRUE(app.Scenes().HasUnsavedScenes());
}

TEST(SceneManager, ReadSceneHeaderGivesTheFileHeaderOrAnEmptyOne)
{
    FSceneTestApplication app("scene-header");
    WriteTestScene(app);
    // The header holds the values WriteTestScene set: start 2, fps 30; the end time was never set
    // and no cameras were named.
    const FSceneFileHeader header = app.Scenes().ReadSceneHeader(ScenePath);
    EXPECT_EQ(header.StartTime, 2.0f);
    EXPECT_EQ(header.EndTime, 0.0f);
    EXPECT_EQ(header.FramesPerSecond, 30.0f);
    EXPECT_TRUE(header.CameraNames.empty());
    EXPECT_EQ(app.Scenes().GetCachedSceneCount(), 0u) << "reading a header loads nothing";

    // A missing file yields an all-zero header with no camera names.
    const FSceneFileHeader missing = app.Scenes().ReadSceneHeader("Scenes/Missing.zv");
    EXPECT_EQ(missing.StartTime, 0.0f);
    EXPECT_EQ(missing.EndTime, 0.0f);
    EXPECT_EQ(missing.FramesPerSecond, 0.0f);
    EXPECT_TRUE(missing.CameraNames.empty());

    // A camera-name count far beyond the file's bytes makes no names.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(app.GetFileSystemManager()->ReadWholeFile(ScenePath, bytes));
    // The start time also reading 0 shows the whole header comes back empty, not only the names.
    const uint64_t huge = 0x0FFFFFFFFFFFFFFFull;
    memcpy(bytes.data() + 16, &huge, 8);
    app.Write("Scenes/Huge.zv", bytes);
    const FSceneFileHeader refused = app.Scenes().ReadSceneHeader("Scenes/Huge.zv");
    EXPECT_TRUE(refused.CameraNames.empty());
    EXPECT_EQ(refused.StartTime, 0.0f);
}

TEST(SceneManager, InitFailsWithoutTheSystemComputeShaders)
{
    // This test directory has none of the system shaders, so Init fails and none of the three
    // shaders is made.
    FSceneTestApplication app("scene-init");
    EXPECT_FALSE(app.Scenes().Init());
    EXPECT_FALSE(app.Scenes().GetMorphShader());
    EXPECT_FALSE(app.Scenes().GetExtractShader());
    EXPECT_FALSE(app.Scenes().GetSkinShader());
}
