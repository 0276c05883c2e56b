/*
 * Points descriptor 2 at an anonymous memory file for the object's lifetime, so output through
 * stdio and direct writes to the descriptor can both be read back as text.
 */
#include "StandardErrorCapture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tarnwick::testutils {

StandardErrorCapture::StandardErrorCapture()
{
    std::fflush(stderr);
    file_ = ::memfd_create("test-stderr", MFD_CLOEXEC);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
        if (file_ >= 0)
            ::close(file_);
        if (saved_ >= 0)
            ::close(saved_);
        throw std::runtime_error("cannot capture standard error");
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
}

std::string StandardErrorCapture::text() const
{
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // pread takes its own offset and leaves the position shared with descriptor 2 alone, so later
    // output still lands after the earlier.
    for (off_t at = 0; (n = ::pread(file_, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace tarnwick::testutils
