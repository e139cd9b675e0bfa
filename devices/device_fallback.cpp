#include "devices/device_fallback.h"

#include "platform/drivers/sim/sim.h"
#include "platform/mmsystem.h"
#include "platform/registry.h"

namespace devices {
namespace {

std::string Line(const platform::SkippedDevice& s) {
  return s.kind + " " + s.name + ": " + s.reason;
}

}  // namespace

std::vector<std::string> FallbackLines(bool Input, int DeviceID) {
  auto simulated = [Input](UINT i) { return Input ? sim::IsCardWaveIn(i) : sim::IsCardWaveOut(i); };
  // Only the simulated card's driver in the list: it was chosen (--sim, the tests).
  if (DeviceID < 0 || !simulated(static_cast<UINT>(DeviceID)) || platform::Drivers().size() < 2)
    return {};
  const UINT count = Input ? waveInGetNumDevs() : waveOutGetNumDevs();
  for (UINT i = 0; i < count; ++i)
    if (!simulated(i)) return {};  // a real device exists and was chosen away
  const std::string kind = Input ? "input" : "output";
  std::vector<std::string> lines{"No real sound card could be opened for " + kind +
                                 ": measuring on the simulated sound card."};
  for (const platform::SkippedDevice& s : platform::SkippedDevices())
    if (s.kind == kind || s.kind == "mixer") lines.push_back("  " + Line(s));
  if (lines.size() == 1) lines.push_back("  No sound card was found.");
  return lines;
}

}  // namespace devices
