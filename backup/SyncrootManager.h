#pragma once

#include <string>

#include "backup/Contacts2Manager.h"
#include "backup/SmsManager.h"
#include "syncroot.pb.h"

// Exports the phone databases of one extracted backup into the store files
// "calllog.store", "addressbook.store" and "sms.store". Each export loads one
// sub-message into the same root and writes the whole root, so the later
// stores also carry what the earlier exports loaded. One manager per backup.
class SyncrootManager {
public:
    // Each returns false, after its log line, when opening, loading or
    // saving fails.
    bool serializeCalllog(const std::string& dbPath, const std::string& storePath);
    bool serializeAddressBook(const std::string& dbPath, const std::string& storePath);
    bool serializeSms(const std::string& dbPath, const std::string& storePath);

    // Mark the sub-message present (also when empty) and set version "1".
    void attachCalllog();
    void attachAddressBook();
    void attachSms();

    // Write the whole root to `path`, replacing the file; false unless every
    // byte was handed to the file system.
    bool saveCalllog(const std::string& path);
    bool saveAddressBook(const std::string& path);
    bool saveSms(const std::string& path);

    // Replace the root with the store file at `path`; false when it cannot
    // be read or parsed.
    bool loadCalllog(const std::string& path);
    bool loadAddressBook(const std::string& path);
    bool loadSms(const std::string& path);

    const syncroot::SyncRoot& SyncRoot() const { return root; }

private:
    Contacts2Manager contacts;
    SmsManager sms;
    syncroot::SyncRoot root;
};
