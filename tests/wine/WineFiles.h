// The engine on real files and volumes of the test prefix: its notifications
// recorded with what was on disk at each, and the file and byte helpers of
// tests/support by their plain names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/DumpEngine.h"
#include "tests/support/Bytes.h"
#include "tests/support/WinFiles.h"

namespace tams::wine {

using namespace tams::test;

// Every notification the engine raises, with what was on disk at that moment.
struct NoteRecord {
  std::wstring text;
  std::uint64_t totalBytes = 0;  // the engine's data count when announced
  std::int64_t fileSize = -1;    // size of the announced file then, -1 for a status
};

class CNoteLog {
 public:
  explicit CNoteLog(CDumpEngine* engine);  // installs the Ex callback
  ~CNoteLog();
  std::vector<NoteRecord> notes;
  std::vector<std::wstring> Texts() const;

 private:
  static void CALLBACK Record(const WCHAR* text, DWORD context);
  CDumpEngine* m_pEngine;
};

constexpr DWORD kNoteContext = 0x7A3501u;

}  // namespace tams::wine
