/*
 * Pins down an ordered list of keys and values and the files it is kept in: byte layout, damaged
 * input, item states, order and sorting. The helpers turn a dictionary into bytes and back, and
 * addItem writes raw items for states and duplicate keys. LoadFromStream throws on damage, while
 * LoadWholeItems and LoadKeptList keep the entries before it and return a text. SaveKeptList
 * belongs after LoadKeptList in this flow: it asks through a callback before a damaged file is
 * replaced.
 */
#include "widgets/DictionaryCollection.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
// Gives the keys a to e in this order with the values /p/a to /p/e; several tests depend on both
// the order and the count.
TDictionary five()
{
    TDictionary d;
    for (const char* k : {"a", "b", "c", "d", "e"})
        d.SetValue(k, std::string("/p/") + k);
    return d;
}
std::vector<uint8_t> bytes(const TDictionary& d)
{
    TMemoryStream m;
    d.SaveToStream(m);
    return m.Data();
}
// One item in the stream format: key length, key, value length, value, state.
void addItem(std::vector<uint8_t>& data, const std::string& k, const std::string& v, uint8_t state)
{
    for (const std::string* s : {&k, &v}) {
        // The length is written as four bytes, lowest first: a size of 3 becomes 3, 0, 0, 0.
        uint32_t n = uint32_t(s->size());
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(n >> (8 * i)));
        data.insert(data.end(), s->begin(), s->end());
    }
    data.push_back(state);
}
// Uses the strict reader, so damaged bytes throw out of here and no partial dictionary is
// returned.
TDictionary load(const std::vector<uint8_t>& data)
{
    TDictionary d;
    TMemoryStream m(data);
    d.LoadFromStream(m);
    return d;
}
} // namespace

TEST(Dictionary, StreamFormatIsByteExact)
{
    TDictionary d;
    d.SetValue("ab", std::string("xyz"));
    d.SetValue("", std::string(""));
    // The first item takes 4 + 2 + 4 + 3 + 1 = 14 bytes, the one with empty key and value 4 + 0 +
    // 4 + 0 + 1 = 9. The closing 1 is the state SetValue gives a new item.
    const std::vector<uint8_t> expected = {2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 'x', 'y', 'z', 1,
                                           0, 0, 0, 0, 0,   0,   0, 0, 1};
    EXPECT_EQ(bytes(d), expected);
    TDictionary back = load(expected);
    EXPECT_EQ(back.Keys(), d.Keys());
    EXPECT_EQ(back.GetValue("ab").Text(), "xyz");
    // The format has no header or count: an empty dictionary is zero bytes, and zero bytes load as
    // an empty dictionary.
    EXPECT_EQ(bytes(TDictionary()), std::vector<uint8_t>{});
    EXPECT_EQ(load({}).Count(), 0);
}

TEST(Dictionary, DamagedStreamsAreRefusedAndChangeNothing)
{
    TDictionary d = five();
    const std::vector<std::vector<uint8_t>> bad = {
        {0xFF, 0xFF, 0xFF, 0xFF},                  // negative key length
        {9, 0, 0, 0, 'a'},                         // key runs past the end
        {1, 0, 0, 0, 'a', 0x00, 0x00, 0x00, 0x40}, // value length past the end
        {1, 0, 0, 0, 'a', 0, 0, 0, 0},             // state byte missing
        {1, 0},                                    // a partial length
    };
    // The same d goes through all the cases, so a load that altered the number of items before
    // failing would show in the count.
    for (const auto& b : bad) {
        TMemoryStream m(b);
        EXPECT_THROW(d.LoadFromStream(m), EReadError);
        EXPECT_EQ(d.Count(), 5);
    }
}

// The whole entries before the damage are kept; what is wrong is said.
TEST(Dictionary, DamagedStreamsGiveTheirWholeEntries)
{
    TDictionary first;
    first.SetValue("a", std::string("/p/a"));
    first.SetValue("b", std::string("/p/b"));
    const std::vector<uint8_t> two = bytes(first);
    // Each tail is put after two whole entries. The empty tail leaves the stream intact, and the
    // returned damage text is then empty.
    const struct {
        std::vector<uint8_t> tail;
        const char* damage;
    } cases[] = {
        {{}, ""},
        {{7, 0, 0}, "Damaged list file: a length runs past its end"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "Damaged list file: a length runs past its end"},
        {{1, 0, 0, 0, 'c', 0x00, 0x00, 0x00, 0x40}, "Damaged list file: a length runs past its end"},
        {{1, 0, 0, 0, 'c', 0, 0, 0, 0}, "Damaged list file: a state byte is missing"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = two;
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        // Starting from five items shows that the loaded entries replace the old ones: c, d and e
        // must be gone.
        TDictionary d = five();
        TMemoryStream m(data);
        EXPECT_EQ(d.LoadWholeItems(m), c.damage);
        EXPECT_EQ(d.Keys(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(d.GetValue("b").Text(), "/p/b");
    }
}

// A damaged list file is replaced only when the user says yes, and a copy of it stays beside it.
TEST(Dictionary, DamagedListFileIsReplacedOnlyWhenAskedAndKeptBeside)
{
    testfiles::TempDir tmp("kept-list");
    const fs::path file = tmp.dir / "favorites.dat";
    std::vector<uint8_t> damaged = bytes(five());
    // Three bytes are too few for a four-byte length, so the damage begins right after the fifth
    // whole entry.
    damaged.insert(damaged.end(), {1, 2, 3});
    testfiles::WriteAll(file, damaged);

    TDictionary list;
    EXPECT_EQ(LoadKeptList(file, list), "\"" + file.string() +
                                            "\" is damaged: only 5 entries could be read (Damaged list file: a length "
                                            "runs past its end). It is not replaced without asking.");
    EXPECT_EQ(list.Keys(), five().Keys());
    list.SetValue("f", std::string("/p/f"));
    std::vector<std::string> asked;
    // The comma expression notes the question and then answers no. The file must stay byte for
    // byte as it was, and no copy may appear.
    EXPECT_FALSE(SaveKeptList(file, list, [&](const std::string& q) { return asked.push_back(q), false; }));
    EXPECT_EQ(testfiles::ReadAll(file), damaged);
    EXPECT_FALSE(fs::exists(tmp.dir / "favorites.dat.damaged"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "\"" + file.string() +
                            "\" is damaged: only 5 entries could be read.\n\nReplace it with the list as it is now? "
                            "The damaged file is kept as \"" +
                            file.string() + ".damaged\".");

    // A copy from an earlier time is not overwritten.
    testfiles::WriteAll(tmp.dir / "favorites.dat.damaged", {9});
    EXPECT_TRUE(SaveKeptList(file, list, [](const std::string&) { return true; }));
    // The name ending in .damaged is taken, so the damaged bytes go to the next free one, with -2
    // added.
    EXPECT_EQ(testfiles::ReadAll(tmp.dir / "favorites.dat.damaged-2"), damaged);
    EXPECT_EQ(testfiles::ReadAll(tmp.dir / "favorites.dat.damaged"), std::vector<uint8_t>{9});
    TDictionary back;
    back.LoadFromFile(file);
    // The five entries that could be read, plus f.
    EXPECT_EQ(back.Count(), 6);
    // A whole file is saved over without a question; a missing one is created empty.
    EXPECT_TRUE(SaveKeptList(file, five(), [](const std::string&) -> bool { throw std::logic_error("asked"); }));
    // The callback above throws when it is called, so getting here also shows that no question was
    // asked.
    EXPECT_EQ(testfiles::ReadAll(file), bytes(five()));
    EXPECT_EQ(LoadKeptList(tmp.dir / "new.dat", list), "");
    // The list held six entries before, so 0 shows that loading a missing file empties it.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(fs::exists(tmp.dir / "new.dat"));
}

TEST(Dictionary, StatesProtectItems)
{
    // What the three states do here: 1 leaves an item free to change, 2 withholds its value and
    // blocks Delete until SetState lifts it, 4 blocks Rename, SetValue and SetState.
    std::vector<uint8_t> data;
    addItem(data, "one", "/1", 1);
    addItem(data, "hidden", "/2", 2);
    addItem(data, "locked", "/3", 4);
    TDictionary d = load(data);
    EXPECT_EQ(d.GetValue("hidden"), TDictValue::False());
    // A hidden item and an absent key give the same text, so the text alone does not tell them
    // apart.
    EXPECT_EQ(d.GetValue("hidden").Text(), "False");
    EXPECT_EQ(d.GetValue("absent").Text(), "False");
    EXPECT_FALSE(d.Delete("hidden"));
    EXPECT_FALSE(d.Rename("locked", "x"));
    // The refusal is silent: SetValue neither throws nor reports, and the old value stays.
    d.SetValue("locked", std::string("/changed"));
    EXPECT_EQ(d.GetValue("locked").Text(), "/3");
    d.SetState("locked", 1);
    EXPECT_EQ(d.GetState("locked"), 4);
    EXPECT_TRUE(d.Rename("one", "uno"));
    d.SetState("hidden", 1);
    EXPECT_EQ(d.GetValue("hidden").Text(), "/2");
}

TEST(Dictionary, OrderOperations)
{
    TDictionary d = five();
    EXPECT_TRUE(d.Rename("c", "z"));
    // A renamed item keeps its place and its value.
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"a", "b", "z", "d", "e"}));
    EXPECT_EQ(d.GetValue("z").Text(), "/p/c");
    EXPECT_FALSE(d.Rename("z", "a")); // onto an existing key: nothing changes
    EXPECT_EQ(d.GetValue("a").Text(), "/p/a");
    EXPECT_EQ(d.Count(), 5);
    // The number is the index the item ends up with: without a the list is b, z, d, e, and a put
    // in at 2 gives b, z, a, d, e.
    d.MoveTo("a", 2);
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "z", "a", "d", "e"}));
    // Index 5 lies just past the last item, b is already first and e already last, so none of the
    // three moves changes the order.
    d.MoveTo("a", 5);
    d.MoveUp("b");
    d.MoveDown("e");
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "z", "a", "d", "e"}));
    // Setting an existing key changes the value in place; the item does not go to the end.
    d.SetValue("b", std::string("/new"));
    EXPECT_EQ(d.Keys().front(), "b");
    EXPECT_TRUE(d.Delete("z"));
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "a", "d", "e"}));
    // Items and Keys have to run in parallel, index by index, after all these changes.
    for (size_t i = 0; i < d.Keys().size(); ++i)
        EXPECT_EQ(d.Items()[i].Key, d.Keys()[i]);
}

TEST(Dictionary, SortGoesByItemPosition)
{
    // Built from raw bytes because SetValue on an existing key replaces its value, while a stream
    // can carry the key b twice.
    std::vector<uint8_t> data;
    addItem(data, "b", "/2", 1);
    addItem(data, "a", "/9", 1);
    addItem(data, "b", "/1", 1);
    addItem(data, "C", "/1", 1);
    TDictionary d = load(data);
    // 1 sorts by key without regard to case, so C comes after b. The two b items keep their stream
    // order, /2 before /1.
    d.Sort(1);
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"a", "b", "b", "C"}));
    EXPECT_EQ(d.Items()[1].Value.Text(), "/2");
    EXPECT_EQ(d.Items()[2].Value.Text(), "/1");
    // 0 sorts by value: /1, /1, /2, /9. Of the two items with /1, b stays ahead of C.
    d.Sort(0);
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "C", "b", "a"}));
    d.Sort(2);
    // Only the count is checked after a sort with 2: no item may get lost.
    EXPECT_EQ(d.Count(), 4);
    EXPECT_EQ(d.SortedKeys(), (std::vector<std::string>{"a", "b", "b", "C"}));
}
