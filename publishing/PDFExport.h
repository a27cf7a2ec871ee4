// Pictures to PDF: a full-screen slide show in one file, an album in one file, or one file per
// picture. Every picture becomes one page exactly its size (one pixel = one point) that it fills.
// The wizard dialog gathers the options; this runs the export without any widget.
#pragma once

#include "publishing/PDF.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum TPDFExportKind : uint8_t { pkSlideShow = 1, pkAllImages = 2, pkOnePerImage = 3 };

// The transitions in the order the wizard lists them.
inline constexpr const char* PDFTransitionNames[] = {"Fade", "Blinds", "Split", "Box", "Wipe", "Dissolve"};
// The page's transition code for a list index; 0 (none) outside the list.
uint8_t PDFTransitionCode(int index);

struct TPDFExportOptions {
    TPDFExportKind Kind = pkSlideShow;
    // The file to write, or for one file per picture the folder to write into.
    std::string Path;
    // Stands in for an empty Path: the folder itself, or the folder with "Presentation.pdf".
    std::string DocumentsFolder;
    int ImageKind = 1;  // 0 deflated RGB, 1 JPEG
    int JPEGQuality = 90;
    // Slide show only.
    bool AutoAdvance = true;
    int Seconds = 2;
    TColor Background = clBlack;
    bool Repeat = true;
    bool UseTransition = true;
    int Transition = 0;  // index into PDFTransitionNames
};

// A colour byte as the slide-show script writes it: byte / 255 in general format, at most
// 7 characters ("1", "0", "0.50196").
std::string SlideShowColorComponent(uint8_t value);
// The document's open script that sets up the viewer's full-screen mode.
std::string SlideShowScript(bool autoAdvance, TColor background, bool repeat);
// folder + the picture's name with every "." as "_" + ".pdf": beach.jpg gives beach_jpg.pdf.
std::string OnePerImageFileName(const std::string& folder, const std::string& picture);
// folder + "Presentation.pdf"
std::string DefaultPDFFileName(const std::string& folder);

struct TPDFExportResult {
    bool Succeeded = false;
    // Why the export failed; empty on success.
    std::string Error;
    // Every file written, in order.
    std::vector<std::string> Written;
    // "picture: reason" for each picture that could not be loaded or encoded; the export went on
    // without it.
    std::vector<std::string> Skipped;
    // The file to open afterwards: the document, or the last file written.
    std::string Path;
};

// A JPEG file that becomes a JPEG image (kind 1) is transcoded band by band: the same image as
// loading the picture and encoding it, without the decoded picture in memory. nullptr for every
// other file or kind; the exceptions of loading the file otherwise.
std::unique_ptr<TPDFImage> TranscodedPDFImage(const std::string& file, const TPDFDocument* document, int kind);
// What making the image of file as kind holds in memory, for TPDFImagePipeline's budget: a
// sequential JPEG file transcoded holds its data and the image's; anything else counts as a whole
// picture.
uint64_t PDFImageCost(const std::string& file, int kind);

// Loads and encodes pictures on several cores and hands them out in their order: the document is
// written on one thread, page after page, while the next pictures are decoded and compressed. Work
// runs at most a window of pictures ahead of the one taken last, and the memory of the pictures
// under way and of those waiting to be taken stays within a budget, however many pictures there are.
class TPDFImagePipeline {
public:
    struct TResult {
        std::unique_ptr<TPDFImage> Image;  // nullptr when the job made none
        std::string Error;                 // why not; empty on success
    };
    // job(index) runs on the workers; an exception it lets out becomes the result's Error.
    using TJob = std::function<TResult(size_t index)>;
    // The bytes job(index) will hold while it runs, asked on a worker just before it starts.
    using TCost = std::function<uint64_t(size_t index)>;

    // The memory jobs under way and results not yet taken may hold together.
    static constexpr uint64_t kBudget = uint64_t(96) << 20;
    // What a job that decodes a whole picture counts: four of them at once.
    static constexpr uint64_t kWholePicture = kBudget / 4;

    // threads 0: one per core. Without cost every job is a whole picture. A job starts when its
    // cost fits the budget beside the rest, or when it is the one the writer waits for.
    TPDFImagePipeline(size_t count, TJob job, unsigned threads = 0, TCost cost = {}, uint64_t budget = kBudget);
    // Stops the workers (a job under way finishes first).
    ~TPDFImagePipeline();
    TPDFImagePipeline(const TPDFImagePipeline&) = delete;
    TPDFImagePipeline& operator=(const TPDFImagePipeline&) = delete;

    // The result for the next index in order, waiting for it when needed.
    TResult TakeNext();

private:
    void work();

    const size_t count_;
    const TJob job_;
    const TCost cost_;
    const uint64_t budget_;
    size_t window_ = 1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TResult> results_;
    std::vector<bool> done_;
    std::vector<uint64_t> held_;  // the bytes of each result not taken yet
    uint64_t inFlight_ = 0;       // costs of jobs under way and bytes of results waiting
    size_t next_ = 0, admitted_ = 0, taken_ = 0;  // the next to start, to run, to take
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

class TPDFExport {
public:
    TPDFExport();
    TPDFExport(const TPDFExport&) = delete;
    TPDFExport& operator=(const TPDFExport&) = delete;

    // The writer, set up with the program's document information; unprotected.
    TPDFDocument PDF;
    // After each picture (done, total); the dialog repaints here.
    std::function<void(int done, int total)> Progress;

    // A picture that cannot be loaded is skipped and listed; the export fails (and writes nothing
    // for that document) when no page is left or the file cannot be written. An earlier file of
    // the same name is replaced only by a complete new one.
    TPDFExportResult Run(const std::vector<std::string>& files, const TPDFExportOptions& options);

private:
    void runOneFile(const std::vector<std::string>& files, const TPDFExportOptions& options, TPDFExportResult& result);
    void runOnePerImage(const std::vector<std::string>& files, const TPDFExportOptions& options,
                        TPDFExportResult& result);
};
