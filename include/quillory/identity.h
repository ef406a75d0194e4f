#pragma once

// What the program is called wherever it shows itself: to the desktop, on the
// session bus and on disk. The application id names the data directory, the
// desktop file and the bus name, so it never changes between versions; the
// build reads it and the version from here.

namespace quillory {

inline constexpr char kProductName[] = "Quillory";
inline constexpr char kVersion[] = "1.0.0";
inline constexpr char kAppId[] = "com.vantora.quillory";

// The program's own name on the session bus, and the object that answers
// org.freedesktop.Application there; the bus entry installed with the program
// starts it under this name.
inline constexpr const char* kBusName = kAppId;
inline constexpr char kBusPath[] = "/com/vantora/quillory";

// The store: one SQLite file in the data directory.
inline constexpr char kDatabaseFile[] = "quorvel.db";

}  // namespace quillory
