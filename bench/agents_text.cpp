// The agent run log against plain file I/O of the same bytes:
//  - runlog: 10,000 appends (each its own open, end-of-file check, write and
//    close, with the trims every 200 appends) against one buffered write of
//    the same 10,000 lines;
//  - runlog_read: the newest 8 runs from a 2,000-line log against reading the
//    file's bytes whole.
// Each benchmark also reports its time per append or per read.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agents/agent_run_log.hpp"
#include "ratio.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vestrel;

// Builds one list of run records in memory and uses it for two comparisons, writing and reading.
// The write pair stores the whole list, once as ready-encoded bytes and once record by record
// through the log. The read pair shares a file holding the first part of the list. Records,
// encoded bytes, scratch folder and read file are function-local statics, made on first use and
// then reused, and main deletes the folder after the benchmarks have run.
constexpr int kAppends = 10000;
constexpr int kLogLines = 2000;

// The id depends on the run number alone, so a launch record and its end record share it. The
// number's low 16 bits go in the last two bytes: 300 gives 0x01, 0x2C. Numbers from 65,536 up
// would repeat ids; the 5,000 runs used here stay well below that.
AgentRunRecord makeRecord(int number, bool finished) {
    AgentRunRecord record;
    Uuid::Bytes bytes{};
    bytes[0] = 0x7A;
    bytes[14] = static_cast<uint8_t>(number >> 8);
    bytes[15] = static_cast<uint8_t>(number);
    record.id = Uuid(bytes);
    // Integer division gives two neighbouring runs the same start second: runs 6 and 7 both start
    // 3 seconds after the base.
    record.startedAt = WallClock::time_point{} + std::chrono::seconds(1748766600 + number / 2);
    record.device = "Test iPhone";
    record.deviceID = Uuid::parse("0F8E2C1A-5B6D-4E7F-8A9B-0C1D2E3F4A5B").value();
    record.platform = DevicePlatform::iPhone;
    record.command = "Claude Code";
    record.commandLine = "claude -p";
    record.folder = "~/Projects/app";
    record.instruction = "Summarise the failing tests in the parser module and propose a fix, run " + std::to_string(number);
    if (finished) {
        record.finishedAt = record.startedAt + std::chrono::seconds(42);
        record.outcome = AgentFinish::Reason::exited;
        record.status = 0;
    }
    return record;
}

// A launch record then an end record per run, as the agent host writes them.
const std::vector<AgentRunRecord>& records() {
    static const std::vector<AgentRunRecord> all = [] {
        std::vector<AgentRunRecord> made;
        // Index 6 gives run 3 unfinished and index 7 gives run 3 finished, so a run's two records
        // are adjacent.
        for (int i = 0; i < kAppends; ++i) made.push_back(makeRecord(i / 2, i % 2 == 1));
        return made;
    }();
    return all;
}

// Encoded once and kept, so the plain write's timing holds no encoding cost, while the log is
// handed records rather than text.
const std::string& sameBytes() {
    static const std::string bytes = [] {
        std::string all;
        for (const auto& record : records()) all += encodeRunRecordLine(record).value() + "\n";
        return all;
    }();
    return bytes;
}

fs::path scratchFolder() {
    static const fs::path folder = [] {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/vestrel-bench-runlog-XXXXXX";
        return fs::path(mkdtemp(pattern));
    }();
    return folder;
}

// The two flags together turn the count into seconds per item: 10,000 items in an iteration of 50
// ms report 5 µs.
void perItem(benchmark::State& state, const char* name, int items) {
    state.counters[name] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainBufferedWrite(benchmark::State& state) {
    const fs::path file = scratchFolder() / "plain.jsonl";
    const std::string& bytes = sameBytes();
    for (auto _ : state) {
        // The file is opened for appending, so without this each iteration would add to the last
        // one's output.
        fs::remove(file);
        std::FILE* out = std::fopen(file.c_str(), "ab");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    perItem(state, "s_per_append", kAppends);
}

void BM_RunLogAppend(benchmark::State& state) {
    const fs::path file = scratchFolder() / "Quintar Host" / "Agent Runs.jsonl";
    (void)sameBytes();
    for (auto _ : state) {
        // Deleting the old file and constructing the log are kept out of the measured time.
        state.PauseTiming();
        fs::remove(file);
        auto log = std::make_unique<AgentRunLog>(file);
        state.ResumeTiming();
        for (const auto& record : records()) log->append(record);
        // The empty synchronous task waits its turn on the log's queue, so work queued there by
        // the appends is finished before the clock stops.
        log->queue().sync([] {});
        state.PauseTiming();
        log.reset();
        state.ResumeTiming();
    }
    perItem(state, "s_per_append", kAppends);
}

fs::path readFixture() {
    static const fs::path file = [] {
        const fs::path path = scratchFolder() / "read" / "Agent Runs.jsonl";
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        // These are the first 1,000 runs, two lines each. The index stays in range only while
        // kLogLines is no larger than kAppends.
        for (int i = 0; i < kLogLines; ++i) out << encodeRunRecordLine(records()[static_cast<size_t>(i)]).value() << '\n';
        return path;
    }();
    return file;
}

void BM_PlainRead(benchmark::State& state) {
    const fs::path file = readFixture();
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        // str() makes a string of the contents, so the baseline pays for that copy as well as the
        // read.
        benchmark::DoNotOptimize(contents.str());
    }
    perItem(state, "s_per_read", 1);
}

void BM_RunLogRecent(benchmark::State& state) {
    // One log serves the whole loop, so its construction isn't measured.
    AgentRunLog log(readFixture());
    for (auto _ : state) {
        auto runs = log.recent(8);
        benchmark::DoNotOptimize(runs);
    }
    perItem(state, "s_per_read", 1);
}

BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunLogAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunLogRecent)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = vestrel::bench::runWithRatios(argc, argv,
                                                     {{"runlog", "BM_PlainBufferedWrite/real_time", "BM_RunLogAppend/real_time"},
                                                      {"runlog_read", "BM_PlainRead/real_time", "BM_RunLogRecent/real_time"}});
    // The error-code overload doesn't throw on a failed deletion, so cleanup leaves the
    // benchmarks' exit status unchanged.
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
    return status;
}
