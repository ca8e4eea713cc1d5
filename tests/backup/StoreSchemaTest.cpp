/*
 * Pins the wire format of the backup stores, so a schema edit that changes the stored bytes fails
 * here. It checks the size of each registered descriptor, the exact encoding of small messages,
 * the defaults of unset enums, and text that is not UTF-8. Hex makes serialized bytes readable
 * when a comparison fails.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>

#include "syncroot.pb.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(StoreSchema, RegistersTheFiveSchemasWithTheirDescriptorSizes) {
    const struct {
        const char* file;
        size_t bytes;
    } cases[] = {
        {"common.proto", 147}, {"contacts2.proto", 2982}, {"calllog.proto", 361},
        {"sms.proto", 704},    {"syncroot.proto", 208},
    };
    for (const auto& c : cases) {
        const google::protobuf::FileDescriptor* file =
            google::protobuf::DescriptorPool::generated_pool()->FindFileByName(c.file);
        ASSERT_NE(file, nullptr) << c.file;
        google::protobuf::FileDescriptorProto proto;
        file->CopyTo(&proto);
        EXPECT_EQ(proto.SerializeAsString().size(), c.bytes) << c.file;
    }
}

TEST(StoreSchema, EncodesStoresByteForByte) {
    syncroot::SyncRoot versionOnly;
    versionOnly.set_version("1");
    // 0x7A is 15 * 8 + 2: field 15, length-delimited. Then come the length 1 and the character
    // '1'.
    EXPECT_EQ(Hex(versionOnly.SerializeAsString()), "7A 01 31");

    syncroot::SyncRoot emptyCalllog;
    emptyCalllog.mutable_calllog();
    emptyCalllog.set_version("1");
    EXPECT_EQ(Hex(emptyCalllog.SerializeAsString()), "12 00 7A 01 31");

    sms::Sms message;
    message.set_status(-1);
    // A varint carries seven bits per byte, so -1, sign-extended to 64 bits, takes ten bytes after
    // the tag 0x50 (field 10).
    EXPECT_EQ(Hex(message.SerializeAsString()), "50 FF FF FF FF FF FF FF FF FF 01");
}

TEST(StoreSchema, UnsetEnumsAreNotWrittenAndReadBackAsTheirDefaults) {
    contacts2::Contact contact;
    contact.set_luid("7");
    std::string bytes = contact.SerializeAsString();
    EXPECT_EQ(Hex(bytes), "12 01 37");

    contacts2::Contact back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_FALSE(back.has_actiontype());
    EXPECT_EQ(back.actiontype(), common::UNDEFINE);
    EXPECT_EQ(back.conflicttype(), common::UNKNOWN);
}

TEST(StoreSchema, TextThatIsNotUtf8SurvivesAWriteAndARead) {
    // 0xC3 must be followed by a byte from 0x80 to 0xBF, and 0xFF and 0xFE never occur in UTF-8.
    const std::string bytes("\xC3\x28\xFF\xFE", 4);
    sms::Sms message;
    message.set_body(bytes);
    sms::Sms back;
    ASSERT_TRUE(back.ParseFromString(message.SerializeAsString()));
    EXPECT_EQ(back.body(), bytes);
}

}  // namespace
