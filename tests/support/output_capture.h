#pragma once
// Everything the process writes to stdout and stderr while it lives, kept in
// a private temporary file, for a test that looks at what the program
// printed (a secret that must not be there, the reason a call ended).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {

class OutputCapture {
public:
    OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        char name[] = "/tmp/pexaron-capture-XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(fd_, 1);
        dup2(fd_, 2);
    }
    ~OutputCapture()
    {
        restore();
        unlink(path_.c_str());
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Ends the capture (stdout and stderr are the test's own again) and
    // returns what was written during it.
    std::string text()
    {
        restore();
        std::ifstream f(path_);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    void restore()
    {
        if (saved_out_ < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
        close(fd_);
        saved_out_ = saved_err_ = -1;
    }
    int fd_ = -1, saved_out_ = -1, saved_err_ = -1;
    std::string path_;
};

// The lines of `text` that hold `part`, in order.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& part)
{
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            out.push_back(line);
    return out;
}

}  // namespace test_support
