#include "agents/agent_run_log.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "agents/program_resolution.hpp"
#include "base/log.hpp"
#include "platform/private_files.hpp"

namespace vestrel {

AgentRunLog::AgentRunLog() : AgentRunLog(defaultURL()) {}

AgentRunLog::AgentRunLog(std::filesystem::path url) : url_(std::move(url)), queue_("app.quintar.agent-log") {}

AgentRunLog::~AgentRunLog() {
    queue_.sync([] {});
    // The run of failed records never ended: say how many were lost.
    if (lostRecords_ > 0) {
        agentsLog().warn("{} run record{} could not be written to the run log", lostRecords_,
                         lostRecords_ == 1 ? "" : "s");
    }
}

std::filesystem::path AgentRunLog::defaultURL() {
    std::filesystem::path dataHome;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        dataHome = xdg;  // a relative value is invalid by the XDG rules and ignored
    } else {
        dataHome = std::filesystem::path(homeDirectory()) / ".local" / "share";
    }
    return dataHome / "Quintar Host" / "Agent Runs.jsonl";
}

void AgentRunLog::append(AgentRunRecord record) {
    queue_.async([this, record = std::move(record)] { write(record); });
}

std::vector<AgentRunRecord> AgentRunLog::recent(size_t limit) {
    std::vector<AgentRunRecord> result;
    queue_.sync([&] {
        // The last line about a run wins, in the place of its first line.
        std::vector<AgentRunRecord> runs;
        std::unordered_map<Uuid, size_t> place;
        for (auto& record : readAll(/*trimWhenLong=*/true)) {
            auto [it, inserted] = place.try_emplace(record.id, runs.size());
            if (inserted) {
                runs.push_back(std::move(record));
            } else {
                runs[it->second] = std::move(record);
            }
        }
        std::stable_sort(runs.begin(), runs.end(),
                         [](const AgentRunRecord& a, const AgentRunRecord& b) { return a.startedAt > b.startedAt; });
        if (runs.size() > limit) runs.resize(limit);
        result = std::move(runs);
    });
    return result;
}

void AgentRunLog::removeStaleTemporariesOnce() {
    if (sweptTemporaries_) return;
    sweptTemporaries_ = true;
    PrivateFiles::removeStaleTemporaries(url_);
}

void AgentRunLog::write(const AgentRunRecord& record) {
    VESTREL_ASSERT_ON(queue_);
    removeStaleTemporariesOnce();
    Result<std::string> line = encodeRunRecordLine(record);
    if (!line) {
        agentsLog().warn("A run record was not logged: {}", line.error().message);
        return;
    }
    line.value() += '\n';
    Result<void> written = PrivateFiles::ensureDirectory(url_.parent_path());
    if (written) written = PrivateFiles::appendLine(url_, *line);
    noteAppend(written);
    ++appended_;
    if (appended_ % kTrimEvery == 0) trim();
}

void AgentRunLog::noteAppend(const Result<void>& written) {
    VESTREL_ASSERT_ON(queue_);
    // A full disk fails every record until space comes back: said once when
    // the run starts and once, with the count, when it ends.
    if (!written) {
        if (lostRecords_++ == 0) {
            agentsLog().warn("Run records can't be written to the run log ({}); they are lost until it works again",
                             written.error().message);
        }
    } else if (lostRecords_ > 0) {
        agentsLog().info("The run log works again; {} run record{} could not be written", lostRecords_,
                         lostRecords_ == 1 ? "" : "s");
        lostRecords_ = 0;
    }
}

void AgentRunLog::trim() {
    VESTREL_ASSERT_ON(queue_);
    auto tail = PrivateFiles::readLastLines(url_, kKeptLines, kLongestTail);
    if (!tail || tail->wholeFile) return;  // nothing beyond the kept lines
    keepOnly(tail->text);
}

void AgentRunLog::keepOnly(std::string_view tail) {
    VESTREL_ASSERT_ON(queue_);
    std::string kept;
    kept.reserve(tail.size() + 1);
    for (const auto line : PrivateFiles::nonEmptyLines(tail)) {
        kept += line;
        kept += '\n';
    }
    if (auto written = PrivateFiles::write(url_, kept); !written) {
        agentsLog().warn("The run log was not trimmed: {}", written.error().message);
    }
}

std::vector<AgentRunRecord> AgentRunLog::readAll(bool trimWhenLong) {
    VESTREL_ASSERT_ON(queue_);
    std::vector<AgentRunRecord> records;
    removeStaleTemporariesOnce();
    // Only the end of the file is read, however long it has grown.
    auto tail = PrivateFiles::readLastLines(url_, kKeptLines, kLongestTail);
    if (!tail) return records;  // a missing file is normal: no runs yet
    // Short launches never reach the 200th append, so the start-up read trims too.
    if (trimWhenLong && !tail->wholeFile) keepOnly(tail->text);
    const auto lines = PrivateFiles::nonEmptyLines(tail->text);
    records.reserve(lines.size());
    for (const auto line : lines) {
        Result<AgentRunRecord> record = decodeRunRecordLine(line);
        if (record) records.push_back(std::move(record.value()));
    }
    return records;
}

}  // namespace vestrel
