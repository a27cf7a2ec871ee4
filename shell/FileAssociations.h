// File-type associations from "Extensions.inf": a desktop entry, a MIME package for extensions
// the system does not know, and the defaults in mimeapps.list, all in the user's XDG folders.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace FileAssociations {

constexpr const char* DesktopFileName = "lorvantica.desktop";

// The extensions listed in "Extensions.inf" (one a line, no dot), sorted; empty when missing.
std::vector<std::string> ReadExtensionList(const std::string& programFolder);
// The MIME type an extension is associated through (a type of our own when the system has none).
std::string MimeTypeFor(const std::string& extension);
// Ticks as the options dialog shows them: every extension when our desktop entry does not exist
// yet, else the extensions whose MIME type defaults to it.
std::map<std::string, bool> ReadTicks(const std::vector<std::string>& extensions);
// Makes the program the default for the ticked extensions. For an unticked one the program stops
// being the default of its type (unless a ticked extension shares the type); another program's
// default for it is left as it is.
void WriteAssociations(const std::vector<std::string>& ticked, const std::vector<std::string>& unticked,
                       const std::string& executable);

} // namespace FileAssociations
