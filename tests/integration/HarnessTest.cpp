// The harness's holders: however a test leaves, its scratch folder and the
// program it started are gone.

#include "tests/integration/Harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool Running(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

// A test body that stops at a failed assertion after it has made a scene
// and started a program that would run for a minute. What it made is noted
// in a file, for the test that looks afterwards.
void FailHalfway(const std::string& note) {
  Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", "x\x1a"}});
  SpawnSetup s;
  s.Program = "/bin/sleep";
  s.Args = {"sleep", "60"};
  Child c = Spawn(s);
  WriteFile(note, scene.Dir.Path + "\n" + std::to_string(c.Pid) + "\n");
  ASSERT_TRUE(c.Pid < 0) << "the assertion that ends the test early";
  WriteFile(note, "not reached\n");
}

TEST(HarnessCleanup, AFailedAssertionLeavesNeitherTheScratchFolderNorTheChildBehind) {
  TempDir notes = MakeTempDir();
  const std::string note = notes.Path + "/made";
  // In a process of its own, so that the failure is that process's and not
  // this test's.
  EXPECT_EXIT(
      {
        FailHalfway(note);
        _exit(3);
      },
      testing::ExitedWithCode(3), "");
  const std::string made = ReadFile(note);
  const std::size_t end = made.find('\n');
  ASSERT_NE(end, std::string::npos) << made;
  const std::string folder = made.substr(0, end);
  const pid_t pid = static_cast<pid_t>(std::strtol(made.c_str() + end + 1, nullptr, 10));
  ASSERT_GT(pid, 0) << made;
  EXPECT_FALSE(folder.empty());
  EXPECT_FALSE(PathExists(folder)) << folder << " is still there";
  const bool running = Running(pid);
  EXPECT_FALSE(running) << "the child " << pid << " still runs";
  if (running) kill(pid, SIGKILL);
}

}  // namespace
