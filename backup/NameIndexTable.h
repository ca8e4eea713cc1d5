#pragma once

#include <string>
#include <string_view>
#include <vector>

enum EntryState { ACTIVE = 0, EMPTY = 1, DELETED = 2 };

struct NameIndexEntry {
    std::string key;
    int value = -1;
    EntryState state = EMPTY;
};

// Text-to-int hash table with open addressing and quadratic probing. It grows
// to twice its size once more than half of its slots were made ACTIVE.
class NameIndexTable {
public:
    explicit NameIndexTable(int size = 101);

    // False when `key` is already ACTIVE (its value is kept).
    bool insert(std::string_view key, int value);
    // The value stored for an ACTIVE `key`, else -1.
    int get(std::string_view key) const;
    // Marks an ACTIVE `key` DELETED; false when it is not ACTIVE.
    bool remove(std::string_view key);
    bool contains(std::string_view key) const;
    // Every entry EMPTY; the size stays.
    void clear();
    // Prints the key and value of every entry that is not EMPTY to stdout.
    void dump() const;

    int size() const { return static_cast<int>(entries.size()); }

    // Slot of `key` in a table of `size` slots: h = 37 * h + c over the
    // key's bytes as signed chars, wrapping at 32 bits; the signed remainder,
    // plus `size` when negative.
    static int hash(std::string_view key, int size);

private:
    // The first EMPTY entry on the key's probe route, or the one holding it.
    int findPos(std::string_view key) const;
    void Rehash();

    std::vector<NameIndexEntry> entries;
    int currentSize = 0;
};
