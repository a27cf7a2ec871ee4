/*
 * Lets callers go straight on after a plug-in call, since every status but 0 leaves by an
 * exception.
 */
#include "imaging/AnalyzerPlugins.h"

#include "platform/classlib/SysUtils.h"

void CheckPluginResult(int code, const std::string& format)
{
    switch (code) {
    case 0: return;
    case 2: throw Exception("Unable to open file");
    case 3: throw Exception("Error in bitmap data");
    case 4: throw Exception("Unsupported pixel format");
    case 5: throw Exception("Unable to close file");
    default: break;
    }
    std::string text = format.empty() ? std::string("Process failed: %d") : format;
    // Only the first "%d" is replaced; a format without one is thrown unchanged.
    size_t p = text.find("%d");
    if (p != std::string::npos)
        text.replace(p, 2, std::to_string(code));
    throw Exception(text);
}
