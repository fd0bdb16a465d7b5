/*
 * Pins down how pending output is merged and flushed, and how stored chunks are numbered and
 * trimmed. The batch starts no timer itself: enqueue() tells the caller what to do next, and
 * take() empties it and lets it ask for a flush again.
 */
#include "agents/agent_output.hpp"

#include <gtest/gtest.h>

using namespace vestrel;
using Next = OutputBatch::Next;

TEST(OutputBatch, MergesOnlyWithTheLastEntryAndFlushesBigBatchesAtOnce) {
    OutputBatch batch;
    EXPECT_EQ(batch.enqueue(AgentStream::out, ""), Next::nothing);  // empty text is ignored
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.enqueue(AgentStream::out, "a"), Next::scheduleFlush);
    EXPECT_EQ(batch.enqueue(AgentStream::out, "b"), Next::nothing);  // delayed flush already arranged
    EXPECT_EQ(batch.enqueue(AgentStream::err, "c"), Next::nothing);
    EXPECT_EQ(batch.enqueue(AgentStream::out, "d"), Next::nothing);
    auto entries = batch.take();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (OutputBatch::Entry{AgentStream::out, "ab"}));
    EXPECT_EQ(entries[1], (OutputBatch::Entry{AgentStream::err, "c"}));
    EXPECT_EQ(entries[2], (OutputBatch::Entry{AgentStream::out, "d"}));
    EXPECT_TRUE(batch.take().empty());

    // One byte under the limit still asks for the delayed flush; the next byte makes 32,768 and
    // asks for an immediate one, though a delayed flush is already arranged.
    EXPECT_EQ(batch.enqueue(AgentStream::out, std::string(32'767, 'x')), Next::scheduleFlush);
    EXPECT_EQ(batch.enqueue(AgentStream::out, "y"), Next::flushNow);  // 32,768 pending
    EXPECT_EQ(batch.take().size(), 1u);
    EXPECT_EQ(batch.enqueue(AgentStream::out, "z"), Next::scheduleFlush);  // a flush clears the mark
}

TEST(OutputHistory, NumbersAcrossStreamsAndKeepsAboutOneMebibyte) {
    const Uuid run = Uuid::random();
    OutputHistory history;
    EXPECT_FALSE(history.lastIndex().has_value());
    EXPECT_EQ(history.append(run, AgentStream::out, "a").index, 0);
    EXPECT_EQ(history.append(run, AgentStream::err, "b").index, 1);
    EXPECT_EQ(history.lastIndex(), 1);
    // The index passed to after() is excluded, so after(0) gives chunk 1 alone.
    EXPECT_EQ(history.after(0).size(), 1u);
    EXPECT_EQ(history.after(std::nullopt).size(), 2u);

    // Indexes 2 to 21 join 0 and 1; after the trim, 12 to 21 remain.
    for (int i = 0; i < 20; ++i) history.append(run, AgentStream::out, std::string(100'000, 'x'));
    history.trim();
    EXPECT_LE(history.keptBytes(), agentHistoryBytes);
    auto kept = history.after(std::nullopt);
    EXPECT_GT(kept.front().index, 0);             // the oldest went first
    EXPECT_EQ(kept.back().index, 21);             // the newest stayed
    EXPECT_EQ(kept.size(), 10u);                  // 10 × 100,000 fits, 11 wouldn't

    // The newest chunk survives a trim even when it exceeds the bound by itself.
    history.append(run, AgentStream::out, std::string(1'572'864, 'y'));  // 1.5 MiB alone
    history.trim();
    kept = history.after(std::nullopt);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].index, 22);
}
