/*
 * Starts a child process with its standard handles redirected and collects its output until both
 * pipes close, then reads its exit code. Standard error and any input are served by threads of
 * their own while the calling thread reads standard output, since a full pipe that nobody reads
 * would block the child.
 */
#include "tests/support/Processes.h"

#include <thread>

namespace tams::test {

namespace {

void Drain(HANDLE pipe, std::string* text) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    text->append(buffer, got);
  }
}

}  // namespace

std::wstring Quote(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only before a quote: one backslash and a quote become 1 * 2 + 1 = 3
    // backslashes and the quote, while those before another character stay as they are.
    quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, L'\\');
  return quoted + L"\"";
}

RunResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                     const std::string* input) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    return result;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  if (input != nullptr) {
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return result;
    // If the child inherited this end, its input would stay open after the feeder closes it.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  } else {
    inRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
  }
  std::wstring command = Quote(program);
  for (const std::wstring& arg : args) command += L" " + Quote(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, /*inherit=*/TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  // The child has its own copies; while these write ends stayed open, Drain would never see the
  // end of the output.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(inRead);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    if (inWrite != nullptr) CloseHandle(inWrite);
    result.err = "CreateProcess failed";
    return result;
  }
  std::thread feeder;
  if (input != nullptr) {
    feeder = std::thread([inWrite, input] {
      DWORD written = 0;
      WriteFile(inWrite, input->data(), static_cast<DWORD>(input->size()), &written, nullptr);
      CloseHandle(inWrite);  // the end of the input
    });
  }
  std::thread errReader(Drain, errRead, &result.err);
  Drain(outRead, &result.out);
  errReader.join();
  if (feeder.joinable()) feeder.join();
  // The outputs can close before the process ends, and its exit code is final only then.
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

std::string Describe(const RunResult& run) {
  return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

}  // namespace tams::test
