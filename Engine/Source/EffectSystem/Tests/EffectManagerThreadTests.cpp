#include "EffectSystem/EffectManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Threads that request effects at the same time share one object per name, each file is read
// once, and nobody gets an effect before it has finished loading.
TEST(EffectManagerThreads, ConcurrentRequestsShareOneLoadedEffect)
{
    std::mutex readsLock;
    std::map<std::string, int> reads;
    FEffectSources sources;
    sources.ReadFile = [&](const char* name, std::vector<uint8_t>&) {
        {
            std::lock_guard<std::mutex> lock(readsLock);
            ++reads[name];
        }
        // A slow read, so that the other requests arrive while the first one loads.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return false;
    };
    FComPointer<FEffectManager> manager = MakeComPointer<FEffectManager>();
    manager->SetSources(sources);

    constexpr int threadCount = 8;
    std::vector<FComPointer<FEffect>> results(threadCount);
    std::atomic<int> notLoaded{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            manager->GetEffect(results[i], i % 2 ? "Shaders/Shared.efo" : "shaders\\SHARED.efo", false);
            if (!results[i] || !results[i]->IsLoaded())
                notLoaded.fetch_add(1);
            FComPointer<FEffect> own;
            manager->GetEffect(own, ("Shaders/Own" + std::to_string(i) + ".efo").c_str(), false);
            if (!own || !own->IsLoaded())
                notLoaded.fetch_add(1);
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(notLoaded.load(), 0);
    for (int i = 1; i < threadCount; ++i)
        EXPECT_EQ(results[i].Get(), results[0].Get()) << i;
    // Read under the spelling of whichever request came first.
    EXPECT_EQ(reads["Shaders/Shared.efo.dx11"] + reads["shaders\\SHARED.efo.dx11"], 1);
    for (int i = 0; i < threadCount; ++i)
        EXPECT_EQ(reads["Shaders/Own" + std::to_string(i) + ".efo.dx11"], 1) << i;
    EXPECT_EQ(manager->GetCachedEffectCount(), size_t(threadCount + 1));
    manager->Shutdown();
    EXPECT_EQ(manager->GetCachedEffectCount(), 0u);
}
