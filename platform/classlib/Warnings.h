// Warnings that a reader reports without failing (damaged data it worked around). Readers run on
// the thumbnail thread too, so they never open a window: the warning goes to one sink, which the
// shell installs to show it on the GUI thread. Without a sink warnings are dropped.
#pragma once

#include <functional>
#include <string>

using TWarningSink = std::function<void(const std::string& caption, const std::string& text)>;

void SetWarningSink(TWarningSink sink);
// Thread-safe; the sink runs on the caller's thread and must hand the warning on.
void ShowWarning(const std::string& caption, const std::string& text);
