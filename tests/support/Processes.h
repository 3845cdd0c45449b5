// Programs run as processes of their own, their output captured: the tools
// under test and the prefix's regsvr32. Platform headers only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tams::test {

// One argument for a command line as programs split it: quotes around,
// backslashes doubled before a quote.
std::wstring Quote(const std::wstring& arg);

struct RunResult {
  DWORD exitCode = 0xFFFFFFFFu;
  std::string out;  // as the program wrote it, line ends and all
  std::string err;
};

// Runs a program to its end with its output captured; `input` goes to its
// standard input, which otherwise reads as empty.
RunResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                     const std::string* input = nullptr);

// The exit code and both outputs, for a failure message.
std::string Describe(const RunResult& run);

}  // namespace tams::test
