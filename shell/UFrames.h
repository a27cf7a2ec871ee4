// The picture-frame dialog "Frames": the frames of the program's "Frames" folder (ADA files whose
// alpha decides where the picture shows through), a preview, and adding and removing frames.
#pragma once

#include "platform/graphics32/GR32.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class TFitView;
class TVirtualExplorerListviewEx;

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

    // The frames as thumbnails: a list of the album's kind, with its worker and a thumbnail cache
    // in the program folder (written when the dialog goes); sub-folders of "Frames" are entered
    // by a double-click and left by their parent entry.
    TVirtualExplorerListviewEx* Frames;
    TFitView* Image;
    QPushButton *AddFrame, *RemoveFrame, *BOK, *BCancel;
    // The framed picture after OK.
    TBitmap32 Result;

    void SetPicture(const TBitmap32& picture);
    // The listed folder: sub-folders and ".ADA" files.
    void FramesEnumFolder(const std::string& folder);
    const std::string& CurrentFolder() const;
    // Previews the focused frame over the picture; a frame that does not load raises its error.
    void FramesClick();
    void AddFrameClick();
    void RemoveFrameClick();
    void OKClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    TBitmap32 picture_;
};
