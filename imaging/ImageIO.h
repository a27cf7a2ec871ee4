// TImages: the program's one switch from a file name to a reader or writer, chosen by the
// upper-case extension alone.
#pragma once

#include "imaging/LinarBitmap.h"
#include "imaging/SaveOptions.h"
#include "platform/classlib/Graphics.h"

#include <functional>
#include <string>

class TBitmap32;

class TImages {
public:
    TImages();
    ~TImages();
    TImages(const TImages&) = delete;
    TImages& operator=(const TImages&) = delete;

    TPicture Picture;
    std::string Extension;
    uint8_t Animated = 0;
    std::string PixelFormatName;
    TSaveOptions SaveOptions = TSaveOptions::Defaults();
    uint8_t AskOptions = 1;
    uint8_t LoadFormat = 0;
    std::string Comment;

    static int GetLoadFormat(const std::string& fileName, std::string* extension = nullptr);
    static int GetSaveFormat(const std::string& fileName, std::string* extension = nullptr);
    int GetLoadFormatSet(const std::string& fileName) { return GetLoadFormat(fileName, &Extension); }
    int GetSaveFormatSet(const std::string& fileName) { return GetSaveFormat(fileName, &Extension); }
    static bool HasSaveOptions(const std::string& fileName);

    // False only when the extension has no load code; a reader's exception reaches the caller.
    bool LoadImageFile(const std::string& fileName);
    // 0 when the extension has no save code (nothing written), else 1. The target is replaced only
    // after its writer succeeded; a writer's exception reaches the caller and leaves it untouched.
    // With AskOptions set and a dialog installed, -1 when the user cancelled the dialog.
    int SaveImageFile(const std::string& fileName);
    void SetSaveOptions(const TSaveOptions& options) { SaveOptions = options; }
    void AssignBitmap32(const TBitmap32& bitmap);
    void SetPixelFormatName(TBitmap& bitmap);
    // The options step of saving for codes 1, 3, 4 and 6. Returns false when nothing was written.
    bool SaveWithOptions(const std::string& fileName, TBitmap& bitmap, int saveCode);

    // The writers with options (also called by the save-options dialog).
    static void WriteADA(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);
    static void WriteJPEG(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);
    static void WriteJPEG2000(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);
    static void WriteTIFF(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);

    // The save-options dialog, installed by the shell. It is given the file name, the save code and
    // the bitmap; it writes the file itself and returns true, or returns false when cancelled.
    using SaveDialogHook = std::function<bool(const std::string& fileName, int saveCode, TBitmap& bitmap)>;
    static void SetSaveDialog(SaveDialogHook hook);

    static std::string PixelFormatNameOf(TPixelFormat pf);
};

// Runs every format unit's registration once, in the program's order (idempotent, thread-safe).
void InitializeImagingUnits();

