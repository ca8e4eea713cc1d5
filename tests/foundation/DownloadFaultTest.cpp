// Servers that answer ranges badly, played by the fake services server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Foundation/DownloadCfg.h"
#include "Foundation/FileUtils.h"
#include "tests/support/DownloadFixture.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/ServiceFixtures.h"

namespace downloadtest {
namespace {

// Compares the header name exactly, case included. A request without the header gives an empty
// string, so in the list from GetRanges it still counts as a request.
std::string RangeOf(const testsupport::LoggedRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (name == "Range") return value;
    }
    return "";
}

// Keeps the order of arrival and repeated ranges, which the retry checks depend on. The HEAD size
// query is left out.
std::vector<std::string> GetRanges(const testsupport::FakeServices& fake) {
    std::vector<std::string> out;
    for (const testsupport::LoggedRequest& r : fake.Requests()) {
        if (r.method == "GET") out.push_back(RangeOf(r));
    }
    return out;
}

// target_ is one path for the whole test, so a later block starts over the files an earlier one
// left there.
class DownloadFaultTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        target_ = work_.file("f.bin");
    }

    // A scenario serving `source` at /f: HEAD always plain, GET with the
    // given replies (JSON objects without the "file" key).
    std::string Scenario(const std::string& source, const std::vector<std::string>& getReplies) {
        // Each entry of getReplies is the inside of one reply, and an empty entry is a plain
        // answer. There may be fewer entries than requests: the tests count on the last one
        // serving the rest, as when two entries meet four GETs in the cut test.
        std::string replies;
        for (const std::string& r : getReplies) {
            if (!replies.empty()) replies += ", ";
            replies += "{\"file\": \"" + source + "\"" + (r.empty() ? "" : ", " + r) + "}";
        }
        return R"([{"method": "HEAD", "path": "/f", "replies": [{"file": ")" + source +
               R"("}]}, {"method": "GET", "path": "/f", "replies": [)" + replies + "]}]";
    }

    // The size names the file, so two calls with the same size give the same path.
    std::string Source(uint64_t size) {
        std::string path = work_.file("src-" + std::to_string(size));
        testsupport::WriteOffsetFile(path, size);
        return path;
    }

    // Runs the download to its end; false when it did not end in time.
    bool Fetch(const std::string& url, RecordingListener* listener) {
        Begin(url, target_, listener);
        return listener->WaitFinished(60000);
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. The
    // load also checks that a failed run left a usable record.
    DownloadCfg Record() {
        DownloadCfg cfg(target_);
        EXPECT_TRUE(cfg.Load());
        return cfg;
    }

    std::string target_;
};

// Error statuses carry no file data: the run ends, every byte still missing.
TEST_F(DownloadFaultTest, ErrorStatusesEndTheTaskWithNothingCommitted) {
    std::string source = Source(25 * MiB);
    for (int status : {404, 416, 500}) {
        SCOPED_TRACE(status);
        testsupport::FakeServices fake(
            Scenario(source, {"\"range_status\": " + std::to_string(status)}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        // 22 is curl's exit code for an HTTP error under --fail. The listener gets this code for
        // all three statuses, not the status itself.
        EXPECT_EQ(listener.code(), 22);
        // The chunks go back whole: the record shows one range of 25 MiB, not the three chunks it
        // was split into.
        EXPECT_EQ(Record().ranges, (std::vector<DownloadRange>{{0, 25 * MiB}}));
    }
}

TEST_F(DownloadFaultTest, ServerIgnoringRanges) {
    std::string source = Source(25 * MiB);
    {
        SCOPED_TRACE("whole file with its length: refused before writing");
        testsupport::FakeServices fake(Scenario(source, {"\"range\": \"ignore\""}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        // The announced 25 MiB exceed the --max-filesize of every chunk, 10 MiB or 5 MiB, so curl
        // quits with 63 and the target keeps the zeros it was created with.
        EXPECT_EQ(listener.code(), 63);
        EXPECT_EQ(Record().ranges, (std::vector<DownloadRange>{{0, 25 * MiB}}));
        EXPECT_EQ(testsupport::ReadFile(target_), std::string(25 * MiB, '\0'));
    }
    {
        SCOPED_TRACE("whole file without a length: only the chunk at 0 counts");
        // With no length announced, curl cannot refuse beforehand. Each reply starts at byte 0 of
        // the file, so its bytes are right for the chunk at 0 and wrong for those at 10 and 20
        // MiB. These two must stay missing and zero, and the task ends with 33, curl's number for
        // a range error.
        testsupport::FakeServices fake(Scenario(source, {"\"range\": \"ignore\", \"no_length\": true"}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        EXPECT_EQ(listener.code(), 33);
        EXPECT_EQ(Record().ranges, (std::vector<DownloadRange>{{10 * MiB, 25 * MiB}}));
        std::string got = testsupport::ReadFile(target_);
        ASSERT_EQ(got.size(), 25 * MiB);
        EXPECT_EQ(got.substr(0, 10 * MiB), testsupport::ReadFile(source).substr(0, 10 * MiB));
        EXPECT_EQ(got.substr(10 * MiB), std::string(15 * MiB, '\0'));
    }
    {
        SCOPED_TRACE("one chunk from 0: the whole file is right");
        // 5 MiB make a single chunk whose size limit equals the file's length, so the full reply
        // passes.
        std::string small = Source(5 * MiB);
        testsupport::FakeServices fake(Scenario(small, {"\"range\": \"ignore\""}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_TRUE(listener.ok());
        EXPECT_TRUE(SameFile(small, target_));
    }
}

TEST_F(DownloadFaultTest, EmptyRepliesAndUnknownSizeFail) {
    std::string source = Source(25 * MiB);
    {
        SCOPED_TRACE("206 with no bytes");
        testsupport::FakeServices fake(Scenario(source, {"\"empty\": true"}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        EXPECT_EQ(listener.code(), 33);
        // Six is two requests for each of the three chunks: a reply without bytes must not be
        // retried without end.
        EXPECT_LE(GetRanges(fake).size(), 6u);
    }
    {
        SCOPED_TRACE("size query without a length");
        // The block before left a target here, which would spoil the check that none is created.
        RemoveFile(target_);
        testsupport::FakeServices fake(R"([{"path": "/f", "replies": [{"file": ")" + source +
                                       R"(", "head_no_length": true}]}])");
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        EXPECT_EQ(listener.code(), 33);
        EXPECT_TRUE(listener.progress().empty());
        EXPECT_FALSE(FileExists(target_));
        // Without a size there is nothing to split, so the task ends before its first GET and
        // before the target is created.
        EXPECT_TRUE(GetRanges(fake).empty());
    }
}

TEST_F(DownloadFaultTest, CutTransferContinuesFromWhereItStopped) {
    {
        SCOPED_TRACE("cut while other chunks run");
        std::string source = Source(25 * MiB);
        // The first GET to arrive is cut. The 300 ms delay keeps the other two running at that
        // moment, so the task goes on and can retry. With nothing else running, as in the next
        // block, a cut ends the task.
        testsupport::FakeServices fake(
            Scenario(source, {"\"cut_after\": 4000000", "\"delay_ms\": 300"}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_TRUE(listener.ok()) << listener.code();
        EXPECT_TRUE(SameFile(source, target_));
        // The retry of the cut chunk asks for the rest of that chunk only.
        std::vector<std::string> ranges = GetRanges(fake);
        ASSERT_EQ(ranges.size(), 4u);
        // The three chunks are asked for before the retry, so the fourth GET is the retry;
        // substr(6) below skips "bytes=". Which chunk was cut depends on the order of arrival,
        // hence the search: if it was 10485760-20971519, the retry reads 14485760-20971519, with
        // the same end and a start 4000000 later.
        std::string retry = ranges[3];
        uint64_t retryFrom = ParseUnsignedDecimal(retry.substr(6));
        std::string retryEnd = retry.substr(retry.find('-'));
        int matches = 0;
        for (int i = 0; i < 3; ++i) {
            if (ranges[i] == "bytes=" + std::to_string(retryFrom - 4000000) + retryEnd) ++matches;
        }
        EXPECT_EQ(matches, 1) << retry;
    }
    {
        SCOPED_TRACE("cut of the only chunk, then resumed");
        std::string source = Source(5 * MiB);
        testsupport::FakeServices fake(Scenario(source, {"\"cut_after\": 4000000", ""}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        EXPECT_EQ(listener.code(), 18);
        // The 4000000 bytes that arrived are committed although the task failed with 18, curl's
        // code for a partial transfer. The resumed task starts from this record.
        EXPECT_EQ(Record().ranges, (std::vector<DownloadRange>{{4000000, 5 * MiB}}));

        ASSERT_TRUE(Manager()->CanResumeDownload(target_));
        RecordingListener resumed;
        int id = -1;
        ASSERT_TRUE(Manager()->BeginDownload(target_, &id, &resumed));
        ASSERT_TRUE(resumed.WaitFinished(60000));
        EXPECT_TRUE(resumed.ok());
        EXPECT_TRUE(SameFile(source, target_));
        // BeginDownload gets no url, so the resumed task takes it from the record. It asks for the
        // missing part only; 5 MiB end at byte 5242879.
        EXPECT_EQ(GetRanges(fake),
                  (std::vector<std::string>{"bytes=0-5242879", "bytes=4000000-5242879"}));
    }
}

TEST_F(DownloadFaultTest, ShortRepliesAndRedirects) {
    std::string source = Source(25 * MiB);
    {
        SCOPED_TRACE("at most 1 MiB a reply");
        // A 10 MiB chunk now needs at least ten requests. Short replies that bring bytes must keep
        // the task going, unlike the empty ones in the test above.
        testsupport::FakeServices fake(Scenario(source, {"\"max_reply\": 1048576"}));
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_TRUE(listener.ok()) << listener.code();
        EXPECT_TRUE(SameFile(source, target_));
    }
    {
        SCOPED_TRACE("302 to the mirror");
        std::string files = work_.file("files");
        ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
        // This moves the source away, so nothing after it may use the old path; the file to
        // compare with is now files/f.
        ASSERT_EQ(rename(source.c_str(), (files + "/f").c_str()), 0);
        testsupport::NginxMirror mirror(files);
        testsupport::FakeServices fake(R"([{"path": "/f", "replies": [{"redirect": ")" +
                                       mirror.Url("/f") + R"("}]}])");
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_TRUE(listener.ok()) << listener.code();
        EXPECT_TRUE(SameFile(files + "/f", target_));
        // The size query and the three ranges each follow the redirect, which makes four.
        EXPECT_EQ(mirror.Requests().size(), 4u);
    }
    {
        SCOPED_TRACE("redirect to a local file");
        std::string local = Source(1000);
        // HEAD answers plainly so that the size is known and the run gets as far as the GET. curl
        // is started with --proto-redir =http,https, so it refuses the file address with code 1,
        // even though that file exists and has the right length.
        testsupport::FakeServices fake(R"([{"method": "HEAD", "path": "/f", "replies": [{"file": ")" +
                                       local +
                                       R"("}]}, {"method": "GET", "path": "/f", "replies": )"
                                       R"([{"redirect": "file://)" +
                                       local + R"("}]}])");
        RecordingListener listener;
        ASSERT_TRUE(Fetch(fake.Url("/f"), &listener));
        EXPECT_FALSE(listener.ok());
        EXPECT_EQ(listener.code(), 1);
    }
}

}  // namespace
}  // namespace downloadtest
