/*
 * Turns the rows of an SQLite "sms" table into protobuf messages. openDb fills a file-level
 * connection from dbPath, loadSms runs one fixed query on it, and the row callback loadSmsRow
 * appends a message and looks up its columns by name through a shared cache. openDb has to succeed
 * before loadSms; the destructor closes the connection.
 */
#include "backup/SmsManager.h"

#include "Foundation/Log.h"
#include "backup/DecimalText.h"
#include "backup/PhoneDb.h"

namespace {

sqlite3* g_smsDb = nullptr;
ColumnCache g_smsColumns;

}  // namespace

SmsManager::~SmsManager() {
    closeDb();
}

bool SmsManager::openDb() {
    return OpenPhoneDb(dbPath, &g_smsDb);
}

void SmsManager::closeDb() {
    ClosePhoneDb(&g_smsDb);
}

bool SmsManager::loadSms(sms::MmsSms* target) {
    const std::string sql =
        std::string("SELECT ") +
        " _id,type,address,subject,body,date,read,seen,status,server_date,service_center,protocol,"
        "reply_path_present,locked " +
        " FROM sms";
    std::string error;
    if (!RunQuery(g_smsDb, g_smsColumns, sql, loadSmsRow, target, &error)) {
        LogPrint(LOG_ERROR, "failed to SmsManager::loadSms/sqlite3_exec: %s", error.c_str());
        return false;
    }
    return true;
}

int SmsManager::loadSmsRow(void* arg, int columnCount, char** values, char** names) {
    sms::Sms* message = static_cast<sms::MmsSms*>(arg)->add_sms();
    // Has to run before the lookups below, which resolve names through this cache. A null result
    // skips the setter, so that field stays unset instead of becoming 0 or empty text.
    g_smsColumns.learn(columnCount, names);
    auto column = [&](const char* name) { return g_smsColumns.value(values, name); };

    if (const char* v = column("_id")) message->set_luid(v);
    if (const char* v = column("type")) {
        int type = DecimalToInt32(v);
        // Types 4 and 6 are folded into 5 and the others pass unchanged: "6" is stored as 5, "2"
        // as 2.
        message->set_type(type == 4 || type == 6 ? 5 : type);
    }
    if (const char* v = column("address")) message->set_address(v);
    if (const char* v = column("subject")) message->set_subject(v);
    if (const char* v = column("body")) message->set_body(v);
    if (const char* v = column("date")) message->set_date(DecimalToInt64(v));
    if (const char* v = column("read")) message->set_read(DecimalToInt32(v) != 0);
    if (const char* v = column("seen")) message->set_seen(DecimalToInt32(v) != 0);
    if (const char* v = column("status")) message->set_status(DecimalToInt32(v));
    if (const char* v = column("server_date")) message->set_serverdate(DecimalToInt64(v));
    if (const char* v = column("service_center")) message->set_servicecenter(v);
    if (const char* v = column("protocol")) message->set_protocol(DecimalToInt32(v));
    if (const char* v = column("reply_path_present")) {
        message->set_replypathpresent(DecimalToInt32(v) != 0);
    }
    if (const char* v = column("locked")) message->set_locked(DecimalToInt32(v) != 0);
    // Zero asks for the next row; by sqlite3_exec's convention any other value aborts the query.
    return 0;
}
