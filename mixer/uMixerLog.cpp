#include "mixer/uMixerLog.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "devices/uCommon.h"

namespace {

class Report {
 public:
  explicit Report(std::ofstream& out) : out_(out) {}
  void Line(const std::string& text) { out_ << text << "\r\n"; }

 private:
  std::ofstream& out_;
};

// Writes the control lines of a line; false when the query fails.
bool WriteControls(Report& report, UINT mixer, const MIXERLINEA& line) {
  if (line.cControls == 0) return true;
  std::vector<MIXERCONTROLA> controls(line.cControls);
  MIXERLINECONTROLSA query{};
  query.cbStruct = sizeof(MIXERLINECONTROLSA);
  query.dwLineID = line.dwLineID;
  query.cControls = line.cControls;
  query.cbmxctrl = sizeof(MIXERCONTROLA);
  query.pamxctrl = controls.data();
  if (mixerGetLineControlsA(mixer, &query, MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return false;
  for (const MIXERCONTROLA& c : controls) report.Line("   " + ControlToText(c));
  return true;
}

// Writes one device with its lines; false when a query fails.
bool WriteDevice(Report& report, UINT mixer) {
  MIXERCAPSA caps{};
  if (mixerGetDevCapsA(mixer, &caps, sizeof(MIXERCAPSA)) != MMSYSERR_NOERROR) return false;
  report.Line("Device " + std::to_string(mixer) + ", " +
              std::string(caps.szPname, strnlen(caps.szPname, MAXPNAMELEN)));
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    MIXERLINEA line{};
    line.cbStruct = sizeof(MIXERLINEA);
    line.dwDestination = d;
    if (mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
      return false;
    report.Line(" Destination " + std::to_string(d) + ", " + LineToText(line));
    if (!WriteControls(report, mixer, line)) return false;
    const DWORD sources = line.cConnections;
    for (DWORD s = 0; s < sources; ++s) {
      line.dwSource = s;
      if (mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
        return false;
      report.Line("  Source " + std::to_string(s) + ", " + LineToText(line));
      if (!WriteControls(report, mixer, line)) return false;
    }
  }
  return true;
}

void WriteReport(Report& report) {
  if (mixerGetNumDevs() == 0) {
    report.Line("No sound device found.");
    return;
  }
  report.Line("--- Data mask ---");
  report.Line("- Line type ID, \"Name\": [Target Type] <Component Type> Channels");
  report.Line("-  \"Control Name\" <Control Type>");
  report.Line("-----------------");
  const UINT devices = mixerGetNumDevs();  // asked once more, for the loop
  for (UINT i = 0; i < devices; ++i)
    if (!WriteDevice(report, i)) return;
  report.Line("------ End ------");
}

}  // namespace

void SaveMixerToFile(const std::string& FileName) {
  std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return;
  // Write failures leave through the stream's exception. Most of them only show when the
  // buffer goes out, at the close: close explicitly, so that one is not swallowed either.
  out.exceptions(std::ios::badbit | std::ios::failbit);
  Report report(out);
  try {
    WriteReport(report);
  } catch (...) {
    out.exceptions(std::ios::goodbit);
    out.close();
    throw;
  }
  out.close();
}
