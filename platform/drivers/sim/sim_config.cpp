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

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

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

bool ParseBool(const std::string& text, bool& value) {
  const std::string t = Lower(Trim(text));
  if (t == "1" || t == "true" || t == "yes") return value = true, true;
  if (t == "0" || t == "false" || t == "no") return value = false, true;
  return false;
}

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

const std::vector<std::pair<std::string, Setter>>& Keys() {
  static const std::vector<std::pair<std::string, Setter>> keys = {
      {"name", [](auto& v, Config& c) { return c.name = Trim(v), true; }},
      {"devices", [](auto& v, Config& c) { return ParseBool(v, c.devices); }},
      {"informats", [](auto& v, Config& c) { return ParseUnsigned(v, c.inFormats); }},
      {"outformats", [](auto& v, Config& c) { return ParseUnsigned(v, c.outFormats); }},
      {"rates", [](auto& v, Config& c) { return ParseRates(v, c.rates); }},
      {"direct", [](auto& v, Config& c) { return ParseBool(v, c.acceptDirect); }},
      {"sync", [](auto& v, Config& c) { return ParseBool(v, c.sync); }},
      {"clock", [](auto& v, Config& c) { return ParseClock(v, c.clock); }},
      {"zx",
       [](auto& v, Config& c) {
         if (!circuit::Parse(Trim(v))) return false;
         return c.zx = Trim(v), true;
       }},
      {"r", [](auto& v, Config& c) { return ParseResistor(v, c.r); }},
      {"rout", [](auto& v, Config& c) { return ParseReal(v, c.rout); }},
      {"swapinputs", [](auto& v, Config& c) { return ParseBool(v, c.swapInputs); }},
      {"gainl", [](auto& v, Config& c) { return ParseReal(v, c.inputGain[0]); }},
      {"gainr", [](auto& v, Config& c) { return ParseReal(v, c.inputGain[1]); }},
      {"offsetl", [](auto& v, Config& c) { return ParseReal(v, c.inputOffset[0]); }},
      {"offsetr", [](auto& v, Config& c) { return ParseReal(v, c.inputOffset[1]); }},
      {"noise", [](auto& v, Config& c) { return ParseReal(v, c.noise); }},
      {"seed",
       [](auto& v, Config& c) {
         DWORD s;
         if (!ParseUnsigned(v, s)) return false;
         return c.seed = s, true;
       }},
      {"bandlimit", [](auto& v, Config& c) { return ParseBool(v, c.bandLimit); }},
      {"bandedge", [](auto& v, Config& c) { return ParseReal(v, c.bandEdge); }},
  };
  return keys;
}

}  // namespace

bool ConfigFromMap(const std::map<std::string, std::string>& values, Config& config,
                   std::string* error) {
  bool ok = true;
  std::string lines;
  for (const auto& [key, value] : values) {
    const std::string k = Lower(Trim(key));
    bool known = false, good = false;
    for (const auto& [name, set] : Keys()) {
      if (name != k) continue;
      known = true;
      Config trial = config;
      good = set(value, trial);
      if (good) config = trial;
    }
    if (!good) {
      ok = false;
      lines += (known ? "Bad value for " : "Unknown key ") + key + (known ? ": " + value : "") +
               "\n";
    }
  }
  if (error) *error = lines;
  return ok;
}

}  // namespace sim
