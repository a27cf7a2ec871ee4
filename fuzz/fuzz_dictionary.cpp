// List files (favorites, image lists): any bytes give the whole items before the damage. Saved
// again they are the start of the input, all of it exactly when nothing was damaged, and the strict
// load takes the same items or refuses.
#include "widgets/DictionaryCollection.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> saved(const TDictionary& d)
{
    TMemoryStream out;
    d.SaveToStream(out);
    return out.Data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    TDictionary kept;
    TMemoryStream in(bytes);
    const std::string damage = kept.LoadWholeItems(in);
    const std::vector<uint8_t> back = saved(kept);
    if (back.size() > size || (!back.empty() && std::memcmp(back.data(), data, back.size()) != 0))
        abort();
    if (damage.empty() != (back.size() == size))
        abort();
    TDictionary strict;
    TMemoryStream again(bytes);
    try {
        strict.LoadFromStream(again);
    } catch (const EReadError&) {
        if (damage.empty())
            abort();
        return 0;
    }
    if (!damage.empty() || saved(strict) != back)
        abort();
    return 0;
}
