#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace backuptest {

// The lines tests/backup/tar_check.py prints for the tar stream in `path`
// after `skip` bytes.
std::vector<std::string> CheckTar(const std::string& path, long skip = 0);

// The lines of `lines` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// Lines of a shell command's output; fails the test when it exits non-zero.
std::vector<std::string> ShellLines(const std::string& command);

}  // namespace backuptest
