/*
 * Runs pactl for the sound server's side and rewrites asoundrc or ALSA_CONFIG_PATH for ALSA's
 * side. Each setter saves the state it found on its first call only, so later calls still lead
 * back to the state before the test. Restore undoes whatever was saved and then clears it, which
 * makes a second call, such as the destructor's after a test's TearDown, do nothing.
 */
#include "server_setup.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/drivers/alsa/alsa_driver.h"
#include "platform/drivers/sim/sim.h"
#include "platform/drivers/sim/sim_driver.h"
#include "platform/registry.h"
#include "sound_server.h"

namespace alsatest {
namespace {

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

std::string ServerPlugin() { return ServerMode() == "pipewire-alsa" ? "pipewire" : "pulse"; }

std::string DefaultSource() { return FirstLine(Shell("pactl get-default-source")); }

std::string RcFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/asoundrc"; }

std::string ServerSetup::Load(const std::string& args) {
  const std::string id = FirstLine(Shell("pactl load-module " + args));
  // Shell captures only standard output, so an empty id means no module to unload later.
  if (!id.empty()) modules_.push_back(id);
  return id;
}

void ServerSetup::SetDefaultSource(const std::string& name) {
  if (source_.empty()) source_ = DefaultSource();
  Shell("pactl set-default-source " + name);
}

void ServerSetup::RecordThroughTwoRemaps(const std::string& first) {
  // The order matters: DefaultSource is read while it still names the original source, and `first`
  // must exist before the second remap can name it as master.
  Load("module-remap-source master=" + DefaultSource() + " source_name=" + first +
       " channels=2 format=float32le");
  Load("module-remap-source master=" + first +
       " source_name=varnel_rec channels=2 format=float32le");
  SetDefaultSource("varnel_rec");
}

void ServerSetup::AppendAlsaConfig(const std::string& text) {
  if (!rc_) {
    std::ifstream in(RcFile());
    rc_.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(RcFile()) << *rc_ << text;
  // ALSA caches its parsed configuration in the process; dropping it makes the next open read the
  // new files.
  snd_config_update_free_global();
}

void ServerSetup::UseOnlyAlsaConfig(const std::string& text) {
  if (!path_) {
    const char* path = std::getenv("ALSA_CONFIG_PATH");
    path_ = path ? path : "";
  }
  const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/alsa/none.conf";
  std::ofstream(file) << text;
  setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
  snd_config_update_free_global();
}

platform::Driver* ServerSetup::InstallAlsa(bool withSimulator) {
  std::vector<std::unique_ptr<platform::Driver>> drivers;
  drivers.push_back(platform::MakeAlsaDriver());
  // Taken before the move: the driver object stays where it is when its owning pointer changes
  // hands.
  platform::Driver* alsa = drivers.back().get();
  if (!alsa) return nullptr;
  if (withSimulator) drivers.push_back(sim::MakeSimDriver(sim::DefaultConfig()));
  platform::SetDrivers(std::move(drivers));
  installed_ = true;
  return alsa;
}

void ServerSetup::ResetDrivers() {
  if (installed_) platform::ResetDrivers();
  installed_ = false;
}

void ServerSetup::Restore() {
  ResetDrivers();
  if (rc_ || path_) {
    if (rc_) std::ofstream(RcFile()) << *rc_;
    if (path_) setenv("ALSA_CONFIG_PATH", path_->c_str(), 1);
    rc_.reset();
    path_.reset();
    snd_config_update_free_global();
  }
  if (!source_.empty()) Shell("pactl set-default-source " + source_);
  source_.clear();
  // Newest first, so varnel_rec goes before the source it is built on.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
    Shell("pactl unload-module " + *it);
  modules_.clear();
}

}  // namespace alsatest
