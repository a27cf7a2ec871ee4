// Turns a plug-in library's result code into an exception.
#pragma once

#include <string>

// Returns for 0; codes 2-5 raise their fixed message; any other code raises format with its "%d"
// filled with the code ("Process failed: %d" when format is empty).
void CheckPluginResult(int code, const std::string& format);
