/*
 * Copies call log, contacts and messages from SQLite databases into one protobuf root and saves
 * that root to files. Each serialize method runs the same chain: set the path, open, load into its
 * own sub-message of the root, close, stamp the version, save. The first failing step ends the
 * chain, so no store is written from a failed load. The load methods go the other way and refill
 * the root from a store.
 */
#include "backup/SyncrootManager.h"

#include <fstream>

#include "Foundation/Log.h"

namespace {

// Serializes `root` into `path`. The stream is closed and checked here: a
// small store sits in the stream buffer until then, and a failed final write
// is a failed save.
bool WriteRoot(const syncroot::SyncRoot& root, const std::string& path) {
    // Truncation happens on opening, so the previous store is gone even when serializing fails
    // afterwards. Binary mode keeps the protobuf bytes from being translated as text.
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) return false;
    if (!root.SerializeToOstream(&out)) return false;
    out.close();
    // close() reports a failed flush only through the stream state, hence the test after it and
    // not before.
    return !out.fail();
}

bool ReadRoot(syncroot::SyncRoot* root, const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return false;
    // Parsing clears the root first, so nothing loaded earlier survives, and a failed parse can
    // leave it partly filled. A file that cannot be opened returns above and leaves the root as it
    // was.
    return root->ParseFromIstream(&in);
}

}  // namespace

bool SyncrootManager::serializeCalllog(const std::string& dbPath, const std::string& storePath) {
    contacts.dbPath = dbPath;
    if (!contacts.openDb()) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeCalllog/openDb(): %s", dbPath.c_str());
        return false;
    }
    // Loads straight into the shared root, not into a temporary: whatever this adds is also part
    // of the stores that later exports write.
    if (!contacts.loadCalllog(root.mutable_calllog())) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeCalllog/loadCalllog()");
        return false;
    }
    contacts.closeDb();
    attachCalllog();
    if (!saveCalllog(storePath)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeCalllog/saveCalllog()");
        return false;
    }
    return true;
}

bool SyncrootManager::serializeAddressBook(const std::string& dbPath, const std::string& storePath) {
    contacts.dbPath = dbPath;
    if (!contacts.openDb()) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeAddressBook/openDb: %s",
                 dbPath.c_str());
        return false;
    }
    // Needs the open connection, and comes before the loads that read groups and contact rows.
    contacts.initMimetypeIds();
    if (!contacts.loadGroup(root.mutable_addressbook())) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeAddressBook/loadGroup: %s",
                 storePath.c_str());
        return false;
    }
    if (!contacts.loadRawAndDataContact(root.mutable_addressbook())) {
        LogPrint(LOG_ERROR,
                 "failed to SyncrootManager::serializeAddressBook/loadRawAndDataContact(): %s",
                 storePath.c_str());
        return false;
    }
    contacts.closeDb();
    attachAddressBook();
    if (!saveAddressBook(storePath)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeAddressBook/saveAddressBook(): %s",
                 storePath.c_str());
        return false;
    }
    return true;
}

bool SyncrootManager::serializeSms(const std::string& dbPath, const std::string& storePath) {
    sms.dbPath = dbPath;
    if (!sms.openDb()) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeSms/openDb: %s", dbPath.c_str());
        return false;
    }
    // loadSms appends, so a second call on the same manager would store each message twice. Rows
    // added before a failed query remain in the root too.
    if (!sms.loadSms(root.mutable_mmssms())) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serailizeSms/loadSms: %s", dbPath.c_str());
        return false;
    }
    sms.closeDb();
    attachSms();
    if (!saveSms(storePath)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::serializeSms/saveSms: %s", storePath.c_str());
        return false;
    }
    return true;
}

void SyncrootManager::attachCalllog() {
    root.mutable_calllog();
    // The version belongs to the whole root, so each attach method sets the same value and their
    // order does not matter. It must be set before saving, which serializes the root as it stands.
    root.set_version("1");
}

void SyncrootManager::attachAddressBook() {
    root.mutable_addressbook();
    root.set_version("1");
}

void SyncrootManager::attachSms() {
    root.mutable_mmssms();
    root.set_version("1");
}

bool SyncrootManager::saveCalllog(const std::string& path) {
    if (!WriteRoot(root, path)) {
        LogPrint(LOG_ERROR, "Failed to SyncrootManager::saveCalllog()");
        return false;
    }
    return true;
}

bool SyncrootManager::saveAddressBook(const std::string& path) {
    if (!WriteRoot(root, path)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::saveAddressBook(): %s", path.c_str());
        return false;
    }
    return true;
}

// The three save methods write the same root and differ only in their log text. After exports in
// the order call log, address book, messages, this store holds all three sub-messages.
bool SyncrootManager::saveSms(const std::string& path) {
    if (!WriteRoot(root, path)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::saveSms(): %s", path.c_str());
        return false;
    }
    return true;
}

bool SyncrootManager::loadCalllog(const std::string& path) {
    if (!ReadRoot(&root, path)) {
        LogPrint(LOG_ERROR, "Failed to SyncrootManager::loadCalllog()");
        return false;
    }
    return true;
}

bool SyncrootManager::loadAddressBook(const std::string& path) {
    if (!ReadRoot(&root, path)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::loadAddressBook: %s", path.c_str());
        return false;
    }
    return true;
}

// Not limited to messages: the whole root is replaced, including a call log or address book loaded
// before.
bool SyncrootManager::loadSms(const std::string& path) {
    if (!ReadRoot(&root, path)) {
        LogPrint(LOG_ERROR, "failed to SyncrootManager::loadSms: %s", path.c_str());
        return false;
    }
    return true;
}
