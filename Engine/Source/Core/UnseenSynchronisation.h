#pragma once

// Writes into memory that the GPU reads are ordered by fences. The software driver signals
// them through its own futexes, which ThreadSanitizer cannot see, so under it such writes
// would be reported as racing the driver's earlier reads. FUnseenSynchronisationScope leaves
// the writes of its thread unchecked while it lives; elsewhere it is nothing.

#if defined(__SANITIZE_THREAD__)
#define FWS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FWS_THREAD_SANITIZER 1
#endif
#endif

#ifdef FWS_THREAD_SANITIZER
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

class FUnseenSynchronisationScope
{
public:
    FUnseenSynchronisationScope() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
    ~FUnseenSynchronisationScope() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
    FUnseenSynchronisationScope(const FUnseenSynchronisationScope&) = delete;
    FUnseenSynchronisationScope& operator=(const FUnseenSynchronisationScope&) = delete;
};
#else
class FUnseenSynchronisationScope
{
};
#endif
