/*
 * Runs the run log against real files in a temporary folder: appending, reading back newest first,
 * trimming, and coping with damaged lines and failed writes. A test usually prepares the file
 * through the fixture, then opens a log on it and compares the bytes or lines left on disk.
 * Appends finish on the log's queue, so a test syncs with that queue, calls recent() or destroys
 * the log before it looks at the file.
 */
#include "agents/agent_run_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log_capture.hpp"
#include "base/log.hpp"
#include "platform/private_files.hpp"
#include "support/file_size_limit.hpp"

namespace vestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The number goes into the last two bytes of the id, high byte first: 5199 gives 0x14 and 0x4F.
// Two calls with the same number therefore describe the same run, and with an outcome the second
// is its end record.
AgentRunRecord record(int number, std::optional<AgentFinish::Reason> outcome = std::nullopt) {
    AgentRunRecord r;
    Uuid::Bytes bytes{};
    bytes[14] = static_cast<uint8_t>(number >> 8);
    bytes[15] = static_cast<uint8_t>(number);
    r.id = Uuid(bytes);
    // Whole seconds matter here: the line format drops fractions, so a finer time would not
    // compare equal after being read back.
    r.startedAt = WallClock::time_point{} + hours(24 * 20000) + seconds(number);
    r.device = "Dev";
    r.deviceID = Uuid::parse("0F8E2C1A-5B6D-4E7F-8A9B-0C1D2E3F4A5B").value();
    r.command = "Echo";
    r.instruction = "run " + std::to_string(number);
    r.outcome = outcome;
    if (outcome) r.finishedAt = r.startedAt + seconds(1);
    return r;
}

std::string line(const AgentRunRecord& r) { return encodeRunRecordLine(r).value() + "\n"; }

// Unwraps two layers, so it is meant for a file the test knows to be there and readable.
std::string readFile(const fs::path& path) { return PrivateFiles::read(path).value().value(); }

// Copies each line into a string of its own, so the result doesn't depend on `contents`, which
// ends with the call. Blank lines aren't counted.
std::vector<std::string> lines(const fs::path& path) {
    const std::string contents = readFile(path);
    std::vector<std::string> out;
    for (auto l : PrivateFiles::nonEmptyLines(contents)) out.emplace_back(l);
    return out;
}

// Gives each test its own folder and a log path two levels below it. Those levels aren't created
// in SetUp, so a test can see whether the log makes them itself; writeFixture() makes them for
// tests that start from an existing file.
class AgentRunLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/vestrel-runlog-XXXXXX";
        root_ = mkdtemp(pattern);
        url_ = root_ / "data" / "Quintar Host" / "Agent Runs.jsonl";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Replaces whatever the file held. The temporary stream closes at the end of its statement, so
    // the bytes are in the file before a log opens it.
    void writeFixture(const std::string& contents) {
        fs::create_directories(url_.parent_path());
        std::ofstream(url_, std::ios::binary) << contents;
    }
    // Writes finished runs numbered `from` to `from + count - 1`, oldest first, one line per run.
    void writeLines(int from, int count) {
        std::string contents;
        for (int i = from; i < from + count; ++i) contents += line(record(i, AgentFinish::Reason::exited));
        writeFixture(contents);
    }

    fs::path root_;
    fs::path url_;
};

TEST_F(AgentRunLogTest, DefaultLocationFollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned. The variable belongs
    // to the whole process, so it is put back for the tests that follow.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    EXPECT_EQ(AgentRunLog::defaultURL(), root_ / "Quintar Host" / "Agent Runs.jsonl");
    unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(AgentRunLog::defaultURL(), fs::path(home) / ".local/share/Quintar Host/Agent Runs.jsonl");
    if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
    EXPECT_FALSE(fs::exists(root_ / "Quintar Host"));  // computing the location touches nothing
}

TEST_F(AgentRunLogTest, FirstAppendCreatesAPrivateFolderAndFile) {
    AgentRunLog log(url_);
    EXPECT_TRUE(log.recent(8).empty());
    EXPECT_FALSE(fs::exists(url_));
    log.append(record(1));
    log.append(record(1, AgentFinish::Reason::exited));
    // Replacement happens in reading: the file keeps both lines, and appended() counts both, but
    // recent() gives one entry per run.
    const auto runs = log.recent(8);
    ASSERT_EQ(runs.size(), 1u);  // the end record replaced the launch record
    EXPECT_EQ(runs[0], record(1, AgentFinish::Reason::exited));
    EXPECT_EQ(readFile(url_), line(record(1)) + line(record(1, AgentFinish::Reason::exited)));
    EXPECT_EQ(log.appended(), 2u);

    struct stat info {};
    ASSERT_EQ(stat(url_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(url_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AgentRunLogTest, TemporariesAnInterruptedTrimLeftAreRemovedAtTheFirstAccess) {
    writeLines(1, 2);
    // The leftover is recognised by its name: a dot, the log's file name, then ".tmp-" and a
    // suffix. Its record must not show up in the log either.
    const fs::path stale = url_.parent_path() / ".Agent Runs.jsonl.tmp-0a1b2c3d4e5f";
    std::ofstream(stale) << line(record(1));
    AgentRunLog log(url_);
    EXPECT_EQ(log.recent(8).size(), 2u);
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(AgentRunLogTest, RecentSkipsWhatDoesNotReadAndKeepsTheLastLinePerRun) {
    // Three edited lines with different fates: an unknown platform makes the line unreadable, an
    // unknown outcome is read as failed, and a null message counts as no message. The replaced
    // length of 8 includes both quotes.
    std::string unknownPlatform = line(record(6));
    unknownPlatform.replace(unknownPlatform.find("\"iPhone\""), 8, "\"android\"");
    std::string unknownOutcome = line(record(7, AgentFinish::Reason::exited));
    unknownOutcome.replace(unknownOutcome.find("\"exited\""), 8, "\"vanished\"");
    std::string nullMessage = line(record(8));
    nullMessage.insert(nullMessage.find("\"platform\""), "\"message\":null,");
    const std::string cut = line(record(9)).substr(0, 40) + "\n";
    writeFixture(line(record(1)) + line(record(2, AgentFinish::Reason::refused)) + "\n\n" + "not json at all\n" +
                 line(record(1, AgentFinish::Reason::exited)) + cut + unknownPlatform + unknownOutcome + nullMessage);

    AgentRunLog log(url_);
    // Run 1's end line comes after run 2's line, yet run 2 is listed first: an end record updates
    // its run without moving it up. Runs 6 and 9 are dropped along with the text that isn't JSON.
    const auto runs = log.recent(8);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].instruction, "run 8");
    EXPECT_EQ(runs[0].message, std::nullopt);
    EXPECT_EQ(runs[1].instruction, "run 7");
    EXPECT_EQ(runs[1].outcome, AgentFinish::Reason::failed);
    EXPECT_EQ(runs[2], record(2, AgentFinish::Reason::refused));
    EXPECT_EQ(runs[3], record(1, AgentFinish::Reason::exited));
    EXPECT_EQ(log.recent(3).size(), 3u);
    EXPECT_TRUE(log.recent(0).empty());
}

TEST_F(AgentRunLogTest, AppendAfterACrashCutLineKeepsTheNewRecord) {
    const std::string cut = line(record(1)).substr(0, 50);  // no line feed: the write was interrupted
    writeFixture(line(record(0, AgentFinish::Reason::exited)) + cut);
    AgentRunLog log(url_);
    // The append has to start on a fresh line. Joined to the fragment, the new record would be
    // unreadable too. The fragment itself stays, which makes three lines but two runs.
    log.append(record(2, AgentFinish::Reason::refused));
    const auto runs = log.recent(8);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], record(2, AgentFinish::Reason::refused));
    EXPECT_EQ(runs[1], record(0, AgentFinish::Reason::exited));
    EXPECT_EQ(lines(url_).size(), 3u);
    EXPECT_EQ(lines(url_)[1], cut);
}

TEST_F(AgentRunLogTest, TrimsAtEveryTwoHundredthAppendToTheNewestLines) {
    // The file is over 2,000 lines from the start, but the trim counts appends made through this
    // log, not lines. After 199 appends there are 2,299 lines; the 200th makes 2,300, and the
    // oldest 300 go, so run 300 becomes the first.
    writeLines(0, 2100);
    {
        AgentRunLog log(url_);
        for (int i = 0; i < 199; ++i) log.append(record(5000 + i));
        // Waits for the appends queued so far, so the count below is not taken halfway.
        log.queue().sync([] {});
        EXPECT_EQ(lines(url_).size(), 2299u);  // grows until the 200th append of this launch
        log.append(record(5199));
    }
    const auto kept = lines(url_);
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(kept.front() + "\n", line(record(300, AgentFinish::Reason::exited)));
    EXPECT_EQ(kept.back() + "\n", line(record(5199)));
}

TEST_F(AgentRunLogTest, TrimLeavesAShortFileAlone) {
    writeLines(0, 1500);
    const std::string before = readFile(url_);
    AgentRunLog log(url_);
    // The 200th append is when a trim is due, but 1,700 lines are within the 2,000 kept. Comparing
    // the old contents as a prefix shows that the earlier bytes are unchanged.
    for (int i = 0; i < 200; ++i) log.append(record(5000 + i));
    log.queue().sync([] {});
    const std::string after = readFile(url_);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(lines(url_).size(), 1700u);
}

TEST_F(AgentRunLogTest, StartUpReadTrimsALongFile) {
    writeLines(0, 2100);
    AgentRunLog log(url_);
    // Reading alone trims here, with no append: 2,100 lines become 2,000. The mode is checked
    // because the fixture wrote the file with ordinary permissions, and the trimmed file must be
    // private.
    const auto runs = log.recent(8);
    ASSERT_EQ(runs.size(), 8u);
    EXPECT_EQ(runs[0].instruction, "run 2099");
    EXPECT_EQ(lines(url_).size(), 2000u);
    struct stat info {};
    ASSERT_EQ(stat(url_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AgentRunLogTest, ALogPastAnyWholeFileReadIsStillReadAndTrimmedFromItsEnd) {
    // 2,500 records with instructions near their 8 KiB bound: about 18 MiB.
    std::string contents;
    // Long instructions make the file large while the line count stays modest. Trimming 2,500
    // records to 2,000 leaves runs 500 to 2499.
    for (int i = 0; i < 2500; ++i) {
        auto r = record(i, AgentFinish::Reason::exited);
        r.instruction = "run " + std::to_string(i) + " " + std::string(7000, 'x');
        contents += line(r);
    }
    ASSERT_GT(contents.size(), std::size_t{17} << 20);
    writeFixture(contents);
    {
        AgentRunLog log(url_);
        const auto runs = log.recent(3);
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].instruction.substr(0, 9), "run 2499 ");
    }
    const auto kept = lines(url_);
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_NE(kept.front().find("\"run 500 "), std::string::npos);
}

TEST_F(AgentRunLogTest, TheEndOfAFileIsItsLastNonEmptyLinesWithinTheByteBound) {
    struct Case {
        std::string contents;
        std::size_t count;
        std::size_t maxBytes;
        std::string tail;
        // True when nothing was left out, which includes a count that exactly equals the number of
        // lines.
        bool wholeFile;
    };
    // In the byte-bound cases "bb\ncc\n" is exactly 6 bytes, yet a bound of 6 gives just "cc\n":
    // the line feed before "bb" lies outside the window, so nothing shows that "bb" is a whole
    // line. With 7 bytes that line feed is seen and "bb" is included.
    const std::vector<Case> cases = {
        {"a\nb\nc\n", 2, 100, "b\nc\n", false},
        {"a\nb\nc\n", 3, 100, "a\nb\nc\n", true},
        {"a\n\n\nb\n\nc", 2, 100, "b\n\nc", false},  // blank lines don't count; a cut-off last line does
        {"", 5, 100, "", true},
        {"aaaa\nbb\ncc\n", 10, 6, "cc\n", false},   // the byte bound starts at a whole line
        {"aaaa\nbb\ncc\n", 10, 7, "bb\ncc\n", false},
        {"aaaa\nbb\ncc\n", 10, 100, "aaaa\nbb\ncc\n", true},
    };
    for (const auto& c : cases) {
        writeFixture(c.contents);
        auto tail = PrivateFiles::readLastLines(url_, c.count, c.maxBytes);
        ASSERT_TRUE(tail.ok());
        EXPECT_EQ(tail->text, c.tail) << c.contents;
        EXPECT_EQ(tail->wholeFile, c.wholeFile) << c.contents;
    }
}

TEST_F(AgentRunLogTest, NeverWritesThroughASymbolicLink) {
    // The link sits where the log file belongs and leads to an empty file. The sync lets the
    // append run its course before the target is checked.
    fs::create_directories(url_.parent_path());
    const fs::path target = root_ / "elsewhere";
    std::ofstream(target) << "";
    fs::create_symlink(target, url_);
    AgentRunLog log(url_);
    log.append(record(1));
    log.queue().sync([] {});
    EXPECT_EQ(readFile(target), "");
}

// A full disk: records that can't be written leave the file as it was, and
// the run of them is logged once when it starts and once, with its count,
// when the log works again or goes away; every line of the file parses.
TEST_F(AgentRunLogTest, RecordsThatCantBeWrittenLeaveTheFileWholeAndAreCountedOnce) {
    writeLines(1, 2);
    const std::string before = readFile(url_);
    // Declared outside the log's scope, so it also catches what the log says while it is being
    // destroyed.
    test::LogCapture said(agentsLog());
    const auto written = [](AgentRunLog& runLog) { runLog.queue().sync([] {}); };
    {
        AgentRunLog runLog(url_);
        {
            // Ten spare bytes are less than one record line, so no record fits. The unchanged file
            // afterwards shows that no part of a line is left behind. The limit ends with this
            // scope.
            test::FileSizeLimit full(before.size() + 10);
            for (int i = 3; i <= 5; ++i) runLog.append(record(i));
            written(runLog);
        }
        EXPECT_EQ(readFile(url_), before);
        EXPECT_EQ(said.count("Run records can't be written to the run log"), 1);

        // The first append that succeeds reports the three lost records, 3 to 5. They are not
        // written later: the file holds the two original lines and run 6.
        runLog.append(record(6));
        written(runLog);
        EXPECT_EQ(said.count("The run log works again; 3 run records could not be written"), 1);
        const auto kept = lines(url_);
        ASSERT_EQ(kept.size(), 3u);
        for (const auto& each : kept) EXPECT_TRUE(decodeRunRecordLine(each)) << each;

        // A second run of failures, still going when the log goes away.
        const auto size = fs::file_size(url_);
        // Destroyed before `runLog`, so the limit is already lifted when the log goes away. Run 7
        // is still just counted, not written: the file stays at three lines.
        test::FileSizeLimit full(size + 10);
        runLog.append(record(7));
        written(runLog);
    }
    // One message per run of failures, not per record, and the count starts again at one for the
    // second run.
    EXPECT_EQ(said.count("Run records can't be written to the run log"), 2);
    EXPECT_EQ(said.count("1 run record could not be written to the run log"), 1);
    EXPECT_EQ(lines(url_).size(), 3u);
}

}  // namespace
}  // namespace vestrel
