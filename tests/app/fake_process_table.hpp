#pragma once
// A process table the test writes: which processes exist, which accept the
// request to quit, and after how many polls each one ends.

#include <map>
#include <set>
#include <vector>

#include "app/process_table.hpp"

namespace vestrel::test {

class FakeProcessTable final : public ProcessTable {
public:
    ProcessEntry selfEntry;
    std::vector<ProcessEntry> processes;
    std::set<pid_t> refusing;
    std::map<pid_t, int> endsAfterPolls;  // absent: never ends
    std::vector<pid_t> asked;
    std::map<pid_t, int> polls;

    ProcessEntry self() override { return selfEntry; }
    std::vector<ProcessEntry> list() override { return processes; }
    bool terminate(const ProcessEntry& entry) override {
        asked.push_back(entry.pid);
        return !refusing.count(entry.pid);
    }
    bool isTerminated(const ProcessEntry& entry) override {
        const int seen = ++polls[entry.pid];
        auto found = endsAfterPolls.find(entry.pid);
        return found != endsAfterPolls.end() && seen > found->second;
    }
};

}  // namespace vestrel::test
