// A program run as a process of its own on Windows, as the POSIX cases do
// with fork and exec: its output streams into files, a few variables of its
// own, a wait that gives up.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Starts `program` with `arguments` in `folder`, standard output and error
// written to the files named, and each variable of `environment` set for it
// (an empty value leaves it out). 0 when it could not be started.
intptr_t StartProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                      const std::string& out, const std::string& err,
                      const std::vector<std::pair<std::string, std::string>>& environment);

// The exit code once the process has ended; -1 when it was still running
// after `milliseconds`, and then it is ended. The handle goes either way.
int WaitProcess(intptr_t process, int milliseconds);
