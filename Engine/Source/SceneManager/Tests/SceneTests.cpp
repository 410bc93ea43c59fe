/*
 * Tests FScene: when Update evaluates tracks, lookup by name key and by type, the report for a
 * name that is already taken, unique-name generation, deleting subtrees, creating gizmos, the
 * object and scene-file byte layouts with their round trips, custom loaders for records, and
 * refusal of broken files. Most tests start from FTable, a fixed tree with two FTestNode objects
 * and a scene that holds the FTestNodeLoader function. FRecordedFatal sends fatal log messages
 * into GFatalMessages for the length of one test, so a test can count the reports and read their
 * text.
 */
#include "SceneManager/Scene.h"
#include "SceneManager/SceneFileHeader.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneTestNode.h"

#include "Core/Log.h"
#include "Core/MathRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The hook is a plain function, so the messages it gets go into this file-scope vector.
// FRecordedFatal clears it when it is set up.
std::vector<std::string> GFatalMessages;

int32_t RecordFatal(const char* message)
{
    GFatalMessages.push_back(message);
    return 0;
}

// Installs RecordFatal as the fatal hook for its own lifetime and removes the hooks in its
// destructor, so that later tests do not record.
struct FRecordedFatal
{
    FRecordedFatal()
    {
        GFatalMessages.clear();
        SetLogHooks(nullptr, &RecordFatal);
    }
    ~FRecordedFatal() { ClearLogHooks(); }
};

// The tests read row 3, column 0 as the x translation that the track writes into LocalTransform.
float RowValue(const FGenericMatrixXMV4x4& matrix, int row, int column)
{
    float values[4];
    _mm_storeu_ps(values, matrix.Rows[row]);
    return values[column];
}

// With a null parent the gizmo is attached to nothing; the tests use this to make roots.
FComPointer<FSceneGizmo> AddGizmo(FScene& scene, const FComPointer<FSceneGizmo>& parent, const std::string& name)
{
    FComPointer<FSceneGizmo> gizmo = MakeComPointer<FSceneGizmo>(&scene, name, FSRT_Gizmo);
    if (parent)
        parent->AddChild(&scene, gizmo);
    return gizmo;
}

// Dereferences parent, so it needs a non-null parent.
FComPointer<FSceneGizmo> AddNode(FScene& scene, const FComPointer<FSceneGizmo>& parent, const std::string& name, int32_t payload)
{
    FComPointer<FSceneGizmo> node;
    node.Attach(new FTestNode(&scene, name, payload));
    parent->AddChild(&scene, node);
    return node;
}

// Root { A { A1 }, B (node), C (node), D }.
struct FTable
{
    // The root is set on the scene before the children are added. Objects: Root, A, A1, B, C and D
    // make six.
    FTable()
    {
        scene = MakeComPointer<FScene>(&loader.Function, nullptr);
        root = AddGizmo(*scene, nullptr, "Root");
        scene->SetRoot(root);
        a = AddGizmo(*scene, root, "A");
        AddGizmo(*scene, a, "A1");
        AddNode(*scene, root, "B", 11);
        AddNode(*scene, root, "C", 12);
        AddGizmo(*scene, root, "D");
    }

    // The loader is declared before scene, so it is built first and its Function exists when scene
    // takes its address. In destruction the order reverses, so the scene is released before the
    // loader.
    FTestNodeLoader loader;
    FComPointer<FScene> scene;
    FComPointer<FSceneGizmo> root, a;
};

std::vector<uint8_t> SaveScene(const FScene& scene)
{
    return WriteToBytes([&](FArchiveWrite& archive) { scene.Save(archive); });
}

// The caller keeps at + 4 within bytes; nothing here checks the bound.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + at, 4);
    return value;
}
} // namespace

TEST(Scene, UpdateEvaluatesTracksAtTheSceneFrameAndSkipsSteps)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = AddGizmo(*scene, nullptr, "Root");
    scene->SetRoot(root);
    root->TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>();
    // x follows the frame number: 0 at frame 0, 1000 at frame 1000.
    root->TransformationTrack->TranslationTrack->AddKey(0, _mm_setr_ps(0, 0, 0, 0));
    root->TransformationTrack->TranslationTrack->AddKey(1000, _mm_setr_ps(1000, 0, 0, 0));
    scene->StartTime = 0.5f;
    scene->FramesPerSecond = 30.0f;
    struct FCase
    {
        float Time;
        bool Force;
        bool Runs;
    };
    // The step is 1/120 s, about 0.00833 s. 1.005 is 0.005 after 1.000 and is skipped; 1.009 is
    // 0.009 after it and runs; 1.010 is 0.001 after 1.009 and is skipped; 2.995 is 0.005 before
    // 3.000 and is skipped.
    const FCase cases[] = {
        {1.000f, false, true},  // a new scene's first update always runs
        {1.005f, false, false}, // within 1/120 s of the last update
        {1.009f, false, true},
        {1.009f, true, true},   // forced
        {1.010f, false, false},
        {3.000f, false, true},
        {2.995f, false, false}, // backwards by less than the step
    };
    // Keeps the frame value of the last update that ran, for example (1.0 - 0.5) * 30 = 15 at time
    // 1.0.
    double expected = 0.0;
    for (const FCase& c : cases)
    {
        // The transform is reset before each case, so a skipped update leaves x at 0.
        root->LocalTransform = MatrixIdentity();
        scene->Update(c.Time, c.Force, FSceneGizmoTransformHook());
        if (c.Runs)
            expected = (double(c.Time) - 0.5) * 30.0;
        const float x = RowValue(root->LocalTransform, 3, 0);
        if (c.Runs)
            EXPECT_NEAR(x, expected, 1e-3) << "time " << c.Time;
        else
            EXPECT_EQ(x, 0.0f) << "time " << c.Time << " must not update";
    }
}

TEST(Scene, ObjectsAreFoundByNameAndByType)
{
    FTable table;
    FScene& scene = *table.scene;
    struct FCase
    {
        const char* Name;
        bool Present;
        uint32_t Type;
    };
    const FCase cases[] = {
        {"Root", true, FSRT_Gizmo}, {"A", true, FSRT_Gizmo}, {"A1", true, FSRT_Gizmo}, {"B", true, FTestNode::TypeId},
        {"C", true, FTestNode::TypeId}, {"D", true, FSRT_Gizmo}, {"E", false, 0}, {"", false, 0}, {"a", false, 0},
    };
    for (const FCase& c : cases)
    {
        // Lookup goes by exact name key: "a" is not found although "A" is, and the empty name is
        // not found.
        const FComPointer<FSceneResource>& found = scene.FindObject(ComputeNameKey(c.Name));
        EXPECT_EQ(bool(found), c.Present) << c.Name;
        EXPECT_EQ(scene.HasObject(ComputeNameKey(c.Name)), c.Present) << c.Name;
        if (found)
        {
            EXPECT_EQ(found->Name, c.Name);
            EXPECT_EQ(found->Type, c.Type) << c.Name;
        }
    }
    // By type, in name-key order.
    std::vector<std::pair<FNameKey, std::string>> nodes = {{ComputeNameKey("B"), "B"}, {ComputeNameKey("C"), "C"}};
    // GetObjectsOfType returns objects in name-key order, so the expected pair is sorted by key
    // and is not assumed to be "B" then "C".
    std::sort(nodes.begin(), nodes.end());
    const std::vector<FComPointer<FSceneResource>> ofType = scene.GetObjectsOfType(FTestNode::TypeId);
    ASSERT_EQ(ofType.size(), 2u);
    EXPECT_EQ(ofType[0]->Name, nodes[0].second);
    EXPECT_EQ(ofType[1]->Name, nodes[1].second);
    EXPECT_TRUE(scene.GetObjectsOfType(FSRT_Camera).empty());
    const std::vector<FComPointer<FSceneResource>> all = scene.GetAllObjects();
    // The six objects of FTable, which GetAllObjects returns in strictly rising name-key order.
    ASSERT_EQ(all.size(), 6u);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1]->NameKey, all[i]->NameKey);
}

TEST(Scene, ASecondObjectOfATakenNameIsReportedAndNotFiled)
{
    FRecordedFatal fatal;
    FTable table;
    EXPECT_TRUE(GFatalMessages.empty());
    // "B" is already filed. This gives exactly one report, the FTestNode stays under the key, and
    // the count stays 6.
    FComPointer<FSceneGizmo> again = AddGizmo(*table.scene, nullptr, "B");
    ASSERT_EQ(GFatalMessages.size(), 1u);
    EXPECT_EQ(GFatalMessages[0], "Object with specified hash already in database !");
    EXPECT_EQ(table.scene->FindObject(ComputeNameKey("B"))->Type, FTestNode::TypeId);
    EXPECT_EQ(table.scene->GetObjectCount(), 6u);
    // The object already filed under its key registers again without a report.
    table.scene->RegisterObject(table.a.Get());
    EXPECT_EQ(GFatalMessages.size(), 1u);
}

TEST(Scene, UniqueNamesReplaceTheDigitSuffix)
{
    const std::string longBase(400, 'x');
    struct FCase
    {
        std::vector<std::string> Taken;
        std::string Name;
        std::string Expected;
    };
    // Trailing digits are read as a number and replaced by that number plus one: "Lamp07" holds 7
    // and becomes "Lamp8", which drops the leading zero. A name without trailing digits gets a
    // counter starting at 1, the empty name becomes "Unnamed" plus a counter starting at 0, and
    // "Part9999999" carries over to 10000000. The 400-character bases test long names.
    const FCase cases[] = {
        {{}, "Box", "Box"},
        {{"Box"}, "Box", "Box1"},
        {{"Box", "Box1"}, "Box", "Box2"},
        {{"Lamp07"}, "Lamp07", "Lamp8"},
        {{"Lamp07", "Lamp8"}, "Lamp07", "Lamp9"},
        {{}, "", "Unnamed0"},
        {{"Unnamed0"}, "", "Unnamed1"},
        {{"12345678"}, "12345678", "12345679"},
        {{"7"}, "7", "71"},
        {{"Part9999999"}, "Part9999999", "Part10000000"},
        {{longBase + "12"}, longBase + "12", longBase + "13"},
        {{longBase, longBase + "1"}, longBase, longBase + "2"},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FSceneGizmo> root = AddGizmo(*scene, nullptr, "Root");
        for (const std::string& name : c.Taken)
            AddGizmo(*scene, root, name);
        EXPECT_EQ(scene->MakeUniqueName(c.Name), c.Expected) << c.Name.size() << " " << c.Name.substr(0, 12);
        // Takes the root's subtree out of the scene before the scene of this case is released.
        root->UnregisterFromScene(scene);
    }
}

TEST(Scene, DeleteObjectTakesOutTheSubtreeButNeverTheRoot)
{
    FTable table;
    FScene& scene = *table.scene;
    scene.SaveToFile("unused"); // no application: nothing written, flag stays
    EXPECT_TRUE(scene.IsModified());
    // The root and unknown keys are refused, and neither changes the count or the root's four
    // children.
    EXPECT_FALSE(scene.DeleteObject(ComputeNameKey("Root")));
    EXPECT_FALSE(scene.DeleteObject(ComputeNameKey("Missing")));
    EXPECT_EQ(scene.GetObjectCount(), 6u);
    EXPECT_EQ(table.root->Children.size(), 4u);
    // Deleting A also takes out A1, so the count goes from 6 to 4.
    EXPECT_TRUE(scene.DeleteObject(ComputeNameKey("A")));
    EXPECT_FALSE(scene.HasObject(ComputeNameKey("A")));
    EXPECT_FALSE(scene.HasObject(ComputeNameKey("A1")));
    EXPECT_EQ(scene.GetObjectCount(), 4u);
    ASSERT_EQ(table.root->Children.size(), 3u);
    for (const FComPointer<FSceneGizmo>& child : table.root->Children)
        EXPECT_NE(child->Name, "A");
}

TEST(Scene, CreateGizmoAddsAChildOnlyUnderAnExistingParent)
{
    FTable table;
    FScene& scene = *table.scene;
    // An unknown parent key gives null, and no object named "New" is registered.
    EXPECT_FALSE(scene.CreateGizmo(ComputeNameKey("Missing"), "New", nullptr));
    EXPECT_FALSE(scene.HasObject(ComputeNameKey("New")));
    const FComPointer<FSceneResource>& made = scene.CreateGizmo(ComputeNameKey("D"), "New", nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Name, "New");
    EXPECT_EQ(made->Type, uint32_t(FSRT_Gizmo));
    const FComPointer<FSceneResource>& d = scene.FindObject(ComputeNameKey("D"));
    ASSERT_EQ(static_cast<FSceneGizmo*>(d.Get())->Children.size(), 1u);
    EXPECT_EQ(static_cast<FSceneGizmo*>(d.Get())->Children[0].Get(), made.Get());

    // From a record, under the given name.
    const std::vector<uint8_t> record = scene.SerializeObject(ComputeNameKey("A1"));
    // With a reader, the gizmo is built from A1's record but gets the name it is given.
    const FComPointer<FSceneResource>& copy = scene.CreateGizmo(ComputeNameKey("D"), "Copy", MakeReader(record).Get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Name, "Copy");
}

TEST(Scene, SerializeObjectWritesTheObjectsOwnRecord)
{
    FTable table;
    const std::vector<uint8_t> bytes = table.scene->SerializeObject(ComputeNameKey("A"));
    // type 1, marker, name "A" (length 1, 'A', NUL), no track, two matrices, visible; no children.
    ASSERT_EQ(bytes.size(), 4u + 4 + 4 + 2 + 1 + 64 + 64 + 1);
    // Offsets: type at 0, marker at 4, name length 1 at 8, 'A' at 12 and its NUL at 13.
    EXPECT_EQ(U32At(bytes, 0), 1u);
    EXPECT_EQ(U32At(bytes, 4), 0xF00DBAADu);
    EXPECT_EQ(U32At(bytes, 8), 1u);
    EXPECT_EQ(bytes[12], 'A');
    EXPECT_EQ(bytes[13], 0);
    // An unknown key gives an empty record.
    EXPECT_TRUE(table.scene->SerializeObject(ComputeNameKey("Missing")).empty());
}

TEST(Scene, SceneFileHoldsTheFrameAndReadsBackByteExactly)
{
    FTable table;
    FScene& scene = *table.scene;
    scene.StartTime = 1.5f;
    scene.EndTime = 9.25f;
    scene.FramesPerSecond = 24.0f;
    scene.FixedAspect = 1;
    scene.AspectWord = 0x0304;
    const std::vector<uint8_t> bytes = SaveScene(scene);

    // The frame by hand: begin marker, header, aspect, empty databases, hierarchy, root, end.
    FByteTable head;
    // Offsets: marker 0, start time 4, end time 8, frames per second 12, camera-name count 16,
    // fixed-aspect byte 24, aspect word 25, material count 29, mesh-data count 37, hierarchy
    // marker 45, then the root's type word 1 at 49.
    head.U32(0xBAADB00B).F32(1.5f).F32(9.25f).F32(24.0f).U64(0).U8(1).U32(0x0304).U64(0).U64(0).U32(0xDEADBAAD).U32(1);
    // Requires more than the header plus the four-byte end marker, so the two compared ranges
    // cannot overlap.
    ASSERT_GT(bytes.size(), head.Bytes.size() + 4);
    EXPECT_TRUE(std::equal(head.Bytes.begin(), head.Bytes.end(), bytes.begin()));
    EXPECT_EQ(U32At(bytes, bytes.size() - 4), 0xB00BDAABu);

    // The loaded scene gets the same loader; without it B and C would not come back as FTestNode
    // objects with their payloads.
    FComPointer<FScene> loaded = MakeComPointer<FScene>(&table.loader.Function, nullptr);
    ASSERT_TRUE(loaded->ReadSceneFile(*MakeReader(bytes)));
    EXPECT_EQ(loaded->StartTime, 1.5f);
    EXPECT_EQ(loaded->EndTime, 9.25f);
    EXPECT_EQ(loaded->FramesPerSecond, 24.0f);
    EXPECT_EQ(loaded->FixedAspect, 1);
    EXPECT_EQ(loaded->AspectWord, 0x0304u);
    EXPECT_EQ(loaded->GetObjectCount(), 6u);
    const FComPointer<FSceneResource>& c = loaded->FindObject(ComputeNameKey("C"));
    ASSERT_TRUE(c);
    EXPECT_EQ(static_cast<FTestNode*>(c.Get())->Payload, 12);
    EXPECT_EQ(SaveScene(*loaded), bytes);
    // Saving an unchanged scene twice writes the same bytes.
    EXPECT_EQ(SaveScene(*loaded), SaveScene(*loaded));
}

TEST(Scene, CustomRecordsNeedTheirLoaderAndUnknownTypesReadAsGizmos)
{
    // A gizmo with no scene, saved without a type word; typed puts a chosen type word in front of
    // the record.
    FComPointer<FSceneGizmo> plain = MakeComPointer<FSceneGizmo>(nullptr, std::string("Plain"), FSRT_Gizmo);
    const std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& a) { plain->Save(a, true); });
    auto typed = [&](uint32_t type) {
        FByteTable table;
        table.U32(type).Append(record);
        return table.Bytes;
    };
    // The scene has no loader, so each of these types, FSRT_Gizmo's 1 among them, reads as a plain
    // gizmo and uses up the whole record without damage.
    for (uint32_t type : {1u, 5u, 8u, 9u, 99u, 1000u, 2000u})
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FArchiveRead> reader = MakeReader(typed(type));
        FComPointer<FSceneGizmo> object = scene->CreateObjectFromArchive(*reader);
        ASSERT_TRUE(object) << type;
        EXPECT_EQ(object->Type, uint32_t(FSRT_Gizmo)) << type;
        EXPECT_FALSE(reader->IsDamaged()) << type;
        EXPECT_EQ(reader->GetRemaining(), 0) << type;
        object->UnregisterFromScene(scene);
    }
    // A loader that does not know the type: nothing enters the tree and reading stops.
    FTestNodeLoader loader;
    // ReturnNull makes the loader answer null for every type.
    loader.ReturnNull = true;
    FComPointer<FScene> scene = MakeComPointer<FScene>(&loader.Function, nullptr);
    FComPointer<FArchiveRead> reader = MakeReader(typed(1000));
    EXPECT_FALSE(scene->CreateObjectFromArchive(*reader));
    EXPECT_TRUE(reader->IsDamaged());
    EXPECT_EQ(loader.Calls.load(), 1);
}

TEST(Scene, BrokenSceneFilesAreRefused)
{
    FTable table;
    table.scene->StartTime = 1.0f;
    const std::vector<uint8_t> bytes = SaveScene(*table.scene);
    // Every cut of the file is refused.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>(&table.loader.Function, nullptr);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(length));
        EXPECT_FALSE(scene->ReadSceneFile(*MakeReader(cut))) << length;
    }
    // 29 = begin marker 4 + three floats 12 + camera-name count 8 + fixed-aspect byte 1 + aspect
    // word 4; the mesh-data count follows 8 bytes later, at 37.
    const size_t materialCountAt = 4 + 12 + 8 + 1 + 4;
    struct FCase
    {
        const char* Name;
        size_t At;
        uint64_t Value;
    };
    // Very large counts are refused. So are counts of one, where the next bytes hold no such
    // record.
    const FCase cases[] = {
        {"camera-name count", 16, 0x00FFFFFFFFFFFFFFull},
        {"material count", materialCountAt, 0x00FFFFFFFFFFFFFFull},
        {"material count of one", materialCountAt, 1},
        {"mesh-data count", materialCountAt + 8, 1},
    };
    for (const FCase& c : cases)
    {
        std::vector<uint8_t> patched = bytes;
        memcpy(patched.data() + c.At, &c.Value, 8);
        FComPointer<FScene> scene = MakeComPointer<FScene>(&table.loader.Function, nullptr);
        EXPECT_FALSE(scene->ReadSceneFile(*MakeReader(patched))) << c.Name;
        // A refused file leaves no root and no materials in the scene.
        EXPECT_FALSE(scene->GetRoot()) << c.Name;
        EXPECT_EQ(scene->GetMaterialCount(), 0u) << c.Name;
    }
}
