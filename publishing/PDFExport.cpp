#include "publishing/PDFExport.h"

#include "imaging/ImageIO.h"
#include "platform/classlib/JPEG.h"
#include "platform/classlib/PixelMemory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// A fresh loader per file: a reader that fails leaves the loader's previous picture in place, and
// that picture must not stand in for the file. Empty error text on success.
std::string loadPicture(const std::string& file, TImages& loader)
{
    try {
        if (!loader.LoadImageFile(file))
            return "Unsupported file format";
        if (loader.Picture.Width() < 1 || loader.Picture.Height() < 1)
            return "The picture is empty";
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string skipped(const std::string& file, const std::string& reason) { return file + ": " + reason; }

void placePicture(TPDFPage& page, int imageIndex, const TPDFImage& picture)
{
    page.SetWidth(picture.Width);
    page.SetHeight(picture.Height);
    page.ShowImage(imageIndex, 0, 0, picture.Width, picture.Height, 0);
}

// Each picture loaded and encoded on a worker; the writer only takes the encoded images in order.
TPDFImagePipeline::TJob encodeJob(const std::vector<std::string>& files, TPDFDocument& pdf, int kind)
{
    return [&files, &pdf, kind](size_t i) {
        TPDFImagePipeline::TResult r;
        try {
            r.Image = TranscodedPDFImage(files[i], &pdf, kind);
            if (r.Image)
                return r;
        } catch (const std::exception& e) {
            r.Error = e.what();
            return r;
        }
        TImages loader;
        r.Error = loadPicture(files[i], loader);
        if (r.Error.empty())
            r.Image = std::make_unique<TPDFImage>(loader.Picture.Bitmap(), &pdf, kind);
        return r;
    };
}

TPDFImagePipeline::TCost encodeCost(const std::vector<std::string>& files, int kind)
{
    return [&files, kind](size_t i) { return PDFImageCost(files[i], kind); };
}

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

std::unique_ptr<TPDFImage> TranscodedPDFImage(const std::string& file, const TPDFDocument* document, int kind)
{
    if (kind != 1 || TImages::GetLoadFormat(file) != lcJPEG)
        return nullptr;
    TJPEGTranscode jpeg = TranscodeJPEGFile(file, document ? document->JPEGQuality : 80);
    return std::make_unique<TPDFImage>(jpeg.Width, jpeg.Height, std::move(jpeg.Data));
}

uint64_t PDFImageCost(const std::string& file, int kind)
{
    if (kind != 1 || TImages::GetLoadFormat(file) != lcJPEG)
        return TPDFImagePipeline::kWholePicture;
    // The frame header follows the metadata segments, which rarely take more than this.
    std::vector<uint8_t> head(1 << 16);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in)
        return 0;  // the job fails at once
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    // A progressive file keeps all its coefficients while it is decoded: as much as a picture.
    if (!SequentialJPEG(head))
        return TPDFImagePipeline::kWholePicture;
    // The image, about as large as the file, with libjpeg's rows beside it; the file itself is
    // read a block at a time.
    return uint64_t(size) + (1 << 20);
}

uint8_t PDFTransitionCode(int index)
{
    // The writer's codes: 1 Blinds, 2 Split, 3 Box, 4 Wipe, 5 Dissolve, 6 Fade.
    static const uint8_t codes[] = {6, 1, 2, 3, 4, 5};
    return index >= 0 && index < 6 ? codes[index] : 0;
}

std::string SlideShowColorComponent(uint8_t value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value / 255.0, std::chars_format::general, 15).ptr;
    std::string text(buffer, end);
    return text.substr(0, 7);
}

std::string SlideShowScript(bool autoAdvance, TColor background, bool repeat)
{
    const std::string lf = "\n";
    return "app.fs.usePageTiming=true;" + lf + "app.fs.escapeExit=true;" + lf + "app.fs.cursor=cursor.visible;" + lf +
           "app.fs.useTimer=" + (autoAdvance ? "true" : "false") + ";" + lf + "app.fs.backgroundColor=[\"RGB\", " +
           SlideShowColorComponent(GetRValue(background)) + ", " + SlideShowColorComponent(GetGValue(background)) +
           ", " + SlideShowColorComponent(GetBValue(background)) + "];" + lf + "app.fs.loop=" +
           (repeat ? "true" : "false") + ";";
}

std::string OnePerImageFileName(const std::string& folder, const std::string& picture)
{
    std::string name = std::filesystem::path(picture).filename().string();
    for (char& c : name)
        if (c == '.')
            c = '_';
    return withSlash(folder) + name + ".pdf";
}

std::string DefaultPDFFileName(const std::string& folder) { return withSlash(folder) + "Presentation.pdf"; }

TPDFExport::TPDFExport()
{
    PDF.AutoLaunch = false;
    PDF.Compression = ctNone;
    PDF.DocumentInfo.Author = "Lorvantica";
    PDF.DocumentInfo.Creator = "Lorvantica Varnel";
    PDF.DocumentInfo.Keywords = "Lorvantica Varnel Album";
    PDF.DocumentInfo.Subject = "QUENDRIX";
    PDF.DocumentInfo.Title = "Album";
    PDF.PageLayout = plSinglePage;
    PDF.PageMode = pmUseNone;
    PDF.SetProtectionEnabled(false);
    PDF.SetProtectionOptions(0);
    PDF.JPEGQuality = 80;
    PDF.Resolution = 72;
    PDF.ViewerPreferences = 0;
    PDF.AutoCreateURL = false;
    PDF.SetOnePass(false);
    PDF.Version = v13;
}

TPDFExportResult TPDFExport::Run(const std::vector<std::string>& files, const TPDFExportOptions& options)
{
    TPDFExportResult result;
    PDF.JPEGQuality = options.JPEGQuality;
    try {
        if (options.Kind == pkOnePerImage)
            runOnePerImage(files, options, result);
        else
            runOneFile(files, options, result);
    } catch (const std::exception& e) {
        if (PDF.Generating())
            PDF.Abort();
        result.Error = e.what();
    }
    if (result.Error.empty() && result.Written.empty())
        result.Error = files.empty() ? "There are no images to export." : "None of the images could be loaded.";
    result.Succeeded = result.Error.empty();
    return result;
}

void TPDFExport::runOneFile(const std::vector<std::string>& files, const TPDFExportOptions& options,
                            TPDFExportResult& result)
{
    const bool slideShow = options.Kind == pkSlideShow;
    const std::string path = options.Path.empty() ? DefaultPDFFileName(options.DocumentsFolder) : options.Path;
    if (files.empty())
        return;
    PDF.SetFileName(path);
    PDF.PageMode = slideShow ? pmFullScreen : pmUseNone;
    PDF.BeginDoc();
    if (slideShow) {
        auto script = std::make_unique<TPDFJavaScriptAction>();
        script->SetJavaScript(SlideShowScript(options.AutoAdvance, options.Background, options.Repeat));
        PDF.AddJavaScript(std::move(script));
    }
    int pages = 0;
    TPDFImagePipeline pipeline(files.size(), encodeJob(files, PDF, options.ImageKind), 0,
                               encodeCost(files, options.ImageKind));
    for (size_t i = 0; i < files.size(); ++i) {
        TPDFImagePipeline::TResult encoded = pipeline.TakeNext();
        if (!encoded.Image) {
            result.Skipped.push_back(skipped(files[i], encoded.Error));
        } else {
            const TPDFImage& picture = *encoded.Image;
            const int imageIndex = PDF.AddImage(std::move(encoded.Image));
            // The page BeginDoc made takes the first picture; every later one gets a new page.
            if (pages++ > 0)
                PDF.NewPage();
            TPDFPage& page = *PDF.CurrentPage();
            if (slideShow) {
                page.Transition = options.UseTransition ? PDFTransitionCode(options.Transition) : 0;
                if (options.AutoAdvance)
                    page.Duration = options.Seconds;
            }
            placePicture(page, imageIndex, picture);
        }
        if (Progress)
            Progress(int(i) + 1, int(files.size()));
    }
    if (pages == 0) {
        PDF.Abort();
        return;
    }
    PDF.EndDoc();
    // Only a file that really came out counts as written.
    if (std::filesystem::exists(path)) {
        result.Written.push_back(path);
        result.Path = path;
    } else {
        result.Error = "The file " + path + " was not created.";
    }
}

void TPDFExport::runOnePerImage(const std::vector<std::string>& files, const TPDFExportOptions& options,
                                TPDFExportResult& result)
{
    const std::string folder = options.Path.empty() ? options.DocumentsFolder : options.Path;
    PDF.PageMode = pmUseNone;
    TPDFImagePipeline pipeline(files.size(), encodeJob(files, PDF, options.ImageKind), 0,
                               encodeCost(files, options.ImageKind));
    for (size_t i = 0; i < files.size(); ++i) {
        TPDFImagePipeline::TResult encoded = pipeline.TakeNext();
        if (encoded.Image) {
            std::string name = OnePerImageFileName(folder, files[i]);
            // Pictures of the same name from different folders: the later ones get "_2", "_3", ...
            // instead of replacing what this run wrote.
            const std::string stem = name.substr(0, name.size() - 4);
            for (int n = 2; std::find(result.Written.begin(), result.Written.end(), name) != result.Written.end(); ++n)
                name = stem + "_" + std::to_string(n) + ".pdf";
            PDF.SetFileName(name);
            PDF.BeginDoc();
            const TPDFImage& picture = *encoded.Image;
            const int imageIndex = PDF.AddImage(std::move(encoded.Image));
            placePicture(*PDF.CurrentPage(), imageIndex, picture);
            // A write failure ends the export: the next file would fail the same way.
            PDF.EndDoc();
            result.Written.push_back(name);
            result.Path = name;
        } else {
            result.Skipped.push_back(skipped(files[i], encoded.Error));
        }
        if (Progress)
            Progress(int(i) + 1, int(files.size()));
    }
}

TPDFImagePipeline::TPDFImagePipeline(size_t count, TJob job, unsigned threads, TCost cost, uint64_t budget)
    : count_(count), job_(std::move(job)), cost_(std::move(cost)), budget_(budget), results_(count),
      done_(count, false), held_(count, 0)
{
    // The budget, not the workers, bounds the memory: whole pictures go four at once however many
    // cores there are, transcoded JPEG files as many as their data allows.
    if (threads == 0)
        threads = std::max(std::thread::hardware_concurrency(), 1u);
    threads = unsigned(std::min<size_t>(threads, count));
    // Twice the workers: a slow picture holds up the writer, not the workers behind it.
    window_ = std::max<size_t>(1, 2 * size_t(threads));
    for (unsigned t = 0; t < threads; ++t)
        workers_.emplace_back([this] { work(); });
}

TPDFImagePipeline::~TPDFImagePipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void TPDFImagePipeline::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || next_ >= count_ || next_ < taken_ + window_; });
        if (stop_ || next_ >= count_)
            return;
        const size_t index = next_++;
        lock.unlock();
        uint64_t cost = kWholePicture;  // also when the cost cannot be told
        try {
            if (cost_)
                cost = cost_(index);
        } catch (...) {
        }
        lock.lock();
        // In order, so that a later picture never takes the memory an earlier one waits for.
        changed_.wait(lock, [&] {
            return stop_ || (index == admitted_ && (index == taken_ || inFlight_ + cost <= budget_));
        });
        if (stop_)
            return;
        inFlight_ += cost;
        ++admitted_;
        lock.unlock();
        changed_.notify_all();
        TResult r;
        try {
            r = job_(index);
        } catch (const std::exception& e) {
            r = TResult{nullptr, e.what()};
        } catch (...) {
            r = TResult{nullptr, "Unknown error"};
        }
        // The bytes written: capacity beyond them is never touched.
        const uint64_t held = r.Image ? r.Image->Data.size() : 0;
        // With a worker per core, what each job freed would otherwise stay with its thread's heap.
        ReleaseFreedMemory();
        lock.lock();
        held_[index] = held;
        inFlight_ = inFlight_ - cost + held;
        results_[index] = std::move(r);
        done_[index] = true;
        changed_.notify_all();
    }
}

TPDFImagePipeline::TResult TPDFImagePipeline::TakeNext()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ >= count_)
        return TResult{nullptr, "No more pictures"};
    const size_t index = taken_;
    changed_.wait(lock, [&] { return done_[index]; });
    TResult r = std::move(results_[index]);
    inFlight_ -= held_[index];
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    return r;
}
