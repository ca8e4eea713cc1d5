/*
 * Exports SQLite databases into protobuf store files and checks those files from several sides.
 * One SyncrootManager gathers data as it goes, so a later store also carries the parts read before
 * it. The stores are read back by protoc, by the generated classes and by the manager's own
 * loader. BackupFolder points the global g_photodir at its own folder, so it must exist before an
 * address book export, and the newest one receives the photos. Failures are checked by return
 * value and log line, one of them in a child process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "backup/SyncrootManager.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;

std::string Fixture(const std::string& name) {
    return std::string(BACKUP_FIXTURE_DIR) + "/" + name;
}

// The bytes the fixture script stores as a photo blob.
std::string FixtureBlob(int seed, int size) {
    std::string bytes;
    // For seed 1 the bytes run 31, 38, 45 and so on, wrapping at 256. Another seed starts
    // elsewhere, so a blob saved for the wrong contact is noticed.
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((seed * 31 + i * 7) & 0xFF);
    return bytes;
}

// A backup folder with its csp/display_photo/ folder, set as g_photodir.
struct BackupFolder {
    // dir has to stay ahead of csp: members are initialised in declaration order, and csp is built
    // from dir.
    TempDir dir;
    std::string csp;
    BackupFolder() : csp(dir.file("csp/")) {
        EXPECT_TRUE(CreateDirectories(csp + "display_photo"));
        // The exports get no photo folder as an argument, so building a second BackupFolder
        // redirects the photos of later ones.
        g_photodir = csp + "display_photo/";
    }
    std::string store(const std::string& name) const { return csp + name; }
    std::string photo(const std::string& name) const { return csp + "display_photo/" + name; }
};

// The store decoded by protoc from the schema files alone.
std::string Decode(const std::string& store) {
    int status = -1;
    std::string text =
        testsupport::RunShell(std::string(PROTOC_EXECUTABLE) + " --decode=syncroot.SyncRoot -I " +
                                  BACKUP_PROTO_DIR + " syncroot.proto < " + store,
                              &status);
    EXPECT_EQ(status, 0) << store;
    return text;
}

// The top-level field names of a decoded store, in file order.
std::vector<std::string> TopLevelFields(const std::string& decoded) {
    std::vector<std::string> names;
    std::istringstream lines(decoded);
    for (std::string line; std::getline(lines, line);) {
        // Nested lines are indented and a closing brace starts its line, so what remains opens a
        // top-level field: "calllog {" gives calllog. A field present twice would be listed twice.
        if (line.empty() || line[0] == ' ' || line[0] == '}') continue;
        names.push_back(line.substr(0, line.find_first_of(" :")));
    }
    return names;
}

syncroot::SyncRoot Parse(const std::string& store) {
    syncroot::SyncRoot root;
    EXPECT_TRUE(root.ParseFromString(ReadFile(store))) << store;
    return root;
}

using Fields = std::vector<std::string>;

TEST(StoreExport, BackupOrderWritesThreeStoresThatCarryEverything) {
    LogCapture log;
    BackupFolder backup;
    SyncrootManager manager;
    // The order of the three calls shapes the files: the checks below expect calllog alone in the
    // first store, addressBook with calllog in the second and all three parts in the last.
    ASSERT_TRUE(manager.serializeCalllog(Fixture("contacts2.db"), backup.store("calllog.store")));
    ASSERT_TRUE(
        manager.serializeAddressBook(Fixture("contacts2.db"), backup.store("addressbook.store")));
    ASSERT_TRUE(manager.serializeSms(Fixture("mmssms.db"), backup.store("sms.store")));
    EXPECT_EQ(log.Text().find("ERROR"), std::string::npos) << log.Text();

    // The independent reader sees the fields in field-number order.
    EXPECT_EQ(TopLevelFields(Decode(backup.store("calllog.store"))), (Fields{"calllog", "version"}));
    EXPECT_EQ(TopLevelFields(Decode(backup.store("addressbook.store"))),
              (Fields{"addressBook", "calllog", "version"}));
    const std::string decoded = Decode(backup.store("sms.store"));
    EXPECT_EQ(TopLevelFields(decoded), (Fields{"addressBook", "calllog", "mmssms", "version"}));
    // This count of milliseconds does not fit in 32 bits, so a narrowed column would change it.
    EXPECT_NE(decoded.find("date: 1700000000123"), std::string::npos);
    EXPECT_NE(decoded.find("status: -1"), std::string::npos);
    // The store names the photo by its path on the device, while the file itself is written into
    // g_photodir on this machine.
    EXPECT_NE(decoded.find("image: \"/data/local/tmp/flash/display_photo/small_1.png\""),
              std::string::npos);

    // The store reader gives back what the generated classes parse.
    SyncrootManager reader;
    // A fresh manager is used, so data left from the export cannot stand in for what the loader
    // reads.
    ASSERT_TRUE(reader.loadSms(backup.store("sms.store")));
    const syncroot::SyncRoot root = Parse(backup.store("sms.store"));
    EXPECT_EQ(reader.SyncRoot().SerializeAsString(), root.SerializeAsString());
    EXPECT_EQ(root.version(), "1");

    // Messages: outbox and queued become failed; NULL columns stay unset.
    const sms::MmsSms& messages = root.mmssms();
    ASSERT_EQ(messages.sms_size(), 5);
    // In Android's numbering 1 is inbox, 3 draft and 5 failed; 4 (outbox) and 6 (queued) both end
    // up as 5.
    const int types[] = {1, 3, 5, 5, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(messages.sms(i).type(), types[i]) << i;
    const sms::Sms& first = messages.sms(0);
    EXPECT_EQ(first.luid(), "1");
    // The has_ call tells a NULL column from an empty text, as the plain getter would return ""
    // for both.
    EXPECT_FALSE(first.has_subject());
    EXPECT_EQ(first.body(), "晚上一起吃饭吗？");
    EXPECT_EQ(first.date(), 1700000000123);
    EXPECT_EQ(first.serverdate(), 1700000000000);
    EXPECT_EQ(first.status(), -1);
    EXPECT_EQ(first.servicecenter(), "+8613800100500");
    EXPECT_TRUE(first.read());
    EXPECT_FALSE(first.has_guid());
    EXPECT_FALSE(first.has_actiontype());
    const sms::Sms& draft = messages.sms(1);
    EXPECT_EQ(draft.subject(), "Re: dinner");
    EXPECT_TRUE(draft.read());  // read = 2
    EXPECT_FALSE(draft.has_protocol());
    EXPECT_FALSE(draft.has_replypathpresent());
    EXPECT_TRUE(draft.locked());

    // Call log.
    const calllog::Calllog& calls = root.calllog();
    ASSERT_EQ(calls.call_size(), 3);
    EXPECT_EQ(calls.call(0).date(), 1700000000999);
    EXPECT_EQ(calls.call(0).duration(), 65);
    EXPECT_EQ(calls.call(1).new_(), 1);
    EXPECT_EQ(calls.call(1).type(), 3);
    EXPECT_FALSE(calls.call(2).has_number());
    EXPECT_FALSE(calls.call(2).has_new_());

    // Groups.
    const contacts2::AddressBook& book = root.addressbook();
    ASSERT_EQ(book.group_size(), 2);
    EXPECT_EQ(book.group(0).title(), "Friends");
    EXPECT_EQ(book.group(0).version(), 3);
    EXPECT_EQ(book.group(0).groupvisible(), 1);
    EXPECT_FALSE(book.group(0).has_systemid());
    EXPECT_EQ(book.group(1).deleted(), 1);
    EXPECT_EQ(book.group(1).systemid(), "Coworkers");

    ASSERT_EQ(book.contact_size(), 3);
    const contacts2::Contact& alice = book.contact(0);
    EXPECT_EQ(alice.luid(), "1");
    EXPECT_TRUE(alice.starred());
    EXPECT_EQ(alice.deleted(), 0);
    EXPECT_EQ(alice.version(), 4);
    EXPECT_EQ(alice.callincomingphoto(), "/data/local/tmp/flash/display_photo/alice.jpg");
    ASSERT_EQ(alice.name_size(), 1);
    EXPECT_EQ(alice.name(0).displayname(), "Alice Wang");
    EXPECT_EQ(alice.name(0).middlename(), "M");
    EXPECT_EQ(alice.name(0).familyname(), "Wang");
    ASSERT_EQ(alice.phone_size(), 2);
    EXPECT_EQ(alice.phone(0).value(), "+86 138 0013 8000");
    EXPECT_EQ(alice.phone(0).type(), 2);
    EXPECT_FALSE(alice.phone(0).has_label());
    EXPECT_EQ(alice.phone(1).label(), "Office line");
    EXPECT_EQ(alice.email(0).value(), "alice@example.org");
    EXPECT_EQ(alice.organization(0).officelocation(), "B2");
    EXPECT_EQ(alice.organization(0).department(), "R&D");
    EXPECT_EQ(alice.postal(0).country(), "China");
    EXPECT_EQ(alice.nickname(0).value(), "Ali");
    EXPECT_EQ(alice.note(0).value(), "met at school");
    EXPECT_EQ(alice.im(0).protocol(), 4);
    EXPECT_EQ(alice.event(0).type(), 3);
    EXPECT_EQ(alice.website_size(), 0);  // its mimetype is not in the table
    // Two photo rows with data: one Photo, one file holding the first blob.
    ASSERT_EQ(alice.photo_size(), 1);
    EXPECT_EQ(alice.photo(0).image(), "/data/local/tmp/flash/display_photo/small_1.png");
    EXPECT_EQ(ReadFile(backup.photo("small_1.png")), FixtureBlob(1, 300));
    ASSERT_EQ(alice.groupmembership_size(), 1);
    EXPECT_EQ(alice.groupmembership(0).groupluid(), "1");
    EXPECT_EQ(alice.groupmembership(0).grouptitle(), "Friends");
    EXPECT_FALSE(alice.groupmembership(0).has_groupguid());

    // A NULL photo: an empty Photo and no file; a missing group: an empty membership.
    const contacts2::Contact& bob = book.contact(1);
    ASSERT_EQ(bob.photo_size(), 1);
    EXPECT_FALSE(bob.photo(0).has_image());
    EXPECT_FALSE(FileExists(backup.photo("small_2.png")));
    ASSERT_EQ(bob.groupmembership_size(), 1);
    // Zero bytes means that no field is set, not even groupluid, yet the membership itself is
    // still counted.
    EXPECT_EQ(bob.groupmembership(0).ByteSizeLong(), 0u);
    EXPECT_FALSE(bob.has_callincomingphoto());

    const contacts2::Contact& carol = book.contact(2);
    EXPECT_EQ(carol.deleted(), 1);
    EXPECT_EQ(carol.name_size() + carol.phone_size() + carol.photo_size(), 0);
}

TEST(StoreExport, TwoBackupsInOneRunKeepTheirOwnRowsAndMimetypes) {
    LogCapture log;
    BackupFolder first;
    {
        // This manager is gone before the second export starts, so rows that still carried over
        // would have to come from state outside it.
        SyncrootManager manager;
        ASSERT_TRUE(
            manager.serializeAddressBook(Fixture("contacts2.db"), first.store("addressbook.store")));
    }
    // Built only now because its constructor moves g_photodir; created earlier, it would have
    // received the photos of the first export.
    BackupFolder second;
    SyncrootManager manager;
    ASSERT_TRUE(manager.serializeCalllog(Fixture("contacts2_other.db"), second.store("calllog.store")));
    // A store without calls, byte by byte: 12 00 is field 2, calllog, present with length 0, and
    // 7A 01 31 is field 15, version, holding the single character 1. The length 5 is passed
    // because of the zero byte.
    EXPECT_EQ(ReadFile(second.store("calllog.store")), std::string("\x12\x00\x7A\x01\x31", 5));
    ASSERT_TRUE(
        manager.serializeAddressBook(Fixture("contacts2_other.db"), second.store("addressbook.store")));

    const contacts2::AddressBook book = Parse(second.store("addressbook.store")).addressbook();
    ASSERT_EQ(book.group_size(), 1);
    EXPECT_EQ(book.group(0).title(), "Family");
    ASSERT_EQ(book.contact_size(), 1);
    const contacts2::Contact& dave = book.contact(0);
    EXPECT_EQ(dave.luid(), "40");
    ASSERT_EQ(dave.name_size(), 1);
    EXPECT_EQ(dave.name(0).givenname(), "Dave");
    ASSERT_EQ(dave.phone_size(), 1);
    EXPECT_EQ(dave.phone(0).value(), "13900139000");
    ASSERT_EQ(dave.photo_size(), 1);
    EXPECT_EQ(dave.photo(0).image(), "/data/local/tmp/flash/display_photo/small_40.png");
    EXPECT_EQ(ReadFile(second.photo("small_40.png")), FixtureBlob(3, 1000));
    // This contact has just a name, a phone and a photo. Mimetype ids kept from the first database
    // could sort its rows into one of these lists instead.
    EXPECT_EQ(dave.email_size() + dave.website_size() + dave.note_size() + dave.event_size() +
                  dave.im_size() + dave.nickname_size() + dave.organization_size() + dave.postal_size() +
                  dave.groupmembership_size(),
              0);

    // Parsed after the second export, to show that it left the first store and its photo folder
    // alone.
    const contacts2::AddressBook firstBook = Parse(first.store("addressbook.store")).addressbook();
    ASSERT_EQ(firstBook.contact_size(), 3);
    EXPECT_EQ(firstBook.contact(0).phone_size(), 2);
    EXPECT_FALSE(FileExists(first.photo("small_40.png")));
}

TEST(StoreExport, FailuresReturnFalseWithTheirLines) {
    BackupFolder backup;
    // The folder "absent" is never created, so SQLite cannot make a new database there, and a
    // store in it cannot be opened for writing.
    const std::string missingDb = backup.dir.file("absent/contacts2.db");
    const std::string noFolder = backup.dir.file("absent/calllog.store");
    const struct {
        const char* name;
        std::function<bool(SyncrootManager&)> run;
        // Each of these must occur somewhere in the captured log. They are matched letter by
        // letter, so a reworded or respelled message has to be changed here too.
        std::vector<std::string> lines;
    } cases[] = {
        {"missing database, call log",
         [&](SyncrootManager& m) { return m.serializeCalllog(missingDb, backup.store("c")); },
         {"failed to openDb: unable to open database file",
          "failed to SyncrootManager::serializeCalllog/openDb(): " + missingDb}},
        {"missing database, address book",
         [&](SyncrootManager& m) { return m.serializeAddressBook(missingDb, backup.store("a")); },
         {"failed to openDb: ", "failed to SyncrootManager::serializeAddressBook/openDb: " + missingDb}},
        {"missing database, messages",
         [&](SyncrootManager& m) { return m.serializeSms(missingDb, backup.store("s")); },
         {"failed to openDb: ", "failed to SyncrootManager::serializeSms/openDb: " + missingDb}},
        {"sms table without server_date",
         [&](SyncrootManager& m) {
             // The database opens, and it is the query that fails, because the table lacks a
             // column it names.
             return m.serializeSms(Fixture("mmssms_noserverdate.db"), backup.store("s"));
         },
         {"failed to SmsManager::loadSms/sqlite3_exec: no such column: server_date",
          "failed to SyncrootManager::serailizeSms/loadSms: " + Fixture("mmssms_noserverdate.db")}},
        {"store folder missing, call log",
         [&](SyncrootManager& m) { return m.serializeCalllog(Fixture("contacts2.db"), noFolder); },
         {"Failed to SyncrootManager::saveCalllog()",
          "failed to SyncrootManager::serializeCalllog/saveCalllog()"}},
        {"store folder missing, address book",
         [&](SyncrootManager& m) { return m.serializeAddressBook(Fixture("contacts2.db"), noFolder); },
         {"failed to SyncrootManager::saveAddressBook(): " + noFolder,
          "failed to SyncrootManager::serializeAddressBook/saveAddressBook(): " + noFolder}},
        {"store folder missing, messages",
         [&](SyncrootManager& m) { return m.serializeSms(Fixture("mmssms.db"), noFolder); },
         {"failed to SyncrootManager::saveSms(): " + noFolder,
          "failed to SyncrootManager::serializeSms/saveSms: " + noFolder}},
        {"disk full at the final flush",
         [&](SyncrootManager& m) {
             // /dev/full can be opened but refuses the data. This store is just 5 bytes, as the
             // previous test shows, so it can wait in a buffer and the error surfaces only when
             // that is flushed.
             return m.serializeCalllog(Fixture("contacts2_other.db"), "/dev/full");
         },
         {"Failed to SyncrootManager::saveCalllog()"}},
        {"unreadable store",
         [&](SyncrootManager& m) { return m.loadSms(noFolder); },
         {"failed to SyncrootManager::loadSms: " + noFolder}},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps lines logged by an earlier one from satisfying a later
        // one.
        LogCapture log;
        SyncrootManager manager;
        EXPECT_FALSE(c.run(manager)) << c.name;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log.Contains(line)) << c.name << ": no line \"" << line << "\" in\n"
                                            << log.Text();
        }
    }
}

// Exports the second fixture, whose only photo is 1000 bytes, under a file
// size limit of 999 bytes. Exit code 0: the export failed with its line.
[[noreturn]] void ExportUnderFileSizeLimit(const std::string& store, const std::string& logPath) {
    LogInit(logPath.c_str(), LOG_DEBUG);
    // The signal's default action would end the process. With it ignored, the write fails with an
    // error that the export has to report.
    signal(SIGXFSZ, SIG_IGN);
    // One byte short of the 1000-byte photo. The limit holds for each file this process writes,
    // the log included, and it lowers the hard limit too, which an ordinary process cannot raise
    // again.
    struct rlimit limit = {999, 999};
    setrlimit(RLIMIT_FSIZE, &limit);
    SyncrootManager manager;
    bool ok = manager.serializeAddressBook(Fixture("contacts2_other.db"), store);
    // The log is closed before it is read, so that no line is still waiting in a buffer.
    LogClose();
    bool logged = ReadFile(logPath).find("loadPhotoData/fwrite error") != std::string::npos;
    // 1 means that the export succeeded, 2 that it failed without its line. _exit runs no
    // destructors or exit handlers, so the temporary folders are left to the parent process.
    _exit(ok ? 1 : logged ? 0 : 2);
}

TEST(StoreExportDeathTest, PhotoCutShortByTheFileSizeLimitFailsTheExport) {
    BackupFolder backup;
    TempDir logDir;
    // The function runs in a child process, so the size limit and the ignored signal do not reach
    // the other tests. The empty pattern accepts whatever the child prints to stderr.
    EXPECT_EXIT(
        ExportUnderFileSizeLimit(backup.store("addressbook.store"), logDir.file("log/photo.log")),
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
