#pragma once

// Reading what a test's programs wrote: traces, outputs, logs.

#include <string>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read (not written yet, say).
std::string ReadFile(const std::string& path);

// The text's lines without their '\n'; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace testsupport
