// The count of what a connection has read and not yet carried out: tickets
// that release their frame's bytes once the last copy is dropped, and the
// wake that comes once, when a reader waiting for room may read again.

#include "connection/inbound_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vestrel {
namespace {

constexpr std::size_t half = InboundBudget::limit / 2;

TEST(InboundBudget, TicketsHoldTheirBytesUntilTheLastCopyIsDropped) {
    auto budget = InboundBudget::make();
    {
        auto ticket = budget->charge(100);
        EXPECT_EQ(ticket.bytes(), 100u);
        auto copy = ticket;
        EXPECT_EQ(budget->charged(), 100);
        ticket = {};
        EXPECT_EQ(budget->charged(), 100) << "a copy still holds the frame";
    }
    EXPECT_EQ(budget->charged(), 0);
    InboundTicket empty;
    EXPECT_EQ(empty.bytes(), 0u);
}

TEST(InboundBudget, AReaderWaitsOnlyOverTheLimitAndIsWokenOnceWhenItIsBackAtIt) {
    struct Case {
        const char* name;
        std::vector<std::size_t> charges;  // held tickets, in order
        bool waits;                        // what waitForRoom answers after the charges
        std::vector<std::size_t> released; // indexes of tickets dropped, in order
        std::vector<int> wakesAfterEach;   // wakes counted after each release
    };
    const Case cases[] = {
        {"at the limit there is room", {half, half}, false, {0}, {0}},
        {"one byte over waits, and the first release wakes", {half, half, 1}, true, {2, 0}, {1, 1}},
        {"a release that leaves it over doesn't wake", {half, half, half, half}, true, {0, 1, 2}, {0, 1, 1}},
        {"a single frame above the limit", {3 * half}, true, {0}, {1}},
        {"nothing waits, so nothing wakes", {half}, false, {0}, {0}},
    };
    for (const auto& c : cases) {
        auto budget = InboundBudget::make();
        int wakes = 0;
        budget->setWake([&] { ++wakes; });
        std::vector<InboundTicket> tickets;
        for (auto bytes : c.charges) tickets.push_back(budget->charge(bytes));
        EXPECT_EQ(budget->waitForRoom(), c.waits) << c.name;
        EXPECT_EQ(budget->overLimit(), c.waits) << c.name;
        for (std::size_t i = 0; i < c.released.size(); ++i) {
            tickets[c.released[i]] = {};
            EXPECT_EQ(wakes, c.wakesAfterEach[i]) << c.name << ", release " << i;
        }
    }
}

TEST(InboundBudget, RoomMadeBeforeTheReaderStopsMeansReadOnWithoutAWake) {
    auto budget = InboundBudget::make();
    int wakes = 0;
    budget->setWake([&] { ++wakes; });
    auto big = budget->charge(InboundBudget::limit + 1);
    EXPECT_TRUE(budget->overLimit());
    big = {};  // released while the reader was still deciding
    EXPECT_FALSE(budget->waitForRoom());
    EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace vestrel
