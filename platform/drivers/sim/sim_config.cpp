// The simulator's section of the settings file.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <locale>
#include <sstream>

#include "engine/circuit.h"
#include "platform/drivers/sim/sim.h"

namespace sim {
namespace {

// std::tolower is undefined for a negative value, so each char goes through unsigned char first;
// where char is signed, a non-ASCII byte in a key or value would be negative.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Cuts blanks and tabs at both ends. Text of blanks only gives "" early, since substr from npos
// would throw.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The whole trimmed text must be a number: "10k" stops before the end, so eof() is not set and it
// fails. Trimming matters for the same reason, as a trailing blank would count as a leftover. The
// classic locale keeps the decimal sign a point whatever the global locale is, and `value` changes
// on success only.
bool ParseReal(const std::string& text, long double& value) {
  std::istringstream in(Trim(text));
  in.imbue(std::locale::classic());
  long double v;
  if (!(in >> v) || !in.eof()) return false;
  value = v;
  return true;
}

// A 32-bit value; a larger one would wrap silently.
bool ParseUnsigned(const std::string& text, DWORD& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(t.c_str(), &end, 0);  // decimal or 0x hex
  // strtoull takes a minus sign and wraps the result, hence the test of t[0]. It reports values
  // beyond 64 bits by ERANGE only, and an `end` short of the terminator means leftover text, as in
  // "12ms".
  if (*end != '\0' || t[0] == '-' || errno == ERANGE || v > 0xFFFFFFFFull) return false;
  value = static_cast<DWORD>(v);
  return true;
}

// The fixture's resistor: the reading takes it as its R when none is given, so it keeps to the
// range the program accepts for R (1 mOhm to 10 MOhm).
bool ParseResistor(const std::string& text, long double& value) {
  long double v = 0;
  if (!ParseReal(text, v) || !std::isfinite(v) || v < 1e-3L || v > 1e7L) return false;
  value = v;
  return true;
}

// A finite value within [low, high] (open at an end where `open` says so); anything else would
// give a card no machine has: a negative resistance or noise, a dead converter, a filter that
// removes the whole band.
bool ParseWithin(const std::string& text, long double low, long double high, long double& value,
                 bool openLow = false) {
  long double v;
  // isfinite is needed because a NaN would slip through every comparison here. With openLow the
  // bound itself is refused too: a gain of 0 fails, while Rout, parsed without it, may be 0.
  if (!ParseReal(text, v) || !std::isfinite(v) || v > high || v < low || (openLow && v == low))
    return false;
  value = v;
  return true;
}

// The comma expression assigns first and then returns true, so the result says "understood", not
// the value read: "no" stores false and returns true.
bool ParseBool(const std::string& text, bool& value) {
  const std::string t = Lower(Trim(text));
  if (t == "1" || t == "true" || t == "yes") return value = true, true;
  if (t == "0" || t == "false" || t == "no") return value = false, true;
  return false;
}

// Collects into a list of its own, so one bad item leaves `rates` as it was. "8000,,44100" fails
// on its empty item; blanks around an item and a single comma at the end do no harm.
bool ParseRates(const std::string& text, std::vector<DWORD>& rates) {
  std::vector<DWORD> result;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    DWORD r;
    if (!ParseUnsigned(item, r)) return false;
    result.push_back(r);
  }
  rates = result;
  return true;
}

bool ParseClock(const std::string& text, ClockMode& mode) {
  const std::string t = Lower(Trim(text));
  if (t == "realtime") return mode = ClockMode::RealTime, true;
  if (t == "freerunning") return mode = ClockMode::FreeRunning, true;
  if (t == "stepped") return mode = ClockMode::Stepped, true;
  return false;
}

using Setter = std::function<bool(const std::string&, Config&)>;

// Each entry pairs a key with the setter that parses its text into one field and returns false for
// a bad value. ApplyKey is given names in lower case, so an entry spelt with a capital would not
// be found. The table is built once, on the first call.
const std::vector<std::pair<std::string, Setter>>& Keys() {
  static const std::vector<std::pair<std::string, Setter>> keys = {
      {"name", [](auto& v, Config& c) { return c.name = Trim(v), true; }},
      {"devices", [](auto& v, Config& c) { return ParseBool(v, c.devices); }},
      {"informats", [](auto& v, Config& c) { return ParseUnsigned(v, c.inFormats); }},
      {"outformats", [](auto& v, Config& c) { return ParseUnsigned(v, c.outFormats); }},
      {"rates", [](auto& v, Config& c) { return ParseRates(v, c.rates); }},
      {"direct", [](auto& v, Config& c) { return ParseBool(v, c.acceptDirect); }},
      {"sync", [](auto& v, Config& c) { return ParseBool(v, c.sync); }},
      {"settled", [](auto& v, Config& c) { return ParseBool(v, c.settled); }},
      {"bits",
       [](auto& v, Config& c) {
         DWORD bits;
         if (!ParseUnsigned(v, bits) || (bits != 16 && bits != 24 && bits != 32)) return false;
         return c.bits = static_cast<int>(bits), true;
       }},
      {"clock", [](auto& v, Config& c) { return ParseClock(v, c.clock); }},
      {"stepdelay",
       [](auto& v, Config& c) {
         DWORD ms;
         if (!ParseUnsigned(v, ms) || ms > 10000) return false;
         return c.stepDelayMs = ms, true;
       }},
      {"zx",
       [](auto& v, Config& c) {
         if (!circuit::Parse(Trim(v))) return false;
         return c.zx = Trim(v), true;
       }},
      {"r", [](auto& v, Config& c) { return ParseResistor(v, c.r); }},
      {"rout", [](auto& v, Config& c) { return ParseWithin(v, 0, 1e7L, c.rout); }},
      {"swapinputs", [](auto& v, Config& c) { return ParseBool(v, c.swapInputs); }},
      // A converter's gain mismatch is a few per cent; offsets and noise stay below full scale.
      {"gainl", [](auto& v, Config& c) { return ParseWithin(v, 0, 10, c.inputGain[0], true); }},
      {"gainr", [](auto& v, Config& c) { return ParseWithin(v, 0, 10, c.inputGain[1], true); }},
      {"offsetl", [](auto& v, Config& c) { return ParseWithin(v, -1, 1, c.inputOffset[0]); }},
      {"offsetr", [](auto& v, Config& c) { return ParseWithin(v, -1, 1, c.inputOffset[1]); }},
      {"noise", [](auto& v, Config& c) { return ParseWithin(v, 0, 1, c.noise); }},
      {"seed",
       [](auto& v, Config& c) {
         DWORD s;
         if (!ParseUnsigned(v, s)) return false;
         return c.seed = s, true;
       }},
      {"bandlimit", [](auto& v, Config& c) { return ParseBool(v, c.bandLimit); }},
      // A fraction of the rate, below half of it.
      {"bandedge", [](auto& v, Config& c) { return ParseWithin(v, 0, 0.5L, c.bandEdge, true); }},
  };
  return keys;
}

// The realistic card's keys. Physical quantities may not be negative; 0 removes the effect.
bool ParseAmount(const std::string& text, long double& value) {
  long double v;
  if (!ParseReal(text, v) || !std::isfinite(v) || v < 0) return false;
  value = v;
  return true;
}

// An anti-alias corner: 0 (none) or one that leaves an audio band, 100 Hz to 10 MHz.
bool ParseCorner(const std::string& text, long double& value) {
  long double f;
  if (!ParseAmount(text, f) || (f != 0 && (f < 100 || f > 1e7L))) return false;
  value = f;
  return true;
}

// A level in dB as a linear fraction; "off" is none at all.
bool ParseDecibels(const std::string& text, long double& value) {
  // "off" needs its own case because no finite level in dB equals a fraction of zero. 0 dB is the
  // upper limit and gives 1, the whole signal; -90 gives 10^-4.5, about 3.16e-5.
  if (Lower(Trim(text)) == "off") return value = 0, true;
  long double db;
  if (!ParseReal(text, db) || !std::isfinite(db) || db > 0) return false;
  value = std::pow(10.0L, db / 20);
  return true;
}

// Leaves `profile` unset on failure; ConfigFromMap passes an uninitialised one and may read it
// only after a true result.
bool ParseProfile(const std::string& text, Profile& profile) {
  const std::string t = Lower(Trim(text));
  if (t == "ideal") return profile = Profile::Ideal, true;
  if (t == "typical") return profile = Profile::Typical, true;
  return false;
}

// Same shape as Keys(); index 0 of a pair is input L, index 1 input R. ApplyKey searches Keys()
// first and stops at the first match, so a name repeated here would have no effect.
const std::vector<std::pair<std::string, Setter>>& RealisticKeys() {
  static const std::vector<std::pair<std::string, Setter>> keys = {
      {"inputrl", [](auto& v, Config& c) { return ParseAmount(v, c.inputResistance[0]); }},
      {"inputrr", [](auto& v, Config& c) { return ParseAmount(v, c.inputResistance[1]); }},
      {"inputcl", [](auto& v, Config& c) { return ParseAmount(v, c.inputCapacitance[0]); }},
      {"inputcr", [](auto& v, Config& c) { return ParseAmount(v, c.inputCapacitance[1]); }},
      {"highpassl", [](auto& v, Config& c) { return ParseAmount(v, c.highPass[0]); }},
      {"highpassr", [](auto& v, Config& c) { return ParseAmount(v, c.highPass[1]); }},
      {"lowpassl", [](auto& v, Config& c) { return ParseCorner(v, c.lowPass[0]); }},
      {"lowpassr", [](auto& v, Config& c) { return ParseCorner(v, c.lowPass[1]); }},
      {"polel", [](auto& v, Config& c) { return ParseAmount(v, c.pole[0]); }},
      {"poler", [](auto& v, Config& c) { return ParseAmount(v, c.pole[1]); }},
      {"lowpassorder",
       [](auto& v, Config& c) {
         DWORD n;
         if (!ParseUnsigned(v, n) || n < 1 || n > 8) return false;
         return c.lowPassOrder = static_cast<int>(n), true;
       }},
      {"delay",
       [](auto& v, Config& c) {
         long double d;  // beyond a millisecond it is no longer a sampling delay
         // Written as a negated <= so that a NaN is refused as well. The sign is kept: a negative
         // delay makes input R lead.
         if (!ParseReal(v, d) || !(std::fabs(d) <= 1e-3L)) return false;
         return c.delay = d, true;
       }},
      {"crosstalk", [](auto& v, Config& c) { return ParseDecibels(v, c.crosstalk); }},
      {"hum", [](auto& v, Config& c) { return ParseDecibels(v, c.hum); }},
      // Mains and its harmonics; above any rate's half it would fold back as something else.
      {"humfrequency",
       [](auto& v, Config& c) { return ParseWithin(v, 0, 1e5L, c.humFrequency, true); }},
      {"distortion2", [](auto& v, Config& c) { return ParseDecibels(v, c.distortion2); }},
      {"distortion3", [](auto& v, Config& c) { return ParseDecibels(v, c.distortion3); }},
  };
  return keys;
}

// Applies one key; false when it is unknown (`known` false) or its value is bad.
bool ApplyKey(const std::string& k, const std::string& value, Config& config, bool& known) {
  // Stays false until a table has the name, which lets the caller tell an unknown key from a bad
  // value.
  known = false;
  for (const auto* table : {&Keys(), &RealisticKeys()}) {
    for (const auto& [name, set] : *table) {
      if (name != k) continue;
      known = true;
      // The setter works on a copy that replaces `config` only on success, so a refused value
      // cannot leave a partial change behind.
      Config trial = config;
      if (!set(value, trial)) return false;
      config = trial;
      return true;
    }
  }
  return false;
}

}  // namespace

// Goes on after a bad entry: the good ones still take effect, and the result is false if even one
// failed. Two passes are needed because the map is sorted by key, so "InputRL" comes before
// "Profile" and would be overwritten by it.
bool ConfigFromMap(const std::map<std::string, std::string>& values, Config& config,
                   std::string* error) {
  bool ok = true;
  std::string lines;
  // The profile first, so that the other keys override it.
  for (const auto& [key, value] : values) {
    // Keys that differ only in case are separate map entries, so "Profile" and "profile" may both
    // arrive; the last good one in map order wins.
    if (Lower(Trim(key)) != "profile") continue;
    Profile profile;
    if (ParseProfile(value, profile)) {
      ApplyProfile(profile, config);
    } else {
      ok = false;
      lines += "Bad value for " + key + ": " + value + "\n";
    }
  }
  for (const auto& [key, value] : values) {
    const std::string k = Lower(Trim(key));
    // Done in the first pass; ApplyKey has no such entry and would report it as unknown.
    if (k == "profile") continue;
    bool known = false;
    const bool good = ApplyKey(k, value, config, known);
    if (!good) {
      ok = false;
      lines +=
          (known ? "Bad value for " : "Unknown key ") + key + (known ? ": " + value : "") + "\n";
    }
  }
  // Assigned even when all went well, so old text in `error` is cleared.
  if (error) *error = lines;
  return ok;
}

}  // namespace sim

namespace sim {

// Starts from the ideal values and then overwrites them for Typical, so a change from one profile
// to the other leaves nothing of the first. Fields it does not name, such as noise, clock and zx,
// keep the caller's values.
void ApplyProfile(Profile profile, Config& config) {
  const Config ideal;
  for (int c = 0; c < 2; ++c) {
    config.inputResistance[c] = ideal.inputResistance[c];
    config.inputCapacitance[c] = ideal.inputCapacitance[c];
    config.highPass[c] = ideal.highPass[c];
    config.lowPass[c] = ideal.lowPass[c];
    config.pole[c] = ideal.pole[c];
    config.inputGain[c] = ideal.inputGain[c];
    config.inputOffset[c] = ideal.inputOffset[c];
  }
  config.lowPassOrder = ideal.lowPassOrder;
  config.delay = ideal.delay;
  config.crosstalk = ideal.crosstalk;
  config.hum = ideal.hum;
  config.humFrequency = ideal.humFrequency;
  config.distortion2 = ideal.distortion2;
  config.distortion3 = ideal.distortion3;
  if (profile == Profile::Ideal) return;

  // Levels are amplitudes, 20 dB per factor of ten: -100 becomes 1e-5.
  const auto dB = [](long double level) { return std::pow(10.0L, level / 20); };
  for (int c = 0; c < 2; ++c) {
    config.inputResistance[c] = 22e3L;
    config.inputCapacitance[c] = 100e-12L;
  }
  config.highPass[0] = 4.8L;
  config.highPass[1] = 5.3L;
  config.lowPass[0] = 21.0e3L;
  config.lowPass[1] = 21.4e3L;
  config.lowPassOrder = 2;
  config.delay = 20e-9L;
  config.crosstalk = dB(-90);
  config.hum = dB(-100);
  config.humFrequency = 50;
  config.distortion2 = config.distortion3 = dB(-90);
  // Input L keeps the gain of 1 from the reset above, which makes a mismatch of 1.5 %.
  config.inputGain[1] = 0.985L;
  config.inputOffset[0] = 5e-4L;
  config.inputOffset[1] = -3e-4L;
}

Config TypicalConfig() {
  Config config;
  ApplyProfile(Profile::Typical, config);
  // ApplyProfile leaves `settled` alone, so the Profile key by itself does not switch it on.
  config.settled = true;
  return config;
}

}  // namespace sim
