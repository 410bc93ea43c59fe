/*
 * Tests the demo player's effect registry, composition save, load and reload, edits to the effect
 * list, composition and single-effect files on disk, and the text and video effects. Compositions
 * are built in memory: FillPlayer sets up three effects, and the Save and Load helpers go through
 * WriteToBytes and MakeReader. The tests compare the saved bytes, the list of type ids, and the
 * EffectsToPrepare and EffectsToDelete queues. FLogCapture checks the error line and the fatal
 * report that each refused file produces.
 */
#include "Core/Tests/LogCapture.h"
#include "DemoPlayerTestSupport.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"
#include "RHI/Tests/RHILooseFilesApplication.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
// Image, text and video effects with non-default values in every field of their records.
void FillPlayer(FDemoPlayer& player)
{
    // Combined with the byte checks in SaveLoadSaveIsByteIdentical, this shows HeaderWord is saved
    // and loaded as raw bits and is never rounded through a float.
    player.HeaderWord = 0x7FC00001u; // a NaN pattern that is not the canonical one
    // Passing true and -1 appends the effect to Effects. The list ends up as image, text, video,
    // which is the {1, 4, 5} type list the tests expect.
    auto* image = static_cast<FDemoPlayerEffectImage*>(player.CreateEffect(FDPET_Image, true, -1));
    image->Path = "Images/Sky.png";
    image->StartFrame = 30;
    image->EndFrame = 300;
    image->FadeInEasing = 2;
    image->RouteMode = FDPRM_Blend;
    // Two keys on parameter 0, at times 0 and 60. The empty middle member keeps its default.
    const FDemoPlayerVectorKey key0{0.0f, {}, {0.0f, 0.0f, 0.0f, 0.0f}};
    const FDemoPlayerVectorKey key1{60.0f, {}, {1.0f, 0.5f, 0.25f, 1.0f}};
    image->FindParameter(0)->SetKey(key0.Time, key0.Values);
    image->FindParameter(0)->SetKey(key1.Time, key1.Values);

    auto* text = static_cast<FDemoPlayerEffectText*>(player.CreateEffect(FDPET_Text, true, -1));
    text->Text = "Fernwaystone";
    text->SetFont("DejaVu Sans", 48, 1, 1);
    text->FadeOutSeconds = 0.5f;

    auto* video = static_cast<FDemoPlayerEffectVideo*>(player.CreateEffect(FDPET_Video, true, -1));
    video->Path = "Video/Clouds.ivf";
    video->Speed = 1.5f;
    // Enabled is cleared so that the video record also carries a non-default value.
    video->Enabled = 0;
}

std::vector<uint8_t> Save(const FDemoPlayer& player)
{
    return WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); });
}

// The result of LoadComposition is not checked here. Tests judge a load by the player's lists and
// by the log.
void Load(FDemoPlayer& player, const std::vector<uint8_t>& bytes)
{
    FComPointer<FArchiveRead> reader = MakeReader(bytes);
    player.LoadComposition(*reader);
}

// Returns the TypeId of each effect in list order, which is the compact shape most tests compare.
std::vector<uint32_t> Types(const FDemoPlayer& player)
{
    std::vector<uint32_t> types;
    for (const auto& effect : player.Effects)
        types.push_back(effect->TypeId);
    return types;
}

// The bytes of one effect's record as the base class writes it, read back from the file the
// test builds by hand: a composition header and entries.
FByteTable Header(uint32_t count)
{
    // Three 4-byte fields, 12 bytes in all: the magic word, the float that a load keeps as
    // HeaderWord, and the effect count. Callers chain entry words onto the returned table.
    FByteTable table;
    table.U32(0x00F3A9C5u).F32(6.66f).U32(count);
    return table;
}
} // namespace

// Id 6 lies past the six registered types. It gets the fallback name, colour and id 0x7FFFFFFF,
// and CreateEffect returns null for it.
TEST(DemoPlayerRegistry, SixTypesWithTheirNamesAndColours)
{
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    EXPECT_EQ(GetEffectTypeCount(), 6u);
    const struct
    {
        uint32_t Id;
        const char* Name;
        uint32_t Color;
    } rows[] = {{0, "Global postprocess", 0xAAFF8080u}, {1, "Display image", 0xFFAA8080u},
                {2, "Shader effect", 0xFFAA8080u},      {3, "Scene player", 0xFFAA8080u},
                {4, "Display text", 0xFFAA8080u},       {5, "Display video", 0xFFAA8080u},
                {6, "[nullptr]", 0xFF0000FFu}};
    for (const auto& row : rows)
    {
        EXPECT_STREQ(GetEffectTypeName(row.Id), row.Name);
        EXPECT_EQ(GetEffectTypeColor(row.Id), row.Color) << row.Id;
        EXPECT_EQ(GetEffectTypeId(row.Id), row.Id < 6 ? row.Id : 0x7FFFFFFFu);
        // With false the effect is kept out of the list, and the unique_ptr owns and deletes it. A
        // new effect spans frames 0 to 100.
        std::unique_ptr<FDemoPlayerEffect> effect(player.CreateEffect(row.Id, false, -1));
        if (row.Id < 6)
        {
            ASSERT_TRUE(effect);
            EXPECT_EQ(effect->TypeId, row.Id);
            EXPECT_EQ(effect->StartFrame, 0);
            EXPECT_EQ(effect->EndFrame, 100);
            EXPECT_EQ(effect->CreatedByPlayer, 1);
        }
        else
            EXPECT_FALSE(effect);
    }

    FLogCapture log;
    // Registering an id that is already taken returns -1 and logs one fatal report, and the type
    // count stays at 6.
    EXPECT_EQ(RegisterEffectType(1, "Again", 0, nullptr), -1);
    ASSERT_EQ(log.Fatals().size(), 1u);
    EXPECT_NE(log.Fatals()[0].find("Effect already registered !"), std::string::npos);
    EXPECT_EQ(GetEffectTypeCount(), 6u);
}

TEST(DemoPlayerComposition, SaveLoadSaveIsByteIdentical)
{
    FTestTimeProvider clock;
    FDemoPlayer first(&clock, 0);
    FillPlayer(first);
    const std::vector<uint8_t> bytes = Save(first);

    // The header as written, field by field.
    uint32_t words[3];
    // At least 20 bytes are needed: the 12-byte header plus the first entry's marker word and type
    // id.
    ASSERT_GE(bytes.size(), 20u);
    std::memcpy(words, bytes.data(), sizeof(words));
    EXPECT_EQ(words[0], 0x00F3A9C5u);
    EXPECT_EQ(words[1], 0x7FC00001u);
    EXPECT_EQ(words[2], 3u);
    // The first entry starts at byte 12 with its marker word, followed by type id 1, the image
    // effect.
    std::memcpy(words, bytes.data() + 12, 8);
    EXPECT_EQ(words[0], 0x00BAADADu);
    EXPECT_EQ(words[1], 1u);

    FDemoPlayer second(&clock, 0);
    Load(second, bytes);
    EXPECT_EQ(Types(second), (std::vector<uint32_t>{1, 4, 5}));
    EXPECT_EQ(second.EffectsToPrepare.size(), 3u);
    EXPECT_EQ(second.HeaderWord, 0x7FC00001u);
    const auto* text = static_cast<const FDemoPlayerEffectText*>(second.Effects[1].get());
    EXPECT_EQ(text->Text, "Fernwaystone");
    EXPECT_EQ(text->FontFamily, "DejaVu Sans");
    EXPECT_EQ(text->FontSize, 48);
    EXPECT_EQ(text->Italic, 1);
    // A loaded text effect comes back with FontDirty set.
    EXPECT_EQ(text->FontDirty, 1);
    EXPECT_EQ(static_cast<const FDemoPlayerEffectVideo*>(second.Effects[2].get())->Speed, 1.5f);
    // Saving the loaded player reproduces every byte of the original, the raw header word
    // included.
    EXPECT_EQ(Save(second), bytes);
}

TEST(DemoPlayerComposition, WrongMagicChangesNothingAndCountZeroEmpties)
{
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    FillPlayer(player);
    std::vector<uint8_t> bytes = Save(player);
    // Flipping one bit of the magic makes Load leave the three existing effects in place.
    // ReloadComposition returns true for these bytes while the list stays as it was.
    bytes[0] ^= 1;
    Load(player, bytes);
    EXPECT_EQ(Types(player), (std::vector<uint32_t>{1, 4, 5}));
    FComPointer<FArchiveRead> reader = MakeReader(bytes);
    EXPECT_TRUE(player.ReloadComposition(*reader));
    EXPECT_EQ(Types(player), (std::vector<uint32_t>{1, 4, 5}));
    EXPECT_EQ(player.HeaderWord, 0x7FC00001u);

    // A header with count 0 and no entries is accepted. It empties both lists and takes 6.66 as
    // HeaderWord.
    Load(player, Header(0).Bytes);
    EXPECT_TRUE(player.Effects.empty());
    EXPECT_TRUE(player.EffectsToPrepare.empty());
    float header = 0.0f;
    // memcpy reads HeaderWord's bits as a float without breaking aliasing rules.
    std::memcpy(&header, &player.HeaderWord, 4);
    EXPECT_EQ(header, 6.66f);
}

TEST(DemoPlayerComposition, CreateEffectPositions)
{
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    // The value -7 shows that CreateEffect writes the index it chose.
    int index = -7;
    // Into an empty list every insert-after appends.
    ASSERT_TRUE(player.CreateEffect(FDPET_Image, true, 0, &index));
    EXPECT_EQ(index, 0);
    player.CreateEffect(FDPET_Image, true, -1);
    player.CreateEffect(FDPET_Image, true, -1);
    const struct
    {
        int InsertAfter;
        int Expected;
    } cases[] = {{0, 1}, {2, 3}, {-1, 3}, {99, 3}};
    for (const auto& c : cases)
    {
        // The list is trimmed back to three effects so that each case starts from the same list.
        while (player.Effects.size() > 3)
            player.RemoveEffect(int(player.Effects.size()) - 1);
        FDemoPlayerEffect* made = player.InsertEffect(FDPET_Text, c.InsertAfter, &index);
        EXPECT_EQ(index, c.Expected) << c.InsertAfter;
        EXPECT_EQ(player.Effects[size_t(c.Expected)].get(), made);
        // Each inserted effect also joins the back of the preparation queue.
        EXPECT_EQ(player.EffectsToPrepare.back(), made);
    }
    // Removing an effect takes it out of the preparation queue too.
    const size_t queued = player.EffectsToPrepare.size();
    player.RemoveEffect(0);
    EXPECT_EQ(player.EffectsToPrepare.size(), queued - 1);
}

// An effect made outside the list belongs to the caller: the player keeps no pointer to it
// that deleting it could leave dangling in the preparation queue.
TEST(DemoPlayerComposition, AnEffectMadeOutsideTheListIsTheCallers)
{
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    FDemoPlayerEffect* listed = player.CreateEffect(FDPET_Text, true, -1);
    for (uint32_t type : {FDPET_Image, FDPET_Video})
    {
        // The detached effects are never queued, so deleting them leaves nothing behind in
        // EffectsToPrepare.
        std::unique_ptr<FDemoPlayerEffect> detached(player.CreateEffect(type, false, -1));
        ASSERT_TRUE(detached);
        EXPECT_EQ(std::count(player.EffectsToPrepare.begin(), player.EffectsToPrepare.end(), detached.get()), 0);
    }
    EXPECT_EQ(player.EffectsToPrepare, (std::vector<FDemoPlayerEffect*>{listed}));
    EXPECT_EQ(player.Effects.size(), 1u);
}

TEST(DemoPlayerComposition, ReloadKeepsUserFlagsOnlyForTheSameTypes)
{
    FTestTimeProvider clock;
    FDemoPlayer author(&clock, 0);
    FillPlayer(author);
    // same holds types 1, 4, 5. longer adds a fourth effect, an image. retyped removes effects 3
    // and 2 and adds an image, giving 1, 4, 1: the same count as same, but the last type differs.
    const std::vector<uint8_t> same = Save(author);
    author.CreateEffect(FDPET_Image, true, -1);
    const std::vector<uint8_t> longer = Save(author);
    author.RemoveEffect(3);
    author.RemoveEffect(2);
    author.CreateEffect(FDPET_Image, true, -1);
    const std::vector<uint8_t> retyped = Save(author);

    FDemoPlayer player(&clock, 0);
    Load(player, same);
    // User flags are set on effect 1 and on parameter 2 of effect 0 to see which ones a reload
    // keeps.
    player.Effects[1]->UserFlag = 1;
    player.Effects[0]->FindParameter(2)->UserFlag = 1;
    FComPointer<FArchiveRead> reader = MakeReader(same);
    // With the same types the reload returns false and keeps both flags. Parameter 1 stays clear
    // and all three effects remain queued.
    EXPECT_FALSE(player.ReloadComposition(*reader));
    EXPECT_EQ(player.Effects[1]->UserFlag, 1);
    EXPECT_EQ(player.Effects[0]->FindParameter(2)->UserFlag, 1);
    EXPECT_EQ(player.Effects[0]->FindParameter(1)->UserFlag, 0);
    EXPECT_EQ(player.EffectsToPrepare.size(), 3u);

    for (const std::vector<uint8_t>* changed : {&longer, &retyped})
    {
        reader = MakeReader(*changed);
        // When the count or a type differs, the reload returns true and rebuilds the list from the
        // file. The flags are reset, and saving gives back the file's exact bytes.
        EXPECT_TRUE(player.ReloadComposition(*reader));
        EXPECT_EQ(player.Effects[1]->UserFlag, 0);
        EXPECT_EQ(Save(player), *changed);
    }
}

// Every broken composition is refused with a fatal report and leaves the player empty; the
// reader never reads past the bytes it was given (the reader copies them exactly).
TEST(DemoPlayerComposition, BrokenCompositionsAreRefused)
{
    FTestTimeProvider clock;
    FDemoPlayer author(&clock, 0);
    FillPlayer(author);
    const std::vector<uint8_t> valid = Save(author);

    struct FCase
    {
        std::string What;
        std::vector<uint8_t> Bytes;
        const char* Message;
    };
    std::vector<FCase> cases;
    // The header claims 2 entries and the first carries type id 9. The whole valid file is
    // appended as trailing bytes, yet the load is still refused at that type.
    cases.push_back({"an unknown type id", Header(2).U32(0x00BAADADu).U32(9).Append(valid).Bytes, "type id 9"});
    // The count 0x40000000 is 1073741824, far more entries than the few bytes that follow. The
    // message gives the count in decimal.
    cases.push_back({"a count beyond the bytes", Header(0x40000000u).U32(0x00BAADADu).U32(1).Bytes, "1073741824 effects"});
    cases.push_back({"more entries than follow", [&] {
                         // Byte 8 is the first byte of the count word, which holds 3. Setting it
                         // to 4 claims one entry more than the file holds, and entries are
                         // numbered from 0.
                         std::vector<uint8_t> bytes = valid;
                         bytes[8] = 4;
                         return bytes;
                     }(), "ends before entry 3"});
    // Every cut of a valid file after its magic.
    for (size_t length = 4; length < valid.size(); ++length)
        cases.push_back({"cut at " + std::to_string(length), std::vector<uint8_t>(valid.begin(), valid.begin() + ptrdiff_t(length)),
                         "Composition refused"});

    for (const FCase& c : cases)
    {
        FLogCapture log;
        FDemoPlayer player(&clock, 0);
        // The player is filled first, so an empty list afterwards shows that a refused load clears
        // an existing composition.
        FillPlayer(player);
        Load(player, c.Bytes);
        EXPECT_TRUE(player.Effects.empty()) << c.What;
        EXPECT_TRUE(player.EffectsToPrepare.empty()) << c.What;
        ASSERT_EQ(log.Fatals().size(), 1u) << c.What;
        EXPECT_NE(log.Fatals()[0].find(c.Message), std::string::npos) << c.What << ": " << log.Fatals()[0];
        // The line before gives the same reason and where the reader stopped.
        const std::string& fatal = log.Fatals()[0];
        const size_t prefix = strlen("Composition refused: ");
        // The reason is the fatal text with the "Composition refused: " prefix and the trailing "
        // !" removed. rfind(..., 0) == 0 is a starts-with check.
        const std::string reason = fatal.substr(prefix, fatal.size() - prefix - strlen(" !"));
        // Exactly two log entries are expected: the error line first, then the fatal report.
        ASSERT_EQ(log.Entries().size(), 2u) << c.What;
        EXPECT_EQ(log.Entries()[0].Level, FLL_Error) << c.What;
        EXPECT_EQ(log.Entries()[0].Message.rfind("Composition: " + reason + " (at byte ", 0), 0u)
            << c.What << ": " << log.Entries()[0].Message;

        // A running player keeps its composition when a reload is refused, its effects still
        // waiting for preparation (none of them may render unprepared), and says that the file
        // was not taken.
        FillPlayer(player);
        // The newly filled effects are all still queued, and a refused reload must leave that
        // queue exactly as recorded here.
        std::vector<FDemoPlayerEffect*> waiting;
        for (const auto& effect : player.Effects)
            waiting.push_back(effect.get());
        FComPointer<FArchiveRead> reader = MakeReader(c.Bytes);
        EXPECT_TRUE(player.ReloadComposition(*reader)) << c.What;
        EXPECT_EQ(Types(player), (std::vector<uint32_t>{1, 4, 5})) << c.What;
        EXPECT_EQ(player.EffectsToPrepare, waiting) << c.What;
        EXPECT_FALSE(player.IsPrepared()) << c.What;
    }
}

TEST(DemoPlayerComposition, FilesOnDiskAndReplacingOneEffect)
{
    FLooseFilesApplication app("player");
    FTestTimeProvider clock;
    FDemoPlayer author(&clock, 0);
    FillPlayer(author);
    // The file lands under app.Root and matches the in-memory save byte for byte.
    author.SaveCompositionToPath("Authored.zvp");
    std::ifstream file(app.Root / "Authored.zvp", std::ios::binary);
    const std::vector<uint8_t> onDisk{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(onDisk, Save(author));

    // Constructing the player with a path loads that composition. A missing file leaves the player
    // empty.
    FDemoPlayer player(&clock, "Authored.zvp");
    EXPECT_EQ(Types(player), (std::vector<uint32_t>{1, 4, 5}));
    FDemoPlayer missing(&clock, "Missing.zvp");
    EXPECT_TRUE(missing.Effects.empty());

    // A single-effect file: magic, type id, the record.
    auto* image = static_cast<FDemoPlayerEffectImage*>(author.Effects[0].get());
    image->Path = "Images/Other.png";
    author.SaveEffectFile(image, "Image.zve");
    std::ifstream effectFile(app.Root / "Image.zve", std::ios::binary);
    const std::vector<uint8_t> effectBytes{std::istreambuf_iterator<char>(effectFile), {}};
    const std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& archive) { image->Save(archive); });
    // An effect file holds a marker word, type id 1 and then the record that image->Save writes.
    EXPECT_EQ(effectBytes, FByteTable().U32(0x00B00DAAu).U32(1).Append(record).Bytes);

    // The effect still waits for preparation: it leaves the queue and goes to the deletions.
    FDemoPlayerEffect* old = player.Effects[0].get();
    // The player loaded from the file has not been prepared, so its first effect is still at the
    // front of the queue.
    ASSERT_EQ(player.EffectsToPrepare.front(), old);
    // The replacement takes index 0 and joins the back of the queue, while the old effect moves to
    // EffectsToDelete.
    player.ReplaceEffectFromFile(old, "Image.zve");
    EXPECT_EQ(static_cast<FDemoPlayerEffectImage*>(player.Effects[0].get())->Path, "Images/Other.png");
    ASSERT_EQ(player.EffectsToDelete.size(), 1u);
    EXPECT_EQ(player.EffectsToDelete[0].get(), old);
    EXPECT_EQ(std::count(player.EffectsToPrepare.begin(), player.EffectsToPrepare.end(), old), 0);
    EXPECT_EQ(player.EffectsToPrepare.back(), player.Effects[0].get());

    // A file of another type, or of another magic, changes nothing.
    FDemoPlayerEffect* text = player.Effects[1].get();
    // The image file does not match the text effect's type, and the composition file has the wrong
    // magic. Neither call replaces the effect or adds a deletion.
    player.ReplaceEffectFromFile(text, "Image.zve");
    player.ReplaceEffectFromFile(text, "Authored.zvp");
    EXPECT_EQ(player.Effects[1].get(), text);
    EXPECT_EQ(player.EffectsToDelete.size(), 1u);

    // ClearEffects leaves the deletions to the frames.
    player.ClearEffects();
    EXPECT_EQ(player.EffectsToDelete.size(), 1u);
}

// A composition file whose body is damaged: the line before the refusal names the file, the
// reason and where the reader stopped.
TEST(DemoPlayerComposition, ADamagedFileIsNamedBeforeItIsRefused)
{
    FLooseFilesApplication app("player-damaged");
    FTestTimeProvider clock;
    FDemoPlayer author(&clock, 0);
    FillPlayer(author);
    std::vector<uint8_t> bytes = Save(author);
    // Cutting the last three bytes lands inside the final entry, entry 2, which is the video
    // effect of type 5.
    bytes.resize(bytes.size() - 3);
    app.Write("Compositions/Damaged.zvp", bytes);

    FLogCapture log;
    // Because the composition is loaded by path, the error line names the file.
    FDemoPlayer player(&clock, "Compositions/Damaged.zvp");
    EXPECT_TRUE(player.Effects.empty());
    ASSERT_EQ(log.Fatals().size(), 1u);
    EXPECT_EQ(log.Fatals()[0], "Composition refused: the record of entry 2 (type 5) is cut short or malformed !");
    // The last two lines: the error, then the fatal report.
    ASSERT_GE(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries().back().Level, FLL_Fatal);
    // end()[-2] is the entry just before the fatal report.
    EXPECT_EQ(log.Entries().end()[-2].Level, FLL_Error);
    const std::string& line = log.Entries().end()[-2].Message;
    const std::string expected =
        "Composition \"Compositions/Damaged.zvp\": the record of entry 2 (type 5) is cut short or malformed (at byte ";
    EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
    // The error line ends with " of N)", where N is the file's size after the cut.
    const std::string end = " of " + std::to_string(bytes.size()) + ")";
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
}

TEST(DemoPlayerEffects, TextFontAndVideoPlaybackTime)
{
    FDemoPlayerEffectText text(0, 100);
    // FontDirty is cleared to show that SetFont with the same family, size and styles leaves it
    // clear.
    text.FontDirty = 0;
    text.SetFont("Arial", 24, 0, 0);
    EXPECT_EQ(text.FontDirty, 0);
    const struct
    {
        const char* Family;
        int32_t Size;
        uint8_t Italic, Bold;
    } changes[] = {{"DejaVu Sans", 24, 0, 0}, {"Arial", 30, 0, 0}, {"Arial", 24, 1, 0}, {"Arial", 24, 0, 1}};
    for (const auto& change : changes)
    {
        // The baseline font is restored and the flag cleared before each change, so only that
        // change can set it.
        text.SetFont("Arial", 24, 0, 0);
        text.FontDirty = 0;
        text.SetFont(change.Family, change.Size, change.Italic, change.Bold);
        EXPECT_EQ(text.FontDirty, 1) << change.Family << change.Size;
    }

    FDemoPlayerEffectVideo video(60, 200);
    video.Speed = 2.0f;
    FComPointer<FSceneRendererInterface> none;
    // With an empty path, Prepare opens no decoder.
    video.Prepare(none);
    EXPECT_FALSE(video.Decoder);
    video.Path = "Video/Clouds.ivf";
    video.Prepare(none);
    EXPECT_FALSE(video.Decoder); // the decoder of this build never opens
    // At 30 frames a second, 1.0 s is frame 30, before the effect's start at frame 60, so the
    // playback time is 0.
    EXPECT_EQ(video.ComputePlaybackTime(1.0f), 0.0f);
    // 3.01 s is frame 90.3, truncated to 90: 30 frames after the start at double speed.
    EXPECT_NEAR(video.ComputePlaybackTime(3.01f), 30.0 / 30.0 * 2.0, 1e-6);
}
