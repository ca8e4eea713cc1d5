#pragma once

#include <cstdint>
#include <string>

#include "calllog.pb.h"
#include "contacts2.pb.h"

// Folder the contact photos are written to: the backup folder followed by
// "csp/display_photo/". Set by the backup procedure before the export.
extern std::string g_photodir;
// File name of the photo being exported ("small_<raw contact id>.png").
extern std::string g_photoFileName;

// Reader of the phone's contacts database ("contacts2.db"): groups, raw
// contacts with their data rows, and the call log. Its connection, column
// cache and mimetype ids are statics, so one Contacts2Manager is in use at a
// time. Row callbacks have the sqlite3_exec form.
class Contacts2Manager {
public:
    Contacts2Manager() = default;
    ~Contacts2Manager();
    Contacts2Manager(const Contacts2Manager&) = delete;
    Contacts2Manager& operator=(const Contacts2Manager&) = delete;

    // Opens dbPath read-only.
    bool openDb();
    void closeDb();

    // Appends one Call per row of the "calls" table; false when the query fails.
    bool loadCalllog(calllog::Calllog* target);
    static int loadCalllogRow(void* arg, int columnCount, char** values, char** names);

    // Reads the mimetypes table, then sets the twelve mimetype ids (-1 for a
    // name the table lacks).
    void initMimetypeIds();
    void loadMimetypes();
    static int loadMimetypeRow(void* arg, int columnCount, char** values, char** names);

    // One Group per row of the "groups" table; false when the query fails.
    bool loadGroup(contacts2::AddressBook* book);
    static int loadGroupRow(void* arg, int columnCount, char** values, char** names);

    // One Contact per row of "raw_contacts", each filled from its data rows;
    // false when the query fails or a data loader fails (the contacts added
    // before stay).
    bool loadRawAndDataContact(contacts2::AddressBook* book);
    // Returns -1, which stops the query, when a data loader fails.
    static int packageRawContact(void* arg, int columnCount, char** values, char** names);

    // Data loaders: add one entry of their kind per data row of the raw contact.
    static bool loadNameData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadNicknameData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadPhoneData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadEmailData(contacts2::Contact* contact, int64_t rawContactId);
    // Adds one Photo per row read; writes the first non-empty blob to
    // g_photodir + g_photoFileName and records its path on the phone.
    static bool loadPhotoData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadOrganizationData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadPostalData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadEventData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadImData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadNoteData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadWebsiteData(contacts2::Contact* contact, int64_t rawContactId);
    static bool loadGroupmembershipData(contacts2::Contact* contact, int64_t rawContactId);
    // Fills the membership's groupLUID and groupTitle from the group `groupId`.
    static bool loadGroupData(contacts2::GroupMembership* membership, int64_t groupId);

    static int loadNameRow(void* arg, int columnCount, char** values, char** names);
    static int loadNicknameRow(void* arg, int columnCount, char** values, char** names);
    static int loadPhoneRow(void* arg, int columnCount, char** values, char** names);
    static int loadEmailRow(void* arg, int columnCount, char** values, char** names);
    static int loadOrganizationRow(void* arg, int columnCount, char** values, char** names);
    static int loadPostalRow(void* arg, int columnCount, char** values, char** names);
    static int loadEventRow(void* arg, int columnCount, char** values, char** names);
    static int loadImRow(void* arg, int columnCount, char** values, char** names);
    static int loadNoteRow(void* arg, int columnCount, char** values, char** names);
    static int loadWebsiteRow(void* arg, int columnCount, char** values, char** names);
    static int loadGroupmembershipRow(void* arg, int columnCount, char** values, char** names);
    static int loadGroupDataRow(void* arg, int columnCount, char** values, char** names);

    std::string dbPath;
};
