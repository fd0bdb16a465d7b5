#pragma once
// HostFlags: the two switches every viewer session reads: show the test picture
// instead of the screen, and post viewers' input. The host model owns one,
// rewrites both when it refreshes the permissions, and shares it with every
// session. Any thread; each access holds the lock for that access only.

#include <mutex>

namespace vestrel {

class HostFlags {
public:
    bool testPicture() const {
        std::lock_guard guard(lock);
        return _testPicture;
    }
    void setTestPicture(bool value) {
        std::lock_guard guard(lock);
        _testPicture = value;
    }
    bool canControl() const {
        std::lock_guard guard(lock);
        return _canControl;
    }
    void setCanControl(bool value) {
        std::lock_guard guard(lock);
        _canControl = value;
    }

private:
    mutable std::mutex lock;
    bool _testPicture = false;
    bool _canControl = false;
};

}  // namespace vestrel
