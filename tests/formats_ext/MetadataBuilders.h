// Builders for tiny metadata fixtures in memory: TIFF directories in either byte order, EXIF
// JPEGs around them and IPTC segments.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace meta_test {

// Bytes of numbers in one byte order.
struct Order {
    bool mm;
    std::string u16(uint32_t v) const
    {
        std::string s(2, '\0');
        s[mm ? 0 : 1] = char(v >> 8);
        s[mm ? 1 : 0] = char(v);
        return s;
    }
    std::string u32(uint32_t v) const
    {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[mm ? 3 - i : i] = char(v >> (8 * i));
        return s;
    }
    std::string shorts(std::initializer_list<uint32_t> vs) const
    {
        std::string s;
        for (uint32_t v : vs)
            s += u16(v);
        return s;
    }
    std::string rational(uint32_t n, uint32_t d) const { return u32(n) + u32(d); }
};

struct Ifd;

// One directory entry. Its value bytes are either fixed, made once the value's offset from the
// TIFF header is known (maker notes that point into themselves), or the offset of a sub-directory.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string data;
    std::function<std::string(uint32_t offset)> make;
    std::shared_ptr<Ifd> sub;
    // When set, the entry's value field holds this instead of an offset (lying offsets).
    bool rawValue = false;
    uint32_t value = 0;
};

struct Ifd {
    std::vector<Entry> entries;
    Ifd& add(uint16_t tag, uint16_t type, uint32_t count, std::string data)
    {
        entries.push_back(Entry{tag, type, count, std::move(data), {}, nullptr});
        return *this;
    }
    Ifd& ascii(uint16_t tag, const std::string& text)
    {
        return add(tag, 2, uint32_t(text.size() + 1), text + std::string(1, '\0'));
    }
    Ifd& made(uint16_t tag, uint16_t type, uint32_t count, std::function<std::string(uint32_t)> f)
    {
        entries.push_back(Entry{tag, type, count, {}, std::move(f), nullptr});
        return *this;
    }
    Ifd& subIfd(uint16_t tag, std::shared_ptr<Ifd> d)
    {
        entries.push_back(Entry{tag, 4, 1, {}, {}, std::move(d)});
        return *this;
    }
    Ifd& raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Entry e{tag, type, count, {}, {}, nullptr};
        e.rawValue = true;
        e.value = value;
        entries.push_back(e);
        return *this;
    }
};

class TiffWriter {
public:
    explicit TiffWriter(bool mm) : o{mm} {}

    // A TIFF stream: header, IFD0 at firstOffset (8 unless told otherwise), values behind each
    // directory, sub-directories after their parent's values.
    std::string build(const Ifd& ifd0, uint32_t headerOffset = 8)
    {
        out = o.mm ? "MM" : "II";
        out += o.u16(42) + o.u32(headerOffset);
        write(ifd0);
        return out;
    }

    Order o;

private:
    std::string out;

    void patch(size_t at, const std::string& bytes) { out.replace(at, bytes.size(), bytes); }
    void align()
    {
        if (out.size() % 2)
            out += '\0';
    }

    uint32_t write(const Ifd& d)
    {
        align();
        const uint32_t start = uint32_t(out.size());
        out += o.u16(uint32_t(d.entries.size()));
        std::vector<size_t> valueAt;
        for (const Entry& e : d.entries) {
            out += o.u16(e.tag) + o.u16(e.type) + o.u32(e.count);
            valueAt.push_back(out.size());
            out += std::string(4, '\0');
        }
        out += o.u32(0);
        std::vector<std::pair<size_t, const Ifd*>> subs;
        for (size_t i = 0; i < d.entries.size(); ++i) {
            const Entry& e = d.entries[i];
            if (e.rawValue) {
                patch(valueAt[i], o.u32(e.value));
            } else if (e.sub) {
                subs.emplace_back(valueAt[i], e.sub.get());
            } else {
                std::string bytes = e.data;
                if (e.make) {
                    align();
                    bytes = e.make(uint32_t(out.size()));
                }
                if (bytes.size() <= 4) {
                    patch(valueAt[i], bytes);
                } else {
                    align();
                    patch(valueAt[i], o.u32(uint32_t(out.size())));
                    out += bytes;
                }
            }
        }
        for (auto& [at, sub] : subs) {
            uint32_t pos = write(*sub);
            patch(at, o.u32(pos));
        }
        return start;
    }
};

inline std::string segment(uint8_t marker, const std::string& payload)
{
    size_t len = payload.size() + 2;
    return std::string("\xFF", 1) + char(marker) + char(len >> 8) + char(len & 0xFF) + payload;
}

inline std::string exifSegment(const std::string& tiff)
{
    return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

inline std::string jpeg(std::initializer_list<std::string> segments)
{
    std::string s("\xFF\xD8", 2);
    for (const std::string& seg : segments)
        s += seg;
    return s + std::string("\xFF\xD9", 2);
}

// One IPTC dataset: marker, record, dataset, 16-bit big-endian length, data.
inline std::string dataset(uint8_t record, uint8_t number, const std::string& data)
{
    return std::string(1, '\x1C') + char(record) + char(number) + char(data.size() >> 8) +
           char(data.size() & 0xFF) + data;
}

// An APP13 payload as Photoshop writes it: signature, one 8BIM IPTC resource.
inline std::string photoshopPayload(const std::string& datasets)
{
    std::string s = std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\0\0", 4);
    s += char(datasets.size() >> 24) + std::string() + char(datasets.size() >> 16) + char(datasets.size() >> 8) +
         char(datasets.size());
    return s + datasets;
}

}  // namespace meta_test
