#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Sends stderr to a temporary file while it lives; unlike gtest's capture,
// the text can be read while the capture goes on, so a test can wait for a
// warning with a bounded poll.
class StderrCapture
{
public:
    StderrCapture()
    {
        char path[] = "/tmp/vesk-stderr-XXXXXX";
        m_file = ::mkstemp(path);
        ::unlink(path);
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file, STDERR_FILENO);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        ::close(m_file);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string text() const
    {
        std::string out;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        while ((n = ::pread(m_file, buffer, sizeof buffer, offset)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        return out;
    }

private:
    int m_file = -1;
    int m_saved = -1;
};
