#include "sound_server.h"

#include <chrono>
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

std::string Levels() {
  return Shell(
      "pactl get-sink-volume @DEFAULT_SINK@; pactl get-sink-mute @DEFAULT_SINK@; "
      "pactl get-source-volume @DEFAULT_SOURCE@; pactl get-source-mute @DEFAULT_SOURCE@");
}

namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether pactl shows `volume` on every channel ("RAW / PERCENT / DB" each) or `mute` of the
// device `kind` ("sink" or "source"); empty: anything.
bool Shows(const std::string& kind, const std::string& volume, const std::string& mute) {
  if (!volume.empty()) {
    const std::string shown = Shell("pactl get-" + kind + "-volume @DEFAULT_" +
                                    (kind == "sink" ? "SINK" : "SOURCE") + "@");
    const std::size_t channels = Count(shown, " dB");
    if (channels == 0 || Count(shown, " " + volume + " ") != channels) return false;
  }
  if (!mute.empty()) {
    const std::string shown =
        Shell("pactl get-" + kind + "-mute @DEFAULT_" + (kind == "sink" ? "SINK" : "SOURCE") + "@");
    if (shown.find(mute == "1" ? "Mute: yes" : "Mute: no") == std::string::npos) return false;
  }
  return true;
}

template <class Done>
bool WaitFor(Done done) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  while (!done())
    if (std::chrono::steady_clock::now() > until) return false;
  return true;
}

}  // namespace

std::string SetLevels(const std::string& sinkVolume, const std::string& sinkMute,
                      const std::string& sourceVolume, const std::string& sourceMute) {
  std::string commands = "true";
  const auto set = [&](const char* what, const char* device, const std::string& value) {
    if (!value.empty())
      commands += std::string(" && pactl set-") + what + " @DEFAULT_" + device + "@ " + value;
  };
  set("sink-volume", "SINK", sinkVolume);
  set("sink-mute", "SINK", sinkMute);
  set("source-volume", "SOURCE", sourceVolume);
  set("source-mute", "SOURCE", sourceMute);
  Shell(commands);
  WaitFor([&] {
    return Shows("sink", sinkVolume, sinkMute) && Shows("source", sourceVolume, sourceMute);
  });
  return Levels();
}

bool LevelsBecome(const std::string& levels) {
  return WaitFor([&] { return Levels() == levels; });
}

void ResetLevels() { SetLevels("100%", "0", "100%", "0"); }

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
