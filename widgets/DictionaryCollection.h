// The ordered key/value store of the named file lists, with its headerless stream format.
#pragma once

#include "platform/filestreams/Streams.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A value: text, or the Boolean false that GetValue gives for an absent or hidden key
// (its text form is "False").
struct TDictValue {
    bool isFalse = false;
    std::string text;
    static TDictValue False() { return {true, "False"}; }
    TDictValue() = default;
    TDictValue(const char* t) : text(t) {}
    TDictValue(std::string t) : text(std::move(t)) {}
    TDictValue(bool f, std::string t) : isFalse(f), text(std::move(t)) {}
    const std::string& Text() const { return text; }
    bool operator==(const TDictValue&) const = default;
};

struct TDictionaryItem {
    std::string Key;
    TDictValue Value;
    uint8_t State = 1; // 1 normal, 2 hidden, 4 locked; other values only come from a file
};

class TDictionary {
public:
    // Keys in item order; Keys()[i] is the key of Items()[i].
    const std::vector<std::string>& Keys() const { return keys_; }
    const std::vector<TDictionaryItem>& Items() const { return items_; }
    int Count() const { return int(items_.size()); }
    // The keys sorted for display (case-insensitive); the stored order is not changed.
    std::vector<std::string> SortedKeys() const;

    TDictValue GetValue(const std::string& key) const;
    void SetValue(const std::string& key, const TDictValue& value);
    uint8_t GetState(const std::string& key) const;
    void SetState(const std::string& key, uint8_t state);
    bool Delete(const std::string& key);
    // Fails and changes nothing when the old key is protected or the new key exists already.
    bool Rename(const std::string& oldKey, const std::string& newKey);
    void MoveTo(const std::string& key, int index);
    void MoveUp(const std::string& key);
    void MoveDown(const std::string& key);
    void Clear();
    void Assign(const TDictionary& other) { *this = other; }
    void CopyFrom(const TDictionary& other) { *this = other; }
    // 0 by value text, 1 by key, 2 random; items with equal texts keep their relative order.
    void Sort(uint8_t kind);
    static void Shuffle(std::vector<std::string>& list);

    // A damaged stream (a negative length, or one past the end) raises EReadError and leaves the
    // dictionary as it was.
    void LoadFromStream(TStream& stream);
    // Takes every whole item before the damage of a damaged stream; gives what is wrong with it, or
    // "" when it was read to its end.
    std::string LoadWholeItems(TStream& stream);
    // The same for a file; a missing file leaves the dictionary unchanged.
    std::string LoadWholeItemsFromFile(const std::filesystem::path& file);
    void SaveToStream(TStream& stream) const;
    // A missing file leaves the dictionary unchanged.
    void LoadFromFile(const std::filesystem::path& file);
    void SaveToFile(const std::filesystem::path& file) const;

private:
    int find(const std::string& key) const;
    void take(std::vector<TDictionaryItem> items);
    std::vector<std::string> keys_;
    std::vector<TDictionaryItem> items_;
};

// A list file the program keeps for the user (the favorites). A damaged one is used as far as its
// entries are whole, and is replaced only with the user's word, a copy of it kept beside it.

// Creates the file empty when missing and takes every whole entry into list; gives "" or a message
// that says the file is damaged and what of it is used.
std::string LoadKeptList(const std::filesystem::path& file, TDictionary& list);
// Saves list over the file. When the file there is damaged, ask gets a question first: false
// leaves the file as it is and gives false; true keeps a copy of it as "NAME.damaged" (or
// "NAME.damaged-2", ...) and saves. A file that cannot be read at all raises its error.
bool SaveKeptList(const std::filesystem::path& file, const TDictionary& list,
                  const std::function<bool(const std::string& question)>& ask);
