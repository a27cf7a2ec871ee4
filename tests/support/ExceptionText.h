// The message a call raises, for tests that compare error texts.
#pragma once

#include "platform/classlib/SysUtils.h"

#include <functional>
#include <string>

namespace testsupport {

// The message of the Exception that f raises, or "(no exception)".
inline std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

}  // namespace testsupport
