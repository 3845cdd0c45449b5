// A storage that hands every call to another one: the base of the doubles
// that change a call or two over a real storage (kernel32 under Wine, the
// simulated volumes natively) and leave the rest to it.
#pragma once

#include "platform/Storage.h"

namespace tams::test {

// Derive from this and override just the calls to change. A double that fails a write itself has
// to override LastError too, since this one reports the target's error, which knows nothing of the
// injected failure.
class CForwardingStorage : public CStorage {
 public:
  // The target is borrowed: nothing here deletes it, so it must outlive this object. It must not
  // be null, as each call goes through it unchecked.
  explicit CForwardingStorage(CStorage* target) : m_pTarget(target) {}

  DWORD OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                     FileHandle* file) override {
    return m_pTarget->OpenForWrite(path, mode, sharing, file);
  }
  BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) override {
    return m_pTarget->WriteData(file, data, length, written);
  }
  DWORD LastError() override { return m_pTarget->LastError(); }
  DWORD Rewind(FileHandle file) override { return m_pTarget->Rewind(file); }
  DWORD TruncateBy(FileHandle file, std::uint32_t bytes) override {
    return m_pTarget->TruncateBy(file, bytes);
  }
  DWORD FlushData(FileHandle file) override { return m_pTarget->FlushData(file); }
  DWORD FileKind(FileHandle file) override { return m_pTarget->FileKind(file); }
  DWORD CloseFile(FileHandle file) override { return m_pTarget->CloseFile(file); }
  DWORD MakeDirectory(const WCHAR* path) override { return m_pTarget->MakeDirectory(path); }
  DWORD AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) override {
    return m_pTarget->AvailableBytes(volume, bytes);
  }
  DWORD DriveKind(const WCHAR* drive) override { return m_pTarget->DriveKind(drive); }
  DWORD FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) override {
    return m_pTarget->FileSystemName(root, name, capacity);
  }
  bool NameExists(const WCHAR* path) override { return m_pTarget->NameExists(path); }
  DWORD RemoveFile(const WCHAR* path) override { return m_pTarget->RemoveFile(path); }
  std::uint64_t MonotonicTime() override { return m_pTarget->MonotonicTime(); }
  DWORD FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) override {
    return m_pTarget->FullPath(path, full, capacity);
  }
  VersionRecord ReadVersion() override { return m_pTarget->ReadVersion(); }

 protected:
  // How an override reaches the storage below. A call made through it skips the overrides of this
  // object, so a nested call is neither counted nor failed a second time.
  CStorage* Target() const { return m_pTarget; }

 private:
  // Fixed at construction, so threads can read the pointer without a lock; whether their calls may
  // overlap is up to the target.
  CStorage* const m_pTarget;
};

}  // namespace tams::test
