// The application's clipboard for viewer sessions: its own text from Qt,
// converted off the main thread and bounded; another program's text through
// the clipboard reader, one read at a time for every request.

#include "app/qt_pasteboard.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "support/inbox.hpp"
#include "support/qt_application.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// A reader whose answer the test releases; counts its reads.
class HeldClipboardReader final : public ClipboardReader {
public:
    std::atomic<int> reads{0};
    std::promise<void> release;
    // Declared after the promise it is made from. It keeps that promise's state, so it stays ready
    // even when a test puts a new promise in release.
    std::shared_future<void> released = release.get_future().share();
    ClipboardText answer{ClipboardText::Outcome::text, "from another program"};

    ClipboardText read(std::size_t) override {
        ++reads;
        // Blocks the calling thread until the test releases the answer, which holds a read open
        // for as long as the test needs.
        released.wait();
        return answer;
    }
};

bool pumpQtUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class QtPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApplication();
        if (!test::onXServer()) GTEST_SKIP() << "the clipboard needs an X server";
    }
    // Lets a read that is still waiting finish, even when a test stopped early at a failed
    // assertion.
    void TearDown() override { reader->release.set_value(); }

    // The completion holds a reference, so the inbox must outlive the read it is passed to.
    Pasteboard::ReadCompletion into(test::Inbox<PasteboardText>& answers) {
        return [&answers](PasteboardText text) { answers.push(std::move(text)); };
    }

    std::shared_ptr<HeldClipboardReader> reader = std::make_shared<HeldClipboardReader>();
    QtPasteboard pasteboard{reader};
};

TEST_F(QtPasteboardTest, ItsOwnTextComesFromQtAndIsBounded) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool tooLarge;
    };
    // The limit counts UTF-8 bytes and is inclusive: two characters of three bytes each fit in 6
    // but not in 5, and 100 ASCII bytes are one too many for 99. Text over the limit is reported
    // as too large with no text at all, not cut short.
    const Case cases[] = {
        {"h\u00e9llo \u4e16\u754c", 64, false},
        {"\u4e16\u754c", 6, false},  // six bytes of UTF-8 from two UTF-16 units
        {"\u4e16\u754c", 5, true},
        {std::string(100, 'x'), 99, true},
    };
    for (const auto& c : cases) {
        pasteboard.setText(c.text);
        ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
        test::Inbox<PasteboardText> answers;
        pasteboard.readText(c.limit, into(answers));
        auto answer = answers.wait(5s);
        ASSERT_TRUE(answer) << c.text;
        EXPECT_EQ(answer->tooLarge, c.tooLarge) << c.text;
        if (c.tooLarge) {
            EXPECT_FALSE(answer->text);
        } else {
            ASSERT_TRUE(answer->text);
            EXPECT_EQ(*answer->text, c.text);
        }
    }
    EXPECT_EQ(reader->reads, 0) << "no other program is asked for the application's own text";
}

TEST_F(QtPasteboardTest, AnotherProgramsTextIsReadOnceForRequestsThatComeMeanwhile) {
    // The reader is used only while the application doesn't own the clipboard, so ownership is
    // given up and seen to be gone before the first request.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(pumpQtUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
    test::Inbox<PasteboardText> answers;
    // The reader is still held, so all three requests arrive before any answer and have to share
    // one read.
    for (int i = 0; i < 3; ++i) pasteboard.readText(kMaxClipboardBytes, into(answers));
    ASSERT_TRUE(pumpQtUntil([&] { return reader->reads == 1; }));
    EXPECT_EQ(answers.size(), 0u) << "the main thread didn't wait for the answer";

    reader->release.set_value();
    // Setting the value of one promise twice throws, so TearDown needs a new one.
    reader->release = {};  // TearDown's release has a promise of its own
    for (int i = 0; i < 3; ++i) {
        auto answer = answers.wait(5s);
        ASSERT_TRUE(answer && answer->text);
        EXPECT_EQ(*answer->text, "from another program");
    }
    // Counted again after the third answer, since a second read could have started after the
    // earlier check.
    EXPECT_EQ(reader->reads, 1);
}

}  // namespace
}  // namespace vestrel
