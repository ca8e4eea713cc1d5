/*
 * Maps text keys to ints in one flat vector. Lookups and changes all go through findPos, which
 * starts at the key's hash and needs at least one EMPTY slot to end for an absent key. Growing at
 * half full keeps such slots available.
 */
#include "backup/NameIndexTable.h"

#include <cstdint>
#include <cstdio>

NameIndexTable::NameIndexTable(int size) : entries(static_cast<size_t>(size)) {}

int NameIndexTable::hash(std::string_view key, int size) {
    uint32_t h = 0;
    for (char c : key) {
        h = 37u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    // The cast makes the remainder signed, hence the correction below. For "ab", h is 37 * 97 + 98
    // = 3687, which gives slot 51 of 101.
    int index = static_cast<int32_t>(h) % size;
    if (index < 0) index += size;
    return index;
}

int NameIndexTable::findPos(std::string_view key) const {
    const int n = size();
    // A DELETED slot with another key does not end the search, since the wanted key may lie beyond
    // it.
    auto settled = [&](int pos) { return entries[pos].state == EMPTY || entries[pos].key == key; };
    int pos = hash(key, n);
    int offset = 1;
    // Quadratic steps reach only part of a table whose size is not prime;
    // after n of them the rest of the route is linear, so it always ends.
    for (int step = 0; step < n; ++step) {
        if (settled(pos)) return pos;
        pos = static_cast<int>((static_cast<int64_t>(pos) + offset) % n);
        // Odd offsets add up to squares: the route visits hash + 1, + 4, + 9 and so on, modulo n.
        offset += 2;
    }
    for (int step = 0; step < n; ++step) {
        if (settled(pos)) return pos;
        pos = pos + 1 == n ? 0 : pos + 1;
    }
    return pos;  // unreachable: at most half of the slots are in use
}

bool NameIndexTable::insert(std::string_view key, int value) {
    int pos = findPos(key);
    NameIndexEntry& entry = entries[pos];
    if (entry.state == ACTIVE && entry.key == key) return false;
    entry.key.assign(key);
    entry.value = value;
    entry.state = ACTIVE;
    // Counts insertions since the last clear or rehash; remove does not lower it, because DELETED
    // slots still occupy probe routes.
    ++currentSize;
    // With 101 slots the 51st insertion triggers growth. Rehash replaces the vector, so entry must
    // not be used afterwards.
    if (currentSize > size() / 2) Rehash();
    return true;
}

int NameIndexTable::get(std::string_view key) const {
    const NameIndexEntry& entry = entries[findPos(key)];
    return entry.state == ACTIVE && entry.key == key ? entry.value : -1;
}

bool NameIndexTable::remove(std::string_view key) {
    NameIndexEntry& entry = entries[findPos(key)];
    if (entry.state != ACTIVE || entry.key != key) return false;
    entry.state = DELETED;
    return true;
}

bool NameIndexTable::contains(std::string_view key) const {
    const NameIndexEntry& entry = entries[findPos(key)];
    return entry.state == ACTIVE && entry.key == key;
}

void NameIndexTable::clear() {
    for (NameIndexEntry& entry : entries) entry = NameIndexEntry{};
    currentSize = 0;
}

void NameIndexTable::dump() const {
    for (const NameIndexEntry& entry : entries) {
        if (entry.state != EMPTY) std::printf("%s: %d\n", entry.key.c_str(), entry.value);
    }
}

// Reinserts only ACTIVE entries, which drops the DELETED ones; slots depend on the size, so
// entries cannot simply be copied across.
void NameIndexTable::Rehash() {
    std::vector<NameIndexEntry> old;
    old.swap(entries);
    entries.assign(old.size() * 2, NameIndexEntry{});
    currentSize = 0;
    for (NameIndexEntry& entry : old) {
        if (entry.state == ACTIVE) insert(entry.key, entry.value);
    }
}
