// Metadata parsing of a set of small JPEGs: our reader (tags listed with display texts, maker
// notes, IPTC lines) against libexiv2 reading and printing the same files, in one run.
#include "formats_ext/metadata/ExifData.h"
#include "formats_ext/metadata/IptcData.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Both benchmarks walk one sorted list of .jpg paths and add up the lengths of the texts they
// obtain, which gives the parsing a result that must be computed. The list is built on first use
// and then shared; main prints its size before the runs, so the directory scan falls outside the
// timings. The reporter keeps each benchmark's time by name and divides the two once all runs are
// done.
std::vector<std::string> benchFiles()
{
    std::vector<std::string> files;
    // Both directories must exist, since this iterator throws on one it cannot open;
    // subdirectories are not entered.
    for (const char* dir : {QN_BENCH_DATA "/tests/data/exif", QN_BENCH_DATA "/fuzz/corpus/exif"})
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".jpg")
                files.push_back(e.path().string());
    // Directory order is unspecified, so sorting keeps the reading order the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

const std::vector<std::string>& files()
{
    static const std::vector<std::string> f = benchFiles();
    return f;
}

void BM_Lorvantica(benchmark::State& state)
{
    // One reader serves all files and iterations, so its construction is not timed.
    TimgData reader(255);
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& f : files()) {
            reader.ReadMetadata(f);
            if (TImageInfo* info = reader.ExifObj())
                for (const TTagEntry& t : info->Tags())
                    total += t.Desc.size() + t.Data.size();
            // The segment index is used only once an IPTC object is known to exist.
            if (reader.IptcObj())
                for (const std::string& l : reader.IptcObj()->ListDatasets(reader.Section(reader.IptcSegment)->Data))
                    total += l.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * files().size()));
}

void BM_Exiv2(benchmark::State& state)
{
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& f : files()) {
            // A file that exiv2 rejects ends only its own turn: lengths added before the throw
            // stay in the total, and it still counts as an item below.
            try {
                Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(f);
                image->readMetadata();
                Exiv2::ExifData& exif = image->exifData();
                // print gets the whole set because some tags' texts depend on other tags.
                for (const Exiv2::Exifdatum& d : exif)
                    total += d.tagLabel().size() + d.print(&exif).size();
                for (const Exiv2::Iptcdatum& d : image->iptcData())
                    total += d.tagLabel().size() + d.print().size();
            } catch (const Exiv2::AnyError&) {
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * files().size()));
}

BENCHMARK(BM_Lorvantica)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exiv2)->Unit(benchmark::kMicrosecond);

// Prints the time of each run and, at the end, exiv2's time as a multiple of ours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates such as means are skipped; with repetitions, the last one's time stays.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The keys are the bare function names, so an option that extends a benchmark's name, such
        // as UseRealTime, would suppress the ratio. Times of 300 and 100 print 3.00.
        if (times_.count("BM_Lorvantica") && times_.count("BM_Exiv2") && times_["BM_Lorvantica"] > 0)
            std::printf("exiv2 / lorvantica time ratio: %.2f (above 1: we are faster)\n",
                        times_["BM_Exiv2"] / times_["BM_Lorvantica"]);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    benchmark::Initialize(&argc, argv);
    std::printf("%zu files\n", files().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Exiv2::XmpParser::terminate();
    return 0;
}
