// What a test changes on the sound server and in ALSA's configuration for its loop, remembered
// so that the next test finds both as every test does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver.h"

namespace alsatest {

// The ALSA plugin through which this process reaches its server.
std::string ServerPlugin();

// The server's default source, as pactl names it.
std::string DefaultSource();

// The user's ALSA configuration: the asoundrc under XDG_CONFIG_HOME.
std::string RcFile();

// Each change is put back by Restore (or the destructor), the last made first: the drivers, ALSA's
// configuration, the default source, then the modules from the last loaded to the first. What
// holds an open device (a chain, an instrument) goes before Restore.
class ServerSetup {
 public:
  ServerSetup() = default;
  ServerSetup(const ServerSetup&) = delete;
  ServerSetup& operator=(const ServerSetup&) = delete;
  ~ServerSetup() { Restore(); }

  // Loads a server module (`pactl load-module ARGS`); returns its id, empty when the server
  // refused it.
  std::string Load(const std::string& args);

  // Makes `name` the server's default source.
  void SetDefaultSource(const std::string& name);

  // Records through two remapped sources in floats over the default source: `first`, then
  // varnel_rec over it, which becomes the default source. Each remapped source applies its
  // volume in software; nothing between them buffers or resamples.
  void RecordThroughTwoRemaps(const std::string& first);

  // ALSA reads the user's configuration as it was before this set-up, followed by `text` (in
  // place of what an earlier call added), or only `text` as its whole configuration.
  void AppendAlsaConfig(const std::string& text);
  void UseOnlyAlsaConfig(const std::string& text);

  // Installs the ALSA driver alone, or with the simulated card after it; returns it, or null
  // (and installs nothing) when it cannot be made. ResetDrivers builds the default list again
  // at once, as a test must before it installs afresh.
  platform::Driver* InstallAlsa(bool withSimulator = false);
  void ResetDrivers();

  void Restore();

 private:
  std::vector<std::string> modules_;
  std::string source_;               // the default source before the first change; empty: unchanged
  std::optional<std::string> rc_;    // the user's asoundrc before the first change
  std::optional<std::string> path_;  // ALSA_CONFIG_PATH before the first change
  bool installed_ = false;
};

}  // namespace alsatest
