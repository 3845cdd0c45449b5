/*
 * Turns engine notifications into a list of records through one process-wide pointer, so only one
 * log may be alive at a time, and the engine must outlive it.
 */
#include "tests/wine/WineFiles.h"

namespace tams::wine {

namespace {
CNoteLog* g_pLog = nullptr;  // the callback has only 32 bits of context
}  // namespace

CNoteLog::CNoteLog(CDumpEngine* engine) : m_pEngine(engine) {
  g_pLog = this;
  engine->SetNotifyCallbackEx(&CNoteLog::Record, kNoteContext);
}

CNoteLog::~CNoteLog() {
  m_pEngine->SetNotifyCallbackEx(nullptr, 0);
  g_pLog = nullptr;
}

std::vector<std::wstring> CNoteLog::Texts() const {
  std::vector<std::wstring> texts;
  for (const NoteRecord& note : notes) texts.push_back(note.text);
  return texts;
}

void CALLBACK CNoteLog::Record(const WCHAR* text, DWORD context) {
  EXPECT_EQ(context, kNoteContext);
  NoteRecord note;
  note.text = text;
  g_pLog->m_pEngine->GetByteCounts(nullptr, &note.totalBytes);
  // Texts of at most one character are statuses, not paths, so fileSize stays -1.
  if (note.text.size() > 1) note.fileSize = SizeOf(note.text);
  g_pLog->notes.push_back(note);
}

}  // namespace tams::wine
