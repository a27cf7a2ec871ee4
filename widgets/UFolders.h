// Where things live: the program folder with its "Frames" and "WebScheme" subfolders, and the
// user's documents and pictures folders.
#pragma once

#include <string>

class TFolders {
public:
    // Takes the program folder, seeds it from the installed data folder on first use, and makes
    // the "Frames" and "WebScheme" subfolders.
    TFolders();

    std::string ProgramFolder;
    std::string FramesFolder;
    std::string WebSchemeFolder;

    // Program folder + name + "/"; created (one level) when missing.
    std::string MakeSubFolder(const std::string& name);
    // The name with one trailing "/"; created (one level) when missing.
    static std::string ForceFolder(const std::string& folder);
    static bool FolderExists(const std::string& folder);
    // The user's documents folder (XDG), created when missing; the home folder as a fallback.
    static std::string GetMyDocuments();
    // The user's pictures folder (XDG), created when missing; documents + "Pictures" as a fallback.
    static std::string GetMyPictures();
};

// The one instance, made on first use.
TFolders& Folders();
