#include "devices/device_fallback.h"

#include "platform/registry.h"

namespace devices {
namespace {

constexpr const char* kSimulator = "Simulator";

std::string Line(const platform::SkippedDevice& s) {
  return s.kind + " " + s.name + ": " + s.reason;
}

}  // namespace

std::vector<std::string> SkippedDeviceLines() {
  std::vector<std::string> lines;
  for (const platform::SkippedDevice& s : platform::SkippedDevices()) lines.push_back(Line(s));
  return lines;
}

std::vector<std::string> FallbackLines(bool Input, int DeviceID) {
  if (DeviceID < 0 || platform::WaveDriverName(Input, static_cast<UINT>(DeviceID)) != kSimulator)
    return {};
  std::vector<std::string> real;
  for (platform::Driver* d : platform::Drivers()) {
    if (d->Name() == kSimulator) continue;
    if ((Input ? d->WaveInCount() : d->WaveOutCount()) > 0) return {};  // a real one was chosen away
    real.push_back(d->Name());
  }
  if (real.empty()) return {};
  const char* kind = Input ? "input" : "output";
  std::vector<std::string> lines{std::string("No real sound card could be opened for ") + kind +
                                 ": measuring on the simulated sound card."};
  for (const platform::SkippedDevice& s : platform::SkippedDevices())
    if (s.kind == kind || s.kind == "mixer") lines.push_back("  " + Line(s));
  if (lines.size() == 1)
    for (const std::string& name : real) lines.push_back("  " + name + " found no " + kind + " device.");
  return lines;
}

}  // namespace devices
