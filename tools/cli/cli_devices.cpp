/*
 * Lists the sound hardware as tab-separated rows and writes the mixer report to a file or a
 * stream. The listing builds one output and one input device object, tests their devices by index
 * and lets those that pass negotiate a format; skipped devices and mixers follow. The report is
 * saved by file name, so printing it goes through a temporary file that is read back and converted
 * from Latin-1 to UTF-8.
 */
#include "tools/cli/cli_devices.h"

#include <QObject>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "input/uWaveIn.h"
#include "mixer/uMixerLog.h"
#include "output/uWaveOut.h"
#include "platform/mmsystem.h"
#include "platform/registry.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_results.h"

namespace {

// Name is converted from Latin-1 here, while Detail goes out as it is. Index is -1 for a skipped
// device, which has no number of its own.
void Row(std::ostream& Out, const char* Kind, int Index, const std::string& Name,
         const std::string& Detail) {
  Out << Kind << '\t' << Index << '\t' << Latin1ToUtf8(Name) << '\t' << Detail << "\n";
}

}  // namespace

int ListDevices(std::ostream& Out, TLogEvent Log) {
  QObject Owner;
  // The device objects negotiate the format exactly as when the program opens them.
  bool Success = false;
  TWaveOut WaveOut(&Owner, Success, Log);
  for (int i = 0; i < WaveOut.GetDeviceCount(); ++i) {
    const std::string Name = WaveOut.GetDeviceName(static_cast<std::uint32_t>(i));
    bool Usable = WaveOut.TestDevice(static_cast<std::uint32_t>(i));
    if (Usable) {
      // SetFormat takes no index, so the device must be selected through FDeviceID first. A device
      // that passed the test can still end as not usable here.
      WaveOut.FDeviceID = i;
      Usable = WaveOut.SetFormat();
    }
    Row(Out, "output", i, Name, Usable ? WaveOut.GetFormatText() : "not usable");
  }
  TWaveIn WaveIn(&Owner, Success, Log);
  for (int i = 0; i < WaveIn.GetDeviceCount(); ++i) {
    std::string Name;
    WaveIn.GetDeviceName(i, Name);
    bool Usable = WaveIn.TestDevice(i);
    if (Usable) {
      WaveIn.FDeviceID = i;
      Usable = WaveIn.SetFormat();
    }
    Row(Out, "input", i, Name, Usable ? WaveIn.GetFormatText() : "not usable");
  }
  // What a driver found but left out, with its reason: the reason a card is missing above.
  for (const platform::SkippedDevice& S : platform::SkippedDevices())
    Row(Out, "skipped", -1, S.kind + " " + S.name, S.reason);
  const UINT Mixers = mixerGetNumDevs();
  for (UINT i = 0; i < Mixers; ++i) {
    MIXERCAPSA Caps{};
    if (mixerGetDevCapsA(i, &Caps, sizeof Caps) != MMSYSERR_NOERROR) {
      Row(Out, "mixer", static_cast<int>(i), "", "not usable");
      continue;
    }
    // The name may fill its 32 bytes without a final zero, so the length is bounded.
    Row(Out, "mixer", static_cast<int>(i), std::string(Caps.szPname, strnlen(Caps.szPname, 32)),
        std::to_string(Caps.cDestinations) + " destinations");
  }
  Out.flush();
  return kExitOk;
}

int WriteMixerReport(const std::string& FileName, std::ostream& Out) {
  std::string Path = FileName;
  QTemporaryFile Temporary;
  if (Path.empty()) {
    if (!Temporary.open()) return ReportError("cannot make a temporary file"), kExitFailure;
    Path = Temporary.fileName().toLocal8Bit().toStdString();
    // Closing leaves the file on disk for the report to write by name; Temporary removes it when
    // the function returns.
    Temporary.close();
  }
  // The report itself skips a file it cannot create without a word; say so here.
  if (std::FILE* Probe = std::fopen(Path.c_str(), "ab")) {
    // Append mode creates a missing file and leaves the contents of an existing one alone, so the
    // probe destroys no earlier report.
    std::fclose(Probe);
  } else {
    ReportError("cannot write " + Path + ": " + std::strerror(errno));
    return kExitFailure;
  }
  try {
    SaveMixerToFile(Path);
  } catch (const std::exception& E) {
    ReportError("writing " + Path + ": " + E.what());
    return kExitFailure;
  }
  if (!FileName.empty()) return kExitOk;
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  Out << Latin1ToUtf8(Text.str());
  Out.flush();
  return In ? kExitOk : kExitFailure;
}
