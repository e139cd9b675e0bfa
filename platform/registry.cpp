/*
 * Device indices are global: they run through the drivers in list order, each driver taking as
 * many numbers as it has devices of that kind. The first call of Drivers() builds the default
 * list, and the lookups here go through it. Counts are asked afresh on each lookup, so an index
 * holds only while the counts before it stay the same.
 */
#include "platform/registry.h"

#include "platform/drivers/sim/sim_driver.h"
#ifdef VARNEL_HAVE_ALSA
#include "platform/drivers/alsa/alsa_driver.h"
#endif

namespace platform {
namespace {

struct Registry {
  bool built = false;
  std::vector<std::unique_ptr<Driver>> owned;
  std::vector<Driver*> list;
};

Registry& Reg() {
  // Never deleted, so the drivers' destructors do not run at program exit.
  static Registry* registry = new Registry;
  return *registry;
}

void Install(std::vector<std::unique_ptr<Driver>> drivers) {
  Registry& r = Reg();
  // `list` points into `owned`, so both change together; driver pointers kept from before are dead
  // afterwards.
  r.list.clear();
  r.owned.clear();  // the old drivers go before the new ones exist elsewhere
  r.owned = std::move(drivers);
  for (auto& d : r.owned) r.list.push_back(d.get());
  r.built = true;
}

// With counts 2 and 3, index 3 skips the first driver (3 - 2 = 1) and gives the second, local 1.
// On false the outputs are untouched.
template <typename Count>
bool Resolve(UINT index, Driver*& driver, unsigned& local, Count count) {
  for (Driver* d : Drivers()) {
    const unsigned n = count(d);
    if (index < n) {
      driver = d;
      local = index;
      return true;
    }
    index -= n;
  }
  return false;
}

}  // namespace

const std::vector<Driver*>& Drivers() {
  if (!Reg().built) ResetDrivers();
  return Reg().list;
}

bool ResolveWaveIn(UINT index, Driver*& driver, unsigned& local) {
  return Resolve(index, driver, local, [](Driver* d) { return d->WaveInCount(); });
}

bool ResolveWaveOut(UINT index, Driver*& driver, unsigned& local) {
  return Resolve(index, driver, local, [](Driver* d) { return d->WaveOutCount(); });
}

bool ResolveMixer(UINT index, Driver*& driver, unsigned& local) {
  return Resolve(index, driver, local, [](Driver* d) { return d->MixerCount(); });
}

UINT GlobalMixerIndex(const Driver* driver, unsigned local) {
  UINT base = 0;
  for (Driver* d : Drivers()) {
    if (d == driver) return base + local;
    base += d->MixerCount();
  }
  return base + local;
}

std::vector<SkippedDevice> SkippedDevices() {
  std::vector<SkippedDevice> all;
  for (Driver* d : Drivers())
    for (SkippedDevice& s : d->Skipped()) all.push_back(std::move(s));
  return all;
}

void SetDrivers(std::vector<std::unique_ptr<Driver>> drivers) { Install(std::move(drivers)); }

void ResetDrivers() {
  std::vector<std::unique_ptr<Driver>> drivers;
#ifdef VARNEL_HAVE_ALSA
  drivers.push_back(MakeAlsaDriver());  // also when empty: it keeps what it skipped and why
#endif
  drivers.push_back(sim::MakeSimDriver(sim::DefaultConfig()));
  Install(std::move(drivers));
}

}  // namespace platform
