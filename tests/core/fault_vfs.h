#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "quillory/db.h"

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
// Each kind both ways: as an I/O error and as a full disk.
inline constexpr Fault kEveryFault[] = {
    {FaultKind::Write, SQLITE_IOERR_WRITE}, {FaultKind::Write, SQLITE_FULL},
    {FaultKind::Sync, SQLITE_IOERR_FSYNC},  {FaultKind::Sync, SQLITE_FULL},
    {FaultKind::Lock, SQLITE_IOERR_LOCK},   {FaultKind::Lock, SQLITE_FULL},
};

// Opens the store file at `path` through the faulty VFS; fails the test (and
// aborts) if it cannot.
std::unique_ptr<Database> open_faulty(const std::string& path, Clock clock = {});

// One attempt of an operation with the `n`th operation of the fault's kind
// failing.
class FaultAttempt {
 public:
  FaultAttempt(Fault fault, int n) : fault_(fault), n_(n) {}

  // Runs `op` with the fault armed and returns its result; the fault is
  // disarmed before anything else runs.
  template <typename Op>
  auto run(Op&& op) {
    arm_fault(fault_.kind, n_, fault_.code);
    auto result = std::forward<Op>(op)();
    fired_ = fault_fired();
    disarm_fault();
    return result;
  }
  // Whether the fault was delivered during run().
  bool fired() const { return fired_; }

 private:
  Fault fault_;
  int n_;
  bool fired_ = false;
};

// Runs an operation under each of `faults` in turn, failing the Nth operation
// of the fault's kind for N = 1, 2, ... until an attempt completes without
// meeting the fault. Every attempt starts from a copy of the store file
// `start` in a directory of its own: `attempt` opens the copy (open_faulty),
// runs the operation through FaultAttempt::run, checks what it left, closes
// the store and returns whether the operation failed. After each attempt the
// copy must pass SQLite's integrity check; under each fault the operation must
// fail at least once and complete in the end.
void under_each_fault(const std::string& start, std::span<const Fault> faults,
                      const std::function<bool(FaultAttempt&, const std::string& copy)>& attempt);

}  // namespace quillory::testing
