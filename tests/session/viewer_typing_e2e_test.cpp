// A viewer's long text with many characters the keyboard has no key for,
// typed over a real channel onto an X display of the test's own, and read by
// a client that translates keys late, as a busy toolkit does: every character
// must come through, in order, although the spare keycodes run out.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "session/input/input_translator.hpp"
#include "support/wait_for.hpp"
#include "viewer_xvfb_fixture.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

#include "support/x_late_key_reader.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel::test {
namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// `different` characters a US keyboard has no key for (accents, ñ, Greek,
// Cyrillic, emoji) with ASCII between them, two of every three characters
// needing a spare key: as in written text, the same few come back for a
// while (a window of four that moves on by one every four) and "é" all along.
std::string textWithKeylessCharacters(std::size_t different, std::size_t length) {
    std::vector<char32_t> keyless = {U'é', U'ñ', U'ü', U'è', U'ö', U'à', U'ç',
                                     U'ø', U'å', U'ê', U'ß', U'ï', U'ô', U'û'};
    for (char32_t c = 0x3B1; c <= 0x3C9 && keyless.size() < different; ++c) keyless.push_back(c);  // Greek
    for (char32_t c = 0x430; c <= 0x44F && keyless.size() < different; ++c) keyless.push_back(c);  // Cyrillic
    for (char32_t c = 0x1F600; keyless.size() < different; ++c) keyless.push_back(c);              // emoji on
    keyless.resize(different);
    const std::string ascii = "The quick brown fox jumps over the lazy dog 0123456789. ";
    std::string text;
    std::size_t nextKeyless = 0, nextAscii = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (i % 3 == 2) {
            text += ascii[nextAscii++ % ascii.size()];
            continue;
        }
        const std::size_t j = nextKeyless++;
        appendUtf8(text, j % 8 == 0 ? keyless[0] : keyless[1 + (j / 4 + j % 4) % (different - 1)]);
    }
    return text;
}

class TypingOnXvfbE2E : public ViewerOnXvfbE2E {
protected:
    ViewerSession::Services typingServices() {
        auto services = testPictureServices();
        services.makeInjector = injectorOnXvfb();
        return services;
    }
};

TEST_F(TypingOnXvfbE2E, ALongTextWithMoreKeylessCharactersThanSpareKeysReachesALateReaderWholeAndInOrder) {
    XLateKeyReader reader(xvfb->name());
    ASSERT_TRUE(reader.ok());
    const std::size_t spare = reader.emptyKeycodesAtStart();
    ASSERT_GT(spare, 0u);
    const std::size_t different = spare + 24;
    const std::string text = textWithKeylessCharacters(different, std::max<std::size_t>(450, different * 8));
    const auto expected = input::keysymsForText(text);
    std::set<std::uint32_t> keyless;
    for (std::uint32_t keysym : expected) {
        if (keysym >= 0x80) keyless.insert(keysym);
    }
    ASSERT_EQ(keyless.size(), different) << "more different characters without a key than spare keycodes";

    auto watching = connect(typingServices());
    ASSERT_TRUE(watching.session);
    watching.viewer->sendInput(InputEvent::Text{text});
    ASSERT_TRUE(waitFor([&] { return reader.keysyms().size() >= expected.size(); }, 120s))
        << reader.keysyms().size() << " of " << expected.size() << " keys arrived";

    const auto typed = reader.keysyms();
    const auto delays = reader.delays();
    auto mismatch = std::mismatch(expected.begin(), expected.end(), typed.begin(), typed.end());
    const auto at = static_cast<std::size_t>(mismatch.first - expected.begin());
    EXPECT_TRUE(mismatch.first == expected.end())
        << "key " << at << " of " << expected.size() << " read as 0x" << std::hex
        << (mismatch.second != typed.end() ? *mismatch.second : 0) << ", typed as 0x"
        << (mismatch.first != expected.end() ? *mismatch.first : 0) << std::dec << ", on keycode "
        << (at < typed.size() ? reader.keycodes()[at] : 0) << ", read "
        << (at < delays.size() ? delays[at].count() : -1) << " ms after the server handled it (the slowest read: "
        << std::max_element(delays.begin(), delays.end())->count() << " ms)";
    EXPECT_EQ(typed.size(), expected.size());

    // Idle typing gives every spare keycode back.
    Display* display = openXDisplay(xvfb->name());
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(waitFor([&] { return XLateKeyReader::countEmptyKeycodes(display) == spare; }, 30s));
    closeXDisplay(display);
}

}  // namespace
}  // namespace vestrel::test
