// Runs a cleanup when the enclosing scope ends, on every return path, unless
// it was disarmed first. A change made in several steps then states its
// rollback once, next to the step it undoes, and disarms it when the change
// is complete (or the resource has found its owner).
//
// Freestanding: no heap, no exceptions, no standard library. The callable
// (usually a lambda capturing by reference) is held by value.
#pragma once

template <typename Cleanup>
class ScopeGuard {
public:
    explicit ScopeGuard(Cleanup cleanup) : cleanup_(static_cast<Cleanup&&>(cleanup)) {}

    ~ScopeGuard()
    {
        if (armed_) {
            cleanup_();
        }
    }

    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard(ScopeGuard&&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;

    // The scope's work succeeded: nothing is undone when it ends.
    void Disarm() { armed_ = false; }

private:
    Cleanup cleanup_;
    bool armed_ = true;
};
