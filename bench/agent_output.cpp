// A child printing 4 MiB, delivered to a watching viewer as numbered chunks,
// against the same 4 MiB read from `cat` through a plain pipe.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "agents/agent_host.hpp"
#include "agents/agent_replies.hpp"
#include "ratio.hpp"

using namespace vestrel;

namespace {

// Times two ways of getting the same sample file out of `/bin/cat` and pairs them as one ratio,
// baseline first. The file is made once, on first use, and both benchmarks read it. The baseline
// counts bytes from a shell pipe; the other runs a configured command through an agent host,
// adding up chunk text until the finish message arrives. An iteration whose count differs from the
// file's size is reported as an error.
constexpr std::size_t outputBytes = 4 * 1024 * 1024;

const std::string& sampleFile() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() / "vestrel-bench-agent-output.txt";
        std::ofstream out(p, std::ios::binary);
        std::string line = "The quick brown fox jumps over the lazy dog, 0123456789 \xE2\x82\xAC\n";
        // A line is 60 bytes, as the last character before the newline takes three. 69,905 whole
        // lines make 4,194,300 bytes and the final write is cut to 4, "The ", so the file ends
        // exactly at the target and not inside that character.
        for (std::size_t written = 0; written < outputBytes; written += line.size())
            out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), outputBytes - written)));
        return p.string();
    }();
    return path;
}

void BM_CatThroughPipe(benchmark::State& state) {
    std::string command = "/bin/cat '" + sampleFile() + "'";
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        // Starting the shell and `cat` is part of the timed work, as is waiting for them to exit
        // in pclose.
        FILE* pipe = ::popen(command.c_str(), "r");
        std::size_t total = 0, n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) total += n;
        ::pclose(pipe);
        if (total != outputBytes) state.SkipWithError("short read");
    }
}

void BM_AgentHostOutput(benchmark::State& state) {
    AgentHost::Options options;
    options.scheduler = std::make_shared<QueueScheduler>();
    auto host = AgentHost::create(options);
    host->onRecord = [](const AgentRunRecord&) {};
    AgentHost::Settings settings;
    settings.enabled = true;
    settings.commands = {AgentCommand{"cat", "Cat", "/bin/cat", {}, "/tmp"}};
    host->apply(settings);
    for (auto _ : state) {
        // A promise can be fulfilled only once, so each iteration needs its own.
        std::promise<std::size_t> done;
        auto received = std::make_shared<std::size_t>(0);
        AgentHost::Viewer viewer;
        viewer.session = Uuid::random();
        viewer.device.deviceID = Uuid::random();
        viewer.device.name = "Bench";
        viewer.keyID = "bench";
        viewer.send = [&done, received](const ControlMessage& message) {
            auto payload = agent_replies::payload(message);
            if (auto* chunk = std::get_if<AgentOutput>(&payload)) *received += chunk->text.size();
            // The total is taken when the finish arrives, so output has to be delivered before it
            // to count.
            if (std::holds_alternative<AgentFinish>(payload)) done.set_value(*received);
        };
        host->run(AgentRunRequest{Uuid::random(), "cat", sampleFile()}, viewer);
        if (done.get_future().get() != outputBytes) state.SkipWithError("short output");
    }
}

}  // namespace

// The fixed iteration count and real-time setting become part of the benchmark's name; main must
// spell out the same suffix, "/iterations:10/real_time", for the ratio to find it.
BENCHMARK(BM_CatThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_AgentHostOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(argc, argv, {{"agent-output", "BM_CatThroughPipe/iterations:10/real_time",
                                                        "BM_AgentHostOutput/iterations:10/real_time"}});
}
