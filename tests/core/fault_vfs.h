#pragma once

#include <sqlite3.h>

#include <string>

namespace quillory::testing {

// A SQLite VFS named "faulty" over the default one that fails one chosen
// file operation: the Nth write, sync or lock from the moment it is armed,
// with the given result code (SQLITE_IOERR_* or SQLITE_FULL). A store
// opened on "file:PATH?vfs=faulty" goes through it. Test-only.
enum class FaultKind { Write, Sync, Lock };

// Registers the VFS once; later calls do nothing.
void register_fault_vfs();

// Fails the `n`th operation of `kind` from now on (n >= 1), once.
void arm_fault(FaultKind kind, int n, int result_code);
void disarm_fault();
// Whether the armed fault has been delivered.
bool fault_fired();

const char* name(FaultKind kind);

// One failure of each kind, as a full disk or a failing device gives it: what
// a write must survive all or nothing.
struct Fault {
  FaultKind kind;
  int code;
};
inline constexpr Fault kEachFault[] = {
    {FaultKind::Write, SQLITE_FULL},
    {FaultKind::Sync, SQLITE_IOERR_FSYNC},
    {FaultKind::Lock, SQLITE_IOERR_LOCK},
};

}  // namespace quillory::testing
