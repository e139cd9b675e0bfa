#include "platform/drivers/alsa/alsa_util.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::alsa {
namespace {

thread_local std::string lastError;
thread_local std::string alsaMessage;

// ALSA's messages go to no terminal; the last one is kept for the error text that follows it.
void Keep(const char*, int, const char*, int, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) alsaMessage = text;
}

}  // namespace

MMRESULT FromAlsa(int error, const char* what, bool badFormat) {
  lastError = std::string(what) + ": " +
              (alsaMessage.empty() ? std::string(snd_strerror(error))
                                   : alsaMessage + " (" + snd_strerror(error) + ")");
  alsaMessage.clear();
  switch (-error) {
    case 0: return MMSYSERR_NOERROR;
    case EBUSY: return MMSYSERR_ALLOCATED;
    case ENOMEM: return MMSYSERR_NOMEM;
    case ENOENT:
    case ENODEV:
    case ENXIO: return MMSYSERR_NODRIVER;
    case EINVAL: return badFormat ? WAVERR_BADFORMAT : MMSYSERR_INVALPARAM;
    default: return badFormat ? WAVERR_BADFORMAT : MMSYSERR_ERROR;
  }
}

std::string LastError() { return lastError; }
void SetLastError(const std::string& text) { lastError = text; }

void ClearAlsaMessage() { alsaMessage.clear(); }

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || c >= 0xF8 || i + length > utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    unsigned long code = c & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    out += code <= 0xFF ? static_cast<char>(code) : '?';
    i += length;
  }
  return out;
}

std::string FitName(const std::string& latin1, std::size_t size) {
  std::string name = latin1.substr(0, size == 0 ? 0 : size - 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&Keep); });
}

namespace {
// Until when a call that gave up makes the next ones give up at once (steady clock, ns): a hung
// server would otherwise cost the wait again at every device of an enumeration. The silence ends
// early once every call given up on has returned: the server was slow, not hung.
std::atomic<long long> silentUntil{0};
std::atomic<long long> silentNs{3'000'000'000LL};
std::atomic<int> givenUp{0};  // calls given up on that have not returned yet

long long SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void SetGiveUpSilence(std::chrono::milliseconds span) {
  silentNs = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

bool Bounded(std::function<void()> work, int ms) {
  if (SteadyNs() < silentUntil) ms = 0;  // still done, but not waited for
  struct State {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool givenUp = false;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> guard(state->lock);
      state->done = true;
      state->finished.notify_all();
      if (state->givenUp && --givenUp == 0) silentUntil = 0;
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(state->lock);
  if (state->finished.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->done; }))
    return true;
  state->givenUp = true;
  ++givenUp;
  silentUntil = SteadyNs() + silentNs;
  return false;
}

}  // namespace platform::alsa
