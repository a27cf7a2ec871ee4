/*
 * Keeps one program-wide hook and calls it with true when a TBusyCursor is built, false when it is
 * destroyed.
 */
#include "editing/EffectSupport.h"

#include <utility>

namespace {

std::function<void(bool)>& BusyHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

} // namespace

void SetBusyCursorHook(std::function<void(bool)> hook) { BusyHook() = std::move(hook); }

TBusyCursor::TBusyCursor()
{
    if (BusyHook())
        BusyHook()(true);
}

TBusyCursor::~TBusyCursor()
{
    if (BusyHook())
        BusyHook()(false);
}
