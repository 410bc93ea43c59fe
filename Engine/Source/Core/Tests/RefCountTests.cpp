/*
 * Tests of intrusive reference counting, where each FCounted bumps a shared atomic counter in its
 * destructor, so a test can check the object's count and how many objects have died after every
 * pointer operation. The cases contrast adopting a reference with Attach against adding one by
 * construction, then cover self-assignment, self-attachment, assignment whose source lives inside
 * the object being released, and a pointer stored in a cache entry. The last two cases run
 * concurrent AddRef and Release from several threads and check that each object is destroyed
 * exactly once.
 */
#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/NameKeyCacheEntry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Counted object that records its own destruction; its Child member lets one object own another,
// so releasing the outer object also releases what Child holds.
class FCounted : public FComRefCounted
{
public:
    // The counter is owned by the fixture, so every object must be gone before the fixture ends;
    // the thread tests join their workers before returning.
    explicit FCounted(std::atomic<int>* destroyed) : Destroyed(destroyed) {}
    ~FCounted() override { Destroyed->fetch_add(1); }

    FComPointer<FCounted> Child;

private:
    std::atomic<int>* Destroyed;
};

class FRefCountTest : public testing::Test
{
protected:
    // Returns a raw object still holding its creation reference (count 1), which the caller must
    // hand to Attach or end with Release.
    FCounted* Create() { return new FCounted(&Destroyed); }
    // Counts destructor runs across every object of the test; it is atomic because in the thread
    // tests the destructors run on worker threads.
    std::atomic<int> Destroyed{0};
};
} // namespace

TEST_F(FRefCountTest, NewObjectStartsWithOneReferenceThatAttachTakesOver)
{
    FCounted* object = Create();
    EXPECT_EQ(object->GetRefCount(), 1);
    {
        FComPointer<FCounted> holder;
        // Attach adopts the creation reference without adding one, so the count stays 1 and Reset
        // destroys the object at once.
        holder.Attach(object);
        EXPECT_EQ(object->GetRefCount(), 1);
        holder.Reset();
        EXPECT_EQ(holder.Get(), nullptr);
        EXPECT_EQ(Destroyed, 1);
    }
    // The holder was emptied by Reset, so its destructor releases nothing and the object is not
    // destroyed a second time.
    EXPECT_EQ(Destroyed, 1);
}

TEST_F(FRefCountTest, ReleaseReturnsRemainingCount)
{
    FCounted* object = Create();
    // Two AddRef calls take the count from 1 to 3; each Release then returns what is left, 2, 1
    // and finally 0, and the object is destroyed only on that last call.
    object->AddRef();
    object->AddRef();
    EXPECT_EQ(object->Release(), 2);
    EXPECT_EQ(Destroyed, 0);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(Destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(Destroyed, 1);
}

TEST_F(FRefCountTest, ConstructingAddsAReferenceAttachingDoesNot)
{
    FCounted* object = Create();
    {
        // Constructing from a raw pointer adds a reference, giving 1 for creation plus 1 for each
        // holder, which is 3; leaving the scope brings it back to 1.
        FComPointer<FCounted> first(object);
        FComPointer<FCounted> second(object);
        EXPECT_EQ(object->GetRefCount(), 3);
    }
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(Destroyed, 0);
    {
        // Here first adopts the creation reference and second adds one, so the count is 2 and the
        // two releases at scope end destroy the object.
        FComPointer<FCounted> first;
        first.Attach(object);
        FComPointer<FCounted> second(object);
        EXPECT_EQ(object->GetRefCount(), 2);
    }
    EXPECT_EQ(Destroyed, 1);
}

TEST_F(FRefCountTest, AssigningTheHeldObjectKeepsItAlive)
{
    FComPointer<FCounted> first = MakeComPointer<FCounted>(&Destroyed);
    FCounted* object = first.Get();
    EXPECT_EQ(object->GetRefCount(), 1);

    FComPointer<FCounted>& alias = first;
    // Self-assignment through an alias, and assigning the raw pointer already held, must leave the
    // count at 1; releasing the old value before referencing the new one would destroy the object
    // during the assignment.
    first = alias;
    EXPECT_EQ(object->GetRefCount(), 1);
    first = object;
    EXPECT_EQ(object->GetRefCount(), 1);

    FComPointer<FCounted> second(first);
    EXPECT_EQ(object->GetRefCount(), 2);
    first = second;
    second = first;
    EXPECT_EQ(object->GetRefCount(), 2);
    // The move hands over second's reference without adding one: first's old reference is
    // released, the count falls to 1 and second is left empty.
    first = std::move(second);
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(Destroyed, 0);

    first = nullptr;
    EXPECT_EQ(Destroyed, 1);
}

TEST_F(FRefCountTest, AttachingTheHeldObjectKeepsItAlive)
{
    FComPointer<FCounted> holder;
    holder.Attach(Create());
    FCounted* object = holder.Get();
    // Attaching the object already held must neither destroy it nor change its count of 1.
    holder.Attach(object);
    EXPECT_EQ(Destroyed, 0);
    ASSERT_EQ(holder.Get(), object);
    EXPECT_EQ(object->GetRefCount(), 1);
    // Attaching something else still releases the old object, and null empties the pointer.
    holder.Attach(Create());
    EXPECT_EQ(Destroyed, 1);
    holder.Attach(nullptr);
    EXPECT_EQ(Destroyed, 2);
    EXPECT_FALSE(holder);
}

TEST_F(FRefCountTest, ResettingEmptyPointersDoesNothing)
{
    FComPointer<FCounted> empty;
    empty.Reset();
    empty.Reset();
    EXPECT_FALSE(empty);
    FComPointer<FCounted> other;
    empty = other;
    empty = std::move(other);
    EXPECT_FALSE(empty);
}

TEST_F(FRefCountTest, AssigningFromInsideTheReleasedObject)
{
    // The source pointer lives inside the object that the assignment releases.
    for (bool move : {false, true})
    {
        SCOPED_TRACE(move);
        // The expectations below are absolute numbers, so the counter restarts for each variant.
        Destroyed = 0;
        FComPointer<FCounted> head = MakeComPointer<FCounted>(&Destroyed);
        head->Child = MakeComPointer<FCounted>(&Destroyed);
        FCounted* child = head->Child.Get();
        // The parent's Child member is the source of the assignment. Assigning it must reference
        // the child before the parent is released, because the release destroys the parent and
        // Child with it. Afterwards only the parent has died, and the child is held by head alone.
        if (move)
            head = std::move(head->Child);
        else
            head = head->Child;
        EXPECT_EQ(Destroyed, 1);
        ASSERT_EQ(head.Get(), child);
        EXPECT_EQ(child->GetRefCount(), 1);
        head.Reset();
        EXPECT_EQ(Destroyed, 2);
    }
}

TEST_F(FRefCountTest, CacheEntryReleasesItsObject)
{
    FCounted* object = Create();
    {
        std::vector<FNameKeyCacheEntry<FCounted>> entries;
        entries.push_back({ComputeNameKey("Shaders/Blur.efo"), FComPointer<FCounted>(object)});
        // Twenty more pushes make the vector reallocate several times, relocating entry 0 each
        // time; the expected count of 2 shows that relocation leaves no extra references.
        for (int i = 0; i < 20; ++i)
            entries.push_back({FNameKey(i), nullptr});
        EXPECT_EQ(object->GetRefCount(), 2);
        EXPECT_EQ(entries[0].Key, ComputeNameKey("Shaders/Blur.efo"));
    }
    // Destroying the vector drops the entry's reference; the manual Release then ends the creation
    // reference.
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(Destroyed, 1);
}

TEST_F(FRefCountTest, CountsAcrossThreads)
{
    constexpr int ThreadCount = 8;
    constexpr int ObjectCount = 4;
    constexpr int Iterations = 4000;

    std::vector<FComPointer<FCounted>> objects;
    for (int i = 0; i < ObjectCount; ++i)
        objects.push_back(MakeComPointer<FCounted>(&Destroyed));

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
    {
        // References are added before the hand-over.
        std::vector<FComPointer<FCounted>> mine = objects;
        threads.emplace_back([mine = std::move(mine), &go, t]() mutable {
            // Every worker spins until go is set, so all of them start hammering the counts at the
            // same time.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < Iterations; ++i)
            {
                // The offset t staggers the threads, so different threads touch the same object at
                // the same moment through different copies.
                FComPointer<FCounted>& shared = mine[(i + t) % mine.size()];
                FComPointer<FCounted> copy(shared);
                FComPointer<FCounted> another;
                another = copy;
                copy->AddRef();
                // copy still holds a reference after the manual pair, so Release can never report
                // less than 1 here.
                EXPECT_GE(copy->Release(), 1);
            }
            // Each thread drops its own references; whichever thread releases an object last
            // destroys it, so after the join all four are gone.
            mine.clear();
        });
    }

    const std::vector<FCounted*> raw = {objects[0].Get(), objects[1].Get(), objects[2].Get(), objects[3].Get()};
    objects.clear(); // the threads now hold the last references
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Destroyed, ObjectCount);
    (void)raw;
}

TEST_F(FRefCountTest, LastReleaseRacesDestroyExactlyOnce)
{
    constexpr int ThreadCount = 6;
    constexpr int Rounds = 300;

    // Each round gives one object 6 references (creation plus five AddRef calls), and the 6
    // threads each release one after the ready barrier, so that the releases collide.
    for (int round = 0; round < Rounds; ++round)
    {
        FCounted* object = Create();
        for (int t = 0; t < ThreadCount - 1; ++t)
            object->AddRef();

        std::atomic<int> ready{0};
        std::atomic<int> zeroResults{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < ThreadCount; ++t)
        {
            threads.emplace_back([&]() {
                ready.fetch_add(1);
                while (ready.load() < ThreadCount)
                    std::this_thread::yield();
                // Only the Release that drops the count to 0 may report 0, and the object must die
                // exactly once; Destroyed is never reset, so after round r it must equal r + 1.
                if (object->Release() == 0)
                    zeroResults.fetch_add(1);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(zeroResults, 1);
        ASSERT_EQ(Destroyed, round + 1);
    }
}
