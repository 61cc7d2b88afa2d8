#pragma once
// Sets the process umask for one scope and puts the old one back, so a test
// can check that a file's mode does not depend on the caller's umask.
#include <sys/stat.h>

namespace test_support {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

}  // namespace test_support
