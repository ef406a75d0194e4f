/*
 * Puts a wrapper around SQLite's default VFS that passes file calls through, except that one
 * chosen write, sync or lock can be made to fail. Opening a file through it places a FaultFile in
 * front of the default VFS's own file object, and the wrapper functions forward to that object.
 * The armed fault lives in process-wide atomics, so one fault is pending at a time, whichever
 * connection meets it. arm_fault sets them, hit counts down as operations arrive, and fault_fired
 * reports the outcome. under_each_fault builds on this, moving the failure one operation later per
 * attempt until the operation under test no longer reaches it.
 */
#include "fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace quillory::testing {
namespace {

// Doubles as the mark that registration has been done.
sqlite3_vfs* g_real = nullptr;
// SQLite keeps pointers to this and to g_methods, so both need static lifetime.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

std::atomic<int> g_kind{-1};   // FaultKind, or -1 when disarmed
std::atomic<int> g_left{0};    // operations of that kind until the fault
std::atomic<int> g_code{SQLITE_IOERR};
std::atomic<bool> g_fired{false};

// True when this operation of `kind` is the one to fail.
bool hit(FaultKind kind) {
  // An operation of another kind leaves the countdown alone. With n = 3, fetch_sub returns 3, 2
  // and then 1, so the third matching operation fails. Clearing g_kind there makes the fault
  // strike once, and a retry goes through.
  if (g_kind.load() != static_cast<int>(kind)) return false;
  if (g_left.fetch_sub(1) != 1) return false;
  g_kind = -1;
  g_fired = true;
  return true;
}

// SQLite sees only the sqlite3_file at the front, so base must stay the first member for the casts
// to hold.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, right behind this struct
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

int x_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xRead(real(f), buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (hit(FaultKind::Write)) return g_code;
  return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
// Shrinking a file counts as a write, in the same countdown as x_write.
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (hit(FaultKind::Write)) return g_code;
  return real(f)->pMethods->xTruncate(real(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (hit(FaultKind::Sync)) return g_code;
  return real(f)->pMethods->xSync(real(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int x_lock(sqlite3_file* f, int level) {
  if (hit(FaultKind::Lock)) return g_code;
  return real(f)->pMethods->xLock(real(f), level);
}
int x_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
// Releasing a lock carries no SQLITE_SHM_LOCK flag, so it neither fails nor uses up a count.
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  // Taking a lock in the shared-memory index is how a WAL store locks.
  if ((flags & SQLITE_SHM_LOCK) && hit(FaultKind::Lock)) return g_code;
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
// No memory-mapped reads: every page goes through x_read.
int x_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  // A null pointer with SQLITE_OK is no error: SQLite falls back to xRead.
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<FaultFile*>(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  // A null pMethods tells SQLite there is no open file to close.
  f->base.pMethods = rc == SQLITE_OK && f->real->pMethods != nullptr ? &g_methods : nullptr;
  return rc;
}

// The forwarders pass g_real on, not the VFS they were called with, because the default VFS may
// find its own data through that pointer.
int x_delete(sqlite3_vfs*, const char* name, int sync) {
  return g_real->xDelete(g_real, name, sync);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int x_full_path(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int x_current_time64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

void register_fault_vfs() {
  if (g_real != nullptr) return;
  g_real = sqlite3_vfs_find(nullptr);
  g_methods = sqlite3_io_methods{};
  // Version 3 tells SQLite that the shared-memory and fetch methods are present; WAL needs the
  // former.
  g_methods.iVersion = 3;
  g_methods.xClose = x_close;
  g_methods.xRead = x_read;
  g_methods.xWrite = x_write;
  g_methods.xTruncate = x_truncate;
  g_methods.xSync = x_sync;
  g_methods.xFileSize = x_file_size;
  g_methods.xLock = x_lock;
  g_methods.xUnlock = x_unlock;
  g_methods.xCheckReservedLock = x_check_reserved;
  g_methods.xFileControl = x_file_control;
  g_methods.xSectorSize = x_sector_size;
  g_methods.xDeviceCharacteristics = x_device;
  g_methods.xShmMap = x_shm_map;
  g_methods.xShmLock = x_shm_lock;
  g_methods.xShmBarrier = x_shm_barrier;
  g_methods.xShmUnmap = x_shm_unmap;
  g_methods.xFetch = x_fetch;
  g_methods.xUnfetch = x_unfetch;

  g_vfs = sqlite3_vfs{};
  // Version 2 covers xCurrentTimeInt64 and stops short of the system-call methods, which are not
  // set.
  g_vfs.iVersion = 2;
  // SQLite allocates this many bytes per file: room for FaultFile and the default VFS's object
  // behind it.
  g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
  g_vfs.mxPathname = g_real->mxPathname;
  g_vfs.zName = "faulty";
  g_vfs.xOpen = x_open;
  g_vfs.xDelete = x_delete;
  g_vfs.xAccess = x_access;
  g_vfs.xFullPathname = x_full_path;
  g_vfs.xRandomness = x_randomness;
  g_vfs.xSleep = x_sleep;
  g_vfs.xCurrentTime = x_current_time;
  g_vfs.xGetLastError = x_last_error;
  g_vfs.xCurrentTimeInt64 = x_current_time64;
  // Not the default, so connections that do not name "faulty" bypass the faults.
  sqlite3_vfs_register(&g_vfs, /*makeDflt=*/0);
}

// g_kind is set last because hit tests it first: code and count are in place before an operation
// can match.
void arm_fault(FaultKind kind, int n, int result_code) {
  g_fired = false;
  g_code = result_code;
  g_left = n;
  g_kind = static_cast<int>(kind);
}

// Leaves g_fired as it is, so the outcome can still be read afterwards.
void disarm_fault() { g_kind = -1; }

bool fault_fired() { return g_fired; }

const char* name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Write: return "write";
    case FaultKind::Sync: return "sync";
    case FaultKind::Lock: return "lock";
  }
  return "?";
}

std::unique_ptr<Database> open_faulty(const std::string& path, Clock clock) {
  register_fault_vfs();
  auto db = Database::open("file:" + path + "?vfs=faulty", std::move(clock));
  if (!db.ok()) {
    ADD_FAILURE() << db.error();
    std::abort();
  }
  return std::move(db).value();
}

// For an operation that makes two syncs, attempts 1 and 2 each fail one, and attempt 3 meets no
// fault and ends the loop.
void under_each_fault(const std::string& start, std::span<const Fault> faults,
                      const std::function<bool(FaultAttempt&, const std::string& copy)>& attempt) {
  // Far more file operations than any one operation of the store needs: only
  // an operation that never completes meets the bound.
  constexpr int kMostAttempts = 200;
  for (const Fault& fault : faults) {
    int failures = 0;
    bool completed = false;
    for (int n = 1; n <= kMostAttempts && !completed; ++n) {
      SCOPED_TRACE(std::string(name(fault.kind)) + " " + std::to_string(n) + " fails with " +
                   sqlite3_errstr(fault.code));
      TempDir dir;
      const std::string copy = dir.file("quorvel.db");
      std::filesystem::copy_file(start, copy);
      FaultAttempt one(fault, n);
      if (attempt(one, copy)) ++failures;
      // Judged by the fault, not by the attempt's answer, since an operation may succeed although
      // a fault struck. An attempt that skips FaultAttempt::run also counts as completed.
      completed = !one.fired();
      EXPECT_EQ(query_column(copy, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_TRUE(completed) << "never completed under " << name(fault.kind);
    // Without this, an operation that never does this kind of file work would pass at n = 1 with
    // nothing tested.
    EXPECT_GT(failures, 0) << "met no " << name(fault.kind) << " failure";
  }
}

}  // namespace quillory::testing
