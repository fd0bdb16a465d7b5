#pragma once
// An Xvfb of a test's own on a display number it picks itself (-displayfd), so
// what the test does to its pointer, keyboard and monitors disturbs no other
// test. Stopped and reaped on destruction. name() is empty when Xvfb could not
// be started. It never resets itself when its last client leaves (-noreset),
// so what the test set up stays while its clients come and go.

#include <sys/types.h>

#include <string>

namespace vestrel::test {

class PrivateXvfb {
public:
    explicit PrivateXvfb(int width = 1280, int height = 800);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    // Stops the server now (a display that goes away under its clients).
    void stop();

private:
    pid_t pid_ = 0;
    std::string name_;
};

}  // namespace vestrel::test
