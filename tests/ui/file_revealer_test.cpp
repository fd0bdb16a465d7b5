// "Show Log" through the desktop's file manager, against stand-ins on the
// private test bus: the call never waits, and the folder opens only when no
// file manager is on the bus, never beside one that is slow to answer.

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <optional>

#include "support/platform/bus_stand_in.hpp"
#include "support/qt_application.hpp"
#include "support/required_service.hpp"
#include "support/wait_for.hpp"
#include "ui/desktop_ports.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// Gives an empty string when the variable is unset, which the test takes as a reason to skip.
std::string privateBus() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address ? address : "";
}

// The file manager answers ShowItems and keeps the URIs it was asked for.
std::unique_ptr<test::BusStandIn> answeringFileManager(const std::string& address, std::vector<std::string>& asked) {
    return std::make_unique<test::BusStandIn>(
        address, "org.freedesktop.FileManager1", [&asked](sd_bus_message* call) {
            test::BusStandIn::Answer answer;
            char** uris = nullptr;
            // sd-bus allocates both the array and its strings and leaves them to the caller, so
            // each string is freed once copied and the array after the loop. A null entry ends the
            // list.
            if (sd_bus_message_read_strv(call, &uris) >= 0 && uris) {
                for (char** uri = uris; *uri; ++uri) {
                    asked.emplace_back(*uri);
                    std::free(*uri);
                }
                std::free(uris);
            }
            answer.reply = [](sd_bus_message* message) { sd_bus_reply_method_return(message, ""); };
            return answer;
        });
}

TEST(DesktopFileRevealer, OpensTheFolderOnlyWhenNoFileManagerIsOnTheBus) {
    test::qtApplication();
    const std::string bus = privateBus();
    if (bus.empty()) VESTREL_SKIP_WITHOUT_SERVICE("needs the private test bus");

    enum class FileManager { none, answering, silent };
    struct Case {
        const char* name;
        FileManager fileManager;
        RevealAnswer answer;
        int foldersOpened;
    };
    const Case cases[] = {
        {"no file manager", FileManager::none, RevealAnswer::noFileManager, 1},
        {"a file manager answers", FileManager::answering, RevealAnswer::shown, 0},
        {"a file manager never answers", FileManager::silent, RevealAnswer::noAnswer, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        std::unique_ptr<test::BusStandIn> standIn;
        if (c.fileManager == FileManager::answering) standIn = answeringFileManager(bus, asked);
        if (c.fileManager == FileManager::silent) standIn = test::silentFileManager(bus);
        if (standIn && !standIn->ready()) VESTREL_SKIP_WITHOUT_SERVICE("the file manager's name is taken");

        std::vector<std::string> opened;
        std::optional<RevealAnswer> answer;
        FileRevealerOptions options;
        options.busAddress = bus;
        // Bounds the silent case. It is well below the 10 seconds waited further down, so the
        // timeout is reported before the test gives up.
        options.timeout = 500ms;
        // Records the folder instead of opening it, which lets the test count the fallback.
        options.openFolder = [&](const std::string& folder) { opened.push_back(folder); };
        options.onAnswer = [&](RevealAnswer given) { answer = given; };
        auto revealer = makeDesktopFileRevealer(options);
        revealer->reveal("/home/owner/.local/share/Quintar Host/Agent Runs.jsonl");
        EXPECT_FALSE(answer) << "reveal returned before any answer";
        ASSERT_TRUE(test::waitFor(
            [&] {
                // No event loop runs in this test, so events are handled by hand until the answer
                // comes in.
                QCoreApplication::processEvents();
                return answer.has_value();
            },
            10s));
        EXPECT_EQ(*answer, c.answer);
        EXPECT_EQ(static_cast<int>(opened.size()), c.foldersOpened);
        if (!opened.empty()) {
            // The fallback opens the folder that holds the file, not the file itself.
            EXPECT_EQ(opened.front(), "/home/owner/.local/share/Quintar Host");
        }
        if (c.fileManager == FileManager::answering) {
            // The path is sent as a file URI: each space becomes %20 and the slashes stay as they
            // are.
            EXPECT_EQ(asked,
                      std::vector<std::string>{"file:///home/owner/.local/share/Quintar%20Host/Agent%20Runs.jsonl"});
        }
    }
}

}  // namespace
}  // namespace vestrel
