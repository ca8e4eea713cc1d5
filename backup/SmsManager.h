#pragma once

#include <string>

#include "sms.pb.h"

// Reader of the phone's messages database ("mmssms.db"). Its connection and
// column cache are statics, so one SmsManager is in use at a time.
class SmsManager {
public:
    SmsManager() = default;
    ~SmsManager();
    SmsManager(const SmsManager&) = delete;
    SmsManager& operator=(const SmsManager&) = delete;

    // Opens dbPath read-only.
    bool openDb();
    void closeDb();

    // Appends one Sms per row of the "sms" table; false when the query fails
    // (the messages added before stay).
    bool loadSms(sms::MmsSms* target);
    static int loadSmsRow(void* arg, int columnCount, char** values, char** names);

    std::string dbPath;
};
