// A timeshift buffer: the filter keeps the last 30 minutes as a ring of 30
// one-minute files and deletes the oldest itself; a player follows the ring
// from the filter's events, reading each file while it is written.
#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "TamsFileWrite.h"

// The recording's files on the disk, oldest first, as the events tell them.
struct CRingFiles {
  CRITICAL_SECTION lock;
  std::vector<std::wstring> files;
};

// Runs with no lock of the filter held, on the thread that caused the event.
void CALLBACK OnRingEvent(const TAMS_FILEWRITE_EVENT* event, void* context) {
  CRingFiles* ring = static_cast<CRingFiles*>(context);
  EnterCriticalSection(&ring->lock);
  if (event->dwKind == TAMS_EVENT_FILE_OPENED) ring->files.push_back(event->pszPath);
  if (event->dwKind == TAMS_EVENT_FILE_DELETED) {
    for (size_t i = 0; i < ring->files.size(); ++i) {
      if (ring->files[i] == event->pszPath) {
        ring->files.erase(ring->files.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
  }
  LeaveCriticalSection(&ring->lock);
}

// Before the graph runs. The filter is the one in the graph, connected.
HRESULT StartTimeshift(IBaseFilter* filter, CRingFiles* ring, DWORD* cookie) {
  ITamsFileWrite5* writer = nullptr;
  HRESULT hr = filter->QueryInterface(IID_ITamsFileWrite5, reinterpret_cast<void**>(&writer));
  if (FAILED(hr)) return hr;
  // Segments that a player may read while they are written; the flags before
  // the path, which sizes the first file by them.
  hr = writer->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_SHARE_READ, nullptr);
  // No length of its own: the minute cuts, at the first key frame after it.
  if (SUCCEEDED(hr)) hr = writer->SetSegmentLength(~0ull, nullptr);
  if (SUCCEEDED(hr)) hr = writer->SetSegmentDuration(60 * 10000000LL, TAMS_CUT_AT_SYNC_POINT);
  // The newest 30 files, and fewer when the disk fills first.
  if (SUCCEEDED(hr)) hr = writer->SetRetention(30, 0, TAMS_RETAIN_FREE_SPACE);
  if (SUCCEEDED(hr)) hr = writer->Advise(OnRingEvent, ring, cookie);
  if (SUCCEEDED(hr)) hr = writer->SetFileName(L"d:\\timeshift\\tv.ts", nullptr);
  writer->Release();
  return hr;
}

// The player's side: reads the ring from its oldest byte on, file after file,
// and goes on in the next file once it has read all of one that is no longer
// the newest.
class CRingReader {
 public:
  explicit CRingReader(CRingFiles* ring) : m_pRing(ring) {}
  ~CRingReader() {
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  }

  // Up to `capacity` bytes into `buffer`; 0 when it has caught up with the
  // writer.
  DWORD Read(BYTE* buffer, DWORD capacity) {
    for (;;) {
      if (m_hFile == INVALID_HANDLE_VALUE && !OpenNext()) return 0;
      DWORD got = 0;
      if (ReadFile(m_hFile, buffer, capacity, &got, nullptr) && got > 0) return got;
      if (IsNewest()) return 0;  // the writer is still on it: try again later
      // No longer written (the next file's event comes after this one
      // closed): what it gained since the read above is read first.
      if (ReadFile(m_hFile, buffer, capacity, &got, nullptr) && got > 0) return got;
      // Then the next one. Deleted meanwhile, this file kept its bytes for
      // the handle until now.
      CloseHandle(m_hFile);
      m_hFile = INVALID_HANDLE_VALUE;
    }
  }

 private:
  // The file after the one read last, or the oldest when that one has gone.
  bool OpenNext() {
    EnterCriticalSection(&m_pRing->lock);
    std::wstring next;
    size_t i = 0;
    while (i < m_pRing->files.size() && m_pRing->files[i] != m_Current) ++i;
    if (m_Current.empty() || i == m_pRing->files.size()) {
      if (!m_pRing->files.empty()) next = m_pRing->files.front();
    } else if (i + 1 < m_pRing->files.size()) {
      next = m_pRing->files[i + 1];
    }
    LeaveCriticalSection(&m_pRing->lock);
    if (next.empty()) return false;
    // Delete sharing lets the ring delete the file under the player; write
    // sharing lets the filter go on writing it.
    m_hFile = CreateFileW(next.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
      // Deleted between the event and the open: on to the one after it.
      m_Current = next;
      return GetLastError() == ERROR_FILE_NOT_FOUND && OpenNext();
    }
    m_Current = next;
    return true;
  }

  bool IsNewest() {
    EnterCriticalSection(&m_pRing->lock);
    const bool newest = !m_pRing->files.empty() && m_pRing->files.back() == m_Current;
    LeaveCriticalSection(&m_pRing->lock);
    return newest;
  }

  CRingFiles* m_pRing;
  std::wstring m_Current;  // the path read last
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
};
