// Output end to end with real children: characters split across reads, the
// 4 MiB limit, and the history kept for re-attachment.

#include "agent_host_fixture.hpp"
#include "agents/agent_output.hpp"

using namespace vestrel;
using namespace vestrel::testing;

TEST(AgentHostOutput, CharactersSplitAcrossReadsArriveWhole) {
    HostUnderTest t;
    t.host->apply(enabled({shellCommand("c", "printf 'a\\342'; sleep 0.2; printf '\\202\\254b'; printf '\\303' >&2")}));
    auto v = viewer(t.inbox, device("Dev"));
    auto id = t.run(v, "c");
    auto finish = t.inbox.waitFinish(id);
    ASSERT_TRUE(finish);
    std::string out, err;
    for (const auto& chunk : t.inbox.all<AgentOutput>()) (chunk.stream == AgentStream::out ? out : err) += chunk.text;
    EXPECT_EQ(out, "a\xE2\x82\xAC" "b");
    EXPECT_EQ(err, "\xEF\xBF\xBD");  // a stream ending inside a character
    auto chunks = t.inbox.all<AgentOutput>();
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].index, static_cast<int64_t>(i));
    EXPECT_EQ(finish->lastIndex, static_cast<int64_t>(chunks.size()) - 1);
}

TEST(AgentHostOutput, DeliversExactlyTheFirstFourMebibytes) {
    struct Case {
        std::string name, script;
        AgentFinish::Reason reason;
        std::string tail;  // how the delivered text ends
    };
    const std::vector<Case> cases = {
        {"exactly the limit", "head -c 4194304 /dev/zero | tr '\\0' a", AgentFinish::Reason::exited, "aaaa"},
        {"one byte over", "head -c 4194305 /dev/zero | tr '\\0' a", AgentFinish::Reason::tooMuchOutput, "aaaa"},
        // The euro sign straddles the cut: its first byte is the last one sent,
        // and the stream's end turns it into U+FFFD.
        {"a character at the cut", "head -c 4194303 /dev/zero | tr '\\0' a; printf '\\342\\202\\254'; sleep 30",
         AgentFinish::Reason::tooMuchOutput, "aaa\xEF\xBF\xBD"},
    };
    HostUnderTest t;
    std::vector<AgentCommand> commands;
    for (std::size_t i = 0; i < cases.size(); ++i) commands.push_back(shellCommand(std::to_string(i), cases[i].script));
    t.host->apply(enabled(commands));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto v = viewer(t.inbox, device("Dev"));
        auto id = t.run(v, std::to_string(i));
        auto finish = t.inbox.waitFinish(id, std::nullopt, 30s);
        ASSERT_TRUE(finish) << cases[i].name;
        EXPECT_EQ(finish->reason, cases[i].reason) << cases[i].name;
        auto text = t.inbox.text(id, v.session);
        EXPECT_EQ(text.size(), cases[i].tail.size() == 4 ? 4'194'304u : 4'194'303u + 3u) << cases[i].name;
        EXPECT_TRUE(text.ends_with(cases[i].tail)) << cases[i].name;
        if (cases[i].reason == AgentFinish::Reason::tooMuchOutput)
            EXPECT_EQ(finish->message, "Stopped after printing 4 MB. Only the first part was sent.");
        else
            EXPECT_EQ(finish->status, 0);
    }
}

TEST(AgentHostOutput, ReattachAfterMuchOutputStartsAboveZero) {
    HostUnderTest t;
    t.host->apply(enabled({shellCommand("c", "head -c 2000000 /dev/zero | tr '\\0' a")}));
    auto phone = device("Phone");
    auto v = viewer(t.inbox, phone);
    auto id = t.run(v, "c");
    ASSERT_TRUE(t.inbox.waitFinish(id));
    auto later = viewer(t.inbox, phone);
    t.host->attach(AgentAttach{id, std::nullopt}, later);
    t.settle();
    auto replay = t.inbox.all<AgentOutput>(later.session);
    ASSERT_FALSE(replay.empty());
    EXPECT_GT(replay.front().index, 0);
    int64_t bytes = 0;
    for (const auto& c : replay) bytes += static_cast<int64_t>(c.text.size());
    EXPECT_LE(bytes, agentHistoryBytes);
    EXPECT_EQ(replay.back().index, t.inbox.all<AgentOutput>(v.session).back().index);
}
