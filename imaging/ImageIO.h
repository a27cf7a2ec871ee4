// TImages: the program's one switch from a file name to a reader or writer, chosen by the
// upper-case extension alone.
#pragma once

#include "imaging/ImagingUnits.h"
#include "imaging/LinarBitmap.h"
#include "imaging/SaveOptions.h"
#include "platform/classlib/Graphics.h"

#include <functional>
#include <string>

class TBitmap32;

// Load codes, chosen by the upper-case extension (GetLoadFormat).
enum TLoadCode : int {
    lcNone = 0,
    lcADA = 1,
    lcBMP = 2,
    lcJPEG = 3,
    lcTIFF = 4,
    lcGIF = 5,
    lcSunRaster = 6,
    lcLoaderRegistry = 7,
    lcPictureRegistry = 8,
    lcRawHeader = 9,
    lcWBMP = 10,
    lcXPM = 11,
    lcRSB = 12,
    lcILBM = 13,
    lcIcon = 14,
};

// Save codes, chosen by the upper-case extension (GetSaveFormat).
enum TSaveCode : int {
    scNone = 0,
    scADA = 1,
    scBMP = 2,
    scJPEG = 3,
    scJPEG2000 = 4,
    scPNG = 5,
    scTIFF = 6,
    scGIF = 7,
    scSunRaster = 8,
    scTarga = 9,
    scLoaderRegistry = 10,
    scRaw = 11,
    scSGI = 12,
    scSGIAlpha = 13,
    scWBMP = 14,
    scXPM = 15,
    scRSB = 16,
    scIcon32 = 17,
};

// A picture read from its file by the load switch and not yet taken by a TImages; reading needs
// no TImages, so it may happen on another thread.
struct TImageRead {
    TBitmap Bitmap;
    std::string Extension;
    std::string PixelFormatName;
    std::string Comment;
    // A JPEG's segments to keep when it is saved as JPEG again (ReadJPEGCarriedSegments).
    std::string JPEGSegments;
    // The reader's warning when it worked around damaged data (a truncated JPEG); "" otherwise.
    std::string Warning;
    std::string FileName;
    uint8_t LoadFormat = 0; // 0: no load code for the extension, nothing read
    uint8_t Animated = 0;
    // What the file holds: Frames frames (GIF), pages (TIFF) or images (icon) of which the picture
    // is the first.
    int Frames = 1;
    const char* FrameKind = "frame";
};

// What a save-options dialog is asked to write; it writes the file itself.
struct TSaveDialogRequest {
    // The name asked for. The dialog's format pages change its extension: it leaves the name written.
    std::string FileName;
    int SaveCode = 0;
    TBitmap& Bitmap;
    // The JPEG segments and comment a JPEG written from the picture keeps.
    const TSaveOptions& Carried;
    // The frames a write over a file would destroy (TImages::FramesLostOnReplacing).
    std::function<int(const std::string& target)> FramesLost;
    std::string FrameKind;
};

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
    // The loaded JPEG's EXIF, ICC and IPTC segments, written into a JPEG saved from this picture.
    std::string JPEGSegments;
    // The last load's warning: the file was damaged and only partly read ("" when whole).
    std::string LoadWarning;
    // The file the picture was read from; how many frames (pages, images) it holds beyond the
    // picture, and their kind ("frame", "page", "image").
    std::string SourceFile;
    int OtherFrames = 0;
    std::string FrameKind;
    // The picture was turned or flipped since it was read: its pixels are saved as shown, so a
    // carried EXIF orientation is written as 1.
    bool Turned = false;
    // The name the last successful SaveImageFile wrote: the save-options dialog may change it.
    std::string SavedFileName;

    static int GetLoadFormat(const std::string& fileName, std::string* extension = nullptr);
    static int GetSaveFormat(const std::string& fileName, std::string* extension = nullptr);
    int GetLoadFormatSet(const std::string& fileName) { return GetLoadFormat(fileName, &Extension); }
    int GetSaveFormatSet(const std::string& fileName) { return GetSaveFormat(fileName, &Extension); }
    static bool HasSaveOptions(const std::string& fileName);

    // False only when the extension has no load code; a reader's exception reaches the caller.
    bool LoadImageFile(const std::string& fileName);
    // The two halves of LoadImageFile: the reading, which throws what the reader throws, and the
    // taking over of its result (false, with the picture kept, when there was no load code).
    static TImageRead ReadImageFile(const std::string& fileName);
    // True when the file's reader draws nothing (no metafile or vector layers), so it can run before
    // a GUI application exists and on any thread.
    static bool ReadsWithoutGui(const std::string& fileName);
    bool TakeImage(TImageRead&& read);
    // A read for a picture that is at first only shown: a colour JPEG is decoded straight into
    // shown's 32-bit pixels, and read gets all else ReadImageFile gives, its Bitmap left empty.
    // False, with read and shown unchanged, for any other file (ReadImageFile reads it); a bad
    // file raises what ReadImageFile raises.
    static bool ReadImageFileShown(const std::string& fileName, TImageRead& read, TBitmap32& shown);
    // After TakeImage of such a read: the picture becomes the one the ordinary read would have
    // given, made from the shown pixels. A failed allocation raises and changes nothing.
    void MakePictureFromShown(const TBitmap32& shown);
    // 0 when the extension has no save code (nothing written), else 1. The target is replaced only
    // after its writer succeeded; a writer's exception reaches the caller and leaves it untouched.
    // With AskOptions set and a dialog installed, -1 when the user cancelled the dialog. Every JPEG
    // written keeps the picture's EXIF, ICC and IPTC segments and its comment.
    int SaveImageFile(const std::string& fileName);
    // How many frames a save over target destroys: the other frames of the file the picture was
    // read from when target is that file, else 0.
    int FramesLostOnReplacing(const std::string& target) const;
    // The picture no longer stands for the file it was read from (a scan or a capture took its
    // place): no comment, photo data, source or turn of its own.
    void ForgetFile();
    void SetSaveOptions(const TSaveOptions& options) { SaveOptions = options; }
    void AssignBitmap32(const TBitmap32& bitmap);
    void SetPixelFormatName(TBitmap& bitmap);
    // The options step of saving for codes 1, 3, 4 and 6. Returns false when nothing was written;
    // fileName becomes the name written.
    bool SaveWithOptions(std::string& fileName, TBitmap& bitmap, int saveCode);

    // The writers with options (also called by the save-options dialog).
    static void WriteADA(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);
    static void WriteJPEG(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);
    static void WriteJPEG2000(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);
    static void WriteTIFF(const std::string& fileName, TBitmap& bitmap, const TSaveOptions& options);

    // The save-options dialog, installed by the shell: it writes the file itself and returns true,
    // or returns false when cancelled.
    using SaveDialogHook = std::function<bool(TSaveDialogRequest& request)>;
    static void SetSaveDialog(SaveDialogHook hook);

    static std::string PixelFormatNameOf(TPixelFormat pf);

private:
    // ReadImageFileShown's read into the memory allocate gives (32-bit rows stride bytes apart).
    using TShownTarget = std::function<uint8_t*(int width, int height, ptrdiff_t& stride)>;
    static bool readJPEGShown(const std::string& fileName, TImageRead& read, const TShownTarget& allocate);
};


// The HTML album's loader: a TImages that also resizes its picture.
class TImagesEx : public TImages {
public:
    // size 0: the picture becomes a plain bitmap copy of itself. Otherwise its longer side becomes
    // size and the other keeps the aspect ratio (small pictures grow), resampled with Lanczos or
    // by plain stretching (nearest pixel). A picture without alpha stays 24-bit.
    void ResizePicture(bool lanczos, int size);
};
