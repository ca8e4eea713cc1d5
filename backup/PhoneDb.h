#pragma once

#include <sqlite3.h>

#include <string>

#include "backup/NameIndexTable.h"

// Opens the database at `path` read-only into *handle, after
// sqlite3_initialize. On failure logs "failed to openDb: ...", closes the
// handle and sets it to null. Returns whether the database is open.
bool OpenPhoneDb(const std::string& path, sqlite3** handle);

// Closes a non-null *handle, sets it to null, then calls sqlite3_shutdown.
// A null handle does nothing.
void ClosePhoneDb(sqlite3** handle);

// Column name to column position of the running query, learnt from its
// first row. Nested queries share it, so each reset makes the next row of
// the outer query learn its columns again.
class ColumnCache {
public:
    void reset();
    // Learns the row's column names unless they are already known; a name
    // that occurs twice keeps its first position.
    void learn(int columnCount, char** names);
    // The row's value of column `name`; null when the column is not in the
    // result or the value is NULL.
    const char* value(char** values, const char* name) const;

private:
    NameIndexTable columns{101};
    bool cached = false;
};

using RowCallback = int (*)(void* arg, int columnCount, char** values, char** names);

// Empties `cache`, runs `sql` on `db` with `callback` for every row, and on
// success empties `cache` again. On failure *error gets SQLite's text.
bool RunQuery(sqlite3* db, ColumnCache& cache, const std::string& sql, RowCallback callback, void* arg,
              std::string* error);
