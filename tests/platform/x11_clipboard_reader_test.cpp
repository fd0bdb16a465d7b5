// The clipboard reader on an Xvfb of the test's own, with another program
// owning CLIPBOARD: text whole and incremental, past the limit, no owner, and
// an owner that never answers.

#include "platform/clipboard_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/private_xvfb.hpp"
#include "support/required_service.hpp"
#include "support/x_clipboard_owner.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using Answer = test::XClipboardOwner::Answer;
using Outcome = ClipboardText::Outcome;

constexpr std::size_t kLimit = 4 * 1024 * 1024;

class ClipboardReaderOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
        xvfb = std::make_unique<test::PrivateXvfb>();
        if (xvfb->name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
        // Owners that answer are given all the time a loaded machine needs;
        // the default waits are what the silent owner's case measures.
        reader = makeX11ClipboardReader(xvfb->name(), ClipboardWaits{60s, 120s});
    }

    std::unique_ptr<test::PrivateXvfb> xvfb;
    std::shared_ptr<ClipboardReader> reader;
};

std::string textOf(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(ClipboardReaderOnXvfb, ReadsAnOwnersTextWholeOrIncrementallyAndStopsPastTheLimit) {
    struct Case {
        const char* what;
        std::string text;
        Answer answer;
        Outcome outcome;
    };
    const Case cases[] = {
        {"small", "h\u00e9llo, \u4e16\u754c", Answer::whole, Outcome::text},
        {"large", textOf(3 * 1024 * 1024), Answer::whole, Outcome::text},
        {"exactly the limit", textOf(kLimit), Answer::whole, Outcome::text},
        {"past the limit", textOf(kLimit + 1), Answer::whole, Outcome::tooLarge},
        {"incremental", textOf(3 * 1024 * 1024 + 17), Answer::incremental, Outcome::text},
        {"incremental past the limit", textOf(12 * 1024 * 1024), Answer::incremental, Outcome::tooLarge},
    };
    for (const auto& c : cases) {
        test::XClipboardOwner owner(xvfb->name(), c.text, c.answer);
        ASSERT_TRUE(owner.ok()) << c.what;
        auto read = reader->read(kLimit);
        EXPECT_EQ(read.outcome, c.outcome) << c.what;
        if (c.outcome == Outcome::text) {
            EXPECT_TRUE(read.text == c.text) << c.what << ": " << read.text.size() << " bytes read";
        } else {
            EXPECT_TRUE(read.text.empty()) << c.what;
        }
    }
}

TEST_F(ClipboardReaderOnXvfb, NoOwnerIsNoTextAndASilentOwnerIsGivenUpOnWithinAboutASecond) {
    auto impatient = makeX11ClipboardReader(xvfb->name());
    EXPECT_EQ(impatient->read(kLimit).outcome, Outcome::none);

    {
        test::XClipboardOwner silent(xvfb->name(), "never sent", Answer::never);
        ASSERT_TRUE(silent.ok());
        const auto started = std::chrono::steady_clock::now();
        auto read = impatient->read(kLimit);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(read.outcome, Outcome::noAnswer);
        // The answer's second, not the whole transfer's five.
        EXPECT_GE(waited, 900ms);
        EXPECT_LT(waited, 4s);
        EXPECT_EQ(silent.requests(), 1);
    }

    // The next owner's answer is read as usual, on the same connection.
    test::XClipboardOwner owner(xvfb->name(), "after the silence", Answer::incremental, 4);
    ASSERT_TRUE(owner.ok());
    auto read = impatient->read(kLimit);
    EXPECT_EQ(read.outcome, Outcome::text);
    EXPECT_EQ(read.text, "after the silence");
}

}  // namespace
}  // namespace vestrel
