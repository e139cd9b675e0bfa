/*
 * Lists the ALSA devices that pass a probe and opens streams and mixers on them. The constructor
 * does the whole search: it finds the cards, collects usable endpoints for capture and playback,
 * then opens a mixer for the default device and for each card. What fails the probe or the mixer
 * open goes to skipped_ with its reason. Later calls look devices up by their position in these
 * lists, and the card number links a wave device to its mixer.
 */
#include "platform/drivers/alsa/alsa_driver.h"

#include <alsa/asoundlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/drivers/alsa/alsa_mixer.h"
#include "platform/drivers/alsa/alsa_pcm.h"
#include "platform/drivers/alsa/alsa_util.h"

namespace platform {
namespace {

using alsa::PcmEndpoint;

constexpr const char* kServerName = "Default (sound server)";

struct Card {
  int number;
  std::string name;  // Latin-1
};

std::vector<Card> Cards() {
  std::vector<Card> cards;
  // snd_card_next takes -1 to begin and sets the number back to -1 after the last card, which ends
  // the loop. Numbers may have gaps.
  for (int number = -1; snd_card_next(&number) >= 0 && number >= 0;) {
    char* name = nullptr;
    std::string text = "Card " + std::to_string(number);
    if (snd_card_get_name(number, &name) >= 0 && name) {
      text = alsa::Utf8ToLatin1(name);
      // ALSA allocates the name with malloc and leaves it to the caller. If there is no name, the
      // text stays "Card 2" or the like.
      free(name);
    }
    cards.push_back({number, text});
  }
  return cards;
}

// The PCM devices of a card in one direction, as endpoints not yet probed.
std::vector<PcmEndpoint> CardEndpoints(const Card& card, bool capture) {
  std::vector<PcmEndpoint> found;
  snd_ctl_t* ctl = nullptr;
  const std::string hw = "hw:" + std::to_string(card.number);
  // Opened without blocking, so a control device held elsewhere can not stall the search; a card
  // that does not open yields no endpoints.
  if (snd_ctl_open(&ctl, hw.c_str(), SND_CTL_NONBLOCK) < 0) return found;
  snd_pcm_info_t* info;
  // This memory comes from the stack and lasts until the function returns, so it is taken once,
  // outside the loop, and reused for each device.
  snd_pcm_info_alloca(&info);
  for (int device = -1; snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0;) {
    snd_pcm_info_set_device(info, static_cast<unsigned>(device));
    snd_pcm_info_set_subdevice(info, 0);
    snd_pcm_info_set_stream(info, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
    // Fails when the device has no stream in the wanted direction, as for a playback-only device
    // during the capture search.
    if (snd_ctl_pcm_info(ctl, info) < 0) continue;
    PcmEndpoint e;
    const std::string suffix = std::to_string(card.number) + "," + std::to_string(device);
    // The plughw name goes through ALSA's converting plug layer, the hw name straight to the
    // hardware.
    e.device = "plughw:" + suffix;
    e.direct = "hw:" + suffix;
    e.card = card.number;
    e.capture = capture;
    e.name = alsa::Utf8ToLatin1(snd_pcm_info_get_name(info));
    found.push_back(e);
  }
  snd_ctl_close(ctl);
  // A card with one device in a direction is named by the card alone.
  for (PcmEndpoint& e : found)
    e.name = alsa::FitName(
        found.size() == 1 || e.name.empty() ? card.name : card.name + ": " + e.name, MAXPNAMELEN);
  return found;
}

// The name in the device list, with the conversion where ALSA's plug layer does one.
std::string ListName(const std::string& name, const std::string& conversion) {
  if (conversion.empty()) return name;
  // The 4 stands for the space, the two brackets and the terminator. With MAXPNAMELEN 32 and a
  // conversion of 7 characters the name is cut to 21, which gives 31 characters in all, so the
  // conversion is not the part that gets lost.
  return alsa::FitName(
      name.substr(0, MAXPNAMELEN - 4 - conversion.size()) + " (" + conversion + ")", MAXPNAMELEN);
}

std::vector<PcmEndpoint> Endpoints(const std::vector<Card>& cards, bool capture,
                                   std::vector<SkippedDevice>& skipped) {
  std::vector<PcmEndpoint> usable;
  const char* kind = capture ? "input" : "output";
  std::string why;
  PcmEndpoint def;
  def.device = def.direct = "default";
  def.capture = capture;
  // The default device is probed before the cards, so if it is usable it has index 0; the
  // AlsaDriver constructor relies on this.
  if (alsa::ProbeEndpoint(def, why)) {
    def.name =
        ListName(def.server && def.conversion.empty() ? kServerName : "Default", def.conversion);
    usable.push_back(def);
  } else {
    skipped.push_back({kind, "default", why});
  }
  for (const Card& card : cards)
    for (PcmEndpoint& e : CardEndpoints(card, capture)) {
      if (alsa::ProbeEndpoint(e, why)) {
        e.name = ListName(e.name, e.conversion);
        usable.push_back(e);
      } else {
        skipped.push_back({kind, e.name + " (" + e.device + ")", why});
      }
    }
  return usable;
}

// in_ and out_ do not change after construction, so a wave index keeps its meaning for the
// driver's life. mixers_ keeps its order too, though Mixer() may replace the device inside an
// entry.
class AlsaDriver : public Driver {
 public:
  AlsaDriver() {
    const std::vector<Card> cards = Cards();
    in_ = Endpoints(cards, true, skipped_);
    out_ = Endpoints(cards, false, skipped_);
    // If the default device failed its probe, element 0 belongs to a card; the test for a negative
    // card number tells the two apart.
    const bool server = (!in_.empty() && in_[0].card < 0 && in_[0].server) ||
                        (!out_.empty() && out_[0].card < 0 && out_[0].server);
    // Card -1 marks the default mixer, so that MixerOfCard finds it for the default endpoints.
    AddMixer(-1, "default", server ? kServerName : "Default");
    for (const Card& card : cards)
      AddMixer(card.number, "hw:" + std::to_string(card.number), card.name);
  }

  ~AlsaDriver() override {
    // A mixer hung in a call still has a thread inside ALSA that uses it: it is left alone.
    for (MixerEntry& m : mixers_)
      if (m.device && alsa::MixerHung(*m.device)) m.device.release();
    for (std::unique_ptr<MixerDevice>& d : gone_)
      if (d && alsa::MixerHung(*d)) d.release();
  }

  std::string Name() const override { return "ALSA"; }
  std::vector<SkippedDevice> Skipped() const override { return skipped_; }
  unsigned WaveInCount() override { return static_cast<unsigned>(in_.size()); }
  unsigned WaveOutCount() override { return static_cast<unsigned>(out_.size()); }

  MMRESULT WaveInCaps(unsigned index, WAVEINCAPSA& caps) override {
    if (index >= in_.size()) return MMSYSERR_BADDEVICEID;
    caps = WAVEINCAPSA{};
    FillCaps(in_[index], caps.szPname, caps.dwFormats, caps.wChannels, caps.vDriverVersion);
    caps.dwWideFormats = in_[index].wide;
    return MMSYSERR_NOERROR;
  }

  MMRESULT WaveOutCaps(unsigned index, WAVEOUTCAPSA& caps) override {
    if (index >= out_.size()) return MMSYSERR_BADDEVICEID;
    caps = WAVEOUTCAPSA{};
    FillCaps(out_[index], caps.szPname, caps.dwFormats, caps.wChannels, caps.vDriverVersion);
    return MMSYSERR_NOERROR;
  }

  MMRESULT OpenWaveIn(unsigned index, const WAVEFORMATEX& format, DWORD flags, WaveSink& sink,
                      std::unique_ptr<WaveStream>& stream) override {
    if (index >= in_.size()) return MMSYSERR_BADDEVICEID;
    return alsa::OpenStream(in_[index], format, flags, &sink, nullptr, stream);
  }

  MMRESULT OpenWaveOut(unsigned index, const WAVEFORMATEX& format, DWORD flags, WaveSource& source,
                       std::unique_ptr<WaveStream>& stream) override {
    if (index >= out_.size()) return MMSYSERR_BADDEVICEID;
    return alsa::OpenStream(out_[index], format, flags, nullptr, &source, stream);
  }

  unsigned MixerCount() override { return static_cast<unsigned>(mixers_.size()); }
  MixerDevice* Mixer(unsigned index) override {
    if (index >= mixers_.size()) return nullptr;
    MixerEntry& m = mixers_[index];
    // A server that went away and came back: a fresh connection to it. The old device stays
    // (its handles still name it, and fail) until the driver goes; while there is no fresh one
    // the mixer is not there to open.
    if (m.device->Gone()) {
      std::string why;
      // Opened before the old device is moved away: on failure the entry still holds a device, and
      // the next call tries again.
      auto fresh = alsa::OpenMixer(m.ctl, m.device->Name(), why);
      if (!fresh) return nullptr;
      gone_.push_back(std::move(m.device));
      m.device = std::move(fresh);
    }
    return m.device.get();
  }
  int MixerOfWaveIn(unsigned waveIndex) override {
    return waveIndex < in_.size() ? MixerOfCard(in_[waveIndex].card) : -1;
  }
  int MixerOfWaveOut(unsigned waveIndex) override {
    return waveIndex < out_.size() ? MixerOfCard(out_[waveIndex].card) : -1;
  }

 private:
  // ctl is kept so that Mixer() can open the same control again. device is not null, since
  // AddMixer stores successful opens only.
  struct MixerEntry {
    int card;
    std::string ctl;
    std::unique_ptr<MixerDevice> device;
  };

  static void FillCaps(const PcmEndpoint& e, char* name, DWORD& formats, WORD& channels,
                       MMVERSION& version) {
    // Copies at most MAXPNAMELEN - 1 characters; the terminator is there because both callers
    // clear the structure first.
    std::strncpy(name, e.name.c_str(), MAXPNAMELEN - 1);
    formats = e.formats;
    channels = e.channels;
    // Major version in the high byte, minor in the low one: 1.2 becomes 0x0102.
    version = (SND_LIB_MAJOR << 8) | SND_LIB_MINOR;
  }

  void AddMixer(int card, const std::string& ctl, const std::string& name) {
    std::string why;
    if (auto device = alsa::OpenMixer(ctl, alsa::FitName(name, MAXPNAMELEN), why))
      mixers_.push_back({card, ctl, std::move(device)});
    else
      skipped_.push_back({"mixer", name + " (" + ctl + ")", why});
  }

  // Searches by card number because positions shift when a mixer fails to open: with the default
  // and cards 0 and 1, card 1 is at index 2, but at 1 if card 0 has no mixer. The result is -1
  // when the card has none.
  int MixerOfCard(int card) const {
    for (std::size_t i = 0; i < mixers_.size(); ++i)
      if (mixers_[i].card == card) return static_cast<int>(i);
    return -1;
  }

  std::vector<PcmEndpoint> in_;
  std::vector<PcmEndpoint> out_;
  std::vector<MixerEntry> mixers_;
  std::vector<std::unique_ptr<MixerDevice>> gone_;
  std::vector<SkippedDevice> skipped_;
};

}  // namespace

std::unique_ptr<Driver> MakeAlsaDriver() {
  // Comes before the constructor, which already calls into ALSA while it probes.
  alsa::QuietAlsa();
  return std::make_unique<AlsaDriver>();
}

}  // namespace platform
