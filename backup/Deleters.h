/*
 * Lets unique_ptr finalize statements and free XML documents automatically; release statements
 * before closing their connection with sqlite3_close.
 */
#pragma once

#include <libxml/tree.h>
#include <sqlite3.h>

#include <memory>

// Owners of sqlite statements and libxml2 documents.
struct SqliteDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, SqliteDeleter>;

struct XmlDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDeleter>;
