// The picture-frame dialog "Frames": the frames of the program's "Frames" folder (ADA files whose
// alpha decides where the picture shows through), a preview, and adding and removing frames.
#pragma once

#include "platform/graphics32/GR32.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class TFitView;

// The picture with the frame drawn stretched over the whole of it (blend draw mode, merge
// combine mode, Lanczos), at the picture's size.
TBitmap32 FramePicture(const TBitmap32& picture, const TBitmap32& frame);
// Loads a picture file through the load/save switch; the loader's error is raised, and a file
// without a reader raises one too.
TBitmap32 LoadPicture32(const std::string& fileName);
// Copies each file into the folder under its own name; an existing file is kept. Gives the names
// that were copied.
std::vector<std::string> CopyFramesInto(const std::vector<std::string>& files, const std::string& folder);

class TFrames : public QDialog {
    Q_OBJECT
public:
    explicit TFrames(QWidget* parent = nullptr);

    QListWidget* Frames;
    TFitView* Image;
    QPushButton *AddFrame, *RemoveFrame, *BOK, *BCancel;
    // The framed picture after OK.
    TBitmap32 Result;

    void SetPicture(const TBitmap32& picture);
    // The listed folder: sub-folders and ".ADA" files.
    void FramesEnumFolder(const std::string& folder);
    const std::string& CurrentFolder() const { return folder_; }
    void FramesClick();
    void AddFrameClick();
    void RemoveFrameClick();
    void OKClick();

private:
    TBitmap32 picture_;
    std::string folder_;
};
