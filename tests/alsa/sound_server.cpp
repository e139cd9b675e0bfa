#include "sound_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace alsatest {
namespace {

bool up = false;
std::string reason = "not started";
std::string folder;

// Starts one server per test process, before ALSA reads its configuration, so that tests run in
// parallel without meeting each other's streams or volumes.
class SoundServer : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/varnel-sound-XXXXXX";
    if (!mkdtemp(pattern)) {
      reason = "cannot create a private folder";
      return;
    }
    folder = pattern;
    setenv("VARNEL_PIPEWIRE_ALSA", VARNEL_PIPEWIRE_ALSA_DIR, 0);
    const std::string start = std::string("bash '") + VARNEL_SOUND_SERVER_SCRIPT + "' start '" +
                              folder + "' " + ServerMode() + " 2>&1";
    std::string output = Shell(start);
    std::ifstream env(folder + "/env");
    std::string line;
    int count = 0;
    while (std::getline(env, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
      ++count;
    }
    if (count == 0 || output.find("sound-server:") != std::string::npos) {
      reason = ServerMode() + ": " + (output.empty() ? "the server did not start" : output);
      return;
    }
    up = true;
  }

  void TearDown() override {
    if (!folder.empty())
      Shell(std::string("bash '") + VARNEL_SOUND_SERVER_SCRIPT + "' stop '" + folder + "'");
  }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new SoundServer);

}  // namespace

std::string ServerMode() {
  const char* mode = std::getenv("VARNEL_SOUND_SERVER");
  return mode && *mode ? mode : "pulseaudio";
}

bool ServerUp() { return up; }

bool ServersRequired() {
  const char* required = std::getenv("VARNEL_REQUIRE_SERVERS");
  return required && std::string(required) == "1";
}
std::string SkipReason() { return reason; }

std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

void KillServer() {
  // The pid file lists the server first, then (on PipeWire) its session manager and pulse
  // service; the server is the one that dies.
  Shell("pid=$(head -n 1 '" + folder +
        "/pid') && kill -9 $pid && "
        "while [ -e /proc/$pid ] && [ \"$(awk '{print $3}' /proc/$pid/stat)\" != Z ]; do "
        "sleep 0.05; done");
}

void FreezeServer(bool frozen) {
  Shell(std::string("kill -") + (frozen ? "STOP" : "CONT") + " $(head -n 1 '" + folder + "/pid')");
}

bool RestartServer() {
  // Afresh in the same folder: a killed server leaves its pid file (and maybe a zombie) behind.
  const std::string script = std::string("bash '") + VARNEL_SOUND_SERVER_SCRIPT + "' ";
  Shell(script + "stop '" + folder + "'");
  const std::string output = Shell(script + "start '" + folder + "' " + ServerMode() + " 2>&1");
  up = output.find("sound-server:") == std::string::npos;
  return up;
}

void ResetLevels() {
  Shell(
      "pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute @DEFAULT_SINK@ 0 && "
      "pactl set-source-volume @DEFAULT_SOURCE@ 100% && "
      "pactl set-source-mute @DEFAULT_SOURCE@ 0");
}

}  // namespace alsatest

// PipeWire's own ALSA plugins leave allocations behind and are unloaded before the process ends,
// so a leak report has no frames a suppression could name. Leak checking is off for that run
// alone; AddressSanitizer and UBSan still watch it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() {
  const char* mode = std::getenv("VARNEL_SOUND_SERVER");
  return mode && std::string(mode) == "pipewire-alsa";
}
#endif
