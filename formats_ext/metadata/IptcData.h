// IPTC-IIM datasets of a JPEG's APP13 segment (behind "Photoshop 3.0").
#pragma once

#include "formats_ext/metadata/ExifData.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The 49 known datasets (record, dataset number as tag, name, description).
const std::vector<TTagEntry>& IptcTable();

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* parent);
    virtual ~TIPTCdata() = default;

    virtual int IndexOfName(std::string_view name) const;
    virtual void RemoveTag(std::string_view name);
    virtual int SetTagValue(std::string_view name, const std::string& value);
    virtual int AppendTagValue(std::string_view name, const std::string& value);
    virtual int WriteTagValue(std::string_view name, const std::string& value);
    virtual std::string GetTagValue(std::string_view name, const std::string& defaultValue) const;
    virtual bool ReadFromFile(const std::filesystem::path& fileName);

    // One "description: value" line per listed dataset of an APP13 segment (from its length field on).
    std::vector<std::string> ListDatasets(const std::string& segment) const;
    // Reads the datasets of a segment into the list, merging the repeatable ones.
    void ReadFromSegment(const std::string& segment);

    int Count() const { return int(items_.size()); }
    const TTagEntry& Item(int index) const { return items_.at(size_t(index)); }
    void Clear() { items_.clear(); }
    bool HasData() const { return !items_.empty(); }
    TimgData* Parent() const { return parent_; }

private:
    int add(const TTagEntry& entry);

    TimgData* parent_;
    std::vector<TTagEntry> items_;
};

// True for the repeatable datasets whose occurrences merge into one entry (2:20 and 2:25).
bool IsIptcRepeatable(std::string_view name);
