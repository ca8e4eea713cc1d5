/*
 * Runs shell commands for tests and splits their output into lines; the tar check goes through the
 * same path, and its report can then be filtered by prefix.
 */
#include "tests/backup/BackupTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "Foundation/Log.h"

namespace backuptest {

std::vector<std::string> ShellLines(const std::string& command) {
    int status = 0;
    std::string out = testsupport::RunShell(command, &status);
    // A non-zero exit is recorded without stopping the test, so callers still get the lines
    // printed.
    EXPECT_EQ(status, 0) << command << "\n" << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    // Blank lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "", "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> CheckTar(const std::string& path, long skip) {
    return ShellLines(std::string(QUILLET_PYTHON) +
                      " " QUILLET_SOURCE_DIR "/tests/backup/tar_check.py '" + path + "' " +
                      std::to_string(skip));
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
    std::vector<std::string> out;
    // compare clamps to the line's length, so a line shorter than the prefix never matches; an
    // empty prefix keeps every line.
    for (const auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

}  // namespace backuptest
