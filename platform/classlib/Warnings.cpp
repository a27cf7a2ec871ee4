/*
 * Holds one process-wide callback behind a mutex and hands each warning to it.
 */
#include "platform/classlib/Warnings.h"

#include <mutex>

namespace {

std::mutex& sinkLock()
{
    static std::mutex lock;
    return lock;
}

TWarningSink& sink()
{
    static TWarningSink s;
    return s;
}

}  // namespace

void SetWarningSink(TWarningSink s)
{
    std::lock_guard l(sinkLock());
    sink() = std::move(s);
}

void ShowWarning(const std::string& caption, const std::string& text)
{
    // The copy is called after the lock is released, so a sink may itself warn or install another
    // sink without deadlocking.
    TWarningSink s;
    {
        std::lock_guard l(sinkLock());
        s = sink();
    }
    if (s)
        s(caption, text);
}
