#pragma once

// Runs a program as a child process and collects what it printed.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TextFiles.h"

namespace clitest {

struct Run {
    int exitCode = -1;  // 128 + the signal if it was killed
    std::string out, err;
};

// What the child's standard output or error is: a file (collected in Run),
// a pipe whose reader has gone, or closed.
enum class Stream { File, ClosedPipe, Closed };

struct Streams {
    std::string stdoutPath;  // for Stream::File: this file instead of one collected
    Stream out = Stream::File, err = Stream::File;
};

// The child gets this process's environment without its QUARLIN_* variables,
// plus `environment`, and a record directory of its own (QUARLIN_RECORD_DIR,
// made for the run and removed after it) unless `environment` names one:
// no run reads or writes the host's records, nor another run's. Standard
// output goes to `stdoutPath` when given.
Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment = {}, const std::string& stdoutPath = {});
Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment, const Streams& streams);

// A child started, to be waited for with Finish().
struct Started {
    int pid = -1;
    std::string outPath, errPath;
    std::string recordDir;  // made for it, removed by Finish()
};
Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment = {});
Run Finish(const Started& started);

// A path in the test's temporary directory that does not exist yet.
std::string FreshPath(const std::string& stem);

// A directory for records that the runs given it share, removed with it.
class RecordDir {
public:
    RecordDir();
    ~RecordDir();
    RecordDir(const RecordDir&) = delete;
    RecordDir& operator=(const RecordDir&) = delete;

    const std::string& path() const { return path_; }
    // The environment entry that gives it to a run.
    std::pair<const std::string, std::string> variable() const { return {"QUARLIN_RECORD_DIR", path_}; }

private:
    std::string path_;
};
using testsupport::ReadFile;
inline constexpr auto& Lines = testsupport::SplitLines;

}  // namespace clitest
