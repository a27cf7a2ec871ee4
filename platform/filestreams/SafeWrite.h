// Atomic saving: the one way the program replaces a file.
#pragma once

#include <filesystem>
#include <functional>

// Writes a file through a temporary file beside it, renamed over the target only when writer
// returned without an exception. The writer gets the temporary path. A symbolic link is followed:
// its target is replaced and the link stays. An existing file keeps its mode.
void SafeWriteFile(const std::filesystem::path& target,
                   const std::function<void(const std::filesystem::path& temporary)>& writer);

// Where SafeWriteFile writes for target: the file at the end of its chain of symbolic links (a
// dangling link included), or target itself.
std::filesystem::path SaveDestination(const std::filesystem::path& target);

// The two halves of SafeWriteFile, for a writer that fills its file over several calls.
struct TTemporaryFile {
    std::filesystem::path Temporary;  // an empty new file beside Target, with Target's mode
    std::filesystem::path Target;     // where the link given really points
};
// EFCreateError when the temporary cannot be made.
TTemporaryFile CreateTemporaryBeside(const std::filesystem::path& link);
// Flushes the temporary to the disk and renames it over the target; on an exception the caller
// removes the temporary.
void CommitTemporary(const TTemporaryFile& file, const std::filesystem::path& link);
