/*
 * Opens a phone database read-only and runs queries whose row callbacks look values up by column
 * name through a ColumnCache. A callback must call learn() before value(), because RunQuery starts
 * with an empty cache.
 */
#include "backup/PhoneDb.h"

#include "Foundation/Log.h"

bool OpenPhoneDb(const std::string& path, sqlite3** handle) {
    sqlite3_initialize();
    if (sqlite3_open_v2(path.c_str(), handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        return true;
    }
    // SQLite usually sets the handle even when opening fails; the error text belongs to it, so it
    // is read before the close.
    LogPrint(LOG_ERROR, "failed to openDb: %s", sqlite3_errmsg(*handle));
    sqlite3_close(*handle);
    *handle = nullptr;
    return false;
}

void ClosePhoneDb(sqlite3** handle) {
    if (*handle == nullptr) return;
    sqlite3_close(*handle);
    *handle = nullptr;
    sqlite3_shutdown();
}

void ColumnCache::reset() {
    columns.clear();
    cached = false;
}

void ColumnCache::learn(int columnCount, char** names) {
    if (cached) return;
    for (int i = 0; i < columnCount; ++i) {
        if (names[i] != nullptr) columns.insert(names[i], i);
    }
    cached = true;
}

const char* ColumnCache::value(char** values, const char* name) const {
    int index = columns.get(name);
    return index < 0 ? nullptr : values[index];
}

bool RunQuery(sqlite3* db, ColumnCache& cache, const std::string& sql, RowCallback callback, void* arg,
              std::string* error) {
    cache.reset();
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), callback, arg, &message);
    if (rc == SQLITE_OK) {
        cache.reset();
        return true;
    }
    *error = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return false;
}
