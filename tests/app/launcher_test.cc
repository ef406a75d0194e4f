// The launcher, quillory: which window program it becomes.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

// A window program that only leaves a mark that it ran.
void plant(const fs::path& program, const fs::path& mark) {
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
}

// A copy of the launcher outside the build tree, with window programs beside
// it and in the libexec folder next to its own: it runs neither, only the
// installed one named by its absolute path.
TEST(Launcher, OutsideTheBuildTreeRunsOnlyTheInstalledWindow) {
  TempDir dir;
  const fs::path launcher = dir.path() / "bin" / "quillory";
  fs::create_directories(launcher.parent_path());
  fs::copy_file(QUILLORY_BINARY, launcher);
  plant(dir.path() / "bin" / "quillory-window", dir.path() / "ran-sibling");
  plant(dir.path() / "libexec" / "quillory" / "quillory-window", dir.path() / "ran-libexec");

  // No display: an installed window, if there is one here, ends at once.
  Output o = run({"sh", "-c", "exec \"$0\" 2>&1", launcher.string()}, Env{{"PATH", "/usr/bin:/bin"}});
  EXPECT_FALSE(fs::exists(dir.path() / "ran-sibling"));
  EXPECT_FALSE(fs::exists(dir.path() / "ran-libexec"));
  if (!fs::exists(QUILLORY_INSTALLED_WINDOW)) {
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "运行应用时出错: " QUILLORY_INSTALLED_WINDOW " not found\n");
  }
}

}  // namespace
