/*
 * Folds viewer input events into a DemoState, the plain value the painter draws from.
 * applyDemoInput picks a branch by the kind of event; key presses go on to applyKey, which finds
 * their text through demoKeyName. The typed text is UTF-8, so the helpers that shorten it step
 * over whole code points. Nothing here locks: DemoSource holds its own lock around both
 * applyDemoInput and pruneRipples.
 */
#include "session/demo_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vestrel {

namespace {

constexpr std::array<std::pair<uint16_t, std::string_view>, 43> keyNames{{
    {0, "a"},  {11, "b"}, {8, "c"},  {2, "d"},  {14, "e"}, {3, "f"},  {5, "g"},  {4, "h"},  {34, "i"},
    {38, "j"}, {40, "k"}, {37, "l"}, {46, "m"}, {45, "n"}, {31, "o"}, {35, "p"}, {12, "q"}, {15, "r"},
    {1, "s"},  {17, "t"}, {32, "u"}, {9, "v"},  {13, "w"}, {7, "x"},  {16, "y"}, {6, "z"},  {49, " "},
    {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"},
    {25, "9"}, {47, "."}, {43, ","}, {27, "-"}, {44, "/"}, {41, ";"}, {39, "'"},
}};

// Scroll totals beyond this can't be shown anyway; keeps row numbers exact.
constexpr double scrollLimit = 1e12;

// A clamp doesn't catch NaN, so the callers turn away non-finite input first.
double clampFraction(double value) { return std::clamp(value, 0.0, 1.0); }

// In UTF-8 every byte of a character after its first has the form 10xxxxxx, so counting the other
// bytes counts code points.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

size_t codePointCount(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// Keeps the last `limit` code points, never cutting one in half.
void keepLast(std::string& text, size_t limit) {
    size_t excess = codePointCount(text);
    if (excess <= limit) return;
    // With 42 code points and a limit of 40, excess becomes 2; if the first takes three bytes and
    // the second one, cut ends at 4.
    excess -= limit;
    size_t cut = 0;
    while (excess > 0 && cut < text.size()) {
        ++cut;
        while (cut < text.size() && isContinuationByte(text[cut])) ++cut;
        --excess;
    }
    text.erase(0, cut);
}

void removeLastCharacter(std::string& text) {
    // On empty text, size() - 1 would wrap round to a huge index.
    if (text.empty()) return;
    size_t end = text.size() - 1;
    while (end > 0 && isContinuationByte(text[end])) --end;
    text.erase(end);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

void applyKey(DemoState& state, const InputEvent::Key& key) {
    if (!key.down) return;
    if (key.code == 36) {
        state.typed.clear();
        state.lastAction = "Return";
        return;
    }
    if (key.code == 51) {
        removeLastCharacter(state.typed);
        return;
    }
    const auto name = demoKeyName(key.code);
    // Tested before plain typing, so a shortcut adds nothing to the typed text: code 8 with the
    // command flag shows ⌘C as the last action.
    if (name && (key.flags & demoCommandFlag) != 0) {
        state.lastAction = "\u2318" + upper(*name);
        return;
    }
    if (name) {
        state.typed += (key.flags & demoShiftFlag) != 0 ? upper(*name) : std::string(*name);
        return;
    }
    if (!modifierKeyCodes.contains(key.code)) state.lastAction = "Key " + std::to_string(key.code);
}

}  // namespace

std::optional<std::string_view> demoKeyName(uint16_t code) {
    for (const auto& [keyCode, name] : keyNames) {
        if (keyCode == code) return name;
    }
    return std::nullopt;
}

void applyDemoInput(DemoState& state, const InputEvent& event, double now, double pointWidth, double pointHeight) {
    event.visit(Overloaded{
        [&](const InputEvent::PointerAbsolute& move) {
            if (!std::isfinite(move.x) || !std::isfinite(move.y)) return;
            state.pointer = {clampFraction(move.x), clampFraction(move.y)};
        },
        [&](const InputEvent::PointerRelative& move) {
            if (!std::isfinite(move.dx) || !std::isfinite(move.dy)) return;
            // The floor of 1 keeps the division sound for a zero or negative size. On a display
            // 1440 points wide, a dx of 144 moves the pointer by 0.1.
            const double width = std::isfinite(pointWidth) ? std::max(1.0, pointWidth) : 1.0;
            const double height = std::isfinite(pointHeight) ? std::max(1.0, pointHeight) : 1.0;
            state.pointer.x = clampFraction(state.pointer.x + move.dx / width);
            state.pointer.y = clampFraction(state.pointer.y + move.dy / height);
        },
        [&](const InputEvent::Button& button) {
            if (!button.down) {
                state.buttonsDown.erase(button.button);
                return;
            }
            state.buttonsDown.insert(button.button);
            // The ripple keeps the pointer's position at the press, so later moves don't drag it
            // along. Its time must come from the same clock that pruneRipples is given.
            state.ripples.push_back({state.pointer, now});
            // A source that never renders never prunes: keep the list bounded.
            if (state.ripples.size() > 64) state.ripples.erase(state.ripples.begin());
            if (button.button == MouseButton::right) {
                state.lastAction = "Right click";
            } else {
                state.lastAction = button.clickCount < 2 ? "Click" : "Double click";
            }
        },
        [&](const InputEvent::Scroll& scroll) {
            if (!std::isfinite(scroll.dy)) return;
            state.scroll = std::clamp(state.scroll + scroll.dy, -scrollLimit, scrollLimit);
            state.lastAction = "Scrolling";
        },
        [&](const InputEvent::Key& key) { applyKey(state, key); },
        [&](const InputEvent::Text& text) { state.typed += text.text; },
        [&](const InputEvent::Action& action) { state.lastAction = std::string(title(action.action)); },
    });
    // A return inside a branch leaves only that lambda, so this runs after every event, and text
    // added by either a key or a Text event is trimmed here.
    keepLast(state.typed, demoTypedLimit);
}

void pruneRipples(DemoState& state, double now) {
    // At now = 10, a ripple from 9.4 goes and one from exactly 9.5 stays.
    std::erase_if(state.ripples, [now](const DemoState::Ripple& ripple) { return now - ripple.time > 0.5; });
}

}  // namespace vestrel
