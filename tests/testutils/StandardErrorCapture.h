#pragma once

#include <string>

namespace tarnwick::testutils {

// This process's standard error (the service's journal) goes to a file in
// memory while the object lives, and back where it went after.
class StandardErrorCapture {
public:
    StandardErrorCapture();  // throws std::runtime_error when it cannot
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    std::string text() const;  // what was written to it so far

private:
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace tarnwick::testutils
