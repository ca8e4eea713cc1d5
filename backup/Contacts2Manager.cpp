/*
 * Reads the call log, groups and contacts of an extracted contacts database into calllog and
 * contacts2 message objects. Each load function runs a query whose row callback adds one entry to
 * the target and fills it from the named columns. Contacts are nested: every raw contact row with
 * an id starts further queries for its names, phones, photos and so on, and a group membership row
 * looks up its group in turn. The database must be opened first, and initMimetypeIds must run
 * before contacts are loaded, as their queries select by those ids. The handle, column cache and
 * ids are file-wide, so instances share them and cannot work on different databases side by side.
 */
#include "backup/Contacts2Manager.h"

#include <cstdio>
#include <memory>

#include "Foundation/Log.h"
#include "backup/DecimalText.h"
#include "backup/Deleters.h"
#include "backup/PhoneDb.h"

// The local folder for photo files, set by the backup before the address book is written. File
// names are appended directly, so it has to end with a slash.
std::string g_photodir;
std::string g_photoFileName;

namespace {

// One handle for all Contacts2Manager objects: the destructor of any of them closes the database
// for the others too.
sqlite3* g_contactsDb = nullptr;
// Holds the column positions of one query at a time. A nested query replaces them, so an outer
// callback must finish reading its row before it starts another query.
ColumnCache g_contactsColumns;
NameIndexTable g_mimetypeIds(101);

// These ids are row numbers that can differ from one phone's database to another, so they are
// looked up by name. One that is still -1 does not stop a load: the query simply runs with
// mimetype_id = -1.
int g_nameMimetypeId = -1;
int g_nicknameMimetypeId = -1;
int g_phoneMimetypeId = -1;
int g_emailMimetypeId = -1;
int g_photoMimetypeId = -1;
int g_organizationMimetypeId = -1;
int g_postalMimetypeId = -1;
int g_eventMimetypeId = -1;
int g_imMimetypeId = -1;
int g_noteMimetypeId = -1;
int g_websiteMimetypeId = -1;
int g_groupMembershipMimetypeId = -1;

// The folder as seen on the phone after a restore. Messages carry this path, while the image bytes
// are written below g_photodir.
const char kPhonePhotoFolder[] = "/data/local/tmp/flash/display_photo/";

// The current row of a contacts query; learns the columns on the first row.
class Row {
public:
    Row(int columnCount, char** values, char** names) : values_(values) {
        g_contactsColumns.learn(columnCount, names);
    }
    // The value of column `name`, or null when absent or NULL.
    const char* operator()(const char* name) const { return g_contactsColumns.value(values_, name); }

private:
    // Borrowed from the running query and usable only until the callback returns, so a Row must
    // not be kept.
    char** values_;
};

// The shared value/type/label columns data1..data3.
template <typename Message>
void FillValueTypeLabel(Message* message, const Row& row) {
    if (const char* v = row("data1")) message->set_value(v);
    if (const char* v = row("data2")) message->set_type(DecimalToInt32(v));
    if (const char* v = row("data3")) message->set_label(v);
}

// Runs one data query of a raw contact: "SELECT" + columns + from +
// " mimetype_id = " + id + " AND raw_contact_id = " + id. Only the parsed
// integers are appended to the fixed pieces.
bool LoadData(const char* columns, const char* from, int mimetypeId, int64_t rawContactId,
              RowCallback callback, contacts2::Contact* contact, const char* errorLine) {
    // The pieces bring their own blanks: columns needs one at each end, while from may end in
    // WHERE without one because the next piece starts with a blank. With ids 5 and 12 the query
    // ends in "WHERE  mimetype_id = 5 AND raw_contact_id = 12".
    const std::string sql = std::string("SELECT") + columns + from +
                            " mimetype_id = " + std::to_string(mimetypeId) +
                            " AND raw_contact_id = " + std::to_string(rawContactId);
    std::string error;
    if (!RunQuery(g_contactsDb, g_contactsColumns, sql, callback, contact, &error)) {
        // Logs the caller's fixed line, which tells which kind of data failed; the database's own
        // message in error is not printed.
        LogPrint(LOG_ERROR, "%s", errorLine);
        return false;
    }
    return true;
}

}  // namespace

Contacts2Manager::~Contacts2Manager() {
    closeDb();
}

bool Contacts2Manager::openDb() {
    return OpenPhoneDb(dbPath, &g_contactsDb);
}

void Contacts2Manager::closeDb() {
    ClosePhoneDb(&g_contactsDb);
}

// ---- Call log ----

bool Contacts2Manager::loadCalllog(calllog::Calllog* target) {
    // There is no WHERE or ORDER BY, so every call is taken, in whatever order SQLite returns the
    // rows.
    const std::string sql =
        std::string("SELECT") + " _id, number, date, duration, type, new " + "FROM calls";
    std::string error;
    if (!RunQuery(g_contactsDb, g_contactsColumns, sql, loadCalllogRow, target, &error)) {
        LogPrint(LOG_ERROR, "failed to loadCalllog/sqlite3_exec: %s", error.c_str());
        return false;
    }
    return true;
}

int Contacts2Manager::loadCalllogRow(void* arg, int columnCount, char** values, char** names) {
    calllog::Call* call = static_cast<calllog::Calllog*>(arg)->add_call();
    Row row(columnCount, values, names);
    if (const char* v = row("_id")) call->set_luid(v);
    if (const char* v = row("number")) call->set_number(v);
    // The date and duration go through 64 bits: Android stores call dates as milliseconds since
    // 1970, which do not fit in 32.
    if (const char* v = row("date")) call->set_date(DecimalToInt64(v));
    if (const char* v = row("duration")) call->set_duration(DecimalToInt64(v));
    if (const char* v = row("type")) call->set_type(DecimalToInt32(v));
    // The setter ends in an underscore because new is a reserved word in C++.
    if (const char* v = row("new")) call->set_new_(DecimalToInt32(v));
    return 0;
}

// ---- Mimetypes ----

void Contacts2Manager::initMimetypeIds() {
    // The table is reloaded on each call, so all twelve ids belong to the database that is open
    // now. A type that this phone does not list gets -1.
    loadMimetypes();
    g_nameMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/name");
    g_nicknameMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/nickname");
    g_phoneMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/phone_v2");
    g_emailMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/email_v2");
    g_photoMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/photo");
    g_organizationMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/organization");
    g_postalMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/postal-address_v2");
    g_eventMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/contact_event");
    g_imMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/im");
    g_noteMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/note");
    g_websiteMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/website");
    g_groupMembershipMimetypeId = g_mimetypeIds.get("vnd.android.cursor.item/group_membership");
}

void Contacts2Manager::loadMimetypes() {
    // Emptied first, so that names from a database read earlier cannot supply outdated ids.
    g_mimetypeIds.clear();
    const std::string sql = std::string("SELECT") + " _id, mimetype " + "FROM mimetypes";
    // A failure leaves the table empty and every id -1.
    sqlite3_exec(g_contactsDb, sql.c_str(), loadMimetypeRow, nullptr, nullptr);
}

int Contacts2Manager::loadMimetypeRow(void*, int columnCount, char** values, char**) {
    // Reads by position, _id first and mimetype second, so the order in the SELECT matters. This
    // query does not go through the column cache. Rows with a NULL in either column are skipped.
    if (columnCount >= 2 && values[0] != nullptr && values[1] != nullptr) {
        g_mimetypeIds.insert(values[1], DecimalToInt32(values[0]));
    }
    return 0;
}

// ---- Groups ----

bool Contacts2Manager::loadGroup(contacts2::AddressBook* book) {
    // Deleted groups are not filtered out; they are loaded with their deleted value for the reader
    // of the message to judge.
    const std::string sql = std::string("SELECT") +
                            " _id,version,deleted,title,notes,system_id,group_visible " + "FROM groups";
    std::string error;
    if (!RunQuery(g_contactsDb, g_contactsColumns, sql, loadGroupRow, book, &error)) {
        LogPrint(LOG_ERROR, "failed Contacts2Manager::loadGroup/sqlite3_exec: %s", error.c_str());
        return false;
    }
    return true;
}

int Contacts2Manager::loadGroupRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::Group* group = static_cast<contacts2::AddressBook*>(arg)->add_group();
    Row row(columnCount, values, names);
    // The id is kept as text. loadGroupDataRow stores a membership's group id in the same form, so
    // the two can be matched by comparing strings.
    if (const char* v = row("_id")) group->set_luid(v);
    if (const char* v = row("version")) group->set_version(DecimalToInt32(v));
    if (const char* v = row("deleted")) group->set_deleted(DecimalToInt32(v));
    if (const char* v = row("title")) group->set_title(v);
    if (const char* v = row("notes")) group->set_notes(v);
    if (const char* v = row("system_id")) group->set_systemid(v);
    if (const char* v = row("group_visible")) group->set_groupvisible(DecimalToInt32(v));
    return 0;
}

// ---- Raw contacts ----

bool Contacts2Manager::loadRawAndDataContact(contacts2::AddressBook* book) {
    const std::string sql = std::string("SELECT") +
                            " _id, version, deleted, starred, custom_call_incoming_photo " +
                            " FROM raw_contacts";
    std::string error;
    // The callback runs the data queries for each contact while this query is still stepping
    // through raw_contacts, on the same database handle.
    if (!RunQuery(g_contactsDb, g_contactsColumns, sql, packageRawContact, book, &error)) {
        LogPrint(LOG_ERROR, "failed to loadRawAndDataContact/sqlite3_exec: %s", error.c_str());
        return false;
    }
    return true;
}

int Contacts2Manager::packageRawContact(void* arg, int columnCount, char** values, char** names) {
    contacts2::Contact* contact = static_cast<contacts2::AddressBook*>(arg)->add_contact();
    // Everything is taken from this row before the data queries reset the cache.
    Row row(columnCount, values, names);
    // idText points into the current row. It is turned into a number here, and the loaders below
    // get only that number.
    const char* idText = row("_id");
    int64_t rawContactId = 0;
    if (idText != nullptr) {
        contact->set_luid(idText);
        rawContactId = DecimalToInt64(idText);
    }
    if (const char* v = row("version")) contact->set_version(DecimalToInt32(v));
    if (const char* v = row("deleted")) contact->set_deleted(DecimalToInt32(v));
    // The column holds a number but the message a flag, so any value other than 0 counts as
    // starred.
    if (const char* v = row("starred")) contact->set_starred(DecimalToInt32(v) != 0);
    if (const char* v = row("custom_call_incoming_photo")) {
        // The column value is taken as a file name and placed in the phone's photo folder; no file
        // is written for it here.
        contact->set_callincomingphoto(std::string(kPhonePhotoFolder) + v);
    }
    // Without an id there is nothing to select data rows by. The contact stays in the book with
    // the fields set so far, and the query goes on.
    if (idText == nullptr) return 0;

    static const struct {
        bool (*load)(contacts2::Contact*, int64_t);
        const char* failure;
    } kLoaders[] = {
        {loadNameData, "failed packageRawContact/loadNameData"},
        {loadNicknameData, "failed packageRawContact/loadNicknameData"},
        {loadPhoneData, "failed packageRawContact/loadPhoneData"},
        {loadEmailData, "failed packageRawContact/loadEmailData"},
        {loadPhotoData, "failed packageRawContact/loadPhotoData"},
        {loadOrganizationData, "failed packageRawContact/loadOrganizationData"},
        {loadPostalData, "failed packageRawContact/loadPostalData"},
        {loadEventData, "failed packageRawContact/loadEventData"},
        {loadImData, "failed packageRawContact/loadImData"},
        {loadNoteData, "failed packageRawContact/loadNoteData"},
        {loadWebsiteData, "failed packageRawContact/loadWebsiteData"},
        {loadGroupmembershipData, "failed packageRawContact/loadGroupmembershipData"},
    };
    for (const auto& loader : kLoaders) {
        // The loaders run in table order and the first failure ends the contact. The nonzero
        // return then asks SQLite to abort the outer query, so one unreadable contact makes
        // loadRawAndDataContact fail instead of being dropped silently. The contacts already added
        // remain in the book.
        if (!loader.load(contact, rawContactId)) {
            LogPrint(LOG_ERROR, "%s", loader.failure);
            return -1;
        }
    }
    return 0;
}

// ---- Data loaders ----

bool Contacts2Manager::loadNameData(contacts2::Contact* contact, int64_t id) {
    // The column list and the row callback have to agree: a column that loadNameRow asks for but
    // that is not selected here reads as null and leaves its field unset without an error. The
    // same holds for the loaders that follow.
    return LoadData(" data1,data2,data3,data5 ", "FROM data WHERE ", g_nameMimetypeId, id, loadNameRow,
                    contact, "loadNameData/sqlite3_exec error");
}

bool Contacts2Manager::loadNicknameData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1, data2, data3 ", "FROM data WHERE ", g_nicknameMimetypeId, id,
                    loadNicknameRow, contact, "loadNicknameData/sqlite3_exec error");
}

bool Contacts2Manager::loadPhoneData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1,data2,data3 ", "FROM data WHERE ", g_phoneMimetypeId, id, loadPhoneRow,
                    contact, "loadPhoneData/sqlite3_exec error");
}

bool Contacts2Manager::loadEmailData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1, data2, data3 ", "FROM data WHERE", g_emailMimetypeId, id, loadEmailRow,
                    contact, "loadEmailData/sqlite3_exec error");
}

bool Contacts2Manager::loadOrganizationData(contacts2::Contact* contact, int64_t id) {
    // data8 is neither selected here nor read by loadOrganizationRow; a new field has to be added
    // in both places.
    return LoadData(" data1,data2,data3,data4,data5,data6,data7,data9 ", "FROM data WHERE",
                    g_organizationMimetypeId, id, loadOrganizationRow, contact,
                    "loadOrganizationData/sqlite3_exec error");
}

bool Contacts2Manager::loadPostalData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1,data2,data3,data4,data5,data6,data7,data8,data9,data10 ", "FROM data WHERE",
                    g_postalMimetypeId, id, loadPostalRow, contact, "loadPostalData/slite3_exec error");
}

bool Contacts2Manager::loadEventData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1,data2,data3 ", "FROM data WHERE", g_eventMimetypeId, id, loadEventRow,
                    contact, "loadEventData/slite3_exec error");
}

bool Contacts2Manager::loadImData(contacts2::Contact* contact, int64_t id) {
    // data4 is left out, as loadImRow goes from the label in data3 straight to the protocol in
    // data5.
    return LoadData(" data1,data2,data3,data5,data6 ", "FROM data WHERE", g_imMimetypeId, id, loadImRow,
                    contact, "loadImData/sqlite3_exec error");
}

bool Contacts2Manager::loadNoteData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1 ", "FROM data WHERE", g_noteMimetypeId, id, loadNoteRow, contact,
                    "loadNoteData/sqlite3_exec error");
}

bool Contacts2Manager::loadWebsiteData(contacts2::Contact* contact, int64_t id) {
    return LoadData(" data1,data2,data3 ", "FROM data WHERE", g_websiteMimetypeId, id, loadWebsiteRow,
                    contact, "loadWebsiteData/sqlite3_exec error");
}

bool Contacts2Manager::loadGroupmembershipData(contacts2::Contact* contact, int64_t id) {
    // For this type data1 is not a text to show but the id of a row in groups, which
    // loadGroupmembershipRow resolves with a further query.
    return LoadData(" data1 ", "FROM data WHERE ", g_groupMembershipMimetypeId, id,
                    loadGroupmembershipRow, contact, "loadGroupmembershipData/sqlite3_exec error");
}

bool Contacts2Manager::loadPhotoData(contacts2::Contact* contact, int64_t id) {
    // The raw contact id makes the name unique within one database: contact 12 gets
    // "small_12.png". The name is used twice, for the local file and for the phone path in the
    // message.
    g_photoFileName = "small_" + std::to_string(id) + ".png";
    const std::string filePath = g_photodir + g_photoFileName;
    const std::string sql = std::string("SELECT") + " data15 " + "FROM data WHERE " +
                            " mimetype_id = " + std::to_string(g_photoMimetypeId) +
                            " AND raw_contact_id = " + std::to_string(id);
    // Uses a prepared statement instead of RunQuery because data15 holds binary data: row
    // callbacks get NUL-terminated strings, which would end at the first zero byte and carry no
    // length.
    sqlite3_stmt* prepared = nullptr;
    int rc =
        sqlite3_prepare_v2(g_contactsDb, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
    // Takes ownership before rc is checked, so the statement is released on each of the returns
    // below.
    StatementPtr statement(prepared);
    if (rc != SQLITE_OK) {
        LogPrint(LOG_ERROR, "loadPhotoData/sqlite3_prepare error");
        return false;
    }
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        // Added before the blob is examined, so a row without image data still leaves a photo
        // entry, one with no image path. The loop then goes on to the next row.
        contacts2::Photo* photo = contact->add_photo();
        const void* blob = sqlite3_column_blob(statement.get(), 0);
        // Asked after the blob pointer, the order SQLite advises, so that the size belongs to the
        // same form of the value.
        int bytes = sqlite3_column_bytes(statement.get(), 0);
        if (blob == nullptr || bytes <= 0) continue;

        // Truncates a file left by an earlier run. The "e" is a glibc extension that keeps the
        // descriptor from being inherited by programs started meanwhile.
        FILE* file = std::fopen(filePath.c_str(), "wb+e");
        if (file == nullptr) {
            LogPrint(LOG_ERROR, "loadPhotoData/fopen error");
            return false;
        }
        // A small blob reaches the disk only at fclose, so its result counts too.
        bool written = std::fwrite(blob, static_cast<size_t>(bytes), 1, file) == 1;
        // Closed even after a failed write, so the handle is not lost on the error return.
        bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            LogPrint(LOG_ERROR, "loadPhotoData/fwrite error");
            return false;
        }
        // Set only once the file is completely written, so a message does not name an image that
        // failed to reach the disk.
        photo->set_image(kPhonePhotoFolder + g_photoFileName);
        // The first row with image data wins; further photo rows of this contact are not read.
        return true;
    }
    // The loop also ends on errors, and only SQLITE_DONE means that the rows simply ran out. A
    // contact without any photo therefore counts as success.
    if (rc != SQLITE_DONE) {
        LogPrint(LOG_ERROR, "loadPhotoData/sqlite3_step error");
        return false;
    }
    return true;
}

// Looks up one group for a membership. An id that is not in groups yields no row, which is still a
// success and leaves the membership without id and title.
bool Contacts2Manager::loadGroupData(contacts2::GroupMembership* membership, int64_t groupId) {
    const std::string sql = std::string("SELECT") + " _id,title " + "FROM groups WHERE " +
                            " _id = " + std::to_string(groupId);
    std::string error;
    if (!RunQuery(g_contactsDb, g_contactsColumns, sql, loadGroupDataRow, membership, &error)) {
        LogPrint(LOG_ERROR, "loadGroupData/sqlite3_exec error");
        return false;
    }
    return true;
}

// ---- Data rows: each adds its entry first, then fills it ----

int Contacts2Manager::loadNameRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::Name* name = static_cast<contacts2::Contact*>(arg)->add_name();
    Row row(columnCount, values, names);
    if (const char* v = row("data1")) name->set_displayname(v);
    if (const char* v = row("data2")) name->set_givenname(v);
    // The column numbers do not follow the order of the name's parts: data2 is the given name,
    // data3 the family name and data5 the middle name.
    if (const char* v = row("data5")) name->set_middlename(v);
    if (const char* v = row("data3")) name->set_familyname(v);
    return 0;
}

int Contacts2Manager::loadNicknameRow(void* arg, int columnCount, char** values, char** names) {
    // The Row is a temporary that lives until the call ends, which is enough because the setters
    // run inside FillValueTypeLabel.
    FillValueTypeLabel(static_cast<contacts2::Contact*>(arg)->add_nickname(),
                       Row(columnCount, values, names));
    return 0;
}

int Contacts2Manager::loadPhoneRow(void* arg, int columnCount, char** values, char** names) {
    FillValueTypeLabel(static_cast<contacts2::Contact*>(arg)->add_phone(),
                       Row(columnCount, values, names));
    return 0;
}

int Contacts2Manager::loadEmailRow(void* arg, int columnCount, char** values, char** names) {
    FillValueTypeLabel(static_cast<contacts2::Contact*>(arg)->add_email(),
                       Row(columnCount, values, names));
    return 0;
}

int Contacts2Manager::loadEventRow(void* arg, int columnCount, char** values, char** names) {
    FillValueTypeLabel(static_cast<contacts2::Contact*>(arg)->add_event(),
                       Row(columnCount, values, names));
    return 0;
}

int Contacts2Manager::loadWebsiteRow(void* arg, int columnCount, char** values, char** names) {
    FillValueTypeLabel(static_cast<contacts2::Contact*>(arg)->add_website(),
                       Row(columnCount, values, names));
    return 0;
}

int Contacts2Manager::loadOrganizationRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::Organization* org = static_cast<contacts2::Contact*>(arg)->add_organization();
    Row row(columnCount, values, names);
    // The shared columns go first; the rest of the row holds only fields of this type, each
    // skipped when NULL. Postal and im rows are filled the same way.
    FillValueTypeLabel(org, row);
    if (const char* v = row("data4")) org->set_title(v);
    if (const char* v = row("data5")) org->set_department(v);
    if (const char* v = row("data6")) org->set_jobdescription(v);
    if (const char* v = row("data7")) org->set_symbol(v);
    if (const char* v = row("data9")) org->set_officelocation(v);
    return 0;
}

int Contacts2Manager::loadPostalRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::Postal* postal = static_cast<contacts2::Contact*>(arg)->add_postal();
    Row row(columnCount, values, names);
    FillValueTypeLabel(postal, row);
    if (const char* v = row("data4")) postal->set_street(v);
    if (const char* v = row("data5")) postal->set_pobox(v);
    if (const char* v = row("data6")) postal->set_neighborhood(v);
    if (const char* v = row("data7")) postal->set_city(v);
    if (const char* v = row("data8")) postal->set_region(v);
    if (const char* v = row("data9")) postal->set_postcode(v);
    if (const char* v = row("data10")) postal->set_country(v);
    return 0;
}

int Contacts2Manager::loadImRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::Im* im = static_cast<contacts2::Contact*>(arg)->add_im();
    Row row(columnCount, values, names);
    FillValueTypeLabel(im, row);
    // The protocol is a number, while data6 next to it is text naming a custom one, so the two are
    // stored by different setters.
    if (const char* v = row("data5")) im->set_protocol(DecimalToInt32(v));
    if (const char* v = row("data6")) im->set_customprotocol(v);
    return 0;
}

int Contacts2Manager::loadNoteRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::Note* note = static_cast<contacts2::Contact*>(arg)->add_note();
    Row row(columnCount, values, names);
    if (const char* v = row("data1")) note->set_value(v);
    return 0;
}

int Contacts2Manager::loadGroupmembershipRow(void* arg, int columnCount, char** values, char** names) {
    contacts2::GroupMembership* membership =
        static_cast<contacts2::Contact*>(arg)->add_groupmembership();
    Row row(columnCount, values, names);
    // The group lookup is a nested query: the id is parsed before it runs.
    int64_t groupId = 0;
    // Only a data1 that parses completely as a number is looked up. Otherwise the membership stays
    // empty. The result of the lookup is not passed on, so a failure there costs this contact its
    // group details but does not end the load.
    if (ParseWholeDecimal(row("data1"), &groupId)) loadGroupData(membership, groupId);
    return 0;
}

int Contacts2Manager::loadGroupDataRow(void* arg, int columnCount, char** values, char** names) {
    auto* membership = static_cast<contacts2::GroupMembership*>(arg);
    // Learns the columns of the groups query, replacing those of the membership query that is
    // still running, so loadGroupmembershipRow must not read its own row after the lookup.
    Row row(columnCount, values, names);
    if (const char* v = row("_id")) membership->set_groupluid(v);
    if (const char* v = row("title")) membership->set_grouptitle(v);
    return 0;
}
