// The private sound server the tests of this folder run against, and small helpers around it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace alsatest {

// How long a test waits for a state (a line logged, frames recorded, a process ended) before it
// takes it for one that never comes: a bound for a hang only, far beyond what a busy machine
// takes, so that no test depends on the machine's speed.
constexpr double kPatienceSeconds = 120;
constexpr int kPatienceMs = 120000;

// Which server and ALSA plugin this process runs against (VARNEL_SOUND_SERVER: "pulseaudio",
// "pipewire" or "pipewire-alsa"; pulseaudio when unset), as scripts/sound-server.sh names them.
std::string ServerMode();

// True when the server answered; otherwise SkipReason() says why.
bool ServerUp();
std::string SkipReason();

// Runs a shell command with the server's environment; returns its standard output.
std::string Shell(const std::string& command);

// Kills the server at once (SIGKILL), as a crash or a user's `kill -9` would, and waits until it
// has gone; RestartServer starts it again at the same address.
void KillServer();
bool RestartServer();
// Freezes the server (SIGSTOP), as a server that hangs would, or lets it go on (SIGCONT).
void FreezeServer(bool frozen);

// What the server's default sink and source hold, their volumes and mutes, as pactl shows them.
std::string Levels();

// Sets the default sink's and source's volumes ("40%" or a raw value) and mutes ("1" or "0"; an
// empty text leaves that one as it is), waits until the server shows them, and returns Levels().
// What one client changes, another may see a moment later, more so on a busy machine.
std::string SetLevels(const std::string& sinkVolume, const std::string& sinkMute,
                      const std::string& sourceVolume = "", const std::string& sourceMute = "");

// Waits until the server shows `levels`, as a give-back by another process leaves them; false
// when it does not within kPatienceSeconds.
bool LevelsBecome(const std::string& levels);

// Puts the server's sink and monitor back at full level, sound on, as a fresh server has them.
void ResetLevels();

// True where a server that does not start is a failure, not a reason to skip
// (VARNEL_REQUIRE_SERVERS=1, as CI sets it): there the server tests cannot vanish.
bool ServersRequired();

}  // namespace alsatest

// Skips the calling test when there is no server; fails it where servers are required.
#define REQUIRE_SOUND_SERVER()                                                                  \
  do {                                                                                          \
    if (!alsatest::ServerUp()) {                                                                \
      if (alsatest::ServersRequired()) FAIL() << "no sound server: " << alsatest::SkipReason(); \
      GTEST_SKIP() << "no sound server: " << alsatest::SkipReason();                            \
    }                                                                                           \
  } while (0)
