// The current file and the sorted list of the files of its folder that match the masks in use.
#pragma once

#include "platform/classlib/Registry.h"

#include <string>
#include <vector>

class TChangeFile {
public:
    explicit TChangeFile(const std::string& fileName);
    // Start file from App/Last, defaulting to the sample picture in the pictures folder, which is
    // moved there from the program folder when it is only there.
    static TChangeFile CreateFromSettings(TRegIniFile& settings);

    // Makes the file current and lists its folder once.
    void SetFile(const std::string& fileName);
    // ";"-separated masks, matched without regard to letter case; lists the folder again.
    void SetMask(const std::string& masks);
    void Next();
    void Previous();
    void First();
    void Last();

    const std::string& CurrentFile() const { return current_; }
    const std::string& Folder() const { return folder_; }
    bool EndFlag() const { return end_; }
    const std::vector<std::string>& FileList() const { return list_; }
    const std::string& Masks() const { return masks_; }

    static const char* SamplePictureName;

private:
    // Index of the current file in the list, -1 when it is not there; cached between moves.
    int currentIndex();
    std::string current_, folder_, masks_ = "*.*";
    std::vector<std::string> list_;
    int cached_ = -1;
    bool end_ = false;
};
