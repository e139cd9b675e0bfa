// What the mixer makes of ALSA's names: the component type of an element's line, and whether a
// control device is a sound server's plugin.
#include <alsa/asoundlib.h>

#include <cctype>
#include <vector>

#include "platform/drivers/alsa/alsa_mixer.h"

namespace platform::alsa {
namespace {

std::vector<std::string> Words(const std::string& name) {
  std::vector<std::string> words;
  std::string word;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '/') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool HasWord(const std::vector<std::string>& words, const char* prefix) {
  const std::string p(prefix);
  for (const std::string& w : words)
    if (w.compare(0, p.size(), p) == 0) return true;
  return false;
}

// Words of elements that only drive an output (the program would mute them as sources).
bool IsOutputOnly(const std::vector<std::string>& w) {
  static const char* const kOutputs[] = {"master",   "headphone", "speaker", "front",
                                         "surround", "center",    "lfe",     "side",
                                         "out",      "bass",      "hdmi"};
  for (const char* o : kOutputs)
    if (HasWord(w, o)) return true;
  return false;
}

struct TypeRule {
  const char* word;
  DWORD type;
};

// Checked in order: the first word found decides ("PCM Line" is the wave output).
// clang-format off
const TypeRule kTypeRules[] = {
  {"pcm",    MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
  {"wave",   MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
  {"line",   MIXERLINE_COMPONENTTYPE_SRC_LINE},
  {"cd",     MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
  {"aux",    MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
  {"synth",  MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
  {"midi",   MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
  {"fm",     MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
  {"phone",  MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE},
  {"iec958", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
  {"spdif",  MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
  {"s/pdif", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
  {"digital", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
  {"video",  MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
  {"mix",    MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
  {"analog", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
};
// clang-format on

}  // namespace

DWORD SourceTypeOf(const std::string& elementName, bool capture) {
  const std::vector<std::string> w = Words(elementName);
  if (HasWord(w, "boost")) return 0;  // a gain stage, not a line
  if (HasWord(w, "beep") || (HasWord(w, "pc") && HasWord(w, "speaker")))
    return MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER;
  if (HasWord(w, "mic")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  if (!capture && IsOutputOnly(w)) return 0;
  for (const TypeRule& rule : kTypeRules)
    if (HasWord(w, rule.word)) return rule.type;
  return capture ? MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED : 0;
}

std::string CtlPluginType(const std::string& ctl) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return "";
  std::string type;
  snd_config_t* conf = nullptr;
  if (snd_config_search_definition(top, "ctl", ctl.c_str(), &conf) >= 0) {
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    if (snd_config_search(conf, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0)
      type = text;
    snd_config_delete(conf);
  }
  snd_config_unref(top);
  return type;
}

bool IsServerPlugin(const std::string& type) { return type == "pulse" || type == "pipewire"; }

}  // namespace platform::alsa
