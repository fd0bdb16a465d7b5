/*
 * Turns a viewer's input events into X operations without touching X itself. translate picks a
 * handler by event type, and the handler returns a Plan whose operations must run in order.
 * Between events it remembers the keys, modifiers and buttons it has pressed, plus the fractions
 * of pixels and wheel clicks still owed. That record lets it drop releases of things it never
 * pressed, lift modifiers around typed text and let go of everything in releaseAll. It has no
 * lock, so the caller must serialise the calls, as InputInjector does with its own.
 */
#include "session/input/input_translator.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "session/input/key_table.hpp"

// GCC 12 at -O2 warns that a moved std::variant holding a std::vector (TapKeys)
// "may be used uninitialized" when a vector of operations grows: a known false
// positive of its variant code, not of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vestrel::input {
namespace {

// The source of a modifier pressed to match a key event's flags.
constexpr std::uint16_t kFlagsSource = 0xFFFF;
constexpr std::uint16_t kFunctionKeyCode = 63;
constexpr std::uint16_t kCapsLockKeyCode = 57;

// The flag groups X keeps as modifier keys, each with the key pressed for it.
struct ModifierGroup {
    // Any one of these bits asks for the modifier.
    std::uint64_t flags;
    std::array<std::uint32_t, 2> keysyms;  // left first
};
// Control and command share a group, so a key sent with the command flag arrives as Control plus
// that key.
constexpr std::array<ModifierGroup, 3> kModifierGroups{{
    {modifier_flags::shift, {XK_Shift_L, XK_Shift_R}},
    {modifier_flags::control | modifier_flags::command, {XK_Control_L, XK_Control_R}},
    {modifier_flags::option, {XK_Alt_L, XK_Alt_R}},
}};

unsigned xButton(MouseButton button) {
    switch (button) {
    case MouseButton::left: return kLeftButton;
    case MouseButton::middle: return kMiddleButton;
    case MouseButton::right: return kRightButton;
    }
    // Reached only by a value outside the enum; button() turns 0 into an ignored event.
    return 0;
}

Plan ignored(std::string reason) { return Plan{{}, Ignored{std::move(reason)}}; }

// Pixel column (or row) of a fraction of the display, 1.0 on its last pixel.
int pixelAt(double fraction, int origin, int size) {
    // Needs a finite fraction and a positive size, which the callers and setBounds see to. With
    // origin 100 and size 1920, 0.5 gives 100 + 960 = 1060, and 1.0 gives 1920, cut to 1919, so
    // 2019.
    double clamped = std::clamp(fraction, 0.0, 1.0);
    double offset = std::floor(clamped * size);
    return origin + std::min(static_cast<int>(offset), size - 1);
}

std::optional<std::uint32_t> keysymForCodePoint(char32_t c) {
    if (c == U'\n') return XK_Return;
    if (c == U'\t') return XK_Tab;
    // As carriage return types nothing, a CR LF line end gives one Return, not two.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;  // controls, carriage return
    if (c < 0x100) return static_cast<std::uint32_t>(c);              // Latin-1 keysyms are the code point
    // Other characters use X's Unicode keysyms, the code point plus 0x01000000: U+20AC becomes
    // 0x010020AC.
    return 0x01000000u + static_cast<std::uint32_t>(c);
}

// Calls `use(keysym, end)` for each keysym of the text, in order, with the
// byte offset just past the code point it types.
template <class Use>
void forEachTextKeysym(std::string_view text, Use&& use) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xE2 >> 4 is 0xE, so three bytes. A
        // stray continuation byte such as 0x82 matches none and gives 0.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;  // not the start of a UTF-8 sequence
            continue;
        }
        // Keeps the lead byte's payload bits; each later byte adds six. For E2 82 AC: 0xE2 & 0x0F
        // is 2, then 0x82, then 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum of 0x80),
        // surrogates and values past the end of Unicode.
        if (!valid || c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Skips only the lead byte, so a good character right after a broken sequence is still
            // typed.
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(length);
        if (auto keysym = keysymForCodePoint(c)) {
            // A false result ends the walk early. Characters without a keysym never reach the
            // callback and so are not counted.
            if (!use(*keysym, i)) return;
        }
    }
}

}  // namespace

// Bytes are an upper bound for keysyms, since each keysym uses at least one byte of the text.
std::vector<std::uint32_t> keysymsForText(std::string_view text) {
    std::vector<std::uint32_t> keysyms;
    keysyms.reserve(text.size());
    forEachTextKeysym(text, [&](std::uint32_t keysym, std::size_t) {
        keysyms.push_back(keysym);
        return true;
    });
    return keysyms;
}

// Finds where to resume after a run of taps that stopped early. It uses the same walk as
// keysymsForText, so both count alike: for "a\tb" and 2 typed, the second keysym ends at byte 2
// and "b" is left.
std::string_view textAfterKeysyms(std::string_view text, std::size_t typed) {
    std::size_t end = 0;
    std::size_t counted = 0;
    // Needed because the callback counts before it compares: with 0 it would still pass over the
    // first character and lose it.
    if (typed == 0) return text;
    forEachTextKeysym(text, [&](std::uint32_t, std::size_t after) {
        end = after;
        return ++counted < typed;
    });
    // Fewer keysyms than were reported typed means that nothing is left.
    return counted < typed ? std::string_view{} : text.substr(end);
}

void InputTranslator::setBounds(std::optional<Rect> bounds) {
    // An empty rectangle has no last pixel: size - 1 would be negative and the clamps in
    // pointerRelative would get an upper limit below the lower one. It counts as no display.
    if (bounds && (bounds->width <= 0 || bounds->height <= 0)) bounds.reset();
    bounds_ = bounds;
}

bool InputTranslator::needsPointerPosition(const InputEvent& event) {
    return event.is<InputEvent::PointerRelative>();
}

// The pointer position matters to relative moves only, the one kind for which needsPointerPosition
// returns true.
Plan InputTranslator::translate(const InputEvent& event, std::optional<PointerPosition> pointer) {
    return event.visit(Overloaded{
        [&](const InputEvent::PointerAbsolute& e) { return pointerAbsolute(e); },
        [&](const InputEvent::PointerRelative& e) { return pointerRelative(e, pointer); },
        [&](const InputEvent::Button& e) { return button(e); },
        [&](const InputEvent::Scroll& e) { return scroll(e); },
        [&](const InputEvent::Key& e) { return key(e); },
        [&](const InputEvent::Text& e) { return text(e); },
        [&](const InputEvent::Action& e) { return action(e.action); },
    });
}

std::optional<MouseButton> InputTranslator::dragButton() const {
    for (MouseButton b : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
        if (buttonsDown_.contains(b)) return b;
    }
    return std::nullopt;
}

Plan InputTranslator::pointerAbsolute(const InputEvent::PointerAbsolute& event) const {
    if (!bounds_) return ignored("pointer moves wait for a display to refer to");
    // NaN would pass through the clamp in pixelAt and reach the conversion to int.
    if (!std::isfinite(event.x) || !std::isfinite(event.y)) return ignored("a pointer position that is not a number");
    const Rect& b = *bounds_;
    return Plan{{MovePointer{pixelAt(event.x, b.x, b.width), pixelAt(event.y, b.y, b.height), dragButton()}}, {}};
}

Plan InputTranslator::pointerRelative(const InputEvent::PointerRelative& event,
                                      std::optional<PointerPosition> pointer) {
    if (!bounds_) return ignored("pointer moves wait for a display to refer to");
    if (!std::isfinite(event.dx) || !std::isfinite(event.dy)) return ignored("a pointer delta that is not a number");
    const Rect& b = *bounds_;
    // With no known pointer position the move starts from the middle of the display.
    double fromX = pointer ? pointer->x : b.x + b.width / 2.0;
    double fromY = pointer ? pointer->y : b.y + b.height / 2.0;
    // Whole pixels, halves away from zero; the fraction is carried so slow
    // moves made of small deltas still arrive.
    auto step = [](double delta, double& carry) {
        // Three deltas of 0.4 from a zero carry: 0.4 rounds to 0 and carries 0.4; 0.8 rounds to 1
        // and carries -0.2; 0.2 rounds to 0 and carries 0.2. One pixel is moved for 1.2 asked.
        double total = delta + carry;
        double whole = std::round(total);
        carry = std::isfinite(total - whole) ? total - whole : 0;
        return whole;
    };
    double stepX = step(event.dx, carryX_);
    double stepY = step(event.dy, carryY_);
    // Clamped as doubles first, so a huge delta never reaches an integer conversion.
    double x = std::clamp(fromX + stepX, static_cast<double>(b.x), static_cast<double>(b.x + b.width - 1));
    // The upper limit is the last pixel, not the edge beyond it. A start outside the watched
    // display is pulled inside too.
    double y = std::clamp(fromY + stepY, static_cast<double>(b.y), static_cast<double>(b.y + b.height - 1));
    // The sum can end in a half when the start was the middle of an odd-sized display, so it is
    // rounded here.
    return Plan{{MovePointer{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), dragButton()}}, {}};
}

Plan InputTranslator::button(const InputEvent::Button& event) {
    unsigned number = xButton(event.button);
    if (number == 0) return ignored("an unknown mouse button");
    if (!event.down && !buttonsDown_.contains(event.button)) return {};  // pressed before we took over: not ours
    if (event.down) {
        // A repeated press leaves the set as it is but is still sent.
        buttonsDown_.insert(event.button);
    } else {
        buttonsDown_.erase(event.button);
    }
    // Zero and negative counts become 1, and large ones are capped before the narrowing to int.
    int clicks = event.clickCount < 2 ? 1
                                      : static_cast<int>(std::min<std::int64_t>(event.clickCount,
                                                                                std::numeric_limits<int>::max()));
    return Plan{{PressButton{number, event.down, clicks}}, {}};
}

// Adds a delta to the running amount and takes out the whole clicks. An amount worth 1.5 clicks
// returns 1 and keeps half a click; truncation toward zero makes -1.5 return -1 and keep minus a
// half.
int InputTranslator::wheelClicks(double& accumulated, double delta) {
    accumulated += delta;
    double clicks = std::trunc(accumulated / kPixelsPerWheelClick);
    if (!std::isfinite(accumulated) || std::fabs(clicks) > kMaxWheelClicksPerEvent) {
        // A wild amount scrolls as far as one event may and leaves nothing to carry.
        double sign = std::signbit(accumulated) ? -1 : 1;
        // Resetting matters for infinity, which would otherwise stay in the sum and make every
        // later scroll a full burst.
        accumulated = 0;
        return static_cast<int>(sign) * kMaxWheelClicksPerEvent;
    }
    accumulated -= clicks * kPixelsPerWheelClick;
    return static_cast<int>(clicks);
}

Plan InputTranslator::scroll(const InputEvent::Scroll& event) {
    if (!std::isfinite(event.dx) || !std::isfinite(event.dy)) return ignored("a scroll amount that is not a number");
    Plan plan;
    // Positive amounts scroll up and to the left, as the viewer's wheels do.
    int vertical = wheelClicks(scrollY_, event.dy);
    int horizontal = wheelClicks(scrollX_, event.dx);
    // X has no scroll amount for buttons: each click is a press and release of a wheel button.
    auto click = [&](unsigned wheel, int count) {
        for (int i = 0; i < count; ++i) {
            plan.operations.push_back(PressButton{wheel, true, 1});
            plan.operations.push_back(PressButton{wheel, false, 1});
        }
    };
    // Zero picks the down button here, but with a count of 0 nothing is sent.
    click(vertical > 0 ? kWheelUp : kWheelDown, std::abs(vertical));
    click(horizontal > 0 ? kWheelLeft : kWheelRight, std::abs(horizontal));
    return plan;
}

// Makes the held modifiers agree with a key event's flags, in case the modifier's own key event
// never came. Either key of a group satisfies it: with right Shift held, a Shift flag presses
// nothing.
void InputTranslator::syncModifiers(std::uint64_t flags, std::vector<Operation>& out) {
    for (const auto& group : kModifierGroups) {
        bool wanted = (flags & group.flags) != 0;
        bool held = std::any_of(group.keysyms.begin(), group.keysyms.end(),
                                [&](std::uint32_t k) { return modifiers_.contains(k); });
        if (wanted && !held) {
            // Recorded under kFlagsSource rather than a key code, so releaseFlagModifiers can
            // later tell it from a modifier held by its own key.
            modifiers_[group.keysyms[0]].insert(kFlagsSource);
            out.push_back(PressKey{group.keysyms[0], true});
        } else if (!wanted && held) {
            // The flags are the truth about this key: whatever held the modifier let go.
            for (std::uint32_t keysym : group.keysyms) {
                // Erasing drops all sources of the keysym, so a later release of the modifier's
                // own key finds nothing in modifierKey and sends nothing.
                if (modifiers_.erase(keysym)) out.push_back(PressKey{keysym, false});
            }
        }
    }
}

// Drops the flags' claim on each modifier and releases those with no other source. One whose own
// key is also down stays pressed.
void InputTranslator::releaseFlagModifiers(std::vector<Operation>& out) {
    for (auto it = modifiers_.begin(); it != modifiers_.end();) {
        it->second.erase(kFlagsSource);
        if (it->second.empty()) {
            out.push_back(PressKey{it->first, false});
            // erase returns the next entry, as the erased one's iterator is no longer valid.
            it = modifiers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Keeps a set of sources per modifier keysym: the X press goes out with the first source and the
// release with the last. No entry is left with an empty set, which lets the other methods treat
// any entry as held.
Plan InputTranslator::modifierKey(std::uint16_t code, bool down) {
    if (code == kFunctionKeyCode) return {};  // no X key: the viewer's fn changes its own keys
    // Dereferenced unchecked: every code in modifierKeyCodes except fn must have a keysym in the
    // key table.
    std::uint32_t keysym = *keysymForKeyCode(code);
    Plan plan;
    // Caps Lock is tracked among the ordinary keys, so syncModifiers and tapAlone never lift it,
    // while releaseAll still does.
    if (code == kCapsLockKeyCode) {
        if (down) {
            keysDown_.insert(keysym);
        } else if (!keysDown_.erase(keysym)) {
            return plan;
        }
        plan.operations.push_back(PressKey{keysym, down});
        return plan;
    }
    if (down) {
        auto& sources = modifiers_[keysym];
        bool wasHeld = !sources.empty();
        // If the flags had already pressed this modifier, its own key only joins as a second
        // source, and the modifier outlives the flags' claim.
        sources.insert(code);
        if (!wasHeld) plan.operations.push_back(PressKey{keysym, true});
    } else {
        auto it = modifiers_.find(keysym);
        // Covers a key pressed before this translator took over and one that syncModifiers has
        // already released.
        if (it == modifiers_.end() || !it->second.erase(code)) return plan;
        if (it->second.empty()) {
            modifiers_.erase(it);
            plan.operations.push_back(PressKey{keysym, false});
        }
    }
    return plan;
}

// Modifier keys go their own way. For the rest the flags are applied on a press only; a release
// ignores them.
Plan InputTranslator::key(const InputEvent::Key& event) {
    if (modifierKeyCodes.contains(event.code)) return modifierKey(event.code, event.down);
    auto keysym = keysymForKeyCode(event.code);
    if (!keysym) return ignored("key code " + std::to_string(event.code) + " has no key here");
    Plan plan;
    if (event.down) {
        // Comes before the key's own press, so X sees the key with the right modifiers already
        // down.
        syncModifiers(event.flags, plan.operations);
        keysDown_.insert(*keysym);
        // Sent on a repeated press as well, with the set of held keys unchanged.
        plan.operations.push_back(PressKey{*keysym, true});
        return plan;
    }
    if (!keysDown_.erase(*keysym)) return plan;  // pressed before we took over: not ours
    plan.operations.push_back(PressKey{*keysym, false});
    // Modifiers pressed only to match a key's flags last as long as keys are held.
    bool otherKeysHeld = std::any_of(keysDown_.begin(), keysDown_.end(), [](std::uint32_t k) { return k != XK_Caps_Lock; });
    // A pressed with only the Shift flag gives Shift down, A down; its release gives A up, Shift
    // up. If B is still held, Shift waits for B.
    if (!otherKeysHeld) releaseFlagModifiers(plan.operations);
    return plan;
}

// Lifts the held modifiers around the taps, so text typed while Control is down doesn't turn into
// shortcuts. modifiers_ itself is left alone because the plan ends with the same keys pressed
// again; the operations after the taps must therefore run even when the taps stop early.
Plan InputTranslator::tapAlone(std::vector<std::uint32_t> keysyms) {
    Plan plan;
    for (const auto& [keysym, sources] : modifiers_) plan.operations.push_back(PressKey{keysym, false});
    plan.operations.push_back(TapKeys{std::move(keysyms)});
    for (const auto& [keysym, sources] : modifiers_) plan.operations.push_back(PressKey{keysym, true});
    return plan;
}

Plan InputTranslator::text(const InputEvent::Text& event) {
    auto keysyms = keysymsForText(event.text);
    // Text made up only of control characters or broken UTF-8 ends here, before any modifier is
    // lifted.
    if (keysyms.empty()) return ignored("text with nothing to type");
    return tapAlone(std::move(keysyms));
}

Plan InputTranslator::action(SystemAction action) {
    switch (action) {
    // The desktop's overview and launcher are on the Super key.
    case SystemAction::missionControl:
    case SystemAction::launchpad:
    case SystemAction::spotlight: return tapAlone({XK_Super_L});
    // Desktop actions are requests and not key taps, so held modifiers stay as they are.
    case SystemAction::showDesktop: return Plan{{Desktop{DesktopAction::toggleShowDesktop}}, {}};
    case SystemAction::spaceLeft: return Plan{{Desktop{DesktopAction::previousDesktop}}, {}};
    case SystemAction::spaceRight: return Plan{{Desktop{DesktopAction::nextDesktop}}, {}};
    case SystemAction::lockScreen: return Plan{{Desktop{DesktopAction::lockScreen}}, {}};
    case SystemAction::sleepDisplay: return Plan{{Desktop{DesktopAction::sleepDisplay}}, {}};
    case SystemAction::volumeUp: return tapAlone({XF86XK_AudioRaiseVolume});
    case SystemAction::volumeDown: return tapAlone({XF86XK_AudioLowerVolume});
    case SystemAction::mute: return tapAlone({XF86XK_AudioMute});
    case SystemAction::brightnessUp: return tapAlone({XF86XK_MonBrightnessUp});
    case SystemAction::brightnessDown: return tapAlone({XF86XK_MonBrightnessDown});
    case SystemAction::playPause: return tapAlone({XF86XK_AudioPlay});
    case SystemAction::nextTrack: return tapAlone({XF86XK_AudioNext});
    case SystemAction::previousTrack: return tapAlone({XF86XK_AudioPrev});
    case SystemAction::screenshot: return tapAlone({XK_Print});
    case SystemAction::appExpose:
    case SystemAction::dictation:
    case SystemAction::doNotDisturb:
        // The name is looked up by the enumerator's value, so the names must be in the enum's
        // order.
        return ignored("the action " + std::string(EnumNames<SystemAction>::names[static_cast<int>(action)]) +
                       " has no counterpart on this desktop");
    }
    return ignored("an unknown system action");
}

// Releases only what this translator recorded as pressed, keys before the modifiers that apply to
// them. A second call in a row returns an empty plan.
Plan InputTranslator::releaseAll() {
    Plan plan;
    for (std::uint32_t keysym : keysDown_) plan.operations.push_back(PressKey{keysym, false});
    for (const auto& [keysym, sources] : modifiers_) plan.operations.push_back(PressKey{keysym, false});
    for (MouseButton b : buttonsDown_) plan.operations.push_back(PressButton{xButton(b), false, 1});
    // Cleared only after the loops above have read them.
    keysDown_.clear();
    modifiers_.clear();
    buttonsDown_.clear();
    // Leftover fractions go too, so the next scroll or move doesn't start with part of an old one.
    scrollX_ = scrollY_ = 0;
    carryX_ = carryY_ = 0;
    return plan;
}

}  // namespace vestrel::input
